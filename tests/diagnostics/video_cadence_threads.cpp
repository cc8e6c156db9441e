// A present thread records 20,000 intervals of a fixed pseudo-random
// sequence while the main thread reads the cadence without pause; at the
// end the 4096 intervals the ring holds and the figures computed over
// them are printed for the checker (video_cadence_check.py), which
// compares them with numpy.percentile over the same intervals. Built with
// ThreadSanitizer where the compiler has it, so a plain load of shared
// state shows as a race.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "diagnostics/video_telemetry.h"

int main()
{
    constexpr int kPresents = 20001;
    std::vector<uint32_t> intervals;
    uint32_t x = 12345;
    for (int i = 1; i < kPresents; ++i) {
        x = x * 1103515245u + 12345u;
        intervals.push_back(1000 + (x >> 8) % 40000);
    }
    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};
    uint64_t valid = 0;
    std::thread writer([&] {
        uint64_t t = 1000000;
        psx_video_telemetry_present_at(1, t);
        uint64_t seen = 0;
        for (size_t i = 0; i < intervals.size(); ++i) {
            // Every 1024 presents, wait for a read since the last wait, so
            // reads fall while writing however the two threads are scheduled.
            if (i % 1024 == 1023) {
                while (reads.load() == seen)
                    std::this_thread::yield();
                seen = reads.load();
            }
            t += intervals[i];
            psx_video_telemetry_present_at(1, t);
        }
        done = true;
    });
    while (!done) {
        PsxPresentCadence c;
        psx_video_telemetry_cadence(0, 0, &c);
        ++reads;
        valid += c.valid;
        if (c.valid && c.count && (c.p50_us > c.p95_us || c.p95_us > c.p99_us || c.p99_us > c.max_us)) {
            std::printf("unordered figures while writing\n");
            return 1;
        }
    }
    writer.join();
    PsxPresentCadence c;
    psx_video_telemetry_cadence(0, 0, &c);
    std::printf("reads %llu valid %llu\n", (unsigned long long)reads.load(), (unsigned long long)valid);
    std::printf("cadence %u %u %u %u %u %u %u\n", c.valid, c.count, c.mean_us, c.p50_us, c.p95_us, c.p99_us,
                c.max_us);
    std::printf("intervals");
    for (size_t i = intervals.size() - PSX_VIDEO_CADENCE_RING; i < intervals.size(); ++i)
        std::printf(" %u", intervals[i]);
    std::printf("\n");
    return 0;
}
