// The held picture of the OpenGL window on Mesa's llvmpipe: what a pause
// screen shows again equals, pixel for pixel, the window the held present
// drew (read in the swap, before any overlay), whether the hold copied the
// window after the present or drew a kept recipe later, with the VRAM it
// read written after the present or not, with the render thread on or off.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gl/gl_hold.h"
#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gl_fixture.h"
#include "gpu/gpu_render_backend.h"
#include "host/host_window_mode.h"

namespace {

std::vector<uint8_t> s_shown;
// 960 x 720: three window rows per picture line, so scanlines show.
constexpr int kW = 960, kH = 720;

void read_shown(int ww, int wh)
{
    s_shown.assign((size_t)ww * wh * 4, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, ww, wh, GL_RGBA, GL_UNSIGNED_BYTE, s_shown.data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// Differing pixels (RGB) and the first as text.
int rgb_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, std::string* first)
{
    if (a.size() != b.size() || a.empty()) {
        *first = "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        return -1;
    }
    int n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) {
            if (!n++)
                *first = "pixel " + std::to_string(i / 4) + ": " + std::to_string(a[i]) + "," +
                         std::to_string(a[i + 1]) + "," + std::to_string(a[i + 2]) + " vs " + std::to_string(b[i]) +
                         "," + std::to_string(b[i + 1]) + "," + std::to_string(b[i + 2]);
        }
    return n;
}

std::vector<uint16_t> pattern(int w, int h, uint32_t seed)
{
    std::vector<uint16_t> px((size_t)w * h);
    for (size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        px[i] = (uint16_t)(seed >> 12);
    }
    return px;
}

// What happens between the present and the hold.
enum After {
    NOTHING,
    FILL_INSIDE,     // a fill over part of the presented rectangle
    DRAW_ELSEWHERE,  // a primitive drawn in another buffer (drawing area below)
    UPLOAD_INSIDE,   // an upload over one pixel in the rectangle's corner
    UPLOAD_EDGE,     // an upload into the column just right of the rectangle
    SCANLINES_OFF,   // the scanline setting changed
};

struct Case {
    const char* name;
    int x, y, w, h, linear, scan;
    After after;
    int meets;  // the write meets the VRAM the present read (a pixel of margin)
    int kept;   // a plain program draws it (scanlines take the full one: copied)
};

const Case kCases[] = {
    {"static", 0, 0, 320, 240, 0, 0, NOTHING, 0, 1},
    {"fill_inside", 0, 0, 320, 240, 0, 0, FILL_INSIDE, 1, 1},
    {"draw_elsewhere", 0, 0, 320, 240, 0, 0, DRAW_ELSEWHERE, 0, 1},
    {"upload_inside_linear", 16, 8, 256, 200, 1, 0, UPLOAD_INSIDE, 1, 1},
    {"upload_edge_linear", 16, 8, 256, 200, 1, 0, UPLOAD_EDGE, 1, 1},
    {"reduced_fill_inside", 0, 0, 640, 480, 1, 0, FILL_INSIDE, 1, 1},
    {"scanlines_changed", 0, 0, 320, 240, 1, 1, SCANLINES_OFF, 0, 0},
    {"wide_rect_scanlines", 8, 16, 368, 200, 0, 1, FILL_INSIDE, 1, 0},
};

struct Result {
    std::vector<uint8_t> presented, held;
    int held_ok = 0;
    GlHoldCounts counts{};  // during the case
    unsigned long long drawn_before_take = 0;
};

Result run_case(const Case& c, int lazy, int rth)
{
    Result r;
    const int was = hold_lazy_set(lazy);
    gr_vram_transfer_in(0, 0, 512, 256, pattern(512, 256, 99).data());
    gr_vram_transfer_in(0, 256, 512, 256, pattern(512, 256, 7).data());
    gr_set_draw_area(0, 0, 1023, 511);
    (void)gl_renderer_set_scanlines(c.scan, 0.6f);
    // The set-up wrote the rectangle (and a new hold target is filled by a
    // copy): the present after it copies the window, the next (nothing
    // written between) keeps its recipe.
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(c.x, c.y, c.w, c.h, c.linear, 1);
    gl_renderer_invalidate_present();
    if (rth) {
        EXPECT_TRUE(gl_renderer_render_thread_start(2));
    }
    GlHoldCounts before{};
    hold_counts(&before);
    gl_renderer_present_vram(c.x, c.y, c.w, c.h, c.linear, 1);
    if (rth) {
        gl_renderer_render_thread_sync("test_present");
        gl_renderer_render_thread_frame_boundary();
    }
    r.presented = s_shown;
    EXPECT_EQ(r.presented.size(), (size_t)kW * kH * 4);
    const uint16_t one = 0x7C1F;
    switch (c.after) {
    case NOTHING:
        break;
    case FILL_INSIDE:
        gr_fill_rect(c.x + 32, c.y + 16, 96, 64, 0x03E0);
        break;
    case DRAW_ELSEWHERE:
        gr_set_draw_area(0, 256, 319, 495);
        gr_draw_flat_rect(10, 270, 200, 100, 0x001F);
        break;
    case UPLOAD_INSIDE:
        gr_vram_transfer_in(c.x + c.w - 1, c.y + c.h - 1, 1, 1, &one);
        break;
    case UPLOAD_EDGE:
        gr_vram_transfer_in(c.x + c.w, c.y + 4, 1, 1, &one);
        break;
    case SCANLINES_OFF:
        (void)gl_renderer_set_scanlines(0, 0.6f);
        break;
    }
    if (rth)
        gl_renderer_render_thread_stop();
    GlHoldCounts mid{};
    hold_counts(&mid);
    r.drawn_before_take = mid.drawn - before.drawn;
    s_shown.clear();
    r.held_ok = gl_renderer_present_hold_last();
    r.held = s_shown;
    GlHoldCounts after{};
    hold_counts(&after);
    r.counts = GlHoldCounts{after.kept - before.kept, after.drawn - before.drawn, after.dropped - before.dropped,
                            after.copied - before.copied};
    (void)gl_renderer_set_scanlines(0, 0.5f);
    hold_lazy_set(was);
    return r;
}

// The drawable at w x h (the test window starts tiny); the back buffer
// takes the new size at a swap.
bool size_window(HostSdlWindow* win, int w, int h)
{
    psx_window_set_size(win, w, h);
    for (int k = 0; k < 100; ++k) {
        host_sdl_pump_events();
        int dw = 0, dh = 0;
        psx_sdl_gl_get_drawable_size(win, &dw, &dh);
        if (dw == w && dh == h) {
            gl_renderer_present_blank();
            return true;
        }
        usleep(10000);
    }
    return false;
}

struct Session {
    GlPresentHooks hooks{};
    bool sized = false;
    explicit Session(HostSdlWindow* win)
    {
        // Outlives the window: its teardown reads the GPU picture back into it.
        static std::vector<uint16_t> vram;
        vram.assign(1024 * 512, 0);
        gr_set_backend(GR_BACKEND_OPENGL);
        gr_init(vram.data());
        gl_renderer_set_swap_interval(0);
        hooks.hud_draw = read_shown;
        gl_present_set_hooks(&hooks);
        sized = size_window(win, kW, kH);
    }
    ~Session()
    {
        gl_present_set_hooks(nullptr);
        gr_set_backend(GR_BACKEND_SOFTWARE);
    }
};

#define NEED_GL(w, scale)                                                                                         \
    std::string why_;                                                                                             \
    if (!gl_test::display_ready(&why_))                                                                           \
        GTEST_SKIP() << "no display for GL: " << why_;                                                            \
    gl_test::GlWindow w(scale);                                                                                   \
    if (!w.ok)                                                                                                    \
        GTEST_SKIP() << "no GL context: " << w.out;

}  // namespace

// The hold equals the held present's window in every case, the kept recipe
// equals the copy, and the recipe is drawn only when it has to be: by the
// write that meets its VRAM before the write lands, else when the hold is
// taken; a write elsewhere leaves it kept.
TEST(GlHold, HeldPictureEqualsThePresentedWindow)
{
    NEED_GL(w, 2);
    Session s(w.win);
    ASSERT_TRUE(s.sized);
    for (int rth = 0; rth <= 1; ++rth) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (rth ? " render thread" : ""));
            const Result copy = run_case(c, 0, rth), kept = run_case(c, 1, rth);
            ASSERT_EQ(copy.held_ok, 1);
            ASSERT_EQ(kept.held_ok, 1);
            std::string first;
            EXPECT_EQ(rgb_diff(copy.presented, copy.held, &first), 0) << first;
            EXPECT_EQ(rgb_diff(kept.presented, kept.held, &first), 0) << first;
            EXPECT_EQ(rgb_diff(copy.held, kept.held, &first), 0) << first;
            EXPECT_EQ(copy.counts.copied, 1u);
            EXPECT_EQ(copy.counts.kept, 0u);
            EXPECT_EQ(kept.counts.copied, c.kept ? 0u : 1u);
            EXPECT_EQ(kept.counts.kept, c.kept ? 1u : 0u);
            EXPECT_EQ(kept.counts.drawn, c.kept ? 1u : 0u);
            EXPECT_EQ(kept.counts.dropped, 0u);
            EXPECT_EQ(kept.drawn_before_take, c.kept ? (unsigned long long)c.meets : 0ull);
        }
    }
}

// The picture changed after the present really is different, so the
// comparison above could see a hold drawn from the new VRAM.
TEST(GlHold, WritesAfterThePresentChangeTheNextPresent)
{
    NEED_GL(w, 2);
    Session s(w.win);
    ASSERT_TRUE(s.sized);
    for (const Case& c : kCases) {
        if (c.after != FILL_INSIDE && c.after != UPLOAD_INSIDE)
            continue;
        SCOPED_TRACE(c.name);
        const Result r = run_case(c, 1, 0);
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(c.x, c.y, c.w, c.h, c.linear, 1);
        std::string first;
        EXPECT_GT(rgb_diff(r.held, s_shown, &first), 0);
    }
}

// A present whose rectangle was written before the next present makes the
// next one copy the window (the picture still equal); one left alone lets
// the next keep its recipe again.
TEST(GlHold, RewrittenRectangleCopiesTheNextPresent)
{
    NEED_GL(w, 2);
    Session s(w.win);
    ASSERT_TRUE(s.sized);
    gr_vram_transfer_in(0, 0, 512, 256, pattern(512, 256, 5).data());
    gr_set_draw_area(0, 0, 1023, 511);
    GlHoldCounts a{}, b{};
    const auto present = [&] {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    };
    present();  // the first into a new hold target copies
    present();
    hold_counts(&a);
    gr_fill_rect(0, 0, 64, 64, 0x1234);  // draws the kept recipe first
    present();
    hold_counts(&b);
    EXPECT_EQ(b.drawn - a.drawn, 1u);
    EXPECT_EQ(b.copied - a.copied, 1u);
    const std::vector<uint8_t> presented = s_shown;
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    std::string first;
    EXPECT_EQ(rgb_diff(presented, s_shown, &first), 0) << first;
    hold_counts(&a);
    present();  // nothing wrote the rectangle since the last present
    hold_counts(&b);
    EXPECT_EQ(b.kept - a.kept, 1u);
    EXPECT_EQ(b.copied - a.copied, 0u);
}

// A write the guards did not see (only its present-dirty mark tells) drops
// a kept recipe: the hold shows nothing rather than a picture never shown.
TEST(GlHold, UnseenWriteDropsTheKeptRecipe)
{
    NEED_GL(w, 2);
    Session s(w.win);
    ASSERT_TRUE(s.sized);
    gr_vram_transfer_in(0, 0, 512, 256, pattern(512, 256, 11).data());
    for (int i = 0; i < 2; ++i) {  // the first into a new hold target copies
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    }
    present_dirty_mark(400, 300, 420, 310);  // elsewhere: kept
    GLuint tex = 0;
    int tw = 0, th = 0, hw = 0, hh = 0;
    GlHoldCounts a{}, b{};
    hold_counts(&a);
    present_dirty_mark(100, 100, 101, 101);
    hold_counts(&b);
    EXPECT_EQ(b.dropped - a.dropped, 1u);
    EXPECT_EQ(hold_take(&tex, &tw, &th, &hw, &hh), 0);
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
}
