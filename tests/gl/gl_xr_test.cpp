// The headset colour conversion on llvmpipe: a ramp of every 8-bit code
// drawn through openxr_color_draw into a float target and read back with
// glReadPixels follows the sRGB transfer function (IEC 61966-2-1) and the
// post gamma as computed in Python; the flip puts the source rows the
// other way up; the eye copy fails without a shown pair.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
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

TEST(GlXr, TheEyeCopyNeedsAShownPair)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    Target t(64, 32, GL_RGBA8, GL_UNSIGNED_BYTE);
    EXPECT_EQ(gl_openxr_copy_eye(0, t.tex, 64, 32), 0);
}

}  // namespace
