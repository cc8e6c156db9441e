// The high-resolution window's cost on the machine's GL (Mesa's llvmpipe
// under a private Xvfb when no DISPLAY is set): a frame of 200 textured
// draws through texture windows, among flat rectangles, read out for the
// display at 4x, once on the full 4x surface and once through the window's
// tiles (PSX_GL_HIRES_WINDOW=1). Prints each frame's wall time and the
// ratio of the tiled frame to the untiled one (goal: at most 2).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_render_backend.h"
#include "startup/session_gl.h"

namespace {


void draw(const GpuRenderBackend& b, std::vector<uint32_t>* shown)
{
    b.fill_rect(0, 0, 320, 240, 0x0842);
    for (int i = 0; i < 200; ++i) {
        const int x = (i * 37) % 300, y = (i * 53) % 220;
        b.set_texture_window((uint32_t)((i & 3) | ((i >> 2) & 3) << 5 | (i & 1) << 10));
        if (i % 2)
            b.draw_textured_rect(x, y, 24, 20, i & 63, (i * 3) & 63, 0, 480, 10);
        else
            b.draw_textured_triangle(x, y, 0, 0, x + 30, y + 4, 40, 4, x + 6, y + 26, 6, 40, 0, 480, 10);
        if (i % 10 == 0)
            b.draw_flat_rect(x, y, 8, 8, (uint16_t)(i * 331 & 0x7FFF));
    }
    b.set_texture_window(0);
    int w = 0, h = 0;
    gl_renderer_read_display_hires(0, 0, 320, 240, shown->data(), (int)shown->size(), &w, &h);
}

double frame_ms(const char* window)
{
    setenv("PSX_GL_HIRES_WINDOW", window, 1);
    GL_BACKEND.set_scale(4);
    HostSdlWindow* win = session_gl_open_window();
    if (!win || !gl_renderer_init_context(win)) {
        std::fprintf(stderr, "bench_gl_hiw: no GL context\n");
        return -1;
    }
    std::vector<uint16_t> vram(1024 * 512, 0);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = (uint16_t)(i * 2654435761u >> 9);
    GL_BACKEND.init(vram.data());
    gl_renderer_restage_vram_after_savestate();
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    GL_BACKEND.set_color_modulation(128, 128, 128, 0);
    std::vector<uint32_t> shown(320 * 4 * 240 * 4);
    for (int i = 0; i < 3; ++i)
        draw(GL_BACKEND, &shown);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const int frames = 10;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i)
            draw(GL_BACKEND, &shown);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
        best = ms < best ? ms : best;
    }
    gl_renderer_shutdown();
    host_sdl_destroy_window(win);
    return best;
}

}  // namespace

int main()
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (!bench_xvfb::start() || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_gl_hiw: no display\n");
        bench_xvfb::stop();
        return 1;
    }
    const double full = frame_ms("0"), tiled = frame_ms("1");
    if (full > 0 && tiled > 0)
        std::printf("gl 200 texture-window draws at 4x: full surface %.3f ms, window tiles %.3f ms, ratio %.2f "
                    "(goal <= 2)\n",
                    full, tiled, tiled / full);
    host_sdl_quit();
    bench_xvfb::stop();
    return 0;
}
