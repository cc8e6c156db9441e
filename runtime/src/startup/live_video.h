#pragma once
// The session's video settings while the game runs: read as one record,
// changed live where that can be done now (window mode, vsync, internal
// and dynamic resolution), written into settings.toml for the next start,
// and answered with what only a relaunch can change; the present cadence
// line; the dynamic-resolution summary, forced level and status JSON; the
// debug window size.
#include "frame/host_overlay.h"

// Relaunch bits of psx_video_apply_live.
enum : unsigned {
    VIDEO_RELAUNCH_RENDERER = 0x1,
    VIDEO_RELAUNCH_RESOLUTION = 0x2,
    VIDEO_RELAUNCH_THREADS = 0x4,
    VIDEO_RELAUNCH_NETPLAY_HELD = 0x8,
};

void psx_video_current(PsxHostVideoSettings* v);
unsigned psx_video_apply_live(const PsxHostVideoSettings* next);
void psx_video_resolution_applied(int* ir, int* ss_milli, int* live_capable, int* restart_pending);
void video_res_set_applied(int ir, int ss_milli);
unsigned video_restart_bits(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* next);
// 1 when the scale changed live.
int video_resolution_apply_live(int ir, int dynres, int ss_milli);
// The player's vsync choice: the mod-owned baseline's once a mod session
// captured it, else g_video_vsync.
int launcher_vsync_preference();
// 1 when the presenter takes the vsync value (-1 adaptive, 0 off, 1 on,
// 2 variable refresh).
int video_vsync_valid(int vsync);
void log_present_cadence();
// Forgets the start settings (a new session, a test).
void live_video_reset();

// The compact video record for telemetry: renderer 2 OpenGL, 3 Vulkan,
// 1 software, 0 headless; the effective internal resolution; the display
// aspect; 1 when widescreen is engaged at an aspect other than 4:3.
struct PsxVideoConfigTelemetry {
    int renderer, resolution_preset, aspect_num, aspect_den, widescreen;
};
void psx_video_config_telemetry(PsxVideoConfigTelemetry* out);
// Each output optional; the window sizes are 0 x 0 without a window.
void psx_video_resolution_info(int* preset, int* ref_lines, int* requested, int* hidpi, int* win_w, int* win_h,
                               int* px_w, int* px_h);
// A fixed (or, with adaptive, an adaptive) display aspect: 1 when taken.
int psx_debug_display_aspect(int num, int den, int adaptive);
// Key toggles need the debug tools, not built here: always 0.
int psx_debug_toggle_key(int ch, char* out, int cap);

void psx_dynres_summary(int* enabled, int* level, int* floor_s, int* ceiling);
// The status members (no braces) into out; the length they needed.
int psx_dynres_status_json(char* out, int cap);
// 0 without a window or for a side below 64 or above 16384.
int psx_debug_window_size(int w, int h);
