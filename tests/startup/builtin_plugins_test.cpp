// The built-in plug-ins as a plan activates them: each registered before
// main, each turning the options of a real package's feature (resolved
// from manifests on disk) into its host setting, with the fall-backs for
// values that are not whole positive numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/debug_server.h"

#include "mods/mod_activation.h"
#include "mods/mod_catalog.h"
#include "mods/mod_commit.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "startup/mod_services.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The body is cut at its first table header so that keys in front of it stay top-level, while the
// target table, open to whatever game id, goes between them and the tables. A body with no table
// makes the last substr throw, because the position is then npos. Text from feature() starts with
// a table, so its cut is at 0 and the top-level part is empty.
void put(const fs::path& root, const std::string& id, const std::string& body)
{
    const size_t tables = body.find("\n[[");
    fs::create_directories(root / "installed" / id / "1.0.0");
    psx_test::write_text(root / "installed" / id / "1.0.0" / "manifest.toml",
                         "format_version = 15\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" +
                             body.substr(0, tables) + "\n[[target]]\ngame_id = \"*\"\n" + body.substr(tables));
}

// Being enabled by default, the feature is on without a selection being passed to the resolver.
// The options are whole tables of their own, which tie themselves to the feature by its id, and
// may be empty.
std::string feature(const std::string& id, const std::string& plugin, const std::string& options)
{
    return "\n[[feature]]\nid = \"" + id + "\"\nname = \"F\"\ndefault_enabled = true\n" + options +
           "\n[[plugin]]\nfeature = \"" + id + "\"\nid = \"" + plugin + "\"\n";
}

// A choice option whose one value is its default: any text the tests need.
std::string text_option(const std::string& feature_id, const std::string& id, const std::string& def)
{
    // As a choice the value is plain text, so 6x or -3 passes as a legal option value and the
    // number check is left to the plug-in. The text goes between quotes unescaped, so it must hold
    // no quote or backslash.
    return "\n[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"O\"\ntype = \"choice\"\n" +
           "default = \"" + def + "\"\nchoice = [{ value = \"" + def + "\", label = \"V\" }]\n";
}

// Resolves the packages under root and activates the plan's plug-ins.
void activate(const fs::path& root, const char* plugin)
{
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    // The state is one object shared by the whole process; assigning a fresh one drops the
    // packages and plan of an earlier case before the new root is scanned.
    s = TarnwheelV4::RuntimeMods{};
    s.manager.set_root(root);
    std::string error;
    // A failed ASSERT leaves only this helper, so the calling test carries on and its own checks
    // run against a plug-in that was not activated.
    ASSERT_TRUE(s.manager.scan(&error)) << error;
    ASSERT_TRUE(s.manager.scan_errors().empty()) << s.manager.scan_errors()[0];
    s.plan = s.manager.resolve("G", "", std::string(64, 'a'), false, {});
    ASSERT_TRUE(s.plan.ok) << s.plan.errors[0];
    // Set by hand because this path builds the plan itself instead of going through
    // mod_runtime_initialize.
    s.initialized = true;
    const char* ids[] = {plugin};
    ASSERT_EQ(mod_runtime_activate_plugins(ids, 1), 1);
}

TEST(BuiltinPlugins, FastLoadingMultiplierAndItsFallBacks)
{
    // 6x has trailing text, 0 and -3 are not positive and 99999999999 does not fit an int, so all
    // four end at 4. With uncapped true the result is 0 although the multiplier 6 is valid.
    const struct {
        const char* multiplier;
        const char* uncapped;
        int want;
    } cases[] = {{"6", "false", 6}, {"6x", "false", 4}, {"0", "false", 4},
                 {"-3", "false", 4}, {"6", "true", 0},  {"99999999999", "false", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.multiplier) + " uncapped " + c.uncapped);
        psx_test::TempDir dir;
        put(dir.path(), "psx.enhancement.fast-loading",
            feature("fast-loading", "psx.fast-loading",
                    text_option("fast-loading", "multiplier", c.multiplier) +
                        text_option("fast-loading", "uncapped", c.uncapped)));
        // No case expects -1, so a plug-in that wrote nothing would fail the check.
        g_mod_load_wall_multiplier = -1;
        activate(dir.path(), "psx.fast-loading");
        EXPECT_EQ(g_mod_load_wall_multiplier, c.want);
        EXPECT_EQ(g_mod_load_release_frames, 0);
        mod_runtime_end_plugins();
    }
}

TEST(BuiltinPlugins, CdSpeedInstantBudgetDefaultsTo32)
{
    psx_test::TempDir dir;
    put(dir.path(), "psx.enhancement.cd-speed",
        feature("cd-speed", "psx.cd-speed", text_option("cd-speed", "instant", "true")));
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    activate(dir.path(), "psx.cd-speed");
    // Instant reading is expressed as divisor 0, with the rate taking over; no budget option is
    // given, hence the default of 32.
    EXPECT_EQ(g_mod_disc_speed_divisor, 0);
    EXPECT_EQ(g_mod_disc_instant_rate, 32);
    mod_runtime_end_plugins();

    psx_test::TempDir slow;
    put(slow.path(), "psx.enhancement.cd-speed",
        feature("cd-speed", "psx.cd-speed", text_option("cd-speed", "multiplier", "8")));
    activate(slow.path(), "psx.cd-speed");
    EXPECT_EQ(g_mod_disc_speed_divisor, 8);
    // The first half left 32 here and nothing in this test sets it again, so ending the first plan
    // or activating the second has to bring back -1.
    EXPECT_EQ(g_mod_disc_instant_rate, -1);
    mod_runtime_end_plugins();
    TarnwheelV4::mod_runtime_state() = TarnwheelV4::RuntimeMods{};
}

TEST(BuiltinPlugins, BezelWithoutArtworkSaysSoAndRamAsksFor8MiB)
{
    psx_test::TempDir dir;
    put(dir.path(), "my.bezel", feature("frame", "psx.bezel", ""));
    testing::internal::CaptureStdout();
    activate(dir.path(), "psx.bezel");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnwheel: bezel artwork enabled with no image selected\n");
    mod_runtime_end_plugins();
    // Only the registration is looked up for these two; their callbacks are not run.
    EXPECT_NE(mod_plugin_callback("psx.8mb-ram", MOD_PLUGIN_ACTIVATION), nullptr);
    EXPECT_NE(mod_plugin_callback("psx.hd-textures", MOD_PLUGIN_ACTIVATION), nullptr);
    TarnwheelV4::mod_runtime_state() = TarnwheelV4::RuntimeMods{};
}

// The plug-in only asks for the server; the next session's reset takes the
// request back, so it lasts as long as the plan that named it.
TEST(BuiltinPlugins, DebugServerAskedForUntilTheSessionReset)
{
    unsetenv("PSX_DEBUG_SERVER");
    // Clears a request left by an earlier test, so the 1 below can come only from the plug-in.
    debug_server_request(0);
    psx_test::TempDir dir;
    put(dir.path(), "my.debug", feature("tools", "psx.debug-server", ""));
    activate(dir.path(), "psx.debug-server");
    EXPECT_EQ(debug_server_requested(), 1);
    mod_runtime_end_plugins();
    reset_mod_owned_presentation();
    EXPECT_EQ(debug_server_requested(), 0);
    TarnwheelV4::mod_runtime_state() = TarnwheelV4::RuntimeMods{};
}

// An HD texture feature with no pack of its own gets the game's folder
// under the mods folder at initialisation, with its replacement and dump
// folders; a folder that cannot be made is said and the start goes on.
TEST(BuiltinPlugins, HdTexturesPackFolderMadeUnderTheModsFolder)
{
    const std::string pack = "\n[[resource]]\nfeature = \"tex\"\nid = \"pack\"\nlabel = \"P\"\nformat = \"directory\"\n";
    // The folder name keeps letters, digits, - and _ and turns the dot or space into _, so
    // SLUS-000.01 gives SLUS-000_01; an empty id gives game. The bezel case has the same pack
    // resource and still gets no folder.
    const struct {
        const char* game_id;
        const char* plugin;
        const char* stem;  // null: no folder
        bool blocked;      // the game's folder is a file
    } cases[] = {{"SLUS-000.01", "psx.hd-textures", "SLUS-000_01", false},
                 {"", "psx.hd-textures", "game", false},
                 {"A b_c", "psx.hd-textures", "A_b_c", false},
                 {"SLUS-000.01", "psx.bezel", nullptr, false},
                 {"SLUS-000.01", "psx.hd-textures", "SLUS-000_01", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.game_id) + " " + c.plugin + (c.blocked ? " blocked" : ""));
        psx_test::TempDir dir;
        const fs::path mods = dir.path() / "mods";
        put(mods, "my.textures", feature("tex", c.plugin, "") + pack);
        if (c.blocked) {
            fs::create_directories(mods / "texture-packs");
            // A plain file where the folder should be makes creating anything under that name fail
            // with the system's Not a directory.
            psx_test::write_text(mods / "texture-packs" / c.stem, "a file");
        }
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(mods, c.game_id, 0x80010000u, {}, &error)) << error;
        const std::string said = testing::internal::GetCapturedStderr();
        const TarnwheelV4::ModPackageManager& m = TarnwheelV4::mod_runtime_state().manager;
        const fs::path got = m.feature_resource_path("my.textures", "tex", "pack");
        if (!c.stem) {
            EXPECT_TRUE(got.empty()) << got;
            EXPECT_FALSE(fs::exists(mods / "texture-packs"));
            EXPECT_EQ(said, "");
        } else if (c.blocked) {
            EXPECT_EQ(said, "tarnwheel: texture pack folder: Not a directory\n");
            EXPECT_TRUE(fs::is_regular_file(mods / "texture-packs" / c.stem));
        } else {
            const fs::path want = mods / "texture-packs" / c.stem;
            EXPECT_TRUE(fs::equivalent(got, want)) << got;
            EXPECT_TRUE(fs::is_directory(want / "replacements"));
            EXPECT_TRUE(fs::is_directory(want / "dumps"));
            EXPECT_EQ(said, "");
        }
        TarnwheelV4::mod_runtime_state() = TarnwheelV4::RuntimeMods{};
    }
}

}  // namespace
