// The file and folder dialogs against a stand-in zenity on PATH (a shell
// script that logs its argument list and answers from a file), and with no
// zenity at all; the filter label and the extension check as tables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher_dialogs.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

// Arguments of each zenity run, one run per line of NUL-separated fields.
std::vector<std::vector<std::string>> runs_of(const std::string& log)
{
    std::vector<std::vector<std::string>> runs;
    std::string text;
    try {
        const auto bytes = psx_test::read_file(log);
        text.assign(bytes.begin(), bytes.end());
    } catch (...) {
        return runs;
    }
    size_t at = 0;
    while (at < text.size()) {
        // A run ends in the bytes 01 and 0A. A line break alone would not do, because the text of
        // the warning contains one.
        size_t end = text.find("\x01\n", at);
        if (end == std::string::npos) break;
        std::vector<std::string> args;
        size_t a = at;
        while (a < end) {
            size_t z = text.find('\0', a);
            // Each argument has its own NUL behind it, so an empty argument is kept as an empty
            // string. The clamp keeps the last field from reaching into the next run.
            if (z == std::string::npos || z > end) z = end;
            args.push_back(text.substr(a, z - a));
            a = z + 1;
        }
        runs.push_back(args);
        at = end + 2;
    }
    return runs;
}

class FakeZenity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string, because the setenv below may invalidate the pointer getenv
        // returned.
        old_path_ = getenv("PATH") ? getenv("PATH") : "";
        bin_ = dir_ / "bin";
        mkdir(bin_.c_str(), 0755);
        log_ = dir_ / "log";
        answer_ = dir_ / "answer";
        // Writes each argument with a NUL after it, then the end mark. A warning returns 0 without
        // looking for an answer; any other dialog prints the answer file, or exits with 1 like a
        // cancelled one when there is none.
        const std::string script = "#!/bin/sh\n"
                                   "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + log_ + "'; done\n"
                                   "printf '\\001\\n' >> '" + log_ + "'\n"
                                   "case \"$1\" in --warning) exit 0;; esac\n"
                                   "[ -f '" + answer_ + "' ] || exit 1\n"
                                   "cat '" + answer_ + "'\n";
        psx_test::write_text(bin_ + "/zenity", script);
        chmod((bin_ + "/zenity").c_str(), 0755);
        setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
    // The answer stays until it is replaced, so several dialogs in a row can read the same one.
    void answer(const std::string& text) { psx_test::write_text(answer_, text); }
    std::vector<std::vector<std::string>> runs() { return runs_of(log_); }

    TempDir dir_;
    std::string old_path_, bin_, log_, answer_;
};

TEST_F(FakeZenity, OpenFileTakesAMatchingAnswer)
{
    ASSERT_TRUE(launcher_native_file_picker_available());
    EXPECT_STREQ(launcher_native_file_picker_backend(), "zenity");
    const char* pats[] = {"*.cue", "*.bin"};
    // The ending is in capitals while the pattern is *.cue, so the match must ignore case. The
    // line break is not part of the returned path.
    answer("/discs/Game (USA).CUE\n");
    char out[256];
    // If a shell read the title, the command in it would create pwned. The / binds tighter than +,
    // so the full path is formed first.
    const std::string title = "Pick; $(touch " + dir_ / "pwned" + ") `id`";
    EXPECT_EQ(launcher_try_pick_file(title.c_str(), pats, 2, "Disc images", out, sizeof out), 1);
    EXPECT_STREQ(out, "/discs/Game (USA).CUE");
    const auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    const std::vector<std::string> want = {"--file-selection", "--title=" + title,
                                           "--file-filter=Disc images (.cue, .bin) | *.cue *.bin"};
    EXPECT_EQ(r[0], want);
    struct stat st;
    EXPECT_NE(stat((dir_ / "pwned").c_str(), &st), 0) << "the title reached a shell";
}

TEST_F(FakeZenity, OpenFileRefusesAnotherExtensionWithAWarning)
{
    const char* pats[] = {"*.cue", "*.bin"};
    answer("/discs/game.iso\n");
    // The old content shows that a refusal empties the buffer, so a caller cannot go on with an
    // earlier path.
    char out[256] = "stale";
    EXPECT_EQ(launcher_try_pick_file(nullptr, pats, 2, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    const auto r = runs();
    // The refused answer leads to a second dialog, the warning. It bears the same default title
    // that the null title gave the first.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0][1], "--title=Select file");
    const std::vector<std::string> warn = {
        "--warning", "--no-markup", "--title=Select file",
        "--text=This file type is not supported here.\nChoose a file with one of these extensions: .cue, .bin"};
    EXPECT_EQ(r[1], warn);
}

TEST_F(FakeZenity, CancelAndAnswersThatDoNotFit)
{
    char out[16] = "stale";
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, out, sizeof out), 0) << "no answer file: exit 1";
    EXPECT_STREQ(out, "");
    // 27 characters do not fit into the 16 bytes. The answer is dropped whole and counts as no
    // choice.
    answer("/a/path/longer/than/sixteen\n");
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, out, sizeof out), 0) << "never a cut path";
    EXPECT_STREQ(out, "");
    answer("/two\n/paths\n");
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, out, sizeof out), 0);
    answer("\n");
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, out, sizeof out), 0) << "an empty answer";
    // Unusable arguments give -1, apart from the 0 for a dialog without a choice. Only the four
    // calls above reach the log.
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, nullptr, 10), -1);
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, out, 0), -1);
    EXPECT_EQ(launcher_try_pick_folder("t", nullptr, 5), -1);
    EXPECT_EQ(runs().size(), 4u) << "bad arguments open no dialog";
}

TEST_F(FakeZenity, SaveAndFolderDialogs)
{
    answer("/saves/card.mcd\n");
    char out[256];
    const char* pats[] = {"*.mcd"};
    // The label of a save filter is the description alone. The open dialog adds the list of
    // extensions to it.
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, pats, 1, "Memory cards", out, sizeof out), 1);
    EXPECT_STREQ(out, "/saves/card.mcd");
    answer("/music\n");
    // The start folder travels inside the one --filename= argument, so its last part is not read
    // as an option. The slash added at the end marks it as a folder to open.
    EXPECT_EQ(launcher_try_pick_folder_in(nullptr, "/home/user/--help", out, sizeof out), 1);
    EXPECT_STREQ(out, "/music");
    EXPECT_TRUE(launcher_pick_folder("Packs", out, sizeof out));
    const auto r = runs();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (std::vector<std::string>{"--file-selection", "--save", "--title=Save file",
                                              "--file-filter=Memory cards | *.mcd"}));
    EXPECT_EQ(r[1], (std::vector<std::string>{"--file-selection", "--directory", "--title=Select folder",
                                              "--filename=/home/user/--help/"}));
    EXPECT_EQ(r[2], (std::vector<std::string>{"--file-selection", "--directory", "--title=Packs"}));
}

TEST(LauncherDialogs, WithoutZenityThePickerIsUnavailable)
{
    TempDir empty;
    const std::string old = getenv("PATH") ? getenv("PATH") : "";
    // An empty folder as the whole of PATH hides any installed zenity.
    setenv("PATH", empty.path().c_str(), 1);
    EXPECT_FALSE(launcher_native_file_picker_available());
    EXPECT_STREQ(launcher_native_file_picker_backend(), "unavailable");
    char out[64] = "stale";
    // Without a dialog the result is 0 with an empty buffer, the same as for a cancel.
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(launcher_pick_rom(out, sizeof out));

    // The variable may be set in the surrounding environment, so the unset case is made here. Then
    // 0, false and an empty value count as off too.
    unsetenv("OSTREL_UI_PICKER_SELFTEST");
    EXPECT_FALSE(launcher_file_picker_selftest());
    for (const char* off : {"0", "false", ""}) {
        setenv("OSTREL_UI_PICKER_SELFTEST", off, 1);
        EXPECT_FALSE(launcher_file_picker_selftest()) << off;
    }
    setenv("OSTREL_UI_PICKER_SELFTEST", "1", 1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(launcher_file_picker_selftest());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "[picker-selftest] native_available=0\n[picker-selftest] result=-1 path=[]\n"
                       "[picker-selftest] builtin_fallback=yes\n");
    unsetenv("OSTREL_UI_PICKER_SELFTEST");
    setenv("PATH", old.c_str(), 1);
}

TEST(LauncherDialogs, TypesTextAndLabel)
{
    struct Case {
        std::vector<const char*> pats;
        const char* want;
    };
    // *.bin and *.BIN merge into one entry, and a bare * next to them turns into the note on other
    // filenames. Null and empty patterns are skipped, and a pattern that does not begin with *. is
    // shown as it stands.
    const Case cases[] = {
        {{"*.bin", "*.BIN", "*"}, ".bin (other filenames also shown)"},
        {{}, "Any file"},
        {{"*", "*.*"}, "Any file"},
        {{"*.cue", nullptr, "", "*.bin"}, ".cue, .bin"},
        {{"game*.dat"}, "game*.dat"},
    };
    char out[256];
    for (const Case& c : cases) {
        // A null pointer with a count of 0 is passed for an empty list, since data() of an empty
        // vector may or may not be null.
        launcher_file_types_text(c.pats.empty() ? nullptr : c.pats.data(), (int)c.pats.size(), out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    const char* pats[] = {"*.cue"};
    launcher_file_filter_label("Disc images", pats, 1, out, sizeof out);
    EXPECT_STREQ(out, "Disc images (.cue)");
    // Without a description the label is the bare list of types, with no brackets.
    launcher_file_filter_label(nullptr, pats, 1, out, sizeof out);
    EXPECT_STREQ(out, ".cue");
}

TEST(LauncherDialogs, PathMatches)
{
    struct Case {
        const char* path;
        std::vector<const char*> pats;
        int match;
    };
    const Case cases[] = {
        {"/d/game.CUE", {"*.cue", "*.bin"}, 1},
        {"/d/game.iso", {"*.cue", "*.bin"}, 0},
        {"/d/folder.v2/game", {"*.bin"}, 0},
        {"C:\\x.y\\game", {"*.bin"}, 0},
        {"/d/game.bin", {"game*.bin"}, 0},
        {"/d/game.bin", {"*."}, 0},
        {"/d/anything", {"*.cue", "*"}, 1},
        {"/d/anything", {}, 1},
        {"", {}, 0},
        {"/d/a.tar.gz", {"*.gz"}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_path_matches_patterns(c.path, c.pats.empty() ? nullptr : c.pats.data(), (int)c.pats.size()),
                  c.match)
            << c.path;
}

}  // namespace
