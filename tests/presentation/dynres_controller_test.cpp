// The two dynamic-resolution controllers on hand-made windows: clamping at
// init, forced levels, the busy rules and their reasons, the doubling
// down-step blocks after failed verifications, relapse blocks, thin and
// guest-bound render-thread windows, the excused step and the fast descent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/dynres_controller.h"
#include "presentation/dynrt_controller.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

// Present-bound: one 0.5 s window (30 frames) at the given load with the
// first `late` frames late. Returns the level after the window.
struct Pb {
    DynresController c{};
    double now = 0;
    int window(double load, int late = 0)
    {
        int level = c.level;
        for (int i = 0; i < 30; ++i) {
            now += kPeriod;
            const DynresSample s{kPeriod, i < late ? kPeriod * 1.2 : kPeriod, load * kPeriod, 0};
            level = dynres_sample(&c, now, &s);
        }
        return level;
    }
};

// Render-thread: one 0.25 s window (15 frames, one completed frame each).
struct Rt {
    DynrtController c{};
    double now = 0;
    int window(double load, double bp_share = 0, int frames_per = 1, double wall = kPeriod)
    {
        int level = c.level;
        for (int i = 0; i < 15; ++i) {
            now += kPeriod;
            const DynrtSample s{kPeriod, wall, frames_per, load * kPeriod * frames_per, bp_share * wall, 0, 0};
            level = dynrt_sample(&c, now, &s);
        }
        return level;
    }
};

TEST(DynresController, InitClamps)
{
    DynresController c;
    dynres_init(&c, nullptr, 0, 40, 50);
    EXPECT_EQ(c.floor, 1);
    EXPECT_EQ(c.ceiling, 32);
    EXPECT_EQ(c.level, 32);
    EXPECT_STREQ(c.last_reason, "start");
    dynres_init(&c, nullptr, 5, 3, 1);
    EXPECT_EQ(c.floor, 3);
    EXPECT_EQ(c.ceiling, 3);
    EXPECT_EQ(c.level, 3);
    DynrtController r;
    dynrt_init(&r, nullptr, 0, 40, 0);
    EXPECT_EQ(r.floor, 1);
    EXPECT_EQ(r.ceiling, 32);
    EXPECT_EQ(r.level, 1);
    EXPECT_EQ(r.descent_armed, 1);
}

TEST(DynresController, ForcedIgnoresSamplesUntilReleased)
{
    Pb pb;
    dynres_init(&pb.c, nullptr, 1, 8, 8);
    EXPECT_EQ(dynres_force(&pb.c, 12), 8);
    EXPECT_EQ(dynres_force(&pb.c, 4), 4);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pb.window(1.5, 30), 4);
    EXPECT_EQ(pb.c.windows, 0u);
    EXPECT_EQ(dynres_force(&pb.c, 0), 4);
    EXPECT_STREQ(pb.c.last_reason, "force released");
    pb.window(1.5, 30);
    EXPECT_LT(pb.window(1.5, 30), 4);
}

TEST(DynresController, BusyRulesAndReasons)
{
    {
        Pb pb;
        dynres_init(&pb.c, nullptr, 1, 8, 8);
        EXPECT_EQ(pb.window(0.93), 8);
        EXPECT_LT(pb.window(0.93), 8);
        EXPECT_STREQ(pb.c.last_reason, "busy for two windows");
    }
    {
        Pb pb;
        dynres_init(&pb.c, nullptr, 1, 8, 8);
        // Predicted at 7x with f = 0.6: 0.95 x (0.4 + 0.6 x 49/64) = 0.816;
        // 6x: 0.95 x (0.4 + 0.6 x 36/64) = 0.70, the first at or below 0.8.
        EXPECT_EQ(pb.window(0.95, 2), 6);
        EXPECT_STREQ(pb.c.last_reason, "busy with late frames");
    }
    {
        // After a down step, a busy window inside the 2 s cooldown steps only
        // with six late frames.
        Pb pb;
        dynres_init(&pb.c, nullptr, 1, 8, 8);
        pb.window(0.95, 2);  // 8 -> 6 at 0.5 s
        pb.window(0.7);      // verification, window 1
        pb.window(0.7);      // window 2: verified
        EXPECT_EQ(pb.window(0.95, 5), 6);
        EXPECT_EQ(pb.window(0.95, 6), 5);
    }
}

// Repeated failures double the block up to 480 s; a failure more than
// 300 s after the previous one starts again at 30 s. Blocked down steps
// keep failures apart by at least the block, so the cap shows only with a
// longer memory.
void failed_steps(double forget_s, const std::vector<double>& blocks)
{
    DynresParams p;
    dynres_default_params(&p);
    p.verify_forget_s = forget_s;
    Pb pb;
    dynres_init(&pb.c, &p, 1, 8, 8);
    for (double block : blocks) {
        // A load that does not fall: step down, two windows, failure.
        while (pb.c.level == 8)
            pb.window(1.2, 30);
        pb.window(1.2, 30);
        pb.window(1.2, 30);
        ASSERT_EQ(std::string(pb.c.last_reason), "down step did not lower the load (not resolution-bound)");
        EXPECT_NEAR(pb.c.down_block_until - pb.now, block, 1e-6);
        const double failed_at = pb.now;
        const int low = pb.c.level;
        EXPECT_LT(low, 8);
        // The undo comes at the first window close at least 1 s later.
        while (pb.c.level == low && pb.now - failed_at < 3.0)
            pb.window(1.2, 30);
        EXPECT_EQ(pb.c.level, 8);
        EXPECT_STREQ(pb.c.last_reason, "undo");
        EXPECT_GE(pb.now - failed_at, 1.0 - 1e-6);
        EXPECT_LE(pb.now - failed_at, 1.5 + 1e-6);
        // Nothing steps down until the block has passed.
        while (pb.now < pb.c.down_block_until - 0.5)
            EXPECT_EQ(pb.window(1.2, 30), 8);
    }
    EXPECT_EQ(pb.c.undos, blocks.size());
}

TEST(DynresController, FailedVerificationUndoesAndBlocksDoubling)
{
    failed_steps(300.0, {30, 60, 120, 240, 480, 30});
    failed_steps(1000.0, {30, 60, 120, 240, 480, 480});
}

TEST(DynresController, RelapseBlocksUpSteps)
{
    DynresController c;
    dynres_init(&c, nullptr, 1, 8, 4);
    double now = 0;
    auto run = [&](double seconds, double load, bool late) {
        for (double end = now + seconds; now < end - 1e-9;) {
            now += kPeriod;
            const DynresSample s{kPeriod, late ? kPeriod * 1.2 : kPeriod, load * kPeriod, 0};
            dynres_sample(&c, now, &s);
        }
    };
    run(6.0, 0.3, false);  // headroom: 4 -> 5 after 3 s of windows (and 5 s after no step)
    ASSERT_EQ(c.level, 5);
    run(1.0, 1.3, true);  // busy at once after reaching 5: a relapse
    ASSERT_LT(c.level, 5);
    EXPECT_EQ(c.relapses, 1u);
    EXPECT_NEAR(dynres_up_blocked_s(&c, 5, now), 10.0 - (now - c.last_down_t), 1e-6);
    EXPECT_DOUBLE_EQ(c.relapse_dur[5], 20.0);
    EXPECT_EQ(dynres_up_blocked_s(&c, 40, now), 0.0);
    EXPECT_EQ(dynres_up_blocked_s(&c, -1, now), 0.0);
}

TEST(DynresController, UpStepNeedsRoomForTheStepCost)
{
    DynresController c;
    dynres_init(&c, nullptr, 1, 8, 4);
    c.up_ready = 1;
    c.step_cost_s = 0.010;
    const DynresSample tight{kPeriod, kPeriod, kPeriod - 0.005, 0};
    EXPECT_EQ(dynres_sample(&c, 10.0, &tight), 4);
    const DynresSample roomy{kPeriod, kPeriod, kPeriod - 0.011, 0};
    EXPECT_EQ(dynres_sample(&c, 10.1, &roomy), 5);
    EXPECT_STREQ(c.last_reason, "headroom");
    dynres_note_step_cost(&c, 0.020);
    EXPECT_NEAR(c.step_cost_s, 0.013, 1e-12);
    dynres_note_step_cost(&c, 0);
    EXPECT_NEAR(c.step_cost_s, 0.013, 1e-12);
}

TEST(DynresController, GapHoldsAndNullSamples)
{
    DynresController c;
    dynres_init(&c, nullptr, 1, 8, 8);
    EXPECT_EQ(dynres_sample(&c, 1.0, nullptr), 8);
    const DynresSample zero{0, kPeriod, kPeriod, 0};
    EXPECT_EQ(dynres_sample(&c, 1.0, &zero), 8);
    const DynresSample gap{kPeriod, kPeriod * 5, 0, 0};
    dynres_sample(&c, 2.0, &gap);
    EXPECT_STREQ(c.last_reason, "gap");
    EXPECT_DOUBLE_EQ(c.hold_until, 3.0);
    EXPECT_DOUBLE_EQ(dynres_predict(&c, 0.5, 0, 4), 0.5);
    EXPECT_DOUBLE_EQ(dynres_predict(&c, 1.0, 4, 2), 0.4 + 0.6 * 0.25);
}

TEST(DynrtController, ThinWindowsChangeOnlyCounters)
{
    Rt rt;
    dynrt_init(&rt.c, nullptr, 1, 8, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rt.window(3.0, 0.2, 0), 8);
    EXPECT_EQ(rt.c.thin_windows, 8u);
    EXPECT_EQ(rt.c.over_streak, 0);
    EXPECT_EQ(rt.c.last_valid, 0);
}

TEST(DynrtController, DescentTarget)
{
    DynrtController c;
    dynrt_init(&c, nullptr, 1, 8, 4);
    EXPECT_EQ(dynrt_descent_target(&c, 2.0, 4), 2);
    EXPECT_EQ(dynrt_descent_target(&c, 9.0, 4), 1);
    dynrt_init(&c, nullptr, 4, 8, 4);
    EXPECT_EQ(dynrt_descent_target(&c, 9.0, 4), 4);
}

TEST(DynrtController, QueueFullStepsAtOnceBudgetNeedsTwoWindows)
{
    DynrtParams p;
    dynrt_default_params(&p);
    p.descent_s = 0;
    {
        Rt rt;
        dynrt_init(&rt.c, &p, 1, 8, 8);
        EXPECT_EQ(rt.window(0.5, 0.06), 7);
        EXPECT_STREQ(rt.c.last_reason, "queue full (render thread behind)");
    }
    {
        Rt rt;
        dynrt_init(&rt.c, &p, 1, 8, 8);
        EXPECT_EQ(rt.window(0.9), 8);
        EXPECT_EQ(rt.window(0.9), 7);
        EXPECT_STREQ(rt.c.last_reason, "render cost over budget");
    }
    {
        Rt rt;
        dynrt_init(&rt.c, &p, 1, 8, 8);
        EXPECT_EQ(rt.window(1.1), 7);
        EXPECT_STREQ(rt.c.last_reason, "render cost over the interval");
    }
    {
        Rt rt;
        dynrt_init(&rt.c, &p, 3, 8, 3);
        EXPECT_EQ(rt.window(1.1), 3);
        EXPECT_STREQ(rt.c.last_reason, "over budget at the floor");
    }
}

TEST(DynrtController, FastDescentAfterArming)
{
    Rt rt;
    dynrt_init(&rt.c, nullptr, 1, 8, 8);
    // 2.0 x l^2 / 64 <= 0.78 first at l = 4.
    EXPECT_EQ(rt.window(2.0), 4);
    EXPECT_STREQ(rt.c.last_reason, "fast descent (predicted from area)");
    EXPECT_EQ(rt.c.fast_downs, 1u);
    EXPECT_EQ(rt.c.descent_stepped, 1);
}

TEST(DynrtController, ExcusedStepAndStrikes)
{
    DynrtParams p;
    dynrt_default_params(&p);
    p.descent_s = 0;
    {
        // Taken with a full queue; the load did not fall but the queue drained.
        Rt rt;
        dynrt_init(&rt.c, &p, 1, 8, 8);
        rt.window(0.8, 0.06);
        rt.window(0.8, 0.0);
        rt.window(0.8, 0.0);
        EXPECT_EQ(rt.c.verify_strikes, 0);
        EXPECT_EQ(rt.c.level, 7);
        EXPECT_EQ(rt.c.undos, 0u);
    }
    {
        // Two failures: a strike, then an undo to the higher start and blocks
        // of 20 s doubling to 320 s (a longer memory shows the cap).
        p.verify_forget_s = 1000.0;
        Rt rt;
        dynrt_init(&rt.c, &p, 1, 8, 8);
        const double want[] = {20, 40, 80, 160, 320, 320};
        for (double block : want) {
            const uint64_t undos = rt.c.undos;
            while (rt.c.undos == undos && rt.now < 1e5)
                rt.window(1.2);
            EXPECT_EQ(rt.c.level, 8);
            EXPECT_STREQ(rt.c.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
            EXPECT_NEAR(rt.c.down_block_until - rt.now, block, 1e-6);
            while (rt.now < rt.c.down_block_until - 0.3)
                EXPECT_EQ(rt.window(1.2), 8);
        }
    }
}

TEST(DynrtController, GuestBoundNeverStepsDown)
{
    Rt rt;
    dynrt_init(&rt.c, nullptr, 1, 8, 8);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(rt.window(0.95, 0, 1, kPeriod * 1.3), 8);
    EXPECT_STREQ(rt.c.last_reason, "guest-bound (no step)");
    EXPECT_EQ(rt.c.guest_bound_windows, 20u);
}

}  // namespace
