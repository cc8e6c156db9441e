// Runs a post-processing chain over a series of window pictures for
// post_check.py, which checks the results with numpy:
//   chain CHAIN IN OUT N   IN: N pictures of 64 x 64 RGBA bytes, rows
//                          bottom first; each is put into the window, the
//                          stages run, and the window is read back into OUT.
// Exit 77 when there is no display.
#include <cstdio>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gl/gl_post_chain.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"

namespace {

constexpr int kW = 64, kH = 64;
constexpr size_t kBytes = (size_t)kW * kH * 4;

void fill_window(const uint8_t* img)
{
    GLuint tex = 0, fbo = 0;
    p_glGenTextures(1, &tex);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, img);
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    p_glBlitFramebuffer(0, 0, kW, kH, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteTextures(1, &tex);
}

int chain(const char* path, const char* in, const char* out, int n)
{
    std::vector<uint8_t> pics((size_t)n * kBytes);
    FILE* f = std::fopen(in, "rb");
    if (!f)
        return 2;
    const size_t got = std::fread(pics.data(), 1, pics.size(), f);
    std::fclose(f);
    if (got != pics.size())
        return 2;
    std::string why;
    if (!gl_test::display_ready(&why)) {
        std::fprintf(stderr, "no display: %s\n", why.c_str());
        return 77;
    }
    gl_test::GlWindow w(1);
    if (!w.ok)
        return 3;
    gl_renderer_set_post_shader(path);
    if (!gl_renderer_post_shader_loaded())
        return 4;
    FILE* o = std::fopen(out, "wb");
    if (!o)
        return 2;
    std::vector<uint8_t> px(kBytes);
    for (int i = 0; i < n; ++i) {
        fill_window(&pics[(size_t)i * kBytes]);
        postfx_present(1, 1, 0, 0, kW, kH);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        std::fwrite(px.data(), 1, px.size(), o);
    }
    std::fclose(o);
    const int ok = gl_renderer_post_shader_loaded();
    gl_renderer_set_post_shader("");
    return ok ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "chain")
        return chain(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    std::fprintf(stderr, "usage: gl_post_probe chain CHAIN IN OUT N\n");
    return 2;
}
