// The internal-resolution rules against values worked out by hand: line
// targets at the reference line count, supersampling raising the target,
// the display-match cap, explicit multipliers and the dynamic floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "gl/gl_fmv_hd.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "startup/mod_services.h"
#include "startup/player_switches.h"
#include "startup/video_scale.h"

namespace {

// One row of the scale table; the six integers are passed to psx_resolve_internal_scale_ss_cap in
// this order. ss is supersampling in thousandths, so 1000 is 1x, and a cap of 0 puts no limit on
// the display's lines.
struct ScaleCase {
    const char* what;
    // value holds a line target when above 1, 0 for unset, 1 for native, -1 or -2 to follow the
    // display, and -100 - n for an explicit factor of n.
    int value, ref, display_h, s_max, ss, cap;
    int want;
};

// The line target is multiplied by the supersampling before it is divided by the reference and
// rounded up. So 1080 lines at 240 give 4.5, hence 5, while 2x gives 2160 / 240 = 9 and not 2 * 5
// = 10.
TEST(VideoScale, ResolvedScales)
{
    // An s_max of 0 sets no limit, which lets the 8k row reach 8640 * 4 / 240 = 144. The unset and
    // native rows carry a display of 1080 lines to show that it is not followed.
    const ScaleCase cases[] = {
        {"1080p at 240 lines", 1080, 240, 0, 32, 1000, 0, 5},
        {"1080p supersampled 2x", 1080, 240, 0, 32, 2000, 0, 9},
        {"display 2160 capped at 1080", -1, 240, 2160, 32, 1000, 1080, 5},
        {"display 2160 uncapped", -1, 240, 2160, 32, 1000, 0, 9},
        {"automatic follows the display", -2, 240, 2160, 32, 1000, 1080, 5},
        {"target at the reference", 240, 240, 0, 32, 1000, 0, 1},
        {"target below the reference", 200, 240, 0, 32, 1000, 0, 1},
        {"unset", 0, 240, 1080, 32, 1000, 0, 1},
        {"native", 1, 240, 1080, 32, 1000, 0, 1},
        {"reference 0 counts as 240", 720, 0, 0, 32, 1000, 0, 3},
        {"factor 3x", -103, 240, 0, 32, 1000, 0, 3},
        {"factor capped by s_max", -116, 240, 0, 4, 1000, 0, 4},
        {"8k line cap 34560 x4", 8640, 240, 0, 0, 4000, 0, 144},
        {"supersample clamped to 4x", 720, 240, 0, 32, 9000, 0, 12},
        {"supersample below 1x clamped", 720, 240, 0, 32, 10, 0, 3},
        {"display with no height", -1, 240, 0, 32, 2000, 0, 1},
    };
    for (const ScaleCase& c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss_cap(c.value, c.ref, c.display_h, c.s_max, c.ss, c.cap), c.want)
            << c.what;
}

// These helpers take the value in the same encoding: a factor of n is -100 - n, so -132 is 32x,
// and line targets round up.
TEST(VideoScale, ScaleForAndPredicates)
{
    EXPECT_EQ(psx_ir_scale_for(-132, 240, 0), 32);
    EXPECT_EQ(psx_ir_scale_for(-101, 240, 0), 1);
    // 481 lines are one past twice the reference, so rounding up gives 3 where rounding to nearest
    // would give 2.
    EXPECT_EQ(psx_ir_scale_for(481, 240, 0), 3);
    EXPECT_EQ(psx_ir_scale_for(-1, 480, 1440), 3);
    // The explicit factors run from -101 (1x) to -132 (32x); the two values just outside that
    // range must not count as factors.
    EXPECT_EQ(psx_ir_is_scale(-101), 1);
    EXPECT_EQ(psx_ir_is_scale(-132), 1);
    EXPECT_EQ(psx_ir_is_scale(-100), 0);
    EXPECT_EQ(psx_ir_is_scale(-133), 0);
    EXPECT_EQ(psx_ir_ceiling(-2), -1);
    EXPECT_EQ(psx_ir_ceiling(1080), 1080);
    // Supersampling is held between 1000 and 4000 thousandths; each value here is one past an end.
    EXPECT_EQ(psx_ss_milli_clamp(999), 1000);
    EXPECT_EQ(psx_ss_milli_clamp(4001), 4000);
}

// The last three arguments are the cap, the game's own scale and the flag that lets supersampling
// act on an explicit factor.
TEST(VideoScale, RenderScaleWithExplicitFactor)
{
    // 3x with a chosen 1.5x supersample: ceil(3 * 1.5) = 5, 4 under the
    // software/Vulkan maximum; without the flag the factor stays 3x.
    EXPECT_EQ(psx_host_enh_render_scale(-103, 240, 0, 32, 1500, 0, 0, 1), 5);
    EXPECT_EQ(psx_host_enh_render_scale(-103, 240, 0, 4, 1500, 0, 0, 1), 4);
    EXPECT_EQ(psx_host_enh_render_scale(-103, 240, 0, 32, 1500, 0, 0, 0), 3);
    // Unset uses the game's own scale; native is 1 before supersampling.
    EXPECT_EQ(psx_host_enh_render_scale(0, 240, 0, 32, 2000, 0, 2, 1), 4);
    // Native ignores the game's scale of 2: 1 * 2.5 rounds up to 3, where the game's scale would
    // have given 5.
    EXPECT_EQ(psx_host_enh_render_scale(1, 240, 0, 32, 2500, 0, 2, 1), 3);
    EXPECT_EQ(psx_host_enh_render_scale(0, 240, 0, 32, 1000, 0, 0, 1), 1);
}

// The arguments are the floor request, the selected resolution, the reference lines, the display
// height and the ceiling scale.
TEST(VideoScale, DynamicFloor)
{
    // The default request of 720 lines at 240 reference lines is 3x.
    EXPECT_EQ(psx_dynres_floor_scale(720, 1080, 240, 1080, 8), 3);
    // Capped at the ceiling.
    EXPECT_EQ(psx_dynres_floor_scale(720, 1080, 240, 1080, 2), 2);
    // "display" follows the selected resolution when there is one.
    EXPECT_EQ(psx_dynres_floor_scale(-1, 480, 240, 2160, 8), 2);
    // Nothing is selected here, so the display counts: 2160 / 240 = 9, cut to the ceiling of 8.
    EXPECT_EQ(psx_dynres_floor_scale(-1, 0, 240, 2160, 8), 8);
    // An automatic selection also falls through to the display, 1440 / 240 = 6, which is below the
    // ceiling.
    EXPECT_EQ(psx_dynres_floor_scale(-1, -2, 240, 1440, 8), 6);
    // A native floor is 1x.
    EXPECT_EQ(psx_dynres_floor_scale(1, 1080, 240, 1080, 8), 1);
}

// The start settings reach the OpenGL renderer, each variable replacing its
// setting only when it is set: switches are on unless empty or starting
// with '0', a number must be whole text in its setting's range or it is
// refused and the setting kept.
struct RendererOptionCase {
    const char* what;
    // Pairs a row does not list are null from aggregate initialisation, and the loop skips them by
    // testing the name.
    const char* env[11][2];  // name, value; the names not listed are unset
    // Settings in: depth, colour, seam, chroma, lod, aniso, accurate, dither, threshold, batching, scanlines.
    int depth, colour, seam, chroma, lod, aniso, accurate, dither;
    float threshold;
    int batching, scan;
    float scan_strength;
    // The renderer's values out.
    int w_depth, w_colour, w_seam, w_chroma, w_lod, w_aniso, w_accurate, w_dither, w_batching, w_scan;
    float w_scan_strength;
};

// Shared by both override tests and cleared before each row, so that neither the caller's
// environment nor an earlier row can reach the next one. A variable newly used in a row belongs in
// this list too.
const char* const kOptionVars[] = {"PSX_PGXP_DEPTH", "PSX_PGXP_COLOR", "PSX_PGXP_SEAM", "PSX_FMV_CHROMA",
                                   "PSX_TEXTURE_LOD", "PSX_ANISO", "PSX_ACCURATE_BLENDING",
                                   "PSX_PGXP_DEPTH_THRESHOLD", "PSX_GL_TEXWIN_BATCH", "PSX_SCANLINES",
                                   "PSX_SCANLINE_STRENGTH", "PSX_TEXTURE_FILTER"};

// For each row the test sets the environment, the settings and a contrary renderer state, calls
// session_renderer_options once and reads the renderer back. A value that is not carried over then
// shows up as a mismatch.
TEST(VideoScale, StartSettingsReachTheRendererAfterTheirOverrides)
{
    // Some texts are chosen to catch a loose parser: 4294967297 is 2^32 + 1 and would wrap to a
    // valid 1, a leading blank is what strtol would skip, and nan compares false against both ends
    // of a range.
    const RendererOptionCase cases[] = {
        {"settings alone, all on", {{nullptr, nullptr}}, 1, 1, 2, 1, 1, 8, 1, 2, 512.0f, 1, 1, 0.25f,
         1, 1, 2, 1, 1, 8, 1, 2, 1, 1, 0.25f},
        {"settings alone, all off", {{nullptr, nullptr}}, 0, 0, 0, 0, 0, 1, 0, 0, 4096.0f, 0, 0, 0.5f,
         0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f},
        {"switches on over settings off",
         {{"PSX_PGXP_DEPTH", "1"}, {"PSX_PGXP_COLOR", "yes"}, {"PSX_FMV_CHROMA", "on"},
          {"PSX_ACCURATE_BLENDING", "true"}, {"PSX_GL_TEXWIN_BATCH", "1"}, {"PSX_SCANLINES", "x"}},
         0, 0, 0, 0, 0, 1, 0, 0, 4096.0f, 0, 0, 0.5f,
         1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0.5f},
        {"'0...' and empty turn switches off",
         {{"PSX_PGXP_DEPTH", "0"}, {"PSX_PGXP_COLOR", ""}, {"PSX_FMV_CHROMA", "00"},
          {"PSX_ACCURATE_BLENDING", "0n"}, {"PSX_GL_TEXWIN_BATCH", ""}, {"PSX_SCANLINES", "0"}},
         1, 1, 0, 1, 0, 1, 1, 1, 4096.0f, 1, 1, 0.5f,
         0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0.5f},
        {"numbers in range replace the settings",
         {{"PSX_PGXP_SEAM", "1"}, {"PSX_TEXTURE_LOD", "1"}, {"PSX_ANISO", "16"},
          {"PSX_SCANLINE_STRENGTH", "1"}},
         0, 0, 2, 0, 0, 1, 1, 1, 4096.0f, 1, 1, 0.5f,
         0, 0, 1, 0, 1, 16, 1, 1, 1, 1, 1.0f},
        {"the lowest numbers in range",
         {{"PSX_PGXP_SEAM", "0"}, {"PSX_TEXTURE_LOD", "0"}, {"PSX_ANISO", "1"},
          {"PSX_SCANLINE_STRENGTH", "0"}},
         0, 0, 2, 0, 1, 8, 1, 1, 4096.0f, 1, 1, 0.5f,
         0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0.0f},
        {"leading digits are refused, the settings kept",
         {{"PSX_PGXP_SEAM", "1wide"}, {"PSX_TEXTURE_LOD", "1x"}, {"PSX_ANISO", "4x"},
          {"PSX_SCANLINE_STRENGTH", "0.75x"}},
         0, 0, 2, 0, 0, 8, 1, 1, 4096.0f, 1, 1, 0.5f,
         0, 0, 2, 0, 0, 8, 1, 1, 1, 1, 0.5f},
        {"no digits and empty values are refused",
         {{"PSX_PGXP_SEAM", "wide"}, {"PSX_TEXTURE_LOD", ""}, {"PSX_ANISO", " 4"},
          {"PSX_SCANLINE_STRENGTH", "nan"}},
         0, 0, 1, 0, 1, 8, 1, 1, 4096.0f, 1, 1, 0.25f,
         0, 0, 1, 0, 1, 8, 1, 1, 1, 1, 0.25f},
        {"numbers past the range are refused, never clamped",
         {{"PSX_PGXP_SEAM", "3"}, {"PSX_TEXTURE_LOD", "2"}, {"PSX_ANISO", "0"},
          {"PSX_SCANLINE_STRENGTH", "1.5"}},
         0, 0, 1, 0, 1, 8, 1, 1, 4096.0f, 1, 1, 0.25f,
         0, 0, 1, 0, 1, 8, 1, 1, 1, 1, 0.25f},
        {"negative and wrapping numbers are refused",
         {{"PSX_PGXP_SEAM", "-1"}, {"PSX_TEXTURE_LOD", "4294967297"}, {"PSX_ANISO", "-3"},
          {"PSX_SCANLINE_STRENGTH", "-0.5"}},
         0, 0, 2, 0, 0, 8, 1, 1, 4096.0f, 1, 1, 0.25f,
         0, 0, 2, 0, 0, 8, 1, 1, 1, 1, 0.25f},
    };
    for (const RendererOptionCase& c : cases) {
        for (const char* v : kOptionVars)
            unsetenv(v);
        for (const auto& kv : c.env)
            if (kv[0])
                setenv(kv[0], kv[1], 1);
        // All twelve settings are written for each row, so nothing carries over from the row
        // before.
        g_video_pgxp_depth_buffer = c.depth;
        g_video_pgxp_color_correction = c.colour;
        g_video_pgxp_seam = c.seam;
        g_video_fmv_chroma = c.chroma;
        g_video_texture_lod = c.lod;
        g_video_aniso = c.aniso;
        g_video_accurate_blending = c.accurate;
        g_video_dithering = c.dither;
        g_video_pgxp_depth_threshold = c.threshold;
        g_player_texture_window_batching = c.batching;
        g_video_scanlines = c.scan;
        g_video_scanline_strength = c.scan_strength;
        // The renderer starts from the opposite of every expectation.
        gl_renderer_set_pgxp_depth(!c.w_depth);
        gl_renderer_set_pgxp_color_perspective(!c.w_colour);
        // Seam has three values, so it cannot simply be negated: an expected 2 starts at 0 and the
        // rest start at 2.
        gl_renderer_set_pgxp_seam(c.w_seam == 2 ? 0 : 2);
        gl_renderer_set_fmv_chroma_smoothing(!c.w_chroma);
        // Anisotropy starts at 16 unless 16 is what the row expects, and then at 1.
        gl_renderer_set_texture_lod(!c.w_lod, c.w_aniso == 16 ? 1 : 16);
        gl_renderer_set_accurate_blending(!c.w_accurate);
        gl_renderer_set_dithering(c.w_dither == 0 ? 1 : 0);
        gl_renderer_set_texture_window_batching(!c.w_batching);
        // No row expects a strength of 0.75, so a strength left unset is noticed.
        gl_renderer_set_scanlines(!c.w_scan, 0.75f);

        session_renderer_options();
        EXPECT_EQ(gl_renderer_get_pgxp_depth(), c.w_depth) << c.what;
        EXPECT_EQ(gl_renderer_get_pgxp_color_perspective(), c.w_colour) << c.what;
        EXPECT_EQ(gl_renderer_get_pgxp_seam(), c.w_seam) << c.what;
        EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), c.w_chroma) << c.what;
        EXPECT_EQ(gl_renderer_texture_lod(), c.w_lod) << c.what;
        EXPECT_EQ(gl_renderer_anisotropy(), c.w_aniso) << c.what;
        EXPECT_EQ(gl_renderer_accurate_blending(), c.w_accurate) << c.what;
        EXPECT_EQ(gl_renderer_dithering(), c.w_dither) << c.what;
        EXPECT_EQ(gl_renderer_get_texture_window_batching(), c.w_batching) << c.what;
        // This lies outside 0 to 1, so a getter that leaves the strength unwritten fails the
        // comparison.
        float strength = -1.0f;
        EXPECT_EQ(gl_renderer_get_scanlines(&strength), c.w_scan) << c.what;
        EXPECT_FLOAT_EQ(strength, c.w_scan_strength) << c.what;
    }
    // The environment belongs to the whole process; the last row's variables would otherwise reach
    // later tests.
    for (const char* v : kOptionVars)
        unsetenv(v);
}

// The overrides kept in the settings rather than read back from the
// renderer: the depth threshold (the renderer has no getter) and the
// texture filter (0 nearest .. 3 xbr), which marks itself as the
// environment's only when taken. A refusal is one line naming both.
TEST(VideoScale, ThresholdAndTextureFilterOverrides)
{
    struct Case {
        const char* name;
        const char* value;
        float threshold;  // after, from 4096
        int filter;       // after, from 1
        bool from_env;
    };
    // A threshold of zero is taken and exponents are read, while inf is refused although strtof
    // accepts it. For the filter 0 and 3 are the ends of the range, and 4 and -1 fall just
    // outside.
    const Case cases[] = {
        {"PSX_PGXP_DEPTH_THRESHOLD", "128.5", 128.5f, 1, false},
        {"PSX_PGXP_DEPTH_THRESHOLD", "1e3", 1000.0f, 1, false},
        {"PSX_PGXP_DEPTH_THRESHOLD", "0", 0.0f, 1, false},
        {"PSX_PGXP_DEPTH_THRESHOLD", "128.5abc", 4096.0f, 1, false},
        {"PSX_PGXP_DEPTH_THRESHOLD", "-1", 4096.0f, 1, false},
        {"PSX_PGXP_DEPTH_THRESHOLD", "inf", 4096.0f, 1, false},
        {"PSX_PGXP_DEPTH_THRESHOLD", "", 4096.0f, 1, false},
        {"PSX_TEXTURE_FILTER", "0", 4096.0f, 0, true},
        {"PSX_TEXTURE_FILTER", "3", 4096.0f, 3, true},
        {"PSX_TEXTURE_FILTER", "4", 4096.0f, 1, false},
        {"PSX_TEXTURE_FILTER", "-1", 4096.0f, 1, false},
        {"PSX_TEXTURE_FILTER", "2x", 4096.0f, 1, false},
        {"PSX_TEXTURE_FILTER", "bilinear", 4096.0f, 1, false},
    };
    for (const Case& c : cases) {
        for (const char* v : kOptionVars)
            unsetenv(v);
        setenv(c.name, c.value, 1);
        // Refused rows must leave exactly these starting values, and no accepted threshold equals
        // 4096.
        g_video_pgxp_depth_threshold = 4096.0f;
        g_video_texfilter = 1;
        g_video_texfilter_from_env = false;
        testing::internal::CaptureStdout();
        session_renderer_options();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FLOAT_EQ(g_video_pgxp_depth_threshold, c.threshold) << c.name << "=" << c.value;
        EXPECT_EQ(g_video_texfilter, c.filter) << c.name << "=" << c.value;
        EXPECT_EQ(g_video_texfilter_from_env, c.from_env) << c.name << "=" << c.value;
        // An accepted threshold moves away from 4096 and an accepted filter sets the flag, so
        // together they tell taken rows from refused ones.
        const bool taken = c.threshold != 4096.0f || c.from_env;
        if (taken) {
            EXPECT_EQ(out, "") << c.name << "=" << c.value;
        } else {
            EXPECT_NE(out.find(c.name), std::string::npos) << out;
            // The quotes are part of the search, so even an empty value must show up as a quoted
            // pair.
            EXPECT_NE(out.find(std::string("'") + c.value + "'"), std::string::npos) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        }
    }
    for (const char* v : kOptionVars)
        unsetenv(v);
    g_video_texfilter = 0;
}

}  // namespace
