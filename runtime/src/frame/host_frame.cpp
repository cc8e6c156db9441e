#include "frame/host_frame.h"

#include "debug/debug_server_hooks.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "frame/sw_present.h"
#include "host_sdl.h"
#include "input/input_overrides.h"
#include "machine/psx_crash.h"
#include "psx_scheduler.h"
#include "states/psx_capture.h"

extern "C" {
bool g_headless;
int g_host_quit_requested;
}

extern "C" {

bool host_frame_drain_events(void)
{
    if (g_host_quit_requested)
        return false;
    // Headless and scripted runs drain too, so a quit request (a live
    // command, a signal turned into an event) ends them as well.
    if (!host_sdl_drain_events())
        return true;
    g_host_quit_requested = 1;
    psx_request_return_to_lobby();
    return false;
}

void sdl_vblank_present_body(NetplayVblankEpilogue* ep)
{
    ep->do_epilogue = 0;
    ep->skip_pace = 0;
    ep->override = -1;
    psx_scheduler_top_level_resume_clear();
    ++s_frame_count;
    if (!host_frame_drain_events())
        return;
    update_adaptive_widescreen();
    if (g_headless) {
        ep->skip_pace = 1;
        return;
    }
    refresh_host_display_cadence(0, 0);
    if (present_should_wall_pace())
        frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
    present_step();
}

void sdl_vblank_present(void)
{
    if (psx_capture_vblank()) {
        // The scheduler returns and the session shuts down as after any run.
        psx_crash_trace_set_exit_origin("capture-complete");
        psx_request_return_to_lobby();
        return;
    }
    sync_guest_cadence_to_video_standard();
    psx_input_frame(g_headless ? 1 : 0, -1, -1);
    NetplayVblankEpilogue ep{};
    sdl_vblank_present_body(&ep);
    // Netplay is absent from this build, so the epilogue never runs.
}

}  // extern "C"
