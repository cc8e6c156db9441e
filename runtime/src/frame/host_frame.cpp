#include "frame/host_frame.h"

#include <cstdint>
#include <vector>

#include "debug/debug_server_hooks.h"
#include "diagnostics/host_span_ring.h"
#include "diagnostics/latency_ring.h"
#include "dirty_ram_interp.h"
#include "frame/frame_reports.h"
#include "frame/headroom_counters.h"
#include "frame/post_load_probe.h"
#include "frame/runtime_perf.h"
#include "frame/stack_profile.h"
#include "controllers/sio_pad.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "frame/sw_present.h"
#include "frame/turbo_load_frame.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display_readout.h"
#include "host_sdl.h"
#include "input/input_overrides.h"
#include "input/player_devices.h"
#include "machine/psx_crash.h"
#include "psx_scheduler.h"
#include "states/psx_capture.h"

extern "C" {
bool g_headless;
int g_host_quit_requested;
}

namespace {

std::vector<uint8_t> s_capture_rgb;
void (*s_projection_refresh)(void);

// Nothing is presented headless: a capture keeps the display area as the
// display read-out gives it, at its own size; with a size asked for, fitted
// into it as a window of that size shows it (the presentation's aspect
// kept, black around it).
void capture_display_readout()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const uint32_t sw = d.width ? d.width : 320, sh = d.height ? d.height : 240;
    int req_w = 0, req_h = 0;
    psx_capture_size(&req_w, &req_h);
    if (req_w <= 0 || req_h <= 0) {
        s_capture_rgb.resize((size_t)sw * sh * 3);
        for (uint32_t y = 0; y < sh; ++y)
            for (uint32_t x = 0; x < sw; ++x) {
                uint8_t* p = &s_capture_rgb[3 * ((size_t)y * sw + x)];
                gpu_display_pixel_rgb(&d, x, y, &p[0], &p[1], &p[2]);
            }
        psx_capture_store_frame(s_capture_rgb.data(), (int)sw, (int)sh);
        return;
    }
    const uint64_t w = (uint64_t)req_w, h = (uint64_t)req_h;
    const uint64_t an = g_video_aspect_num > 0 ? (uint64_t)g_video_aspect_num : 4;
    const uint64_t ad = g_video_aspect_den > 0 ? (uint64_t)g_video_aspect_den : 3;
    uint64_t bw = w, bh = w * ad / an;
    if (bh > h) {
        bh = h;
        bw = h * an / ad;
    }
    const uint64_t x0 = (w - bw) / 2, y0 = (h - bh) / 2;
    s_capture_rgb.assign((size_t)(w * h * 3), 0);
    for (uint64_t y = 0; y < bh; ++y)
        for (uint64_t x = 0; x < bw; ++x) {
            uint8_t* p = &s_capture_rgb[3 * ((y0 + y) * w + x0 + x)];
            gpu_display_pixel_rgb(&d, (uint32_t)(x * sw / bw), (uint32_t)(y * sh / bh), &p[0], &p[1], &p[2]);
        }
    psx_capture_store_frame(s_capture_rgb.data(), req_w, req_h);
}

}  // namespace

extern "C" {

void host_frame_set_projection_refresh(void (*refresh)(void)) { s_projection_refresh = refresh; }

bool host_frame_drain_events(void)
{
    if (g_host_quit_requested)
        return false;
    // Headless and scripted runs drain too, so a quit request (a live
    // command, a signal turned into an event) ends them as well.
    const int got = host_sdl_drain_events();
    // A pad plugged in takes its seat; one pulled out leaves it.
    if ((got & HOST_SDL_DRAIN_PADS_CHANGED) && !g_headless)
        refresh_player_devices();
    if (!(got & HOST_SDL_DRAIN_QUIT))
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
    RuntimePerfFrameScope perf_frame;
    PostLoadProbeScope probe;
    psx_scheduler_top_level_resume_clear();
    psx_headroom_record_frame();
    ++s_frame_count;
    host_frame_stamp((unsigned)s_frame_count, (unsigned)g_dirty_ram_insns_run, 0);
    openxr_ready_report_tick(s_frame_count);
    frame_report_tick(s_frame_count);
    live_commands_tick();
    runtime_perf_frame_begin();
    runtime_perf_diag_tick();
    stack_profile_sample();
    if (!host_frame_drain_events())
        return;
    const int turbo_load = turbo_load_frame_step();
    probe.turbo = turbo_load;
    update_adaptive_widescreen();
    if (s_projection_refresh)
        s_projection_refresh();
    if (g_headless) {
        ep->skip_pace = 1;
        return;
    }
    refresh_host_display_cadence(0, 0);
    if (turbo_load && turbo_load_frame_skips_present()) {
        ep->skip_pace = 1;
        return;
    }
    if (present_should_wall_pace()) {
        RuntimePerfSectionScope pacing(&g_runtime_perf.pacer_ticks);
        frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
    }
    latency_ring_mark(LAT_PACED);
    probe.reached = 1;
    RuntimePerfSectionScope canonical(&g_runtime_perf.canonical_ticks);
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
    if (g_headless && psx_capture_wants_readback())
        capture_display_readout();
    sync_guest_cadence_to_video_standard();
    psx_input_frame(g_headless ? 1 : 0, -1, -1);
    latency_ring_frame_begin();
    // A capture's input script replaces the live pads (port 2 only when
    // the script names it).
    int p1 = -1, p2 = -1;
    if (psx_capture_input(&p1, &p2)) {
        sio_set_pad_state_slot(0, (uint16_t)p1);
        if (p2 >= 0) {
            sio_set_pad_connected(1, 1);
            sio_set_pad_state_slot(1, (uint16_t)p2);
        }
    }
    NetplayVblankEpilogue ep{};
    sdl_vblank_present_body(&ep);
    // Netplay is absent from this build, so the epilogue never runs.
}

}  // extern "C"
