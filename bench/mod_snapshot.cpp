// The plug-ins' section of a save state: 64 providers of 4 KiB each
// captured into one container (goal: under 1 ms), then checked as the
// loader checks it. Prints the median and the slowest of 200 captures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPayload = 4096;
uint8_t s_payload[kPayload];

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main()
{
    for (uint32_t i = 0; i < kPayload; ++i)
        s_payload[i] = uint8_t(i * 31 + 7);
    TarnModSnapshotProvider t{};
    t.version = 1;
    t.bytes = [] { return kPayload; };
    t.write = [](uint8_t* dst, uint32_t len) {
        std::memcpy(dst, s_payload, len);
        return 1;
    };
    t.validate = [](const uint8_t*, uint32_t len) { return len == kPayload ? 1 : 0; };
    t.read = [](const uint8_t*, uint32_t) {};
    t.ready = [] { return 1; };
    for (int i = 0; i < 64; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "bench.provider-%02d", 63 - i);
        if (!psx_register_system_snapshot_provider(id, &t)) {
            std::fprintf(stderr, "bench_mod_snapshot: provider %s refused\n", id);
            return 1;
        }
    }
    std::vector<double> capture_ms, validate_ms;
    size_t bytes = 0;
    for (int run = 0; run < 200; ++run) {
        uint8_t* blob = nullptr;
        size_t n = 0;
        const auto t0 = Clock::now();
        const int ok = psx_mod_snapshot_capture(&blob, &n);
        capture_ms.push_back(ms_since(t0));
        if (!ok || !blob) {
            std::fprintf(stderr, "bench_mod_snapshot: capture failed\n");
            return 1;
        }
        const auto t1 = Clock::now();
        const int valid = psx_mod_snapshot_validate(blob, n);
        validate_ms.push_back(ms_since(t1));
        bytes = n;
        std::free(blob);
        if (!valid) {
            std::fprintf(stderr, "bench_mod_snapshot: the container does not validate\n");
            return 1;
        }
    }
    std::sort(capture_ms.begin(), capture_ms.end());
    std::sort(validate_ms.begin(), validate_ms.end());
    const double median = capture_ms[capture_ms.size() / 2];
    std::printf("capture 64 providers (%zu bytes): median %.3f ms, slowest %.3f ms (goal < 1 ms)\n", bytes, median,
                capture_ms.back());
    std::printf("validate: median %.3f ms, slowest %.3f ms\n", validate_ms[validate_ms.size() / 2], validate_ms.back());
    std::printf("%s\n", median < 1.0 ? "ok" : "SLOW");
    return median < 1.0 ? 0 : 1;
}
