// The Vulkan renderer on the machine's Vulkan driver (Mesa's lavapipe under
// a private Xvfb when no DISPLAY is set): the busy frame of bench_gl_frame,
// about 3,000 primitives (textured sprites and triangles in every blend
// mode, Gouraud triangles, flat rectangles, lines, one texture upload and a
// clear) drawn through VK_BACKEND and then read back for the display, as a
// session does every frame, at 4x and 1x. Prints the wall time per frame and
// its ratio to a 60 Hz frame; the goals are 5x real time at 4x and 20x at 1x.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_xvfb.h"
#include "gpu/gpu_render_backend.h"
#include "host_sdl.h"
#include "vk/vk_renderer.h"

namespace {


uint32_t s_seed = 4242;
int rnd(int range)
{
    s_seed = s_seed * 1103515245u + 12345u;
    return (int)((s_seed >> 8) % (uint32_t)range);
}

struct Prim {
    int kind, x, y, w, h, u, v, semi, mode;
    uint32_t c0, c1, c2;
};

std::vector<Prim> busy_frame()
{
    std::vector<Prim> out;
    for (int i = 0; i < 3000; ++i) {
        Prim p{};
        const int r = rnd(100);
        p.kind = r < 35 ? 0 : r < 60 ? 1 : r < 90 ? 2 : r < 95 ? 3 : 4;  // sprite, tex tri, gouraud, rect, line
        p.x = rnd(300);
        p.y = rnd(220);
        p.w = 4 + rnd(28);
        p.h = 4 + rnd(28);
        p.u = rnd(200);
        p.v = rnd(200);
        p.semi = rnd(4) == 0;
        p.mode = rnd(4) == 2 ? 0 : rnd(4);
        p.c0 = (uint32_t)rnd(1 << 24);
        p.c1 = (uint32_t)rnd(1 << 24);
        p.c2 = (uint32_t)rnd(1 << 24);
        out.push_back(p);
    }
    return out;
}

void draw(const GpuRenderBackend& b, const std::vector<Prim>& prims, const std::vector<uint16_t>& tex,
          std::vector<uint32_t>* shown)
{
    b.vram_transfer_in(640, 0, 64, 256, tex.data());
    b.fill_rect(0, 0, 320, 240, 0x0842);
    for (const Prim& p : prims) {
        b.set_semi_transparency(p.semi, p.mode);
        switch (p.kind) {
        case 0:
            b.draw_textured_rect(p.x, p.y, p.w, p.h, p.u, p.v, 0, 480, 10 | (1 << 7));
            break;
        case 1:
            b.draw_shaded_textured_triangle(p.x, p.y, p.u, p.v, p.c0, p.x + p.w, p.y, p.u + p.w, p.v, p.c1, p.x,
                                            p.y + p.h, p.u, p.v + p.h, p.c2, 0, 480, 10, 0);
            break;
        case 2:
            b.draw_gouraud_triangle(p.x, p.y, p.c0, p.x + p.w, p.y + 3, p.c1, p.x + 2, p.y + p.h, p.c2);
            break;
        case 3:
            b.draw_flat_rect(p.x, p.y, p.w, p.h, (uint16_t)(p.c0 & 0x7FFF));
            break;
        default:
            b.draw_line(p.x, p.y, p.x + p.w, p.y + p.h, p.c0);
            break;
        }
    }
    b.render_display(shown->data(), 320, 0, 0, 320, 240);
}

double frame_ms(int scale, const std::vector<Prim>& prims)
{
    const GpuRenderBackend& vk = *vk_backend_get();
    std::vector<uint16_t> vram(1024 * 512, 0), tex(64 * 256);
    for (size_t i = 0; i < tex.size(); ++i)
        tex[i] = (uint16_t)(i * 2654435761u >> 7);
    for (int i = 0; i < 256; ++i)
        vram[480 * 1024 + i] = (uint16_t)(i * 97 | (i % 3 == 0 ? 0x8000 : 0));
    vk.init(vram.data());
    vk.set_scale(scale);
    HostSdlWindow* win = psx_sdl_create_window("bench_vk_frame", 0, 0, 640, 480, HOST_SDL_WINDOW_VULKAN);
    if (!win || !vk_renderer_init_context(win)) {
        std::fprintf(stderr, "bench_vk_frame: no Vulkan context at %dx\n", scale);
        if (win)
            host_sdl_destroy_window(win);
        return -1;
    }
    vk.set_draw_area(0, 0, 319, 239);
    vk.set_color_modulation(128, 128, 128, 0);
    std::vector<uint32_t> shown(320 * 240);
    for (int i = 0; i < 3; ++i)
        draw(vk, prims, tex, &shown);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const int frames = 10;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i)
            draw(vk, prims, tex, &shown);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
        best = ms < best ? ms : best;
    }
    vk_renderer_shutdown();
    vk_renderer_set_cpu_vram(nullptr);
    host_sdl_destroy_window(win);
    return best;
}

}  // namespace

int main()
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (!bench_xvfb::start() || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_vk_frame: no display\n");
        bench_xvfb::stop();
        return 1;
    }
    // Interleaved: every primitive's kind drawn at random, the worst case for
    // batching; in runs: the same primitives grouped by kind, as a game's
    // ordering table tends to send them.
    const std::vector<Prim> mixed = busy_frame();
    std::vector<Prim> runs = mixed;
    std::stable_sort(runs.begin(), runs.end(), [](const Prim& a, const Prim& b) { return a.kind < b.kind; });
    const double real_ms = 1000.0 / 60.0;
    for (int scale : {4, 1})
        for (int grouped : {0, 1}) {
            const double ms = frame_ms(scale, grouped ? runs : mixed);
            if (ms > 0)
                std::printf("vk busy frame (%zu primitives, %s) at %dx: %.3f ms per frame, %.1fx real time\n",
                            mixed.size(), grouped ? "in runs" : "interleaved", scale, ms, real_ms / ms);
        }
    host_sdl_quit();
    bench_xvfb::stop();
    return 0;
}
