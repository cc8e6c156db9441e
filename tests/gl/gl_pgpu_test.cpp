// The presentation GPU's snapshot references and versions and its input
// checks on llvmpipe (the pictures themselves: pgpu_check.py).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_display_rate.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgpu.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "host_sdl.h"
#include "gpu/gpu_render_backend.h"

using namespace gl_test;

namespace {

// GTEST_SKIP returns from the enclosing function, so this must be expanded in the test body
// itself, not in a helper, and ahead of GlWindow, which the tests build only once a display is
// known to exist. The do/while makes it one statement.
#define NEED_DISPLAY()                                    \
    do {                                                  \
        std::string why;                                  \
        if (!display_ready(&why))                         \
            GTEST_SKIP() << "no display for GL: " << why; \
    } while (0)

// The two arrays that one render call takes. A triangle picks its material by index through
// resource, so the order in which materials are pushed matters.
struct Scene {
    std::vector<PsxPresentationTriangle> tri;
    std::vector<PsxPresentationMaterial> mat;
};

// Builds the smallest scene the renderer accepts: a right triangle with legs of 32 whose uv equals
// its position. Passing 0 gives an untextured triangle that needs no snapshot. The input test
// starts from this valid scene and breaks one field at a time.
Scene one_triangle(uint64_t texture)
{
    Scene s;
    PsxPresentationMaterial m{};
    m.texture_version = texture;
    m.flags = texture ? 1u : 0u;
    // Bits 0-3 give the page's x in steps of 64 words, so 10 means x = 640. The 2 in bits 7-8
    // selects direct 15-bit texels, so no palette is looked up.
    m.texpage = 10 | (2 << 7);
    // -1 means no semi-transparency. Blending modes start at 0, and 4 is already refused, so the
    // zero left by the initialiser would have selected a mode.
    m.semi = -1;
    // The clip is x0, y0, x1, y1 with inclusive ends: 1023 and 511 cover all of VRAM, while 1024
    // or 512 is refused. The zeroed x0 and y0 are already right.
    m.clip[2] = 1023, m.clip[3] = 511;
    m.uv_limits[2] = m.uv_limits[3] = 255;
    s.mat.push_back(m);
    PsxPresentationTriangle t{};
    const double xy[3][2] = {{0, 0}, {32, 0}, {0, 32}};
    for (int k = 0; k < 3; ++k) {
        t.vertices[k].x = xy[k][0];
        t.vertices[k].y = xy[k][1];
        t.vertices[k].uv[0] = (float)xy[k][0];
        t.vertices[k].uv[1] = (float)xy[k][1];
        // 128 is the neutral factor for a textured pixel, so texels keep their own colour. The
        // fourth component stays at 0 but is still checked for being finite.
        for (int c = 0; c < 3; ++c)
            t.vertices[k].color[c] = 128;
    }
    // resource is left at 0, which is the one material pushed above.
    s.tri.push_back(t);
    return s;
}

// Returns 1 when the scene was accepted and 0 when it was refused. The counts come from the
// vectors, so tests of wrong counts have to call the renderer directly.
int render(const Scene& s) { return psx_presentation_gpu_render(s.tri.data(), (uint32_t)s.tri.size(), s.mat.data(), (uint32_t)s.mat.size()); }

// Follows one snapshot through its references, then through a change of VRAM, a full pool and a
// render transaction. The steps build on each other: the ids taken early are still held when the
// pool is filled.
TEST(GlPresentationGpu, SnapshotReferencesAndVersions)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> v(1024 * 512, 0x1234);
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    // No VRAM change between two snapshots: the same id, two references.
    const uint64_t a = psx_presentation_gpu_snapshot();
    ASSERT_NE(a, 0u);
    EXPECT_EQ(psx_presentation_gpu_snapshot(), a);
    // The two snapshot calls left two references. This release leaves one, the retain below
    // succeeds and makes it two again, and the two releases after it reach zero, from where retain
    // answers 0.
    psx_presentation_gpu_release(a);
    EXPECT_EQ(psx_presentation_gpu_retain(a), 1) << "one reference left";
    psx_presentation_gpu_release(a);
    psx_presentation_gpu_release(a);
    EXPECT_EQ(psx_presentation_gpu_retain(a), 0) << "released for good";
    // VRAM still unchanged: the released copy is taken up again.
    const uint64_t b = psx_presentation_gpu_snapshot();
    // The count had dropped to zero, but the slot still held a copy of the present VRAM, so the
    // same id comes back, now with one reference.
    EXPECT_EQ(b, a);
    // The copy keeps what VRAM held when it was taken; a new copy has a new id.
    std::vector<uint16_t> other(64 * 64, 0x7FFF);
    // Writing through the backend is what marks VRAM as changed. Without a write, the next
    // snapshot would share the copy that b names.
    GL_BACKEND.vram_transfer_in(0, 0, 64, 64, other.data());
    const uint64_t c = psx_presentation_gpu_snapshot();
    ASSERT_NE(c, 0u);
    EXPECT_NE(c, b);
    std::vector<uint16_t> words(1024 * 512);
    // b was taken before the transfer and must still show the old word at (0, 0), although VRAM
    // itself now holds 0x7FFF there.
    ASSERT_EQ(psx_presentation_gpu_snapshot_read_vram(b, words.data()), 1);
    EXPECT_EQ(words[0], 0x1234);
    ASSERT_EQ(psx_presentation_gpu_snapshot_read_vram(c, words.data()), 1);
    EXPECT_EQ(words[0], 0x7FFF);
    // Word 64 is the first one to the right of the 64-wide block, so the new copy must still show
    // the original fill here.
    EXPECT_EQ(words[64], 0x1234);
    // The pool holds 16 referenced copies; a 17th different one is refused.
    std::vector<uint64_t> held = {b, c};
    // b and c already take two slots, so 14 more make 16. Each round writes a new value, 1 to 14,
    // at (0, 0), because an unchanged VRAM would only add a reference to an existing copy.
    for (int i = 0; i < 14; ++i) {
        other[0] = (uint16_t)(i + 1);
        GL_BACKEND.vram_transfer_in(0, 0, 1, 1, other.data());
        const uint64_t id = psx_presentation_gpu_snapshot();
        EXPECT_NE(id, 0u) << i;
        held.push_back(id);
    }
    // This value differs from those written before, so the request cannot share a held copy and
    // needs a slot of its own, of which none is left.
    other[0] = 0x4444;
    GL_BACKEND.vram_transfer_in(0, 0, 1, 1, other.data());
    EXPECT_EQ(psx_presentation_gpu_snapshot(), 0u) << "all 16 slots referenced";
    // Emptying the pool first matters for the next check: a refusal there can then come only from
    // the active transaction and not from a lack of slots.
    for (uint64_t id : held)
        psx_presentation_gpu_release(id);
    // Inside a render transaction VRAM holds drawing that is rolled back:
    // no copy is taken of it.
    other[0] = 0x5555;
    GL_BACKEND.vram_transfer_in(0, 0, 1, 1, other.data());
    // The flag is a global of the renderer, so it has to be cleared again here. The last snapshot
    // succeeds with the same VRAM, which shows that the flag alone caused the refusal.
    s_pass_active = 1;
    EXPECT_EQ(psx_presentation_gpu_snapshot(), 0u);
    s_pass_active = 0;
    EXPECT_NE(psx_presentation_gpu_snapshot(), 0u);
}

// Establishes a good output with version v1, then feeds in scenes with one bad value each and
// expects both a refusal and an untouched output. Bad counts, an empty clip and the read-back
// limits follow.
TEST(GlPresentationGpu, InputsAreCheckedBeforeUse)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> v(1024 * 512, 0x0421);
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    const uint64_t snap = psx_presentation_gpu_snapshot();
    ASSERT_NE(snap, 0u);
    // 0 is the version that stands for no output, so real versions have to start above it.
    EXPECT_EQ(psx_presentation_gpu_output_version(), 0u) << "nothing rendered yet";
    // An empty list clears the output and still makes a new version.
    ASSERT_EQ(psx_presentation_gpu_render(nullptr, 0, nullptr, 0), 1);
    // Null arrays are accepted here because both counts are 0. The same null triangle pointer with
    // a count of 1 is refused further down.
    const uint64_t v0 = psx_presentation_gpu_output_version();
    EXPECT_NE(v0, 0u);
    ASSERT_EQ(render(one_triangle(snap)), 1);
    const uint64_t v1 = psx_presentation_gpu_output_version();
    EXPECT_GT(v1, v0);
    // Readiness depends on the GPU having finished. Waiting here makes the answer for v1 certain
    // instead of a matter of timing.
    p_glFinish();
    EXPECT_EQ(psx_presentation_gpu_output_ready(v1), 1);
    EXPECT_EQ(psx_presentation_gpu_output_ready(v0), 0) << "an older version";

    // Each row spoils a single field of a valid scene, mostly by the smallest step past its limit,
    // so a refusal can be put down to that field. The lambdas capture nothing, which lets them
    // convert to plain function pointers. For colour depth, the page already holds 2 in bits 7-8,
    // and or-ing in 3 gives 3.
    struct Row {
        const char* what;
        void (*spoil)(Scene&);
    } rows[] = {
        {"material index past the array", [](Scene& s) { s.tri[0].resource = 1; }},
        {"semi 4", [](Scene& s) { s.mat[0].semi = 4; }},
        {"filter 4", [](Scene& s) { s.mat[0].filter = 4; }},
        {"flag bit 5", [](Scene& s) { s.mat[0].flags |= 32; }},
        {"texture window bit 20", [](Scene& s) { s.mat[0].texture_window = 1u << 20; }},
        {"clip x1 1024", [](Scene& s) { s.mat[0].clip[2] = 1024; }},
        {"clip y1 512", [](Scene& s) { s.mat[0].clip[3] = 512; }},
        {"negative clip x0", [](Scene& s) { s.mat[0].clip[0] = -1; }},
        {"uv limit 256", [](Scene& s) { s.mat[0].uv_limits[1] = 256; }},
        {"unknown snapshot", [](Scene& s) { s.mat[0].texture_version = 999999; }},
        {"colour depth 3", [](Scene& s) { s.mat[0].texpage |= 3 << 7; }},
        {"palette x 1024", [](Scene& s) { s.mat[0].clut_x = 1024; }},
        {"palette y 512", [](Scene& s) { s.mat[0].clut_y = 512; }},
        {"x not finite", [](Scene& s) { s.tri[0].vertices[1].x = 1.0 / 0.0; }},
        {"y above 1e7", [](Scene& s) { s.tri[0].vertices[1].y = 1.5e7; }},
        {"negative weight", [](Scene& s) { s.tri[0].vertices[2].reciprocal_z = -1; }},
        {"uv not finite", [](Scene& s) { s.tri[0].vertices[0].uv[1] = 0.0f / 0.0f; }},
        {"colour not finite", [](Scene& s) { s.tri[0].vertices[0].color[3] = 1.0f / 0.0f; }},
    };
    for (const Row& r : rows) {
        // A fresh scene for each row keeps one row's damage out of the next, where it would cause
        // a refusal for the wrong reason.
        Scene s = one_triangle(snap);
        r.spoil(s);
        EXPECT_EQ(render(s), 0) << r.what;
        // The version must still be v1, so validation has to finish before the output is cleared
        // or given a new number.
        EXPECT_EQ(psx_presentation_gpu_output_version(), v1) << r.what << ": nothing changed";
    }
    // Counts past 262,144 triangles or 65,536 materials, before any is read.
    Scene s = one_triangle(snap);
    // Both counts are one past their limit while the arrays hold a single element each. The count
    // has to be refused first, since walking the arrays would run past their ends.
    EXPECT_EQ(psx_presentation_gpu_render(s.tri.data(), 262145, s.mat.data(), 1), 0);
    EXPECT_EQ(psx_presentation_gpu_render(s.tri.data(), 1, s.mat.data(), 65537), 0);
    EXPECT_EQ(psx_presentation_gpu_render(nullptr, 1, s.mat.data(), 1), 0);
    // An empty clip is no error: the triangle is skipped.
    s.mat[0].clip[2] = -1;
    // The clip now runs from x0 = 5 to x1 = -1 and is empty. A negative x1 is allowed, whereas a
    // negative x0 was refused above. The call still succeeds and clears the output.
    s.mat[0].clip[0] = 5;
    EXPECT_EQ(render(s), 1);
    // Read-back bounds: the area inside VRAM, the capacity whole.
    std::vector<uint8_t> px(32 * 32 * 4);
    // The area needs 32 * 32 * 4 = 4096 bytes, so 4095 is refused. In the next call the buffer is
    // large enough, but 1000 + 32 = 1032 passes the right edge of VRAM at 1024.
    EXPECT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size() - 1, 0, 0, 32, 32), 0);
    EXPECT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 1000, 0, 32, 32), 0);
    EXPECT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 2147483600, 0, 32, 32), 0);
    EXPECT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 0, 2147483600, 32, 32), 0);
    EXPECT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 0, 0, 32, 32), 1);
    // Pixel 33 of a 32-wide picture is (1, 1), and byte 3 is its alpha. The point lies inside the
    // triangle, so it would not be 0 had the triangle been drawn.
    EXPECT_EQ(px[4 * 33 + 3], 0) << "the skipped triangle left the output transparent";
    psx_presentation_gpu_release(snap);
}

}  // namespace

namespace {

// Settings and a call counter shared between the test and the provider callbacks. The test sets
// them before each present; a crop width of 0 means that the requested width is echoed.
int s_provider_calls, s_provider_answer = 1, s_provider_crop_w = 64;

// Answers whether a picture exists for the requested area and reports which area that picture
// covers. The crop is filled in even when the answer is 0, so the answer alone must decide in that
// case.
int provider(void*, int x, int y, int w, int h, int, int crop[4])
{
    ++s_provider_calls;
    crop[0] = x, crop[1] = y, crop[2] = s_provider_crop_w ? s_provider_crop_w : w, crop[3] = h;
    return s_provider_answer;
}

// Makes the console image red and the rendered output green, so one pixel of the captured present
// tells which of the two was shown.
TEST(GlPresentationGpu, ProviderPictureReplacesTheConsoleImage)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> v(1024 * 512, 0x001F);  // VRAM all red
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    // The output: a green untextured quad over the display area (0, 0, 64, 48).
    Scene s;
    PsxPresentationMaterial m{};
    m.semi = -1;
    m.clip[2] = 1023, m.clip[3] = 511;
    s.mat.push_back(m);
    // Two triangles share the diagonal from (64, 0) to (0, 48) and together fill the 64 x 48 area.
    const double q[2][3][2] = {{{0, 0}, {64, 0}, {0, 48}}, {{64, 0}, {64, 48}, {0, 48}}};
    for (const auto& t3 : q) {
        PsxPresentationTriangle t{};
        for (int k = 0; k < 3; ++k) {
            t.vertices[k].x = t3[k][0];
            t.vertices[k].y = t3[k][1];
            // Only green is set. The full 255 is read back as 248, because the picture carries
            // five bits per channel: 255 >> 3 = 31, and 31 * 8 = 248.
            t.vertices[k].color[1] = 255;
        }
        s.tri.push_back(t);
    }
    ASSERT_EQ(render(s), 1);
    psx_presentation_gpu_set_provider(provider, nullptr);
    // Expected results per provider answer: kind 2 is a provider picture and kind 0 the console
    // image. In the last row the provider says yes, but its crop is 32 wide where 64 was asked
    // for, so the console image is kept.
    struct Row {
        const char* what;
        int answer, crop_w, kind, g, r;
    } rows[] = {
        {"provider picture", 1, 64, 2, 248, 0},
        {"provider has none", 0, 64, 0, 0, 248},
        {"crop of another size", 1, 32, 0, 0, 248},
    };
    for (const Row& r : rows) {
        s_provider_answer = r.answer;
        s_provider_crop_w = r.crop_w;
        s_provider_calls = 0;
        // Starts a new capture of one picture, so index 0 below belongs to this row and index 1
        // must be empty.
        psx_present_seq_start(1);
        gl_renderer_invalidate_present();  // an unchanged console image is not presented again
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
        EXPECT_EQ(s_provider_calls, 1) << r.what;
        ASSERT_EQ(psx_present_seq_count(), 1) << r.what;
        int sw = 0, sh = 0, kind = -1;
        uint64_t t = 0;
        const uint8_t* px = psx_present_seq_get(0, &sw, &sh, &kind, &t);
        ASSERT_NE(px, nullptr) << r.what;
        EXPECT_EQ(sw, 64);
        EXPECT_EQ(sh, 48);
        EXPECT_EQ(kind, r.kind) << r.what;
        // Pixel (10, 10) lies well inside the quad. Its bytes start at (10 * 64 + 10) * 4 = 2600
        // in RGBA order, so green is at 2601.
        EXPECT_EQ(px[(10 * 64 + 10) * 4 + 1], r.g) << r.what;
        EXPECT_EQ(px[(10 * 64 + 10) * 4 + 0], r.r) << r.what;
        EXPECT_EQ(psx_present_seq_get(1, &sw, &sh, &kind, &t), nullptr);
    }
    // The registration is global and would otherwise carry over into the tests that follow.
    psx_presentation_gpu_set_provider(nullptr, nullptr);
    // At most 32 pictures are captured.
    psx_present_seq_start(40);
    // 40 pictures were requested and 34 are presented, so both numbers lie above the limit. Index
    // 31 is then the last valid one, and the size, kind and time pointers may be null.
    for (int i = 0; i < 34; ++i) {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 64, 48, 0, 1);
    }
    EXPECT_EQ(psx_present_seq_count(), 32);
    EXPECT_EQ(psx_present_seq_get(32, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(psx_present_seq_get(31, nullptr, nullptr, nullptr, nullptr), nullptr);
}

int s_wide_area[4];

// Answers like the other provider and also records the requested area, so the test can check that
// the whole wide area was asked for, margins included.
int wide_provider(void*, int x, int y, int w, int h, int, int crop[4])
{
    ++s_provider_calls;
    s_wide_area[0] = x, s_wide_area[1] = y, s_wide_area[2] = w, s_wide_area[3] = h;
    crop[0] = x, crop[1] = y, crop[2] = s_provider_crop_w ? s_provider_crop_w : w, crop[3] = h;
    return s_provider_answer;
}

// The native-wide present asks the provider for the whole wide area: its
// picture replaces the wide surface's (path 6), unless the provider only
// watches wide frames for display-rate pictures, when the wide surface is
// shown all the same (path 1).
TEST(GlPresentationGpu, ProviderPictureReplacesTheWideImage)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    static std::vector<uint16_t> v;
    v.assign(1024 * 512, 0x001F);  // VRAM all red
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    // 80 is the 64-wide frame buffer plus a margin of 8 on both sides.
    constexpr int kWide = 80, kMargin = 8;
    // The wide surface: blue over the frame buffer (0, 0, 64, 48) and its margins.
    GL_BACKEND.wide_configure(kWide, kMargin);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.set_draw_area(0, 0, 63, 47);
    // The rectangle runs from x = -8 to 71 and so covers both margins, although the draw area ends
    // at 0 and 63. It reaches the wide surface because that is the target until
    // wide_disable_target.
    GL_BACKEND.draw_flat_rect(-kMargin, 0, kWide, 48, 0x7C00);
    GL_BACKEND.wide_disable_target();
    // The output: green over (0, 0, 80, 48).
    Scene s;
    PsxPresentationMaterial m{};
    m.semi = -1;
    m.clip[2] = 1023, m.clip[3] = 511;
    s.mat.push_back(m);
    const double q[2][3][2] = {{{0, 0}, {kWide, 0}, {0, 48}}, {{kWide, 0}, {kWide, 48}, {0, 48}}};
    for (const auto& t3 : q) {
        PsxPresentationTriangle t{};
        for (int k = 0; k < 3; ++k) {
            t.vertices[k].x = t3[k][0];
            t.vertices[k].y = t3[k][1];
            t.vertices[k].color[1] = 255;
        }
        s.tri.push_back(t);
    }
    ASSERT_EQ(render(s), 1);
    psx_presentation_gpu_set_provider(wide_provider, nullptr);
    struct Row {
        const char* what;
        int answer, crop_w, wide_rate, path, kind, g, b;
    } rows[] = {
        {"provider picture", 1, kWide, 0, 6, 2, 248, 0},
        {"provider has none", 0, kWide, 0, 1, 0, 0, 248},
        {"crop of another size", 1, 64, 0, 1, 0, 0, 248},
        {"wide display rate: seen, not shown", 1, kWide, 1, 1, 0, 0, 248},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        s_provider_answer = r.answer;
        s_provider_crop_w = r.crop_w;
        s_provider_calls = 0;
        if (r.wide_rate) {
            // The wide request counts only with a display-rate callback in place, so one is
            // registered that answers 0, meaning no picture. Taking it away below also ends the
            // request.
            psx_presentation_gpu_set_display_rate([](void*, double) -> uint64_t { return 0; });
            psx_presentation_gpu_set_wide_display_rate(1);
            ASSERT_EQ(psx_presentation_gpu_wide_display_rate_requested(), 1);
        }
        psx_present_seq_start(1);
        gl_renderer_invalidate_present();
        // The total before the present is the index the next event will get, so the event read
        // back is this row's own.
        const uint64_t seq = gl_renderer_pres_total();
        EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 48, 0), 1);
        EXPECT_EQ(s_provider_calls, 1);
        EXPECT_EQ((std::vector<int>(s_wide_area, s_wide_area + 4)), (std::vector<int>{0, 0, kWide, 48}));
        GlPresEvent e{};
        ASSERT_EQ(gl_renderer_pres_get(seq, &e), 1);
        EXPECT_EQ(e.path, r.path);
        EXPECT_EQ(e.w, kWide);
        ASSERT_EQ(psx_present_seq_count(), 1);
        int sw = 0, sh = 0, kind = -1;
        uint64_t t = 0;
        const uint8_t* px = psx_present_seq_get(0, &sw, &sh, &kind, &t);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(sw, kWide);
        EXPECT_EQ(sh, 48);
        EXPECT_EQ(kind, r.kind);
        // x = 4 lies in the left margin, which is 8 wide, so this shows that the picture covers
        // the margins too and not just the frame buffer.
        EXPECT_EQ(px[(10 * kWide + 4) * 4 + 1], r.g);
        EXPECT_EQ(px[(10 * kWide + 4) * 4 + 2], r.b);
        if (r.wide_rate) {
            psx_presentation_gpu_set_display_rate(nullptr);
            EXPECT_EQ(psx_presentation_gpu_wide_display_rate_requested(), 0);
        }
    }
    psx_presentation_gpu_set_provider(nullptr, nullptr);
    // Turns the wide surface off again, since the backend is shared with later tests.
    GL_BACKEND.wide_configure(0, 0);
}

}  // namespace

#include "gl/gl_rthread.h"

namespace {

// Counting the calls, and not just storing the id, reveals a callback that never came as well as
// one that came twice. The object must stay alive until the callback has run.
struct Got {
    int calls = 0;
    uint64_t id = 0;
};

// The id arrives with a reference that now belongs to the receiver, which is why the test releases
// what it was given.
void got_snapshot(void* user, uint64_t id)
{
    Got* g = static_cast<Got*>(user);
    ++g->calls;
    g->id = id;
}

TEST(GlPresentationGpu, AsynchronousSnapshots)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> v(1024 * 512, 0x2222);
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(psx_presentation_gpu_snapshot_async(nullptr, nullptr), 0);
    // No render thread: the callback comes at once.
    Got g;
    ASSERT_EQ(psx_presentation_gpu_snapshot_async(got_snapshot, &g), 1);
    EXPECT_EQ(g.calls, 1);
    ASSERT_NE(g.id, 0u);
    // A history snapshot replacing another is a copy of its own pool.
    Got h;
    // 0 means there is no earlier history snapshot to give back. VRAM is the same as for g, so the
    // differing id shows that the two pools do not share copies.
    ASSERT_EQ(psx_presentation_gpu_history_replace_async(0, got_snapshot, &h), 1);
    ASSERT_NE(h.id, 0u);
    EXPECT_NE(h.id, g.id);
    Got h2;
    // The call takes over the reference to h.id and gives it back to the pool. That is why only
    // h2.id is released at the end.
    ASSERT_EQ(psx_presentation_gpu_history_replace_async(h.id, got_snapshot, &h2), 1);
    EXPECT_EQ(h2.id, h.id) << "VRAM unchanged: the released copy is taken up again";
    std::vector<uint16_t> words(1024 * 512);
    ASSERT_EQ(psx_presentation_gpu_snapshot_read_vram(h2.id, words.data()), 1);
    EXPECT_EQ(words[5000], 0x2222);
    // With the render thread recording: through its ring, on its thread.
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    Got r;
    ASSERT_EQ(psx_presentation_gpu_snapshot_async(got_snapshot, &r), 1);
    // Stopping the thread lets the queued request finish. Reading r before this point would race
    // with the callback.
    gl_renderer_render_thread_stop();
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.id, g.id) << "still the same VRAM";
    // g.id and r.id are the same number but stand for two references, so both are released.
    psx_presentation_gpu_release(g.id);
    psx_presentation_gpu_release(r.id);
    psx_presentation_gpu_release(h2.id);
}

}  // namespace

namespace {

TEST(GlPresentationGpu, RenderLeavesTheGlStateAsItWas)
{
    NEED_DISPLAY();
    GlWindow w(2);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> v(1024 * 512, 0x7C00);
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    const uint64_t snap = psx_presentation_gpu_snapshot();
    ASSERT_NE(snap, 0u);
    Scene s = one_triangle(snap);
    s.mat[0].semi = 1;  // both passes, blending on
    s.mat[0].flags |= 8;  // and the mask check
    // The values from here on differ from what drawing would need or from GL's defaults, so a
    // state that render changes and does not put back shows up in the queries below.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(3, 4, 50, 60);
    p_glViewport(1, 2, 30, 40);
    p_glDisable(GL_BLEND);
    p_glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    p_glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 8);
    ASSERT_EQ(render(s), 1);
    // fb starts at -1 because the expected binding is 0: a query that wrote nothing must not pass.
    GLint box[4], vp[4], align = 0, src = 0, fb = -1;
    p_glGetIntegerv(GL_SCISSOR_BOX, box);
    p_glGetIntegerv(GL_VIEWPORT, vp);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    p_glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
    EXPECT_TRUE(p_glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(p_glIsEnabled(GL_BLEND));
    EXPECT_FALSE(p_glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(box[0], 3);
    EXPECT_EQ(box[3], 60);
    EXPECT_EQ(vp[0], 1);
    EXPECT_EQ(vp[3], 40);
    EXPECT_EQ(align, 8);
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(fb, 0);
    GLint cc[4];
    p_glGetIntegerv(GL_COLOR_CLEAR_VALUE, cc);
    // An integer query of a colour maps 1.0 to 2147483647, so the green clear value of 0.5 comes
    // back as about half of that.
    EXPECT_NEAR((double)cc[1] / 2147483647.0, 0.5, 1e-3);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glDisable(GL_SCISSOR_TEST);
    // At scale 2 the read-back is the 1x area: the triangle's first texel row.
    std::vector<uint8_t> px(8 * 8 * 4);
    // The buffer has room for 8 x 8 pixels although the area is 16 x 16 at this scale, so the
    // read-back has to reduce it.
    ASSERT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 0, 0, 8, 8), 1);
    EXPECT_EQ(px[0], 0) << "red 0";
    EXPECT_EQ(px[2], 248) << "blue 31";
    psx_presentation_gpu_release(snap);
}

// Squares of two triangles of opposite windings, drawn in order: the first
// sets the mask bit, the second checks it, so the second shows only where
// the first is not. Each square is drawn once as (front, back) and once as
// (back, front); the pixels are the same, region by region. The caller's
// front and back stencil states, set apart beforehand, come back apart.
void add_square(Scene* s, int x0, int y0, int size, bool flip, uint32_t flags, float r, float g, float b)
{
    PsxPresentationMaterial m{};
    m.flags = flags;
    m.semi = -1;
    m.clip[2] = 1023, m.clip[3] = 511;
    m.uv_limits[2] = m.uv_limits[3] = 255;
    s->mat.push_back(m);
    const double x1 = x0 + size, y1 = y0 + size;
    // (x0,y0) (x1,y0) (x0,y1) winds one way, (x1,y0) (x0,y1) (x1,y1) the other.
    const double tris[2][3][2] = {{{(double)x0, (double)y0}, {x1, (double)y0}, {(double)x0, y1}},
                                  {{x1, (double)y0}, {(double)x0, y1}, {x1, y1}}};
    for (int k = 0; k < 2; ++k) {
        PsxPresentationTriangle t{};
        // The square's own material was pushed just above, so its index is the last one.
        t.resource = (uint32_t)s->mat.size() - 1;
        for (int v = 0; v < 3; ++v) {
            // Taking the corners as 2, 1, 0 reverses the winding of both triangles while covering
            // the same pixels.
            const int at = flip ? 2 - v : v;
            t.vertices[v].x = tris[k][at][0];
            t.vertices[v].y = tris[k][at][1];
            t.vertices[v].reciprocal_z = 1;
            t.vertices[v].color[0] = r, t.vertices[v].color[1] = g, t.vertices[v].color[2] = b;
        }
        s->tri.push_back(t);
    }
}

TEST(GlPresentationGpu, BothWindingsDrawAlikeAndBothStencilFacesSurvive)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> v(1024 * 512, 0);
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    Scene s;
    // Left pair: the setter's triangles wound (front, back); right pair flipped.
    add_square(&s, 0, 0, 32, false, 4, 248, 0, 0);
    // Flag 4 sets the mask bit and flag 8 checks it. The squares overlap at 16 to 31 on both axes,
    // and these 16 x 16 pixels must stay red. The other pair repeats this 64 pixels to the right
    // with the windings exchanged.
    add_square(&s, 16, 16, 32, true, 8, 0, 248, 0);
    add_square(&s, 64, 0, 32, true, 4, 248, 0, 0);
    add_square(&s, 80, 16, 32, false, 8, 0, 248, 0);

    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    using FuncFn = void (*)(GLenum, GLenum, GLint, GLuint);
    using MaskFn = void (*)(GLenum, GLuint);
    using OpFn = void (*)(GLenum, GLenum, GLenum, GLenum);
    const auto func = reinterpret_cast<FuncFn>(host_sdl_gl_get_proc_address("glStencilFuncSeparate"));
    const auto mask = reinterpret_cast<MaskFn>(host_sdl_gl_get_proc_address("glStencilMaskSeparate"));
    const auto op = reinterpret_cast<OpFn>(host_sdl_gl_get_proc_address("glStencilOpSeparate"));
    // The entry points are looked up by name at run time, so they are checked before the first
    // call through them.
    ASSERT_TRUE(func && mask && op);
    // Front and back differ in all seven settings, so restoring both faces from the values of one
    // would be noticed.
    func(GL_FRONT, GL_LEQUAL, 5, 0x3F);
    func(GL_BACK, GL_GREATER, 9, 0x0F);
    mask(GL_FRONT, 0xF0);
    mask(GL_BACK, 0x3C);
    op(GL_FRONT, GL_ZERO, GL_INCR, GL_REPLACE);
    op(GL_BACK, GL_INVERT, GL_DECR_WRAP, GL_INCR_WRAP);
    // Reads seven front values followed by the same seven for the back, so entry i + 7 is the back
    // counterpart of entry i.
    auto faces = []() {
        const GLenum q[14] = {GL_STENCIL_FUNC,           GL_STENCIL_REF,
                              GL_STENCIL_VALUE_MASK,     GL_STENCIL_WRITEMASK,
                              GL_STENCIL_FAIL,           GL_STENCIL_PASS_DEPTH_FAIL,
                              GL_STENCIL_PASS_DEPTH_PASS, GL_STENCIL_BACK_FUNC,
                              GL_STENCIL_BACK_REF,       GL_STENCIL_BACK_VALUE_MASK,
                              GL_STENCIL_BACK_WRITEMASK, GL_STENCIL_BACK_FAIL,
                              GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_PASS};
        std::vector<GLint> got(14);
        for (int i = 0; i < 14; ++i)
            p_glGetIntegerv(q[i], &got[i]);
        return got;
    };
    const std::vector<GLint> before = faces();
    // Entries 0 and 7 are the front and back functions. If they were equal, the setup would not
    // have taken effect and the comparison after render would prove little.
    ASSERT_NE(before[7], before[0]);
    ASSERT_EQ(render(s), 1);
    EXPECT_EQ(faces(), before);

    std::vector<uint8_t> px(128 * 64 * 4);
    ASSERT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 0, 0, 128, 64), 1);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) {
            // Folds the right pair onto the left one, so both are held to the same expected
            // picture.
            const int lx = x >= 64 ? x - 64 : x;
            const bool first = lx < 32 && y < 32;
            const bool second = lx >= 16 && lx < 48 && y >= 16 && y < 48;
            // Alpha follows the mask bit: (20, 20) lies in both squares and stays red with alpha
            // 255, while (40, 40) lies only in the second and is green with alpha 0.
            const uint8_t want[4] = {(uint8_t)(first ? 248 : 0), (uint8_t)(!first && second ? 248 : 0), 0,
                                     (uint8_t)(first ? 255 : 0)};
            const uint8_t* p = &px[((size_t)y * 128 + x) * 4];
            // Every differing pixel is counted, but only the first five are printed.
            if (std::memcmp(p, want, 4) != 0 && wrong++ < 5)
                ADD_FAILURE() << "(" << x << "," << y << ") " << (int)p[0] << " " << (int)p[1] << " " << (int)p[2]
                              << " " << (int)p[3];
        }
    EXPECT_EQ(wrong, 0);
    p_glStencilFunc(GL_ALWAYS, 0, 0xFF);
    p_glStencilMask(0xFF);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

}  // namespace

#include <chrono>
#include <thread>

#include "gl/gl_display_rate.h"
#include "gl/gl_pthread.h"
#include "gpu/render_thread.h"

namespace {

// Filled in by the display-rate callback while the threads run. It has no lock, so the test reads
// it only after the render thread has been stopped.
struct PrepareLog {
    int calls = 0;
    double last_alpha = 0;
};

// Draws one picture for the given alpha and returns its output version, or 0 when there is none to
// show. The untextured scene needs no snapshot.
uint64_t prepare_quad(void* user, double alpha)
{
    PrepareLog* log = static_cast<PrepareLog*>(user);
    ++log->calls;
    log->last_alpha = alpha;
    Scene s = one_triangle(0);
    if (!render(s))
        return 0;
    return psx_presentation_gpu_output_version();
}

int no_picture(void*, int, int, int, int, int, int*) { return 0; }

TEST(GlPresentationGpu, DisplayRatePicturesOnTheRenderThread)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> v(1024 * 512, 0x0010);
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    PrepareLog log;
    // This provider never has a picture, so the console image stays on screen. It is registered
    // for its user pointer, which prepare_quad receives too, as set_display_rate takes none.
    psx_presentation_gpu_set_provider(no_picture, &log);
    psx_presentation_gpu_set_display_rate(prepare_quad);
    // No vsync: a swap on the private X server does not wait for a refresh.
    gl_renderer_set_swap_interval(0);
    (void)gl_renderer_set_present_thread(1, 3);
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    // A first console frame brings the present thread's slots up.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_render_thread_frame_boundary();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    psx_presentation_gpu_set_native_display_rate(1);
    gl_renderer_invalidate_present();  // borrows the context until the next boundary
    gl_renderer_render_thread_frame_boundary();
    // The counters are running totals, so the checks compare against the values read here.
    uint64_t armed0 = 0, sub0 = 0;
    presentation_display_counts(&armed0, &sub0);
    // The console frame's window: 400 ms from now, pictures every 40 ms
    // (each may be 10 ms late). On a loaded machine the present thread can
    // still be busy with earlier swaps for a whole window, leaving no room
    // for a picture; such a frame drops them all, so the next console
    // frame opens a new window, for up to 30 s.
    uint64_t armed = 0, submitted = 0;
    int windows = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        const uint64_t now = rt_now_ns();
        gl_renderer_set_display_rate_timing(now, now + 400000000, 40000000);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
        ++windows;
        // The wait outlasts the 400 ms window, so the counts read next include what this window
        // produced.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        presentation_display_counts(&armed, &submitted);
    } while (submitted == sub0 && std::chrono::steady_clock::now() < give_up);
    // With anti-aliasing on, a console frame arms nothing: the pictures in
    // between would not be post-processed.
    // The first frame compiles the stage; the second is shown in time.
    gl_renderer_set_post_aa(1);
    uint64_t armed_aa = 0, armed_after = 0;
    for (int frame = 0; frame < 2; ++frame) {
        // Read again before each frame, so the comparison after the loop judges only the second
        // one.
        presentation_display_counts(&armed_aa, nullptr);
        const uint64_t now = rt_now_ns();
        gl_renderer_set_display_rate_timing(now, now + 400000000, 40000000);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    presentation_display_counts(&armed_after, nullptr);
    EXPECT_EQ(armed_after, armed_aa);
    gl_renderer_set_post_aa(0);
    gl_renderer_render_thread_stop();
    (void)gl_renderer_set_present_thread(0, 3);
    presentation_display_counts(&armed, &submitted);
    char drops[512];
    presentation_drop_json(drops, sizeof drops);
    // One window arms once. The anti-aliased frames are not in the expected sum, so this also
    // fails if either of them armed.
    EXPECT_EQ(armed, armed0 + (uint64_t)windows) << drops;
    EXPECT_GE(submitted, sub0 + 1) << drops;
    EXPECT_GE(log.calls, 1) << drops;
    EXPECT_GT(log.last_alpha, 0.5);
    EXPECT_LT(log.last_alpha, 1.0);
    psx_presentation_gpu_set_display_rate(nullptr);
    psx_presentation_gpu_set_native_display_rate(0);
    // log is a local of this test, so its address must not stay registered once the test returns.
    psx_presentation_gpu_set_provider(nullptr, nullptr);
}

}  // namespace
