#pragma once
// Where the guest is, as every diagnostic record stamps it: the function
// it runs, the pc of its last store and the host frame. The interpreter,
// the dispatcher and the host frame write them; records at any level read
// them, so they sit at the bottom.
#include <cstdint>

struct CPUState;

extern "C" {
extern uint32_t g_debug_current_func_addr;
extern uint32_t g_debug_last_store_pc;
// The guest timeline's frame: advanced once per guest VBlank by the host
// frame, and moved back by the determinism self-check when it reloads its
// snapshot, so that a re-simulated frame carries the number the live one
// had (the CD-ROM state keeps it, and every record stamps it).
extern uint64_t s_frame_count;
// Host frames run in all, re-simulated ones included: never moves back.
// What the host reports per frame (FPS, frame reports, frame-wall stamps)
// counts this one.
extern uint64_t g_host_frames_run;
// The host frame's step: both counters on by one.
void diag_frame_advance(void);
// The last function entered, as the dispatcher notes it.
extern volatile uint32_t g_psx_last_fn_entry;

// The CPU the session runs, for the debug server and the last-run report;
// null before it starts.
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu);
// Guest ra of debug_cpu_ptr; 0 without one.
uint32_t debug_guest_ra(void);

// The guest cycle count, for records below the machine layer; the session
// registers the clock (0 until then).
void diag_set_guest_clock(uint64_t (*cycles)(void));
uint64_t diag_guest_cycles(void);

// Set while the debugger watches RAM reads: the core's fast load paths
// give way so every read reaches the watch.
extern int g_ram_read_watch_active;
}
