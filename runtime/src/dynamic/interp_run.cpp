// Pre-decoded straight-line runs (exec_block, exec_chain): the fast path's
// entry for a word of a decoded page, and the caller of the mechanisms in
// the units beside it. A run may start at any word the fast path may take
// in RAM or ROM (ROM fetched through KSEG1 under the i-cache model is left
// to the fast path's own loop); wherever it stops it leaves the registers,
// the clock, the counters, the load-delay record and the executed-code
// evidence as the word-by-word step would there. The clock and counters
// sit in locals, committed before every call out (a device service, a
// watched store, an I/O load) through the clock's and the bus's own entry
// points; anything else that calls out is left to the word-by-word path.
// ALU operations and simple branches run inline at rest; a stretch of
// plain operations that fits before the next device service and is in
// the i-cache is charged at once and runs threaded (run_plain); aligned
// loads and stores, HI/LO and MULT/DIV run inline, one cycle at rest or
// under the load-use credits, the word after a load with the pending
// register hidden only where it names that register, branches in a load's
// slot or under live credits taken in the run. Handed the dispatcher's
// link, a run takes the dispatcher's quiet turn at a transfer (JAL/JALR
// that reduce to jumps included) and goes on at the target: followed
// blocks of one page go to chain_page, a followed backward transfer onto a
// call loop's head to trace_at, one onto a poll loop's head to poll_ff,
// stretches of loads and stores to run_ls_words (a looping one's checks to
// ls_loop_fill). A ROM stretch head left at a store is asked again after a
// backing-off count of visits (ls_retry_due). I-cache tags found held stay
// known until the i-cache epoch moves.
#include "interp_decoded.h"
#include "debug/debug_server_hooks.h"

namespace {

// Runs n plain operations (plain_op holds for each) straight through,
// dispatching from one handler to the next.
void run_plain(const Decoded* __restrict p, uint32_t n, uint32_t* __restrict r)
{
    static const void* const k_handlers[] = {
        PLAIN_TABLE(h),
    };
    static_assert(sizeof k_handlers / sizeof k_handlers[0] == OP_ADDI + 1);
    const Decoded* const end = p + n;
#define NEXT                      \
    if (++p == end)               \
        return;                   \
    goto* k_handlers[p->op]
    goto* k_handlers[p->op];
h_nop: NEXT;
#define OP(name, value) h_##name: r[p->rd] = (value); NEXT;
    PLAIN_OPS(OP, p)
#undef OP
#undef NEXT
h_bad:
    __builtin_unreachable();
}

// ROM fetched through KSEG1 while the i-cache is modelled: every fetch
// charges the bus, which a run takes word by word; the fast path's own
// loop costs less there (RAM through KSEG1 is rare and runs either way).
inline bool rom_uncached(uint32_t pc) { return pc >= 0xA0000000u && g_psx_icache_active > 0; }

// Whether runs may start at pc outside the RAM region: ROM, fetched through the i-cache's model.
inline bool rom_runs(uint32_t pc)
{
    return (pc & PSX_PHYS_MASK) - PSX_BIOS_BASE < PSX_BIOS_SIZE && !rom_uncached(pc);
}

// The charges of a transfer and its slot under the load-use credits, as
// the fast path's step makes them (transfer_fits holds); out of line, as
// most transfers run at rest.
__attribute__((noinline)) void transfer_charge_credits(CPUState* cpu, Locals& L, const Decoded& e,
                                                       const Decoded& slot)
{
    credit_step(cpu, L, e.named);
    credit_step(cpu, L, slot.named);
}

// The charges of a transfer and its slot (transfer_fits holds).
inline __attribute__((always_inline)) void transfer_charge(CPUState* cpu, Locals& L, const Decoded& e,
                                                           const Decoded& slot, bool rest)
{
    if (rest)
        L.cycles += 2;
    else
        transfer_charge_credits(cpu, L, e, slot);
}

// A transfer in the slot of the load in flight: the register the exact
// step hides from the transfer's own reads (its slot sees the loaded
// value), or 0 when the transfer needs the exact step (a link into that
// register, which the landing value overwrites there).
__attribute__((noinline)) uint32_t transfer_hidden(const Decoded& e, const uint32_t* r, uint32_t at)
{
    using namespace interp;
    if (g_pgxp_active || s_ld_pend_age != LD_ARMED || !same_pc(at, s_ld_pend_next) ||
        r[s_ld_pend_rt] != s_ld_pend_val || (e.br >= BR_JAL && e.rd == s_ld_pend_rt))
        return 0;
    return s_ld_pend_rt;
}

// The interlock of MFHI/MFLO or the latency of MULT/DIV, as
// psx_muldiv_stall and psx_muldiv_set make them; false, with nothing
// changed, when they need the clock's own path (a batch to flush first, a
// wait that reaches the next service, a clock that is not plain).
inline bool run_muldiv(CPUState* cpu, Locals& L, const Decoded& e, bool plain)
{
    if (e.muldiv == 17 || e.muldiv == 19)
        return true;
    if (g_psx_cyc_batch || !L.limit || !plain)
        return false;
    if (e.muldiv == 16 || e.muldiv == 18) {
        const uint64_t now = L.cycles, done = cpu->muldiv_ts_done;
        if (now < done) {
            if (done - now == 1) {
                cpu->muldiv_ts_done = now;  // a last single cycle is free
            } else {
                if (done >= L.limit || done - now > 0xFFFFFFFFu)
                    return false;
                const uint32_t stall = (uint32_t)(done - now);
                uint8_t& credit = cpu->read_absorb[cpu->read_absorb_which];
                credit = credit > stall ? (uint8_t)(credit - stall) : 0;
                L.cycles = done;
            }
        }
    } else {
        cpu->muldiv_ts_done = L.cycles + interp::muldiv_latency(e.muldiv, cpu->gpr[e.rs]);
    }
    g_psx_cyc_batch_limit = 0;  // as the flush of an empty batch leaves it
    return true;
}

// A ROM stretch head left at its first word for where that word went (see
// run_ls) would keep the mark for good, as no store reaches ROM. A store
// at its head is asked again after 16 visits, then after twice as many
// each time it is left again (up to 255), so that a loop whose first
// stores met a watched page (the boot's RAM clear at the kernel area) runs
// as a stretch once its stores have moved on, and one storing to a port
// costs little.
struct LsRetry {
    uint8_t left = 0, gap = 0;
};
LsRetry s_ls_retry[256];

inline LsRetry& ls_retry_for(const Decoded* head)
{
    return s_ls_retry[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 56];
}

inline bool ls_retry_due(const Decoded* head)
{
    if (head->lsop < LS_SW)
        return false;  // a load left for an I/O port goes there again
    LsRetry& t = ls_retry_for(head);
    if (t.left) {
        --t.left;
        return false;
    }
    t.gap = t.gap ? (t.gap >= 128 ? 255 : (uint8_t)(2 * t.gap)) : 16;
    t.left = t.gap;
    return true;
}

// Whether a HI/LO or MULT/DIV word in a transfer's slot takes
// run_muldiv's inline path after the transfer's two charges, whatever
// they charge: a move to HI/LO always; else no batch (the charges add
// none), a planned service and the plain clock, and a move from HI/LO
// whose wait ends short of the service from any cycle the charges reach.
inline bool muldiv_slot_inline(const CPUState* cpu, const Locals& L, const Decoded& s, bool plain)
{
    if (s.muldiv == 17 || s.muldiv == 19)
        return true;
    if (g_psx_cyc_batch || !L.limit || !plain)
        return false;
    if (s.muldiv != 16 && s.muldiv != 18)
        return true;
    const uint64_t done = cpu->muldiv_ts_done;
    return done <= L.cycles + 1 || (done < L.limit && done - L.cycles <= 0xFFFFFFFFu);
}

// A HI/LO or MULT/DIV slot (muldiv_slot_inline holds) as the word runs on
// its own: a product or quotient before its latency, a move from HI/LO
// after its wait. Out of line: few transfers have such a slot.
__attribute__((noinline)) void run_muldiv_slot(CPUState* cpu, Locals& L, const Decoded& s)
{
    const bool move_from = s.muldiv == 16 || s.muldiv == 18;
    if (!move_from)
        interp::muldiv_apply(cpu, s.muldiv, s.rs, s.rt, s.rd);
    run_muldiv(cpu, L, s, true);
    if (move_from)
        interp::muldiv_apply(cpu, s.muldiv, s.rs, s.rt, s.rd);
    cpu->gpr[0] = 0;
}

// A new stamp for a chain_page call; when the count wraps, every stamp
// held goes so that none is taken for a later call's.
uint32_t next_chain_stamp()
{
    static uint32_t s_chain_stamp = 0;
    if (__builtin_expect(++s_chain_stamp == 0, 0)) {
        for (Decoded* t : s_pages)
            if (t)
                for (uint32_t i = 0; i < kPageWords; ++i)
                    t[i].chain_stamp = 0;
        s_chain_stamp = 1;
    }
    return s_chain_stamp;
}

// How many of the next passes of the self-loop at h (see Decoded::ff),
// one pass just run, branch back onto its head, at most cap: its branch,
// bn words on, tests registers that hold their value, or one induction
// register against such a register or zero.
uint64_t self_loop_passes(const Decoded* h, uint32_t bn, const uint32_t* r, uint64_t cap)
{
    const Decoded& b = h[bn];
    const bool two = b.br == BR_BEQ || b.br == BR_BNE;
    uint32_t m = 0;
    while (m + 1 < h->ff && h[h->ff_at[m]].rd != b.rs && !(two && h[h->ff_at[m]].rd == b.rt))
        ++m;
    if (m + 1 >= h->ff || b.br == BR_J || b.br == BR_JR || (two && b.rs == b.rt))
        return cap;  // the same outcome every pass
    // Pass j's branch (j >= 1) sees x + (j - 1 + pre) * c.
    const Decoded& step = h[h->ff_at[m]];
    const uint32_t x = r[step.rd], c = step.imm, pre = h->ff_at[m] < bn;
    if (c == 0)
        return cap;
    if (b.br == BR_BEQ)
        return 0;  // equal last pass, so not this one
    uint64_t passes;
    if (b.br == BR_BNE) {
        // Until x + t * c == w modulo 2^32 (never, when c's factor of two does not divide the gap).
        const uint32_t w = r[step.rd == b.rs ? b.rt : b.rs], gap = w - x;
        const int tz = __builtin_ctz(c);
        if (gap & ((1u << tz) - 1))
            return cap;
        const uint64_t period = 1ull << (32 - tz);
        const uint64_t t = (uint64_t)((gap >> tz) * odd_inverse(c >> tz)) & (period - 1);
        passes = t >= pre ? t - pre : 0;
    } else {
        // While the signed value stays in the taken range (which it cannot leave by wrapping).
        const int64_t lo = b.br == BR_BGTZ ? 1 : b.br == BR_BGEZ ? 0 : INT32_MIN;
        const int64_t hi = b.br == BR_BLTZ ? -1 : b.br == BR_BLEZ ? 0 : INT32_MAX;
        const int64_t v = (int32_t)x, cs = (int32_t)c, first = v + (int64_t)pre * cs;
        if (first < lo || first > hi)
            return 0;
        const int64_t last_t = cs > 0 ? (hi - v) / cs : (v - lo) / -cs;
        passes = (uint64_t)(last_t - (int64_t)pre + 1);
    }
    return passes < cap ? passes : cap;
}

// Where a block's transfer leaves the page (Decoded::chain_to): past its
// slot, or taken. Their stamps match no call's.
Decoded s_chain_exit[2];
// A block's chain_cost when it runs only through the full checks.
constexpr uint64_t kChainSlow = 1ull << 63;

// How run_on_budget stopped: the last block it ran, and the entry its
// transfer led to (one not seen in the call, an exit, or a block the
// budget does not cover, its cost taken all the same).
struct BudgetRun {
    Decoded* last;
    Decoded* next;
};

// chain_page's blocks while its budget lasts (see there), from bh, its
// cost taken: each block's words, its branch choosing its next entry,
// its slot, and on while that entry is a head seen in the call.
__attribute__((noinline, hot, optimize("no-crossjumping"))) BudgetRun run_on_budget(
    Decoded* bh, uint64_t& budget_io, uint32_t* __restrict r, uint32_t stamp)
{
    // No transfer here links or goes through a register.
    static const void* const k_ops[] = {
        PLAIN_TABLE(h),
        &&b_bltz, &&b_bgez,  &&b_beq, &&b_bne,  &&b_blez,  &&b_bgtz, &&b_j,    &&h_bad,  &&h_bad,  &&h_bad,
    };
    static const void* const k_slot[] = {
        PLAIN_TABLE(s),
    };
    static_assert(sizeof k_ops / sizeof k_ops[0] == OP_ADDI + (int)BR_JALR + 1);
    static_assert(sizeof k_slot / sizeof k_slot[0] == OP_ADDI + 1);
    uint64_t budget = budget_io;
    const Decoded* p;
    Decoded* next = nullptr;
run:
    p = bh;
    goto* k_ops[p->rop];
#define NEXT goto* k_ops[(++p)->rop]
h_nop: NEXT;
#define OP(name, value) h_##name: r[p->rd] = (value); NEXT;
    PLAIN_OPS(OP, p)
#undef OP
#undef NEXT
#define SLOT goto* k_slot[(++p)->op]
    // A branch per outcome, not a select: the host predicts the guest's
    // branch and runs on into its target before the condition is known.
#define BRANCH(name, cond)            \
    b_##name:                         \
    if (cond) {                       \
        next = bh->chain_to[1];       \
        SLOT;                         \
    }                                 \
    next = bh->chain_to[0];           \
    SLOT;
    BRANCH(bltz, (int32_t)r[p->rs] < 0)
    BRANCH(bgez, (int32_t)r[p->rs] >= 0)
    BRANCH(beq, r[p->rs] == r[p->rt])
    BRANCH(bne, r[p->rs] != r[p->rt])
    BRANCH(blez, (int32_t)r[p->rs] <= 0)
    BRANCH(bgtz, (int32_t)r[p->rs] > 0)
#undef BRANCH
b_j: next = bh->chain_to[1]; SLOT;
#undef SLOT
s_nop: goto ran;
#define OP(name, value) s_##name: r[p->rd] = (value); goto ran;
    PLAIN_OPS(OP, p)
#undef OP
ran:
    if (__builtin_expect(next->chain_stamp == stamp, 1)) {
        budget -= next->chain_cost;
        if (__builtin_expect((int64_t)budget >= 0, 1)) {
            bh = next;
            goto run;
        }
    }
    budget_io = budget;
    return {bh, next};
h_bad:
    __builtin_unreachable();
}

}  // namespace

namespace interp_blk {

// Block after block of one page, each entered where its descriptor vouches
// for it (as block_at), and each transfer followed on when its target is a
// block head of the page with nothing for the dispatcher's turn but the
// quiet counters. The words run threaded from their decoded entries: a
// block's plain operations, its branch (which decides where the block goes
// before the slot runs), its slot, and straight on at the next head.
__attribute__((noinline, optimize("no-crossjumping", "no-gcse"))) void chain_page(PageChain& s, uint32_t* __restrict r,
                                                                                  CPUState* cpu)
{
    static const void* const k_ops[] = {
        PLAIN_TABLE(h),
        &&b_bltz, &&b_bgez,  &&b_beq, &&b_bne,  &&b_blez,  &&b_bgtz, &&b_j,    &&b_jr,   &&b_jal,  &&b_jalr,
    };
    static const void* const k_slot[] = {
        PLAIN_TABLE(s),
    };
    static_assert(sizeof k_ops / sizeof k_ops[0] == OP_ADDI + (int)BR_JALR + 1);
    static_assert(sizeof k_slot / sizeof k_slot[0] == OP_ADDI + 1);
    Decoded* const table = s.table;
    const uint32_t tag = s.tag, vpage = s.vpage, link_stop = s.link_stop, stop_addr = s.stop_addr;
    const uint64_t limit = s.limit;
    // Only a stop in this page can fall inside one of its blocks.
    const bool stop_here = !(stop_addr & 3) && (stop_addr >> 12) == vpage;
    const bool hle = g_psx_bios_hle_hook != nullptr;
    // Only in page 0 or the dispatcher's stop's page can a target in the page be 0 or that stop.
    const bool edge_here = vpage == 0 || (link_stop >> 12) == vpage;
    // The page a target needs no more than the counts checked in (none
    // when every transfer has more to ask).
    const uint32_t quiet_vpage = hle || edge_here ? ~0u : vpage;
    uint64_t cycles = s.cycles;
    // The dispatcher's count at the head, the maintenance count.
    uint32_t count = s.insns0 + s.w, fm = s.fm;
    const uint32_t count0 = count, fm0 = fm;
    // Where the link's room ends in that count, or before it the next
    // debug poll's count: a transfer that reaches it is the dispatcher's,
    // which also polls (one that passes the poll's count without meeting
    // it is the dispatcher's too, as is the block past that; all is exact
    // there, if slower).
    const uint32_t room_end = s.insns0 + s.room, poll_end = (count0 | 4095u) + 1;
    const uint32_t turn_end = room_end - count0 < poll_end - count0 ? room_end : poll_end;
    // A call reduces to a jump into this page with no override to ask and
    // no function entry to mark (the trampoline's other turn at a target
    // is asked below, where a call checks its target).
    const bool calls_jump = !g_psx_func_override_hook && !g_fntrace_pending_entry_phys;
    uint32_t head = s.head;
    s.leave_len = 0;
    // Nothing but the blocks' own plain words runs here: a page write, an
    // i-cache change or a cleared evidence bit cannot happen inside this
    // call, so a head that passed those checks once in it passes them again.
    const uint32_t stamp = next_chain_stamp();
    Decoded* bh;
    const Decoded* p;
    uint32_t bl = 0, bn = 0, bbr = 0, next = 0;
    // While every target in the page is no more than the counts, seen
    // blocks run on a budget instead of the checks below: its high half
    // counts down the words the dispatcher counts (each block's and its
    // branch, bn + 1), its low half the blocks. It covers every block's
    // checks but its JR's and its target's: the turn's end (within one poll
    // stretch), the maintenance period (a block counts at least one word)
    // and the next service (a block charges one cycle more than it counts,
    // so at most twice its count).
    const bool budgeted = quiet_vpage == vpage;
    const uint32_t vbase = vpage << 12;
    constexpr uint32_t kBlocks0 = 1u << 30;
    uint64_t budget = 0, cycles_b = 0;
    uint32_t count_b = 0, fm_b = 0, words_b = 0;
    Decoded* nbh = nullptr;
    auto open_budget = [&]() __attribute__((always_inline)) {
        if (cycles >= limit || count >= turn_end || turn_end > room_end || ((count ^ (turn_end - 1)) >> 12))
            return false;
        uint64_t a = turn_end - count - 1;
        const uint64_t by_cycles = (limit - cycles - 1) / 2;
        const uint32_t by_maint = PSX_IRQ_MAINTENANCE_PERIOD - 1 - fm % PSX_IRQ_MAINTENANCE_PERIOD;
        a = a < by_cycles ? a : by_cycles;
        a = a < by_maint ? a : by_maint;
        count_b = count;
        fm_b = fm;
        cycles_b = cycles;
        words_b = (uint32_t)a;
        budget = a << 32 | kBlocks0;
        return true;
    };
    // The counts from the budget: as they stand past the blocks it ran.
    auto settle = [&]() __attribute__((always_inline)) {
        const uint32_t words = words_b - (uint32_t)(budget >> 32), blocks = kBlocks0 - (uint32_t)budget;
        count = count_b + words;
        fm = fm_b + blocks;
        cycles = cycles_b + words + blocks;
    };
    // Whether the block bh's call stays in the chain: where it goes, read
    // before any of the block's words run (they leave a JALR's register
    // alone), is entered by the call paths as local code, as a jump.
    auto call_stays = [&]() __attribute__((always_inline)) {
        if (bh->call == CALL_LINK)
            return true;
        const Decoded& b = bh[bn];
        const uint32_t t = bh->call == CALL_JALR ? r[b.rs] : ((bbr + 4) & 0xF0000000u) | b.imm;
        return calls_jump && bh->call != CALL_JAL_FAR && (t >> 12) == vpage &&
               !(hle && !psx_bios_hle_dispatch_quiet(t));
    };
block:
    bh = (Decoded*)((char*)table + (size_t)(head & 0xFFCu) * (sizeof(Decoded) / 4));
    if (__builtin_expect(bh->chain_stamp != stamp, 0))
        goto unseen;
    if (budgeted && open_budget() && (int64_t)(budget -= bh->chain_cost) >= 0)
        goto fast_run;
    bl = bh->blk;
again:
    // A head seen in this call, or the same block once more (neither
    // ends in a call): only the counts and its JR's register can have
    // changed since it was checked.
    bn = bl - 2;
    bbr = head + 4 * bn;
    if (__builtin_expect(count + bn > turn_end || cycles + bl >= limit || (r[bh->jr_rs] & 3), 0))
        goto out;
    goto run;
unseen: {
    const uint32_t bi = (uint32_t)(bh - table);
    if (bh->gen != tag)
        goto out;
    if (!bh->blk) {
        if (!(plain_op(bh->op) || bh->br))
            goto out;
        describe_block(table, bi, tag, s.code);
    }
    if (bh->blk < 2 || (stop_here && stop_addr > head && stop_addr <= head + 4 * (bh->blk - 2u)))
        goto out;
    bl = bh->blk;
    bn = bl - 2;
    bbr = head + 4 * bn;
    if (count + bn > turn_end || cycles + bl >= limit || (r[bh->jr_rs] & 3))
        goto out;
    if (bh->call && !call_stays())
        goto out;
    if (s.ic > 0 && !icache_holds_cached(*bh, head, bl, s.epoch))
        goto out;
    if (uint32_t* const evidence = s.evidence) {
        const uint32_t* ew = &evidence[bi >> 5];
        if ((ew[0] & bh->ev_m0) != bh->ev_m0 || (bh->ev_m1 && (ew[1] & bh->ev_m1) != bh->ev_m1))
            record_run_evidence(evidence, s.evidence_page, s.evidence_page_bit, s.evidence_word_mask, head, bl);
    }
    // A call asks about its target at every visit (as does a jump that links).
    if (!bh->call) {
        bh->chain_stamp = stamp;
        const Decoded& b = bh[bn];
        const uint32_t t = b.br == BR_J ? ((bbr + 4) & 0xF0000000u) | b.imm : bbr + 4 + b.imm;
        // Passes onto its own head that repeat are taken at once below.
        if (b.br == BR_JR || (bh->ff && t == head)) {
            bh->chain_cost = kChainSlow;
        } else {
            bh->chain_to[0] = bi + bl < kPageWords ? bh + bl : &s_chain_exit[0];
            bh->chain_to[1] = (t >> 12) == vpage ? &table[(t >> 2) & (kPageWords - 1)] : &s_chain_exit[1];
            bh->chain_cost = (uint64_t)(bn + 1) << 32 | 1;
        }
        if (budgeted && open_budget() && (int64_t)(budget -= bh->chain_cost) >= 0)
            goto fast_run;
    }
}
run:
    // A JR's register is aligned (checked above) and left alone before it,
    // so every target here is aligned.
    p = bh;
    goto* k_ops[p->rop];
#define NEXT goto* k_ops[(++p)->rop]
h_nop: NEXT;
#define OP(name, value) h_##name: r[p->rd] = (value); NEXT;
    PLAIN_OPS(OP, p)
#undef OP
#undef NEXT
#define SLOT goto* k_slot[(++p)->op]
b_bltz: next = (int32_t)r[p->rs] < 0 ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_bgez: next = (int32_t)r[p->rs] >= 0 ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_beq: next = r[p->rs] == r[p->rt] ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_bne: next = r[p->rs] != r[p->rt] ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_blez: next = (int32_t)r[p->rs] <= 0 ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_bgtz: next = (int32_t)r[p->rs] > 0 ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_j: next = ((bbr + 4) & 0xF0000000u) | p->imm; SLOT;
b_jr: next = r[p->rs]; SLOT;
    // A call or a jump that links: the target read before the link.
b_jal: next = ((bbr + 4) & 0xF0000000u) | p->imm; r[p->rd] = bbr + 8; SLOT;
b_jalr: next = r[p->rs]; r[p->rd] = bbr + 8; SLOT;
#undef SLOT
s_nop: goto ran;
#define OP(name, value) s_##name: r[p->rd] = (value); goto ran;
    PLAIN_OPS(OP, p)
#undef OP
ran:
    cycles += bl;
    if (next == head && !bh->call) {
        // Onto its own head again: only its own words ran, so its write
        // count, i-cache tags and evidence are as they were checked, and
        // the head passed the target checks below when it was reached.
        if (bh->ff) {
            // A loop whose passes repeat (see Decoded::ff), a pass just run:
            // the passes up to the first that meets a check below or leaves
            // the loop are taken at once, each counted as that loop counts it.
            const uint32_t step = bn + 1, need = bn + 2 > 2 * bn + 1 ? bn + 2 : 2 * bn + 1;
            const uint32_t left = room_end - count;
            uint64_t k = cycles < limit ? (limit - cycles - 1) / bl : 0;
            const uint32_t to_maint = PSX_IRQ_MAINTENANCE_PERIOD - 1 - fm % PSX_IRQ_MAINTENANCE_PERIOD;
            const uint32_t to_poll = (4095 - (count & 4095)) / step;
            const uint32_t to_left = left >= need ? (left - need) / step + 1 : 0;
            k = k < to_maint ? k : to_maint;
            k = k < to_poll ? k : to_poll;
            k = k < to_left ? k : to_left;
            if (k && bh->ff > 1)
                k = self_loop_passes(bh, bn, r, k);
            if (k) {
                fm += (uint32_t)k;
                count += (uint32_t)k * step;
                cycles += bl * k;
                for (uint32_t m = 0; m + 1 < bh->ff; ++m) {
                    const Decoded& d = bh[bh->ff_at[m]];
                    r[d.rd] += (uint32_t)k * d.imm;
                }
            }
        }
        const uint32_t after = count + bn + 1;  // the dispatcher's count past the transfer
        if (__builtin_expect(after >= room_end || ((fm + 1) % PSX_IRQ_MAINTENANCE_PERIOD) == 0 || (after & 4095) == 0,
                             0))
            goto leave;
        ++fm;
        count = after;
        if (budgeted && !bh->ff)
            goto block;  // where the budget may take over again
        goto again;
    }
    // The dispatcher's turn at the transfer, where it is no more than the
    // quiet counters; anything else is left to it.
    {
        if (__builtin_expect((next >> 12) != quiet_vpage, 0) &&
            ((next >> 12) != vpage || (edge_here && (next == 0 || next == link_stop)) ||
             (hle && !psx_bios_hle_dispatch_quiet(next))))
            goto leave;
        const uint32_t after = count + bn + 1;
        if (__builtin_expect(after >= turn_end || ((fm + 1) % PSX_IRQ_MAINTENANCE_PERIOD) == 0, 0))
            goto leave;
        ++fm;
        count = after;
    }
    head = next;
    goto block;
fast_run: {
    const BudgetRun ran = run_on_budget(bh, budget, r, stamp);
    bh = ran.next;
    if (bh->chain_stamp == stamp)
        budget += bh->chain_cost;
    settle();
    if (bh->chain_stamp == stamp) {
        // Out of budget: bh goes through the checks, the counts as they stand before it.
        head = vbase + 4 * (uint32_t)(bh - table);
        bl = bh->blk;
        goto again;
    }
    nbh = bh;
    bh = ran.last;
}
    if (nbh >= s_chain_exit && nbh < s_chain_exit + 2) {
        // Out of the page: the dispatcher's transfer, as at leave below
        // (bh counted in the clock only).
        bl = bh->blk;
        bn = bl - 2;
        head = vbase + 4 * (uint32_t)(bh - table);
        bbr = head + 4 * bn;
        const Decoded& b = bh[bn];
        next = nbh == s_chain_exit ? bbr + 8 : b.br == BR_J ? ((bbr + 4) & 0xF0000000u) | b.imm : bbr + 4 + b.imm;
        count -= bn + 1;
        --fm;
        goto leave;
    }
    bh = nbh;
    head = vbase + 4 * (uint32_t)(bh - table);
    goto unseen;
h_bad:
    __builtin_unreachable();
leave:
    cpu->pc = next;
    s.leave_n = bn;
    s.leave_len = bl;
out:
    s.cycles = cycles;
    s.w += count - count0;
    s.fm = fm;
    s.passes = fm - fm0;
    s.words = (count - count0) + (fm - fm0);  // each block's words and its branch
    s.head = head;
}

}  // namespace interp_blk

namespace interp {

uint64_t g_trace_passes;

namespace {

// A call loop: a loop whose pass calls routines, run as one trace of
// segments (the words up to a transfer, the transfer, its slot and the
// dispatcher's quiet turn), entered at the loop's head where a followed
// transfer lands. The segments are found from the words alone, as a graph:
// calls (JAL) and jumps (J) go to their targets, returns (JR) to the word
// after the call they return from (guarded at each pass), conditional
// branches either way (loops inside a pass included), and a transfer back
// onto the head with no call open ends the pass. Each pass runs with
// its exact charges under the load-use credits; one that meets anything
// the trace does not take straight through (a load or store outside plain
// RAM, a store into a watched page, a page holding executed code or over a
// decoded word, a return elsewhere, a way out of the graph such as the
// loop's end, a charge that reaches the next service) is undone whole,
// registers, credits, clock and stores, and left to the block path from
// its head. Only whole passes settle: each segment's counts times the
// times it ran, the last pass's last store and the last load that changed
// its register.
constexpr uint32_t kTraceWords = 128, kTraceSegs = 24, kTraceDepth = 8;

// Step kinds: plain operations by Op (then with a landing), loads by width
// (holding or not, landing or not), stores by width (landing or not), a J
// or JAL, a JR, a conditional branch, a turn, the pass end, a way out.
enum : uint8_t {
    TR_OP = 0,
    TR_OP_LAND = 32,
    TR_LOAD = 64,   // + 4 * (lsop - LS_LW) + 2 * holds + lands
    TR_STORE = 84,  // + 2 * (lsop - LS_SW) + lands
    TR_JUMP = 90,
    TR_JR,
    TR_BR,          // + br - BR_BLTZ, BR_BLTZ..BR_BGTZ
    TR_TURN = TR_BR + 6,
    TR_TURN_BACK,   // a turn that may go back into the pass (round a loop inside it)
    TR_END,
    TR_EXIT,
    TR_COUNT
};

struct TraceStep {
    const void* h;   // the handler with its charge (set by run_trace)
    const void* hv;  // the handler of the values alone
    // A transfer: where the pass goes on after its turn (not taken, taken).
    TraceStep* next[2];
    uint32_t imm;    // a JAL's link, a JR's target, else the word's
    uint8_t rd, rs, rt;
    uint8_t kind;
    uint8_t land;    // after the step: the register the held value lands on (0: none)
    uint8_t nm[3];   // the registers whose credits go
    uint8_t idx;     // the word's place in its segment
    uint8_t seg;     // its segment (a turn: pc its last store's, imm its words)
    uint32_t pc;
    uint32_t pg;     // a store: the RAM page found unwatched in this run (~0: none)
};

struct TraceSeg {
    uint32_t pc, len;    // first word; words with transfer and slot
    uint32_t first;      // its first step
    bool done;           // its successors known (a way to one not done goes back round a loop)
    uint32_t to[2];      // where its turns go (not taken or only, taken; 0: nowhere)
    uint32_t succ[2];    // the segments there (kTraceSegs: the pass end, kTraceSegs + 1: a way out)
    uint32_t xfer;       // its transfer's step
    bool call;
    uint32_t count[6];   // its loads (word, half, byte) and stores (word, half, byte)
    uint32_t last_store_pc;  // 0: none
    uint32_t depth;      // calls open at its first word, and their returns
    uint32_t stack[kTraceDepth];
};

struct TraceProg {
    const Decoded* hd = nullptr;  // the head's entry
    uint32_t head = 0, tag = 0;
    bool built = false;
    bool linked = false;
    bool stores = false;
    uint8_t misses = 0;           // runs in a row that took no pass
    uint32_t nseg = 0;
    uint32_t max_steps = 0;  // the dispatcher's steps of every segment: more than a pass takes between turns back
    TraceSeg seg[kTraceSegs];
    uint32_t npages = 0;
    uint32_t page_phys[kTraceSegs], page_tag[kTraceSegs];
    uint32_t nsteps = 0;
    TraceStep step[kTraceWords + kTraceSegs + 2];
};

TraceProg s_traces[16];

inline TraceProg& trace_for(const Decoded* head)
{
    return s_traces[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 60];
}

// The segment of P entered at pc with the calls of `stack` (depth of
// them) open, built if new with the segments after it: its index,
// kTraceSegs for the pass end (the head with no call open), or
// kTraceSegs + 1 for a way out (a shape the trace does not take, the
// trace's room used up). calls and ends are set where a segment calls or
// goes back onto the head.
uint32_t trace_seg(TraceProg& P, uint32_t pc, const uint32_t* stack, uint32_t depth, bool* calls, bool* ends)
{
    constexpr uint32_t kEnd = kTraceSegs, kOut = kTraceSegs + 1;
    if (pc == P.head && depth == 0 && P.nseg)
        return kEnd;
    for (uint32_t i = 0; i < P.nseg; ++i) {
        const TraceSeg& g = P.seg[i];
        if (g.pc == pc && g.depth == depth && std::memcmp(g.stack, stack, 4 * depth) == 0)
            return i;  // one built, or being built: a loop inside the pass
    }
    const uint32_t phys = pc & PSX_PHYS_MASK;
    if (P.nseg == kTraceSegs || pc >= 0xA0000000u || phys >= g_psx_ram_size || (pc & 3))
        return kOut;
    const uint32_t ptag = g_dirty_ram_page_write_gen[(phys >> 12) & 2047] + 1;
    const uint8_t* const code = g_psx_ram + (phys & ~0xFFFu);
    // The words up to a transfer and its slot: at most 30 and a transfer
    // in the page, no load right before it (it would see the value
    // before), its slot a plain operation or a store.
    uint32_t n = 0, held = 0;
    Decoded d = decode_at(code + (pc & 0xFFCu), ptag);
    while (ls_op_of(d) != LS_NONE) {
        const uint8_t op = ls_op_of(d);
        held = op >= LS_LW && op < LS_SW;
        if (++n > 30 || ((pc + 4 * n) & 0xFFFu) == 0)
            return kOut;
        d = decode_at(code + ((pc + 4 * n) & 0xFFCu), ptag);
    }
    const uint32_t at = pc + 4 * n;
    if (!d.br || held || (at & 0xFFCu) == 0xFFCu || P.nsteps + n + 3 > kTraceWords + kTraceSegs)
        return kOut;
    const Decoded slot = decode_at(code + ((at + 4) & 0xFFCu), ptag);
    const uint8_t sop = ls_op_of(slot);
    if (sop == LS_NONE || (sop >= LS_LW && sop < LS_SW))
        return kOut;
    uint32_t to[2] = {0, 0};
    uint32_t st[kTraceDepth];
    std::memcpy(st, stack, 4 * depth);
    uint32_t sd = depth;
    // A BEQ of a register with itself (B) goes one way only.
    const bool always = d.br == BR_BEQ && d.rs == d.rt;
    const bool cond = d.br >= BR_BLTZ && d.br <= BR_BGTZ && !always;
    if (always) {
        to[0] = at + 4 + d.imm;
    } else if (d.br == BR_J || d.br == BR_JAL) {
        to[0] = ((at + 4) & 0xF0000000u) | d.imm;
        if (d.br == BR_JAL) {
            if (sd == kTraceDepth)
                return kOut;
            st[sd++] = at + 8;
        }
    } else if (d.br == BR_JR) {
        if (!sd)
            return kOut;
        to[0] = st[--sd];
    } else if (cond) {
        to[0] = at + 8;
        to[1] = at + 4 + d.imm;
    } else {
        return kOut;
    }
    // The segment's steps, then its successors'.
    const uint32_t k = P.nseg++;
    TraceSeg& g = P.seg[k];
    g = TraceSeg{};
    g.pc = pc;
    g.first = P.nsteps;
    g.depth = depth;
    std::memcpy(g.stack, stack, 4 * depth);
    uint32_t pi = 0;
    while (pi < P.npages && P.page_phys[pi] != (phys >> 12))
        ++pi;
    if (pi == P.npages) {
        P.page_phys[pi] = phys >> 12;
        P.page_tag[pi] = ptag;
        ++P.npages;
    }
    auto add = [&](uint8_t kind, const Decoded* w, uint32_t wpc, uint32_t idx) -> TraceStep& {
        TraceStep& s = P.step[P.nsteps++];
        s = TraceStep{};
        s.kind = kind;
        s.pg = ~0u;
        s.seg = (uint8_t)k;
        if (w) {
            s.imm = w->imm;
            s.rd = w->rd;
            s.rs = w->rs;
            s.rt = w->rt;
            std::memcpy(s.nm, w->named, 3);
            s.idx = (uint8_t)idx;
            s.pc = wpc;
        }
        return s;
    };
    held = 0;
    for (uint32_t w = 0; w <= n; ++w) {
        const uint32_t wpc = pc + 4 * w;
        const Decoded e = w < n ? decode_at(code + (wpc & 0xFFCu), ptag) : slot;
        const uint8_t op = ls_op_of(e);
        const uint32_t idx = w < n ? w : n + 1;
        if (w == n) {
            // The transfer, before its slot.
            TraceStep& t = add(TR_JUMP, &d, at, n);
            if (d.br == BR_JAL) {
                t.imm = at + 8;
            } else if (d.br == BR_J || always) {
                t.kind = TR_JUMP;
                t.rd = 0;
            } else if (d.br == BR_JR) {
                t.kind = TR_JR;
                t.imm = to[0];
            } else {
                t.kind = (uint8_t)(TR_BR + (d.br - BR_BLTZ));
            }
        }
        const uint32_t epc = w < n ? wpc : at + 4;
        TraceStep& s = add(0, &e, epc, idx);
        if (op < LS_LW) {
            s.land = held && e.rd != held ? (uint8_t)held : 0;
            s.kind = (uint8_t)((s.land ? TR_OP_LAND : TR_OP) + op);
            held = 0;
        } else if (op < LS_SW) {
            const Decoded nx = decode_at(code + ((wpc + 4) & 0xFFCu), ptag);
            s.land = held && e.rt != held ? (uint8_t)held : 0;
            const bool holds = (nx.names >> e.rt) & 1;
            s.kind = (uint8_t)(TR_LOAD + 4 * (op - LS_LW) + 2 * holds + (s.land ? 1 : 0));
            ++g.count[op == LS_LW ? 0 : op <= LS_LHU ? 1 : 2];
            held = holds ? e.rt : 0;
        } else {
            s.land = (uint8_t)held;
            s.kind = (uint8_t)(TR_STORE + 2 * (op - LS_SW) + (held ? 1 : 0));
            ++g.count[3 + (op - LS_SW)];
            g.last_store_pc = epc;
            P.stores = true;
            held = 0;
        }
    }
    TraceStep& turn = add(TR_TURN, nullptr, 0, 0);
    turn.imm = n + 2;
    turn.pc = g.last_store_pc;
    TraceStep* const transfer = &turn - 2;
    g.xfer = (uint32_t)(transfer - P.step);
    g.len = n + 2;
    g.call = d.br == BR_JAL;
    P.max_steps += n + 1;
    for (uint32_t j = 0; j < (cond ? 2u : 1u); ++j) {
        const uint32_t next = trace_seg(P, to[j], st, sd, calls, ends);
        *ends |= next == kEnd;
        if (next < kTraceSegs && !P.seg[next].done)
            P.step[P.seg[k].first + n + 2].kind = TR_TURN_BACK;
        P.seg[k].to[j] = next == kOut ? 0 : to[j];
        P.seg[k].succ[j] = next;
    }
    if (!cond)
        P.seg[k].succ[1] = kOut;
    *calls |= d.br == BR_JAL;
    P.seg[k].done = true;
    return k;
}

// Fills P for the trace entered at head (RAM below its size, cached);
// false for a shape it does not take: no segment there, no call in it or
// no way back onto the head.
bool trace_build(TraceProg& P, const Decoded* hd, uint32_t head, uint32_t tag)
{
    P.hd = hd;
    P.head = head;
    P.tag = tag;
    P.built = P.linked = P.stores = false;
    P.misses = 0;
    P.nseg = P.npages = P.nsteps = P.max_steps = 0;
    TraceStep& end = P.step[kTraceWords + kTraceSegs];
    end = TraceStep{};
    end.kind = TR_END;
    TraceStep& out = P.step[kTraceWords + kTraceSegs + 1];
    out = TraceStep{};
    out.kind = TR_EXIT;
    const uint32_t none[1] = {0};
    bool calls = false, ends = false;
    P.built = trace_seg(P, head, none, 0, &calls, &ends) == 0 && calls && ends;
    return P.built;
}

// Where run_trace stopped: the passes it took whole, the times each
// segment ran in them, their turns and words, the last store's pc, and
// the last load in them that changed its register (its place in the
// run plus one, 0: none).
struct TraceRun {
    uint32_t passes = 0, turns = 0;
    uint64_t words = 0;
    uint32_t visits[kTraceSegs] = {};
    uint32_t store_pc = 0;  // the last store's (0: none)
    bool capped = false;    // it ended at a cap, not at a pass it did not take
    uint64_t arm_at = 0;
    uint32_t arm_rt = 0, arm_v = 0, arm_o = 0, arm_pc = 0;
};

// One word's cycle under the load-use credits, as credit_step charges it.
inline __attribute__((always_inline)) bool trace_charge(psx_load_inline::Credits& c, uint64_t& cyc, uint64_t limit,
                                                        const uint8_t* nm)
{
    if (!credit_spend(c, cyc, limit))
        return false;
    const uint8_t keep0 = c.ra[0];
    c.ra[nm[0]] = 0;
    c.ra[nm[1]] = 0;
    c.ra[nm[2]] = 0;
    c.ra[0] = keep0;
    credit_land(c);
    return true;
}

// The steps' handlers, one way with the charges (run_trace), one with the
// values alone (trace_values).
#define TR_TABLE(x)                                                                                     \
    PLAIN_TABLE(x##p), &&h_bad, &&h_bad, &&h_bad, &&h_bad, PLAIN_TABLE(x##pl), &&h_bad, &&h_bad, &&h_bad, \
        &&h_bad, TR_LBL4(x##l_lw) TR_LBL4(x##l_lh) TR_LBL4(x##l_lhu) TR_LBL4(x##l_lb) TR_LBL4(x##l_lbu)   \
            &&x##s_sw, &&x##s_swl, &&x##s_sh, &&x##s_shl, &&x##s_sb, &&x##s_sbl, &&x##t_jump, &&x##t_jr,     \
        &&x##b_bltz, &&x##b_bgez, &&x##b_beq, &&x##b_bne, &&x##b_blez, &&x##b_bgtz, &&x##t_turn,             \
        &&x##t_back, &&x##t_end, &&undo_pass
#define TR_LBL4(name) &&name##_d, &&name##_dl, &&name##_h, &&name##_hl,
#define PLAIN_LABEL_ep(name, value) &&ep_##name,
#define PLAIN_LABEL_epl(name, value) &&epl_##name,
#define PLAIN_LABEL_vp(name, value) &&vp_##name,
#define PLAIN_LABEL_vpl(name, value) &&vpl_##name,
#define E_NEXT goto* (++s)->h
#define V_NEXT goto* (++s)->hv
#define E_CHARGE                             \
    if (!trace_charge(c, cyc, limit, s->nm)) \
        goto undo_pass
#define V_CHARGE (void)0
#define E_TIME(W)                                                                         \
    if (!psx_load_inline::timing_in<psx_load_inline::RAM, W>(c, s->rt, s->rs, cyc, limit)) \
    goto undo_pass
#define V_TIME(W) (void)0
    // Both ways of each step: x the prefix, CH its charge, NX the step on.
#define TR_OPS(x, CH, NX)    \
    x##p_nop:                \
    CH;                      \
    NX;                      \
    x##pl_nop:               \
    CH;                      \
    r[s->land] = hv;         \
    NX;                      \
    PLAIN_OPS(TR_OP1_##x, s) \
    PLAIN_OPS(TR_OPL_##x, s)
#define TR_OP1(x, CH, NX, name, value) \
    x##p_##name:                       \
    CH;                                \
    r[s->rd] = (value);                \
    NX;
#define TR_OPL(x, CH, NX, name, value) \
    x##pl_##name:                      \
    CH;                                \
    r[s->rd] = (value);                \
    r[s->land] = hv;                   \
    NX;
#define TR_OP1_e(name, value) TR_OP1(e, E_CHARGE, E_NEXT, name, value)
#define TR_OPL_e(name, value) TR_OPL(e, E_CHARGE, E_NEXT, name, value)
#define TR_OP1_v(name, value) TR_OP1(v, V_CHARGE, V_NEXT, name, value)
#define TR_OPL_v(name, value) TR_OPL(v, V_CHARGE, V_NEXT, name, value)
    // A load: RAM only, its timing on the credits.
#define TR_LOAD_AT(name, W, conv, HOLD, LAND, TIME, NX)                                         \
    name: {                                                                                     \
        const uint32_t addr = r[s->rs] + s->imm;                                                \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto undo_pass;                                                                     \
        TIME(W);                                                                                \
        v = conv(psx_load_inline::read_le<W>(ram + (addr & ram_mask)));                         \
        before = r[s->rt];                                                                      \
        if (LAND)                                                                               \
            r[s->land] = hv;                                                                    \
        if (HOLD)                                                                               \
            hv = v;                                                                             \
        else                                                                                    \
            r[s->rt] = v;                                                                       \
        if (v != before) {                                                                      \
            parm = s;                                                                           \
            parm_v = v;                                                                         \
            parm_o = before;                                                                    \
            parm_w = wpos;                                                                      \
        }                                                                                       \
        NX;                                                                                     \
    }
#define TR_LOADS(x, TIME, NX, name, W, conv)                         \
    TR_LOAD_AT(x##name##_d, W, conv, false, false, TIME, NX)         \
    TR_LOAD_AT(x##name##_dl, W, conv, false, true, TIME, NX)         \
    TR_LOAD_AT(x##name##_h, W, conv, true, false, TIME, NX)          \
    TR_LOAD_AT(x##name##_hl, W, conv, true, true, TIME, NX)
#define AS_IS(x) (x)
#define SEXT16(x) ((uint32_t)(int32_t)(int16_t)(x))
#define SEXT8(x) ((uint32_t)(int32_t)(int8_t)(x))
#define TR_ALL_LOADS(x, TIME, NX)                \
    TR_LOADS(x, TIME, NX, l_lw, 4, AS_IS)        \
    TR_LOADS(x, TIME, NX, l_lh, 2, SEXT16)       \
    TR_LOADS(x, TIME, NX, l_lhu, 2, AS_IS)       \
    TR_LOADS(x, TIME, NX, l_lb, 1, SEXT8)        \
    TR_LOADS(x, TIME, NX, l_lbu, 1, AS_IS)
    // A store: into a RAM page watched by nothing, without executed code,
    // never over a decoded word (see ls_pass_page); its old bytes kept.
#define TR_STORE_AT(name, W, LAND, CH, NX)                                                      \
    name: {                                                                                     \
        const uint32_t addr = r[s->rs] + s->imm;                                                \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto undo_pass;                                                                     \
        const uint32_t q = addr & ram_mask;                                                     \
        if ((q >> 12) != s->pg && !ls_pass_page(s->pg, q, code_gen))                            \
            goto undo_pass;                                                                     \
        if (nundo == kUndo)                                                                     \
            goto undo_pass;                                                                     \
        CH;                                                                                     \
        uint8_t* const m = ram + q;                                                             \
        uint32_t old = 0;                                                                       \
        std::memcpy(&old, m, W);                                                                \
        undo[nundo++] = Undo{q, old, W};                                                        \
        const uint32_t val = r[s->rt];                                                          \
        std::memcpy(m, &val, W);                                                                \
        if (LAND)                                                                               \
            r[s->land] = hv;                                                                    \
        NX;                                                                                     \
    }
#define TR_STORES(x, CH, NX)                    \
    TR_STORE_AT(x##s_sw, 4, false, CH, NX)      \
    TR_STORE_AT(x##s_swl, 4, true, CH, NX)      \
    TR_STORE_AT(x##s_sh, 2, false, CH, NX)      \
    TR_STORE_AT(x##s_shl, 2, true, CH, NX)      \
    TR_STORE_AT(x##s_sb, 1, false, CH, NX)      \
    TR_STORE_AT(x##s_sbl, 1, true, CH, NX)
    // Transfers: a call links before its slot runs; a return goes where
    // its call was made from; a conditional branch either way.
#define TR_BRANCH(name, cond, CH, NX)             \
    name: {                                       \
        const uint32_t taken = (cond) ? 1u : 0u;  \
        sig = sig << 1 | taken;                   \
        ++nb;                                     \
        nx = s->next[taken];                      \
        CH;                                       \
        NX;                                       \
    }
#define TR_TRANSFERS(x, CH, NX)                                 \
    x##t_jump:                                                  \
    CH;                                                         \
    r[s->rd] = s->imm;                                          \
    r[0] = 0;                                                   \
    nx = s->next[0];                                            \
    NX;                                                         \
    x##t_jr:                                                    \
    if (r[s->rs] != s->imm)                                     \
        goto undo_pass;                                         \
    CH;                                                         \
    nx = s->next[0];                                            \
    NX;                                                         \
    TR_BRANCH(x##b_bltz, (int32_t)r[s->rs] < 0, CH, NX)         \
    TR_BRANCH(x##b_bgez, (int32_t)r[s->rs] >= 0, CH, NX)        \
    TR_BRANCH(x##b_beq, r[s->rs] == r[s->rt], CH, NX)           \
    TR_BRANCH(x##b_bne, r[s->rs] != r[s->rt], CH, NX)           \
    TR_BRANCH(x##b_blez, (int32_t)r[s->rs] <= 0, CH, NX)        \
    TR_BRANCH(x##b_bgtz, (int32_t)r[s->rs] > 0, CH, NX)

// A way learned (see run_trace): its branches' outcomes (the last taken
// the lowest bit of sig), its cycles from the credits it was learned
// from, the times it ran each segment and its last store, and the passes
// that took it by the values.
struct TraceWay {
    uint64_t sig, cycles;
    uint32_t nb, spc, passes;
    uint16_t vis[kTraceSegs];
};

// What run_trace hands its passes by the values, and they hand back:
// the ways learned and the last one taken, the clock and the bound it
// stays below, the caps (as run_trace keeps them) and the run's counts.
struct TraceValues {
    TraceWay* ways;
    uint32_t nways, lw;
    uint64_t cyc, vlim;
    uint32_t tlim, back_max;
    uint64_t slim;
    uint64_t wpos;
    uint32_t turns, passes, spc;
    uint64_t arm_at;
    uint32_t arm_rt, arm_v, arm_o, arm_pc;
};

enum : uint8_t {
    TV_LEFT,  // the clock reached the bound or a pass would pass a cap
    TV_REDO,  // a pass along a way not learned, undone: run it the exact way
    TV_STOP,  // a pass met what the trace does not take, undone
};

// Passes of P by the values alone, along the ways learned, each moving the
// clock by its way's cycles, while the clock stays below V.vlim and the
// caps hold; a pass that goes another way or meets what the trace does not
// take is undone (registers, stores). Kept apart from run_trace so that
// its handlers keep their few registers. With table set, only hands out
// the handlers' table.
__attribute__((noinline, optimize("no-gcse"))) uint8_t trace_values(TraceProg& P, uint32_t* __restrict r,
                                                                  const uint32_t* code_gen, TraceValues& V,
                                                                  const void* const** table)
{
    static const void* const k_values[] = {TR_TABLE(v)};
    static_assert(sizeof k_values / sizeof k_values[0] == TR_COUNT);
    if (table) {
        *table = k_values;
        return TV_STOP;
    }
    uint8_t* const ram = g_psx_ram;
    const uint32_t ram_mask = g_psx_ram_mask & PSX_PHYS_MASK;
    uint32_t saved[32];
    constexpr uint32_t kUndo = 256;
    struct Undo {
        uint32_t q, old, w;
    } undo[kUndo];
    uint32_t nundo = 0;
    TraceStep* s;
    TraceStep* nx = nullptr;
    uint32_t hv = 0, v, before;
    uint64_t cyc = V.cyc, wpos = V.wpos, wpos0 = 0, sig = 0, parm_w = 0;
    uint32_t turns = V.turns, passes = V.passes, pt = 0, nb = 0, pspc = 0, lw = V.lw;
    const TraceStep* parm = nullptr;
    uint32_t parm_v = 0, parm_o = 0;
    const uint64_t vlim = V.vlim, slim = V.slim;
    const uint32_t tlim = V.tlim, back_max = V.back_max, nways = V.nways;
    TraceWay* const ways = V.ways;
    uint8_t res = TV_LEFT;
pass_start:
    if (cyc >= vlim || turns > tlim || wpos - turns > slim)
        goto done;
    wpos0 = wpos;
    std::memcpy(saved, r, sizeof saved);
    nundo = 0;
    sig = 0;
    nb = pt = 0;
    parm = nullptr;
    s = P.step;
    goto* s->hv;
    TR_OPS(v, V_CHARGE, V_NEXT)
    TR_ALL_LOADS(v, V_TIME, V_NEXT)
    TR_STORES(v, V_CHARGE, V_NEXT)
    TR_TRANSFERS(v, V_CHARGE, V_NEXT)
vt_back:
    if (pt + 1 > back_max || turns + pt + 1 > tlim || wpos + s->imm - (turns + pt + 1) > slim)
        goto undo_pass;
vt_turn:
    ++pt;
    wpos += s->imm;
    s = nx;
    goto* s->hv;
vt_end: {
    const TraceWay* w = &ways[lw];
    if (w->sig != sig || w->nb != nb) {
        uint32_t i = 0;
        while (i < nways && (ways[i].sig != sig || ways[i].nb != nb))
            ++i;
        if (i == nways) {
            res = TV_REDO;
            goto undo;
        }
        lw = i;
    }
    TraceWay& way = ways[lw];
    cyc += way.cycles;
    ++way.passes;
    pspc = way.spc;
}
    ++passes;
    turns += pt;
    if (pspc)
        V.spc = pspc;
    if (parm) {
        V.arm_at = parm_w + parm->idx + 1;
        V.arm_rt = parm->rt;
        V.arm_v = parm_v;
        V.arm_o = parm_o;
        V.arm_pc = parm->pc;
    }
    goto pass_start;
h_bad:
    __builtin_unreachable();
undo_pass:
    res = TV_STOP;
undo:
    while (nundo) {
        const Undo& u = undo[--nundo];
        std::memcpy(ram + u.q, &u.old, u.w);
    }
    std::memcpy(r, saved, sizeof saved);
    wpos = wpos0;
done:
    V.cyc = cyc;
    V.wpos = wpos;
    V.turns = turns;
    V.passes = passes;
    V.lw = lw;
    return res;
}

// Runs whole passes of P from its head on the credits c and the clock cyc
// (short of limit) while their turns stay within turn_cap and their steps
// within step_cap, with code_gen the head page's write count; a pass that
// meets what it does not take is undone. A pass that ends in the credits
// it began with charges the same from then on, from those credits along
// the same way and far enough from the next service (as LsMemo), so such
// passes after it work the values alone and move the clock once each
// (trace_values).
__attribute__((noinline, optimize("no-gcse"))) void run_trace(TraceProg& P, uint32_t* __restrict r,
                                                            psx_load_inline::Credits& c, uint64_t& cyc,
                                                            uint64_t limit, uint32_t turn_cap, uint64_t step_cap,
                                                            const uint32_t* code_gen, TraceRun& o)
{
    static const void* const k_exact[] = {TR_TABLE(e)};
    static_assert(sizeof k_exact / sizeof k_exact[0] == TR_COUNT);
    constexpr uint32_t kSteps = kTraceWords + kTraceSegs + 2;
    if (!P.linked) {
        const void* const* k_values = nullptr;
        TraceValues none{};
        trace_values(P, r, code_gen, none, &k_values);
        for (uint32_t i = 0; i < kSteps; ++i) {
            if (i >= P.nsteps && i < kTraceWords + kTraceSegs)
                continue;
            P.step[i].h = k_exact[P.step[i].kind];
            P.step[i].hv = k_values[P.step[i].kind];
        }
        P.linked = true;
    }
    for (uint32_t i = 0; i < P.nsteps; ++i)
        P.step[i].pg = ~0u;
    uint8_t* const ram = g_psx_ram;
    const uint32_t ram_mask = g_psx_ram_mask & PSX_PHYS_MASK;
    // The pass's start, to undo it: registers, credits, clock, the times
    // each segment ran, and each store's old bytes (a pass storing more is
    // undone).
    uint32_t saved[32];
    psx_load_inline::Credits c0;
    uint64_t cyc0 = 0;
    constexpr uint32_t kUndo = 256;
    struct Undo {
        uint32_t q, old, w;
    } undo[kUndo];
    uint32_t nundo = 0;
    TraceStep* s;
    TraceStep* nx = nullptr;  // where the pass goes on after the turn
    uint32_t hv = 0, v, before;
    // What the passes so far settle: the run's words before the segment,
    // the turns, the times each segment ran on the exact way, the last
    // store's pc and the last load that changed its register. And the
    // pass's own: its turns (at most kPassTurns and within the caps), the
    // branches it took (nb, each taken one a bit of sig, the last the
    // lowest), its last store (0: none) and the last load that changed its
    // register (its step, value, value before and the words before its
    // segment; step null: none).
    constexpr uint32_t kPassTurns = 256;
    uint64_t wpos0 = 0, sig = 0, parm_w = 0;
    uint32_t pspc = 0, pt = 0, nb = 0;
    uint32_t vis[kTraceSegs] = {}, vis0[kTraceSegs];
    const TraceStep* parm = nullptr;
    uint32_t parm_v = 0, parm_o = 0;
    // The charges learned: from the credits cfix, each way's cycles (a way
    // at most 64 branches), and the passes by the values (V: the caps less
    // the room a pass needs up to its first turn back, which trace_at
    // leaves, and the turns a pass may take).
    psx_load_inline::Credits cfix;
    TraceWay ways[8];
    TraceValues V{};
    V.ways = ways;
    V.tlim = turn_cap - P.nseg;
    V.back_max = kPassTurns - P.nseg;
    V.slim = step_cap - P.max_steps;
    uint64_t& wpos = V.wpos;
    uint32_t& turns = V.turns;
    // The segments run by the values' passes of the ways learned, into vis.
    auto fold = [&]() {
        for (uint32_t i = 0; i < V.nways; ++i) {
            for (uint32_t k = 0; k < P.nseg; ++k)
                vis[k] += ways[i].passes * ways[i].vis[k];
            ways[i].passes = 0;
        }
    };
    uint64_t most = 0;    // the most cycles of a way learned
    bool capped = false;  // the run ended at a cap
pass_start:
    // Room for the pass up to its first turn back, whatever its way.
    if (turns > V.tlim || wpos - turns > V.slim) {
        capped = true;
        goto out;
    }
    // Passes by the values while the clock is below V.vlim: c holds cfix,
    // ways are learned and the most of them stays far from the next
    // service (0: not so).
    if (cyc < V.vlim) {
        V.cyc = cyc;
        const uint8_t res = trace_values(P, r, code_gen, V, nullptr);
        cyc = V.cyc;
        if (res == TV_LEFT)
            goto pass_start;
        if (res == TV_STOP)
            goto out;
    }
    wpos0 = wpos;
    std::memcpy(saved, r, sizeof saved);
    nundo = 0;
    sig = 0;
    nb = pt = pspc = 0;
    parm = nullptr;
    s = P.step;
    c0 = c;
    cyc0 = cyc;
    std::memcpy(vis0, vis, sizeof vis);
    goto* s->h;
    TR_OPS(e, E_CHARGE, E_NEXT)
    TR_ALL_LOADS(e, E_TIME, E_NEXT)
    TR_STORES(e, E_CHARGE, E_NEXT)
    TR_TRANSFERS(e, E_CHARGE, E_NEXT)
    // A turn with what it settles; a turn back round a loop inside the
    // pass first makes sure the rest fits, as the pass's start does for it.
et_back:
    if (pt + 1 > V.back_max || turns + pt + 1 > V.tlim || wpos + s->imm - (turns + pt + 1) > V.slim)
        goto undo_pass;
et_turn:
    c.batch_limit = 0;  // as the quiet turn leaves it
    ++vis[s->seg];
    ++pt;
    wpos += s->imm;
    if (s->pc)
        pspc = s->pc;
    s = nx;
    goto* s->h;
et_end:
    // Learned only from a pass far from the next service all the way (its
    // batch limits the soft one): from these credits, this way's cycles.
    V.vlim = 0;
    if (!same_credits(c, c0) || cyc + c.batch + PSX_CYC_BATCH_SOFT >= limit)
        goto pass_done;
    if (nb <= 64) {
        if (!V.nways || !same_credits(c0, cfix)) {
            fold();
            cfix = c0;
            V.nways = 0;
            V.lw = 0;
            most = 0;
        }
        uint32_t i = 0;
        while (i < V.nways && (ways[i].sig != sig || ways[i].nb != nb))
            ++i;
        if (i == V.nways && V.nways < 8) {
            TraceWay& w = ways[V.nways++];
            w.sig = sig;
            w.nb = nb;
            w.cycles = cyc - cyc0;
            w.spc = pspc;
            w.passes = 0;
            for (uint32_t k = 0; k < kTraceSegs; ++k)
                w.vis[k] = (uint16_t)(vis[k] - vis0[k]);
            most = w.cycles > most ? w.cycles : most;
        }
    }
    // The ways hold from c only where c is the credits they were learned
    // from (a pass of more branches learns nothing).
    if (V.nways && same_credits(c, cfix) && limit > c.batch + most + PSX_CYC_BATCH_SOFT)
        V.vlim = limit - (c.batch + most + PSX_CYC_BATCH_SOFT);
pass_done:
    ++V.passes;
    turns += pt;
    if (pspc)
        V.spc = pspc;
    if (parm) {
        V.arm_at = parm_w + parm->idx + 1;
        V.arm_rt = parm->rt;
        V.arm_v = parm_v;
        V.arm_o = parm_o;
        V.arm_pc = parm->pc;
    }
    goto pass_start;
h_bad:
    __builtin_unreachable();
undo_pass:
    while (nundo) {
        const Undo& u = undo[--nundo];
        std::memcpy(ram + u.q, &u.old, u.w);
    }
    std::memcpy(r, saved, sizeof saved);
    wpos = wpos0;
    c = c0;
    cyc = cyc0;
    std::memcpy(vis, vis0, sizeof vis);
out:
    fold();
    o.passes = V.passes;
    o.turns = turns;
    o.words = wpos;
    o.capped = capped;
    std::memcpy(o.visits, vis, sizeof vis);
    o.store_pc = V.spc;
    o.arm_at = V.arm_at;
    o.arm_rt = V.arm_rt;
    o.arm_v = V.arm_v;
    o.arm_o = V.arm_o;
    o.arm_pc = V.arm_pc;
}
#undef TR_TABLE
#undef TR_LBL4
#undef PLAIN_LABEL_ep
#undef PLAIN_LABEL_epl
#undef PLAIN_LABEL_vp
#undef PLAIN_LABEL_vpl
#undef TR_OPS
#undef TR_OP1
#undef TR_OPL
#undef TR_OP1_e
#undef TR_OPL_e
#undef TR_OP1_v
#undef TR_OPL_v
#undef TR_ALL_LOADS
#undef AS_IS
#undef SEXT16
#undef SEXT8
#undef TR_LOADS
#undef TR_LOAD_AT
#undef TR_STORES
#undef TR_STORE_AT
#undef TR_TRANSFERS
#undef TR_BRANCH
#undef E_NEXT
#undef V_NEXT
#undef E_CHARGE
#undef V_CHARGE
#undef E_TIME
#undef V_TIME

}  // namespace

// At a followed transfer's target t (its turn taken, the clock in L): the
// passes of the call loop whose head is t (see TraceProg) that the turns'
// checks cannot refuse, run and settled as the block path would leave them
// pass after pass. True when any pass ran (cpu->pc is t again).
__attribute__((noinline)) bool trace_at(CPUState* cpu, Locals& L, ChainLink* link, uint32_t t, uint32_t stop_addr)
{
    using namespace interp;
    const uint32_t phys = t & PSX_PHYS_MASK;
    Decoded* const table = s_pages[phys >> 12];
    Decoded& hd = table[(phys >> 2) & (kPageWords - 1)];
    const uint32_t* const gen = &g_dirty_ram_page_write_gen[(phys >> 12) & 2047];
    const uint32_t tag = *gen + 1;
    if (hd.gen != tag)
        return false;
    TraceProg& P = trace_for(&hd);
    if (P.hd != &hd || P.tag != tag || P.head != t) {
        if (!trace_build(P, &hd, t, tag)) {
            // Not asked again until the head's page is written (a part in
            // another page is taken as it was).
            hd.trace = 1;
            return false;
        }
    }
    if (!P.built)
        return false;
    // What only a call out changes: the load modes, the clock, the bus.
    if (s_ld_pend_armed || s_ld_in_delay_slot || g_ls_replay_active || g_pgxp_active || g_psx_icache_active < 0 ||
        !L.limit || !clock_plain() || !psx_load_inline::plain_modes())
        return false;
    if (P.stores && !(cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                      cpu->write_byte == psx_write_byte && !psx_bus_watched()))
        return false;
    for (uint32_t i = 0; i < P.npages; ++i)
        if (g_dirty_ram_page_write_gen[P.page_phys[i] & 2047] + 1 != P.page_tag[i]) {
            P.hd = nullptr;  // built again at the next arrival
            return false;
        }
    // Turns short of the maintenance check, steps short of the link's room
    // and the debug poll: room for a pass whatever its way.
    const PsxIrqQuietState& q0 = g_psx_irq_quiet;
    const uint32_t turn_cap = PSX_IRQ_MAINTENANCE_PERIOD - 1 - q0.fast_maintenance % PSX_IRQ_MAINTENANCE_PERIOD;
    const uint32_t by_room = link->room > link->words ? link->room - link->words - 1 : 0;
    const uint32_t by_poll = 4095 - ((link->insns + link->words) & 4095);
    const uint32_t step_cap = by_room < by_poll ? by_room : by_poll;
    if (turn_cap < P.nseg || step_cap < P.max_steps)
        return false;
    // The segments the block path would take as the trace does: held in
    // the i-cache, their evidence recorded, clear of the stop, where their
    // turns go ones they follow and a call's target one the call paths
    // would enter as local code. A way into any other is a way out.
    const int ic = g_psx_icache_active;
    bool ready[kTraceSegs + 2] = {};
    for (uint32_t i = 0; i < P.nseg; ++i) {
        const TraceSeg& g = P.seg[i];
        const uint32_t gp = g.pc & PSX_PHYS_MASK;
        bool ok = !(!(stop_addr & 3) && stop_addr >= g.pc && stop_addr < g.pc + 4 * g.len) &&
                  (ic <= 0 || icache_holds(g.pc, g.len)) &&
                  evidence_recorded(&g_dirty_ram_exec_pc_bitmap[(gp >> 7) & ~31u], (gp >> 2) & (kPageWords - 1),
                                    g.len);
        for (uint32_t u : g.to)
            ok = ok && !(u && (u == link->stop || (g_psx_bios_hle_hook && !psx_bios_hle_dispatch_quiet(u)) ||
                               !chain_local_free(link, u)));
        ready[i] = ok && !(g.call && (g_psx_func_override_hook || trampoline_acts_at(g.to[0]) ||
                                      !dirty_ram_word_looks_decodable(fetch_word(g.to[0]))));
    }
    if (!ready[0])
        return false;
    ready[kTraceSegs] = true;
    ready[kTraceSegs + 1] = false;
    TraceStep* const end = &P.step[kTraceWords + kTraceSegs];
    for (uint32_t i = 0; i < P.nseg; ++i) {
        const TraceSeg& g = P.seg[i];
        for (uint32_t j = 0; j < 2; ++j) {
            const uint32_t k = g.succ[j];
            P.step[g.xfer].next[j] = !ready[k] ? end + 1 : k == kTraceSegs ? end : &P.step[P.seg[k].first];
        }
    }
    // A turn's check falls before the next service: none may meet the last check's cycle.
    const uint64_t acc = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    if (q0.last_check_cycle >= L.cycles + acc && q0.last_check_cycle < L.limit + acc + 64)
        return false;
    psx_load_inline::Credits c;
    c.take(cpu);
    uint64_t cyc = L.cycles;
    TraceRun o;
    run_trace(P, cpu->gpr, c, cyc, L.limit, turn_cap, step_cap, gen, o);
    if (!o.passes) {
        if (!o.capped && ++P.misses == 8)
            hd.trace = 1;
        return false;
    }
    P.misses = 0;
    c.put(cpu);
    g_trace_passes += o.passes;
    const uint32_t pending0 = L.pending;
    L.cycles = cyc;
    L.pending += (uint32_t)o.words;
    L.counted += (uint32_t)o.words;
    link->words += (uint32_t)(o.words - o.turns);
    link->target = t;
    PsxIrqQuietState& q = g_psx_irq_quiet;
    q.path_entry += o.turns;
    (link->quiet == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none) += o.turns;
    q.fast_maintenance += o.turns;
    uint64_t n[6] = {};
    for (uint32_t i = 0; i < P.nseg; ++i)
        for (uint32_t k = 0; k < 6; ++k)
            n[k] += (uint64_t)o.visits[i] * P.seg[i].count[k];
    psx_hr_runtime_fast_loads[2] += n[0];
    g_psx_memory_width_stats.helper_access[0][0][1] += n[1];
    psx_hr_runtime_fast_loads[0] += n[2];
    g_psx_memory_width_stats.helper_access[1][0][2] += n[3];
    g_psx_memory_width_stats.helper_access[1][0][1] += n[4];
    g_psx_memory_width_stats.helper_access[1][0][0] += n[5];
    g_guest_store_count += n[3] + n[4] + n[5];
    if (o.store_pc)
        g_debug_last_store_pc = o.store_pc;
    if (o.arm_at) {
        // The last load that changed its register; a turn came after it.
        s_ld_pend_rt = o.arm_rt;
        s_ld_pend_val = o.arm_v;
        s_ld_pend_old = o.arm_o;
        s_ld_pend_seq = s_ld_step + pending0 + (uint32_t)o.arm_at;
        s_ld_pend_next = o.arm_pc + 4;
        s_ld_pend_armed = 0;
        s_ld_pend_age = 0;
    }
    g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
    cpu->pc = t;
    return true;
}

uint64_t g_poll_passes;

uint32_t s_poll_run;  // run_blocks calls with a link, for PollWatch::run

namespace {

// A poll loop: one or two blocks of one page, entered at the head of the
// one holding the loop's only load (aligned form), of plain operations, a
// conditional branch or J each with a plain or multiply/divide slot, every
// register it writes settled after one pass (written only from values the
// same every pass) but for up to three induction registers (one ADDIU of
// their own, read by branches alone). Nothing of the loop stores, and a
// load of RAM (or of I_STAT or GPUSTAT while its answer is kept) reads the
// same value each pass, since nothing writes either before a service.
struct PollShape {
    const Decoded* head = nullptr;
    uint32_t tag = 0;
    uint16_t i1 = 0, n1 = 0;  // the blocks: head index and words with branch and slot
    uint16_t i2 = 0, n2 = 0;  // (n2 0: one block)
    bool want1 = false, want2 = false;  // each branch taken on the way round
    bool word_load = false;
    uint16_t load_i = 0;  // the load's index in the page
    uint8_t ind = 0;
    uint8_t ind_reg[3] = {};
    uint16_t ind_pos[3] = {};  // the step's place in the pass
    uint32_t ind_step[3] = {};
};

PollShape s_poll_shapes[64];

inline PollShape& poll_shape_for(const Decoded* head)
{
    return s_poll_shapes[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 58];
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
    uint32_t loads = 0;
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
    if (!n1 || loads != 1)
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
            const uint32_t n2 = block(bi, more);
            if (!n2 || more)
                continue;
            uint32_t t2, f2;
            exits(bi, n2, &t2, &f2);
            if (t2 != head && f2 != head)
                continue;
            s.want1 = way == 0;
            s.i2 = (uint16_t)bi;
            s.n2 = (uint16_t)n2;
            s.want2 = t2 == head;
            found = true;
        }
        if (!found)
            return false;
    }
    // The registers, word by word round the loop; a load's register is
    // written after the next word read it (the load delay).
    uint32_t written = 0, read_first = 0, used = 0, stepped = 0, twice = 0, landing = 0;
    uint32_t branch_reads[2] = {};
    const Decoded* load_word = nullptr;
    const uint32_t total = s.n1 + s.n2;
    auto word_at = [&](uint32_t p) -> const Decoded& { return p < s.n1 ? table[s.i1 + p] : table[s.i2 + p - s.n1]; };
    for (uint32_t p = 0; p < total; ++p) {
        const Decoded& d = word_at(p);
        uint32_t reads, rd = 0;
        if (d.load) {
            reads = 1u << d.rs;
            load_word = &d;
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
    if (((written & ~ind) & read_first) || __builtin_popcount(ind) > 3 || landing)
        return false;
    for (uint32_t b = 0; b < 2; ++b) {
        const uint32_t m = branch_reads[b] & ind;
        if (__builtin_popcount(m) > 1)
            return false;
    }
    s.ind = 0;
    for (uint32_t p = 0; p < total; ++p) {
        const Decoded& d = word_at(p);
        if (d.br || d.load || d.muldiv || d.op == OP_NOP || !((ind >> d.rd) & 1))
            continue;
        s.ind_reg[s.ind] = d.rd;
        s.ind_pos[s.ind] = (uint16_t)p;
        s.ind_step[s.ind] = d.imm;
        ++s.ind;
    }
    s.word_load = load_word->load == 35;
    s.load_i = (uint16_t)(load_word - table);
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
                  A_SERVICES, A_REQ_OTHER, A_REQ_HOLD, A_REQ_OBS, A_BLOCKS, A_FAST0, A_FAST1, A_FAST2, A_INTERP, A_WIDTH };
struct PollSnap {
    uint64_t a[A_WIDTH + 12];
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
    std::memcpy(&a[A_WIDTH], g_psx_memory_width_stats.helper_access[0], 12 * sizeof(uint64_t));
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
    int stage = 0;  // 1: a state kept, 2: and a step
    PollSnap last;
    uint64_t step[A_WIDTH + 12];
    // Watches in a row that took nothing at miss_head (as of miss_tag), and
    // the visits left to pass by before it is watched again: a loop whose
    // passes never repeat (a poll the devices answer afresh each time) pays
    // the snapshots only now and then.
    const Decoded* miss_head = nullptr;
    uint32_t miss_tag = 0, misses = 0, skip = 0, backoff = 0;
};

PollWatch s_poll_watch;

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
    PollWatch& w = s_poll_watch;
    const Decoded* const h = &table[i];
    if (w.miss_head != h || w.miss_tag != tag) {
        w.miss_head = h;
        w.miss_tag = tag;
        w.misses = w.skip = w.backoff = 0;
    } else if (w.skip) {
        --w.skip;
        w.head = nullptr;  // watched afresh afterwards
        return false;
    }
    if (poll_ff_watch(cpu, L, link, table, i, tag, code, evidence, stop_addr, vbase, gen)) {
        w.misses = w.backoff = 0;
        return true;
    }
    if (++w.misses >= 32) {
        w.misses = 0;
        w.skip = 64u << w.backoff;
        w.backoff += w.backoff < 4;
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
    }
    PollWatch& w = s_poll_watch;
    if (w.head != &h || w.tag != tag || w.run != s_poll_run) {
        w.head = &h;
        w.tag = tag;
        w.run = s_poll_run;
        w.stage = 1;
        poll_snap(w.last, cpu, L, link, gen);
        return false;
    }
    PollSnap now;
    poll_snap(now, cpu, L, link, gen);
    uint64_t step[A_WIDTH + 12];
    for (uint32_t k = 0; k < A_WIDTH + 12; ++k)
        step[k] = now.a[k] - w.last.a[k];
    uint32_t ind_mask = 0;
    for (uint32_t m = 0; m < s.ind; ++m)
        ind_mask |= 1u << s.ind_reg[m];
    bool same = std::memcmp(now.eq, w.last.eq, sizeof now.eq) == 0 &&
                std::memcmp(now.ra, w.last.ra, sizeof now.ra) == 0;
    for (uint32_t k = 0; k < 32 && same; ++k)
        if (!((ind_mask >> k) & 1) && now.gpr[k] != w.last.gpr[k])
            same = false;
    for (uint32_t m = 0; m < s.ind && same; ++m)
        same = now.gpr[s.ind_reg[m]] - w.last.gpr[s.ind_reg[m]] == s.ind_step[m];
    const bool repeats = same && w.stage == 2 && std::memcmp(step, w.step, sizeof step) == 0;
    w.last = now;
    std::memcpy(w.step, step, sizeof step);
    w.stage = same ? 2 : 1;
    if (!repeats)
        return false;
    // A pass moves nothing of the devices but a kept poll of I_STAT or
    // GPUSTAT, and asks no service.
    const uint64_t D = step[A_CYCLES];
    const bool kept = step[A_KEPT] == 1;  // a kept poll of I_STAT or GPUSTAT
    if (!D || step[A_SERVICES] || step[A_REQ_OTHER] || step[A_REQ_HOLD] || step[A_REQ_OBS] || step[A_BLOCKS] ||
        step[A_CLOCK] != D ||
        (kept ? !s.word_load || step[A_MMIO] != 1 || step[A_REQ_MMIO] != 1 || step[A_SHADOW] > 1
              : step[A_KEPT] || step[A_MMIO] || step[A_REQ_MMIO] || step[A_SHADOW] || step[A_LIMIT] || step[A_SERVICE]))
        return false;
    // The load reads RAM, the scratchpad or the ROM, or I_STAT or GPUSTAT
    // for a kept poll (its base register is settled, so the address is the
    // pass's): anything else may count what a pass here does not track.
    const Decoded& ld = table[s.load_i];
    const uint32_t addr = cpu->gpr[ld.rs] + ld.imm, phys = addr & PSX_PHYS_MASK;
    const uint32_t width = ld.load == 35 ? 4 : ld.load == 33 || ld.load == 37 ? 2 : 1;
    if ((addr & (width - 1)) || addr >= 0xC0000000u ||
        (kept ? phys != 0x1F801070u && phys != 0x1F801814u
              : !(phys < PSX_RAM_REGION || phys - PSX_SCRATCH_BASE < PSX_SCRATCH_SIZE ||
                  phys - PSX_BIOS_BASE < PSX_BIOS_SIZE)))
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
    if (!kept)
        k = L.cycles + D < L.limit ? (L.limit - L.cycles - 1) / D - 1 : 0;
    const uint32_t to_maint = PSX_IRQ_MAINTENANCE_PERIOD - 1 - q.fast_maintenance % PSX_IRQ_MAINTENANCE_PERIOD;
    const uint32_t count = link->insns + link->words;
    const uint32_t to_poll = 4095 - (count & 4095);
    const uint32_t to_room = link->room - link->words;
    const uint64_t caps[3] = {to_maint / dfm, to_poll / dw, to_room / dw};
    for (uint64_t c : caps)
        k = c < k ? c : k;
    k = k > 1 ? k - 1 : 0;
    if (k)
        k = poll_branch_passes(s, table[s.i1 + s.n1 - 2], s.n1 - 2u, s.want1, cpu->gpr, k);
    if (k && s.n2)
        k = poll_branch_passes(s, table[s.i2 + s.n2 - 2], s.n1 + s.n2 - 2u, s.want2, cpu->gpr, k);
    // No transfer's check meets the last full check's cycle.
    if (q.last_check_cycle >= L.cycles && q.last_check_cycle - L.cycles <= (k + 2) * D)
        k = 0;
    if (k < 2)
        return false;
    if (kept && (k = psx_io_polls_kept(phys, (uint32_t)k, psx_cycle_count + D, (uint32_t)D)) == 0)
        return false;
    // Taken: each moving value by k steps (the clock's own plan and
    // counters by the clock, for polls).
    PollSnap& p = now;
    for (uint32_t a = 0; a < A_WIDTH + 12; ++a)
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
    if (kept) {
        // The clock's counters went by psx_io_polls_kept.
        const uint64_t io = g_psx_memory_width_stats.helper_access[0][2][2];
        std::memcpy(g_psx_memory_width_stats.helper_access[0], &p.a[A_WIDTH], 12 * sizeof(uint64_t));
        g_psx_memory_width_stats.helper_access[0][2][2] = io;
        L.limit = g_psx_cycle_fast_limit ? 0 : psx_next_service_cycle;
    } else {
        std::memcpy(g_psx_memory_width_stats.helper_access[0], &p.a[A_WIDTH], 12 * sizeof(uint64_t));
    }
    for (uint32_t m = 0; m < s.ind; ++m)
        cpu->gpr[s.ind_reg[m]] += (uint32_t)k * s.ind_step[m];
    g_poll_passes += k;
    // The next pass starts from the state k steps on.
    poll_snap(w.last, cpu, L, link, gen);
    return true;
}

// A run from pc with exec_block's contract; with a link, it also follows
// the transfers the dispatcher's turn would follow quietly, and goes on at
// their targets (the words it ran before a target are the link's).
inline __attribute__((always_inline)) int run_blocks(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out,
                                                     uint32_t more, uint32_t stop_addr, uint32_t* extra,
                                                     ChainLink* const link)
{
    if (!more || (s_ld_in_delay_slot | g_ls_replay_active) || g_psx_icache_active < 0 ||
        ((pc & PSX_PHYS_MASK) >= PSX_RAM_REGION && !rom_runs(pc)) || (pc & 3) || g_psx_gcs_recip_q16 != 0x10000u)
        return exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
    uint32_t* const r = cpu->gpr;
    // The page the run is in, and what the run reads of it.
    uint32_t page_phys = ~0u;
    Decoded* table = nullptr;
    const uint32_t* gen = nullptr;
    const uint8_t* code = nullptr;
    uint32_t* evidence = nullptr;
    uint32_t* evidence_page = nullptr;
    uint32_t evidence_page_bit = 0;
    uint32_t* evidence_word_mask = nullptr;
    // The clock and counts, kept across followed transfers (with the rest
    // of what the run carries over in the link).
    Locals L{};
    if (link) {
        ++s_poll_run;
        link->quiet = 0;
        link->free_vpage = ~0u;
        link->rest = link->live = false;
    }
    // The block's own, set at its entry below (the helpers read them
    // across the transfers the run follows).
    uint32_t end = 0, tag = 0;
    int icache = 0;
    bool rest = false;  // known at rest (false: not yet asked)
    bool armed = false;
    // Asked once until the next call out (across followed transfers too).
    int modes = -1;  // psx_load_inline::plain_modes() since the last call out (-1: not yet asked)
    int clock = -1;  // clock_plain() likewise
    int stores = -1;  // the default bus and nothing watching it (psx_bus_watched), likewise
    uint32_t store_page = ~0u;  // with stores: the last RAM page stored to that nothing watches
    bool go_on = true;
    uint32_t at = pc;
    // Words below clean_end were found in the i-cache with their evidence
    // set, all at once; that holds until a call out or a store into this
    // page. want_clean: the next word may look for such a stretch.
    uint32_t clean_end = 0;
    bool want_clean = true;
    // The word the dispatcher counts when the run returns: the first, or
    // the last one the exact step ran (the dispatcher counts each word it
    // runs after it ran, the fast path each further word of a run before).
    uint32_t uncounted = pc;
    // After a call out: the locals again, and whether the run may go on.
    auto reload = [&]() __attribute__((always_inline)) {
        if (link)
            link->quiet = 0;
        L.load();
        tag = *gen + 1;
        icache = g_psx_icache_active;
        armed = s_ld_pend_armed != 0;
        modes = clock = stores = -1;
        clean_end = 0;
        want_clean = true;
        // A run fetches only through the i-cache's tags (see record_and_fetch).
        return !g_ls_replay_active && icache >= 0;
    };
    auto plain = [&]() __attribute__((always_inline)) {
        if (clock < 0)
            clock = clock_plain();
        return clock != 0;
    };
    // Whether t's page is local code free of entries (the trampoline may
    // still act at t itself).
    auto local_free = [&](uint32_t t) __attribute__((always_inline)) {
        if (link && (t >> 12) == link->free_vpage && link->free_backend == psx_bios_active)
            return true;
        if (!local_free_page(t))
            return false;
        if (link && local_free_whole_page(t)) {
            link->free_vpage = t >> 12;
            link->free_backend = psx_bios_active;
        }
        return true;
    };
    // Whether a JAL or JALR at rest may run as a jump: no override, and a
    // callee the call paths would enter as local code.
    auto call_is_jump = [&](const Decoded& e, uint32_t t) __attribute__((always_inline)) {
        if (e.br == BR_JALR && e.rd != 31)
            return true;  // no call, a jump that links
        return !g_psx_func_override_hook && local_free(t) && !trampoline_acts_at(t) &&
               (e.br == BR_JALR || dirty_ram_word_looks_decodable(fetch_word(t)));
    };
    // Whether t may be a call loop's head (see trace_at): RAM code, cached,
    // not known to be none.
    auto trace_head = [&](uint32_t t) __attribute__((always_inline)) {
        const uint32_t p = t & PSX_PHYS_MASK;
        if (t >= 0xA0000000u || p >= g_psx_ram_size)
            return false;
        const Decoded* const tb = (p >> 12) == page_phys ? table : s_pages[p >> 12];
        return tb && tb[(p >> 2) & (kPageWords - 1)].trace != 1;
    };
    // After a transfer whose slot ran (the clock in L when live, else
    // committed), `steps` the dispatcher's count of this run (a branch and
    // its slot are one): where the dispatcher's turn would be quiet, that
    // turn here (the branch counted, the interrupt check's quiet outcome,
    // its record, the debug poll on its count), and pc set for the run at
    // the target.
    auto follow = [&](uint32_t steps, bool clock_live) __attribute__((always_inline)) {
        if (!link)
            return false;
        const uint32_t t = cpu->pc, w = link->words + steps;
        if (t == 0 || t == link->stop || (t & 3) || w >= link->room)
            return false;
        bool idle_turn = false;
        if (!link->quiet) {
            // What the run's entry and the dispatcher's turn test that only
            // a call out changes.
            if (g_psx_icache_active < 0 || g_psx_gcs_recip_q16 != 0x10000u || g_fntrace_pending_entry_phys ||
                !transfer_plain(s_ld_pend_armed, s_ld_in_delay_slot, g_ls_replay_active))
                return false;
            link->quiet = psx_irq_quiet_kind(cpu);
            // With the idle skip on, a turn whose idle note only restarts
            // its watch is quiet too, one turn at a time.
            if (!link->quiet && g_idle_skip_enabled <= 0)
                return false;
            idle_turn = !link->quiet;
        }
        if ((g_psx_bios_hle_hook && !psx_bios_hle_dispatch_quiet(t)) || !local_free(t))
            return false;
        const uint64_t check_now = psx_irq_check_now(clock_live ? L.cycles : psx_cycle_count);
        if (!psx_irq_checked_at(check_now, t) &&
            !(idle_turn ? psx_irq_quiet_idle_restart(cpu, check_now, t) : psx_irq_quiet_count(link->quiet)))
            return false;
        ++L.counted;
        g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
        link->words = w;
        link->target = t;
        if (!clock_live) {
            L.load();  // the clock moved on outside the locals
            modes = clock = stores = -1;
        }
        link->live = true;
        link->rest = rest;
        if (((link->insns + w) & 4095) == 0) {
            L.commit();
            debug_server_poll();
            modes = clock = stores = -1;
            link->rest = link->live = false;
            link->quiet = 0;
        }
        // A call loop's head (reached backwards, as a loop's head is): its passes at once.
        if (t <= pc && link->live && link->quiet && trace_head(t) && trace_at(cpu, L, link, t, stop_addr)) {
            rest = false;
            link->rest = false;
        }
        pc = t;
        more = link->room - link->words;
        if ((t & PSX_PHYS_MASK) >> 12 == page_phys) {
            const uint8_t* p = code + (t & 0xFFCu);
            insn = (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
        } else {
            insn = fetch_word(t);
        }
        *extra = 0;  // a transfer through the fast path sets none
        return true;
    };
    // Whether the words from at to the first transfer and its slot are all
    // in the i-cache with their evidence set; if so, clean_end past them.
    auto clean_from_here = [&]() __attribute__((always_inline)) {
        const uint32_t bi = (at >> 2) & (kPageWords - 1);
        Decoded& h = table[bi];
        const uint32_t n = h.span ? h.span : find_span(table, bi, tag, code);
        if (n < 2)
            return false;
        // The same words and epoch as a block entered here (see block_at).
        if (icache > 0 && !icache_holds_cached(h, at, n, g_psx_icache_epoch))
            return false;
        // Only when nothing is left to record: word by word, the record
        // may meet a call out in between.
        if (evidence && !evidence_recorded(evidence, bi, n))
            return false;
        clean_end = at + 4 * n;
        return true;
    };
    // The word's executed-code evidence, then its fetch through the i-cache
    // (a fill charges through the clock, so the locals go out first).
    auto record_and_fetch = [&]() __attribute__((always_inline)) {
        if (at < clean_end)
            return;
        if (want_clean) {
            want_clean = false;
            if (clean_from_here())
                return;
        }
        if (evidence) {
            uint32_t& w = evidence[(at >> 7) & 31];
            const uint32_t bit = 1u << ((at >> 2) & 31);
            if (!(w & bit)) {
                w |= bit;
                *evidence_page |= evidence_page_bit;
                *evidence_word_mask |= 1u << ((at >> 7) & 31);
            }
        }
        if (icache > 0 && g_psx_icache_tv[(at & 0xFFCu) >> 2] != at) {
            L.commit();
            psx_icache_fetch_miss(cpu, at);
            go_on = reload();
        }
    };
    // The block at head (this page, gen current) when its descriptor
    // vouches for running it at once: its branch reached within `room`
    // words and short of stop_addr, its words charged short of the next
    // service, a JR's target aligned, all its words in the i-cache (ic and
    // epoch: the i-cache's state and epoch), their evidence recorded. Null
    // otherwise, with nothing done.
    auto block_at = [&](uint32_t head, uint32_t room, uint32_t tag_now, int ic,
                        uint64_t epoch) __attribute__((always_inline)) -> Decoded* {
        const uint32_t bi = (head >> 2) & (kPageWords - 1);
        Decoded& bh = table[bi];
        if (bh.gen != tag_now || !(plain_op(bh.op) || bh.br))
            return nullptr;
        if (!bh.blk)
            describe_block(table, bi, tag_now, code);
        const uint32_t bl = bh.blk;
        if (bl < 2)
            return nullptr;
        const uint32_t bn = bl - 2;
        // A block that links is the chain's or the word path's (which asks
        // whether a call reduces to a jump).
        if (bh.call)
            return nullptr;
        if (bn > room || (!(stop_addr & 3) && stop_addr > head && stop_addr <= head + 4 * bn) ||
            L.cycles + bl >= L.limit)
            return nullptr;
        const Decoded& bb = table[bi + bn];
        if (bb.br == BR_JR && (r[bb.rs] & 3))
            return nullptr;
        if (ic > 0 && !icache_holds_cached(bh, head, bl, epoch))
            return nullptr;
        // Set bits stay set until a clear, so the check is the record.
        if (evidence && !evidence_recorded(evidence, bi, bl))
            record_run_evidence(evidence, evidence_page, evidence_page_bit, evidence_word_mask, head, bl);
        return &bh;
    };
    // Whether run_ls may run: the load modes and the clock plain, a
    // service planned, no precision tracking (asked once until a call out).
    auto ls_ready = [&]() __attribute__((always_inline)) {
        if (modes < 0)
            modes = psx_load_inline::plain_modes();
        return modes && L.limit && !g_pgxp_active && plain();
    };
    // Up to n words of plain operations, loads and stores from `at` (no
    // load in flight, the words held in the i-cache, ls_ready): each
    // charged, counted, given the load delay and its evidence as the
    // word-by-word path below would, without its per-word choices. A word
    // that would call out or raise (a load outside RAM, the scratchpad and
    // the ROM, a charge that reaches the next service, a store the bus or
    // its page watches, a store over a word held decoded in the running
    // page, a misaligned address) is left to that path, with everything as
    // it would be before the word. Returns the words run.
    // Whether the stretch of n words from `at` (its head) may loop inside
    // run_ls_words (see LsLoop): it ends at a branch back onto its head with
    // a plain slot, inside the run, and what the transfer path, follow,
    // next_block and the main loop would ask at each pass has the same
    // answer at every pass but for the counts, the clock and the branch,
    // which run_ls_words asks itself. lb is filled when so.
    auto ls_loop = [&](uint32_t n, LsLoop& lb) __attribute__((always_inline)) -> bool {
        const uint32_t head = at;
        if (!link || (!link->quiet && g_idle_skip_enabled <= 0) || s_ld_in_delay_slot || g_psx_bios_hle_hook)
            return false;
        const Decoded& hm = table[(head >> 2) & (kPageWords - 1)];
        if (hm.ls_loop == 1 && hm.ls_loop_n == n)
            return false;  // the page's words say no
        return ls_loop_fill(table, tag, code, link, head, n, end, stop_addr, pc, icache, L.cycles, L.limit, lb,
                            link->quiet ? nullptr : cpu);
    };
    // Whether the n words from at may run in run_ls though clean_end does
    // not cover them: held in the i-cache, with evidence still to record
    // (*record: run_ls_words records what it runs).
    auto ls_held = [&](uint32_t n, bool* record) __attribute__((always_inline)) -> bool {
        if (!want_clean)
            return false;
        want_clean = false;
        if (clean_from_here() && at + 4 * n <= clean_end)
            return true;
        if (!evidence || (icache > 0 && !icache_holds(at, n)))
            return false;
        *record = true;
        return true;
    };
    // Whether run_ls ran any word (it may have looped back onto its head
    // and stopped there, its words then counting from the head).
    auto run_ls = [&](uint32_t n, bool record) __attribute__((always_inline)) -> bool {
        if (stores < 0) {
            stores = cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                     cpu->write_byte == psx_write_byte && !psx_bus_watched();
            store_page = ~0u;
        }
        Decoded& h = table[(at >> 2) & (kPageWords - 1)];
        bool by_address = false;
        LsLoop lb;
        const bool may_loop = ls_loop(n, lb);
        const uint32_t ran = run_ls_words(cpu, &h, n, at, L.cycles, L.limit, s_ld_step + L.pending, gen,
                                          (stores != 0 ? LS_STORES : 0u) | (record ? LS_RECORD : 0u), store_page,
                                          &by_address, may_loop ? &lb : nullptr);
        const uint32_t k = ran & ~LS_OWN_STORE;
        // Left at its first word for where that word goes (an I/O port, a
        // watched page, code): a stretch is not tried from here again
        // until the page is written, as that rarely changes.
        if (!k && by_address)
            h.lsrun = 1;
        else if (k && page_phys >= kRegionPages)
            ls_retry_for(&h).gap = 0;  // ran: a later mark starts over
        const bool looped = may_loop && lb.passes;
        if (looped) {
            // What the passes before the last left, as the transfer path,
            // follow and next_block leave them: the first stretch, then for
            // each turn the branch and its slot, the turn and the stretch again.
            const uint32_t P = lb.passes, head = at;
            L.pending += n + 2 * P + (P - 1) * n;
            L.counted += (at == uncounted ? n - 1 : n) + 3 * P + (P - 1) * (n - 1);
            PsxIrqQuietState& q = g_psx_irq_quiet;
            q.path_entry += P;
            (link->quiet == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none) += P;
            q.fast_maintenance += P;
            if (lb.idle) {
                // The last turn's check and idle note (each one's record replaced the one before).
                const uint64_t now = lb.idle_at + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
                q.last_check_pc = head;
                q.last_check_cycle = now;
                psx_idle_note_restart_at(head, now, lb.idle_stores);
            }
            g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
            link->words = lb.w;
            link->target = head;
            link->rest = link->live = false;
            cpu->pc = head;
            pc = head;
            more = link->room - lb.w;
            const uint8_t* p = code + (head & 0xFFCu);
            insn = (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
            *extra = 0;
            const uint32_t page_end = (pc | 0xFFFu) + 1;
            end = (uint64_t)pc + 4ull * ((uint64_t)more + 1) < page_end ? pc + 4 * (more + 1) : page_end;
            if (!(stop_addr & 3) && stop_addr > pc && stop_addr < end)
                end = stop_addr;
            L.commit();
            icache = g_psx_icache_active;
            rest = false;
            go_on = true;
            uncounted = head;
            clean_end = head + 4 * (n + 2);
            want_clean = false;
            L.pending += k;
            L.counted += k ? k - 1 : 0;
        } else {
            L.pending += k;
            L.counted += k && at == uncounted ? k - 1 : k;
        }
        if (ran & LS_OWN_STORE) {
            // This page's evidence was cleared: the words after the run record again.
            clean_end = 0;
            want_clean = true;
        }
        at += 4 * k;
        return k || looped;
    };
    // At a followed transfer's target: a poll loop's head may take passes at once (poll_ff).
    auto poll_arrival = [&]() __attribute__((always_inline)) {
        // (Not on an idle-skip turn: the passes would each owe the idle note.)
        if (((pc & PSX_PHYS_MASK) >> 12) != page_phys || !link->live || (!link->quiet && g_idle_skip_enabled > 0))
            return;
        const uint32_t i = (pc >> 2) & (kPageWords - 1);
        const Decoded& ph = table[i];
        if (__builtin_expect(ph.poll == 1, 1) || ph.gen != *gen + 1 || s_ld_in_delay_slot)
            return;
        if (poll_ff(cpu, L, link, table, i, *gen + 1, code, evidence, stop_addr, pc & ~0xFFFu, *gen))
            more = link->room - link->words;
    };
next_block:
    poll_arrival();
    // A followed transfer into a block of plain operations ending at a
    // plain-slotted branch in the same page, with the clock live and at
    // rest: the block's descriptor answers what the entry below works out,
    // and its words run and count at once. Anything else (and any word the
    // descriptor cannot vouch for) goes the long way, with nothing done.
    while (link && link->live && link->rest && ((pc & PSX_PHYS_MASK) >> 12) == page_phys) {
        const uint32_t i = (pc >> 2) & (kPageWords - 1);
        const uint32_t t0 = *gen + 1;
        // No load in flight or slot open, and the i-cache's state: all as
        // they stay until a call out.
        const int ic = g_psx_icache_active;
        const uint64_t epoch = g_psx_icache_epoch;
        if (s_ld_pend_armed || s_ld_in_delay_slot || ic < 0)
            break;
        Decoded* const hp = block_at(pc, more, t0, ic, epoch);
        if (!hp)
            break;
        Decoded& h = *hp;
        const uint32_t len = h.blk, n = len - 2, br_at = pc + 4 * n;
        const Decoded& b = table[i + n];
        if (n)
            run_plain(&h, n, r);
        uint32_t target;
        const bool taken = branch_taken(b, r, br_at, &target);
        // As the stretch, the branch and its slot would count one by one.
        L.pending += len;
        L.counted += len - 1;
        L.cycles += len;
        const Decoded& slot = table[i + n + 1];
        run_op(slot, r);
        cpu->pc = taken ? target : br_at + 8;
        rest = true;
        if (!follow(n + 1, true)) {
            L.commit();
            *extra = n;
            *next_out = br_at + 4;
            return 1;
        }
        poll_arrival();
        if (!link->live || !link->quiet || ((pc & PSX_PHYS_MASK) >> 12) != page_phys)
            continue;
        // From here, block after block of this page as the descriptors
        // vouch for them: until one leaves the page segment, nothing but
        // their own words runs, so what the dispatcher's turn reads stays
        // as it is, but for the counts, the clock, the room left and the
        // interrupt check's maintenance and last cycle. Those are kept
        // here, and each transfer's turn is the quiet outcome's counters,
        // committed together.
        PsxIrqQuietState& q = g_psx_irq_quiet;
        const uint64_t now_extra = g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
        // A transfer's check falls in [first, L.limit + now_extra): none may meet the last one's cycle.
        const uint64_t first = L.cycles + 2 + now_extra;
        if (q.last_check_cycle >= first && q.last_check_cycle < L.limit + now_extra)
            continue;
        // Not a block head (or not one yet to describe): nothing to chain.
        const Decoded& nh = table[(pc >> 2) & (kPageWords - 1)];
        if (nh.gen != t0 || nh.blk == 1 || (!nh.blk && !(plain_op(nh.op) || nh.br)))
            continue;
        PageChain c;
        c.table = table;
        c.code = code;
        c.evidence = evidence;
        c.evidence_page = evidence_page;
        c.evidence_page_bit = evidence_page_bit;
        c.evidence_word_mask = evidence_word_mask;
        c.epoch = epoch;
        c.limit = L.limit;
        c.tag = t0;
        c.ic = ic;
        c.stop_addr = stop_addr;
        c.link_stop = link->stop;
        c.room = link->room;
        c.insns0 = link->insns;
        c.vpage = pc >> 12;
        c.cycles = L.cycles;
        c.w = link->words;
        c.fm = q.fast_maintenance;
        c.head = pc;
        chain_page(c, r, cpu);
        L.cycles = c.cycles;
        const uint32_t room = c.room, w = c.w, fm = c.fm, passes = c.passes, words = c.words, head = c.head;
        const uint32_t leave_n = c.leave_n, leave_len = c.leave_len;
        if (passes) {
            L.pending += words;
            L.counted += words;  // each block's words and its branch
            g_psx_cyc_batch_limit = 0;
            q.path_entry += passes;
            (link->quiet == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none) += passes;
            q.fast_maintenance = fm;
            g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
            link->words = w;
            link->target = head;
            pc = head;
            more = room - w;
            const uint8_t* p = code + (pc & 0xFFCu);
            insn = (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
        }
        if (leave_len) {
            L.pending += leave_len;
            L.counted += leave_len - 1;
            if (!follow(leave_n + 1, true)) {
                L.commit();
                *extra = leave_n;
                *next_out = pc + 4 * leave_n + 4;
                return 1;
            }
            poll_arrival();
        }
    }
    const uint32_t phys0 = pc & PSX_PHYS_MASK;
    if ((phys0 >> 12) != page_phys) {
        table = phys0 < PSX_RAM_REGION ? page_table(phys0) : rom_page(phys0, &gen, &code);
        if (!table) {
            L.commit();
            return exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
        }
        page_phys = phys0 >> 12;
        if (phys0 >= PSX_RAM_REGION) {
            evidence = evidence_page = evidence_word_mask = nullptr;  // ROM keeps none
            evidence_page_bit = 0;
        } else {
            const uint32_t canon = phys0 & g_psx_ram_mask;
            gen = &g_dirty_ram_page_write_gen[(canon >> 12) & 2047];
            code = g_psx_ram + (canon & ~0xFFFu);
            // The page's executed-code evidence words (none past the end of RAM).
            evidence = phys0 < g_psx_ram_size ? &g_dirty_ram_exec_pc_bitmap[(phys0 >> 7) & ~31u] : nullptr;
            evidence_page = &g_dirty_ram_exec_page_bitmap[phys0 >> 17];
            evidence_page_bit = 1u << ((phys0 >> 12) & 31);
            evidence_word_mask = &g_dirty_ram_exec_word_mask[(phys0 >> 12) & 2047];
        }
    }

    // The run stops at the page end, after `more` words beyond the first,
    // or at stop_addr, whichever comes first.
    const uint32_t page_end = (pc | 0xFFFu) + 1;
    end = (uint64_t)pc + 4ull * ((uint64_t)more + 1) < page_end ? pc + 4 * (more + 1) : page_end;
    if (!(stop_addr & 3) && stop_addr > pc && stop_addr < end)
        end = stop_addr;

    tag = *gen + 1;
    if (link && link->live) {
        // Counts carried into a run are only safe where its first word
        // cannot hand the run back untouched: a plain operation or a transfer.
        const Decoded& head = table[(pc >> 2) & (kPageWords - 1)];
        if (head.gen != tag || !(plain_op(head.op) || head.br))
            L.commit();
    } else {
        L.load();
    }
    icache = g_psx_icache_active;
    rest = link && link->rest;
    if (link)
        link->rest = link->live = false;
    armed = s_ld_pend_armed != 0;
    go_on = true;
    at = uncounted = pc;
    clean_end = 0;
    want_clean = true;

    for (;;) {
        Decoded& e = table[(at >> 2) & (kPageWords - 1)];
        if (e.gen != tag) {
            const uint8_t* p = code + (at & 0xFFCu);
            e = decode_at(p, tag);
        }
        const bool first = at == pc;
        if (plain_op(e.op) && !armed && e.run != 1) {
            // A stretch of plain operations that fits before the next
            // service, all in the i-cache: nothing in it can call out, so
            // it is charged and counted at once.
            if (!rest)
                rest = run_at_rest(cpu, L, plain());
            uint32_t n = e.run ? e.run : count_run(table, (at >> 2) & (kPageWords - 1), tag, code);
            const uint32_t left = (end - at) >> 2;
            n = n < left ? n : left;
            const bool clean = at + 4 * n <= clean_end;
            if (rest && n > 1 && L.cycles + n < L.limit && (icache <= 0 || clean || icache_holds(at, n))) {
                if (evidence && !clean)
                    record_run_evidence(evidence, evidence_page, evidence_page_bit, evidence_word_mask, at, n);
                run_plain(&e, n, r);
                L.pending += n;
                L.counted += at == uncounted ? n - 1 : n;
                L.cycles += n;
                at += 4 * n;
                if (at == end)
                    break;
                continue;
            }
        }
        if (!armed) {
            // A stretch of plain operations, loads and stores, all held and
            // recorded: run_ls takes as many of its words as it can.
            if (!e.lsrun || (e.lsrun == 1 && e.lsop != LS_NONE && page_phys >= kRegionPages && ls_retry_due(&e)))
                count_ls_run(table, (at >> 2) & (kPageWords - 1), tag, code);
            if (e.lsop != LS_NONE && e.lsrun >= 2) {
                const uint32_t left = (end - at) >> 2;
                const uint32_t n = e.lsrun < left ? e.lsrun : left;
                bool record = false;
                // ROM keeps no evidence, so its words need only be held
                // (a stretch longer than a span finds no clean block).
                if (n >= 2 && ls_ready() &&
                    (at + 4 * n <= clean_end || ls_held(n, &record) ||
                     (!evidence && page_phys >= kRegionPages && (icache <= 0 || icache_holds(at, n)))) &&
                    run_ls(n, record)) {
                    rest = false;
                    armed = s_ld_pend_armed != 0;
                    if (at == end)
                        break;
                    continue;
                }
            }
        }
        if (!armed && e.op > OP_STEP) {
            // An inline operation with no load in flight.
            if (traps(e, r)) {
                if (first)
                    return exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
                break;
            }
            if (!rest)
                rest = run_at_rest(cpu, L, plain());
            ++L.pending;
            L.counted += at == uncounted ? 0 : 1;
            record_and_fetch();
            if (rest && L.cycles + 1 < L.limit) {
                ++L.cycles;
            } else if (rest || !plain() || !credit_step(cpu, L, e.named)) {
                L.commit();
                fast_charge(cpu, e.word);
                go_on = reload();
                rest = false;
            }
            run_op(e, r);
            at += 4;
            if (at == end || !go_on)
                break;
            continue;
        }
        // The word right after a load whose value is pending sees the
        // register as it was before the load, as the exact step hides it,
        // and gets the loaded value after it ran unless it wrote the
        // register itself. A word that names neither cannot tell: the value
        // stays in place (lazy) and is hidden only before a call out, which
        // may see the state the exact step leaves.
        uint32_t hidden = 0, hidden_seq = 0;
        bool lazy = false;
        Kind kind = K_OTHER;
        if (armed || e.op == OP_STEP) {
            if (e.kind != K_OTHER && !((r[e.rs] + e.imm) & e.align) && !(e.kind == K_LOAD && g_pgxp_active))
                kind = (Kind)e.kind;
            if (armed) {
                if (kind != K_OTHER && !g_pgxp_active && s_ld_pend_age == LD_ARMED && same_pc(at, s_ld_pend_next) &&
                    r[s_ld_pend_rt] == s_ld_pend_val) {
                    hidden = s_ld_pend_rt;
                    hidden_seq = s_ld_pend_seq;
                    if ((e.names >> hidden) & 1) {
                        r[hidden] = s_ld_pend_old;
                        s_ld_pend_age = LD_HIDING;
                    } else {
                        lazy = true;
                    }
                    // The overflow, and the alignment of the address the word
                    // sees: its base may be the register just hidden.
                    if (traps(e, r) || ((r[e.rs] + e.imm) & e.align)) {
                        if (!lazy) {
                            r[hidden] = s_ld_pend_val;
                            s_ld_pend_age = LD_ARMED;
                        }
                        hidden = 0;
                        lazy = false;
                        kind = K_OTHER;
                    }
                } else {
                    kind = K_OTHER;
                }
            }
        }
        if (kind != K_OTHER) {
            // Before anything that calls out: the register hidden as the exact step hides it.
            auto hide_now = [&]() __attribute__((always_inline)) {
                if (lazy) {
                    r[hidden] = s_ld_pend_old;
                    s_ld_pend_age = LD_HIDING;
                    lazy = false;
                }
            };
            // The fast step's order: counted, evidence, fetch, the cycle
            // (one at rest, else under the load-use credits), the operation.
            // A load charges under the credits either way, and is not at rest after.
            if (!rest && kind != K_LOAD)
                rest = run_at_rest(cpu, L, plain());
            ++L.pending;
            L.counted += at == uncounted ? 0 : 1;
            if (lazy && icache > 0 && g_psx_icache_tv[(at & 0xFFCu) >> 2] != at)
                hide_now();
            record_and_fetch();
            bool writes = false;  // the word writes the hidden register
            uint32_t before = 0;  // a load: its register before
            if (kind == K_LOAD) {
                // Its cycle, credits and read charge are the load's own.
                const uint32_t rt = e.rt, addr = r[e.rs] + e.imm, deps = 1u << e.rs;
                before = r[rt];
                if (modes < 0)
                    modes = psx_load_inline::plain_modes();
                uint32_t v = 0;
                bool done = false;
                if (modes) {
                    if (e.load == 35)
                        done = psx_load_inline::load_plain<4>(cpu, addr, rt, deps, L.cycles, &v);
                    else if (e.load == 33 || e.load == 37)
                        done = psx_load_inline::load_plain<2>(cpu, addr, rt, deps, L.cycles, &v);
                    else
                        done = psx_load_inline::load_plain<1>(cpu, addr, rt, deps, L.cycles, &v);
                }
                if (!done) {
                    hide_now();
                    L.commit();
                    const uint64_t io_mark = psx_io_load_mark();
                    if (e.load == 35)
                        v = psx_cyc_load_word_inline(cpu, addr, rt, deps);
                    else if (e.load == 33 || e.load == 37)
                        v = psx_cyc_load_half_inline(cpu, addr, rt, deps);
                    else
                        v = psx_cyc_load_byte_inline(cpu, addr, rt, deps);
                    if (psx_io_load_kept(io_mark)) {
                        // A poll the devices' kept answers covered: only the
                        // clock and its plan moved.
                        L.load();
                        armed = s_ld_pend_armed != 0;
                    } else {
                        go_on = reload() && go_on;
                    }
                }
                r[rt] = e.load == 32 ? (uint32_t)(int32_t)(int8_t)v : e.load == 33 ? (uint32_t)(int32_t)(int16_t)v : v;
                r[0] = 0;
                writes = rt == hidden;
                rest = false;
            } else {
                // The word's cycle: one at rest, else under the credits;
                // through the clock when it reaches the next service.
                if (rest && L.cycles + 1 < L.limit) {
                    ++L.cycles;
                } else if (rest || !plain() || !credit_step(cpu, L, e.named)) {
                    hide_now();
                    L.commit();
                    fast_charge(cpu, e.word);
                    go_on = reload() && go_on;
                    rest = false;
                }
                if (kind == K_OP) {
                    run_op(e, r);
                    writes = e.rd == hidden;
                } else if (kind == K_STORE) {
                    const uint32_t addr = r[e.rs] + e.imm, v = r[e.rt];
                    g_debug_last_store_pc = at;
                    // Which pages are watched changes only through a call
                    // out, so the last unwatched page stored to is kept.
                    const uint32_t p = psx_store_inline::ram_offset(addr);
                    if (stores < 0 && p != ~0u) {
                        stores = cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                                 cpu->write_byte == psx_write_byte && !psx_bus_watched();
                        store_page = ~0u;
                    }
                    if (stores > 0 && p != ~0u &&
                        ((p >> 12) == store_page ||
                         (!psx_store_inline::page_watched(p) && ((void)(store_page = p >> 12), true)))) {
                        // A RAM store that nothing watches calls nothing:
                        // only the decoded words of its page may be stale.
                        if (e.store == 4)
                            psx_store_inline::put<4>(p, v);
                        else if (e.store == 2)
                            psx_store_inline::put<2>(p, v);
                        else
                            psx_store_inline::put<1>(p, v);
                        if (&g_dirty_ram_page_write_gen[p >> 12] == gen) {
                            // This page: its evidence cleared, and its words
                            // stale if the store met one of them.
                            tag = *gen + 1;
                            clean_end = 0;
                            want_clean = true;
                        }
                    } else {
                        // Through the bus entry points with every local
                        // committed: it may run a device service, watch the
                        // bus, write this page or leave by longjmp.
                        hide_now();
                        L.commit();
                        // A device register: the decoder at once, unless
                        // the bus is watched or a callback of its own is set.
                        if (p == ~0u && psx_io_store_aligned(addr, e.store) &&
                            (e.store == 4   ? cpu->write_word == psx_write_word
                             : e.store == 2 ? cpu->write_half == psx_write_half
                                            : cpu->write_byte == psx_write_byte) &&
                            psx_cpu_store_io(addr, v, e.store)) {
                        } else if (e.store == 1)
                            psx_cpu_store_byte(cpu, addr, v);
                        else if (e.store == 2)
                            psx_cpu_store_half(cpu, addr, v);
                        else
                            cpu->write_word(addr, v);
                        go_on = reload() && go_on;
                        rest = false;
                    }
                } else {
                    // As the fast step orders them: a product or quotient
                    // before its latency, a move from HI/LO after its wait.
                    const bool move_from = e.muldiv == 16 || e.muldiv == 18;
                    if (!move_from)
                        interp::muldiv_apply(cpu, e.muldiv, e.rs, e.rt, e.rd);
                    if (!run_muldiv(cpu, L, e, plain())) {
                        hide_now();
                        L.commit();
                        if (move_from)
                            psx_muldiv_stall(cpu);
                        else
                            psx_muldiv_set(cpu, interp::muldiv_latency(e.muldiv, r[e.rs]));
                        go_on = reload() && go_on;
                        rest = false;
                    }
                    if (move_from)
                        interp::muldiv_apply(cpu, e.muldiv, e.rs, e.rt, e.rd);
                    writes = move_from && e.rd == hidden;
                }
            }
            if (hidden && s_ld_pend_armed && s_ld_pend_age == (lazy ? LD_ARMED : LD_HIDING) &&
                s_ld_pend_seq == hidden_seq) {
                if (!writes)
                    r[hidden] = s_ld_pend_val;
                s_ld_pend_armed = 0;
                s_ld_pend_age = 0;
                r[0] = 0;
            }
            if (kind == K_LOAD && r[e.rt] != before) {
                // Armed only when the register changes, as the exact step arms it.
                s_ld_pend_armed = 1;
                s_ld_pend_rt = e.rt;
                s_ld_pend_val = r[e.rt];
                s_ld_pend_old = before;
                s_ld_pend_seq = s_ld_step + L.pending;
                s_ld_pend_next = at + 4;
                s_ld_pend_age = LD_ARMED;
            }
            if (hidden || kind == K_LOAD)
                armed = s_ld_pend_armed != 0;
        } else if (e.op >= OP_STEP) {
            // The fast path's own step: stores, HI/LO, MULT/DIV, loads, and
            // whatever runs while a load is in flight or the credits are live.
            L.commit();
            const int ran = fast_step(cpu, at, e.word, rest, at != uncounted);
            go_on = reload();
            if (!ran) {
                if (first)
                    return exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
                // The exact step, as the dispatcher's next turn would run
                // it (a load while one is in flight, a reader of the
                // pending register, an overflow): loads, stores and the
                // plain operations neither refuse nor touch COP0.
                ++L.counted;
                L.commit();
                uint32_t ignored = 0;
                const int transferred = exec_one_fetched(cpu, at, e.word, &ignored);
                go_on = reload();
                rest = false;
                uncounted = at;
                if (transferred) {
                    *extra = (at - pc) / 4;
                    return transferred;
                }
            } else {
                rest = ran == 3;
            }
        } else {
            if (e.br && !s_ld_in_delay_slot && (at & 0xFFFu) != 0xFFCu) {
                // With a slot that runs inline, the branch and its slot
                // charge one cycle each at rest, else under the credits, and
                // call nothing; in a load's slot, the load lands before the
                // branch's slot runs.
                Decoded& slot = table[((at + 4) >> 2) & (kPageWords - 1)];
                if (slot.gen != tag) {
                    const uint8_t* p = code + ((at + 4) & 0xFFCu);
                    slot = decode_at(p, tag);
                }
                if (!rest)
                    rest = run_at_rest(cpu, L, plain());
                uint32_t target;
                const uint32_t hide = armed ? transfer_hidden(e, r, at) : 0;
                if (hide)
                    r[hide] = s_ld_pend_old;
                const bool taken = branch_taken(e, r, at, &target);
                if (hide)
                    r[hide] = s_ld_pend_val;
                // A call links before its slot, which must not trap then.
                const bool links = e.br >= BR_JAL;
                // A HI/LO or MULT/DIV slot: its wait or latency as its own word has it.
                const bool md = slot.kind == K_MULDIV;
                if ((slot.op > OP_STEP || (md && muldiv_slot_inline(cpu, L, slot, rest || plain()))) &&
                    (!armed || hide) && !((e.br == BR_JR || e.br == BR_JALR) && (target & 3)) &&
                    !traps(slot, r) && transfer_fits(L, rest) && (rest || plain()) &&
                    (icache == 0 || at + 8 <= clean_end ||
                     (g_psx_icache_tv[(at & 0xFFCu) >> 2] == at &&
                      g_psx_icache_tv[((at + 4) & 0xFFCu) >> 2] == at + 4)) &&
                    (!links || ((plain_op(slot.op) || md) && call_is_jump(e, target)))) {
                    L.pending += 2;
                    // The branch is the dispatcher's to count, the slot and
                    // the run's first word (when that is not the branch) ours.
                    L.counted += at == uncounted ? 1 : 2;
                    if (evidence && at + 8 > clean_end)
                        record_run_evidence(evidence, evidence_page, evidence_page_bit, evidence_word_mask, at, 2);
                    transfer_charge(cpu, L, e, slot, rest);
                    if (hide) {
                        s_ld_pend_armed = 0;
                        s_ld_pend_age = 0;
                        armed = false;
                    }
                    if (links)
                        r[e.rd] = at + 8;
                    if (md) {
                        run_muldiv_slot(cpu, L, slot);
                    } else {
                        run_op(slot, r);
                    }
                    cpu->pc = taken ? target : at + 8;
                    if (follow((at - pc) / 4 + 1, true))
                        goto next_block;
                    L.commit();
                    *extra = first ? 0 : (at - pc) / 4;
                    *next_out = at + 4;
                    return 1;
                }
            }
            if (first) {
                L.commit();  // counts a followed transfer carried in
                const int transferred = exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
                rest = false;
                if (link)
                    link->quiet = 0;
                if (transferred == 1 && follow(1, false))
                    goto next_block;
                return transferred;
            }
            // A branch or jump: the dispatcher would run it next; the words
            // before it are counted first, as it would count them.
            if (!fast_transfer_ready(cpu, at, e.word))
                break;
            ++L.counted;  // the first word, which the dispatcher would have counted by now
            L.commit();
            uint32_t ignored = 0;
            const int transferred = exec_fast(cpu, at, e.word, next_out, 0, stop_addr, &ignored);
            rest = false;
            if (link)
                link->quiet = 0;
            if (transferred == 1 && follow((at - pc) / 4 + 1, false))
                goto next_block;
            *extra = (at - pc) / 4;
            return transferred;
        }
        at += 4;
        if (at == end || !go_on)
            break;
    }
    L.commit();
    *extra = (at - pc) / 4 - 1;
    *next_out = at;
    return 0;
}

}  // namespace

int exec_block(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more, uint32_t stop_addr,
               uint32_t* extra)
{
    return run_blocks(cpu, pc, insn, next_out, more, stop_addr, extra, nullptr);
}

int exec_chain(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more, uint32_t stop_addr,
               uint32_t* extra, ChainLink* link)
{
    link->words = 0;
    const int transferred = run_blocks(cpu, pc, insn, next_out, more, stop_addr, extra, link);
    if (!link->words)
        return transferred;
    if (transferred < 0) {
        // The target's first word needs the exact step: nothing of it ran,
        // and the dispatcher's next turn runs it there and counts it.
        --g_dirty_ram_insns_run;
        *next_out = link->target;
        *extra = link->words - 1;
        return 0;
    }
    *extra += link->words;
    return transferred;
}

}  // namespace interp
