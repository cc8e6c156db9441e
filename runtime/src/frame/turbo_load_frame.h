#pragma once
// The host frame's load decision: once per host frame it counts down the
// drive's post-load boost, steps the turbo-loads gate from the drive's
// load signals and publishes whether the host runs unpaced through a load
// (turbo_loads_engaged). While engaged, one frame in 30 is presented.
#include <cstdint>

extern "C" {

// Off by default; a load-acceleration choice turns it on with the idle
// frames the gate waits before it lets go (negative: the default, 6).
void turbo_load_frame_configure(int enabled, int release_frames);
int turbo_load_frame_enabled(void);
// The switch alone (the debugger's), keeping the release frames; the next
// host frame acts on it.
void turbo_load_frame_set_enabled(int enabled);
// Host frames run unpaced through loads so far.
uint64_t turbo_load_frame_turbo_frames(void);
// Once per host frame, before the present; 1 while loads run unpaced.
int turbo_load_frame_step(void);
// While engaged, 1 on the 29 frames in 30 that are not presented.
int turbo_load_frame_skips_present(void);
// Frames among the gate's last 60 that read data (0 while turbo loading is off).
int turbo_load_frame_window_reads(void);
// Forgets the gate and the present count (a new session, a disabled switch).
void turbo_load_frame_reset(void);
}
