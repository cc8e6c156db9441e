// The headset colour conversion on llvmpipe: a ramp of every 8-bit code
// drawn through openxr_color_draw into a float target and read back with
// glReadPixels follows the sRGB transfer function (IEC 61966-2-1) and the
// post gamma as computed in Python; the flip puts the source rows the
// other way up; the eye copy fails without a shown pair; the native-surface
// copy takes the window's picture rectangle as it is, or decoded to linear
// light for a linear swapchain image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gl/gl_render_pass.h"
#include "gl/gl_render_pass_diag.h"
#include "gl/gl_present.h"
#include "gl/gl_stereo.h"
#include "gl/gl_renderer.h"
#include "gl/gl_xr.h"
#include "gl_fixture.h"

using namespace gl_test;

namespace {

#define NEED_DISPLAY()                                    \
    do {                                                  \
        std::string why;                                  \
        if (!display_ready(&why))                         \
            GTEST_SKIP() << "no display for GL: " << why; \
    } while (0)

struct Target {
    GLuint tex = 0, fbo = 0;
    Target(int w, int h, GLint internal, GLenum type)
    {
        p_glGenTextures(1, &tex);
        p_glBindTexture(GL_TEXTURE_2D, tex);
        p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, GL_RGBA, type, nullptr);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        p_glGenFramebuffers(1, &fbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~Target()
    {
        p_glDeleteFramebuffers(1, &fbo);
        p_glDeleteTextures(1, &tex);
    }
};

// Source: row 0 the ramp 0..255 in red, 255..0 in green, blue 0 or 255 by
// parity; row 1 all 77.
GLuint ramp_texture()
{
    std::vector<uint8_t> px(256 * 2 * 4);
    for (int i = 0; i < 256; ++i) {
        uint8_t* p = &px[i * 4];
        p[0] = (uint8_t)i;
        p[1] = (uint8_t)(255 - i);
        p[2] = (uint8_t)(i & 1 ? 255 : 0);
        p[3] = 255;
        uint8_t* q = &px[(256 + i) * 4];
        q[0] = q[1] = q[2] = 77;
        q[3] = 255;
    }
    GLuint t = 0;
    p_glGenTextures(1, &t);
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

std::vector<float> draw(GLuint src, int flip, float gamma, int linear)
{
    Target t(256, 2, GL_RGBA32F, GL_FLOAT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    EXPECT_EQ(openxr_color_draw(src, 256, 2, flip, gamma, linear), 1);
    std::vector<float> out(256 * 2 * 4);
    p_glReadPixels(0, 0, 256, 2, GL_RGBA, GL_FLOAT, out.data());
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
}

TEST(GlXr, TheColourDrawFollowsTheSrgbTransferAndThePostGamma)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    const GLuint src = ramp_texture();
    std::string lines;
    const float gammas[2] = {1.0f, 2.2f};
    for (float g : gammas)
        for (int linear = 0; linear < 2; ++linear) {
            if (g == 1.0f && !linear)
                continue;
            // Unflipped, the source's first row lands on the target's first row.
            const std::vector<float> out = draw(src, 0, g, linear);
            for (int i = 0; i < 256; ++i) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "%g %d %d %.7f\n%g %d %d %.7f\n", g, linear, i, out[i * 4], g,
                              linear, 255 - i, out[i * 4 + 1]);
                lines += buf;
            }
        }
    p_glDeleteTextures(1, &src);
    const std::string path = ::testing::TempDir() + "gl_xr_colour.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(lines.c_str(), f);
    std::fclose(f);
    FILE* p = popen((std::string(PSX_PYTHON3) + " " + PSX_XR_CHECK + " < " + path).c_str(), "r");
    ASSERT_TRUE(p);
    char out[256] = {};
    const size_t n = std::fread(out, 1, sizeof out - 1, p);
    out[n] = 0;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(std::string(out).find("\nok\n"), std::string::npos) << out;
    std::remove(path.c_str());
}

TEST(GlXr, TheFlipPutsTheSourceRowsTheOtherWayUp)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    const GLuint src = ramp_texture();
    const std::vector<float> a = draw(src, 1, 1.0f, 0), b = draw(src, 0, 1.0f, 0);
    p_glDeleteTextures(1, &src);
    const float grey = 77.0f / 255.0f;
    EXPECT_NEAR(a[10 * 4], grey, 1e-3) << "flip: the source's last row in the target's first";
    EXPECT_NEAR(a[(256 + 10) * 4], 10.0f / 255.0f, 1e-3);
    EXPECT_NEAR(b[10 * 4], 10.0f / 255.0f, 1e-3) << "no flip: rows as they are";
    EXPECT_NEAR(b[(256 + 10) * 4], grey, 1e-3);
}

// A surface over one half of the eye (clip x from x0 to x0 + 1, full
// height, w 1) with a 2 x 2 image of one colour.
GlXrSurfaceDraw half(float x0, const uint8_t* rgba)
{
    GlXrSurfaceDraw d{};
    d.rgba = rgba;
    d.width_px = d.height_px = 2;
    static const float kCorner[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 6; ++k) {
        float* v = d.vertices + k * 6;
        v[0] = x0 + kCorner[k][0];
        v[1] = -1.0f + 2.0f * kCorner[k][1];
        v[2] = 0;
        v[3] = 1;
        v[4] = kCorner[k][0];
        v[5] = kCorner[k][1];
    }
    return d;
}

const uint8_t kRed[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
const uint8_t kHalfBlue[16] = {0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255, 128};
int g_blend_case;

int source(uint32_t, uint32_t id, GlXrSurfaceDraw* out)
{
    if (id == 0) {
        *out = half(-1.0f, kRed);
        return 1;
    }
    if (id == 1 && g_blend_case) {
        *out = half(0.0f, kHalfBlue);
        return 1;
    }
    return -1;
}

std::vector<uint8_t> read_fbo(GLuint fbo, int w, int h)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

TEST(GlXr, SurfacesAreCompositedOverTheEyeAndTheCopyIsFlipped)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    // Outlives the renderer, which reads back into it at shutdown.
    static std::vector<uint16_t> vram(1024 * 512, 0);
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    GL_BACKEND.fill_rect(0, 0, 32, 8, 0x03E0);  // green rows 0 to 7
    GL_BACKEND.fill_rect(0, 8, 32, 8, 0x7FFF);  // white rows 8 to 15
    const int32_t view[2][3] = {};
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, eye), 1);
        ASSERT_EQ(gl_renderer_stereo_end(eye, 1), 1);
    }
    ASSERT_EQ(gl_renderer_stereo_publish(1, 10, view, 32, 16), 1);
    gl_renderer_set_post_gamma(1.0f);
    gl_xr_set_swapchain_format(GL_SRGB8_ALPHA8);
    gl_xr_set_surface_source(source);
    g_blend_case = 0;
    GLuint efbo = 0, etex = 0;
    int ew = 0, eh = 0;
    ASSERT_EQ(stereo_shown_eye(0, &efbo, &etex, &ew, &eh), 1);

    GLuint tex = 0, fbo = 0;
    p_glGenTextures(1, &tex);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ASSERT_EQ(gl_openxr_copy_eye(0, tex, 32, 16), 1);
    const std::vector<uint8_t> eye_px = read_fbo(efbo, 32, 16), out = read_fbo(fbo, 32, 16);
    auto at = [](const std::vector<uint8_t>& v, int x, int y) { return &v[((size_t)y * 32 + x) * 4]; };
    // The eye: the opaque surface over the left half, the picture on the right.
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(at(eye_px, 4, y)[0], 255) << y;
        EXPECT_EQ(at(eye_px, 4, y)[1], 0) << y;
        EXPECT_GE(at(eye_px, 20, y)[1], 248) << y;
        EXPECT_EQ(at(eye_px, 20, y)[0] >= 248, y >= 8) << y;
    }
    // The copy: rows upside down.
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(std::memcmp(at(out, 0, y), at(eye_px, 0, 15 - y), 32 * 4), 0) << "row " << y;

    // Half-transparent blue over the right half blends with the picture.
    g_blend_case = 1;
    ASSERT_EQ(openxr_surface_draw(0), 1);
    const std::vector<uint8_t> blended = read_fbo(efbo, 32, 16);
    const uint8_t *b = at(blended, 20, 2), *under = at(eye_px, 20, 2);
    const double a = 128.0 / 255.0;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(b[c], under[c] * (1 - a) + (c == 2 ? 255 * a : 0), 1.5) << "channel " << c;
    EXPECT_EQ(std::memcmp(at(blended, 4, 2), at(eye_px, 4, 2), 4), 0) << "the left half keeps its surface";
    gl_xr_set_surface_source(nullptr);
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteTextures(1, &tex);
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

TEST(GlXr, TheEyeCopyNeedsAShownPair)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    Target t(64, 32, GL_RGBA8, GL_UNSIGNED_BYTE);
    EXPECT_EQ(gl_openxr_copy_eye(0, t.tex, 64, 32), 0);
}

// The window's back buffer holds a 56 x 4 picture at (3, 5): red and
// green ramps along x, blue by row. The native copy of that rectangle is
// the picture itself for an sRGB swapchain image, and its sRGB decode (as
// computed in Python) for a linear one, rows the same way up in both.
TEST(GlXr, TheNativeCopyTakesThePictureRectangleOfTheWindow)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    constexpr int X0 = 3, Y0 = 5, W = 56, H = 4;
    auto code = [](int x, int y, int c) { return c == 0 ? x * 4 : c == 1 ? 255 - x * 4 : y * 60; };
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    p_glClear(GL_COLOR_BUFFER_BIT);
    p_glEnable(GL_SCISSOR_TEST);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            p_glScissor(X0 + x, Y0 + y, 1, 1);
            p_glClearColor(code(x, y, 0) / 255.0f, code(x, y, 1) / 255.0f, code(x, y, 2) / 255.0f, 1.0f);
            p_glClear(GL_COLOR_BUFFER_BIT);
        }
    p_glDisable(GL_SCISSOR_TEST);
    gl_xr_native_note_picture(X0, Y0, W, H, 64, 64);
    int r[4] = {}, d[2] = {};
    ASSERT_EQ(gl_xr_native_pending(r, d), 1);
    EXPECT_EQ(r[2] * 1000 + r[3], W * 1000 + H);
    gl_xr_native_clear_pending();
    EXPECT_EQ(gl_xr_native_pending(r, d), 0);

    gl_xr_set_swapchain_format(GL_SRGB8_ALPHA8);
    Target same(W, H, GL_RGBA8, GL_UNSIGNED_BYTE);
    ASSERT_EQ(openxr_copy_native(0, same.tex, W, H), 1);
    const std::vector<uint8_t> px = read_fbo(same.fbo, W, H);
    int off = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                off += px[((size_t)y * W + x) * 4 + c] != code(x, y, c);
    EXPECT_EQ(off, 0) << "the sRGB image holds the picture as it is";

    gl_xr_set_swapchain_format(GL_RGBA8);
    Target lin(W, H, GL_RGBA32F, GL_FLOAT);
    ASSERT_EQ(openxr_copy_native(0, lin.tex, W, H), 1);
    std::vector<float> f((size_t)W * H * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, lin.fbo);
    p_glReadPixels(0, 0, W, H, GL_RGBA, GL_FLOAT, f.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::string lines;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; c += 1 + (y & 1)) {  // red and green, and blue on even rows
                char buf[64];
                std::snprintf(buf, sizeof buf, "1 1 %d %.7f\n", code(x, y, c), f[((size_t)y * W + x) * 4 + c]);
                lines += buf;
            }
    const std::string path = ::testing::TempDir() + "gl_xr_native.txt";
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(out);
    std::fputs(lines.c_str(), out);
    std::fclose(out);
    FILE* p = popen((std::string(PSX_PYTHON3) + " " + PSX_XR_CHECK + " < " + path).c_str(), "r");
    ASSERT_TRUE(p);
    char res[256] = {};
    const size_t n = std::fread(res, 1, sizeof res - 1, p);
    res[n] = 0;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(std::string(res).find("\nok\n"), std::string::npos) << res;
    std::remove(path.c_str());

    gl_xr_native_note_picture(X0, Y0, 0, H, 64, 64);
    EXPECT_EQ(openxr_copy_native(0, same.tex, W, H), 0) << "an empty picture is not copied";
    gl_xr_native_clear_pending();
}

}  // namespace
