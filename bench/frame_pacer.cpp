// Runs the frame pacer for 600 frames of 16.683 ms, with a little work in
// each frame, and prints how far after its deadline each wait returned:
// the goal is every wait within 1 ms. The pacer's own statistics record
// is printed beside it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host_sdl.h"
#include "presentation/frame_pacer.h"

namespace {

// A few milliseconds of guest work, different each frame.
void work(int frame)
{
    const uint64_t f = host_sdl_performance_frequency();
    const uint64_t end = host_sdl_performance_counter() + (uint64_t)(1 + frame % 7) * f / 1000;
    while (host_sdl_performance_counter() < end) {
    }
}

}  // namespace

int main()
{
    constexpr int kFrames = 600;
    constexpr double kPeriodMs = 16.683;
    const uint64_t freq = host_sdl_performance_frequency();
    FramePacer p{};
    frame_pacer_stats(nullptr, 1);
    frame_pacer_wait(&p, kPeriodMs);  // starts the pacer

    std::vector<double> late_us;
    late_us.reserve(kFrames);
    int behind = 0;
    for (int i = 0; i < kFrames; ++i) {
        work(i);
        const uint64_t deadline = p.next_deadline;
        const uint64_t before = host_sdl_performance_counter();
        frame_pacer_wait(&p, kPeriodMs);
        const uint64_t after = host_sdl_performance_counter();
        if (before >= deadline) {
            ++behind;  // the frame itself was late: no wait to measure
            continue;
        }
        late_us.push_back(after >= deadline ? (double)(after - deadline) * 1e6 / (double)freq
                                            : -(double)(deadline - after) * 1e6 / (double)freq);
    }

    std::vector<double> sorted = late_us;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    const double mx = sorted.empty() ? 0 : sorted.back();
    const auto within = std::count_if(late_us.begin(), late_us.end(), [](double v) { return v >= 0 && v < 1000.0; });
    const auto early = std::count_if(late_us.begin(), late_us.end(), [](double v) { return v < 0; });

    FramePacerStats s{};
    frame_pacer_stats(&s, 0);
    std::printf("frame pacer: %d frames at %.3f ms, %zu waits, %d frames late on their own\n", kFrames, kPeriodMs,
                late_us.size(), behind);
    std::printf("wait end after deadline us: median %.1f  p99 %.1f  max %.1f\n", median, p99, mx);
    std::printf("within 1 ms: %lld/%zu  early: %lld\n", (long long)within, late_us.size(), (long long)early);
    std::printf("stats record: frames %llu behind %llu reanchors %llu late_max_us %u hist %llu/%llu/%llu/%llu\n",
                (unsigned long long)s.frames, (unsigned long long)s.behind, (unsigned long long)s.reanchors,
                s.late_max_us, (unsigned long long)s.late_hist[0], (unsigned long long)s.late_hist[1],
                (unsigned long long)s.late_hist[2], (unsigned long long)s.late_hist[3]);
    const double ratio = mx / 1000.0;
    std::printf("max lateness / 1 ms budget: %.3f (goal < 1): %s\n", ratio, ratio < 1.0 && early == 0 ? "ok" : "LATE");
    return ratio < 1.0 && early == 0 ? 0 : 1;
}
