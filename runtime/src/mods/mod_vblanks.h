#pragma once
// The mods' VBlank clock: guest VBlanks seen since start, counted by the
// plan's VBlank step, read by the counters and the hooks.
#include <cstdint>

uint64_t mod_runtime_vblanks(void);
void mod_hooks_count_vblank(void);
