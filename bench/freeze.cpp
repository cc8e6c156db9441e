// Freeze heartbeat costs: the time of one heartbeat tick with a full ring
// (sampling, classification, the status file's text, write and rename),
// against its budget of 1 ms per 100 ms tick; and how long the main thread
// is held per hard-freeze dump (its capture handler unwinding a 48-frame
// stack), against 5 ms. Prints each as a ratio to its budget (below 1 is
// inside it).
//   bench_freeze [ticks, default 300] [dumps, default 30]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/freeze_dump.h"
#include "diagnostics/freeze_hb_ring.h"
#include "diagnostics/freeze_heartbeat.h"
#include "diagnostics/freeze_main_stack.h"

namespace {

uint8_t s_ram[0x10000];
uint8_t s_scratch[1024];
uint64_t s_insns;

void sample(FreezeHbSample* s)
{
    s->cycles = s_insns * 2;
    s->dirty_ram_insns = s_insns;
}
int cpu(FreezeCpuRegs* r)
{
    for (int i = 0; i < 32; ++i)
        r->gpr[i] = 0x80000000u + 0x100u * (uint32_t)i;
    return 1;
}
const uint8_t* scratch() { return s_scratch; }
const uint8_t* ram(uint32_t phys, uint32_t* avail)
{
    if (phys >= sizeof s_ram)
        return nullptr;
    *avail = (uint32_t)sizeof s_ram - phys;
    return s_ram + phys;
}

std::atomic<int> s_stop{0};

extern "C" __attribute__((noinline)) void bench_freeze_deep(int depth)
{
    if (depth > 0) {
        bench_freeze_deep(depth - 1);
        __asm__ volatile("" ::: "memory");  // no tail call: every level stays
        return;
    }
    while (!s_stop.load(std::memory_order_relaxed))
        __asm__ volatile("" ::: "memory");
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: bench_freeze [ticks] [dumps]";
    const int ticks = (int)bench_arg_count(argc, argv, 1, "ticks", 300, 1, INT_MAX, usage);
    const int ndumps = (int)bench_arg_count(argc, argv, 2, "dumps", 30, 1, INT_MAX, usage);
    char dir[] = "/tmp/bench_freeze_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        std::fprintf(stderr, "bench_freeze: no working directory\n");
        return 1;
    }
    FreezeHbSources src{};
    src.sample = sample;
    src.cpu = cpu;
    src.scratchpad = scratch;
    src.ram_at = ram;
    freeze_hb_set_sources(&src);

    // Ticks: the ring full first, frames and markers moving (a healthy guest).
    std::vector<double> us;
    for (int i = 0; i < 64 + ticks; ++i) {
        s_frame_count += 6;
        s_insns += 1000;
        const auto t0 = std::chrono::steady_clock::now();
        heartbeat_write();
        const double t = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (i >= 64)
            us.push_back(t);
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double t : us)
        sum += t;
    const double mean = sum / (double)us.size(), p99 = us[us.size() * 99 / 100], worst = us.back();
    std::printf("heartbeat tick: mean %.1f us, p99 %.1f us, max %.1f us over %d ticks; mean/1 ms = %.3f, p99/1 ms = %.3f\n",
                mean, p99, worst, ticks, mean / 1000.0, p99 / 1000.0);

    // Hard-freeze dumps taken from another thread while this one spins 48
    // frames deep.
    if (!freeze_main_stack_init()) {
        std::fprintf(stderr, "bench_freeze: no capture signal\n");
        return 1;
    }
    std::vector<double> held_us, dump_ms;
    int written = 0;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < ndumps; ++i) {
            uint64_t addrs[FREEZE_STACK_MAX], held = 0;
            if (freeze_main_stack_capture(addrs, FREEZE_STACK_MAX, 100000, &held) > 0)
                held_us.push_back((double)held / 1000.0);
            s_last_wedge_kind = 1;
            const auto t0 = std::chrono::steady_clock::now();
            written += freeze_dump_write(1000 + i, 1, 2, 3, 4, 5, 6, 7, 0, 8, 9, 10, 11, 12, 0, 0, 0);
            dump_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        s_stop = 1;
    });
    bench_freeze_deep(48);
    writer.join();
    std::sort(held_us.begin(), held_us.end());
    std::sort(dump_ms.begin(), dump_ms.end());
    const double held_max = (double)freeze_dump_max_main_held_ns() / 1000.0;
    std::printf("hard-freeze dump: %d of %d written, median %.2f ms each; main thread held median %.1f us, "
                "max %.1f us (dumps' own captures max %.1f us); max/5 ms = %.4f\n",
                written, ndumps, dump_ms[dump_ms.size() / 2], held_us.empty() ? 0.0 : held_us[held_us.size() / 2],
                held_us.empty() ? 0.0 : held_us.back(), held_max,
                std::max(held_max, held_us.empty() ? 0.0 : held_us.back()) / 5000.0);
    return written == ndumps ? 0 : 1;
}
