// Feeds each dynamic-resolution controller 20 million samples of a varied
// load (quiet stretches, spikes, gaps, holds) and prints samples per second
// against the goal of 10 million, with the heap allocations made during
// the loops (goal: none).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "presentation/dynres_controller.h"
#include "presentation/dynrt_controller.h"

namespace {

uint64_t s_allocations = 0;
constexpr int kSamples = 20000000;
constexpr int kTrace = 4096;
constexpr double kPeriod = 1.0 / 60.0;

DynresSample s_pb[kTrace];
DynrtSample s_rt[kTrace];

// A repeating load: mostly quiet, a spike every 1024 frames, one gap and
// one held frame per lap.
void build_traces()
{
    uint32_t x = 12345;
    for (int i = 0; i < kTrace; ++i) {
        x = x * 1664525u + 1013904223u;
        const double noise = (double)(x >> 8) / 16777216.0 * 0.1;
        const double load = ((i % 1024) > 900 ? 1.4 : 0.55) + noise;
        const double wall = i == 2000 ? kPeriod * 6 : (load > 1.0 ? load * kPeriod : kPeriod);
        s_pb[i] = DynresSample{kPeriod, wall, load * kPeriod, i == 3000};
        s_rt[i] = DynrtSample{kPeriod, wall, 1, load * kPeriod, load > 1.2 ? 0.002 : 0.0, i == 3000, 0.0};
    }
}

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

void* operator new(size_t n)
{
    ++s_allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main()
{
    build_traces();
    DynresController pb;
    DynrtController rt;
    dynres_init(&pb, nullptr, 2, 8, 8);
    dynrt_init(&rt, nullptr, 2, 8, 8);

    const uint64_t alloc0 = s_allocations;
    double now = 0;
    int64_t sum = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSamples; ++i) {
        now += kPeriod;
        sum += dynres_sample(&pb, now, &s_pb[i & (kTrace - 1)]);
    }
    const double t_pb = seconds(t0);
    now = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSamples; ++i) {
        now += kPeriod;
        sum += dynrt_sample(&rt, now, &s_rt[i & (kTrace - 1)]);
    }
    const double t_rt = seconds(t0);
    const uint64_t allocs = s_allocations - alloc0;

    const double pb_rate = kSamples / t_pb, rt_rate = kSamples / t_rt;
    std::printf("dynres_sample: %.1f M samples/s (%.2fx the 10 M goal), %llu windows, %llu downs, %llu ups\n",
                pb_rate / 1e6, pb_rate / 1e7, (unsigned long long)pb.windows, (unsigned long long)pb.downs,
                (unsigned long long)pb.ups);
    std::printf("dynrt_sample:  %.1f M samples/s (%.2fx the 10 M goal), %llu windows, %llu downs, %llu ups\n",
                rt_rate / 1e6, rt_rate / 1e7, (unsigned long long)rt.windows, (unsigned long long)rt.downs,
                (unsigned long long)rt.ups);
    std::printf("operator new calls during the loops: %llu (level sum %lld)\n", (unsigned long long)allocs,
                (long long)sum);
    return allocs == 0 && pb_rate >= 1e7 && rt_rate >= 1e7 ? 0 : 1;
}
