// [video]: the title's picture.
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "config_text.h"
#include "host_path.h"
#include "internal_resolution.h"
#include "runtime_block.h"
#include "toml_values.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

using namespace config_text;
using namespace toml_values;

namespace {

struct Name {
    const char* text;
    int code;
};

// Exact, case-sensitive match of one of the names; false when none.
template <size_t N>
bool lookup(const std::string& s, const Name (&names)[N], int& out)
{
    for (const Name& n : names) {
        if (s == n.text) {
            out = n.code;
            return true;
        }
    }
    return false;
}

template <size_t N>
void named(const toml::value& t, const char* key, const Name (&names)[N], int& out, const char* message)
{
    if (!has(t, key)) return;
    const std::string s = get_string(t, key);
    if (!lookup(s, names, out)) fail(fmt::format(fmt::runtime(message), s));
}

void int_range(const toml::value& t, const char* key, int64_t lo, int64_t hi, int& out, const char* message)
{
    if (!has(t, key)) return;
    const int64_t v = get_int(t, key);
    if (v < lo || v > hi) fail(fmt::format(fmt::runtime(message), v));
    out = int(v);
}

// 0 (off) or lo..hi.
void int_zero_or_range(const toml::value& t, const char* key, int64_t lo, int64_t hi, int& out, const char* message)
{
    if (!has(t, key)) return;
    const int64_t v = get_int(t, key);
    if (v != 0 && (v < lo || v > hi)) fail(fmt::format(fmt::runtime(message), v));
    out = int(v);
}

// Strings go through the preset parser; integers are line counts. Any other
// type is refused with the key's own message too.
int internal_resolution(const toml::value& t, const char* key, bool allow_auto, const char* message)
{
    const toml::value& v = t.at(key);
    int code = 0;
    if (v.is_string()) {
        if (!psx_ir_parse(v.as_string().str.c_str(), &code)) fail(message);
        if (!allow_auto && psx_ir_is_auto(code)) fail(message);
        return code;
    }
    if (v.is_integer()) {
        const int64_t lines = v.as_integer();
        if (lines < 2 || lines > k_psx_ir_max_lines) fail(message);
        return int(lines);
    }
    fail(message);
}

// A number checked against lo..hi; NaN is outside every range.
double number_range(const toml::value& t, const char* key, double lo, double hi, const char* message)
{
    const double v = toml_number(t, key);
    if (!(v >= lo && v <= hi)) fail(fmt::format(fmt::runtime(message), toml_number_text(t, key)));
    return v;
}

bool whole_int(const std::string& part, long& out)
{
    if (part.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(part.c_str(), &end, 10);
    if (errno == ERANGE || end == part.c_str() || *end != '\0') return false;
    out = v;
    return true;
}

constexpr Name kAntialiasing[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
constexpr Name kTextureFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"stable", 2}, {"xbr", 3}};
constexpr Name kFmvFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
constexpr Name kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
constexpr Name kTextureLod[] = {{"off", 0}, {"mipmap", 1}};
constexpr Name kDithering[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
constexpr Name kPgxpSeam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
constexpr Name kCrtFilter[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
constexpr Name kFrameGenMethod[] = {{"redraw", 0}, {"reprojection", 1}};
constexpr Name kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};

}  // namespace

bool video_fmv_filter_parse(const std::string& s, int* out)
{
    int code = 0;
    if (!lookup(s, kFmvFilter, code)) return false;
    *out = code;
    return true;
}

bool parse_aspect_ratio(const std::string& s, int* num, int* den)
{
    const size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) return false;
    long w = 0, h = 0;
    if (!whole_int(s.substr(0, colon), w) || !whole_int(s.substr(colon + 1), h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    if (3 * w < 4 * h || 9 * w > 32 * h) return false;
    *num = int(w);
    *den = int(h);
    return true;
}

namespace runtime_tables {

void read_video(const toml::value& t, const fs::path& root, RuntimeConfig& rc)
{
    int_range(t, "supersampling", 1, 32, rc.video_supersampling, "[video] supersampling out of range (1..32): {}");
    int_range(t, "depth24_trailing_margin", 0, 64, rc.video_depth24_trailing_margin,
              "[video] depth24_trailing_margin out of range (0..64): {}");
    if (has(t, "internal_resolution"))
        rc.video_internal_resolution = internal_resolution(
            t, "internal_resolution", true,
            "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or "
            "a number of lines");
    opt_bool(t, "dynamic_resolution", rc.video_dynamic_resolution);
    if (has(t, "dynamic_resolution_min"))
        rc.video_dynamic_resolution_min = internal_resolution(
            t, "dynamic_resolution_min", false,
            "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
            "number of lines");
    int_range(t, "resolution_reference_lines", 120, 1024, rc.video_resolution_reference_lines,
              "[video] resolution_reference_lines out of range (120..1024): {}");
    int_zero_or_range(t, "match_display_max_lines", 240, 8640, rc.video_match_display_max_lines,
                      "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}");
    int_zero_or_range(t, "supersample_disable_at_lines", 240, 8640, rc.video_supersample_disable_at_lines,
                      "[video] supersample_disable_at_lines must be 0 or 240..8640: {}");
    int_range(t, "window_width", 640, 7680, rc.video_window_width, "[video] window_width out of range (640..7680): {}");
    opt_bool(t, "antialiasing", rc.video_antialiasing);
    named(t, "antialiasing_mode", kAntialiasing, rc.video_antialiasing_mode,
          "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
    if (has(t, "bloom"))
        rc.video_bloom = float(number_range(t, "bloom", 0.0, 2.0, "[video] bloom out of range (0.0..2.0): {}"));
    if (has(t, "post_shader")) {
        const std::string shader = get_string(t, "post_shader");
        rc.video_post_shader = shader.empty() ? fs::path() : resolve_named(root, shader, "video.post_shader");
    }
    if (has(t, "supersample")) {
        const double v = number_range(t, "supersample", 1.0, 4.0, "[video] supersample out of range (1.0..4.0): {}");
        rc.video_supersample_milli = int(v * 1000.0 + 0.5);
    }
    named(t, "texture_filtering", kTextureFilter, rc.video_texture_filter,
          "[video] texture_filtering must be \"nearest\", \"bilinear\", \"stable\" or \"xbr\": {}");
    named(t, "fmv_filter", kFmvFilter, rc.video_fmv_filter,
          "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
    named(t, "renderer", kRenderer, rc.video_renderer,
          "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
    opt_bool(t, "offer_vulkan", rc.video_offer_vulkan);
    opt_bool(t, "geometry_correction", rc.video_geometry_correction);
    opt_bool(t, "perspective_texturing", rc.video_perspective_texturing);
    opt_bool(t, "pgxp_cpu_mode", rc.video_pgxp_cpu_mode);
    if (has(t, "pgxp_tolerance")) {
        rc.video_pgxp_tolerance = toml_number(t, "pgxp_tolerance");
        rc.video_pgxp_tolerance_set = true;
    }
    if (has(t, "pgxp_position_fallback")) {
        rc.video_pgxp_position_fallback = get_bool(t, "pgxp_position_fallback");
        rc.video_pgxp_position_fallback_set = true;
    }
    opt_bool(t, "pgxp_preserve_projection", rc.video_pgxp_preserve_projection);
    opt_bool(t, "fmv_chroma_smoothing", rc.video_fmv_chroma_smoothing);
    named(t, "texture_lod", kTextureLod, rc.video_texture_lod, "[video] texture_lod must be \"off\" or \"mipmap\": {}");
    int_range(t, "anisotropic_filtering", 1, 16, rc.video_anisotropic_filtering,
              "[video] anisotropic_filtering must be 1..16: {}");
    opt_bool(t, "accurate_blending", rc.video_accurate_blending);
    named(t, "dithering", kDithering, rc.video_dithering, "[video] dithering must be \"on\", \"fine\" or \"off\": {}");
    opt_bool(t, "pgxp_depth_buffer", rc.video_pgxp_depth_buffer);
    opt_bool(t, "pgxp_color_correction", rc.video_pgxp_color_correction);
    if (has(t, "pgxp_depth_threshold")) rc.video_pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
    if (has(t, "pgxp_seam")) {
        if (!lookup(get_string(t, "pgxp_seam"), kPgxpSeam, rc.video_pgxp_seam))
            fail("[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
    }
    opt_bool(t, "pgxp_mod_only", rc.video_pgxp_mod_only);
    named(t, "crt_filter", kCrtFilter, rc.video_screen_kind,
          "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
    opt_bool(t, "scanlines", rc.video_scanlines);
    if (has(t, "scanline_strength")) {
        const double v = toml_number(t, "scanline_strength");
        // Clamping cannot place NaN, and it would reach an int conversion.
        if (std::isnan(v))
            fail(fmt::format("[video] scanline_strength must be a number: {}", toml_number_text(t, "scanline_strength")));
        rc.video_scanline_strength = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    }
    opt_bool(t, "auto_skip_fmv", rc.video_auto_skip_fmv);
    opt_bool(t, "offer_skip_fmv", rc.video_offer_skip_fmv);
    for (auto [key, out] : {std::pair{"fmv_skip_total_table", &rc.video_fmv_skip_total_table},
                            std::pair{"fmv_skip_movie_id", &rc.video_fmv_skip_movie_id}}) {
        if (!has(t, key)) continue;
        const int64_t v = get_int(t, key);
        if (v < 0 || v > 0xFFFFFFFFll) fail(fmt::format("[video] {} out of range (0..0xFFFFFFFF): {}", key, v));
        *out = uint32_t(v);
    }
    if (has(t, "fmv_skip_end_total"))
        rc.video_fmv_skip_end_total = fit_int(get_int(t, "fmv_skip_end_total"), "[video] fmv_skip_end_total");
    opt_bool(t, "fmv_skip_no_xa", rc.video_fmv_skip_no_xa);
    if (has(t, "fmv_skip_no_xa_hold")) {
        const int64_t v = get_int(t, "fmv_skip_no_xa_hold");
        if (v < 4 || v > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.video_fmv_skip_no_xa_hold = int(v);
    }
    opt_bool(t, "low_latency_input", rc.video_low_latency_input);
    opt_bool(t, "texture_window_batching", rc.video_texture_window_batching);
    opt_bool(t, "render_thread", rc.video_render_thread);
    opt_bool(t, "offer_render_pipeline", rc.video_offer_render_pipeline);
    opt_bool(t, "present_thread", rc.video_present_thread);
    opt_bool(t, "frame_generation", rc.video_frame_generation);
    named(t, "frame_generation_method", kFrameGenMethod, rc.video_frame_generation_method,
          "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}");
    named(t, "vsync", kVsync, rc.video_vsync,
          "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
    opt_bool(t, "frame_interpolation", rc.video_frame_interpolation);
    if (has(t, "frame_interpolation_fps")) {
        const int64_t v = get_int(t, "frame_interpolation_fps");
        if (v != 0 && v < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.video_frame_interpolation_fps = fit_int(v, "[video] frame_interpolation_fps");
    }
    opt_bool(t, "offer_frame_interpolation", rc.video_offer_frame_interpolation);
    if (has(t, "aspect_ratio")) {
        const std::string s = get_string(t, "aspect_ratio");
        if (!parse_aspect_ratio(s, &rc.video_aspect_num, &rc.video_aspect_den))
            fail(fmt::format(
                "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
                "\"16:9\"): {}",
                s));
    }
}

}  // namespace runtime_tables

}  // namespace TarnwheelV4
