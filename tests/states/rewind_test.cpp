// Rewind's settings, capture cadence, list and panel controls, with the
// machine services replaced: a capture stores a stand-in snapshot of a
// chosen size, so the caps on residency and on the ring's bytes can be
// driven without a running machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "states/host_osd.h"
#include "states/rewind.h"
#include "states/savestate_slots.h"
#include "states/snap_ring.h"

namespace {

// The replaced services are plain functions with no context argument, so tests steer them and read
// results through these globals: snapshot size, movie flag and residency record size go in,
// captured ticks come out. SetUp puts them back to their defaults before each test.
size_t g_snap_bytes = 64;
int g_movie;
std::vector<uint32_t> g_captured;
size_t g_hd_record;  // residency record size handed out per capture (0: none)

// Returns 0 when the allocation or the store fails, and logs the tick only after a successful
// store, so g_captured lists snapshots that went in, not attempts. A stored buffer is left to the
// ring and not freed here.
int fake_capture(RbeSnapRing* ring, uint32_t tick, const CPUState*, uint32_t, uint32_t)
{
    // calloc: large stand-ins stay untouched zero pages.
    uint8_t* data = static_cast<uint8_t*>(std::calloc(1, g_snap_bytes));
    if (!data || !rbe_snap_ring_store(ring, tick, data, g_snap_bytes))
        return 0;
    g_captured.push_back(tick);
    return 1;
}
// A nonzero PC lets a capture go ahead; ACaptureWithoutASafePcStaysDue swaps in a hook returning 0
// to hold it back.
uint32_t any_pc(const CPUState*, uint32_t) { return 0x80010000u; }
int movie_active(void) { return g_movie; }

// With a record size of zero it returns 0 and leaves both outputs untouched, which is how most
// tests keep the residency cap out of play.
int hd_save(uint8_t** out, size_t* size)
{
    if (!g_hd_record)
        return 0;
    *out = static_cast<uint8_t*>(std::calloc(1, g_hd_record));
    *size = g_hd_record;
    return *out != nullptr;
}
int hd_load(const uint8_t*, size_t) { return 1; }

struct EnvCase {
    const char* name;
    const char* value;
};

class Rewind : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override
    {
        // Variables inherited from the shell would otherwise change what configure decides in
        // tests that set only some of them.
        for (const char* n : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"})
            unsetenv(n);
        psx_rewind_reset();
        // The last three hooks stay null throughout: no test here gets as far as a pending load.
        const RewindRunHooks run = {fake_capture, any_pc, movie_active, nullptr, nullptr, nullptr};
        psx_rewind_set_run_hooks(&run);
        const SavestateHdResidencyHooks hd = {hd_save, hd_load};
        savestate_set_hd_residency_hooks(&hd);
        g_snap_bytes = 64;
        g_movie = 0;
        g_hd_record = 0;
        g_captured.clear();
        host_osd_reset();
    }
    void TearDown() override
    {
        psx_rewind_reset();
        // Hooks and environment belong to the whole process, so both are taken back for whatever
        // test runs next.
        savestate_set_hd_residency_hooks(nullptr);
        for (const char* n : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"})
            unsetenv(n);
    }

    // Sets the environment first and configures last, so settings made before the call also take
    // part. Variables are overwritten but not removed: a second start within a test keeps any name
    // it does not list, until TearDown.
    void start(std::initializer_list<EnvCase> env = {}, int enabled = 1)
    {
        for (const EnvCase& e : env)
            setenv(e.name, e.value, 1);
        psx_rewind_set_enabled(enabled);
        psx_rewind_configure(0x1234u, 0x80010000u);
    }
    // n host frames, each followed by a poll.
    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            // The frame is noted before the poll, so the first frame is polled as tick 1.
            psx_rewind_note_frame();
            psx_rewind_poll(&cpu, 0x80010000u);
        }
    }
    // The message shown since the last look (one at a most: a newer one
    // replaces it), then none.
    std::vector<std::string> osd()
    {
        std::vector<std::string> out;
        // The text is copied into a string before the reset clears the message.
        if (*host_osd_message())
            out.push_back(host_osd_message());
        host_osd_reset();
        return out;
    }
};

TEST_F(Rewind, SnappingTakesTheNearestOptionAndTheSmallerOnATie)
{
    // Ties: 75 lies 25 from both 50 and 100 and gives 50; an interval of 10 lies 2 from both 8 and
    // 12 and gives 8. No tie: 14 is 1 from 15 but 2 from 12, and 76 is nearer to 100.
    const struct {
        uint32_t in, depth, interval;
    } cases[] = {{0, 50, 1}, {10, 50, 8}, {14, 50, 15}, {75, 50, 15}, {76, 100, 15}, {125, 100, 15},
                 {126, 150, 15}, {175, 150, 15}, {999, 200, 15}, {2, 50, 1}, {3, 50, 4}, {6, 50, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(psx_rewind_snap_depth(c.in), c.depth) << c.in;
        EXPECT_EQ(psx_rewind_snap_interval(c.in), c.interval) << c.in;
    }
}

TEST_F(Rewind, EnvironmentIsClampedThenSnapped)
{
    // The movie interval is clamped to 1 through 16 but not snapped, so 7 stays 7. In "12abc" the
    // leading digits count and the rest is ignored.
    const struct {
        const char *interval, *depth, *fmv;
        uint32_t want_interval, want_depth, want_fmv;
    } cases[] = {
        {"10", "125", "4", 8, 100, 4},
        {"0", "3", "0", 1, 50, 1},     // below the range: clamped up, then snapped
        {"-5", "-1", "-2", 15, 200, 16},  // negative reads as a huge unsigned: the upper bound
        {"99", "1000", "99", 15, 200, 16},
        {"", "", "", 15, 50, 4},         // empty counts as unset
        {"12abc", "150", "7", 12, 150, 7},
    };
    for (const auto& c : cases) {
        // Without a reset, a result left by the previous case could pass for this one.
        psx_rewind_reset();
        start({{"PSX_REWIND", "1"},
               {"PSX_REWIND_INTERVAL", c.interval},
               {"PSX_REWIND_DEPTH", c.depth},
               {"PSX_REWIND_FMV_INTERVAL", c.fmv}});
        EXPECT_EQ(psx_rewind_interval(), c.want_interval) << c.interval;
        EXPECT_EQ(psx_rewind_depth(), c.want_depth) << c.depth;
        EXPECT_EQ(psx_rewind_fmv_interval(), c.want_fmv) << c.fmv;
    }
}

TEST_F(Rewind, UserSettingsApplyWithoutEnvironment)
{
    // Set before configure runs: 130 is 20 from 150 and 30 from 100, and 11 is nearest to 12.
    psx_rewind_set_depth(130);
    psx_rewind_set_interval(11);
    start();
    EXPECT_EQ(psx_rewind_enabled(), 1);
    EXPECT_EQ(psx_rewind_depth(), 150u);
    EXPECT_EQ(psx_rewind_interval(), 12u);
}

TEST_F(Rewind, EnvironmentZeroKeepsRewindOffOverTheUserSetting)
{
    start({{"PSX_REWIND", "0"}}, 1);
    EXPECT_EQ(psx_rewind_enabled(), 0);
    // Switching the user setting on again and reconfiguring does not lift the zero from the
    // environment.
    psx_rewind_set_enabled(1);
    psx_rewind_configure(0x1234u, 0x80010000u);
    EXPECT_EQ(psx_rewind_enabled(), 0);
    frames(30);
    EXPECT_TRUE(g_captured.empty());
    EXPECT_EQ(psx_rewind_toggle(), 0);
    EXPECT_EQ(osd(), std::vector<std::string>{"Rewind is off — enable it in Settings"});
}

TEST_F(Rewind, NoUserSettingMeansOff)
{
    psx_rewind_configure(0x1234u, 0x80010000u);
    EXPECT_EQ(psx_rewind_enabled(), 0);
}

TEST_F(Rewind, MovieIntervalAppliesOnlyWhenShorter)
{
    start({{"PSX_REWIND", "1"}});
    // The default interval is 15, so the run stops one frame short of the next capture, due at 46.
    frames(45);
    EXPECT_EQ(g_captured, (std::vector<uint32_t>{1, 16, 31}));
    g_captured.clear();
    g_movie = 1;
    frames(12);
    // Frame 46 is 15 past the last capture: due at once, then every 4.
    EXPECT_EQ(g_captured, (std::vector<uint32_t>{46, 50, 54}));

    psx_rewind_reset();
    const RewindRunHooks run = {fake_capture, any_pc, movie_active, nullptr, nullptr, nullptr};
    psx_rewind_set_run_hooks(&run);
    g_captured.clear();
    // The movie flag is still 1 here. Its interval of 4 is longer than 1, so it must not slow the
    // captures down.
    start({{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "1"}});
    frames(5);
    EXPECT_EQ(g_captured, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(Rewind, ACaptureWithoutASafePcStaysDue)
{
    start({{"PSX_REWIND", "1"}});
    const RewindRunHooks no_pc = {fake_capture, [](const CPUState*, uint32_t) { return 0u; }, movie_active,
                                  nullptr, nullptr, nullptr};
    psx_rewind_set_run_hooks(&no_pc);
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, 0);
    EXPECT_EQ(psx_rewind_snap_count(), 0u);
    const RewindRunHooks run = {fake_capture, any_pc, movie_active, nullptr, nullptr, nullptr};
    psx_rewind_set_run_hooks(&run);
    // No new frame is noted before this poll, so the capture of tick 1 can only come from the one
    // still due.
    psx_rewind_poll(&cpu, 0);
    EXPECT_EQ(g_captured, std::vector<uint32_t>{1});
}

TEST_F(Rewind, DepthDropsTheOldest)
{
    start({{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "1"}});
    frames(60);
    ASSERT_EQ(psx_rewind_snap_count(), 50u);
    // Sixty captures at depth 50 leave ticks 11 to 60, oldest at index 0, with the newest
    // selected.
    EXPECT_EQ(psx_rewind_tick_at(0), 11u);
    EXPECT_EQ(psx_rewind_tick_at(49), 60u);
    EXPECT_EQ(psx_rewind_selection(), 49);
}

TEST_F(Rewind, ResidencyCapDropsOldestBelowTheDepth)
{
    start({{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "1"}});
    g_hd_record = 12u << 20;
    frames(4);
    // Three records of 12 MiB pass 32 MiB: only the newest two stay.
    EXPECT_EQ(psx_rewind_snap_count(), 2u);
    EXPECT_EQ(psx_rewind_tick_at(0), 3u);
    EXPECT_EQ(psx_rewind_hd_residency_bytes(), size_t(24u) << 20);
    g_hd_record = 0;
    // Snapshots without a record add nothing to the 24 MiB held, so the count grows again, from 2
    // to 5.
    frames(3);
    EXPECT_EQ(psx_rewind_snap_count(), 5u);
}

TEST_F(Rewind, RingBytesAreCappedByLoweringTheDepth)
{
    start({{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "1"}, {"PSX_REWIND_DEPTH", "200"}});
    g_snap_bytes = size_t(40) << 20;
    testing::internal::CaptureStderr();
    frames(40);
    const std::string err = testing::internal::GetCapturedStderr();
    // 512 MiB holds 12 snapshots of 40 MiB; less 2, the depth becomes 10.
    const uint32_t allowed = uint32_t(REWIND_MAX_RING_BYTES / g_snap_bytes) - 2;
    EXPECT_EQ(psx_rewind_depth(), allowed);
    EXPECT_EQ(psx_rewind_snap_count(), allowed);
    EXPECT_EQ(psx_rewind_tick_at(allowed - 1), 40u);
    const std::string line = "tarnwheel: rewind depth 200 lowered to " + std::to_string(allowed) + ": " +
                             std::to_string(g_snap_bytes) + "-byte snapshots within the 512 MiB cap\n";
    // Comparing the whole of stderr also proves that the line is printed once, not at each of the
    // 40 captures.
    EXPECT_EQ(err, line);
    // Small snapshots never lower it.
    psx_rewind_reset();
    const RewindRunHooks run = {fake_capture, any_pc, movie_active, nullptr, nullptr, nullptr};
    psx_rewind_set_run_hooks(&run);
    g_snap_bytes = 64;
    start({{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "1"}, {"PSX_REWIND_DEPTH", "200"}});
    frames(210);
    EXPECT_EQ(psx_rewind_snap_count(), 200u);
}

TEST_F(Rewind, PanelMessagesAndAnEmptyAccept)
{
    start({{"PSX_REWIND", "1"}});
    EXPECT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(osd(), std::vector<std::string>{"Rewind (no snaps yet)"});
    // With nothing to load, accepting neither queues a load nor closes the panel.
    psx_rewind_accept();
    EXPECT_EQ(psx_rewind_load_pending(), 0);
    EXPECT_EQ(psx_rewind_is_open(), 1);
    // Open: no frames counted, no captures.
    frames(20);
    EXPECT_TRUE(g_captured.empty());
    // Closing returns 1 too: the result says the toggle was accepted, not that the panel is open.
    EXPECT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    frames(1);
    EXPECT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(osd(), std::vector<std::string>{"Rewind"});
    // Closed first, so that the next toggle is a refused opening.
    psx_rewind_toggle();
    psx_rewind_set_title_blocked(1);
    EXPECT_EQ(psx_rewind_toggle(), 0);
    EXPECT_EQ(osd(), std::vector<std::string>{"Rewind is off in this mode"});
}

TEST_F(Rewind, HeldRightRepeatsAfter280ThenEvery70)
{
    start({{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "1"}});
    frames(20);
    psx_rewind_toggle();
    psx_rewind_move(-19);
    ASSERT_EQ(psx_rewind_selection(), 0);
    // Keys held at the moment it opened do not act until released.
    EXPECT_EQ(psx_rewind_nav_held(0, 1, 0, 0, 1000), 1000u);
    EXPECT_EQ(psx_rewind_selection(), 0);
    // This call with nothing held is the release that lets the next press act.
    psx_rewind_nav_held(0, 0, 0, 0, 1010);
    // A press at 2000 moves at once and sets the next move for 2280, then 2350. The call at 2500
    // is 10 late for 2490, yet the next is due at 2560: the schedule advances from the due time,
    // not from the call.
    const struct {
        uint32_t t;
        int sel;
        uint32_t next;
    } steps[] = {{2000, 1, 2280}, {2100, 1, 2280}, {2279, 1, 2280}, {2280, 2, 2350},
                 {2349, 2, 2350}, {2350, 3, 2420}, {2420, 4, 2490}, {2500, 5, 2560}};
    for (const auto& s : steps) {
        EXPECT_EQ(psx_rewind_nav_held(0, 1, 0, 0, s.t), s.next) << s.t;
        EXPECT_EQ(psx_rewind_selection(), s.sel) << s.t;
    }
    // Released: no more moves.
    EXPECT_EQ(psx_rewind_nav_held(0, 0, 0, 0, 2600), 2600u);
    EXPECT_EQ(psx_rewind_selection(), 5);
    // Left wins while both are held; cancel comes before everything.
    psx_rewind_nav_held(1, 1, 0, 0, 3000);
    EXPECT_EQ(psx_rewind_selection(), 4);
    psx_rewind_nav_held(0, 0, 1, 1, 3010);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_EQ(psx_rewind_load_pending(), 0);
}

TEST_F(Rewind, SlideAnimatesOverTheQuadraticCurve)
{
    start({{"PSX_REWIND", "1"}});
    const uint32_t* px = nullptr;
    int w = -1, h = -1;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    psx_rewind_toggle();
    psx_rewind_present_tick(0);  // the first tick records the start as 1
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.0f);
    // 90 of 180 have passed since the recorded start of 1, and 1 - (1 - 0.5)² = 0.75.
    psx_rewind_present_tick(91);
    EXPECT_NEAR(psx_rewind_slide(), 0.75f, 1e-6);
    ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 176);
    psx_rewind_present_tick(181);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 1.0f);
    psx_rewind_toggle();
    // The first tick after the toggle starts the closing run. Halfway through, the slide is 1 -
    // 0.75 = 0.25, and the closed panel still needs presenting until it reaches 0.
    psx_rewind_present_tick(500);
    psx_rewind_present_tick(500 + 90);
    EXPECT_NEAR(psx_rewind_slide(), 0.25f, 1e-6);
    EXPECT_EQ(psx_rewind_needs_present(), 1);
    psx_rewind_present_tick(500 + 180);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.0f);
    EXPECT_EQ(psx_rewind_needs_present(), 0);
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
}

TEST_F(Rewind, DiscardAndShutdownEmptyTheHistory)
{
    start({{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "1"}});
    frames(5);
    // The return value is the number of snapshots dropped. Rewind stays on, so the next frame is
    // captured into the emptied history.
    EXPECT_EQ(psx_rewind_discard_history(), 5u);
    EXPECT_EQ(psx_rewind_snap_count(), 0u);
    frames(1);
    EXPECT_EQ(psx_rewind_snap_count(), 1u);
    psx_rewind_shutdown();
    EXPECT_EQ(psx_rewind_enabled(), 0);
    // A later configure keeps the decision and makes fresh storage.
    psx_rewind_configure(0x1234u, 0x80010000u);
    EXPECT_EQ(psx_rewind_enabled(), 1);
    EXPECT_EQ(psx_rewind_snap_count(), 0u);
}

}  // namespace
