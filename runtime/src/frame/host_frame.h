#pragma once
// The host's work once per guest VBlank: events, cadence, pacing and the
// present. The session registers sdl_vblank_present as the GPU's VBlank
// callback.
#include <cstdint>

struct NetplayVblankEpilogue {
    int do_epilogue;  // netplay active this frame
    int skip_pace;    // the body paced already or skipped the present
    int override;     // player 1 input override word, -1 none
};

extern "C" {

extern bool g_headless;
// A quit arrived (window closed, quit event); the scheduler was asked to stop.
extern int g_host_quit_requested;

void sdl_vblank_present(void);
void sdl_vblank_present_body(NetplayVblankEpilogue* ep);
// Drains host events in every mode; false once the session is ending.
bool host_frame_drain_events(void);
// Called once a frame after the window's aspect is followed: the session
// keeps the GTE's projection in step with the display aspect.
void host_frame_set_projection_refresh(void (*refresh)(void));
}
