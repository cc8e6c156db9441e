// The core's state file: written, read back by Python's tomllib and by the
// core itself; links and unwritable roots are reported, what is not a
// regular file or is too big is refused, and a replaced file keeps its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fifo_wait.h"
#include "file_size_cap.h"
#include "ostrel_mod/state.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace OstrelMod;

TEST(ModCoreState, RoundTripsThroughTomllibAndBack)
{
    psx_test::TempDir dir;
    Selections s;
    s["a.pkg"].version = "1.2.0";
    FeatureSelection& f = s["a.pkg"].features["hud"];
    f.enabled = true;
    f.values["label"] = "say \"hi\"\\ now\ttab\nline";
    f.values["scale"] = "2";
    f.resources["tex"] = "/home/user/My Files/tex#1.png";
    f.resources["unset"] = "";
    s["b.pkg"].features["off"].enabled = false;
    std::string error;
    ASSERT_TRUE(save_state(dir.path(), s, &error)) << error;
    EXPECT_FALSE(fs::exists(dir.path() / "state.toml.tmp"));

    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import json, sys, tomllib\n"
         "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
         "print(json.dumps(d, sort_keys=True))\n",
         (dir.path() / "state.toml").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string want =
        "{\"feature\": [{\"enabled\": true, \"id\": \"hud\", \"package_id\": \"a.pkg\", \"values\": "
        "{\"label\": \"say \\\"hi\\\"\\\\ now\\ttab\\nline\", \"scale\": \"2\"}}, {\"enabled\": false, \"id\": \"off\", "
        "\"package_id\": \"b.pkg\"}], \"format_version\": 1, \"package\": [{\"id\": \"a.pkg\", \"version\": \"1.2.0\"}, "
        "{\"id\": \"b.pkg\", \"version\": \"\"}], \"resource\": [{\"feature_id\": \"hud\", \"id\": \"tex\", "
        "\"package_id\": \"a.pkg\", \"path\": \"/home/user/My Files/tex#1.png\"}]}\n";
    EXPECT_EQ(r.output, want);

    Selections back;
    ASSERT_TRUE(load_state(dir.path(), back, &error, {})) << error;
    ASSERT_EQ(back.size(), 2u);
    const FeatureSelection& g = back["a.pkg"].features["hud"];
    EXPECT_TRUE(g.enabled && g.has_enabled);
    EXPECT_EQ(g.values, f.values);
    EXPECT_EQ(g.resources.size(), 1u);
    EXPECT_EQ(g.resources.at("tex"), f.resources["tex"]);
    EXPECT_EQ(back["a.pkg"].version, "1.2.0");
    EXPECT_TRUE(back["b.pkg"].features["off"].has_enabled);
}

TEST(ModCoreState, ForgivingReaderAndReportedFailures)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir.path() / "state.toml",
                         "stray = \"ignored\"\n[[package]]\nid = \"a.pkg\"\n[[other]]\nversion = \"2.0.0\"\n"
                         "not a line\n[[resource]]\npackage_id = \"a.pkg\"\nid = \"tex\"\npath = \"/t.png\" # note\n");
    Selections s;
    std::string error;
    ASSERT_TRUE(load_state(dir.path(), s, &error, [](const std::string& p, const std::string& r) {
        return p == "a.pkg" && r == "tex" ? std::string("hud") : std::string();
    }));
    EXPECT_EQ(s["a.pkg"].version, "2.0.0") << "an unlisted header keeps the section";
    EXPECT_EQ(s["a.pkg"].features["hud"].resources["tex"], "/t.png");

    fs::create_directories(dir.path() / "linked");
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "linked" / "state.toml");
    EXPECT_FALSE(save_state(dir.path() / "linked", s, &error));
    EXPECT_EQ(error, "Mod state paths cannot be links");
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));

    psx_test::write_text(dir.path() / "file", "x");
    EXPECT_FALSE(save_state(dir.path() / "file" / "mods", s, &error));
    EXPECT_EQ(error, "cannot write mod state: " + (dir.path() / "file" / "mods" / "state.toml").string() +
                         " (Not a directory)");
}

// Each step of a save that fails says which: the text could not be
// finished (a full disk), or the finished file could not take the place
// of state.toml (a folder stands there). The old state stays either way.
TEST(ModCoreState, ASaveSaysWhichStepFailed)
{
    psx_test::TempDir dir;
    Selections s;
    s["a.pkg"].version = "1.0.0";
    s["a.pkg"].features["hud"].values["text"] = std::string(4000, 'v');
    const fs::path state = dir.path() / "state.toml";
    const std::string old_state = "format_version = 1\n";
    psx_test::write_text(state, old_state);
    const std::string log = (dir.path() / "log.txt").string();
    const int r = psx_test::run_with_file_cap(1024, log, [&] {
        std::string error;
        if (save_state(dir.path(), s, &error))
            return 1;
        std::printf("%s\n", error.c_str());
        return 0;
    });
    EXPECT_EQ(r, 0) << "the save reported success";
    const std::vector<uint8_t> said = psx_test::read_file(log);
    EXPECT_EQ(std::string(said.begin(), said.end()),
              "cannot finish writing mod state: " + state.string() + " (File too large)\n");
    const std::vector<uint8_t> kept = psx_test::read_file(state);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), old_state);

    fs::remove(state);
    fs::create_directories(state / "inside");
    std::string error;
    EXPECT_FALSE(save_state(dir.path(), s, &error));
    EXPECT_EQ(error, "cannot publish mod state: Is a directory");
    EXPECT_TRUE(fs::is_directory(state / "inside"));
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "state.toml" || name == "log.txt") << name << " left beside it";
    }
}

TEST(ModCoreState, ReaderRefusesWhatIsNotASmallRegularFile)
{
    psx_test::TempDir dir;
    const fs::path fifo = dir.path() / "fifo", folder = dir.path() / "folder", big = dir.path() / "big";
    fs::create_directories(fifo);
    ASSERT_EQ(::mkfifo((fifo / "state.toml").c_str(), 0600), 0);
    fs::create_directories(folder / "state.toml");
    fs::create_directories(big);
    psx_test::write_text(big / "state.toml", "format_version = 1\n" + std::string(1 << 20, '#'));
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {fifo, " is not a regular file (a FIFO)"},
        {folder, " is a directory"},
        {big, " is 1048595 bytes, over the limit of 1048576"},
    };
    for (const auto& [root, why] : cases) {
        Selections s;
        s["stale"];
        std::string error;
        const bool loaded = psx_test::within_seconds(5, root / "state.toml",
                                                     [&] { return load_state(root, s, &error, {}); });
        EXPECT_FALSE(loaded) << root;
        EXPECT_EQ(error, "cannot read mod state: " + (root / "state.toml").string() + why);
        EXPECT_TRUE(s.empty());
    }
}

TEST(ModCoreState, WriterKeepsTheModeAndLeavesOtherFilesAlone)
{
    psx_test::TempDir dir;
    // A fixed temporary name opened with truncation would write through a
    // hard link a user (or a crash) left there.
    psx_test::write_text(dir.path() / "keep.txt", "the user's own file\n");
    fs::create_hard_link(dir.path() / "keep.txt", dir.path() / "state.toml.tmp");
    psx_test::write_text(dir.path() / "state.toml", "format_version = 1\n");
    fs::permissions(dir.path() / "state.toml", fs::perms::owner_read | fs::perms::owner_write);
    Selections s;
    s["a.pkg"].version = "1.0.0";
    std::string error;
    ASSERT_TRUE(save_state(dir.path(), s, &error)) << error;
    EXPECT_EQ(fs::status(dir.path() / "state.toml").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(psx_test::run({"cat", (dir.path() / "keep.txt").string()}).output, "the user's own file\n");
    Selections back;
    ASSERT_TRUE(load_state(dir.path(), back, &error, {})) << error;
    EXPECT_EQ(back["a.pkg"].version, "1.0.0");
}
