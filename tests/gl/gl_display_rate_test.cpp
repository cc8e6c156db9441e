// The display-rate tick's decisions over a world the test holds: the
// prepare budget and its estimate, epoch, size and late drops, the wait for
// room on the present thread, and the walk over the grid of slots; and the
// settings that move the epoch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/gl_display_rate.h"
#include "gl/gl_internal.h"
#include "gl/gl_post_stages.h"
#include "gpu/present_slots.h"

namespace {

// Everything the tick can see or call, held in plain fields. Time moves only when a test sets
// clock or fake_prepare adds prepare_cost, so costs and deadlines come out as exact numbers. The
// callbacks get this struct back through a void pointer.
struct Fake {
    uint64_t clock = 0, prepare_cost = 0, version = 0, epoch_after_draw = 0;
    int prepares = 0, draws = 0, flushes = 0, ui_after_draw = 0;
    std::vector<uint64_t> submitted;
    DisplayTickWorld world{};
};


uint64_t fake_now(void* ctx) { return static_cast<Fake*>(ctx)->clock; }
void fake_flush(void* ctx) { ++static_cast<Fake*>(ctx)->flushes; }
int fake_draw(void* ctx)
{
    ++static_cast<Fake*>(ctx)->draws;
    return 1;
}
// The picture stays valid while the epoch matches. A nonzero epoch_after_draw takes the place of
// the world's epoch, and a nonzero ui_after_draw refuses whatever the epoch.
int fake_still_valid(void* ctx, uint64_t epoch)
{
    const Fake* f = static_cast<Fake*>(ctx);
    return !f->ui_after_draw && (f->epoch_after_draw ? f->epoch_after_draw : f->world.epoch) == epoch;
}
void fake_submit(void* ctx, const PsxPresentationSlot* s) { static_cast<Fake*>(ctx)->submitted.push_back(s->target_ns); }

// Moving the clock here gives the build its cost, which the tick measures in fake time. A returned
// version of 0 means nothing was built.
uint64_t fake_prepare(void* user, double)
{
    Fake* f = static_cast<Fake*>(user);
    ++f->prepares;
    f->clock += f->prepare_cost;
    return f->version;
}

// A world that agrees with an armed() sample: epoch 7, a 640x480 drawable and two equal scales.
// Versions stay 0 for the tests to set. The world keeps the address of f, so f must not move while
// ticks run.
void setup(Fake& f)
{
    f.world.present_thread = 1;
    f.world.room = 1;
    f.world.epoch = 7;
    f.world.drawable_w = 640, f.world.drawable_h = 480;
    f.world.output_scale = f.world.current_scale = 2;
    f.world.now = fake_now;
    f.world.flush = fake_flush;
    f.world.draw = fake_draw;
    f.world.still_valid = fake_still_valid;
    f.world.submit = fake_submit;
    f.world.ctx = &f;
}

// Armed on the 240 Hz grid between 1 ms and 17.67 ms, slot 1 at 4.17 ms.
DisplaySample armed()
{
    DisplaySample s{};
    s.timing = GeometryTiming{1000000, 17666666, 4166666, 7};
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which this function cannot
    // do.
    EXPECT_EQ(psx_presentation_grid_slot(1000000, 17666666, 4166666, 1, &s.slot), 1);
    s.index = 1;
    s.crop[2] = 320, s.crop[3] = 240;
    s.drawable_w = 640, s.drawable_h = 480;
    return s;
}

TEST(DisplayRateTick, OverBudgetDropsAndLowersTheEstimate)
{
    Fake f;
    setup(f);
    DisplaySample s = armed();
    DisplayDrops d{};
    uint64_t estimate = 3000000;
    // 2 ms left before slot 1 expires, the estimate says 3 ms.
    const uint64_t now = s.slot.expires_ns - 2000000;
    // The time comes in as the argument; the fake clock still reads 0. With 2 ms left and 3 ms
    // expected, the slot is given up.
    EXPECT_EQ(display_tick_step(&s, now, f.world, fake_prepare, &f, &estimate, &d), 0u);
    EXPECT_EQ(d.budget, 1u);
    // 3000000 less an eighth is 2625000. A skipped callback gives no new cost to measure, so
    // without this decay one high estimate could go on refusing slots.
    EXPECT_EQ(estimate, 2625000u);
    EXPECT_EQ(f.prepares, 0) << "the callback is not asked";
    EXPECT_EQ(s.timing.native_ns, 0u) << "disarmed";
    // The estimate is never taken below 1 ms for the budget.
    s = armed();
    // The first drop disarmed the sample, hence the fresh one, while d carries on to 2. Even with
    // an estimate of 0, 0.9 ms is under the floor.
    estimate = 0;
    EXPECT_EQ(display_tick_step(&s, s.slot.expires_ns - 900000, f.world, fake_prepare, &f, &estimate, &d), 0u);
    EXPECT_EQ(d.budget, 2u);
}

TEST(DisplayRateTick, WalksTheGridAndLearnsTheCost)
{
    Fake f;
    setup(f);
    // The version built has to equal the world's output_version, or the tick counts wait_gpu and
    // submits nothing.
    f.version = 41;
    f.world.output_version = 41;
    f.prepare_cost = 500000;
    DisplaySample s = armed();
    DisplayDrops d{};
    uint64_t estimate = 0;
    f.clock = 3000000;
    uint64_t next = display_tick_step(&s, f.clock, f.world, fake_prepare, &f, &estimate, &d);
    EXPECT_EQ(estimate, 500000u / 8) << "an eighth towards the measured cost";
    EXPECT_EQ(f.flushes, 1);
    ASSERT_EQ(f.submitted.size(), 1u);
    EXPECT_EQ(f.submitted[0], 4166666u);
    EXPECT_EQ(s.index, 2u);
    EXPECT_EQ(s.slot.target_ns, 8333332u);
    // The build has moved the clock to 3500000, so the tick returns the time after its work, not
    // the 3000000 passed in.
    EXPECT_EQ(next, f.clock) << "tick again at once";
    // Each tick is placed ahead of its slot by hand: 7 ms plus 0.5 ms of building comes before
    // 8.33 ms, and 11.5 ms before 12.5 ms.
    f.clock = 7000000;
    display_tick_step(&s, f.clock, f.world, fake_prepare, &f, &estimate, &d);
    f.clock = 11000000;
    next = display_tick_step(&s, f.clock, f.world, fake_prepare, &f, &estimate, &d);
    EXPECT_EQ(f.submitted, (std::vector<uint64_t>{4166666, 8333332, 12499998}));
    EXPECT_EQ(next, 0u) << "no fourth slot";
    EXPECT_EQ(s.timing.native_ns, 0u);
    EXPECT_EQ(d.submitted, 3u);
}

// Each row spoils a setup that would otherwise submit, then names the counter that rises and the
// time the tick returns. A row can change the sample too, or take its times from the sample's
// slot.
TEST(DisplayRateTick, Drops)
{
    struct Row {
        const char* what;
        void (*change)(Fake&, DisplaySample&);
        uint64_t DisplayDrops::*counter;
        uint64_t next;
    } rows[] = {
        {"epoch moved since arming", [](Fake& f, DisplaySample&) { f.world.epoch = 8; }, &DisplayDrops::cancel_epoch, 0},
        {"present thread stopped", [](Fake& f, DisplaySample&) { f.world.present_thread = 0; },
         &DisplayDrops::cancel_epoch, 0},
        {"overlay UI takes the input", [](Fake& f, DisplaySample&) { f.world.ui_capture = 1; },
         &DisplayDrops::cancel_epoch, 0},
        {"window resized since arming", [](Fake& f, DisplaySample&) { f.world.drawable_w = 800; },
         &DisplayDrops::cancel_size, 0},
        {"scale changed since the render", [](Fake& f, DisplaySample&) { f.world.current_scale = 3; },
         &DisplayDrops::cancel_size, 0},
        {"no room on the present thread", [](Fake& f, DisplaySample&) { f.world.room = 0; },
         &DisplayDrops::wait_room, 3000000 + 250000},
        {"output is another version", [](Fake& f, DisplaySample&) { f.world.output_version = 40; },
         &DisplayDrops::wait_gpu, 0},
        {"prepare built nothing", [](Fake& f, DisplaySample&) { f.version = 0; }, &DisplayDrops::cancel_prepare, 0},
        {"slot expired, nothing built", [](Fake& f, DisplaySample& s) { f.clock = s.slot.expires_ns; },
         &DisplayDrops::expired_unbuilt, 0},
        {"slot expired, picture built",
         [](Fake& f, DisplaySample& s) {
             // Same expiry as the row above; the nonzero version on the sample turns
             // expired_unbuilt into expired_built.
             f.clock = s.slot.expires_ns;
             s.version = 41;
         },
         &DisplayDrops::expired_built, 0},
        {"late after drawing", [](Fake& f, DisplaySample& s) { f.prepare_cost = s.slot.expires_ns - f.clock; },
         &DisplayDrops::late_expired, 0},
    };
    for (const Row& r : rows) {
        Fake f;
        setup(f);
        f.version = 41;
        f.world.output_version = 41;
        f.clock = 3000000;
        f.prepare_cost = 0;
        DisplaySample s = armed();
        // Runs once clock and sample are ready, because rows compute from both. The late row sets
        // the cost to expires_ns - 3000000, so the build ends exactly on the expiry.
        r.change(f, s);
        DisplayDrops d{};
        uint64_t estimate = 0;
        const uint64_t next = display_tick_step(&s, f.clock, f.world, fake_prepare, &f, &estimate, &d);
        EXPECT_EQ(d.*(r.counter), 1u) << r.what;
        EXPECT_EQ(next, r.next) << r.what;
        EXPECT_TRUE(f.submitted.empty()) << r.what;
        // A nonzero next also marks a sample that stays armed. Only the wait for room has one,
        // 250000 ns after the tick at 3000000; the other drops disarm.
        if (r.next)
            EXPECT_NE(s.timing.native_ns, 0u) << r.what << ": the picture is kept";
        else
            EXPECT_EQ(s.timing.native_ns, 0u) << r.what;
    }
    // Not armed: nothing at all.
    Fake f;
    setup(f);
    DisplaySample s{};
    DisplayDrops d{};
    uint64_t estimate = 0;
    EXPECT_EQ(display_tick_step(&s, 5, f.world, fake_prepare, &f, &estimate, &d), 0u);
    EXPECT_EQ(f.prepares, 0);
}

// Every post-processing stage keeps display-rate presentation from arming:
// the in-between pictures would show without it.
TEST(DisplayRateSettings, AnyPostStageObstructsTheDisplay)
{
    // Settings outlive a test, so this one needs all stages off at the start and switches each off
    // again before the next.
    ASSERT_EQ(presentation_display_unobstructed(), 1);
    for (int aa : {1, 2}) {
        gl_renderer_set_post_aa(aa);
        EXPECT_EQ(presentation_display_unobstructed(), 0) << aa;
        gl_renderer_set_post_aa(0);
        EXPECT_EQ(presentation_display_unobstructed(), 1) << aa;
    }
    unsetenv("PSX_BLOOM");
    gl_renderer_set_bloom(0.5f);
    EXPECT_EQ(presentation_display_unobstructed(), 0);
    gl_renderer_set_bloom(0.0f);
    EXPECT_EQ(presentation_display_unobstructed(), 1);
}

TEST(DisplayRateSettings, EpochMovesOnChangesOnly)
{
    // The epoch is shared by the whole process and other tests may have moved it, so the checks
    // count from here.
    const uint64_t e0 = gl_renderer_display_rate_epoch();
    EXPECT_EQ(psx_presentation_gpu_set_target_fps(1001), 0);
    EXPECT_EQ(psx_presentation_gpu_set_target_fps(-1), 0);
    EXPECT_EQ(gl_renderer_display_rate_epoch(), e0);
    EXPECT_EQ(psx_presentation_gpu_set_target_fps(120), 1);
    EXPECT_EQ(psx_presentation_gpu_set_target_fps(120), 1);
    EXPECT_EQ(gl_renderer_display_rate_epoch(), e0 + 1) << "the same value twice moves it once";
    EXPECT_EQ(psx_presentation_gpu_target_fps(), 120);
    psx_presentation_gpu_set_wide_display_rate(1);
    psx_presentation_gpu_set_wide_display_rate(1);
    EXPECT_EQ(gl_renderer_display_rate_epoch(), e0 + 2);
    // The switch is on and has moved the epoch, but a request also needs a callback to build the
    // pictures.
    EXPECT_EQ(psx_presentation_gpu_wide_display_rate_requested(), 0) << "no prepare callback";
    psx_presentation_gpu_set_native_display_rate(1);
    EXPECT_EQ(gl_renderer_display_rate_epoch(), e0 + 2);
    // Clearing the callback drops the rate and the wide switch.
    psx_presentation_gpu_set_display_rate(nullptr);
    EXPECT_EQ(psx_presentation_gpu_target_fps(), 0);
    EXPECT_EQ(psx_presentation_gpu_display_rate_requested(), 0);
    // Clearing resets two settings but moves the epoch by one step, from e0 + 2 to e0 + 3.
    EXPECT_EQ(gl_renderer_display_rate_epoch(), e0 + 3);
    // With a callback the wide rate is requested once switched on; the
    // Vulkan presenter's view of it needs the Vulkan renderer.
    psx_presentation_gpu_set_display_rate([](void*, double) -> uint64_t { return 1; });
    EXPECT_EQ(psx_presentation_gpu_display_rate_requested(), 1);
    psx_presentation_gpu_set_wide_display_rate(1);
    EXPECT_EQ(psx_presentation_gpu_wide_display_rate_requested(), 1);
    EXPECT_EQ(psx_presentation_vk_available(), 0);
    EXPECT_EQ(psx_presentation_vk_prepare(0.5), 0u);
    psx_presentation_gpu_set_display_rate(nullptr);
    EXPECT_EQ(psx_presentation_gpu_wide_display_rate_requested(), 0);
    char buf[64];
    EXPECT_EQ(gl_renderer_frame_gen_json(nullptr, 64), 0);
    EXPECT_GT(gl_renderer_frame_gen_json(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "\"enabled\":0,\"active\":0,\"generated\":0,\"retired\":true");
    char drop[512];
    EXPECT_GT(presentation_drop_json(drop, sizeof drop), 0);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // counter values open.
    EXPECT_EQ(std::string(drop).rfind(",\"display_rate_drop\":{\"expired_built\":", 0), 0u);
    EXPECT_EQ(psx_presentation_wide_translation(10, 5, 3), 12);
}

}  // namespace
