// The cost of a render pass's checkpoint: a fresh save (2 and 8 MiB of RAM,
// 1 MiB of VRAM, the devices and the host nesting) and its restore, timed over
// many rounds with the guest memory changed between them; the median and
// the worst round are printed (goal: median under 2 ms), and the same for
// a save that reuses the stored copies.
//   bench_render_pass [rounds, default 200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_args.h"
#include "bus/dma.h"
#include "cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "media/timers.h"
#include "presentation/render_pass_checkpoint.h"
#include "psx_memory.h"

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = (int)bench_arg_count(argc, argv, 1, "rounds", 200, 1, INT_MAX, "usage: bench_render_pass [rounds]");
    static uint8_t bios[512 * 1024];
    char err[256] = {};
    if (!memory_init_image(bios, sizeof bios, err, sizeof err)) {
        std::fprintf(stderr, "bench_render_pass: memory: %s\n", err);
        return 1;
    }
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    timers_init();
    dma_init();
    CPUState cpu{};
    for (int big = 0; big < 2; ++big) {
        psx_mod_set_main_ram_8mb(big);
        psx_ram_apply_size_request();
        std::vector<double> fresh, reused;
        for (int i = 0; i < rounds; ++i) {
            for (uint32_t a = 0; a < g_psx_ram_size; a += 4096)
                g_psx_ram[a] = (uint8_t)(a + i);
            const auto t0 = std::chrono::steady_clock::now();
            if (!checkpoint_save(&cpu, 0)) {
                std::fprintf(stderr, "bench_render_pass: checkpoint refused: %s\n", checkpoint_failure());
                return 1;
            }
            checkpoint_restore(&cpu);
            const auto t1 = std::chrono::steady_clock::now();
            if (!checkpoint_save(&cpu, 1))
                return 1;
            checkpoint_restore(&cpu);
            const auto t2 = std::chrono::steady_clock::now();
            fresh.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            reused.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        const double m = median(fresh);
        std::printf("checkpoint+restore, %u MiB RAM + %u KiB VRAM: median %.3f ms, worst %.3f ms over %d rounds "
                    "(goal < 2 ms: %s); reusing the copies: median %.3f ms\n",
                    g_psx_ram_size >> 20, RENDER_PASS_VRAM_BYTES / 1024, m,
                    *std::max_element(fresh.begin(), fresh.end()), rounds, m < 2.0 ? "met" : "missed",
                    median(reused));
    }
    return 0;
}
