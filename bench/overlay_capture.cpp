// Overlay capture costs on the emulation thread, against a tenth of a
// frame (2 ms) per capture and 0.5 % of a 60 Hz run for autocapture:
//  - a CD-ROM load over executed code while the preserve writer keeps up;
//  - the same loads back to back while the disk is slow (the writer is held
//    50 ms after each commit, so up to the queue's cap of snapshots wait),
//    which is when a capture must not wait on the writer's files;
//  - autocapture over a guest run: 60 frames a second on a simulated clock,
//    the interpreter running new code every frame, so every periodic check
//    passes and a snapshot of all executed pages is taken whenever its
//    pacing allows (a compiler taking each request at once); the emulation
//    thread's share of the run is its whole time in the tick (checks,
//    snapshot copies, joins) over the run's frame time.
// Prints mean and worst per capture and each ratio to its budget (below 1
// is inside it).
//   bench_overlay_capture [loads, default 40] [frames, default 3600]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "bus/dma.h"
#include "dirty_ram_interp.h"
#include "overlay_capture.h"
#include "overlay_history.h"
#include "psx_memory.h"

namespace {

using clk = std::chrono::steady_clock;

int s_slow_ms;
uint64_t s_frame, s_ms;

void slow_history(const char*, const char*, uint64_t)
{
    if (s_slow_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(s_slow_ms));
}

uint64_t sim_frame() { return s_frame; }
uint64_t sim_ms() { return s_ms; }

void mark_executed(uint32_t lo, uint32_t hi, uint32_t stride)
{
    for (uint32_t a = lo; a < hi; a += stride)
        g_dirty_ram_exec_pc_bitmap[a >> 7] |= 1u << ((a >> 2) & 31);
}

void drain()
{
    for (;;) {
        OverlayCaptureStats st;
        overlay_capture_get_stats(&st);
        if (st.held == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Figures {
    double mean, worst;
};

Figures loads_over_code(int loads, const std::vector<uint8_t>& overlay, bool wait_between)
{
    double worst = 0, total = 0;
    for (int i = 0; i < loads; ++i) {
        // Code ran over the whole 256 KiB the loads cycle through.
        mark_executed(0x60000, 0xA0000, 64);
        const uint32_t at = 0x80060000u + (uint32_t)(i % 8) * (uint32_t)overlay.size();
        const auto t0 = clk::now();
        overlay_capture_before_dma(at, (uint32_t)overlay.size());
        const double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
        total += ms;
        worst = std::max(worst, ms);
        if (wait_between)
            drain();  // as between a game's loads
    }
    drain();
    return {total / loads, worst};
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_overlay_capture [loads] [frames]";
    const int loads = (int)bench_arg_count(argc, argv, 1, "loads", 40, 1, INT_MAX, usage);
    const long frames = (long)bench_arg_count(argc, argv, 2, "frames", 3600, 1, INT_MAX, usage);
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
    const OverlayCaptureHooks capture_hooks = {nullptr, slow_history};
    overlay_capture_set_hooks(&capture_hooks);
    const DmaHooks hooks = {nullptr, nullptr, overlay_capture_before_dma, overlay_capture_on_dma};
    dma_set_hooks(&hooks);
    std::vector<uint8_t> overlay(0x8000, 0x42);
    dma_host_cdrom_write(0x80100000u, overlay.data(), 4, -1);  // activates capture
    // RAM as a game leaves it: every page holds something.
    for (uint32_t i = 0; i < g_psx_ram_size; i += 4)
        *(uint32_t*)(g_psx_ram + i) = i * 2654435761u;

    const Figures kept = loads_over_code(loads, overlay, true);
    s_slow_ms = 50;
    const int backlog = std::min(loads, 60);  // below the queue's cap
    const Figures slow = loads_over_code(backlog, overlay, false);
    s_slow_ms = 0;

    const AutocapClock clock = {sim_frame, sim_ms};
    overlay_autocapture_set_clock(&clock);
    overlay_autocapture_set_enabled(1);
    double tick_total = 0, tick_worst = 0;
    uint64_t triggers = 0;
    for (long f = 0; f < frames; ++f) {
        ++s_frame;
        s_ms = (uint64_t)(s_frame * 1000 / 60);
        g_dirty_window_dispatches += 200;
        g_dirty_ram_insns_run += 20000;
        mark_executed(0x10000 + (uint32_t)(f % 64) * 0x4000, 0x14000 + (uint32_t)(f % 64) * 0x4000, 16);
        const auto t0 = clk::now();
        overlay_autocapture_tick();
        const double us = std::chrono::duration<double, std::micro>(clk::now() - t0).count();
        tick_total += us;
        tick_worst = std::max(tick_worst, us);
        // A compiler that takes every request at once (none runs here).
        int provider_pending = 0;
        overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &provider_pending, nullptr);
        if (provider_pending) {
            overlay_autocapture_shutdown();
            ++triggers;
        }
        if (overlay_autocapture_write_pending())
            std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    const double run_us = (double)frames * 1e6 / 60.0;
    const double share = tick_total / run_us;
    std::printf("capture before a load, writer keeping up: mean %.3f ms, worst %.3f ms; ratio to 2 ms budget %.3f\n",
                kept.mean, kept.worst, kept.worst / 2.0);
    std::printf("capture before a load, disk slow (%d queued): mean %.3f ms, worst %.3f ms; ratio to 2 ms budget %.3f\n",
                backlog, slow.mean, slow.worst, slow.worst / 2.0);
    std::printf("autocapture over %ld frames, %llu snapshots: %.4f %% of the run (%.2f us per frame, worst tick %.3f "
                "ms); ratio to 0.5%% %.4f\n",
                frames, (unsigned long long)triggers, share * 100.0, tick_total / (double)frames, tick_worst / 1000.0,
                share / 0.005);
    std::filesystem::remove_all(tmpl);
    return 0;
}
