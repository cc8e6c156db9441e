// The replay session against a host whose guest is a function of its
// input: recordings saved up to their last checkpoint, playbacks judged by
// RAM, clock and digests, takeover, the limits, refusals, and a save that
// never replaces a file someone else made.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "replay_fake_host.h"
#include "states/replay_checkpoint.h"
#include "states/replay_file.h"
#include "test_support.h"

namespace {

using fake_host::Host;
using fake_host::pattern;
using fake_host::play_frame;
using fake_host::record_frame;

// Each test gets its own host and temporary directory, but the session itself is reached through
// free functions and so outlives a test; TearDown has to bring it back to rest.
class ReplaySession : public ::testing::Test {
protected:
    void SetUp() override { fake_host::install(&host); }
    void TearDown() override
    {
        // The session is shut down while its host is still registered. The host is a member of the
        // fixture and dies soon after TearDown, so its registration must be gone by then.
        replay_session_shutdown();
        replay_session_set_verdict_path(nullptr);
        replay_host_register(nullptr);
    }

    // Records frames of the pattern from power-on and stops; returns the
    // RAM and clock of the start for the playback.
    void record(uint32_t frames)
    {
        // A failed ASSERT leaves this helper but not the test that called it, which goes on with
        // whatever state there is.
        ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
        for (uint32_t i = 0; i < frames; ++i)
            record_frame(host, pattern(i));
        // The stop is a request that the next record_frame carries out. RAM and clock are
        // therefore copied between the two: they are the machine after the last recorded frame,
        // and the 0xFFFF frame is not in the file.
        replay_session_stop_record();
        end_ram = host.ram;
        end_cycle = host.cycle;
        record_frame(host, 0xFFFF);
        ASSERT_EQ(replay_session_state(), REPLAY_IDLE);
    }

    // Reads the file at path through the real reader, with room for REPLAY_MAX_STEPS steps, and
    // hands back just the info.steps that were filled. If the file cannot be opened, the test is
    // marked failed and a zeroed info comes back.
    ReplayFileInfo read(std::vector<ReplayStep>* steps = nullptr)
    {
        ReplayFileInfo info{};
        std::vector<ReplayStep> s(REPLAY_MAX_STEPS);
        FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f)
            return info;
        const char* e = replay_file_read(f, &info, s.data(), uint32_t(s.size()));
        std::fclose(f);
        EXPECT_EQ(e, nullptr) << e;
        if (steps)
            *steps = std::vector<ReplayStep>(s.begin(), s.begin() + info.steps);
        return info;
    }

    // A fresh guest at the state the recording started from.
    void rewind_guest(const std::vector<uint8_t>& ram, uint64_t cycle)
    {
        // RAM and clock are all that is put back; other host fields, such as av, power_on and the
        // counters, keep what the test has done to them.
        host.ram = ram;
        host.cycle = cycle;
    }

    Host host;
    std::vector<uint8_t> end_ram;  // the machine when the stop took effect
    uint64_t end_cycle = 0;
    psx_test::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string path = dir / "run.psxrpl";
};

// 59 is one frame short of the first periodic checkpoint at 60, so the saved length can come from
// nothing but the checkpoint the stop itself makes.
TEST_F(ReplaySession, StopAfter59FramesSaves59WithTheirCheckpoint)
{
    record(59);
    const ReplayFileInfo info = read();
    EXPECT_EQ(info.frames, 59u);
    EXPECT_TRUE(host.saw("Replay saved"));
    // The stop's checkpoint is of the machine after the 59th frame ran.
    ReplayCheckpoint want;
    replay_file_checkpoint(59, end_ram.data(), end_cycle, &want);
    EXPECT_EQ(0, std::memcmp(info.end.ram_sha256, want.ram_sha256, 32));
    EXPECT_EQ(info.end.cycle, end_cycle);
    EXPECT_EQ(info.digest_count, 1u);  // frame 0 only
}

// A restore, unlike a stop, adds no checkpoint of its own. With 119 frames run, the last periodic
// one is at 60, so the 59 frames after it are dropped.
TEST_F(ReplaySession, RestoreAfter119FramesKeepsTheLastPeriodicCheckpoint)
{
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    for (uint32_t i = 0; i < 119; ++i)
        record_frame(host, pattern(i));
    // Takes effect within the call: the state is idle and the file is written without another
    // frame.
    replay_session_on_state_restore();
    EXPECT_EQ(replay_session_state(), REPLAY_IDLE);
    EXPECT_EQ(read().frames, 60u);
    EXPECT_EQ(host.last_osd(), "Replay recording stopped: a save state was restored");
}

TEST_F(ReplaySession, NothingRecordedLeavesNoFile)
{
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    // Stopped before any frame ran; the frame below carries out the stop and is not itself
    // recorded, so there are 0 frames to save.
    replay_session_stop_record();
    record_frame(host, 0xFFFF);
    EXPECT_TRUE(host.saw("Replay not saved: nothing was recorded"));
    EXPECT_FALSE(std::filesystem::exists(path));

    // A restore before the checkpoint of frame 1 keeps nothing either.
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    replay_session_prepare_record_boundary();
    replay_session_on_state_restore();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// record_to starts from an anchor the host delivers later, and the session stays in REPLAY_ARMING
// until anchor_state becomes 1. A stop in that time is remembered and acted on when the anchor
// comes, not at the next frame.
TEST_F(ReplaySession, StopWhileArmingCancelsOnceTheAnchorArrives)
{
    ASSERT_EQ(replay_session_record_to(path.c_str()), 1);
    EXPECT_EQ(replay_session_state(), REPLAY_ARMING);
    replay_session_stop_record();
    record_frame(host, 0xFFFF);
    EXPECT_EQ(replay_session_state(), REPLAY_ARMING);  // the anchor is still pending
    host.anchor_state = 1;
    record_frame(host, 0xFFFF);
    EXPECT_EQ(replay_session_state(), REPLAY_IDLE);
    EXPECT_EQ(host.last_osd(), "Replay cancelled");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ReplaySession, PlaysBackInSyncAndWritesItsVerdict)
{
    // Copied before record() moves the guest on; playback can match only if it starts from this
    // same RAM and clock.
    const std::vector<uint8_t> ram0 = host.ram;
    const uint64_t cycle0 = host.cycle;
    record(150);
    std::vector<ReplayStep> steps;
    const ReplayFileInfo info = read(&steps);
    ASSERT_EQ(info.frames, 150u);
    EXPECT_EQ(info.digest_count, 3u);  // frames 0, 60 and 120

    rewind_guest(ram0, cycle0);
    const std::string verdict = dir / "verdict.json";
    replay_session_set_verdict_path(verdict.c_str());
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    EXPECT_EQ(replay_session_state(), REPLAY_PLAYING);
    EXPECT_EQ(replay_session_owns_p1(), 1);
    uint32_t supplied = 0;
    // play_frame returns whether the replay supplied the input of that frame, so the sum must come
    // to the 150 recorded frames, neither one short nor one over.
    while (replay_session_state() == REPLAY_PLAYING && supplied < 1000)
        supplied += play_frame(host) ? 1 : 0;
    EXPECT_EQ(supplied, 150u);
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_IN_SYNC);
    // As many as the file holds, so no digest was skipped, the one of frame 0 included.
    EXPECT_EQ(replay_session_digests_checked(), 3u);
    EXPECT_EQ(host.last_osd(), "Replay finished (in sync)");
    // Settings and cards are each put in once and given back once: the playback must leave the
    // host as it found it.
    EXPECT_EQ(host.settings_applied, 1);
    EXPECT_EQ(host.settings_restored, 1);
    EXPECT_EQ(host.cards_installed, 1);
    EXPECT_EQ(host.cards_restored, 1);
    const std::string text = psx_test::run_shell_output("python3 -c \"import json,sys; v=json.load(open(sys.argv[1])); "
                                                        "print(v['result'], v['frames_played'], "
                                                        "v['differing_ram_pages'])\" " + verdict);
    EXPECT_EQ(text, "in_sync 150 0\n");
}

TEST_F(ReplaySession, OtherInputDivergesAndCountsTheDifferingPages)
{
    const std::vector<uint8_t> ram0 = host.ram;
    const uint64_t cycle0 = host.cycle;
    record(130);
    rewind_guest(ram0, cycle0);
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    for (int i = 0; replay_session_state() == REPLAY_PLAYING && i < 500; ++i) {
        // Frame 70 lies after the digest of frame 60 and before that of frame 120. The first two
        // digests still match, and 120 is the first that can show the change, so that is the frame
        // reported below.
        if (i == 70)
            host.ram[61 * 700] ^= 0xFF;  // the guest goes another way (a byte the core digest reads)
        play_frame(host);
    }
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_OUT_OF_SYNC);
    uint32_t frame = 0;
    unsigned parts = 0;
    ASSERT_EQ(replay_session_first_divergence(&frame, &parts), 1);
    EXPECT_EQ(frame, 120u);
    EXPECT_EQ(parts, 1u);  // core
    // One flipped byte lies in one page, and the flip leaves the clock alone: hence 1 page and a
    // cycle difference of +0.
    EXPECT_EQ(host.last_osd(), "Replay finished (out of sync: 1 RAM pages, cycle +0)");
}

TEST_F(ReplaySession, AnAvOnlyDifferenceIsReportedButStaysInSync)
{
    const std::vector<uint8_t> ram0 = host.ram;
    const uint64_t cycle0 = host.cycle;
    record(125);
    rewind_guest(ram0, cycle0);
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    for (int i = 0; replay_session_state() == REPLAY_PLAYING && i < 500; ++i) {
        // The value changes from frame 30 on, so the digest of frame 0 matches and that of frame
        // 60 is the first to differ. The one at 120 differs too, but the first is kept. RAM and
        // clock are untouched, which is why the result stays in sync.
        host.av = i >= 30 ? 0x99 : 0x11111111;
        play_frame(host);
    }
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_IN_SYNC);
    uint32_t frame = 0;
    unsigned parts = 0;
    ASSERT_EQ(replay_session_first_divergence(&frame, &parts), 1);
    EXPECT_EQ(frame, 60u);
    EXPECT_EQ(parts, 2u);  // av
}

// Pad words are active low: 0xFFFF is nothing pressed, and a cleared bit is a held button. A
// button already down when playback starts must not count as the player taking over, or the press
// that chose the replay would end it at once.
TEST_F(ReplaySession, HeldInputAtTheStartDoesNotTakeOverButAPressAfterReleaseDoes)
{
    record(100);
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(play_frame(host, 0xBFFF)) << i;  // cross still held from the menu
    // The release is what arms the takeover; the replay still supplies this frame.
    EXPECT_TRUE(play_frame(host, 0xFFFF));
    EXPECT_EQ(replay_session_state(), REPLAY_PLAYING);
    // The first press after the release ends playback in the same frame, and play_frame returns
    // false because the input is the player's again.
    EXPECT_FALSE(play_frame(host, 0xFFEF));
    EXPECT_EQ(replay_session_state(), REPLAY_IDLE);
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_TAKEN_OVER);
    EXPECT_EQ(host.last_osd(), "Playback stopped: you have control");
}

TEST_F(ReplaySession, APowerOnReplayOnceTheGuestRunsIsRefused)
{
    record(10);
    // The recording made above starts at power-on, and the host now says the guest is past that
    // point.
    host.power_on = false;
    const std::string verdict = dir / "refused.json";
    replay_session_set_verdict_path(verdict.c_str());
    // A refused start still sets the last result and writes a verdict, whose reason is the same
    // text the player sees on screen.
    EXPECT_EQ(replay_session_play_file(path.c_str()), 0);
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_FAILED);
    EXPECT_EQ(host.last_osd(), "Replay not played: it starts at power-on: play it from startup");
    const std::string text = psx_test::run_shell_output(
        "python3 -c \"import json,sys; v=json.load(open(sys.argv[1])); print(v['result'], '|', v['reason'])\" " +
        verdict);
    EXPECT_EQ(text, "failed | Replay not played: it starts at power-on: play it from startup\n");
}

TEST_F(ReplaySession, AnotherStartIsRefusedWhileOneRuns)
{
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    record_frame(host, 0xFFFF);
    // Both refusals must leave the running recording alone: its state, its path and the frames it
    // already has.
    EXPECT_EQ(replay_session_play_file(path.c_str()), 0);
    EXPECT_EQ(replay_session_record_power_on((dir / "other.psxrpl").c_str()), 0);
    EXPECT_EQ(replay_session_state(), REPLAY_RECORDING);
    for (int i = 0; i < 5; ++i)
        record_frame(host, pattern(i));
    replay_session_stop_record();
    record_frame(host, 0xFFFF);
    // The one frame before the refused starts and the five after them.
    EXPECT_EQ(read().frames, 6u);
}

TEST_F(ReplaySession, TheRecordingChecksRefuseWithTheirReason)
{
    host.can_record = false;
    EXPECT_EQ(replay_session_record_power_on(path.c_str()), 0);
    EXPECT_EQ(host.last_osd(), "Replay not recorded: netplay is active");
    host.can_record = true;
    host.power_on = false;
    EXPECT_EQ(replay_session_record_power_on(path.c_str()), 0);
    EXPECT_EQ(host.last_osd(), "Replay not recorded: a replay from power-on must start at boot");
    psx_test::write_text(path, "mine");
    // power_on is still false here, yet the refusal is about the file: a recording that starts
    // from an anchor does not need the guest to be at boot.
    EXPECT_EQ(replay_session_record_to(path.c_str()), 0);
    EXPECT_EQ(host.last_osd(), "Replay not recorded: the file already exists");
    EXPECT_EQ(replay_session_state(), REPLAY_IDLE);
}

TEST_F(ReplaySession, AFileMadeMeanwhileIsNeitherReplacedNorRemoved)
{
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    for (uint32_t i = 0; i < 70; ++i)
        record_frame(host, pattern(i));
    // The path was free when the recording began, so the check at the start has passed; the save
    // has to find the file by itself.
    psx_test::write_text(path, "someone else's file");
    replay_session_stop_record();
    record_frame(host, 0xFFFF);
    EXPECT_EQ(host.last_osd(), "Replay not saved: the file already exists or cannot be created");
    const std::vector<uint8_t> left = psx_test::read_file(path);
    EXPECT_EQ(std::string(left.begin(), left.end()), "someone else's file");
    // No temporary of the writer is left beside it.
    size_t entries = 0;
    // Counts whatever is in the directory apart from the foreign file, so a temporary under any
    // name would show.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.path().filename() == "run.psxrpl" ? 0 : 1;
    EXPECT_EQ(entries, 0u);
}

TEST_F(ReplaySession, AControllerChangeStopsAtTheLastCheckpoint)
{
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    for (uint32_t i = 0; i < 80; ++i)
        record_frame(host, pattern(i));
    host.profile = 6;
    // The change is noticed at this frame, which is not recorded: its input already belongs to the
    // new configuration.
    record_frame(host, 0xFFFF);
    EXPECT_EQ(replay_session_state(), REPLAY_IDLE);
    EXPECT_EQ(host.last_osd(), "Replay recording stopped: the controller configuration changed");
    // The stop's own checkpoint covers the 80 frames before the change.
    EXPECT_EQ(read().frames, 80u);
}

TEST_F(ReplaySession, The65537thInputChangeEndsTheRecording)
{
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    uint32_t i = 0;
    // The input alternates, so each frame is a change and takes a step of its own. 65536 of them
    // fit; the next call ends the recording without being stored, which leaves i at 65537 and the
    // file at 65536 frames. The bound of 70000 ends the loop if the limit never comes.
    while (replay_session_state() == REPLAY_RECORDING && i < 70000) {
        record_frame(host, (i & 1) ? 0xFFFF : 0xFFEF);
        ++i;
    }
    EXPECT_EQ(i, 65537u);
    EXPECT_TRUE(host.saw("Replay stopped: length limit reached"));
    EXPECT_EQ(read().frames, 65536u);
}

TEST_F(ReplaySession, AnAnchoredReplayLoadsItsAnchorBeforeItPlays)
{
    ASSERT_EQ(replay_session_record_to(path.c_str()), 1);
    // Ready before the first record_frame, so that call already records frame 0 and all 61 frames
    // of the loop count.
    host.anchor_state = 1;
    const std::vector<uint8_t> ram0 = host.ram;
    const uint64_t cycle0 = host.cycle;
    for (uint32_t i = 0; i < 61; ++i)
        record_frame(host, pattern(i));
    replay_session_stop_record();
    record_frame(host, 0xFFFF);
    const ReplayFileInfo info = read();
    EXPECT_EQ(info.frames, 61u);
    EXPECT_EQ(info.has_anchor, 1);
    EXPECT_EQ(info.anchor_length, host.anchor_bytes.size());
    EXPECT_EQ(info.cards_mask, 0u);  // the entry is there with no card

    rewind_guest(ram0, cycle0);
    // 0 keeps the load pending and 1, set further down, completes it. The anchor's bytes reach the
    // host within the play call, but no input is supplied until the load is done.
    host.load_result = 0;
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    EXPECT_EQ(replay_session_state(), REPLAY_LOADING);
    EXPECT_EQ(host.loaded_anchor, host.anchor_bytes);
    EXPECT_FALSE(play_frame(host, 0xFFFF));  // the load is pending: no input
    // The fake load does not change the guest, so the test puts the anchor's RAM and clock in
    // place itself before reporting the load complete.
    host.ram = ram0;
    host.cycle = cycle0;
    host.load_result = 1;
    int n = 0;
    // Compared with idle and not with playing, because the session is still in REPLAY_LOADING when
    // the loop begins.
    while (replay_session_state() != REPLAY_IDLE && n < 200)
        n += play_frame(host) ? 1 : 0;
    EXPECT_EQ(n, 61);
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_IN_SYNC);
}

TEST_F(ReplaySession, SettingsTheHostRefusesEndThePlaybackBeforeItStarts)
{
    record(20);
    host.settings_ok = 0;
    // The host's own text is appended to the message, so the player learns which setting was
    // refused and why.
    host.settings_differs = "cd_speed=99999999999 is not a whole number from 0 to 64";
    EXPECT_EQ(replay_session_play_file(path.c_str()), 0);
    EXPECT_EQ(host.last_osd(), "Replay not played: its settings cannot be used: cd_speed=99999999999 is not a whole "
                               "number from 0 to 64");
    // The refusal comes before the cards are put in, so the guest's own cards were not touched.
    EXPECT_EQ(host.cards_installed, 0);
}

// The code log's events replay at their frames; a unit the local compiler
// does not provide within the wait limit ends the playback, and the
// verdict names the wait and the unit.
TEST_F(ReplaySession, ACodeUnitWaitThatReachesItsLimitEndsInAVerdictNamingIt)
{
    // Answers 1 when asked without a wait and a timeout as soon as it is asked to wait, so the
    // limit is reached without the test spending any time.
    host.code_unit = [](const char*, int, int wait) { return wait ? REPLAY_CODE_UNIT_WAIT_TIMED_OUT : 1; };
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    for (uint32_t i = 0; i < 30; ++i) {
        // Logged before frame 5 is recorded, so on playback frames 0 to 4 are supplied and the
        // wait comes up at frame 5: n ends at 5.
        if (i == 5)
            host.watch('L', "units/overlay_a.so");
        record_frame(host, pattern(i));
    }
    replay_session_stop_record();
    record_frame(host, 0xFFFF);
    const std::string verdict = dir / "wait.json";
    replay_session_set_verdict_path(verdict.c_str());
    ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
    int n = 0;
    while (replay_session_state() != REPLAY_IDLE && n < 100)
        n += play_frame(host) ? 1 : 0;
    EXPECT_EQ(n, 5);
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_FAILED);
    EXPECT_EQ(host.last_osd(), "Replay stopped: the wait for a native code unit reached its limit");
    EXPECT_EQ(host.admit_mode, 0);  // admission ended with the playback
    const std::string text = psx_test::run_shell_output(
        "python3 -c \"import json,sys; v=json.load(open(sys.argv[1])); print(v['result'], v['code_log_events'], "
        "v['native_unit_unavailable'], '|', v['reason'])\" " + verdict);
    EXPECT_EQ(text, "failed 3 units/overlay_a.so | Replay stopped: the wait for a native code unit reached its limit\n");
}

// A player records and watches again without end: each round of a
// recording started and stopped, saved and played back gives back every
// descriptor, thread and byte it took, and leaves none for a child.
TEST_F(ReplaySession, RecordAndPlayRoundsHoldNothing)
{
    const std::vector<uint8_t> ram0 = host.ram;
    const uint64_t cycle0 = host.cycle;
    const std::string verdict = dir / "verdict.json";
    // The lambda returns a bool, so it cannot use ASSERT, which needs a void function; a round
    // that goes wrong returns false instead.
    auto round = [&] {
        rewind_guest(ram0, cycle0);
        // The last round's file has to go first, since a recording refuses a path that already
        // exists.
        std::filesystem::remove(path);
        record(61);
        // An ASSERT that fails inside record() does not stop the round, so the file is checked
        // before it is played.
        if (!std::filesystem::exists(path))
            return false;
        // The second rewind in a round: recording moved the guest 61 frames on, and playback must
        // begin where the recording did.
        rewind_guest(ram0, cycle0);
        replay_session_set_verdict_path(verdict.c_str());
        if (replay_session_play_file(path.c_str()) != 1)
            return false;
        for (int i = 0; i < 1000 && replay_session_state() == REPLAY_PLAYING; ++i)
            play_frame(host);
        replay_session_set_verdict_path(nullptr);
        return replay_session_last_result() == REPLAY_RESULT_IN_SYNC;
    };
    // A recording holds a few MiB at most; 200 kept would be far more.
    EXPECT_EQ(psx_test::repeat_holds_nothing(3, 200, [&](int) { return round(); }), "");
}

}  // namespace
