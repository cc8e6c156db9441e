// The OpenGL renderer's render thread and present on the machine's GL
// (Mesa's llvmpipe under a private Xvfb when no DISPLAY is set).
//
// 1. A busy 4x frame (about 3,000 primitives through the dispatch, then the
//    display presented and the frame boundary passed) with the render
//    thread off and on: the emulation thread's CPU time per frame
//    (CLOCK_THREAD_CPUTIME_ID) and the ratio on / off; the goal is at most
//    one half.
// 2. A present and swap of the display area into a 1280x960 window (swap
//    interval 0, each present drawn): the wall time and its ratio to an
//    eighth of a 59.94 Hz guest frame; the goal is below 1. The same from
//    an 8x picture, which the present resolves by area (two source texels
//    per window pixel and axis).
// 3. The floor under it on this GL, the renderer's context alone: an empty
//    frame (clear + swap) and a bare textured full-window quad (one texel
//    per pixel, nearest) + swap at 1280x960.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gpu/gpu_render_backend.h"
#include "startup/session_gl.h"

namespace {


uint32_t s_seed = 4242;
int rnd(int range)
{
    s_seed = s_seed * 1103515245u + 12345u;
    return (int)((s_seed >> 8) % (uint32_t)range);
}

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void busy_frame(const std::vector<uint16_t>& tex)
{
    gr_vram_transfer_in(640, 0, 64, 256, tex.data());
    gr_fill_rect(0, 0, 320, 240, 0x0842);
    s_seed = 4242;
    for (int i = 0; i < 3000; ++i) {
        const int r = rnd(100), x = rnd(300), y = rnd(220), w = 4 + rnd(28), h = 4 + rnd(28), u = rnd(200),
                  v = rnd(200);
        const uint32_t c0 = (uint32_t)rnd(1 << 24), c1 = (uint32_t)rnd(1 << 24), c2 = (uint32_t)rnd(1 << 24);
        gr_set_semi_transparency(rnd(4) == 0, rnd(4));
        if (r < 35)
            gr_draw_textured_rect(x, y, w, h, u, v, 0, 480, 10 | (1 << 7));
        else if (r < 60)
            gr_draw_shaded_textured_triangle(x, y, u, v, c0, x + w, y, u + w, v, c1, x, y + h, u, v + h, c2, 0, 480,
                                             10, 0);
        else if (r < 90)
            gr_draw_gouraud_triangle(x, y, c0, x + w, y + 3, c1, x + 2, y + h, c2);
        else if (r < 95)
            gr_draw_flat_rect(x, y, w, h, (uint16_t)(c0 & 0x7FFF));
        else
            gr_draw_line(x, y, x + w, y + h, c0);
    }
}

struct Gl {
    HostSdlWindow* win = nullptr;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    bool ok = false;
    Gl(int scale, int w, int h)
    {
        GL_BACKEND.set_scale(scale);
        configure_core_gl_context_attributes();
        win = psx_sdl_create_window("bench", 0, 0, w, h, HOST_SDL_WINDOW_OPENGL);
        if (!win || !gl_renderer_init_context(win))
            return;
        for (int i = 0; i < 256; ++i)
            vram[480 * 1024 + i] = (uint16_t)(i * 97 | (i % 3 == 0 ? 0x8000 : 0));
        gr_set_backend(GR_BACKEND_OPENGL);
        gr_init(vram.data());
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_set_swap_interval(0);
        gr_set_draw_area(0, 0, 319, 239);
        gr_set_color_modulation(128, 128, 128, 0);
        ok = true;
    }
    ~Gl()
    {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gl_renderer_shutdown();
        if (win)
            host_sdl_destroy_window(win);
    }
};

// The emulation thread's CPU milliseconds per busy 4x frame.
double frame_cpu_ms(bool render_thread)
{
    Gl gl(4, 640, 480);
    if (!gl.ok)
        return -1;
    std::vector<uint16_t> tex(64 * 256);
    for (size_t i = 0; i < tex.size(); ++i)
        tex[i] = (uint16_t)(i * 2654435761u >> 7);
    if (render_thread && !gl_renderer_render_thread_start(2)) {
        std::fprintf(stderr, "bench_gl_rthread: the render thread did not start\n");
        return -1;
    }
    auto frame = [&] {
        busy_frame(tex);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
    };
    for (int i = 0; i < 5; ++i)
        frame();
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const int frames = 20;
        const double t0 = thread_cpu_ms();
        for (int i = 0; i < frames; ++i)
            frame();
        best = std::min(best, (thread_cpu_ms() - t0) / frames);
    }
    gl_renderer_render_thread_stop();
    return best;
}

// Wall milliseconds of one present and swap into a 1280x960 window.
double present_ms(int scale)
{
    Gl gl(scale, 1280, 960);
    if (!gl.ok)
        return -1;
    gr_fill_rect(0, 0, 320, 240, 0x1234);
    for (int i = 0; i < 5; ++i) {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    }
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const int n = 30;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            gl_renderer_invalidate_present();
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        }
        best = std::min(best,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n);
    }
    return best;
}

// Wall milliseconds of a 1280x960 frame with nothing of the present in it:
// cleared (quad 0) or one textured triangle over the window (quad 1).
double floor_ms(int quad)
{
    Gl gl(1, 1280, 960);
    if (!gl.ok)
        return -1;
    static const char* const vs =
        "#version 330\nout vec2 uv;\nvoid main() {\n"
        "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
        "  uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n";
    static const char* const fs =
        "#version 330\nuniform sampler2D t;\nin vec2 uv;\nout vec4 f;\nvoid main() { f = texture(t, uv); }\n";
    const GLuint prog = build_program(vs, fs);
    GLuint vao = 0, tex = 0;
    p_glGenVertexArrays(1, &vao);
    p_glGenTextures(1, &tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    std::vector<uint32_t> px(1280 * 960);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (uint32_t)(i * 2654435761u);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1280, 960, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    auto frame = [&] {
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        p_glViewport(0, 0, 1280, 960);
        if (quad && prog) {
            p_glUseProgram(prog);
            p_glBindVertexArray(vao);
            p_glDrawArrays(GL_TRIANGLES, 0, 3);
        } else {
            p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            p_glClear(GL_COLOR_BUFFER_BIT);
        }
        psx_sdl_gl_swap_window(gl.win);
    };
    for (int i = 0; i < 5; ++i)
        frame();
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const int n = 30;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            frame();
        best = std::min(best,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glDeleteVertexArrays(1, &vao);
    p_glDeleteTextures(1, &tex);
    if (prog)
        p_glDeleteProgram(prog);
    return best;
}

}  // namespace

int main()
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (!bench_xvfb::start("1920x1080x24") || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_gl_rthread: no display\n");
        bench_xvfb::stop();
        return 1;
    }
    const double off = frame_cpu_ms(false), on = frame_cpu_ms(true);
    if (off > 0 && on > 0)
        std::printf("busy 4x frame, emulation thread CPU: render thread off %.3f ms, on %.3f ms, on/off %.2f "
                    "(goal <= 0.50)\n",
                    off, on, on / off);
    const double eighth = 1000.0 / 59.94 / 8.0;
    for (int scale : {4, 8}) {
        const double p = present_ms(scale);
        if (p > 0)
            std::printf("present + swap of %dx at 1280x960: %.3f ms, %.2f of 1/8 guest frame (%.3f ms; goal < 1)\n",
                        scale, p, p / eighth, eighth);
    }
    const double clear = floor_ms(0), quad = floor_ms(1);
    if (clear > 0 && quad > 0)
        std::printf("floor at 1280x960: clear + swap %.3f ms, textured quad + swap %.3f ms\n", clear, quad);
    host_sdl_quit();
    bench_xvfb::stop();
    return 0;
}
