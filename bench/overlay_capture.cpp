// Overlay capture costs on the emulation thread: how long a CD-ROM load
// over executed code is held by the capture before it (the RAM and
// evidence copy and the queueing; the file is written by the preserve
// writer), against 2 ms, a tenth of a frame; and an idle autocapture check
// per frame, against 0.5 % of a 60 Hz frame. Prints each as a ratio to its
// budget (below 1 is inside it).
//   bench_overlay_capture [loads, default 40] [ticks, default 1000000]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bus/dma.h"
#include "dirty_ram_interp.h"
#include "overlay_capture.h"
#include "overlay_history.h"
#include "psx_memory.h"

int main(int argc, char** argv)
{
    const int loads = argc > 1 ? std::atoi(argv[1]) : 40;
    const long ticks = argc > 2 ? std::atol(argv[2]) : 1000000;
    std::vector<uint8_t> bios(PSX_BIOS_SIZE, 0);
    char err[256] = {};
    if (memory_init_image(bios.data(), bios.size(), err, sizeof err) != 1) {
        std::fprintf(stderr, "bench_overlay_capture: %s\n", err);
        return 1;
    }
    char tmpl[] = "/tmp/bench-capture-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    overlay_capture_init(tmpl);
    overlay_capture_set_enabled(1);
    const DmaHooks hooks = {nullptr, nullptr, overlay_capture_before_dma, overlay_capture_on_dma};
    dma_set_hooks(&hooks);
    std::vector<uint8_t> overlay(0x8000, 0x42);
    dma_host_cdrom_write(0x80100000u, overlay.data(), 4, -1);  // activates capture

    using clk = std::chrono::steady_clock;
    double worst = 0, total = 0;
    for (int i = 0; i < loads; ++i) {
        for (uint32_t a = 0x60000; a < 0x68000; a += 64)
            g_dirty_ram_exec_pc_bitmap[a >> 7] |= 1u << ((a >> 2) & 31);
        const auto t0 = clk::now();
        overlay_capture_before_dma(0x80060000u, (uint32_t)overlay.size());
        const double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
        total += ms;
        worst = ms > worst ? ms : worst;
        // Let the writer keep up, as it does between a game's loads.
        overlay_capture_wait_pending();
    }
    overlay_autocapture_set_enabled(1);
    const auto t1 = clk::now();
    for (long i = 0; i < ticks; ++i)
        overlay_autocapture_tick();
    const double tick_us = std::chrono::duration<double, std::micro>(clk::now() - t1).count() / (double)ticks;
    const double frame_us = 1e6 / 60.0;
    std::printf("capture before a load: mean %.3f ms, worst %.3f ms; ratio to 2 ms budget %.3f\n", total / loads,
                worst, worst / 2.0);
    std::printf("autocapture check: %.4f us per frame; ratio to 0.5%% of a frame %.5f\n", tick_us,
                tick_us / (frame_us * 0.005));
    std::filesystem::remove_all(tmpl);
    return 0;
}
