// Native save import and clearing: the refusals and their texts, backups,
// a temporary left by a crashed import, and a writer killed with SIGKILL
// in the middle of imports leaving one whole save and one whole backup.
// The launcher's own small files (config.ini, the language choice, the
// moderation list): a failed save is told and leaves the old file, a link
// planted at an old temporary name is never written through, a private
// file stays private, and a FIFO in place of config.ini blocks nothing.
// What the launcher opens while another thread may start a child is not
// inherited.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/types.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_size_cap.h"
#include "launcher_i18n.h"
#include "launcher_ini.h"
#include "launcher_model.h"
#include "launcher_model_saves.h"
#include "launcher_moderation.h"
#include "launcher_netplay_ports.h"
#include "launcher_settings_ini.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using psx_test::TempDir;

std::string read_all(const fs::path& p)
{
    const auto d = psx_test::read_file(p);
    return std::string(d.begin(), d.end());
}

struct SaveHost {
    TempDir dir;
    std::string save;
    OstrelLauncherCGameInfo g{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();

    explicit SaveHost(size_t expected)
    {
        save = dir / "saves/deep/game.srm";
        g.platform = "SUPER NINTENDO";
        g.sram_path = save.c_str();
        g.native_save_bytes = expected;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
    }
    ~SaveHost() { launcher_model_release(m.get()); }
};

TEST(LauncherSaves, ImportRefusalsAndBackups)
{
    SaveHost h(8);
    const std::string a = h.dir / "a.srm", small = h.dir / "small.srm", empty = h.dir / "empty.srm";
    psx_test::write_text(a, "AAAAAAAA");
    psx_test::write_text(small, "123");
    psx_test::write_text(empty, "");
    struct Case {
        std::string src;
        const char* status;
    } refusals[] = {
        {h.save, "That file is already the current save."},
        {small, "Save import rejected: 3 bytes; expected 8 native save bytes."},
        {empty, "Save import rejected: 0 bytes; expected 8 native save bytes."},
        {h.dir / "missing.srm", "Save import rejected: -1 bytes; expected 8 native save bytes."},
        {h.dir.path().string(), "Save import rejected: -1 bytes; expected 8 native save bytes."},
    };
    for (const Case& c : refusals) {
        launcher_model_import_sram(h.m.get(), c.src.c_str());
        EXPECT_STREQ(h.m->sram_status, c.status) << c.src;
        EXPECT_FALSE(fs::exists(h.save)) << c.src;
    }
    // Over a missing save: folders made, no backup.
    launcher_model_import_sram(h.m.get(), a.c_str());
    EXPECT_STREQ(h.m->sram_status, "Imported 8 native save bytes.");
    EXPECT_EQ(read_all(h.save), "AAAAAAAA");
    EXPECT_FALSE(fs::exists(h.save + ".bak"));
    // Over an existing save: the old one becomes the backup.
    const std::string b = h.dir / "b.srm";
    psx_test::write_text(b, "BBBBBBBB");
    launcher_model_import_sram(h.m.get(), b.c_str());
    EXPECT_EQ(read_all(h.save), "BBBBBBBB");
    EXPECT_EQ(read_all(h.save + ".bak"), "AAAAAAAA");
    // A temporary that a crashed import left is cleared, not a lasting block.
    psx_test::write_text(h.save + ".import.tmp", "half");
    launcher_model_import_sram(h.m.get(), a.c_str());
    EXPECT_STREQ(h.m->sram_status, "Imported 8 native save bytes.");
    EXPECT_EQ(read_all(h.save), "AAAAAAAA");
    EXPECT_EQ(read_all(h.save + ".bak"), "BBBBBBBB");
    EXPECT_FALSE(fs::exists(h.save + ".import.tmp"));
    // A folder where the save should be is no save to back up or replace.
    SaveHost d(0);
    fs::create_directories(d.save);
    launcher_model_import_sram(d.m.get(), a.c_str());
    EXPECT_STREQ(d.m->sram_status, "Could not import the save; the existing save was kept.");
    EXPECT_TRUE(fs::is_directory(d.save));
}

TEST(LauncherSaves, WithoutExpectedSizeOnlyEmptyIsRefused)
{
    SaveHost h(0);
    const std::string empty = h.dir / "e.srm", one = h.dir / "one.srm";
    psx_test::write_text(empty, "");
    psx_test::write_text(one, "x");
    launcher_model_import_sram(h.m.get(), empty.c_str());
    EXPECT_STREQ(h.m->sram_status, "Save import rejected: the file is empty or unreadable.");
    launcher_model_import_sram(h.m.get(), one.c_str());
    EXPECT_STREQ(h.m->sram_status, "Imported 1 native save bytes.");
    EXPECT_EQ(launcher_native_save_size(h.save.c_str()), 1);
    EXPECT_EQ(launcher_native_save_size(""), -1);
    EXPECT_EQ(launcher_native_save_size(h.dir.path().c_str()), -1);
}

TEST(LauncherSaves, ClearKeepsTheLastContentsAsBackup)
{
    SaveHost h(0);
    fs::create_directories(fs::path(h.save).parent_path());
    psx_test::write_text(h.save + ".bak", "older");
    psx_test::write_text(h.save, "last");
    launcher_model_clear_sram(h.m.get());
    EXPECT_FALSE(fs::exists(h.save));
    EXPECT_EQ(read_all(h.save + ".bak"), "last");
    launcher_model_clear_sram(h.m.get());  // no save: nothing changes
    EXPECT_EQ(read_all(h.save + ".bak"), "last");
}

// Each clear keeps the one before it under the next number.
TEST(LauncherSaves, ClearKeepsNumberedBackups)
{
    SaveHost h(0);
    fs::create_directories(fs::path(h.save).parent_path());
    for (const char* text : {"first", "second", "third"}) {
        psx_test::write_text(h.save, text);
        launcher_model_clear_sram(h.m.get());
        EXPECT_FALSE(fs::exists(h.save)) << text;
    }
    EXPECT_EQ(read_all(h.save + ".bak"), "third");
    EXPECT_EQ(read_all(h.save + ".bak.1"), "first");
    EXPECT_EQ(read_all(h.save + ".bak.2"), "second");
    // With every number taken the save stays rather than lose a backup.
    for (int n = 3; n <= 99; ++n) psx_test::write_text(h.save + ".bak." + std::to_string(n), "x");
    psx_test::write_text(h.save, "kept");
    launcher_model_clear_sram(h.m.get());
    EXPECT_EQ(read_all(h.save), "kept");
    EXPECT_EQ(read_all(h.save + ".bak"), "third");
    EXPECT_FALSE(fs::exists(h.save + ".bak.tmp"));
}

// Clearing says what became of the save: cleared with a backup, or kept
// because no backup could be made (every number taken, a folder that
// cannot be written).
TEST(LauncherSaves, ClearReportsItsOutcome)
{
    SaveHost h(0);
    const fs::path folder = fs::path(h.save).parent_path();
    fs::create_directories(folder);
    psx_test::write_text(h.save, "one");
    launcher_model_clear_sram(h.m.get());
    EXPECT_STREQ(h.m->sram_status, "Save cleared; a backup was kept beside it.");
    EXPECT_FALSE(fs::exists(h.save));

    psx_test::write_text(h.save, "two");
    for (int n = 1; n <= 99; ++n) psx_test::write_text(h.save + ".bak." + std::to_string(n), "x");
    launcher_model_clear_sram(h.m.get());
    EXPECT_STREQ(h.m->sram_status, "Could not clear the save: no room for another backup; it was kept.");
    EXPECT_EQ(read_all(h.save), "two");

    for (int n = 1; n <= 99; ++n) fs::remove(h.save + ".bak." + std::to_string(n));
    h.m->sram_status[0] = 0;
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    launcher_model_clear_sram(h.m.get());
    fs::permissions(folder, fs::perms::owner_all);
    if (geteuid() != 0) {
        EXPECT_STREQ(h.m->sram_status, "Could not clear the save; it was kept.");
        EXPECT_EQ(read_all(h.save), "two");
    }
}

TEST(LauncherSaves, ParentFolders)
{
    TempDir dir;
    EXPECT_TRUE(lm_make_parent_dirs("file.txt"));
    EXPECT_TRUE(lm_make_parent_dirs((dir / "x/y/z/file.txt").c_str()));
    EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
    EXPECT_FALSE(fs::exists(dir / "x/y/z/file.txt"));
    EXPECT_FALSE(lm_make_parent_dirs((dir.path().string() + "/" + std::string(600, 'a') + "/f").c_str()));
}

// Imports of two different 1 MiB saves in a loop, killed at random times.
TEST(LauncherSaves, KilledImportLeavesOneWholeVersion)
{
    TempDir dir;
    const std::string save = dir / "game.srm", a = dir / "a.srm", b = dir / "b.srm";
    const std::string va(1 << 20, 'a'), vb(1 << 20, 'b');
    psx_test::write_text(a, va);
    psx_test::write_text(b, vb);
    ASSERT_TRUE(lm_import_file_atomic(a.c_str(), save.c_str()));
    for (int round = 0; round < 8; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (unsigned i = 0;; ++i) lm_import_file_atomic((i & 1 ? a : b).c_str(), save.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + 9 * round));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string got = read_all(save);
        EXPECT_TRUE(got == va || got == vb) << "round " << round << ": " << got.size() << " bytes";
        if (fs::exists(save + ".bak")) {
            const std::string bak = read_all(save + ".bak");
            EXPECT_TRUE(bak == va || bak == vb) << "round " << round << ": backup " << bak.size() << " bytes";
        }
    }
    // The next import clears what the killed ones left behind.
    ASSERT_TRUE(lm_import_file_atomic(b.c_str(), save.c_str()));
    EXPECT_EQ(read_all(save), vb);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.srm", "b.srm", "game.srm", "game.srm.bak"}));
}

}  // namespace

namespace {

// One of the launcher's small files and the save that rewrites it.
struct SmallFile {
    const char* name;
    const char* before;
    const char* after;  // a line the save writes
    bool (*save)(const std::string& dir, const std::string& path);
};

bool save_config(const std::string&, const std::string& path)
{
    return launcher_ini_kv_write(path.c_str(), "Video", "Scale", "3");
}

bool save_language(const std::string&, const std::string& path)
{
    unsetenv("OSTREL_UI_LANGUAGE");
    launcher_i18n_load(path.c_str());
    const bool saved = launcher_i18n_set_language("es");
    launcher_i18n_load(nullptr);
    return saved;
}

bool save_moderation(const std::string& dir, const std::string&)
{
    ostrel_moderation_load(dir.c_str());
    return ostrel_moderation_save() == 0;
}

const SmallFile kSmallFiles[] = {
    {"config.ini", "[Video]\nScale = 2\n", "Scale = 3\n", save_config},
    {"ui_language.txt", "it\n", "es\n", save_language},
    {"moderation.ini", "[blocked]\nabc = Someone\n", "abc = Someone\n", save_moderation},
};

}  // namespace

TEST(LauncherSmallFiles, FailedSaveIsToldAndTheOldFileStays)
{
    for (const SmallFile& f : kSmallFiles) {
        TempDir dir, logs;
        const std::string path = dir / f.name;
        psx_test::write_text(path, f.before);
        std::string told;
        // No file may grow at all: the write fails as on a full disk.
        const int r = psx_test::run_with_file_cap_told(0, logs / "log.txt", &told,
                                                       [&] { return f.save(dir.path().string(), path) ? 1 : 0; });
        EXPECT_EQ(r, 0) << f.name << ": the save claimed success";
        EXPECT_NE(told.find("Could not save " + path + ": " + strerror(EFBIG)), std::string::npos)
            << f.name << " told: " << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << f.name << " told: " << told;
        EXPECT_EQ(read_all(path), f.before) << f.name;
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename(), f.name) << "left beside it";
    }
}

TEST(LauncherSmallFiles, LinkAtTheOldTemporaryNameIsNotWrittenThrough)
{
    for (const SmallFile& f : kSmallFiles) {
        TempDir dir, other;
        const std::string path = dir / f.name;
        const fs::path victim = other.path() / "victim.txt";
        psx_test::write_text(victim, "someone else's\n");
        psx_test::write_text(path, f.before);
        fs::create_symlink(victim, path + ".tmp");
        EXPECT_TRUE(f.save(dir.path().string(), path)) << f.name;
        EXPECT_EQ(read_all(victim), "someone else's\n") << f.name;
        EXPECT_FALSE(fs::is_symlink(path)) << f.name;
        EXPECT_NE(read_all(path).find(f.after), std::string::npos) << f.name << " holds " << read_all(path);
    }
}

TEST(LauncherSmallFiles, PrivateFileStaysPrivate)
{
    for (const SmallFile& f : kSmallFiles) {
        TempDir dir;
        const std::string path = dir / f.name;
        psx_test::write_text(path, f.before);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        EXPECT_TRUE(f.save(dir.path().string(), path)) << f.name;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f.name;
    }
}

// A FIFO opened for reading waits for a writer for ever; the launcher
// looks at it and refuses it instead.
TEST(LauncherSmallFiles, FifoInPlaceOfConfigBlocksNothing)
{
    TempDir dir, logs;
    const std::string path = dir / "config.ini";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string told;
    const int r = psx_test::run_with_file_cap_told(1 << 20, logs / "log.txt", &told, [&] {
        alarm(20);
        OstrelLauncherCGameInfo g{};
        g.platform = "SUPER NINTENDO";
        g.config_path = path.c_str();
        OstrelLauncherCSettings s{};
        launcher_settings_load(&s, &g);
        return launcher_ini_kv_write(path.c_str(), "Video", "Scale", "3") ? 1 : 0;
    });
    EXPECT_EQ(r, 0) << "the reads of a FIFO blocked (or the write claimed success)";
    EXPECT_NE(told.find("Could not save " + path + ": not a regular settings file"), std::string::npos) << told;
    EXPECT_TRUE(fs::is_fifo(path));
}

// The moderation list in place of a FIFO or a folder: refused at once with
// one line naming it, and the list starts empty.
TEST(LauncherSmallFiles, ModerationListThatIsNoFileIsRefused)
{
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        TempDir dir, logs;
        const std::string path = dir / "moderation.ini";
        ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
        std::string told;
        const int r = psx_test::run_with_file_cap_told(1 << 20, logs / "log.txt", &told, [&] {
            alarm(20);
            ostrel_moderation_load(dir.path().c_str());
            return ostrel_moderation_level("abc") == OSTREL_MOD_NONE ? 0 : 1;
        });
        EXPECT_EQ(r, 0) << "the read of the list blocked";
        EXPECT_NE(told.find(path + ": not read (not a regular file)"), std::string::npos) << told;
    }
}

// A copy from a FIFO, a directory or a file over 64 MiB is refused with a
// line naming it, and makes no copy. Each runs in a child under an alarm:
// opening a FIFO without a writer waits for ever.
TEST(LauncherSmallFiles, CopyOfWhatIsNoRegularFileIsRefused)
{
    const struct {
        const char* kind;
        const char* why;
    } cases[] = {{"fifo", ": not a regular file"},
                 {"directory", ": not a regular file"},
                 {"over the cap", ": over the limit of 67108864 bytes"}};
    for (const auto& c : cases) {
        TempDir dir, logs;
        const std::string src = dir / "source.srm", dst = dir / "copy.srm";
        if (c.kind[0] == 'f') {
            ASSERT_EQ(mkfifo(src.c_str(), 0600), 0);
        } else if (c.kind[0] == 'd') {
            ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
        } else {
            psx_test::write_text(src, "save");
            std::filesystem::resize_file(src, (64u << 20) + 1);  // sparse
        }
        std::string told;
        const int r = psx_test::run_with_file_cap_told(1 << 20, logs / "log.txt", &told, [&] {
            alarm(20);
            return lm_copy_file(src.c_str(), dst.c_str()) ? 1 : 0;
        });
        EXPECT_EQ(r, 0) << c.kind << (r == 1 ? ": copied" : ": the copy blocked or failed");
        EXPECT_FALSE(std::filesystem::exists(dst)) << c.kind;
        EXPECT_NE(told.find("[launcher] Could not copy " + src + c.why), std::string::npos) << c.kind << ": " << told;
    }
}

// A copy whose write fails, as on a full disk, keeps the old destination
// whole and says so in one line.
// Copying between open files: every byte across the 8 KiB blocks, and a
// write the device refuses (/dev/full) is false, not a copy.
TEST(LauncherSmallFiles, CopyOpenFilesTakesEveryBlockAndSaysAFailedWrite)
{
    TempDir dir;
    const std::string src = dir / "src.bin", dst = dir / "dst.bin";
    std::string bytes(8192 * 2 + 5, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    psx_test::write_text(src, bytes);
    ASSERT_TRUE(lm_copy_open_files(fopen(src.c_str(), "rb"), fopen(dst.c_str(), "wb")));
    EXPECT_EQ(psx_test::read_file(dst), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_FALSE(lm_copy_open_files(fopen(src.c_str(), "rb"), fopen("/dev/full", "wb")));
    EXPECT_FALSE(lm_copy_open_files(fopen(src.c_str(), "rb"), nullptr));
}

TEST(LauncherSmallFiles, FailedCopyKeepsTheOldDestination)
{
    TempDir dir, logs;
    const std::string src = dir / "new.srm", dst = dir / "old.srm";
    psx_test::write_text(src, "the new save");
    psx_test::write_text(dst, "the old save");
    std::string told;
    const int r = psx_test::run_with_file_cap_told(0, logs / "log.txt", &told,
                                                   [&] { return lm_copy_file(src.c_str(), dst.c_str()) ? 1 : 0; });
    EXPECT_EQ(r, 0) << "the copy claimed success";
    EXPECT_EQ(read_all(dst), "the old save");
    EXPECT_NE(told.find("[launcher] Could not copy " + src + " to " + dst + ": " + strerror(EFBIG)),
              std::string::npos)
        << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path() == src || e.path() == dst) << "left beside it: " << e.path();

    // Without the cap the same copy replaces it.
    EXPECT_TRUE(lm_copy_file(src.c_str(), dst.c_str()));
    EXPECT_EQ(read_all(dst), "the new save");
}

// The launcher starts children from other threads (the cover download, a
// dialog, the browser) while its own thread copies a file or probes a
// port: nothing it opens meanwhile is handed to them.
TEST(LauncherDescriptors, WhatIsOpenMeanwhileIsNotInherited)
{
    psx_test::TempDir dir;
    const std::string big = dir / "big.bin", copy = dir / "copy.bin";
    psx_test::write_file(big, std::vector<uint8_t>(8u << 20, 0x3C));
    const struct {
        const char* what;
        std::function<bool()> once;
    } cases[] = {
        {"copying a file", [&] { return lm_copy_file(big.c_str(), copy.c_str()); }},
        {"probing a port", [] { return launcher_udp_find_free_port(43000, 8) > 0; }},
    };
    for (const auto& c : cases) {
        // Looked at only while the worker is inside its loop: the sanitizer
        // runtime opens pipes of its own while a thread starts and ends.
        std::atomic<bool> started{false}, stop{false}, ok{true};
        std::thread worker([&] {
            started = true;
            do
                ok = c.once() && ok;
            while (!stop);
        });
        while (!started)
            std::this_thread::yield();
        std::vector<std::string> seen;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < until && seen.empty())
            seen = psx_test::inheritable_fds();
        stop = true;
        worker.join();
        EXPECT_TRUE(ok) << c.what;
        EXPECT_TRUE(seen.empty()) << c.what << ": " << seen.front();
    }
}
