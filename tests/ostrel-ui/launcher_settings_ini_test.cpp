// The INI key writer and the console settings file: lines the user wrote
// survive, sections and keys match as the table says, values read by kind,
// only changed values are written, and a writer killed midway leaves the
// old file or the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <thread>

#include "launcher_ini.h"
#include "launcher_settings_ini.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

std::string read_text(const std::string& p)
{
    const auto d = psx_test::read_file(p);
    return std::string(d.begin(), d.end());
}

TEST(LauncherIni, KeyWriterCases)
{
    struct Case {
        const char* before;  // nullptr: no file
        const char* section;
        const char* key;
        const char* after;
    } cases[] = {
        {"[KeyMap]\n  turbo =\tF1\nOther = 2\n", "keymap", "Turbo", "[KeyMap]\nTurbo = V\nOther = 2\n"},
        {"[Rewind]\n# Rewind = 0\n", "Rewind", "Rewind", "[Rewind]\nRewind = V\n"},
        {"[A]\nControlsP2 = 1\n", "A", "Controls", "[A]\nControlsP2 = 1\nControls = V\n"},
        {"[A]\nx = 1", "B", "k", "[A]\nx = 1\n\n[B]\nk = V\n"},
        {"[A]\nx = 1\n\n", "B", "k", "[A]\nx = 1\n\n[B]\nk = V\n"},
        {"[A]\r\nx = 1\r\n", "A", "y", "[A]\nx = 1\ny = V\n"},
        // A section given twice: the key's last active line in any of its
        // bodies is the one the readers take, so that one is replaced; a
        // key set nowhere goes into the first body.
        {"[A]\nk = 1\n[a]\nk = 2\n", "A", "k", "[A]\nk = 1\n[a]\nk = V\n"},
        {"[A]\nx = 1\n[B]\nk = 3\n[a]\nk = 2\n[B]\n", "A", "k", "[A]\nx = 1\n[B]\nk = 3\n[a]\nk = V\n[B]\n"},
        {"[A]\n# k = 0\n[a]\nk = 2\n", "A", "k", "[A]\n# k = 0\n[a]\nk = V\n"},
        {"[A]\nx = 1\n[a]\ny = 2\n# k = 0\n", "A", "k", "[A]\nx = 1\nk = V\n[a]\ny = 2\n# k = 0\n"},
        {nullptr, "S", "k", "[S]\nk = V\n"},
        {"[A]\nx = 1\n\n\n[B]\n", "A", "y", "[A]\nx = 1\ny = V\n\n\n[B]\n"},
        {"[A]\n; k = 1\n", "A", "k", "[A]\n; k = 1\nk = V\n"},
        {"[A]\nk = 1\n# k = 3\nk = 2\n", "A", "k", "[A]\nk = 1\n# k = 3\nk = V\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string p = dir / "f.ini";
        if (c.before) psx_test::write_text(p, c.before);
        launcher_ini_kv_write(p.c_str(), c.section, c.key, "V");
        EXPECT_EQ(read_text(p), c.after) << (c.before ? c.before : "(none)");
    }
}

TEST(LauncherIni, KilledWriterLeavesOneWholeVersion)
{
    TempDir dir;
    const std::string p = dir / "config.ini";
    std::string body = "# the user's notes\n[Graphics]\n";
    for (int i = 0; i < 2000; ++i) body += "Unknown" + std::to_string(i) + " = keep\n";
    body += "WindowScale = 1\n";
    psx_test::write_text(p, body);
    for (int round = 0; round < 6; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (unsigned i = 0;; ++i) launcher_ini_kv_write(p.c_str(), "Graphics", "WindowScale", i & 1 ? "2" : "3");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string got = read_text(p);
        const size_t at = got.find("WindowScale = ");
        ASSERT_NE(at, std::string::npos) << "round " << round;
        std::string expect = body.substr(0, body.size() - 2) + got.substr(at + 14, 1) + "\n";
        EXPECT_EQ(got, expect) << "round " << round;
    }
}

OstrelLauncherCGameInfo snes(const std::string& path)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "Super Nintendo";
    g.config_path = strdup(path.c_str());
    g.has_vsync = 1;
    g.has_shader = 1;
    g.has_snes_display_aspect = 1;
    return g;
}

// Writes before to p, loads it, saves it with the volume at 37 and loads it
// again: the settings first read, then those read back.
std::pair<OstrelLauncherCSettings, OstrelLauncherCSettings> save_volume_37(const std::string& p,
                                                                           const std::string& before_text)
{
    psx_test::write_text(p, before_text);
    OstrelLauncherCGameInfo g = snes(p);
    OstrelLauncherCSettings before{};
    launcher_settings_load(&before, &g);
    OstrelLauncherCSettings s = before;
    s.volume = 37;
    launcher_settings_save(&s, &before, &g);
    OstrelLauncherCSettings after{};
    launcher_settings_load(&after, &g);
    free(const_cast<char*>(g.config_path));
    return {before, after};
}

TEST(LauncherSettingsIni, TableAndPlatforms)
{
    EXPECT_EQ(launcher_settings_row_count(), 450);
    OstrelLauncherCGameInfo g{};
    EXPECT_FALSE(launcher_settings_supported(&g));
    g.platform = "PLAYSTATION";
    EXPECT_FALSE(launcher_settings_supported(&g));
    g.platform = "nintendo wii";
    EXPECT_TRUE(launcher_settings_supported(&g));
    EXPECT_FALSE(launcher_settings_supported(nullptr));
    // The PlayStation profile touches no file at all.
    TempDir dir;
    const std::string p = dir / "config.ini";
    OstrelLauncherCGameInfo psx{};
    psx.platform = "PLAYSTATION";
    psx.config_path = p.c_str();
    OstrelLauncherCSettings a{}, b{};
    a.volume = 50;
    launcher_settings_save(&a, &b, &psx);
    launcher_settings_load(&a, &psx);
    EXPECT_FALSE(std::filesystem::exists(p));
}

TEST(LauncherSettingsIni, ReadingByKind)
{
    TempDir dir;
    const std::string p = dir / "config.ini";
    const std::string long_line(3000, 'x');
    psx_test::write_text(p, "[graphics]\nvsync = AdAptive\nShader = a;b#c.glsl ; kept\nDisplayAspect = SquarePixels\n"
                            "ViewMode = 1\nWindowScale = 9\nOutputMethod = opengl\n" +
                                long_line + "\nLinearFiltering = true\n[Sound]\nAudioFreq = 44100 ; comment\n"
                                            "Volume = 30dB\n[HostShortcuts]\nKey0 = 5\n[Broken\nVolume = 10\n");
    OstrelLauncherCGameInfo g = snes(p);
    static const char* const labels[] = {"a", "b"};
    g.aspect_labels = labels;
    g.num_aspect_labels = 2;
    g.assist_binding_count = 1;
    OstrelLauncherCSettings s{};
    s.window_scale = 2;
    s.volume = 77;
    s.aspect_index = 0;
    launcher_settings_load(&s, &g);
    EXPECT_EQ(s.vsync, 3);
    EXPECT_STREQ(s.shader_path, "a;b#c.glsl ; kept");
    EXPECT_EQ(s.aspect_index, 1);  // from DisplayAspect; ViewMode is not offered here
    EXPECT_EQ(s.window_scale, 2);  // 9 is out of range
    EXPECT_EQ(s.output_method, 2);
    EXPECT_EQ(s.linear_filter, 1);  // the line after the long one still reads
    EXPECT_EQ(s.audio_freq, 44100);
    EXPECT_EQ(s.volume, 77);  // trailing letters, and the broken section's value
    EXPECT_EQ(s.assist_key_bind[0], 0);
    psx_test::write_text(p, "[Sound]\nAudioFreq = 4000\n");
    launcher_settings_load(&s, &g);
    EXPECT_EQ(s.audio_freq, 44100);
    free(const_cast<char*>(g.config_path));
}

// The INI key writer takes a header without its closing bracket for its
// section, so the reader does too: a value saved there reads back.
TEST(LauncherSettingsIni, AValueSavedUnderAnUnclosedHeaderReadsBack)
{
    TempDir dir;
    const std::string p = dir / "config.ini";
    psx_test::write_text(p, "[Graphics]\nWindowScale = 2\n[Sound\nVolume = 10\n");
    OstrelLauncherCGameInfo g = snes(p);
    OstrelLauncherCSettings before{};
    before.volume = 77;
    launcher_settings_load(&before, &g);
    EXPECT_EQ(before.volume, 10);
    OstrelLauncherCSettings s = before;
    s.volume = 37;
    launcher_settings_save(&s, &before, &g);
    EXPECT_EQ(read_text(p), "[Graphics]\nWindowScale = 2\n[Sound\nVolume = 37\n");
    OstrelLauncherCSettings after{};
    launcher_settings_load(&after, &g);
    EXPECT_EQ(after.volume, 37);
    EXPECT_EQ(after.window_scale, 2);
    free(const_cast<char*>(g.config_path));
}

// The writer finds headers and keys as the reader does: a header or key
// behind a CR is none (as the runtime reads it too), a line too long for the
// reader is none, a key holding a NUL is none. A value saved next to
// them reads back, and the other section keeps its own.
TEST(LauncherSettingsIni, AValueSavedBesideLinesTheReaderTrimsOrSkipsReadsBack)
{
    const std::string wide(2100, ' ');
    struct Case {
        std::string before;
        int other;  // Volume in [Other] afterwards, -1 when none is written
    } cases[] = {
        {"[Sound]\nVolume = 10\n\r[Other]\nVolume = 80\n[Other]\nVolume = 81\n", 81},
        {"[Sound]\nVolume = 10\n[Other]" + wide + "\nVolume = 20\n", -1},
        {"[Sound]\nVolume = 10\n\rVolume\r= 20\n[Other]\nVolume = 80\n", 80},
        {psx_test::bytes("[Sound]\nVolume = 10\nVolume\0\0 = 86\n"), -1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string p = dir / "config.ini";
        EXPECT_EQ(save_volume_37(p, c.before).second.volume, 37) << c.before.substr(0, 40);
        const std::string text = read_text(p);
        if (c.other >= 0) {
            EXPECT_NE(text.find("[Other]\nVolume = " + std::to_string(c.other)), std::string::npos) << text;
        }
    }
}

// A section given twice is read on through both bodies, the last value
// winning; a value saved into such a file reads back, and the lines the
// reader does not take are left as they were.
TEST(LauncherSettingsIni, AValueSavedWhereItsSectionIsGivenTwiceReadsBack)
{
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"[Sound]\nVolume = 10\n[Graphics]\n[Sound]\nVolume = 20\n",
         "[Sound]\nVolume = 10\n[Graphics]\n[Sound]\nVolume = 37\n"},
        {"[Sound]\nAudioFreq = 44100\n[sound]\nVolume = 20\nVolume = 30\n",
         "[Sound]\nAudioFreq = 44100\n[sound]\nVolume = 20\nVolume = 37\n"},
        {"[Sound]\n# Volume = 5\n[Sound]\nVolume = 20\n", "[Sound]\n# Volume = 5\n[Sound]\nVolume = 37\n"},
        // The key's trailing CR is trimmed by the reader, so that line is it.
        {"[Sound]\nVolume = 10\n[Sound]\nVolume\r\r = 20\n", "[Sound]\nVolume = 10\n[Sound]\nVolume = 37\n"},
        {"[Sound]\nAudioFreq = 44100\n[Sound]\nEnableAudio = 1\n",
         "[Sound]\nAudioFreq = 44100\nVolume = 37\n[Sound]\nEnableAudio = 1\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string p = dir / "config.ini";
        const auto [before, again] = save_volume_37(p, c.before);
        EXPECT_EQ(read_text(p), c.after) << c.before;
        EXPECT_EQ(again.volume, 37) << c.before;
        EXPECT_EQ(again.audio_freq, before.audio_freq) << c.before;
    }
}

// A header is named as the INI key writer and the runtime's KeyMap reader
// name it: blanks inside the brackets belong to the name, so "[ Sound ]" is
// no Sound. What stands under it is not read, and a value saved into such
// a file reads back as saved.
TEST(LauncherSettingsIni, BlanksInsideTheBracketsBelongToTheName)
{
    const struct {
        const char* before;
        int first;  // Volume as first read
        const char* after;
    } cases[] = {
        {"[ Sound ]\nVolume = 20\n", 0, "[ Sound ]\nVolume = 20\n\n[Sound]\nVolume = 37\n"},
        {"[Sound]\nVolume = 10\n[ Sound ]\nVolume = 20\n", 10, "[Sound]\nVolume = 37\n[ Sound ]\nVolume = 20\n"},
        {"[Sound]\nVolume = 10\n[Sound\t]\nVolume = 20\n", 10, "[Sound]\nVolume = 37\n[Sound\t]\nVolume = 20\n"},
        {"[Sound]\nVolume = 10\n[ sound]\nVolume = 20\n", 10, "[Sound]\nVolume = 37\n[ sound]\nVolume = 20\n"},
        {"[Sound  \nVolume = 20\n", 0, "[Sound  \nVolume = 20\n\n[Sound]\nVolume = 37\n"},
        // What every reader still takes: blanks outside the brackets, and an
        // unclosed header's CRLF.
        {"  [Sound] \nVolume = 20\n", 20, "  [Sound] \nVolume = 37\n"},
        {"[Sound\r\nVolume = 20\r\n", 20, "[Sound\nVolume = 37\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string p = dir / "config.ini";
        const auto [first, again] = save_volume_37(p, c.before);
        EXPECT_EQ(first.volume, c.first) << c.before;
        EXPECT_EQ(read_text(p), c.after) << c.before;
        EXPECT_EQ(again.volume, 37) << c.before;
    }
}

// A text field ends at a NUL in the line: what is before it is read
// trimmed, so no CR the writer refuses is kept.
TEST(LauncherSettingsIni, ATextEndsAtANulTrimmed)
{
    TempDir dir;
    const std::string p = dir / "config.ini";
    psx_test::write_text(p, std::string("[Graphics]\nShader = a.glsl\r\0tail\n", 33));
    OstrelLauncherCGameInfo g = snes(p);
    OstrelLauncherCSettings s{};
    launcher_settings_load(&s, &g);
    EXPECT_STREQ(s.shader_path, "a.glsl");
    // A text holding a CR inside it is not taken (the writer would never
    // write it back), as one too long is not: the field stays as it was.
    psx_test::write_text(p, "[Graphics]\nShader = a\r\r b.glsl\n");
    OstrelLauncherCSettings t{};
    std::strcpy(t.shader_path, "kept.glsl");
    launcher_settings_load(&t, &g);
    EXPECT_STREQ(t.shader_path, "kept.glsl");
    free(const_cast<char*>(g.config_path));
}

TEST(LauncherSettingsIni, OnlyChangedValuesAreWritten)
{
    TempDir dir;
    const std::string p = dir / "config.ini";
    psx_test::write_text(p, "; mine\n[Graphics]\nWindowScale = 2\nMyOwnKey = 1\n");
    OstrelLauncherCGameInfo g = snes(p);
    OstrelLauncherCSettings before{};
    launcher_settings_load(&before, &g);
    EXPECT_EQ(before.window_scale, 2);
    OstrelLauncherCSettings s = before;
    launcher_settings_save(&s, &before, &g);
    EXPECT_EQ(read_text(p), "; mine\n[Graphics]\nWindowScale = 2\nMyOwnKey = 1\n");
    s.window_scale = 3;
    s.vsync = 2;
    s.aspect_index = 2;
    s.player_src[1] = 2;
    strcpy(s.player_gamepad_guid[0], "abc\ndef");
    s.player_key_bind[0][0] = 5;  // bindings are not offered by this game
    launcher_settings_save(&s, &before, &g);
    EXPECT_EQ(read_text(p), "; mine\n[Graphics]\nWindowScale = 3\nMyOwnKey = 1\nDisplayAspect = 1:1\nVSync = 0\n\n"
                            "[Controller]\nSourceP2 = 2\n\n[GamepadMap]\nEnableGamepad2 = true\n");
    free(const_cast<char*>(g.config_path));
}

}  // namespace
