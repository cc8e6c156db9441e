// File pick requests and the built-in browser over real temporary trees
// (mixed-case extensions, an unreadable folder, UTF-8 and spaced names, a
// FIFO), the game-image pickers reaching the model, and the listing cache.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_files.h"
#include "launcher_pick.h"
#include "launcher_rom_pickers.h"
#include "test_support.h"

namespace fs = std::filesystem;
using psx_test::TempDir;

namespace {

// No zenity anywhere on PATH: every single-file pick goes to the browser.
class NoNativeDialog : public ::testing::Environment {
public:
    // Tests run in an empty folder that also serves as PATH, working directory and running
    // program's folder, so what is installed or lying around on the machine cannot change their
    // results.
    void SetUp() override
    {
        dir_ = std::make_unique<TempDir>();
        // The value is copied into a string before setenv, because a later setenv may invalidate
        // the pointer getenv returned. A null result is replaced first, as std::string cannot be
        // built from null.
        const char* p = getenv("PATH");
        old_path_ = p ? p : "";
        setenv("PATH", dir_->path().c_str(), 1);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_->path());
        lm_set_running_exe_dir(dir_->path().c_str());
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        fs::current_path(old_cwd_);
        lm_set_running_exe_dir(nullptr);
        // The folder goes last, once PATH, the working directory and the program folder no longer
        // refer to it.
        dir_.reset();
    }

private:
    std::unique_ptr<TempDir> dir_;
    std::string old_path_;
    fs::path old_cwd_;
};
// Registration happens during static initialisation, before main. GoogleTest takes ownership of
// the environment and deletes it, so this pointer must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new NoNativeDialog);

// Flattens the current listing into strings with folders tagged, so one vector comparison checks
// names, kinds and order together.
std::vector<std::string> shown_names()
{
    std::vector<std::string> out;
    for (const PickerEntry& e : builtin_picker_listing()) out.push_back((e.directory ? "[Folder] " : "") + e.name);
    return out;
}

// Folder tree shared by most browser tests. Names and counts are asserted literally, so a new
// entry here changes the expected listings and the folder count of 3.
struct Tree {
    TempDir dir;
    fs::path root;
    Tree()
    {
        root = dir.path();
        psx_test::write_text(root / "Disc.CUE", "FILE \"disc.bin\" BINARY\n");
        psx_test::write_text(root / "disc.bin", "x");
        psx_test::write_text(root / "my game (disc 1).cue", "x");
        // A hex escape swallows every hex digit that follows it. The characters after these
        // escapes are t, a space and s, none of them hex digits, so the literal need not be split.
        psx_test::write_text(root / "\xC3\xA9t\xC3\xA9 d\xC3\xADsc.cue", "x");  // "été dísc.cue"
        psx_test::write_text(root / "notes.txt", "x");
        fs::create_directory(root / "zeta folder");
        fs::create_directory(root / "\xE6\x97\xA5\xE6\x9C\xAC");  // "日本"
        fs::create_directory(root / "locked");
        // The name matches *.cue, yet the expected listings leave it out: a matching name is not
        // enough for an entry that is no regular file.
        mkfifo((root / "pipe.cue").c_str(), 0600);
        chmod((root / "locked").c_str(), 0);
    }
    // A destructor body runs before the members are destroyed, so the folder has its permissions
    // back by the time dir goes away.
    ~Tree() { chmod((root / "locked").c_str(), 0700); }
};

// Leaves mode and callbacks at their defaults; a test that needs others sets them on the returned
// request before opening it. The start may be a folder or a file.
PickRequest cue_request(const fs::path& start)
{
    PickRequest r;
    r.patterns = {"*.cue"};
    r.description = "Disc image";
    r.start_path = start.string();
    return r;
}

}  // namespace

// Matching ignores case in both the name and the pattern, an empty pattern list accepts the name,
// and one matching pattern out of several is enough. "*.cue" needs the dot, so plain "cue" fails,
// while "*bin" accepts "scph1001bin" without one.
TEST(PickerMatches, PatternRules)
{
    struct Case {
        const char* name;
        std::vector<std::string> pats;
        bool want;
    } cases[] = {
        {"Disc.CUE", {"*.cue"}, true},
        {"disc.bin", {"*.cue"}, false},
        {"disc.bin", {}, true},
        {"disc.bin", {"*.*"}, true},
        {"disc.bin", {"*"}, true},
        {"SYSTEM.CNF", {"system.cnf"}, true},
        {"system.cnf.bak", {"system.cnf"}, false},
        {"scph1001bin", {"*bin"}, true},
        {"cue", {"*.cue"}, false},
        {"a.chd", {"*.cue", "*.CHD"}, true},
    };
    // The name is put behind a folder, so "system.cnf" can match /some/dir/SYSTEM.CNF only if the
    // last path component alone is compared.
    for (const Case& c : cases) EXPECT_EQ(picker_matches(fs::path("/some/dir") / c.name, c.pats), c.want) << c.name;
}

TEST(BuiltinPicker, ListsOnlyAcceptedNamesFoldersFirst)
{
    Tree t;
    open_builtin_picker(nullptr, cue_request(t.root));
    ASSERT_TRUE(g_picker.active);
    EXPECT_STREQ(g_picker.directory, t.root.c_str());
    EXPECT_EQ(g_picker.description, "Disc image (.cue)");
    // Folders come first, then files, each group sorted by itself: D, m and the byte 0xC3 ascend.
    // disc.bin and notes.txt fail the filter; the locked folder is still listed, since its name is
    // readable from the parent.
    const std::vector<std::string> want = {
        "[Folder] locked", "[Folder] zeta folder", "[Folder] \xE6\x97\xA5\xE6\x9C\xAC",
        "Disc.CUE",        "my game (disc 1).cue", "\xC3\xA9t\xC3\xA9 d\xC3\xADsc.cue",
    };
    EXPECT_EQ(shown_names(), want);
    EXPECT_STREQ(g_picker.error, "");

    // The unreadable folder says so (root reads it anyway).
    for (const PickerEntry& e : builtin_picker_listing())
        if (e.name == "locked") {
            // The click moves the picker into another folder, so the loop must stop here: e and
            // the loop's iterators belong to the listing of the folder just left.
            builtin_picker_click(e);
            break;
        }
    EXPECT_EQ(fs::path(g_picker.directory), t.root / "locked");
    // The listing is requested before the error is checked, so the check holds whether the folder
    // is read on the click or on the first listing.
    const auto& inside = builtin_picker_listing();
    EXPECT_TRUE(inside.empty());
    if (geteuid() != 0) {
        EXPECT_STREQ(g_picker.error, "Unable to open this folder.");
    }
    // Going up must also clear the error, or the message about the locked folder would stay over a
    // readable one.
    builtin_picker_up();
    EXPECT_EQ(fs::path(g_picker.directory), t.root);
    EXPECT_STREQ(g_picker.error, "");
    builtin_picker_cancel();
}

// The start path names a file, but a folder pick opens in that file's parent and leaves the
// selection empty. Confirming then returns the folder being shown.
TEST(BuiltinPicker, FolderModeListsFoldersAndPreselectsNothing)
{
    Tree t;
    PickRequest r = cue_request(t.root / "Disc.CUE");
    r.mode = Folder;
    open_builtin_picker(nullptr, std::move(r));
    EXPECT_STREQ(g_picker.title, "Select folder");
    EXPECT_STREQ(g_picker.selected, "");
    EXPECT_EQ(fs::path(g_picker.directory), t.root);
    for (const PickerEntry& e : builtin_picker_listing()) EXPECT_TRUE(e.directory) << e.name;
    // The loop above would also pass on an empty listing, so the count is needed: the tree holds
    // three folders, the locked one included.
    EXPECT_EQ(builtin_picker_listing().size(), 3u);
    std::string got = "unset";
    // The completion is installed on the open picker instead of the request. It captures a local
    // by reference, so the pick has to finish before the test returns. The start value "unset"
    // tells a callback that never ran from one that got null.
    g_picker.on_pick = [&](const char* p) { got = p ? p : "null"; };
    EXPECT_TRUE(builtin_picker_confirm());
    EXPECT_EQ(fs::path(got), t.root);
    EXPECT_FALSE(g_picker.active);
}

TEST(BuiltinPicker, ScriptedPickReachesTheModel)
{
    Tree t;
    // disc_verify is a plain function pointer, so the lambda may not capture; a static local can
    // be used without capturing. It is cleared because it keeps its value if the test runs again
    // in the same process.
    static std::string s_verified;
    s_verified.clear();
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.disc_verify = [](const char* path, OstrelLauncherCDiscVerify* out) {
        s_verified = path;
        out->verdict = 1;
        strcpy(out->serial, "SLUS-00001");
        return 1;
    };
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The hint supplies the start path because the request itself passes null. It is removed right
    // after the request, so the later request in this test does not start from it.
    setenv("OSTREL_DISC_HINT", (t.root / "Disc.CUE").c_str(), 1);
    // The count of 3 includes the null entry, which has to be skipped: the picker ends up with two
    // patterns.
    const char* pats[] = {"*.cue", nullptr, "*.chd"};
    request_rom_picker(m.get(), nullptr, pats, 3, "PlayStation disc", false);
    unsetenv("OSTREL_DISC_HINT");
    ASSERT_TRUE(g_picker.active) << "no native dialog: the built-in browser opens";
    EXPECT_STREQ(g_picker.title, "Select game file");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.cue", "*.chd"}));
    EXPECT_EQ(fs::path(g_picker.selected), t.root / "Disc.CUE");

    // A wrong type typed in by hand is refused with the filter named.
    snprintf(g_picker.selected, sizeof g_picker.selected, "%s", (t.root / "disc.bin").c_str());
    EXPECT_FALSE(builtin_picker_confirm());
    EXPECT_STREQ(g_picker.error, "Select an existing file matching: PlayStation disc (.cue, .chd)");
    EXPECT_STREQ(m->rom_full, "");

    const std::string name = "\xC3\xA9t\xC3\xA9 d\xC3\xADsc.cue";
    bool found = false;
    for (const PickerEntry& e : builtin_picker_listing())
        if (e.name == name) {
            // Clicking a file selects it and clears the earlier refusal; nothing reaches the model
            // until the confirm below.
            builtin_picker_click(e);
            found = true;
            break;
        }
    ASSERT_TRUE(found);
    EXPECT_STREQ(g_picker.error, "");
    EXPECT_TRUE(builtin_picker_confirm());
    EXPECT_FALSE(g_picker.active);
    EXPECT_EQ(fs::path(m->rom_full), t.root / name);
    EXPECT_EQ(fs::path(s_verified), t.root / name);

    // A cancel leaves the model as it was.
    request_rom_picker(m.get(), "", pats, 3, nullptr, false);
    EXPECT_EQ(fs::path(g_picker.selected), t.root / name) << "starts at the chosen image";
    builtin_picker_cancel();
    EXPECT_EQ(fs::path(m->rom_full), t.root / name);
    launcher_model_release(m.get());
}

TEST(BuiltinPicker, ListingIsCachedAndFollowsChanges)
{
    Tree t;
    open_builtin_picker(nullptr, cue_request(t.root));
    // Opening may or may not have read the folder already, so r0 is only a lower bound. The exact
    // comparison starts from r1, taken after one listing call: the 50 further calls must add no
    // read.
    const uint64_t r0 = builtin_picker_listing_reads();
    builtin_picker_listing();
    const uint64_t r1 = builtin_picker_listing_reads();
    for (int i = 0; i < 50; ++i) builtin_picker_listing();
    EXPECT_EQ(builtin_picker_listing_reads(), r1) << "frames over an unchanged folder read it once";
    EXPECT_GE(r1, r0);

    // No refresh is requested here, so the cached listing has to notice by itself that a file was
    // added and, below, removed.
    psx_test::write_text(t.root / "added.cue", "x");
    bool seen = false;
    for (const PickerEntry& e : builtin_picker_listing()) seen = seen || e.name == "added.cue";
    EXPECT_TRUE(seen) << "a new file shows on the next frame";
    fs::remove(t.root / "added.cue");
    seen = false;
    for (const PickerEntry& e : builtin_picker_listing()) seen = seen || e.name == "added.cue";
    EXPECT_FALSE(seen);

    // The folder is unchanged since the last listing, so the one extra read can only come from the
    // refresh.
    const uint64_t r2 = builtin_picker_listing_reads();
    builtin_picker_refresh();
    builtin_picker_listing();
    EXPECT_EQ(builtin_picker_listing_reads(), r2 + 1) << "a refresh on request reads again";

    // Other patterns over the same folder are another listing.
    g_picker.patterns = {"*.bin"};
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"[Folder] locked", "[Folder] zeta folder",
                                                       "[Folder] \xE6\x97\xA5\xE6\x9C\xAC", "disc.bin"}));
    builtin_picker_cancel();
}

// Walks through the refusals in order: no name, a missing parent folder, then an existing file.
// The last one only arms the overwrite, and a second confirm with unchanged text goes through.
TEST(BuiltinPicker, SaveFileAsksBeforeOverwriting)
{
    TempDir d;
    psx_test::write_text(d / "card.mcd", "x");
    PickRequest r;
    r.mode = SaveFile;
    r.start_path = d.path().string();
    std::string got = "unset";
    r.on_pick = [&](const char* p) { got = p ? p : "null"; };
    open_builtin_picker(nullptr, std::move(r));
    EXPECT_STREQ(builtin_picker_confirm_label(), "Save here");
    EXPECT_FALSE(builtin_picker_confirm());
    EXPECT_STREQ(g_picker.error, "Type a file name to save as.");
    snprintf(g_picker.selected, sizeof g_picker.selected, "nowhere/x.mcd");
    EXPECT_FALSE(builtin_picker_confirm());
    EXPECT_STREQ(g_picker.error, "That folder does not exist.");
    // A bare name is taken relative to the folder being shown, so the final path is that folder
    // joined with card.mcd.
    snprintf(g_picker.selected, sizeof g_picker.selected, "card.mcd");
    EXPECT_FALSE(builtin_picker_confirm());
    EXPECT_STREQ(g_picker.error, "That file already exists. Press Overwrite to replace it.");
    EXPECT_STREQ(builtin_picker_confirm_label(), "Overwrite");
    // The buffer is plain memory, so the picker learns of an edit through this call. It withdraws
    // the overwrite consent, which is why two more confirms are needed below: one to ask, one to
    // accept.
    builtin_picker_selected_edited();
    EXPECT_STREQ(builtin_picker_confirm_label(), "Save here") << "an edit asks again";
    EXPECT_FALSE(builtin_picker_confirm());
    EXPECT_TRUE(builtin_picker_confirm());
    EXPECT_EQ(fs::path(got), d.path() / "card.mcd");
    EXPECT_FALSE(g_picker.active);
}

TEST(BuiltinPicker, SeveralFilesAndCancels)
{
    Tree t;
    PickRequest r = cue_request(t.root);
    r.mode = OpenFiles;
    r.allow_folder = true;
    std::vector<std::string> got{"unset"};
    int calls = 0;
    r.on_pick_many = [&](const std::vector<std::string>& v) {
        got = v;
        ++calls;
    };
    open_builtin_picker(nullptr, std::move(r));
    EXPECT_FALSE(builtin_picker_add_selected()) << "nothing checked does nothing";
    EXPECT_TRUE(g_picker.active);
    const std::string a = (t.root / "my game (disc 1).cue").string(), b = (t.root / "Disc.CUE").string();
    builtin_picker_toggle_many(a, true);
    builtin_picker_toggle_many(b, true);
    builtin_picker_toggle_many(a, false);
    // Unchecking and checking again moves a file to the end. The steps a on, b on, a off, a on
    // leave b before a, and the result is delivered in that order.
    builtin_picker_toggle_many(a, true);
    // Entering another folder changes the listing but must not drop the checked files, which are
    // kept as full paths.
    builtin_picker_go((t.root / "zeta folder").string());
    EXPECT_EQ(g_picker.selected_many.size(), 2u) << "checked files stay across folders";
    EXPECT_TRUE(builtin_picker_add_selected());
    EXPECT_EQ(got, (std::vector<std::string>{b, a}));
    EXPECT_EQ(calls, 1);

    PickRequest r2 = cue_request(t.root);
    r2.mode = OpenFiles;
    // Cancelling a pick of several files still calls the completion, with an empty list; got holds
    // two paths beforehand, so an empty vector proves the call.
    r2.on_pick_many = [&](const std::vector<std::string>& v) { got = v, ++calls; };
    open_builtin_picker(nullptr, std::move(r2));
    EXPECT_FALSE(builtin_picker_use_folder()) << "the folder itself only when allowed";
    builtin_picker_cancel();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(calls, 2);

    std::string one = "unset";
    PickRequest r3 = cue_request(t.root);
    r3.on_pick = [&](const char* p) { one = p ? p : "null"; };
    open_builtin_picker(nullptr, std::move(r3));
    builtin_picker_cancel();
    EXPECT_EQ(one, "null");
}

TEST(BuiltinPicker, CompletionMayOpenTheNextPick)
{
    Tree t;
    PickRequest r = cue_request(t.root / "Disc.CUE");
    // The completion opens another pick while confirm is still running. Confirm must therefore be
    // done with the old request before it calls out, or it would close or overwrite the new one.
    r.on_pick = [&](const char*) {
        PickRequest next;
        next.mode = Folder;
        next.title = "Next";
        next.start_path = t.root.string();
        open_builtin_picker(nullptr, std::move(next));
    };
    open_builtin_picker(nullptr, std::move(r));
    EXPECT_TRUE(builtin_picker_confirm());
    EXPECT_TRUE(g_picker.active);
    EXPECT_STREQ(g_picker.title, "Next");
    builtin_picker_cancel();
}

TEST(BuiltinPicker, UpStopsAtTheTopAndStartFallsBack)
{
    PickRequest r;
    r.mode = Folder;
    r.start_path = "/";
    open_builtin_picker(nullptr, std::move(r));
    EXPECT_STREQ(g_picker.directory, "/");
    builtin_picker_up();
    EXPECT_STREQ(g_picker.directory, "/");

    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    PickRequest missing;
    missing.start_path = "/no/such/place";
    // The pick on the root folder was never cancelled, so this open also replaces a request that
    // is still active.
    open_builtin_picker(nullptr, std::move(missing));
    EXPECT_EQ(fs::path(g_picker.directory), home.path()) << "a missing start falls back to HOME";
    // An entered folder that cannot be opened reports an error, and going home recovers from it
    // and clears the message.
    snprintf(g_picker.directory, sizeof g_picker.directory, "/no/such/place");
    builtin_picker_directory_entered();
    EXPECT_STREQ(g_picker.error, "That folder does not exist or cannot be opened.");
    builtin_picker_home();
    EXPECT_EQ(fs::path(g_picker.directory), home.path());
    EXPECT_STREQ(g_picker.error, "");
    builtin_picker_cancel();
}

TEST(UiPick, NativeCancelCallsBackWithNullAndOpensNothing)
{
    TempDir bin;
    psx_test::write_text(bin / "zenity", "#!/bin/sh\nexit 1\n");
    chmod((bin / "zenity").c_str(), 0755);
    const std::string old = getenv("PATH");
    setenv("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
    std::string got = "unset";
    PickRequest r;
    r.on_pick = [&](const char* p) { got = p ? p : "null"; };
    ui_pick(nullptr, std::move(r));
    // A native cancel is an answer, not a failure: the callback gets null before ui_pick returns,
    // and the built-in browser must not open as a fallback.
    EXPECT_EQ(got, "null");
    EXPECT_FALSE(g_picker.active);

    PickRequest many;
    many.mode = OpenFiles;
    ui_pick(nullptr, std::move(many));
    EXPECT_TRUE(g_picker.active) << "several files always go to the built-in browser";
    builtin_picker_cancel();
    // This puts back the PATH set by the environment, which has no zenity, so the built-in browser
    // is on offer again.
    setenv("PATH", old.c_str(), 1);
    EXPECT_TRUE(builtin_file_picker_should_be_offered());
}

TEST(RomPickers, FiltersTitlesAndStartPaths)
{
    auto m = std::make_unique<LauncherModel>();
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Clearing the host's patterns after init makes the filter fall back to the console profile;
    // without a profile as well, it comes back empty with a count of 0.
    m->rom_patterns = nullptr;
    m->num_rom_patterns = 0;
    RomFilterSpec f = active_rom_filter(m.get(), m->profile);
    EXPECT_EQ(f.patterns, m->profile->rom_filter.patterns) << "no host patterns: the console's";
    f = active_rom_filter(m.get(), nullptr);
    EXPECT_EQ(f.patterns, nullptr);
    EXPECT_EQ(f.pattern_count, 0);
    const char* host[] = {"*.iso"};
    m->rom_patterns = host;
    m->num_rom_patterns = 1;
    m->rom_filter_desc = "Host images";
    f = active_rom_filter(m.get(), m->profile);
    // Pointers are compared here, not texts: the filter refers to the host's own array, which must
    // outlive its use.
    EXPECT_EQ(f.patterns, host);
    EXPECT_STREQ(f.desc, "Host images");

    TempDir d;
    // A hint to a file that does not exist is ignored and gives an empty start path; the same
    // variable counts once the file is there.
    setenv("OSTREL_DISC_HINT", (d / "missing.cue").c_str(), 1);
    EXPECT_EQ(rom_picker_start_path(m.get()), "");
    psx_test::write_text(d / "hint.cue", "x");
    setenv("OSTREL_DISC_HINT", (d / "hint.cue").c_str(), 1);
    EXPECT_EQ(rom_picker_start_path(m.get()), d / "hint.cue");
    unsetenv("OSTREL_DISC_HINT");
    PickRequest r = rom_pick_request(m.get(), "", nullptr, 0, nullptr, true);
    EXPECT_EQ(r.title, "Select game file");
    EXPECT_TRUE(r.patterns.empty());
    EXPECT_TRUE(r.from_setup);
    launcher_model_release(m.get());
}

namespace {

// Fake host with two game images. The static functions have the plain signatures the provider
// needs and get their object back through ctx.
struct Sources {
    std::string paths[2];
    static int count(void*) { return 2; }
    static int get(void* ctx, int i, OstrelLauncherCRomSource* out)
    {
        if (i < 0 || i > 1) return 0;
        // The whole record is zeroed first, so fields this fake does not fill read as zero instead
        // of leftover data.
        memset(out, 0, sizeof *out);
        out->primary = i == 0;
        snprintf(out->path, sizeof out->path, "%s", static_cast<Sources*>(ctx)->paths[i].c_str());
        return 1;
    }
    static int set_path(void* ctx, int i, const char* p)
    {
        static_cast<Sources*>(ctx)->paths[i] = p;
        return 1;
    }
};

}  // namespace

TEST(RomPickers, SecondarySourceGetsItsOwnPath)
{
    Tree t;
    auto m = std::make_unique<LauncherModel>();
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    Sources src;
    src.paths[1] = (t.root / "disc.bin").string();
    OstrelLauncherCRomSourceProvider prov{&src, Sources::count, Sources::get, Sources::set_path, nullptr};
    m->rom_sources = &prov;
    request_rom_source_picker(m.get(), 1, true);
    ASSERT_TRUE(g_picker.active);
    EXPECT_STREQ(g_picker.title, "Select game image");
    EXPECT_EQ(fs::path(g_picker.selected), t.root / "disc.bin") << "starts at the source's own file";
    // A text file is accepted here, so this request applies no extension filter, and the pick must
    // land in the source's slot, not in the model's main image.
    snprintf(g_picker.selected, sizeof g_picker.selected, "%s", (t.root / "notes.txt").c_str());
    EXPECT_TRUE(builtin_picker_confirm());
    EXPECT_EQ(fs::path(src.paths[1]), t.root / "notes.txt");
    EXPECT_STREQ(m->rom_full, "") << "the game image itself is untouched";
    // The provider and its sources are locals declared after the model and so destroyed before it;
    // the model must let go of them first.
    m->rom_sources = nullptr;
    launcher_model_release(m.get());
}
