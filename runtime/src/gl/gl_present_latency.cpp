// Counters are atomics: a producer may run on the present thread while the
// debug server reads or resets them on the main thread.
#include "gl/gl_present_latency.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// Keeps the latest present samples beside slow-frame and VBlank counters, writes them out as JSON
// text, and works out how long a frame with a deadline is held. A deadline passes through in two
// hops: the setter leaves it in an atomic that the recording side empties, and the replay side
// sets and takes a plain copy on the render thread. native_present_at turns each accepted lateness
// into a new hold, which the report also shows. Resetting the report leaves the hold alone;
// native_hold_reset clears that.
constexpr int kSamples = 600;
constexpr int kOps = 64;

// Render-ring operation names, by code.
const char* const s_op_names[] = {
    "pad", "semi", "mask", "twin", "mod", "precise", "persp", "fill", "copy", "flat_tri", "gouraud_tri",
    "tex_tri", "shaded_tex_tri", "flat_rect", "tex_rect", "tex_rect_scaled", "line", "shaded_line",
    "vram_write", "xfer_in", "area", "offset", "wide_configure", "wide_view", "wide_target", "wide_disable",
    "wide_clear", "wide_clear_margins", "proj_tri", "wide_recovery", "interp_suspended", "present_vram",
    "present_wide", "state", "peek", "ring_capture", "dyn_step", "frame", "fg_src", "depth", "hd_note",
    "dither", "wide_feedback", "presentation_capture", "vram_sync_copy",
};
constexpr int kNamed = (int)(sizeof s_op_names / sizeof s_op_names[0]);

std::atomic<uint32_t> s_native_hold_us;
std::atomic<uint64_t> s_native_shown_ns;
std::atomic<uint64_t> s_present_deadline_record;
uint64_t s_present_deadline_replay;  // render thread
// Latenesses in microseconds (drawing thread only).
constexpr int kLate = 240;
uint32_t s_late_us[kLate];
uint32_t s_late_n;
std::atomic<uint64_t> s_vb_period_ns;
std::atomic<uint64_t> s_vb_phase_all[16], s_vb_phase_native[16], s_vb_delta[5];
std::atomic<uint64_t> s_slow_frames, s_slow_total_us, s_slow_other_us;
std::atomic<uint64_t> s_slow_op_us[kOps], s_slow_op_n[kOps], s_slow_stage_us[7];

// The sample ring: written by one producer, read by the main thread.
PresentLat s_plat[kSamples];
std::atomic<uint32_t> s_plat_n;

// Appends, while the text fits; returns false once it did not.
bool put(char* out, int cap, int& n, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
// Relies on vsnprintf returning the full length even when the text was cut. On a cut, n jumps to
// cap - 1, so later calls add nothing and the text stays terminated: with cap 100 and n 90, a
// 15-character piece leaves n at 99.
bool put(char* out, int cap, int& n, const char* fmt, ...)
{
    if (n >= cap - 1)
        return false;
    va_list ap;
    va_start(ap, fmt);
    const int k = std::vsnprintf(out + n, (size_t)(cap - n), fmt, ap);
    va_end(ap);
    if (k < 0 || k >= cap - n) {
        n = cap - 1;
        return false;
    }
    n += k;
    return true;
}

unsigned long long ld(const std::atomic<uint64_t>& a) { return (unsigned long long)a.load(std::memory_order_relaxed); }

}  // namespace

// The exchange reads and clears in one step, so a deadline goes to one recorded present and a
// later one without its own gets 0.
uint64_t present_deadline_take() { return s_present_deadline_record.exchange(0); }
void present_deadline_replay_set(uint64_t deadline_ns) { s_present_deadline_replay = deadline_ns; }
uint64_t present_deadline_replay_take()
{
    const uint64_t d = s_present_deadline_replay;
    s_present_deadline_replay = 0;
    return d;
}

uint64_t native_present_at(uint64_t deadline, uint64_t now)
{
    if (now < deadline || now - deadline > 50000000ull)
        return 0;
    s_late_us[s_late_n % kLate] = (uint32_t)((now - deadline) / 1000);
    // Counted before the scan, so at least one entry exists and top[found - 1] below has a valid
    // index.
    ++s_late_n;
    const uint32_t n = s_late_n < (uint32_t)kLate ? s_late_n : (uint32_t)kLate;
    // The three largest in one pass; the third, or the smallest of those
    // found when fewer exist.
    uint32_t top[3] = {0, 0, 0};
    uint32_t found = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = s_late_us[i];
        if (found < 3) {
            top[found++] = v;
            for (uint32_t k = found - 1; k > 0 && top[k] > top[k - 1]; --k)
                std::swap(top[k], top[k - 1]);
        } else if (v > top[2]) {
            top[2] = v;
            for (uint32_t k = 2; k > 0 && top[k] > top[k - 1]; --k)
                std::swap(top[k], top[k - 1]);
        }
    }
    // With latenesses of 300, 900, 1200 and 5000 us the third largest is 900, so the hold is 1400
    // us; a single entry of 2000 gives 2500.
    uint32_t hold = top[found - 1] + 500;
    if (hold > 8000)
        hold = 8000;
    s_native_hold_us.store(hold, std::memory_order_relaxed);
    const uint64_t at = deadline + (uint64_t)hold * 1000;
    // A frame already later than the hold goes out at once; 0 here means no waiting.
    return now >= at ? 0 : at;
}

uint32_t native_hold_us() { return s_native_hold_us.load(std::memory_order_relaxed); }

void native_hold_reset()
{
    s_late_n = 0;
    s_native_hold_us.store(0, std::memory_order_relaxed);
}

void native_shown_set(uint64_t ns) { s_native_shown_ns.store(ns, std::memory_order_relaxed); }
uint64_t native_shown_ns() { return s_native_shown_ns.load(std::memory_order_relaxed); }

extern "C" {

void gl_renderer_set_present_deadline(uint64_t deadline_ns) { s_present_deadline_record.store(deadline_ns); }

void gl_present_latency_add(const PresentLat* s)
{
    if (!s)
        return;
    // One producer owns the counter, so a relaxed read is enough. The release store follows the
    // copy so that a reader who sees the new count also sees the sample.
    const uint32_t n = s_plat_n.load(std::memory_order_relaxed);
    s_plat[n % kSamples] = *s;
    s_plat_n.store(n + 1, std::memory_order_release);
}

void gl_renderer_present_latency_reset(void)
{
    for (auto& a : s_vb_phase_all)
        a.exchange(0);
    for (auto& a : s_vb_phase_native)
        a.exchange(0);
    for (auto& a : s_vb_delta)
        a.exchange(0);
    s_slow_frames.exchange(0);
    s_slow_total_us.exchange(0);
    s_slow_other_us.exchange(0);
    for (int i = 0; i < kOps; ++i) {
        s_slow_op_us[i].exchange(0);
        s_slow_op_n[i].exchange(0);
    }
    for (auto& a : s_slow_stage_us)
        a.exchange(0);
    // Old samples stay in the array, but a count of zero keeps the report from reading them.
    s_plat_n.exchange(0);
}

int gl_renderer_present_latency_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    out[0] = 0;
    int n = 0;
    const uint32_t total = s_plat_n.load(std::memory_order_acquire);
    const uint32_t count = total < (uint32_t)kSamples ? total : (uint32_t)kSamples;
    put(out, cap, n, "\"samples\":%u,\"hold_us\":%u", count, s_native_hold_us.load(std::memory_order_relaxed));
    put(out, cap, n, ",\"slow\":{\"frames\":%llu,\"total_us\":%llu,\"other_us\":%llu,\"ops\":{", ld(s_slow_frames),
        ld(s_slow_total_us), ld(s_slow_other_us));
    bool first = true;
    for (int i = 0; i < kOps; ++i) {
        const unsigned long long us = ld(s_slow_op_us[i]);
        // Operations without time are left out, and no entry is begun with 64 bytes or fewer left.
        if (!us || cap - n <= 64)
            continue;
        put(out, cap, n, "%s\"%s\":[%llu,%llu]", first ? "" : ",", i < kNamed ? s_op_names[i] : "?", us,
            ld(s_slow_op_n[i]));
        first = false;
    }
    put(out, cap, n, "},\"vblank\":{\"period_us\":%.3f,\"phase_all\":[",
        (double)s_vb_period_ns.load(std::memory_order_relaxed) / 1000.0);
    for (int i = 0; i < 16; ++i)
        put(out, cap, n, "%s%llu", i ? "," : "", ld(s_vb_phase_all[i]));
    put(out, cap, n, "],\"phase_native\":[");
    for (int i = 0; i < 16; ++i)
        put(out, cap, n, "%s%llu", i ? "," : "", ld(s_vb_phase_native[i]));
    put(out, cap, n, "],\"refresh_delta\":[");
    for (int i = 0; i < 5; ++i)
        put(out, cap, n, "%s%llu", i ? "," : "", ld(s_vb_delta[i]));
    put(out, cap, n,
        "]},\"stages_us\":{\"flush\":%llu,\"quad\":%llu,\"to_osd\":%llu,\"ring_capture\":%llu,\"osd\":%llu,"
        "\"to_handoff\":%llu}}",
        ld(s_slow_stage_us[0]), ld(s_slow_stage_us[1]), ld(s_slow_stage_us[2]), ld(s_slow_stage_us[3]),
        ld(s_slow_stage_us[4]), ld(s_slow_stage_us[5]));
    static const char* const kStage[5] = {"emu", "queue", "replay", "shown", "gpu"};
    // One scratch array serves every call, so two threads must not build the report at once.
    static int32_t v[kSamples];
    for (int st = 0; st < 5; ++st) {
        uint32_t m = 0;
        for (uint32_t k = 0; k < count; ++k) {
            // With 605 samples added, k walks places 4 down to 0, then 599 down to 5, which covers
            // the ring once.
            const PresentLat& s = s_plat[(total - 1 - k) % kSamples];  // newest first
            const int32_t x = st == 0 ? s.emu : st == 1 ? s.queue : st == 2 ? s.replay : st == 3 ? s.shown : s.gpu;
            // A negative time is skipped for this stage alone, so n may differ between stages.
            if (x >= 0)
                v[m++] = x;
        }
        if (!m) {
            put(out, cap, n, ",\"%s\":null", kStage[st]);
            continue;
        }
        std::sort(v, v + m);
        // Percentiles are positions in the sorted list, rounded down: 600 values give places 59,
        // 299, 539, 593 and 599, and a single value serves for all five.
        put(out, cap, n, ",\"%s\":{\"n\":%u,\"p10\":%d,\"p50\":%d,\"p90\":%d,\"p99\":%d,\"max\":%d}", kStage[st], m,
            v[(m - 1) / 10], v[(m - 1) / 2], v[(9 * m - 9) / 10], v[(99 * m - 99) / 100], v[m - 1]);
    }
    return n;
}
}
