#pragma once
// Widescreen cull sites applied to interpreted instructions: the word to
// run (a branch whose widened outcome differs becomes an always- or
// never-taken branch to the same target) and the register value that
// replaces the instruction's own result.
#include <cstdint>

struct CPUState;

struct WsInterpFix {
    int kind;  // 0 nothing, 1 write value to reg, 2 widen the loaded value in reg
    uint32_t reg;
    uint32_t value;
    uint32_t load_kind;  // for kind 2: 1 plane nx, 2 x-clip bound, 3 clip edge, 4 viewport width
};

extern "C" {
// Before the instruction at pc runs (only while g_psx_ws_sites_live).
uint32_t psx_ws_interp_before(const CPUState* cpu, uint32_t pc, uint32_t word, WsInterpFix* fix);
// After it ran without raising.
void psx_ws_interp_after(CPUState* cpu, const WsInterpFix* fix);
}
