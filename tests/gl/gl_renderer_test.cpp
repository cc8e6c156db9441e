// The OpenGL renderer on Mesa's llvmpipe under a private Xvfb: contexts and
// entry points, the scale limits, and every drawing operation checked pixel
// by pixel against the software rasteriser, the reference, at 1x and after
// the pack and read-back at 2x and 4x.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl/gl_scale.h"
#include "gl/gl_variant.h"
#include "gl_fixture.h"
#include "../support/draw_cases.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "startup/session_gl.h"
#include "diagnostics/latency_ring.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "gl/gl_present.h"

using namespace gl_test;
using namespace draw_cases;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of any GlWindow. The do/while wrapper makes the expansion one statement that takes a
// trailing semicolon.
#define NEED_DISPLAY()                                                 \
    do {                                                               \
        std::string why;                                               \
        if (!display_ready(&why))                                      \
            GTEST_SKIP() << "no display for GL: " << why;              \
    } while (0)

// Cases this renderer does not yet draw as the software rasteriser does:
// a sprite shrunk unevenly and flipped, whose sampled quotients can fall
// just under a whole texel.
const std::vector<const char*> kNotYetExact = {};

// Needs no display, so it still checks the exception list on machines where the drawing tests
// skip. A name left behind after a case is renamed or removed shows up here by itself.
TEST(GlDiffCases, EveryKnownDifferenceNamesACase)
{
    EXPECT_EQ(unknown_names(kNotYetExact), std::vector<std::string>{});
}

// The parameter is the internal scale asked of the renderer. A fixture with no members suffices
// because each test opens its own window.
class GlDiff : public testing::TestWithParam<int> {};

TEST_P(GlDiff, EveryCaseMatchesTheSoftwareRasteriser)
{
    NEED_DISPLAY();
    const int scale = GetParam();
    GlWindow w(scale);
    ASSERT_TRUE(w.ok) << w.out;
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    // A limit may lower the requested scale while startup still succeeds. Without this check the
    // 4x run could compare a smaller picture and pass under the wrong label.
    ASSERT_EQ(info.effective, scale);
    for (const DiffCase& c : cases()) {
        // A case may cap the scale at which it is comparable: one with max_scale 2 runs at 1x and
        // 2x and is passed over at 4x.
        if (scale > c.max_scale || listed(kNotYetExact, c.name))
            continue;
        // Both pictures come from the same setup and the same drawing function, so a mismatch is
        // due to the backends and not to the input.
        Vram gl, sw;
        run_both(c.setup, c.run, &gl, &sw);
        int n = 0;
        const std::string first = first_difference(gl, sw, &n);
        EXPECT_EQ(n, 0) << c.name << " at " << scale << "x: " << n << " pixels differ, first " << first;
        // The raw texture after a fresh pack and the read-back CPU copy agree.
        GL_BACKEND.init(gl.data());
        // Starts nonzero so that a diff call which never writes its result cannot pass for a
        // perfect match. The return value 1 is checked separately.
        uint32_t count = 99;
        int bbox[4];
        EXPECT_EQ(gl_renderer_vram_diff(&count, bbox, nullptr, nullptr), 1) << c.name;
        EXPECT_EQ(count, 0u) << c.name;
    }
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlDiff, testing::Values(1, 2, 4));

// One batch holding every kind a tailored program may leave out: 4-, 8-
// and 15-bit texels, raw and modulated, walked triangles beside sprites,
// then Gouraud and flat triangles, rectangles and lines in one untextured
// batch, dithered and not.
void draw_mixed(const GpuRenderBackend& b)
{
    b.set_dither(1);
    b.set_semi_transparency(1, 1);
    b.draw_textured_rect(20, 300, 40, 30, 5, 9, 16, 481, kPage4);
    b.set_color_modulation(30, 30, 30, 1);
    b.draw_textured_rect(50, 310, 40, 30, 3, 11, 0, 0, kPage15);
    b.set_color_modulation(200, 90, 150, 0);
    b.draw_shaded_textured_triangle(60, 300, 0, 0, 0xFF8040, 120, 305, 50, 4, 0x4080FF, 70, 360, 6, 55, 0x20F020, 0,
                                    480, kPage8, 0);
    b.draw_textured_rect(100, 320, 50, 40, 30, 7, 0, 481, kPage8);
    b.set_semi_transparency(1, 3);
    b.draw_textured_triangle(130, 300, 0, 0, 180, 300, 40, 0, 130, 340, 0, 30, 0, 0, kPage15);
    // Blending goes off for the next four shapes, which gives the blended triangle further down an
    // opaque backdrop in the same area.
    b.set_semi_transparency(0, 0);
    b.draw_gouraud_triangle(200, 20, 0xFF0000, 260, 30, 0x00FF00, 210, 90, 0x0000FF);
    b.draw_flat_triangle(230, 40, 290, 50, 240, 100, rgb(9, 20, 30));
    b.draw_flat_rect(250, 60, 30, 20, rgb(31, 3, 17));
    b.draw_line(200, 100, 290, 140, 0x806040);
    // This triangle spans x 220 to 300 and y 30 to 120, across the flat triangle and rectangle
    // just drawn, so its result depends on those pixels already being in place.
    b.set_semi_transparency(1, 0);
    b.draw_gouraud_triangle(220, 30, 0x102030, 300, 60, 0xF0E0D0, 230, 120, 0x808080);
    // Only the last gradient is undithered. It lies apart from the others, from x 320, so its
    // pixels show the dither switch alone.
    b.set_dither(0);
    b.draw_gouraud_triangle(320, 20, 0xFFFFFF, 380, 40, 0x000000, 330, 90, 0x7F7F7F);
}

// The tailored programs against the general one, batch by batch the
// same pictures, under the blending and dithering settings they fold in.
TEST(GlVariant, TailoredProgramsDrawAsTheGeneralOne)
{
    NEED_DISPLAY();
    struct Setting {
        int scale, accurate, dither;
    };
    // Columns are scale, accurate blending and dithering. Blending is tried on and off at both
    // scales, and dithering takes each of its values 0, 1 and 2 at least once.
    const Setting settings[] = {{1, 1, 1}, {1, 0, 0}, {2, 1, 2}, {2, 0, 1}};
    std::vector<DiffCase> all = cases();
    all.push_back({"mixed batch", textures, draw_mixed});
    for (const Setting& st : settings) {
        GlWindow w(st.scale);
        ASSERT_TRUE(w.ok) << w.out;
        gl_renderer_set_accurate_blending(st.accurate);
        gl_renderer_set_dithering(st.dither);
        for (const DiffCase& c : all) {
            Vram tailored, general, sw;
            glv_set_enabled(1);
            run_both(c.setup, c.run, &tailored, &sw);
            glv_set_enabled(0);
            // The second run overwrites sw, which is harmless because only the two GL pictures are
            // compared below.
            run_both(c.setup, c.run, &general, &sw);
            // Turned back on before the checks, so neither the next case nor a later test starts
            // with tailored programs disabled.
            glv_set_enabled(1);
            int n = 0;
            const std::string first = first_difference(tailored, general, &n);
            EXPECT_EQ(n, 0) << c.name << " at " << st.scale << "x, accurate " << st.accurate << ", dither "
                            << st.dither << ": " << n << " pixels differ, first " << first;
        }
        // Guards against an empty success: had no tailored program been used, the general one
        // would have drawn both pictures and they would agree trivially.
        EXPECT_GT(glv_count(), 0) << "no batch drew with a tailored program";
        gl_renderer_set_accurate_blending(1);
        gl_renderer_set_dithering(1);
    }
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

// Expected values are written out by hand here, so these rules hold independently of the software
// rasteriser.
TEST(GlExact, TransparentTexelBlendAndWrappingFillPieces)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    // The nonzero fill acts as a marker: a pixel still reading 0x1234 was never drawn, which a
    // black background could not show.
    Vram v(1024 * 512, 0x1234);
    // VRAM is indexed as y * 1024 + x, so these four texels sit at x 768 to 771 on row 256 and are
    // sampled as u 0 to 3 through kPage15.
    v[256 * 1024 + 768] = 0x8000;  // black with STP: drawn
    v[256 * 1024 + 769] = 0x0000;  // transparent: not drawn
    v[256 * 1024 + 770] = 0x7FFF;
    v[256 * 1024 + 771] = 0xFFFF;
    for (int x = 0; x < 8; ++x)
        v[x] = 0;  // black backdrop at (0..7, 0)
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    // The vector was edited directly, so the renderer is told to take its contents again before
    // anything is drawn over them.
    gl_renderer_restage_vram_after_savestate();
    GL_BACKEND.draw_textured_rect(100, 100, 2, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(GL_BACKEND.vram_read(100, 100), 0x8000);
    EXPECT_EQ(GL_BACKEND.vram_read(101, 100), 0x1234);
    // Mode 0 of white over black: (31 + 0) / 2 in every channel.
    GL_BACKEND.set_semi_transparency(1, 0);
    GL_BACKEND.draw_textured_rect(0, 0, 2, 1, 2, 0, 0, 0, kPage15);
    GL_BACKEND.draw_flat_rect(2, 0, 1, 1, 0x7FFF);
    EXPECT_EQ(GL_BACKEND.vram_read(0, 0), 0x7FFF);  // STP clear: opaque
    // 31 / 2 rounds down to 15, giving 0x3DEF, and the texel's own top bit is kept, giving 0xBDEF.
    // The flat rectangle blends to the same colour but has no texel to supply that bit.
    EXPECT_EQ(GL_BACKEND.vram_read(1, 0), 0x8000 | 15 | 15 << 5 | 15 << 10);
    EXPECT_EQ(GL_BACKEND.vram_read(2, 0), 15 | 15 << 5 | 15 << 10);
    GL_BACKEND.set_semi_transparency(0, 0);

    // Crosses both VRAM edges. Columns 1000 to 1023 and 0 to 75 make up the 100, rows 500 to 511
    // and 0 to 7 make up the 20, so four pieces are filled.
    GL_BACKEND.fill_rect(1000, 500, 100, 20, 0x001F);
    // The filled probes are outer corners of the four pieces. The unfilled ones lie one pixel
    // beyond an edge, such as x 76 after 75 or y 8 after 7, to catch a piece that is one too
    // large.
    const struct {
        int x, y;
        bool filled;
    } probes[] = {{1000, 500, true}, {1023, 511, true}, {0, 500, true},    {75, 511, true},  {1000, 0, true},
                  {1023, 7, true},   {0, 0, true},      {75, 7, true},     {76, 500, false}, {999, 500, false},
                  {1000, 8, false},  {1000, 499, false}, {76, 7, false},   {0, 8, false}};
    for (const auto& p : probes)
        EXPECT_EQ(GL_BACKEND.vram_read(p.x, p.y) == 0x001F, p.filled) << p.x << "," << p.y;
    GlCohEvent e{};
    ASSERT_TRUE(gl_renderer_coh_total() > 0);
    bool saw_fill = false;
    // The flag is assigned, not accumulated, so the last fill event decides. The log holds the
    // unwrapped rectangle with inclusive ends: 1000 + 100 - 1 = 1099 and 500 + 20 - 1 = 519.
    for (uint64_t s = 0; s < gl_renderer_coh_total(); ++s)
        if (gl_renderer_coh_get(s, &e) && e.kind == 2)
            saw_fill = e.x0 == 1000 && e.y0 == 500 && e.x1 == 1099 && e.y1 == 519;
    EXPECT_TRUE(saw_fill);
}

TEST(GlCoherence, PeekSeesBatchedDrawsAndReadBackKeepsNetplayVramCurrent)
{
    NEED_DISPLAY();
    // At 2x the texture holds more samples than the guest has pixels, yet the peeks below still
    // use and return guest coordinates and sizes.
    GlWindow w(2);
    ASSERT_TRUE(w.ok) << w.out;
    Vram v(1024 * 512, 0);
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_netplay_active(1);
    GL_BACKEND.draw_flat_rect(10, 10, 4, 4, 0x1111);  // still in the flat batch
    uint16_t peek[4] = {0, 0, 0, 0};
    // The rectangle has not been flushed by the test, so the peek has to complete the pending
    // drawing itself before it reads.
    ASSERT_EQ(gl_renderer_fbo_peek(10, 10, 2, 2, peek), 1);
    for (uint16_t p : peek)
        EXPECT_EQ(p, 0x1111);
    // The deferred peek hands back the renderer's own copy, filled now.
    uint16_t later[1] = {0};
    // (13, 13) is the last pixel of the 4x4 rectangle that starts at (10, 10), so an off-by-one in
    // size or position would read 0.
    ASSERT_EQ(gl_renderer_fbo_peek_deferred(13, 13, 1, 1, later), 1);
    EXPECT_EQ(later[0], 0x1111);
    int pw = 0, ph = 0;
    ASSERT_NE(gl_renderer_deferred_peek_result(&pw, &ph), nullptr);
    EXPECT_EQ(pw * ph, 1);
    // Netplay reads back: the guest-visible copy holds the draw.
    EXPECT_EQ(v[10 * 1024 + 10], 0);
    // The zero just checked shows that peeking leaves the guest copy alone. This call is what
    // brings it up to date, so code reading VRAM directly must sync first.
    gl_renderer_sync_cpu();
    EXPECT_EQ(v[10 * 1024 + 10], 0x1111);
    gl_renderer_set_netplay_active(0);
    // Bounds of the peek.
    uint16_t one = 0;
    // The last valid pixel is accepted, while a width of 2 from x 1023 would end at 1025, past the
    // 1024 columns, and is refused rather than clipped.
    EXPECT_EQ(gl_renderer_fbo_peek(1023, 511, 1, 1, &one), 1);
    EXPECT_EQ(gl_renderer_fbo_peek(1023, 0, 2, 1, peek), 0);
    // Corners far enough out that x + w would wrap: refused, not read.
    EXPECT_EQ(gl_renderer_fbo_peek(2147483600, 0, 128, 1, peek), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 2147483600, 1, 128, peek), 0);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(2147483600, 0, 128, 1, later), 0);
}

// Follows the queue length in pending[0] through wrapping, merging and overflow. The steps build
// on each other, so each expected count depends on what the previous ones left queued.
TEST(GlCoherence, UploadQueueMergesAndFlushesAtSixteen)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    Vram v(1024 * 512, 0);
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    int pending[5];
    // Sized for the largest transfer, 100 x 20. The smaller ones read only the beginning of the
    // same buffer.
    std::vector<uint16_t> px(100 * 20, 0x0421);
    GL_BACKEND.vram_transfer_in(1000, 500, 100, 20, px.data());
    gl_renderer_diag(nullptr, pending, nullptr);
    EXPECT_EQ(pending[0], 4);  // four wrapped pieces
    // Empties the queue so that the four wrapped pieces do not count towards the merge check that
    // follows.
    gl_renderer_flush_cpu_uploads();
    GL_BACKEND.vram_transfer_in(0, 0, 10, 10, px.data());
    // Shares an edge and the full height with the transfer before it, so both fit one exact
    // rectangle, x 0 to 19, and remain a single entry.
    GL_BACKEND.vram_transfer_in(10, 0, 10, 10, px.data());
    gl_renderer_diag(nullptr, pending, nullptr);
    EXPECT_EQ(pending[0], 1);
    EXPECT_EQ(pending[3], 19);
    // Starting 40 pixels apart and only 2 wide, these cannot merge. With the merged entry already
    // queued they bring the count to 1 + 15 = 16, the full queue.
    for (int i = 0; i < 15; ++i)
        GL_BACKEND.vram_transfer_in(40 * i + 100, 100, 2, 2, px.data());
    gl_renderer_diag(nullptr, pending, nullptr);
    EXPECT_EQ(pending[0], 16);
    // The seventeenth rectangle finds the queue full: the sixteen are flushed and it becomes the
    // sole entry, with its x of 900 in pending[1].
    GL_BACKEND.vram_transfer_in(900, 300, 2, 2, px.data());
    gl_renderer_diag(nullptr, pending, nullptr);
    EXPECT_EQ(pending[0], 1);
    EXPECT_EQ(pending[1], 900);
    uint32_t count = 1;
    // Checks that the flushed and the still queued uploads all reach the texture. The count starts
    // at 1, so an unwritten result would fail.
    gl_renderer_vram_diff(&count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(GlContext, EsSwitchPicksTheProfileAndBothDrawWithDualSourceOutput)
{
    NEED_DISPLAY();
    const struct {
        const char* value;  // null: unset
        int es;
    } rows[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"yes", 1}};
    // The variable has to be set before GlWindow is built, because the context is created there.
    // Unset, empty and "0" select desktop GL; the other values tried, even "yes", select ES.
    for (const auto& r : rows) {
        if (r.value)
            setenv("PSX_GL_ES", r.value, 1);
        else
            unsetenv("PSX_GL_ES");
        EXPECT_EQ(gl_renderer_es_requested(), r.es) << (r.value ? r.value : "unset");
        GlWindow w(1);
        ASSERT_TRUE(w.ok) << (r.value ? r.value : "unset") << ": " << w.out;
        EXPECT_EQ(gl_renderer_context_is_es(), r.es) << w.out;
        EXPECT_NE(w.out.find(r.es ? "OpenGL ES 3.2" : "Core Profile"), std::string::npos) << w.out;
        // A class-4 sprite blends through the second output.
        Vram gl, sw;
        const Case c = [](const GpuRenderBackend& b) {
            b.set_semi_transparency(1, 3);
            b.draw_textured_rect(40, 40, 80, 60, 0, 0, 0, 0, kPage15);
        };
        run_both(textures, c, &gl, &sw);
        int n = 0;
        EXPECT_EQ(first_difference(gl, sw, &n), "") << n;
    }
    unsetenv("PSX_GL_ES");
}

// Keeps the real lookup, to which filtered_loader passes every name it does not intercept.
void* (*g_real)(const char*) = host_sdl_gl_get_proc_address;
const char* g_missing;
const char* g_ext_only;

// Simulates a driver lacking certain entry points. g_missing is tested first, so naming the EXT
// function there hides it even while g_ext_only is hiding the core name.
void* filtered_loader(const char* name)
{
    if (g_missing && std::strcmp(name, g_missing) == 0)
        return nullptr;
    if (g_ext_only && std::strcmp(name, g_ext_only) == 0)
        return nullptr;
    // Answers the EXT name with the core function, so the EXT-only path can be tested on a driver
    // that does not export that name.
    if (g_ext_only && std::strcmp(name, "glBindFragDataLocationIndexedEXT") == 0)
        return g_real("glBindFragDataLocationIndexed");
    return g_real(name);
}

TEST(GlContext, AMissingRequiredNameFallsBackToSoftware)
{
    NEED_DISPLAY();
    for (const char* name : {"glBlendColor", "glBindFramebuffer", "glReadPixels"}) {
        g_missing = name;
        g_ext_only = nullptr;
        // Installed before the session starts, since the entry points are looked up during
        // startup.
        gl_set_proc_loader(filtered_loader);
        HostSdlWindow* win = session_gl_open_window();
        ASSERT_NE(win, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(session_gl_start(win), 0) << name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("tarnwheel: GL pipeline init failed \u2014 falling back to software renderer\n"),
                  std::string::npos)
            << name << ": " << out;
        EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE) << name;
        // The renderer is shut down even after a failed start, and before its window is destroyed.
        gl_renderer_shutdown();
        host_sdl_destroy_window(win);
    }
    // Dual-source binding under its EXT name only is accepted; missing
    // under both names it is not.
    g_missing = nullptr;
    g_ext_only = "glBindFragDataLocationIndexed";
    {
        GlWindow w(1);
        EXPECT_TRUE(w.ok) << w.out;
    }
    g_missing = "glBindFragDataLocationIndexedEXT";
    {
        GlWindow w(1);
        EXPECT_FALSE(w.ok);
    }
    g_missing = g_ext_only = nullptr;
    // Removes the filter. The start below must then succeed in the same process, showing that
    // earlier failures leave nothing behind that blocks the renderer.
    gl_set_proc_loader(nullptr);
    HostSdlWindow* win = session_gl_open_window();
    testing::internal::CaptureStdout();
    EXPECT_EQ(session_gl_start(win), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gr_backend(), GR_BACKEND_OPENGL);
    EXPECT_EQ(gr_backend_table(), &GL_BACKEND);
    // Selects software drawing first, so the active backend table no longer points at the GL
    // renderer when it shuts down.
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gl_renderer_shutdown();
    host_sdl_destroy_window(win);
}

// With the OpenGL renderer drawing the game window, the present cadence
// hands it the effective swap interval, and the latency ring its mode: the
// vsync preference when the panel keeps up with the guest, else 0. The
// renderer answers the driver's interval, which is the one handed over
// where the driver takes it (Xvfb's GLX takes none and stays at 0).
TEST(GlContext, TheCadenceHandsTheSwapIntervalToTheRendererInTheWindow)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    // These globals outlive the test, so they are saved here and put back at the end.
    const bool present0 = g_gl_window_present;
    const double hz0 = g_host_refresh_hz, period0 = g_frame_period_ms;
    const int vsync0 = g_video_vsync;
    g_gl_window_present = true;
    g_frame_period_ms = 1000.0 / 59.94;
    // The guest runs at 59.94 Hz, so 60 and 144 Hz panels keep up and 30 Hz does not. An unknown
    // rate of 0.0 and a preference of 2 both give 0. The repeated last row checks that vsync
    // returns after being dropped.
    const struct {
        int vsync;
        double panel_hz;
        int want;
    } cases[] = {{1, 60.0, 1}, {0, 60.0, 0}, {1, 144.0, 1}, {1, 30.0, 0}, {2, 60.0, 0}, {1, 0.0, 0}, {1, 60.0, 1}};
    // Finds out whether this driver accepts intervals at all, ending at 0 so that the first case
    // starts from a known state.
    const bool takes = psx_sdl_gl_set_swap_interval(1) == 0 && psx_sdl_gl_set_swap_interval(0) == 0;
    for (const auto& c : cases) {
        g_video_vsync = c.vsync;
        g_host_refresh_hz = c.panel_hz;
        apply_present_cadence();
        EXPECT_EQ(s_swap_interval, c.want) << c.vsync << " at " << c.panel_hz << " Hz";
        EXPECT_EQ(gl_renderer_get_swap_interval(), psx_sdl_gl_get_swap_interval());
        EXPECT_EQ(gl_renderer_get_swap_interval(), takes ? c.want : 0);
        char json[256];
        latency_ring_summary_json(json, sizeof json, 1);
        EXPECT_NE(std::string(json).find("\"present_mode\":" + std::to_string(c.want) + ","), std::string::npos)
            << json;
    }
    // Adaptive: the driver's late swaps where it has them, else plain vsync.
    g_video_vsync = -1;
    g_host_refresh_hz = 60.0;
    apply_present_cadence();
    const int adaptive = s_swap_interval;
    EXPECT_TRUE(adaptive == -1 || adaptive == 1) << adaptive;
    EXPECT_EQ(gl_renderer_get_swap_interval(), takes ? adaptive : 0);
    g_gl_window_present = present0;
    g_host_refresh_hz = hz0, g_frame_period_ms = period0, g_video_vsync = vsync0;
    latency_ring_reset();
}

TEST(GlContext, LoadingTwiceLeavesOneRedirect)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    // Remembers the driver's own function as found by the first load, to compare with after
    // loading again.
    auto* driver = reinterpret_cast<void*>(p_glBindFramebuffer_raw);
    ASSERT_EQ(gl_fb_redirect_installed(), 1);
    // Were a reload to save the already redirected pointer as the driver's, the redirect would
    // call itself without end. Two reloads check that repeating it stays harmless.
    ASSERT_EQ(load_modern_gl(), 1);
    ASSERT_EQ(load_modern_gl(), 1);
    EXPECT_EQ(gl_fb_redirect_installed(), 1);
    EXPECT_EQ(reinterpret_cast<void*>(p_glBindFramebuffer_raw), driver);
    EXPECT_NE(reinterpret_cast<void*>(p_glBindFramebuffer_raw), reinterpret_cast<void*>(&gl_bind_fb_redirect));
    // The same for the pixel read that waits for queued drawing.
    EXPECT_EQ(gl_read_redirect_installed(), 1);
    EXPECT_NE(reinterpret_cast<void*>(p_glReadPixels_raw), reinterpret_cast<void*>(&gl_read_pixels_finished));
    EXPECT_EQ(reinterpret_cast<void*>(p_glReadPixels_raw), host_sdl_gl_get_proc_address("glReadPixels"));
    // Binding through it still reaches the driver: framebuffer 0 is bound.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint bound = -1;
    p_glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

// Pure arithmetic, so it runs without a display.
TEST(GlScale, ClampsOfTheLimitsAndTheBudget)
{
    EXPECT_EQ(psx_gl_budget_bytes_from_env(nullptr), 2147483648ull);
    // Values are in MiB. "0" is kept as zero, meaning no budget limit, while text that is empty,
    // malformed or above 16777216 gives the 2 GiB default.
    const struct {
        const char* text;
        uint64_t bytes;
    } budgets[] = {{"", 2147483648ull},    {"0", 0},
                   {"abc", 2147483648ull}, {"12x", 2147483648ull},
                   {"64", 64ull << 20},    {"16777216", 16777216ull << 20},
                   {"16777217", 2147483648ull}};
    for (const auto& b : budgets)
        EXPECT_EQ(psx_gl_budget_bytes_from_env(b.text), b.bytes) << b.text;
    // Scale s costs 4 * s * s MiB. A request of 23 needs 2116 MiB, over the 2048 allowed, while 22
    // needs 1936 and fits. A dimension of 8192 allows 8192 / 1024 = 8. Reason 1 is the dimension,
    // 2 the budget, 3 both together, 4 the ceiling, and 0 an unclamped result or a request below
    // 1.
    const struct {
        int req, ceiling, max_dim;
        uint64_t budget;
        int scale, reason;
    } full[] = {
        {40, 32, 0, 0, 32, 4},         {0, 32, 0, 0, 1, 0},          {-3, 32, 0, 0, 1, 0},
        {12, 32, 8192, 0, 8, 1},       {23, 32, 0, 2147483648ull, 22, 2},
        {20, 32, 16384, 0, 16, 1},     {8, 32, 4096, 64ull << 20, 4, 3}, {4, 32, 4096, 64ull << 20, 4, 0},
    };
    for (const auto& f : full) {
        int reason = -1;
        EXPECT_EQ(psx_gl_clamp_full_vram_scale(f.req, f.ceiling, f.max_dim, f.budget, &reason), f.scale) << f.req;
        EXPECT_EQ(reason, f.reason) << f.req;
    }
    // The full-VRAM clamp cuts this request to 8 at the same dimension limit; the window clamp
    // leaves it at 12.
    EXPECT_EQ(psx_gl_clamp_window_scale(12, 32, 8192, 2147483648ull, 320), 12);
    EXPECT_EQ(psx_gl_full_vram_bytes(4), 64ull << 20);
    EXPECT_EQ(psx_gl_full_vram_bytes(23), 2116ull << 20);
}

TEST(GlScale, EnvironmentLimitsClampTheStartedScale)
{
    NEED_DISPLAY();
    // With a 30 MiB budget, scale 3 needs 36 MiB and falls to 2, which needs 16. "junk" is
    // ignored, and a budget of "0" sets no limit.
    const struct {
        const char* max_dim;
        const char* budget;
        int req, effective, reason;
    } rows[] = {{"4096", nullptr, 8, 4, 1}, {nullptr, "64", 8, 4, 2}, {nullptr, "30", 3, 2, 2},
                {"2048", "0", 2, 2, 0},    {"junk", nullptr, 2, 2, 0}};
    // Without the high-resolution window, which would take over the
    // clamped scales (gl_hiw_test).
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    for (const auto& r : rows) {
        if (r.max_dim)
            setenv("PSX_GL_MAX_DIM", r.max_dim, 1);
        else
            unsetenv("PSX_GL_MAX_DIM");
        if (r.budget)
            setenv("PSX_GL_VRAM_BUDGET_MB", r.budget, 1);
        else
            unsetenv("PSX_GL_VRAM_BUDGET_MB");
        GlWindow w(r.req);
        ASSERT_TRUE(w.ok) << w.out;
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        EXPECT_EQ(info.requested, r.req);
        EXPECT_EQ(info.effective, r.effective) << w.out;
        EXPECT_EQ(info.clamp_reason, r.reason);
        EXPECT_EQ(info.fbo_w, 1024 * r.effective);
        // The startup output must mention clamping exactly when the scale was lowered, so an
        // unclamped start stays silent about it.
        EXPECT_EQ(w.out.find("clamped to") != std::string::npos, r.effective != r.req) << w.out;
    }
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    unsetenv("PSX_GL_HIRES_WINDOW");
}

TEST(GlBatch, PolicyClassesAndTextureWindowBatching)
{
    // Semi modes -1, 0 and 3 share key 4 and can batch together when check is 0. Mode 2 has its
    // own key and is isolated. Mode 1 with check set is isolated unless bank is set as well.
    const struct {
        int semi, check, bank, key, isolate;
    } rows[] = {{-1, 0, 0, 4, 0}, {0, 0, 0, 4, 0}, {3, 0, 0, 4, 0}, {2, 0, 0, 2, 1},
                {1, 1, 0, 1, 1},  {1, 1, 1, 1, 0}, {-1, 1, 0, -1, 0}};
    for (const auto& r : rows) {
        const GlBatchClass c = gl_batch_classify(r.semi, r.check, r.bank);
        EXPECT_EQ(c.key, r.key) << r.semi << "/" << r.check;
        EXPECT_EQ(c.isolate, r.isolate) << r.semi << "/" << r.check;
    }
    // A zero capacity with null outputs is accepted and yields 0. Like the table above, it is
    // checked before the display is required.
    EXPECT_EQ(gl_renderer_batch_sites(0, nullptr, nullptr, 0), 0);
    NEED_DISPLAY();
    for (int batching : {0, 1}) {
        GlWindow w(1);
        ASSERT_TRUE(w.ok) << w.out;
        gl_renderer_set_texture_window_batching(batching);
        Vram v(1024 * 512, 0);
        textures(v.data());
        GL_BACKEND.init(v.data());
        reset_state(GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        uint64_t before[9], after[9];
        // The counters may already include earlier work, so only the difference across the two
        // triangles is tested.
        gl_renderer_batch_diag(before);
        GL_BACKEND.set_texture_window(1);
        GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, kPage8);
        // Only the texture window changes between the triangles; page and palette stay the same.
        // Any split into two batches is therefore caused by the window alone.
        GL_BACKEND.set_texture_window(2);
        GL_BACKEND.draw_textured_triangle(20, 0, 0, 0, 28, 0, 8, 0, 20, 8, 0, 8, 0, 480, kPage8);
        // Forces the last batch out. Without it that batch would still be pending and missing from
        // the second reading.
        gl_renderer_sync_cpu();
        gl_renderer_batch_diag(after);
        EXPECT_EQ(after[0] - before[0], batching ? 1u : 2u);
        // Slot 0 is the batch total and the flush causes start at slot 1, so this is cause 5: one
        // flush for the window change without batching, none with it.
        EXPECT_EQ(after[1 + 5] - before[1 + 5], batching ? 0u : 1u);
    }
    // The loop ends with batching on, so it is switched off again for later tests.
    gl_renderer_set_texture_window_batching(0);
}

}  // namespace
