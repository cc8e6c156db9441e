#pragma once
// Who keeps the presentation cadence: the driver's vertical sync or the
// wall-clock pacer; the period the pacer waits for, the display refresh
// probe and the window sizing rules.
#include <cstdint>

#include "presentation/frame_pacer.h"

extern "C" {

extern double g_guest_frame_period_ms;  // 1000 / 59.94 NTSC, 20 PAL
extern double g_frame_period_ms;        // what the pacer waits for; <= 0 uncapped
extern double g_host_refresh_hz;        // 0 unknown
extern double g_host_refresh_max_hz;
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int g_video_vsync;  // 1 on, 0 off, -1 adaptive, 2 vrr
extern int g_netplay_vsync_forced_off;
extern int g_frame_interpolation;
// A mod paces the guest at its own VBlank rate (0 fps uncapped); the
// periods then no longer follow the video standard.
extern bool g_mod_native_vblank_rate;
extern uint32_t g_mod_native_vblank_fps;
extern FramePacer s_frame_pacer;
// The player's fast-forward speed (4.0) and whether the presented cadence
// is not the guest's now (turbo load, movie skip, fast forward).
extern double g_fast_forward_preference;
extern int s_presentation_fast_forward;
// VBlank lock-step: -1 undecided (PSX_VBLANK_LOCK decides on first use), 0 off, 1 on.
extern int g_vblank_lock;

int present_vsync_owns_cadence(void);
int psx_present_vsync_owns_cadence(void);
int present_effective_swap_interval(void);
int psx_present_sync_interval(int requested, int blocked, double guest_hz, double host_hz);
int host_driver_vsync_unreliable(void);
// The rule behind it: OpenGL's render thread on an NVIDIA driver outside
// exclusive fullscreen, unless PSX_TRUST_DRIVER_VSYNC (trust) is set.
int psx_driver_vsync_unreliable(int gl_render_thread, int nvidia, int exclusive, const char* trust);
int host_refresh_matches_guest_cadence(void);
void refresh_host_display_cadence(int force_log, int force_probe);
double guest_video_standard_hz(void);
int present_should_wall_pace(void);
// Follows a change of the guest video standard into the periods.
void sync_guest_cadence_to_video_standard(void);
// Hands the swap interval to the presenter that exists (the SDL renderer).
void apply_present_cadence(void);
// The session's present-cadence line, set by the session (none before).
void present_cadence_set_logger(void (*log)(void));
void present_cadence_log(void);

// The fast-forward multiplier: -1 "max" (unpaced) for "max", "MAX" or "0";
// an env value of 1..16 rounded to one decimal; else the preference
// (psx_fast_forward_preference). manual_fast_forward_multiplier reads
// PSX_FAST_FORWARD_SPEED on every call.
double psx_fast_forward_target(double preference, const char* env);
double manual_fast_forward_multiplier(void);
// One frame in this many is presented: 4 for max, else ceil(factor).
int psx_fast_forward_present_every(double factor);

// Just before the pacer waits: while the presenter reports the native
// vertical blank's phase and the guest period is within 1% of whole
// refreshes, the period becomes those refreshes and the deadline is
// nudged towards 40% of the refresh interval (an eighth of the error per
// sample, 0.25 ms at most). Without such a presenter it only disengages.
void vblank_lock_step(void);
void psx_vblank_lock_set(int mode);
int psx_vblank_lock_json(char* out, int cap);
// Where the native phase comes from (phase and period in ns, a sample
// sequence); 1 when measured. Null: never measured (the software path).
typedef int (*PsxNativePresentPhaseFn)(uint64_t* phase_ns, uint64_t* period_ns, uint64_t* seq);
void psx_vblank_lock_set_phase_source(PsxNativePresentPhaseFn fn);

// Vertical sync turned off at run time after repeated slow swaps.
int psx_present_vsync_disabled(void);
void psx_present_disable_vsync(void);
// Counts one slow present; returns the running count.
int psx_present_note_slow(void);
int psx_present_slow_count(void);

void psx_window_size(int* w, int* h, int num, int den, int have_bounds, int bounds_w, int bounds_h);
void clamp_window_aspect(int* w, int* h, int num, int den);
}
