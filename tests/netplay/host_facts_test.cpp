// Host facts: the executable digest against sha256sum, the nonce and its
// refusal when the kernel's random source fails (getrandom is wrapped in
// this program), the CPU record and game-mode detection.
#include <gtest/gtest.h>

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "netplay/host_facts.h"
#include "test_support.h"

namespace {

int s_random_mode;  // 0 real, 1 fail, 2 zeros

std::string hex(const uint8_t* d, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

}  // namespace

extern "C" ssize_t __real_getrandom(void* buf, size_t len, unsigned flags);
extern "C" ssize_t __wrap_getrandom(void* buf, size_t len, unsigned flags)
{
    if (s_random_mode == 1) {
        errno = ENOSYS;
        return -1;
    }
    if (s_random_mode == 2) {
        std::memset(buf, 0, len);
        return ssize_t(len);
    }
    return __real_getrandom(buf, len, flags);
}

namespace {

TEST(HostFacts, ExecutableDigestIsSha256sumOfTheRunningImage)
{
    uint8_t a[32], b[32];
    ASSERT_EQ(psx_running_executable_sha256(a), 1);
    ASSERT_EQ(psx_running_executable_sha256(b), 1);
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
    // A child's /proc/self/exe is the child's own: name this process's.
    const std::string ours =
        psx_test::run_shell_output("sha256sum /proc/" + std::to_string(getpid()) + "/exe | cut -c1-64");
    ASSERT_EQ(ours.size(), 65u) << ours;
    EXPECT_EQ(hex(a, 32), ours.substr(0, 64));
    EXPECT_EQ(psx_running_executable_sha256(nullptr), 0);
}

TEST(HostFacts, NonceIsRefusedRatherThanPredictable)
{
    uint8_t n1[16], n2[16];
    ASSERT_EQ(psx_host_session_nonce(n1), 1);
    ASSERT_EQ(psx_host_session_nonce(n2), 1);
    EXPECT_NE(std::memcmp(n1, n2, 16), 0);
    for (int mode : {1, 2}) {
        s_random_mode = mode;
        uint8_t keep[16];
        std::memset(keep, 0x5A, sizeof keep);
        EXPECT_EQ(psx_host_session_nonce(keep), 0) << mode;
        for (uint8_t v : keep)
            EXPECT_EQ(v, 0x5A) << "out untouched";
    }
    s_random_mode = 0;
    EXPECT_EQ(psx_host_session_nonce(nullptr), 0);
}

TEST(HostFacts, CpuRecordIsValidForCapabilities)
{
    PSXHostCPU cpu{};
    psx_host_cpu_detect_sdl3(&cpu);
    psx_host_cpu_detect_sdl3(nullptr);
#if defined(__x86_64__)
    EXPECT_EQ(cpu.architecture, uint32_t(PSX_HOST_ARCH_X64));
    EXPECT_EQ(cpu.features_known, 1u);
    EXPECT_TRUE(cpu.features & PSX_HOST_SSE2) << "part of x86-64";
    EXPECT_EQ(cpu.features & ~uint64_t(0x7F), 0u);
    const std::string flags = psx_test::run_shell_output("grep -m1 '^flags' /proc/cpuinfo");
    EXPECT_EQ((cpu.features & PSX_HOST_AVX2) != 0, flags.find(" avx2") != std::string::npos);
    EXPECT_EQ((cpu.features & PSX_HOST_SSE42) != 0, flags.find(" sse4_2") != std::string::npos);
#endif
    uint8_t build[32];
    std::memset(build, 1, sizeof build);
    PSXHostCapabilities caps;
    EXPECT_EQ(psx_host_caps_init(&caps, &cpu, psx_host_compiled_backend(), psx_host_compiled_backend(), build), 1);
}

TEST(HostFacts, GameModeRules)
{
    struct Case {
        const char *psx, *xdg, *gamescope, *steam;
        int cli, on;
        const char* why;
    } const cases[] = {
        {"1", "KDE:gamescope", nullptr, nullptr, 0, 0, "--no-game-mode"},
        {nullptr, nullptr, nullptr, nullptr, 1, 1, "--game-mode"},
        {"off", nullptr, nullptr, nullptr, -1, 1, "PSX_GAME_MODE"},
        {"0", "gamescope", nullptr, nullptr, -1, 0, "PSX_GAME_MODE"},
        {"", "KDE:gamescope", nullptr, nullptr, -1, 1, "gamescope session"},
        {nullptr, nullptr, "gamescope-0", nullptr, -1, 1, "gamescope session"},
        {nullptr, "GNOME", "", "1", -1, 1, "Steam gamepad session"},
        {nullptr, "GNOME", nullptr, "0", -1, 0, "desktop"},
    };
    for (const Case& c : cases) {
        const PsxGameModeEnv env{c.psx, c.xdg, c.gamescope, c.steam, c.cli};
        const char* why = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&env, &why), c.on) << c.why;
        EXPECT_STREQ(why, c.why);
    }
    const char* why = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &why), 0);
    EXPECT_STREQ(why, "no environment");
}

}  // namespace
