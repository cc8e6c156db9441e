// The frame pacer: the catch-up rule, what its statistics record after
// late frames on the real clock, and the divisor policy. The divisor
// expectations were worked out by hand from the thresholds (0.9, 0.95,
// 0.8 of d refresh intervals for the pick; two late among the last 16, 120
// fits at 0.75 and the 600..7200 back-off for the hold), not by running
// the code.
#include <gtest/gtest.h>

#include <vector>

#include "host_platform.h"
#include "host_sdl.h"
#include "presentation/frame_pacer.h"

namespace {

std::vector<double> constant(int n, double ms) { return std::vector<double>((size_t)n, ms); }

// Sleeps until us microseconds after a counter deadline.
void sleep_past(uint64_t deadline, uint64_t us)
{
    const uint64_t f = host_sdl_performance_frequency();
    const uint64_t now = host_sdl_performance_counter();
    const uint64_t ahead = deadline > now ? (deadline - now) * 1000000u / f : 0;
    host_sleep_ns((ahead + us) * 1000u);
    while (host_sdl_performance_counter() < deadline + us * f / 1000000u) {
    }
}

// ------------------------------------------------------------ catch-up rule

TEST(CatchupDeadline, StartsOverBehindTwelvePeriodsAndCatchesUpBelow)
{
    const uint64_t P = 1000;
    FramePacer p{};
    EXPECT_EQ(catchup_frame_deadline(&p, 5000, P, 12), 0u) << "first call: no wait";
    EXPECT_EQ(p.next_deadline, 6000u);
    EXPECT_EQ(catchup_frame_deadline(&p, 5500, P, 12), 6000u);
    EXPECT_EQ(p.next_deadline, 7000u) << "advanced from the deadline, not from now";

    // 10.5 periods behind: no waits, one period per call, until caught up.
    p.next_deadline = 10000;
    const uint64_t now = 10000 + 11 * P - P / 2;
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(catchup_frame_deadline(&p, now, P, 12), 0u) << i;
        EXPECT_EQ(p.next_deadline, 10000 + (uint64_t)(i + 1) * P) << i;
    }
    EXPECT_EQ(catchup_frame_deadline(&p, now, P, 12), 21000u) << "caught up: waits again";
    // Arriving exactly at the deadline is late.
    EXPECT_EQ(catchup_frame_deadline(&p, 22000, P, 12), 0u);
    // 11.9 periods behind still catches up.
    p.next_deadline = 10000;
    EXPECT_EQ(catchup_frame_deadline(&p, 10000 + 12 * P - 1, P, 12), 0u);
    EXPECT_EQ(p.next_deadline, 10000 + P);

    // Exactly 12 periods behind starts over.
    p.next_deadline = 10000;
    EXPECT_EQ(catchup_frame_deadline(&p, 10000 + 12 * P, P, 12), 0u);
    EXPECT_EQ(p.next_deadline, 10000 + 13 * P);
}

TEST(FramePacingSleep, WholeMillisecondsOneShort)
{
    const uint64_t f = 1000000000u;
    struct Case { uint64_t now, deadline, freq, period; uint32_t want; } cases[] = {
        {0, 10 * f / 1000, f, f, 9},             // 10 ms: 9
        {0, 1 * f / 1000, f, f, 0},              // 1 ms: nothing
        {0, 2 * f / 1000, f, f, 1},              // 2 ms: 1
        {0, 100 * f / 1000, f, 16 * f / 1000, 15},  // capped at the period
        {5, 5, f, f, 0},                         // at the deadline
        {0, 100, 0, f, 0},                       // no counter
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.period), c.want) << c.deadline;
}

// ------------------------------------------------------------ statistics

TEST(FramePacerStatsRecord, ReportsALateFrameAndTheWaitsAroundIt)
{
    constexpr double kPeriodMs = 10.0;
    FramePacer p{};
    frame_pacer_stats(nullptr, 1);
    frame_pacer_wait(&p, kPeriodMs);  // starts the pacer
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(frame_pacer_wait(&p, kPeriodMs), 0u) << "an early frame waits";
    FramePacerStats s{};
    frame_pacer_stats(&s, 0);
    EXPECT_EQ(s.frames, 4u);
    EXPECT_EQ(s.reanchors, 1u);
    EXPECT_EQ(s.behind, 0u);
    EXPECT_EQ(s.late_hist[0] + s.late_hist[1] + s.late_hist[2] + s.late_hist[3], 3u) << "three waits measured";

    // The deliberately late frame: 6 ms past its deadline.
    const uint64_t deadline = p.next_deadline;
    sleep_past(deadline, 6000);
    const uint64_t reached = host_sdl_performance_counter();
    EXPECT_EQ(frame_pacer_wait(&p, kPeriodMs), 0u) << "a late frame does not wait";
    frame_pacer_stats(&s, 1);
    EXPECT_EQ(s.frames, 5u);
    EXPECT_EQ(s.behind, 1u);
    EXPECT_GE(s.behind_max_us, 6000u);
    EXPECT_LE(s.behind_max_us, (reached - deadline) / 1000 + 5000) << "measured, not invented";
    EXPECT_GE(s.late_hist[2], 1u) << "4 to 16 ms bucket";
    ASSERT_GE(s.nevents, 2u);
    const FramePacerEvent& e = s.events[(s.nevents - 1) % 64];
    EXPECT_EQ(e.kind, (uint32_t)FRAME_PACER_EVENT_BEHIND);
    EXPECT_EQ(e.us, s.behind_max_us);
    EXPECT_EQ(s.events[0].kind, (uint32_t)FRAME_PACER_EVENT_REANCHOR);

    frame_pacer_stats(&s, 0);
    EXPECT_EQ(s.frames, 0u) << "reset";
    EXPECT_EQ(s.behind_max_us, 0u);
    EXPECT_EQ(s.nevents, 0u);

    // 12 periods late: starts over, logged with how far behind it was.
    sleep_past(p.next_deadline, 120000);
    frame_pacer_wait(&p, kPeriodMs);
    frame_pacer_stats(&s, 1);
    EXPECT_EQ(s.reanchors, 1u);
    ASSERT_EQ(s.nevents, 1u);
    EXPECT_EQ(s.events[0].kind, (uint32_t)FRAME_PACER_EVENT_REANCHOR);
    EXPECT_GE(s.events[0].us, 120000u);
}

TEST(FramePacerStatsRecord, KeepsTheLast64Events)
{
    FramePacer p{};
    frame_pacer_stats(nullptr, 1);
    for (int i = 0; i < 70; ++i) {
        p = FramePacer{};
        frame_pacer_wait(&p, 10.0);  // a re-anchor each
    }
    FramePacerStats s{};
    frame_pacer_stats(&s, 1);
    EXPECT_EQ(s.nevents, 70u);
    EXPECT_EQ(s.reanchors, 70u);
    // Oldest kept is event 6, at slot 6; times never go back from there.
    for (uint64_t i = 7; i < 70; ++i)
        EXPECT_GE(s.events[i % 64].t_us, s.events[(i - 1) % 64].t_us) << i;
}

// ------------------------------------------------------------ divisors

TEST(PaceDivisor, MaximumAndAllowedDivisors)
{
    struct Case { double refresh, guest; int max; std::vector<int> allowed; } cases[] = {
        {60, 60, 1, {1}},
        {120, 60, 2, {1, 2}},
        {144, 60, 2, {1, 2}},     // 2.4: not near a whole ratio, all allowed
        {144, 59.94, 2, {1, 2}},
        {180, 60, 3, {1, 3}},     // 2 does not divide 3
        {240, 60, 4, {1, 2, 4}},
        {0, 60, 1, {1}},
        {240, 0, 1, {1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pace_max_divisor(c.refresh, c.guest), c.max) << c.refresh << "/" << c.guest;
        std::vector<int> got;
        for (int d = -1; d <= c.max + 1; ++d)
            if (pace_divisor_allowed(d, c.refresh, c.guest))
                got.push_back(d);
        EXPECT_EQ(got, c.allowed) << c.refresh << "/" << c.guest;
    }
}

TEST(PaceDivisor, NinetiethPercentile)
{
    std::vector<double> v = constant(10, 2.0);
    v[3] = 9.0;
    EXPECT_EQ(pace_p90(v.data(), 10), 9.0) << "k = 10: the largest";
    // k = 64: the 58th smallest, wherever the large ones sit.
    std::vector<double> a = constant(64, 2.0), b = constant(64, 2.0);
    for (int i = 0; i < 7; ++i)
        a[(size_t)i] = 9.0;
    for (int i = 0; i < 6; ++i)
        b[(size_t)i * 10] = 9.0;
    EXPECT_EQ(pace_p90(a.data(), 64), 9.0);
    EXPECT_EQ(pace_p90(b.data(), 64), 2.0);
    // Only the last 64 count.
    std::vector<double> c = constant(100, 2.0);
    for (int i = 0; i < 36; ++i)
        c[(size_t)i] = 9.0;
    EXPECT_EQ(pace_p90(c.data(), 100), 2.0);
}

TEST(PaceDivisor, StatelessPickMatchesTheHandTable)
{
    // r = 4.1667 ms at 240 Hz, 6.9444 ms at 144 Hz, 16.667 ms at 60 Hz.
    struct Case { double refresh, guest, cost; int current, want; } cases[] = {
        {240, 60, 2.0, 0, 1},   // 2 <= 0.9 * 4.17
        {240, 60, 5.0, 0, 2},   // 5 <= 0.9 * 8.33
        {240, 60, 9.0, 0, 4},   // 3 not allowed; 9 <= 0.9 * 16.7
        {240, 60, 20.0, 0, 4},  // nothing fits: the maximum
        {240, 60, 3.9, 2, 2},   // 2 still fits; 1 lacks 20% headroom
        {240, 60, 3.9, 1, 1},   // 3.9 <= 0.95 * 4.17
        {240, 60, 4.0, 1, 2},   // 4.0 > 3.96: past 95%
        {240, 60, 5.0, 4, 2},   // faster: 5 <= 0.8 * 8.33
        {240, 60, 9.0, 4, 4},   // 9 > 6.67, 3 not allowed
        {240, 60, 9.0, 2, 4},   // 9 > 0.95 * 8.33
        {240, 60, 2.0, 3, 1},   // 3 not allowed: the best
        {144, 60, 2.0, 0, 1},
        {144, 60, 5.0, 0, 1},   // 5 <= 6.25
        {144, 60, 9.0, 0, 2},
        {144, 60, 6.5, 1, 1},   // 6.5 <= 6.60
        {144, 60, 6.7, 1, 2},
        {144, 60, 5.0, 2, 1},   // 5 <= 5.56
        {144, 60, 5.6, 2, 2},
        {60, 60, 2.0, 0, 1},
        {60, 60, 9.0, 1, 1},
        {60, 60, 30.0, 0, 1},
    };
    for (const Case& c : cases) {
        const std::vector<double> v = constant(64, c.cost);
        EXPECT_EQ(pace_pick_divisor(c.refresh, c.guest, v.data(), 64, c.current), c.want)
            << c.refresh << "/" << c.guest << " cost " << c.cost << " current " << c.current;
    }
    // No history: the current divisor while within range, else the maximum.
    EXPECT_EQ(pace_pick_divisor(240, 60, nullptr, 0, 3), 3);
    EXPECT_EQ(pace_pick_divisor(240, 60, nullptr, 0, 7), 4);
    const double one = 2.0;
    EXPECT_EQ(pace_pick_divisor(0, 60, &one, 1, 0), 1);
    // The pick follows the p90: 7 slow frames of 64 make it 4, 6 do not.
    std::vector<double> a = constant(64, 2.0), b = constant(64, 2.0);
    for (int i = 0; i < 7; ++i)
        a[(size_t)i * 9] = 9.0;
    for (int i = 0; i < 6; ++i)
        b[(size_t)i * 9] = 9.0;
    EXPECT_EQ(pace_pick_divisor(240, 60, a.data(), 64, 0), 4);
    EXPECT_EQ(pace_pick_divisor(240, 60, b.data(), 64, 0), 1);
}

// Steps until the divisor changes (at most limit steps): the step number
// of the change, or 0.
int steps_to_change(PaceHold* h, double refresh, double guest, const std::vector<double>& v, int limit)
{
    const int before = h->div;
    for (int i = 1; i <= limit; ++i)
        if (pace_hold_step(h, refresh, guest, v.data(), (int)v.size()) != before)
            return i;
    return 0;
}

TEST(PaceHold, LowersOnlyAfter120FitsWithAFullWindow)
{
    struct Case { double refresh, guest, cost; int n, first, lowered_to, at; } cases[] = {
        {240, 60, 2.0, 64, 4, 1, 120},  // 2 <= 0.75 * 4.17
        {240, 60, 5.0, 64, 4, 2, 120},  // 5 <= 0.75 * 8.33
        {240, 60, 9.0, 64, 4, 4, 0},    // 3 would fit but is not allowed
        {240, 60, 2.0, 63, 4, 4, 0},    // fewer than 64 samples
        {144, 60, 2.0, 64, 2, 1, 120},
        {144, 60, 5.0, 64, 2, 1, 120},  // 5 <= 5.21
        {144, 60, 9.0, 64, 2, 2, 0},
        {60, 60, 2.0, 64, 1, 1, 0},
        {60, 60, 30.0, 64, 1, 1, 0},
    };
    for (const Case& c : cases) {
        const std::vector<double> v = constant(c.n, c.cost);
        PaceHold h;
        pace_hold_reset(&h);
        EXPECT_EQ(pace_hold_step(&h, c.refresh, c.guest, v.data(), c.n), c.first) << c.refresh << " " << c.cost;
        int at = 0;
        for (int i = 2; i <= 400 && !at; ++i)
            if (pace_hold_step(&h, c.refresh, c.guest, v.data(), c.n) != c.first)
                at = i;
        EXPECT_EQ(at, c.at) << c.refresh << "/" << c.guest << " cost " << c.cost << " n " << c.n;
        EXPECT_EQ(h.div, c.lowered_to) << c.refresh << " " << c.cost;
        EXPECT_EQ(h.ups, c.at ? 1 : 0);
        // Once there it stays: no raise on the same costs.
        EXPECT_EQ(steps_to_change(&h, c.refresh, c.guest, v, 300), 0) << c.refresh << " " << c.cost;
        EXPECT_EQ(h.downs, 0);
    }
}

TEST(PaceHold, TwoLateAmongTheLast16Raise)
{
    // From divisor 1; the history is 2 ms with some late frames in the last 16.
    struct Case { double refresh, guest, late_ms; int late_count, want; } cases[] = {
        {240, 60, 5.0, 2, 2},   // 5 > 4.17 twice; 5 <= 0.9 * 8.33
        {240, 60, 5.0, 1, 1},   // one late frame is not enough
        {240, 60, 9.0, 2, 4},   // 9 > 7.5 at 2, 3 not allowed
        {240, 60, 20.0, 2, 4},  // never beyond the maximum
        {144, 60, 9.0, 2, 2},
        {144, 60, 6.0, 3, 1},   // 6 <= 6.94: not late
    };
    for (const Case& c : cases) {
        std::vector<double> v = constant(64, 2.0);
        for (int i = 0; i < c.late_count; ++i)
            v[(size_t)(50 + i * 3)] = c.late_ms;
        PaceHold h;
        pace_hold_reset(&h);
        h.div = 1;
        EXPECT_EQ(pace_hold_step(&h, c.refresh, c.guest, v.data(), 64), c.want)
            << c.refresh << " late " << c.late_ms << " x" << c.late_count;
        EXPECT_EQ(h.downs, c.want != 1 ? 1 : 0);
        EXPECT_EQ(h.cooldown, c.want != 1 ? 600u : 0u);
    }
    // A late frame older than the last 16 does not count.
    std::vector<double> v = constant(64, 2.0);
    v[40] = v[45] = 9.0;
    PaceHold h;
    pace_hold_reset(&h);
    h.div = 1;
    EXPECT_EQ(pace_hold_step(&h, 240, 60, v.data(), 64), 1);
}

TEST(PaceHold, CooldownHoldsTheRaiseAndTheBackoffDoubles)
{
    std::vector<double> late = constant(64, 2.0);
    late[60] = late[62] = 5.0;
    const std::vector<double> calm = constant(64, 2.0);
    PaceHold h;
    pace_hold_reset(&h);
    h.div = 1;
    ASSERT_EQ(pace_hold_step(&h, 240, 60, late.data(), 64), 2);
    // 120 fits come long before the 600-step cooldown runs out.
    EXPECT_EQ(steps_to_change(&h, 240, 60, calm, 1000), 600);
    EXPECT_EQ(h.div, 1);
    EXPECT_EQ(h.ups, 1);

    const unsigned want[] = {1200, 2400, 4800, 7200, 7200};
    for (unsigned w : want) {
        h.div = 1;
        ASSERT_EQ(pace_hold_step(&h, 240, 60, late.data(), 64), 2);
        EXPECT_EQ(h.backoff, w);
        EXPECT_EQ(h.cooldown, w);
    }
    EXPECT_EQ(h.downs, 6);
    pace_hold_reset(&h);
    EXPECT_EQ(h.backoff, 0u);
    EXPECT_EQ(h.div, 0);
}

TEST(PaceHold, NoHistoryOnlyValidatesTheDivisor)
{
    PaceHold h;
    pace_hold_reset(&h);
    h.div = 3;  // not allowed at 240/60
    h.cooldown = 5;
    EXPECT_EQ(pace_hold_step(&h, 240, 60, nullptr, 0), 4);
    EXPECT_EQ(h.cooldown, 4u);
    h.div = 2;
    EXPECT_EQ(pace_hold_step(&h, 240, 60, nullptr, 0), 2);
    const double one = 50.0;
    EXPECT_EQ(pace_hold_step(&h, 0, 60, &one, 1), 1) << "no refresh: m = 1";
}

}  // namespace
