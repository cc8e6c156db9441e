// The six remaster features as plug-ins: what registration leaves in the
// registry, that it turns nothing on, that activation sets each feature's
// flag and that a session reset clears every flag, active or not.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/host_overlay.h"
#include "mods/mod_commands.h"
#include "mods/mod_plugins.h"
#include "morvane_hud.h"
#include "morvane_remaster.h"
#include "psx_game_menu.h"

namespace {

const char* const kFeatures[] = {"morvane.widescreen", "morvane.fps60", "morvane.hud",
                                 "morvane.hudsmooth", "morvane.light", "morvane.texthd"};

// Five flags stand for six features, as widescreen has none here. A sum of 0 therefore says that
// all five are off.
int flags() { return s_enabled + s_hud_enabled + s_hud_smooth + s_light + s_text_hd; }

class MorvaneRegistration : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each one, so the tests below share
    // a single registration.
    static void SetUpTestSuite() { register_morvane_remaster(); }
};

TEST_F(MorvaneRegistration, SixFeaturesTheirHooksAndTheMenu)
{
    for (const char* id : kFeatures)
        EXPECT_TRUE(mod_plugin_registered(id)) << id;
    EXPECT_EQ(psx_menu_provider(), ostrel_ui_psx_menu_provider());
    // Four features hook the same guest address. Each must keep a list of its own with exactly one
    // entry, so sharing the address neither merges nor replaces hooks.
    for (const char* id : {"morvane.fps60", "morvane.hud", "morvane.hudsmooth", "morvane.light"}) {
        const auto& hooks = mod_function_entry_hooks(id);
        ASSERT_EQ(hooks.size(), 1u) << id;
        EXPECT_EQ(hooks[0].address, 0x800A8D48u) << id;
    }
    const auto& glyphs = mod_function_entry_hooks("morvane.texthd");
    // The order counts here too: the hook at 0x80014D68 has to come before the one at 0x80014CBC.
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].address, 0x80014D68u);
    EXPECT_EQ(glyphs[1].address, 0x80014CBCu);
    EXPECT_TRUE(mod_function_entry_hooks("morvane.widescreen").empty());
    EXPECT_EQ(mod_plugin_callback("morvane.widescreen", MOD_PLUGIN_SESSION_RESET), nullptr)
        << "widescreen has no session reset";
    EXPECT_NE(mod_plugin_callback("morvane.fps60", MOD_PLUGIN_STATE_LOADED), nullptr);
    EXPECT_EQ(mod_plugin_callback("morvane.hud", MOD_PLUGIN_STATE_LOADED), nullptr);
    EXPECT_NE(mod_option_changed_callback("morvane.light"), nullptr);
    EXPECT_EQ(flags(), 0) << "registration turns nothing on";
}

TEST_F(MorvaneRegistration, ActivationSetsFlagsAndEveryResetClearsThem)
{
    const uint64_t before = psx_mod_counter_get("morvane.fps60.activated");
    // The callbacks are called directly, without a plan, so the flags checked below come from the
    // activations alone. Widescreen is left out because it has no flag to check.
    for (const char* id : {"morvane.fps60", "morvane.hud", "morvane.hudsmooth", "morvane.light", "morvane.texthd"}) {
        ModPluginCallback cb = mod_plugin_callback(id, MOD_PLUGIN_ACTIVATION);
        ASSERT_NE(cb, nullptr) << id;
        cb();
    }
    EXPECT_EQ(s_enabled, 1);
    EXPECT_EQ(s_hud_enabled, 1);
    EXPECT_EQ(s_hud_smooth, 1);
    EXPECT_EQ(s_light, 1);
    EXPECT_EQ(s_text_hd, 1);
    EXPECT_EQ(psx_mod_counter_get("morvane.fps60.activated"), before + 1);
    // A plan of widescreen only: every registered plug-in's reset runs first.
    const char* plan[] = {"morvane.widescreen"};
    EXPECT_EQ(mod_plugins_set_plan(plan, 1), 1);
    // None of the five features is in the plan, yet their flags are cleared: the resets don't
    // depend on a plug-in being chosen.
    EXPECT_EQ(flags(), 0);
    EXPECT_TRUE(mod_runtime_plugin_active("morvane.widescreen"));
    EXPECT_FALSE(mod_runtime_plugin_active("morvane.fps60"));
    mod_plugins_reset();
}

TEST_F(MorvaneRegistration, HudCommandCopiesTheReportTruncated)
{
    char reply[64];
    // The report is a global, so it is emptied first to make the empty reply certain.
    qz_hud_report_set("");
    EXPECT_EQ(psx_mod_run_command("qz_hud", "anything", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "");
    qz_hud_report_set("groups 2: left 8..60 right 250..312");
    EXPECT_EQ(psx_mod_run_command("qz_hud", "", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "groups 2: left 8..60 right 250..312");
    // Seven bytes hold the six letters of "groups" and the terminator. A cut reply still returns
    // 0, so the caller can't tell from the result that text was lost.
    char small[7];
    EXPECT_EQ(psx_mod_run_command("qz_hud", "", small, sizeof small), 0);
    EXPECT_STREQ(small, "groups");
    // The HUD feature's reset empties the edge table; the report keeps the
    // last wide pass's groups.
    qz_hud_put(0x80150004u, -1);
    EXPECT_EQ(qz_hud_edge_of(0x80150004u), -1);
    morvane_hud_reset();
    // An address that isn't in the table reads as 0, the same as a stored edge of 0.
    EXPECT_EQ(qz_hud_edge_of(0x80150004u), 0);
    EXPECT_EQ(psx_mod_run_command("qz_hud", "", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "groups 2: left 8..60 right 250..312");
}

TEST(MorvaneHudTable, ProbesPastCollisionsAndDropsWhenFull)
{
    // The table is global, and the test needs all of its 2048 slots free: one entry left by
    // another test would make the last new address drop. The edges cycle through -1, 0 and 1, and
    // since 0 also means absent, it is the entries with -1 and 1 that prove an address was kept.
    qz_hud_clear();
    // Addresses whose slots collide still keep their own edges.
    for (uint32_t i = 0; i < 2048; ++i)
        qz_hud_put(0x80100000u + 4 * i, (int)(i % 3) - 1);
    for (uint32_t i = 0; i < 2048; ++i)
        ASSERT_EQ(qz_hud_edge_of(0x80100000u + 4 * i), (int)(i % 3) - 1) << i;
    qz_hud_put(0x80200000u, 1);
    // With no free slot left to stop at, the search for a missing key must still come to an end.
    EXPECT_EQ(qz_hud_edge_of(0x80200000u), 0) << "a full table drops the new entry";
    // This address was stored with -1 (i = 0), so reading 1 proves the update. It also shows that
    // a full table refuses new keys only.
    qz_hud_put(0x80100000u, 1);
    EXPECT_EQ(qz_hud_edge_of(0x80100000u), 1) << "a stored key is updated in place";
    qz_hud_clear();
}

}  // namespace
