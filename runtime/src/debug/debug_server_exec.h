#pragma once
// Execution control of the debug server: the VBlank hold and turbo.
#include <cstdint>

struct CPUState;

extern "C" {
// First in the host frame: holds the guest while paused, serving requests.
int debug_server_pause_gate_vblank(void);
int debug_server_turbo_enabled(void);

}
