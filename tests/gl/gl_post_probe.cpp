// Runs a post-processing chain over a series of window pictures for
// post_check.py, which checks the results with numpy:
//   chain CHAIN IN OUT N   IN: N pictures of 64 x 64 RGBA bytes, rows
//                          bottom first; each is put into the window, the
//                          stages run, and the window is read back into OUT.
//   aa MODE IN OUT N       the same through the built-in anti-aliasing stage
//                          of that mode (1 or 2) instead of a chain file.
// Exit 77 when there is no display.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// path null: the anti-aliasing stage of mode aa.
int run(const char* path, int aa, const char* in, const char* out, int n)
{
    if (n <= 0 || n > 64)
        return 2;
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
    if (path) {
        gl_renderer_set_post_shader(path);
        if (!gl_renderer_post_shader_loaded())
            return 4;
    } else if (aa < 1 || aa > 2 || !gl_renderer_set_post_aa(aa)) {
        return 4;
    }
    const uint64_t aa_before = gl_renderer_post_aa_passes();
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
    if (!path) {
        // Every picture went through the stage (a pass that did not
        // compile would leave the window untouched).
        const int ok = gl_renderer_post_aa_passes() == aa_before + (uint64_t)n;
        (void)gl_renderer_set_post_aa(0);
        return ok ? 0 : 5;
    }
    const int ok = gl_renderer_post_shader_loaded();
    gl_renderer_set_post_shader("");
    return ok ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "chain")
        return run(argv[2], 0, argv[3], argv[4], std::atoi(argv[5]));
    if (argc == 6 && std::string(argv[1]) == "aa")
        return run(nullptr, std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]));
    std::fprintf(stderr, "usage: gl_post_probe chain CHAIN IN OUT N | aa MODE IN OUT N\n");
    return 2;
}
