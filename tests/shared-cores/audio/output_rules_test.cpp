// Host audio output rules that need no device: the catch-up decision, the
// fast-resume setting, the gain ramp, and a pump without a device, which
// still empties the SPU ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/host_audio_out.h"
#include "media/spu.h"

namespace {

TEST(AudioOutputRules, CatchUpArmsOnlyAFramePeriodLateAfterAnUnderrun)
{
    PsxAudioCatchup s{};
    const uint64_t deadline = 1000, period = 100;
    EXPECT_EQ(psx_audio_catchup_update(&s, 1, 0, 0, 1050, deadline, period), 0);
    EXPECT_EQ(psx_audio_catchup_update(&s, 1, 0, 1, 1050, deadline, period), 0) << "less than a period late";
    EXPECT_EQ(psx_audio_catchup_update(&s, 1, 0, 2, 1100, deadline, period), 1) << "a period late";
    EXPECT_EQ(psx_audio_catchup_update(&s, 1, 0, 2, 1200, deadline, period), 1) << "stays armed";
    EXPECT_EQ(psx_audio_catchup_discard(1, 80, 70), 1);
    EXPECT_EQ(psx_audio_catchup_discard(1, 60, 70), 0) << "below the target";
    EXPECT_EQ(psx_audio_catchup_update(&s, 1, 0, 2, 900, deadline, period), 0) << "early disarms";
    EXPECT_EQ(psx_audio_catchup_update(&s, 1, 0, 5, 1200, deadline, 0), 0) << "no period";
    EXPECT_EQ(psx_audio_catchup_update(&s, 1, 1, 9, 1200, deadline, period), 0) << "another sink";
}

TEST(AudioOutputRules, FastResumeSetting)
{
    struct Case {
        const char* value;
        int rc;
        double ms;
    };
    for (const Case& c : {Case{"1", 0, 30}, Case{"on", 0, 30}, Case{"OFF", 0, 0}, Case{"", 0, 0}, Case{"45", 0, 45},
                          Case{"5", -1, 0}, Case{"1500", -1, 0}, Case{"20ms", -1, 0}}) {
        double ms = -7;
        EXPECT_EQ(audio_fast_resume_parse(c.value, &ms), c.rc) << c.value;
        if (c.rc == 0) {
            EXPECT_EQ(ms, c.ms) << c.value;
        }
    }
    char msg[160];
    audio_fast_resume_describe(30, 20, msg, sizeof msg);
    EXPECT_EQ(std::string(msg), "ON but inactive (30 ms >= target 20 ms)");
    audio_fast_resume_describe(30, 70, msg, sizeof msg);
    EXPECT_EQ(std::string(msg), "ON (after an underrun resume at 30 ms fill; normal re-prime 70 ms)");
    audio_fast_resume_describe(0, 70, msg, sizeof msg);
    EXPECT_EQ(std::string(msg), "OFF (after an underrun re-prime at target 70 ms)");
}

TEST(AudioOutputRules, GainRampTruncatesAndZeroFramesChangeNothing)
{
    int16_t buf[4] = {-3, 3, 1000, -1000};
    sdl_audio_gain_ramp(buf, 0, 0.0f, 0.0f);
    EXPECT_EQ(buf[0], -3);
    sdl_audio_gain_ramp(buf, 2, 0.5f, 0.5f);
    EXPECT_EQ(buf[0], -1);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[2], 500);
}

TEST(AudioOutputRules, PumpWithoutADeviceStillEmptiesTheRing)
{
    spu_init();
    std::vector<int16_t> f(2 * 5000, 1);
    spu_out_push(f.data(), 5000);
    sdl_audio_update(0, 0);
    EXPECT_EQ(spu_output_available(), 0u);
    double fill = 1, target = 1, corr = 1;
    uint64_t under = 1, drops = 1;
    int legacy = -1, rate = -1;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 0);
    EXPECT_EQ(fill, 0.0);
}

}  // namespace
