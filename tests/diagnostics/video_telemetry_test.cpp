// Video telemetry's counters, composition seqlock and cadence figures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diagnostics/video_telemetry.h"

namespace {

class VideoTelemetry : public testing::Test {
protected:
    void SetUp() override { psx_video_telemetry_reset_all(); }
};

TEST_F(VideoTelemetry, SnapshotIsInvalidBeforeAComposition)
{
    psx_video_telemetry_present_at(1, 100);
    psx_video_telemetry_present_at(0, 200);
    PsxVideoTelemetry t;
    psx_video_telemetry_snapshot(&t);
    EXPECT_EQ(t.valid, 0);
    EXPECT_EQ(t.presents, 1u);
    EXPECT_EQ(t.present_errors, 1u);
    psx_video_telemetry_compose(2, 3, 320, 240, 1280, 960, 1200, 900);
    psx_video_telemetry_snapshot(&t);
    EXPECT_EQ(t.valid, 1);
    EXPECT_EQ(t.renderer, 2);
    EXPECT_EQ(t.internal_scale, 3);
    EXPECT_EQ(t.source_width, 320);
    EXPECT_EQ(t.viewport_height, 900);
    psx_video_telemetry_snapshot(nullptr);
}

TEST_F(VideoTelemetry, FailedAndUnknownPresents)
{
    psx_video_telemetry_present_at(1, 1000);
    psx_video_telemetry_present_at(0, 5000);  // failed: no interval
    psx_video_telemetry_present_at(-1, 2000);  // succeeded, status unknown
    PsxVideoTelemetry t;
    psx_video_telemetry_snapshot(&t);
    EXPECT_EQ(t.presents, 2u);
    EXPECT_EQ(t.present_errors, 1u);
    EXPECT_EQ(t.present_status_available, 0);
    PsxPresentCadence c;
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.count, 1u);
    EXPECT_EQ(c.max_us, 1000u);
}

TEST_F(VideoTelemetry, FirstPresentAndEqualStampsRecordNoInterval)
{
    psx_video_telemetry_present_at(1, 500);
    psx_video_telemetry_present_at(1, 500);
    PsxPresentCadence c;
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.valid, 1) << "valid with no samples";
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.fps, 0.0);
}

TEST_F(VideoTelemetry, HitchesAndTheWindow)
{
    uint64_t t = 1000;
    psx_video_telemetry_present_at(1, t);
    for (int i = 0; i < 60; ++i) {
        t += i == 30 ? 40000 : 16667;
        psx_video_telemetry_present_at(1, t);
    }
    PsxPresentCadence all;
    psx_video_telemetry_cadence(0, 0, &all);
    EXPECT_EQ(all.count, 60u);
    EXPECT_EQ(all.hitches, 1u);
    EXPECT_EQ(all.p50_us, 16667u);
    EXPECT_EQ(all.max_us, 40000u);
    PsxPresentCadence win;
    psx_video_telemetry_cadence(1000, 0, &win);
    // The newest intervals up to 1,000,000 us: 29 of 16667, the hitch, then
    // as many more as fit.
    uint64_t sum = 29ull * 16667 + 40000, n = 30;
    while (sum + 16667 <= 1000000) {
        sum += 16667;
        ++n;
    }
    EXPECT_EQ(win.count, n);
    EXPECT_DOUBLE_EQ(win.span_ms, sum / 1000.0);
    char json[512];
    const int len = psx_video_telemetry_cadence_json(1000, 0, json, sizeof json);
    EXPECT_EQ(len, (int)std::strlen(json));
    EXPECT_EQ(std::string(json).rfind("\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":", 0), 0u)
        << json;
}

// The median is the upper middle sample and the tails round down: over two
// samples the tails would fall below the median but for the floor at it.
TEST_F(VideoTelemetry, PercentilesStayOrderedOverFewSamples)
{
    const uint32_t gaps[] = {9000, 1000, 7000, 3000, 5000};
    for (uint32_t n = 1; n <= 5; ++n) {
        psx_video_telemetry_reset_all();
        uint64_t t = 100;
        psx_video_telemetry_present_at(1, t);
        for (uint32_t i = 0; i < n; ++i)
            psx_video_telemetry_present_at(1, t += gaps[i]);
        PsxPresentCadence c;
        psx_video_telemetry_cadence(0, 0, &c);
        ASSERT_EQ(c.count, n);
        EXPECT_LE(c.p50_us, c.p95_us) << n << " samples";
        EXPECT_LE(c.p95_us, c.p99_us) << n << " samples";
        EXPECT_LE(c.p99_us, c.max_us) << n << " samples";
    }
    // Two samples: the median is the larger, and so are the tails.
    psx_video_telemetry_reset_all();
    psx_video_telemetry_present_at(1, 0);
    psx_video_telemetry_present_at(1, 9000);
    psx_video_telemetry_present_at(1, 10000);
    PsxPresentCadence c;
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.p50_us, 9000u);
    EXPECT_EQ(c.p95_us, 9000u);
    EXPECT_EQ(c.p99_us, 9000u);
}

TEST_F(VideoTelemetry, AResetEmptiesTheRingAtTheNextPresent)
{
    psx_video_telemetry_present_at(1, 0x10);
    psx_video_telemetry_present_at(1, 0x20);
    PsxPresentCadence c;
    psx_video_telemetry_cadence(0, 1, &c);
    EXPECT_EQ(c.count, 1u) << "the reset asks after reporting";
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.count, 0u) << "pending: no samples";
    psx_video_telemetry_present_at(1, 0x30);
    psx_video_telemetry_present_at(1, 0x45);
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.count, 1u);
    EXPECT_EQ(c.max_us, 0x15u) << "the first present after the reset started afresh";
}

// Screenshot requests: one waits at a time, and only a serving presenter
// takes any.
TEST_F(VideoTelemetry, ScreenshotRequests)
{
    char out[PSX_VIDEO_CAPTURE_PATH_MAX];
    EXPECT_EQ(psx_video_telemetry_capture("a.png"), 0);  // nobody serves
    psx_video_telemetry_capture_serve(1);
    const std::string longest(PSX_VIDEO_CAPTURE_PATH_MAX - 1, 'p'), too_long(PSX_VIDEO_CAPTURE_PATH_MAX, 'p');
    struct Case {
        const char* path;
        int accepted;
    } cases[] = {{nullptr, 0}, {"", 0}, {too_long.c_str(), 0}, {longest.c_str(), 1}, {"b.png", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? std::strlen(c.path) : 0);
        EXPECT_EQ(psx_video_telemetry_capture(c.path), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(psx_video_telemetry_capture("later.png"), 0);  // the first still waits
            ASSERT_EQ(psx_video_telemetry_capture_take(out), 1);
            EXPECT_STREQ(out, c.path);
        }
        EXPECT_EQ(psx_video_telemetry_capture_take(out), 0);
    }
    // A presenter that stops serving drops what waits.
    EXPECT_EQ(psx_video_telemetry_capture("c.png"), 1);
    psx_video_telemetry_capture_serve(0);
    EXPECT_EQ(psx_video_telemetry_capture_take(out), 0);
    EXPECT_EQ(psx_video_telemetry_capture("d.png"), 0);
}

}  // namespace
