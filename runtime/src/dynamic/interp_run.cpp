// Pre-decoded straight-line runs (exec_block, exec_chain): the fast path's
// entry for a word of a decoded page, and the caller of the mechanisms in
// the units beside it. A run may start at any word the fast path may take
// in RAM or ROM (ROM fetched through KSEG1 under the i-cache model is left
// to the fast path's own loop); wherever it stops it leaves the registers,
// the clock, the counters, the load-delay record and the executed-code
// evidence as the word-by-word step would there. The clock and counters sit
// in locals, committed before every call out (a device service, a watched
// store, an I/O load) through the clock's and the bus's own entry points;
// anything else that calls out is left to the word-by-word path. ALU
// operations and simple branches run inline at rest; a stretch of plain
// operations that fits before the next device service and is in the i-cache
// is charged at once and runs threaded (run_plain); aligned loads and
// stores, HI/LO and MULT/DIV (interp_muldiv_run.h) run inline, one cycle at
// rest or under the load-use credits, the word after a load with the
// pending register hidden only where it names that register, branches in a
// load's slot or under live credits taken in the run. Handed the
// dispatcher's link, a run takes the dispatcher's quiet turn at a transfer
// (JAL/JALR that reduce to jumps included) and goes on at the target:
// followed blocks of one page go to chain_page, a call to a ready native
// overlay function is made through the call paths and the run goes on at
// its return (native_call_in_run, interp_native_call.cpp), a followed
// backward transfer onto a call loop's head to trace_at, one onto a poll
// loop's head to poll_ff, stretches of loads and stores to run_ls_words (a
// looping one's checks to ls_loop_fill), or to run_ls_tracked with
// precision tracking on; a followed block of plain operations, loads and
// stores ending in a branch runs word by word as the word path runs it, its
// transfer taken in the run (ls_block, inline from interp_ls_block.h). A
// ROM stretch head left at a store is asked again after a backing-off count
// of visits (ls_retry_due). I-cache tags found held stay known until the
// i-cache epoch moves.
#include "interp_decoded.h"
#include "interp_ls_block.h"
#include "interp_muldiv_run.h"
#include "interp_run_plain.h"
#include "interp_tracked_op.h"
#include "geometry/ws_backdrop_preload.h"

namespace {

// ROM fetched through KSEG1 while the i-cache is modelled: every fetch
// charges the bus, which a run takes word by word; the fast path's own
// loop costs less there (RAM through KSEG1 is rare and runs either way).
inline bool rom_uncached(uint32_t pc) { return pc >= 0xA0000000u && g_psx_icache_active > 0; }

// Whether runs may start at pc outside the RAM region: ROM, fetched through the i-cache's model.
inline bool rom_runs(uint32_t pc)
{
    return (pc & PSX_PHYS_MASK) - PSX_BIOS_BASE < PSX_BIOS_SIZE && !rom_uncached(pc);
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

}  // namespace

namespace interp {

uint64_t g_ls_blocks_run;
uint64_t g_chain_native_calls;
uint64_t g_chain_ls_blocks;
uint64_t g_chain_credit_budgets;

namespace {

// A plain operation in the slot of a load whose register `held` is hidden
// from it (or left in place, when the word does not read it): the word and
// its precision report with the load's window, as the step's hiding around
// the ALU hook leaves them.
__attribute__((noinline)) void op_after_load(CPUState* cpu, const Decoded& e, uint32_t* r, uint32_t held)
{
    if (pgxp::quick_ready() && !pgxp::quick::fields_name(e.word, held)) {
        run_op_tracked(cpu, e, r);
        pgxp::quick::delay_pass(held);
        return;
    }
    uint32_t result, s1, s2;
    run_op_reported(e, r, &result, &s1, &s2);
    psx_pgxp_stretch_alu(cpu, e.word, result, s1, s2, held);
}

// A run from pc with exec_block's contract; with a link, it also follows
// the transfers the dispatcher's turn would follow quietly, and goes on at
// their targets (the words it ran before a target are the link's). Track:
// precision tracking is on, so every word the run takes itself reports to
// its hooks as the word-by-word step does: followed plain blocks run word
// by word reported (page chains through chain_page_tracked), stretches of
// loads and stores go to run_ls_tracked (with s_tracked_runs), the
// mechanisms that skip words (self-loop passes, call and poll loops, value
// memos) are left out, and a load in a load's slot goes to the fast path's
// step, which reports it with its delay.
template <bool Track>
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
    // What a page chain needs to make calls and accesses itself (the page's
    // part kept with the page below).
    ChainCall chain_call{&L, link, nullptr, ~0u, &modes, &stores, &store_page};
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
    // What a call out may have changed under the run, read again.
    auto reread = [&]() __attribute__((always_inline)) {
        tag = *gen + 1;
        icache = g_psx_icache_active;
        armed = s_ld_pend_armed != 0;
        modes = clock = stores = -1;
        clean_end = 0;
        want_clean = true;
    };
    // After a call out: the locals again, and whether the run may go on.
    auto reload = [&]() __attribute__((always_inline)) {
        if (link)
            link->quiet = 0;
        L.load();
        reread();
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
    // Whether a JAL or JALR at rest may run as a jump: no override, no
    // entry hook (its turn is taken where the slot has run, in the call
    // paths), and a callee the call paths would enter as local code.
    auto call_is_jump = [&](const Decoded& e, uint32_t t) __attribute__((always_inline)) {
        if (e.br == BR_JALR && e.rd != 31)
            return true;  // no call, a jump that links
        return !g_psx_func_override_hook && !g_psx_dispatch_entry_hook && local_free(t) && !trampoline_acts_at(t) &&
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
        if (t == 0 || t == link->stop || (t & 3) || w >= link->room || psx_mod_page_hooked(t))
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
            g_interp_debug_poll();
            modes = clock = stores = -1;
            link->rest = link->live = false;
            link->quiet = 0;
        }
        // A call loop's head (reached backwards, as a loop's head is): its passes at once.
        if (!Track && t <= pc && link->live && link->quiet && trace_head(t) && trace_at(cpu, L, link, t, stop_addr)) {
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
        if (evidence)
            evidence_note(evidence, evidence_page, evidence_page_bit, evidence_word_mask, at);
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
        // Under live credits the batch goes out with the first charge.
        if (bn > room || (!(stop_addr & 3) && stop_addr > head && stop_addr <= head + 4 * bn) ||
            L.cycles + (rest ? 0 : g_psx_cyc_batch) + bl >= L.limit)
            return nullptr;
        const Decoded& bb = table[bi + bn];
        // A JR's or JALR's register is left alone by the words before it.
        if ((bb.br == BR_JR || bb.br == BR_JALR) && (r[bb.rs] & 3))
            return nullptr;
        // A block that links runs here only where its call reduces to a
        // jump, as the transfer path asks it (its target known before the
        // words run); tracked, it is the word path's.
        if (bh.call) {
            const uint32_t br_at = head + 4 * bn;
            if (Track || !call_is_jump(bb, bb.br == BR_JAL ? ((br_at + 4) & 0xF0000000u) | bb.imm : r[bb.rs]))
                return nullptr;
        }
        if (ic > 0 && !icache_holds_cached(bh, head, bl, epoch))
            return nullptr;
        // Set bits stay set until a clear, so the check is the record.
        if (evidence && !evidence_recorded_masks(evidence, bi, bh))
            record_run_evidence(evidence, evidence_page, evidence_page_bit, evidence_word_mask, head, bl);
        return &bh;
    };
    // The block at head with HI/LO or multiply/divide words (see
    // Decoded::mdblk) when it may run at once as block_at's blocks do, its
    // waits and latencies taken inline: the plain clock, no batch, and
    // every cycle they may reach short of the next service. Null
    // otherwise, with nothing done.
    auto md_block_at = [&](uint32_t head, uint32_t room, uint32_t tag_now, int ic,
                           uint64_t epoch) __attribute__((always_inline)) -> Decoded* {
        const uint32_t bi = (head >> 2) & (kPageWords - 1);
        Decoded& bh = table[bi];
        if (bh.gen != tag_now || !(plain_op(bh.op) || bh.br || bh.kind == K_MULDIV))
            return nullptr;
        if (!bh.mdblk)
            describe_md_block(table, bi, tag_now, code);
        const uint32_t bl = bh.mdblk;
        if (bl < 2)
            return nullptr;
        const uint32_t bn = bl - 2;
        if (bn > room || (!(stop_addr & 3) && stop_addr > head && stop_addr <= head + 4 * bn))
            return nullptr;
        if (!md_block_fits(cpu, L.cycles, L.limit, bl, bh.mdn, plain()))
            return nullptr;
        if (ic > 0 && !icache_holds_cached(bh, head, bl, epoch))
            return nullptr;
        if (evidence && !evidence_recorded(evidence, bi, bl))
            record_run_evidence(evidence, evidence_page, evidence_page_bit, evidence_word_mask, head, bl);
        return &bh;
    };
    // The RAM offset of an aligned store at addr that nothing watches, else
    // ~0u. Which pages are watched changes only through a call out, so the
    // last unwatched page stored to is kept.
    auto unwatched_store = [&](uint32_t addr, uint32_t align) __attribute__((always_inline)) {
        return store_unwatched(cpu, addr, align, stores, store_page);
    };
    // Such a store: it calls nothing, only the decoded words of its page may be stale.
    auto store_in_place = [&](uint32_t width, uint32_t p, uint32_t v) __attribute__((always_inline)) {
        store_width(width, p, v);
        if (&g_dirty_ram_page_write_gen[p >> 12] == gen) {
            // This page: its evidence cleared, and its words stale if the store met one of them.
            tag = *gen + 1;
            clean_end = 0;
            want_clean = true;
        }
    };
    // Whether run_ls may run: the load modes and the clock plain, a
    // service planned, no precision tracking (asked once until a call out).
    auto ls_ready = [&]() __attribute__((always_inline)) {
        if (modes < 0)
            modes = psx_load_inline::plain_modes();
        // Tracked, run_ls_tracked's: the hooks see a stored half as the
        // exact step's backdrop rule leaves it only word by word.
        if constexpr (Track)
            return modes && L.limit && s_tracked_runs && !g_psx_ws_backdrop_site_n && plain();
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
        // The BIOS hook (its call observer with the debugger) acts at its
        // vectors only, as follow asks.
        if (!link || (!link->quiet && g_idle_skip_enabled <= 0) || s_ld_in_delay_slot ||
            (g_psx_bios_hle_hook && !psx_bios_hle_dispatch_quiet(head)))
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
        const uint32_t how = (stores != 0 ? LS_STORES : 0u) | (record ? LS_RECORD : 0u);
        bool may_loop;
        uint32_t ran;
        may_loop = ls_loop(n, lb);
        if constexpr (Track) {
            ran = run_ls_tracked(cpu, &h, n, at, L.cycles, L.limit, s_ld_step + L.pending, gen, how, store_page,
                                 &by_address, may_loop ? &lb : nullptr);
        } else {
            ran = run_ls_words(cpu, &h, n, at, L.cycles, L.limit, s_ld_step + L.pending, gen, how, store_page,
                               &by_address, may_loop ? &lb : nullptr);
        }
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
    uint32_t resume = 0;
    // The load/store block step (see interp_ls_block.h).
    auto ls_block = [&](uint32_t t0, int ic, uint64_t epoch) __attribute__((always_inline)) -> int {
        const LsBlockRun run{cpu, L, r, table, code, gen, evidence, evidence_page, evidence_page_bit,
                             evidence_word_mask, pc, more, stop_addr, rest, go_on, resume};
        return interp::ls_block(run, t0, ic, epoch, ls_ready, unwatched_store, store_in_place, reload, follow);
    };
    // At a followed transfer's target: a poll loop's head may take passes at once (poll_ff).
    auto poll_arrival = [&]() __attribute__((always_inline)) {
        if constexpr (Track)
            return;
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
    // A call at at_call to a native overlay function, its slot run inline
    // (counted, the clock in L): native_call_in_run's outcome; with 2 the
    // run goes on at the return, the call counted as the dispatcher counts
    // it there, else the run's result with *extra and *next_out set.
    auto call_native = [&](uint32_t at_call, uint32_t target, bool jalr) __attribute__((always_inline)) -> int {
        uint32_t back = 0;
        const int went = native_call_in_run(cpu, L, link, pc, at_call, target, jalr, &back);
        reload();
        rest = false;
        *extra = (at_call - pc) / 4;
        *next_out = went == 1 ? at_call + 4 : back;
        if (went < 2)
            return went;
        ++L.counted;
        link->words += (at_call - pc) / 4 + 1;
        link->target = back;
        link->live = true;
        link->rest = false;
        pc = back;
        more = link->room - link->words;
        if ((back & PSX_PHYS_MASK) >> 12 == page_phys) {
            const uint8_t* p = code + (back & 0xFFCu);
            insn = (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
        } else {
            insn = fetch_word(back);
        }
        *extra = 0;
        return 2;
    };
    // Whether the page chain may start at pc (the page's tag t0): no
    // interrupt check met at the cycles its turns fall on, and a block head.
    auto chain_may_start = [&](uint32_t t0) __attribute__((always_inline)) {
        const uint64_t now_extra = g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
        // A transfer's check falls in [first, L.limit + now_extra): none may meet the last one's cycle.
        const uint64_t first = L.cycles + 2 + now_extra;
        const uint64_t last = g_psx_irq_quiet.last_check_cycle;
        if (last >= first && last < L.limit + now_extra)
            return false;
        // Not a block head (or not one yet to describe): nothing to chain.
        const Decoded& nh = table[(pc >> 2) & (kPageWords - 1)];
        return !(nh.gen != t0 || nh.blk == 1 || (!nh.blk && !(plain_op(nh.op) || nh.br)));
    };
    // After call_native went on at the return (pc): whether the page chain
    // may take over there, as it does past a followed transfer: the page
    // (tag t0) and i-cache state (ic) unchanged, at rest, the interrupt
    // check's kind quiet, no check met at the cycles its turns fall on, a
    // block head. rest and the link are set for the run either way.
    auto chain_after_call = [&](uint32_t t0, int ic) __attribute__((always_inline)) {
        if (((pc & PSX_PHYS_MASK) >> 12) != page_phys || *gen + 1 != t0 || g_psx_icache_active != ic)
            return false;
        rest = run_at_rest(cpu, L, plain());
        link->rest = rest;
        if (!rest || g_psx_gcs_recip_q16 != 0x10000u || g_fntrace_pending_entry_phys ||
            !transfer_plain(s_ld_pend_armed, s_ld_in_delay_slot, g_ls_replay_active) ||
            !(link->quiet = psx_irq_quiet_kind(cpu)))
            return false;
        return chain_may_start(t0);
    };
    // From here, block after block of this page as the descriptors
    // vouch for them: until one leaves the page segment, nothing but
    // their own words runs, so what the dispatcher's turn reads stays
    // as it is, but for the counts, the clock, the room left and the
    // interrupt check's maintenance and last cycle. Those are kept
    // here, and each transfer's turn is the quiet outcome's counters,
    // committed together. -1 when the run goes on at pc (-3: inside a
    // block there, at resume), else the run's result. A call the chain
    // leaves at, to a ready native function, is made here, and the chain
    // goes on at its return where it may.
    auto page_chain = [&](uint32_t t0, int ic, uint64_t epoch) __attribute__((always_inline)) -> int {
        PsxIrqQuietState& q = g_psx_irq_quiet;
        PageChain c;
        c.table = table;
        c.code = code;
        c.evidence = evidence;
        c.evidence_page = evidence_page;
        c.evidence_page_bit = evidence_page_bit;
        c.evidence_word_mask = evidence_word_mask;
        c.epoch = epoch;
        c.tag = t0;
        c.ic = ic;
        c.stop_addr = stop_addr;
        c.link_stop = link->stop;
        c.vpage = pc >> 12;
        c.call = Track ? nullptr : &chain_call;
        c.call_went = -2;
        for (;;) {
            c.limit = L.limit;
            c.room = link->room;
            c.insns0 = link->insns;
            c.cycles = L.cycles;
            c.w = link->words;
            c.fm = q.fast_maintenance;
            c.head = pc;
            if constexpr (Track)
                chain_page_tracked(c, r, cpu);
            else
                chain_page(c, r, cpu);
            L.cycles = c.cycles;
            const uint32_t state = Track ? 0u : c.state;
            if (__builtin_expect(state & PCS_CREDITS, 0))
                rest = link->rest = false;  // credits left by a block with loads and stores
            const uint32_t room = c.room, w = c.w, fm = c.fm, passes = c.passes, words = c.words, head = c.head;
            const uint32_t leave_n = c.leave_n, leave_len = c.leave_len;
            // The run goes on at the chain's head, its counts as the chain left them.
            auto at_head = [&]() __attribute__((always_inline)) {
                link->words = w;
                link->target = head;
                pc = head;
                more = room - w;
                const uint8_t* p = code + (pc & 0xFFCu);
                insn = (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
            };
            if (__builtin_expect(c.call_went != -2, 0)) {
                // The chain made calls out (chain_call_native): what the run
                // reads after one, again, and the last one's outcome where
                // the chain stopped at it (no turns after it then).
                reread();
                rest = link->rest;
                const int went = c.call_went;
                if (went >= 0 && went < 2) {
                    *extra = c.call_n;
                    *next_out = went == 1 ? c.call_at + 4 : c.call_back;
                    return went;
                }
                if (!passes) {
                    at_head();
                    if (went == 2) {
                        // Stopped at its return, where a chain may not start.
                        *extra = 0;
                        break;
                    }
                }
            }
            if (passes) {
                L.pending += words;
                L.counted += words;  // each block's words and its branch
                if (!(state & PCS_KEEP_LIMIT))
                    g_psx_cyc_batch_limit = 0;
                q.path_entry += passes;
                (link->quiet == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none) += passes;
                q.fast_maintenance = fm;
                g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
                at_head();
            }
            if (!Track && __builtin_expect(c.resume != 0, 0)) {
                // Stopped inside a block with loads and stores at its head: its words
                // before resume counted as the run's step counts them; the word path goes on.
                const uint32_t k = (c.resume - head) / 4;
                L.pending += k;
                L.counted += k - 1;
                resume = c.resume;
                rest = link->rest = false;
                return -3;
            }
            if (!leave_len)
                break;
            L.pending += leave_len;
            L.counted += leave_len - 1;
            if (!Track && c.leave_native) {
                // Its words ran in the chain; the call as the run makes it.
                const bool jalr = table[((pc >> 2) & (kPageWords - 1)) + leave_n].br == BR_JALR;
                ++g_chain_native_calls;
                const int went = call_native(pc + 4 * leave_n, cpu->pc, jalr);
                if (went < 2)
                    return went;
                if (!chain_after_call(t0, ic))
                    break;
                c.epoch = g_psx_icache_epoch;
                continue;
            }
            if (!follow(leave_n + 1, true)) {
                L.commit();
                *extra = leave_n;
                *next_out = pc + 4 * leave_n + 4;
                return 1;
            }
            poll_arrival();
            break;
        }
        return -1;
    };
next_block:
    poll_arrival();
    // A followed transfer into a block of plain operations ending at a
    // plain-slotted branch in the same page, with the clock live: the
    // block's descriptor answers what the entry below works out, and its
    // words run and count at once, each charged at rest or, where a load
    // left credits, under them on the plain clock. Anything else (and any
    // word the descriptor cannot vouch for) goes the long way, with
    // nothing done. Tracked, only blocks at rest, each word reported as the
    // word path reports it.
    while ((!Track || s_tracked_runs) && link && link->live && ((rest = link->rest) || (!Track && plain())) &&
           ((pc & PSX_PHYS_MASK) >> 12) == page_phys) {
        const uint32_t i = (pc >> 2) & (kPageWords - 1);
        uint32_t t0 = *gen + 1;
        // No load in flight or slot open, and the i-cache's state: all as
        // they stay until a call out.
        int ic = g_psx_icache_active;
        const uint64_t epoch = g_psx_icache_epoch;
        if (s_ld_pend_armed || s_ld_in_delay_slot || ic < 0)
            break;
        if (false) {
            // Where a turn below found that the page chain may start at pc
            // (the page, its write count and the i-cache state as above).
        chain_start:
            __attribute__((unused));
            const int went = page_chain(t0, ic, g_psx_icache_epoch);
            if (went >= 0)
                return went;
            if (went == -3)
                break;
            continue;
        }
        Decoded* hp = block_at(pc, more, t0, ic, epoch);
        if (!Track && !hp && g_overlay_loader_any && rest) {
            // A block ending in a call to a native overlay function ready to
            // run, at rest: its words as block_at's, the link before the
            // slot, and the call made from here.
            Decoded& c = table[i];
            if (c.gen == t0 && c.blk >= 2 && c.call >= CALL_JALR) {
                const uint32_t len = c.blk, n = len - 2, br_at = pc + 4 * n;
                const Decoded& b = table[i + n];
                const uint32_t target = b.br == BR_JAL ? ((br_at + 4) & 0xF0000000u) | b.imm : r[b.rs];
                if (overlay_loader_wants(target & PSX_PHYS_MASK) && !(target & 3) && n <= more &&
                    !(!(stop_addr & 3) && stop_addr > pc && stop_addr <= br_at) && L.cycles + len < L.limit &&
                    (ic <= 0 || icache_holds_cached(c, pc, len, epoch)) && overlay_loader_native_ready(target)) {
                    if (evidence && !evidence_recorded(evidence, i, len))
                        record_run_evidence(evidence, evidence_page, evidence_page_bit, evidence_word_mask, pc, len);
                    if (n)
                        run_plain(&c, n, r);
                    L.cycles += len;
                    r[b.rd] = br_at + 8;
                    run_op(table[i + n + 1], r);
                    L.pending += len;
                    L.counted += len - 1;
                    const int went = call_native(br_at, target, b.br == BR_JALR);
                    if (went < 2)
                        return went;
                    if (chain_after_call(t0, ic))
                        goto chain_start;
                    continue;
                }
            }
        }
        const bool md = !hp;
        if (md && (Track || !rest || !(hp = md_block_at(pc, more, t0, ic, epoch)))) {
            if constexpr (!Track) {
                const int how = ls_block(t0, ic, epoch);
                g_ls_blocks_run += how == LSB_FOLLOWED || how == LSB_LEFT;
                if (how == LSB_FOLLOWED) {
                    resume = 0;
                    poll_arrival();
                    // Its transfer's turn taken, as a plain block's: at rest,
                    // the chain may take over at the target (not from a poll
                    // loop's head, whose arrivals poll_ff watches).
                    if (!link->rest || !link->live || !link->quiet || table[i].poll == 2 ||
                        ((pc & PSX_PHYS_MASK) >> 12) != page_phys || table[(pc >> 2) & (kPageWords - 1)].poll == 2)
                        continue;
                    // What its call outs may have moved.
                    t0 = *gen + 1;
                    ic = g_psx_icache_active;
                    if (s_ld_pend_armed || s_ld_in_delay_slot || ic < 0)
                        continue;
                    if (chain_may_start(t0))
                        goto chain_start;
                    continue;
                }
                if (how == LSB_LEFT) {
                    L.commit();
                    *extra = (resume - pc) / 4;
                    *next_out = resume + 4;
                    return 1;
                }
                if (how == LSB_STOP) {
                    L.commit();
                    *extra = (resume - pc) / 4 - 1;
                    *next_out = resume;
                    return 0;
                }
                // Left inside the block: the word path takes over there, timing not known at rest.
                if (how == LSB_RESUME)
                    link->rest = false;
            }
            break;
        }
        Decoded& h = *hp;
        const uint32_t len = md ? h.mdblk : h.blk, n = len - 2, br_at = pc + 4 * n;
        const Decoded& b = table[i + n];
        const Decoded& slot = table[i + n + 1];
        uint32_t target;
        bool taken;
        bool credited = false;  // charged under a load's credits
        if (!md) {
            if (n) {
                if constexpr (Track)
                    run_plain_tracked(cpu, &h, n, r);
                else
                    run_plain(&h, n, r);
            }
            taken = branch_taken(b, r, br_at, &target);
            if (rest) {
                L.cycles += len;
            } else {
                rest = credit_block(cpu, L, &h, len);
                credited = true;
            }
            // A call links before its slot, which reads the link.
            if (b.br >= BR_JAL)
                r[b.rd] = br_at + 8;
            if constexpr (Track)
                run_plain_tracked(cpu, &slot, 1, r);
            else
                run_op(slot, r);
        } else {
            taken = run_md_block(cpu, L, &h, n, br_at, &target, r);
        }
        // As the stretch, the branch and its slot would count one by one.
        L.pending += len;
        L.counted += len - 1;
        cpu->pc = taken ? target : br_at + 8;
        if (!follow(n + 1, true)) {
            L.commit();
            *extra = n;
            *next_out = br_at + 4;
            return 1;
        }
        poll_arrival();
        // The chain charges its blocks at rest, and takes over only past a
        // block run at rest: the next transfer's turn is asked first (it
        // may land on a call loop's head, whose passes the chain would
        // run one by one). Tracked, chain_page_tracked's blocks, each word reported.
        rest = link->rest;
        if (credited || !rest || !link->live || !link->quiet || ((pc & PSX_PHYS_MASK) >> 12) != page_phys)
            continue;
        if (chain_may_start(t0))
            goto chain_start;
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
        chain_call.gen = gen;
        chain_call.page_phys = page_phys;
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
    if (resume) {
        // Left inside a block with loads and stores: the words before ran.
        at = resume;
        resume = 0;
    }

    for (;;) {
        Decoded& e = table[(at >> 2) & (kPageWords - 1)];
        if (e.gen != tag) {
            const uint8_t* p = code + (at & 0xFFCu);
            e = decode_at(p, tag);
        }
        const bool first = at == pc;
        // A plain word heading a looping stretch goes to run_ls below, whose
        // loop takes the passes at once (ls_loop 1: known to head none).
        if (plain_op(e.op) && !armed && e.run != 1 &&
            (e.ls_loop == 1 || !link || !(e.ls_loop == 2 || plain_loop_head(table, tag, code, at)) || !ls_ready())) {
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
                if constexpr (Track)
                    run_plain_tracked(cpu, &e, n, r);
                else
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
                // Under four words run_ls's set-up costs more than the
                // words it takes from the path below, unless it may loop.
                if ((n >= 4 || (n >= 2 && ls_stretch_loops(table, at, n, tag))) && ls_ready() &&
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
            if constexpr (Track) {
                if (plain_op(e.op)) {
                    // The inline rules, as a plain stretch takes them.
                    run_plain_tracked(cpu, &e, 1, r);
                } else {
                    const uint32_t rsv = r[(e.word >> 21) & 31], rtv = r[(e.word >> 16) & 31];
                    run_op(e, r);
                    pgxp_note(cpu, e.word, rsv, rtv);
                }
            } else {
                run_op(e, r);
            }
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
            // Tracked, a load runs here only with none in flight (a load in a
            // load's slot, with its shadow's window, is the step's).
            if (e.kind != K_OTHER && !((r[e.rs] + e.imm) & e.align) &&
                !(e.kind == K_LOAD && g_pgxp_active && (!Track || armed)))
                kind = (Kind)e.kind;
            if (armed) {
                // Tracked, a plain operation in the slot takes the window's
                // rule here (op_after_load); anything else is the step's.
                if (kind != K_OTHER && (!g_pgxp_active || (Track && kind == K_OP && plain_op(e.op))) &&
                    s_ld_pend_age == LD_ARMED && same_pc(at, s_ld_pend_next) && r[s_ld_pend_rt] == s_ld_pend_val) {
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
            // What the word reads, for the precision hooks (never a hidden
            // register: with tracking on nothing is hidden here).
            uint32_t track_rs = 0, track_rt = 0;
            int precision = 0;  // a tracked load: its shadow's window is open
            bool quick_load = false;  // ... and armed by the inline rule
            if constexpr (Track) {
                track_rs = r[(e.word >> 21) & 31];
                track_rt = r[(e.word >> 16) & 31];
            }
            if (kind == K_LOAD) {
                // Its cycle, credits and read charge are the load's own.
                const uint32_t rt = e.rt, addr = r[e.rs] + e.imm, deps = 1u << e.rs;
                before = r[rt];
                // The shadow's window opens as the load's own step opens it
                // (with the inline rules, all at once when the value is in).
                if constexpr (Track) {
                    if (pgxp::quick_ready()) {
                        quick_load = true;
                        precision = 1;
                    } else
                        precision = psx_pgxp_load_delay_prepare(rt);
                }
                if (modes < 0)
                    modes = psx_load_inline::plain_modes();
                uint32_t v = 0;
                bool done = false;
                if (modes)
                    done = load_in_place(cpu, e, addr, rt, deps, L.cycles, &v);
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
                if (Track && quick_load && pgxp::quick_ready()) {
                    pgxp::quick_stretch_load(cpu, e.word, addr, r[rt], 0);
                } else if (Track && precision) {
                    if (quick_load) {
                        quick_load = false;
                        precision = psx_pgxp_load_delay_prepare(rt);
                    }
                    if (precision)
                        psx_pgxp_load(cpu, e.word, addr, r[rt]);
                }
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
                    if (Track && hidden)
                        op_after_load(cpu, e, r, hidden);
                    else
                        run_op(e, r);
                    writes = e.rd == hidden;
                } else if (kind == K_STORE) {
                    const uint32_t addr = r[e.rs] + e.imm, v = r[e.rt];
                    g_debug_last_store_pc = at;
                    const uint32_t p = unwatched_store(addr, 0);
                    if (p != ~0u) {
                        store_in_place(e.store, p, v);
                    } else {
                        // Through the bus entry points with every local
                        // committed: it may run a device service, watch the
                        // bus, write this page or leave by longjmp.
                        hide_now();
                        L.commit();
                        // A device register: the decoder at once, unless
                        // the bus is watched or a callback of its own is set.
                        bool kept = false;
                        if (p == ~0u && psx_io_store_aligned(addr, e.store) &&
                            (e.store == 4   ? cpu->write_word == psx_write_word
                             : e.store == 2 ? cpu->write_half == psx_write_half
                                            : cpu->write_byte == psx_write_byte) &&
                            psx_cpu_store_io(addr, v, e.store)) {
                            kept = psx_io_store_kept();
                        } else if (e.store == 1)
                            psx_cpu_store_byte(cpu, addr, v);
                        else if (e.store == 2)
                            psx_cpu_store_half(cpu, addr, v);
                        else
                            cpu->write_word(addr, v);
                        // A GP0 word the kept answers covered: only the
                        // clock and its plan moved of what the run holds.
                        if (kept)
                            L.load();
                        else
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
                if constexpr (Track) {
                    if (kind == K_STORE && pgxp::quick_ready()) {
                        const uint32_t sv = e.store == 4 ? track_rt : track_rt & (e.store == 2 ? 0xFFFFu : 0xFFu);
                        pgxp::quick_stretch_store(cpu, e.word, track_rs + e.imm, sv, 0);
                    } else if (!(kind == K_OP && hidden)) {
                        pgxp_note(cpu, e.word, track_rs, track_rt);
                    }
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
            if (kind == K_LOAD && (r[e.rt] != before || precision)) {
                // Armed only when the register changes or its shadow's
                // window is open, as the exact step arms it.
                s_ld_pend_armed = 1;
                s_ld_pend_rt = e.rt;
                s_ld_pend_val = r[e.rt];
                s_ld_pend_old = before;
                s_ld_pend_seq = s_ld_step + L.pending;
                s_ld_pend_next = at + 4;
                s_ld_pend_age = LD_ARMED;
                if constexpr (Track)
                    if (!quick_load)
                        psx_pgxp_load_delay_arm(e.rt);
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
                // A call to a native overlay function ready to run (asked only
                // of a call that is no jump): the call paths make it from
                // here, and the run goes on at its return.
                bool native_call = false;
                // A HI/LO or MULT/DIV slot: its wait or latency as its own word has it.
                const bool md = slot.kind == K_MULDIV;
                // A slot storing to RAM that nothing watches (its base not the
                // link's, which is written before it): in place, as the word
                // path stores.
                const uint32_t sp = slot.kind == K_STORE && !(links && slot.rs == e.rd)
                                        ? unwatched_store(r[slot.rs] + slot.imm, slot.align)
                                        : ~0u;
                if ((slot.op > OP_STEP || (md && muldiv_slot_inline(cpu, L, slot, rest || plain())) || sp != ~0u) &&
                    (!armed || hide) && !((e.br == BR_JR || e.br == BR_JALR) && (target & 3)) &&
                    !traps(slot, r) && transfer_fits(L, rest) && (rest || plain()) &&
                    (icache == 0 || at + 8 <= clean_end ||
                     (g_psx_icache_tv[(at & 0xFFCu) >> 2] == at &&
                      g_psx_icache_tv[((at + 4) & 0xFFCu) >> 2] == at + 4)) &&
                    (!links || ((plain_op(slot.op) || md || sp != ~0u) && call_is_jump(e, target)) ||
                     (native_call = !Track && link && (e.br == BR_JAL || e.rd == 31) && plain_op(slot.op) && !armed &&
                                    overlay_loader_wants(target & PSX_PHYS_MASK) && overlay_loader_native_ready(target)))) {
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
                    // The slot reads the link, as its own step after the transfer would.
                    uint32_t track_rs = 0, track_rt = 0;
                    if constexpr (Track) {
                        track_rs = r[(slot.word >> 21) & 31];
                        track_rt = r[(slot.word >> 16) & 31];
                    }
                    if (md) {
                        run_muldiv_slot(cpu, L, slot);
                    } else if (sp != ~0u) {
                        g_debug_last_store_pc = at + 4;
                        store_in_place(slot.store, sp, r[slot.rt]);
                    } else if (Track && plain_op(slot.op)) {
                        run_plain_tracked(cpu, &slot, 1, r);
                    } else {
                        run_op(slot, r);
                    }
                    if constexpr (Track)
                        if (md || sp != ~0u || !plain_op(slot.op))
                            pgxp_note(cpu, slot.word, track_rs, track_rt);
                    cpu->pc = taken ? target : at + 8;
                    if (__builtin_expect(native_call, 0)) {
                        const int went = call_native(at, target, e.br == BR_JALR);
                        if (went < 2)
                            return went;
                        goto next_block;
                    }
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

// One tracked form for both entries: precision tracking is the rare case.
__attribute__((noinline)) int run_blocks_tracked(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out,
                                                 uint32_t more, uint32_t stop_addr, uint32_t* extra, ChainLink* link)
{
    return run_blocks<true>(cpu, pc, insn, next_out, more, stop_addr, extra, link);
}

}  // namespace

int exec_block(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more, uint32_t stop_addr,
               uint32_t* extra)
{
    if (__builtin_expect(g_pgxp_active != 0, 0))
        return run_blocks_tracked(cpu, pc, insn, next_out, more, stop_addr, extra, nullptr);
    return run_blocks<false>(cpu, pc, insn, next_out, more, stop_addr, extra, nullptr);
}

int exec_chain(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more, uint32_t stop_addr,
               uint32_t* extra, ChainLink* link)
{
    link->words = 0;
    const int transferred = __builtin_expect(g_pgxp_active != 0, 0)
                                ? run_blocks_tracked(cpu, pc, insn, next_out, more, stop_addr, extra, link)
                                : run_blocks<false>(cpu, pc, insn, next_out, more, stop_addr, extra, link);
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

namespace {
void no_debug_poll(void) {}
}  // namespace

extern "C" {
void (*g_interp_debug_poll)(void) = no_debug_poll;
void interp_set_debug_poll(void (*poll)(void)) { g_interp_debug_poll = poll ? poll : no_debug_poll; }
}
