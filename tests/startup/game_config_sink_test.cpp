// The game description's values reach their owners at start-up: the turbo
// audio sink switch, the required original disc lists, the built-in BIOS
// permission, the thread scheduler, the guest cycle scale and the install
// root that memory-card paths are written against.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/host_frame.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_threads.h"
#include "media/disc_content_hash.h"
#include "psx_memory.h"
#include "startup/game_config_startup.h"
#include "startup/start_values.h"
#include "test_support.h"
#include "user_settings.h"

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
        // The switch is a global; cleared here, a 1 can come only from the description of this
        // case.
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

// Ends inside the [game] table, so keys appended straight after it still belong to [game].
constexpr const char* kGameHead =
    "[game]\nname = \"Values\"\nexe = \"T.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
    "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n";

struct Loaded {
    int rc = 0;
    std::string out, err;
    StartValues v;
};

// Loads game.toml made of the [game] head, game_extra and the rest, in a
// folder that is its own project root.
Loaded load_description(const psx_test::TempDir& dir, const std::string& game_extra, const std::string& rest)
{
    // The empty licence file marks the folder as the project root; the card path test depends on
    // that.
    std::filesystem::create_directories(dir.path() / "licenses");
    psx_test::write_text(dir.path() / "licenses" / "tarnwheel-LICENSE", "");
    // game_extra comes before [durureiler] and so lands in [game]. rest comes after it and has to
    // open a table of its own, or its keys would fall into [durureiler].
    psx_test::write_text(dir.path() / "game.toml",
                         std::string(kGameHead) + game_extra + "[durureiler]\nseeds = \"seeds.txt\"\n" + rest);
    const std::string cfg = (dir.path() / "game.toml").string();
    Loaded l;
    // Both streams are held back during the start and returned as text, since the tests look for
    // printed lines and show the error output on failure.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    l.rc = game_config_startup((dir.path() / "tarnwheel").c_str(), &cfg, l.v);
    l.err = testing::internal::GetCapturedStderr();
    l.out = testing::internal::GetCapturedStdout();
    return l;
}

void set_env(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(GameConfigValues, RequiredDiscListsReplaceThePreviousOnes)
{
    const std::string zeros(64, '0'), upper(64, 'A'), lower(64, 'a');
    // Both lists are filled beforehand, so a loader that appended would leave stale in front.
    TarnwheelV4::required_disc_sha256() = {"stale"};
    TarnwheelV4::required_disc_fps() = {"stale"};
    {
        psx_test::TempDir dir;
        const Loaded l = load_description(dir, "required_disc_sha256 = [\"" + zeros + "\", \"" + upper +
                                                   "\"]\nrequired_disc_fps = [\"" + upper + "\"]\n", "");
        ASSERT_EQ(l.rc, -1) << l.err;
        // The order is kept and the hex digits are lower-cased: 64 A become 64 a, while the zeros
        // stay.
        EXPECT_EQ(TarnwheelV4::required_disc_sha256(), (std::vector<std::string>{zeros, lower}));
        EXPECT_EQ(TarnwheelV4::required_disc_fps(), (std::vector<std::string>{lower}));
    }
    // A description without them asks for no particular disc.
    psx_test::TempDir dir;
    ASSERT_EQ(load_description(dir, "", "").rc, -1);
    EXPECT_TRUE(TarnwheelV4::required_disc_sha256().empty());
    EXPECT_TRUE(TarnwheelV4::required_disc_fps().empty());
}

TEST(GameConfigValues, RuntimeSwitchesReachStartValuesAndScheduler)
{
    unsetenv("PSX_HLE_SCHEDULER");
    struct Case {
        const char* runtime;
        bool openbios;
        int hle;
    };
    // Both keys default to on, and each is left out once while the other is given, which shows
    // that neither drags the other along.
    for (const Case c : {Case{"openbios = false\nhle_scheduler = false\n", false, 0}, Case{"", true, 1},
                         Case{"openbios = false\n", false, 1}, Case{"hle_scheduler = false\n", true, 0}}) {
        psx_test::TempDir dir;
        const Loaded l = load_description(dir, "", std::string("[runtime]\n") + c.runtime);
        ASSERT_EQ(l.rc, -1) << c.runtime << l.err;
        EXPECT_EQ(l.v.openbios, c.openbios) << c.runtime;
        EXPECT_EQ(psx_hle_scheduler_enabled(), c.hle) << c.runtime;
    }
    // The last case leaves the scheduler off for the whole process, so the default is put back for
    // later tests.
    psx_hle_scheduler_set_default(1);
}

TEST(GameConfigValues, GuestCycleScaleFromDescriptionAndEnvironment)
{
    const std::string tail = " (instructions charge 1/%u of their guest cycles; VBlank/timers/CD/SPU/DMA unchanged)\n";
    // The scale is printed twice, the second time through the %u inside tail: for 2 and no gate
    // the line begins [timing] guest_cycle_scale 2 (instructions charge 1/2.
    auto line = [&](unsigned n, const char* gates) {
        char buf[256];
        std::snprintf(buf, sizeof buf, ("[timing] guest_cycle_scale %u%s" + tail).c_str(), n, gates, n);
        return std::string(buf);
    };
    struct Case {
        const char* timing;
        const char* env_scale;
        const char* env_batch;
        // configured is what was asked for; live is what is in force right after the start. Behind
        // a gate that has not opened they differ, as 4 and 1.
        uint32_t configured, live;
        int batch;
        const char* gates;  // null: no line
    };
    // A usable environment number wins over the description: 1 undoes a scale of 2, and 100 is
    // held to 64. The values 0, -4 and many leave the 2 alone. A batch value of 0 likewise turns
    // off a batch the description asked for. The RAM gate case must stay last, because the code
    // after the loop works with the gate it leaves behind.
    const Case cases[] = {
        {"", nullptr, nullptr, 1, 1, 0, nullptr},
        {"guest_cycle_scale = 2\n", nullptr, nullptr, 2, 2, 0, ""},
        {"", "3", nullptr, 3, 3, 0, ""},
        {"guest_cycle_scale = 2\n", "0", nullptr, 2, 2, 0, ""},     // below 1: the description stands
        {"guest_cycle_scale = 2\n", "-4", nullptr, 2, 2, 0, ""},
        {"guest_cycle_scale = 2\n", "many", nullptr, 2, 2, 0, ""},
        {"guest_cycle_scale = 2\n", "1", nullptr, 1, 1, 0, nullptr},
        {"", "100", nullptr, 64, 64, 0, ""},
        {"guest_cycle_scale = 4\nguest_cycle_scale_gated = true\n", nullptr, nullptr, 4, 1, 0, ", mod gate"},
        {"guest_cycle_scale_batch = true\n", nullptr, nullptr, 1, 1, 1, nullptr},
        {"guest_cycle_scale_batch = true\n", nullptr, "0", 1, 1, 0, nullptr},
        {"", nullptr, "1", 1, 1, 1, nullptr},
        {"guest_cycle_scale = 4\n[[timing.guest_cycle_scale_gate]]\naddr = 0x80001000\nvalue = 0x12345678\n",
         nullptr, nullptr, 4, 1, 0, ", RAM gate"},
    };
    for (const Case& c : cases) {
        set_env("PSX_GUEST_CYCLE_SCALE", c.env_scale);
        set_env("PSX_GCS_BATCH", c.env_batch);
        psx_test::TempDir dir;
        const std::string what = std::string(c.timing) + " env " + (c.env_scale ? c.env_scale : "-");
        const Loaded l = load_description(dir, "", std::string("[timing]\n") + c.timing);
        ASSERT_EQ(l.rc, -1) << what << l.err;
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.configured) << what;
        EXPECT_EQ(psx_guest_cycle_scale(), c.live) << what;
        EXPECT_EQ(g_psx_gcs_batch, c.batch) << what;
        // The line is expected only when the configured scale is not 1; batch alone prints
        // nothing.
        const bool printed = l.err.find("[timing] guest_cycle_scale ") != std::string::npos;
        EXPECT_EQ(printed, c.gates != nullptr) << what << l.err;
        if (c.gates) {
            EXPECT_NE(l.err.find(line(c.configured, c.gates)), std::string::npos) << what << l.err;
        }
    }
    unsetenv("PSX_GUEST_CYCLE_SCALE");
    unsetenv("PSX_GCS_BATCH");
    // The RAM gate reads guest RAM at VBlank: the predicate holds, the
    // scale comes into force; it stops holding, the scale goes.
    uint8_t* ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    // Guest words are little-endian, so the gate's 0x12345678 lies in memory as 78 56 34 12, at
    // offset 0x1000 for the address 0x80001000.
    const uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(ram + 0x1000, word, 4);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    // Clearing the top byte turns the word into 0x00345678, which no longer equals the gate's
    // value.
    ram[0x1003] = 0;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    // RAM, gate and scale are process-wide, so all three are put back for the tests that follow.
    std::memset(ram + 0x1000, 0, 4);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(1);
}

// A card folder inside the project root, outside the program's folder, is
// written to settings.toml relative to it; one outside the root stays
// absolute.
TEST(GameConfigValues, ProjectRootIsTheInstallRootOfCardPaths)
{
    psx_test::TempDir dir;
    // Run for its side effect: the start records the install root that format_user_settings then
    // uses.
    ASSERT_EQ(load_description(dir, "", "").rc, -1);
    psx_test::TempDir elsewhere;
    TarnwheelV4::UserSettings us;
    us.has_memcard_dir = true;
    us.memcard_dir = dir.path() / "saves";
    us.has_memcard1_path = true;
    us.memcard1_path = elsewhere.path() / "card1.mcd";
    // settings.toml is named in bin, one level below the root, so saves next to bin becomes
    // ../saves.
    const std::string text = TarnwheelV4::format_user_settings(dir.path() / "bin" / "settings.toml", us);
    // The quotes are part of the search, so an absolute path that merely ends in saves does not
    // match.
    EXPECT_NE(text.find("\"../saves\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + (elsewhere.path() / "card1.mcd").generic_string() + "\""), std::string::npos)
        << text;
}

}  // namespace
