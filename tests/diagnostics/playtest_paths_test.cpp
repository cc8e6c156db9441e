// The playtest folders: the primary place, the mkdtemp fallback in the
// temporary directory (TMPDIR points it at a folder of the test's own),
// and refusals.
#include "playtest_diagnostic_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

class PlaytestPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/playtest_paths.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        tmp = root / "tmp";
        fs::create_directories(tmp);
        const char* old = std::getenv("TMPDIR");
        saved = old ? old : "";
        had = old != nullptr;
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override
    {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static unsigned mode_of(const fs::path& p)
    {
        struct stat st{};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }
    // A fallback folder: game_dir / session-XXXXXX, new and private.
    static void expect_fallback(const fs::path& got, const fs::path& game_dir, const std::string& session)
    {
        EXPECT_EQ(got.parent_path(), game_dir);
        const std::string name = got.filename().string();
        ASSERT_EQ(name.size(), session.size() + 7) << name;
        EXPECT_EQ(name.compare(0, session.size() + 1, session + "-"), 0) << name;
        EXPECT_TRUE(fs::is_directory(got));
        EXPECT_EQ(mode_of(got), 0700u);
        EXPECT_EQ(mode_of(game_dir), 0700u);
        EXPECT_EQ(mode_of(game_dir.parent_path()), 0700u);
    }
    fs::path root, tmp;
    std::string saved;
    bool had = false;
};

TEST_F(PlaytestPaths, PrimaryFolderThenFallbackForANameInUse)
{
    const fs::path app = root / "app";
    fs::create_directories(app);
    const fs::path first = psx_playtest_diagnostic_session_directory(app, "SLUS-09173", "session-42");
    EXPECT_EQ(first, app / "saves" / "diagnostics" / "session-42");
    EXPECT_TRUE(fs::is_directory(first));
    const fs::path game_dir = tmp / "tarnwheel-diagnostics" / "SLUS-09173";
    const fs::path second = psx_playtest_diagnostic_session_directory(app, "SLUS-09173", "session-42");
    expect_fallback(second, game_dir, "session-42");
    // Each fallback is a new folder, never one made before.
    const fs::path third = psx_playtest_diagnostic_session_directory(app, "SLUS-09173", "session-42");
    expect_fallback(third, game_dir, "session-42");
    EXPECT_NE(second, third);
}

TEST_F(PlaytestPaths, UnusableApplicationDirectoryFallsBackWithASanitisedGame)
{
    struct Case {
        const char* game;
        const char* folder;
    } cases[] = {{"SLUS-09173", "SLUS-09173"}, {"a b/c", "a_b_c"}, {"x_y-1.\xC3\xA9", "x_y-1___"}};
    // A regular file where the application directory should be: nothing
    // can be made under it (root ignores permission bits, not that).
    const fs::path app = root / "app-file";
    std::ofstream(app) << "not a folder";
    for (const Case& c : cases) {
        const fs::path got = psx_playtest_diagnostic_session_directory(app, c.game, "session-7");
        expect_fallback(got, tmp / "tarnwheel-diagnostics" / c.folder, "session-7");
    }
}

TEST_F(PlaytestPaths, PlantedOrMissingFallbackIsRefused)
{
    const fs::path app = root / "app-file";
    std::ofstream(app) << "not a folder";
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, tmp / "tarnwheel-diagnostics");
    try {
        (void)psx_playtest_diagnostic_session_directory(app, "SLUS-09173", "session-1");
        FAIL() << "a linked fallback folder was used";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "session directory unavailable in application and temporary directories");
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // A session name that would leave its folder is refused in both places.
    fs::remove(tmp / "tarnwheel-diagnostics");
    fs::create_directories(root / "app");
    for (const char* bad : {"../up", "", ".."})
        EXPECT_THROW((void)psx_playtest_diagnostic_session_directory(root / "app", "SLUS-09173", bad),
                     std::runtime_error)
            << bad;
}

TEST_F(PlaytestPaths, ExecutableAndApplicationDirectory)
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    const fs::path exe(std::string(buf, size_t(n)));
    EXPECT_EQ(psx_playtest_diagnostic_executable(), exe);
    EXPECT_EQ(psx_playtest_diagnostic_application_directory(), exe.parent_path());
    EXPECT_EQ(psx_playtest_diagnostic_utf8(fs::path("/a/\xC3\xA9")), "/a/\xC3\xA9");
}

}  // namespace
