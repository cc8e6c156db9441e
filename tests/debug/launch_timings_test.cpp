// "host_launch_timings" through a real owner mailbox over scopes made the
// way the start-up steps make them: nested on one thread, labels with
// quotes and one too long, the count argument and its bounds; replies
// parsed by Python's json.
#include <gtest/gtest.h>

#include <string>

#include "debug_request.h"
#include "host/host_launch_timing.h"

namespace {

using namespace TarnwheelV4;
using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

TEST(LaunchTimingCommand, NestedScopesEscapedLabelsAndCount)
{
    uint64_t total_before = 0;
    host_launch_timing_snapshot(nullptr, 0, &total_before, nullptr);
    {
        HostLaunchTimingScope outer(HOST_LAUNCH_COMMIT, "pkg.\"quoted\"", "feature\\1");
        {
            HostLaunchTimingScope inner(HOST_LAUNCH_DISC_HASH, std::string(70, 'p').c_str());
            inner.success();
        }
        outer.success();
    }
    std::string r = run("{\"cmd\":\"host_launch_timings\",\"id\":3,\"count\":2}");
    expect_json(r);
    EXPECT_TRUE(has(r, "{\"id\":3,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                       "\"capacity\":256,\"total\":" + std::to_string(total_before + 2) + ",")) << r;
    // Oldest first: the inner scope finished first, its parent is the outer.
    const size_t inner = r.find("\"stage\":\"disc_hash\"");
    const size_t outer = r.find("\"stage\":\"commit\"");
    ASSERT_NE(inner, std::string::npos) << r;
    ASSERT_NE(outer, std::string::npos) << r;
    EXPECT_LT(inner, outer);
    EXPECT_TRUE(has(r, "\"package\":\"" + std::string(63, 'p') + "\",\"feature\":\"\",\"labels_truncated\":1}")) << r;
    EXPECT_TRUE(has(r, "\"package\":\"pkg.\\\"quoted\\\"\",\"feature\":\"feature\\\\1\",\"labels_truncated\":0}")) << r;
    HostLaunchTimingEvent ev[2];
    ASSERT_EQ(host_launch_timing_snapshot(ev, 2, nullptr, nullptr), 2u);
    EXPECT_TRUE(has(r, "\"parent_id\":" + std::to_string(ev[1].scope_id) + ",\"stage\":\"disc_hash\"")) << r;

    r = run("{\"cmd\":\"host_launch_timings\",\"count\":0}");
    expect_json(r);
    EXPECT_EQ(r.find("\"seq\""), r.rfind("\"seq\"")) << "count 0 reads as 1: " << r;
    EXPECT_TRUE(has(r, "\"stage\":\"commit\"")) << "the newest: " << r;
    r = run("{\"cmd\":\"host_launch_timings\",\"count\":100000}");
    expect_json(r);
    EXPECT_TRUE(has(r, "\"stage\":\"disc_hash\"")) << r;
}

}  // namespace
