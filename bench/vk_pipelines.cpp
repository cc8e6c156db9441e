// The Vulkan renderer's pipeline family on the machine's Vulkan driver
// (lavapipe under a private Xvfb when no DISPLAY is set): the time to make
// every pipeline key with no cache file (cold) and with the file the cold
// run wrote (warm), and the device memory a run of steady frames (uploads,
// a synchronisation and a present each) allocates once warmed up. Each run
// is a new process, as a player's next launch is: a second run inside the
// same process would find the C heap already grown and pay far fewer
// first-touch page faults, which looks like a cache at work when it is not.
// Prints the warm/cold ratio (goal: at most 0.5), the cache file's size,
// each run's user and system time and page faults (where the time went),
// and the steady allocation count (goal: 0).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_xvfb.h"
#include "host_sdl.h"
#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace {


uint16_t s_vram[1024 * 512];

struct RunFigures {
    double seconds;
    double user_ms, system_ms;
    long page_faults;
    uint32_t steady_allocs;
    uint64_t cache_bytes;  // the cache file after the run
    int ok;
};

double ms(const timeval& a, const timeval& b) { return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_usec - a.tv_usec) / 1e3; }

uint64_t cache_file_bytes(const char* dir)
{
    std::error_code ec;
    uint64_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(dir) / "vulkan-pipelines", ec))
        if (e.is_regular_file(ec))
            n += e.file_size(ec);
    return n;
}

// Makes every key of the family on a fresh context; with frames > 0 also
// runs that many steady frames and counts their allocations.
void run(HostSdlWindow* win, int frames, RunFigures* out)
{
    if (!vk_renderer_init_context(win)) {
        std::fprintf(stderr, "bench_vk_pipelines: no Vulkan renderer\n");
        return;
    }
    const int progs = vkr::s_cap_dual_src && vkr::s_cap_stencil_export ? 4 : 3;
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < progs * 60; ++k)
        (void)vkr::get_pipeline(k / 60, (k / 30) % 2, (k / 6) % 5, (k / 2) % 3, k % 2);
    out->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &r1);
    out->user_ms = ms(r0.ru_utime, r1.ru_utime);
    out->system_ms = ms(r0.ru_stime, r1.ru_stime);
    out->page_faults = r1.ru_minflt - r0.ru_minflt;
    const float black[4] = {0, 0, 0, 1};
    for (int f = 0; f < frames; ++f) {
        if (f == 4)
            vkr::s_perf_cur.allocs = 0;
        vkr::up_add_transfer((f * 37) & 1023, (f * 11) & 511, 128, 64);
        vkr::flush_cpu_upload();
        vkr::vk_gpu_sync_internal();
        if (f >= 4)
            out->steady_allocs += vkr::s_perf_cur.allocs;
        vkr::s_perf_cur.allocs = 0;
        (void)vkr::present_clear(black);
    }
    vk_renderer_shutdown();
    out->ok = 1;
}

// One run in a child process of its own; its figures come back on a pipe.
RunFigures run_in_child(const char* dir, int frames)
{
    RunFigures f{};
    int fds[2];
    if (pipe(fds) != 0)
        return f;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunFigures c{};
        if (host_sdl_init(HOST_SDL_VIDEO)) {
            vk_renderer_set_cpu_vram(s_vram);
            if (HostSdlWindow* win = psx_sdl_create_window("bench vk", 0, 0, 320, 240, HOST_SDL_WINDOW_VULKAN)) {
                run(win, frames, &c);
                host_sdl_destroy_window(win);
            } else {
                std::fprintf(stderr, "bench_vk_pipelines: no window\n");
            }
        } else {
            std::fprintf(stderr, "bench_vk_pipelines: no display\n");
        }
        c.cache_bytes = cache_file_bytes(dir);
        (void)!write(fds[1], &c, sizeof c);
        _exit(0);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &f, sizeof f) != (ssize_t)sizeof f)
            f = RunFigures{};
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return f;
}

}  // namespace

int main()
{
    if (!bench_xvfb::start())
        return 1;
    char dir[] = "/tmp/bench_vk_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    setenv("PSX_VK_PIPELINE_CACHE", "1", 1);
    setenv("PSX_VK_PIPELINE_CACHE_DIR", dir, 1);
    for (int i = 0; i < 1024 * 512; ++i)
        s_vram[i] = (uint16_t)(i * 40503u);
    const RunFigures cold = run_in_child(dir, 0);
    const RunFigures warm = cold.ok ? run_in_child(dir, 64) : RunFigures{};
    std::system((std::string("rm -rf ") + dir).c_str());
    bench_xvfb::stop();
    if (!cold.ok || !warm.ok)
        return 1;
    std::printf("vk pipelines: cold %.1f ms, warm (cache file) %.1f ms, warm/cold %.3f (goal <= 0.5)\n",
                cold.seconds * 1e3, warm.seconds * 1e3, warm.seconds / cold.seconds);
    std::printf("vk pipeline cache file: %llu bytes after the cold run, %llu after the warm run\n",
                (unsigned long long)cold.cache_bytes, (unsigned long long)warm.cache_bytes);
    std::printf("vk pipelines time: cold user %.1f ms system %.1f ms page faults %ld; warm user %.1f ms system %.1f ms "
                "page faults %ld\n",
                cold.user_ms, cold.system_ms, cold.page_faults, warm.user_ms, warm.system_ms, warm.page_faults);
    std::printf("vk steady frames: %u device allocations over 60 frames after warm-up (goal 0)\n", warm.steady_allocs);
    return 0;
}
