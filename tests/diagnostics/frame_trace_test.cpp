// The frame trace: capacity, recording rules and the export framing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/frame_trace.h"

namespace {

uint64_t s_now = 100;
uint64_t clock_ms() { return s_now; }

class FrameTrace : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PSX_FRAME_TRACE_CAP");
        setenv("PSX_FRAME_TRACE", "1", 1);
        psx_frame_trace_configure_from_env();
        psx_frame_trace_set_clock(clock_ms);
        psx_frame_trace_reset();
    }
    void TearDown() override { unsetenv("PSX_FRAME_TRACE"); }
    std::string json(uint32_t max = 0)
    {
        std::string s((size_t)psx_frame_trace_to_json(nullptr, 0, max) + 1, '\0');
        psx_frame_trace_to_json(&s[0], (int)s.size(), max);
        s.pop_back();
        return s;
    }
};

TEST_F(FrameTrace, CapacityFromTheEnvironment)
{
    const std::pair<const char*, uint32_t> cases[] = {{"100", 128}, {"5000", 4096}, {"10", 4096}, {"0x100", 256},
                                                      {"64", 64}};
    for (const auto& c : cases) {
        setenv("PSX_FRAME_TRACE_CAP", c.first, 1);
        psx_frame_trace_configure_from_env();
        EXPECT_EQ(psx_frame_trace_capacity(), c.second) << c.first << " (10 leaves the one before)";
    }
    unsetenv("PSX_FRAME_TRACE_CAP");
    setenv("PSX_FRAME_TRACE", "0", 1);
    psx_frame_trace_configure_from_env();
    EXPECT_EQ(psx_frame_trace_open(), 0) << "disabled";
}

TEST_F(FrameTrace, DroppedWindowMissingAndSaturation)
{
    setenv("PSX_FRAME_TRACE_CAP", "2048", 1);
    psx_frame_trace_configure_from_env();
    psx_frame_trace_reset();
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(psx_frame_trace_open(), 1);
        EXPECT_EQ(psx_frame_trace_open(), 0) << "one record open at a time";
        if (i % 2)
            psx_frame_trace_add(PSX_TRACE_GUEST_SIM, 5);
        psx_frame_trace_commit();
    }
    EXPECT_EQ(psx_frame_trace_committed(), 3000u);
    EXPECT_EQ(psx_frame_trace_dropped(), 952u);
    EXPECT_EQ(psx_frame_trace_missing(), 1500u);
    std::vector<PSXFrameTraceRecord> out(4096);
    ASSERT_EQ(psx_frame_trace_read(out.data(), 4096), 2048u);
    EXPECT_EQ(out[0].seq, 953u);
    EXPECT_EQ(out[2047].seq, 3000u);
    EXPECT_NE(out[0].flags & PSX_FRAME_TRACE_NO_TELEMETRY, 0u) << "record 953 had no stage time";
    const std::string s = json();
    EXPECT_NE(s.find("\"seq\":953,"), std::string::npos);
    EXPECT_EQ(s.find("\"seq\":952,"), std::string::npos);

    psx_frame_trace_open();
    psx_frame_trace_add(PSX_TRACE_HOST_PREP, 0xFFFFFFF0u);
    psx_frame_trace_add(PSX_TRACE_HOST_PREP, 0x20u);
    psx_frame_trace_note("a note of thirty characters!!");
    psx_frame_trace_attempt(7, 1, 33);
    psx_frame_trace_commit();
    psx_frame_trace_read(out.data(), 1);
    EXPECT_EQ(out[0].stages_us[PSX_TRACE_HOST_PREP], 4294967295u);
    EXPECT_EQ(std::string(out[0].note), "a note of thirty charac");
    EXPECT_EQ(out[0].flags & PSX_FRAME_TRACE_SHED, (uint32_t)PSX_FRAME_TRACE_SHED);
}

TEST_F(FrameTrace, PairAgeAndFlagNames)
{
    s_now = 1000;
    psx_frame_trace_open();
    psx_frame_trace_add(0, 1);
    psx_frame_trace_result(1, 11, -7, nullptr);
    psx_frame_trace_commit();
    s_now = 900;  // the clock never goes back
    psx_frame_trace_open();
    psx_frame_trace_add(0, 1);
    psx_frame_trace_result(0, 12, 1, "eye lost");
    psx_frame_trace_commit();
    s_now = 1250;
    psx_frame_trace_open();
    psx_frame_trace_add(0, 1);
    psx_frame_trace_commit();
    PSXFrameTraceRecord r[3];
    ASSERT_EQ(psx_frame_trace_read(r, 3), 3u);
    EXPECT_EQ(r[0].eye_failed, -1);
    EXPECT_EQ(r[0].source, 1);
    EXPECT_EQ(r[1].open_ms, 1000u);
    EXPECT_EQ(r[1].pair_age_ms, 0u);
    EXPECT_EQ(r[2].pair_age_ms, 250u);
    char names[64];
    EXPECT_STREQ(psx_frame_trace_flag_names(r[1].flags, names, sizeof names), "stale|failed");
    EXPECT_STREQ(psx_frame_trace_flag_names(0x3FF, names, 12), "published") << "whole names only";
    EXPECT_STREQ(psx_frame_trace_flag_names(0, names, sizeof names), "");
    EXPECT_STREQ(psx_frame_trace_flag_names(1, nullptr, 4), "");
    EXPECT_STREQ(psx_frame_trace_stage_name(33), "?");
}

TEST_F(FrameTrace, ChromeEventsLaidEndToEndAndEmptyExports)
{
    char buf[4096];
    EXPECT_EQ(psx_frame_trace_to_chrome_json(buf, -1, 0), 0);
    EXPECT_EQ(psx_frame_trace_to_chrome_json(buf, 0, 0), 0);
    psx_frame_trace_to_chrome_json(buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "{\"traceEvents\":[]}");
    psx_frame_trace_to_csv(buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf).find('\n'), std::string(buf).size() - 1) << "the header only";
    s_now = 7;
    psx_frame_trace_open();
    psx_frame_trace_add(2, 200);
    psx_frame_trace_add(4, 300);
    psx_frame_trace_commit();
    const int n = psx_frame_trace_to_chrome_json(buf, sizeof buf, 0);
    EXPECT_EQ(n, (int)std::string(buf).size());
    const std::string s = buf;
    EXPECT_NE(s.find("{\"name\":\"eye_begin_l\",\"ph\":\"X\",\"ts\":7000,\"dur\":200,"), std::string::npos) << s;
    EXPECT_NE(s.find("{\"name\":\"eye_end_l\",\"ph\":\"X\",\"ts\":7200,\"dur\":300,"), std::string::npos) << s;
    // Counting past a full buffer gives the whole length.
    char small[16];
    EXPECT_EQ(psx_frame_trace_to_chrome_json(small, sizeof small, 0), n);
    EXPECT_EQ(std::string(small).size(), 15u);
}

}  // namespace
