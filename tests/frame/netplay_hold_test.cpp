// The netplay present hold: the least interval between held presents, the
// held picture on the software presenter (dummy video driver, presents
// timed through the presenter's observer), the catch-up live presents and
// the gaps measured between presents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "frame/frame_reports.h"
#include "frame/netplay_present_hold.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "frame/sw_present.h"
#include "frame_fixture.h"
#include "host_platform.h"
#include "host_sdl.h"
#include "machine/psx_run_flags.h"
#include "psx_host_time.h"

namespace {

TEST(NetplayHold, IntervalFollowsThePeriodBetween8And33)
{
    struct Case { double period; uint32_t want; } cases[] = {
        {16.68, 17}, {1000.0 / 59.94, 17}, {20.0, 20}, {40.0, 33}, {33.4, 33},
        {5.0, 8},    {0.0, 8},             {-4.0, 8},  {NAN, 8},   {1e12, 33},
    };
    for (const Case& c : cases)
        EXPECT_EQ(netplay_hold_interval_ms(c.period), c.want) << c.period;
}

std::vector<uint64_t> s_present_ms;
// The clock just before and just after each hold call that presented:
// the hold read its own time between the two.
std::vector<uint64_t> s_hold_ms, s_hold_end_ms;

class HeldPicture : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("DISPLAY");
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(host_sdl_init(HOST_SDL_VIDEO | HOST_SDL_EVENTS), 1) << host_sdl_last_error();
        sdl_window = psx_sdl_create_window("tarnwheel-hold", 0, 0, 640, 480, 0);
        ASSERT_NE(sdl_window, nullptr);
        ASSERT_EQ(ensure_sw_sdl_present(), 0);
        netplay_present_hold_reset();
        s_present_ms.clear();
        sw_present_set_observer([] { s_present_ms.push_back(psx_host_mono_ms()); });
    }
    void TearDown() override
    {
        sw_present_set_observer(nullptr);
        sw_present_shutdown();
        host_sdl_destroy_window(sdl_window);
        sdl_window = nullptr;
        host_sdl_quit();
        g_psx_netplay_running = 0;
    }
    // Calls the hold every half millisecond for ms milliseconds, and on (up
    // to 10 s) until at least min_holds presents came of it: a loaded
    // machine may stretch each present. Returns the milliseconds it ran.
    static uint64_t hold_for(uint64_t ms, size_t min_holds = 0)
    {
        const uint64_t start = psx_host_mono_ms();
        const uint64_t end = start + ms, limit = start + 10000;
        while (psx_host_mono_ms() < end || (s_hold_ms.size() < min_holds && psx_host_mono_ms() < limit)) {
            const uint64_t t = psx_host_mono_ms();
            const size_t before = s_present_ms.size();
            netplay_hold_last_present_tick();
            if (s_present_ms.size() != before) {
                s_hold_ms.push_back(t);
                s_hold_end_ms.push_back(psx_host_mono_ms());
            }
            host_sleep_ns(500000);
        }
        return psx_host_mono_ms() - start;
    }
};

TEST_F(HeldPicture, NothingIsShownBeforeAPictureWasPresented)
{
    s_sw_hold_valid = 0;
    hold_for(40);
    EXPECT_TRUE(s_present_ms.empty());
}

TEST_F(HeldPicture, RepresentsTheLastPictureAtTheBoundedRate)
{
    frame_test::setup_bars();
    present_step();
    ASSERT_EQ(s_present_ms.size(), 1u);
    ASSERT_EQ(s_sw_hold_valid, 1);
    for (double period : {16.68, 40.0}) {
        netplay_present_hold_reset();
        s_present_ms.clear();
        s_hold_ms.clear();
        s_hold_end_ms.clear();
        g_frame_period_ms = period;
        const uint32_t interval = period < 20 ? 17 : 33;
        const uint64_t ran = hold_for(200, 3);
        ASSERT_GE(s_hold_ms.size(), 3u) << period;
        EXPECT_EQ(s_hold_ms.size(), s_present_ms.size());
        EXPECT_LE(s_hold_ms.size(), ran / interval + 1) << period << " over " << ran << " ms";
        for (size_t i = 1; i < s_hold_ms.size(); ++i)
            EXPECT_GE(s_hold_end_ms[i] - s_hold_ms[i - 1], interval) << period << " present " << i;
    }
    g_frame_period_ms = 1000.0 / 59.94;
}

TEST_F(HeldPicture, GapsBetweenPresentsAreMeasuredWhileNetplayRuns)
{
    setenv("PSX_NETPLAY_TIMING", "1", 1);
    ASSERT_EQ(netplay_timing_on(), 1);
    uint32_t p95 = 0, mx = 0;
    netplay_present_gap_stats(&p95, &mx);  // empties the list

    netplay_note_present();
    netplay_note_present();
    netplay_present_gap_stats(&p95, &mx);
    EXPECT_EQ(mx, 0u) << "netplay not running: nothing measured";

    g_psx_netplay_running = 1;
    netplay_note_present();
    host_sleep_ns(25000000);
    netplay_note_present();
    host_sleep_ns(5000000);
    netplay_note_present();
    netplay_present_gap_stats(&p95, &mx);
    EXPECT_GE(mx, 25u);
    EXPECT_LT(mx, 200u);
    EXPECT_GE(p95, 5u);
    g_psx_netplay_running = 0;
}

TEST(NetplayCatchup, LivePresentsOnlyFarFromTheFrontierAndNotTooOften)
{
    netplay_present_hold_reset();
    EXPECT_EQ(netplay_replay_catchup_should_live_present(24), 0) << "close to the frontier";
    EXPECT_EQ(netplay_replay_catchup_should_live_present(0), 0);
    EXPECT_EQ(netplay_replay_catchup_should_live_present(25), 1);
    EXPECT_EQ(netplay_replay_catchup_should_live_present(400), 0) << "within 150 ms of the last";
    host_sleep_ns(160000000);
    EXPECT_EQ(netplay_replay_catchup_should_live_present(400), 1);
}

}  // namespace
