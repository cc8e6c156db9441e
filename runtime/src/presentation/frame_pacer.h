#pragma once
// The wall-clock pacer: a deadline in performance-counter ticks that the
// host frame waits for and advances by one period per frame; the divisor
// policy of display-rate presentation (how many refresh intervals one
// presented image holds); the pacer's statistics record.
#include <cstdint>

struct FramePacer {
    uint64_t next_deadline;  // counter ticks; 0 = not started
};

// State of the hysteresis divisor controller; zeroed by pace_hold_reset.
struct PaceHold {
    int div;           // below 1: none chosen yet
    int fit_streak;    // steps in a row in which a smaller divisor fitted
    unsigned backoff;  // 0, then 600 doubling up to 7200 steps
    unsigned cooldown; // steps before the divisor may be lowered again
    int downs;         // divisor raised (rate reduced)
    int ups;           // divisor lowered (rate increased)
};

enum {
    PACE_HOLD_WINDOW = 64,
    PACE_HOLD_STREAK = 120,
    PACE_HOLD_BACKOFF_MIN = 600,
    PACE_HOLD_BACKOFF_MAX = 7200,
};

// Kinds of FramePacerEvent.
enum {
    FRAME_PACER_EVENT_BEHIND = 1,     // the frame reached the pacer after its deadline
    FRAME_PACER_EVENT_REANCHOR = 2,   // the pacer started over at now + period
    FRAME_PACER_EVENT_LATE_WAKE = 3,  // a wait returned more than 1 ms after its deadline
};

struct FramePacerEvent {
    uint64_t t_us;  // counter time of the event
    uint32_t us;    // how late (behind, late wake) or how far behind (re-anchor)
    uint32_t kind;
};

// Measured by frame_pacer_wait. frames counts every call with a period;
// behind those that arrived at or after their deadline (no wait), so
// frames - behind - reanchors waited. late_hist buckets how late each
// frame with a deadline left the pacer: under 1 ms, 1 to 4 ms, 4 to 16 ms,
// 16 ms or more.
struct FramePacerStats {
    uint64_t frames, behind, reanchors;
    uint32_t behind_max_us, late_max_us;
    uint64_t late_hist[4];
    uint64_t nevents;  // events ever logged; the last 64 are kept
    FramePacerEvent events[64];
};

extern "C" {
// Waits until the next deadline and advances it by one period. A pacer
// not yet started, or 12 or more periods behind, restarts at now + period
// without waiting. Returns the ticks waited.
uint64_t frame_pacer_wait(FramePacer* p, double period_ms);
// Waits until the counter reaches deadline; at once when it has passed or is 0.
uint64_t frame_pacer_wait_until(uint64_t deadline, double period_ms);
// Moves a started pacer's next deadline by ns nanoseconds.
void frame_pacer_nudge(FramePacer* p, int64_t ns);
// The catch-up rule: the deadline to wait for, or 0 (started over, or
// already late). The deadline advances from itself, not from now, so late
// frames are made up without drift.
uint64_t catchup_frame_deadline(FramePacer* p, uint64_t now, uint64_t period, unsigned max_periods);
// Whole milliseconds that may be slept before deadline, one short.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t period);
// Copies the statistics (null: nothing); reset zeroes them afterwards.
// Kept by the main thread's pacer loop and read on the main thread.
void frame_pacer_stats(FramePacerStats* out, int reset);

// Refresh intervals per guest frame, rounded: the largest useful divisor.
int pace_max_divisor(double refresh_hz, double guest_hz);
// 1 when d fits: 1..max, and a divisor of max when the rates are within
// 5% of a whole ratio, so each guest frame spans whole presents.
int pace_divisor_allowed(int d, double refresh_hz, double guest_hz);
// 90th-percentile of the last min(n, 64) costs; n >= 1.
double pace_p90(const double* v, int n);
// The stateless pick from the p90 cost, with hysteresis against current.
int pace_pick_divisor(double refresh_hz, double guest_hz, const double* cost_ms, int n, int current);
void pace_hold_reset(PaceHold* h);
// One step of the hysteresis controller: quick to raise the divisor when
// frames run late, slow to lower it, with a doubling back-off.
int pace_hold_step(PaceHold* h, double refresh_hz, double guest_hz, const double* cost_ms, int n);
}
