// The player settings at start-up, over the switches of player_switches.
#include "startup/player_startup_settings.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "controllers/sio_pad.h"
#include "frame/host_shortcuts.h"
#include "frame/present_step.h"
#include "game_options_config.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "host_input.h"
#include "host_sdl.h"
#include "input/pad_sampling.h"
#include "internal_resolution.h"
#include "player_settings.h"
#include "psx_path_utf8.h"
#include "startup/game_options.h"
#include "startup/legacy_player_settings.h"
#include "startup/outside_text.h"
#include "startup/player_switches.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

fs::path s_player_settings_path;
PlayerSettingValues s_player_setting_values;
std::string s_player_settings_error;

int flag(const std::string& v) { return v == "true" ? 1 : 0; }

// Read the way validation read it, so "1e1" is 10 here too.
double number(const std::string& v)
{
    double d = 0;
    return player_setting_number(v, &d) ? d : 0.0;
}

int integer(const std::string& v) { return int(std::trunc(number(v))); }

std::string text(double x)
{
    std::ostringstream o;
    o.precision(17);
    o << x;
    return o.str();
}

const char* tf(int v) { return v ? "true" : "false"; }

void warn(const char* title, const std::string& body)
{
    if (psx_startup_hooks().show_warning) psx_startup_hooks().show_warning(title, body.c_str());
    else std::fprintf(stderr, "tarnwheel: %s\n%s\n", title, body.c_str());
}

// Moves a broken file to <name>.bad. An older copy there is kept, moved to
// the first free <name>.bad.N: it may be the one the player wants back.
// Renames never replace (RENAME_NOREPLACE), so no copy is ever lost; when
// the older copy cannot be moved the broken file stays where it is.
fs::path set_aside_broken(const fs::path& file, std::error_code& ec)
{
    fs::path bad = file;
    bad += ".bad";
    auto move = [](const fs::path& from, const fs::path& to) {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (move(file, bad)) {
            ec.clear();
            return bad;
        }
        if (errno != EEXIST) break;
        bool rotated = false;
        for (int n = 1; n < 1000 && !rotated; ++n) {
            fs::path older = bad;
            older += "." + std::to_string(n);
            if (move(bad, older)) rotated = true;
            else if (errno != EEXIST) break;
        }
        if (!rotated) break;
    }
    ec = std::error_code(errno ? errno : EEXIST, std::generic_category());
    return {};
}

}  // namespace

void player_switches_from_game(const RuntimeConfig& rc)
{
    g_video_post_aa = rc.video_antialiasing_mode;
    g_video_bloom = rc.video_bloom;
    g_video_post_shader = psx_path::utf8(rc.video_post_shader);
    g_video_ss_milli = rc.video_supersample_milli;
    g_video_pgxp_tolerance = float(rc.video_pgxp_tolerance);
    g_video_pgxp_tolerance_set = rc.video_pgxp_tolerance_set;
    g_video_pgxp_position_fallback = rc.video_pgxp_position_fallback;
    g_video_pgxp_position_fallback_set = rc.video_pgxp_position_fallback_set;
    g_video_pgxp_preserve_projection = rc.video_pgxp_preserve_projection;
    g_video_pgxp_depth_buffer = rc.video_pgxp_depth_buffer;
    g_video_fmv_chroma = rc.video_fmv_chroma_smoothing;
    g_video_texture_lod = rc.video_texture_lod;
    g_video_aniso = rc.video_anisotropic_filtering;
    g_video_accurate_blending = rc.video_accurate_blending;
    g_video_dithering = rc.video_dithering;
    g_video_pgxp_color_correction = rc.video_pgxp_color_correction;
    g_video_pgxp_seam = rc.video_pgxp_seam;
    g_video_pgxp_depth_threshold = float(rc.video_pgxp_depth_threshold);
    g_player_texture_window_batching = rc.video_texture_window_batching;
    g_video_dynres = rc.video_dynamic_resolution;
    g_video_dynres_min = rc.video_dynamic_resolution_min;
    g_video_match_max_lines = rc.video_match_display_max_lines;
    g_video_depth24_trailing_margin = rc.video_depth24_trailing_margin;
    g_video_ss_disable_at_lines = rc.video_supersample_disable_at_lines;
    g_video_geometry_correction = rc.video_geometry_correction;
    g_video_perspective_texturing = rc.video_perspective_texturing;
    g_video_pgxp_cpu_mode = rc.video_pgxp_cpu_mode;
    g_low_latency_input = rc.video_low_latency_input;
    controller_anti_deadzone = rc.anti_deadzone;
    g_jogcon_ffb_invert = rc.experimental_jogcon_force_feedback_invert;
    g_jogcon_ffb = rc.experimental_jogcon_force_feedback;
    if (g_jogcon_ffb)
        std::printf("tarnwheel: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the "
                    "player setting overrides)\n");
    g_title_select_shortcuts = rc.select_shortcuts;
    // A title without Select shortcuts starts with no pad shortcut bound;
    // its direct shortcut, below, may still bind one.
    if (!rc.select_shortcuts)
        g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = g_hotkey_pad_fast_forward = 0;
    if (!rc.direct_shortcut.empty())
        apply_title_direct_shortcut(rc.direct_shortcut.c_str(), rc.direct_shortcut_button.c_str());
    sio_set_legacy_cfg(rc.legacy_pad_config ? 1 : 0);
    g_title_scale = rc.video_supersampling;
    g_video_ref_lines = rc.video_resolution_reference_lines;
    g_title_ss_milli = rc.video_supersample_milli;
    g_title_resolution = {rc.video_internal_resolution, rc.video_dynamic_resolution,
                          rc.video_dynamic_resolution_min, rc.video_supersample_milli};
    g_title_look = {rc.video_screen_kind,
                    rc.video_scanlines,
                    int(std::floor(rc.video_scanline_strength * 100.0 + 0.5)),
                    rc.video_antialiasing,
                    rc.video_texture_filter,
                    rc.video_fmv_filter,
                    rc.audio_spu_hq,
                    rc.video_dithering};
    g_title_post_shader = g_video_post_shader;
    g_title_post_look = {rc.video_antialiasing_mode, rc.video_bloom, g_title_post_shader.c_str()};
}

void apply_extra_player_settings(const UserSettings& prefs, bool& keep_intro, int& audio_buffer)
{
    psx_host_enh_player_clear();
    g_player_pgxp_cpu_set = 0;
    g_player_pgxp_culling = 0;
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
        const std::string id = player_setting_id(spec);
        const auto it = prefs.extra_player_settings.find(id);
        if (it == prefs.extra_player_settings.end() || !player_setting_valid(spec, it->second)) continue;
        const std::string& v = it->second;
        psx_host_enh_player_set(id.c_str(), v.c_str());
        if (id == "video.antialiasing_mode") g_video_post_aa = v == "off" ? 0 : v == "fxaa" ? 1 : 2;
        else if (id == "video.bloom") g_video_bloom = float(number(v));
        else if (id == "video.post_shader") g_video_post_shader = v;
        else if (id == "video.supersample") {
            g_video_ss_milli = int(std::trunc(number(v) * 1000.0 + 0.5));
            g_title_ss_milli = g_video_ss_milli;
            g_title_resolution.supersample_milli = g_video_ss_milli;
        } else if (id == "video.pgxp_tolerance") {
            g_video_pgxp_tolerance = float(number(v));
            g_video_pgxp_tolerance_set = 1;
        } else if (id == "video.pgxp_position_fallback") {
            g_video_pgxp_position_fallback = flag(v);
            g_video_pgxp_position_fallback_set = 1;
        } else if (id == "video.pgxp_preserve_projection") g_video_pgxp_preserve_projection = flag(v);
        else if (id == "video.pgxp_depth_buffer") g_video_pgxp_depth_buffer = flag(v);
        else if (id == "video.fmv_chroma_smoothing") g_video_fmv_chroma = flag(v);
        else if (id == "video.texture_lod") g_video_texture_lod = v == "off" ? 0 : 1;
        else if (id == "video.anisotropic_filtering") g_video_aniso = integer(v);
        else if (id == "video.accurate_blending") g_video_accurate_blending = flag(v);
        else if (id == "video.dithering") g_video_dithering = v == "off" ? 0 : v == "on" ? 1 : 2;
        else if (id == "video.pgxp_color_correction") g_video_pgxp_color_correction = flag(v);
        else if (id == "video.pgxp_seam") g_video_pgxp_seam = v == "off" ? 0 : v == "fine" ? 1 : 2;
        else if (id == "video.pgxp_depth_threshold") g_video_pgxp_depth_threshold = float(number(v));
        else if (id == "video.texture_window_batching") {
            g_player_texture_window_batching = flag(v);
            if (psx_startup_hooks().gl_renderer_set_texture_window_batching)
                psx_startup_hooks().gl_renderer_set_texture_window_batching(flag(v));
        } else if (id == "video.dynamic_resolution") {
            g_video_dynres = flag(v);
            g_title_resolution.dynamic_resolution = g_video_dynres;
        } else if (id == "video.dynamic_resolution_min") {
            int floor_value = g_video_dynres_min;
            psx_ir_parse(v.c_str(), &floor_value);
            g_video_dynres_min = floor_value;
            g_title_resolution.dynamic_resolution_min = floor_value;
        } else if (id == "video.match_display_max_lines") g_video_match_max_lines = integer(v);
        else if (id == "video.supersample_disable_at_lines") g_video_ss_disable_at_lines = integer(v);
        else if (id == "video.geometry_correction") {
            g_video_geometry_correction = flag(v);
            g_player_geometry_set = 1;
        } else if (id == "video.perspective_texturing") {
            g_video_perspective_texturing = flag(v);
            g_player_texture_set = 1;
        } else if (id == "video.pgxp_cpu_mode") {
            g_video_pgxp_cpu_mode = flag(v);
            g_player_pgxp_cpu_set = 1;
        } else if (id == "video.pgxp_culling") g_player_pgxp_culling = flag(v);
        else if (id == "runtime.bios_hle_keep_intro") keep_intro = flag(v) != 0;
        else if (id == "audio.buffer_ms") audio_buffer = integer(v);
        else if (id == "controller.anti_deadzone") controller_anti_deadzone = integer(v);
        else if (id == "controller.experimental_jogcon_force_feedback_invert") g_jogcon_ffb_invert = flag(v);
        else if (id == "controller.select_shortcuts")
            g_title_select_shortcuts = (g_player_title_select_allowed && v == "true") ? 1 : 0;
    }
}

void apply_title_direct_shortcut(const char* shortcut, const char* button)
{
    static const char* const kNames[4] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    int index = -1;
    for (int i = 0; i < 4 && shortcut; ++i)
        if (std::strcmp(shortcut, kNames[i]) == 0)
            index = i;
    const int b = host_input_gamepad_button_from_name(button);
    if (index < 0 || b < 0 || b > 25) {
        std::fprintf(stderr, "tarnwheel: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     shortcut ? shortcut : "", button ? button : "");
        return;
    }
    g_title_direct_shortcut = index;
    g_title_direct_button = b;
    *hotkey_pad_binding_slot(index) = 1000 + (1 << b);
}

void apply_offline_pad_count(int players) { g_offline_pad_count = players < 1 ? 1 : players > 2 ? 2 : players; }

int psx_sdl_init(unsigned flags) { return host_sdl_init(flags) ? 0 : -1; }

int title_pad_default(int shortcut)
{
    if (g_title_direct_shortcut >= 0 && shortcut == g_title_direct_shortcut) return 1000 + (1 << g_title_direct_button);
    if (!g_title_select_shortcuts) return 0;
    switch (shortcut) {
    case 0: return 1272;
    case 1: return 2040;
    case 2: return 1528;
    default: return 0;
    }
}

void apply_player_hotkeys(const UserSettings& p)
{
    const bool has[4] = {p.has_hotkey_pad_rewind, p.has_hotkey_pad_save_state_menu, p.has_hotkey_pad_fast_forward,
                         p.has_hotkey_pad_fast_forward_toggle};
    const int value[4] = {p.hotkey_pad_rewind, p.hotkey_pad_save_state_menu, p.hotkey_pad_fast_forward,
                          p.hotkey_pad_fast_forward_toggle};
    // An unset key keeps the title's binding, its direct shortcut included
    // (the toggle has no other); a bad value falls back to 0 for the toggle.
    for (int i = 0; i < 4; ++i) {
        const int fallback = i == 3 ? 0 : title_pad_default(i);
        *hotkey_pad_binding_slot(i) = has[i] ? normalize_hotkey_pad_binding(value[i], fallback) : title_pad_default(i);
    }
    if (p.has_fast_forward_speed) g_fast_forward_preference = psx_fast_forward_preference(p.fast_forward_speed);
    if (p.has_fast_forward_mode) g_fast_forward_toggle_mode = p.fast_forward_toggle_mode;
}

void apply_player_presentation_environment()
{
    if (const char* e = std::getenv("PSX_LOW_LATENCY_INPUT"); e && *e)
        g_low_latency_input = std::atoi(e) != 0;
    if (const char* e = std::getenv("PSX_VSYNC"); e && *e)
        g_video_vsync = std::atoi(e);
}

const char* psx_ir_id_for(int value)
{
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.value == value) return p.id;
    return nullptr;
}

PlayerSettingValues player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro, int audio_buffer,
                                             const fs::path& memcard_dir)
{
    PlayerSettingValues m;
    auto pick = [](int v, std::initializer_list<const char*> names, const char* other) {
        int i = 0;
        for (const char* n : names)
            if (v == i++) return n;
        return other;
    };
    m["video.antialiasing_mode"] = pick(g_video_post_aa, {"off", "fxaa"}, "fxaa_hq");
    m["video.bloom"] = text(g_video_bloom);
    m["video.post_shader"] = g_video_post_shader;
    m["video.supersample"] = text(g_video_ss_milli / 1000.0);
    m["video.pgxp_tolerance"] = text(g_video_pgxp_tolerance);
    m["video.pgxp_position_fallback"] = tf(g_video_pgxp_position_fallback);
    m["video.pgxp_preserve_projection"] = tf(g_video_pgxp_preserve_projection);
    m["video.pgxp_depth_buffer"] = tf(g_video_pgxp_depth_buffer);
    m["video.fmv_chroma_smoothing"] = tf(g_video_fmv_chroma);
    m["video.texture_lod"] = g_video_texture_lod ? "mipmap" : "off";
    m["video.anisotropic_filtering"] = std::to_string(g_video_aniso);
    m["video.accurate_blending"] = tf(g_video_accurate_blending);
    m["video.dithering"] = pick(g_video_dithering, {"off", "on"}, "fine");
    m["video.pgxp_color_correction"] = tf(g_video_pgxp_color_correction);
    m["video.pgxp_seam"] = pick(g_video_pgxp_seam, {"off", "fine"}, "wide");
    m["video.pgxp_depth_threshold"] = text(g_video_pgxp_depth_threshold);
    m["video.texture_window_batching"] = tf(g_player_texture_window_batching);
    m["video.dynamic_resolution"] = tf(g_video_dynres);
    m["video.dynamic_resolution_min"] = std::to_string(g_video_dynres_min);
    m["video.match_display_max_lines"] = std::to_string(g_video_match_max_lines);
    m["video.supersample_disable_at_lines"] = std::to_string(g_video_ss_disable_at_lines);
    m["video.geometry_correction"] = tf(g_video_geometry_correction);
    m["video.perspective_texturing"] = tf(g_video_perspective_texturing);
    m["video.internal_resolution"] = "4x";
    m["video.crt_filter"] = pick(g_title_look.screen_kind, {"raw", "crt", "composite", "trinitron"}, "raw");
    m["video.scanlines"] = tf(g_title_look.scanlines);
    m["video.scanline_strength"] = text(g_title_look.scanline_strength_pct / 100.0);
    m["video.antialiasing"] = tf(g_title_look.present_linear);
    m["video.texture_filtering"] = pick(g_title_look.texture_filter, {"nearest", "bilinear", "stable", "xbr"}, "nearest");
    m["video.fmv_filter"] = pick(g_title_look.fmv_filter, {"nearest", "bilinear", "sharp", "bicubic"}, "nearest");
    m["audio.spu_hq"] = tf(g_title_look.spu_hq);
    m["video.rewind"] = "false";
    m["video.rewind_depth"] = "50";
    m["video.rewind_interval"] = "15";
    m["video.pgxp_cpu_mode"] = tf(g_video_pgxp_cpu_mode);
    m["video.pgxp_culling"] = "false";
    m["runtime.bios_hle_keep_intro"] = tf(keep_intro);
    m["audio.buffer_ms"] = std::to_string(audio_buffer);
    m["controller.anti_deadzone"] = std::to_string(controller_anti_deadzone);
    m["controller.experimental_jogcon_force_feedback_invert"] = tf(g_jogcon_ffb_invert);
    m["controller.select_shortcuts"] = tf(g_title_select_shortcuts);
    if (const char* id = psx_ir_id_for(g_video_dynres_min)) m["video.dynamic_resolution_min"] = id;
    m["video.fast_boot"] = tf(fast_boot);
    m["video.bios_hle"] = tf(bios_hle);
    m["video.fov_scale"] = text(g_fov_scale);
    m["video.low_latency_input"] = tf(g_low_latency_input);
    m["memcard.dir"] = psx_path::utf8(memcard_dir);
    m["controller.mouse_sensitivity"] = text(g_mouse_sensitivity);
    m["controller.mouse_capture"] = tf(g_mouse_capture_wanted);
    return m;
}

bool player_setting_typed_get(const UserSettings& s, const std::string& id, std::string& out)
{
    if (id == "video.fov_scale" && s.has_fov_scale) out = text(s.fov_scale);
    else if (id == "video.fast_boot" && s.has_fast_boot) out = tf(s.fast_boot);
    else if (id == "video.bios_hle" && s.has_bios_hle) out = tf(s.bios_hle);
    else if (id == "video.low_latency_input" && s.has_low_latency_input) out = tf(s.low_latency_input);
    else if (id == "memcard.dir" && s.has_memcard_dir) out = psx_path::utf8(s.memcard_dir);
    else if (id == "controller.mouse_sensitivity" && s.has_mouse_sensitivity) out = text(s.mouse_sensitivity);
    else if (id == "controller.mouse_capture" && s.has_mouse_capture) out = tf(s.mouse_capture);
    else return false;
    return true;
}

void player_settings_configure(const fs::path& settings_toml, PlayerSettingValues baseline)
{
    s_player_settings_path = settings_toml;
    s_player_setting_values = std::move(baseline);
    const UserSettings s = load_user_settings(settings_toml);
    for (const PlayerSettingSpec& spec : kExistingPlayerSettings) {
        std::string v;
        if (player_setting_typed_get(s, player_setting_id(spec), v)) s_player_setting_values[player_setting_id(spec)] = v;
    }
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
        const auto it = s.extra_player_settings.find(player_setting_id(spec));
        if (it != s.extra_player_settings.end()) s_player_setting_values[it->first] = it->second;
    }
    s_player_settings_error.clear();
}

const PlayerSettingValues& player_settings_store_values() { return s_player_setting_values; }
const fs::path& player_settings_store_path() { return s_player_settings_path; }
const std::string& player_settings_store_error() { return s_player_settings_error; }
void player_settings_store_put(const std::string& id, const std::string& value) { s_player_setting_values[id] = value; }
void player_settings_store_fail(const std::string& error) { s_player_settings_error = error; }

void session_internal_resolution()
{
    PsxHostEnhRequests req;
    psx_host_enh_requests(&req);
    const PsxHostResolution res = psx_host_enh_resolve_resolution(&g_title_resolution, &req);
    g_video_mod_supersample_chosen = (req.resolution && req.resolution_supersample > 0) ? 1 : 0;
    g_video_internal_res = res.internal_resolution;
    g_video_dynres = res.dynamic_resolution;
    g_video_scale = g_title_scale;
    g_video_ss_milli = res.supersample_milli;
    g_video_dynres_min = res.dynamic_resolution_min;
    if (req.resolution && req.resolution_value != 0) {
        const char* label = psx_ir_label_for(req.resolution_value);
        std::printf("tarnwheel: player settings: Internal resolution %s\n", label ? label : "?");
    }
}

int resolve_host_dithering(int mode)
{
    const char* env = std::getenv("PSX_DITHERING");
    if (!env) return mode;
    // 0 off, 1 native, 2 fine; anything else would reach the rasteriser as a mode it has not got.
    if ((env[0] == '0' || env[0] == '1' || env[0] == '2') && env[1] == '\0') return env[0] - '0';
    std::fprintf(stderr, "tarnwheel: PSX_DITHERING=\"%s\" ignored (must be 0, 1 or 2)\n",
                 startup_printable(env).c_str());
    return mode;
}

void session_host_look()
{
    PsxHostEnhRequests req;
    psx_host_enh_requests(&req);
    const PsxHostLook look = psx_host_enh_resolve(&g_title_look, &req);
    g_video_screen = look.screen_kind;
    g_video_scanlines = look.scanlines != 0;
    g_video_scanline_strength = float(look.scanline_strength_pct / 100.0);
    g_video_aa = look.present_linear != 0;
    g_video_texfilter = look.texture_filter;
    g_video_fmv_filter = look.fmv_filter;
    g_video_dithering = resolve_host_dithering(look.dithering);
    sw_set_video_dithering(g_video_dithering);
    gpu_set_screen_kind(g_video_screen);
    g_audio_spu_hq = look.spu_hq != 0;
    const PsxHostPostLook post = psx_host_enh_resolve_post(&g_title_post_look, &req);
    g_video_post_aa = g_video_post_aa_env >= 0 ? g_video_post_aa_env : post.antialiasing;
    g_video_bloom = post.bloom;
    g_video_post_shader = post.shader ? post.shader : "";
    g_rewind_enabled = req.rewind != 0;
    g_rewind_depth = req.rewind ? req.rewind_depth : 50;
    g_rewind_interval = req.rewind ? req.rewind_interval : 15;
    if (req.crt || req.image || req.audio == 1 || req.rewind)
        std::printf("tarnwheel: player settings:%s%s%s%s\n", req.crt ? " CRT filter" : "",
                    req.image ? " Image filtering" : "", req.audio == 1 ? " Enhanced audio" : "",
                    req.rewind ? " Rewind" : "");
}

UserSettings player_settings_startup(const fs::path& settings_toml, const fs::path& title_config, bool& keep_intro,
                                     int& audio_buffer)
{
    std::string error;
    if (!preserve_legacy_player_settings(settings_toml, &error, title_config))
        std::fprintf(stderr, "tarnwheel: legacy player settings were not preserved: %s\n",
                     startup_printable(error).c_str());
    UserSettings prefs = load_user_settings(settings_toml);
    if (prefs.parse_error && !prefs.syntax_error) {
        // Not the text's fault (a folder, a FIFO, unreadable): the file is
        // left where it is for the player to sort out.
        std::fprintf(stderr, "tarnwheel: settings ignored this run: %s\n", startup_printable(prefs.read_error).c_str());
    } else if (prefs.parse_error) {
        std::error_code ec;
        const fs::path bad = set_aside_broken(settings_toml, ec);
        std::string body =
            "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
            "BIOS/disc paths, everything).\n\n";
        body += ec ? "The broken file was left at:\n" + startup_printable(psx_path::utf8(settings_toml))
                   : "The broken file was preserved as:\n" + startup_printable(psx_path::utf8(bad));
        body += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                "fresh settings.toml will be written).";
        warn("Settings file ignored", body);
    }
    g_player_title_select_allowed = g_title_select_shortcuts;
    apply_extra_player_settings(prefs, keep_intro, audio_buffer);
    apply_player_hotkeys(prefs);
    return prefs;
}

namespace {

void save_game_options_at_exit() { game_options_save_now(); }

}  // namespace

int game_options_arm(const fs::path& title_config, const std::string& game_id, const fs::path& memcard_dir)
{
    if (title_config.empty()) return 0;
    GameOptions g;
    try {
        g = load_game_options(title_config.parent_path() / "game_options.toml", game_id);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwheel: game_options.toml ignored: %s\n", e.what());
        return 0;
    }
    if (g.options.empty()) return 0;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> mins, maxs;
    for (const GameOption& o : g.options) {
        addrs.push_back(o.addr);
        sizes.push_back(uint8_t(o.size));
        names.push_back(o.name.c_str());
        mins.push_back(o.has_range ? int32_t(uint32_t(uint64_t(o.vmin))) : INT32_MIN);
        maxs.push_back(o.has_range ? int32_t(uint32_t(uint64_t(o.vmax))) : INT32_MAX);
    }
    const fs::path state = memcard_dir / ((game_id.empty() ? std::string("game") : game_id) + ".options");
    const std::string state_text = psx_path::utf8(state);
    game_options_configure(state_text.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                           int(g.options.size()));
    static bool s_registered = false;
    if (!s_registered) {
        std::atexit(save_game_options_at_exit);
        s_registered = true;
    }
    std::printf("tarnwheel: game options persistence armed (%d field(s)) -> %s\n", game_options_count(),
                state_text.c_str());
    return game_options_count();
}
