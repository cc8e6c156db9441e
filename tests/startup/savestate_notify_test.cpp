// What the session does when a state operation ends: the player's message,
// and after a restore the resets of presentation, pacing and movie timing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_audio_out.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "input/host_pad_queries.h"
#include "psx_host_time.h"
#include "startup/savestate_notify.h"
#include "states/host_osd.h"

namespace {

std::vector<std::string> s_calls;

// Whatever an earlier test left: no hooks, no messages, no armed guard.
class SavestateNotify : public testing::Test {
protected:
    void SetUp() override
    {
        savestate_notify_set_hooks(nullptr);
        host_osd_set_clock([] { return 5000u; });
        host_osd_reset();
        s_calls.clear();
        savestate_input_guard_active_at((uint32_t)psx_host_mono_ms() + 100000, nullptr);
        s_replay_guest_restored = s_replay_terminal_boundary = false;
    }
    void TearDown() override
    {
        savestate_notify_set_hooks(nullptr);
        host_osd_set_clock(nullptr);
    }
};

// The message showing and how long it shows for (the clock stands still
// in these tests); taking it clears the overlay.
std::string take_message(int* ms = nullptr)
{
    const std::string text = host_osd_message();
    if (ms)
        *ms = (int)(host_osd_message_deadline() - host_osd_now());
    host_osd_reset();
    return text.empty() ? "(none)" : text;
}

TEST_F(SavestateNotify, MessageTexts)
{
    struct {
        int is_load, slot, ok;
        const char* text;
    } const cases[] = {
        {0, 12, 1, "Quick saved"},   {0, 12, 0, "Quick save failed"},   {1, 12, 1, "Quick loaded"},
        {1, 12, 0, "Quick load failed"}, {0, 0, 1, "Saved slot 1"},    {0, 0, 0, "Save failed slot 1"},
        {1, 11, 1, "Loaded slot 12"},  {1, 3, 0, "Load failed slot 4"}, {0, 13, 1, "Saved slot 14"},
    };
    for (const auto& c : cases) {
        char text[64];
        savestate_notify_text(c.is_load, c.slot, c.ok, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.is_load << " " << c.slot << " " << c.ok;
    }
    char small[8];
    savestate_notify_text(1, 12, 0, small, sizeof small);
    EXPECT_STREQ(small, "Quick l") << "cut to the buffer";
}

TEST_F(SavestateNotify, FinishedOperationShowsItsMessageForTwoSecondsAndSaysItOnStderr)
{
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_notify(0, 0, 1);
    int ms = 0;
    EXPECT_EQ(host_osd_message(), std::string("Saved slot 1"));
    psx_frontend_on_savestate_notify(1, 12, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnwheel: osd: Saved slot 1\ntarnwheel: osd: Quick load failed\n");
    EXPECT_EQ(take_message(&ms), "Quick load failed") << "the newer message replaces the older one";
    EXPECT_EQ(ms, 2000);
    EXPECT_EQ(take_message(), "(none)");
}

TEST_F(SavestateNotify, RefusalShowsTheReasonForThreeSeconds)
{
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_refused(1, 2, "Save states are blocked by this game");
    psx_frontend_on_savestate_refused(1, 2, "");
    testing::internal::GetCapturedStderr();
    int ms = 0;
    EXPECT_EQ(take_message(&ms), "Save states are blocked by this game") << "an empty reason changes nothing";
    EXPECT_EQ(ms, 3000);
    EXPECT_EQ(take_message(), "(none)");
}

TEST_F(SavestateNotify, OnlyASuccessfulLoadArmsTheInputGuardAndOnlyASaveMarksTheSlots)
{
    SavestateNotifyHooks hooks{};
    hooks.menu_note_slots_changed = [] { s_calls.push_back("slots"); };
    savestate_notify_set_hooks(&hooks);
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_notify(1, 0, 0);
    EXPECT_FALSE(savestate_input_guard_active()) << "a failed load";
    psx_frontend_on_savestate_notify(0, 0, 1);
    EXPECT_FALSE(savestate_input_guard_active()) << "a save";
    psx_frontend_on_savestate_notify(0, 0, 0);
    EXPECT_EQ(s_calls, std::vector<std::string>{"slots"});
    psx_frontend_on_savestate_notify(1, 5, 1);
    // The guard holds for its first 90 ms whatever is pressed.
    EXPECT_TRUE(savestate_input_guard_active());
    testing::internal::GetCapturedStderr();
    savestate_notify_set_hooks(nullptr);
}

TEST_F(SavestateNotify, LoadResetsPresentationPacingAndMovieTime)
{
    s_calls.clear();
    SavestateNotifyHooks hooks{};
    hooks.replay_on_state_restore = [] { s_calls.push_back("replay"); };
    hooks.mod_on_savestate_loaded = [] { s_calls.push_back("mod"); };
    hooks.dynres_hold = [](double s) { s_calls.push_back("dynres " + std::to_string(s)); };
    hooks.renderers_restage_vram = [] { s_calls.push_back("restage"); };
    hooks.netplay_on_snapshot_restored = [] { s_calls.push_back("netplay"); };
    savestate_notify_set_hooks(&hooks);

    const uint64_t epoch = s_fmv_timeline_epoch;
    s_replay_terminal_boundary = true;
    s_frame_pacer.next_deadline = 123456;
    s_force_present_after_load = false;
    s_disabled_frame_presented = true;
    g_audio_cycle_resync = 0;
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(s_fmv_timeline_epoch, epoch + 1);
    EXPECT_TRUE(s_replay_guest_restored);
    EXPECT_FALSE(s_replay_terminal_boundary);
    EXPECT_EQ(s_frame_pacer.next_deadline, 0u) << "the pacer starts over";
    EXPECT_TRUE(s_force_present_after_load);
    EXPECT_FALSE(s_disabled_frame_presented);
    EXPECT_EQ(g_audio_cycle_resync, 1);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"replay", "mod", "dynres 2.000000", "restage"}));
    EXPECT_EQ(post_load_probe_window(), 0) << "the probe is off without PSX_POST_LOAD_PROBE=1";
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(s_fmv_timeline_epoch, epoch + 2);
}

TEST_F(SavestateNotify, SnapshotRestoreOutsideAMovieLeavesPacerReplayAndPresentAlone)
{
    s_calls.clear();
    SavestateNotifyHooks hooks{};
    hooks.replay_on_state_restore = [] { s_calls.push_back("replay"); };
    hooks.mod_on_savestate_loaded = [] { s_calls.push_back("mod"); };
    hooks.renderers_restage_vram = [] { s_calls.push_back("restage"); };
    hooks.netplay_on_snapshot_restored = [] { s_calls.push_back("netplay"); };
    savestate_notify_set_hooks(&hooks);
    s_frame_pacer.next_deadline = 77;
    s_force_present_after_load = false;
    s_disabled_frame_presented = true;
    g_audio_cycle_resync = 0;
    const uint64_t epoch = s_fmv_timeline_epoch;
    psx_frontend_on_rb_snap_loaded();
    EXPECT_EQ(s_fmv_timeline_epoch, epoch + 1);
    EXPECT_EQ(g_audio_cycle_resync, 1);
    EXPECT_EQ(s_frame_pacer.next_deadline, 77u);
    EXPECT_FALSE(s_force_present_after_load) << "no movie was playing";
    EXPECT_TRUE(s_disabled_frame_presented);
    EXPECT_FALSE(s_replay_guest_restored);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"restage", "netplay"}));
    savestate_notify_set_hooks(nullptr);
}

// The switch is read once for the process, so each side runs in a fresh
// process of its own.
TEST(SavestateNotifyProbe, OpensItsWindowOnlyWhenSwitchedOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_POST_LOAD_PROBE", "1", 1);
            psx_frontend_on_savestate_loaded();
            std::_Exit(post_load_probe_window() == 300 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "savestate: post_load_probe armed \\(300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on\\)");
    EXPECT_EXIT(
        {
            setenv("PSX_POST_LOAD_PROBE", "yes", 1);
            psx_frontend_on_savestate_loaded();
            std::_Exit(post_load_probe_window() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

}  // namespace
