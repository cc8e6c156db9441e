#pragma once
// A debug gate that picks backdrop commands by a rule instead of the
// scene's own classing, with its per-frame match counts (ws_dbg_gate.cpp).
// Main thread.
#include <cstdint>

extern "C" {
// 0 off; 1 address range g_dbg_lo..g_dbg_hi, 2 CLUT, 3 texture page,
// 4 tagged, 5 textured and untagged, 6 textured, 7 all, 8 untextured.
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;  // physical addresses
extern uint16_t g_dbg_clut;
// The counts of the last frame published.
extern int g_dbg_match_n, g_dbg_match_tagged;
// The range of command addresses asked about in the current frame.
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;

// 1 when the command (opcode op, its words, its address, tagged or not)
// passes the gate; counted for the frame.
int dbg_gate_match(uint32_t op, const uint32_t* words, uint32_t source, int tagged);
// Publishes the frame's counts and starts again from zero.
void psx_ws_dbg_gate_frame_snapshot(void);
}
