#pragma once
// The render thread: a renderer's drawing runs on a thread of its own. The
// main thread writes records into a single-producer byte ring, the render
// thread executes them through the renderer's callbacks while it owns the
// graphics context, and the main thread can borrow the context for a while.
// The unit knows nothing of what a record means.
#include <cstddef>
#include <cstdint>

// The header in front of every record; the payload follows it, and the
// whole record is a multiple of 16 bytes.
struct RtCmd {
    uint32_t size;     // whole record, header included
    uint16_t op;       // 0: padding or frame marker, never executed
    uint16_t flags;    // renderer bits; RT_FLAG_FRAME on an op-0 frame marker
    uint32_t payload;  // payload bytes before the padding up to 16
    uint32_t seq;      // running sequence number; padding carries 0
};
static_assert(sizeof(RtCmd) == 16, "ring records are 16-byte aligned");

constexpr uint16_t RT_FLAG_FRAME = 0x8000;
constexpr size_t RT_MIN_RING_BYTES = 0x100000;
// rt_stop gives the thread this long to drain and end before it leaves it
// behind (reported on stderr) so that shutdown goes on.
constexpr int RT_STOP_DEADLINE_MS = 2000;

typedef void (*RtExecFn)(void* user, const RtCmd* cmd, const void* payload);
// The graphics context: made current on the calling thread (current = 1)
// or released there (0). A renderer plugs its context in through this.
typedef void (*RtCtxFn)(void* user, int current);
// Timed callback on the render thread; returns the next deadline, 0 for none.
typedef uint64_t (*RtTickFn)(void* user, uint64_t now_ns);
typedef void (*RtIdleFn)(void* user);

struct RtConfig {
    size_t ring_bytes;  // a power of two, at least RT_MIN_RING_BYTES
    int max_frames;     // frames the producer may run ahead; below 1 counts as 1
    RtExecFn exec;      // required
    RtCtxFn ctx;        // required
    void* user;
    RtTickFn tick;      // optional
    RtIdleFn idle;      // optional: once each time the ring runs empty
};

struct RtStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize;
    uint64_t backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns;
    uint64_t render_busy_ns, render_idle_ns, ring_high_water;
    int max_frames, running, held;
};

constexpr int RT_ACQUIRE_REASON_BYTES = 48;
struct RtAcquireEvent {
    uint64_t frame;    // frames produced when the context was taken
    uint64_t wait_ns;  // how long taking it took
    char reason[RT_ACQUIRE_REASON_BYTES];  // the caller's text, cut to fit; "?" when none
};

extern "C" {

// Producer side: the thread that starts the ring is the only one to call these.
int rt_start(const RtConfig* cfg);
void rt_stop(void);
// A record to fill: the payload address, or null when the thread is not
// running, a record is open, op is 0, the record is over half the ring or
// the context is lent to this thread (then the caller does the work itself).
void* rt_cmd_begin(uint16_t op, uint16_t flags, uint32_t payload_bytes);
void rt_cmd_commit(void);
void rt_frame_end(void);
void rt_kick(void);
void rt_drain(void);
void rt_acquire(const char* reason);
void rt_release(void);

int rt_running(void);
int rt_held(void);
int rt_on_render_thread(void);
int rt_has_pending_records(void);
int rt_frames_ahead(void);
uint64_t rt_render_idle_ns(void);
uint64_t rt_backpressure_events(void);
// Monotonic host time in nanoseconds, shared with the present thread.
uint64_t rt_now_ns(void);
void rt_get_stats(RtStats* out);
// The newest acquisitions first; returns how many were copied.
int rt_acquire_events(RtAcquireEvent* out, int cap);

// From the render thread's callbacks only: ask for the tick no later than
// deadline_ns. The earliest pending request wins.
void rt_tick_at(uint64_t deadline_ns);
}
