// The game description's turbo audio sink key reaches the host frame's
// switch, announced on stdout; without it the switch stays off.
#include <gtest/gtest.h>

#include <string>

#include "frame/host_frame.h"
#include "startup/game_config_startup.h"
#include "startup/start_values.h"
#include "test_support.h"

namespace {

TEST(GameConfigTurboAudioSink, KeyTurnsTheFrameSwitchOn)
{
    struct Case {
        const char* runtime;
        int enabled;
    };
    for (const Case c : {Case{"", 0}, Case{"turbo_audio_sink = false\n", 0}, Case{"turbo_audio_sink = true\n", 1}}) {
        psx_test::TempDir dir;
        psx_test::write_text(dir.path() / "game.toml",
                             std::string("[game]\nname = \"Sink\"\nexe = \"T.EXE\"\nload_address = \"80010000\"\n"
                                         "entry_pc = \"80010000\"\ntext_size = \"1000\"\n"
                                         "stack_base = \"801FFFF0\"\n[durureiler]\nseeds = \"seeds.txt\"\n"
                                         "[runtime]\n") +
                                 c.runtime);
        const std::string cfg = (dir.path() / "game.toml").string();
        g_turbo_audio_sink_enabled = 0;
        StartValues v;
        testing::internal::CaptureStdout();
        const int rc = game_config_startup((dir.path() / "tarnwheel").c_str(), &cfg, v);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1) << c.runtime << out;  // go on with the start
        EXPECT_EQ(g_turbo_audio_sink_enabled, c.enabled) << c.runtime;
        EXPECT_EQ(out.find("tarnwheel: turbo_audio_sink enabled (opt-in)\n") != std::string::npos, c.enabled == 1)
            << c.runtime << out;
    }
}

}  // namespace
