#pragma once
// The backdrop preload's margin and outputs, and the ring of its recent
// decisions (ws_backdrop_ring.cpp). Main thread.
#include <cstdint>

extern "C" {
// -2 adaptive, another negative value whole rows, 0 off, above 0 widened
// columns.
extern int g_ws_bd_margin;
// The backdrop range the interpreter saw last (physical addresses).
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;

// One decision: written at the sequence's slot with the frame counter.
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int wcols, uint32_t orig, uint32_t finalv, int extent,
                               int camx, int count, uint32_t base, uint32_t dl);
// The last (at most 512) entries, oldest first, as a JSON key list
// without braces; entries that do not fit are left out and the list ends
// with "truncated":true after it. Length.
int psx_ws_backdrop_ring_json(char* buf, int cap);
// The margin's mode name: "adaptive", "whole-row", "off" or "widen-cols".
const char* psx_ws_backdrop_margin_mode(int margin);
}
