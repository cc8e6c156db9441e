// Poll loops: one or two blocks in a page with one load of RAM, the
// scratchpad, the ROM or a kept I_STAT or GPUSTAT answer, or a root
// counter's load and then I_STAT's while the count holds (describe_poll,
// Decoded::poll, PollShape), watched at a followed transfer onto its head
// (poll_ff). Once two passes in a row moved the whole state by the same
// step, the repeating passes are taken at once, short of the next service
// or the kept answer's end, the maintenance period, the debug poll, the
// word budget and the pass whose branch leaves (solved per branch,
// poll_branch_passes); each pass taken so leaves the registers, the clock,
// the counters and the load-delay record as the exact step would. Where a
// root counter's count climbs (read alone, beside I_STAT or beside another
// counter) or the loop carries registers from pass to pass, the passes are
// taken one by one instead, each run compiled (poll_compile, poll_pass) on
// the readings the counters' runs give, up to the first that leaves.
#include "interp_decoded.h"
#include "bus/psx_mmio.h"

namespace interp {

uint64_t g_poll_passes;

uint32_t s_poll_run;  // run_blocks calls with a link, for PollWatch::run

namespace {

// A poll loop: one or two blocks of one page, entered at the head of the
// one holding the loop's only load (aligned form), of plain operations, a
// conditional branch or J each with a plain or multiply/divide slot, every
// register it writes settled after one pass (written only from values the
// same every pass) but for up to three induction registers (one ADDIU of
// their own, read by branches alone). Nothing of the loop stores but a
// poll of the drive (a byte store to its index port before its byte load),
// and a load of RAM (or of I_STAT or GPUSTAT while its answer is kept, or
// of a drive port that answers from where it stands) reads the same value
// each pass, since nothing writes either before a service.
struct PollShape {
    const Decoded* head = nullptr;
    uint32_t tag = 0;
    uint16_t i1 = 0, n1 = 0;  // the blocks: head index and words with branch and slot
    uint16_t i2 = 0, n2 = 0;  // (n2 0: one block)
    bool want1 = false, want2 = false;  // each branch taken on the way round
    bool word_load = false;
    uint16_t load_i = 0;  // the load's index in the page
    uint8_t store = 0;    // 1: a byte store, at store_i
    uint16_t store_i = 0;
    bool two_loads = false;  // a root counter's and I_STAT's, in either order
    uint16_t load2_i = 0;   // the second's
    uint8_t ind = 0;
    uint8_t ind_reg[3] = {};
    uint16_t ind_pos[3] = {};  // the step's place in the pass
    uint32_t ind_step[3] = {};
    // Registers a pass carries to the next (read before it writes them, not
    // settled): its passes are only ever taken one by one (a root counter's
    // loop), from the registers the one before left.
    bool free = false;
    // Watches that took nothing here since the last that did, and the
    // visits left to pass by before it is watched again: a loop whose passes
    // never repeat (a poll the devices answer afresh each time, or left after
    // a pass or two) pays the snapshots only now and then, even while other
    // polls' heads come between its visits.
    uint32_t misses = 0, skip = 0, backoff = 0;
    // Passes let go by before a watch takes its first snapshot: grown each
    // time one is taken, cleared when passes are taken at once, so that
    // waits too short to reach the jump stop paying for it.
    uint32_t delay = 0;
};

PollShape s_poll_shapes[256];

inline PollShape& poll_shape_for(const Decoded* head)
{
    return s_poll_shapes[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 56];
}

// The loop entered at index i of the page whose first address is vbase (see PollShape), worked out once.
bool describe_poll(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code, uint32_t vbase, PollShape& s)
{
    auto entry = [&](uint32_t k) -> Decoded& {
        Decoded& d = table[k];
        if (d.gen != tag)
            d = decode_at(code + 4 * k, tag);
        return d;
    };
    uint32_t loads = 0, stores = 0;
    // A block from b: its words, branch and slot (0: not such a block).
    auto block = [&](uint32_t b, uint32_t& loads_in) -> uint32_t {
        for (uint32_t k = b; k < b + 30 && k + 1 < kPageWords; ++k) {
            const Decoded& d = entry(k);
            if (d.br) {
                const Decoded& slot = entry(k + 1);
                if (d.br > BR_J || !(plain_op(slot.op) || (slot.muldiv >= 24 && slot.muldiv <= 27)))
                    return 0;
                return k - b + 2;
            }
            if (d.load)
                ++loads_in;
            else if (d.store == 1)
                ++stores;
            else if (!plain_op(d.op))
                return 0;
        }
        return 0;
    };
    auto exits = [&](uint32_t b, uint32_t n, uint32_t* taken, uint32_t* fall) {
        const Decoded& d = table[b + n - 2];
        const uint32_t at = vbase + 4 * (b + n - 2);
        *taken = d.br == BR_J ? (((at + 4) & 0xF0000000u) | d.imm) : at + 4 + d.imm;
        *fall = d.br == BR_J ? ~0u : at + 8;
    };
    const uint32_t head = vbase + 4 * i;
    const uint32_t n1 = block(i, loads);
    if (!n1 || loads < 1 || loads > 2)
        return false;
    s.i1 = (uint16_t)i;
    s.n1 = (uint16_t)n1;
    s.n2 = 0;
    uint32_t t1, f1;
    exits(i, n1, &t1, &f1);
    if (t1 == head) {
        s.want1 = true;
    } else {
        bool found = false;
        for (int way = 0; way < 2 && !found; ++way) {
            const uint32_t b2 = way == 0 ? t1 : f1;
            if (b2 == ~0u || (b2 >> 12) != (vbase >> 12) || b2 == head)
                continue;
            const uint32_t bi = (b2 & 0xFFFu) >> 2;
            uint32_t more = 0;
            const uint32_t stores1 = stores;
            const uint32_t n2 = block(bi, more);
            uint32_t t2 = 0, f2 = 0;
            if (n2 && loads + more <= 2)
                exits(bi, n2, &t2, &f2);
            // Two loads: watched from the head the way back jumps to, so
            // the fall-through head between them is not watched too.
            if (!n2 || loads + more > 2 || (t2 != head && f2 != head) || (more && way == 0)) {
                stores = stores1;
                continue;
            }
            loads += more;
            s.want1 = way == 0;
            s.i2 = (uint16_t)bi;
            s.n2 = (uint16_t)n2;
            s.want2 = t2 == head;
            found = true;
        }
        if (!found)
            return false;
    }
    if (stores > 1 || (stores && loads == 2))
        return false;
    // The registers, word by word round the loop; a load's register is
    // written after the next word read it (the load delay).
    uint32_t written = 0, read_first = 0, used = 0, stepped = 0, twice = 0, landing = 0;
    uint32_t branch_reads[2] = {};
    const Decoded* load_word = nullptr;
    const Decoded* store_word = nullptr;
    const Decoded* first_load = nullptr;
    const uint32_t total = s.n1 + s.n2;
    auto word_at = [&](uint32_t p) -> const Decoded& { return p < s.n1 ? table[s.i1 + p] : table[s.i2 + p - s.n1]; };
    for (uint32_t p = 0; p < total; ++p) {
        const Decoded& d = word_at(p);
        uint32_t reads, rd = 0;
        if (d.load) {
            reads = 1u << d.rs;
            load_word = &d;
            if (!first_load)
                first_load = &d;
        } else if (d.store) {
            reads = (1u << d.rs) | (1u << d.rt);
            store_word = &d;
        } else if (d.muldiv) {
            reads = (1u << d.rs) | (1u << d.rt);
        } else {
            reads = reads_of(d);
            rd = d.br || d.op == OP_NOP ? 0 : 1u << d.rd;
        }
        reads &= ~1u;
        const bool step = d.op == OP_ADDIU && d.rs == d.rd && rd;
        read_first |= reads & ~written;
        if (d.br)
            branch_reads[p >= s.n1] = reads;
        else if (!step)
            used |= reads;
        twice |= written & landing;
        written |= landing;
        landing = d.load ? 1u << d.rt : 0;
        twice |= written & rd;
        written |= rd;
        if (step)
            stepped |= rd;
    }
    const uint32_t ind = stepped & ~twice & ~used;
    // A register read before the pass writes it holds the last pass's
    // value, the same every pass when each write makes it from registers
    // the loop never writes (an address formed in a branch's slot).
    uint32_t fixed = written;
    for (uint32_t p = 0; p < total; ++p) {
        const Decoded& d = word_at(p);
        if (d.br || d.op == OP_NOP || d.store)  // a store writes no register
            continue;
        const bool plain_form = !d.load && !d.muldiv && (d.op == OP_ADDIU || d.op == OP_ORI || d.op == OP_LUI);
        const uint32_t rd = 1u << (d.load ? d.rt : d.rd);
        if (!plain_form || (reads_of(d) & ~1u & written))
            fixed &= ~rd;
    }
    if (landing)
        return false;
    s.free = ((written & ~ind & ~fixed) & read_first) || __builtin_popcount(ind) > 3;
    for (uint32_t b = 0; b < 2; ++b) {
        const uint32_t m = branch_reads[b] & ind;
        if (__builtin_popcount(m) > 1)
            s.free = true;
    }
    if (s.free && stores)
        return false;
    s.ind = 0;
    for (uint32_t p = 0; p < total && !s.free; ++p) {
        const Decoded& d = word_at(p);
        if (d.br || d.load || d.store || d.muldiv || d.op == OP_NOP || !((ind >> d.rd) & 1))
            continue;
        s.ind_reg[s.ind] = d.rd;
        s.ind_pos[s.ind] = (uint16_t)p;
        s.ind_step[s.ind] = d.imm;
        ++s.ind;
    }
    s.word_load = load_word->load == 35 && first_load->load == 35;
    s.load_i = (uint16_t)(first_load - table);
    s.two_loads = loads == 2;
    s.load2_i = (uint16_t)(load_word - table);
    s.store = store_word && (load_word->load == 32 || load_word->load == 36);
    if (store_word && !s.store)
        return false;
    s.store_i = store_word ? (uint16_t)(store_word - table) : 0;
    s.head = &table[i];
    s.tag = tag;
    return true;
}

// How many passes from now on (the first being the next) the branch at
// place pb of the pass goes round the loop (taken when want), at most cap.
uint64_t poll_branch_passes(const PollShape& s, const Decoded& b, uint32_t pb, bool want, const uint32_t* r,
                            uint64_t cap)
{
    if (b.br == BR_J)
        return cap;
    const bool two = b.br == BR_BEQ || b.br == BR_BNE;
    uint32_t m = 0;
    while (m < s.ind && s.ind_reg[m] != b.rs && !(two && s.ind_reg[m] == b.rt))
        ++m;
    if (m == s.ind || (two && b.rs == b.rt))
        return cap;  // the same outcome every pass
    const uint32_t c = s.ind_step[m], reg = s.ind_reg[m], pre = s.ind_pos[m] < pb;
    // Pass j (from 1) sees x + (j - 1) * c.
    const uint32_t x = r[reg] + pre * c;
    if (two) {
        const uint32_t w = r[reg == b.rs ? b.rt : b.rs];
        const bool round_when_equal = (b.br == BR_BEQ) == want;
        if (round_when_equal)
            return x == w ? (c == 0 ? cap : 1) : 0;
        if (c == 0)
            return x != w ? cap : 0;
        const uint32_t gap = w - x;
        const int tz = __builtin_ctz(c);
        if (gap & ((1u << tz) - 1))
            return cap;
        const uint64_t period = 1ull << (32 - tz);
        const uint64_t t = (uint64_t)((gap >> tz) * odd_inverse(c >> tz)) & (period - 1);
        return t < cap ? t : cap;
    }
    int64_t lo = b.br == BR_BGTZ ? 1 : b.br == BR_BGEZ ? 0 : INT32_MIN;
    int64_t hi = b.br == BR_BLTZ ? -1 : b.br == BR_BLEZ ? 0 : INT32_MAX;
    if (!want) {
        // The other side of the test: one interval too.
        if (lo == INT32_MIN) {
            lo = hi + 1;
            hi = INT32_MAX;
        } else {
            hi = lo - 1;
            lo = INT32_MIN;
        }
    }
    const int64_t v = (int32_t)x, cs = (int32_t)c;
    if (v < lo || v > hi)
        return 0;
    if (cs == 0)
        return cap;
    const uint64_t passes = (uint64_t)((cs > 0 ? (hi - v) / cs : (v - lo) / -cs) + 1);
    return passes < cap ? passes : cap;
}

// What a pass of a poll loop moves by the same step each time (kAffine
// values), and what it leaves as it found (the rest), at its head.
enum : uint32_t { A_CYCLES, A_PENDING, A_COUNTED, A_CLOCK, A_LD_STEP, A_INSNS, A_LD_SEQ, A_ENTRY, A_SR, A_NONE,
                  A_MAINT, A_PUMP, A_WORDS, A_MULDIV, A_LIMIT, A_SERVICE, A_KEPT, A_MMIO, A_REQ_MMIO, A_SHADOW,
                  A_SERVICES, A_REQ_OTHER, A_REQ_HOLD, A_REQ_OBS, A_BLOCKS, A_FAST0, A_FAST1, A_FAST2, A_INTERP, A_STORES, A_WIDTH };
// The bus accesses by kind, region and width follow A_WIDTH.
constexpr uint32_t kPollSnapN = A_WIDTH + 24;
struct PollSnap {
    uint64_t a[kPollSnapN];
    uint32_t gpr[32];
    uint64_t eq[16];
    uint8_t ra[33];
};

void poll_snap(PollSnap& p, const CPUState* cpu, const Locals& L, const ChainLink* link, uint32_t gen)
{
    using namespace interp;
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    uint64_t* a = p.a;
    a[A_CYCLES] = L.cycles;
    a[A_PENDING] = L.pending;
    a[A_COUNTED] = L.counted;
    a[A_CLOCK] = psx_cycle_count;
    a[A_LD_STEP] = s_ld_step;
    a[A_INSNS] = g_dirty_ram_insns_run;
    a[A_LD_SEQ] = s_ld_pend_seq;
    a[A_ENTRY] = q.path_entry;
    a[A_SR] = q.path_fast_sr;
    a[A_NONE] = q.path_fast_none;
    a[A_MAINT] = q.fast_maintenance;
    a[A_PUMP] = g_last_pump_insns;
    a[A_WORDS] = link->words;
    a[A_MULDIV] = cpu->muldiv_ts_done;
    a[A_LIMIT] = L.limit;
    a[A_SERVICE] = psx_next_service_cycle;
    a[A_KEPT] = g_psx_io_loads_kept;
    a[A_MMIO] = g_mmio_access_count;
    a[A_REQ_MMIO] = psx_hr_service_requests[PSX_HR_REQUEST_MMIO];
    a[A_SHADOW] = g_shadow_mmio_hits;
    a[A_SERVICES] = psx_device_service_calls;
    a[A_REQ_OTHER] = psx_hr_service_requests[PSX_HR_REQUEST_OTHER];
    a[A_REQ_HOLD] = psx_hr_service_requests[PSX_HR_REQUEST_GPU_HOLD];
    a[A_REQ_OBS] = psx_hr_service_requests[PSX_HR_REQUEST_OBSERVATION];
    a[A_BLOCKS] = g_dirty_ram_blocks_run;
    a[A_FAST0] = psx_hr_runtime_fast_loads[0];
    a[A_FAST1] = psx_hr_runtime_fast_loads[1];
    a[A_FAST2] = psx_hr_runtime_fast_loads[2];
    psx_execution_counts(nullptr, &a[A_INTERP], nullptr);  // what a commit in the pass added
    a[A_STORES] = g_guest_store_count;
    std::memcpy(&a[A_WIDTH], g_psx_memory_width_stats.helper_access, 24 * sizeof(uint64_t));
    std::memcpy(p.gpr, cpu->gpr, sizeof p.gpr);
    std::memcpy(p.ra, cpu->read_absorb, sizeof p.ra);
    uint64_t* e = p.eq;
    e[0] = cpu->read_absorb_which | (uint64_t)cpu->read_fudge << 8 | (uint64_t)cpu->ld_which_t << 16 |
           (uint64_t)cpu->ld_absorb << 32;
    e[1] = cpu->hi | (uint64_t)cpu->lo << 32;
    e[2] = (uint32_t)s_ld_pend_armed | (uint64_t)s_ld_pend_age << 32;
    e[3] = s_ld_pend_rt | (uint64_t)s_ld_pend_val << 32;
    e[4] = s_ld_pend_old | (uint64_t)s_ld_pend_next << 32;
    e[5] = (uint32_t)s_ld_in_delay_slot | (uint64_t)g_psx_cyc_batch << 32;
    e[6] = g_psx_cyc_batch_limit | (uint64_t)link->target << 32;
    e[7] = q.last_check_cycle;
    e[8] = q.last_check_pc | (uint64_t)(uint32_t)link->quiet << 32;
    e[9] = (uint64_t)link->rest | (uint64_t)link->live << 1 | (uint64_t)gen << 32;
    e[10] = i_stat | (uint64_t)i_mask << 32;
    e[11] = cpu->cop0[PSX_COP0_SR] | (uint64_t)cpu->cop0[PSX_COP0_CAUSE] << 32;
    e[12] = g_psx_icache_epoch;
    e[13] = g_psx_cycle_fast_limit;
    e[14] = (uint64_t)(uint32_t)g_psx_icache_active | (uint64_t)g_dirty_ram_code_gen << 32;
    e[15] = (uint64_t)(uintptr_t)psx_bios_active;
}

// The poll loop being watched: its head, the run it is watched in, the
// last pass's state at the head and the step between the two before.
struct PollWatch {
    const Decoded* head = nullptr;
    uint32_t tag = 0, run = 0;
    int stage = 0;  // 0: arrived once, 1: a state kept, 2: and a step
    uint32_t waited = 0;  // passes let go by at stage 0 (PollShape::delay)
    PollSnap last;
    uint64_t step[kPollSnapN];
};

PollWatch s_poll_watch;

// A pass of a loop whose loads read a root counter's count and I_STAT, by
// words, each through the devices' lazy plan (an access and a request
// each, no answer kept) and nothing else of the devices: the counter's
// address, 0 when not such a pass.
uint32_t poll_pair_counter(const PollShape& s, const uint64_t* step, const Decoded* table, const uint32_t* r)
{
    if (!s.word_load || step[A_KEPT] || step[A_MMIO] != 2 || step[A_REQ_MMIO] != 2 || step[A_SHADOW] > 2)
        return 0;
    const Decoded &l1 = table[s.load_i], &l2 = table[s.load2_i];
    const uint32_t a1 = r[l1.rs] + l1.imm, a2 = r[l2.rs] + l2.imm;
    const uint32_t c = (a1 & PSX_PHYS_MASK) == 0x1F801070u ? a2 : a1, st = c == a1 ? a2 : a1;
    const uint32_t cp = c & PSX_PHYS_MASK;
    const bool fits = c < 0xC0000000u && st < 0xC0000000u && (st & PSX_PHYS_MASK) == 0x1F801070u &&
                      cp >= 0x1F801100u && cp <= 0x1F801120u && !(cp & 0xFu);
    return fits ? cp : 0;
}

// Likewise a pass whose loads read two root counters' counts: their
// addresses in the pass's order, false when not such a pass.
bool poll_two_counters(const PollShape& s, const uint64_t* step, const Decoded* table, const uint32_t* r,
                       uint32_t* first, uint32_t* second)
{
    if (!s.word_load || step[A_KEPT] || step[A_MMIO] != 2 || step[A_REQ_MMIO] != 2 || step[A_SHADOW] > 2)
        return false;
    uint32_t c[2];
    for (uint32_t m = 0; m < 2; ++m) {
        const Decoded& ld = table[m ? s.load2_i : s.load_i];
        const uint32_t a = r[ld.rs] + ld.imm, cp = a & PSX_PHYS_MASK;
        if (a >= 0xC0000000u || cp < 0x1F801100u || cp > 0x1F801120u || (cp & 0xFu))
            return false;
        c[m] = cp;
    }
    *first = c[0];
    *second = c[1];
    return c[0] != c[1];
}

// A loop whose one load is a word read of a root counter's count (through
// KUSEG or KSEG0/1, into a register the word after it leaves alone), of
// plain operations otherwise: the counter's address, else 0.
uint32_t poll_counter_word(const PollShape& s, const Decoded* table, const uint32_t* r)
{
    if (s.two_loads || !s.word_load || s.store)
        return 0;
    const Decoded& ld = table[s.load_i];
    const uint32_t a = r[ld.rs] + ld.imm, cp = a & PSX_PHYS_MASK;
    if (a >= 0xC0000000u || cp < 0x1F801100u || cp > 0x1F801120u || (cp & 0xFu))
        return 0;
    const uint32_t total = s.n1 + s.n2;
    for (uint32_t p = 0; p < total; ++p) {
        const Decoded& d = p < s.n1 ? table[s.i1 + p] : table[s.i2 + p - s.n1];
        if (d.muldiv || (!d.br && !d.load && !plain_op(d.op)))
            return 0;
        if (&d == &ld) {
            const Decoded& next = p + 1 < s.n1 ? table[s.i1 + p + 1] : table[s.i2 + p + 1 - s.n1];
            if (p + 1 == total || (!next.br && !next.load && next.op != OP_NOP && next.rd == ld.rt))
                return 0;
        }
    }
    return cp;
}

// Whether a loop's loads read a root counter's count by words, with at most
// I_STAT beside it, at the addresses its registers at the head give.
bool poll_free_reads_counter(const PollShape& s, const Decoded* table, const uint32_t* r)
{
    if (!s.word_load)
        return false;
    bool counter = false;
    for (const uint16_t li : {s.load_i, s.load2_i}) {
        const Decoded& ld = table[li];
        const uint32_t a = r[ld.rs] + ld.imm, cp = a & PSX_PHYS_MASK;
        if (ld.load != 35 || a >= 0xC0000000u)
            return false;
        if (cp >= 0x1F801100u && cp <= 0x1F801120u && !(cp & 0xFu))
            counter = true;
        else if (cp != 0x1F801070u)
            return false;
    }
    return counter;
}

// The registers a pass of the loop reads before it writes them.
uint32_t poll_live_in(const PollShape& s, const Decoded* table)
{
    uint32_t written = 0, live = 0, landing = 0;
    for (uint32_t p = 0; p < (uint32_t)(s.n1 + s.n2); ++p) {
        const Decoded& d = p < s.n1 ? table[s.i1 + p] : table[s.i2 + p - s.n1];
        const uint32_t reads = d.load ? 1u << d.rs : reads_of(d);
        live |= reads & ~written & ~1u;
        written |= landing;
        landing = d.load ? 1u << d.rt : 0;
        if (!d.load && !d.br && d.op != OP_NOP)
            written |= 1u << d.rd;
    }
    return live;
}

// A pass of a poll loop compiled to be run many times over: its plain
// operations by their Op, its loads, the landings of their values after
// the word that follows each, and its branches with the way round.
enum : uint8_t { PK_LOAD = OP_ADDI + 1, PK_LAND, PK_BR, PK_END };
struct PassOp {
    uint8_t k, rd, rs, rt;  // PK_LOAD: rs the register, rt the load; PK_LAND: rd, rt the load; PK_BR: rd the Branch
    uint32_t imm;           // PK_BR: 1 when taken goes round
};
struct PassProg {
    PassOp ops[72];
};

bool poll_compile(const PollShape& s, const Decoded* table, PassProg& g)
{
    uint32_t n = 0, loads = 0;
    int land = -1, land_m = 0;
    for (uint32_t p = 0; p < (uint32_t)(s.n1 + s.n2); ++p) {
        if (n + 3 > sizeof g.ops / sizeof g.ops[0])
            return false;
        const bool second = p >= s.n1;
        const Decoded& d = second ? table[s.i2 + p - s.n1] : table[s.i1 + p];
        const int landing = land;
        const int landing_m = land_m;
        land = -1;
        if (d.load) {
            g.ops[n++] = {PK_LOAD, 0, d.rt, (uint8_t)(loads & 1), 0};
            land = d.rt;
            land_m = (int)(loads & 1);
            ++loads;
        } else if (d.br) {
            if (d.br > BR_J)
                return false;
            g.ops[n++] = {PK_BR, d.br, d.rs, d.rt, (uint32_t)(second ? s.want2 : s.want1)};
        } else if (d.op != OP_NOP) {
            if (!plain_op(d.op))
                return false;
            g.ops[n++] = {d.op, d.rd, d.rs, d.rt, d.imm};
        }
        if (landing > 0)
            g.ops[n++] = {PK_LAND, (uint8_t)landing, 0, (uint8_t)landing_m, 0};
    }
    g.ops[n] = {PK_END, 0, 0, 0, 0};
    return true;
}

// One pass of a loop compiled as g, whose loads read v[0] (the first in the
// pass) and v[1], from the registers r at its head (those after it left
// in r, but for a pass that leaves, which may leave them part way); each
// load's register as it found it in before[]: whether it goes round again.
bool poll_pass(const PassProg& g, uint32_t* __restrict r, const uint32_t* v, uint32_t* before)
{
    static const void* const k_handlers[] = {
        PLAIN_TABLE(p), &&p_load, &&p_land, &&p_br, &&p_end,
    };
    static_assert(sizeof k_handlers / sizeof k_handlers[0] == PK_END + 1);
    const PassOp* o = g.ops;
#define NEXT goto* k_handlers[(++o)->k]
    goto* k_handlers[o->k];
p_nop: NEXT;
#define OP(name, value) p_##name: r[o->rd] = (value); NEXT;
    PLAIN_OPS(OP, o)
#undef OP
p_load:
    before[o->rt] = r[o->rs];
    NEXT;
p_land:
    r[o->rd] = v[o->rt];
    NEXT;
p_br: {
    const int32_t a = (int32_t)r[o->rs];
    bool t;
    switch (o->rd) {
    case BR_BLTZ: t = a < 0; break;
    case BR_BGEZ: t = a >= 0; break;
    case BR_BEQ: t = r[o->rs] == r[o->rt]; break;
    case BR_BNE: t = r[o->rs] != r[o->rt]; break;
    case BR_BLEZ: t = a <= 0; break;
    case BR_BGTZ: t = a > 0; break;
    default: t = true; break;  // BR_J
    }
    if (t != (o->imm != 0))
        return false;
    NEXT;
}
#undef NEXT
p_end:
    return true;
h_bad:
    __builtin_unreachable();
}

// The registers a pass of the loop writes, as a list; their count.
uint32_t poll_written(const PollShape& s, const Decoded* table, uint8_t* list)
{
    uint32_t m = 0;
    for (uint32_t p = 0; p < (uint32_t)(s.n1 + s.n2); ++p) {
        const Decoded& d = p < s.n1 ? table[s.i1 + p] : table[s.i2 + p - s.n1];
        if (d.load)
            m |= 1u << d.rt;
        else if (!d.br && d.op != OP_NOP)
            m |= 1u << d.rd;
    }
    m &= ~1u;
    uint32_t n = 0;
    for (; m; m &= m - 1)
        list[n++] = (uint8_t)__builtin_ctz(m);
    return n;
}

// At a followed transfer onto the head of a poll loop (table[i], current,
// of the page at vbase): once two passes in a row moved the state by the
// same step, the passes that would repeat it are taken at once, each as
// the exact step would run it. True when some were.
bool poll_ff_watch(CPUState* cpu, Locals& L, ChainLink* link, Decoded* table, uint32_t i, uint32_t tag,
                   const uint8_t* code, const uint32_t* evidence, uint32_t stop_addr, uint32_t vbase, uint32_t gen);

}  // namespace

__attribute__((noinline)) bool poll_ff(CPUState* cpu, Locals& L, ChainLink* link, Decoded* table, uint32_t i,
                                       uint32_t tag, const uint8_t* code, const uint32_t* evidence,
                                       uint32_t stop_addr, uint32_t vbase, uint32_t gen)
{
    // Passes taken at once make no bus access: none while the loads are
    // recorded, replayed or watched, which need each pass's own.
    if (__builtin_expect(g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active, 0))
        return false;
    PollWatch& w = s_poll_watch;
    const Decoded* const h = &table[i];
    PollShape& s = poll_shape_for(h);
    const bool known = s.head == h && s.tag == tag;
    if (known && s.skip) {
        --s.skip;
        w.head = nullptr;  // watched afresh afterwards
        return false;
    }
    // The arrival that starts a watch of a loop already described (at
    // another head, or the first in this run) is poll_ff_watch's first
    // answer, taken here: most arrivals are that one, at polls left after
    // one pass, and need none of the watch's set-up.
    if (known && (w.head != h || w.tag != tag || w.run != s_poll_run)) {
        w.head = h;
        w.tag = tag;
        w.run = s_poll_run;
        w.stage = 0;
        w.waited = 0;
    } else if (known && w.stage == 0 && w.waited < s.delay) {
        ++w.waited;
    } else if (poll_ff_watch(cpu, L, link, table, i, tag, code, evidence, stop_addr, vbase, gen)) {
        s.misses = s.backoff = 0;
        return true;
    }
    // (Not a loop: the slot holds another head's, and this one is not visited again.)
    if (s.head != h || s.tag != tag)
        return false;
    if (++s.misses >= 32) {
        s.misses = 0;
        s.skip = 64u << s.backoff;
        s.backoff += s.backoff < 4;
    }
    return false;
}

namespace {

// poll_ff's watch and jump.
bool poll_ff_watch(CPUState* cpu, Locals& L, ChainLink* link, Decoded* table, uint32_t i, uint32_t tag,
                   const uint8_t* code, const uint32_t* evidence, uint32_t stop_addr, uint32_t vbase, uint32_t gen)
{
    Decoded& h = table[i];
    PollShape& s = poll_shape_for(&h);
    if (s.head != &h || s.tag != tag) {
        PollShape found;
        if (!describe_poll(table, i, tag, code, vbase, found)) {
            h.poll = 1;
            return false;
        }
        s = found;
        h.poll = 2;
        // A loop carrying registers gains only where it reads a root counter
        // (or one and I_STAT): any other is not watched again.
        if (s.free && !poll_free_reads_counter(s, table, cpu->gpr)) {
            h.poll = 1;
            return false;
        }
    }
    PollWatch& w = s_poll_watch;
    if (w.head != &h || w.tag != tag || w.run != s_poll_run) {
        // The state is kept from the second arrival on: a loop left after
        // its first pass (a poll the device answers at once) takes none.
        w.head = &h;
        w.tag = tag;
        w.run = s_poll_run;
        w.stage = 0;
        w.waited = 0;
        return false;
    }
    if (!w.stage) {
        w.stage = 1;
        // (Kept well under the 32 misses that start a skip, so a long wait
        // always reaches its snapshots.)
        s.delay = s.delay >= 8 ? 16 : 2 * s.delay + 1;
        poll_snap(w.last, cpu, L, link, gen);
        return false;
    }
    PollSnap now;
    poll_snap(now, cpu, L, link, gen);
    uint64_t step[kPollSnapN];
    for (uint32_t k = 0; k < kPollSnapN; ++k)
        step[k] = now.a[k] - w.last.a[k];
    uint32_t ind_mask = 0;
    for (uint32_t m = 0; m < s.ind; ++m)
        ind_mask |= 1u << s.ind_reg[m];
    // A root counter's reads differ pass by pass in what the load delivers
    // (the load-delay record's value) and in the registers each pass
    // writes before it reads them, which are worked out per pass.
    // So do a counter's and I_STAT's reads, whose passes are then taken one
    // by one unless both readings hold (the strict compare).
    const uint32_t counter_word = poll_counter_word(s, table, cpu->gpr);
    // The registers that differ, as a mask built without branches.
    uint32_t differ = 0;
    for (uint32_t k = 0; k < 32; ++k)
        differ |= (uint32_t)(now.gpr[k] != w.last.gpr[k]) << k;
    const bool ra_same = std::memcmp(now.ra, w.last.ra, sizeof now.ra) == 0;
    bool ind_same = true;
    for (uint32_t m = 0; m < s.ind && ind_same; ++m)
        ind_same = now.gpr[s.ind_reg[m]] - w.last.gpr[s.ind_reg[m]] == s.ind_step[m];
    const bool strict = ra_same && ind_same && !(differ & ~ind_mask) &&
                        std::memcmp(now.eq, w.last.eq, sizeof now.eq) == 0;
    uint32_t differ_ok = 0;
    if (counter_word || s.two_loads) {
        differ_ok = counter_word && !s.free ? ~poll_live_in(s, table) & ~ind_mask : ~0u;
        now.eq[3] &= 0xFFFFFFFFu;
        w.last.eq[3] &= 0xFFFFFFFFu;
        now.eq[4] &= ~0xFFFFFFFFull;
        w.last.eq[4] &= ~0xFFFFFFFFull;
    }
    const bool same = (!s.free || counter_word || s.two_loads) && ra_same && ind_same &&
                      std::memcmp(now.eq, w.last.eq, sizeof now.eq) == 0 && !(differ & ~(ind_mask | differ_ok));
    const bool repeats = same && w.stage == 2 && std::memcmp(step, w.step, sizeof step) == 0;
    uint32_t prev_gpr[32];  // the registers the last pass started from
    std::memcpy(prev_gpr, w.last.gpr, sizeof prev_gpr);
    w.last = now;
    std::memcpy(w.step, step, sizeof step);
    w.stage = same ? 2 : 1;
    if (!repeats)
        return false;
    // The load reads RAM, the scratchpad or the ROM, I_STAT or GPUSTAT for
    // a kept poll, or a drive port (its base register is settled, so the
    // address is the pass's): anything else may count what a pass here does
    // not track. A store is the drive's index port's, before its port is read.
    const uint64_t D = step[A_CYCLES];
    const bool pair = s.two_loads;  // a root counter's and I_STAT's reads (poll_pair_counter)
    uint32_t counter = 0, counter_b = 0;  // two counters: the second read
    bool two = false;
    const bool moving = counter_word != 0;  // a root counter's count read alone
    const bool kept = !pair && !moving && step[A_KEPT] == 1;  // a kept poll of I_STAT or GPUSTAT
    const Decoded& ld = table[s.load_i];
    const uint32_t addr = cpu->gpr[ld.rs] + ld.imm, phys = addr & PSX_PHYS_MASK;
    const uint32_t width = ld.load == 35 ? 4 : ld.load == 33 || ld.load == 37 ? 2 : 1;
    const bool drive = !pair && !moving && !kept && width == 1 && addr < 0xC0000000u && (phys & ~3u) == 0x1F801800u;
    int index_store = -1;
    if (s.store) {
        const Decoded& st = table[s.store_i];
        const uint32_t sa = cpu->gpr[st.rs] + st.imm;
        if (!drive || sa >= 0xC0000000u || (sa & PSX_PHYS_MASK) != 0x1F801800u)
            return false;
        index_store = (int)(cpu->gpr[st.rt] & 0xFFu);
    }
    // A pass moves nothing of the devices but a kept poll of I_STAT or
    // GPUSTAT or the drive's accesses, and asks no service.
    const uint64_t io = 1 + s.store;
    if (!D || step[A_SERVICES] || step[A_REQ_OTHER] || step[A_REQ_HOLD] || step[A_REQ_OBS] || step[A_BLOCKS] ||
        step[A_CLOCK] != D || step[A_STORES] != s.store ||
        (pair    ? !(counter = poll_pair_counter(s, step, table, cpu->gpr)) &&
                       !(two = poll_two_counters(s, step, table, cpu->gpr, &counter, &counter_b))
         : kept  ? !s.word_load || s.store || step[A_MMIO] != 1 || step[A_REQ_MMIO] != 1 || step[A_SHADOW] > 1
         : drive ? step[A_KEPT] || step[A_MMIO] != io || step[A_REQ_MMIO] != io || step[A_SHADOW] > io
         : moving ? step[A_KEPT] || step[A_MMIO] != 1 || step[A_REQ_MMIO] != 1 || step[A_SHADOW] > 1
                 : step[A_KEPT] || step[A_MMIO] || step[A_REQ_MMIO] || step[A_SHADOW] || step[A_LIMIT] ||
                       step[A_SERVICE]))
        return false;
    if (!pair && !moving && ((addr & (width - 1)) || addr >= 0xC0000000u ||
                  (kept ? phys != 0x1F801070u && phys != 0x1F801814u
                        : !drive && !(phys < PSX_RAM_REGION || phys - PSX_SCRATCH_BASE < PSX_SCRATCH_SIZE ||
                                      phys - PSX_BIOS_BASE < PSX_BIOS_SIZE))))
        return false;
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    const uint32_t dw = (uint32_t)step[A_WORDS], dfm = (uint32_t)step[A_MAINT];
    if (!dw || !dfm || g_psx_cyc_batch || g_psx_cyc_local_acc || !L.limit)
        return false;
    // The loop's words held and recorded, clear of either stop.
    const uint32_t head = vbase + 4 * i, h2 = vbase + 4 * s.i2;
    auto clear_of = [&](uint32_t b, uint32_t n) {
        const uint32_t bi = (b >> 2) & (kPageWords - 1);
        return !(stop_addr >= b && stop_addr < b + 4 * n) && !(link->stop >= b && link->stop < b + 4 * n) &&
               (g_psx_icache_active <= 0 || icache_holds(b, n)) && (!evidence || evidence_recorded(evidence, bi, n));
    };
    if (!clear_of(head, s.n1) || (s.n2 && !clear_of(h2, s.n2)))
        return false;
    // The passes k taken at once, and one more run after them, stay short
    // of whatever a pass would meet: the next service, the interrupt
    // check's maintenance, the dispatcher's debug poll and guard, and the
    // pass whose branch leaves the loop.
    uint64_t k = 1u << 30;
    if (!kept && !drive && !pair && !moving)
        k = L.cycles + D < L.limit ? (L.limit - L.cycles - 1) / D - 1 : 0;
    const uint32_t to_maint = PSX_IRQ_MAINTENANCE_PERIOD - 1 - q.fast_maintenance % PSX_IRQ_MAINTENANCE_PERIOD;
    const uint32_t count = link->insns + link->words;
    const uint32_t to_poll = 4095 - (count & 4095);
    const uint32_t to_room = link->room - link->words;
    const uint64_t caps[3] = {to_maint / dfm, to_poll / dw, to_room / dw};
    for (uint64_t c : caps)
        k = c < k ? c : k;
    k = k > 1 ? k - 1 : 0;
    if (k && !moving && !s.free)
        k = poll_branch_passes(s, table[s.i1 + s.n1 - 2], s.n1 - 2u, s.want1, cpu->gpr, k);
    if (k && s.n2 && !moving && !s.free)
        k = poll_branch_passes(s, table[s.i2 + s.n2 - 2], s.n1 + s.n2 - 2u, s.want2, cpu->gpr, k);
    // No transfer's check meets the last full check's cycle.
    if (q.last_check_cycle >= L.cycles && q.last_check_cycle - L.cycles <= (k + 2) * D)
        k = 0;
    if (k < 2)
        return false;
    if (kept && (k = psx_io_polls_kept(phys, (uint32_t)k, psx_cycle_count + D, (uint32_t)D)) == 0)
        return false;
    if (drive && (k = psx_drive_polls_kept(phys, index_store, (uint32_t)k, psx_cycle_count + D, (uint32_t)D)) == 0)
        return false;
    // A pair whose readings hold goes at once; else pass by pass (pair_run).
    uint32_t held = 0;
    if (pair && strict && !s.free && !two)
        held = psx_io_counter_polls(counter, (uint32_t)k, (uint32_t)D);
    const bool pair_run = pair && !held;
    if (held)
        k = held;
    // A moving count: the passes that go round, each run on its own reading
    // from the registers the one before left. A reading its register
    // already holds arms no load delay: the passes taken arm it or not as
    // the two before did (their step of its record), else such a pass runs
    // as the step runs it.
    uint32_t after[32];
    uint32_t read_k = 0, old_k = 0;
    bool arms_k = false;
    if (pair_run) {
        // Each load's reading j passes on: a count climbing from count[m]
        // (read gap[m] cycles before where the counters stand), or I_STAT's.
        uint32_t count[2] = {}, phase[2] = {}, div[2] = {1, 1}, gap[2] = {}, n = 0;
        bool is_count[2] = {true, true};
        uint32_t fixed = 0;
        if (two) {
            n = psx_io_counter_two_run(counter, counter_b, (uint32_t)k, (uint32_t)D, count, phase, div, &gap[0]);
        } else {
            const Decoded& l1 = table[s.load_i];
            const uint32_t ci = ((cpu->gpr[l1.rs] + l1.imm) & PSX_PHYS_MASK) == counter ? 0 : 1;
            n = psx_io_counter_pair_run(counter, (uint32_t)k, (uint32_t)D, &count[ci], &phase[ci], &div[ci]);
            is_count[1 - ci] = false;
            fixed = i_stat;
        }
        if (n < 2)
            return false;
        // The upper lines the counters leave stay as the passes find them.
        const uint32_t upper = mmio_counter_word(0);
        uint32_t v[2];
        auto readings = [&](uint64_t j) {
            for (uint32_t m = 0; m < 2; ++m)
                v[m] = !is_count[m]              ? fixed
                       : div[m] == 0xFFFFFFFFu ? upper | count[m]
                                               : upper | (count[m] + (uint32_t)((phase[m] + j * D - gap[m]) / div[m]));
        };
        readings(0);
        // The last pass again, from where it started: the readings as the
        // counters' runs give them must leave the registers it left, and
        // the record of the last load whose register changed.
        uint32_t r[32], before[2] = {};
        std::memcpy(r, prev_gpr, sizeof r);
        PassProg prog;
        if (!poll_compile(s, table, prog) || !poll_pass(prog, r, v, before) || std::memcmp(r, cpu->gpr, sizeof r) != 0)
            return false;
        const uint32_t pattern = (uint32_t)(v[0] != before[0]) | (uint32_t)(v[1] != before[1]) << 1;
        const bool arms = step[A_LD_SEQ] != 0;
        if ((pattern != 0) != arms)
            return false;
        const uint32_t lastl = pattern & 2 ? 1 : 0;
        const Decoded& ll = table[lastl ? s.load2_i : s.load_i];
        if (arms && (interp::s_ld_pend_rt != ll.rt || interp::s_ld_pend_val != v[lastl] ||
                     interp::s_ld_pend_old != before[lastl]))
            return false;
        // Each pass in place, what it writes kept to put back where one leaves.
        uint8_t wl[32];
        uint32_t keep[32];
        const uint32_t nw = poll_written(s, table, wl);
        std::memcpy(after, cpu->gpr, sizeof after);
        uint64_t j = 1;
        for (; j <= n; ++j) {
            for (uint32_t q = 0; q < nw; ++q)
                keep[q] = after[wl[q]];
            readings(j);
            if (!poll_pass(prog, after, v, before) ||
                ((uint32_t)(v[0] != before[0]) | (uint32_t)(v[1] != before[1]) << 1) != pattern) {
                for (uint32_t q = 0; q < nw; ++q)
                    after[wl[q]] = keep[q];
                break;
            }
            read_k = v[lastl];
            old_k = before[lastl];
        }
        k = j - 1;
        if (k < 2)
            return false;
        arms_k = arms;
        if (two)
            psx_io_counter_two_reads(counter, counter_b, (uint32_t)k, (uint32_t)D, gap[0]);
        else
            psx_io_counter_pair_reads(counter, (uint32_t)k, (uint32_t)D);
    }
    if (moving) {
        uint32_t c0 = 0, phase = 0, div = 1;
        const uint32_t n = psx_io_counter_run(counter_word, (uint32_t)k, (uint32_t)D, &c0, &phase, &div);
        // The record holds the last reading when the passes arm it.
        const bool arms = step[A_LD_SEQ] != 0;
        const uint32_t upper = mmio_counter_word(0);
        if (n < 2 || (arms && (interp::s_ld_pend_rt != table[s.load_i].rt || interp::s_ld_pend_val != (upper | c0))))
            return false;
        uint8_t wl[32];
        uint32_t keep[32];
        const uint32_t nw = poll_written(s, table, wl);
        PassProg prog;
        if (!poll_compile(s, table, prog))
            return false;
        std::memcpy(after, cpu->gpr, sizeof after);
        uint64_t j = 1;
        for (; j <= n; ++j) {
            for (uint32_t q = 0; q < nw; ++q)
                keep[q] = after[wl[q]];
            const uint32_t v[2] = {upper | (c0 + (uint32_t)((phase + j * D) / div)), 0};
            uint32_t before[2] = {};
            if (!poll_pass(prog, after, v, before) || (v[0] != before[0]) != arms) {
                for (uint32_t q = 0; q < nw; ++q)
                    after[wl[q]] = keep[q];
                break;
            }
            read_k = v[0];
            old_k = before[0];
        }
        k = j - 1;
        if (k < 2)
            return false;
        if (!arms) {
            read_k = interp::s_ld_pend_val;
            old_k = interp::s_ld_pend_old;
        }
        psx_io_counter_reads(counter_word, (uint32_t)k, (uint32_t)D);
    }
    // Taken: each moving value by k steps (the clock's own plan and
    // counters by the clock, for polls).
    PollSnap& p = now;
    for (uint32_t a = 0; a < kPollSnapN; ++a)
        p.a[a] += k * step[a];
    L.cycles = p.a[A_CYCLES];
    L.pending = (uint32_t)p.a[A_PENDING];
    L.counted = (uint32_t)p.a[A_COUNTED];
    psx_cycle_count = p.a[A_CLOCK];
    interp::s_ld_step = (uint32_t)p.a[A_LD_STEP];
    g_dirty_ram_insns_run = p.a[A_INSNS];
    interp::s_ld_pend_seq = (uint32_t)p.a[A_LD_SEQ];
    PsxIrqQuietState& qm = g_psx_irq_quiet;
    qm.path_entry = p.a[A_ENTRY];
    qm.path_fast_sr = p.a[A_SR];
    qm.path_fast_none = p.a[A_NONE];
    qm.fast_maintenance = (uint32_t)p.a[A_MAINT];
    g_last_pump_insns = p.a[A_PUMP];
    link->words = (uint32_t)p.a[A_WORDS];
    cpu->muldiv_ts_done = p.a[A_MULDIV];
    psx_hr_runtime_fast_loads[0] = p.a[A_FAST0];
    psx_hr_runtime_fast_loads[1] = p.a[A_FAST1];
    psx_hr_runtime_fast_loads[2] = p.a[A_FAST2];
    if (const uint64_t n = k * step[A_INTERP])
        psx_interpreted_instruction_checks((uint32_t)n);
    g_guest_store_count = p.a[A_STORES];
    // The clock's counter of word loads from I/O went by psx_io_polls_kept.
    const uint64_t io_words = g_psx_memory_width_stats.helper_access[0][2][2];
    std::memcpy(g_psx_memory_width_stats.helper_access, &p.a[A_WIDTH], 24 * sizeof(uint64_t));
    if (kept)
        g_psx_memory_width_stats.helper_access[0][2][2] = io_words;
    if (kept || drive || pair || moving)
        L.limit = g_psx_cycle_fast_limit ? 0 : psx_next_service_cycle;
    if (moving) {
        std::memcpy(cpu->gpr, after, sizeof after);
        interp::s_ld_pend_val = read_k;
        interp::s_ld_pend_old = old_k;
    } else if (pair_run) {
        std::memcpy(cpu->gpr, after, sizeof after);
        if (arms_k) {
            interp::s_ld_pend_val = read_k;
            interp::s_ld_pend_old = old_k;
        }
    } else {
        for (uint32_t m = 0; m < s.ind; ++m)
            cpu->gpr[s.ind_reg[m]] += (uint32_t)k * s.ind_step[m];
    }
    g_poll_passes += k;
    s.delay = 0;
    // The next pass starts from the state k steps on.
    poll_snap(w.last, cpu, L, link, gen);
    return true;
}

}  // namespace

}  // namespace interp
