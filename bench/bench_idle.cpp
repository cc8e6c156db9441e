// Idle-loop skipping: host time of 600 NTSC frames of a guest program that
// waits for VBlank in a polling loop (and counts a register down after
// each frame), run in the interpreter with the skip off and on. Prints
// each run as a multiple of real time and the off/on ratio; the two runs
// must end in the same guest cycle.
//   bench_idle [frames, default 600]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    g_idle_skip_enabled = skip;
    g_idle_skip_ext = 0;
    std::string why;
    if (!vblank_machine::boot(cpu, PSX_IDLE_GUEST_EXE, frames, kNtscFrameCycles, &why)) {
        std::fprintf(stderr, "bench_idle: %s\n", why.c_str());
        std::exit(1);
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
    const uint32_t frames = argc > 1 ? (uint32_t)std::strtoul(argv[1], nullptr, 0) : 600u;
    const Result off = run(0, frames);
    const Result on = run(1, frames);
    const double guest_s = (double)off.cycles / kConsoleHz;
    std::printf("frames %u, guest time %.3f s\n", frames, guest_s);
    std::printf("skip off: %.3f s host, %.2fx real time\n", off.seconds, guest_s / off.seconds);
    std::printf("skip on:  %.3f s host, %.2fx real time, %llu skips\n", on.seconds, guest_s / on.seconds,
                (unsigned long long)on.skips);
    std::printf("host time off/on: %.2f\n", off.seconds / on.seconds);
    if (on.cycles != off.cycles) {
        std::printf("MISMATCH: guest cycles off %llu, on %llu\n", (unsigned long long)off.cycles,
                    (unsigned long long)on.cycles);
        return 1;
    }
    return 0;
}
