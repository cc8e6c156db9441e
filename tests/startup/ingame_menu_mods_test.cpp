// The in-game menu's mod changes end to end: posted through the menu host's
// table, served by the host's pause service into the real settings sink,
// and found in the mod state file (read back by Python's tomllib, its
// recorded digest against hashlib) and in the running plug-in's live
// option callback. Refused changes leave the file and the plug-in alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/host_pause.h"
#include "machine/psx_run_flags.h"
#include "mods/mod_commit.h"
#include "mods/mod_host_services.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_services.h"
#include "startup/ingame_menu_host.h"
#include "startup/ingame_menu_settings.h"
#include "startup/launcher_mod_provider.h"
#include "test_support.h"

namespace fs = std::filesystem;
using TarnwheelV4::mod_runtime_state;

namespace {

// What the running plug-in was told, and whether it takes the value live.
std::vector<std::string> g_told;
int tint_option_changed(const char* option, const char* value)
{
    g_told.push_back(std::string(option) + "=" + value);
    return std::string(value) != "9";  // 9 only after a restart
}
int hud_option_changed(const char* option, const char* value)
{
    g_told.push_back(std::string("hud ") + option + "=" + value);
    return 1;
}

void write_package(const fs::path& mods, const std::string& id, const std::string& body)
{
    fs::create_directories(mods / "installed" / id / "1.0.0");
    psx_test::write_text(mods / "installed" / id / "1.0.0" / "manifest.toml",
                         "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                             "\"\n\n[[target]]\ngame_id = \"*\"\n" + body);
}

const char kFeatures[] =
    "\n[[feature]]\nid = \"wide\"\nname = \"Wide\"\ndefault_enabled = false\n"
    "\n[[feature]]\nid = \"tint\"\nname = \"Tint\"\ndefault_enabled = false\n"
    "\n[[option]]\nfeature = \"wide\"\nid = \"zoom\"\nlabel = \"Zoom\"\ntype = \"integer\"\n"
    "min = 0\nmax = 100\nstep = 5\ndefault = 10\n"
    "\n[[option]]\nfeature = \"tint\"\nid = \"strength\"\nlabel = \"Strength\"\ntype = \"integer\"\n"
    "min = 0\nmax = 10\nstep = 1\ndefault = 3\n"
    "\n[[plugin]]\nfeature = \"tint\"\nid = \"menu.test.tint\"\n"
    // A heads-up display only the host's screen shows.
    "\n[[feature]]\nid = \"hud\"\nname = \"HUD\"\ndefault_enabled = false\n"
    "\n[[option]]\nfeature = \"hud\"\nid = \"size\"\nlabel = \"Size\"\ntype = \"integer\"\n"
    "min = 1\nmax = 4\nstep = 1\ndefault = 1\n"
    "\n[[plugin]]\nfeature = \"hud\"\nid = \"menu.test.hud\"\nnetplay = \"host_only\"\n"
    // Host-only too, but its plug-in never listens for option changes.
    "\n[[feature]]\nid = \"mark\"\nname = \"Mark\"\ndefault_enabled = false\n"
    "\n[[option]]\nfeature = \"mark\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
    "min = 1\nmax = 4\nstep = 1\ndefault = 1\n"
    "\n[[plugin]]\nfeature = \"mark\"\nid = \"menu.test.mark\"\nnetplay = \"host_only\"\n";

std::string python(const std::vector<std::string>& args, const std::string& code)
{
    std::vector<std::string> argv = {PSX_PYTHON, "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    const psx_test::RunResult r = psx_test::run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The feature entries of the state file as (package, feature, enabled,
// values) and the enabled legacy packages, as Python prints them.
std::string selection_of(const fs::path& file)
{
    return python({file.string()},
                  "import sys, tomllib\nd = tomllib.load(open(sys.argv[1], 'rb'))\n"
                  "print(sorted((f['package_id'], f['id'], f['enabled'], f.get('values', {})) "
                  "for f in d.get('feature', [])), "
                  "sorted(p['id'] for p in d.get('package', []) if p.get('enabled')))");
}

std::string sha256_of(const fs::path& file)
{
    return python({file.string()},
                  "import sys, hashlib\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())");
}

std::string live_value(const char* package, const char* feature, const char* option)
{
    char out[64];
    return psx_mod_option_value(package, feature, option, out, sizeof out) ? std::string(out) : std::string("-");
}

class MenuMods : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered =
            psx_mod_register_activation_plugin("menu.test.tint", [] {}) == 1 &&
            psx_mod_register_option_changed_plugin("menu.test.tint", tint_option_changed) == 1 &&
            psx_mod_register_activation_plugin("menu.test.hud", [] {}) == 1 &&
            psx_mod_register_activation_plugin("menu.test.mark", [] {}) == 1 &&
            psx_mod_register_option_changed_plugin("menu.test.hud", hud_option_changed) == 1;
        ASSERT_TRUE(registered);
        host_pause_reset();
        mh_reset();
        mods_ = dir_.path() / "mods";
        write_package(mods_, "menu.pack", kFeatures);
        write_package(mods_, "menu.old", "");
        std::string error;
        ASSERT_TRUE(TarnwheelV4::mod_runtime_initialize(mods_, "SLUS_000.01", 0x80010000u, {}, &error)) << error;
        launcher_mod_provider_register();
        ingame_menu_settings_install(dir_.path());
        // The tint plug-in runs in the session the menu is opened over.
        ASSERT_EQ(psx_mod_feature_enable("menu.pack", "tint", 1), 1) << mod_runtime_state().error;
        ASSERT_EQ(psx_mod_feature_enable("menu.pack", "hud", 1), 1) << mod_runtime_state().error;
        disc_ = dir_.path() / "game.iso";
        psx_test::write_file(disc_, std::vector<uint8_t>(2048 * 32, 0x5A));
        ASSERT_TRUE(TarnwheelV4::mod_runtime_commit(disc_, &error, true)) << error;
        ASSERT_EQ(psx_mod_feature_active("menu.pack", "tint"), 1);
        g_told.clear();
    }
    void TearDown() override
    {
        g_psx_netplay_running = 0;
        mh_refresh_snapshot();
        host_pause_set_settings_sink(nullptr);
        host_pause_reset();
    }
    // The pause service's pass as the host frame runs it; what it printed
    // on standard error.
    std::string serve()
    {
        psx_host_menu_set_enabled(1);
        testing::internal::CaptureStderr();
        host_pause_service();
        return testing::internal::GetCapturedStderr();
    }
    fs::path state() const { return mods_ / "state.toml"; }
    void expect_recorded()
    {
        const auto& files = mod_runtime_state().loaded_catalog;
        const auto it = files.find(state());
        ASSERT_NE(it, files.end()) << "no record of the state file";
        EXPECT_EQ(it->second, "sha256:" + sha256_of(state()));
    }
    psx_test::TempDir dir_;
    fs::path mods_, disc_;
};

}  // namespace

TEST_F(MenuMods, ChangesReachTheStateFileAndTheRunningPlugin)
{
    struct Post {
        const char *package, *feature, *option, *value;
        int answer;  // the menu host's: 1 applied live, 0 after a restart
    } posts[] = {
        {"menu.pack", "wide", nullptr, "true", 0},
        {"menu.pack", "wide", "zoom", "25", 0},       // no running plug-in listens
        {"menu.pack", "tint", "strength", "7", 1},    // its plug-in runs
        {"menu.pack", "tint", "strength", "11", 1},   // above the maximum: refused when served
        {"menu.pack", "wide", "zoom", "13", 0},       // off the step grid: refused when served
        {"menu.old", "legacy", nullptr, "true", 0},   // a legacy feature switches its package
    };
    for (const Post& p : posts)
        EXPECT_EQ(g_menu_host.mod_set(p.package, p.feature, p.option, p.value), p.answer)
            << p.package << "/" << p.feature << " " << (p.option ? p.option : "") << "=" << p.value;
    EXPECT_TRUE(g_told.empty()) << "applied before the service";
    const std::string err = serve();

    EXPECT_EQ(selection_of(state()),
              "[('menu.pack', 'hud', True, {}), ('menu.pack', 'tint', True, {'strength': '7'}), "
              "('menu.pack', 'wide', True, {'zoom': '25'})] ['menu.old']");
    expect_recorded();
    EXPECT_EQ(g_told, (std::vector<std::string>{"strength=7"})) << "a refused value reached the plug-in";
    EXPECT_EQ(live_value("menu.pack", "tint", "strength"), "7");
    EXPECT_EQ(psx_mod_feature_active("menu.pack", "wide"), 0) << "a switch waits for the next start";
    EXPECT_NE(err.find("tarnwheel: in-game menu: mod option menu.pack/tint strength not set: "), std::string::npos)
        << err;
    EXPECT_NE(err.find("tarnwheel: in-game menu: mod option menu.pack/wide zoom not set: "), std::string::npos) << err;
}

TEST_F(MenuMods, SwitchesAndRefusals)
{
    ASSERT_EQ(g_menu_host.mod_set("menu.pack", "wide", nullptr, "true"), 0);
    serve();
    ASSERT_EQ(selection_of(state()),
              "[('menu.pack', 'hud', True, {}), ('menu.pack', 'tint', True, {}), ('menu.pack', 'wide', True, {})] "
              "[]");
    // The feature entries after each switch, hud (on since the start) first.
    auto entries = [](bool tint, bool wide) {
        return std::string("[('menu.pack', 'hud', True, {}), ('menu.pack', 'tint', ") + (tint ? "True" : "False") +
               ", {}), ('menu.pack', 'wide', " + (wide ? "True" : "False") + ", {})] []";
    };
    struct Case {
        const char *feature, *value;
        std::string selection;  // afterwards
        const char* complaint;  // on standard error, or null
    } cases[] = {
        // Only "true" switches a feature on.
        {"wide", "yes", entries(true, false), nullptr},
        {"wide", "true", entries(true, true), nullptr},
        {"tint", "false", entries(false, true), nullptr},
        {"none", "true", entries(false, true),
         "tarnwheel: in-game menu: mod menu.pack/none not switched on: unknown package feature"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> before = psx_test::read_file(state());
        ASSERT_EQ(g_menu_host.mod_set("menu.pack", c.feature, nullptr, c.value), 0);
        const std::string err = serve();
        EXPECT_EQ(selection_of(state()), c.selection) << c.feature << "=" << c.value;
        if (c.complaint) {
            EXPECT_NE(err.find(c.complaint), std::string::npos) << err;
            EXPECT_EQ(psx_test::read_file(state()), before) << "a refusal changed the file";
        } else {
            EXPECT_EQ(err, "") << c.feature << "=" << c.value;
        }
        expect_recorded();
    }
    // Switching the running feature off leaves its plug-in running.
    EXPECT_EQ(psx_mod_feature_active("menu.pack", "tint"), 1);
}

TEST_F(MenuMods, AValueNoPluginTakesIsStoredButNotLive)
{
    ASSERT_EQ(g_menu_host.mod_set("menu.pack", "tint", "strength", "9"), 1);
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(g_told, (std::vector<std::string>{"strength=9"}));
    EXPECT_EQ(selection_of(state()),
              "[('menu.pack', 'hud', True, {}), ('menu.pack', 'tint', True, {'strength': '9'})] []");
    EXPECT_EQ(live_value("menu.pack", "tint", "strength"), "3") << "the running plan keeps its value";
}

TEST_F(MenuMods, AStateFileThatCannotBeWrittenIsSaidOnce)
{
    fs::remove(state());
    fs::create_directories(state() / "blocked");
    ASSERT_EQ(g_menu_host.mod_set("menu.pack", "wide", nullptr, "true"), 0);
    const std::string err = serve();
    EXPECT_NE(err.find("tarnwheel: in-game menu: mod menu.pack/wide not switched on: "), std::string::npos) << err;
    EXPECT_NE(err.find("tarnwheel: mods: could not save state.toml: "), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(state() / "blocked"));
}

TEST_F(MenuMods, DuringAMatchOnlyHostOnlyLiveOptionsPass)
{
    ASSERT_EQ(psx_mod_feature_enable("menu.pack", "mark", 1), 1) << mod_runtime_state().error;
    std::string error;
    ASSERT_TRUE(TarnwheelV4::mod_runtime_commit(disc_, &error, true)) << error;
    g_psx_netplay_running = 1;
    mh_refresh_snapshot();
    struct Post {
        const char *feature, *option, *value;
        int answer;
    } posts[] = {
        {"hud", nullptr, "false", 0},      // a switch changes the peers' game
        {"tint", "strength", "5", 0},      // its plug-in runs for every player
        {"wide", "zoom", "20", 0},         // no running plug-in takes it live
        {"mark", "n", "2", 0},             // host-only, but not taken live
        {"hud", "size", "3", 1},           // the host's own screen only
    };
    for (const Post& p : posts)
        EXPECT_EQ(g_menu_host.mod_set("menu.pack", p.feature, p.option, p.value), p.answer) << p.feature;
    EXPECT_EQ(serve(), "");
    EXPECT_EQ(g_told, (std::vector<std::string>{"hud size=3"})) << "only the allowed change was posted";
    EXPECT_EQ(live_value("menu.pack", "hud", "size"), "3");
    EXPECT_EQ(selection_of(state()),
              "[('menu.pack', 'hud', True, {'size': '3'}), ('menu.pack', 'mark', True, {}), "
              "('menu.pack', 'tint', True, {})] []");
}
