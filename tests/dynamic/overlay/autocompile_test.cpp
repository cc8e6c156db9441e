// Background compilation: the result-line grammar, a fake build command (a
// shell script) whose environment, announced libraries and result decide
// the run, and a shutdown mid-run that leaves no process of the child's
// group behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "autocompile.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

TEST(AutocompileResultLine, Grammar)
{
    const struct {
        const char* line;
        int match;
        uint32_t ok, failed, skipped;
    } cases[] = {
        {"PSX_SHARD_RESULT ok=5 failed=0 skipped=2", 1, 5, 0, 2},
        {"PSX_SHARD_RESULT ok=5 failed=1 skipped=0 extra=7", 1, 5, 1, 0},
        {"PSX_SHARD_RESULT ok=5 failed=1 skipped=0 a_1=7 b=8  \t", 1, 5, 1, 0},
        {"PSX_SHARD_RESULTok=1 failed=0 skipped=0", 1, 1, 0, 0},
        {"PSX_SHARD_RESULT ok=5 failed=1 skipped=0 note=x", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=5 failed=1 skipped=0 note=", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=5 failed=1 skipped=0x", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=5", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=-1 failed=0 skipped=0", 0, 0, 0, 0},
        {" PSX_SHARD_RESULT ok=1 failed=0 skipped=0", 0, 0, 0, 0},
        {"PSX_SHARD_PUBLISHED /x.so", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t ok = 0, failed = 0, skipped = 0;
        EXPECT_EQ(autocompile_parse_result_line(c.line, &ok, &failed, &skipped), c.match) << c.line;
        if (c.match) {
            EXPECT_EQ(ok, c.ok) << c.line;
            EXPECT_EQ(failed, c.failed) << c.line;
            EXPECT_EQ(skipped, c.skipped) << c.line;
        }
    }
}

std::vector<std::string> g_loaded;
int record_load(const char* path)
{
    g_loaded.emplace_back(path);
    return 1;
}
int no_rescan() { return 0; }

void run_to_idle()
{
    for (int i = 0; i < 2000 && autocompile_busy(); ++i) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class Autocompile : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_loaded.clear();
        autocompile_set_loader(record_load, no_rescan);
        autocompile_set_cache_paths((dir / "cache").c_str(), (dir / "caps.json").c_str());
        std::filesystem::create_directories(dir / "cache");
    }
    void TearDown() override
    {
        autocompile_shutdown();
        autocompile_configure(nullptr, nullptr);
        autocompile_set_cache_paths(nullptr, nullptr);
        autocompile_set_loader(nullptr, nullptr);
    }
    std::string script(const std::string& body)
    {
        const std::string p = dir / "build.sh";
        psx_test::write_text(p, "#!/bin/sh\n" + body);
        return "sh '" + p + "'";
    }
    TempDir dir;
};

TEST_F(Autocompile, UnconfiguredStartsNothing)
{
    const uint32_t fails = autocompile_failure_count();
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(autocompile_busy(), 0);
    autocompile_poll_main();
    EXPECT_EQ(autocompile_failure_count(), fails);
    autocompile_configure(std::string(8192, 'x').c_str(), nullptr);
    EXPECT_EQ(autocompile_configured(), 0);
    autocompile_configure(std::string(8191, 'x').c_str(), nullptr);
    EXPECT_EQ(autocompile_configured(), 1);
}

// The child sees the overlay variables and its own TMP; we do not. Its
// announced library is loaded, and a clean result makes a good run.
TEST_F(Autocompile, ChildEnvironmentPublicationAndResult)
{
    setenv("TMP", "/nowhere", 1);
    autocompile_configure(script("echo \"abi=$PSX_OVERLAY_ARCH_ABI tmp=$TMP caps=$PSX_OVERLAY_CAPTURES live=$PSX_OVERLAY_LIVE_AUTOCOMPILE\" > '" +
                                 (dir / "env.txt") + "'\n"
                                 "echo noise\n"
                                 "echo 'PSX_SHARD_PUBLISHED /lib/one.so'\n"
                                 "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0 secs=3\\r\\n'\n")
                              .c_str(),
                          dir.path().c_str());
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(autocompile_busy(), 1);
    run_to_idle();
    unsetenv("TMP");
    EXPECT_EQ(std::getenv("PSX_OVERLAY_ARCH_ABI"), nullptr);
    std::ifstream env(dir / "env.txt");
    std::string line;
    std::getline(env, line);
    EXPECT_EQ(line, "abi=linux-x64 tmp=" + (dir / "cache/tmp") + " caps=" + (dir / "caps.json") + " live=1");
    ASSERT_EQ(g_loaded.size(), 1u);
    EXPECT_EQ(g_loaded[0], "/lib/one.so");
    AutocompileStatus st{};
    autocompile_get_status(&st);
    EXPECT_EQ(st.exit_code, 0);
    EXPECT_EQ(st.result_seen, 1u);
    EXPECT_EQ(st.consecutive_fails, 0u);
    EXPECT_EQ(st.retry_not_before_ms, 0u);
}

// Each way a run fails counts one failure and sets a wait before the next.
TEST_F(Autocompile, FailedRuns)
{
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"exit code", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nexit 3\n"},
        {"failed units", "echo 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0'\n"},
        {"no result", "echo done\n"},
        {"unfinished last line", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n"},
    };
    for (const auto& c : cases) {
        autocompile_shutdown();
        autocompile_configure(nullptr, nullptr);
        // A fresh configuration: the previous case's wait would hold the request.
        AutocompileStatus before{};
        autocompile_get_status(&before);
        autocompile_configure(script(c.body).c_str(), nullptr);
        for (int i = 0; i < 1000 && !autocompile_request(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run_to_idle();
        AutocompileStatus st{};
        autocompile_get_status(&st);
        EXPECT_EQ(st.fails, before.fails + 1) << c.what;
        EXPECT_GT(st.retry_not_before_ms, 0u) << c.what;
        if (std::string(c.what) == "unfinished last line") {
            EXPECT_EQ(st.parse_fail_run, 1u);
            EXPECT_EQ(st.result_seen, 1u) << "the tail still holds the result";
        }
    }
}

bool gone(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(stat, s);
    const size_t k = s.rfind(')');
    return k != std::string::npos && k + 2 < s.size() && s[k + 2] == 'Z';
}

TEST_F(Autocompile, ShutdownMidRunLeavesNoChild)
{
    const std::string pidfile = dir / "sleeper.pid";
    autocompile_configure(script("sleep 60 &\necho $! > '" + pidfile + "'\nwait\n").c_str(), nullptr);
    // An earlier failed run in this process may still hold the next request back.
    int started = 0;
    for (int i = 0; i < 1000 && !(started = autocompile_request()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(started, 1);
    const pid_t child = autocompile_child_pid();
    ASSERT_GT(child, 0);
    pid_t sleeper = 0;
    for (int i = 0; i < 400 && !sleeper; ++i) {
        std::ifstream f(pidfile);
        f >> sleeper;
        if (!sleeper)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(sleeper, 0);
    AutocompileStatus before{};
    autocompile_get_status(&before);
    autocompile_shutdown();
    EXPECT_EQ(autocompile_busy(), 0);
    for (int i = 0; i < 200 && !(gone(child) && gone(sleeper)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(gone(child));
    EXPECT_TRUE(gone(sleeper));
    AutocompileStatus st{};
    autocompile_get_status(&st);
    EXPECT_EQ(st.runs_stopped_at_quit, before.runs_stopped_at_quit + 1);
}

}  // namespace
