#pragma once
// HI/LO and MULT/DIV words in a run: the interlock of a move from HI/LO or
// the latency of a product or quotient charged inline where the clock
// allows (run_muldiv), and such a word in a transfer's slot
// (muldiv_slot_inline, run_muldiv_slot). Inline into run_blocks.
#include "interp_decoded.h"

namespace {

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
        if (now + 1 < done && (done >= L.limit || done - now > 0xFFFFFFFFu))
            return false;
        muldiv_wait(cpu, L);
    } else {
        cpu->muldiv_ts_done = L.cycles + interp::muldiv_latency(e.muldiv, cpu->gpr[e.rs]);
    }
    g_psx_cyc_batch_limit = 0;  // as the flush of an empty batch leaves it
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

}  // namespace
