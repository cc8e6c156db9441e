// Page chains with precision tracking on (chain_page_tracked): followed
// blocks of plain operations of one page, block after block, each checked
// at its entry as chain_page checks a head it has not seen (written,
// described, clear of the stop, short of the turn's end and the next
// service, held in the i-cache, its evidence recorded), its words and slot
// each run with its precision rule as the block path runs them, and each
// transfer followed while the dispatcher's turn there would find nothing
// but the quiet counters (counted in locals). Calls, blocks with HI/LO or
// multiply/divide words and anything else stop the chain before that block,
// for the block path; a transfer the turn would ask more of leaves it with
// that block run. Passes are never skipped: every word reports (with the
// inline rules, the words' count is added where the chain stops).
#include "geometry/pgxp.h"
#include "geometry/pgxp_quick.h"
#include "interp_decoded.h"
#include "interp_tracked_op.h"

namespace interp_blk {

namespace {

// A block's branch and slot (b: the branch), the slot reported; where
// the block goes after it.
template <bool Quick, int kMode>
inline __attribute__((always_inline)) uint32_t run_tracked_tail(CPUState* cpu, const Decoded* b, uint32_t br_at,
                                                                uint32_t* r)
{
    uint32_t target;
    const uint32_t next = branch_taken(*b, r, br_at, &target) ? target : br_at + 8;
    if constexpr (Quick) {
        run_op_tracked<0, kMode, false, true>(cpu, b[1], r);
    } else {
        uint32_t result, s1, s2;
        run_op_reported(b[1], r, &result, &s1, &s2);
        psx_pgxp_alu_fast(cpu, b[1].word, result, s1, s2);
    }
    return next;
}

// Without the inline rules: a block's words (n plain operations from h),
// each reported, then its branch and slot.
inline __attribute__((always_inline)) uint32_t run_tracked_block(CPUState* cpu, const Decoded* h, uint32_t n,
                                                                 uint32_t br_at, uint32_t* r)
{
    const Decoded* const b = h + n;
    for (; h != b; ++h) {
        uint32_t result, s1, s2;
        run_op_reported(*h, r, &result, &s1, &s2);
        psx_pgxp_alu_fast(cpu, h->word, result, s1, s2);
    }
    return run_tracked_tail<false, -1>(cpu, b, br_at, r);
}

// Aligned: the hot loop's placement alone moved its speed by several percent.
// Not inlined: with the inline rules a block's words run threaded through
// handlers by operation, whose labels are this function's.
template <bool Quick, int kMode>
__attribute__((noinline, aligned(64))) void chain_tracked(PageChain& s, uint32_t* __restrict r, CPUState* cpu)
{
    Decoded* const table = s.table;
    const uint32_t tag = s.tag, vpage = s.vpage, link_stop = s.link_stop, stop_addr = s.stop_addr;
    const uint64_t limit = s.limit;
    const bool stop_here = !(stop_addr & 3) && (stop_addr >> 12) == vpage;
    const bool hle = g_psx_bios_hle_hook != nullptr;
    const bool edge_here = vpage == 0 || (link_stop >> 12) == vpage;
    const uint32_t quiet_vpage = hle || edge_here ? ~0u : vpage;
    uint64_t cycles = s.cycles;
    uint32_t count = s.insns0 + s.w, fm = s.fm;
    const uint32_t count0 = count, fm0 = fm;
    // The turn's end as chain_page keeps it: the link's room, or before it
    // the next debug poll's count.
    const uint32_t room_end = s.insns0 + s.room, poll_end = (count0 | 4095u) + 1;
    const uint32_t turn_end = room_end - count0 < poll_end - count0 ? room_end : poll_end;
    uint32_t head = s.head;
    s.leave_len = 0;
    uint32_t bl = 0, bn = 0, next = 0;
    // again: the block just run branched onto its own head. Only its own
    // words ran (their rules change shadows alone), so its write count,
    // descriptor, stop, i-cache tags and evidence are as they were checked.
    bool again = false;
    for (;;) {
        const uint32_t bi = (head >> 2) & (kPageWords - 1);
        Decoded* const bh = &table[bi];
        if (!again) {
            if (bh->gen != tag)
                break;
            if (!bh->blk) {
                if (!(plain_op(bh->op) || bh->br))
                    break;
                describe_block(table, bi, tag, s.code);
            }
            // A call, or a jump that links, is the block path's (it is the
            // word path's there), as are blocks with HI/LO or multiply/divide words.
            if (bh->blk < 2 || bh->call)
                break;
            bl = bh->blk;
            bn = bl - 2;
            if (stop_here && stop_addr > head && stop_addr <= head + 4 * bn)
                break;
        }
        if (count + bn > turn_end || cycles + bl >= limit || (r[bh->jr_rs] & 3))
            break;
        if (!again) {
            if (s.ic > 0 && !icache_holds_cached(*bh, head, bl, s.epoch))
                break;
            if (uint32_t* const evidence = s.evidence) {
                const uint32_t* ew = &evidence[bi >> 5];
                if ((ew[0] & bh->ev_m0) != bh->ev_m0 || (bh->ev_m1 && (ew[1] & bh->ev_m1) != bh->ev_m1))
                    record_run_evidence(evidence, s.evidence_page, s.evidence_page_bit, s.evidence_word_mask, head,
                                        bl);
            }
        }
        if constexpr (Quick) {
#define RUN_TRACKED_LABEL(name, o) &&t_##name,
            // Indexed by the operation itself (the entries below OP_NOP never taken).
            static_assert(OP_NOP == 3);
            static const void* const k_op[] = {nullptr, nullptr, nullptr, TRACKED_PLAIN_OPS(RUN_TRACKED_LABEL)};
#undef RUN_TRACKED_LABEL
            const Decoded* h = bh;
            const Decoded* const b = bh + bn;
            if (h != b)
                goto* k_op[h->op];
            goto words_done;
#define RUN_TRACKED_WORD(name, o)                    \
    t_##name : run_op_tracked<o, kMode, false, true>(cpu, *h, r); \
    if (++h != b)                                    \
        goto* k_op[h->op];                           \
    goto words_done;
            TRACKED_PLAIN_OPS(RUN_TRACKED_WORD)
#undef RUN_TRACKED_WORD
        words_done:
            next = run_tracked_tail<true, kMode>(cpu, b, head + 4 * bn, r);
        } else {
            next = run_tracked_block(cpu, bh, bn, head + 4 * bn, r);
        }
        cycles += bl;
        // The dispatcher's turn at the transfer, where it is no more than
        // the quiet counters; anything else is left to it.
        if (__builtin_expect((next >> 12) != quiet_vpage, 0) &&
            ((next >> 12) != vpage || (edge_here && (next == 0 || next == link_stop)) ||
             (hle && !psx_bios_hle_dispatch_quiet(next)) || overlay_loader_wants(next & 0x1FFFFFFFu))) {
            cpu->pc = next;
            s.leave_n = bn;
            s.leave_len = bl;
            break;
        }
        const uint32_t after = count + bn + 1;
        if (after >= turn_end || ((fm + 1) % PSX_IRQ_MAINTENANCE_PERIOD) == 0) {
            cpu->pc = next;
            s.leave_n = bn;
            s.leave_len = bl;
            break;
        }
        ++fm;
        count = after;
        again = next == head;
        head = next;
    }
    s.cycles = cycles;
    s.w += count - count0;
    s.fm = fm;
    s.passes = fm - fm0;
    s.words = (count - count0) + (fm - fm0);  // each block's words and its branch
    s.head = head;
    if constexpr (Quick) {
        // The precision layer's count of the words the inline rules ran:
        // each block's words and slot (a block counts one less than it
        // moves count by), and those of the block run before leaving.
        pgxp::s_hook_stats.alu += (count - count0) + (s.leave_len ? s.leave_n + 1 : 0);
    }
}

}  // namespace

void chain_page_tracked(PageChain& s, uint32_t* __restrict r, CPUState* cpu)
{
    if (!pgxp::quick_ready())
        chain_tracked<false, -1>(s, r, cpu);
    else if (pgxp::s_cpu_mode)
        chain_tracked<true, 1>(s, r, cpu);
    else
        chain_tracked<true, 0>(s, r, cpu);
}

}  // namespace interp_blk
