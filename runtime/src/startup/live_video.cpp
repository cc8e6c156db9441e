// Live video settings. psx_video_current reads the session's choices into
// one record (the first read is kept as the start settings); apply_live
// compares the new record with it and, bit by bit:
// - 0x1 window mode: switched at once, then the present cadence again;
// - 0x100 vsync: taken when the presenter can (-1 to 2), else refused,
//   said once and left out of settings.toml as well;
// - 0x80 internal resolution or supersample: the OpenGL renderer changes
//   scale live when it can (then dynamic resolution is set up again), else
//   a relaunch is pending;
// - 0x40 frame generation: retired, always off.
// While netplay runs only the window mode and vsync may change; the rest
// is held back (not saved either) and said with 0x8. The new
// choices are written into settings.toml through the atomic writer; a file
// that cannot be read or written is reported and left as it was. What only
// a relaunch can change comes back as bits against the start settings.
#include "startup/live_video.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "debug/debug_server_protocol.h"
#include "frame/dynres_host.h"
#include "frame/host_events.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "frame/sw_present.h"
#include "gl/gl_dynres.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/render_thread.h"
#include "host/host_window_mode.h"
#include "internal_resolution.h"
#include "states/psx_netplay.h"
#include "startup/mod_services.h"
#include "startup/player_startup_settings.h"
#include "startup/player_switches.h"
#include "startup/session_state.h"
#include "startup/video_scale.h"
#include "user_settings.h"

namespace {

PsxHostVideoSettings s_boot;
bool s_boot_valid;
std::mutex s_applied_mu;
int s_applied_ir, s_applied_ss = 1000;
std::atomic<bool> s_live_capable{false}, s_live_failed{false};

bool refresh_live_capable()
{
    const bool ok = g_gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable();
    s_live_capable.store(ok);
    return ok;
}

void cadence_again()
{
    apply_present_cadence();
    log_present_cadence();
}

// The new choices into settings.toml; a failure is said, never hidden.
void persist(const PsxHostVideoSettings& next, bool res_changed, int asked_ir)
{
    const std::filesystem::path& path = player_settings_store_path();
    if (path.empty())
        return;
    TarnwheelV4::UserSettings us = TarnwheelV4::load_user_settings(path);
    if (us.parse_error) {
        std::printf("tarnwheel: video settings not saved: %s\n", us.read_error.c_str());
        return;
    }
    us.has_fullscreen = true, us.fullscreen = next.fullscreen;
    us.has_frame_generation = true, us.frame_generation = next.frame_generation != 0;
    if (video_vsync_valid(next.vsync))
        us.has_vsync = true, us.vsync = next.vsync;
    us.has_renderer = true, us.renderer = next.renderer;
    us.has_render_thread = true, us.render_thread = next.render_thread != 0;
    us.has_present_thread = true, us.present_thread = next.present_thread != 0;
    if (res_changed && asked_ir != 0) {
        if (psx_ir_is_auto(asked_ir)) {
            us.extra_player_settings["video.dynamic_resolution"] = "true";
        } else {
            if (const char* id = psx_ir_id_for(asked_ir)) {
                us.extra_player_settings["video.internal_resolution"] = id;
                us.extra_player_settings["video.dynamic_resolution"] = "false";
            }
        }
    }
    if (!TarnwheelV4::save_user_settings(path, us))
        std::printf("tarnwheel: video settings not saved: %s could not be written\n", path.string().c_str());
}

double seconds_now()
{
    const uint64_t f = host_sdl_performance_frequency();
    return f ? (double)host_sdl_performance_counter() / (double)f : 0.0;
}

double non_negative(double v) { return v > 0 ? v : 0; }

}  // namespace

int video_vsync_valid(int vsync) { return vsync >= -1 && vsync <= 2; }

// A mod may force vsync off for its session (g_video_vsync); the player's
// own choice is the one kept in the baseline taken before mods ran.
int launcher_vsync_preference()
{
    return g_mod_owned_baseline.captured ? g_mod_owned_baseline.values.video_vsync : g_video_vsync;
}

void live_video_reset()
{
    s_boot = PsxHostVideoSettings{};
    s_boot_valid = false;
    std::lock_guard<std::mutex> lk(s_applied_mu);
    s_applied_ir = 0, s_applied_ss = 1000;
    s_live_failed.store(false);
}

void video_res_set_applied(int ir, int ss_milli)
{
    std::lock_guard<std::mutex> lk(s_applied_mu);
    s_applied_ir = ir, s_applied_ss = ss_milli;
}

void psx_video_resolution_applied(int* ir, int* ss_milli, int* live_capable, int* restart_pending)
{
    {
        std::lock_guard<std::mutex> lk(s_applied_mu);
        if (ir)
            *ir = s_applied_ir;
        if (ss_milli)
            *ss_milli = s_applied_ss;
    }
    if (live_capable)
        *live_capable = s_live_capable.load() ? 1 : 0;
    if (restart_pending)
        *restart_pending = s_live_failed.load() ? 1 : 0;
}

void psx_video_current(PsxHostVideoSettings* v)
{
    if (!v)
        return;
    *v = PsxHostVideoSettings{};
    v->fullscreen = g_window_fullscreen.mode;
    v->frame_generation = g_frame_generation != 0;
    v->renderer = g_video_renderer;
    v->vsync = launcher_vsync_preference();
    v->internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
    v->supersampling = s_boot_valid ? s_boot.supersampling : g_video_scale;
    v->render_thread = g_render_thread != 0;
    v->present_thread = g_present_thread != 0;
    v->supersample_milli = g_video_ss_milli;
    refresh_live_capable();
    if (!s_boot_valid) {
        s_boot = *v;
        s_boot_valid = true;
        video_res_set_applied(v->internal_resolution, v->supersample_milli);
    }
}

unsigned video_restart_bits(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* next)
{
    if (!boot || !next)
        return 0;
    PsxHostVideoSettings b = *boot;
    {
        std::lock_guard<std::mutex> lk(s_applied_mu);
        b.internal_resolution = s_applied_ir;
        b.supersample_milli = s_applied_ss;
    }
    return psx_host_video_restart_bits_backend(&b, next, 0);
}

int video_resolution_apply_live(int ir, int dynres, int ss_milli)
{
    const bool was_dynres = g_video_dynres != 0;
    g_video_internal_res = ir;
    g_video_dynres = dynres ? 1 : 0;
    if (ss_milli >= 1000 && ss_milli <= 4000)
        g_video_ss_milli = ss_milli;
    const int applied = dynres ? -2 : ir;
    const int prev_scale = g_video_scale;
    int changed = 0;
    bool ok = false;
    if (refresh_live_capable()) {
        if (effective_internal_resolution() == 0)
            g_video_scale = g_title_scale > 0 ? g_title_scale : 1;
        apply_internal_resolution(match_display_px_h());
        const int got = gl_renderer_set_internal_scale_live(g_video_scale);
        if (got > 0) {
            std::printf("tarnwheel: internal scale %dx (live)\n", got);
            g_video_scale = got;
            video_res_set_applied(applied, g_video_ss_milli);
            s_live_failed.store(false);
            dynres_setup();
            changed = got != prev_scale;
            ok = true;
        }
    }
    if (!ok) {
        // The old scale stays; the change waits for a relaunch.
        g_video_scale = prev_scale;
        s_live_failed.store(true);
        std::printf("tarnwheel: internal resolution change needs a relaunch (live change unavailable)\n");
    }
    if (dynres) {
        if (!(was_dynres && g_dynres.active)) {
            gl_renderer_set_dynamic_resolution(1);
            dynres_setup();
            if (!g_dynres.active && gl_renderer_dynamic_resolution_ceiling() >= 2)
                g_dynres.active = true;
        }
    } else {
        g_dynres.active = false;
    }
    std::fflush(stdout);
    return changed;
}

unsigned psx_video_apply_live(const PsxHostVideoSettings* next)
{
    if (!next)
        return 0;
    PsxHostVideoSettings cur;
    psx_video_current(&cur);
    unsigned live = psx_host_video_live_changes(&cur, next);
    bool held = false;
    // What netplay holds back is neither applied nor saved: the record
    // taken keeps the current values of every other field.
    PsxHostVideoSettings taken = *next;
    if (psx_netplay_active()) {
        const bool relaunch_only = next->renderer != cur.renderer || next->supersampling != cur.supersampling ||
                                   next->render_thread != cur.render_thread ||
                                   next->present_thread != cur.present_thread;
        held = (live & ~0x101u) != 0 || relaunch_only;
        live &= 0x101u;
        taken = cur;
        taken.fullscreen = next->fullscreen;
        taken.vsync = next->vsync;
    }
    if ((live & 0x1) && psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, next->fullscreen) == 0)
        cadence_again();
    if (live & 0x100) {
        if (video_vsync_valid(next->vsync)) {
            g_video_vsync = next->vsync;
            g_mod_owned_baseline.values.video_vsync = next->vsync;
            cadence_again();
        } else {
            std::printf("tarnwheel: vsync %d refused (the presenter takes -1 to 2)\n", next->vsync);
        }
    }
    int asked_ir = 0;
    if (live & 0x80) {
        int ir = g_video_internal_res, dyn = g_video_dynres;
        if (next->internal_resolution != 0 && next->internal_resolution != cur.internal_resolution) {
            ir = next->internal_resolution;
            dyn = psx_ir_is_auto(ir);
            asked_ir = ir;
        }
        (void)video_resolution_apply_live(ir, dyn, next->supersample_milli);
    }
    if ((live & 0x40) && g_gl_active)
        g_frame_generation = 0;
    persist(taken, (live & 0x80) != 0, asked_ir);
    std::fflush(stdout);
    return video_restart_bits(&s_boot, next) | (held ? VIDEO_RELAUNCH_NETPLAY_HELD : 0u);
}

void log_present_cadence()
{
    const double period = g_frame_period_ms, hz = g_host_refresh_hz;
    if (present_vsync_owns_cadence())
        std::printf("tarnwheel: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n", hz,
                    period);
    else if (period <= 0)
        std::printf("tarnwheel: present cadence: uncapped (no pacer, no vsync)\n");
    else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off)
        std::printf("tarnwheel: present cadence: wall-clock pacer (%.4f ms/frame)\n", period);
    else if (host_driver_vsync_unreliable())
        std::printf("tarnwheel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n", period,
                    "Windows GL, NVIDIA render thread: DWM composes");
    else if (present_effective_swap_interval() != 0)
        std::printf("tarnwheel: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz "
                    "panel\n",
                    period, hz);
    else if (hz > 0)
        std::printf("tarnwheel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    period, hz);
    else
        std::printf("tarnwheel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    period);
    std::fflush(stdout);
}

void psx_video_config_telemetry(PsxVideoConfigTelemetry* out)
{
    if (!out)
        return;
    *out = PsxVideoConfigTelemetry{};
    const int backend = gr_backend();
    out->renderer = backend == GR_BACKEND_OPENGL ? 2 : backend == GR_BACKEND_VULKAN ? 3 : sdl_window ? 1 : 0;
    out->resolution_preset = effective_internal_resolution();
    out->aspect_num = g_video_aspect_num;
    out->aspect_den = g_video_aspect_den;
    out->widescreen = g_ws_projection_mode > 0 && g_video_aspect_num * 3 != g_video_aspect_den * 4;
}

void psx_video_resolution_info(int* preset, int* ref_lines, int* requested, int* hidpi, int* win_w, int* win_h,
                               int* px_w, int* px_h)
{
    int ww = 0, wh = 0, pw = 0, ph = 0;
    if (sdl_window) {
        host_sdl_window_size(sdl_window, &ww, &wh);
        psx_sdl_gl_get_drawable_size(sdl_window, &pw, &ph);
    }
    if (preset)
        *preset = effective_internal_resolution();
    if (ref_lines)
        *ref_lines = g_video_ref_lines;
    if (requested)
        *requested = g_video_requested_scale;
    if (hidpi)
        *hidpi = pw > ww || ph > wh;
    if (win_w)
        *win_w = ww;
    if (win_h)
        *win_h = wh;
    if (px_w)
        *px_w = pw;
    if (px_h)
        *px_h = ph;
}

int psx_debug_display_aspect(int num, int den, int adaptive)
{
    if (adaptive)
        return psx_mod_set_adaptive_display_aspect((uint32_t)num, (uint32_t)den);
    if (num <= 0 || den <= 0 || !psx_mod_set_fixed_display_aspect((uint32_t)num, (uint32_t)den))
        return 0;
    sw_present_apply_display_aspect();
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    return 1;
}

int psx_debug_toggle_key(int ch, char* out, int cap)
{
    (void)ch;
    if (out && cap > 0)
        std::snprintf(out, (size_t)cap, "unavailable (debug tools not built)");
    return 0;
}

void psx_dynres_summary(int* enabled, int* level, int* floor_s, int* ceiling)
{
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (enabled)
        *enabled = g_dynres.active ? 1 : 0;
    if (level)
        *level = st.level;
    if (floor_s)
        *floor_s = g_dynres.active ? (g_dynres.rt_mode ? g_dynres.rt.floor : g_dynres.ctl.floor) : 0;
    if (ceiling)
        *ceiling = st.ceiling;
}

int psx_dynres_status_json(char* out, int cap)
{
    const DynresHost& d = g_dynres;
    const double now = seconds_now();
    const bool rt = d.rt_mode;
    char up[256];
    int used = std::snprintf(up, sizeof up, "{");
    if (d.active) {
        const int lo = rt ? d.rt.floor : d.ctl.floor, hi = rt ? d.rt.ceiling : d.ctl.ceiling;
        bool first = true;
        for (int l = lo; l <= hi && used < 232; ++l) {
            const double s = rt ? dynrt_up_blocked_s(&d.rt, l, now) : dynres_up_blocked_s(&d.ctl, l, now);
            if (s > 0) {
                const int n = std::snprintf(up + used, sizeof up - (size_t)used, "%s\"%d\":%.1f", first ? "" : ",", l, s);
                if (n < 0 || used + n >= 232) {
                    up[used] = 0;
                    break;
                }
                used += n;
                first = false;
            }
        }
    }
    std::snprintf(up + used, sizeof up - (size_t)used, "}");
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    char hold[128], reason[160];
    json_escape_string(hold, sizeof hold, d.hold_reason ? d.hold_reason : "");
    const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    if (rt) {
        const DynrtController& c = d.rt;
        json_escape_string(reason, sizeof reason, c.last_reason ? c.last_reason : "");
        GlRthCosts costs{};
        gl_renderer_render_thread_costs(&costs);
        return std::snprintf(
            out, out ? (size_t)(cap > 0 ? cap : 0) : 0,
            "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
            "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
            "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,"
            "\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,"
            "\"gpu_frames\":%llu,\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":%s,"
            "\"fast_downs\":%llu,\"descent_armed\":%d",
            d.active ? 1 : 0, dynres_requested(), st.ceiling, d.active ? c.floor : 0, st.level, st.level * ref,
            c.forced, c.last_load, 1.0 - c.p.margin, c.last_bp_share, c.last_hz, d.rt_win_cpu_ms, d.rt_win_gpu_ms,
            c.last_guest_bound, c.last_over, c.f, hold, non_negative(c.hold_until - now), reason,
            (unsigned long long)c.downs, (unsigned long long)c.ups, (unsigned long long)c.undos,
            (unsigned long long)c.relapses, (unsigned long long)c.windows, (unsigned long long)c.held_windows,
            (unsigned long long)c.guest_bound_windows, (unsigned long long)c.thin_windows,
            (unsigned long long)st.steps, st.last_from, st.last_to, st.last_ms, (unsigned long long)costs.frames,
            (unsigned long long)costs.gpu_frames, (unsigned long long)costs.dropped,
            non_negative(c.down_block_until - now), up, (unsigned long long)c.fast_downs, c.descent_armed);
    }
    const DynresController& c = d.ctl;
    json_escape_string(reason, sizeof reason, c.last_reason ? c.last_reason : "");
    return std::snprintf(
        out, out ? (size_t)(cap > 0 ? cap : 0) : 0,
        "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
        "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,"
        "\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
        "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
        "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":%s",
        d.active ? 1 : 0, dynres_requested(), st.ceiling, d.active ? c.floor : 0, st.level, st.level * ref, c.forced,
        c.last_load, c.last_late, c.last_vblank_hz, c.f, hold, non_negative(c.hold_until - now), reason,
        (unsigned long long)c.downs, (unsigned long long)c.ups, (unsigned long long)c.undos,
        (unsigned long long)c.relapses, (unsigned long long)c.windows, (unsigned long long)c.held_windows,
        (unsigned long long)st.steps, (unsigned long long)st.deferred, st.last_from, st.last_to, st.last_ms,
        d.step_interval_ms, st.last_prep_ms, st.last_seed_ms, st.last_rects_ms, st.last_wide_ms,
        (unsigned long long)st.hr_reallocs, (unsigned long long)st.wide_reallocs, 1000.0 * c.step_cost_s,
        non_negative(c.down_block_until - now), up);
}

int psx_debug_window_size(int w, int h)
{
    if (!sdl_window || w < 64 || h < 64 || w > 16384 || h > 16384)
        return 0;
    const bool had = rt_held() != 0;
    RtStats st{};
    rt_get_stats(&st);
    const bool borrow = st.running && !had;
    if (borrow)
        rt_acquire("window_size");
    const int ok = psx_window_set_size(sdl_window, w, h) == 0;
    if (borrow)
        rt_release();
    return ok;
}
