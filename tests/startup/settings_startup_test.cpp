// settings.toml beside the program laid over the start-up values, seen
// through a helper copied into a folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The disc remembered in settings.toml is mounted as a picked one would
// be: a raw image that a cue sheet beside it names becomes that cue sheet;
// a relative path is taken beside the program.
TEST(SettingsStartup, ARememberedBinMountsThroughTheCueSheetThatOwnsIt)
{
    psx_test::TempDir dir;
    const fs::path prog = dir.path() / "settings_startup_run";
    std::error_code ec;
    fs::create_hard_link(SETTINGS_STARTUP_RUN, prog, ec);
    if (ec) fs::copy_file(SETTINGS_STARTUP_RUN, prog);
    const std::string sectors(2352 * 16, '\0');
    psx_test::write_text(dir.path() / "game.bin", sectors);
    psx_test::write_text(dir.path() / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    psx_test::write_text(dir.path() / "lone.bin", sectors);
    const struct {
        const char *remembered, *want;
    } cases[] = {{"game.bin", "game.cue"}, {"game.cue", "game.cue"}, {"lone.bin", "lone.bin"}};
    for (const auto& c : cases) {
        psx_test::write_text(dir.path() / "settings.toml", std::string("[disc]\npath = \"") + c.remembered + "\"\n");
        const auto r = psx_test::run({prog.string()});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("rc -1 disc " + (dir.path() / c.want).string() + "\n"), std::string::npos)
            << c.remembered << ": " << r.output;
    }
}

}  // namespace
