// The replay front end over the session and a fake host: which replay
// starts at which frame from the configuration and the environment, the
// frame limit, fast-forward, and the exit statuses a calling script reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "frame/replay_pad_capture.h"
#include "mods/mod_plugins.h"
#include "replay_fake_host.h"
#include "states/replay_settings.h"
#include "test_support.h"

namespace {

using fake_host::Host;

// Gives each test a fresh Host, a reset front end and a temporary folder. Tests fill a
// configuration, hand it to replay_frontend_configure and call frame() repeatedly; results show in
// the session state, in the notices kept by host and in the files written.
class ReplayFrontend : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_host::install(&host);
        replay_frontend_reset();
        // A value left in the calling shell would take part in deciding what starts, so these are
        // cleared before each test.
        for (const char* v : {"PSX_REPLAY_FILE", "PSX_REPLAY_VERDICT", "PSX_REPLAY_RECORD_FILE", "PSX_REPLAY_RECORD_BOOT",
                              "PSX_REPLAY_EXIT_AT_END", "PSX_REPLAY_FAST", "PSX_REPLAY_RECORD_AT",
                              "PSX_REPLAY_RECORD_FRAMES"})
            unsetenv(v);
        // The recording request outlives a front-end reset, as the first test relies on, so it
        // needs clearing by itself.
        replay_recording_request(0);
        replay_pad_capture_set_command_line(nullptr, nullptr, 0);
    }
    void TearDown() override
    {
        replay_frontend_reset();
        // The table is withdrawn here because its callbacks use the host member, which is
        // destroyed after TearDown.
        replay_host_register(nullptr);
    }

    ReplayFrontendConfig config()
    {
        ReplayFrontendConfig c{};
        // Zero would be a valid frame number, so a configuration that names no start frame needs
        // -1.
        c.record_at = -1;
        return c;
    }

    // One host frame: prepare, the pad sampled (the replay's or the given
    // input), observe; then the guest runs the frame with that input.
    void frame(uint16_t input = 0xFFFF)
    {
        const uint8_t neutral[4] = {128, 128, 128, 128};
        uint16_t b = 0xFFFF;
        uint8_t st[4] = {128, 128, 128, 128};
        // The given input is used only when the replay supplies none. Observe and the guest then
        // receive the same word, so what is recorded is what ran.
        const uint16_t used = replay_frontend_prepare(0xFFFF, neutral, &b, st) ? b : input;
        replay_frontend_observe(used, st);
        host.run_frame(used, st);
    }

    Host host;
    psx_test::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string path = dir / "fe.psxrpl";
};

TEST_F(ReplayFrontend, BootRecordingFollowsItsSwitchOverTheRequest)
{
    host.boot_path = path;
    replay_recording_request(1);
    // The request and the boot path would both allow a recording; the switch at "0" still keeps
    // the session idle.
    setenv("PSX_REPLAY_RECORD_BOOT", "0", 1);
    replay_frame_boundary(-1, 1);
    EXPECT_EQ(replay_session_state(), REPLAY_IDLE);
    EXPECT_EQ(replay_frontend_frame(), 0u);

    // The request from above is still set after this reset. Only the switch is gone, so the same
    // boundary now starts recording.
    replay_frontend_reset();
    unsetenv("PSX_REPLAY_RECORD_BOOT");
    replay_frame_boundary(-1, 1);
    EXPECT_EQ(replay_session_state(), REPLAY_RECORDING);
}

TEST_F(ReplayFrontend, APlayPathWinsOverBootRecording)
{
    ReplayFrontendConfig c = config();
    c.record_path = path.c_str();
    c.record_boot = 1;
    c.record_frames = 70;
    replay_frontend_configure(&c);
    // Two frames more than the limit of 70, so the recording has ended and its file is there to be
    // played.
    for (int i = 0; i < 72; ++i)
        frame(fake_host::pattern(uint32_t(i)));
    ASSERT_TRUE(std::filesystem::exists(path));

    replay_frontend_reset();
    // Assigned in place, so the registered callbacks still reach it, now with RAM and clock as at
    // power-on, where the recording began.
    host = Host{};
    // A separate path, so that a recording started by mistake would show as a new file.
    const std::string other = dir / "other.psxrpl";
    c = config();
    c.play_path = path.c_str();
    c.record_path = other.c_str();
    c.record_boot = 1;
    replay_frontend_configure(&c);
    frame();
    EXPECT_EQ(replay_session_state(), REPLAY_PLAYING);
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(ReplayFrontend, ARecordFileWithAFrameStartsAnAnchoredRecordingThere)
{
    ReplayFrontendConfig c = config();
    c.record_path = path.c_str();
    c.record_at = 5;
    c.record_boot = 1;
    replay_frontend_configure(&c);
    // Calls 1 to 5 are frames 0 to 4 and must stay idle even though record_boot is set. The sixth
    // call is frame 5, where the recording starts.
    for (int i = 0; i < 5; ++i) {
        frame();
        EXPECT_EQ(replay_session_state(), REPLAY_IDLE) << i;
    }
    frame();
    // Arming is as far as it gets, because the fake host leaves the anchor pending until a test
    // says otherwise.
    EXPECT_EQ(replay_session_state(), REPLAY_ARMING);
    EXPECT_EQ(replay_frontend_frame(), 5u);
}

TEST_F(ReplayFrontend, AFrameLimitOf300Saves300FramesAndExitsWithStatus0)
{
    ReplayFrontendConfig c = config();
    c.record_path = path.c_str();
    c.record_boot = 1;
    c.record_frames = 300;
    c.exit_at_end = 1;
    replay_frontend_configure(&c);
    // The loop stops at the first exit. The five spare frames let a late exit fail the checks
    // below instead of hanging the test.
    for (int i = 0; i < 305 && host.exits.empty(); ++i)
        frame(fake_host::pattern(uint32_t(i)));
    ASSERT_EQ(host.exits.size(), 1u);
    EXPECT_EQ(host.exits[0], std::make_pair(0, std::string("replay_end")));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    static ReplayFileInfo info;
    static ReplayStep steps[REPLAY_MAX_STEPS];
    // A null result means the reader accepted the file, so the frame count below comes from a
    // complete replay.
    EXPECT_EQ(replay_file_read(f, &info, steps, REPLAY_MAX_STEPS), nullptr);
    std::fclose(f);
    EXPECT_EQ(info.frames, 300u);
}

TEST_F(ReplayFrontend, PlaybackEndsTellTheirResultByStatus)
{
    // Taken before recording, since each playback has to begin from the same RAM the recording
    // began from.
    const std::vector<uint8_t> ram0 = host.ram;
    ReplayFrontendConfig c = config();
    c.record_path = path.c_str();
    c.record_boot = 1;
    c.record_frames = 90;
    replay_frontend_configure(&c);
    for (int i = 0; i < 92; ++i)
        frame(fake_host::pattern(uint32_t(i)));

    // An untouched playback ends with status 0, one whose RAM was altered on the way with 3.
    const struct {
        bool poke;
        int status;
    } cases[] = {{false, 0}, {true, 3}};
    for (const auto& k : cases) {
        replay_frontend_reset();
        host.ram = ram0;
        host.cycle = 0;
        host.exits.clear();
        c = config();
        c.play_path = path.c_str();
        c.exit_at_end = 1;
        c.fast_play = 1;
        replay_frontend_configure(&c);
        // The replay has 90 frames, so 200 is only a bound that keeps a playback without an exit
        // from looping for ever.
        for (int i = 0; i < 200 && host.exits.empty(); ++i) {
            if (k.poke && i == 10)
                host.ram[1000] ^= 1;
            frame();
            // Looked at early in the playback, while fast_play must still be in force.
            if (i == 3) {
                EXPECT_EQ(host.fast, 1);
            }
        }
        ASSERT_EQ(host.exits.size(), 1u);
        EXPECT_EQ(host.exits[0].first, k.status);
        EXPECT_EQ(host.fast, 0);  // the player's own setting is back
    }
}

TEST_F(ReplayFrontend, RefusedStartsExitWith4And5)
{
    const std::string verdict = dir / "refused.json";
    ReplayFrontendConfig c = config();
    const std::string missing = dir / "missing.psxrpl";
    c.play_path = missing.c_str();
    c.verdict_path = verdict.c_str();
    c.exit_at_end = 1;
    replay_frontend_configure(&c);
    frame();
    ASSERT_EQ(host.exits.size(), 1u);
    EXPECT_EQ(host.exits[0], std::make_pair(4, std::string("replay_not_played")));
    // Python parses the file, so this also checks that the verdict is valid JSON and not just that
    // it contains the word.
    EXPECT_EQ(psx_test::run_shell_output("python3 -c \"import json,sys; print(json.load(open(sys.argv[1]))['result'])\" " +
                                         verdict),
              "failed\n");

    replay_frontend_reset();
    host.exits.clear();
    // The host now refuses to record. With no play path in the new configuration, the refused
    // recording alone decides the status, 5 instead of 4.
    host.can_record = false;
    c = config();
    c.record_path = path.c_str();
    c.record_boot = 1;
    c.exit_at_end = 1;
    replay_frontend_configure(&c);
    frame();
    ASSERT_EQ(host.exits.size(), 1u);
    EXPECT_EQ(host.exits[0], std::make_pair(5, std::string("replay_not_recorded")));
}

TEST(ReplaySettings, ValuesOutsideTheirRangeRefuseTheWholeText)
{
    // The accepted rows show that an unknown key and a line without "=" do no harm. The refused
    // ones go just past a limit (1025 against 1024), overflow an int, or have a stray character, a
    // leading space, a sign or no digits at all.
    const struct {
        const char* text;
        bool ok;
        const char* why;
    } cases[] = {
        {"cd_speed=2\ncd_instant_rate=0\nturbo_load_wall=4\nmods=none\nfuture_key=7\n", true, ""},
        {"cd_speed=99999999999\n", false, "cd_speed=99999999999 is not a whole number from 0 to 1024"},
        {"cd_speed=1025\n", false, "cd_speed=1025 is not a whole number from 0 to 1024"},
        {"turbo_load_wall=1025\n", false, "turbo_load_wall=1025 is not a whole number from 0 to 1024"},
        {"cd_speed=1x\n", false, "cd_speed=1x is not a whole number from 0 to 1024"},
        {"cd_speed= 1\n", false, "cd_speed= 1 is not a whole number from 0 to 1024"},
        {"p1_analog=-1\n", false, "p1_analog=-1 is not a whole number from 0 to 1"},
        {"idle_skip=\n", false, "idle_skip= is not a whole number from 0 to 1"},
        {"no equals sign\nauto_skip_fmv=1\n", true, ""},
    };
    for (const auto& c : cases) {
        // Static so that the visitor can count without capturing anything, as a plain function
        // pointer requires. It is set back to 0 for each case.
        static int lines;
        lines = 0;
        char why[256] = "";
        const int ok = replay_settings_walk(c.text, [](void*, const char*, int, int, const char*) { ++lines; },
                                            nullptr, why, sizeof why);
        EXPECT_EQ(ok, c.ok ? 1 : 0) << c.text;
        EXPECT_STREQ(why, c.why) << c.text;
        if (!c.ok) {
            EXPECT_EQ(lines, 0) << "nothing is applied from a refused text";
        }
    }
}

// A feature naming the built-in plug-in asks for a recording; the next
// session starts without the request.
TEST(PlayableReplaysPlugin, ActivationRequestsAndSessionResetClears)
{
    ASSERT_TRUE(mod_plugin_registered("psx.playable-replays"));
    const ModPluginCallback activate = mod_plugin_callback("psx.playable-replays", MOD_PLUGIN_ACTIVATION);
    ASSERT_NE(activate, nullptr);
    ASSERT_NE(mod_plugin_callback("psx.playable-replays", MOD_PLUGIN_SESSION_RESET), nullptr);
    // Cleared first, so that the 1 read below can only come from the activation.
    replay_recording_request(0);
    activate();
    EXPECT_EQ(replay_recording_requested(), 1);
    mod_plugins_reset();
    EXPECT_EQ(replay_recording_requested(), 0);
}

TEST(ReplayModsFingerprint, KeepsPrintableAsciiOnly)
{
    // The spaces, the tab and the two bytes of the accented letter are dropped, and the rest
    // closes up.
    EXPECT_EQ(replay_mods_fingerprint_of("hd pack \xc3\xa9 v2\t+x"), "hdpackv2+x");
    // When nothing is left the result is "none", the same as with no mods at all.
    EXPECT_EQ(replay_mods_fingerprint_of(" \x7f\x01"), "none");
    // Long names are cut at 200 characters.
    EXPECT_EQ(replay_mods_fingerprint_of(std::string(300, 'a').c_str()), std::string(200, 'a'));
    EXPECT_EQ(replay_mods_fingerprint(), "none");
}

}  // namespace
