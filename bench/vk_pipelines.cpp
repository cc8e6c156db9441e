// The Vulkan renderer's pipeline family on the machine's Vulkan driver
// (lavapipe under a private Xvfb when no DISPLAY is set): the time to make
// every pipeline key with an empty driver cache (cold) and seeded from the
// cache file the cold run wrote (warm), and the device memory a run of
// steady frames (uploads, a synchronisation and a present each) allocates
// once warmed up. Prints the warm/cold ratio (goal: at most 0.5) and the
// steady allocation count (goal: 0).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_xvfb.h"
#include "host_sdl.h"
#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace {


uint16_t s_vram[1024 * 512];

// Seconds to make every key of the family on a fresh context; with frames
// > 0 also runs that many steady frames and counts their allocations.
double run(HostSdlWindow* win, int frames, uint32_t* steady_allocs)
{
    if (!vk_renderer_init_context(win)) {
        std::fprintf(stderr, "bench_vk_pipelines: no Vulkan renderer\n");
        std::exit(1);
    }
    const int progs = vkr::s_cap_dual_src && vkr::s_cap_stencil_export ? 4 : 3;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < progs * 60; ++k)
        (void)vkr::get_pipeline(k / 60, (k / 30) % 2, (k / 6) % 5, (k / 2) % 3, k % 2);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const float black[4] = {0, 0, 0, 1};
    for (int f = 0; f < frames; ++f) {
        if (f == 4)
            vkr::s_perf_cur.allocs = 0;
        vkr::up_add_transfer((f * 37) & 1023, (f * 11) & 511, 128, 64);
        vkr::flush_cpu_upload();
        vkr::vk_gpu_sync_internal();
        if (f >= 4 && steady_allocs)
            *steady_allocs += vkr::s_perf_cur.allocs;
        vkr::s_perf_cur.allocs = 0;
        (void)vkr::present_clear(black);
    }
    vk_renderer_shutdown();
    return s;
}

}  // namespace

int main()
{
    if (!bench_xvfb::start() || !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "bench_vk_pipelines: no display\n");
        return 1;
    }
    char dir[] = "/tmp/bench_vk_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    setenv("PSX_VK_PIPELINE_CACHE", "1", 1);
    setenv("PSX_VK_PIPELINE_CACHE_DIR", dir, 1);
    for (int i = 0; i < 1024 * 512; ++i)
        s_vram[i] = (uint16_t)(i * 40503u);
    vk_renderer_set_cpu_vram(s_vram);
    HostSdlWindow* win = psx_sdl_create_window("bench vk", 0, 0, 320, 240, HOST_SDL_WINDOW_VULKAN);
    if (!win)
        return 1;
    const double cold = run(win, 0, nullptr);
    uint32_t steady = 0;
    const double warm = run(win, 64, &steady);
    host_sdl_destroy_window(win);
    std::system((std::string("rm -rf ") + dir).c_str());
    bench_xvfb::stop();
    std::printf("vk pipelines: cold %.1f ms, warm (cache file) %.1f ms, warm/cold %.3f (goal <= 0.5)\n", cold * 1e3,
                warm * 1e3, warm / cold);
    std::printf("vk steady frames: %u device allocations over 60 frames after warm-up (goal 0)\n", steady);
    return 0;
}
