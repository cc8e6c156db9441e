// The plug-in registry's call order, and the playtest row syntax and
// overlay line as a tester's recording and screen show them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_activation.h"
#include "mods/mod_commands.h"
#include "mods/mod_plugins.h"
#include "mods/playtest_diagnostics.h"

namespace {

// Shared log that the callbacks below append to, so one comparison checks both which callbacks ran
// and in what order. It outlives a phase, so the test clears it before each part whose calls it
// wants to compare.
std::vector<std::string> s_calls;
void a_reset() { s_calls.push_back("a.reset"); }
void a_activate() { s_calls.push_back("a.activate"); }
void a_vblank() { s_calls.push_back("a.vblank"); }
void a_loaded() { s_calls.push_back("a.loaded"); }
void b_reset() { s_calls.push_back("b.reset"); }
void b_activate() { s_calls.push_back("b.activate"); }
void b_vblank() { s_calls.push_back("b.vblank"); }

TEST(ModPlugins, ResetsAllThenRunsThePlanInItsOrder)
{
    // test.a takes four kinds of callback and test.b only three, without MOD_PLUGIN_STATE_LOADED.
    // That gap is why the savestate event below adds a.loaded and nothing for b.
    ASSERT_EQ(psx_mod_register_plugin_callback("test.a", MOD_PLUGIN_SESSION_RESET, a_reset), 1);
    ASSERT_EQ(psx_mod_register_plugin_callback("test.a", MOD_PLUGIN_ACTIVATION, a_activate), 1);
    ASSERT_EQ(psx_mod_register_plugin_callback("test.a", MOD_PLUGIN_VBLANK, a_vblank), 1);
    ASSERT_EQ(psx_mod_register_plugin_callback("test.a", MOD_PLUGIN_STATE_LOADED, a_loaded), 1);
    ASSERT_EQ(psx_mod_register_plugin_callback("test.b", MOD_PLUGIN_SESSION_RESET, b_reset), 1);
    ASSERT_EQ(psx_mod_register_plugin_callback("test.b", MOD_PLUGIN_ACTIVATION, b_activate), 1);
    ASSERT_EQ(psx_mod_register_plugin_callback("test.b", MOD_PLUGIN_VBLANK, b_vblank), 1);
    // Refused registrations return 0: a null id, an empty id, the kind count used as a kind (one
    // past the last valid kind) and a null callback.
    EXPECT_EQ(psx_mod_register_plugin_callback(nullptr, MOD_PLUGIN_VBLANK, b_vblank), 0);
    EXPECT_EQ(psx_mod_register_plugin_callback("", MOD_PLUGIN_VBLANK, b_vblank), 0);
    EXPECT_EQ(psx_mod_register_plugin_callback("test.b", MOD_PLUGIN_KIND_COUNT, b_vblank), 0);
    EXPECT_EQ(psx_mod_register_plugin_callback("test.b", MOD_PLUGIN_VBLANK, nullptr), 0);

    // The built-in diagnostics are registered before main.
    EXPECT_FALSE(mod_runtime_plugin_active(kPlaytestPluginId));
    s_calls.clear();
    // Four entries give two activations: "unknown" has no callbacks and the second test.b is a
    // repeat. b stands before a here, the reverse of the registrations above, so the two orders
    // can be told apart in the log.
    const char* const plan[] = {"test.b", "unknown", "test.a", "test.b"};
    EXPECT_EQ(mod_runtime_activate_plugins(plan, 4), 2);
    mod_runtime_on_vblank();
    mod_runtime_on_savestate_loaded();
    // Resets come first and run a before b, unlike the plan. Activation and vblank follow the
    // plan, b before a.
    const std::vector<std::string> want = {"a.reset",  "b.reset",  "b.activate", "a.activate",
                                           "b.vblank", "a.vblank", "a.loaded"};
    EXPECT_EQ(s_calls, want);
    EXPECT_TRUE(mod_runtime_plugin_active("test.a"));

    s_calls.clear();
    // Ending the plug-ins runs the resets once more and leaves none active, so the vblank that
    // follows adds nothing to the log.
    mod_runtime_end_plugins();
    mod_runtime_on_vblank();
    EXPECT_EQ(s_calls, (std::vector<std::string>{"a.reset", "b.reset"}));
    EXPECT_FALSE(mod_runtime_plugin_active("test.a"));
}

TEST(ModPlugins, Counters)
{
    // A counter that was never added to reads as 0. Adds accumulate per name, 2 + 3 = 5, and leave
    // test.other at its own 1.
    EXPECT_EQ(psx_mod_counter_get("test.count"), 0u);
    psx_mod_counter_add("test.count", 2);
    psx_mod_counter_add("test.count", 3);
    psx_mod_counter_add("test.other", 1);
    EXPECT_EQ(psx_mod_counter_get("test.count"), 5u);
    EXPECT_EQ(psx_mod_counter_get("test.other"), 1u);
}

TEST(PlaytestRows, ParseTable)
{
    // Sixteen values after the "N " prefix. Rejected rows below are mostly this row with one spot
    // changed, so a wrong verdict points at a single rule.
    const std::string good = "N 0,65535,65535,0,128,128,128,128,0,128,128,128,128,42,1,0";
    struct Case {
        std::string line;
        bool ok;
    } cases[] = {
        {good, true},
        {"N  7 , 0,65535, 1,0,255,0,255,1,0,0,0,0,4294967295,0,1 ", true},  // spaces around values
        {"N 4294967295,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", true},
        {"N 0,65535,65535,0,128,128,128,128,0,128,128,128,128,42,1", false},   // 15 values
        {"N 0,65535,65535,0,128,128,128,128,0,128,128,128,128,42,1,0,", false},  // a 17th field
        {"N 0,65535,65535,0,128,128,128,128,0,128,128,128,128,42,1,0 x", false},  // text after the 16th
        {"N 0,65535,65535,0,128,256,128,128,0,128,128,128,128,42,1,0", false},   // stick 256
        {"N 0,65536,65535,0,128,128,128,128,0,128,128,128,128,42,1,0", false},   // button word
        {"N 0,65535,65535,2,128,128,128,128,0,128,128,128,128,42,1,0", false},   // analog flag 2
        {"N 0,65535,65535,0,128,128,128,128,0,128,128,128,128,42,1,2", false},   // connected 2
        {"N 4294967296,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", false},                  // sequence past 32 bits
        {"N 0,65535,65535,0,128,128,128,1a8,0,128,128,128,128,42,1,0", false},  // a letter
        {"N 0,-1,65535,0,128,128,128,128,0,128,128,128,128,42,1,0", false},     // a sign
        {"0,65535,65535,0,128,128,128,128,0,128,128,128,128,42,1,0", false},    // no prefix
        {"", false},
    };
    for (const Case& c : cases) {
        std::array<int64_t, 16> row;
        // 99 marks an untouched array. The accepted rows start with 0, 7 or 4294967295, so a
        // parser that returned true without filling the row would leave 99 and fail the check
        // below.
        row.fill(99);
        EXPECT_EQ(playtest_parse_row(c.line, row), c.ok) << c.line;
        if (!c.ok)
            continue;
        EXPECT_NE(row[0], 99) << c.line;
    }
    // Takes the spaced row by its index, so cases[1] must stay in second place. The 64-bit
    // elements hold 4294967295 as a positive number.
    std::array<int64_t, 16> row{};
    ASSERT_TRUE(playtest_parse_row(cases[1].line, row));
    const std::array<int64_t, 16> want = {7, 0, 65535, 1, 0, 255, 0, 255, 1, 0, 0, 0, 0, 4294967295, 0, 1};
    EXPECT_EQ(row, want);
}

TEST(PlaytestRows, OverlayLine)
{
    // A cleared bit means pressed: 0xFFFF shows "-" and 0x0000 shows sixteen names. Clearing bits
    // 1 and 2 (0x0006) gives L3 R3, clearing bits 0 and 15 (0x8001) gives Se and []. The cast is
    // needed because ~ yields a negative int, which a braced uint16_t does not accept.
    struct Case {
        // Counted from 0 but shown from 1, so seat 0 prints as P1.
        int seat;
        uint16_t buttons;
        uint32_t frame;
        const char* want;
    } cases[] = {
        {0, 0xFFFF, 12, "P1: -  F12"},
        {1, uint16_t(~0x0006), 0, "P2: L3 R3  F0"},
        {0, uint16_t(~0x8001), 7, "P1: Se []  F7"},
        {0, 0x0000, 3, "P1: Se L3 R3 St U R D L L2 R2 L1 R1 T O X []  F3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(playtest_input_line(c.seat, c.buttons, c.frame), c.want);
}

}  // namespace
