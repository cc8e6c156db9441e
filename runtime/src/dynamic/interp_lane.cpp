// The ways round a page chain's lane takes while its native calls stay
// pure (lane_pure_turns), with the counts they hold back (HeldCounts), and
// the lane's run of one block (lane_block).
#include "interp_lane.h"

#include "interp_native_call.h"
#include "machine/psx_clock.h"

namespace interp_blk {

__attribute__((noinline, hot, optimize("no-crossjumping"))) bool lane_block(const Decoded* __restrict p, uint32_t bbr,
                                                                          uint32_t* __restrict r)
{
    static const void* const k_ops[] = {
        PLAIN_TABLE(h),
        &&b_bltz, &&b_bgez, &&b_beq, &&b_bne, &&b_blez, &&b_bgtz, &&b_j, &&h_bad, &&b_jal, &&b_jalr,
    };
    static const void* const k_slot[] = {
        PLAIN_TABLE(s),
    };
    static_assert(sizeof k_ops / sizeof k_ops[0] == OP_ADDI + (int)BR_JALR + 1);
    static_assert(sizeof k_slot / sizeof k_slot[0] == OP_ADDI + 1);
    bool taken = false;
    goto* k_ops[p->rop];
#define NEXT goto* k_ops[(++p)->rop]
h_nop: NEXT;
#define OP(name, value) h_##name: r[p->rd] = (value); NEXT;
    PLAIN_OPS(OP, p)
#undef OP
#undef NEXT
#define SLOT goto* k_slot[(++p)->op]
b_bltz: taken = (int32_t)r[p->rs] < 0; SLOT;
b_bgez: taken = (int32_t)r[p->rs] >= 0; SLOT;
b_beq: taken = r[p->rs] == r[p->rt]; SLOT;
b_bne: taken = r[p->rs] != r[p->rt]; SLOT;
b_blez: taken = (int32_t)r[p->rs] <= 0; SLOT;
b_bgtz: taken = (int32_t)r[p->rs] > 0; SLOT;
b_j: taken = true; SLOT;
b_jal:
b_jalr: r[p->rd] = bbr + 8; taken = true; SLOT;
#undef SLOT
s_nop: return taken;
#define OP(name, value) s_##name: r[p->rd] = (value); return taken;
    PLAIN_OPS(OP, p)
#undef OP
h_bad:
    __builtin_unreachable();
}

}  // namespace interp_blk

namespace {

using namespace interp_blk;

// The counts lane_pure_turns holds back across its ways round (each the
// return block's turn, the call's block and its call, a pure call's quiet
// return check), settled all at once where something may read them: k
// ways round started, the last one's call under way unless between.
struct HeldCounts {
    uint32_t k;
    uint32_t turn_words, cbl;  // the words a way round settles; the call block's
    uint32_t pending, counted;  // the run's at the hold's start
    uint32_t fm;               // the maintenance count then
    uint64_t* fast;            // the quiet path of the lane's kind
    Locals* L;
};
HeldCounts s_held;

// The held counts put in place: as chain_call_native leaves them before
// the k-th call when mid, else after its return (k = 0: as at the start).
void held_counts_put(bool mid)
{
    HeldCounts& h = s_held;
    g_psx_held_counts_settle = nullptr;
    PsxIrqQuietState& q = g_psx_irq_quiet;
    const uint32_t k = h.k;
    if (!k) {
        h.L->pending = h.pending;
        h.L->counted = h.counted;
        return;
    }
    const uint32_t steps = 2 * k - (mid ? 1 : 0);
    const uint32_t words = h.pending + k * h.turn_words;
    interp::s_ld_step += words;
    psx_interpreted_instruction_checks(words);
    g_dirty_ram_insns_run += h.counted - 1 + k * h.turn_words;
    interp::g_last_pump_insns = g_dirty_ram_insns_run - (mid ? h.cbl - 1 : 0);
    q.path_entry += steps;
    *h.fast += steps;
    q.fast_maintenance = h.fm + steps;
    interp::g_chain_native_calls += k;
    h.L->pending = 0;
    h.L->counted = mid ? 0 : 1;
}

// A reader's settle: the call under way.
void held_counts_settle_mid() { held_counts_put(true); }

}  // namespace

namespace interp_blk {

uint32_t lane_turns_clear(uint32_t insns0, uint32_t w, uint32_t fm, uint32_t room_end, uint32_t room, uint32_t bl,
                          uint32_t cbl)
{
    if (bl < 2 || cbl < 2)
        return 0;
    const uint32_t tw = bl + cbl, d = tw - 2;
    // The poll window and the room's end as the first turn finds them
    // stand for every turn that starts before their end.
    const uint32_t c0 = insns0 + w;
    const uint32_t poll_end = (c0 | 4095u) + 1;
    if (!poll_end)
        return 0;
    const uint32_t t = room_end - c0 < poll_end - c0 ? room_end : poll_end;
    const int64_t last = (int64_t)t - (int64_t)(bl > tw - 3 ? bl : tw - 3);
    if (last < (int64_t)c0)
        return 0;
    const uint64_t by_window = (uint64_t)(last - c0) / d + 1;
    // The maintenance count may not reach the period's end at the turn's
    // start nor at its return.
    const uint32_t f = fm % PSX_IRQ_MAINTENANCE_PERIOD;
    if (f > PSX_IRQ_MAINTENANCE_PERIOD - 3)
        return 0;
    const uint64_t by_fm = (PSX_IRQ_MAINTENANCE_PERIOD - 3 - f) / 2 + 1;
    // The return's words within the link's room.
    if ((uint64_t)w + tw - 2 >= room)
        return 0;
    const uint64_t by_room = ((uint64_t)room - w - tw + 1) / d + 1;
    uint64_t n = by_window < by_fm ? by_window : by_fm;
    n = n < by_room ? n : by_room;
    return (uint32_t)n;
}

template <bool kJr>
__attribute__((noinline, hot)) int lane_pure_turns(PageChain& s, CPUState* cpu, uint32_t* __restrict r,
                                                   Decoded* bh, Decoded* call_bh, uint32_t bbr, uint32_t cbr,
                                                   const uint32_t* jr, uint32_t jal_target, bool call_jalr,
                                                   uint32_t room_end, LaneOut& o, bool& pure)
{
    ChainCall& x = *s.call;
    Locals& L = *x.L;
    interp::ChainLink* const link = x.link;
    PsxIrqQuietState& q = g_psx_irq_quiet;
    const uint32_t call_head = s.lane_head, insns0 = s.insns0;
    const uint32_t bl = bh->blk, rn = bl - 2, cbl = call_bh->blk, cn = cbl - 2;
    const uint32_t at_call = call_head + 4 * cn, return_pc = at_call + 8, room = link->room;
    const uint32_t turn_words = bl + cbl;  // the words a way round settles
    const int site = call_bh->native_site, kind = link->quiet;
    uint64_t cycles = s.cycles, limit = s.limit;
    // The link's words and the maintenance count after n ways round (each
    // adds the same), worked out only where they are read.
    const uint32_t w0 = s.w, fm0 = s.fm, step = turn_words - 2;
    // (The barrier keeps the compiler from carrying them round the loop.)
    auto w_at = [&](uint32_t n) __attribute__((always_inline)) {
        asm("" : "+r"(n));
        return w0 + n * step;
    };
    auto fm_at = [&](uint32_t n) __attribute__((always_inline)) {
        asm("" : "+r"(n));
        return fm0 + 2 * n;
    };
    HeldCounts& h = s_held;
    h.k = 0;
    h.turn_words = turn_words;
    h.cbl = cbl;
    h.pending = L.pending;
    h.counted = L.counted;
    h.fm = fm0;
    h.fast = kind == PSX_IRQ_QUIET_MASKED ? &q.path_fast_sr : &q.path_fast_none;
    h.L = &L;
    uint32_t k = 0;
    // The load-delay step less the held words (held: no one else moves it).
    // (A call back into the runtime may run a lane of its own, over s_held.)
    const uint32_t ld_step0 = interp::s_ld_step + L.pending;
    auto put_back = [&]() __attribute__((always_inline)) {
        h.k = k;
        held_counts_put(false);
        s.cycles = L.cycles = cycles;
        s.limit = L.limit = limit;
        s.w = link->words = w_at(k);
        s.fm = fm_at(k);
    };
    // Ways round known to pass the tests of the words and the maintenance
    // count (this one included), so that those are asked once in a while.
    uint32_t left = 0;
    g_psx_held_counts_settle = held_counts_settle_mid;
    // What a call may not move to stay pure, as before each call: only the
    // lane's blocks run between, and a pure call leaves each as it was.
    const uint32_t outs = g_overlay_cb_outs;
    const uint64_t epoch = g_psx_icache_epoch, svc = psx_next_service_cycle;
    for (;;) {
        if (__builtin_expect(!left, 0)) {
            const uint32_t w = w_at(k), fm = fm_at(k);
            const uint32_t count0 = insns0 + w;
            const uint32_t poll_end = (count0 | 4095u) + 1;
            const uint32_t turn_end = room_end - count0 < poll_end - count0 ? room_end : poll_end;
            const uint32_t after = count0 + rn + 1;
            if (!(after < turn_end && after + cn <= turn_end && (fm + 1) % PSX_IRQ_MAINTENANCE_PERIOD)) {
                put_back();
                return LANE_RETURN;
            }
            left = lane_turns_clear(insns0, w, fm, room_end, room, bl, cbl);
        }
        if (!(cycles + turn_words < limit)) {
            put_back();
            return LANE_RETURN;
        }
        Decoded* const to = bh->chain_to[lane_block(bh, bbr, r)];
        const uint32_t target = kJr ? *jr : jal_target;
        if (to != call_bh || (r[call_bh->jr_rs] & 3) || call_bh->native_target != target) {
            put_back();
            o.to = to;
            return LANE_RAN;
        }
        if (!k) {
            // Once: a pure call's return leaves these as they are set here.
            g_psx_cyc_batch_limit = 0;
            o.turned = true;
            cpu->pc = 0;
        }
        lane_block(call_bh, cbr, r);
        const uint64_t at = cycles + turn_words;
        psx_cycle_count = at;
        h.k = ++k;
        const uint32_t site_sp = cpu->gpr[29];
        const int ran = overlay_loader_run_site(cpu, target, site);
        if (__builtin_expect(
                ran > 0 && !g_psx_call_bail && cpu->pc == 0 && cpu->gpr[29] == site_sp && cpu->gpr[31] == return_pc &&
                    psx_cycle_count < svc && psx_next_service_cycle == svc && epoch == g_psx_icache_epoch &&
                    !g_psx_cyc_batch && (left || (fm_at(k - 1) + 2) % PSX_IRQ_MAINTENANCE_PERIOD) && g_psx_held_counts_settle,
                1)) {
            // Pure again (nothing read the held counts): the return's check
            // is the kind's quiet count, held too (a pure call changes
            // nothing the kind reads, and no check ran at this cycle: the
            // last one's lies outside the clock's window the last return
            // left, which this call's clock stays in), and the call's
            // return a turn of the chain. (The held counts still there:
            // no call out, each of which settles them first, so
            // g_overlay_cb_outs is as it was.)
            g_psx_cyc_batch_limit = 0;
            const uint64_t now = psx_cycle_count, lim = g_psx_cycle_fast_limit ? 0 : svc;
            const Locals back_l{now, lim, 0, 0};
            if (__builtin_expect((left || w_at(k - 1) + rn + 1 + cn + 1 < room) && run_at_rest(cpu, back_l, true),
                                 1)) {
                left -= left != 0;
                cycles = now;
                limit = lim;
                continue;
            }
            // Where the chain's own return takes it from here.
            const uint32_t w = w_at(k - 1), fm = fm_at(k - 1), mid = w + rn + 1;
            held_counts_put(false);
            s.w = w;
            s.fm = fm;
            s.limit = limit;
            L.cycles = now;
            L.limit = lim;
            link->words = mid;
            link->target = call_head;
            L.counted = 0;  // (the return's word chain_call_after counts)
            return interp::chain_call_after<true>(s, cpu, mid + cn + 1 < room ? 2 : 0, return_pc, kind, true, true,
                                                  cn, at_call)
                       ? LANE_GO_ON
                       : LANE_STOP;
        }
        // Not the short way: the return as chain_call_native makes it, the
        // counts as it leaves them before the call.
        const uint32_t w = w_at(k - 1), fm = fm_at(k - 1);
        psx_held_counts_settle();
        s.w = w;
        s.fm = fm;
        s.limit = limit;
        L.cycles = at;
        L.limit = limit;
        link->words = w + rn + 1;
        link->target = call_head;
        uint32_t back = 0;
        int kk = -1, went;
        bool clean = false;
        if (ran < 0)
            went = interp::native_call_in_run(cpu, L, link, call_head, at_call, target, call_jalr, &back, site);
        else
            went = interp::plain_native_return<true>(cpu, L, link, call_head, at_call, target, call_jalr, &back, &kk,
                                                     &clean, ran, ld_step0 + k * turn_words - 1, site_sp,
                                                     outs, epoch, svc);
        const bool on = interp::chain_call_after<true>(s, cpu, went, back, kk, clean, true, cn, at_call);
        if (!on)
            return LANE_STOP;
        pure = clean && went == 2;
        return LANE_GO_ON;
    }
}

template int lane_pure_turns<false>(PageChain&, CPUState*, uint32_t* __restrict, Decoded*, Decoded*, uint32_t,
                                    uint32_t, const uint32_t*, uint32_t, bool, uint32_t, LaneOut&, bool&);
template int lane_pure_turns<true>(PageChain&, CPUState*, uint32_t* __restrict, Decoded*, Decoded*, uint32_t,
                                   uint32_t, const uint32_t*, uint32_t, bool, uint32_t, LaneOut&, bool&);

}  // namespace interp_blk
