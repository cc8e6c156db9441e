// The Vulkan presenter at 1280 x 960 on the machine's Vulkan driver (Mesa's
// lavapipe under a private Xvfb when no DISPLAY is set): 300 VRAM presents
// with the present thread off, then on. Prints the main thread's CPU time
// per presented frame (the time the thread could spend on the guest), the
// wall time per frame, and the ratio on / off; the goal is at most 0.5.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_xvfb.h"
#include "host_sdl.h"
#include "vk/vk_present.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_renderer.h"

namespace {

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Run {
    double cpu_ms, wall_ms;
};

Run run(int frames)
{
    for (int i = 0; i < 20; ++i)
        (void)vk_renderer_present_vram(0, 0, 320, 240, 1, 0);
    const double c0 = thread_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    int shown = 0;
    for (int i = 0; i < frames; ++i) {
        vk_renderer_set_present_target(host_sdl_performance_counter());
        shown += vk_renderer_present_vram(0, 0, 320, 240, 1, 0);
    }
    const double c1 = thread_cpu_ms();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (shown < 1)
        shown = 1;
    return {(c1 - c0) / shown, wall / shown};
}

}  // namespace

int main()
{
    setenv("SDL_VIDEODRIVER", "x11", 0);
    setenv("PSX_X_VK_PRESENT_THREAD_LAG_MS", "0", 0);
    if (!bench_xvfb::start("1920x1080x24") || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_vk_present: no display\n");
        bench_xvfb::stop();
        return 1;
    }
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i)
        vram[i] = (uint16_t)(i * 2654435761u >> 9);
    vk_renderer_set_cpu_vram(vram.data());
    HostSdlWindow* win = psx_sdl_create_window("bench_vk_present", 0, 0, 1280, 960, HOST_SDL_WINDOW_VULKAN);
    if (!win || !vk_renderer_init_context(win)) {
        std::fprintf(stderr, "bench_vk_present: no Vulkan context\n");
        if (win)
            host_sdl_destroy_window(win);
        bench_xvfb::stop();
        return 1;
    }
    vk_renderer_set_refresh_hz(60.0);
    char msg[80];
    (void)vk_renderer_present_thread_live_set(0, msg, sizeof msg);
    const Run off = run(300);
    (void)vk_renderer_present_thread_live_set(1, msg, sizeof msg);
    const Run on = run(300);
    vkr::dp_drain();
    std::printf("vk present 1280x960, thread off: main thread %.3f ms CPU per frame (%.3f ms wall)\n", off.cpu_ms,
                off.wall_ms);
    std::printf("vk present 1280x960, thread on:  main thread %.3f ms CPU per frame (%.3f ms wall)\n", on.cpu_ms,
                on.wall_ms);
    std::printf("vk present thread: main-thread time ratio on/off %.2f (goal <= 0.50)\n",
                off.cpu_ms > 0 ? on.cpu_ms / off.cpu_ms : 0.0);
    vk_renderer_shutdown();
    vk_renderer_set_cpu_vram(nullptr);
    host_sdl_destroy_window(win);
    host_sdl_quit();
    bench_xvfb::stop();
    return 0;
}
