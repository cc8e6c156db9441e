#include "psx_host_time.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <xmmintrin.h>

#include "host_sdl.h"
#include "host/host_vblank.h"

namespace {

struct SleepCase {
    uint64_t now, deadline, frequency, max_ticks;
    unsigned expected;
};

TEST(HostTime, DeadlineSleepTable) {
    const uint64_t MHz = 1000000, GHz = 1000000000;
    const SleepCase cases[] = {
        {0, 5000, 0, 5000, 0},              // no frequency
        {0, 5000, MHz, 0, 0},               // no max_ticks
        {5000, 5000, MHz, MHz, 0},          // at the deadline
        {6000, 5000, MHz, MHz, 0},          // past it
        {0, 300, MHz, MHz, 0},              // 300 us left: spin
        {0, 301, MHz, MHz, 101},            // just over: sleep, 200 us short
        {0, 1000, MHz, MHz, 800},           // 1 ms
        {0, 5 * MHz, MHz, 10 * MHz, 999800},  // 5 s, capped at one second
        {0, 5 * MHz, MHz, 2000, 1800},      // capped at max_ticks
        {10, 1010, MHz, 500, 300},          // max_ticks cap, then the 200 us margin
        {0, GHz / 1000, GHz, GHz, 800},     // nanosecond counter, 1 ms
        {0, 3000, 3 * MHz, 3 * MHz, 800},   // 3 MHz counter, 1 ms
        {0, 3015, 10 * MHz, 10 * MHz, 101}, // 301.5 us truncates to 301
        {0, 3000, 10 * MHz, 10 * MHz, 0},   // exactly 300 us
    };
    for (const SleepCase &c : cases) {
        EXPECT_EQ(psx_host_deadline_sleep_us(c.now, c.deadline, c.frequency, c.max_ticks), c.expected)
            << "now " << c.now << " deadline " << c.deadline << " frequency " << c.frequency << " max "
            << c.max_ticks;
    }
}

TEST(HostTime, WaitUntilRefusesZeroArgumentsAndPastDeadlines) {
    const uint64_t f = host_sdl_performance_frequency();
    const uint64_t now = host_sdl_performance_counter();
    EXPECT_EQ(psx_host_wait_until(0, f, f), 0u);
    EXPECT_EQ(psx_host_wait_until(now + f, 0, f), 0u);
    EXPECT_EQ(psx_host_wait_until(now + f, f, 0), 0u);
    EXPECT_EQ(psx_host_wait_until(now - 1, f, f), 0u);
    EXPECT_EQ(psx_host_wait_until(1, f, f), 0u);
}

TEST(HostTime, WaitUntilReturnsOnlyOnceTheDeadlineIsReached) {
    const uint64_t f = host_sdl_performance_frequency();
    for (uint64_t us : {100u, 250u, 2000u, 16667u}) {
        const uint64_t before = host_sdl_performance_counter();
        const uint64_t deadline = before + us * f / 1000000;
        const uint64_t waited = psx_host_wait_until(deadline, f, f);
        const uint64_t after = host_sdl_performance_counter();
        EXPECT_GE(after, deadline) << us;
        EXPECT_GT(waited, 0u) << us;
        EXPECT_LE(waited, after - before) << us;
    }
}

TEST(HostTime, WaitUntilStopsAtMaxTicks) {
    const uint64_t f = host_sdl_performance_frequency();
    const uint64_t max_ticks = f / 100;  // 10 ms of a one-minute deadline
    const uint64_t before = host_sdl_performance_counter();
    const uint64_t waited = psx_host_wait_until(before + 60 * f, f, max_ticks);
    const uint64_t after = host_sdl_performance_counter();
    EXPECT_GE(waited, max_ticks);
    EXPECT_LE(waited, after - before);
    EXPECT_LT(after - before, 30 * f) << "waited for the far deadline";
}

TEST(HostTime, MonoMsFollowsThePerformanceCounter) {
    const uint64_t f = host_sdl_performance_frequency();
    const uint64_t a = psx_host_mono_ms();
    const uint64_t c = host_sdl_performance_counter();
    const uint64_t b = psx_host_mono_ms();
    const uint64_t from_counter = static_cast<uint64_t>(static_cast<unsigned __int128>(c) * 1000 / f);
    EXPECT_LE(a, from_counter);
    EXPECT_GE(b, from_counter);
    psx_host_sleep_ms(20);
    EXPECT_GE(psx_host_mono_ms() - b, 19u);
}

// The host clock serves runs that never open a window: reading it must not
// map SDL's libraries (tens of libraries, milliseconds at the first read).
TEST(HostTime, ReadingTheClockLeavesSdlUnmapped) {
    (void)psx_host_mono_ms();
    (void)host_sdl_performance_counter();
    (void)host_sdl_performance_frequency();
    FILE* maps = std::fopen("/proc/self/maps", "r");
    ASSERT_NE(maps, nullptr);
    char line[512];
    bool sdl = false;
    while (std::fgets(line, sizeof line, maps))
        sdl |= std::strstr(line, "libSDL2") != nullptr;
    std::fclose(maps);
    EXPECT_FALSE(sdl);
}

TEST(HostTime, SleepsAtLeastTheTimeAsked) {
    const uint64_t f = host_sdl_performance_frequency();
    uint64_t t0 = host_sdl_performance_counter();
    psx_host_sleep_micros(1500);
    EXPECT_GE(host_sdl_performance_counter() - t0, 1500 * f / 1000000);
    t0 = host_sdl_performance_counter();
    psx_host_sleep_ms(3);
    EXPECT_GE(host_sdl_performance_counter() - t0, 3 * f / 1000);
    psx_host_sleep_micros(0);
    psx_host_sleep_ms(0);
}

// Files in the device folder that are not DRM displays: a regular file
// (never asked: the ioctl number means something else to files) and a
// character device that refuses the vblank request. Without a GL context
// current the timing is then unknown, and the query writes nothing.
class HostVblank : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tw_vblank_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        host_vblank_set_drm_dir(dir_.c_str());
    }
    void TearDown() override {
        host_vblank_set_drm_dir(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(HostVblank, NonDisplayDevicesFallBackToUnknown) {
    {
        std::FILE* f = std::fopen((dir_ + "/card0").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a device", f);
        std::fclose(f);
    }
    ASSERT_EQ(symlink("/dev/null", (dir_ + "/card1").c_str()), 0);
    EXPECT_STREQ(psx_host_vblank_source(), "unknown");
    uint64_t a = 7, b = 9;
    EXPECT_EQ(psx_host_vblank(&a, &b), 0);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 9u);
    // The regular file is untouched.
    std::FILE* f = std::fopen((dir_ + "/card0").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 12u);
    std::fclose(f);
    EXPECT_STREQ(buf, "not a device");
}

TEST_F(HostVblank, IsUnknownAndWritesNothing) {
    uint64_t a = 0x1111, b = 0x2222;
    EXPECT_EQ(psx_host_vblank_info(&a, &b), 0);
    EXPECT_EQ(psx_host_vblank(&a, &b), 0);
    EXPECT_EQ(a, 0x1111u);
    EXPECT_EQ(b, 0x2222u);
    EXPECT_EQ(psx_host_vblank_info(nullptr, nullptr), 0);
    EXPECT_EQ(psx_host_vblank(nullptr, nullptr), 0);
}

TEST(HostTime, IdleWaitIsUnbound) { EXPECT_EQ(psx_build_idle_wait_configure(), -1); }

// Every case changes the environment, so each restores it afterwards.
class HostFpEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        std::fegetenv(&saved_env_);
        saved_csr_ = _mm_getcsr();
    }
    void TearDown() override {
        std::fesetenv(&saved_env_);
        _mm_setcsr(saved_csr_);
    }

private:
    std::fenv_t saved_env_{};
    unsigned saved_csr_ = 0;
};

TEST_F(HostFpEnvironment, SetDefaultGivesTheContract) {
    EXPECT_EQ(psx_host_fp_environment_set_default(), 1);
    EXPECT_EQ(psx_host_fp_environment_is_default(), 1);
    EXPECT_EQ(psx_host_fp_environment_contract(), 2);
    EXPECT_EQ(_mm_getcsr() & 0xFFC0u, 0x1F80u);
}

struct Disturbance {
    const char *what;
    unsigned csr_set, csr_clear;
    int rounding;
};

TEST_F(HostFpEnvironment, AnyControlChangeBreaksTheContractUntilReset) {
    const Disturbance cases[] = {
        {"flush to zero", 0x8000, 0, FE_TONEAREST},
        {"denormals are zero", 0x0040, 0, FE_TONEAREST},
        {"invalid unmasked", 0, 0x0080, FE_TONEAREST},
        {"precision unmasked", 0, 0x1000, FE_TONEAREST},
        {"SSE rounds down", 0x2000, 0, FE_TONEAREST},
        {"x87 and SSE round up", 0, 0, FE_UPWARD},
        {"toward zero", 0, 0, FE_TOWARDZERO},
    };
    for (const Disturbance &d : cases) {
        ASSERT_EQ(psx_host_fp_environment_set_default(), 1);
        if (d.rounding != FE_TONEAREST) std::fesetround(d.rounding);
        _mm_setcsr((_mm_getcsr() | d.csr_set) & ~d.csr_clear);
        EXPECT_EQ(psx_host_fp_environment_is_default(), 0) << d.what;
        EXPECT_EQ(psx_host_fp_environment_contract(), 0) << d.what;
        EXPECT_EQ(psx_host_fp_environment_set_default(), 1) << d.what;
        EXPECT_EQ(psx_host_fp_environment_contract(), 2) << d.what;
    }
}

TEST_F(HostFpEnvironment, RaisedExceptionFlagsDoNotCount) {
    ASSERT_EQ(psx_host_fp_environment_set_default(), 1);
    _mm_setcsr(_mm_getcsr() | 0x3F);  // all six sticky flags
    EXPECT_EQ(psx_host_fp_environment_is_default(), 1);
    EXPECT_EQ(psx_host_fp_environment_contract(), 2);
    _mm_setcsr(_mm_getcsr() | 0x8000);
    EXPECT_EQ(psx_host_fp_environment_set_default(), 1);
}

} // namespace
