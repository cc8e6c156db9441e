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

#include "bench_busy_frame.h"
#include "bench_xvfb.h"
#include "gpu/gpu_render_backend.h"
#include "host_sdl.h"
#include "vk/vk_renderer.h"

namespace {

using bench_busy::Prim;
using bench_busy::busy_frame;
using bench_busy::draw;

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
