// The OpenGL renderer on its render thread: one GPU call recording (made
// on the software renderer by the call recorder) replayed into the GL
// table with the render thread off and on at 1 and 8 frames of lead must
// leave the same VRAM and present the same frames, less those the render
// thread dropped to catch up, and the same again with the present thread
// swapping. Projected triangles go through the ring and draw what the
// direct path draws. Every frame is read back from the window (or the present
// thread's slot standing for it) in the HUD callback, on whichever thread
// drew it, and hashed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_display_rate.h"
#include "gl/gl_internal.h"
#include "gl/gl_dynres.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_hd.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gl/gl_variant.h"
#include "gl/gl_wide_debug.h"
#include "gl_fixture.h"
#include "gpu/gpu_render_record.h"
#include "gpu/render_thread.h"
#include "gpu/software/gpu_sw_renderer.h"

namespace {

#define NEED_GL(w)                                                                                                \
    std::string why_;                                                                                             \
    if (!gl_test::display_ready(&why_))                                                                           \
        GTEST_SKIP() << "no display for GL: " << why_;                                                            \
    gl_test::GlWindow w(2);                                                                                       \
    if (!w.ok)                                                                                                    \
        GTEST_SKIP() << "no GL context: " << w.out;

struct Rng {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    int in(int lo, int hi) { return lo + (int)((next() >> 8) % (uint32_t)(hi - lo + 1)); }
};

// The scene: textured and shaded primitives over an uploaded texture page
// and palette, fills, copies, clip and offset changes, mask bits, and
// reads in between that make the main thread take the context.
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
    Rng r{7};
    for (int frame = 0; frame < 12; ++frame) {
        gr_fill_rect(0, 0, 320, 240, (uint16_t)(frame * 0x0421u));
        for (int k = 0; k < 60; ++k) {
            const int x0 = r.in(0, 319), y0 = r.in(0, 239), x1 = r.in(0, 319), y1 = r.in(0, 239);
            const int x2 = r.in(0, 319), y2 = r.in(0, 239);
            const uint32_t c0 = r.next() & 0xFFFFFF, c1 = r.next() & 0xFFFFFF, c2 = r.next() & 0xFFFFFF;
            gr_set_semi_transparency(r.in(0, 3) == 0, r.in(0, 3));
            switch (r.in(0, 6)) {
            case 0: gr_draw_flat_triangle(x0, y0, x1, y1, x2, y2, (uint16_t)r.next()); break;
            case 1: gr_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); break;
            case 2:
                gr_draw_textured_triangle(x0, y0, r.in(0, 63), r.in(0, 63), x1, y1, r.in(0, 63), r.in(0, 63), x2, y2,
                                          r.in(0, 63), r.in(0, 63), 0, 480, (uint16_t)(10 | (r.in(0, 2) << 7)));
                break;
            case 3:
                gr_draw_shaded_textured_triangle(x0, y0, 0, 0, c0, x1, y1, 63, 0, c1, x2, y2, 0, 63, c2, 0, 480, 10,
                                                 0);
                break;
            case 4: gr_draw_flat_rect(x0, y0, r.in(1, 64), r.in(1, 64), (uint16_t)r.next()); break;
            case 5: gr_draw_textured_rect(x0, y0, r.in(1, 64), r.in(1, 64), 0, 0, 0, 480, 10); break;
            default: gr_draw_shaded_line(x0, y0, c0, x1, y1, c1); break;
            }
        }
        gr_set_mask_bits(frame & 1, 0);
        gr_copy_rect(0, 0, 320, 256, 160, 120);
        gr_set_draw_area(10, 10, 300, 220);
        gr_set_draw_offset(frame, 0);
        gr_draw_line(0, 0, 319, 239, 0xFFFFFF);
        gr_set_draw_area(0, 0, 1023, 511);
        gr_set_draw_offset(0, 0);
        gr_set_mask_bits(0, 0);
        if (frame % 4 == 3)
            (void)gr_vram_read(r.in(0, 319), r.in(0, 239));
        gr_vram_write(frame, 250, 0x7FFF);
        // Code 29 in the recording stands for a frame end here.
        gr_wide_clear(0, 0, 0, 0);
    }
}

struct Recording {
    std::vector<uint8_t> start_vram;
    std::vector<uint8_t> records;  // after the start state
};

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Records the scene on the software renderer and returns the file's bytes.
std::vector<uint8_t> record_scene(std::vector<uint16_t>* start)
{
    start->assign(1024 * 512, 0);
    for (size_t i = 0; i < start->size(); ++i)
        (*start)[i] = (uint16_t)(i * 2654435761u >> 17);
    std::vector<uint16_t> vram = *start;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_init(vram.data());
    const std::string name = "rthread_" + std::to_string(getpid()) + ".grr";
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

struct Result {
    std::vector<uint16_t> vram;
    std::vector<uint64_t> frames;
    std::vector<uint16_t> reads;
    std::string json, pt_json;
};

std::vector<uint64_t>* g_frames;
std::vector<uint16_t>* g_reads;

uint64_t fnv(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Replays the recording's calls into the active table; a frame end
// presents the display area and passes the frame boundary.
void replay(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t a[19];
    std::vector<uint16_t> px;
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
        case 14:
            gr_draw_shaded_textured_triangle(s[0], s[1], s[2], s[3], a[4], s[5], s[6], s[7], s[8], a[9], s[10], s[11],
                                             s[12], s[13], a[14], (uint16_t)a[15], (uint16_t)a[16], (uint16_t)a[17],
                                             s[18]);
            break;
        case 15: gr_draw_flat_rect(s[0], s[1], s[2], s[3], (uint16_t)a[4]); break;
        case 16:
            gr_draw_textured_rect(s[0], s[1], s[2], s[3], s[4], s[5], (uint16_t)a[6], (uint16_t)a[7], (uint16_t)a[8]);
            break;
        case 18: gr_draw_line(s[0], s[1], s[2], s[3], a[4]); break;
        case 19: gr_draw_shaded_line(s[0], s[1], a[2], s[3], s[4], a[5]); break;
        case 22: gr_vram_write(s[0], s[1], (uint16_t)a[2]); break;
        case 23: g_reads->push_back(gr_vram_read(s[0], s[1])); break;
        case 24: gr_vram_transfer_in(s[0], s[1], s[2], s[3], px.data()); break;
        case 26: gr_set_draw_area(s[0], s[1], s[2], s[3]); break;
        case 28: gr_set_draw_offset(s[0], s[1]); break;
        case 29:
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            gl_renderer_render_thread_frame_boundary();
            break;
        default: break;
        }
    }
}

Result run(const std::vector<uint16_t>& start, const std::vector<uint8_t>& rec, size_t at, int max_frames,
           int present_thread = 0)
{
    Result res;
    std::vector<uint16_t> vram = start;
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    g_frames = &res.frames;
    g_reads = &res.reads;
    (void)gl_renderer_set_present_thread(present_thread, 3);
    if (max_frames > 0) {
        EXPECT_EQ(gl_renderer_render_thread_start(max_frames), 1);
        EXPECT_EQ(gl_renderer_present_thread_active(), present_thread);
    }
    EXPECT_EQ(gr_backend_table() == &GL_RT_BACKEND, max_frames > 0);
    replay(rec, at);
    res.vram.assign(1024 * 512, 0);
    gr_vram_transfer_out(0, 0, 1024, 512, res.vram.data());
    char json[4096];
    gl_renderer_render_thread_json(json, sizeof json);
    res.json = json;
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    gl_renderer_present_thread_json(json, sizeof json);
    res.pt_json = json;
    (void)gl_renderer_set_present_thread(0, 3);
    EXPECT_EQ(gr_backend_table(), &GL_BACKEND);
    g_frames = nullptr;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    return res;
}

GlPresentHooks hash_hooks()
{
    GlPresentHooks h{};
    h.hud_draw = [](int w, int hh) {
        std::vector<uint8_t> rgb((size_t)w * hh * 3);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glReadPixels(0, 0, w, hh, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (g_frames)
            g_frames->push_back(fnv(rgb.data(), rgb.size()));
    };
    // Every present draws, even of an unchanged picture.
    h.vsync_owns_cadence = [] { return 1; };
    return h;
}

// Whether `part` is `all` with some entries left out, in order.
bool subsequence(const std::vector<uint64_t>& part, const std::vector<uint64_t>& all)
{
    size_t j = 0;
    for (uint64_t v : part) {
        while (j < all.size() && all[j] != v)
            ++j;
        if (j++ >= all.size())
            return false;
    }
    return true;
}

uint64_t json_count(const std::string& json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? ~0ull : std::strtoull(json.c_str() + at + key.size() + 3, nullptr, 10);
}

TEST(GlRenderThread, RecordedStreamGivesTheSameVramAndFramesOffAndOnAtEveryLead)
{
    NEED_GL(w);
    std::vector<uint16_t> start;
    const std::vector<uint8_t> rec = record_scene(&start);
    ASSERT_GT(rec.size(), 16u);
    ASSERT_EQ(std::memcmp(rec.data(), "PSXGRR1", 8), 0);
    const size_t at = 16 + u32_at(rec, 12);
    const GlPresentHooks hooks = hash_hooks();
    gl_present_set_hooks(&hooks);
    const Result off = run(start, rec, at, 0);
    ASSERT_EQ(off.frames.size(), 12u);
    ASSERT_EQ(off.reads.size(), 3u);
    EXPECT_NE(off.vram, start);
    for (int pt : {0, 1})
    for (int lead : {1, 8}) {
        SCOPED_TRACE("max_frames " + std::to_string(lead) + " present thread " + std::to_string(pt));
        const Result on = run(start, rec, at, lead, pt);
        int n = 0;
        const std::string first = gl_test::first_difference(on.vram, off.vram, &n);
        EXPECT_EQ(n, 0) << first;
        EXPECT_TRUE(subsequence(on.frames, off.frames));
        EXPECT_EQ(on.frames.size() + json_count(on.json, "presents_stale"), off.frames.size()) << on.json;
        if (lead == 1) {
            EXPECT_EQ(on.frames, off.frames);
        }
        EXPECT_EQ(on.reads, off.reads);
        // The reads in the stream took the context and the next frame gave it back.
        EXPECT_NE(on.json.find("\"reason\":\"vram_read\""), std::string::npos) << on.json;
        EXPECT_EQ(on.json.find("\"records\":0,"), std::string::npos) << on.json;
        if (pt) {
            // Every drawn frame went to the present thread and was shown.
            EXPECT_EQ(json_count(on.pt_json, "submits"), on.frames.size()) << on.pt_json;
            EXPECT_GT(json_count(on.pt_json, "presents"), 0u) << on.pt_json;
            EXPECT_LE(json_count(on.pt_json, "presents"), on.frames.size()) << on.pt_json;
        }
    }
    gl_present_set_hooks(nullptr);
}

TEST(GlRenderThread, PresentThreadSlotsAreClampedAndOffStartsNone)
{
    const int cases[][3] = {{1, 1, 2}, {1, 9, 4}, {1, 3, 3}, {0, 2, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(gl_renderer_set_present_thread(c[0], c[1]), c[2]) << c[0] << " " << c[1];
    NEED_GL(w);
    std::vector<uint16_t> vram(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

// Queries the GPU core makes between draws are answered without taking
// the context; a present too big for the ring is drawn directly, not lost.
TEST(GlRenderThread, MirrorsAnswerAndAnOversizePresentIsDrawnDirectly)
{
    NEED_GL(w);
    std::vector<uint16_t> vram(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    ASSERT_EQ(gl_renderer_render_thread_start(0), 1);
    gr_set_draw_area(-5, 3, 2000, 100);
    gr_fill_rect(0, 0, 64, 64, 0x001F);
    int x1, y1, x2, y2;
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{0, 3, 1023, 100}));
    EXPECT_EQ(gr_scale(), 2);
    char json[4096];
    gl_renderer_render_thread_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"acquires\":0,"), std::string::npos) << json;

    static std::vector<uint32_t> big(2048 * 2048, 0xFF00FF00u);
    GlPresentHooks h{};
    h.ov_image = [](int slot, const uint32_t** px, int* ww, int* hh) {
        if (slot != 0)
            return 0;
        *px = big.data(), *ww = 2048, *hh = 2048;
        return 1;
    };
    gl_present_set_hooks(&h);
    const uint64_t swaps = gl_renderer_swaps_total();
    gl_renderer_present_vram(0, 0, 64, 64, 0, 1);
    EXPECT_EQ(gl_renderer_swaps_total(), swaps + 1);
    gl_renderer_render_thread_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"reason\":\"present_oversize\""), std::string::npos) << json;
    gl_present_set_hooks(nullptr);
    gl_renderer_render_thread_frame_boundary();
    gr_fill_rect(64, 0, 8, 8, 0x7C00);
    std::vector<uint16_t> out(16);
    gr_vram_transfer_out(60, 0, 8, 1, out.data());
    EXPECT_EQ(out[0], 0x001F);
    EXPECT_EQ(out[4], 0x7C00);
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

// The post-processing of a present runs where the present is replayed (the
// render thread); its settings, set from the main thread, borrow the context.
TEST(GlRenderThread, PostProcessingRunsOnTheRenderThreadAndItsSettingsBorrowTheContext)
{
    NEED_GL(w);
    // Outlives the window: its teardown reads the GPU picture back into it.
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    GlPresentHooks h{};
    h.vsync_owns_cadence = [] { return 1; };
    gl_present_set_hooks(&h);
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    const uint64_t before = gl_renderer_post_aa_passes();
    ASSERT_EQ(gl_renderer_set_post_aa(1), 1);
    char json[4096];
    gl_renderer_render_thread_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"reason\":\"post_aa"), std::string::npos) << json;
    for (int f = 0; f < 4; ++f) {
        gl_renderer_render_thread_frame_boundary();
        gr_fill_rect(0, 0, 64, 64, 0);
        for (int y = 0; y < 48; y += 4)
            gr_fill_rect(0, y, 8 + y, 4, (uint16_t)(0x7FFF - f));
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    }
    gl_renderer_render_thread_stop();
    const uint64_t ran = gl_renderer_post_aa_passes() - before;
    EXPECT_GE(ran, 1u);
    EXPECT_LE(ran, 4u);
    (void)gl_renderer_set_post_aa(0);
    gl_present_set_hooks(nullptr);
    gr_set_backend(GR_BACKEND_SOFTWARE);
}


// Each frame the render thread executes is measured once: published with
// its CPU (and, when the timer answered, GPU) time, or dropped when the
// main thread took the context in its middle. Frames are not measured
// while measurement is off.
TEST(GlRenderThread, FrameCostsAreMeasuredAndAFrameThatLostTheContextIsDropped)
{
    NEED_GL(w);
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    GlPresentHooks h{};
    h.vsync_owns_cadence = [] { return 1; };
    gl_present_set_hooks(&h);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    GlRthCosts c0{}, c1{}, c2{};
    gl_renderer_render_thread_costs(&c0);
    gl_renderer_render_thread_measure(1);
    auto frame = [](int f, bool read) {
        gr_fill_rect(0, 0, 320, 240, (uint16_t)(f * 0x0421));
        for (int k = 0; k < 200; ++k) {
            gr_draw_gouraud_triangle(k, 0, 0xFF0000u, 319 - k, 100, 0x00FF00u, k, 239, 0x0000FFu);
            if (read && k == 100)
                (void)gr_vram_read(5, 5);
        }
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
    };
    for (int f = 0; f < 10; ++f)
        frame(f, f == 5);
    gl_renderer_render_thread_measure(0);
    // Drained: the last frame end has been executed.
    std::vector<uint16_t> one(1);
    gr_vram_transfer_out(0, 0, 1, 1, one.data());
    gl_renderer_render_thread_costs(&c1);
    for (int f = 0; f < 3; ++f)
        frame(f, false);
    gr_vram_transfer_out(0, 0, 1, 1, one.data());
    gl_renderer_render_thread_costs(&c2);
    char json[4096];
    gl_renderer_render_thread_json(json, sizeof json);
    gl_renderer_render_thread_stop();
    gl_present_set_hooks(nullptr);
    gr_set_backend(GR_BACKEND_SOFTWARE);

    const uint64_t frames = c1.frames - c0.frames, dropped = c1.dropped - c0.dropped;
    EXPECT_EQ(dropped, 1u) << json;
    // Nine whole frames; GPU-timed ones still pending when the dropped one
    // ended were discarded with it.
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 9u);
    EXPECT_GT(c1.cpu_ns - c0.cpu_ns, 0u);
    EXPECT_GE(c1.cost_ns - c0.cost_ns, c1.cpu_ns - c0.cpu_ns);
    EXPECT_GE(c1.cost_ns - c0.cost_ns, c1.gpu_ns - c0.gpu_ns);
    EXPECT_LE(c1.gpu_frames - c0.gpu_frames, frames);
    if (c1.gpu_frames > c0.gpu_frames) {
        EXPECT_GT(c1.gpu_ns - c0.gpu_ns, 0u);
    }
    EXPECT_EQ(c2.frames, c1.frames) << "measured while measurement was off";
    EXPECT_EQ(c2.dropped, c1.dropped);
}


// Switching HD texture mode while the render thread runs takes the context
// first; in that mode a read is served from the render thread's published
// copy without a handover, wrapping at the VRAM edges, and equals what the
// software rasteriser draws.
TEST(GlRenderThread, HdTextureModeBorrowsTheContextAndItsReadsNeedNoHandover)
{
    NEED_GL(w);
    auto scene = [](int part) {
        if (part == 0) {
            gr_set_draw_area(0, 0, 1023, 511);
            gr_set_draw_offset(0, 0);
            gr_fill_rect(0, 0, 64, 32, 0x1234);
            return;
        }
        gr_fill_rect(1008, 496, 16, 16, 0x7C00);
        gr_fill_rect(0, 0, 16, 2, 0x03E0);
        gr_draw_flat_rect(4, 4, 20, 10, 0x001F);
        gr_draw_gouraud_triangle(100, 100, 0xFF0000u, 200, 120, 0x00FF00u, 150, 220, 0x0000FFu);
    };
    static std::vector<uint16_t> sw;
    sw.assign(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_init(sw.data());
    scene(0);
    scene(1);

    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    scene(0);
    gl_renderer_set_hd_texture_mode(1);
    char json[4096];
    gl_renderer_render_thread_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"reason\":\"hd_texture_mode\""), std::string::npos) << json;
    gl_renderer_render_thread_frame_boundary();  // gives the context back
    scene(1);
    std::vector<uint16_t> edge(8 * 4), all(1024 * 512);
    gr_vram_transfer_out(1020, 510, 8, 4, edge.data());
    gr_vram_transfer_out(0, 0, 1024, 512, all.data());
    gl_renderer_render_thread_json(json, sizeof json);
    const std::string after = json;
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_BACKEND_SOFTWARE);

    EXPECT_EQ(after.find("\"reason\":\"vram_transfer_out\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"held\":0,"), std::string::npos) << after;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(edge[(size_t)j * 8 + i], sw[(size_t)((510 + j) & 511) * 1024 + ((1020 + i) & 1023)])
                << "column " << i << " row " << j;
    EXPECT_EQ(edge[0], 0x7C00);
    EXPECT_EQ(edge[2 * 8 + 4], 0x03E0) << "wrapped to column 0, row 0";
    int n = 0;
    const std::string first = gl_test::first_difference(all, sw, &n);
    EXPECT_EQ(n, 0) << first;
}


// The console frame's display-rate timing travels with its present record:
// a frame recorded with a timing arms the in-between pictures on the
// render thread, one recorded after it without a new timing does not
// reuse the old one, whatever the main thread sets meanwhile.
TEST(GlRenderThread, DisplayRateTimingTravelsWithItsPresent)
{
    NEED_GL(w);
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    psx_presentation_gpu_set_display_rate([](void*, double) -> uint64_t { return 0; });
    psx_presentation_gpu_set_native_display_rate(1);
    gl_renderer_set_swap_interval(0);
    (void)gl_renderer_set_present_thread(1, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    if (!gl_renderer_present_thread_active()) {
        gl_renderer_render_thread_stop();
        GTEST_SKIP() << "no present thread on this GL";
    }
    uint64_t armed0 = 0, sub = 0, armed = 0;
    std::vector<uint16_t> one(1);
    auto frame = [&](int f, bool timed) {
        if (timed) {
            // A window long enough for a replay late on a loaded machine.
            const uint64_t now = rt_now_ns();
            gl_renderer_set_display_rate_timing(now, now + 8000000000ull, 40000000);
        }
        gr_fill_rect(0, 0, 64, 48, (uint16_t)(0x0421 * (f + 1)));
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        gl_renderer_render_thread_frame_boundary();
    };
    frame(0, false);
    gr_vram_transfer_out(0, 0, 1, 1, one.data());  // drained
    gl_renderer_render_thread_frame_boundary();
    presentation_display_counts(&armed0, &sub);
    const bool timed[8] = {true, false, false, true, true, false, true, false};
    int want = 0;
    for (int f = 0; f < 8; ++f) {
        frame(f + 1, timed[f]);
        want += timed[f];
    }
    gr_vram_transfer_out(0, 0, 1, 1, one.data());
    presentation_display_counts(&armed, &sub);
    char json[8192];
    gl_renderer_render_thread_json(json, sizeof json);
    const std::string report = json;
    gl_renderer_render_thread_stop();
    (void)gl_renderer_set_present_thread(0, 3);
    psx_presentation_gpu_set_display_rate(nullptr);
    psx_presentation_gpu_set_native_display_rate(0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    EXPECT_EQ(armed - armed0, (uint64_t)want);
    // The render-thread report ends with the present thread's, which ends
    // with the display-rate drops.
    EXPECT_NE(report.find("],\"present_thread\":{\"active\":1,"), std::string::npos) << report;
    EXPECT_EQ(json_count(report, "display_rate_armed"), armed) << report;
    const size_t drop = report.find(",\"display_rate_drop\":{\"expired_built\":");
    EXPECT_NE(drop, std::string::npos) << report;
    EXPECT_EQ(report.substr(report.size() - 2), "}}") << report;
}

// Projected triangles beside a wide target, some reaching into its
// margins and one crossing the near plane, between ordinary triangles:
// drawn directly, or recorded for the render thread and drawn there.
struct ProjectedRun {
    std::vector<uint16_t> vram;
    std::vector<uint32_t> wide;
    int supported = -1;
    std::string json;
};

ProjectedRun projected_scene(int thread)
{
    constexpr int kW = 428, kOff = 54;
    ProjectedRun r;
    std::vector<uint16_t> vram(1024 * 512, 0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            vram[(size_t)y * 1024 + 512 + x] = (uint16_t)(x >> 3 | (y >> 3) << 5 | ((x ^ y) & 31) << 10);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    gl_renderer_restage_vram_after_savestate();
    if (thread)
        EXPECT_EQ(gl_renderer_render_thread_start(2), 1);
    gr_set_draw_area(0, 0, 319, 239);
    gr_set_draw_offset(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    gr_set_texture_window(0);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_wide_configure(kW, kOff);
    gr_wide_set_target(0);
    r.supported = gl_renderer_projective_supported();
    const uint16_t page = 8 | (2 << 7);
    struct P {
        double sx, sy, z, u, v;
    };
    const P tris[][3] = {
        {{-40, 20, 1.5, 0, 0}, {150, 30, 4.0, 200, 10}, {10, 200, 2.0, 30, 180}},
        {{200, 10, 1.0, 10, 10}, {370, 60, 3.0, 250, 40}, {260, 230, 6.0, 120, 250}},
        {{100, 100, 0.5, 0, 0}, {220, 120, 5.0, 100, 0}, {140, 220, 3.0, 0, 100}},  // crosses z = 1
    };
    for (int k = 0; k < 3; ++k) {
        PSXProjectedVertex v[3];
        for (int i = 0; i < 3; ++i) {
            const P& p = tris[k][i];
            v[i] = {p.sx * p.z, p.sy * p.z, p.z, p.u, p.v, 0.5 + 0.1 * i, 0.5, 0.6 - 0.1 * k};
        }
        gl_renderer_draw_projected_triangle(v, page, 0, 0, k == 1, k == 2 ? 1 : -1, k != 1);
        gr_draw_flat_triangle(20 + 40 * k, 5, 60 + 40 * k, 5, 40 + 40 * k, 40, (uint16_t)(0x1F << (5 * k)));
    }
    if (thread) {
        char json[4096];
        gl_renderer_render_thread_json(json, sizeof json);
        r.json = json;
    }
    r.vram.assign(1024 * 512, 0);
    gr_vram_transfer_out(0, 0, 1024, 512, r.vram.data());
    r.wide.assign((size_t)kW * 240 * 4, 0);
    EXPECT_GT(gr_render_wide_display(r.wide.data(), 4 * kW * gr_scale(), 0, 0, 240), 0);
    gr_wide_configure(0, 0);
    if (thread)
        gl_renderer_render_thread_stop();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    return r;
}

TEST(GlRenderThread, ProjectedTrianglesAreRecordedAndDrawWhatTheDirectPathDraws)
{
    NEED_GL(w);
    const ProjectedRun direct = projected_scene(0);
    const ProjectedRun recorded = projected_scene(1);
    EXPECT_EQ(direct.supported, 1);
    // The main thread's copy of the wide target answers while recording.
    EXPECT_EQ(recorded.supported, 1);
    // No triangle took the context: every one went through the ring.
    EXPECT_EQ(recorded.json.find("projected"), std::string::npos) << recorded.json;
    EXPECT_EQ(recorded.json.find("\"acquires\":0,") != std::string::npos, true) << recorded.json;
    int n = 0;
    const std::string first = gl_test::first_difference(recorded.vram, direct.vram, &n);
    EXPECT_EQ(n, 0) << first;
    EXPECT_TRUE(recorded.wide == direct.wide);
    // The scene drew into the margins and the frame buffer.
    int margin = 0, centre = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 54; ++x)
            margin += (direct.wide[(size_t)y * 428 + x] & 0xFFFFFF) != 0;
        for (int x = 54; x < 374; ++x)
            centre += (direct.wide[(size_t)y * 428 + x] & 0xFFFFFF) != 0;
    }
    EXPECT_GT(margin, 500);
    EXPECT_GT(centre, 10000);
}

// The same scene drawn directly in one fresh context after another, the
// tailored programs on: the CPU copy read back after each frame holds the
// whole picture every time. The read follows the pack draw into the raw
// target at once, with the frame's last batch still queued before it.
TEST(GlRenderThread, EveryFreshContextReadsBackTheWholeProjectedScene)
{
    if (!gl_test::display_ready(nullptr))
        GTEST_SKIP() << "no display for GL";
    glv_set_enabled(1);
    std::vector<uint16_t> first;
    for (int round = 0; round < 40; ++round) {
        gl_test::GlWindow w(2);
        ASSERT_TRUE(w.ok) << w.out;
        const ProjectedRun r = projected_scene(0);
        int drawn = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                drawn += r.vram[(size_t)y * 1024 + x] != 0;
        EXPECT_GT(drawn, 30000) << "round " << round;
        if (round == 0) {
            first = r.vram;
            continue;
        }
        int n = 0;
        const std::string where = gl_test::first_difference(r.vram, first, &n);
        EXPECT_EQ(n, 0) << "round " << round << ": " << where;
    }
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}


// In HD texture mode the CPU copy is the authority: stopping the render
// thread while it holds the context leaves its picture in the GPU core's
// array, though nothing read VRAM in between.
TEST(GlRenderThread, StoppingInHdTextureModePublishesTheRenderThreadsPicture)
{
    NEED_GL(w);
    auto scene = [] {
        gr_set_draw_area(0, 0, 1023, 511);
        gr_set_draw_offset(0, 0);
        gr_fill_rect(16, 16, 64, 32, 0x1234);
        gr_draw_flat_rect(40, 20, 30, 40, 0x001F);
        gr_draw_flat_triangle(100, 100, 200, 120, 150, 220, 0x7C00);
    };
    std::vector<uint16_t> sw(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_init(sw.data());
    scene();
    std::vector<uint16_t> vram(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    gl_renderer_restage_vram_after_savestate();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_set_hd_texture_mode(1);
    gl_renderer_render_thread_frame_boundary();  // the render thread holds the context
    scene();
    char json[4096];
    gl_renderer_render_thread_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"held\":0,"), std::string::npos) << json;
    gl_renderer_render_thread_stop();
    int n = 0;
    const std::string first = gl_test::first_difference(vram, sw, &n);
    EXPECT_EQ(n, 0) << first;
    gl_renderer_set_hd_texture_mode(0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

// The PGXP switches and reports change and read drawing state: they take
// the context from the render thread first.
TEST(GlRenderThread, PgxpSwitchesAndReportsTakeTheContext)
{
    NEED_GL(w);
    std::vector<uint16_t> vram(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const struct {
        const char* tag;
        void (*call)();
    } cases[] = {
        {"set_pgxp_depth", [] { gl_renderer_set_pgxp_depth(1); }},
        {"set_pgxp_color_perspective", [] { gl_renderer_set_pgxp_color_perspective(0); }},
        {"set_pgxp_seam", [] { gl_renderer_set_pgxp_seam(0); }},
        {"set_pgxp_depth_threshold", [] { gl_renderer_set_pgxp_depth_threshold(4096.0f); }},
        {"pgxp_depth_clear_reasons", [] {
             uint64_t r[5];
             gl_renderer_pgxp_depth_clear_reasons(r);
         }},
        {"pgxp_render_stats", [] { gl_renderer_pgxp_render_stats(nullptr, nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        gl_renderer_render_thread_frame_boundary();  // the render thread holds it again
        c.call();
        char json[4096];
        gl_renderer_render_thread_json(json, sizeof json);
        EXPECT_NE(std::string(json).find(std::string("\"reason\":\"") + c.tag + "\""), std::string::npos)
            << c.tag << " " << json;
    }
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

// Wide triangle recoveries are noted on the drawing thread, where the wide
// target they count against is current: recorded, in order.
TEST(GlRenderThread, WideTriangleRecoveriesAreRecorded)
{
    NEED_GL(w);
    std::vector<uint16_t> vram(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    const uint64_t before_all = gl_renderer_wide_triangle_recovery_count();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gr_wide_configure(428, 54);
    gr_wide_set_target(0);
    char json[4096];
    gl_renderer_render_thread_json(json, sizeof json);
    const uint64_t before = json_count(json, "records");
    for (int r : {1, 0, 1, 1})
        gl_renderer_note_wide_triangle_recovery(r);
    gl_renderer_render_thread_json(json, sizeof json);
    EXPECT_EQ(json_count(json, "records"), before + 4) << json;
    EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), before_all + 3);
    gr_wide_configure(0, 0);
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

}  // namespace
