// Decoding and the descriptors worked out once per page write count. Runs
// whenever a run meets an entry whose write count no longer matches; it
// reads the words straight from RAM or ROM (no bus access, no cycle, no
// watch) and writes only the tables and the decoded-word bitmap, so it
// leaves no guest state of its own to match the word-by-word step. A word
// decoded sets its decoded bit, so that a store into it makes the page
// stale (stores beside it do not). The descriptors: plain runs whose words
// each learn their length (count_run), blocks of plain operations ending
// in a branch, jump or call with a plain slot (describe_block, the
// self-loop shape of Decoded::ff with it), such blocks with loads and
// stores (describe_ls_block), stretches of plain operations,
// loads and stores (count_ls_run) and spans up to the first transfer and
// its slot (find_span). Pages' tables are made on first use (page_table,
// carved from one zero-filled reservation);
// a ROM page's go by the code count (rom_page).
#include <sys/mman.h>

#include "interp_decoded.h"

namespace {

bool s_out_of_memory;

inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(uint16_t)v; }

Decoded decode_op(uint32_t w, uint32_t gen);

Decoded decode(uint32_t w, uint32_t gen)
{
    Decoded d = decode_op(w, gen);
    uint32_t k = 0;
    for (uint32_t m = interp::named_registers(w); m && k < 3; m &= m - 1)
        d.named[k++] = (uint8_t)__builtin_ctz(m);
    d.names = interp::named_registers(w);
    if (d.op > OP_STEP) {
        d.kind = K_OP;
    } else if (d.store) {
        d.kind = K_STORE;
        d.align = (uint8_t)(d.store - 1);
    } else if (d.load) {
        d.kind = K_LOAD;
        d.align = d.load == 35 ? 3 : (d.load == 33 || d.load == 37) ? 1 : 0;
        d.names |= 1u << d.rt;
    } else if (d.muldiv) {
        d.kind = K_MULDIV;
    }
    d.rop = d.op == OP_END && d.br ? (uint8_t)(OP_ADDI + d.br) : d.op;
    return d;
}

Decoded decode_op(uint32_t w, uint32_t gen)
{
    Decoded d{gen, w, 0, OP_END, (uint8_t)((w >> 21) & 31), (uint8_t)((w >> 16) & 31), 0, BR_NONE, 0, 0, 0, 0, {}, K_OTHER, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t op = w >> 26;
    const uint8_t rd = (uint8_t)((w >> 11) & 31), rt = d.rt;
    auto r_type = [&](Op o, bool traps = false) {
        d.op = (rd == 0 && !traps) ? OP_NOP : o;
        d.rd = rd;
    };
    auto i_type = [&](Op o, uint32_t imm, bool traps = false) {
        d.op = (rt == 0 && !traps) ? OP_NOP : o;
        d.rd = rt;
        d.imm = imm;
    };
    if (op == 0) {
        d.imm = (w >> 6) & 31;
        switch (w & 63) {
        case 0: r_type(OP_SLL); break;
        case 2: r_type(OP_SRL); break;
        case 3: r_type(OP_SRA); break;
        case 4: r_type(OP_SLLV); break;
        case 6: r_type(OP_SRLV); break;
        case 7: r_type(OP_SRAV); break;
        case 16:
        case 17:
        case 18:
        case 19:
        case 24:
        case 25:
        case 26:
        case 27:
            d.op = OP_STEP;
            d.muldiv = (uint8_t)(w & 63);
            d.rd = rd;
            break;
        case 8: d.br = BR_JR; break;
        case 9:
            d.br = rd ? BR_JALR : BR_JR;
            d.rd = rd;
            break;
        case 32: r_type(OP_ADD, true); break;
        case 33: r_type(OP_ADDU); break;
        case 34: r_type(OP_SUB, true); break;
        case 35: r_type(OP_SUBU); break;
        case 36: r_type(OP_AND); break;
        case 37: r_type(OP_OR); break;
        case 38: r_type(OP_XOR); break;
        case 39: r_type(OP_NOR); break;
        case 42: r_type(OP_SLT); break;
        case 43: r_type(OP_SLTU); break;
        default: break;
        }
        return d;
    }
    const uint32_t imm = w & 0xFFFFu;
    switch (op) {
    case 1:
        if (rt <= 1) {
            d.br = rt ? BR_BGEZ : BR_BLTZ;
            d.imm = sext16(imm) << 2;
        }
        break;
    case 2:
    case 3:
        d.br = op == 2 ? BR_J : BR_JAL;
        d.rd = op == 3 ? 31 : 0;
        d.imm = (w & 0x3FFFFFFu) << 2;
        break;
    case 4:
    case 5:
    case 6:
    case 7:
        d.br = (uint8_t)(BR_BEQ + (op - 4));
        d.imm = sext16(imm) << 2;
        break;
    case 8: i_type(OP_ADDI, sext16(imm), true); break;
    case 9: i_type(OP_ADDIU, sext16(imm)); break;
    case 10: i_type(OP_SLTI, sext16(imm)); break;
    case 11: i_type(OP_SLTIU, sext16(imm)); break;
    case 12: i_type(OP_ANDI, imm); break;
    case 13: i_type(OP_ORI, imm); break;
    case 14: i_type(OP_XORI, imm); break;
    case 15: i_type(OP_LUI, imm << 16); break;
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
        d.op = OP_STEP;
        d.load = rt ? (uint8_t)op : 0;
        d.imm = sext16(imm);
        break;
    case 40:
    case 41:
    case 43:
        d.op = OP_STEP;
        d.store = op == 40 ? 1 : op == 41 ? 2 : 4;
        d.imm = sext16(imm);
        break;
    default: break;
    }
    return d;
}

// Whether the block of n plain words, its branch and its slot at index i
// branches onto its own head with passes that repeat (see Decoded::ff):
// each register it writes is either stepped by one ADDIU of its own and
// read by nothing else but the branch, or written only from registers
// that hold the same value every pass and read by nothing before its
// first write. One pass run, every such register holds its lasting value.
void describe_self_loop(Decoded* table, uint32_t i, uint32_t n)
{
    Decoded& h = table[i];
    const Decoded& b = table[i + n];
    // A jump's target is checked where it runs; a branch's is known here.
    if (b.br != BR_J && b.br != BR_JR && b.imm != 0u - 4u * (n + 1))
        return;
    uint32_t written = 0, read_first = 0, used = 0, stepped = 0, twice = 0;
    for (uint32_t k = i; k <= i + n + 1; ++k) {
        const Decoded& d = table[k];
        const uint32_t rd = d.br || d.op == OP_NOP ? 0 : 1u << d.rd;
        const bool step = d.op == OP_ADDIU && d.rs == d.rd && rd;
        const uint32_t reads = reads_of(d) & ~1u;
        read_first |= reads & ~written;
        if (!step && !d.br)
            used |= reads;
        twice |= written & rd;
        written |= rd;
        if (step)
            stepped |= rd;
    }
    const uint32_t ind = stepped & ~twice & ~used;
    const uint32_t rest = written & ~ind;
    if ((rest & read_first) || (used & ind) || __builtin_popcount(ind) > 3)
        return;
    const uint32_t tested = reads_of(b) & ind;
    if (__builtin_popcount(tested) > 1 || (b.br == BR_JR && ((written >> b.rs) & 1)))
        return;
    uint8_t m = 0;
    for (uint32_t k = i; k <= i + n + 1; ++k) {
        const Decoded& d = table[k];
        if (d.br || d.op == OP_NOP || !((ind >> d.rd) & 1))
            continue;
        h.ff_at[m++] = (uint8_t)(k - i);
    }
    h.ff = (uint8_t)(m + 1);
}

}  // namespace

namespace interp_blk {

// The word at p (in RAM, read through the page's canonical offset),
// decoded; its bit in the decoded-word bitmap set, so a store into it
// makes the page stale (stores beside it do not).
Decoded decode_at(const uint8_t* p, uint32_t tag)
{
    const uint32_t off = (uint32_t)(p - g_psx_ram);
    g_dirty_ram_decoded_words[(off >> 7) & (2048 * 32 - 1)] |= 1u << ((off >> 2) & 31);
    return decode((uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24, tag);
}

// The plain operations from the word at index i of a page on, up to the
// first that is not one or the page end; every word of that stretch learns
// its own length, so a run entered in its middle needs no scan.
uint32_t count_run(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    uint32_t j = i;
    for (; j < kPageWords; ++j) {
        Decoded& d = table[j];
        if (d.gen != tag) {
            const uint8_t* p = code + 4 * j;
            d = decode_at(p, tag);
        }
        if (!plain_op(d.op))
            break;
    }
    for (uint32_t k = i; k < j; ++k)
        table[k].run = (uint16_t)(j - k);
    return j - i;
}

// The block entered at index i of a page (see Decoded::blk), worked out
// once: at most 32 words, and a JR only where the plain words before it
// leave its register alone, so its target is known before they run.
void describe_block(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    Decoded& h = table[i];
    h.blk = 1;
    const uint32_t n = plain_op(h.op) ? (h.run ? h.run : count_run(table, i, tag, code)) : 0;
    if (n + 2 > 32 || i + n + 1 >= kPageWords)
        return;
    for (uint32_t k = i + n; k <= i + n + 1; ++k) {
        Decoded& d = table[k];
        if (d.gen != tag) {
            const uint8_t* p = code + 4 * k;
            d = decode_at(p, tag);
        }
    }
    const Decoded& b = table[i + n];
    if (b.br == BR_NONE || !plain_op(table[i + n + 1].op))
        return;
    const bool through = b.br == BR_JR || b.br == BR_JALR;
    if (through)
        for (uint32_t k = i; k < i + n; ++k)
            if (table[k].op != OP_NOP && table[k].rd == b.rs)
                return;
    const uint32_t len = n + 2, pos = i & 31, top = pos + len;
    h.ev_m0 = top >= 32 ? ~0u << pos : ((1u << len) - 1) << pos;
    h.ev_m1 = top > 32 ? (1u << (top - 32)) - 1 : 0;
    h.jr_rs = through ? b.rs : 0;
    h.call = CALL_NONE;
    if (b.br == BR_JALR) {
        h.call = b.rd == 31 ? CALL_JALR : CALL_LINK;
    } else if (b.br == BR_JAL) {
        // Only a target in this page chains: its word as the page holds it now.
        const uint8_t* t = code + (b.imm & 0xFFCu);
        h.call = dirty_ram_word_looks_decodable((uint32_t)t[0] | t[1] << 8 | t[2] << 16 | (uint32_t)t[3] << 24)
                     ? CALL_JAL
                     : CALL_JAL_FAR;
    }
    h.blk = (uint8_t)len;
    describe_self_loop(table, i, n);
}

// The block entered at index i of a page with HI/LO or multiply/divide
// words (see Decoded::mdblk), worked out once: at most 32 words of plain
// operations and such words, a branch or J that does not link, and a slot
// of either kind; at least one such word (else it is describe_block's).
void describe_md_block(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    auto at = [&](uint32_t j) -> Decoded& {
        Decoded& d = table[j];
        if (d.gen != tag)
            d = decode_at(code + 4 * j, tag);
        return d;
    };
    Decoded& h = at(i);
    h.mdblk = 1;
    uint32_t k = i, md = 0;
    for (;; ++k) {
        if (k + 1 >= kPageWords || k - i + 2 > 32)
            return;
        const Decoded& d = at(k);
        if (d.br)
            break;
        if (d.kind == K_MULDIV)
            ++md;
        else if (!plain_op(d.op))
            return;
    }
    if (table[k].br >= BR_JR)
        return;
    const Decoded& s = at(k + 1);
    if (s.kind == K_MULDIV)
        ++md;
    else if (!plain_op(s.op))
        return;
    if (!md)
        return;
    h.mdn = (uint8_t)md;
    h.mdblk = (uint8_t)(k - i + 2);
}

// The block entered at index i of a page with loads and stores (see
// Decoded::lsblk), worked out once.
void describe_ls_block(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    auto at = [&](uint32_t j) -> Decoded& {
        Decoded& d = table[j];
        if (d.gen != tag)
            d = decode_at(code + 4 * j, tag);
        return d;
    };
    Decoded& h = at(i);
    h.lsblk = 1;
    uint32_t k = i, mem = 0, loaded = 0;  // loaded: the register of a load just before (0: none)
    for (;; ++k) {
        if (k + 1 >= kPageWords || k - i + 2 > 32)
            return;
        const Decoded& d = at(k);
        if (d.br)
            break;
        const bool ls = d.kind == K_LOAD || d.kind == K_STORE;
        if ((!plain_op(d.op) && !ls) || (loaded && ((d.names >> loaded) & 1)))
            return;
        mem += ls;
        loaded = d.kind == K_LOAD ? d.rt : 0;
    }
    const Decoded& b = table[k];
    if (!mem || b.br > BR_J || (loaded && ((reads_of(b) >> loaded) & 1)))
        return;
    const Decoded& s = at(k + 1);
    if (!plain_op(s.op) && s.kind != K_STORE)
        return;
    // A branch back onto the head makes a looping stretch, run_ls's (a J's
    // target depends on the address the page runs at: asked at the block).
    if (b.br != BR_J && b.imm == 0u - 4 * (k - i) - 4)
        return;
    const uint32_t len = k - i + 2, pos = i & 31, top = pos + len;
    h.ev_m0 = top >= 32 ? ~0u << pos : ((1u << len) - 1) << pos;
    h.ev_m1 = top > 32 ? (1u << (top - 32)) - 1 : 0;
    h.lsblk = (uint8_t)len;
}

// The stretch of words run_ls takes from index i of a page on (see
// Decoded::lsrun), worked out once; each word of it learns its own length.
uint32_t count_ls_run(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    uint32_t j = i;
    for (; j < kPageWords && j - i < 255; ++j) {
        Decoded& d = table[j];
        if (d.gen != tag) {
            const uint8_t* p = code + 4 * j;
            d = decode_at(p, tag);
        }
        d.lsop = ls_op_of(d);
        if (d.lsop == LS_NONE)
            break;
        d.nmask = ((1u << d.named[0]) | (1u << d.named[1]) | (1u << d.named[2])) & ~1u;
        d.index = (uint16_t)j;
    }
    for (uint32_t k = i; k < j; ++k)
        table[k].lsrun = (uint8_t)(j - k);
    if (j == i)
        table[i].lsrun = 1;  // asked: none (lsop tells)
    return j - i;
}

// The span entered at index i of a page (see Decoded::span), worked out once.
uint32_t find_span(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    uint32_t span = 1;
    for (uint32_t k = i; k + 1 < kPageWords && k - i + 2 <= 32; ++k) {
        Decoded& d = table[k];
        if (d.gen != tag) {
            const uint8_t* p = code + 4 * k;
            d = decode_at(p, tag);
        }
        if (d.br) {
            span = k - i + 2;
            break;
        }
    }
    table[i].span = (uint8_t)span;
    return span;
}

// The RAM region's pages, then the ROM's.
Decoded* s_pages[kRegionPages + (PSX_BIOS_SIZE >> 12)];

constexpr size_t kTableBytes = sizeof(Decoded) * kPageWords;
constexpr size_t kReserveBytes = kTableBytes * (sizeof s_pages / sizeof *s_pages);

// Every page's table carved from one reservation of zero-filled memory
// (an entry of all zero bytes is a value-initialised Decoded): nothing is
// cleared, and a host page of a table is only faulted in when an entry in
// it is first written, so a guest page pays for the entries its code
// uses. Where the reservation is refused (strict overcommit), each table
// is allocated as it is first needed.
Decoded* s_reserve;
bool s_reserve_asked;

__attribute__((noinline, cold)) Decoded* new_table(uint32_t k)
{
    if (!s_reserve_asked) {
        s_reserve_asked = true;
        void* const m =
            mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m != MAP_FAILED) {
            // A huge page would clear 2 MiB of tables at its first entry.
            madvise(m, kReserveBytes, MADV_NOHUGEPAGE);
            s_reserve = static_cast<Decoded*>(m);
        }
    }
    if (s_reserve)
        return s_reserve + (size_t)k * kPageWords;
    Decoded* const t = new (std::nothrow) Decoded[kPageWords]();
    s_out_of_memory = t == nullptr;
    return t;
}

// The table of the page at phys (RAM region, or the ROM's pages after it).
Decoded* page_table(uint32_t phys)
{
    Decoded*& t = s_pages[phys >> 12];
    if (!t && !s_out_of_memory)
        t = new_table(phys >> 12);
    return t;
}

// The table of a ROM page (phys in the ROM), with the write count its
// words go by and the words themselves. No store reaches ROM; its words
// change only with a new image, which resets the boot state and so moves
// the code count.
__attribute__((noinline, cold)) Decoded* rom_page(uint32_t phys, const uint32_t** gen, const uint8_t** code)
{
    *gen = &g_dirty_ram_code_gen;
    *code = memory_get_bios_ptr() + ((phys - PSX_BIOS_BASE) & ~0xFFFu);
    return page_table(PSX_RAM_REGION + (phys - PSX_BIOS_BASE));
}

}  // namespace interp_blk
