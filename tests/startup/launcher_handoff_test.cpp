// The launcher phase against a scripted launcher window: what each result
// does to the start-up values and which files it writes, read back by
// Python's tomllib.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "host_sdl.h"
#include "startup/launcher_handoff.h"
#include "test_support.h"
#include "user_settings.h"

namespace fs = std::filesystem;

namespace {

// Returns the bytes unchanged, so comparisons with the .cfg files also cover the newline at the
// end.
std::string read_text(const fs::path& p)
{
    const auto bytes = psx_test::read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

// The window is a plain function pointer with no context argument, so a test scripts it through
// these globals and reads back what it saw. They outlive a single test; SetUp resets the result,
// the throw flag and the two paths, but not the recorded values.
int g_result = 0;
bool g_throw = false;
std::string g_bios, g_disc;
std::string g_title_seen;
// Starting at -1 keeps an expected 0 from being met by the initial value.
int g_renderer_seen = -1, g_src1_seen = -1;

std::string g_game_seen;  // name, platform and theme of the game record
std::string g_roster_seen;  // region, then each disc as number:path

// Records what the launcher was given, then edits the settings as a player would. The edits are
// made whatever result is returned, so a test with a result that must change nothing also shows
// that they are dropped.
int scripted_window(const char* title, OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo* gi, const char*,
                    const char*, char* out, size_t cap)
{
    // Thrown before anything is recorded or edited, so the exception reaches the launcher code
    // straight from its callback.
    if (g_throw) throw std::runtime_error("window broke");
    g_title_seen = title;
    g_game_seen = std::string(gi->name ? gi->name : "(none)") + "|" + (gi->platform ? gi->platform : "(none)") + "|" +
                  (gi->theme ? gi->theme : "(none)");
    g_roster_seen = std::string(gi->region ? gi->region : "(none)");
    // Just the file name is recorded, which keeps the temporary folder out of the expected text.
    // Two discs read as " 1:one.cue 2:two.cue" after the region.
    for (int i = 0; i < gi->num_discs; ++i)
        g_roster_seen +=
            " " + std::to_string(gi->discs[i].number) + ":" + fs::path(gi->discs[i].path).filename().string();
    // Both values must be read before the lines below overwrite them.
    g_renderer_seen = io->renderer;
    g_src1_seen = io->player_src[1];
    io->renderer = 2;       // Vulkan
    io->player_src[1] = 2;  // port 2: a gamepad
    // The size limit cuts an overlong path and still ends it with a zero; "%s" keeps a percent
    // sign in a path from being read as a format.
    std::snprintf(io->bios_path, sizeof io->bios_path, "%s", g_bios.c_str());
    // The disc travels through its own output buffer and not through the settings record.
    std::snprintf(out, cap, "%s", g_disc.c_str());
    return g_result;
}

class LauncherHandoff : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so the folder, command line and start values
    // are fresh. The globals are not, hence the resets.
    void SetUp() override
    {
        g_result = 0;
        g_throw = false;
        argv0_ = (dir_.path() / "tarnwheel").string();
        g_bios = (dir_.path() / "my bios.bin").string();
        g_disc = (dir_.path() / "game.cue").string();
        // A PlayStation BIOS image is 512 KiB, so the file has the expected size although it holds
        // nothing but zeros.
        psx_test::write_text(g_bios, std::string(512 * 1024, '\0'));
        psx_test::write_text(g_disc, "FILE \"game.bin\" BINARY\n");
        TarnwheelV4::UserSettings s;
        // The scripted window leaves volume and width alone, so finding 55 and 1600 after a run
        // shows that saving keeps settings the player did not touch.
        s.has_volume = true;
        s.volume = 55;
        s.has_window_width = true;
        s.window_width = 1600;
        s.has_renderer = true;
        s.renderer = 0;
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its settings file.
        ASSERT_TRUE(TarnwheelV4::save_user_settings(dir_.path() / "settings.toml", s));
        v_.game_name = "Morvane - Ember Road";
        v_.video_renderer = 0;
        launcher_handoff_set_window(&scripted_window);
    }
    // Both hooks outlast the fixture; clearing them keeps a later test from getting this window or
    // the failing SDL start.
    void TearDown() override
    {
        launcher_handoff_set_window(nullptr);
        launcher_handoff_set_sdl_start(nullptr);
    }

    // The expression is pasted into a small Python program, with d as the parsed file. print
    // separates several values by spaces and adds a newline, which the expected strings must
    // include. A missing key raises in Python and so shows as a mismatch.
    std::string toml(const std::string& expr)
    {
        const auto r = psx_test::run({PSX_PYTHON, "-c",
                                      "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); print(" + expr + ")",
                                      (dir_.path() / "settings.toml").string()});
        return r.output;
    }
    std::string settings_text() { return read_text(dir_.path() / "settings.toml"); }

    psx_test::TempDir dir_;
    std::string argv0_;
    StartCommandLine cl_;
    StartValues v_;
};

TEST_F(LauncherHandoff, LaunchAppliesAndPersistsTheChoices)
{
    // The return value steers the start: negative means carry on, 0 means end normally, and a
    // positive value is an exit code for a refused or failed start.
    EXPECT_LT(launcher_handoff_run_in(cl_, v_, argv0_.c_str(), dir_.path()), 0);
    EXPECT_EQ(g_title_seen, "Morvane - Ember Road - Launcher");
    EXPECT_EQ(g_game_seen, "Morvane - Ember Road|PLAYSTATION|psx");
    EXPECT_EQ(g_renderer_seen, 0);
    EXPECT_EQ(g_src1_seen, 0);  // "none" on port 2
    EXPECT_EQ(v_.video_renderer, 2);
    EXPECT_EQ(v_.player_device[1], "gamepad");
    EXPECT_EQ(cl_.bios_path, g_bios);
    EXPECT_TRUE(cl_.bios_explicit);
    // Must be fatal, as the next line follows the pointer.
    ASSERT_NE(cl_.disc_override_path, nullptr);
    EXPECT_EQ(*cl_.disc_override_path, g_disc);
    // The window's changes (renderer 2 as "vulkan", port 2 as "gamepad") sit beside the untouched
    // 55 and 1600. The BIOS path is stored relative to the settings folder.
    EXPECT_EQ(toml("d['video']['renderer'], d['controller']['p2_device'], d['audio']['volume'], "
                   "d['video']['window_width'], d['bios']['path']"),
              "vulkan gamepad 55 1600 my bios.bin\n")
        << settings_text();
    // The last-path files hold the chosen files, relative to the folder.
    EXPECT_EQ(read_text(dir_.path() / "bios.cfg"), "my bios.bin\n");
    EXPECT_EQ(read_text(dir_.path() / "disc.cfg"), "game.cue\n");
}

TEST_F(LauncherHandoff, AChosenTrackFileLaunchesItsCueSheet)
{
    const std::string cue = g_disc;
    g_disc = (dir_.path() / "game.bin").string();
    // Sixteen raw sectors of 2352 bytes, 37,632 bytes in all, matching the MODE2/2352 track in the
    // sheet written next.
    psx_test::write_text(g_disc, std::string(2352 * 16, '\0'));
    psx_test::write_text(cue, "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    EXPECT_LT(launcher_handoff_run_in(cl_, v_, argv0_.c_str(), dir_.path()), 0);
    g_disc = cue;
    // The sheet must replace the track in three places: the command line override, the resolved
    // disc, and the paths saved for the next start.
    ASSERT_NE(cl_.disc_override_path, nullptr);
    EXPECT_EQ(fs::path(*cl_.disc_override_path).filename(), "game.cue");
    EXPECT_EQ(v_.resolved_disc.filename(), "game.cue");
    EXPECT_EQ(read_text(dir_.path() / "disc.cfg"), "game.cue\n");
    EXPECT_EQ(toml("d['disc']['path']"), "game.cue\n") << settings_text();
}

TEST_F(LauncherHandoff, TheRecordCarriesTheRegionAndTheRoster)
{
    // With no region given by the game, the label comes from the serial: "sles-00001" gives
    // "(Europe)". Once game_region is set to "PAL" below, it is used as it stands.
    v_.game_id = "sles-00001";
    EXPECT_LT(launcher_handoff_run_in(cl_, v_, argv0_.c_str(), dir_.path()), 0);
    EXPECT_EQ(g_roster_seen, "(Europe)");  // one disc: no roster
    v_.game_region = "PAL";
    // Neither file is created; the roster is taken from the list, numbered from 1 in list order.
    v_.game_discs = {dir_.path() / "one.cue", dir_.path() / "two.cue"};
    EXPECT_LT(launcher_handoff_run_in(cl_, v_, argv0_.c_str(), dir_.path()), 0);
    EXPECT_EQ(g_roster_seen, "PAL 1:one.cue 2:two.cue");
}

TEST_F(LauncherHandoff, QuitWritesOnlyTheSettings)
{
    // Result 1 is the player quitting. The edited settings are still saved, so the renderer reads
    // "vulkan", but the BIOS and disc choices are not recorded as last used.
    g_result = 1;
    EXPECT_EQ(launcher_handoff_run_in(cl_, v_, argv0_.c_str(), dir_.path()), 0);
    EXPECT_EQ(toml("d['video']['renderer'], d['audio']['volume']"), "vulkan 55\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "bios.cfg"));
    EXPECT_FALSE(fs::exists(dir_.path() / "disc.cfg"));
}

TEST_F(LauncherHandoff, NoWindowAndRelaunchKeepTheValuesAndWriteNothing)
{
    const std::string before = settings_text();
    for (int result : {2, 3}) {
        g_result = result;
        // Fresh copies for each round, so a change made under result 2 cannot carry over into the
        // checks for result 3.
        StartCommandLine cl;
        StartValues v = v_;
        testing::internal::CaptureStderr();
        EXPECT_LT(launcher_handoff_run_in(cl, v, argv0_.c_str(), dir_.path()), 0) << result;
        const std::string err = testing::internal::GetCapturedStderr();
        // Result 2, no window, has to be explained on stderr; for result 3 the message is left
        // unchecked.
        if (result == 2) EXPECT_NE(err.find("launcher skipped"), std::string::npos) << err;
        EXPECT_EQ(v.video_renderer, 0) << result;
        EXPECT_EQ(v.player_device[1], "none") << result;
        EXPECT_EQ(cl.disc_override_path, nullptr) << result;
        EXPECT_EQ(settings_text(), before) << result;
        EXPECT_FALSE(fs::exists(dir_.path() / "bios.cfg")) << result;
        EXPECT_FALSE(fs::exists(dir_.path() / "disc.cfg")) << result;
    }
}

// SDL is started for the launcher before anything else; when it cannot
// start, the launcher is left out without a word and nothing is written.
int g_sdl_calls = 0;
unsigned g_sdl_flags = 0;
// Stands in for the SDL start and reports failure with -1, keeping the call count and flags for
// the test.
int failing_sdl_start(unsigned flags)
{
    ++g_sdl_calls;
    g_sdl_flags = flags;
    return -1;
}

TEST_F(LauncherHandoff, NoSdlSkipsTheLauncherSilently)
{
    const std::string before = settings_text();
    launcher_handoff_set_sdl_start(&failing_sdl_start);
    // An earlier test may have left a title here. Once cleared, it stays empty unless the window
    // is opened.
    g_title_seen.clear();
    g_sdl_calls = 0;
    StartCommandLine cl;
    StartValues v = v_;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_LT(launcher_handoff_run_in(cl, v, argv0_.c_str(), dir_.path()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // One attempt, with no second try using fewer flags.
    EXPECT_EQ(g_sdl_calls, 1);
    EXPECT_EQ(g_sdl_flags, unsigned(HOST_SDL_VIDEO | HOST_SDL_GAMEPAD));
    EXPECT_EQ(g_title_seen, "") << "the window was opened";
    EXPECT_EQ(settings_text(), before);
    EXPECT_FALSE(fs::exists(dir_.path() / "bios.cfg"));
}

TEST_F(LauncherHandoff, UnknownResultsAndExceptionsRefuseTheStart)
{
    const std::string before = settings_text();
    // 5, -1 and 99 lie outside the known results 0 to 4. In the last case the 0 would mean launch,
    // but the throw comes first, so the exception alone has to stop the start.
    struct Case {
        int result;
        bool throws;
    } cases[] = {{5, false}, {-1, false}, {99, false}, {0, true}};
    for (const Case& c : cases) {
        g_result = c.result;
        g_throw = c.throws;
        testing::internal::CaptureStderr();
        const int rc = launcher_handoff_run_in(cl_, v_, argv0_.c_str(), dir_.path());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_GT(rc, 0) << c.result << " " << c.throws;
        EXPECT_NE(err.find("start refused"), std::string::npos) << err;
        // The settings file must stay byte for byte the same, even though the window had edited
        // its record before returning an unknown result.
        EXPECT_EQ(settings_text(), before);
    }
}

TEST_F(LauncherHandoff, RegionalHandOffWithNothingPendingEndsWithOne)
{
    // Result 4 asks for a regional hand-off. None has been prepared here, so the run ends with
    // exit code 1 instead of carrying on.
    g_result = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_handoff_run_in(cl_, v_, argv0_.c_str(), dir_.path()), 1);
    // Ends the capture and drops the text; the message is not part of this check.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(dir_.path() / "disc.cfg"));
}

TEST_F(LauncherHandoff, FailedWritesAreReported)
{
    // A folder where the file should be: that write cannot succeed, the
    // others still happen.
    for (const char* name : {"settings.toml", "bios.cfg", "disc.cfg"}) {
        SCOPED_TRACE(name);
        // Clears what the previous round left, including its blocking folder, so that one name at
        // a time is blocked.
        for (const char* f : {"settings.toml", "bios.cfg", "disc.cfg"}) fs::remove_all(dir_.path() / f);
        fs::create_directory(dir_.path() / name);
        StartCommandLine cl;
        StartValues v = v_;
        testing::internal::CaptureStderr();
        // A failed write is reported by file name but does not stop the start, so the result stays
        // negative.
        EXPECT_LT(launcher_handoff_run_in(cl, v, argv0_.c_str(), dir_.path()), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string(name) + " not written"), std::string::npos) << err;
        // The blocked name must still be a folder: the launcher may not remove it to make room for
        // its file.
        for (const char* f : {"settings.toml", "bios.cfg", "disc.cfg"})
            EXPECT_EQ(fs::is_directory(dir_.path() / f), std::strcmp(f, name) == 0) << f;
    }
}

TEST(LauncherValueMapping, DevicesAndSourcesRoundTrip)
{
    // Names are matched without regard to case or surrounding spaces, so " Mouse " gives 3. A name
    // that is not one of the known words, such as "0300abcd", counts as a particular gamepad and
    // gives 2.
    struct Case {
        const char* device;
        int source;
    } to[] = {{"", 0}, {"none", 0}, {" Mouse ", 3}, {"guncon", 4}, {"KEYBOARD", 1}, {"gamepad", 2}, {"0300abcd", 2}};
    for (const Case& c : to) EXPECT_EQ(launcher_source_from_device(c.device, true, true), c.source) << c.device;
    // The two flags say whether mouse and guncon are on offer; a device that is not offered is
    // shown as 0, none.
    EXPECT_EQ(launcher_source_from_device("mouse", false, true), 0);
    EXPECT_EQ(launcher_source_from_device("guncon", true, false), 0);
    // A gamepad's own name survives the launcher's plain "gamepad" choice.
    EXPECT_EQ(launcher_device_from_source(2, " 0300abcd ", true, true), "0300abcd");
    // "keyboard" is a known word and not a gamepad's own name, so there is nothing to preserve and
    // the plain "gamepad" is stored.
    EXPECT_EQ(launcher_device_from_source(2, "keyboard", true, true), "gamepad");
    // A saved guncon that is not offered reaches the launcher as 0, so a 0 coming back does not
    // mean the player chose none, and the saved device is kept. With the mouse on offer, as two
    // lines below, 0 is a real choice and gives "none".
    EXPECT_EQ(launcher_device_from_source(0, "guncon", true, false), "guncon");
    EXPECT_EQ(launcher_device_from_source(0, "mouse", false, true), "mouse");
    EXPECT_EQ(launcher_device_from_source(0, "mouse", true, true), "none");
    EXPECT_EQ(launcher_device_from_source(1, "none", true, true), "keyboard");
    EXPECT_EQ(launcher_device_from_source(4, "none", true, true), "guncon");
}

}  // namespace
