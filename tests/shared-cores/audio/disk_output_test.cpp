// SDL's disk audio driver stands in for the sound card: the SPU's output
// ring, pumped on the main thread in real time, reaches a 48 kHz device
// through the bridge as one continuous 1 kHz tone, without a gap.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cpu_state.h"
#include "frame/host_audio_out.h"
#include "host/psx_sdl_audio.h"
#include "host_sdl.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "media/spu.h"
#include "ostrel_audio/psx_audio.h"
#include "psx_memory.h"
#include "test_support.h"

namespace {

oap_bridge g_bridge;

void pull(void*, uint8_t* stream, int len) { oap_pull(&g_bridge, (int16_t*)stream, len / 4); }

class DiskOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
        char err[256] = {};
        ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
        ASSERT_EQ(host_sdl_init(HOST_SDL_AUDIO), 1) << host_sdl_last_error();
        spu_init();
        // A 1 kHz tone through the CD input: volume 0x7FFF, main 0x3FFF.
        spu_write(0x1F801DA4u, 0xFFFF);
        spu_write(0x1F801DB0u, 0x7FFF);
        spu_write(0x1F801DB2u, 0x7FFF);
        spu_write(0x1F801D80u, 0x3FFF);
        spu_write(0x1F801D82u, 0x3FFF);
        spu_write(0x1F801DAAu, 0x8001);
        std::vector<int16_t> cd(2 * 44100 * 3);
        for (size_t i = 0; i < cd.size() / 2; ++i)
            cd[2 * i] = cd[2 * i + 1] = (int16_t)std::lrint(12000 * std::sin(2 * M_PI * 1000.0 * (double)i / 44100));
        spu_cd_audio_push(cd.data(), (int)(cd.size() / 2));
    }
    void TearDown() override { host_sdl_quit(); }

    psx_test::TempDir dir;
};

TEST_F(DiskOutput, BridgeDeliversAContinuous48kHzStream)
{
    oap_config cfg;
    oap_config_defaults(&cfg);
    cfg.source_rate = 44100;
    cfg.host_rate = 48000;
    // A deep buffer, so a busy test machine cannot starve the device.
    cfg.target_ms = 150;
    ASSERT_EQ(oap_init(&g_bridge, &cfg), 0);
    PsxSdlAudioSpec want{48000, PSX_AUDIO_S16LE, 2, 1024, 0, pull, nullptr}, have{};
    const uint32_t dev = psx_sdl_audio_open(&want, &have);
    ASSERT_NE(dev, 0u) << host_sdl_last_error();
    EXPECT_EQ(psx_sdl_audio_open(&want, &have), 0u) << "one stream at a time";
    EXPECT_EQ(have.freq, 48000);
    ASSERT_EQ(psx_sdl_audio_resume(dev), 0);

    // The main thread's side: move the guest on in real time, pump the
    // ring into the bridge under the stream lock, as the host frame does.
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t cycles = 0;
    int16_t buf[2 * 2048];
    for (;;) {
        const double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (el > 1.5)
            break;
        const uint64_t due = (uint64_t)(el * 33868800.0);
        while (cycles < due) {
            const uint32_t step = (uint32_t)std::min<uint64_t>(due - cycles, 1u << 20);
            psx_advance_cycles(step);
            cycles += step;
        }
        spu_catch_up();
        const uint32_t n = spu_output_pop(buf, 2048);
        psx_sdl_audio_lock(dev);
        oap_push(&g_bridge, buf, (int)n);
        psx_sdl_audio_unlock(dev);
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    psx_sdl_audio_lock(dev);
    oap_stats st;
    oap_get_stats(&g_bridge, &st);
    psx_sdl_audio_unlock(dev);
    psx_sdl_audio_close(dev);
    oap_free(&g_bridge);

    EXPECT_EQ(st.underrun_events, 0u);
    EXPECT_EQ(st.overflow_drops, 0u);
    const std::vector<uint8_t> raw = psx_test::read_file(dir / "out.raw");
    const size_t frames = raw.size() / 4;
    EXPECT_GT(frames, 48000u * 12 / 10) << "about 1.5 s at 48 kHz";
    EXPECT_LT(frames, 48000u * 18 / 10);
    std::vector<int16_t> left(frames);
    for (size_t i = 0; i < frames; ++i)
        left[i] = (int16_t)(raw[4 * i] | raw[4 * i + 1] << 8);
    size_t first = 0;
    while (first < frames && left[first] == 0)
        ++first;
    ASSERT_LT(first, frames / 4) << "the bridge never primed";
    // Past the 3 ms fade-in: every 1 ms window holds a full-height crest,
    // and no sample jumps further than the sine's steepest slope allows.
    const size_t from = first + 48 * 4;
    int crossings = 0;
    int max_step = 0;
    const double amp = 12000.0 * 0x7FFE / 32768.0;
    for (size_t w = from; w + 48 <= frames; w += 48) {
        int peak = 0;
        for (size_t i = w; i < w + 48; ++i)
            peak = std::max(peak, std::abs((int)left[i]));
        ASSERT_GT(peak, amp * 0.9) << "a gap at frame " << w;
    }
    for (size_t i = from; i + 1 < frames; ++i) {
        if (left[i] < 0 && left[i + 1] >= 0)
            ++crossings;
        max_step = std::max(max_step, std::abs(left[i + 1] - left[i]));
    }
    EXPECT_LT(max_step, amp * 2 * M_PI * 1000 / 48000 * 1.1);
    EXPECT_NEAR(crossings / ((double)(frames - from) / 48000), 1000.0, 10.0);
}

TEST_F(DiskOutput, SessionOutputPumpsTheRingIntoTheBridge)
{
    host_audio_session_open(0, 70);
    for (int frame = 0; frame < 30; ++frame) {
        psx_advance_cycles(564480);  // one 60 Hz frame
        sdl_audio_update(0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    double fill = 0, target = 0, corr = 0;
    uint64_t under = 0, drops = 0;
    int legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 1);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(target, 70.0);
    EXPECT_GT(audio_trace_tap_total(AUDIO_TAP_HOST), 0u) << "the device pulled through the bridge";
    EXPECT_EQ(spu_output_available(), 0u);
    host_audio_session_close();
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 0);
}

}  // namespace
