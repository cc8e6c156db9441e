// Latency ring.
//
// Frame f lives in slot f mod 4096. Every stamp and frame-number store is
// an atomic exchange and the head advances atomically. A slot is
// invalidated (frame all ones) before its stamps are cleared and claimed
// after, so a late mark for an older frame that shared the slot is refused
// or reported lost, and readers skip a slot whose frame number changed
// while they read it.
#include "diagnostics/latency_ring.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diagnostics/resident_pages.h"
#include "host/host_json_cut.h"
#include "host_sdl.h"

namespace {

// Times the stages of host frames in a fixed ring and reports them as JSON.
// latency_ring_frame_begin claims a slot and advances s_head; later marks go through
// latency_ring_mark_frame to the calling thread's replay frame or else to the newest frame. The
// reports visit only frames below s_head, copy each slot with read_slot and leave out those that
// were reused. Durations pass from collect to put_stats in the shared s_values, so each set must
// be written out before the next is collected, and two summaries must not run at once.
constexpr uint64_t kRing = LATENCY_RING_FRAMES;
constexpr uint64_t kNone = ~0ull;

struct LatSlot {
    std::atomic<uint64_t> ts[LAT_STAGE_COUNT];
    std::atomic<uint64_t> frame;
};

// Static storage starts zeroed, so slot 0 seems to hold frame 0 before any frame has begun. The
// comparison with s_head is what keeps that frame out, so each access by frame number needs it.
LatSlot s_ring[kRing];
std::atomic<uint64_t> s_head{0};
// Per thread, so a render thread can stamp an older frame while the host thread goes on marking
// the current one.
thread_local uint64_t s_replay_frame = kNone;
char s_backend[16] = "?";
int s_present_mode = 1;
double s_values[kRing];

struct Resident {
    Resident() { diag_resident_pages(s_ring, sizeof s_ring); }
} s_resident;

uint64_t now_ticks() { return host_sdl_performance_counter(); }

double frequency()
{
    // A reported frequency of zero becomes 1, which keeps the divisions by it finite.
    const uint64_t f = host_sdl_performance_frequency();
    return f ? (double)f : 1.0;
}

// A consistent copy of the slot of frame f; false when it no longer holds f.
bool read_slot(uint64_t f, uint64_t ts[LAT_STAGE_COUNT])
{
    const LatSlot& s = s_ring[f % kRing];
    if (s.frame.load() != f)
        return false;
    for (int i = 0; i < LAT_STAGE_COUNT; ++i)
        ts[i] = s.ts[i].load();
    return s.frame.load() == f;
}

// Durations from stage a to stage b over the window's frames, in
// microseconds, into s_values; the frame period (a == b) starts at stage a
// of the previous frame.
int collect(int a, int b, int window)
{
    const uint64_t head = s_head.load();
    if (!head)
        return 0;
    // A window of 0 or less means all frames so far, and the ring size caps the span. With head
    // 5000, a window of 240 covers frames 4760 to 4999, and a window of 0 covers 904 to 4999.
    const uint64_t w = window > 0 && (uint64_t)window < head ? (uint64_t)window : head;
    const uint64_t span = w < kRing ? w : kRing;
    const double f = frequency();
    int n = 0;
    for (uint64_t fr = head - span; fr < head; ++fr) {
        uint64_t ts[LAT_STAGE_COUNT];
        if (!read_slot(fr, ts))
            continue;
        uint64_t start;
        if (a == b) {
            uint64_t prev[LAT_STAGE_COUNT];
            // The oldest frame of a full ring has no predecessor left: with head 5000, frame 903
            // shares its slot with 4999, so frame 904 yields no period.
            if (fr == 0 || !read_slot(fr - 1, prev))
                continue;
            start = prev[a];
        } else {
            start = ts[a];
        }
        const uint64_t end = ts[b];
        // A zero stamp means the stage was not reached. An end before its start can arise when
        // latency_ring_restamp_input moves the input past a later stage; such a pair is dropped,
        // as the unsigned difference would wrap.
        if (!start || !end || end < start)
            continue;
        s_values[n++] = (double)(end - start) * 1000000.0 / f;
    }
    return n;
}

struct Out {
    char* buf;
    size_t cap;
    size_t pos;
};

void put(Out& o, const char* fmt, ...)
{
    if (!o.buf || !o.cap || o.pos + 1 >= o.cap)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(o.buf + o.pos, o.cap - o.pos, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote. After a cut, pos therefore stops
    // at the closing zero, and the test at the top turns later calls into no-ops.
    if (n > 0)
        o.pos = o.pos + (size_t)n < o.cap ? o.pos + (size_t)n : o.cap - 1;
}

void put_stats(Out& o, const char* name, int n)
{
    double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
    if (n > 0) {
        std::sort(s_values, s_values + n);
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += s_values[i];
        mean = sum / n;
        lo = s_values[0];
        hi = s_values[n - 1];
        // Percentiles are plain indices into the sorted values, without interpolation: for 240
        // values p50 is index 120 and p95 index 228. For 10 values p95 is index 9, the maximum.
        p50 = s_values[n < 2 ? 0 : (int)(n * 0.5)];
        p95 = s_values[n < 2 ? 0 : (int)(n * 0.95)];
    }
    put(o, "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}", name,
        mean, lo, hi, p50, p95, n);
}

}  // namespace

extern "C" {

void latency_ring_frame_begin(void)
{
    const uint64_t f = s_head.load();
    LatSlot& s = s_ring[f % kRing];
    s.frame.exchange(kNone);
    for (auto& t : s.ts)
        t.exchange(0);
    s.frame.exchange(f);
    s.ts[LAT_INPUT].exchange(now_ticks());
    // Advanced last, so a frame becomes visible to marks and reports only once its slot is claimed
    // and its input stamped.
    s_head.fetch_add(1);
}

int latency_ring_mark_frame(uint64_t frame, int stage)
{
    if (stage <= LAT_INPUT || stage >= LAT_STAGE_COUNT)
        return 0;
    const uint64_t head = s_head.load();
    if (frame >= head || head - frame > kRing)
        return 0;
    LatSlot& s = s_ring[frame % kRing];
    if (s.frame.load() != frame)
        return 0;
    s.ts[stage].exchange(now_ticks());
    // Checked again because the slot may have been claimed for a newer frame between the first
    // test and the stamp.
    return s.frame.load() == frame ? 1 : 0;
}

void latency_ring_mark(int stage)
{
    const uint64_t head = s_head.load();
    if (s_replay_frame != kNone) {
        // A refused replay mark is dropped. It does not fall back to the current frame, whose
        // timings it would distort.
        latency_ring_mark_frame(s_replay_frame, stage);
        return;
    }
    if (head)
        latency_ring_mark_frame(head - 1, stage);
}

// Before the first frame this wraps to all ones, which latency_ring_mark_frame refuses.
uint64_t latency_ring_current_frame(void) { return s_head.load() - 1; }

int64_t latency_ring_since_input_us(void)
{
    const uint64_t head = s_head.load();
    const uint64_t f = s_replay_frame != kNone ? s_replay_frame : head ? head - 1 : kNone;
    uint64_t ts[LAT_STAGE_COUNT];
    if (f == kNone || f >= head || !read_slot(f, ts) || !ts[LAT_INPUT])
        return -1;
    const uint64_t t = now_ticks();
    // A counter reading below the stamp gives -1, since the unsigned difference would wrap to a
    // huge time.
    return t < ts[LAT_INPUT] ? -1 : (int64_t)((double)(t - ts[LAT_INPUT]) * 1e6 / frequency());
}

void latency_ring_replay_frame(uint64_t frame) { s_replay_frame = frame; }

void latency_ring_restamp_input(void)
{
    const uint64_t head = s_head.load();
    if (!head)
        return;
    // Only the newest frame's input moves; its other stamps stay. The next frame's period is
    // measured from the new stamp.
    LatSlot& s = s_ring[(head - 1) % kRing];
    if (s.frame.load() == head - 1)
        s.ts[LAT_INPUT].exchange(now_ticks());
}

void latency_ring_set_backend(const char* name)
{
    // Cut to 15 characters; null keeps the previous name. The summary prints the name without
    // escaping, so it must hold no quotes or backslashes.
    if (name)
        std::snprintf(s_backend, sizeof s_backend, "%s", name);
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

int latency_ring_summary_json(char* buf, size_t buf_size, int window)
{
    Out o{buf, buf_size, 0};
    if (buf && buf_size)
        buf[0] = 0;
    // The default has to be filled in here, because collect takes 0 or less as the whole ring.
    const int w = window > 0 ? window : 240;
    put(o, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend, s_present_mode,
        (unsigned long long)s_head.load());
    put_stats(o, "frame_period", collect(LAT_INPUT, LAT_INPUT, w));
    put(o, ",");
    put_stats(o, "input_to_swap", collect(LAT_INPUT, LAT_SWAP_BEGIN, w));
    put(o, ",");
    put_stats(o, "swap_block", collect(LAT_SWAP_BEGIN, LAT_SWAP_END, w));
    put(o, ",");
    put_stats(o, "input_to_paced", collect(LAT_INPUT, LAT_PACED, w));
    put(o, "}");
    return buf && buf_size ? (int)host_json_close_cut(buf, buf_size, o.pos) : 0;
}

int latency_ring_dump_json(char* buf, size_t buf_size, int max_frames, int* left)
{
    Out o{buf, buf_size, 0};
    if (left)
        *left = 0;
    if (buf && buf_size)
        buf[0] = 0;
    put(o, "[");
    const uint64_t head = s_head.load();
    if (head) {
        uint64_t want = max_frames > 0 ? (uint64_t)max_frames : 120;
        if (want > head)
            want = head;
        const double f = frequency();
        bool first = true;
        uint64_t base = 0;
        for (uint64_t fr = head - want; fr < head; ++fr) {
            // Room for 128 characters is required before each row. Rows run from oldest to newest,
            // so the newest frames are the ones left out: with head 100 and a stop at frame 30,
            // left becomes 70.
            if (o.cap < 128 || o.pos + 128 > o.cap) {
                if (left)
                    *left = (int)(head - fr);
                break;
            }
            uint64_t ts[LAT_STAGE_COUNT];
            if (!read_slot(fr, ts))
                continue;
            // Times are relative to the input of the first frame that could be read, so that row
            // shows input 0.0. A stage without a stamp shows -1.0.
            if (first)
                base = ts[LAT_INPUT];
            double us[LAT_STAGE_COUNT];
            for (int i = 0; i < LAT_STAGE_COUNT; ++i)
                us[i] = ts[i] ? ((double)ts[i] - (double)base) * 1000000.0 / f : -1.0;
            put(o, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                first ? "" : ",", (unsigned long long)fr, us[0], us[1], us[2], us[3]);
            first = false;
        }
    }
    put(o, "]");
    return (int)o.pos;
}

void latency_ring_reset(void)
{
    for (auto& s : s_ring) {
        s.frame.store(kNone);
        for (auto& t : s.ts)
            t.store(0);
    }
    s_head.store(0);
    // Clears the calling thread's replay frame only; other threads keep theirs.
    s_replay_frame = kNone;
    std::snprintf(s_backend, sizeof s_backend, "?");
    s_present_mode = 1;
}
}
