/*
 * Decides how long a frame lasts and whether the display's vsync or the wall clock times it. The
 * video standard sets the guest period; a probe of the panel may replace the pacing period with
 * the panel's when both rates lie within 2%, and the resulting swap interval goes to the presenter
 * that owns the window. The vblank lock can then bend that period to a whole number of measured
 * panel periods and nudge the frame pacer. g_guest_frame_period_ms is the reference for all
 * comparisons, while g_frame_period_ms is the value in force and is written from several places.
 */
#include "frame/present_cadence.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/latency_ring.h"
#include "frame/present_surface.h"
#include "frame/vk_window_present.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "host/host_json_cut.h"
#include "vk/vk_renderer.h"
#include "player_settings.h"
#include "host_sdl.h"
#include "media/psx_video_timing.h"
#include "psx_host_time.h"

extern "C" {
// 1000 / 59.94, the NTSC frame time in milliseconds.
double g_guest_frame_period_ms = 16.683350016683352;
double g_frame_period_ms = 16.683350016683352;
double g_host_refresh_hz;
double g_host_refresh_max_hz;
// Display indices start at 0, so -2 makes the first probe on a display count as a change.
int g_host_refresh_display_idx = -2;
uint64_t g_host_refresh_last_probe_ms;
int g_video_vsync = 1;
int g_netplay_vsync_forced_off;
int g_frame_interpolation;
bool g_mod_native_vblank_rate;
uint32_t g_mod_native_vblank_fps;
FramePacer s_frame_pacer;
double g_fast_forward_preference = 4.0;
int s_presentation_fast_forward;
// Undecided until vblank_lock_step reads the environment or psx_vblank_lock_set chooses.
int g_vblank_lock = -1;
}

namespace {

// Also touched by the OpenGL present thread, whose swaps are the slow ones.
int s_vsync_disabled;
int s_slow_presents;
// Neither 0 nor 1, so the first sync always looks at the standard.
int s_last_pal = -1;

PsxNativePresentPhaseFn s_phase_source;
int s_vbl_engaged;
// The saved period is put back when the lock lets go; the applied one shows whether other code has
// written the period since.
double s_vbl_saved_period_ms, s_vbl_applied_period_ms;
uint64_t s_vbl_seq;
int64_t s_vbl_last_err_us;
uint64_t s_vbl_nudges;

// Unset, empty, non-numeric, negative and infinite values all give 0, which the callers take as no
// override.
double env_positive(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return 0;
    const double d = std::atof(v);
    return d > 0 && std::isfinite(d) ? d : 0;
}

}  // namespace

extern "C" {

int psx_present_vsync_disabled(void) { return __atomic_load_n(&s_vsync_disabled, __ATOMIC_ACQUIRE); }
void psx_present_disable_vsync(void) { __atomic_store_n(&s_vsync_disabled, 1, __ATOMIC_RELEASE); }
// Returns the count including this present, so each caller sees its own number even with two
// threads counting.
int psx_present_note_slow(void) { return __atomic_add_fetch(&s_slow_presents, 1, __ATOMIC_ACQ_REL); }
int psx_present_slow_count(void) { return __atomic_load_n(&s_slow_presents, __ATOMIC_ACQUIRE); }

// Any non-empty trust value counts, even "0".
int psx_driver_vsync_unreliable(int gl_render_thread, int nvidia, int exclusive, const char* trust)
{
    // NVIDIA's driver does not keep a swap issued from the render thread to
    // the panel's beat outside exclusive fullscreen.
    if (trust && *trust)
        return 0;
    return gl_render_thread && nvidia && !exclusive;
}

int host_driver_vsync_unreliable(void)
{
    if (!gl_renderer_render_thread_active() || !gl_renderer_vendor_is_nvidia())
        return 0;
    return psx_driver_vsync_unreliable(1, 1, host_sdl_window_fullscreen(sdl_window) == 2,
                                       std::getenv("PSX_TRUST_DRIVER_VSYNC"));
}

int host_refresh_matches_guest_cadence(void)
{
    if (!(g_host_refresh_hz > 0) || !(g_guest_frame_period_ms > 0))
        return 0;
    const double guest_hz = 1000.0 / g_guest_frame_period_ms;
    // Compares with the guest's own rate, because the pacing period may already be the panel's.
    // For 59.94 Hz the margin is about 1.2 Hz: a 60 Hz panel matches, a 75 Hz one does not.
    return std::fabs(g_host_refresh_hz - guest_hz) <= 0.02 * guest_hz;
}

// Stricter than having a swap interval: a 144 Hz panel may swap with vsync on, yet it cannot time
// a 60 Hz game, so this gives 0.
int present_vsync_owns_cadence(void)
{
    if (g_video_vsync == 0 || g_video_vsync == 2 || psx_present_vsync_disabled() || host_driver_vsync_unreliable() ||
        !(g_frame_period_ms > 0) || g_frame_interpolation || g_netplay_vsync_forced_off)
        return 0;
    return host_refresh_matches_guest_cadence();
}

int psx_present_vsync_owns_cadence(void) { return present_vsync_owns_cadence(); }

int psx_present_sync_interval(int requested, int blocked, double guest_hz, double host_hz)
{
    // A panel slower than the guest would hold the game back if each swap waited for it. At 59.94
    // Hz the limit is about 58.74, so 60 Hz keeps the requested interval and 50 Hz gets 0.
    if (!blocked && (requested == 1 || requested == -1) && guest_hz > 0 && host_hz > 0 && host_hz >= 0.98 * guest_hz)
        return requested;
    return 0;
}

int present_effective_swap_interval(void)
{
    const int blocked = g_netplay_vsync_forced_off || g_frame_interpolation || psx_present_vsync_disabled() ||
                        host_driver_vsync_unreliable();
    const double guest_hz = g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0;
    return psx_present_sync_interval(g_video_vsync, blocked, guest_hz, g_host_refresh_hz);
}

double guest_video_standard_hz(void) { return psx_video_timing_is_pal() ? 50.0 : 59.93999999999999; }

int present_should_wall_pace(void) { return g_frame_period_ms > 0; }

void apply_present_cadence(void)
{
    // The presenter that owns the window takes the interval: the OpenGL
    // renderer in the game window, the Vulkan one (its next swapchain), or
    // the software picture's SDL renderer.
    const int interval = present_effective_swap_interval();
    if (g_gl_window_present) {
        gl_renderer_set_swap_interval(interval);
    } else if (g_vk_window_present) {
        vk_renderer_set_present_mode(interval);
        vk_renderer_set_refresh_hz(g_host_refresh_hz);
    } else if (sdl_renderer) {
        // Only on or off is passed here, so -1 and 1 both switch it on.
        psx_sdl_render_set_vsync(sdl_renderer, interval != 0);
    }
    latency_ring_set_present_mode(interval);
}

void refresh_host_display_cadence(int force_log, int force_probe)
{
    if (!sdl_window)
        return;
    uint64_t now = psx_host_mono_ms();
    const int display = host_sdl_window_display(sdl_window);
    // At most one probe a second while the window stays on its display; moving to another display
    // or a force_probe skips the wait, as does a clock that went back.
    if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        now >= g_host_refresh_last_probe_ms && now - g_host_refresh_last_probe_ms < 1000)
        return;
    g_host_refresh_last_probe_ms = now ? now : 1;
    double host_hz = 0, max_hz = 0, rate = 0;
    if (display >= 0 && psx_sdl_get_current_display_mode(display, nullptr, nullptr, &rate) == 0 && rate > 0) {
        host_hz = rate;
        max_hz = psx_sdl_display_max_refresh(display);
    }
    // Applies even when the display query failed, so a rate can be given for a panel that reports
    // none.
    if (const double v = env_positive("PSX_HOST_REFRESH_HZ"))
        host_hz = v;
    if (const double v = env_positive("PSX_HOST_REFRESH_MAX_HZ"))
        max_hz = v;
    // Keeps the maximum from falling below the current rate, also when only the current rate was
    // overridden.
    if (max_hz < host_hz)
        max_hz = host_hz;
    g_host_refresh_max_hz = max_hz;
    const int changed_display = display != g_host_refresh_display_idx;
    // Differences up to 0.05 Hz count as reading noise and do not set the cadence again.
    const int changed_rate = std::fabs(host_hz - g_host_refresh_hz) > 0.05;
    if (!force_log && !changed_display && !changed_rate)
        return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = host_hz;
    // Goes back to the guest period first, or a former panel's period would survive a move to one
    // that does not match. An engaged vblank lock notices the changed value on its next step and
    // lets go.
    g_frame_period_ms = g_guest_frame_period_ms;
    if (host_refresh_matches_guest_cadence()) {
        // On a 60 Hz panel an NTSC game then runs at 16.6667 ms a frame instead of 16.6834.
        g_frame_period_ms = 1000.0 / host_hz;
        std::printf("tarnwheel: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", host_hz,
                    g_frame_period_ms);
    } else if (host_hz > 0) {
        std::printf("tarnwheel: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", host_hz,
                    g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0);
    } else {
        std::printf("tarnwheel: host refresh unknown; keeping %.2f Hz pacing\n",
                    g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0);
    }
    std::fflush(stdout);
    apply_present_cadence();
}

namespace {
void (*s_cadence_logger)(void);
}  // namespace

void present_cadence_set_logger(void (*log)(void)) { s_cadence_logger = log; }

void present_cadence_log(void)
{
    if (s_cadence_logger)
        s_cadence_logger();
}

void sync_guest_cadence_to_video_standard(void)
{
    const int pal = psx_video_timing_is_pal() ? 1 : 0;
    if (pal == s_last_pal)
        return;
    s_last_pal = pal;
    // A mod's own VBlank rate holds whatever the standard.
    if (g_mod_native_vblank_rate)
        return;
    const double period = pal ? 20.0 : 16.683350016683352;
    // Exact comparison works because the same literals are used for the initial value and here.
    if (period == g_guest_frame_period_ms)
        return;
    g_guest_frame_period_ms = g_frame_period_ms = period;
    std::printf("tarnwheel: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    std::fflush(stdout);
    // The forced refresh may replace the period just set by the panel's; without a window the
    // standard's own period stays.
    if (sdl_window) {
        refresh_host_display_cadence(1, 1);
        present_cadence_log();
    }
}

// Works in whole pixels from a width alone; the height always follows from the aspect. A width of
// 0 or less asks for a default size.
void psx_window_size(int* w, int* h, int num, int den, int have_bounds, int bounds_w, int bounds_h)
{
    if (!w || !h || num <= 0 || den <= 0)
        return;
    int width = *w;
    if (width <= 0) {
        int scale = 2;
        if (have_bounds) {
            // Aims at about two thirds of the usable height: 1080 gives scale 3, so 4:3 becomes
            // 960 by 720.
            scale = bounds_h * 2 / 720;
            if (scale < 2)
                scale = 2;
        }
        width = scale * 240 * num / den;
    }
    if (width < 640)
        width = 640;
    // Comes after the minimum of 640, so a smaller screen wins over it. For 4:3, 1600 wide would
    // be 1200 high; with 1000 usable the width drops to 1333 and the height to 999.
    if (have_bounds) {
        if (width > bounds_w)
            width = bounds_w;
        if (den * width / num > bounds_h)
            width = num * bounds_h / den;
    }
    *w = width;
    *h = den * width / num;
}

void clamp_window_aspect(int* w, int* h, int num, int den)
{
    HostSdlRect r{};
    const int have = psx_sdl_get_display_usable_bounds(0, &r) == 0 && r.w > 0 && r.h > 0;
    psx_window_size(w, h, num, den, have, r.w, r.h);
}

// The environment value wins over the preference, and -1 stands for no limit. Numbers outside 1 to
// 16 or with trailing text, such as "4x", fall back to the preference.
double psx_fast_forward_target(double preference, const char* env)
{
    if (env && *env) {
        if (!std::strcmp(env, "max") || !std::strcmp(env, "MAX") || !std::strcmp(env, "0"))
            return -1.0;
        char* end = nullptr;
        const double v = std::strtod(env, &end);
        if (end && !*end && std::isfinite(v) && v >= 1.0 && v <= 16.0)
            return std::floor(10.0 * v + 0.5) / 10.0;
    }
    return psx_fast_forward_preference(preference);
}

double manual_fast_forward_multiplier(void)
{
    return psx_fast_forward_target(g_fast_forward_preference, std::getenv("PSX_FAST_FORWARD_SPEED"));
}

// At 2.5 times speed every third frame is shown, which keeps presents at or below the normal rate;
// without a limit it is every fourth.
int psx_fast_forward_present_every(double factor)
{
    if (factor < 0)
        return 4;
    const int n = (int)std::ceil(factor);
    return n < 1 ? 1 : n;
}

void psx_vblank_lock_set_phase_source(PsxNativePresentPhaseFn fn) { s_phase_source = fn; }

void psx_vblank_lock_set(int mode)
{
    // A negative mode changes nothing, so the choice cannot be made undecided again.
    if (mode >= 0)
        g_vblank_lock = mode != 0 ? 1 : 0;
}

void vblank_lock_step(void)
{
    if (s_vbl_engaged && g_frame_period_ms != s_vbl_applied_period_ms)
        s_vbl_engaged = 0;  // someone else owns the period now
    if (g_vblank_lock < 0) {
        const char* v = std::getenv("PSX_VBLANK_LOCK");
        // On by default; only a value starting with 0 turns it off, and it is read once.
        g_vblank_lock = v && v[0] == '0' ? 0 : 1;
    }
    uint64_t phase_ns = 0, period_ns = 0, seq = 0;
    int k = 0;
    double per_ms = 0;
    bool applies = false;
    if (g_vblank_lock > 0 && s_phase_source && g_guest_frame_period_ms > 0 &&
        s_phase_source(&phase_ns, &period_ns, &seq) && period_ns) {
        per_ms = (double)period_ns / 1e6;
        // Finds how many panel periods make up a guest frame. At 120 Hz, 16.683 / 8.333 rounds to
        // 2, and 16.667 lies within 1%. At 144 Hz it also rounds to 2, but 13.889 is too far off
        // and the lock does not apply.
        k = (int)(g_guest_frame_period_ms / per_ms + 0.5);
        applies = k > 0 && std::fabs(k * per_ms - g_guest_frame_period_ms) <= 0.01 * g_guest_frame_period_ms;
    }
    if (!applies) {
        if (s_vbl_engaged) {
            g_frame_period_ms = s_vbl_saved_period_ms;
            s_vbl_engaged = 0;
        }
        return;
    }
    if (!s_vbl_engaged) {
        // Saved only on engaging; later steps would save the lock's own period.
        s_vbl_saved_period_ms = g_frame_period_ms;
        s_vbl_engaged = 1;
    }
    s_vbl_applied_period_ms = g_frame_period_ms = k * per_ms;
    // The period is refreshed on every step, but one phase sample nudges the pacer only once.
    if (seq == s_vbl_seq)
        return;
    s_vbl_seq = seq;
    const int64_t period = (int64_t)period_ns;
    // The target lies at 40% of the panel period, and the error is wrapped to the shorter way
    // round. With a 10 ms period the target is 4 ms; a phase of 9.5 gives 5.5, which becomes -4.5.
    int64_t err = (int64_t)phase_ns - (int64_t)(uint64_t)((double)period_ns * 0.4);
    if (err > period / 2)
        err -= period;
    else if (err < -(period / 2))
        err += period;
    s_vbl_last_err_us = err / 1000;
    // Corrects an eighth of the error, at most 0.25 ms, so the pacing shifts gradually: 0.8 ms
    // late gives -0.1 ms, and 4 ms late is held at -0.25.
    int64_t correction = -err / 8;
    if (correction > 250000)
        correction = 250000;
    if (correction < -250000)
        correction = -250000;
    frame_pacer_nudge(&s_frame_pacer, correction);
    ++s_vbl_nudges;
}

// Writes members without the surrounding braces, which the caller has to supply, and returns the
// length; no buffer or a formatting error gives 0.
int psx_vblank_lock_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    const int n = std::snprintf(out, (size_t)cap,
                                "\"mode\":%d,\"engaged\":%d,\"period_ms\":%.5f,\"guest_ms\":%.5f,"
                                "\"last_phase_err_us\":%lld,\"nudges\":%llu",
                                g_vblank_lock, s_vbl_engaged, g_frame_period_ms, g_guest_frame_period_ms,
                                (long long)s_vbl_last_err_us, (unsigned long long)s_vbl_nudges);
    if (n < 0)
        return 0;
    // A length of cap or more means the text was cut, so the helper settles the ending and the
    // length.
    return n < cap ? n : (int)host_json_close_cut_members(out, (size_t)cap, (size_t)cap - 1, 0);
}

}  // extern "C"
