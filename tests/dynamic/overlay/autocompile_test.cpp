// Background compilation: the result-line grammar, a fake build command (a
// shell script) whose environment, announced libraries and result decide
// the run, and a shutdown mid-run that leaves no process of the child's
// group behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "own_process.h"
#include "autocompile.h"
#include "autocompile_report.h"
#include "overlay_loader.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

// Runs Python over a JSON text (argv[1]) and returns what it prints.
std::string py_json(const std::string& code, const std::string& json)
{
    std::string out = psx_test::run({PSX_PYTHON3, "-c", "import json,sys\no=json.loads(sys.argv[1])\n" + code, json}).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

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

// A publisher that only records: what was prepared (and on which thread)
// and what was committed, in order.
std::vector<std::string> g_loaded;
std::mutex g_prepared_lock;
std::vector<std::string> g_prepared;
std::vector<std::thread::id> g_prepare_threads;
int g_commit_result = 1;
std::atomic<int> g_prepare_fails_left, g_discarded;
OverlayPreparedImage* record_prepare(const char* path)
{
    std::lock_guard<std::mutex> lock(g_prepared_lock);
    if (g_prepare_fails_left > 0) {
        --g_prepare_fails_left;
        return nullptr;
    }
    g_prepared.emplace_back(path);
    g_prepare_threads.push_back(std::this_thread::get_id());
    OverlayPreparedImage* image = new OverlayPreparedImage{};
    std::snprintf(image->path, sizeof image->path, "%s", path);
    return image;
}
int record_commit(OverlayPreparedImage* image)
{
    g_loaded.emplace_back(image->path);
    delete image;
    return g_commit_result;
}
void record_discard(OverlayPreparedImage* image)
{
    ++g_discarded;
    delete image;
}
int no_rescan() { return 0; }
const AutocompilePublisher kRecording = {record_prepare, record_commit, record_discard, no_rescan};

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
        g_prepared.clear();
        g_prepare_threads.clear();
        g_commit_result = 1;
        g_prepare_fails_left = 0;
        g_discarded = 0;
        autocompile_set_publisher(&kRecording);
        autocompile_set_cache_paths((dir / "cache").c_str(), (dir / "caps.json").c_str());
        std::filesystem::create_directories(dir / "cache");
    }
    void TearDown() override
    {
        autocompile_shutdown();
        autocompile_configure(nullptr, nullptr);
        autocompile_set_cache_paths(nullptr, nullptr);
        autocompile_set_publisher(nullptr);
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
        bool reaped_unseen;  // SIGCHLD ignored: the child is reaped before its status is read
    } cases[] = {
        {"exit code", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nexit 3\n", false},
        {"failed units", "echo 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0'\n", false},
        {"no result", "echo done\n", false},
        {"unfinished last line", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n", false},
        {"an exit status never read", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nexit 7\n", true},
    };
    for (const auto& c : cases) {
        struct sigaction was {};
        if (c.reaped_unseen) {
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            sigaction(SIGCHLD, &ign, &was);
        }
        autocompile_shutdown();
        autocompile_configure(nullptr, nullptr);
        // A fresh configuration: the previous case's wait would hold the request.
        AutocompileStatus before{};
        autocompile_get_status(&before);
        autocompile_configure(script(c.body).c_str(), nullptr);
        for (int i = 0; i < 1000 && !autocompile_request(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run_to_idle();
        if (c.reaped_unseen)
            sigaction(SIGCHLD, &was, nullptr);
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

// The classifier over the lines a build child prints: the error lines that
// stand for a compile error, the classes kept by name (eight at most, each
// with its first line and error), and the report Python reads back.
TEST(AutocompileReport, FailureClassesAndTheirFirstErrors)
{
    testing::internal::CaptureStderr();
    const char* lines[] = {
        "COMPILE ERROR",                 // no colon: nothing pending yet
        "   first detail",               // becomes the pending error
        "second detail",                 // does not replace it
        "\tunit.c:3: error: bad cast",   // says "error": replaces it
        "linker error later",            // the error already stays
        "SHARD FAIL [cc] unit a",
        "  SHARD FAIL [cc] unit b",
        "SHARD FAIL [ no bracket",
        "SHARD FAIL [] empty",
        "TCC COMPILE ERROR: ld: cannot find -lz",
        "SHARD FAIL [link] unit c",
        "SHARD FAIL [a-class-name-of-forty-characters-long!!] unit d",
        "noise outside an error",
    };
    for (const char* l : lines)
        compile_report_line_locked(l);
    for (int i = 3; i < 8; ++i)
        compile_report_line_locked(("SHARD FAIL [k" + std::to_string(i) + "] x").c_str());
    compile_report_line_locked("SHARD FAIL [ninth] x");
    compile_report_line_locked("SHARD FAIL [tenth] x");
    compile_report_line_locked("SHARD FAIL [k7] again");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tarnwheel: overlay compile: a unit failed and runs interpreted: SHARD FAIL [cc] unit a | "
                       "unit.c:3: error: bad cast\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("runs interpreted: SHARD FAIL [link] unit c | ld: cannot find -lz\n"), std::string::npos) << err;
    const std::string notice = "more than 8 failure classes; later classes are counted, not named\n";
    EXPECT_NE(err.find(notice), std::string::npos) << err;
    EXPECT_EQ(err.find(notice), err.rfind(notice)) << "said once";
    EXPECT_EQ(compile_report_fail_lines(), 12u);
    EXPECT_EQ(compile_report_unclassed_lines(), 2u);

    static char out[24576];
    const int n = autocompile_report_json(out, sizeof out);
    ASSERT_GT(n, 2);
    EXPECT_EQ(n, (int)std::strlen(out));
    EXPECT_EQ(py_json("c=o['failure_classes']\n"
                      "print(o['consistent'],o['fail_lines'],o['fail_lines_in_unnamed_classes'],o['failure_text_max'],"
                      "len(c),c[0]['class'],c[0]['count'],repr(c[0]['first']),repr(c[0]['first_error']),"
                      "c[2]['class'],len(c[2]['class']),repr(c[3]['first_error']),c[7]['count'])",
                      out),
              "1 12 2 239 8 cc 2 'SHARD FAIL [cc] unit a' 'unit.c:3: error: bad cast' "
              "a-class-name-of-forty-character 31 '' 2");
    char tiny[2];
    EXPECT_EQ(autocompile_report_json(tiny, sizeof tiny), 0);
    char small[300];
    EXPECT_EQ(autocompile_report_json(small, sizeof small), 2);
    EXPECT_STREQ(small, "{}");
}

TEST(AutocompileReport, Escaping)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"q\"b\\", "q\\\"b\\\\"},
        {"a\nb\tc\rd", "a\\nb\\tcd"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
        {"\xc3\xa9", "\\u00c3\\u00a9"},
        {std::string("z\0y", 3), "z\\u0000y"},
    };
    for (const auto& c : cases) {
        char buf[64];
        EXPECT_EQ(json_escape_into(buf, sizeof buf, c.in.data(), (int)c.in.size()), (int)c.out.size()) << c.out;
        EXPECT_EQ(std::string(buf), c.out);
    }
    // Bytes go in while fewer than capacity - 8 are used: never past the end.
    char buf[12];
    const std::string many(40, '\x01');
    const int n = json_escape_into(buf, sizeof buf, many.data(), (int)many.size());
    EXPECT_EQ(n, 6);
    EXPECT_EQ(std::string(buf), "\\u0001");
}

// Three failed runs in a row: the warning is printed once with the child's
// output, the degraded reason says why, and the status Python reads back
// carries it, with the output's non-ASCII bytes one escape each. The
// failure streak, its wait and the warning are the process's, so this runs
// in a process of its own.
TEST_F(Autocompile, ThreeFailedRunsInARowDegradeAndWarnOnce)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process";
    autocompile_configure(script("echo 'bad \xc3\xa9'\nexit 1\n").c_str(), nullptr);
    testing::internal::CaptureStdout();
    for (int run = 0; run < 4; ++run) {
        int started = 0;
        for (int i = 0; i < 1000 && !(started = autocompile_request()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(started, 1);
        run_to_idle();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string warn = "tarnwheel: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 1).\n";
    ASSERT_NE(out.find(warn), std::string::npos) << out;
    EXPECT_EQ(out.find("overlay autocompile has failed"), out.rfind("overlay autocompile has failed")) << out;
    EXPECT_NE(out.find("  Last compiler output:\nbad \xc3\xa9\n"), std::string::npos) << out;
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile failed 3 consecutive runs (last exit 1); ", 0), 0u);

    static char status[4096];
    const int n = autocompile_status_json(status, sizeof status);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, (int)sizeof status);
    EXPECT_EQ(py_json("print(list(o)[:4],o['degraded'],o['state'],o['consecutive_fails'],o['last_exit'],"
                      "o['degraded_reason'][:26],[ord(c) for c in o['output_tail']],o['retry_ms']>0)",
                      status),
              "['degraded', 'degraded_reason', 'configured', 'state'] 1 idle 4 1 overlay autocompile failed "
              "[98, 97, 100, 32, 195, 169, 10] True");
}

// A named path that does not exist is found before any run, and it is the
// reason that stays: later failures do not replace it.
TEST_F(Autocompile, AMissingNamedPathDegradesAtConfiguration)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the first degraded reason is the process's";
    testing::internal::CaptureStdout();
    autocompile_configure("sh -c true --durureiler tools/nowhere --runtime-include=/", dir.path().c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string resolved = dir / "tools/nowhere";
    EXPECT_NE(out.find("tarnwheel: WARNING: overlay autocompile --durureiler \"tools/nowhere\" does not exist (resolved to \"" +
                       resolved + "\").\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("--runtime-include"), std::string::npos) << "/ exists";
    EXPECT_NE(out.find("tarnwheel: overlay autocompile interpreter: /"), std::string::npos) << out;
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(std::string(autocompile_degraded_reason()),
              "overlay autocompile cannot start: --durureiler \"tools/nowhere\" does not exist (resolved to \"" + resolved +
                  "\"). Every compile will fail and overlay execution will stay in the interpreter. Fix the path in "
                  "[runtime] overlay_autocompile_cmd, or build the durureiler where it points.");
    testing::internal::CaptureStdout();
    autocompile_configure("no-such-program-here --x", nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("interpreter 'no-such-program-here' does not resolve on PATH"),
              std::string::npos);
    EXPECT_NE(std::string(autocompile_degraded_reason()).find("tools/nowhere"), std::string::npos);
}

}  // namespace

namespace {

int start_request()
{
    int started = 0;
    for (int i = 0; i < 1500 && !(started = autocompile_request()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return started;
}

std::string status_fields(const std::string& expr)
{
    static char status[16384];
    const int n = autocompile_status_json(status, sizeof status);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, (int)sizeof status);
    return py_json("print(" + expr + ")", status);
}

// Announced libraries are prepared in order on the worker, never on the
// emulation thread, and committed one per frame with at most one image
// waiting in between.
TEST_F(Autocompile, PublicationPreparesOnAWorkerAndCommitsOnePerFrame)
{
    autocompile_configure(script("for n in a b c; do echo \"PSX_SHARD_PUBLISHED /lib/$n.so\"; done\n"
                                 "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=0'\n")
                              .c_str(),
                          nullptr);
    ASSERT_EQ(start_request(), 1);
    // No frame runs until the child is long done: the worker must stop at
    // one waiting image.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(status_fields("o['publish_ready'],o['publish_prepare_count']"), "1 1");
    size_t committed = 0;
    for (int frame = 0; frame < 2000 && autocompile_busy(); ++frame) {
        autocompile_poll_main();
        EXPECT_LE(g_loaded.size(), committed + 1) << "one commit per frame";
        committed = g_loaded.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(g_loaded, (std::vector<std::string>{"/lib/a.so", "/lib/b.so", "/lib/c.so"}));
    EXPECT_EQ(g_prepared, g_loaded);
    for (const std::thread::id& t : g_prepare_threads)
        EXPECT_NE(t, std::this_thread::get_id());
    EXPECT_EQ(status_fields("o['publish_prepare_count'],o['publish_ready_highwater'],o['publish_prepare_giveup'],"
                            "o['consecutive_fails']"),
              "3 1 0 0");
}

// A child announcing far more libraries than wait to be prepared: past the
// queue's bound they are counted as dropped instead of held, and the run is
// not a clean one.
TEST_F(Autocompile, AnnouncementsPastTheQueueBoundAreDropped)
{
    constexpr int kAnnounced = 4200, kBound = 4096;
    autocompile_configure(script("i=0; while [ $i -lt " + std::to_string(kAnnounced) +
                                 " ]; do echo \"PSX_SHARD_PUBLISHED /lib/$i.so\"; i=$((i+1)); done\n"
                                 "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n")
                              .c_str(),
                          nullptr);
    ASSERT_EQ(start_request(), 1);
    // No frame runs until the child is done, so the queue only fills.
    AutocompileStatus st{};
    for (int i = 0; i < 1000; ++i) {
        autocompile_get_status(&st);
        if (st.published_run + st.drops_run == (uint32_t)kAnnounced)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(st.published_run + st.drops_run, (uint32_t)kAnnounced);
    // The worker may have taken one or two off the queue before it filled.
    EXPECT_GE(st.drops_run, (uint32_t)(kAnnounced - kBound - 2));
    EXPECT_LE(st.drops_run, (uint32_t)(kAnnounced - kBound));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (autocompile_busy() && std::chrono::steady_clock::now() < until) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    EXPECT_EQ(g_loaded.size(), (size_t)st.published_run);
    autocompile_get_status(&st);
    EXPECT_GE(st.consecutive_fails, 1u) << "a run that dropped announcements is not a good one";
}

// A preparation is tried three times, 100 ms apart; what the commit says
// decides whether the run stays good (-2 is a library held back, not a
// failure).
TEST_F(Autocompile, PreparationRetriesAndCommitResults)
{
    const struct {
        const char* what;
        int prepare_fails, commit_result;
        const char* fields;  // retries, give-ups, committed, consecutive failures
        bool good;
    } cases[] = {
        {"prepared at once", 0, 1, "0 0 1", true},
        {"prepared at the third try", 2, 1, "2 0 1", true},
        {"given up after three", 3, 1, "2 1 0", false},
        {"held back by the loader", 0, -2, "0 0 1", true},
        {"refused by the loader", 0, 0, "0 0 1", false},
    };
    autocompile_configure(script("echo 'PSX_SHARD_PUBLISHED /lib/x.so'\n"
                                 "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n")
                              .c_str(),
                          nullptr);
    for (const auto& c : cases) {
        g_loaded.clear();
        g_prepare_fails_left = c.prepare_fails;
        g_commit_result = c.commit_result;
        ASSERT_EQ(start_request(), 1) << c.what;
        const auto t0 = std::chrono::steady_clock::now();
        run_to_idle();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(status_fields("o['publish_prepare_retry'],o['publish_prepare_giveup']") + " " +
                      std::to_string(g_loaded.size()),
                  c.fields)
            << c.what;
        if (c.prepare_fails >= 2)
            EXPECT_GE(ms, 200) << c.what << ": retries wait 100 ms each";
        AutocompileStatus st{};
        autocompile_get_status(&st);
        EXPECT_EQ(st.consecutive_fails == 0, c.good) << c.what;
    }
}

// Shutdown with an image waiting and a library not yet prepared: the image
// is handed back to the loader, nothing is committed, no thread is left.
TEST_F(Autocompile, ShutdownDiscardsTheWaitingImage)
{
    autocompile_configure(script("echo 'PSX_SHARD_PUBLISHED /lib/a.so'\necho 'PSX_SHARD_PUBLISHED /lib/b.so'\n"
                                 "sleep 60\n")
                              .c_str(),
                          nullptr);
    ASSERT_EQ(start_request(), 1);
    for (int i = 0; i < 400 && status_fields("o['publish_ready']") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(status_fields("o['publish_ready']"), "1");
    autocompile_shutdown();
    EXPECT_EQ(g_discarded.load(), 1);
    EXPECT_TRUE(g_loaded.empty());
    EXPECT_EQ(autocompile_busy(), 0);
    EXPECT_EQ(autocompile_session_set_interpreted(1), 1) << "nothing pending after shutdown";
    EXPECT_EQ(autocompile_session_set_interpreted(0), 1);
}

}  // namespace

namespace {

// The toolchain's codegen hash against this runtime's: a number in any C
// base that differs makes the toolchain stale; anything else passes.
TEST(AutocompileToolchain, CodegenHashCases)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process: the first degraded reason is the process's";
    TempDir dir;
    const std::string file = dir / "overlay_codegen_hash.h";
    const struct {
        const char* what;
        const char* text;  // null: no file
        int ok;
    } cases[] = {
        {"no file", nullptr, 1},
        {"hexadecimal", "#define PSX_OVERLAY_CODEGEN_HASH 0x2A\n", 1},
        {"decimal", "#define PSX_OVERLAY_CODEGEN_HASH\t42u\n", 1},
        {"octal", "#define PSX_OVERLAY_CODEGEN_HASH 052\n", 1},
        {"no number", "#define PSX_OVERLAY_CODEGEN_HASH (x)\n", 1},
        {"no name", "#define OTHER 7\n", 1},
        {"another hash", "#define PSX_OVERLAY_CODEGEN_HASH 0x2\n", 0},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        if (c.text)
            psx_test::write_text(file, c.text);
        EXPECT_EQ(autocompile_check_toolchain_hash(dir.path().c_str(), 42), c.ok) << c.what;
    }
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(std::string(autocompile_degraded_reason())
                  .rfind("stale overlay toolchain: " + file +
                             " names codegen hash 0x00000002 but this runtime was built with 0x0000002a, so",
                         0),
              0u)
        << autocompile_degraded_reason();
    EXPECT_EQ(autocompile_check_toolchain_hash(dir.path().c_str(), 0), 1) << "no runtime hash: nothing to compare";
    EXPECT_EQ(autocompile_check_toolchain_hash("", 42), 1);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(autocompile_check_toolchain_hash(dir.path().c_str(), 2), 1) << "a folder is not read";
}

// gcc, cc or clang on the PATH; each case in a fresh child, since the
// answer is looked up once per process.
TEST(AutocompileToolchain, FoundOnThePath)
{
    TempDir dir;
    const std::string bin = dir / "bin", plain = dir / "plain", folder = dir / "folder";
    std::string deep = dir.path();
    while (deep.size() + 41 < 485)
        deep += "/dddddddddddddddddddddddddddddddddddddddd";
    deep += "/" + std::string(484 - deep.size(), 'e');  // 485 characters: past the cap, not past a name
    for (const std::string& d : {bin, plain, folder, deep})
        std::filesystem::create_directories(d);
    psx_test::write_text(bin + "/clang", "#!/bin/sh\n");
    chmod((bin + "/clang").c_str(), 0755);
    psx_test::write_text(plain + "/gcc", "not runnable\n");
    chmod((plain + "/gcc").c_str(), 0644);
    std::filesystem::create_directory(folder + "/cc");
    psx_test::write_text(deep + "/cc", "#!/bin/sh\n");
    chmod((deep + "/cc").c_str(), 0755);
    const struct {
        std::string path;
        int found;
    } cases[] = {
        {bin, 1},
        {"::" + plain + ":" + bin, 1},
        {plain, 0},
        {folder, 0},
        {deep, 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                setenv("PATH", c.path.c_str(), 1);
                std::exit(autocompile_toolchain_available() == c.found ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.path;
}

}  // namespace
