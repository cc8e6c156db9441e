// Internal resolution and render scale. A resolution value is 0 (keep), 1
// (native), 2..8640 lines, -1 display, -2 automatic or -101..-132 a fixed
// multiplier. The scale for a line target is ceil(target / reference
// lines); supersampling raises the target first; an explicit supersample
// over a multiplier (or native, or the game's own scale) multiplies it.
// The start-up step applies the player's requests, then the PSX_*
// overrides, which refuse what they cannot read with one line each.
#include "startup/video_scale.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/dynres_host.h"
#include "frame/sw_present.h"
#include "gl/gl_dynres.h"
#include "gl/gl_fmv_hd.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_render_backend.h"
#include "host/host_number_word.h"
#include "host_sdl.h"
#include "internal_resolution.h"
#include "player_settings.h"
#include "startup/mod_services.h"
#include "startup/player_startup_settings.h"
#include "startup/player_switches.h"
#include "startup/session_state.h"
#include "startup/widescreen_startup.h"

int g_video_internal_res_env = 0;
int g_video_dynres_min_env = 0;
int g_video_dynres_env = -1;
bool g_video_scale_applies = true;

namespace {

bool is_factor(int v) { return v <= -101 && v >= -132; }

int ceil_div(int64_t a, int64_t b) { return (int)((a + b - 1) / b); }

// Set, non-empty and not starting with '0'.
bool env_switch(const char* v) { return v && v[0] && v[0] != '0'; }

// A set variable replaces field only when it is a whole number in lo..hi.
bool env_whole(const char* name, int lo, int hi, int& field)
{
    const char* e = std::getenv(name);
    if (!e) return false;
    int64_t v = 0;
    std::string why;
    if (!host_number_word(name, e, lo, hi, &v, why)) {
        std::printf("tarnwheel: %s; keeping %d\n", why.c_str(), field);
        return false;
    }
    field = int(v);
    return true;
}

// The same for a number read as settings.toml reads one ("0.5", "1e3").
void env_real(const char* name, double lo, double hi, float& field)
{
    const char* e = std::getenv(name);
    if (!e) return;
    double v = 0;
    if (TarnwheelV4::player_setting_number(e, &v) && v >= lo && v <= hi) field = float(v);
    else std::printf("tarnwheel: %s wants a number from %g to %g, got '%s'; keeping %g\n", name, lo, hi, e, field);
}

}  // namespace

int psx_ir_ceiling(int value) { return value == -2 ? -1 : value; }

int psx_ss_milli_clamp(int milli) { return milli < 1000 ? 1000 : (milli > 4000 ? 4000 : milli); }

int psx_ir_is_scale(int value) { return is_factor(value) ? 1 : 0; }

int psx_ir_scale_for(int value, int ref_lines, int display_px_h)
{
    if (is_factor(value))
        return -(value + 100);
    const int ref = ref_lines > 0 ? ref_lines : 240;
    const int v = psx_ir_ceiling(value);
    const int target = v == -1 ? display_px_h : (v >= 2 ? v : 0);
    return target > ref ? ceil_div(target, ref) : 1;
}

int psx_resolve_internal_scale(int value, int ref_lines, int display_px_h, int s_max)
{
    int scale = psx_ir_scale_for(value, ref_lines, display_px_h);
    if (s_max > 0 && scale > s_max) scale = s_max;
    return scale < 1 ? 1 : scale;
}

int psx_resolve_internal_scale_ss(int value, int ref_lines, int display_px_h, int s_max, int ss_milli)
{
    const int m = psx_ss_milli_clamp(ss_milli);
    if (m != 1000) {
        if ((value == -1 || value == -2) && display_px_h > 0) {
            display_px_h = ceil_div((int64_t)display_px_h * m, 1000);
        } else if (value >= 2) {
            const int lines = ceil_div((int64_t)value * m, 1000);
            value = lines < 34560 ? lines : 34560;
        }
    }
    return psx_resolve_internal_scale(value, ref_lines, display_px_h, s_max);
}

int psx_resolve_internal_scale_ss_cap(int value, int ref_lines, int display_px_h, int s_max, int ss_milli,
                                      int max_display_lines)
{
    int scale = psx_resolve_internal_scale_ss(value, ref_lines, display_px_h, s_max, ss_milli);
    if ((value == -1 || value == -2) && max_display_lines > 0) {
        const int cap = psx_resolve_internal_scale(max_display_lines, ref_lines, 0, s_max);
        if (scale > cap) scale = cap;
    }
    return scale;
}

int psx_host_enh_render_scale(int value, int ref_lines, int display_px_h, int s_max, int ss_milli,
                              int max_display_lines, int legacy_scale, int explicit_factor)
{
    if (!(explicit_factor && (is_factor(value) || value == 1 || value == 0)))
        return psx_resolve_internal_scale_ss_cap(value, ref_lines, display_px_h, s_max, ss_milli, max_display_lines);
    int base = 1;
    if (is_factor(value)) base = -(value + 100);
    else if (value == 0 && legacy_scale > 0) base = legacy_scale;
    const int64_t scaled = ((int64_t)base * psx_ss_milli_clamp(ss_milli) + 999) / 1000;
    const int scale = (s_max > 0 && scaled > s_max) ? s_max : (int)scaled;
    return scale < 1 ? 1 : scale;
}

int psx_dynres_floor_scale(int min_value, int selected_ir, int ref_lines, int display_px_h, int ceiling)
{
    const int request = (min_value == -1 && selected_ir != 0) ? psx_ir_ceiling(selected_ir) : min_value;
    const int floor = psx_resolve_internal_scale(request, ref_lines, display_px_h, ceiling);
    return (ceiling > 0 && floor > ceiling) ? ceiling : floor;
}

int dynres_min_value() { return g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min; }

int effective_internal_resolution()
{
    return psx_ir_ceiling(g_video_internal_res_env != 0 ? g_video_internal_res_env : g_video_internal_res);
}

int psx_sdl_display_pixel_height()
{
    if (!host_sdl_was_init(HOST_SDL_VIDEO)) return 0;
    int w = 0, h = 0;
    double hz = 0;
    if (psx_sdl_get_current_display_mode(0, &w, &h, &hz) != 0 || h <= 0) return 0;
    return h;
}

int match_display_px_h()
{
    const int h = psx_sdl_display_pixel_height();
    return (g_video_match_max_lines > 0 && g_video_match_max_lines < h) ? g_video_match_max_lines : h;
}

int display_supersample()
{
    return psx_ir_display_supersample(g_video_ss_milli, psx_sdl_display_pixel_height(), g_video_ss_disable_at_lines);
}

int video_scale_ceiling() { return g_video_renderer == 1 ? 32 : 4; }

void apply_internal_resolution(int display_px_h)
{
    const int value = effective_internal_resolution();
    if (value == 0 && !g_video_mod_supersample_chosen) return;
    g_video_scale = psx_host_enh_render_scale(value, g_video_ref_lines, display_px_h, video_scale_ceiling(),
                                              display_supersample(), g_video_match_max_lines, g_title_scale,
                                              g_video_mod_supersample_chosen);
}

void session_renderer_options()
{
    // An unset variable leaves the setting; a set one replaces it.
    // 0 nearest, 1 bilinear, 2 stable, 3 xbr, as the backends take them.
    if (env_whole("PSX_TEXTURE_FILTER", 0, 3, g_video_texfilter)) g_video_texfilter_from_env = true;
    if (const char* e = std::getenv("PSX_PGXP_DEPTH")) g_video_pgxp_depth_buffer = env_switch(e) ? 1 : 0;
    if (const char* e = std::getenv("PSX_PGXP_COLOR")) g_video_pgxp_color_correction = env_switch(e) ? 1 : 0;
    env_whole("PSX_PGXP_SEAM", 0, 2, g_video_pgxp_seam);
    if (const char* e = std::getenv("PSX_FMV_CHROMA")) g_video_fmv_chroma = env_switch(e) ? 1 : 0;
    env_whole("PSX_TEXTURE_LOD", 0, 1, g_video_texture_lod);
    env_whole("PSX_ANISO", 1, 16, g_video_aniso);
    if (const char* e = std::getenv("PSX_ACCURATE_BLENDING")) g_video_accurate_blending = env_switch(e) ? 1 : 0;
    env_real("PSX_PGXP_DEPTH_THRESHOLD", 0.0, 1e12, g_video_pgxp_depth_threshold);
    if (const char* e = std::getenv("PSX_GL_TEXWIN_BATCH")) g_player_texture_window_batching = env_switch(e) ? 1 : 0;
    // The setters only store while no context exists; with one they push
    // the values into the programs.
    gl_renderer_set_pgxp_depth(g_video_pgxp_depth_buffer);
    gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma);
    gl_renderer_set_fmv_filter(g_video_fmv_filter);
    gl_renderer_set_texture_lod(g_video_texture_lod, g_video_aniso);
    gl_renderer_set_accurate_blending(g_video_accurate_blending);
    gl_renderer_set_dithering(g_video_dithering);
    gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color_correction);
    gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
    gl_renderer_set_pgxp_depth_threshold(g_video_pgxp_depth_threshold);
    gl_renderer_set_texture_window_batching(g_player_texture_window_batching);

    if (const char* e = std::getenv("PSX_SCANLINES")) g_video_scanlines = env_switch(e) ? 1 : 0;
    env_real("PSX_SCANLINE_STRENGTH", 0.0, 1.0, g_video_scanline_strength);
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

int session_video_settle(bool netplay, bool gl_dual)
{
    session_internal_resolution();
    const char* kIrHelp = "(native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)";
    if (const char* e = std::getenv("PSX_INTERNAL_RESOLUTION")) {
        int v = 0;
        if (psx_ir_parse(e, &v)) g_video_internal_res_env = v;
        else std::printf("tarnwheel: PSX_INTERNAL_RESOLUTION=%s not understood %s\n", e, kIrHelp);
    }
    if (const char* e = std::getenv("PSX_SUPERSAMPLE")) {
        const int m = psx_ss_parse_milli(e);
        if (m) g_video_ss_milli = m;
        else std::printf("tarnwheel: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", e);
    }
    if (const char* e = std::getenv("PSX_AA_MODE")) {
        const int m = !std::strcmp(e, "off") ? 0 : !std::strcmp(e, "fxaa") ? 1 : !std::strcmp(e, "fxaa_hq") ? 2 : -1;
        if (m >= 0) g_video_post_aa_env = m;
        else std::printf("tarnwheel: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", e);
    }
    const int ss = display_supersample();
    if (ss != 1000) std::printf("tarnwheel: supersample %.3gx on the internal-resolution target\n", ss / 1000.0);
    apply_internal_resolution(match_display_px_h());
    if (g_video_scale < 1) g_video_scale = 1;

    if (const char* e = std::getenv("PSX_DYNRES")) {
        g_video_dynres_env = env_switch(e) ? 1 : 0;
        g_video_dynres = g_video_dynres_env;
    }
    if (const char* e = std::getenv("PSX_DYNRES_MIN")) {
        int v = 0;
        if (psx_ir_parse(e, &v)) {
            g_video_dynres_min_env = v;
            g_video_dynres_min = v;
        } else {
            std::printf("tarnwheel: PSX_DYNRES_MIN=%s not understood %s\n", e, kIrHelp);
        }
    }

    const int ceiling = video_scale_ceiling();
    if (g_video_scale > ceiling) {
        std::printf("tarnwheel: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, ceiling,
                    g_video_renderer == 2 ? "vulkan" : "software");
        g_video_scale = ceiling;
    }
    // A netplay simulation keeps the authoritative raster at native scale.
    g_video_requested_scale = g_video_scale;
    g_video_scale_applies = !netplay || gl_dual;
    if (gl_dual) {
        if (g_video_scale >= 2)
            std::printf("tarnwheel: netplay GL present supersampling %dx (SW authority stays 1x)\n", g_video_scale);
        gr_set_scale(g_video_scale);
    } else {
        if (netplay && g_video_scale >= 2)
            std::printf("tarnwheel: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        g_video_scale);
        gr_set_scale(netplay ? 1 : g_video_scale);
    }
    g_video_scale = gr_scale();

    session_host_look();
    session_renderer_options();

    widescreen_startup_summary();
    gpu_set_screen_kind(g_video_screen);
    if (const int ir = effective_internal_resolution(); ir != 0) {
        char lines[32];
        const char* label = psx_ir_label_for(ir);
        if (!label) {
            std::snprintf(lines, sizeof lines, "%d lines", ir);
            label = lines;
        }
        if (ir != -1 || g_video_requested_scale >= 2)
            std::printf("tarnwheel: internal resolution %s (reference %d lines): %dx requested\n", label,
                        g_video_ref_lines, g_video_requested_scale);
        else
            std::printf("tarnwheel: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        label, g_video_ref_lines);
    }
    if (g_video_requested_scale >= 2 || g_video_texfilter)
        std::printf("tarnwheel: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_requested_scale,
                    g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
    if (g_video_screen)
        std::printf("tarnwheel: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
    std::fflush(stdout);
    return g_video_scale;
}

void measure_internal_resolution_on_window(HostSdlWindow* window)
{
    const int ir = effective_internal_resolution();
    if (!g_video_scale_applies || !(ir == -1 || (ir != 0 && g_video_ss_disable_at_lines > 0)))
        return;
    int w = 0, h = 0;
    double hz = 0;
    if (psx_sdl_get_current_display_mode(host_sdl_window_display(window), &w, &h, &hz) != 0 || h <= 0)
        return;
    const int lines = (g_video_match_max_lines > 0 && g_video_match_max_lines < h) ? g_video_match_max_lines : h;
    const int ss = psx_ir_display_supersample(g_video_ss_milli, h, g_video_ss_disable_at_lines);
    const int scale = psx_host_enh_render_scale(ir, g_video_ref_lines, lines, 32, ss, g_video_match_max_lines,
                                                g_title_scale, g_video_mod_supersample_chosen);
    if (scale != gr_scale() && gl_renderer_internal_scale_live_capable())
        gl_renderer_set_internal_scale_live(scale);
    g_video_requested_scale = scale;
    g_video_scale = gr_scale();
    const char* label = psx_ir_label_for(ir);
    std::printf("tarnwheel: internal resolution %s: %d px -> %dx requested (supersample %.3gx)\n",
                label ? label : "custom", h, scale, ss / 1000.0);
    std::fflush(stdout);
}

int dynres_requested() { return g_video_dynres != 0 ? 1 : 0; }

void session_dynres_start()
{
    if (gr_backend() != GR_BACKEND_OPENGL)
        return;
    const int on = dynres_requested();
    gl_renderer_set_dynamic_resolution(on);
    // The raster was made at 1x before the settings were read: it moves to
    // the requested scale now, with dynamic resolution on or off.
    if (g_video_requested_scale >= 2 && gr_scale() != g_video_requested_scale &&
        gl_renderer_set_internal_scale_live(g_video_requested_scale))
        g_video_scale = gr_scale();
    dynres_setup();
}
