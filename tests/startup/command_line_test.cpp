// Command-line words whose effect is not visible from outside the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/self_relaunch.h"
#include "startup/command_line.h"
#include "states/psx_capture.h"
#include "test_support.h"

namespace {

StartCommandLine parse(std::vector<std::string> words)
{
    // The program name goes in before the pointers are taken, because inserting moves the strings
    // and would leave argv pointing at old storage. argv has no closing null, so the count is what
    // bounds it.
    words.insert(words.begin(), "tarnwheel");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    StartCommandLine cl;
    start_command_line_parse(int(argv.size()), argv.data(), cl);
    return cl;
}

TEST(CommandLine, ValuesAndFallThrough)
{
    // Both variables feed the same decisions as switches, so values inherited from the shell are
    // removed first.
    unsetenv("PSX_HEADLESS");
    unsetenv("PSX_NO_LAUNCHER");
    EXPECT_EQ(parse({"--bios"}).bios_path, "bios/OpenBIOS.BIN");
    EXPECT_FALSE(parse({"--bios"}).bios_from_cli);
    // The word after --bios is taken even when it looks like a switch; with no word left the
    // default path stays.
    EXPECT_EQ(parse({"--bios", "--headless"}).bios_path, "--headless");
    EXPECT_EQ(parse({"--renderer", "metal"}).cli_renderer, -1);
    EXPECT_EQ(parse({"--renderer", "vulkan"}).cli_renderer, 2);
    EXPECT_EQ(parse({"--debug-port", "x"}).refused, "--debug-port wants a whole number from 0 to 65535, got 'x'");
    EXPECT_EQ(parse({"--debug-port", "8080"}).cli_debug_port, 8080);
    EXPECT_EQ(parse({"--net-input-player", "-1"}).net_cfg.input_player, -1);
    EXPECT_EQ(parse({"--net-delay", "60", "--net-slot", "8"}).net_cfg.input_delay, 60);
    // The first refused value is the one kept; later switches still parse.
    const StartCommandLine two = parse({"--net-slot", "9", "--debug-port", "", "--headless"});
    EXPECT_EQ(two.refused, "--net-slot wants a whole number from 0 to 8, got '9'");
    EXPECT_EQ(two.headless, 1);
    const StartCommandLine net = parse({"--net-bind", std::string(70, 'b')});
    // Of 70 letters 63 are kept, and naming an address is enough to turn the network on.
    EXPECT_EQ(std::string(net.net_cfg.bind_hostport), std::string(63, 'b'));
    EXPECT_EQ(net.net_cfg.enabled, 1);
    // 4000000000 is above 2147483647, so the id must be read as an unsigned number.
    EXPECT_EQ(parse({"--net-session-id", "4000000000"}).net_cfg.session_id, 4000000000ul);
}

TEST(CommandLine, CaptureWordsMakeTheRunUnattended)
{
    unsetenv("PSX_HEADLESS");
    // The capture parser keeps its values outside StartCommandLine, so without a reset words from
    // one parse could still count in the next.
    psx_capture_reset();
    const StartCommandLine cl = parse({"--capture-out", "frames", "--exit-at-frame", "30", "disc.bin"});
    EXPECT_EQ(cl.bios_path, "disc.bin") << "the values were taken by the capture parser, not as positional words";
    EXPECT_EQ(cl.hidden_window, 1);
    EXPECT_TRUE(cl.force_no_launcher);
    // With no --renderer a capture run gets 1; an explicit software stays 0, and an explicit
    // vulkan raises its own flag.
    EXPECT_EQ(cl.cli_renderer, 1);
    EXPECT_FALSE(cl.capture_vulkan_refused);
    EXPECT_EQ(parse({"--renderer", "software", "--exit-at-frame", "1"}).cli_renderer, 0) << "an explicit renderer stays";
    EXPECT_TRUE(parse({"--renderer", "vulkan", "--capture-out", "frames"}).capture_vulkan_refused);
    psx_capture_reset();
    const StartCommandLine bad = parse({"--exit-at-frame", "-1"});
    EXPECT_EQ(bad.refused, "--exit-at-frame wants a whole number from 0 to 4294967295, got '-1'");
    EXPECT_FALSE(bad.capture_requested) << "a refused value is not a capture request";
    psx_capture_reset();
    EXPECT_EQ(parse({"--capture-size", "10x10"}).bios_path, "bios/OpenBIOS.BIN")
        << "a refused value is the option's word, not a BIOS image";
    psx_capture_reset();
    EXPECT_EQ(parse({}).hidden_window, 0);
}

TEST(CommandLine, LauncherDecision)
{
    unsetenv("PSX_NO_LAUNCHER");
    // PSX_HEADLESS is read by value, so 0 means not headless, whereas PSX_NO_LAUNCHER counts by
    // being set: further down 0 still keeps the launcher away.
    setenv("PSX_HEADLESS", "0", 1);
    EXPECT_EQ(parse({}).headless, 0);
    EXPECT_TRUE(start_is_interactive(parse({}), false));
    EXPECT_FALSE(start_is_interactive(parse({}), true));
    EXPECT_FALSE(start_is_interactive(parse({"--headless", "--launcher"}), false));
    // --launcher outweighs a true second argument and PSX_NO_LAUNCHER, but loses to headless, be
    // it from the switch or the environment.
    EXPECT_TRUE(start_is_interactive(parse({"--launcher"}), true));
    setenv("PSX_NO_LAUNCHER", "0", 1);
    EXPECT_FALSE(start_is_interactive(parse({}), false));
    EXPECT_TRUE(start_is_interactive(parse({"--launcher"}), false));
    unsetenv("PSX_NO_LAUNCHER");
    setenv("PSX_HEADLESS", "1", 1);
    EXPECT_FALSE(start_is_interactive(parse({"--launcher"}), false));
    unsetenv("PSX_HEADLESS");
}

}  // namespace

namespace {

// The words a relaunch passes again, through the command line's own rule.
std::vector<std::string> relaunch(std::vector<std::string> words, std::vector<const char*> extra)
{
    words.insert(words.begin(), "tarnwheel");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The drop rule is process-wide, so it is set for this one call and taken away again.
    psx_relaunch_set_drop_rule(start_command_line_relaunch_drop);
    std::vector<std::string> out = psx_relaunch_arguments(int(argv.size()), argv.data(), extra.data(), int(extra.size()));
    psx_relaunch_set_drop_rule(nullptr);
    // The program name comes first in the result; it is removed to let the cases compare only the
    // words.
    out.erase(out.begin());
    return out;
}

TEST(CommandLine, RelaunchDropsOneShotAndReplacedSwitches)
{
    psx_test::TempDir dir;
    // Joined by a space, half and disc.cue spell the path of this file, which is how a shell
    // leaves an unquoted path; it is created so that the joined path names something on disk.
    const std::string spaced = dir / "my disc.cue";
    psx_test::write_text(spaced, "");
    const std::string half = dir / "my";
    using V = std::vector<std::string>;
    // extra holds the words the relaunch adds; they come last in want, after the typed words that
    // were kept.
    struct Case {
        V words;
        std::vector<const char*> extra;
        V want;
    };
    // In the first case --no-launcher goes because the extra word --launcher replaces it, --disc
    // d.cue stays, and --launcher is appended. An unknown --capture- switch goes alone, and the
    // word after it is kept. A --replay that ends the line has no value to take along.
    const Case cases[] = {
        // Back to the launcher: --launcher replaces --no-launcher.
        {{"--no-launcher", "--disc", "d.cue"}, {"--launcher"}, {"--disc", "d.cue", "--launcher"}},
        {{"--launcher", "--bios", "b.bin"}, {"--no-launcher"}, {"--bios", "b.bin", "--no-launcher"}},
        // One-shot switches with their values go whatever the extra words.
        {{"--replay", "r.tw", "--replay-verdict", "v.json", "--replay-fast", "--headless"}, {},
         {"--headless"}},
        {{"--capture-out", "f", "--capture-size", "320x240", "--capture-from", "3", "--capture-to", "9",
          "--capture-every", "2", "--capture-format", "ppm", "--capture-wav", "a.wav", "--input-script", "s.txt",
          "--load-state", "x.pst", "--exit-at-frame", "9", "--window-title", "T"},
         {},
         {"--window-title", "T"}},
        {{"--capture-unknown", "kept-positional"}, {}, {"kept-positional"}},
        // The disc the relaunch names replaces the typed one, with every
        // word of a path a shell split at its space.
        {{"--disc", half, "disc.cue", "--debug-port", "4370"}, {"--no-launcher", "--disc", "new.cue"},
         {"--debug-port", "4370", "--no-launcher", "--disc", "new.cue"}},
        {{"--disc", "/first", "--memcard-dir", "cards"}, {"--disc", "new.cue"},
         {"--memcard-dir", "cards", "--disc", "new.cue"}},
        // Words not replaced stay as typed, in order.
        {{"--memcard-dir", "my cards", "--renderer", "software", "bios.bin"}, {"--launcher"},
         {"--memcard-dir", "my cards", "--renderer", "software", "bios.bin", "--launcher"}},
        {{"--no-launcher"}, {"--no-launcher"}, {"--no-launcher"}},
        {{"--replay"}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relaunch(c.words, c.extra), c.want) << c.words.front();
}

}  // namespace
