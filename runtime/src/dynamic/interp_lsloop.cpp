// Looping stretches: a load/store stretch whose own branch returns to its
// head, with a plain slot (LsLoop). Its shape is decided once
// per head (Decoded::ls_loop), the rest of its checks out of line
// (ls_loop_fill); with the idle skip on, a storing stretch's turns are the
// idle note's restarts, recorded once when the loop ends. Once its passes
// repeat the memo's charges (without stores: once a pass began with other
// registers than the last), each pass runs as a program of steps built
// once per head (LsPass, run_ls_pass: each step's handler and registers
// fixed, the load before a word naming its register holding its value for
// that word to land, store pages found unwatched kept per step for the
// call, stores into the running page beside its code taken as the memo
// path takes them, a load of the bytes the last store wrote taking its
// value). Its turns are taken up to the first the turn's checks might
// refuse (for the debug poll, the first that lands on its count); when it
// stops, the counters, the last store's pc, the load-delay globals and the
// page's evidence are settled (ls_pass_run) as
// run_ls_words' memo path, and so the word-by-word step, leaves them at the
// same word; anything else stops it there. A loop that stores nothing and
// repeats its pass takes the repeating passes at once (ls_loop_repeat),
// short of the next service, the maintenance check, the debug poll and the
// word budget.
#include <immintrin.h>

#include "interp_decoded.h"

namespace {

// Whether RAM bytes [m, m + bytes) (whole words) are all zero. A zero fill
// over such a span writes nothing, so the guest's clears of RAM it never
// wrote leave those host pages unfaulted (the kernel's zero page stands
// for them until a word is first written) and the words read the same.
inline bool span_is_zero(const uint8_t* m, uint32_t bytes)
{
    uint32_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128((const __m128i*)(m + i)),
                                       _mm_loadu_si128((const __m128i*)(m + i + 16)));
        const __m128i b = _mm_or_si128(_mm_loadu_si128((const __m128i*)(m + i + 32)),
                                       _mm_loadu_si128((const __m128i*)(m + i + 48)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, b), _mm_setzero_si128())) != 0xFFFF)
            return false;
    }
    uint32_t acc = 0;
    for (; i < bytes; i += 4) {
        uint32_t w;
        std::memcpy(&w, m + i, 4);
        acc |= w;
    }
    return acc == 0;
}

// The turns before the first whose count lands on the debug poll's (a
// multiple of 4096), of turns counting base, base + step, base + 2 step, ...
// (step > 0); UINT64_MAX where none ever does. The poll is taken only where
// a turn lands on one: a run that crosses a multiple goes on past it.
inline uint64_t turns_before_poll(uint32_t base, uint32_t step)
{
    const uint32_t z = (uint32_t)__builtin_ctz(step), t = z < 12 ? z : 12;
    if (base & ((1u << t) - 1))
        return UINT64_MAX;
    // base + j step = 0 modulo 4096: j = -base / step modulo 4096 >> t, with
    // step's odd part inverted by Newton's steps (each doubles the bits
    // right, from the 3 an odd number is its own inverse to).
    const uint32_t a = step >> t, want = ((0u - base) & 4095u) >> t;
    uint32_t inv = a;
    inv *= 2 - a * inv;
    inv *= 2 - a * inv;
    return (want * inv) & ((1u << (12 - t)) - 1);
}

// A looping stretch's pass by the memo (values alone) as a program of
// steps, each with its handler, registers and load-delay part worked out
// once: the word after a load that names the load's register sees the
// value before it, so the load holds its value and that word lands it. The
// counters, the last store's pc and the last load that changed its register
// are settled when the program stops. Built for a stretch of up to
// kLsPassWords words ending in a non-load, looping through a conditional
// branch or J back onto its head.
constexpr uint32_t kLsPassWords = 64;

// Step kinds: plain operations by Op (then with a landing), loads by width
// (holding or not, landing or not), stores by width (landing or not), the
// branch, the turn.
enum : uint8_t {
    LP_OP = 0,
    LP_OP_LAND = 32,
    LP_LOAD = 64,   // + 4 * (lsop - LS_LW) + 2 * holds + lands
    LP_STORE = 84,  // + 2 * (lsop - LS_SW) + lands
    LP_BR = 90,     // + br - BR_BLTZ, BR_BLTZ..BR_J
    LP_TURN = 97,
    LP_COUNT
};

struct LsStep {
    const void* h;  // the handler (set by run_ls_pass)
    uint32_t imm;
    uint8_t rd, rs, rt;
    uint8_t kind;
    uint8_t land;   // after the step: the register the held value lands on (0: none)
    uint8_t pend;   // before the step: the register whose load is held (0: none)
    uint16_t w;     // the word's index in the stretch
    uint32_t pg;    // a store: the RAM page it last went to in this run, found unwatched (~0: none)
};

struct LsPass {
    const Decoded* head = nullptr;
    uint32_t tag = 0, n = 0, at = 0, br_word = 0, slot_word = 0;
    uint32_t call = 0;    // the run_ls_words call whose store pages the steps hold
    bool built = false;   // else refused
    bool stores = false;  // a step stores
    bool direct = false;  // exactly one step stores and none writes register 31
    // Direct, and the store's base register stepped by one addiu alone
    // (later_c, before the store in the turn where later_pre): its stores
    // fall on fresh addresses, so RAM holds every value after the run and
    // the debugger is told of them then (ls_later_tell). later_w: the store.
    bool later = false, later_pre = false;
    uint8_t later_w = 0;
    int32_t later_c = 0;
    // Later, and the stored bytes step by one amount a turn (their register
    // written by one addiu of itself, or one addu of itself and a register
    // the pass leaves alone (vreg), or not at all, besides andi of itself
    // that keeps the stored bytes): their values are known at the stop
    // without RAM read back. vimm the addiu's amount, vpre the step comes
    // before the store in the turn.
    bool vstep = false, vpre = false;
    uint8_t vreg = 0;
    uint32_t vimm = 0;
    uint8_t misses = 0;   // runs in a row that stopped short of their first turn
    bool linked = false;  // the handlers are set
    // A fill: word stores all off fill_b at offsets fill_lo..fill_hi - 4
    // (one page apart at most), then `addiu fill_b, fill_b, k` last.
    bool fill = false;
    uint8_t fill_b = 0;
    uint8_t fill_v = 0xFF;  // the register of every store where they cover the span once each (0xFF: not so)
    int32_t fill_lo = 0, fill_hi = 0;
    // Before word j: the loads by width (word, half, byte) and the stores
    // (word, half, byte) of the pass so far, and the last store's pc (0: none).
    uint8_t count[kLsPassWords + 1][6];
    uint32_t store_pc[kLsPassWords + 1];
    LsStep step[kLsPassWords + 3];  // the stretch, the branch, its slot, the turn
};

constinit LsPass s_ls_pass[32]{};
uint32_t s_ls_pass_calls;

inline LsPass& ls_pass_for(const Decoded* head)
{
    return s_ls_pass[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 59];
}

// Whether a later pass's stored bytes step by one amount a turn
// (LsPass::vstep), store w being its one store.
void ls_pass_values(LsPass& P, const Decoded* e0, uint32_t n, const Decoded& slot, uint32_t ws)
{
    P.vstep = false;
    const uint32_t rt = e0[ws].rt;
    const uint32_t op_w = e0[ws].lsop;
    const uint32_t keep = op_w == LS_SW ? ~0u : op_w == LS_SH ? 0xFFFFu : 0xFFu;
    uint64_t written = 0;
    uint32_t steps = 0, at = 0, reg = 0, imm = 0;
    auto op = [&](uint8_t o, const Decoded& d, uint32_t w) {
        if (o == OP_NOP)
            return true;
        written |= 1ull << d.rd;
        if (d.rd != rt || !rt)
            return true;
        if (o == OP_ANDI && d.rs == rt && (d.imm & keep) == keep)
            return true;
        if (o == OP_ADDIU && d.rs == rt) {
            imm = d.imm;
            reg = 0;
        } else if (o == OP_ADDU && (d.rs == rt) != (d.rt == rt)) {
            reg = d.rs == rt ? d.rt : d.rs;
            imm = 0;
        } else {
            return false;
        }
        ++steps;
        at = w;
        return true;
    };
    for (uint32_t w = 0; w < n; ++w) {
        const Decoded& d = e0[w];
        if (d.lsop < LS_LW) {
            if (!op(d.lsop, d, w))
                return;
        } else if (d.lsop < LS_SW) {
            if (d.rt == rt)
                return;
            written |= 1ull << d.rt;
        }
    }
    if (!op(slot.op, slot, n + 1) || steps > 1 || (reg && ((written >> reg) & 1)))
        return;
    P.vstep = true;
    P.vpre = steps && at < ws;
    P.vreg = (uint8_t)reg;
    P.vimm = steps ? imm : 0;
}

// Whether P's one store steps by a constant (LsPass::later): its base
// register written by a single addiu of itself, in the stretch or the
// slot, and landed on by no load.
void ls_pass_later(LsPass& P, const Decoded* e0, uint32_t n, const Decoded& slot)
{
    P.later = false;
    if (!P.direct || P.fill)
        return;
    uint32_t ws = 0;
    while (e0[ws].lsop < LS_SW)
        ++ws;
    const uint32_t rs = e0[ws].rs;
    if (!rs)
        return;
    uint32_t writers = 0, inc = 0;
    bool addiu = false;
    int32_t c = 0;
    auto op_writes = [&](uint8_t op, const Decoded& d, uint32_t w) {
        if (op == OP_NOP || d.rd != rs)
            return;
        ++writers;
        inc = w;
        addiu = op == OP_ADDIU && d.rs == rs;
        c = (int32_t)d.imm;
    };
    for (uint32_t w = 0; w < n; ++w) {
        const Decoded& d = e0[w];
        if (d.lsop < LS_LW)
            op_writes(d.lsop, d, w);
        else if (d.lsop < LS_SW && d.rt == rs)
            return;
    }
    op_writes(slot.op, slot, n + 1);
    if (writers != 1 || !addiu || !c)
        return;
    P.later = true;
    P.later_w = (uint8_t)ws;
    P.later_pre = inc < ws;
    P.later_c = c;
    ls_pass_values(P, e0, n, slot, ws);
}

// Fills P for the stretch of n words at e0 (address at) and its loop lb;
// false for a shape it does not take.
bool ls_pass_build(LsPass& P, const Decoded* e0, uint32_t n, uint32_t at, const LsLoop& lb)
{
    P.built = false;
    P.linked = false;
    P.call = 0;
    P.misses = 0;
    P.stores = false;
    P.direct = false;
    P.later = false;
    const Decoded& br = *lb.br;
    const Decoded& slot = lb.br[1];
    // Keyed also when refused, so that the shape is not asked again.
    P.head = e0;
    P.tag = e0->gen;
    P.n = n;
    P.at = at;
    P.br_word = br.word;
    P.slot_word = slot.word;
    if (n == 0 || n > kLsPassWords || (e0[n - 1].lsop >= LS_LW && e0[n - 1].lsop < LS_SW) || !plain_op(slot.op))
        return false;
    if (br.br >= BR_BLTZ && br.br <= BR_BGTZ) {
        if (lb.br_at + 4 + br.imm != at)
            return false;
    } else if (br.br != BR_J || (((lb.br_at + 4) & 0xF0000000u) | br.imm) != at) {
        return false;
    }
    uint32_t held = 0, store_steps = 0;
    bool ra_written = slot.rd == 31;
    std::memset(P.count[0], 0, sizeof P.count[0]);
    P.store_pc[0] = 0;
    for (uint32_t w = 0; w < n; ++w) {
        const Decoded& d = e0[w];
        LsStep& s = P.step[w];
        s = LsStep{};
        s.imm = d.imm;
        s.rd = d.rd;
        s.rs = d.rs;
        s.rt = d.rt;
        s.w = (uint16_t)w;
        s.pend = (uint8_t)held;
        s.pg = ~0u;
        std::memcpy(P.count[w + 1], P.count[w], sizeof P.count[w]);
        P.store_pc[w + 1] = P.store_pc[w];
        const uint8_t op = d.lsop;
        ra_written |= (op < LS_LW && d.rd == 31) || (op >= LS_LW && op < LS_SW && d.rt == 31);
        if (op < LS_LW) {
            s.land = held && d.rd != held ? (uint8_t)held : 0;
            s.kind = (uint8_t)((s.land ? LP_OP_LAND : LP_OP) + op);
            held = 0;
        } else if (op < LS_SW) {
            s.land = held && d.rt != held ? (uint8_t)held : 0;
            const bool holds = (e0[w + 1].names >> d.rt) & 1;
            s.kind = (uint8_t)(LP_LOAD + 4 * (op - LS_LW) + 2 * holds + (s.land ? 1 : 0));
            ++P.count[w + 1][op == LS_LW ? 0 : op <= LS_LHU ? 1 : 2];
            held = holds ? d.rt : 0;
        } else {
            s.land = (uint8_t)held;
            s.kind = (uint8_t)(LP_STORE + 2 * (op - LS_SW) + (held ? 1 : 0));
            ++P.count[w + 1][3 + (op - LS_SW)];
            P.store_pc[w + 1] = at + 4 * w;
            P.stores = true;
            ++store_steps;
            held = 0;
        }
    }
    P.direct = store_steps == 1 && !ra_written;
    LsStep& b = P.step[n];
    b = LsStep{};
    b.kind = (uint8_t)(LP_BR + (br.br - BR_BLTZ));
    b.rs = br.rs;
    b.rt = br.rt;
    b.w = (uint16_t)n;
    LsStep& s = P.step[n + 1];
    s = LsStep{};
    s.kind = (uint8_t)(LP_OP + slot.op);
    s.imm = slot.imm;
    s.rd = slot.rd;
    s.rs = slot.rs;
    s.rt = slot.rt;
    P.step[n + 2] = LsStep{};
    P.step[n + 2].kind = LP_TURN;
    const Decoded& inc = e0[n - 1];
    P.fill = n >= 2 && slot.op == OP_NOP && inc.lsop == OP_ADDIU && inc.rd == inc.rs && inc.rd != 0;
    P.fill_b = inc.rd;
    P.fill_lo = INT32_MAX;
    P.fill_hi = INT32_MIN;
    for (uint32_t w = 0; P.fill && w + 1 < n; ++w) {
        const int32_t o = (int32_t)e0[w].imm;
        P.fill = e0[w].lsop == LS_SW && e0[w].rs == inc.rd && !(o & 3);
        P.fill_lo = o < P.fill_lo ? o : P.fill_lo;
        P.fill_hi = o + 4 > P.fill_hi ? o + 4 : P.fill_hi;
    }
    P.fill = P.fill && P.fill_hi - P.fill_lo <= 4096;
    ls_pass_later(P, e0, n, slot);
    P.fill_v = 0xFF;
    if (P.fill && P.fill_hi - P.fill_lo == 4 * (int32_t)(n - 1)) {
        uint64_t seen = 0;
        bool one = true;
        for (uint32_t w = 0; w + 1 < n; ++w) {
            seen |= 1ull << (((int32_t)e0[w].imm - P.fill_lo) >> 2);
            one &= e0[w].rt == e0[0].rt;
        }
        if (one && seen == (1ull << (n - 1)) - 1)  // n - 1 < kLsPassWords
            P.fill_v = e0[0].rt;
    }
    P.built = true;
    return true;
}

// Where run_ls_pass stopped: the turns it took, the stretch word it
// stopped before (n: the pass ran whole and its branch is the caller's)
// with the value of the load held for that word, and the last load that
// changed its register (its word plus one, 0: none; the value, the value
// before, the turns before it), `cleared` when a turn followed such a load.
struct LsPassRun {
    uint32_t turns = 0, at = 0, held = 0;
    uint32_t arm_w = 0, arm_v = 0, arm_o = 0, arm_turn = 0;
    bool cleared = false;
    uint32_t own_w = 0, own_turn = 0;  // the last store into the running page, as arm_w and arm_turn
};

// Whether a fill pass's stores may all go into the RAM page at offset q
// without a check each: as ls_pass_page finds a page that becomes the
// step's, and the text window clear of the whole page.
inline bool ls_fill_page(uint32_t q, const uint32_t* code_gen)
{
    const uint32_t qg = q >> 12;
    if (!psx_store_inline::page_free_run(qg) || ((g_dirty_ram_exec_page_bitmap[qg >> 5] >> (qg & 31)) & 1) ||
        &g_dirty_ram_page_write_gen[qg] == code_gen)
        return false;
    const uint32_t* const dw = &g_dirty_ram_decoded_words[qg * 32];
    uint32_t any = 0;
    for (uint32_t i = 0; i < 32; ++i)
        any |= dw[i];
    return !any;
}

// The stores a pass program ran, told to the debugger (while it sees every
// store) in their order once a batch is full or the program stops.
constexpr uint32_t kLsNotes = 256;

__attribute__((noinline)) void ls_tell(const PsxStoreNote* notes, uint32_t& nn)
{
    g_psx_memory_debug_watch.store_run(notes, nn);
    nn = 0;
}

// A one-store pass's run written where the debugger keeps the values
// (run_reserve). What each store reads stays in the pass's locals
// (LsHot: the next value's place, the end of the room, the offset the
// run's next store must have, ~0 while the second store is to set the
// stride); the rest as the run began (LsDirect).
// Values asked room for at once: a run is told when it ends or its room does.
constexpr uint32_t kLsDirectRoom = 8192;

struct LsHot {
    uint32_t* dv;
    uint32_t* end;
    uint32_t next, stride;
};
struct LsDirect {
    uint32_t* base = nullptr;
    uint32_t first = 0, w = 0, pc = 0, ra = 0;
};

inline void ls_direct_commit(LsDirect& D, const LsHot& h)
{
    if (h.dv != D.base)
        g_psx_memory_debug_watch.run_commit(D.first, (int32_t)h.stride, D.w, D.pc, D.ra, (uint32_t)(h.dv - D.base));
    D.base = nullptr;
}

// A store the run does not simply go on with: its second (the stride),
// or a new run after the last is told and room asked again; dv null, with
// nothing written, when the debugger gives none (the pass tells notes).
__attribute__((noinline)) LsHot ls_direct(LsDirect& D, LsHot h, uint32_t q, uint32_t v, uint32_t w, uint32_t pc,
                                          uint32_t ra)
{
    if (h.dv && h.dv != h.end && h.dv == D.base + 1) {
        h.stride = q - D.first;
    } else {
        ls_direct_commit(D, h);
        uint32_t got = 0;
        D.base = g_psx_memory_debug_watch.run_reserve(kLsDirectRoom, &got);
        if (!D.base)
            return LsHot{nullptr, nullptr, ~0u, 0};
        h = LsHot{D.base, D.base + got, ~0u, 0};
        D.first = q;
        D.w = w;
        D.pc = pc;
        D.ra = ra;
    }
    _mm_stream_si32(reinterpret_cast<int*>(h.dv++), (int)v);
    h.next = h.dv == D.base + 1 ? ~0u : q + h.stride;
    return h;
}

// The width of a store step's kind.
inline uint32_t ls_store_width(uint8_t kind) { return 4u >> ((kind - LP_STORE) >> 1); }

// The W-byte value at RAM offset q.
inline uint32_t ls_ram_value(const uint8_t* ram, uint32_t q, uint32_t W)
{
    return W == 4 ? psx_load_inline::read_le<4>(ram + q) : W == 2 ? psx_load_inline::read_le<2>(ram + q) : ram[q];
}

// Whether the host runs AVX2, asked once.
inline bool ls_avx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

// `groups` times eight words from `from` on, each masked by keep, streamed
// to `to` (32-byte aligned).
[[gnu::target("avx2")]] __attribute__((noinline)) void ls_read_back8(__m256i* to, const uint8_t* from,
                                                                     uint32_t groups, uint32_t keep)
{
    const __m256i k = _mm256_set1_epi32((int)keep);
    const __m256i* src = reinterpret_cast<const __m256i*>(from);
    __m256i* const end = to + groups;
    for (; end - to >= 4; to += 4, src += 4) {
        _mm256_stream_si256(to, _mm256_and_si256(_mm256_loadu_si256(src), k));
        _mm256_stream_si256(to + 1, _mm256_and_si256(_mm256_loadu_si256(src + 1), k));
        _mm256_stream_si256(to + 2, _mm256_and_si256(_mm256_loadu_si256(src + 2), k));
        _mm256_stream_si256(to + 3, _mm256_and_si256(_mm256_loadu_si256(src + 3), k));
    }
    for (; to != end; ++to, ++src)
        _mm256_stream_si256(to, _mm256_and_si256(_mm256_loadu_si256(src), k));
}

// n values of W bytes read from RAM offset q on, c bytes apart (no
// offset past RAM's end), streamed to dst: eight or four at once where
// they lie one word apart, each masked to its width.
void ls_read_back(uint32_t* dst, const uint8_t* ram, uint32_t q, int32_t c, uint32_t W, uint32_t n, uint32_t ram_end)
{
    uint32_t i = 0;
    if (c == 4) {
        const uint32_t keep_word = W == 4 ? ~0u : W == 2 ? 0xFFFFu : 0xFFu;
        const __m128i keep = _mm_set1_epi32((int)keep_word);
        // Four values from each 16 bytes read, none read past RAM's end;
        // pointers that move, not indices scaled each time.
        const uint32_t whole = ram_end - q >= 16 ? (ram_end - q - 16) / 4 + 1 : 0;
        const uint32_t m = n < whole ? n : whole;
        auto four = [&](uint32_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ram + q + 4 * at));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + at), _mm_and_si128(v, keep));
        };
        for (; i < n && ((uintptr_t)(dst + i) & 15); ++i)
            _mm_stream_si32(reinterpret_cast<int*>(dst + i), (int)ls_ram_value(ram, q + 4 * i, W));
        if (n >= 32 && ls_avx2()) {
            // Eight from each 32 bytes read, up to RAM's end, from the
            // first 32-byte boundary (four at once up to it).
            if (((uintptr_t)(dst + i) & 31) && i + 4 <= m) {
                four(i);
                i += 4;
            }
            const uint32_t to_end = (ram_end - q) / 4, m8 = n < to_end ? n : to_end;
            if (!((uintptr_t)(dst + i) & 31) && i < m8) {
                const uint32_t groups = (m8 - i) / 8;
                ls_read_back8(reinterpret_cast<__m256i*>(dst + i), ram + q + 4 * i, groups, keep_word);
                i += groups * 8;
            }
        }
        if (i < m) {
            const uint32_t groups = (m - i) / 4;
            const uint8_t* from = ram + q + 4 * i;
            __m128i* to = reinterpret_cast<__m128i*>(dst + i);
            __m128i* const end = to + groups;
            auto at = [&](uint32_t j) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from) + j);
                _mm_stream_si128(to + j, _mm_and_si128(v, keep));
            };
            for (; end - to >= 4; to += 4, from += 64) {
                at(0);
                at(1);
                at(2);
                at(3);
            }
            for (; to != end; ++to, from += 16)
                at(0);
            i += groups * 4;
        }
    }
    for (; i < n; ++i)
        _mm_stream_si32(reinterpret_cast<int*>(dst + i), (int)ls_ram_value(ram, q + (uint32_t)c * i, W));
}

// Whether the n (two or more) values of W bytes from RAM offset q on, c
// bytes apart (no offset past RAM's end), step by one amount from the
// first, each masked to its width (*val the first, *step the amount):
// four compared at once where they lie one word apart, and most runs that
// do not step given up at their third, the others at the first sixteen
// that do not.
bool ls_values_step(const uint8_t* ram, uint32_t q, int32_t c, uint32_t W, uint32_t n, uint32_t ram_end,
                    uint32_t* val, uint32_t* step)
{
    const uint32_t mask = W == 4 ? ~0u : W == 2 ? 0xFFFFu : 0xFFu;
    const uint32_t v0 = ls_ram_value(ram, q, W), d = ls_ram_value(ram, q + (uint32_t)c, W) - v0;
    uint32_t i = 2;
    if (c == 4) {
        for (; i < n && i < 8; ++i)
            if (ls_ram_value(ram, q + 4 * i, W) != ((v0 + d * i) & mask))
                return false;
        // Sixteen at a time, their differences from the steps gathered.
        const __m128i keep = _mm_set1_epi32((int)mask), d4 = _mm_set1_epi32((int)(4 * d));
        const __m128i d16 = _mm_set1_epi32((int)(16 * d));
        __m128i w0 = _mm_add_epi32(_mm_set1_epi32((int)(v0 + d * i)), _mm_setr_epi32(0, (int)d, (int)(2 * d), (int)(3 * d)));
        __m128i w1 = _mm_add_epi32(w0, d4), w2 = _mm_add_epi32(w1, d4), w3 = _mm_add_epi32(w2, d4);
        const uint32_t whole = ram_end - q >= 16 ? (ram_end - q - 16) / 4 + 1 : 0;
        const uint32_t m = n < whole ? n : whole;
        __m128i off = _mm_setzero_si128();
        auto four = [&](uint32_t j, __m128i want) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ram + q + 4 * j));
            off = _mm_or_si128(off, _mm_xor_si128(v, want));
        };
        for (; i + 16 <= m; i += 16) {
            four(i, w0);
            four(i + 4, w1);
            four(i + 8, w2);
            four(i + 12, w3);
            // Given up at the first sixteen that do not step.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(off, keep), _mm_setzero_si128())) != 0xFFFF)
                return false;
            w0 = _mm_add_epi32(w0, d16);
            w1 = _mm_add_epi32(w1, d16);
            w2 = _mm_add_epi32(w2, d16);
            w3 = _mm_add_epi32(w3, d16);
        }
        for (; i + 4 <= m; i += 4) {
            four(i, w0);
            w0 = _mm_add_epi32(w0, d4);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(off, keep), _mm_setzero_si128())) != 0xFFFF)
            return false;
    }
    for (; i < n; ++i)
        if (ls_ram_value(ram, q + (uint32_t)c * i, W) != ((v0 + d * i) & mask))
            return false;
    *val = v0;
    *step = d;
    return true;
}

// The n stores of a later pass's run (LsPass::later), the first at
// address a: each value read back from RAM, where no other store of the
// run met its bytes, and told as the store-by-store path tells them:
// written where the debugger keeps values, a run for each stretch of
// offsets that does not fold back at RAM's end, or as notes where it
// takes none so. Values that step are told without them and with no room
// asked.
__attribute__((noinline)) void ls_later_tell_each(const LsPass& P, uint32_t a, uint32_t n, uint32_t ra, uint32_t v,
                                                  uint32_t vd)
{
    const LsStep& st = P.step[P.later_w];
    const uint32_t W = ls_store_width(st.kind), pc = P.at + 4u * st.w;
    const int32_t c = P.later_c;
    const uint32_t mask = g_psx_ram_mask & PSX_PHYS_MASK;
    const uint8_t* const ram = g_psx_ram;
    const auto steps = g_psx_memory_debug_watch.run_steps;
    const auto reserve = g_psx_memory_debug_watch.run_reserve;
    PsxStoreNote notes[kLsNotes];
    uint32_t nn = 0;
    for (uint32_t k = 0; k < n;) {
        const uint32_t q = a & mask;
        const uint32_t fit = c > 0 ? (mask - q) / (uint32_t)c + 1 : q / (0u - (uint32_t)c) + 1;
        uint32_t len = n - k < fit ? n - k : fit;
        uint32_t v0 = v, d = vd;
        uint32_t* dst = nullptr;
        uint32_t got = 0;
        if (steps && (P.vstep || (len >= 8 && ls_values_step(ram, q, c, W, len, mask + 1, &v0, &d))) &&
            steps(q, c, W, pc, ra, len, v0, d)) {
        } else if (reserve && (dst = reserve(len, &got)) != nullptr) {
            len = got < len ? got : len;
            ls_read_back(dst, ram, q, c, W, len, mask + 1);
            g_psx_memory_debug_watch.run_commit(q, c, W, pc, ra, len);
        } else {
            for (uint32_t i = 0; i < len; ++i) {
                if (nn == kLsNotes)
                    ls_tell(notes, nn);
                const uint32_t p = q + (uint32_t)c * i;
                notes[nn++] = {psx_store_note_at(p, W), ls_ram_value(ram, p, W), pc, ra};
            }
        }
        k += len;
        a += (uint32_t)c * len;
        v += vd * len;
    }
    if (nn)
        ls_tell(notes, nn);
}

// The same, the common case first: values the pass steps itself, all in
// one stretch of offsets, told as one stepping run. Where it goes on with
// the run the debugger has open, which a loop told between its stops
// mostly does, that is all the telling costs.
__attribute__((noinline)) void ls_later_tell(const LsPass& P, uint32_t a, uint32_t n, uint32_t ra, uint32_t v,
                                             uint32_t vd)
{
    const auto steps = g_psx_memory_debug_watch.run_steps;
    if (P.vstep && steps) {
        const int32_t c = P.later_c;
        const uint32_t mask = g_psx_ram_mask & PSX_PHYS_MASK, q = a & mask;
        const uint64_t span = (uint64_t)(c > 0 ? (uint32_t)c : 0u - (uint32_t)c) * (n - 1);
        const LsStep& st = P.step[P.later_w];
        if ((c > 0 ? q + span <= mask : span <= q) &&
            steps(q, c, ls_store_width(st.kind), P.at + 4u * st.w, ra, n, v, vd))
            return;
    }
    ls_later_tell_each(P, a, n, ra, v, vd);
}

// Runs P's passes from the head, up to `turns` turns, with code_gen the
// running page's write count and own_pg that page where its stores run
// here (~0: none; its evidence is the caller's to settle). Stops before a
// word it does not take straight through: a load outside RAM or
// misaligned, a store outside RAM, misaligned, into a page watched,
// holding executed code or the running page where own_pg is not, or over
// a word held decoded.
__attribute__((noinline)) void run_ls_pass(LsPass& P, uint32_t* __restrict r, uint32_t turns,
                                           const uint32_t* code_gen, uint32_t own_pg, LsPassRun& o)
{
    static const void* const k_h[] = {
        PLAIN_TABLE(p), &&h_bad, &&h_bad, &&h_bad, &&h_bad,
        PLAIN_TABLE(pl), &&h_bad, &&h_bad, &&h_bad, &&h_bad,
#define LBL4(name) &&name##_d, &&name##_dl, &&name##_h, &&name##_hl,
        LBL4(l_lw) LBL4(l_lh) LBL4(l_lhu) LBL4(l_lb) LBL4(l_lbu)
#undef LBL4
        &&s_sw, &&s_swl, &&s_sh, &&s_shl, &&s_sb, &&s_sbl,
        &&b_bltz, &&b_bgez, &&b_beq, &&b_bne, &&b_blez, &&b_bgtz, &&b_j,
        &&t_turn,
    };
    static_assert(sizeof k_h / sizeof k_h[0] == LP_COUNT);
    const uint32_t n = P.n;
    if (!P.linked) {
        for (uint32_t i = 0; i < n + 3; ++i)
            P.step[i].h = k_h[P.step[i].kind];
        P.linked = true;
    }
    LsStep* s = P.step;
    // Stores through RAM bytes may alias any global: these stay in locals.
    uint8_t* const ram = g_psx_ram;
    const uint32_t ram_mask = g_psx_ram_mask & PSX_PHYS_MASK;
    uint32_t hv = 0, left = turns;
    uint32_t arm_w = 0, arm_v = 0, arm_o = 0, arm_t = 0;
    uint32_t cleared = 0;  // non-zero once a turn followed such a load
    uint32_t v, before;
    uint32_t fill_pg = ~0u;  // the page a fill pass last went to, found free
    // The last store's RAM offset and width (offset | width << 24; ~0: none
    // yet) and its register's value: a load of the same bytes takes the value
    // from here. RAM holds just that, and a counter stored and read back each
    // turn would otherwise wait on its store's way through the host's memory
    // every turn. A fill pass's stores leave it: such a pass loads nothing
    // (ls_pass_build).
    uint32_t fq = ~0u, fv = 0;
    int own_free = -1;       // own_pg found free of watches (-1: not yet looked at)
    const bool tell = g_psx_debug_store_watch != 0;
    // A later pass's stores run as with nothing told and are told at the
    // stop: turns kept to those whose stores stay within RAM's size of the
    // first, so that none lands on another's bytes.
    const bool later = tell && P.later;
    const bool each = tell && !later;
    uint32_t later_a = 0, later_v = 0, later_vd = 0;
    if (later) {
        const LsStep& st = P.step[P.later_w];
        later_a = r[st.rs] + st.imm + (P.later_pre ? (uint32_t)P.later_c : 0u);
        if (P.vstep) {
            later_vd = P.vreg ? r[P.vreg] : P.vimm;
            later_v = r[st.rt] + (P.vpre ? later_vd : 0u);
        }
        const uint32_t c = P.later_c < 0 ? 0u - (uint32_t)P.later_c : (uint32_t)P.later_c;
        const uint32_t most = (ram_mask + 1) / c;
        left = turns = turns < most ? turns : most - 1;
    }
    PsxStoreNote notes[kLsNotes];
    uint32_t nn = 0;
    // A pass of one store whose ra stays is told as runs written in place.
    bool direct = tell && P.direct && !P.fill && g_psx_memory_debug_watch.run_reserve;
    LsDirect D;
    LsHot H{nullptr, nullptr, ~0u, 0};
#define NEXT goto* (++s)->h
    if (P.fill)
        goto fill;
    goto* s->h;
fill: {
    // A fill pass: its page found once, then the stores and the increment
    // without a step each; the branch runs as its step. A pass the checks
    // refuse runs by the steps, which stop where they must.
    const uint32_t base = r[P.fill_b], lo = base + (uint32_t)P.fill_lo;
    const uint32_t last = lo + (uint32_t)(P.fill_hi - P.fill_lo - 4);
    if ((base & 3) || lo >= 0xC0000000u || (lo >> 12) != (last >> 12) || (lo & PSX_PHYS_MASK) >= PSX_RAM_REGION)
        goto* s->h;
    const uint32_t qg = (lo & ram_mask) >> 12;
    if (qg != fill_pg) {
        if (qg == own_pg || !ls_fill_page(lo & ram_mask, code_gen))
            goto* s->h;
        fill_pg = qg;
    }
    g_psx_ram_page_written[qg] = 1;
    if (tell) {
        // Each word as its store in the pass stores it.
        if (nn + n - 1 > kLsNotes)
            ls_tell(notes, nn);
        for (const LsStep* t = P.step; t != P.step + n - 1; ++t)
            notes[nn++] = {psx_store_note_at((base + t->imm) & ram_mask, 4), r[t->rt], P.at + 4u * t->w, r[31]};
    }
    if (P.fill_v != 0xFF) {
        // One register over the span, each word once.
        const uint32_t val = r[P.fill_v];
        uint8_t* const m = ram + (lo & ram_mask);
        const uint32_t bytes = (uint32_t)(P.fill_hi - P.fill_lo);
        if (!val) {
            if (!span_is_zero(m, bytes))
                std::memset(m, 0, bytes);
        } else {
            for (uint32_t i = 0; i < bytes; i += 4) {
                m[i] = (uint8_t)val;
                m[i + 1] = (uint8_t)(val >> 8);
                m[i + 2] = (uint8_t)(val >> 16);
                m[i + 3] = (uint8_t)(val >> 24);
            }
        }
    } else {
        for (const LsStep* t = P.step; t != P.step + n - 1; ++t) {
            const uint32_t val = r[t->rt];
            uint8_t* const m = ram + ((base + t->imm) & ram_mask);
            psx_ram_page_written((base + t->imm) & ram_mask);
            m[0] = (uint8_t)val;
            m[1] = (uint8_t)(val >> 8);
            m[2] = (uint8_t)(val >> 16);
            m[3] = (uint8_t)(val >> 24);
        }
    }
    r[P.fill_b] = base + P.step[n - 1].imm;
    s = P.step + n;
    goto* s->h;
}
p_nop:
    NEXT;
pl_nop:
    r[s->land] = hv;
    NEXT;
#define OP(name, value) \
    p_##name:           \
    r[s->rd] = (value); \
    NEXT;
    PLAIN_OPS(OP, s)
#undef OP
#define OP(name, value) \
    pl_##name:          \
    r[s->rd] = (value); \
    r[s->land] = hv;    \
    NEXT;
    PLAIN_OPS(OP, s)
#undef OP
    // A load: RAM only. The held value of the load before lands after this
    // one read its registers; this one's is held when the next word names it.
#define LP_LOAD_AT(name, W, conv, HOLD, LAND)                                    \
    name: {                                                                      \
        const uint32_t addr = r[s->rs] + s->imm;                                 \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto stop;                                                           \
        {                                                                        \
            const uint32_t q = addr & ram_mask;                                  \
            v = conv((q | W << 24) == fq ? (W == 4 ? fv : fv & (W == 2 ? 0xFFFFu : 0xFFu)) \
                                          : psx_load_inline::read_le<W>(ram + q)); \
        }                                                                        \
        before = r[s->rt];                                                       \
        if (LAND)                                                                \
            r[s->land] = hv;                                                     \
        if (HOLD)                                                                \
            hv = v;                                                              \
        else                                                                     \
            r[s->rt] = v;                                                        \
        if (v != before) {                                                       \
            arm_w = s->w + 1u;                                                   \
            arm_v = v;                                                           \
            arm_o = before;                                                      \
            arm_t = left;                                                        \
        }                                                                        \
        NEXT;                                                                    \
    }
#define LP_LOADS(name, W, conv)                  \
    LP_LOAD_AT(name##_d, W, conv, false, false)  \
    LP_LOAD_AT(name##_dl, W, conv, false, true)  \
    LP_LOAD_AT(name##_h, W, conv, true, false)   \
    LP_LOAD_AT(name##_hl, W, conv, true, true)
#define AS_IS(x) (x)
#define SEXT16(x) ((uint32_t)(int32_t)(int16_t)(x))
#define SEXT8(x) ((uint32_t)(int32_t)(int8_t)(x))
    LP_LOADS(l_lw, 4, AS_IS)
    LP_LOADS(l_lh, 2, SEXT16)
    LP_LOADS(l_lhu, 2, AS_IS)
    LP_LOADS(l_lb, 1, SEXT8)
    LP_LOADS(l_lbu, 1, AS_IS)
#undef AS_IS
#undef SEXT16
#undef SEXT8
#undef LP_LOADS
#undef LP_LOAD_AT
    // A store: into a RAM page found, once in this run, watched by nothing,
    // without executed code and not the running one, or into the running
    // one where own_pg allows; never over a decoded word.
#define LP_STORE_AT(name, W, LAND)                                                \
    name: {                                                                       \
        const uint32_t addr = r[s->rs] + s->imm;                                  \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto stop;                                                            \
        const uint32_t q = addr & ram_mask;                                       \
        const uint32_t qg = q >> 12;                                              \
        if (qg != s->pg) {                                                        \
            if (qg != own_pg) {                                                   \
                if (!ls_pass_page<true>(s->pg, q, code_gen))                          \
                    goto stop;                                                    \
            } else {                                                              \
                /* The running page, beside its decoded words (see run_ls_words): \
                   its watches found once a call where no byte of it is held. */ \
                if (own_free < 0)                                                 \
                    own_free = psx_store_inline::page_free_run(qg);               \
                if ((!own_free && psx_store_inline::page_watched_run(q)) ||       \
                    ((g_dirty_ram_decoded_words[q >> 7] >> ((q >> 2) & 31)) & 1)) \
                    goto stop;                                                    \
                o.own_w = s->w + 1u;                                              \
                o.own_turn = left;                                                \
            }                                                                     \
        }                                                                         \
        const uint32_t val = r[s->rt];                                            \
        if (each) {                                                               \
            const uint32_t tv = W == 4 ? val : val & (W == 2 ? 0xFFFFu : 0xFFu);  \
            if (direct && q == H.next && H.dv != H.end) {                         \
                /* Straight to memory: the ring is far larger than the caches. */ \
                _mm_stream_si32(reinterpret_cast<int*>(H.dv++), (int)tv);         \
                H.next = q + H.stride;                                            \
            } else if (!direct ||                                                 \
                       !(direct = (H = ls_direct(D, H, q, tv, W, P.at + 4u * s->w, r[31])).dv != nullptr)) { \
                /* A fill may have left the batch full. */                        \
                if (nn == kLsNotes)                                               \
                    ls_tell(notes, nn);                                           \
                notes[nn++] = {psx_store_note_at(q, W), tv, P.at + 4u * s->w, r[31]}; \
            }                                                                     \
        }                                                                         \
        uint8_t* const m = ram + q;                                               \
        fq = q | W << 24;                                                         \
        fv = val;                                                                 \
        psx_ram_page_written(q);                                                  \
        m[0] = (uint8_t)val;                                                      \
        if (W >= 2)                                                               \
            m[1] = (uint8_t)(val >> 8);                                           \
        if (W == 4) {                                                             \
            m[2] = (uint8_t)(val >> 16);                                          \
            m[3] = (uint8_t)(val >> 24);                                          \
        }                                                                         \
        if (LAND)                                                                 \
            r[s->land] = hv;                                                      \
        NEXT;                                                                     \
    }
    LP_STORE_AT(s_sw, 4, false)
    LP_STORE_AT(s_swl, 4, true)
    LP_STORE_AT(s_sh, 2, false)
    LP_STORE_AT(s_shl, 2, true)
    LP_STORE_AT(s_sb, 1, false)
    LP_STORE_AT(s_sbl, 1, true)
#undef LP_STORE_AT
    // The loop's branch: not taken, or the turns used up, and the caller
    // takes it from here.
#define LP_BRANCH(name, cond)        \
    name:                            \
    if (!(cond) || !left)            \
        goto stop;                   \
    NEXT;
    LP_BRANCH(b_bltz, (int32_t)r[s->rs] < 0)
    LP_BRANCH(b_bgez, (int32_t)r[s->rs] >= 0)
    LP_BRANCH(b_beq, r[s->rs] == r[s->rt])
    LP_BRANCH(b_bne, r[s->rs] != r[s->rt])
    LP_BRANCH(b_blez, (int32_t)r[s->rs] <= 0)
    LP_BRANCH(b_bgtz, (int32_t)r[s->rs] > 0)
    LP_BRANCH(b_j, true)
#undef LP_BRANCH
t_turn:
    // The slot ran: the turn, then the head again.
    cleared |= arm_w;
    --left;
    s = P.step;
    if (P.fill)
        goto fill;
    goto* s->h;
#undef NEXT
h_bad:
    __builtin_unreachable();
stop:
    if (nn)
        ls_tell(notes, nn);
    if (D.base)
        ls_direct_commit(D, H);
    if (later) {
        // Every turn's store, and the stopped turn's where it ran.
        const uint32_t stored = turns - left + (P.step[P.later_w].w < s->w ? 1u : 0u);
        if (stored)
            ls_later_tell(P, later_a, stored, r[31], later_v, later_vd);
    }
    o.turns = turns - left;
    o.at = s->w;
    o.held = hv;
    o.arm_w = arm_w;
    o.arm_v = arm_v;
    o.arm_o = arm_o;
    o.arm_turn = turns - arm_t;
    o.cleared = cleared != 0;
    o.own_turn = turns - o.own_turn;
}

}  // namespace

namespace interp_blk {

// Passes of a looping stretch (see LsLoop) that repeat the one just run,
// entered at its head with the registers and credits it began with and
// `pass` cycles a pass, taken at once: the clock, the counts the caller
// settles from lb and each load's counters moved as that many passes move
// them, keeping one pass to run short of the next service (`grow` the
// batch and the memo's growth past the clock), the maintenance check, the
// debug poll and the word budget. False, with nothing done, for a stretch
// that stores or fewer than two such passes.
__attribute__((noinline)) bool ls_loop_repeat(LsLoop* lb, const Decoded* e0, uint32_t n, uint64_t& cyc,
                                              uint32_t pass, uint32_t grow, uint64_t limit, uint32_t& step0)
{
    uint64_t word_loads = 0, byte_loads = 0, half_loads = 0;
    for (const Decoded* e = e0; e != e0 + n; ++e) {
        if (e->lsop >= LS_SW)
            return false;
        word_loads += e->lsop == LS_LW;
        half_loads += e->lsop == LS_LH || e->lsop == LS_LHU;
        byte_loads += e->lsop == LS_LB || e->lsop == LS_LBU;
    }
    if (!pass)
        return false;
    const uint64_t step = n + 1, far = cyc + grow + PSX_CYC_BATCH_SOFT;
    uint64_t k = far < limit ? (limit - far - 1) / pass : 0;
    const uint64_t to_poll = 4096 - ((lb->insns + lb->w) & 4095);
    const uint64_t caps[3] = {lb->maint_left, (to_poll - 1) / step, lb->room >= lb->w + n ? (lb->room - lb->w - n) / step : 0};
    for (uint64_t c : caps)
        k = c < k ? c : k;
    k = k ? k - 1 : 0;  // one pass left to run
    if (k < 2)
        return false;
    cyc += k * pass;
    lb->passes += (uint32_t)k;
    lb->maint_left -= (uint32_t)k;
    lb->w += (uint32_t)(k * step);
    step0 += (uint32_t)(k * (n + 2));
    psx_hr_runtime_fast_loads[2] += k * word_loads;
    psx_hr_runtime_fast_loads[0] += k * byte_loads;
    g_psx_memory_width_stats.helper_access[0][0][1] += k * half_loads;
    return true;
}

// At a looping stretch's pass start by the memo (see run_ls_words' fixed
// passes): runs the pass program for the turns that the turn's checks
// cannot refuse (maintenance, the link's room, the debug poll, the next
// service: `pass` cycles a pass with its turn, `to_turn` past a pass start
// to a turn's check, `to_next` past a turn to the next pass's; with the
// idle skip on, `batch` the clock's batch), and leaves everything as
// run_ls_words' memo path leaves it at the same word: the clock, lb (its
// idle record too) and step0 for the turns, the counters, the last store's
// pc, the load-delay globals and armed, and e with the held load (prt, pval,
// pold) where it stopped (e_end: at the pass end). False, with nothing
// run, where the stretch has no program; use goes false at a stop short
// of the pass end (the rest of the call goes the memo's way).
bool ls_pass_run(uint32_t* r, LsLoop* lb, const Decoded* e0, uint32_t n, uint32_t at, uint64_t& cyc, uint64_t pass,
                 uint64_t to_turn, uint64_t to_next, uint64_t limit, uint32_t& step0, const uint32_t* code_gen,
                 bool own_evidence, bool stores, uint32_t batch, uint32_t& call, bool& use, bool& armed,
                 const Decoded*& e, uint32_t& prt, uint32_t& pval, uint32_t& pold, bool& own_stored,
                 uint64_t& ev_from)
{
    using namespace interp;
    LsPass& P = ls_pass_for(e0);
    if (P.head != e0 || P.tag != e0->gen || P.n != n || P.at != at || P.br_word != lb->br->word ||
        P.slot_word != lb->br[1].word)
        ls_pass_build(P, e0, n, at, *lb);
    if (!P.built || !pass || (P.stores && !stores)) {
        use = false;
        return false;
    }
    if (!call) {
        call = ++s_ls_pass_calls;
        call += !call;
    }
    if (P.call != call) {
        // Store pages were found unwatched for another call.
        for (uint32_t i = 0; i < n; ++i)
            P.step[i].pg = ~0u;
        P.call = call;
    }
    // The turns m = 0, 1, ... that every check at the turn passes for.
    auto below = [](uint64_t x0, uint64_t step, uint64_t lim) -> uint64_t {
        return x0 < lim ? (lim - x0 - 1) / step + 1 : 0;
    };
    uint64_t k = lb->maint_left;
    const uint64_t by_room = lb->room >= lb->w + n ? (lb->room - lb->w - n) / (n + 1) : 0;
    const uint64_t by_poll = turns_before_poll(lb->insns + lb->w + n + 1, n + 1);
    const uint64_t caps[4] = {by_room, by_poll, below(cyc + to_turn, pass, limit),
                              below(cyc + pass + to_next, pass, limit)};
    for (uint64_t x : caps)
        k = x < k ? x : k;
    // With the idle skip on, a turn is the caller's where the batch is not
    // empty or the turn falls on the last turn's cycle (only the first can).
    if (lb->idle && (batch || cyc + pass == lb->idle_at))
        k = 0;
    const ptrdiff_t own = code_gen - g_dirty_ram_page_write_gen;
    const uint32_t own_pg = own_evidence && own >= 0 && own < 2048 ? (uint32_t)own : ~0u;
    const uint64_t passes0 = lb->passes;
    LsPassRun o;
    run_ls_pass(P, r, (uint32_t)k, code_gen, own_pg, o);
    const uint32_t t = o.turns, S = step0;
    if (o.own_w) {
        // As the memo path leaves it: the words after the last store into
        // this page record their evidence at the end.
        own_stored = true;
        ev_from = (passes0 + o.own_turn) * (n + 2) + o.own_w;
    }
    lb->passes += t;
    lb->maint_left -= t;
    lb->w += t * (n + 1);
    step0 += t * (n + 2);
    cyc += (uint64_t)t * pass;
    // The counters of the words run: t passes whole and the stopped one's words before o.at.
    const bool whole = o.at == n;
    const uint64_t full = whole ? t + 1u : t;
    // Each in a register: counts stored to the stack and read back wider
    // would wait for every store before them, the debugger's streamed
    // values too, to reach the cache.
    const uint8_t* const cn = P.count[n];
    const uint8_t* const co = P.count[o.at];
    auto add = [&](uint32_t i) -> uint64_t { return full * cn[i] + (whole ? 0u : co[i]); };
    const uint64_t stored = add(3) + add(4) + add(5);
    psx_hr_runtime_fast_loads[2] += add(0);
    g_psx_memory_width_stats.helper_access[0][0][1] += add(1);
    psx_hr_runtime_fast_loads[0] += add(2);
    g_psx_memory_width_stats.helper_access[1][0][2] += add(3);
    g_psx_memory_width_stats.helper_access[1][0][1] += add(4);
    g_psx_memory_width_stats.helper_access[1][0][0] += add(5);
    if (lb->idle && t) {
        // The last turn's idle record, as the memo path leaves it.
        lb->idle_at = cyc;
        lb->idle_stores = g_guest_store_count + (uint64_t)t * (P.count[n][3] + P.count[n][4] + P.count[n][5]);
    }
    g_guest_store_count += stored;
    const uint32_t spc = P.store_pc[o.at] ? P.store_pc[o.at] : t ? P.store_pc[n] : 0;
    if (spc)
        g_debug_last_store_pc = spc;
    // The load delay: a turn after a load that changed its register left
    // nothing armed; the last such load is the one the globals describe.
    if (o.cleared) {
        s_ld_pend_armed = 0;
        s_ld_pend_age = 0;
    }
    if (o.arm_w) {
        const LsStep& a = P.step[o.arm_w - 1];
        s_ld_pend_rt = a.rt;
        s_ld_pend_val = o.arm_v;
        s_ld_pend_old = o.arm_o;
        s_ld_pend_seq = S + o.arm_turn * (n + 2) + a.w + 1;
        s_ld_pend_next = at + 4 * a.w + 4;
        armed = o.arm_turn == t;
    }
    e = e0 + o.at;
    prt = 0;
    // A program that keeps stopping before its first turn (a store into
    // its own page, say) is not worth its stops.
    if (t)
        P.misses = 0;
    else if (!whole && ++P.misses == 8)
        P.built = false;
    if (!whole) {
        use = false;
        const LsStep& b = P.step[o.at];
        if (b.pend) {
            pval = o.held;
            pold = r[b.pend];
            if (pval != pold)
                prt = b.pend;
        }
    }
    return true;
}

}  // namespace interp_blk

namespace interp {

// Whether the stretch of n words from head ends at a branch back onto it
// with a plain slot, as the page's words alone decide: kept in the head's
// entry (Decoded::ls_loop), asked again while the branch or its slot is
// not decoded yet.
bool ls_loop_shape(Decoded* table, uint32_t tag, uint32_t head, uint32_t n)
{
    const uint32_t br = head + 4 * n, bi = (head >> 2) & (kPageWords - 1);
    Decoded& hm = table[bi];
    if (hm.ls_loop_n != n || !hm.ls_loop) {
        uint8_t known = 1;
        if ((br >> 12) == (head >> 12) && (br & 0xFFFu) != 0xFFCu && head != 0) {
            const Decoded& b = table[bi + n];
            const Decoded& slot = table[bi + n + 1];
            if (b.gen != tag || slot.gen != tag)
                return false;  // not decoded yet: asked again
            if (b.br >= BR_BLTZ && b.br <= BR_J && plain_op(slot.op) &&
                (b.br == BR_J ? (((br + 4) & 0xF0000000u) | b.imm) : br + 4 + b.imm) == head)
                known = 2;
        }
        hm.ls_loop = known;
        hm.ls_loop_n = (uint8_t)n;
    }
    return hm.ls_loop == 2;
}

// Whether the plain word at `at` heads a looping stretch with a load or
// store in it: the run then hands the stretch to run_ls, whose loop takes
// the passes at once, instead of running its plain words first. One of
// plain operations alone is marked as heading none (Decoded::ls_loop 1).
__attribute__((noinline)) bool plain_loop_head(Decoded* table, uint32_t tag, const uint8_t* code, uint32_t at)
{
    const uint32_t i = (at >> 2) & (kPageWords - 1);
    const uint32_t n = table[i].lsrun ? table[i].lsrun : count_ls_run(table, i, tag, code);
    if (n < 2 || !ls_loop_shape(table, tag, at, n))
        return false;
    // A loop of plain operations alone stays the page chain's and run_plain's.
    for (uint32_t k = i; k != i + n; ++k)
        if (table[k].lsop >= LS_LW)
            return true;
    table[i].ls_loop = 1;
    return false;
}

// ls_loop's work past its first checks (see LsLoop), out of line: few
// stretches end at a branch back onto their head, and run_blocks keeps
// its locals in registers without it. idle_cpu: the turns are the idle
// skip's (link->quiet 0), else null.
__attribute__((noinline)) bool ls_loop_fill(Decoded* table, uint32_t tag, const uint8_t* code, ChainLink* link,
                                            uint32_t head, uint32_t n, uint32_t end, uint32_t stop_addr, uint32_t pc,
                                            int icache, uint64_t cycles, uint64_t limit,
                                            LsLoop& lb, const CPUState* idle_cpu)
{
    const uint32_t br = head + 4 * n, bi = (head >> 2) & (kPageWords - 1);
    Decoded& hm = table[bi];
    if (!ls_loop_shape(table, tag, head, n) || br >= end || head == link->stop ||
        (!(stop_addr & 3) && stop_addr > head && stop_addr <= br))
        return false;
    const Decoded& b = table[bi + n];
    const Decoded& slot = table[bi + n + 1];
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    const uint64_t now_extra = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    lb.idle = idle_cpu != nullptr;
    if (lb.idle) {
        // Each turn as follow takes it with the skip on: a restart of the
        // idle note's watch, as a pass stores (its words all run).
        bool stores = false;
        for (uint32_t k = bi; k != bi + n; ++k)
            stores |= table[k].lsop >= LS_SW;
        if (!stores || g_idle_skip_enabled <= 0 || g_psx_gcs_recip_q16 != 0x10000u || g_fntrace_pending_entry_phys ||
            !transfer_plain(0, s_ld_in_delay_slot, g_ls_replay_active) || psx_mod_page_hooked(head) ||
            !psx_irq_quiet_idle_restarts(idle_cpu))
            return false;
        lb.idle_at = ((q.last_check_pc ^ head) & 0x1FFFFFFFu) == 0 ? q.last_check_cycle - now_extra : ~0ull;
        lb.idle_stores = 0;
    } else if (q.last_check_cycle >= cycles + g_psx_cyc_batch + now_extra && q.last_check_cycle < limit + now_extra) {
        // A turn's interrupt check falls before the next service: none may
        // meet the last check's cycle.
        return false;
    }
    // next_block's way back into the stretch: held as one span (the
    // stretch holds no transfer, so the span is n + 2 where it fits one;
    // a longer loop, such as a clear unrolled past 30 stores, asks the
    // i-cache itself, the head's remembered answer being the span's). Its
    // evidence needs no check: either the caller's clean words cover the
    // branch and slot with the stretch, or run_ls_words records every word
    // it runs.
    const bool one_span = n + 2 <= 32;
    if ((one_span && (hm.span ? hm.span : find_span(table, bi, tag, code)) != n + 2) ||
        (icache > 0 && !(one_span ? icache_holds_cached(hm, head, n + 2, g_psx_icache_epoch)
                                  : icache_holds(head, n + 2))) ||
        !chain_local_free(link, head))
        return false;
    lb.br = &b;
    lb.br_at = br;
    lb.br_mask = ((1u << b.named[0]) | (1u << b.named[1]) | (1u << b.named[2])) & ~1u;
    lb.slot_mask = ((1u << slot.named[0]) | (1u << slot.named[1]) | (1u << slot.named[2])) & ~1u;
    lb.w = link->words;
    lb.room = link->room;
    lb.insns = link->insns;
    lb.steps = (br - pc) / 4 + 1;
    lb.maint_left = PSX_IRQ_MAINTENANCE_PERIOD - 1 - q.fast_maintenance % PSX_IRQ_MAINTENANCE_PERIOD;
    lb.passes = 0;
    return true;
}

}  // namespace interp
