// Video telemetry.
//
// One writer at a time per record (presents come from one thread at a
// time), readers on any thread. The composition is a seqlock: the
// generation is odd while the writer is inside, 0 before the first
// composition. The cadence ring is a seqlock too: a reader copies the
// intervals it wants and keeps the copy only when the version was even
// and unchanged around it; three tries, then it gives up rather than wait.
// The seqlocks use sequentially consistent operations throughout (no
// standalone fences): a reader that sees any store of a write also sees
// the version that write made odd.
#include "diagnostics/video_telemetry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kRing = PSX_VIDEO_CADENCE_RING;
constexpr int kTries = 3;

std::atomic<int> s_fields[8];
std::atomic<uint32_t> s_generation{0};
std::atomic<uint64_t> s_presents{0};
std::atomic<uint64_t> s_errors{0};
std::atomic<int> s_status_available{0};

std::atomic<uint32_t> s_intervals[kRing];
std::atomic<uint64_t> s_cadence_count{0};
std::atomic<uint64_t> s_cadence_version{0};
std::atomic<bool> s_cadence_reset{false};
// Screenshot requests: main thread only.
bool s_capture_served;
char s_capture_path[PSX_VIDEO_CAPTURE_PATH_MAX];
// Written by the present path only.
bool s_have_last_present;
uint64_t s_last_present_us;

uint64_t steady_us()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

extern "C" {

void psx_video_telemetry_compose(int renderer, int scale, int sw, int sh, int dw, int dh, int vw, int vh)
{
    const int v[8] = {renderer, scale, sw, sh, dw, dh, vw, vh};
    s_generation.fetch_add(1);
    for (int i = 0; i < 8; ++i)
        s_fields[i].store(v[i]);
    s_generation.fetch_add(1);
}

void psx_video_telemetry_present(int result) { psx_video_telemetry_present_at(result, steady_us()); }

void psx_video_telemetry_present_at(int result, uint64_t now_us)
{
    s_status_available.store(result >= 0 ? 1 : 0, std::memory_order_relaxed);
    if (result == 0) {
        s_errors.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    s_presents.fetch_add(1, std::memory_order_relaxed);
    s_cadence_version.fetch_add(1);
    if (s_cadence_reset.exchange(false)) {
        s_cadence_count.store(0);
        s_have_last_present = false;
    }
    if (s_have_last_present && now_us > s_last_present_us) {
        const uint64_t d = now_us - s_last_present_us;
        const uint64_t n = s_cadence_count.load();
        s_intervals[n % kRing].store(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)d);
        s_cadence_count.store(n + 1);
    }
    s_have_last_present = true;
    s_last_present_us = now_us;
    s_cadence_version.fetch_add(1);
}

void psx_video_telemetry_cadence(double window_ms, int reset, PsxPresentCadence* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    // Taken on a thread's first call: a thread's static blocks are zeroed
    // for every thread made.
    static thread_local std::unique_ptr<uint32_t[]> s_samples;
    if (!s_samples)
        s_samples.reset(new uint32_t[kRing]);
    uint32_t* const samples = s_samples.get();
    uint32_t count = 0;
    uint64_t sum = 0;
    bool ok = false;
    const double limit_us = window_ms * 1000.0;
    for (int attempt = 0; attempt < kTries && !ok; ++attempt) {
        const uint64_t v0 = s_cadence_version.load();
        if (v0 & 1)
            continue;
        count = 0;
        sum = 0;
        if (!s_cadence_reset.load()) {
            const uint64_t total = s_cadence_count.load();
            const uint64_t n = total < kRing ? total : kRing;
            for (uint64_t k = 0; k < n; ++k) {
                const uint32_t s = s_intervals[(total - 1 - k) % kRing].load();
                if (window_ms > 0 && (double)(sum + s) > limit_us)
                    break;
                samples[count++] = s;
                sum += s;
            }
        }
        ok = s_cadence_version.load() == v0;
    }
    if (reset)
        s_cadence_reset.store(true);
    if (!ok)
        return;
    out->valid = 1;
    out->count = count;
    if (!count)
        return;
    std::sort(samples, samples + count);
    out->mean_us = (uint32_t)(sum / count);
    // The median is the upper middle sample and the tails round down, so
    // with two samples the tails' index would fall below the median's: they
    // take the median's then, never reporting a 95th percentile under it.
    const uint32_t mid = count / 2;
    out->p50_us = samples[mid];
    out->p95_us = samples[std::max<uint64_t>(mid, (uint64_t)(count - 1) * 95 / 100)];
    out->p99_us = samples[std::max<uint64_t>(mid, (uint64_t)(count - 1) * 99 / 100)];
    out->max_us = samples[count - 1];
    for (uint32_t i = 0; i < count; ++i)
        if (2ull * samples[i] > 3ull * out->p50_us)
            ++out->hitches;
    out->span_ms = (double)sum / 1000.0;
    out->fps = sum ? (double)count * 1000000.0 / (double)sum : 0.0;
}

int psx_video_telemetry_cadence_json(double window_ms, int reset, char* out, size_t capacity)
{
    PsxPresentCadence c;
    psx_video_telemetry_cadence(window_ms, reset, &c);
    return std::snprintf(out, out ? capacity : 0,
                         "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                         "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                         "\"hitches\":%u",
                         c.valid ? "true" : "false", c.count, c.span_ms, c.fps, c.mean_us, c.p50_us, c.p95_us,
                         c.p99_us, c.max_us, c.hitches);
}

void psx_video_telemetry_snapshot(PsxVideoTelemetry* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->presents = s_presents.load(std::memory_order_relaxed);
    out->present_errors = s_errors.load(std::memory_order_relaxed);
    out->present_status_available = s_status_available.load(std::memory_order_relaxed);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const uint32_t g = s_generation.load();
        if (g == 0 || (g & 1))
            continue;
        int v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = s_fields[i].load();
        if (s_generation.load() != g)
            continue;
        out->valid = 1;
        out->renderer = v[0];
        out->internal_scale = v[1];
        out->source_width = v[2];
        out->source_height = v[3];
        out->drawable_width = v[4];
        out->drawable_height = v[5];
        out->viewport_width = v[6];
        out->viewport_height = v[7];
        return;
    }
}

void psx_video_telemetry_reset_all(void)
{
    for (auto& f : s_fields)
        f.store(0);
    s_generation.store(0);
    s_presents.store(0);
    s_errors.store(0);
    s_status_available.store(0);
    for (auto& i : s_intervals)
        i.store(0, std::memory_order_relaxed);
    s_cadence_count.store(0);
    s_cadence_version.store(0);
    s_cadence_reset.store(false);
    s_capture_served = false;
    s_capture_path[0] = 0;
    s_have_last_present = false;
    s_last_present_us = 0;
}

int psx_video_telemetry_capture(const char* path)
{
    if (!s_capture_served || !path || !*path || s_capture_path[0])
        return 0;
    const size_t n = std::strlen(path);
    if (n >= sizeof s_capture_path)
        return 0;
    std::memcpy(s_capture_path, path, n + 1);
    return 1;
}

void psx_video_telemetry_capture_serve(int serving)
{
    s_capture_served = serving != 0;
    // Nobody would take a request left waiting.
    if (!s_capture_served)
        s_capture_path[0] = 0;
}

int psx_video_telemetry_capture_take(char* out)
{
    if (!s_capture_path[0])
        return 0;
    std::memcpy(out, s_capture_path, sizeof s_capture_path);
    s_capture_path[0] = 0;
    return 1;
}

}  // extern "C"
