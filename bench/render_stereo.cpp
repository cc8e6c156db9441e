// The cost of a stereo pair on the CPU side: two eyes, each a full
// transaction (checkpoint, frozen guest time, a draw function that moves
// the view and writes RAM and VRAM inside its rectangle, restore), the
// second reusing the first eye's copies. The median and worst pair are
// printed against 80% of a guest frame period; verification is off as in
// normal play.
//   bench_render_stereo [pairs, default 200]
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
#include "media/psx_video_timing.h"
#include "media/timers.h"
#include "presentation/render_pass.h"
#include "presentation/render_pass_mods.h"
#include "presentation/render_stereo.h"
#include "psx_memory.h"

namespace {

int eye_fn(CPUState*, void*, uint32_t eye)
{
    psx_mod_render_view_offset(eye ? 32 : -32, 0, 0);
    for (uint32_t a = 0x10000; a < 0x40000; a += 64)
        g_psx_ram[a] ^= (uint8_t)(eye + 1);
    uint16_t* v = gpu_get_vram_ptr();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; x += 8)
            v[y * 1024 + x] ^= 0x1F;
    return 1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int pairs = (int)bench_arg_count(argc, argv, 1, "pairs", 200, 1, INT_MAX, "usage: bench_render_stereo [pairs]");
    static uint8_t bios[512 * 1024];
    char err[256] = {};
    if (!memory_init_image(bios, sizeof bios, err, sizeof err)) {
        std::fprintf(stderr, "bench_render_stereo: memory: %s\n", err);
        return 1;
    }
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    timers_init();
    dma_init();
    render_pass_reset_session();
    render_stereo_reset_session();
    // Shedding would skip pairs instead of timing them.
    psx_mod_stereo_set_budget_ms(999);
    CPUState cpu{};
    cpu.pc = 0x80010000u;
    const TarnModStereoFrame frame = {16, 1, 0, 0, 320, 240};
    std::vector<double> ms;
    for (int i = 0; i < pairs; ++i) {
        for (uint32_t a = 0; a < g_psx_ram_size; a += 4096)
            g_psx_ram[a] = (uint8_t)(a + i);
        const auto t0 = std::chrono::steady_clock::now();
        if (!psx_mod_render_stereo(&cpu, &frame, eye_fn, nullptr)) {
            RenderStereoStats s{};
            render_stereo_get_stats(&s);
            std::fprintf(stderr, "bench_render_stereo: pair %d failed: %s\n", i,
                         s.last_failure ? s.last_failure : "?");
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    const double frame_ms = (double)g_psx_vblank_cycles / 33868.8;
    const double m = median(ms);
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    std::printf("stereo pair, CPU side, 320x240, %u MiB RAM: median %.3f ms, worst %.3f ms over %d pairs; "
                "80%% of a %.3f ms guest frame is %.3f ms (%s); baselines reused %llu of %llu eyes\n",
                g_psx_ram_size >> 20, m, *std::max_element(ms.begin(), ms.end()), pairs, frame_ms, frame_ms * 0.8,
                m < frame_ms * 0.8 ? "met" : "missed", (unsigned long long)s.checkpoint_reuses,
                (unsigned long long)(s.checkpoint_reuses + s.checkpoint_saves));
    return 0;
}
