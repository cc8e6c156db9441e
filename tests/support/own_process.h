// For a test of state that lives for the process and is never reset (a
// history that keeps the first entries it saw, a stage that only moves on):
// when the program runs whole and another test ran before, the test runs in
// a fresh copy of this program, as ctest runs each test, and its result is
// taken here.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace psx_test {

inline bool another_test_ran_before()
{
    const ::testing::UnitTest* u = ::testing::UnitTest::GetInstance();
    const ::testing::TestInfo* now = u->current_test_info();
    for (int i = 0; i < u->total_test_suite_count(); ++i) {
        const ::testing::TestSuite* s = u->GetTestSuite(i);
        for (int j = 0; j < s->total_test_count(); ++j) {
            const ::testing::TestInfo* t = s->GetTestInfo(j);
            if (t != now && t->result()->start_timestamp() != 0)
                return true;
        }
    }
    return false;
}

// True when the test goes on here (nothing ran before it in this process).
// Otherwise it has run alone in a fresh copy of this program, a failure
// there is a failure here, and the caller ends the test (false).
inline bool fresh_process_or_run_alone()
{
    if (!another_test_ran_before())
        return true;
    const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(now->test_suite_name()) + "." + now->name();
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        ADD_FAILURE() << "cannot find this program to run " << name << " alone";
        return false;
    }
    self[n] = 0;
    const std::string cmd = std::string("'") + self + "' --gtest_filter='" + name + "' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot start " << cmd;
        return false;
    }
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, got);
    const int st = pclose(p);
    const bool passed = WIFEXITED(st) && WEXITSTATUS(st) == 0 && out.find("[  PASSED  ] 1 test.") != std::string::npos;
    EXPECT_TRUE(passed) << name << " run alone:\n" << out;
    return false;
}

}  // namespace psx_test
