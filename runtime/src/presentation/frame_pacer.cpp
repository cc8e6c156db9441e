// The catch-up pacer keeps a deadline that advances by exactly one period
// per frame, from the deadline itself, so a late frame is made up by the
// frames after it; a frame 12 or more periods late starts it over at now +
// period. Every frame_pacer_wait is measured into the statistics record:
// how late a frame reached the pacer (no wait then), how late the wait
// itself returned, and the re-anchors, with a log of the last 64 events.
//
// The divisor policy chooses how many refresh intervals one presented
// image holds when the display refreshes faster than the guest. The pick
// is stateless: a new choice needs 10% headroom over the p90 cost, the
// current one stays until 95% is used, and a faster rate needs 20%. The
// hold controller raises the divisor after two late frames among the last
// 16 and lowers it only after 120 fitting steps with a full 64-sample
// window (25% headroom), never within the back-off of the last raise.
#include "presentation/frame_pacer.h"

#include <cstring>

#include "host_sdl.h"
#include "psx_host_time.h"

namespace {

// A gap shorter than this is made up by frames that run without waiting; from this many periods on
// the old deadline is given up. At a 60 Hz guest rate that is about 200 ms.
constexpr unsigned kMaxBehindPeriods = 12;

// Written by frame_pacer_wait and copied or zeroed by frame_pacer_stats without a lock, so both
// belong on one thread. catchup_frame_deadline and frame_pacer_wait_until leave it alone.
FramePacerStats s_stats;

// The negated test turns NaN into 0 too, and 0 means no pacing to the callers. The fraction of a
// tick is cut: 16.6667 ms at 1,000,000 ticks per second gives 16666.
uint64_t period_ticks(double period_ms, uint64_t freq)
{
    if (!(period_ms > 0))
        return 0;
    return (uint64_t)(period_ms * (double)freq / 1000.0);
}

uint32_t ticks_to_us(uint64_t ticks, uint64_t freq)
{
    if (freq == 0)
        return 0;
    // The product needs 128 bits: at 1 GHz a 64-bit one would overflow after about five hours of
    // ticks. The result saturates, so a very long gap does not wrap into a small one.
    const unsigned __int128 us = (unsigned __int128)ticks * 1000000u / freq;
    return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)us;
}

uint64_t counter_us(uint64_t counter, uint64_t freq)
{
    return freq ? (uint64_t)((unsigned __int128)counter * 1000000u / freq) : 0;
}

enum class Catchup { Wait, Late, Reanchor };

// With period 100, deadline 1000 and max_periods 12: now 950 waits for 1000, now 1050 is late and
// leaves the deadline at 1100, and now 2200 starts over at 2300. Only the Wait result sets a
// nonzero deadline.
Catchup catchup_step(FramePacer* p, uint64_t now, uint64_t period, unsigned max_periods, uint64_t* deadline)
{
    *deadline = 0;
    if (p->next_deadline == 0 || now >= p->next_deadline + period * max_periods) {
        p->next_deadline = now + period;
        return Catchup::Reanchor;
    }
    const uint64_t d = p->next_deadline;
    // The deadline moves on before the comparison, so a late frame uses up its period as well.
    // That shortens the wait of the following frames until the lag is gone.
    p->next_deadline = d + period;
    if (now < d) {
        *deadline = d;
        return Catchup::Wait;
    }
    return Catchup::Late;
}

void note_event(uint64_t now, uint64_t freq, uint32_t us, uint32_t kind)
{
    // nevents is never wrapped, only the index is. Once more than 64 events are logged, the oldest
    // one kept sits at nevents % 64.
    FramePacerEvent& e = s_stats.events[s_stats.nevents % 64];
    e.t_us = counter_us(now, freq);
    e.us = us;
    e.kind = kind;
    ++s_stats.nevents;
}

void note_lateness(uint32_t us)
{
    const int bucket = us < 1000 ? 0 : us < 4000 ? 1 : us < 16000 ? 2 : 3;
    ++s_stats.late_hist[bucket];
}

bool cost_fits(double cost, double share, int d, double r) { return cost <= share * d * r; }

}  // namespace

extern "C" uint64_t catchup_frame_deadline(FramePacer* p, uint64_t now, uint64_t period, unsigned max_periods)
{
    if (!p)
        return 0;
    uint64_t d;
    catchup_step(p, now, period, max_periods, &d);
    return d;
}

extern "C" uint64_t frame_pacer_wait(FramePacer* p, double period_ms)
{
    const uint64_t freq = host_sdl_performance_frequency();
    const uint64_t period = period_ticks(period_ms, freq);
    if (!p || period == 0)
        return 0;
    const uint64_t now = host_sdl_performance_counter();
    // catchup_step overwrites next_deadline, so the old value is kept here to measure the lag
    // against.
    const uint64_t was = p->next_deadline;
    uint64_t deadline;
    const Catchup c = catchup_step(p, now, period, kMaxBehindPeriods, &deadline);
    ++s_stats.frames;
    if (c == Catchup::Reanchor) {
        ++s_stats.reanchors;
        // A pacer that had not started logs 0 us. The now > was test also keeps the unsigned
        // subtraction from wrapping.
        note_event(now, freq, was && now > was ? ticks_to_us(now - was, freq) : 0, FRAME_PACER_EVENT_REANCHOR);
        return 0;
    }
    if (c == Catchup::Late) {
        const uint32_t lag = ticks_to_us(now - was, freq);
        ++s_stats.behind;
        if (lag > s_stats.behind_max_us)
            s_stats.behind_max_us = lag;
        note_lateness(lag);
        note_event(now, freq, lag, FRAME_PACER_EVENT_BEHIND);
        return 0;
    }
    // A deadline never lies more than a period ahead; capping the wait keeps
    // a nudge gone wrong from stalling the guest.
    const uint64_t waited = psx_host_wait_until(deadline, freq, 2 * period);
    const uint64_t after = host_sdl_performance_counter();
    // A return before the deadline counts as 0 us late, which lands in the first histogram bucket,
    // instead of wrapping around.
    const uint32_t late = after > deadline ? ticks_to_us(after - deadline, freq) : 0;
    if (late > s_stats.late_max_us)
        s_stats.late_max_us = late;
    note_lateness(late);
    if (late > 1000)
        note_event(after, freq, late, FRAME_PACER_EVENT_LATE_WAKE);
    return waited;
}

extern "C" uint64_t frame_pacer_wait_until(uint64_t deadline, double period_ms)
{
    const uint64_t freq = host_sdl_performance_frequency();
    const uint64_t period = period_ticks(period_ms, freq);
    if (deadline == 0 || period == 0)
        return 0;
    return psx_host_wait_until(deadline, freq, 2 * period);
}

extern "C" void frame_pacer_nudge(FramePacer* p, int64_t ns)
{
    if (!p || p->next_deadline == 0 || ns == 0)
        return;
    // At 10,000,000 ticks per second a nudge of 1,000,000 ns moves the deadline by 10,000 ticks. A
    // fraction of a tick is dropped toward zero.
    const double ticks = (double)ns * (double)host_sdl_performance_frequency() / 1e9;
    const int64_t t = (int64_t)ticks;
    // Zero would mean a pacer that has not started, so a shift that reaches or passes zero stops
    // at 1.
    if (t < 0 && (uint64_t)(-t) >= p->next_deadline)
        p->next_deadline = 1;
    else
        p->next_deadline = (uint64_t)((int64_t)p->next_deadline + t);
}

extern "C" uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t period)
{
    if (now >= deadline || freq == 0)
        return 0;
    uint64_t left = deadline - now;
    if (period < left)
        left = period;
    // With 5700 ticks left at 1,000,000 per second this is 5, and the result is 4; anything under
    // 2 ms gives 0. The millisecond held back leaves room for a coarse sleep to overrun, so the
    // caller has to cover the rest of the wait itself.
    const uint64_t ms = (uint64_t)((unsigned __int128)left * 1000u / freq);
    return ms > 1 ? (uint32_t)(ms - 1) : 0;
}

extern "C" void frame_pacer_stats(FramePacerStats* out, int reset)
{
    if (out)
        std::memcpy(out, &s_stats, sizeof s_stats);
    if (reset)
        std::memset(&s_stats, 0, sizeof s_stats);
}

// ------------------------------------------------------------ divisor policy

extern "C" int pace_max_divisor(double refresh_hz, double guest_hz)
{
    if (!(refresh_hz > 0) || !(guest_hz > 0))
        return 1;
    // Adding 0.5 before the cast rounds to the nearest integer: 144 / 60 is 2.4, so 2. The check
    // below keeps huge and infinite ratios from reaching the cast, where they would not fit an
    // int.
    const double v = 0.5 + refresh_hz / guest_hz;
    if (!(v < 1e9))
        return 1000000000;
    const int m = (int)v;
    return m < 1 ? 1 : m;
}

extern "C" int pace_divisor_allowed(int d, double refresh_hz, double guest_hz)
{
    // d equal to the maximum passes every test below, so the searches that end at the maximum
    // always finish on an allowed divisor.
    const int m = pace_max_divisor(refresh_hz, guest_hz);
    if (d <= 0 || d > m)
        return 0;
    if (refresh_hz > 0 && guest_hz > 0) {
        // At 240 / 60 the ratio is 4, so 1, 2 and 4 pass and 3 fails. At 144 / 60 the ratio 2.4
        // lies 0.4 from 2, beyond the 0.1 tolerance, so both 1 and 2 pass.
        const double ratio = refresh_hz / guest_hz;
        const double off = ratio > m ? ratio - m : m - ratio;
        if (off <= 0.05 * m)
            return m % d == 0 ? 1 : 0;
    }
    return 1;
}

extern "C" double pace_p90(const double* v, int n)
{
    if (!v || n < 1)
        return 0.0;
    const int k = n < PACE_HOLD_WINDOW ? n : PACE_HOLD_WINDOW;
    double s[PACE_HOLD_WINDOW];
    const double* src = v + (n - k);
    // An insertion sort into a local array of at most 64 values; the caller's costs keep their
    // order in time.
    for (int i = 0; i < k; ++i) {
        const double x = src[i];
        int j = i;
        while (j > 0 && s[j - 1] > x) {
            s[j] = s[j - 1];
            --j;
        }
        s[j] = x;
    }
    // For 64 costs the index is 57, for 10 it is 9 (the largest), for 1 it is 0.
    int idx = 9 * k / 10;
    if (idx > k - 1)
        idx = k - 1;
    return s[idx];
}

extern "C" int pace_pick_divisor(double refresh_hz, double guest_hz, const double* cost_ms, int n, int current)
{
    const int m = pace_max_divisor(refresh_hz, guest_hz);
    // With no costs to judge by, a current divisor in range is kept; otherwise the maximum, the
    // slowest rate, is used.
    if (!cost_ms || n <= 0 || !(refresh_hz > 0))
        return current >= 1 && current <= m ? current : m;
    const double r = 1000.0 / refresh_hz;
    const double cost = pace_p90(cost_ms, n);
    // The smallest allowed divisor that fits wins, and the maximum stands even when nothing fits.
    // At 240 / 60 an interval is 4.17 ms, so a cost of 7 ms fails at 1 (limit 3.75) and fits at 2
    // (limit 7.5).
    int best = m;
    for (int d = 1; d <= m; ++d) {
        if (pace_divisor_allowed(d, refresh_hz, guest_hz) && cost_fits(cost, 0.9, d, r)) {
            best = d;
            break;
        }
    }
    if (current < 1 || current > m || !pace_divisor_allowed(current, refresh_hz, guest_hz) ||
        !cost_fits(cost, 0.95, current, r))
        return best;
    // The stricter share is the hysteresis. At 240 / 60 with current 4, a cost of 7 ms stays at 4
    // because the limit for 2 is now 6.67, while 6.5 ms moves to 2.
    for (int i = 1; i < current; ++i)
        if (pace_divisor_allowed(i, refresh_hz, guest_hz) && cost_fits(cost, 0.8, i, r))
            return i;
    return current;
}

extern "C" void pace_hold_reset(PaceHold* h)
{
    if (h)
        *h = PaceHold{};
}

extern "C" int pace_hold_step(PaceHold* h, double refresh_hz, double guest_hz, const double* cost_ms, int n)
{
    if (!h)
        return 1;
    const int m = pace_max_divisor(refresh_hz, guest_hz);
    // Covers the zeroed state and also a change of rates that makes the held divisor invalid. The
    // back-off and cooldown carry over.
    if (h->div < 1 || h->div > m || !pace_divisor_allowed(h->div, refresh_hz, guest_hz)) {
        h->div = m;
        h->fit_streak = 0;
    }
    // Counts down on each step, including those that arrive without costs.
    if (h->cooldown)
        --h->cooldown;
    if (!cost_ms || n <= 0 || !(refresh_hz > 0))
        return h->div;
    const double r = 1000.0 / refresh_hz;
    const int w = n < PACE_HOLD_WINDOW ? n : PACE_HOLD_WINDOW;
    const double* win = cost_ms + (n - w);
    const int recent_n = w < 16 ? w : 16;
    const double* recent = win + (w - recent_n);

    if (h->div < m) {
        int late = 0;
        double mx = 0.0;
        for (int i = 0; i < recent_n; ++i) {
            if (recent[i] > h->div * r)
                ++late;
            if (recent[i] > mx)
                mx = recent[i];
        }
        // One late frame is tolerated. On two, the new divisor is sized by the worst recent cost,
        // so a single raise may skip several values: at 240 / 60 from 1, a worst cost of 8 ms
        // passes over 2 (limit 7.5) and 3 (not allowed) and ends at 4.
        if (late >= 2) {
            int d = h->div + 1;
            while (d < m && !pace_divisor_allowed(d, refresh_hz, guest_hz))
                ++d;
            while (d < m && (!pace_divisor_allowed(d, refresh_hz, guest_hz) || !cost_fits(mx, 0.9, d, r)))
                ++d;
            h->div = d;
            h->fit_streak = 0;
            ++h->downs;
            // Successive raises give 600, 1200, 2400, 4800 and then 7200. Lowering the divisor
            // does not shrink the back-off; only pace_hold_reset clears it.
            h->backoff = h->backoff == 0 ? (unsigned)PACE_HOLD_BACKOFF_MIN : h->backoff * 2;
            if (h->backoff > (unsigned)PACE_HOLD_BACKOFF_MAX)
                h->backoff = PACE_HOLD_BACKOFF_MAX;
            h->cooldown = h->backoff;
            return h->div;
        }
    }
    if (w < PACE_HOLD_WINDOW || h->div == 1) {
        h->fit_streak = 0;
        return h->div;
    }
    // The maximum of the whole window is used here, not the p90, so one slow frame blocks a faster
    // rate until it has left the 64 samples.
    double mx = 0.0;
    for (int i = 0; i < w; ++i)
        if (win[i] > mx)
            mx = win[i];
    int best = h->div;
    for (int d = 1; d < h->div; ++d) {
        if (pace_divisor_allowed(d, refresh_hz, guest_hz) && cost_fits(mx, 0.75, d, r)) {
            best = d;
            break;
        }
    }
    if (best == h->div) {
        h->fit_streak = 0;
        return h->div;
    }
    ++h->fit_streak;
    // The streak keeps growing while the cooldown runs, so the divisor drops on the first step
    // where both conditions hold, to the value that fits at that step.
    if (h->fit_streak >= PACE_HOLD_STREAK && h->cooldown == 0) {
        h->div = best;
        h->fit_streak = 0;
        ++h->ups;
    }
    return h->div;
}
