// Load/store stretches (run_ls_words): plain operations, aligned loads into
// a register and stores, run threaded with the load-use credits and the
// clock's batch in locals, written back once. A run hands a stretch here
// with the next service as its limit, which no charge reaches; the stretch
// stops before the first word it does not take straight through (outside
// RAM, the scratchpad and the ROM, a store the bus or its page watches, a
// word held decoded), leaving that word as it was, and what it ran as the
// word-by-word step leaves it: registers, credits, clock, counters, the
// last store's pc and the load in flight. A stretch entered again in the
// credit state a full all-RAM pass started from, far enough from the next
// service, charges once from that pass's outcome (LsMemo). A store into the
// stretch's own page runs inline unless it meets a decoded word; the page's
// evidence is settled when the stretch or its loop ends
// (ls_own_page_evidence: cleared, then the words run after the last such
// store recorded). A stretch whose evidence is not yet recorded runs when
// the i-cache holds it and records what it runs; ROM stretches need only be
// held. A stretch whose own branch returns to its head loops here (LsLoop),
// its repeating passes handed to interp_lsloop.
#include "interp_decoded.h"

namespace {

// What a stretch's words did to the credits and the clock from one entry
// state, when every load hit RAM and the run stayed far enough from the
// next service that no charge met it and every batch limit was the soft
// one: from the same state and that far off, they do the same again, so a
// later run charges once at its end and works only the values per word.
struct LsMemo {
    const Decoded* head = nullptr;
    uint32_t tag = 0;  // the head's gen when kept (the stretch's words are the page's as then)
    uint32_t n = 0;
    psx_load_inline::Credits in{}, out{};
    uint32_t dcyc = 0;  // the clock's move
    uint32_t grow = 0;  // the move of the clock plus the batch
    // The room kept short of the next service past grow: a word load into
    // an empty batch takes its limit from the distance to the service
    // (up to PSX_CYC_BATCH_SOFT), so a stretch with one needs that much
    // more; every other charge asks only whether it reaches the service.
    uint32_t soft = PSX_CYC_BATCH_SOFT;
    // A loop's: the turn from `out` (its branch and slot charged) leads
    // back to `in`, in turn_dc cycles, so that a later entry in `in` takes
    // its passes the fixed way from the first (see run_ls_words).
    bool turn_back = false;
    bool quiet = false;  // the stretch stores nothing
    uint32_t turn_dc = 0;
};

LsMemo s_ls_memo[128];

inline LsMemo& ls_memo_for(const Decoded* head)
{
    return s_ls_memo[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 57];
}

// The executed-code evidence a stretch run leaves in its own page, worked
// out at its end (nothing reads the bitmaps while it runs): with `clear`, a
// store into the page cleared the page's evidence, and only the words run
// after the last such store record again. The words run are [from, to) in
// run order, `period` words a pass from head (a loop: the stretch, its
// branch and slot; else the stretch alone).
__attribute__((noinline)) void ls_own_page_evidence(uint32_t head, uint32_t period, uint64_t from, uint64_t to,
                                                    bool clear)
{
    const uint32_t phys = head & PSX_PHYS_MASK;  // below the RAM size: its own canonical offset
    if (clear)
        dirty_ram_exec_evidence_clear_page(phys >> 12);
    if (to <= from)
        return;
    uint32_t* const ev = &g_dirty_ram_exec_pc_bitmap[(phys >> 7) & ~31u];
    uint32_t* const page = &g_dirty_ram_exec_page_bitmap[phys >> 17];
    const uint32_t page_bit = 1u << ((phys >> 12) & 31);
    uint32_t* const mask = &g_dirty_ram_exec_word_mask[(phys >> 12) & 2047];
    if (to - from >= period) {
        record_run_evidence(ev, page, page_bit, mask, head, period);
        return;
    }
    const uint32_t off = (uint32_t)(from % period), len = (uint32_t)(to - from);
    if (off + len <= period) {
        record_run_evidence(ev, page, page_bit, mask, head + 4 * off, len);
    } else {
        record_run_evidence(ev, page, page_bit, mask, head + 4 * off, period - off);
        record_run_evidence(ev, page, page_bit, mask, head, off + len - period);
    }
}

}  // namespace

namespace interp_blk {

// The words run_ls runs: up to n from `at` (e the first one's entry),
// charging to `cycles` short of `limit` (the next service), step0 the
// load-delay step before the first; `how` as above, store_page the last RAM
// page stored to that nothing watches.
// The credits and the clock's batch are kept in locals and written back
// once; `live` is a superset of the registers 1-31 holding a credit, so a
// word's named registers are cleared only where one may be held. Returns
// the words run (with LS_OWN_STORE); the one after them is left as it was,
// *by_address set when it was left for where it goes (outside RAM, the
// scratchpad and the ROM, a store the bus or its page watches, a word the
// interpreter holds decoded).
__attribute__((noinline)) uint32_t run_ls_words(CPUState* cpu, const Decoded* e, uint32_t n, uint32_t at,
                                                uint64_t& cycles, uint64_t limit, uint32_t step0,
                                                const uint32_t* code_gen, uint32_t how, uint32_t& store_page,
                                                bool* by_address, LsLoop* lb)
{
    using namespace interp;
    using psx_load_inline::timing_in;
    static const void* const k_go[] = {
        PLAIN_TABLE(h),
        &&h_lw,   &&h_lh,   &&h_lhu,  &&h_lb,   &&h_lbu,   &&h_sw,    &&h_sh,   &&h_sb,
    };
    static const void* const k_memo[] = {
        PLAIN_TABLE(m),
        &&m_lw,   &&m_lh,   &&m_lhu,  &&m_lb,   &&m_lbu,   &&m_sw,    &&m_sh,   &&m_sb,
    };
    static_assert(sizeof k_go / sizeof k_go[0] == LS_COUNT);
    static_assert(sizeof k_memo / sizeof k_memo[0] == LS_COUNT);
    uint32_t* const r = cpu->gpr;
    psx_load_inline::Credits c;
    c.take(cpu);
    // The registers 1-31 holding a credit.
    auto held = [&]() __attribute__((always_inline)) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const uint32_t h0 = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)c.ra), zero));
        const uint32_t h1 =
            (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(c.ra + 16)), zero));
        return ~(h0 | h1 << 16) & ~1u;
#else
        uint32_t m = 0;
        for (uint32_t i = 1; i < 32; ++i)
            m |= (uint32_t)(c.ra[i] != 0) << i;
        return m;
#endif
    };
    uint32_t live = held();
    uint64_t cyc = cycles;
    uint64_t cyc0 = cyc;
    uint32_t live0 = live;
    // Entered in the state the memo was kept from, and far enough from the
    // next service: the memo charges (see LsMemo).
    LsMemo& memo = ls_memo_for(e);
    const Decoded* const e0 = e;
    auto memo_fits = [&]() __attribute__((always_inline)) {
        return memo.head == e0 && memo.tag == e0->gen && memo.n == n && same_credits(memo.in, c) &&
               cyc + c.batch + memo.grow + memo.soft < limit;
    };
    bool memo_hit = memo_fits();
    // Passes by the memo whose turns lead back to memo.in: c holds memo.in
    // throughout, turn_dc the turn's cycles, live_in memo.in's live registers.
    bool fixed = false;
    uint32_t turn_dc = 0, live_in = 0;
    // With fixed: the registers a pass by the memo began with (same_seen:
    // kept), watched only in a stretch that stores nothing (may_repeat).
    bool same_seen = false, may_repeat = false;
    uint32_t same_r[32];
    // Passes by the memo may run as a pass program (see LsPass), until one
    // stops short of its pass end in this call.
    bool lp_use = true;
    uint32_t lp_call = 0;
    psx_load_inline::Credits c_in;
    if (!memo_hit)
        c_in = c;
    bool record = !memo_hit, all_ram = true;
    uint32_t spage = store_page;
    // The page of the last store here: watched by nothing, without
    // evidence, not this page (none of that changes inside the stretch).
    uint32_t fast_page = ~0u;
    // The words' evidence, settled at the end: where this page keeps any
    // (below the RAM size), stores into it run here; from ev_from on (an
    // index in run order: the word after the last such store, or 0 when
    // the words come unrecorded) the words run record theirs (~0: none).
    const bool own_evidence = (at & PSX_PHYS_MASK) < g_psx_ram_size;
    const uint64_t period = lb ? n + 2 : n;
    const bool idle = lb && lb->idle;
    const bool stores = how & LS_STORES;
    uint64_t ev_from = how & LS_RECORD ? 0 : ~0ull;
    bool own_stored = false;
    const Decoded* const e_end = e + n;
    // The load of the word before, when it changed its register and the
    // current word names it: the register (hidden from the word), its value
    // and the value before (prt 0: none). A word that does not name it
    // cannot tell, so the value lands at once.
    uint32_t prt = 0, pval = 0, pold = 0;
    bool armed = false;
    uint32_t lrt, before, v, q;
    // One word's cycle under the credits, as credit_step charges it.
    auto charge_named = [&](uint32_t nmask) __attribute__((always_inline)) {
        if (!credit_spend(c, cyc, limit))
            return false;
        for (uint32_t z = live & nmask; z; z &= z - 1)
            c.ra[__builtin_ctz(z)] = 0;
        live &= ~nmask;
        const uint32_t w = credit_land(c);
        if (w != 32 && (c.ldabs & 0xFF))
            live |= (1u << w) & ~1u;
        return true;
    };
    auto charge = [&]() __attribute__((always_inline)) { return charge_named(e->nmask); };
    // A load's timing on the credits, live kept a superset.
    auto timed = [&]<psx_load_inline::Region R, uint32_t W>() __attribute__((always_inline)) {
        const uint32_t landing = lrt == c.ldt ? 0u : c.ldt;
        if (!timing_in<R, W>(c, lrt, e->rs, cyc, limit))
            return false;
        if (c.ra[landing & 31])
            live |= (1u << (landing & 31)) & ~1u;
        return true;
    };
    // A step onto the next word, into `table`'s handler (or to `end` past
    // the last): a word after a load that names its register sees the
    // value before it, as the exact step hides it.
#define LS_STEP(table, end)                                  \
    ++e;                                                     \
    if (e == e_end)                                          \
        goto end;                                            \
    if (prt) {                                               \
        if ((e->names >> prt) & 1)                           \
            r[prt] = pold; /* the word after a load sees the value before it */ \
        else                                                 \
            prt = 0;                                         \
    }                                                        \
    goto* table[e->lsop]
#define LS_NEXT LS_STEP(k_go, ran_all)
#define M_NEXT LS_STEP(k_memo, memo_done)
#define LS_OP(name, expr)                                    \
    name:                                                    \
    if (!charge())                                           \
        goto leave;                                          \
    r[e->rd] = (expr);                                       \
    if (prt && e->rd != prt)                                 \
        r[prt] = pval;                                       \
    prt = 0;                                                 \
    LS_NEXT;
    --e;  // the step lands on the first
    if (memo_hit) {
        // A loop entered at its head whose turn the memo knows: its passes
        // go the fixed way from the first, as they would from the second
        // (its first turn's words as many as each later one's, which the
        // program counts so; with the idle skip on, the turns kept as they are).
        if (lb && memo.turn_back && !idle && lb->steps == n + 1) {
            fixed = true;
            turn_dc = memo.turn_dc;
            live_in = live;
            may_repeat = memo.quiet;
            goto pass_start;
        }
        M_NEXT;
    }
    LS_NEXT;
    h_nop:
    if (!charge())
        goto leave;
    if (prt)
        r[prt] = pval;
    prt = 0;
    LS_NEXT;
#define OP(name, value) LS_OP(h_##name, value)
    PLAIN_OPS(OP, e)
#undef OP
#undef LS_OP
    // Loads: RAM here, the scratchpad and the ROM as load_plain takes
    // them, the rest (and a misaligned address) left to the caller.
#define LS_LOAD(name, W, conv)                                                      \
    name: {                                                                         \
        const uint32_t addr = r[e->rs] + e->imm;                                    \
        if ((addr & (W - 1)) || addr >= 0xC0000000u)                                \
            goto leave;                                                             \
        lrt = e->rt;                                                                \
        before = r[lrt];                                                            \
        const uint32_t p = addr & PSX_PHYS_MASK;                                    \
        if (p < PSX_RAM_REGION) {                                                   \
            if (!timed.template operator()<psx_load_inline::RAM, W>())              \
                goto leave;                                                         \
            v = psx_load_inline::read<psx_load_inline::RAM, W>(p);                  \
        } else if (p - PSX_SCRATCH_BASE < PSX_SCRATCH_SIZE) {                       \
            if (!timed.template operator()<psx_load_inline::SCRATCH, W>())          \
                goto leave;                                                         \
            all_ram = false;                                                        \
            v = psx_load_inline::read<psx_load_inline::SCRATCH, W>(p);              \
        } else if (p - PSX_BIOS_BASE < PSX_BIOS_SIZE) {                             \
            if (!timed.template operator()<psx_load_inline::ROM, W>())              \
                goto leave;                                                         \
            all_ram = false;                                                        \
            v = psx_load_inline::read<psx_load_inline::ROM, W>(p);                  \
        } else {                                                                    \
            goto leave_by_address;                                                  \
        }                                                                           \
        r[lrt] = conv;                                                              \
        goto landed;                                                                \
    }
    LS_LOAD(h_lw, 4, v)
    LS_LOAD(h_lh, 2, (uint32_t)(int32_t)(int16_t)v)
    LS_LOAD(h_lhu, 2, v)
    LS_LOAD(h_lb, 1, (uint32_t)(int32_t)(int8_t)v)
    LS_LOAD(h_lbu, 1, v)
#undef LS_LOAD
    // The load before has landed, unless this one filled its register.
#define LS_LANDED(next)                                                             \
    if (prt && lrt != prt)                                                          \
        r[prt] = pval;                                                              \
    prt = 0;                                                                        \
    if (r[lrt] != before) {                                                         \
        /* Armed only when the register changes, as the exact step arms it. */      \
        prt = lrt;                                                                  \
        pval = r[lrt];                                                              \
        pold = before;                                                              \
        armed = true;                                                               \
        s_ld_pend_rt = lrt;                                                         \
        s_ld_pend_val = pval;                                                       \
        s_ld_pend_old = before;                                                     \
        s_ld_pend_seq = step0 + (uint32_t)(e->index - e0->index) + 1;               \
        s_ld_pend_next = (at & ~0xFFFu) + 4u * e->index + 4;                        \
    }                                                                               \
    next
landed:
    LS_LANDED(LS_NEXT);
    // Stores: into RAM pages nothing watches. Into the running page only
    // where the word is not one the interpreter holds decoded (the word
    // path drops stale words); a page holding executed code has its
    // evidence cleared, the running page's at the end. The rest left to the
    // caller. `charged`: the word's cycle, or nothing where the memo charges.
#define LS_STORE_AT(name, W, off, charged, next)                                     \
    name: {                                                                          \
        const uint32_t addr = r[e->rs] + e->imm;                                     \
        q = psx_store_inline::ram_offset(addr);                                      \
        if (addr & (W - 1))                                                          \
            goto off;                                                                \
        if (!stores || q == ~0u)                                                     \
            goto off##_by_address;                                                   \
        const uint32_t qg = q >> 12;                                                 \
        if (qg != fast_page) {                                                       \
            if (qg != spage) {                                                       \
                if (psx_store_inline::page_held(q))                               \
                    goto off##_by_address;                                           \
                spage = qg;                                                          \
            }                                                                        \
            if (&g_dirty_ram_page_write_gen[qg] == code_gen) {                       \
                /* This page, beside its decoded words: its evidence is */          \
                /* settled at the end (see ls_own_page_evidence). */                \
                if (!own_evidence || ((g_dirty_ram_decoded_words[q >> 7] >> ((q >> 2) & 31)) & 1)) \
                    goto off##_by_address;                                           \
                charged;                                                             \
                g_debug_last_store_pc = (at & ~0xFFFu) + 4u * e->index;              \
                psx_store_inline::put<W, true>(q, r[e->rt]);                         \
                own_stored = true;                                                   \
                ev_from = (lb ? (uint64_t)lb->passes * period : 0) + (uint64_t)(e - e0) + 1; \
                if (prt)                                                             \
                    r[prt] = pval;                                                   \
                prt = 0;                                                             \
                next;                                                                \
            }                                                                        \
            if ((g_dirty_ram_exec_page_bitmap[qg >> 5] >> (qg & 31)) & 1) {          \
                /* Another page holding executed code: cleared as the */            \
                /* word's own store clears it. */                                    \
                charged;                                                             \
                g_debug_last_store_pc = (at & ~0xFFFu) + 4u * e->index;              \
                psx_store_inline::put<W>(q, r[e->rt]);                               \
                if (prt)                                                             \
                    r[prt] = pval;                                                   \
                prt = 0;                                                             \
                next;                                                                \
            }                                                                        \
            fast_page = qg;                                                          \
        }                                                                            \
        charged;                                                                     \
        g_debug_last_store_pc = (at & ~0xFFFu) + 4u * e->index;                      \
        psx_store_inline::put<W, true>(q, r[e->rt]);                                 \
        if (prt)                                                                     \
            r[prt] = pval;                                                           \
        prt = 0;                                                                     \
        next;                                                                        \
    }
#define LS_CHARGED   \
    if (!charge())   \
        goto leave
    LS_STORE_AT(h_sw, 4, leave, LS_CHARGED, LS_NEXT)
    LS_STORE_AT(h_sh, 2, leave, LS_CHARGED, LS_NEXT)
    LS_STORE_AT(h_sb, 1, leave, LS_CHARGED, LS_NEXT)
#undef LS_CHARGED
    // The same words where the memo charges: the values alone; whatever
    // the exact handlers would not take straight through goes back to them
    // (memo_off).
    m_nop:
    if (prt)
        r[prt] = pval;
    prt = 0;
    M_NEXT;
#define M_OP(name, expr)                                     \
    name:                                                    \
    r[e->rd] = (expr);                                       \
    if (prt && e->rd != prt)                                 \
        r[prt] = pval;                                       \
    prt = 0;                                                 \
    M_NEXT;
#define OP(name, value) M_OP(m_##name, value)
    PLAIN_OPS(OP, e)
#undef OP
#undef M_OP
#define M_LOAD(name, W, conv)                                                       \
    name: {                                                                         \
        const uint32_t addr = r[e->rs] + e->imm;                                    \
        const uint32_t p = addr & PSX_PHYS_MASK;                                    \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || p >= PSX_RAM_REGION)         \
            goto memo_off;                                                          \
        lrt = e->rt;                                                                \
        before = r[lrt];                                                            \
        v = psx_load_inline::read<psx_load_inline::RAM, W>(p);                      \
        r[lrt] = conv;                                                              \
        goto m_landed;                                                              \
    }
    M_LOAD(m_lw, 4, v)
    M_LOAD(m_lh, 2, (uint32_t)(int32_t)(int16_t)v)
    M_LOAD(m_lhu, 2, v)
    M_LOAD(m_lb, 1, (uint32_t)(int32_t)(int8_t)v)
    M_LOAD(m_lbu, 1, v)
#undef M_LOAD
m_landed:
    LS_LANDED(M_NEXT);
#undef LS_LANDED
    LS_STORE_AT(m_sw, 4, memo_off, (void)0, M_NEXT)
    LS_STORE_AT(m_sh, 2, memo_off, (void)0, M_NEXT)
    LS_STORE_AT(m_sb, 1, memo_off, (void)0, M_NEXT)
#undef LS_STORE_AT
h_bad:
    __builtin_unreachable();
memo_off_by_address:
memo_off: {
    // A word the memo cannot vouch for: back to the entry credits, the
    // words before it charged as their exact handlers charge them (from
    // that state they pass as when the memo was kept), then its own.
    const Decoded* const stop = e;
    c = memo.in;
    cyc = cyc0;
    live = live0;
    record = false;
    fixed = false;
    for (e = e0; e != stop; ++e) {
        bool charged;
        if (e->lsop == LS_LW) {
            lrt = e->rt;
            charged = timed.template operator()<psx_load_inline::RAM, 4>();
        } else if (e->lsop == LS_LH || e->lsop == LS_LHU) {
            lrt = e->rt;
            charged = timed.template operator()<psx_load_inline::RAM, 2>();
        } else if (e->lsop == LS_LB || e->lsop == LS_LBU) {
            lrt = e->rt;
            charged = timed.template operator()<psx_load_inline::RAM, 1>();
        } else {
            charged = charge();
        }
        assert(charged);
        (void)charged;
    }
    goto* k_go[e->lsop];
}
memo_done:
    cyc = cyc0 + memo.dcyc;
    if (!fixed)
        c = memo.out;
    goto passed;
ran_all:
    // Every word ran: kept for the next entry in this state when the run
    // met neither a charge check nor a batch limit but the soft one.
    if (record && all_ram && cyc + c.batch + PSX_CYC_BATCH_SOFT < limit) {
        memo.head = e0;
        memo.tag = e0->gen;
        memo.n = n;
        memo.in = c_in;
        memo.out = c;
        memo.dcyc = (uint32_t)(cyc - cyc0);
        memo.grow = (uint32_t)((cyc + c.batch) - (cyc0 + c_in.batch));
        memo.soft = 0;
        for (const Decoded* w = e0; w != e_end; ++w)
            memo.soft = w->lsop == LS_LW ? PSX_CYC_BATCH_SOFT : memo.soft;
        memo.turn_back = false;
    }
passed:
    // The whole stretch ran with no load left in flight: the branch back
    // onto its head, its slot and the quiet turn, then the stretch again,
    // while the turn would find nothing else due and the words fit.
    if (lb && !prt) {
        const uint32_t w = lb->w + lb->steps;
        uint32_t target;
        if (lb->maint_left && w + n <= lb->room && ((lb->insns + w) & 4095) != 0 &&
            cyc + (fixed ? memo.out.batch : c.batch) + 2 < limit &&
            branch_taken(*lb->br, r, lb->br_at, &target) && target == at) {
            if (fixed) {
                cyc += turn_dc;  // from memo.out to memo.in, which c holds
                if (__builtin_expect(idle, 0)) {
                    if (c.batch || cyc == lb->idle_at) {
                        cyc -= turn_dc;
                        goto no_turn;
                    }
                    lb->idle_at = cyc;
                    lb->idle_stores = g_guest_store_count;
                }
            } else {
                const uint64_t before_turn = cyc;
                const bool from_out = memo_hit && !memo.turn_back && same_credits(c, memo.out);
                live = held();  // the memo's way keeps no track of it
                const uint32_t live_turn = live;
                psx_load_inline::Credits c_turn;
                if (__builtin_expect(idle, 0))
                    c_turn = c;
                charge_named(lb->br_mask);
                charge_named(lb->slot_mask);
                if (__builtin_expect(idle, 0)) {
                    if (c.batch || cyc == lb->idle_at) {
                        // The dispatcher's full check: the turn is the caller's.
                        c = c_turn;
                        cyc = before_turn;
                        live = live_turn;
                        goto no_turn;
                    }
                    lb->idle_at = cyc;
                    lb->idle_stores = g_guest_store_count;
                }
                c.batch_limit = 0;  // as the quiet turn leaves it
                // A pass by the memo whose turn leads back to the memo's
                // entry state: every later pass does the same, so the
                // state stays memo.in between passes and only the clock moves.
                if (memo_hit && same_credits(c, memo.in)) {
                    fixed = true;
                    turn_dc = (uint32_t)(cyc - before_turn);
                    live_in = live;
                    same_seen = false;
                    may_repeat = true;
                    for (const Decoded* w = e0; w != e_end; ++w)
                        may_repeat &= w->lsop < LS_SW;
                    if (from_out) {
                        memo.turn_back = true;
                        memo.quiet = may_repeat;
                        memo.turn_dc = turn_dc;
                    }
                }
            }
            run_op(lb->br[1], r);
            if (armed) {
                // As the pass's own end leaves it: no load in flight at the branch.
                s_ld_pend_armed = 0;
                s_ld_pend_age = 0;
                armed = false;
            }
            ++lb->passes;
            --lb->maint_left;
            lb->w = w;
            lb->steps = n + 1;
            step0 += n + 2;
            e = e0 - 1;  // the step lands on the head
            cyc0 = cyc;
            goto pass_start;
        }
    }
no_turn:
    if (fixed)
        c = memo.out;  // the last pass ran by the memo
    goto done;
pass_start:
    // At the head after a turn (or at the entry, where the memo knows its
    // turn): the next pass.
    if (fixed) {
        live0 = live = live_in;
        if (cyc + c.batch + memo.grow + memo.soft < limit) {
            // Two passes by the memo in a row began with the same registers,
            // and the stretch stores nothing: every later pass repeats the
            // last, as the loads read what they read (nothing writes RAM
            // before the next service), so the passes short of the next
            // service, maintenance, debug poll and word budget are taken at
            // once. A stretch that stores nothing whose pass began with
            // other registers than the last goes by the program too.
            bool program = lp_use && !may_repeat;
            if (may_repeat) {
                const bool same = same_seen && std::memcmp(same_r, r, sizeof same_r) == 0;
                if (same && ls_loop_repeat(lb, e0, n, cyc, memo.dcyc + turn_dc, c.batch + memo.grow, limit, step0))
                    cyc0 = cyc;
                program = lp_use && same_seen && !same;
                std::memcpy(same_r, r, sizeof same_r);
                same_seen = true;
            }
            if (program) {
                if (ls_pass_run(r, lb, e0, n, at, cyc, memo.dcyc + turn_dc, memo.dcyc + memo.out.batch + 2,
                                c.batch + memo.grow + memo.soft, limit, step0, code_gen, own_evidence, stores,
                                c.batch, lp_call, lp_use, armed, e, prt, pval, pold, own_stored, ev_from)) {
                    cyc0 = cyc;
                    same_seen = false;  // the registers kept are from passes ago
                    if (e == e_end)
                        goto memo_done;
                    goto* k_memo[e->lsop];
                }
            }
            M_NEXT;
        }
        fixed = false;  // too near the next service: the exact way
    }
    live0 = live;
    memo_hit = memo_fits();
    if (!memo_hit)
        c_in = c;
    record = !memo_hit;
    all_ram = true;
    if (memo_hit) {
        M_NEXT;
    }
    LS_NEXT;
#undef M_NEXT
#undef LS_NEXT
#undef LS_STEP
leave_by_address:
    *by_address = true;
leave:
    if (prt)
        r[prt] = pval;
done:
    if (armed) {
        // Left armed only by a load on the last word run: the pending
        // load's next word is the one the stretch stops at.
        const bool pending = s_ld_pend_next == at + 4 * (uint32_t)(e - e0);
        s_ld_pend_armed = pending;
        s_ld_pend_age = pending ? (uint32_t)LD_ARMED : 0u;
    }
    if (ev_from != ~0ull) {
        const uint64_t ran = (lb ? (uint64_t)lb->passes * period : 0) + (uint64_t)(e - e0);
        ls_own_page_evidence(at, (uint32_t)period, ev_from, ran, own_stored);
    }
    c.put(cpu);
    cycles = cyc;
    store_page = spage;
    return (uint32_t)(e - e0) | (own_stored ? LS_OWN_STORE : 0u);
}

}  // namespace interp_blk
