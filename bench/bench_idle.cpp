// Idle-loop skipping: host time of 600 NTSC frames of a guest program that
// waits for VBlank in a polling loop (and after each frame counts down a
// register and a word in memory), run in the interpreter with the skip
// off, on, and on in extended mode (the memory loop as a counter site).
// Prints each run as a multiple of real time and the off/on ratios; the
// runs must end in the same guest cycle.
//   bench_idle [frames, default 600]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_args.h"
#include "../tests/machine/idle/vblank_machine.h"

namespace {

constexpr uint32_t kNtscFrameCycles = 564480;
constexpr double kConsoleHz = 33868800.0;

struct Result {
    double seconds;
    uint64_t cycles;
    uint64_t skips;
};

Result run(int skip, uint32_t frames)
{
    static CPUState cpu;
    g_idle_skip_enabled = 0;
    g_idle_skip_ext = 0;
    std::string why;
    if (!vblank_machine::boot(cpu, PSX_IDLE_GUEST_EXE, frames, kNtscFrameCycles, &why)) {
        std::fprintf(stderr, "bench_idle: %s\n", why.c_str());
        std::exit(1);
    }
    static uint32_t site;
    site = vblank_machine::run_to_memory_loop_address(cpu);
    g_idle_skip_enabled = skip ? 1 : 0;
    if (skip == 2) {
        g_idle_skip_ext = 1;
        psx_idle_skip_set_host_writer(psx_host_write_word);
        psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
        psx_idle_skip_set_store_counter_sites(&site, 1);
    }
    const uint64_t skips = g_idle_skip_count;
    const auto t0 = std::chrono::steady_clock::now();
    if (!vblank_machine::run(cpu, ~0ull >> 1)) {
        std::fprintf(stderr, "bench_idle: the program did not reach its end\n");
        std::exit(1);
    }
    const auto t1 = std::chrono::steady_clock::now();
    vblank_machine::teardown();
    return {std::chrono::duration<double>(t1 - t0).count(), psx_get_cycle_count(), g_idle_skip_count - skips};
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_idle [frames]";
    const uint32_t frames = (uint32_t)bench_arg_count(argc, argv, 1, "frames", 600, 1, UINT32_MAX, usage);
    const Result off = run(0, frames);
    const Result on = run(1, frames);
    const Result ext = run(2, frames);
    const double guest_s = (double)off.cycles / kConsoleHz;
    std::printf("frames %u, guest time %.3f s\n", frames, guest_s);
    std::printf("skip off:      %.3f s host, %.2fx real time\n", off.seconds, guest_s / off.seconds);
    std::printf("skip on:       %.3f s host, %.2fx real time, %llu skips\n", on.seconds, guest_s / on.seconds,
                (unsigned long long)on.skips);
    std::printf("skip extended: %.3f s host, %.2fx real time, %llu skips\n", ext.seconds, guest_s / ext.seconds,
                (unsigned long long)ext.skips);
    std::printf("host time off/on: %.2f, off/extended: %.2f\n", off.seconds / on.seconds, off.seconds / ext.seconds);
    int rc = 0;
    for (const Result* r : {&on, &ext})
        if (r->cycles != off.cycles) {
            std::printf("MISMATCH: guest cycles off %llu, skipping %llu\n", (unsigned long long)off.cycles,
                        (unsigned long long)r->cycles);
            rc = 1;
        }
    return rc;
}
