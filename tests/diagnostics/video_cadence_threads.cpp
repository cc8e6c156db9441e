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
    std::atomic<uint64_t> reads{0}, valid{0};
    std::thread writer([&] {
        uint64_t t = 1000000;
        psx_video_telemetry_present_at(1, t);
        uint64_t seen = 0;
        for (size_t i = 0; i < intervals.size(); ++i) {
            // Every 1024 presents, wait for a whole read since the last wait
            // (one the writing did not spoil: a reader copying the ring
            // while presents go on gives up), so valid reads fall among
            // the writes however the two threads are scheduled.
            if (i % 1024 == 1023) {
                while (valid.load() == seen)
                    std::this_thread::yield();
                seen = valid.load();
            }
            t += intervals[i];
            psx_video_telemetry_present_at(1, t);
        }
        done = true;
    });
    // (Read on to the end even so: the writer waits on the reads, and a
    // thread left joinable would end the program before the report.)
    uint32_t unordered_at = 0;
    while (!done) {
        PsxPresentCadence c;
        psx_video_telemetry_cadence(0, 0, &c);
        ++reads;
        valid += c.valid;
        if (c.valid && c.count && !unordered_at &&
            (c.p50_us > c.p95_us || c.p95_us > c.p99_us || c.p99_us > c.max_us))
            unordered_at = c.count;
    }
    writer.join();
    if (unordered_at) {
        std::printf("unordered figures while writing (over %u intervals)\n", unordered_at);
        return 1;
    }
    PsxPresentCadence c;
    psx_video_telemetry_cadence(0, 0, &c);
    std::printf("reads %llu valid %llu\n", (unsigned long long)reads.load(), (unsigned long long)valid.load());
    std::printf("cadence %u %u %u %u %u %u %u\n", c.valid, c.count, c.mean_us, c.p50_us, c.p95_us, c.p99_us,
                c.max_us);
    std::printf("intervals");
    for (size_t i = intervals.size() - PSX_VIDEO_CADENCE_RING; i < intervals.size(); ++i)
        std::printf(" %u", intervals[i]);
    std::printf("\n");
    return 0;
}
