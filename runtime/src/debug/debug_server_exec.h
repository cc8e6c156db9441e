#pragma once
// Execution control of the debug server: the VBlank hold, turbo and the
// dirty-RAM break range.
#include <cstdint>

struct CPUState;

extern "C" {
int pause_enabled(void);
// First in the host frame: holds the guest while paused, serving requests.
int debug_server_pause_gate_vblank(void);
int debug_server_turbo_enabled(void);
// Code about to run from modified RAM; 1 on a hit of the armed range.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);
// Installs or removes the dispatcher's RAM-entry watch as the break range
// and the cycle watch are armed.
void debug_ram_entry_watch_update(void);
}
