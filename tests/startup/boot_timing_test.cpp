// The boot-timing marks by value: each line's time since the previous mark
// and since the first, against pauses the test measures itself. The marks
// keep their first time for the life of the process, so each case runs in
// a child of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "startup/boot_timing.h"

namespace {

struct Mark {
    double since_prev, total;
    std::string phase;
};

struct Lines {
    std::vector<Mark> marks;
    std::vector<double> slept_ms;  // the child's own measure of each pause
    // From just before the previous mark's call to just after this one's
    // return: no mark can count more than that, however loaded the machine.
    std::vector<double> spanned_ms;
    double whole_ms = -1;  // from before the first mark to after the last
    std::string text;
};

// In a child with the environment given: a mark, then for each pause the
// pause and a mark. Its stderr comes back parsed.
Lines run_marks(const char* var, const char* value, const std::vector<int>& pauses_ms)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        dup2(fds[1], 1);
        unsetenv("PSX_LAUNCHER_BOOT_TIMING");
        unsetenv("LNG_BOOT_TIMING");
        if (var)
            setenv(var, value, 1);
        using clock = std::chrono::steady_clock;
        const auto ms_between = [](clock::time_point a, clock::time_point b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        const clock::time_point first = clock::now();
        launcher_boot_timing_mark("first");
        clock::time_point prev = clock::now();
        clock::time_point before_prev = first;
        int i = 0;
        for (int ms : pauses_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            const clock::time_point now = clock::now();
            std::printf("slept %.3f\n", ms_between(prev, now));
            std::fflush(stdout);
            const std::string name = "phase" + std::to_string(++i);
            const clock::time_point before = clock::now();
            launcher_boot_timing_mark(name.c_str());
            prev = clock::now();
            std::printf("spanned %.3f\n", ms_between(before_prev, prev));
            std::fflush(stdout);
            before_prev = before;
        }
        launcher_boot_timing_mark(nullptr);
        std::printf("whole %.3f\n", ms_between(first, clock::now()));
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    Lines out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.text.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out.text;
    size_t at = 0;
    while (at < out.text.size()) {
        size_t end = out.text.find('\n', at);
        if (end == std::string::npos)
            end = out.text.size();
        const std::string line = out.text.substr(at, end - at);
        at = end + 1;
        double a = 0, b = 0;
        char phase[64] = {0};
        if (std::sscanf(line.c_str(), "[boot-timing] +%lf ms  total %lf ms  %63s", &a, &b, phase) == 3)
            out.marks.push_back({a, b, phase});
        else if (std::sscanf(line.c_str(), "slept %lf", &a) == 1)
            out.slept_ms.push_back(a);
        else if (std::sscanf(line.c_str(), "spanned %lf", &a) == 1)
            out.spanned_ms.push_back(a);
        else if (std::sscanf(line.c_str(), "whole %lf", &a) == 1)
            out.whole_ms = a;
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    return out;
}

TEST(BootTiming, MarksCountTheTimeBetweenThemAndSinceTheFirst)
{
    const std::vector<int> pauses = {300, 40, 0};
    const Lines l = run_marks("PSX_LAUNCHER_BOOT_TIMING", "1", pauses);
    ASSERT_EQ(l.marks.size(), pauses.size() + 2) << l.text;
    ASSERT_EQ(l.slept_ms.size(), pauses.size()) << l.text;
    ASSERT_EQ(l.spanned_ms.size(), pauses.size()) << l.text;
    EXPECT_EQ(l.marks[0].phase, "first");
    EXPECT_EQ(l.marks[0].since_prev, 0.0);
    EXPECT_EQ(l.marks[0].total, 0.0);
    EXPECT_EQ(l.marks.back().phase, "?") << "a mark without a name";
    double sum = 0;
    for (size_t i = 1; i < l.marks.size(); ++i) {
        const Mark& m = l.marks[i];
        sum += m.since_prev;
        // Each line rounds to 0.1 ms; the bound can be met exactly, and the
        // parsed decimals then differ by a hair more than it.
        EXPECT_NEAR(m.total, sum, 0.05 * (double)(i + 1) + 1e-9) << i << "\n" << l.text;
        EXPECT_GE(m.total, l.marks[i - 1].total) << i;
        if (i <= pauses.size()) {
            // At least the pause the child measured, at most the child's
            // span over both calls (a step counted from the first mark
            // instead of the last one passes that span by the 300 ms pause).
            EXPECT_GE(m.since_prev, l.slept_ms[i - 1] - 0.1) << i << "\n" << l.text;
            EXPECT_LE(m.since_prev, l.spanned_ms[i - 1] + 0.1) << i << "\n" << l.text;
        }
    }
    EXPECT_GE(l.marks.back().total, 340.0) << l.text;
    EXPECT_LE(l.marks.back().total, l.whole_ms + 0.1) << l.text;
}

TEST(BootTiming, SwitchedByEitherVariable)
{
    struct Case {
        const char* var;
        const char* value;
        bool on;
    };
    const Case cases[] = {
        {"PSX_LAUNCHER_BOOT_TIMING", "1", true}, {"LNG_BOOT_TIMING", "yes", true},
        {"PSX_LAUNCHER_BOOT_TIMING", "0", false}, {"PSX_LAUNCHER_BOOT_TIMING", "", false},
        {nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        const Lines l = run_marks(c.var, c.value, {});
        EXPECT_EQ(l.marks.size(), c.on ? 2u : 0u) << (c.var ? c.var : "none") << "=" << (c.value ? c.value : "")
                                                   << "\n" << l.text;
    }
}

}  // namespace
