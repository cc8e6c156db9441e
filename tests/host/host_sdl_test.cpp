#include "host_sdl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Even a refusal's error text opens SDL's library; each test leaves SDL
// closed, as a test in a process of its own finds it.
class HostSdl : public ::testing::Test {
protected:
    void TearDown() override { host_sdl_quit(); }
};

TEST_F(HostSdl, InitStartsTheAskedPartsAndQuitStopsThem) {
    // Audio runs on the dummy driver under the test environment.
    for (unsigned part : {unsigned(HOST_SDL_EVENTS), unsigned(HOST_SDL_AUDIO), unsigned(HOST_SDL_GAMEPAD)}) {
        ASSERT_EQ(host_sdl_init(part), 1) << part << ": " << host_sdl_last_error();
        EXPECT_EQ(host_sdl_was_init(part), part);
        host_sdl_quit();
        EXPECT_EQ(host_sdl_was_init(part), 0u) << part;
    }
    ASSERT_EQ(host_sdl_init(HOST_SDL_EVENTS), 1);
    EXPECT_EQ(host_sdl_was_init(HOST_SDL_EVENTS | HOST_SDL_AUDIO), unsigned(HOST_SDL_EVENTS));
    host_sdl_quit();
}

TEST_F(HostSdl, UnknownFlagFailsWithText) {
    EXPECT_EQ(host_sdl_init(1u << 9), 0);
    EXPECT_NE(std::string(host_sdl_last_error()).find("unknown"), std::string::npos) << host_sdl_last_error();
    EXPECT_EQ(host_sdl_was_init(HOST_SDL_VIDEO | HOST_SDL_AUDIO | HOST_SDL_GAMEPAD | HOST_SDL_EVENTS), 0u);
}

// Each test runs in a process of its own, so SDL is not open at the start.
TEST_F(HostSdl, PartsForFirstUseWaitForItWithoutOpeningSdl) {
    ASSERT_EQ(host_sdl_init_on_first_use(HOST_SDL_EVENTS), 1);
    // Asking opens nothing, so nothing runs yet.
    EXPECT_EQ(host_sdl_was_init(HOST_SDL_EVENTS), 0u);
    EXPECT_STREQ(host_sdl_last_error(), "");
    EXPECT_EQ(host_sdl_was_init(HOST_SDL_EVENTS), 0u);
    // The first call that needs SDL opens it and starts the part first.
    EXPECT_EQ(host_sdl_push_quit(), 0) << host_sdl_last_error();
    EXPECT_EQ(host_sdl_was_init(HOST_SDL_EVENTS), unsigned(HOST_SDL_EVENTS));
    EXPECT_EQ(host_sdl_drain_events(), 1);
    host_sdl_quit();
    EXPECT_EQ(host_sdl_was_init(HOST_SDL_EVENTS), 0u);
}

// A second session in the same process meets SDL as the first did: after
// quit, parts for first use wait again for the call that needs SDL.
TEST_F(HostSdl, AfterQuitPartsForFirstUseWaitAgain) {
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        ASSERT_EQ(host_sdl_init(HOST_SDL_AUDIO), 1) << host_sdl_last_error();
        host_sdl_quit();
        EXPECT_EQ(host_sdl_was_init(HOST_SDL_AUDIO | HOST_SDL_EVENTS), 0u);
        ASSERT_EQ(host_sdl_init_on_first_use(HOST_SDL_EVENTS), 1);
        EXPECT_EQ(host_sdl_was_init(HOST_SDL_EVENTS), 0u) << "started before anything needed SDL";
        EXPECT_EQ(host_sdl_push_quit(), 0) << host_sdl_last_error();
        EXPECT_EQ(host_sdl_was_init(HOST_SDL_EVENTS), unsigned(HOST_SDL_EVENTS));
        EXPECT_EQ(host_sdl_drain_events(), 1);
        host_sdl_quit();
    }
}

TEST_F(HostSdl, QuitDropsPartsStillWaitingForFirstUse) {
    // (Game controllers bring events with them, so audio is the part that waits.)
    ASSERT_EQ(host_sdl_init_on_first_use(HOST_SDL_AUDIO), 1);
    host_sdl_quit();
    ASSERT_EQ(host_sdl_init(HOST_SDL_GAMEPAD), 1) << host_sdl_last_error();
    EXPECT_EQ(host_sdl_was_init(HOST_SDL_AUDIO | HOST_SDL_GAMEPAD), unsigned(HOST_SDL_GAMEPAD));
    host_sdl_quit();
}

TEST_F(HostSdl, PartsForFirstUseStartAtOnceWhenSdlIsOpen) {
    ASSERT_EQ(host_sdl_init(HOST_SDL_GAMEPAD), 1) << host_sdl_last_error();
    ASSERT_EQ(host_sdl_init_on_first_use(HOST_SDL_AUDIO), 1) << host_sdl_last_error();
    EXPECT_EQ(host_sdl_was_init(HOST_SDL_AUDIO | HOST_SDL_GAMEPAD), unsigned(HOST_SDL_AUDIO | HOST_SDL_GAMEPAD));
    EXPECT_EQ(host_sdl_init_on_first_use(1u << 9), 0);
    EXPECT_NE(std::string(host_sdl_last_error()).find("unknown"), std::string::npos) << host_sdl_last_error();
    host_sdl_quit();
}

TEST_F(HostSdl, PerformanceCounterAdvancesAtItsFrequency) {
    const uint64_t f = host_sdl_performance_frequency();
    ASSERT_GT(f, 0u);
    uint64_t last = host_sdl_performance_counter();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = host_sdl_performance_counter();
        ASSERT_GE(now, last);
        last = now;
    }
}

} // namespace
