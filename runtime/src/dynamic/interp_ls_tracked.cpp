// Load/store stretches with precision tracking on (run_ls_tracked): the
// words run_ls_words takes, run one by one in its order of charges, each
// reported to the precision hooks as the exact step reports it, and every
// load given the exact step's load-delay window: the word after it sees
// the register and its shadow as they were before the load, and the loaded
// ones land after that word unless it wrote the register itself. Loads arm
// whatever they load (the shadow's window is open), as the exact step arms
// them while tracking is on. The values and the shadows are worked word
// by word; a pass entered in the credit state an all-RAM pass started from,
// far enough from the next service, charges once at its end from that
// pass's outcome (TrackedMemo; a word the memo cannot vouch for first has
// the words before it charged one by one), and passes whose turn leads
// back to that state charge only the clock, and with the inline rules on
// run as a program of steps (tracked_pass_run). A stretch whose branch returns
// to its head takes that branch, its slot and the quiet turn as
// run_ls_words takes them. The load-delay record is written once, from the
// last load. A store into the running page is left to the word-by-word
// path, as is anything run_ls_words would leave.
#include "geometry/pgxp.h"
#include "geometry/pgxp_quick.h"
#include "interp_decoded.h"
#include "interp_ls_tracked_pass.h"
#include "interp_tracked_op.h"

namespace interp_blk {

int s_tracked_runs = 1;


namespace {

// What a tracked stretch's words did to the credits and the clock from one
// entry state, with every load in RAM and the run far enough from the next
// service that no charge met it and every batch limit was the soft one:
// from the same state and that far off they do the same again, so a pass
// entered there charges once at its end (as run_ls_words' memo).
struct TrackedMemo {
    const Decoded* head = nullptr;
    uint32_t tag = 0, n = 0;
    psx_load_inline::Credits in{}, out{};
    uint32_t dcyc = 0;  // the clock's move
    uint32_t grow = 0;  // the move of the clock plus the batch
};

TrackedMemo s_tracked_memo[64];

inline TrackedMemo& tracked_memo_for(const Decoded* head)
{
    return s_tracked_memo[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 58];
}

// Quick: the precision layer's inline forms of its hooks may run (see
// pgxp_quick.h); else every word goes to the hooks themselves.
template <bool Quick>
inline __attribute__((always_inline)) uint32_t run_tracked(CPUState* cpu, const Decoded* e, uint32_t n, uint32_t at,
                                                           uint64_t& cycles, uint64_t limit, uint32_t step0,
                                                           const uint32_t* code_gen, uint32_t how,
                                                           uint32_t& store_page, bool* by_address, LsLoop* lb)
{
    using namespace interp;
    using psx_load_inline::timing_in;
    uint32_t* const r = cpu->gpr;
    psx_load_inline::Credits c;
    c.take(cpu);
    uint64_t cyc = cycles;
    uint32_t spage = store_page;
    uint32_t fast_page = ~0u;
    const bool stores = how & LS_STORES;
    const Decoded* const e0 = e;
    const Decoded* const e_end = e + n;
    const uint32_t page_base = at & ~0xFFFu;
    // The load of the word before (prt 0: none): its register, the value
    // it loaded and the value before, hidden while this word runs.
    uint32_t prt = 0, pval = 0, pold = 0;
    bool armed = false;
    const bool idle = lb && lb->idle;
    // The last load run (null: none) and its pass's step0: the load-delay
    // record is written from it (and pval, pold) at the end.
    const Decoded* last_load = nullptr;
    uint32_t last_step0 = 0;
    // by_memo: the pass from e0 charges at its end from the memo; else
    // record: it began at e0 and may leave its charges for the next pass.
    TrackedMemo& memo = tracked_memo_for(e0);
    psx_load_inline::Credits c_in;
    uint64_t cyc0 = cyc;
    bool by_memo = false, record = false, all_ram = true;
    // fixed: passes by the memo whose turns lead back to the memo's entry
    // state (without the idle note), so c holds memo.in between passes and
    // only the clock moves, by turn_dc at each turn. last_by_memo: the pass
    // just ended went by the memo.
    bool fixed = false, last_by_memo = false;
    uint32_t turn_dc = 0;
    bool programmed = true;  // the stretch may have a pass program
    (void)programmed;
    // Only a pass that ends past a word that is not a load: a load's
    // landing is settled by the word after it.
    const bool memo_shape = e_end[-1].lsop < LS_LW || e_end[-1].lsop >= LS_SW;
    auto pass_begins = [&]() __attribute__((always_inline)) {
        cyc0 = cyc;
        if (fixed) {
            by_memo = cyc + c.batch + memo.grow + PSX_CYC_BATCH_SOFT < limit;
            fixed = by_memo;  // else too near the next service: the exact way from memo.in
            record = !by_memo;
            all_ram = true;
            if (record)
                c_in = c;
            return;
        }
        by_memo = memo_shape && memo.head == e0 && memo.tag == e0->gen && memo.n == n && same_credits(memo.in, c) &&
                  cyc + c.batch + memo.grow + PSX_CYC_BATCH_SOFT < limit;
        record = memo_shape && !by_memo;
        all_ram = true;
        if (record)
            c_in = c;
    };
    // A transfer's or its slot's cycle: their named registers as a mask.
    auto charge_mask = [&](uint32_t mask) __attribute__((always_inline)) {
        if (!credit_spend(c, cyc, limit))
            return false;
        for (uint32_t z = mask; z; z &= z - 1)
            c.ra[__builtin_ctz(z)] = 0;
        credit_land(c);
        return true;
    };
    // One word's cycle under the credits, as credit_step charges it (every
    // named register's credit cleared but r0's, which keeps its own).
    auto charge = [&]() __attribute__((always_inline)) {
        if (!credit_spend(c, cyc, limit))
            return false;
        const uint8_t keep0 = c.ra[0];
        c.ra[e->named[0]] = 0;
        c.ra[e->named[1]] = 0;
        c.ra[e->named[2]] = 0;
        c.ra[0] = keep0;
        credit_land(c);
        return true;
    };
    // The whole stretch ran with no load left in flight, its last word an
    // operation or a store: the branch back onto its head, its slot and the
    // quiet turn, as run_ls_words takes them (its way without the memo),
    // when the turn would find nothing else due and the words fit.
    auto turn = [&]() __attribute__((always_inline)) {
        const uint32_t w = lb->w + lb->steps;
        uint32_t target;
        if (!lb->maint_left || w + n > lb->room || ((lb->insns + w) & 4095) == 0 ||
            cyc + (fixed ? memo.out.batch : c.batch) + 2 >= limit || !branch_taken(*lb->br, r, lb->br_at, &target) ||
            target != at) {
            if (fixed)
                c = memo.out;  // the last pass ran by the memo
            fixed = false;
            return false;
        }
        if (fixed) {
            cyc += turn_dc;  // from memo.out to memo.in, which c holds
        } else {
            const uint64_t before_turn = cyc;
            psx_load_inline::Credits c_turn;
            if (__builtin_expect(idle, 0))
                c_turn = c;
            charge_mask(lb->br_mask);
            charge_mask(lb->slot_mask);
            if (__builtin_expect(idle, 0)) {
                if (c.batch || cyc == lb->idle_at) {
                    // The dispatcher's full check: the turn is the caller's.
                    c = c_turn;
                    cyc = before_turn;
                    return false;
                }
                lb->idle_at = cyc;
                lb->idle_stores = g_guest_store_count;
            }
            c.batch_limit = 0;  // as the quiet turn leaves it
            // A pass by the memo whose turn leads back to the memo's entry
            // state: every later pass does the same.
            if (last_by_memo && !idle && same_credits(c, memo.in)) {
                fixed = true;
                turn_dc = (uint32_t)(cyc - before_turn);
            }
        }
        const Decoded& slot = lb->br[1];
        if constexpr (Quick) {
            run_op_tracked(cpu, slot, r);
        } else {
            uint32_t result, s1, s2;
            run_op_reported(slot, r, &result, &s1, &s2);
            psx_pgxp_alu_fast(cpu, slot.word, result, s1, s2);
        }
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
        return true;
    };
    // A word the memo cannot vouch for: the words of the pass before it
    // charged from the entry state as their own handlers charge them
    // (from there they pass as when the memo was kept).
    auto memo_off = [&]() __attribute__((noinline)) {
        const Decoded* const stop = e;
        c = memo.in;
        cyc = cyc0;
        by_memo = record = fixed = false;
        for (e = e0; e != stop; ++e) {
            const uint32_t op = e->lsop;
            bool charged;
            if (op == LS_LW)
                charged = timing_in<psx_load_inline::RAM, 4>(c, e->rt, e->rs, cyc, limit);
            else if (op == LS_LH || op == LS_LHU)
                charged = timing_in<psx_load_inline::RAM, 2>(c, e->rt, e->rs, cyc, limit);
            else if (op == LS_LB || op == LS_LBU)
                charged = timing_in<psx_load_inline::RAM, 1>(c, e->rt, e->rs, cyc, limit);
            else
                charged = charge();
            (void)charged;
        }
    };
#define TRACKED_LEAVE(to)  \
    {                      \
        if (by_memo)       \
            memo_off();    \
        goto to;           \
    }
    pass_begins();
    for (; e != e_end; ++e) {
        if constexpr (Quick) {
            // Passes fixed by the memo: the pass program's, from the head.
            if (e == e0 && fixed && by_memo && programmed) {
                TrackedPassIo io;
                io.cpu = cpu;
                io.e0 = e0;
                io.n = n;
                io.at = at;
                io.lb = lb;
                io.code_gen = code_gen;
                io.limit = limit;
                io.dcyc = memo.dcyc;
                io.turn_dc = turn_dc;
                io.out_batch = memo.out.batch;
                io.margin = (uint64_t)c.batch + memo.grow + PSX_CYC_BATCH_SOFT;
                io.stores = stores;
                io.cyc = cyc;
                io.cyc0 = cyc0;
                io.step0 = step0;
                io.spage = spage;
                io.fast_page = fast_page;
                io.armed = armed;
                io.last_load = last_load;
                io.last_step0 = last_step0;
                if (!tracked_pass_run(io)) {
                    programmed = false;
                } else {
                    cyc = io.cyc;
                    cyc0 = io.cyc0;
                    step0 = io.step0;
                    spage = io.spage;
                    fast_page = io.fast_page;
                    armed = io.armed;
                    last_load = io.last_load;
                    last_step0 = io.last_step0;
                    prt = io.prt;
                    pval = io.pval;
                    pold = io.pold;
                    if (io.stop == n) {
                        // The pass ran whole by the memo, the clock at its end: the turn.
                        last_by_memo = true;
                        by_memo = false;
                        record = false;
                        if (turn()) {
                            e = e0 - 1;
                            pass_begins();
                        } else {
                            e = e_end - 1;
                        }
                        continue;
                    }
                    e = e0 + io.stop;
                }
            }
        }
        const uint32_t op = e->lsop;
        if (op < LS_LW) {
            if (!by_memo && !charge())
                goto leave;
            if (prt)
                r[prt] = pold;
            if (Quick && !(prt && pgxp::quick::fields_name(e->word, prt))) {
                run_op_tracked(cpu, *e, r);
                if (prt)
                    pgxp::quick::delay_pass(prt);
            } else {
                uint32_t result, s1, s2;
                run_op_reported(*e, r, &result, &s1, &s2);
                psx_pgxp_stretch_alu(cpu, e->word, result, s1, s2, prt);
            }
        } else if (op < LS_SW) {
            const uint32_t W = op == LS_LW ? 4 : op <= LS_LHU ? 2 : 1;
            // The address as the word sees it: its base may be the register hidden.
            const uint32_t base = e->rs == prt && prt ? pold : r[e->rs];
            const uint32_t addr = base + e->imm;
            if ((addr & (W - 1)) || addr >= 0xC0000000u)
                TRACKED_LEAVE(leave);
            const uint32_t lrt = e->rt, p = addr & PSX_PHYS_MASK;
            bool timed;
            int region;
            (void)timed;
            if (p < PSX_RAM_REGION)
                region = 0;
            else if (p - PSX_SCRATCH_BASE < PSX_SCRATCH_SIZE)
                region = 1;
            else if (p - PSX_BIOS_BASE < PSX_BIOS_SIZE)
                region = 2;
            else
                TRACKED_LEAVE(leave_by_address);
            if (region)
                all_ram = false;
#define LS_TIMED(R)                                                                    \
    (W == 4   ? timing_in<psx_load_inline::R, 4>(c, lrt, e->rs, cyc, limit)            \
     : W == 2 ? timing_in<psx_load_inline::R, 2>(c, lrt, e->rs, cyc, limit)            \
              : timing_in<psx_load_inline::R, 1>(c, lrt, e->rs, cyc, limit))
#define LS_READ(R)                                                                     \
    (W == 4 ? psx_load_inline::read<psx_load_inline::R, 4>(p)                          \
     : W == 2 ? psx_load_inline::read<psx_load_inline::R, 2>(p)                        \
              : psx_load_inline::read<psx_load_inline::R, 1>(p))
            if (by_memo && region)
                memo_off();
            if (!by_memo) {
                timed = region == 0 ? LS_TIMED(RAM) : region == 1 ? LS_TIMED(SCRATCH) : LS_TIMED(ROM);
                if (!timed)
                    goto leave;
            }
            uint32_t v = region == 0 ? LS_READ(RAM) : region == 1 ? LS_READ(SCRATCH) : LS_READ(ROM);
#undef LS_TIMED
#undef LS_READ
            const uint32_t before = lrt == prt && prt ? pold : r[lrt];
            v = op == LS_LH ? (uint32_t)(int32_t)(int16_t)v : op == LS_LB ? (uint32_t)(int32_t)(int8_t)v : v;
            r[lrt] = v;
            if constexpr (Quick)
                pgxp::quick_stretch_load(cpu, e->word, addr, v, prt);
            else
                psx_pgxp_stretch_load(cpu, e->word, addr, v, prt);
            // Armed whatever it loaded: its shadow's window is open.
            prt = lrt;
            pval = v;
            pold = before;
            armed = true;
            last_load = e;
            last_step0 = step0;
            continue;
        } else {
            const uint32_t W = op == LS_SW ? 4 : op == LS_SH ? 2 : 1;
            const uint32_t base = e->rs == prt && prt ? pold : r[e->rs];
            const uint32_t addr = base + e->imm;
            const uint32_t q = psx_store_inline::ram_offset(addr);
            if (addr & (W - 1))
                TRACKED_LEAVE(leave);
            if (!stores || q == ~0u)
                TRACKED_LEAVE(leave_by_address);
            const uint32_t qg = q >> 12;
            bool code_page = false;
            if (qg != fast_page) {
                if (qg != spage) {
                    if (psx_store_inline::page_held(q))
                        TRACKED_LEAVE(leave_by_address);
                    spage = qg;
                }
                // Into the running page: the word-by-word path settles its evidence.
                if (&g_dirty_ram_page_write_gen[qg] == code_gen)
                    TRACKED_LEAVE(leave);
                code_page = (g_dirty_ram_exec_page_bitmap[qg >> 5] >> (qg & 31)) & 1;
            }
            if (!by_memo && !charge())
                goto leave;
            const uint32_t v = e->rt == prt && prt ? pold : r[e->rt];
            g_debug_last_store_pc = page_base + 4u * e->index;
            if (W == 4) {
                if (code_page)
                    psx_store_inline::put<4>(q, v);
                else
                    psx_store_inline::put<4, true>(q, v);
            } else if (W == 2) {
                if (code_page)
                    psx_store_inline::put<2>(q, v);
                else
                    psx_store_inline::put<2, true>(q, v);
            } else {
                if (code_page)
                    psx_store_inline::put<1>(q, v);
                else
                    psx_store_inline::put<1, true>(q, v);
            }
            if (!code_page)
                fast_page = qg;
            const uint32_t sv = W == 4 ? v : W == 2 ? v & 0xFFFFu : v & 0xFFu;
            if constexpr (Quick)
                pgxp::quick_stretch_store(cpu, e->word, addr, sv, prt);
            else
                psx_pgxp_stretch_store(cpu, e->word, addr, sv, prt);
            if (prt)
                r[prt] = pval;  // a store writes no register
            prt = 0;
        }
        // The load before lands, unless this word wrote its register.
        if (prt && e->rd != prt)
            r[prt] = pval;
        prt = 0;
        if (e + 1 == e_end) {
            last_by_memo = by_memo;
            if (by_memo) {
                if (!fixed)
                    c = memo.out;
                cyc = cyc0 + memo.dcyc;
                by_memo = false;
            } else if (record && all_ram && cyc + c.batch + PSX_CYC_BATCH_SOFT < limit) {
                memo.head = e0;
                memo.tag = e0->gen;
                memo.n = n;
                memo.in = c_in;
                memo.out = c;
                memo.dcyc = (uint32_t)(cyc - cyc0);
                memo.grow = (uint32_t)((cyc + c.batch) - (cyc0 + c_in.batch));
            }
            record = false;
            if (lb && turn()) {
                e = e0 - 1;  // the stretch again
                pass_begins();
            }
        }
    }
#undef TRACKED_LEAVE
    goto leave;
leave_by_address:
    *by_address = true;
leave:
    if (last_load) {
        s_ld_pend_rt = last_load->rt;
        s_ld_pend_val = pval;  // as pold, set by loads alone
        s_ld_pend_old = pold;
        s_ld_pend_seq = last_step0 + (uint32_t)(last_load - e0) + 1;
        s_ld_pend_next = page_base + 4u * last_load->index + 4;
    }
    if (armed) {
        // Left armed only by a load on the last word run: the pending
        // load's next word is the one the stretch stops at.
        const bool pending = prt != 0;
        s_ld_pend_armed = pending;
        s_ld_pend_age = pending ? (uint32_t)LD_ARMED : 0u;
    }
    if (how & LS_RECORD) {
        // The words run from the head, a pass (with its branch and slot) at most.
        const uint64_t period = lb ? n + 2 : n;
        const uint64_t ran = (lb ? (uint64_t)lb->passes * period : 0) + (uint64_t)(e - e0);
        const uint32_t len = (uint32_t)(ran < period ? ran : period);
        const uint32_t phys = at & PSX_PHYS_MASK;
        if (len)
            record_run_evidence(&g_dirty_ram_exec_pc_bitmap[(phys >> 7) & ~31u],
                                &g_dirty_ram_exec_page_bitmap[phys >> 17], 1u << ((phys >> 12) & 31),
                                &g_dirty_ram_exec_word_mask[(phys >> 12) & 2047], at, len);
    }
    c.put(cpu);
    cycles = cyc;
    store_page = spage;
    return (uint32_t)(e - e0);
}

}  // namespace

__attribute__((noinline)) uint32_t run_ls_tracked(CPUState* cpu, const Decoded* e, uint32_t n, uint32_t at,
                                                  uint64_t& cycles, uint64_t limit, uint32_t step0,
                                                  const uint32_t* code_gen, uint32_t how, uint32_t& store_page,
                                                  bool* by_address, LsLoop* lb)
{
    if (pgxp::quick_ready())
        return run_tracked<true>(cpu, e, n, at, cycles, limit, step0, code_gen, how, store_page, by_address, lb);
    return run_tracked<false>(cpu, e, n, at, cycles, limit, step0, code_gen, how, store_page, by_address, lb);
}

}  // namespace interp_blk

extern "C" void dirty_ram_interp_set_tracked_runs(int on) { interp_blk::s_tracked_runs = on ? 1 : 0; }
