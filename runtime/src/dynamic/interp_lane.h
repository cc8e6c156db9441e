#pragma once
// A page chain's lane around a loop's call to a ready native function
// (interp_chainpage.cpp's native_lane): a block's run, and the ways round
// while the calls stay pure (interp_lane.cpp).
#include "interp_decoded.h"

// Shared by the runs' units alone, as interp_decoded.h's names.
#pragma GCC visibility push(hidden)

namespace interp_blk {

// How native_lane left a loop around a native call: the chain stopped at
// a call's return; at a return where the lane's tests did not all hold
// (chain_page takes it from there, as after its own call); or at a return
// whose block it ran, that block's transfer going elsewhere than the call's
// block (chain_page takes it from there too, the block's run left out).
enum { LANE_STOP, LANE_RETURN, LANE_RAN, LANE_GO_ON };

// native_lane's out: with LANE_RAN, where the return block's run_on_budget
// would have gone; whether a return block's turn was taken before the
// return it left at (which clears the batch limit's keep).
struct LaneOut {
    Decoded* to;
    bool turned;
};

// native_lane's run of one block: its words, its transfer (a branch or J
// that does not link, or a call, whose link bbr + 8 it writes) and its
// slot; whether the transfer was taken.
bool lane_block(const Decoded* __restrict p, uint32_t bbr, uint32_t* __restrict r);

// How many of lane_pure_turns' ways round from w words and maintenance
// count fm on pass each of its tests that rest on those alone (the poll
// window and the room's end, room_end, past insns0; the link's room; the
// maintenance period), bl and cbl the return's and the call's blocks'
// words; 0 when one fails at the first (it may answer fewer than hold,
// 0 too, but never more).
uint32_t lane_turns_clear(uint32_t insns0, uint32_t w, uint32_t fm, uint32_t room_end, uint32_t room, uint32_t bl,
                          uint32_t cbl);

// native_lane's turns after a pure call, while each call is pure too:
// the return block, its turn, the call's block and its call, with the
// run's own state (its link's words, the chain's clock, counts and limit,
// which only the run reads) kept here and put back where the turns stop,
// and the counts the call can read (the words run, the load-delay step,
// the interrupt check's quiet counts and maintenance) held back
// (HeldCounts) until something that may read them runs
// (g_psx_held_counts_settle) or the turns stop. The clock is the call's
// own and settled before it. A return the short way does not take goes
// through chain_call_native's.
// LANE_GO_ON when the lane's own turn takes over after such a return
// (pure: whether that call was).
// (kJr with a JALR, jr its register; else a JAL's, jr unread.)
template <bool kJr>
int lane_pure_turns(PageChain& s, CPUState* cpu, uint32_t* __restrict r, Decoded* bh, Decoded* call_bh, uint32_t bbr,
                    uint32_t cbr, const uint32_t* jr, uint32_t jal_target, bool call_jalr, uint32_t room_end,
                    LaneOut& o, bool& pure);

}  // namespace interp_blk

#pragma GCC visibility pop
