// Page chains (chain_page): followed blocks of one page in one threaded
// executor, each entered where its descriptor vouches for it, and each
// transfer followed while the dispatcher's turn there would find nothing
// but the quiet counters (counted in locals). JAL/JALR inside it only
// where the call reduces to a jump into the page (no override, no
// function-entry mark, no BIOS shortcut at the target), the link written
// before the slot. Each head's write count, stop, i-cache and evidence are
// checked once, and again only when something they rest on moved (the
// page's stamp key, page_stamp). While every target in the page needs no
// more than the quiet counts, blocks already seen under the page's stamp
// run on one budget (run_on_budget: each block's next entry and cost kept
// in its head, Decoded::chain_to/chain_cost; the budget the least of the
// words to the turn's end, half the cycles to the next service and the
// blocks to the maintenance period), the counts settled from it and the exact checks
// asked only where it runs out, at an unseen head or a transfer out of the
// page. A block branching onto its own head whose passes repeat but for
// induction registers (Decoded::ff, `b .` included) takes its passes at
// once (self_loop_passes), up to its exit test and short of the next
// service, the maintenance period, the 4096-word poll and the link's
// budget. A block with loads and stores (Decoded::lsblk) runs in the
// chain while its accesses stay in place (chain_ls_block), the blocks
// after it charged under the load-use credits it leaves until at rest
// again; one whose access meets a port or a watched page is left to the
// run's step, but for a GPUREAD word the I/O load's direct path takes
// (chain_gpuread). Such a block is stamped too once through its checks (a
// budget that meets one runs it and goes on past it: ls_on_budget), and
// a block whose words spend the one credit left to them (and name none of
// its register) opens the budget with those cycles taken off
// (only_first_credit, asked once at the head: where the credit outlasts
// the block, the block's charge takes that closed form). A loop whose
// return block leads straight back to a call of a ready native function
// goes round in one lane from the call's return (native_lane), which after
// a pure call asks only what such a call can have moved, and while its
// calls stay pure keeps the run's state in locals and holds the counts
// back until something may read them (lane_pure_turns). Wherever it
// stops, the registers, the clock, the counters and the evidence are what
// the block path would leave there block by block.
#include "interp_decoded.h"
#include "interp_lane.h"
#include "interp_ls_block.h"
#include "interp_native_call.h"

namespace {

// What a page's stamp stands for beyond the words of its stamped blocks:
// the table entered under this page address, its write count, the stop
// inside it (1: none), the i-cache epoch (0 where the i-cache goes
// unchecked: never a live epoch), the evidence words, and in need the
// evidence bits of every block stamped under it. While all of them hold at
// a call's start, the stamp its blocks got in earlier calls vouches for
// them again; a change to any of them issues a new stamp.
struct StampKey {
    const Decoded* table;
    const uint32_t* evidence;
    uint64_t epoch;
    uint32_t tag, vpage, stop, stamp;
    uint32_t need_words;  // the words of need that hold a bit
    uint32_t need[kPageWords / 32];
};
// Direct-mapped by physical page, so that the aliases of a page take turns
// in one key (and two pages that meet there too).
StampKey s_stamp_keys[256];

// A new stamp; when the count wraps, every stamp held goes so that none is
// taken for a later one's.
uint32_t next_chain_stamp()
{
    static uint32_t s_chain_stamp = 0;
    if (__builtin_expect(++s_chain_stamp == 0, 0)) {
        for (Decoded* t : s_pages)
            if (t)
                for (uint32_t i = 0; i < kPageWords; ++i)
                    if (t[i].chain_stamp)  // a read leaves an unused host page of the table unfaulted
                        t[i].chain_stamp = 0;
        std::memset(s_stamp_keys, 0, sizeof s_stamp_keys);
        s_chain_stamp = 1;
    }
    return s_chain_stamp;
}

// The stamp for a chain_page call on s: the page's last one while what it
// stands for holds, else a new one.
inline __attribute__((always_inline)) StampKey& page_stamp(const PageChain& s, bool stop_here)
{
    const uint64_t epoch = s.ic > 0 ? s.epoch : 0;
    const uint32_t stop = stop_here ? s.stop_addr : 1;
    const uint32_t phys_page = s.vpage & (PSX_PHYS_MASK >> 12);
    StampKey& k = s_stamp_keys[(phys_page ^ (phys_page >> 8)) & 255];
    if (k.stamp && k.table == s.table && k.tag == s.tag && k.vpage == s.vpage && k.stop == stop &&
        k.epoch == epoch && k.evidence == s.evidence) {
        // A bit cleared since (by a store into the page or straight) must
        // be recorded again by the block that needs it.
        uint32_t missing = 0;
        for (uint32_t m = k.need_words; m; m &= m - 1) {
            const uint32_t w = __builtin_ctz(m);
            missing |= k.need[w] & ~s.evidence[w];
        }
        if (__builtin_expect(!missing, 1))
            return k;
    }
    const uint32_t stamp = next_chain_stamp();
    k.table = s.table;
    k.evidence = s.evidence;
    k.epoch = epoch;
    k.tag = s.tag;
    k.vpage = s.vpage;
    k.stop = stop;
    k.stamp = stamp;
    k.need_words = 0;
    std::memset(k.need, 0, sizeof k.need);
    return k;
}

// page_stamp again after a call out of the chain, out of its hot path.
__attribute__((noinline, cold)) StampKey& page_stamp_again(const PageChain& s, bool stop_here)
{
    return page_stamp(s, stop_here);
}

// Whether the key page_stamp gave a chain on s still stands for the same
// stamp after a call out of the chain, the page and its write count as
// they were: nobody took the key since, the i-cache epoch is the same and
// no evidence bit it needs was cleared.
inline bool stamp_still(const StampKey& k, const PageChain& s, uint32_t stamp)
{
    if (k.stamp != stamp || k.epoch != (s.ic > 0 ? s.epoch : 0))
        return false;
    uint32_t missing = 0;
    for (uint32_t m = k.need_words; m; m &= m - 1) {
        const uint32_t w = __builtin_ctz(m);
        missing |= k.need[w] & ~s.evidence[w];
    }
    return !missing;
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
inline bool chain_exit(const Decoded* to) { return to >= s_chain_exit && to < s_chain_exit + 2; }
// The target of a block's J or branch b at bbr (no JR).
inline uint32_t chain_target(const Decoded& b, uint32_t bbr)
{
    return b.br == BR_J ? ((bbr + 4) & 0xF0000000u) | b.imm : bbr + 4 + b.imm;
}
// The address a block's exit `to` stands for: past the slot of b, or its target.
inline uint32_t chain_exit_pc(const Decoded* to, const Decoded& b, uint32_t bbr)
{
    return to == s_chain_exit ? bbr + 8 : chain_target(b, bbr);
}
// A block's chain_cost when it runs only through the full checks.
constexpr uint64_t kChainSlow = 1ull << 63;

// How run_on_budget stopped: the last block it ran, and the entry its
// transfer led to (one not seen under the stamp, an exit, or a block the
// budget does not cover, its cost taken all the same).
struct BudgetRun {
    Decoded* last;
    Decoded* next;
};

// chain_page's blocks while its budget lasts (see there), from bh, its
// cost taken: each block's words, its branch choosing its next entry,
// its slot, and on while that entry is a head seen under the stamp.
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

// What chain_ls_block reads and leaves: the clock (in and out), the next
// service, timing at rest (in and out), the load-delay step of the block's
// head less one, and out where the block went or stopped.
struct ChainLs {
    uint64_t cycles, limit;
    uint32_t seq;
    uint32_t next;    // with CLS_RAN or CLS_RAN_OWN: the transfer's target
    uint32_t resume;  // with CLS_RESUME: the word the word path takes over at
    bool rest;
    bool away;  // out: stopped at an access that is not in place
};

// How chain_ls_block ended: nothing done; its transfer and slot run; the
// same, its slot stored into the chain's page; left at `resume`, the words
// before it run.
enum { CLS_NONE, CLS_RAN, CLS_RAN_OWN, CLS_RESUME };

// A GPUREAD word load taken in the chain where the I/O load's direct path
// takes it: the load starts from the chain's clock and leaves it out, as
// the run's step commits it before an I/O load (the words' counts may
// wait: nothing there reads them), and it comes back with the plan the
// load made read into L. (The chain's own limit may stay: the plan's next
// service only moves later with the clock.) False, nothing changed, where
// the load needs the run's step.
inline __attribute__((always_inline)) bool chain_gpuread(CPUState* cpu, uint32_t rt, uint32_t deps, Locals& L,
                                                         uint32_t* v)
{
    if ((g_ls_mode | g_ds_recording) || !psx_cyc_gpuread_direct(cpu, rt, deps, L.cycles, v))
        return false;
    L.load();
    return true;
}

// The block with loads and stores at head (Decoded::lsblk, n words before
// its branch; described, written, held, clear of the stop, within the
// turn), word by word as the run's load/store block step runs it (see
// interp_ls_block.h), where every access stays in place: a load from RAM,
// the scratchpad or the ROM that charges short of the next service, an
// aligned store into RAM nothing watches, a GPUREAD word that
// chain_gpuread takes. Any other word (a port, a
// watched page, a misaligned address, a charge through the clock) stops
// the block before it, as does the word after a store into the chain's page.
// Inline in the chain: a call here cost as much as a short block's words.
inline __attribute__((always_inline)) int chain_ls_block(CPUState* cpu, uint32_t* __restrict r, const Decoded* h,
                                                         uint32_t head, uint32_t n, const PageChain& s, ChainLs& x)
{
    Locals L{x.cycles, x.limit, 0, 0};
    bool rest = x.rest;
    const ChainCall& c = *s.call;
    int& stores = *c.stores;
    uint32_t& store_page = *c.store_page;
    const uint32_t br_at = head + 4 * n;
    uint32_t* const evidence = s.evidence;
    const bool record = evidence && !evidence_recorded_masks(evidence, (head >> 2) & (kPageWords - 1), *h);
    auto note = [&](uint32_t a) __attribute__((always_inline)) {
        if (record)
            evidence_note(evidence, s.evidence_page, s.evidence_page_bit, s.evidence_word_mask, a);
    };
    auto stop_at = [&](uint32_t a) __attribute__((always_inline)) {
        x.cycles = L.cycles;
        x.rest = rest;
        x.resume = a;
        return a == head ? CLS_NONE : CLS_RESUME;
    };
    auto unwatched = [&](uint32_t addr, uint32_t align) __attribute__((always_inline)) {
        return store_unwatched(cpu, addr, align, stores, store_page);
    };
    auto put = [&](uint32_t width, uint32_t p, uint32_t v) __attribute__((always_inline)) {
        store_width(width, p, v);
        return &g_dirty_ram_page_write_gen[p >> 12] == c.gen;
    };
    auto charge = [&](const Decoded& w) __attribute__((always_inline)) { return charge_word(cpu, L, rest, w); };
    auto land = [&](bool pend) __attribute__((always_inline)) { load_land(pend); };
    uint32_t a = head;
    for (const Decoded* w = h; a != br_at; ++w, a += 4) {
        const bool pend = interp::s_ld_pend_armed != 0;
        if (w->kind != K_LOAD && w->kind != K_STORE) {
            if (!charge(*w))
                return stop_at(a);
            note(a);
            run_op(*w, r);
            land(pend);
            continue;
        }
        const uint32_t addr = r[w->rs] + w->imm;
        if (addr & w->align)
            return stop_at(a);
        if (w->kind == K_LOAD) {
            const uint32_t rt = w->rt, deps = 1u << w->rs, before = r[rt];
            uint32_t v = 0;
            const bool done = load_in_place(cpu, *w, addr, rt, deps, L.cycles, &v);
            if (!done) {
                const uint32_t ph = addr & PSX_PHYS_MASK;
                const bool gpuread = w->load == 35 && ph == 0x1F801810u && addr < 0xC0000000u;
                if (!gpuread || pend || !chain_gpuread(cpu, rt, deps, L, &v)) {
                    // Outside RAM, the scratchpad and the ROM (else a charge reached the
                    // service); GPUREAD stays, as its answers may be kept again.
                    x.away = (addr >= 0xC0000000u ||
                              !(ph < PSX_RAM_REGION || ph - PSX_SCRATCH_BASE < PSX_SCRATCH_SIZE ||
                                ph - PSX_BIOS_BASE < PSX_BIOS_SIZE)) &&
                             (!gpuread || pend);
                    return stop_at(a);
                }
            }
            note(a);
            r[rt] = w->load == 32 ? (uint32_t)(int32_t)(int8_t)v
                    : w->load == 33 ? (uint32_t)(int32_t)(int16_t)v
                                    : v;
            r[0] = 0;
            rest = false;
            land(pend);
            if (r[rt] != before)
                load_arm(rt, r[rt], before, x.seq + (a - head) / 4 + 1, a);
            continue;
        }
        const uint32_t v = r[w->rt];
        const uint32_t p = unwatched(addr, 0);
        x.away = p == ~0u;
        if (p == ~0u || !charge(*w))
            return stop_at(a);
        note(a);
        g_debug_last_store_pc = a;
        const bool own = put(w->store, p, v);
        land(pend);
        if (own)
            return stop_at(a + 4);  // this page's words or evidence may have changed under the block
    }
    // The transfer and its slot, as the run's step takes them.
    const Decoded& b = h[n];
    const Decoded& slot = h[n + 1];
    if (!rest)
        rest = run_at_rest(cpu, L, true);
    const uint32_t hide = interp::s_ld_pend_armed ? transfer_hidden(b, r, br_at) : 0;
    if (interp::s_ld_pend_armed && !hide)
        return stop_at(br_at);
    uint32_t target;
    const bool taken = branch_taken(b, r, br_at, &target);
    const uint32_t sp = slot.kind == K_STORE ? unwatched(r[slot.rs] + slot.imm, slot.align) : ~0u;
    x.away = slot.kind == K_STORE && sp == ~0u;
    if (x.away || !transfer_fits(L, rest))
        return stop_at(br_at);
    note(br_at);
    note(br_at + 4);
    transfer_charge(cpu, L, b, slot, rest);
    if (hide) {
        interp::s_ld_pend_armed = 0;
        interp::s_ld_pend_age = 0;
    }
    bool own = false;
    if (sp != ~0u) {
        g_debug_last_store_pc = br_at + 4;
        own = put(slot.store, sp, r[slot.rt]);
    } else {
        run_op(slot, r);
    }
    x.next = taken ? target : br_at + 8;
    x.cycles = L.cycles;
    x.rest = rest;
    ++interp::g_ls_blocks_run;
    ++interp::g_chain_ls_blocks;
    return own ? CLS_RAN_OWN : CLS_RAN;
}

// A block's len words from h charged under the load-use credits (see
// credit_block), short of the next service as checked; whether timing is
// at rest after them.
__attribute__((noinline)) bool chain_credit(CPUState* cpu, const Decoded* h, uint32_t len, uint64_t& cycles,
                                            uint64_t limit)
{
    Locals L{cycles, limit, 0, 0};
    const bool rest = credit_block(cpu, L, h, len);
    cycles = L.cycles;
    return rest;
}

// The low half of a page chain's budget when opened: the blocks it may
// count down (more than any budget's words).
constexpr uint32_t kBudgetBlocks0 = 1u << 30;

// A chain's budget as it stands (see open_budget in chain_page) where
// ls_on_budget takes it over, and where that stopped.
struct LsBudget {
    uint64_t budget, cycles_b;
    uint32_t words_b;
    uint32_t seq0;   // in: the call's counts at the budget's base
    bool went;       // out: a turn taken
    bool rest;       // out (LSB_TURN): timing at rest
    bool plain;      // out (LSB_TURN): bh stamped under credits that block leaves to again
    Decoded* bh;     // in: the block; out: the block (LSB_RAN, LSB_HEAD, LSB_TURN) or the last run (LSB_BUDGET)
    Decoded* next;   // out (LSB_BUDGET): the entry the budget stopped at
    int how;         // out (LSB_RAN): chain_ls_block's answer and what it left
    ChainLs x;
};

// How ls_on_budget stopped: at a block with loads and stores it could not
// charge (bh; the budget at its head); past such a block whose transfer it
// could not take (bh, how and x; the budget at its head); at bh past a
// turn, as the turn leaves it there (rest); where the budget stopped past
// a block (bh) at the entry next.
enum { LSB_HEAD, LSB_RAN, LSB_TURN, LSB_BUDGET };

// Stamped blocks with loads and stores met on a chain's budget (see
// chain_page), run from within it: each charged to it as a block is (its
// words and turn), its words in place (chain_ls_block), and its transfer
// taken on the budget where the target is a block the budget covers. The
// cycles its words took beyond one each go to the budget's base, and any
// more than that out of its words, so that the budget still ends short of
// the next service. Past it, under the one credit left alone, each block
// the credit outlasts runs alone, its words free (credit_block's closed
// form), and the block it ends in opens the budget again with its free
// cycles taken off, as chain_page's block takes them. Out of line, so that
// the chain keeps its registers.
__attribute__((noinline)) int ls_on_budget(CPUState* cpu, uint32_t* __restrict r, const PageChain& s, uint32_t stamp,
                                           uint64_t limit, LsBudget& b)
{
    Decoded* const table = s.table;
    const uint32_t vpage = s.vpage;
    uint64_t budget = b.budget, cycles_b = b.cycles_b;
    uint32_t words_b = b.words_b;
    Decoded* bh = b.bh;
    int end;
    for (;;) {
        const uint32_t n = bh->lsblk - 2u;
        const uint64_t own = (uint64_t)(n + 1) << 32 | 1;
        if ((int64_t)(budget - own) < 0) {
            end = LSB_HEAD;
            break;
        }
        const uint32_t words = words_b - (uint32_t)(budget >> 32), blocks = kBudgetBlocks0 - (uint32_t)budget;
        const uint64_t cycles = cycles_b + words + blocks;
        const uint32_t head = vpage << 12 | (uint32_t)(bh - table) * 4;
        ChainLs x{cycles, limit, interp::s_ld_step + s.call->L->pending + b.seq0 + words + blocks, 0, 0, true, false};
        const int how = chain_ls_block(cpu, r, bh, head, n, s, x);
        if (x.away) {
            bh->chain_ls = 1;
            bh->chain_stamp = 0;
        }
        const int64_t over = (int64_t)(x.cycles - cycles) - (int64_t)(n + 2);
        const uint64_t take = over > 0 ? (uint64_t)over << 32 : 0;
        const uint64_t left = budget - own - take;
        if (how != CLS_RAN || (x.next >> 12) != vpage || (int64_t)left < 0) {
            b.how = how;
            b.x = x;
            end = LSB_RAN;
            break;
        }
        // Its turn, as turn takes it.
        budget = left;
        words_b -= (uint32_t)(take >> 32);
        cycles_b += (uint64_t)over;
        g_psx_cyc_batch_limit = 0;  // as each turn's quiet check leaves it
        b.went = true;
        bh = (Decoded*)((char*)table + (size_t)(x.next & 0xFFCu) * (sizeof(Decoded) / 4));
        bool rest = x.rest;
        end = LSB_TURN;
        while (!rest) {
            // Under credits at bh's head, as block takes it there.
            const uint32_t wh = cpu->read_absorb_which, c = wh < 32 ? cpu->read_absorb[wh] : 0;
            if (bh->chain_stamp != stamp || (int64_t)bh->chain_cost < 0 || (int64_t)(budget - bh->chain_cost) < 0)
                goto done;
            if (!c || !only_first_credit(cpu, bh, bh->blk)) {
                b.plain = true;
                goto done;
            }
            const uint32_t bl = bh->blk;
            if (c <= bl) {
                first_credit_left(cpu, 0);
                cycles_b -= c;
                ++interp::g_chain_credit_budgets;
                rest = true;
                break;
            }
            // The credit outlasts it (only where its transfer stays in the page).
            if (chain_exit(bh->chain_to[0]) || chain_exit(bh->chain_to[1]))
                goto done;
            budget -= bh->chain_cost;
            cycles_b -= bl;
            first_credit_left(cpu, c - bl);
            uint64_t none = 0;
            bh = run_on_budget(bh, none, r, stamp).next;
            g_psx_cyc_batch_limit = 0;  // its turn
        }
        // At rest; a block the budget left does not cover goes to block,
        // which opens another.
        if (bh->chain_stamp != stamp || (int64_t)bh->chain_cost < 0 || (int64_t)(budget - bh->chain_cost) < 0)
            goto done;
        budget -= bh->chain_cost;
        {
            const BudgetRun ran = run_on_budget(bh, budget, r, stamp);
            Decoded* const to = ran.next;
            if (to->chain_stamp != stamp || to->blk >= 2 || to->poll == 2) {
                bh = ran.last;
                b.next = to;
                end = LSB_BUDGET;
                break;
            }
            budget += to->chain_cost;
            bh = to;
        }
        continue;
    done:
        b.rest = rest;
        break;
    }
    b.budget = budget;
    b.cycles_b = cycles_b;
    b.words_b = words_b;
    b.bh = bh;
    return end;
}

// A loop around a native call at its return (chain_call_native gave 1, s
// as a chain there starts from): while the return block leads straight
// back to the call's block, whose site still holds, chain_page's way
// round the loop taken without its dispatch: the return's checks and the
// return block on the budget's words as there, its turn, the call's block
// and its call. After a pure call (see plain_native_call) the page's stamp
// key and the two blocks' stamps and shapes stand as they were checked at
// the last return: nothing but the loop's own words and the clock moved.
__attribute__((noinline)) int native_lane(PageChain& s, CPUState* cpu, uint32_t* __restrict r, const StampKey& key,
                                          uint32_t stamp, uint32_t quiet_vpage, LaneOut& o)
{
    Decoded* const table = s.table;
    const uint32_t room_end = s.insns0 + s.room;
    // The loop's own, the same at every return the lane reaches: each of
    // its calls is the call block's, whose return (the head) is the one a
    // call that lets the chain go on comes back to.
    const uint32_t head = s.head, call_head = s.lane_head;
    Decoded* const bh = (Decoded*)((char*)table + (size_t)(head & 0xFFCu) * (sizeof(Decoded) / 4));
    Decoded* const call_bh = s.lane_block;
    const uint32_t bl = bh->blk, rn = bl - 2, cbl = call_bh->blk, cn = cbl - 2;
    const uint32_t bbr = head + 4 * rn, cbr = call_head + 4 * cn;
    const Decoded& b = call_bh[cn];
    const bool jalr = call_bh->call == CALL_JALR, call_jalr = b.br == BR_JALR;
    const uint32_t jal_target = ((cbr + 4) & 0xF0000000u) | b.imm;
    bool pure = false;
    o.turned = false;
    for (;;) {
        if (pure) {
            const int how =
                jalr ? lane_pure_turns<true>(s, cpu, r, bh, call_bh, bbr, cbr, r + b.rs, jal_target, call_jalr,
                                             room_end, o, pure)
                     : lane_pure_turns<false>(s, cpu, r, bh, call_bh, bbr, cbr, nullptr, jal_target, call_jalr,
                                              room_end, o, pure);
            if (how != LANE_GO_ON)
                return how;
            if (pure)
                continue;  // (a return the short way did not take, the call pure all the same)
        }
        uint64_t cycles = s.cycles;
        const uint64_t limit = s.limit;
        const uint32_t count0 = s.insns0 + s.w, fm0 = s.fm;
        const uint32_t poll_end = (count0 | 4095u) + 1;
        const uint32_t turn_end = room_end - count0 < poll_end - count0 ? room_end : poll_end;
        if (!pure) {
            if (!stamp_still(key, s, stamp))
                return LANE_RETURN;
            *s.call->modes = *s.call->stores = -1;  // as left by the last return when pure
            if (bh->chain_stamp != stamp || (int64_t)bh->chain_cost < 0 || bh->chain_to[1] == bh ||
                call_bh->chain_stamp != stamp || (call_head >> 12) != quiet_vpage || bh->blk != bl ||
                call_bh->blk != cbl)
                return LANE_RETURN;
        }
        const uint32_t after = count0 + rn + 1;
        if (!(after < turn_end && after + cn <= turn_end && (fm0 + 1) % PSX_IRQ_MAINTENANCE_PERIOD &&
              cycles + bl + cbl < limit))
            return LANE_RETURN;
        Decoded* const to = bh->chain_to[lane_block(bh, bbr, r)];
        cycles += bl;  // (s keeps the clock before the block for LANE_RAN)
        // The call's target, which the block's words before it leave alone.
        const uint32_t target = jalr ? r[b.rs] : jal_target;
        // The site as site_kept asks it; after a pure call only its target
        // can have moved (through a JALR's register).
        if (to != call_bh || (r[call_bh->jr_rs] & 3) ||
            (!pure && (call_bh->call < CALL_JALR || !call_bh->native_site ||
                       call_bh->native_gen != g_overlay_ready_gen ||
                       call_bh->native_writes != g_overlay_watch_writes)) ||
            call_bh->native_target != target) {
            o.to = to;
            return LANE_RAN;
        }
        // The return block's turn, as turn takes it, and the call's block.
        g_psx_cyc_batch_limit = 0;
        o.turned = true;
        lane_block(call_bh, cbr, r);
        cycles += cbl;
        const int on = interp::chain_call_native<true>(s, cpu, cycles, after - count0, fm0 + 1, 1, call_head, call_bh,
                                                       target, call_bh->native_site, &pure, cbl, call_jalr);
        if (!on)
            return LANE_STOP;
    }
}

}  // namespace

namespace interp_blk {

// Block after block of one page, each entered where its descriptor vouches
// for it (as block_at), and each transfer followed on when its target is a
// block head of the page with nothing for the dispatcher's turn but the
// quiet counters. The words run threaded from their decoded entries: a
// block's plain operations, its branch (which decides where the block goes
// before the slot runs), its slot, and straight on at the next head.
__attribute__((noinline, optimize("no-crossjumping"))) void chain_page(PageChain& s, uint32_t* __restrict r,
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
    s.leave_len = 0;
    s.leave_native = false;
    s.resume = 0;
    s.state = 0;  // as left where a native call stops the chain
    Decoded* const table = s.table;
    const uint32_t tag = s.tag, vpage = s.vpage, link_stop = s.link_stop, stop_addr = s.stop_addr;
    uint64_t limit = s.limit;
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
    uint32_t count0 = count, fm0 = fm;
    // Where the link's room ends in that count, or before it the next
    // debug poll's count: a transfer that reaches it is the dispatcher's,
    // which also polls (one that passes the poll's count without meeting
    // it is the dispatcher's too, as is the block past that; all is exact
    // there, if slower).
    const uint32_t room_end = s.insns0 + s.room;
    auto turn_end_at = [&]() __attribute__((always_inline)) {
        const uint32_t poll_end = (count0 | 4095u) + 1;
        return room_end - count0 < poll_end - count0 ? room_end : poll_end;
    };
    uint32_t turn_end = turn_end_at();
    // A call reduces to a jump into this page with no override to ask, no
    // function entry to mark and no entry hook to call (the trampoline's
    // other turn at a target is asked below, where a call checks its target).
    const bool calls_jump = !g_psx_func_override_hook && !g_fntrace_pending_entry_phys && !g_psx_dispatch_entry_hook;
    uint32_t head = s.head;
    // Nothing but the blocks' own plain words runs here: a page write, an
    // i-cache change or a cleared evidence bit cannot happen inside this
    // call, so a head that passed those checks once in it passes them again;
    // as it does in a later call while the page's stamp key holds.
    StampKey* key = &page_stamp(s, stop_here);
    uint32_t stamp = key->stamp;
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
    const bool budget_page = quiet_vpage == vpage;
    bool budgeted = budget_page;  // and at rest
    const uint32_t vbase = vpage << 12;
    constexpr uint32_t kBlocks0 = kBudgetBlocks0;
    uint64_t budget = 0, cycles_b = 0;
    uint32_t count_b = 0, fm_b = 0, words_b = 0;
    Decoded* nbh = nullptr;
    int md_clock = -1;  // clock_plain(), once a block with HI/LO or multiply/divide words asks
    // Timing at rest; past a block with loads and stores, the blocks after
    // it charge under the credits it left (the clock's batch in `batch`)
    // until at rest again. Such blocks run while the run's loads may run
    // in place (ls_ok, asked once: -1 not yet).
    bool rest = true, keep_limit = false;
    // Set at a head under credits where only the first one is left
    // (only_first_credit) for the block that runs from it next.
    bool first_only = false;
    BudgetRun ran_b;
    uint64_t batch = 0;
    int ls_ok = -1;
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
               !(hle && !psx_bios_hle_dispatch_quiet(t)) && !overlay_loader_wants(t & 0x1FFFFFFFu);
    };
    // Whether the block bh's call (no jump that links) goes to a native
    // overlay function ready to run: the chain leaves at it with its words
    // run, and the caller makes the call.
    // The answer is kept in the block's head for its target while it holds
    // (see Decoded::NativeSite); site is it.
    bool native = false;
    int site = 0;
    auto call_target_of = [&](const Decoded* c, uint32_t cn, uint32_t cbr) __attribute__((always_inline)) {
        const Decoded& b = c[cn];
        return c->call == CALL_JALR ? r[b.rs] : ((cbr + 4) & 0xF0000000u) | b.imm;
    };
    auto call_target = [&]() __attribute__((always_inline)) { return call_target_of(bh, bn, bbr); };
    auto site_kept = [&](const Decoded* c, uint32_t cn, uint32_t cbr) __attribute__((always_inline)) {
        return c->call >= CALL_JALR && c->native_site && c->native_gen == g_overlay_ready_gen &&
               c->native_writes == g_overlay_watch_writes && c->native_target == call_target_of(c, cn, cbr);
    };
    auto call_site_kept = [&]() __attribute__((always_inline)) { return site_kept(bh, bn, bbr); };
    auto call_native_ready = [&]() __attribute__((always_inline)) {
        if (bh->call < CALL_JALR || !g_overlay_loader_any)
            return false;
        const uint32_t t = call_target();
        if (t & 3 || !overlay_loader_wants(t & 0x1FFFFFFFu))
            return false;
        const uint32_t gen = g_overlay_ready_gen, writes = g_overlay_watch_writes;
        site = overlay_loader_ready_site(t);
        if (site) {
            bh->native_site = (uint16_t)site;
            bh->native_target = t;
            bh->native_gen = gen;
            bh->native_writes = writes;
        }
        return site != 0;
    };
block:
    bh = (Decoded*)((char*)table + (size_t)(head & 0xFFCu) * (sizeof(Decoded) / 4));
    if (__builtin_expect(bh->chain_stamp != stamp, 0))
        goto unseen;
    // A block the budget never covers (a call, a JR) opens none.
    if (budgeted && (int64_t)bh->chain_cost >= 0 && open_budget() && (int64_t)(budget -= bh->chain_cost) >= 0)
        goto fast_run;
    if (!rest && budget_page && (int64_t)bh->chain_cost >= 0) {
        // Under credits that this block's words spend to the last, timing
        // at rest past it: it opens the budget, the cycles its words run
        // free taken off where the budget's count starts. Credits that
        // outlast it leave its charge in closed form, asked here once.
        const uint32_t wh = cpu->read_absorb_which, c = wh < 32 ? cpu->read_absorb[wh] : 0;
        if (c && only_first_credit(cpu, bh, bh->blk)) {
            if (c <= bh->blk && open_budget() && (int64_t)(budget -= bh->chain_cost) >= 0) {
                first_credit_left(cpu, 0);
                cycles_b -= c;
                ++interp::g_chain_credit_budgets;
                rest = budgeted = true;
                batch = 0;
                goto fast_run;
            }
            first_only = true;
        }
    }
    bl = bh->blk;
again:
    // A head seen under the stamp, or the same block once more (neither
    // ends in a call): only the counts and its JR's register can have
    // changed since it was checked. A block with loads and stores stamped
    // at ls below is that step's again.
    if (__builtin_expect(bl < 2, 0))
        goto ls_again;
    bn = bl - 2;
    bbr = head + 4 * bn;
    if (__builtin_expect(count + bn > turn_end || cycles + batch + bl >= limit || (r[bh->jr_rs] & 3), 0))
        goto out;
    if (__builtin_expect(bh->call, 0)) {
        // Stamped as a call to a ready native function: still one to it,
        // or asked again as at a first visit (made only at rest).
        if (!rest)
            goto out;
        if (!call_site_kept())
            goto unseen;
        native = true;
        site = bh->native_site;
    }
    goto run;
unseen: {
    const uint32_t bi = (uint32_t)(bh - table);
    if (bh->gen != tag)
        goto out;
    if (!bh->blk) {
        if (!(plain_op(bh->op) || bh->br))
            goto md;
        describe_block(table, bi, tag, s.code);
    }
    if (bh->blk < 2)
        goto md;
    if (stop_here && stop_addr > head && stop_addr <= head + 4 * (bh->blk - 2u))
        goto out;
    bl = bh->blk;
    bn = bl - 2;
    bbr = head + 4 * bn;
    if (count + bn > turn_end || cycles + batch + bl >= limit || (r[bh->jr_rs] & 3))
        goto out;
    native = bh->call && !call_stays();
    if (native) {
        if (!rest)
            goto out;
        if (call_site_kept())
            site = bh->native_site;
        else if (!call_native_ready())
            goto out;
    }
    if (s.ic > 0 && !icache_holds_cached(*bh, head, bl, s.epoch))
        goto out;
    if (uint32_t* const evidence = s.evidence) {
        const uint32_t* ew = &evidence[bi >> 5];
        if ((ew[0] & bh->ev_m0) != bh->ev_m0 || (bh->ev_m1 && (ew[1] & bh->ev_m1) != bh->ev_m1))
            record_run_evidence(evidence, s.evidence_page, s.evidence_page_bit, s.evidence_word_mask, head, bl);
    }
    // Stamped: written, described, clear of the stop, held and recorded.
    // A call to a ready native function asks about its target at every
    // visit after (see again); any other call at every visit, as a jump
    // that links does.
    if (!bh->call || native) {
        bh->chain_stamp = stamp;
        if (s.evidence) {
            const uint32_t w = bi >> 5;
            key->need[w] |= bh->ev_m0;
            key->need_words |= 1u << w;
            if (bh->ev_m1) {
                key->need[w + 1] |= bh->ev_m1;
                key->need_words |= 2u << w;
            }
        }
    }
    if (native) {
        bh->chain_cost = kChainSlow;  // never on the budget
    } else if (!bh->call) {
        const Decoded& b = bh[bn];
        const uint32_t t = chain_target(b, bbr);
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
    if (__builtin_expect(!rest, 0)) {
        if (first_only) {
            // credit_block's closed form, its condition found at the head.
            const uint32_t c = cpu->read_absorb[cpu->read_absorb_which], spent = c < bl ? c : bl;
            cycles += bl - spent;
            first_credit_left(cpu, c - spent);
            rest = c == spent && limit;
            first_only = false;
        } else {
            rest = chain_credit(cpu, bh, bl, cycles, limit);
        }
        batch = rest ? 0 : g_psx_cyc_batch;
        keep_limit = true;
        budgeted = budget_page && rest;
    } else {
        cycles += bl;
    }
    if (next == head && !bh->call) {
        // Onto its own head again: only its own words ran, so its write
        // count, i-cache tags and evidence are as they were checked, and
        // the head passed the target checks below when it was reached.
        if (bh->ff && rest) {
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
        g_psx_cyc_batch_limit = 0;  // as each turn's quiet check leaves it
        keep_limit = false;
        ++fm;
        count = after;
        if (budgeted && !bh->ff)
            goto block;  // where the budget may take over again
        goto again;
    }
    if (__builtin_expect(native, 0) && bh->call) {
        if (s.call) {
            // The call made here; the chain goes on at its return as a new
            // chain there would, or stops with what the run needs there.
            s.lane_block = bh;
            s.lane_head = head;
            if (!interp::chain_call_native(s, cpu, cycles, count - count0, fm, fm - fm0, head, bh, next, site))
                return;
            LaneOut lo;
            lo.to = nullptr;
            const int how = native_lane(s, cpu, r, *key, stamp, quiet_vpage, lo);
            if (how == LANE_STOP)
                return;
            if (lo.turned)
                keep_limit = false;
            // What a chain starting at the return starts from. The hooks the
            // set-up above read were found unset at the return (see
            // chain_call_native), which leaves what they decide here at
            // least as careful as it needs to be.
            cycles = s.cycles;
            limit = s.limit;
            count = count0 = s.insns0 + s.w;
            fm = fm0 = s.fm;
            turn_end = turn_end_at();
            if (!stamp_still(*key, s, stamp)) {
                key = &page_stamp_again(s, stop_here);
                stamp = key->stamp;
            }
            md_clock = -1;
            // The run's answers that a call out may change, asked again.
            ls_ok = *s.call->modes = *s.call->stores = -1;
            head = s.head;
            // The return's block through the checks, not the budget: a
            // loop's way back to its call is one block, and a budget
            // opened for it ends at the call block, which it never covers.
            bh = (Decoded*)((char*)table + (size_t)(head & 0xFFCu) * (sizeof(Decoded) / 4));
            if (bh->chain_stamp != stamp)
                goto unseen;
            bl = bh->blk;
            Decoded* const call_bh = s.lane_block;
            const uint32_t call_head = s.lane_head;
            // A loop around the call: a return block the budget could run
            // (plain, no JR, no call) leading back to the call's block. The
            // checks its entry, its turn onto the call's head and that
            // block's entry would make are made here at once (the words in
            // between change only registers), the block run alone on the
            // budget's words, and the call's block entered as again enters
            // it once its target is known. Anything else: again.
            if ((int64_t)bh->chain_cost >= 0 && bh->chain_to[1] != bh && call_bh->chain_stamp == stamp &&
                (call_head >> 12) == quiet_vpage) {
                const uint32_t rn = bl - 2, after = count + rn + 1, cbl = call_bh->blk;
                if (after < turn_end && after + (cbl - 2) <= turn_end && (fm + 1) % PSX_IRQ_MAINTENANCE_PERIOD &&
                    cycles + batch + bl + cbl < limit) {
                    uint64_t none = 0;
                    // (Run already where the lane left at LANE_RAN: the same
                    // checks above held for it there.)
                    Decoded* const to = how == LANE_RAN ? lo.to : run_on_budget(bh, none, r, stamp).next;
                    cycles += bl;
                    bn = rn;
                    bbr = head + 4 * rn;
                    const uint32_t cn = cbl - 2, cbr = call_head + 4 * cn;
                    if (to == call_bh && !(r[call_bh->jr_rs] & 3) && site_kept(call_bh, cn, cbr)) {
                        // The return block's turn, as turn takes it.
                        g_psx_cyc_batch_limit = 0;
                        keep_limit = false;
                        ++fm;
                        count = after;
                        head = call_head;
                        bh = call_bh;
                        bl = cbl;
                        bn = cn;
                        bbr = cbr;
                        native = true;
                        site = bh->native_site;
                        goto run;
                    }
                    // Elsewhere (never onto its own head): the return block's
                    // transfer as the turn takes it.
                    const Decoded& b = bh[rn];
                    next = to >= table && to < table + kPageWords ? vbase + 4 * (uint32_t)(to - table)
                                                                  : chain_exit_pc(to, b, bbr);
                    goto turn;
                }
            }
            goto again;
        }
        s.leave_native = true;
        goto leave;
    }
    // The dispatcher's turn at the transfer, where it is no more than the
    // quiet counters; anything else is left to it.
turn:
    {
        if (__builtin_expect((next >> 12) != quiet_vpage, 0) &&
            ((next >> 12) != vpage || (edge_here && (next == 0 || next == link_stop)) ||
             (hle && !psx_bios_hle_dispatch_quiet(next)) || overlay_loader_wants(next & 0x1FFFFFFFu)))
            goto leave;
        const uint32_t after = count + bn + 1;
        if (__builtin_expect(after >= turn_end || ((fm + 1) % PSX_IRQ_MAINTENANCE_PERIOD) == 0, 0))
            goto leave;
        g_psx_cyc_batch_limit = 0;  // as each turn's quiet check leaves it
        keep_limit = false;
        ++fm;
        count = after;
    }
    head = next;
    goto block;
fast_run:
    ran_b = run_on_budget(bh, budget, r, stamp);
    bh = ran_b.next;
    if (bh->chain_stamp == stamp) {
        budget += bh->chain_cost;
        if (bh->blk < 2 && ls_ok > 0 && bh->poll != 2) {
            // A block with loads and stores stamped below (its ls_again's
            // conditions hold): run from within the budget.
            LsBudget lb;
            lb.budget = budget;
            lb.cycles_b = cycles_b;
            lb.words_b = words_b;
            lb.seq0 = (count_b - count0) + (fm_b - fm0);
            lb.went = false;
            lb.plain = false;
            lb.bh = bh;
            const int end = ls_on_budget(cpu, r, s, stamp, limit, lb);
            budget = lb.budget;
            cycles_b = lb.cycles_b;
            words_b = lb.words_b;
            if (lb.went)
                keep_limit = false;
            if (end == LSB_BUDGET) {
                ran_b.last = lb.bh;
                ran_b.next = lb.next;
                if (lb.next->chain_stamp == stamp)
                    budget += lb.next->chain_cost;
                settle();
                bh = lb.next;
                if (bh->chain_stamp == stamp) {
                    // Out of a budget carried past its blocks with loads
                    // and stores: one opened here may cover more.
                    head = vbase + 4 * (uint32_t)(bh - table);
                    goto block;
                }
                nbh = bh;
                bh = ran_b.last;
                goto budget_out;
            }
            settle();
            bh = lb.bh;
            head = vbase + 4 * (uint32_t)(bh - table);
            if (end == LSB_TURN) {
                // Past a turn onto bh, as turn leaves it.
                rest = lb.rest;
                batch = rest ? 0 : g_psx_cyc_batch;
                budgeted = budget_page && rest;
                if (lb.plain) {
                    bl = bh->blk;  // block's checks already made
                    goto again;
                }
                goto block;
            }
            if (end == LSB_RAN) {
                // What ls_run makes of the block's end.
                bl = bh->lsblk;
                bn = bl - 2;
                bbr = head + 4 * bn;
                if (lb.how == CLS_NONE)
                    goto out;
                keep_limit = true;
                cycles = lb.x.cycles;
                rest = lb.x.rest;
                batch = rest ? 0 : g_psx_cyc_batch;
                budgeted = budget_page && rest;
                if (lb.how == CLS_RESUME) {
                    s.resume = lb.x.resume;
                    goto out;
                }
                next = lb.x.next;
                if (lb.how == CLS_RAN_OWN)
                    goto leave;
                goto turn;
            }
            bl = bh->blk;
            goto again;
        }
        settle();
        // Out of budget: bh goes through the checks, the counts as they stand before it.
        head = vbase + 4 * (uint32_t)(bh - table);
        bl = bh->blk;
        goto again;
    }
    settle();
    nbh = bh;
    bh = ran_b.last;
budget_out:
    if (chain_exit(nbh)) {
        // Out of the page: the dispatcher's transfer, as at leave below
        // (bh counted in the clock only).
        bl = bh->blk;
        bn = bl - 2;
        head = vbase + 4 * (uint32_t)(bh - table);
        bbr = head + 4 * bn;
        const Decoded& b = bh[bn];
        next = chain_exit_pc(nbh, b, bbr);
        count -= bn + 1;
        --fm;
        goto leave;
    }
    bh = nbh;
    head = vbase + 4 * (uint32_t)(bh - table);
    goto unseen;
md: {
    // A block with HI/LO or multiply/divide words (see Decoded::mdblk):
    // checked at every visit, as the block path checks it, its words run
    // with their waits and latencies, and its transfer the turn's above.
    const uint32_t bi = (uint32_t)(bh - table);
    if (!(plain_op(bh->op) || bh->br || bh->kind == K_MULDIV))
        goto ls;
    if (!bh->mdblk)
        describe_md_block(table, bi, tag, s.code);
    if (bh->mdblk < 2)
        goto ls;
    if (!rest)
        goto out;
    bl = bh->mdblk;
    bn = bl - 2;
    bbr = head + 4 * bn;
    if ((stop_here && stop_addr > head && stop_addr <= bbr) || count + bn > turn_end)
        goto out;
    if (md_clock < 0)
        md_clock = clock_plain();
    if (!md_block_fits(cpu, cycles, limit, bl, bh->mdn, md_clock != 0))
        goto out;
    if (s.ic > 0 && !icache_holds_cached(*bh, head, bl, s.epoch))
        goto out;
    if (s.evidence && !evidence_recorded(s.evidence, bi, bl))
        record_run_evidence(s.evidence, s.evidence_page, s.evidence_page_bit, s.evidence_word_mask, head, bl);
    Locals L{cycles, limit, 0, 0};
    uint32_t target;
    next = run_md_block(cpu, L, bh, bn, bbr, &target, r) ? target : bbr + 8;
    cycles = L.cycles;
    goto turn;
}
ls_again:
    // Stamped below: only the counts, the run's answers and what a poll
    // loop's search found at the head since can have changed since its checks.
    if (ls_ok <= 0 || bh->poll == 2)
        goto ls;
    bl = bh->lsblk;
    bn = bl - 2;
    bbr = head + 4 * bn;
    if (count + bn > turn_end)
        goto out;
    goto ls_run;
ls: {
    // A block with loads and stores, its accesses in place (chain_ls_block),
    // under the checks the run's step makes at its head; its transfer the
    // turn's above. A store into this page ends the chain at the word
    // after it (or at the transfer, for its slot). Stamped once through
    // the checks that hold while the stamp does (never on the budget's
    // own loop; where the budget stops at one, ls_on_budget runs it).
    const uint32_t bi = (uint32_t)(bh - table);
    if (!(plain_op(bh->op) || bh->kind == K_LOAD || bh->kind == K_STORE) || bh->chain_ls || bh->poll == 2)
        goto out;
    if (!bh->lsblk)
        describe_ls_block(table, bi, tag, s.code);
    if (bh->lsblk < 2)
        goto out;
    if (__builtin_expect(ls_ok < 0, 0)) {
        int& modes = *s.call->modes;
        if (modes < 0)
            modes = psx_load_inline::plain_modes();
        ls_ok = modes && limit && !g_pgxp_active && clock_plain();
    }
    if (!ls_ok)
        goto out;
    bl = bh->lsblk;
    bn = bl - 2;
    bbr = head + 4 * bn;
    const Decoded& b = bh[bn];
    if (count + bn > turn_end || (stop_here && stop_addr > head && stop_addr <= bbr) ||
        (b.br == BR_J && (((bbr + 4) & 0xF0000000u) | b.imm) == head) ||
        (s.ic > 0 && !icache_holds_cached(*bh, head, bl, s.epoch)))
        goto out;
    bh->chain_stamp = stamp;
    bh->chain_cost = kChainSlow;
}
ls_run: {
    ChainLs x{cycles, limit, interp::s_ld_step + s.call->L->pending + (count - count0) + (fm - fm0), 0, 0, rest, false};
    const int how = chain_ls_block(cpu, r, bh, head, bn, s, x);
    if (x.away) {
        bh->chain_ls = 1;
        bh->chain_stamp = 0;
    }
    if (how == CLS_NONE)
        goto out;
    keep_limit = true;
    cycles = x.cycles;
    rest = x.rest;
    batch = rest ? 0 : g_psx_cyc_batch;
    budgeted = budget_page && rest;
    if (how == CLS_RESUME) {
        s.resume = x.resume;
        goto out;
    }
    next = x.next;
    if (how == CLS_RAN_OWN)
        goto leave;
    goto turn;
}
h_bad:
    __builtin_unreachable();
leave:
    cpu->pc = next;
    s.leave_n = bn;
    s.leave_len = bl;
out:
    s.state = (rest ? 0u : PCS_CREDITS) | (keep_limit ? PCS_KEEP_LIMIT : 0u);
    s.cycles = cycles;
    s.w += count - count0;
    s.fm = fm;
    s.passes = fm - fm0;
    s.words = (count - count0) + (fm - fm0);  // each block's words and its branch
    s.head = head;
}

}  // namespace interp_blk
