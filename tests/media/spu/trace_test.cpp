// Audio trace taps, the event ring and WAV dumps; the audio sync switches.
#include <cstdio>

#include "media/audio_sync.h"
#include "spu_fixture.h"
#include "test_support.h"

namespace {

using namespace spu_test;

class Trace : public SpuMachine {};

TEST_F(Trace, DumpWindowsAndWavHeader)
{
    std::vector<int16_t> pcm(2 * 1000);
    for (int i = 0; i < 1000; ++i) {
        pcm[2 * i] = (int16_t)i;
        pcm[2 * i + 1] = (int16_t)-i;
    }
    audio_trace_pcm(AUDIO_TAP_CD_IN, pcm.data(), 1000);
    psx_test::TempDir dir;
    const std::string path = dir / "cd.wav";
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, path.c_str(), -1, 100), 100);
    std::vector<uint8_t> f = psx_test::read_file(path);
    ASSERT_EQ(f.size(), 44u + 400u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(f[4] | f[5] << 8, 400 + 36);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(f[24] | f[25] << 8 | f[26] << 16, 44100);
    EXPECT_EQ(f[44 + 4] | f[44 + 5] << 8, 1) << "frame 1, left";
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, path.c_str(), 990, 0), 10);
    const std::string none = dir / "none.wav";
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, none.c_str(), 1000, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, path.c_str(), -1, 0), -1) << "an empty tap";
    EXPECT_EQ(audio_trace_dump_wav(4, path.c_str(), -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, "", -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, (dir / "no/such/dir.wav").c_str(), -1, 0), -1);
}

TEST_F(Trace, TapWrapsAndCounts)
{
    std::vector<int16_t> pcm(2 * 1000000, 0);
    pcm[0] = 300;
    pcm[1] = -2;
    pcm[2] = 0;
    pcm[3] = 1;
    for (int i = 0; i < 5; ++i)
        audio_trace_pcm(AUDIO_TAP_VOICES, pcm.data(), 1000000);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.tap_frames[3], 5000000u);
    EXPECT_EQ(st.tap_nonzero[3], 10u);
    EXPECT_EQ(st.tap_audible[3], 5u);
    EXPECT_EQ(st.tap_peak[3], 300);
    psx_test::TempDir dir;
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_VOICES, (dir / "v.wav").c_str(), -1, 0), (int64_t)AUDIO_TAP_FRAMES);
}

TEST_F(Trace, EventsAndSyncSwitches)
{
    audio_trace_event(AUDIO_EV_RENDER, 100, 40);
    audio_trace_event(AUDIO_EV_RENDER, 100, 20);
    audio_trace_event(AUDIO_EV_UNDERRUN, 1, 1);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_calls, 2u);
    EXPECT_EQ(st.queue_hiwater, 40u);
    EXPECT_EQ(st.queue_lowater, 20u);
    EXPECT_EQ(st.underruns, 1u);
    AudioTraceEvent e[2];
    ASSERT_EQ(audio_trace_events_get(e, 2), 2u);
    EXPECT_EQ(e[1].kind, AUDIO_EV_UNDERRUN);

    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(psx_audio_sync_set_target(72), 0);
    EXPECT_EQ(psx_audio_sync_set_target(185), 0);
    EXPECT_EQ(psx_audio_sync_set_target(20), 1);
    EXPECT_EQ(psx_audio_sync_set_target(180), 1);
    EXPECT_EQ(psx_audio_sync_target(5), 180);
    psx_audio_sync_set_enabled(0);
    EXPECT_EQ(psx_audio_sync_target(5), 5);
}

}  // namespace
