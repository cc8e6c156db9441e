// Live internal-scale steps on llvmpipe. One GPU call recording (made on
// the software renderer by the call recorder) is replayed into the GL
// table at 4x; after its sixth frame the scale steps live to 2x. Right
// after the step the display area is the 4x picture resampled block by
// block (no 1x blockiness); after the remaining frames it equals a fresh
// 2x replay of the whole recording. Then the step rules: the live scale,
// clamping, a request left for the next present, switching off, and what
// a new context prints.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "frame/dynres_host.h"
#include "gl/gl_api.h"
#include "gl/gl_dynres.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_render_pass.h"
#include "gl/gl_renderer.h"
#include "gl/gl_stereo.h"
#include "gl/gl_wide.h"
#include "gl/gl_rthread.h"
#include "dispatch/psx_fntrace.h"
#include "frame/present_surface.h"
#include "gl_fixture.h"
#include "host/host_window_mode.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_record.h"
#include "gpu/software/gpu_sw_renderer.h"

namespace {

#define NEED_DISPLAY()                                                                                            \
    std::string why_;                                                                                             \
    if (!gl_test::display_ready(&why_))                                                                           \
        GTEST_SKIP() << "no display for GL: " << why_;

struct Rng {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    int in(int lo, int hi) { return lo + (int)((next() >> 8) % (uint32_t)(hi - lo + 1)); }
};

constexpr int kFrames = 12;

// Every frame redraws the 320 x 240 display area from a fill: shaded,
// textured and semi-transparent primitives, a copy inside VRAM, lines
// under a clip and offset. Code 29 (a wide clear) marks a frame end.
void emit_stream()
{
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    gr_set_texture_window(0);
    gr_set_color_modulation(128, 128, 128, 0);
    std::vector<uint16_t> tex(64 * 64), clut(16);
    for (int i = 0; i < 64 * 64; ++i)
        tex[i] = (uint16_t)((i * 0x1357u) ^ (i >> 3));
    for (int i = 0; i < 16; ++i)
        clut[i] = (uint16_t)(i ? (i * 0x0842u) | (i & 1 ? 0x8000u : 0) : 0);
    gr_vram_transfer_in(640, 0, 64, 64, tex.data());
    gr_vram_transfer_in(0, 480, 16, 1, clut.data());
    Rng r{11};
    for (int frame = 0; frame < kFrames; ++frame) {
        gr_fill_rect(0, 0, 320, 240, (uint16_t)(frame * 0x0421u));
        for (int k = 0; k < 50; ++k) {
            const int x0 = r.in(0, 319), y0 = r.in(0, 239), x1 = r.in(0, 319), y1 = r.in(0, 239);
            const int x2 = r.in(0, 319), y2 = r.in(0, 239);
            const uint32_t c0 = r.next() & 0xFFFFFF, c1 = r.next() & 0xFFFFFF, c2 = r.next() & 0xFFFFFF;
            gr_set_semi_transparency(r.in(0, 3) == 0, r.in(0, 3));
            switch (r.in(0, 5)) {
            case 0: gr_draw_flat_triangle(x0, y0, x1, y1, x2, y2, (uint16_t)r.next()); break;
            case 1: gr_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); break;
            case 2:
                gr_draw_textured_triangle(x0, y0, r.in(0, 63), r.in(0, 63), x1, y1, r.in(0, 63), r.in(0, 63), x2, y2,
                                          r.in(0, 63), r.in(0, 63), 0, 480, (uint16_t)(10 | (r.in(0, 2) << 7)));
                break;
            case 3: gr_draw_flat_rect(x0, y0, r.in(1, 64), r.in(1, 64), (uint16_t)r.next()); break;
            case 4: gr_draw_textured_rect(x0, y0, r.in(1, 64), r.in(1, 64), 0, 0, 0, 480, 10); break;
            default: gr_draw_shaded_line(x0, y0, c0, x1, y1, c1); break;
            }
        }
        gr_set_semi_transparency(0, 0);
        gr_copy_rect(0, 0, 160, 120, 160, 120);
        gr_set_draw_area(10, 10, 300, 220);
        gr_set_draw_offset(frame, 0);
        gr_draw_line(0, 0, 319, 239, 0xFFFFFF);
        gr_set_draw_area(0, 0, 1023, 511);
        gr_set_draw_offset(0, 0);
        gr_wide_clear(0, 0, 0, 0);
    }
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

std::vector<uint8_t> record_scene(std::vector<uint16_t>* start)
{
    start->assign(1024 * 512, 0);
    for (size_t i = 0; i < start->size(); ++i)
        (*start)[i] = (uint16_t)(i * 2654435761u >> 17);
    std::vector<uint16_t> vram = *start;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_init(vram.data());
    const std::string name = "dynres_" + std::to_string(getpid()) + ".grr";
    EXPECT_EQ(gr_record_start(name.c_str()), 1) << gr_record_refusal();
    emit_stream();
    EXPECT_EQ(gr_record_stop(), 1);
    const std::string path = std::string(GR_RECORD_FOLDER) + "/" + name;
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

constexpr int kArgs[34] = {0, 1, 1, 2, 2, 1, 4, 7, 4, 5, 6, 7, 9, 15, 19, 5, 9,
                           11, 5, 6, 6, 6, 3, 3, 4, 4, 4, 4, 2, 0, 2, 4, 1, 0};

// Replays the recording from `at`; each frame end presents the display
// area and calls `after(frame)`. Returns where it stopped.
template <class F>
void replay(const std::vector<uint8_t>& b, size_t at, F after)
{
    uint32_t a[19];
    std::vector<uint16_t> px;
    int frame = 0;
    while (at < b.size()) {
        const uint8_t code = b[at++];
        ASSERT_LE(code, 33);
        for (int k = 0; k < kArgs[code]; ++k, at += 4)
            a[k] = u32_at(b, at);
        const int* s = reinterpret_cast<const int*>(a);
        if (code == 24 || code == 25) {
            const size_t n = (size_t)s[2] * (size_t)s[3];
            px.resize(n);
            std::memcpy(px.data(), b.data() + at, 2 * n);
            at += 2 * n;
        }
        switch (code) {
        case 0: return;
        case 3: gr_set_semi_transparency(s[0], s[1]); break;
        case 4: gr_set_mask_bits(s[0], s[1]); break;
        case 5: gr_set_texture_window(a[0]); break;
        case 6: gr_set_color_modulation(s[0], s[1], s[2], s[3]); break;
        case 9: gr_fill_rect(s[0], s[1], s[2], s[3], (uint16_t)a[4]); break;
        case 10: gr_copy_rect(s[0], s[1], s[2], s[3], s[4], s[5]); break;
        case 11: gr_draw_flat_triangle(s[0], s[1], s[2], s[3], s[4], s[5], (uint16_t)a[6]); break;
        case 12: gr_draw_gouraud_triangle(s[0], s[1], a[2], s[3], s[4], a[5], s[6], s[7], a[8]); break;
        case 13:
            gr_draw_textured_triangle(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
                                      (uint16_t)a[12], (uint16_t)a[13], (uint16_t)a[14]);
            break;
        case 15: gr_draw_flat_rect(s[0], s[1], s[2], s[3], (uint16_t)a[4]); break;
        case 16:
            gr_draw_textured_rect(s[0], s[1], s[2], s[3], s[4], s[5], (uint16_t)a[6], (uint16_t)a[7], (uint16_t)a[8]);
            break;
        case 18: gr_draw_line(s[0], s[1], s[2], s[3], a[4]); break;
        case 19: gr_draw_shaded_line(s[0], s[1], a[2], s[3], s[4], a[5]); break;
        case 24: gr_vram_transfer_in(s[0], s[1], s[2], s[3], px.data()); break;
        case 26: gr_set_draw_area(s[0], s[1], s[2], s[3]); break;
        case 28: gr_set_draw_offset(s[0], s[1]); break;
        case 29:
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            gl_renderer_render_thread_frame_boundary();
            after(frame++);
            break;
        default: break;
        }
    }
}

std::vector<uint32_t> display_readout(int scale)
{
    std::vector<uint32_t> px((size_t)320 * scale * 240 * scale);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), (int)px.size(), &w, &h), (int)px.size());
    EXPECT_EQ(w, 320 * scale);
    EXPECT_EQ(h, 240 * scale);
    return px;
}

struct Scene {
    std::vector<uint16_t> start;
    std::vector<uint8_t> rec;
    size_t at = 0;
};

const Scene& scene()
{
    static Scene s;
    if (s.rec.empty()) {
        s.rec = record_scene(&s.start);
        EXPECT_GT(s.rec.size(), 16u);
        s.at = 16 + u32_at(s.rec, 12);
    }
    return s;
}

// A window and the renderer at `scale`, with the switch as given.
struct Session {
    gl_test::GlWindow* w = nullptr;
    std::vector<uint16_t> vram;
    Session(int scale, int dynres)
    {
        gl_renderer_set_dynamic_resolution(dynres);
        w = new gl_test::GlWindow(scale);
        if (!w->ok)
            return;
        vram = scene().start;
        gr_set_backend(GR_BACKEND_OPENGL);
        gr_init(vram.data());
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
    }
    ~Session()
    {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        delete w;
        gl_renderer_set_dynamic_resolution(0);
    }
};

TEST(GlDynres, LiveStepFrom4xTo2xKeepsThePictureAndMatchesAFresh2xRender)
{
    NEED_DISPLAY();
    const Scene& sc = scene();
    std::vector<uint32_t> stepped, fresh, before, after;
    {
        Session s(4, 1);
        if (!s.w->ok)
            GTEST_SKIP() << "no GL context: " << s.w->out;
        EXPECT_NE(s.w->out.find("tarnwheel: GL dynamic resolution: levels 1x..4x (surfaces allocated at the level, "
                                "ceiling 4x)"),
                  std::string::npos)
            << s.w->out;
        ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
        GlDynresStats st0{};
        gl_renderer_dynres_stats(&st0);
        replay(sc.rec, sc.at, [&](int frame) {
            if (frame != 5)
                return;
            before = display_readout(4);
            ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
            after = display_readout(2);
        });
        stepped = display_readout(2);
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        EXPECT_EQ(st.level, 2);
        EXPECT_EQ(st.ceiling, 4);
        EXPECT_EQ(st.steps - st0.steps, 1u);
        EXPECT_EQ(st.last_from, 4);
        EXPECT_EQ(st.last_to, 2);
        EXPECT_GE(st.last_rects, 1);
    }
    ASSERT_EQ(before.size(), (size_t)1280 * 960);
    ASSERT_EQ(after.size(), (size_t)640 * 480);
    // Each new pixel at offset r in its block reads old offset r*4/2.
    int bad = 0, blocky = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const int sx = (x / 2) * 4 + (x % 2) * 2, sy = (y / 2) * 4 + (y % 2) * 2;
            bad += after[(size_t)y * 640 + x] != before[(size_t)sy * 1280 + sx];
            blocky += before[(size_t)sy * 1280 + sx] != before[(size_t)(y / 2) * 4 * 1280 + (x / 2) * 4];
        }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(blocky, 0);  // the 4x picture had detail inside native pixels
    {
        Session s(2, 0);
        ASSERT_TRUE(s.w->ok) << s.w->out;
        EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
        EXPECT_EQ(s.w->out.find("GL dynamic resolution"), std::string::npos) << s.w->out;
        replay(sc.rec, sc.at, [](int) {});
        fresh = display_readout(2);
    }
    int diff = 0;
    for (size_t i = 0; i < fresh.size(); ++i)
        diff += stepped[i] != fresh[i];
    EXPECT_EQ(diff, 0) << "pixels differing from a fresh 2x render";
}

// The window picture of each present, as the swap sees it.
std::vector<uint8_t> g_window;
int g_window_w, g_window_h;

void grab_window(int w, int h)
{
    g_window.assign((size_t)w * h * 4, 0);
    g_window_w = w, g_window_h = h;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g_window.data());
}

// After a step down the surface made at 4x is drawn at 2x; the window
// (64 x 64, so the present filters down by area) shows what a fresh 2x
// renderer shows for the same stream.
TEST(GlDynres, PresentAfterAStepDownMatchesAFresh2xPresent)
{
    NEED_DISPLAY();
    const Scene& sc = scene();
    GlPresentHooks h{};
    h.hud_draw = grab_window;
    gl_present_set_hooks(&h);
    std::vector<uint8_t> stepped, fresh;
    {
        Session s(4, 1);
        if (!s.w->ok) {
            gl_present_set_hooks(nullptr);
            GTEST_SKIP() << "no GL context: " << s.w->out;
        }
        replay(sc.rec, sc.at, [&](int frame) {
            if (frame == 5)
                ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
        });
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        EXPECT_EQ(info.hr_scale, 2);
        EXPECT_EQ(info.alloc_scale, 4);
        stepped = g_window;
    }
    const int sw = g_window_w, sh = g_window_h;
    g_window.clear();
    {
        Session s(2, 0);
        ASSERT_TRUE(s.w->ok) << s.w->out;
        replay(sc.rec, sc.at, [](int) {});
        fresh = g_window;
    }
    gl_present_set_hooks(nullptr);
    EXPECT_EQ(sw, g_window_w);
    EXPECT_EQ(sh, g_window_h);
    ASSERT_FALSE(fresh.empty());
    ASSERT_EQ(stepped.size(), fresh.size());
    int diff = 0, lit = 0;
    for (size_t i = 0; i < fresh.size(); ++i) {
        diff += stepped[i] != fresh[i];
        lit += (i % 4) != 3 && fresh[i] != 0;
    }
    EXPECT_EQ(diff, 0) << "window bytes differing from a fresh 2x present";
    EXPECT_GT(lit, 1000);
}

// The same step asked for while the render thread owns the context: it is
// recorded into the ring, applied there in order with the drawing, and the
// end picture is again the fresh 2x render's.
TEST(GlDynres, StepRecordedForTheRenderThreadMatchesAFresh2xRender)
{
    NEED_DISPLAY();
    const Scene& sc = scene();
    std::vector<uint32_t> stepped, fresh;
    int level_seen = 0;
    {
        Session s(4, 1);
        if (!s.w->ok)
            GTEST_SKIP() << "no GL context: " << s.w->out;
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        GlDynresStats st0{};
        gl_renderer_dynres_stats(&st0);
        replay(sc.rec, sc.at, [&](int frame) {
            if (frame != 5)
                return;
            ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
            GlDynresStats st{};
            gl_renderer_dynres_stats(&st);
            level_seen = st.level;  // the recorded scale, before the thread ran it
        });
        char json[4096];
        gl_renderer_render_thread_json(json, sizeof json);
        // Recorded, not run here: the main thread never took the context.
        EXPECT_EQ(std::string(json).find("\"reason\":"), std::string::npos) << json;
        gl_renderer_render_thread_stop();
        stepped = display_readout(2);
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        EXPECT_EQ(st.steps - st0.steps, 1u);
        EXPECT_EQ(st.level, 2);
    }
    EXPECT_EQ(level_seen, 2);
    {
        Session s(2, 0);
        ASSERT_TRUE(s.w->ok) << s.w->out;
        replay(sc.rec, sc.at, [](int) {});
        fresh = display_readout(2);
    }
    ASSERT_EQ(stepped.size(), fresh.size());
    int diff = 0;
    for (size_t i = 0; i < fresh.size(); ++i)
        diff += stepped[i] != fresh[i];
    EXPECT_EQ(diff, 0) << "pixels differing from a fresh 2x render";
}

// A wide target of 428 columns (54 each side) at 4x: after a live step to
// 2x its margins hold the 4x picture resampled block by block.
TEST(GlDynres, WideMarginsAreCarriedAcrossAStep)
{
    NEED_DISPLAY();
    constexpr int kW = 428, kOff = 54;
    Session s(4, 1);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    const GpuRenderBackend& b = GL_BACKEND;
    gl_test::reset_state(b);
    b.wide_configure(kW, kOff);
    b.wide_set_target(0);
    b.fill_rect(0, 0, 320, 240, 0x2108);
    b.draw_flat_rect(-30, 40, 60, 20, 0x7FE0);
    b.draw_gouraud_triangle(290, 100, 0xFF00FF, 360, 120, 0x00FF00, 300, 160, 0x0000FF);
    b.draw_gouraud_triangle(-50, 10, 0x00FFFF, 20, 200, 0xFF0000, -10, 230, 0xFFFF00);
    std::vector<uint32_t> before((size_t)kW * 4 * 240 * 4), after((size_t)kW * 2 * 240 * 2);
    ASSERT_EQ(b.render_wide_display(before.data(), 4 * kW * 4, 0, 0, 240), kW * 4 * 240 * 4);
    GlDynresStats st0{};
    gl_renderer_dynres_stats(&st0);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    ASSERT_EQ(b.render_wide_display(after.data(), 4 * kW * 2, 0, 0, 240), kW * 2 * 240 * 2);
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    // The storage made at 4x serves 2x: no new surface, the same slot.
    EXPECT_EQ(st.wide_reallocs - st0.wide_reallocs, 0u);
    const int slot = wide_index_existing(0);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(wide_slot(slot).as, 4);
    EXPECT_EQ(wide_slot(slot).us, 2);
    const GLuint fbo = wide_slot(slot).fbo;
    int bad = 0, checked = 0, coloured = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < kW * 2; ++x) {
            if (x >= kOff * 2 && x < (kW - kOff) * 2)
                continue;  // the centre comes from VRAM at the read-out
            const int sx = (x / 2) * 4 + (x % 2) * 2, sy = (y / 2) * 4 + (y % 2) * 2;
            const uint32_t want = before[(size_t)sy * kW * 4 + sx];
            bad += after[(size_t)y * kW * 2 + x] != want;
            coloured += (want & 0xFFFFFF) != 0;
            ++checked;
        }
    EXPECT_EQ(bad, 0) << "of " << checked;
    EXPECT_GT(coloured, 1000);
    // Back up to 4x in the same storage: each 4x pixel is the 2x pixel at
    // offset r*2/4 in its native pixel's block.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    std::vector<uint32_t> again((size_t)kW * 4 * 240 * 4);
    ASSERT_EQ(b.render_wide_display(again.data(), 4 * kW * 4, 0, 0, 240), kW * 4 * 240 * 4);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.wide_reallocs - st0.wide_reallocs, 0u);
    EXPECT_EQ(wide_slot(slot).fbo, fbo);
    EXPECT_EQ(wide_slot(slot).us, 4);
    bad = checked = 0;
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < kW * 4; ++x) {
            if (x >= kOff * 4 && x < (kW - kOff) * 4)
                continue;
            const int sx = (x / 4) * 2 + (x % 4) * 2 / 4, sy = (y / 4) * 2 + (y % 4) * 2 / 4;
            bad += again[(size_t)y * kW * 4 + x] != after[(size_t)sy * kW * 2 + sx];
            ++checked;
        }
    EXPECT_EQ(bad, 0) << "of " << checked;
    b.wide_disable_target();
    b.wide_configure(0, 0);
}

// A live change lowers the ceiling below the wide slot's storage: new
// storage at the lower scale is made when it can be (counted); when the GPU
// refuses it the slot is resampled in its own storage instead of dropped,
// and its margins are the old picture resampled all the same.
TEST(GlDynres, AWideSlotRefusedNewStorageIsResampledInPlace)
{
    NEED_DISPLAY();
    constexpr int kW = 428, kOff = 54;
    for (const int refuse : {0, 1}) {
        Session s(4, 1);
        if (!s.w->ok)
            GTEST_SKIP() << "no GL context: " << s.w->out;
        const GpuRenderBackend& b = GL_BACKEND;
        gl_test::reset_state(b);
        b.wide_configure(kW, kOff);
        b.wide_set_target(0);
        b.fill_rect(0, 0, 320, 240, 0x2108);
        b.draw_flat_rect(-30, 40, 60, 20, 0x7FE0);
        b.draw_gouraud_triangle(-50, 10, 0x00FFFF, 20, 200, 0xFF0000, -10, 230, 0xFFFF00);
        b.draw_gouraud_triangle(290, 100, 0xFF00FF, 360, 120, 0x00FF00, 300, 160, 0x0000FF);
        std::vector<uint32_t> before((size_t)kW * 4 * 240 * 4), after((size_t)kW * 2 * 240 * 2);
        ASSERT_EQ(b.render_wide_display(before.data(), 4 * kW * 4, 0, 0, 240), kW * 4 * 240 * 4);
        const int slot = wide_index_existing(0);
        ASSERT_GE(slot, 0);
        const GLuint fbo = wide_slot(slot).fbo;
        GlDynresStats st0{}, st{};
        gl_renderer_dynres_stats(&st0);
        if (refuse)
            setenv("PSX_TEST_DYNRES_NO_SURFACE", "1", 1);
        EXPECT_EQ(gl_renderer_set_internal_scale_live(2), 2) << refuse;
        unsetenv("PSX_TEST_DYNRES_NO_SURFACE");
        gl_renderer_dynres_stats(&st);
        EXPECT_EQ(st.ceiling, 2);
        EXPECT_EQ(st.wide_reallocs - st0.wide_reallocs, refuse ? 0u : 1u) << refuse;
        ASSERT_EQ(wide_index_existing(0), slot) << refuse;
        EXPECT_EQ(wide_slot(slot).fbo == fbo, refuse == 1) << refuse;
        EXPECT_EQ(wide_slot(slot).as, refuse ? 4 : 2);
        EXPECT_EQ(wide_slot(slot).us, 2);
        ASSERT_EQ(b.render_wide_display(after.data(), 4 * kW * 2, 0, 0, 240), kW * 2 * 240 * 2);
        int bad = 0, coloured = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < kW * 2; ++x) {
                if (x >= kOff * 2 && x < (kW - kOff) * 2)
                    continue;
                const int sx = (x / 2) * 4 + (x % 2) * 2, sy = (y / 2) * 4 + (y % 2) * 2;
                const uint32_t want = before[(size_t)sy * kW * 4 + sx];
                bad += after[(size_t)y * kW * 2 + x] != want;
                coloured += (want & 0xFFFFFF) != 0;
            }
        EXPECT_EQ(bad, 0) << refuse;
        EXPECT_GT(coloured, 1000);
        b.wide_disable_target();
        b.wide_configure(0, 0);
    }
}

// A surface the GPU will not make: growing is refused with a line and the
// scale stays; shrinking keeps the larger surface at the smaller scale, and
// the picture it presents and reads out is the resampled one all the same.
TEST(GlDynres, SurfaceRefusedRefusesGrowingAndKeepsTheLargerOneWhenShrinking)
{
    NEED_DISPLAY();
    Session s(4, 1);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    const GpuRenderBackend& b = GL_BACKEND;
    gl_test::reset_state(b);
    b.fill_rect(0, 0, 320, 240, 0x2108);
    b.draw_gouraud_triangle(10, 10, 0xFF00FF, 300, 40, 0x00FF00, 60, 230, 0x0000FF);
    const std::vector<uint32_t> before = display_readout(4);
    setenv("PSX_TEST_DYNRES_NO_SURFACE", "1", 1);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.hr_scale, 2);
    EXPECT_EQ(info.alloc_scale, 4);
    const std::vector<uint32_t> after = display_readout(2);
    int bad = 0, first = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (after[(size_t)y * 640 + x] !=
                before[(size_t)((y / 2) * 4 + (y % 2) * 2) * 1280 + (x / 2) * 4 + (x % 2) * 2]) {
                first = first < 0 ? y * 640 + x : first;
                ++bad;
            }
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(bad, 0) << "first at (" << first % 640 << "," << first / 640 << "): got " << std::hex
                      << (first < 0 ? 0 : after[(size_t)first]) << " want "
                      << (first < 0 ? 0
                                    : before[(size_t)((first / 640 / 2) * 4 + (first / 640 % 2) * 2) * 1280 +
                                             (first % 640 / 2) * 4 + (first % 640 % 2) * 2])
                      << std::dec << "; rects kept " << st.last_rects << ", before at (0,0) " << std::hex
                      << before[0] << ", after at (0,0) " << after[0];
    // Drawing at 2x on the kept surface, and a present of it.
    b.draw_flat_rect(100, 100, 50, 50, 0x7C00);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const std::vector<uint32_t> drawn = display_readout(2);
    EXPECT_EQ(drawn[(size_t)250 * 640 + 250] & 0xFFFFFF, 0x0000F8u);  // 5-bit blue 31 as BGR555 0x7C00
    // Growing back needs a new surface: refused, said, the scale stays.
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 1);  // 3 fits in the kept 4x surface
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    unsetenv("PSX_TEST_DYNRES_NO_SURFACE");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("refused"), std::string::npos) << out;
    // The internal resolution lowered to 1x: a real 1x surface now.
    EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 1);
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.alloc_scale, 1);
    setenv("PSX_TEST_DYNRES_NO_SURFACE", "1", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 0);
    out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_TEST_DYNRES_NO_SURFACE");
    EXPECT_NE(out.find("tarnwheel: dynamic resolution 1x -> 3x refused (the surface could not be allocated)"),
              std::string::npos)
        << out;
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.hr_scale, 1);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 1);
}

// The internal resolution lowered below the surface's scale while the GPU
// refuses a new one: the larger surface stays, used at the new scale, and
// shows the picture resampled.
TEST(GlDynres, ALoweredResolutionKeepsTheLargerSurfaceWhenANewOneIsRefused)
{
    NEED_DISPLAY();
    Session s(4, 1);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    const GpuRenderBackend& b = GL_BACKEND;
    gl_test::reset_state(b);
    b.fill_rect(0, 0, 320, 240, 0x2108);
    b.draw_gouraud_triangle(10, 10, 0xFF00FF, 300, 40, 0x00FF00, 60, 230, 0x0000FF);
    const std::vector<uint32_t> before = display_readout(4);
    GlDynresStats st0{}, st{};
    gl_renderer_dynres_stats(&st0);
    setenv("PSX_TEST_DYNRES_NO_SURFACE", "1", 1);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(2), 2);
    unsetenv("PSX_TEST_DYNRES_NO_SURFACE");
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.hr_scale, 2);
    EXPECT_EQ(info.alloc_scale, 4);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.hr_reallocs, st0.hr_reallocs);
    const std::vector<uint32_t> after = display_readout(2);
    int bad = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            bad += after[(size_t)y * 640 + x] !=
                   before[(size_t)((y / 2) * 4 + (y % 2) * 2) * 1280 + (x / 2) * 4 + (x % 2) * 2];
    EXPECT_EQ(bad, 0);
    // Allowed again, the next lowering gives the larger surface back.
    EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 1);
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.alloc_scale, 1);
}

// Steps below the ceiling use the surface made for it: no new storage on the
// way down or back up, and growing past it (a raised internal resolution)
// makes one; lowering the internal resolution gives the larger one back.
TEST(GlDynres, StepsBelowTheCeilingKeepTheSurface)
{
    NEED_DISPLAY();
    Session s(4, 1);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    GlDynresStats st0{}, st{};
    gl_renderer_dynres_stats(&st0);
    GlScaleInfo info{};
    for (int level : {2, 1, 3, 4, 2}) {
        ASSERT_EQ(gl_renderer_step_internal_scale_now(level), 1) << level;
        gl_renderer_scale_info(&info);
        EXPECT_EQ(info.hr_scale, level);
        EXPECT_EQ(info.alloc_scale, 4) << level;
    }
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.steps - st0.steps, 5u);
    EXPECT_EQ(st.hr_reallocs - st0.hr_reallocs, 0u);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 3);
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.hr_scale, 3);
    EXPECT_EQ(info.alloc_scale, 3);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(5), 5);
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.alloc_scale, 5);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.hr_reallocs - st0.hr_reallocs, 2u);
}

// Stepped down to 1x, the surfaces may still be asked for at the ceiling:
// the aspect is fitted to what a 4x wide surface can hold (8192 / 4 =
// 2048 columns, so 10:1 on 320 becomes 4 x 2047 : 3 x 320).
TEST(GlDynres, TheWideAspectFitsTheCeilingNotTheLevel)
{
    NEED_DISPLAY();
    setenv("PSX_GL_MAX_DIM", "8192", 1);
    Session s(4, 1);
    unsetenv("PSX_GL_MAX_DIM");
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    ASSERT_EQ(info.hr_scale, 1);
    ASSERT_EQ(info.alloc_scale, 4);
    int num = 10, den = 1;
    EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &num, &den), 1);
    EXPECT_EQ(num, 2047);
    EXPECT_EQ(den, 240);
    num = 8, den = 1;  // 1920 columns: fits
    EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &num, &den), 0);
    EXPECT_EQ(num, 8);
    EXPECT_EQ(den, 1);
}

TEST(GlDynres, StepRules)
{
    NEED_DISPLAY();
    Session s(4, 1);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    GlDynresStats st{}, st0{};
    gl_renderer_dynres_stats(&st0);
    // The live scale: nothing to do.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.steps - st0.steps, 0u);
    // Below 1 and above the ceiling are clamped.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(0), 1);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(9), 1);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 4);
    EXPECT_EQ(st.steps - st0.steps, 2u);
    // A request waits for the next present.
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 1);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 4);
    EXPECT_EQ(st.pending, 2);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 2);
    EXPECT_EQ(st.pending, 0);
    // Switching off at 2x returns to the ceiling after the next present.
    gl_renderer_set_dynamic_resolution(0);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 4);
    // Without the switch a step is not taken.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    // A live change of the internal resolution moves the ceiling.
    EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 3);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 3);
}

// A render pass restores its backup at the scale it was taken: a step
// asked for while one is open waits for the next present, counted as
// deferred, and so does a live change of the internal resolution.
TEST(GlDynres, AStepDuringARenderPassWaitsForThePresent)
{
    NEED_DISPLAY();
    Session s(4, 1);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    const GpuRenderBackend& b = GL_BACKEND;
    gl_test::reset_state(b);
    b.fill_rect(0, 0, 320, 240, 0x2108);
    GlDynresStats st0{}, st{};
    gl_renderer_dynres_stats(&st0);
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, 0), 1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 0);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 4);
    EXPECT_EQ(st.pending, 2);
    EXPECT_EQ(st.deferred - st0.deferred, 1u);
    EXPECT_EQ(st.steps, st0.steps);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 2);
    EXPECT_EQ(st.pending, 0);
    EXPECT_EQ(st.steps - st0.steps, 1u);
}

// The host's setup over a live renderer: the floor and ceiling line, the
// inert case, a forced level with its step row in the trace, and the line
// when the renderer cannot step at all.
std::string setup_says(int floor, const char* force, const std::string& trace)
{
    static int s_floor;
    s_floor = floor;
    DynresHostHooks h{};
    h.floor_scale = [](int) { return s_floor; };
    h.requested = [] { return 1; };
    h.ref_lines = [] { return 240; };
    dynres_host_set_hooks(&h);
    if (force)
        setenv("PSX_DYNRES_FORCE", force, 1);
    else
        unsetenv("PSX_DYNRES_FORCE");
    if (!trace.empty())
        setenv("PSX_DYNRES_TRACE", trace.c_str(), 1);
    else
        unsetenv("PSX_DYNRES_TRACE");
    testing::internal::CaptureStdout();
    dynres_setup();
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_DYNRES_FORCE");
    unsetenv("PSX_DYNRES_TRACE");
    return out;
}

TEST(GlDynres, HostSetupAndFirstTicks)
{
    NEED_DISPLAY();
    {
        Session s(4, 1);
        if (!s.w->ok)
            GTEST_SKIP() << "no GL context: " << s.w->out;
        EXPECT_NE(setup_says(3, nullptr, "").find("tarnwheel: dynamic resolution on: 3x..4x (720..960 lines)"),
                  std::string::npos);
        EXPECT_TRUE(g_dynres.active);
        EXPECT_STREQ(g_dynres.hold_reason, "");
        EXPECT_NE(setup_says(4, nullptr, "").find("tarnwheel: dynamic resolution inert (floor = ceiling): 4x..4x"),
                  std::string::npos);
        EXPECT_FALSE(g_dynres.active);
        // Forced below the floor: clamped to it, applied, and noted as a step.
        const std::string trace = "dynres_trace_" + std::to_string(getpid()) + ".csv";
        EXPECT_NE(setup_says(2, "1", trace).find("tarnwheel: dynamic resolution on: 2x..4x"), std::string::npos);
        EXPECT_TRUE(g_dynres.active);
        EXPECT_EQ(g_dynres.ctl.forced, 2);
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        EXPECT_EQ(st.level, 2);
        dynres_tick();  // the baseline: no row, no sample
        dynres_tick();
        // No guest runs here: the display is off, which holds the controller.
        EXPECT_STREQ(g_dynres.hold_reason, "FMV or no display");
        EXPECT_EQ(g_dynres.ctl.windows, 0u);
        EXPECT_EQ(psx_dynres_force(0), 2);  // released, the level stays
        EXPECT_EQ(g_dynres.ctl.forced, 0);
        dynres_setup();
        std::ifstream f(trace);
        std::string head, row, more;
        std::getline(f, head);
        std::getline(f, row);
        EXPECT_EQ(head, "t_s,level,load,late,vblank_hz,decision");
        EXPECT_NE(row.find(",2,,,,step 4->2 "), std::string::npos) << row;
        EXPECT_FALSE(std::getline(f, more)) << more;
        std::remove(trace.c_str());
    }
    {
        // At 1x the renderer has no ceiling: the request is answered once.
        Session s(1, 1);
        ASSERT_TRUE(s.w->ok) << s.w->out;
        EXPECT_NE(setup_says(1, nullptr, "").find("tarnwheel: dynamic resolution off: the internal scale is fixed here"),
                  std::string::npos);
        EXPECT_FALSE(g_dynres.active);
        EXPECT_EQ(psx_dynres_force(2), -1);
    }
}

// Holds over real host ticks with the display on: boot holds outright,
// entering the game holds decisions for 5 s from that tick, a save-state
// load for 2 s from the tick after it is asked for, and while held no
// window closes and the level stays. The times are the host clock's own.
TEST(GlDynres, GameEntryAndSaveStateHoldOverRealTicks)
{
    NEED_DISPLAY();
    Session s(4, 1);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    gpu_write_gp1(0x03000000);  // display on
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    ASSERT_FALSE(di.disabled);
    EXPECT_NE(setup_says(1, nullptr, "").find("dynamic resolution on: 1x..4x"), std::string::npos);
    ASSERT_TRUE(g_dynres.active);
    const auto now = [] {
        return (double)host_sdl_performance_counter() / (double)host_sdl_performance_frequency();
    };
    fntrace_restore_game_started(0);
    dynres_tick();  // baseline
    dynres_tick();
    EXPECT_STREQ(g_dynres.hold_reason, "boot");
    fntrace_restore_game_started(1);
    double t0 = now();
    dynres_tick();
    double t1 = now();
    EXPECT_STREQ(g_dynres.hold_reason, "game entry");
    EXPECT_GE(g_dynres.ctl.hold_until, t0 + 5.0);
    EXPECT_LE(g_dynres.ctl.hold_until, t1 + 5.0);
    const double entry_until = g_dynres.ctl.hold_until;
    // A quarter second of frames: still held, nothing decided.
    for (double end = now() + 0.25; now() < end;) {
        usleep(16000);
        dynres_tick();
    }
    EXPECT_EQ(g_dynres.ctl.hold_until, entry_until);
    EXPECT_EQ(g_dynres.ctl.windows, 0u);
    EXPECT_EQ(g_dynres.ctl.level, 4);
    // A load while that hold runs does not shorten it.
    dynres_request_hold(2.0);
    dynres_tick();
    EXPECT_STREQ(g_dynres.hold_reason, "savestate load");
    EXPECT_EQ(g_dynres.ctl.hold_until, entry_until);
    // Once it has passed, a load holds for 2 s from its tick.
    g_dynres.ctl.hold_until = 0;
    dynres_request_hold(2.0);
    t0 = now();
    dynres_tick();
    t1 = now();
    EXPECT_STREQ(g_dynres.hold_reason, "savestate load");
    EXPECT_GE(g_dynres.ctl.hold_until, t0 + 2.0);
    EXPECT_LE(g_dynres.ctl.hold_until, t1 + 2.0);
    EXPECT_EQ(g_dynres.hold_request_s, 0.0);
    // A later plain frame keeps the reason until the hold ends.
    usleep(16000);
    dynres_tick();
    EXPECT_STREQ(g_dynres.hold_reason, "savestate load");
    EXPECT_EQ(g_dynres.ctl.windows, 0u);
    // The window: its first size in pixels is only noted; a new one holds
    // for 1 s.
    sdl_window = s.w->win;
    g_dynres.ctl.hold_until = 0;
    dynres_tick();
    EXPECT_EQ(g_dynres.ctl.hold_until, 0.0);
    int pw = 0, ph = 0;
    psx_sdl_gl_get_drawable_size(sdl_window, &pw, &ph);
    EXPECT_EQ(g_dynres.drawable_w, pw);
    EXPECT_EQ(g_dynres.drawable_h, ph);
    psx_window_set_size(sdl_window, pw + 64, ph + 32);
    for (int k = 0; k < 50; ++k) {
        usleep(10000);
        host_sdl_pump_events();
        int nw = 0, nh = 0;
        psx_sdl_gl_get_drawable_size(sdl_window, &nw, &nh);
        if (nw != pw || nh != ph)
            break;
    }
    t0 = now();
    dynres_tick();
    t1 = now();
    sdl_window = nullptr;
    EXPECT_STREQ(g_dynres.hold_reason, "window resize");
    EXPECT_GE(g_dynres.ctl.hold_until, t0 + 1.0);
    EXPECT_LE(g_dynres.ctl.hold_until, t1 + 1.0);
    EXPECT_EQ(g_dynres.drawable_w, pw + 64);
    fntrace_restore_game_started(0);
    g_dynres.active = false;
}

// Forcing the level in force applies nothing and notes no step; forcing
// another applies it and notes the step for the trace and the cost.
TEST(GlDynres, ForcingTheCurrentLevelRecordsNoStep)
{
    NEED_DISPLAY();
    Session s(4, 1);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    EXPECT_NE(setup_says(1, nullptr, "").find("tarnwheel: dynamic resolution on: 1x..4x"), std::string::npos);
    ASSERT_TRUE(g_dynres.active);
    GlDynresStats st0{}, st{};
    gl_renderer_dynres_stats(&st0);
    EXPECT_EQ(psx_dynres_force(4), 4);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.steps, st0.steps);
    EXPECT_FALSE(g_dynres.step_measure_next);
    EXPECT_EQ(g_dynres.ctl.forced, 4);
    EXPECT_EQ(psx_dynres_force(2), 2);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.steps - st0.steps, 1u);
    EXPECT_EQ(st.level, 2);
    EXPECT_TRUE(g_dynres.step_measure_next);
    EXPECT_EQ(g_dynres.step_from, 4);
    EXPECT_EQ(g_dynres.step_to, 2);
    EXPECT_EQ(psx_dynres_force(0), 2);
    EXPECT_EQ(g_dynres.ctl.forced, 0);
    g_dynres.active = false;
}

// Mask bits across a step: rectangles drawn with the mask bit set at 4x,
// a step to 2x on the kept surface, then a rectangle over them with the
// mask check on must leave the masked pixels, exactly as a fresh 2x
// renderer drawing the same does (flat rectangles on native pixel edges
// look the same at every scale).
TEST(GlDynres, MaskBitsHoldAcrossAStep)
{
    NEED_DISPLAY();
    const auto before_step = [](const GpuRenderBackend& b) {
        gl_test::reset_state(b);
        b.fill_rect(0, 0, 320, 240, 0x0000);
        b.set_mask_bits(1, 0);
        b.draw_flat_rect(20, 20, 100, 60, 0x001F);
        b.draw_flat_rect(200, 100, 50, 90, 0x03E0);
        b.set_mask_bits(0, 0);
    };
    const auto after_step = [](const GpuRenderBackend& b) {
        b.set_mask_bits(0, 1);
        b.draw_flat_rect(0, 0, 320, 240, 0x7C00);
        b.set_mask_bits(0, 0);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    };
    std::vector<uint32_t> stepped, fresh;
    {
        Session s(4, 1);
        if (!s.w->ok)
            GTEST_SKIP() << "no GL context: " << s.w->out;
        before_step(GL_BACKEND);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        EXPECT_EQ(info.alloc_scale, 4);
        after_step(GL_BACKEND);
        stepped = display_readout(2);
    }
    {
        Session s(2, 0);
        ASSERT_TRUE(s.w->ok) << s.w->out;
        before_step(GL_BACKEND);
        after_step(GL_BACKEND);
        fresh = display_readout(2);
    }
    ASSERT_EQ(stepped.size(), fresh.size());
    int diff = 0, blue = 0;
    for (size_t i = 0; i < fresh.size(); ++i) {
        diff += stepped[i] != fresh[i];
        blue += (fresh[i] & 0xFFFFFF) == 0x0000F8u;  // blue 31 drawn over
    }
    EXPECT_EQ(diff, 0);
    EXPECT_GT(blue, 100000);  // the unmasked rest was drawn over
    EXPECT_LT(blue, 640 * 480 - 30000);  // the masked rectangles were not
}

// The mask check at 4x after fills and copies moved mask bits (switching
// the check on rebuilds whatever went stale). Two masked rectangles, a fill
// that clears a hole in one and a copy that takes a masked corner of it
// elsewhere; then a rectangle over everything with the mask check on. The
// pixels left undrawn are exactly the masked ones, worked out here from
// the rectangles (the copy keeps its source's mask bits).
TEST(GlDynres, TheMaskCheckFollowsFillsAndCopiesAt4x)
{
    NEED_DISPLAY();
    Session s(4, 0);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    const GpuRenderBackend& b = GL_BACKEND;
    gl_test::reset_state(b);
    b.fill_rect(0, 0, 320, 240, 0x0000);
    b.set_mask_bits(1, 0);
    b.draw_flat_rect(20, 20, 100, 60, 0x001F);
    b.draw_flat_rect(200, 100, 50, 90, 0x03E0);
    b.set_mask_bits(0, 0);
    b.fill_rect(48, 32, 32, 16, 0x0000);  // fills clear the mask bit
    b.copy_rect(20, 20, 150, 180, 16, 16);
    b.set_mask_bits(0, 1);
    b.draw_flat_rect(0, 0, 320, 240, 0x7C00);
    b.set_mask_bits(0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const std::vector<uint32_t> px = display_readout(4);
    const auto in = [](int x, int y, int x0, int y0, int w, int h) {
        return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
    };
    int wrong = 0, masked = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool m = (in(x, y, 20, 20, 100, 60) && !in(x, y, 48, 32, 32, 16)) || in(x, y, 200, 100, 50, 90) ||
                           in(x, y, 150, 180, 16, 16);
            masked += m;
            for (int k = 0; k < 16; ++k) {
                const uint32_t c = px[(size_t)(y * 4 + k / 4) * 1280 + x * 4 + k % 4] & 0xFFFFFF;
                wrong += (c == 0x0000F8u) == m;
            }
        }
    EXPECT_GT(masked, 10000);
    EXPECT_EQ(wrong, 0);
}

std::vector<uint32_t> readout_at(int x, int y, int scale)
{
    std::vector<uint32_t> px((size_t)320 * scale * 240 * scale);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(x, y, 320, 240, px.data(), (int)px.size(), &w, &h), (int)px.size());
    return px;
}

// Pixels of a 2x read-out that differ from the 4x one resampled block by
// block (offset r in a block reads old offset r*4/2), and how many 4x
// pixels differ from their block's corner (the detail there was).
void compare_resampled(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after, int* bad, int* detail)
{
    *bad = *detail = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const int sx = (x / 2) * 4 + (x % 2) * 2, sy = (y / 2) * 4 + (y % 2) * 2;
            *bad += after[(size_t)y * 640 + x] != before[(size_t)sy * 1280 + sx];
            *detail += before[(size_t)sy * 1280 + sx] != before[(size_t)(y / 2) * 4 * 1280 + (x / 2) * 4];
        }
}

// Two 320 x 240 buffers, shown and drawn, at 4x: side by side they would
// not fit the scratch, one above the other they do. Both keep their detail
// across the step to 2x.
TEST(GlDynres, ADoubleBufferedStepKeepsBothBuffers)
{
    NEED_DISPLAY();
    Session s(4, 1);
    if (!s.w->ok)
        GTEST_SKIP() << "no GL context: " << s.w->out;
    const GpuRenderBackend& b = GL_BACKEND;
    gl_test::reset_state(b);
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x05000000u);  // showing (0, 0)
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (0x100u << 10) | 0x010u);
    gpu_write_gp1(0x08000001u);  // 320 x 240
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    ASSERT_EQ(di.disabled, 0u);
    ASSERT_EQ(di.width, 320u);
    ASSERT_EQ(di.height, 240u);
    for (int buf = 0; buf < 2; ++buf) {
        const int y = buf * 240;
        b.fill_rect(0, y, 320, 240, (uint16_t)(buf ? 0x1084 : 0x0421));
        b.draw_gouraud_triangle(10, y + 10, 0xFF00FF, 300, y + 40, 0x00FF00, 60, y + 230, 0x0000FF);
        b.draw_gouraud_triangle(310, y + 5, 0x00FFFF, 20, y + 200, 0xFF0000, 250, y + 235, 0xFFFF00);
    }
    b.set_draw_area(0, 240, 319, 479);
    const std::vector<uint32_t> shown4 = readout_at(0, 0, 4), drawn4 = readout_at(0, 240, 4);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.last_rects, 2);
    int bad = 0, detail = 0;
    compare_resampled(shown4, readout_at(0, 0, 2), &bad, &detail);
    EXPECT_EQ(bad, 0) << "the shown buffer";
    EXPECT_GT(detail, 1000);
    compare_resampled(drawn4, readout_at(0, 240, 2), &bad, &detail);
    EXPECT_EQ(bad, 0) << "the drawn buffer";
    EXPECT_GT(detail, 1000);
    gpu_write_gp1(0x03000001u);
}

}  // namespace
