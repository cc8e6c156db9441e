// The native-wide present on llvmpipe: the window shows the software
// renderer's wide surface of the same scene pixel for pixel at 1x; an
// unchanged frame is skipped (a drawing in a margin alone is a change) and
// a frame buffer without a wide surface is refused; the render thread's
// recorded present shows what the direct one shows, also while the
// widescreen switches flip between recorded frames; and a live scale step
// carries only the wide rows presents showed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_scene.h"
#include "gl/gl_dynres.h"
#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gl/gl_wide.h"
#include "gl_fixture.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "host/host_window_mode.h"

using namespace gl_test;

namespace {

#define NEED_DISPLAY()                                    \
    do {                                                  \
        std::string why;                                  \
        if (!display_ready(&why))                         \
            GTEST_SKIP() << "no display for GL: " << why; \
    } while (0)

constexpr int kW = 428, kOff = 54, kH = 240;

uint16_t rgb(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

void scene_vram(uint16_t* v)
{
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            v[y * 1024 + x] = (uint16_t)(((x * 7 + y * 3) & 31) | ((x + y * 5) & 31) << 5 | ((x * 3 + y) & 31) << 10);
    for (int y = 256; y < 512; ++y)
        for (int x = 0; x < 256; ++x)
            v[y * 1024 + 768 + x] = rgb((x * 3) & 31, (y * 5) & 31, (x + y) & 31);
}

constexpr uint16_t kPage15 = 12 | 16 | (2 << 7);

// Drawn into the frame buffer at 0 and its wide surface: a backdrop over
// the whole draw area, then shapes inside and past both edges, so that
// both margins and the centre hold pictures of their own.
void scene(const GpuRenderBackend& b, int frame)
{
    b.set_draw_area(0, 0, 319, 239);
    b.set_draw_offset(0, 0);
    b.draw_flat_rect(-60, 0, 440, 240, (uint16_t)(0x2108 + frame));
    b.draw_gouraud_triangle(-50, 10, 0xFF0000, 120, 60, 0x00FF00, -20, 200, 0x0000FF);
    b.draw_gouraud_triangle(280, 30, 0xFF00FF, 370, 90, 0x00FFFF, 300, 230, 0xFFFF00);
    b.draw_flat_rect(-40, 150 - frame, 90, 30, 0x7FE0);
    b.draw_textured_rect(330 - 64, 100 + frame, 100, 48, 0, 0, 0, 0, kPage15);
}

// The window as the overlay callback sees it: the finished picture before
// the swap, rows bottom up, RGBA.
std::vector<std::vector<uint8_t>>* g_shots;

GlPresentHooks capture_hooks()
{
    GlPresentHooks h{};
    h.hud_draw = [](int w, int hh) {
        std::vector<uint8_t> px((size_t)w * hh * 4);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glReadPixels(0, 0, w, hh, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (g_shots)
            g_shots->push_back(std::move(px));
    };
    return h;
}

// The hidden window resized so that one wide pixel is one window pixel.
bool size_window(HostSdlWindow* win, int w, int h, std::string* why)
{
    psx_window_set_size(win, w, h);
    for (int k = 0; k < 100; ++k) {
        host_sdl_pump_events();
        int dw = 0, dh = 0;
        psx_sdl_gl_get_drawable_size(win, &dw, &dh);
        if (dw == w && dh == h) {
            // The back buffer takes the new size at a swap.
            auto* keep = g_shots;
            g_shots = nullptr;
            gl_renderer_present_blank();
            g_shots = keep;
            return true;
        }
        usleep(10000);
    }
    int dw = 0, dh = 0;
    psx_sdl_gl_get_drawable_size(win, &dw, &dh);
    *why = "drawable stayed " + std::to_string(dw) + "x" + std::to_string(dh);
    return false;
}

// The software renderer's wide surface of the scene, rows 0..kH.
std::vector<uint32_t> sw_wide(int frame)
{
    std::vector<uint16_t> vram(1024 * 512);
    scene_vram(vram.data());
    SW_BACKEND.init(vram.data());
    reset_state(SW_BACKEND);
    SW_BACKEND.set_scale(1);
    SW_BACKEND.wide_configure(kW, kOff);
    SW_BACKEND.wide_set_target(0);
    scene(SW_BACKEND, frame);
    SW_BACKEND.wide_disable_target();
    std::vector<uint32_t> out((size_t)kW * kH, 0);
    EXPECT_EQ(SW_BACKEND.render_wide_display(out.data(), 4 * kW, 0, 0, kH), kW * kH);
    SW_BACKEND.wide_configure(0, 0);
    return out;
}

// Differences between a window shot (kW x kH, bottom up) and a top-down
// ARGB picture; the first one described.
int compare(const std::vector<uint8_t>& shot, const std::vector<uint32_t>& ref, std::string* first)
{
    int diff = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* p = &shot[((size_t)(kH - 1 - y) * kW + x) * 4];
            const uint32_t r = ref[(size_t)y * kW + x];
            if (p[0] == ((r >> 16) & 0xFF) && p[1] == ((r >> 8) & 0xFF) && p[2] == (r & 0xFF))
                continue;
            if (diff++ == 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%d,%d) gl %02X%02X%02X sw %06X", x, y, p[0], p[1], p[2],
                              r & 0xFFFFFF);
                *first = buf;
            }
        }
    return diff;
}

// 5-bit channels of a read-out pixel.
uint16_t c5(uint32_t p)
{
    return (uint16_t)(((p >> 16) & 0xFF) >> 3 | (((p >> 8) & 0xFF) >> 3) << 5 | ((p & 0xFF) >> 3) << 10);
}

struct HookScope {
    std::vector<std::vector<uint8_t>> shots;
    HookScope()
    {
        const GlPresentHooks h = capture_hooks();
        gl_present_set_hooks(&h);
        g_shots = &shots;
    }
    ~HookScope()
    {
        g_shots = nullptr;
        gl_present_set_hooks(nullptr);
        gl_renderer_set_display_aspect(4, 3);
    }
};

TEST(GlPresentWide, WindowShowsTheSoftwareWideSurfacePixelForPixel)
{
    NEED_DISPLAY();
    HookScope hooks;
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    std::string why;
    if (!size_window(w.win, kW, kH, &why))
        GTEST_SKIP() << why;
    scene_vram(vram.data());
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_display_aspect(kW, kH);
    // Before any wide width: nothing to present from.
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 0);
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    scene(GL_BACKEND, 0);
    GL_BACKEND.wide_disable_target();
    gl_renderer_invalidate_present();
    const uint64_t seq = gl_renderer_pres_total();
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 1);
    ASSERT_EQ(hooks.shots.size(), 1u);
    const std::vector<uint32_t> sw = sw_wide(0);
    std::string first;
    EXPECT_EQ(compare(hooks.shots[0], sw, &first), 0) << "first at " << first;
    // Both margins hold their own drawing, not the backdrop alone.
    EXPECT_NE(sw[(size_t)160 * kW + 20], sw[(size_t)5 * kW + 1]);
    EXPECT_NE(sw[(size_t)120 * kW + kW - 20], sw[(size_t)5 * kW + kW - 1]);
    GlPresEvent e{};
    ASSERT_EQ(gl_renderer_pres_get(seq, &e), 1);
    EXPECT_EQ(e.path, 1);
    EXPECT_EQ(e.dx, 0);
    EXPECT_EQ(e.w, kW);
    EXPECT_EQ(e.h, kH);
    EXPECT_EQ(e.lw, kW);
    EXPECT_EQ(e.lh, kH);
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
    GL_BACKEND.wide_configure(0, 0);
}

TEST(GlPresentWide, UnchangedFramesAreSkippedAndAFrameBufferWithoutASurfaceIsRefused)
{
    NEED_DISPLAY();
    HookScope hooks;
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    GlWindow w(2);
    ASSERT_TRUE(w.ok) << w.out;
    scene_vram(vram.data());
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    scene(GL_BACKEND, 0);
    GL_BACKEND.wide_disable_target();
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_wide_fbo(320, 0, kH, 0), 0) << "no surface for the frame buffer at 320";
    EXPECT_TRUE(hooks.shots.empty());
    uint64_t sw0 = 0, sk0 = 0, sw1 = 0, sk1 = 0;
    // The invalidation forces 8 presents; then an unchanged one is skipped.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 1);
    gl_renderer_present_counts(&sw0, &sk0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 1);
    gl_renderer_present_counts(&sw1, &sk1);
    EXPECT_EQ(sw1, sw0);
    EXPECT_EQ(sk1, sk0 + 1);
    // A drawing inside the shown rows draws the next one.
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.draw_flat_rect(10, 100, 20, 20, 0x001F);
    GL_BACKEND.wide_disable_target();
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 1);
    gl_renderer_present_counts(&sw1, &sk1);
    EXPECT_EQ(sw1, sw0 + 1);
    // Other rows of the same frame buffer are another rectangle.
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 16, 200, 0), 1);
    gl_renderer_present_counts(&sw1, &sk1);
    EXPECT_EQ(sw1, sw0 + 2);
    EXPECT_EQ(sk1, sk0 + 1);
    // A drawing that lands in a margin only changes no VRAM pixel, yet the
    // picture changed: drawn, and it shows.
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.draw_flat_rect(-40, 100, 30, 20, 0x7C00);
    GL_BACKEND.wide_disable_target();
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 16, 200, 0), 1);
    gl_renderer_present_counts(&sw1, &sk1);
    EXPECT_EQ(sw1, sw0 + 3);
    EXPECT_EQ(sk1, sk0 + 1);
    EXPECT_EQ(hooks.shots.size(), 11u);
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
    GL_BACKEND.wide_configure(0, 0);
}

// The scene drawn wide in a fresh window, the frame probe empty, then three
// wide presents.
static void three_traced_wide_presents(uint16_t* vram, double* out)
{
    scene_vram(vram);
    GL_BACKEND.init(vram);
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    scene(GL_BACKEND, 0);
    GL_BACKEND.wide_disable_target();
    ASSERT_EQ(gl_renderer_perf_aggregate(-1, out), 0);
    gl_renderer_invalidate_present();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 1);
}

// With the frame probe on, every present closes one frame record, marked
// wide or not, skipped ones too; the 4:3 and wide reports split them.
TEST(GlPresentWide, EachPresentClosesAFrameRecordMarkedWideOrNot)
{
    NEED_DISPLAY();
    setenv("PSX_FRAME_TRACE", "1", 1);
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    {
        GlWindow w(1);
        unsetenv("PSX_FRAME_TRACE");
        ASSERT_TRUE(w.ok) << w.out;
        double out[18];
        ASSERT_NO_FATAL_FAILURE(three_traced_wide_presents(vram.data(), out));
        gl_renderer_present_vram(0, 0, 320, kH, 0, 1);
        gl_renderer_present_vram(0, 0, 320, kH, 0, 1);
        EXPECT_EQ(gl_renderer_perf_aggregate(1, out), 3);
        EXPECT_EQ(out[0], 3.0);
        EXPECT_EQ(gl_renderer_perf_aggregate(0, out), 2);
        EXPECT_EQ(gl_renderer_perf_aggregate(-1, out), 5);
        EXPECT_GT(out[9], 0.0) << "the first frame's primitives are counted";
        GL_BACKEND.wide_configure(0, 0);
    }
}

// With the frame probe on, the wide mirror replays of a frame are timed on
// the GPU and land in the record made three frames later; a frame without
// mirrors has none.
TEST(GlPresentWide, MirrorReplaysAreTimedAndReadThreeFramesLate)
{
    NEED_DISPLAY();
    setenv("PSX_FRAME_TRACE", "1", 1);
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    {
        GlWindow w(1);
        unsetenv("PSX_FRAME_TRACE");
        ASSERT_TRUE(w.ok) << w.out;
        double out[18];
        ASSERT_NO_FATAL_FAILURE(three_traced_wide_presents(vram.data(), out));
        ASSERT_EQ(gl_renderer_perf_aggregate(-1, out), 3);
        EXPECT_EQ(out[12], 0.0) << "not read yet";
        EXPECT_EQ(out[10], 0.0);
        ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 1);
        ASSERT_EQ(gl_renderer_perf_aggregate(-1, out), 4);
        EXPECT_GT(out[12], 0.0) << "the first frame's mirror replays";
        EXPECT_GT(out[10], 0.0) << "their GPU time";
        EXPECT_GE(out[11], out[10]);
        // The set was emptied when read: frames without mirrors add none.
        for (int k = 0; k < 256; ++k)
            gl_perf_frame_end(1, 0);
        ASSERT_EQ(gl_renderer_perf_aggregate(-1, out), 256);
        EXPECT_EQ(out[12], 0.0);
        EXPECT_EQ(out[10], 0.0);
        // A set holds 1024 pairs; the ones past it are counted as passes.
        for (int k = 0; k < 1100; ++k) {
            gl_perf_mirror_begin();
            gl_perf_mirror_end();
        }
        for (int k = 0; k < 4; ++k)
            gl_perf_frame_end(1, 0);
        ASSERT_EQ(gl_renderer_perf_aggregate(-1, out), 256);
        EXPECT_DOUBLE_EQ(out[12], 1100.0 / 256.0) << "one record of 1100 passes among 256";
        EXPECT_EQ(p_glGetError(), (GLenum)GL_NO_ERROR);
        GL_BACKEND.wide_configure(0, 0);
    }
}

// Three frames drawn and presented through the active table: directly,
// or recorded for the render thread (max_frames 1 and 8).
std::vector<std::vector<uint8_t>> run_frames(int max_frames, std::vector<int>* results)
{
    HookScope hooks;
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    GlWindow w(1);
    EXPECT_TRUE(w.ok) << w.out;
    if (!w.ok)
        return {};
    std::string why;
    if (!size_window(w.win, kW, kH, &why))
        return {};
    scene_vram(vram.data());
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_display_aspect(kW, kH);
    gl_renderer_invalidate_present();
    if (max_frames > 0) {
        EXPECT_EQ(gl_renderer_render_thread_start(max_frames), 1);
    }
    const GpuRenderBackend& b = *gr_backend_table();
    EXPECT_EQ(&b == &GL_RT_BACKEND, max_frames > 0);
    b.wide_configure(kW, kOff);
    for (int f = 0; f < 3; ++f) {
        b.wide_set_target(0);
        scene(b, f);
        b.wide_disable_target();
        // A frame buffer that never had a wide surface is refused at once.
        results->push_back(gl_renderer_present_wide_fbo(512, 0, kH, 0));
        results->push_back(gl_renderer_present_wide_fbo(0, 0, kH, 0));
        // Drained before the next frame, so that the render thread never
        // falls behind far enough to drop a present.
        gl_renderer_render_thread_sync("test_drain");
        gl_renderer_render_thread_frame_boundary();
    }
    char json[4096] = {};
    gl_renderer_render_thread_json(json, sizeof json);
    gl_renderer_render_thread_stop();
    if (max_frames > 0) {
        // No present was drawn on the main thread.
        EXPECT_EQ(std::string(json).find("present_oversize"), std::string::npos) << json;
    }
    GL_BACKEND.wide_configure(0, 0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    return std::move(hooks.shots);
}

TEST(GlPresentWide, TheRecordedPresentShowsWhatTheDirectOneShows)
{
    NEED_DISPLAY();
    std::vector<int> direct_res;
    const auto direct = run_frames(0, &direct_res);
    if (direct.empty())
        GTEST_SKIP() << "window could not be sized";
    ASSERT_EQ(direct.size(), 3u);
    EXPECT_EQ(direct_res, (std::vector<int>{0, 1, 0, 1, 0, 1}));
    for (int f = 0; f < 3; ++f) {
        std::string first;
        EXPECT_EQ(compare(direct[(size_t)f], sw_wide(f), &first), 0) << "frame " << f << " first at " << first;
    }
    for (int lead : {1, 8}) {
        SCOPED_TRACE("max_frames " + std::to_string(lead));
        std::vector<int> res;
        const auto rec = run_frames(lead, &res);
        EXPECT_EQ(res, direct_res);
        ASSERT_EQ(rec.size(), direct.size());
        for (size_t f = 0; f < rec.size(); ++f)
            EXPECT_TRUE(rec[f] == direct[f]) << "frame " << f;
    }
}

// Three frames with the flat-backdrop switch off, on, off (native-wide
// mode configured): on, the centre of the wide surface is drawn by the
// batches instead of coming from VRAM, and untextured primitives stretch
// as backdrop. Each frame also fills a rectangle in VRAM only, which the
// centre shows only while the switch is off.
std::vector<std::vector<uint8_t>> run_switching(int max_frames)
{
    HookScope hooks;
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    GlWindow w(1);
    EXPECT_TRUE(w.ok) << w.out;
    std::string why;
    if (!w.ok || !size_window(w.win, kW, kH, &why))
        return {};
    scene_vram(vram.data());
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_display_aspect(kW, kH);
    gl_renderer_invalidate_present();
    gpu_ws_configure(16, 9, 0, 0, 2);
    if (max_frames > 0) {
        EXPECT_EQ(gl_renderer_render_thread_start(max_frames), 1);
    }
    const GpuRenderBackend& b = *gr_backend_table();
    b.wide_configure(kW, kOff);
    // No frame boundary until the end: the render thread may replay all
    // three frames after the last switch was made.
    for (int f = 0; f < 3; ++f) {
        gpu_ws_set_nw_flat_backdrop(f == 1);
        b.wide_set_target(0);
        scene(b, f);
        b.fill_rect(96, 64, 128, 96, 0x03FF);
        b.draw_flat_rect(120, 80, 40, 40, 0x7C1F);
        b.wide_disable_target();
        EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 1);
    }
    gpu_ws_set_nw_flat_backdrop(0);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();
    gpu_ws_configure(4, 3, 0, 0, 0);
    GL_BACKEND.wide_configure(0, 0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    return std::move(hooks.shots);
}

TEST(GlPresentWide, TheRecordedWidescreenStateFollowsTheStream)
{
    NEED_DISPLAY();
    const auto direct = run_switching(0);
    if (direct.empty())
        GTEST_SKIP() << "window could not be sized";
    ASSERT_EQ(direct.size(), 3u);
    // The switch shows: the fill is in the centre of frames 0 and 2 only.
    auto at = [](const std::vector<uint8_t>& shot, int x, int y) {
        const uint8_t* p = &shot[((size_t)(kH - 1 - y) * kW + x) * 4];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    const int fx = kOff + 100, fy = 70;
    EXPECT_EQ(at(direct[0], fx, fy), at(direct[2], fx, fy));
    EXPECT_NE(at(direct[0], fx, fy), at(direct[1], fx, fy));
    EXPECT_FALSE(direct[0] == direct[1]);
    for (int lead : {1, 8}) {
        SCOPED_TRACE("max_frames " + std::to_string(lead));
        const auto rec = run_switching(lead);
        ASSERT_EQ(rec.size(), direct.size());
        for (size_t f = 0; f < rec.size(); ++f) {
            int diff = 0;
            for (size_t i = 0; i < rec[f].size(); ++i)
                diff += rec[f][i] != direct[f][i];
            EXPECT_EQ(diff, 0) << "frame " << f;
        }
    }
}

// After a live step down the wide surface keeps its larger storage and
// holds the picture in its corner: the present shows that corner as the
// read-out gives it.
TEST(GlPresentWide, AfterAStepDownThePresentShowsTheStoragesCorner)
{
    NEED_DISPLAY();
    HookScope hooks;
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    gl_renderer_set_dynamic_resolution(1);
    {
        GlWindow w(2);
        ASSERT_TRUE(w.ok) << w.out;
        std::string why;
        if (!size_window(w.win, kW, kH, &why)) {
            gl_renderer_set_dynamic_resolution(0);
            GTEST_SKIP() << why;
        }
        scene_vram(vram.data());
        GL_BACKEND.init(vram.data());
        reset_state(GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_set_display_aspect(kW, kH);
        ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
        GL_BACKEND.wide_configure(kW, kOff);
        GL_BACKEND.wide_set_target(0);
        scene(GL_BACKEND, 0);
        GL_BACKEND.wide_disable_target();
        ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
        const WideSlot& ws = wide_slot(wide_index_existing(0));
        EXPECT_EQ(ws.as, 2);
        EXPECT_EQ(ws.us, 1);
        std::vector<uint32_t> readout((size_t)kW * kH, 0);
        ASSERT_EQ(GL_BACKEND.render_wide_display(readout.data(), 4 * kW, 0, 0, kH), kW * kH);
        gl_renderer_invalidate_present();
        ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 1);
        ASSERT_EQ(hooks.shots.size(), 1u);
        // The read-out is the surface's 8-bit steps; the present widens
        // them as the display does.
        for (uint32_t& p : readout) {
            uint8_t r, g, b;
            gpu_rgb555_to_rgb888(c5(p), &r, &g, &b);
            p = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
        }
        std::string first;
        EXPECT_EQ(compare(hooks.shots[0], readout, &first), 0) << "first at " << first;
        GL_BACKEND.wide_configure(0, 0);
    }
    gl_renderer_set_dynamic_resolution(0);
}

// The wide surface after a live step from 1x to 2x, read at 2x, with the
// rows [y0, y0 + h) presented at 1x before the step (h 0: none).
std::vector<uint32_t> stepped_wide(int y0, int h, int shown[2])
{
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    gl_renderer_set_dynamic_resolution(1);
    std::vector<uint32_t> out;
    {
        GlWindow w(2);
        EXPECT_TRUE(w.ok) << w.out;
        if (!w.ok) {
            gl_renderer_set_dynamic_resolution(0);
            return out;
        }
        scene_vram(vram.data());
        GL_BACKEND.init(vram.data());
        reset_state(GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
        EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
        // The surface is made at 1x: the step up needs new storage.
        GL_BACKEND.wide_configure(kW, kOff);
        GL_BACKEND.wide_set_target(0);
        scene(GL_BACKEND, 0);
        GL_BACKEND.wide_disable_target();
        gl_renderer_invalidate_present();
        if (h > 0) {
            EXPECT_EQ(gl_renderer_present_wide_fbo(0, y0, h, 0), 1);
        }
        wide_rows_shown(wide_index_existing(0), &shown[0], &shown[1]);
        EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
        EXPECT_EQ(GL_BACKEND.scale(), 2);
        out.assign((size_t)kW * 2 * kH * 2, 0);
        EXPECT_EQ(GL_BACKEND.render_wide_display(out.data(), 4 * kW * 2, 0, 0, kH), kW * 2 * kH * 2);
        EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
        GL_BACKEND.wide_configure(0, 0);
    }
    gl_renderer_set_dynamic_resolution(0);
    return out;
}

TEST(GlPresentWide, AScaleStepCarriesTheWideRowsThatWereShown)
{
    NEED_DISPLAY();
    const std::vector<uint32_t> sw = sw_wide(0);
    // Rows 16..216 shown: the margins keep those rows, 2x2 per native
    // pixel, and nothing of the others. Never shown: all rows are kept.
    for (int shown_h : {200, 0}) {
        SCOPED_TRACE("shown rows " + std::to_string(shown_h));
        int shown[2] = {-1, -1};
        const std::vector<uint32_t> g = stepped_wide(16, shown_h, shown);
        ASSERT_FALSE(g.empty());
        if (shown_h)
            EXPECT_EQ((std::vector<int>{shown[0], shown[1]}), (std::vector<int>{16, 216}));
        else
            EXPECT_EQ(shown[0], shown[1]) << "no rows noted without a present";
        const int lo = shown_h ? 16 : 0, hi = shown_h ? 216 : kH;
        int kept_diff = 0, dropped_left = 0, kept = 0;
        std::string first;
        for (int y = 0; y < kH * 2; ++y)
            for (int x = 0; x < kW * 2; ++x) {
                const int nx = x / 2, ny = y / 2;
                if (nx >= kOff && nx < kW - kOff)
                    continue;  // the centre comes from VRAM at every read
                const uint16_t a = c5(g[(size_t)y * kW * 2 + x]);
                if (ny >= lo && ny < hi) {
                    ++kept;
                    if (a != c5(sw[(size_t)ny * kW + nx]) && kept_diff++ == 0)
                        first = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
                } else if (a != 0) {
                    ++dropped_left;
                }
            }
        EXPECT_GT(kept, 0);
        EXPECT_EQ(kept_diff, 0) << "first at " << first;
        EXPECT_EQ(dropped_left, 0);
    }
}

}  // namespace
