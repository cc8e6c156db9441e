// The launcher exchange's pure parts and the player settings pages: value
// mappings both ways, the console presets of the game record, and the
// settings features that write settings.toml (read back by tomllib).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher_console_profiles.h"
#include "frame/present_cadence.h"
#include "frame/sw_present.h"
#include "machine/psx_crash.h"
#include "startup/launcher_handoff.h"
#include "startup/launcher_netplay.h"
#include "startup/netplay_session.h"
#include "startup/player_switches.h"
#include "startup/session_state.h"
#include "startup/launcher_value_map.h"
#include "startup/player_settings_provider.h"
#include "startup/player_startup_settings.h"
#include "test_support.h"
#include "user_settings.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// Four kinds of claim are checked here: trimming keeps case, normalizing trims and lowers it, a
// mouse is matched as a whole word, and a device text maps to a source number that depends on
// which devices the launcher can show.
TEST(LauncherValueMap, DeviceTextsAndSources)
{
    // The padding covers space, tab, vertical tab, carriage return, newline and form feed. A trim
    // that knew just blanks and tabs would fail here, and the capital M must survive because
    // lowering case is the job of normalize_launcher_device.
    EXPECT_EQ(trim_launcher_device("\t\v Mouse \r\n\f"), "Mouse");
    EXPECT_EQ(normalize_launcher_device(" GunCon "), "guncon");
    EXPECT_TRUE(launcher_device_is_mouse(" MOUSE "));
    // The match is on the whole word. A prefix match would take "mouse2" for a mouse.
    EXPECT_FALSE(launcher_device_is_mouse("mouse2"));
    // The two flags say whether the launcher shows a mouse and a light gun. The same " Mouse "
    // gives 3 when a mouse is shown and 0 when it is not. Blank text and "NONE" give 0, "keyboard"
    // gives 1, and an unrecognised text such as a controller id gives 2.
    struct Case {
        const char* device;
        bool mouse, gun;
        int source;
    } cases[] = {
        {" Mouse ", true, true, 3}, {" Mouse ", false, true, 0}, {"GunCon", true, false, 0}, {"guncon", true, true, 4},
        {"keyboard", false, false, 1}, {"03000000de2800000", true, true, 2}, {"\n", true, true, 0}, {"NONE", true, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_source_from_device(c.device, c.mouse, c.gun), c.source) << c.device << c.mouse << c.gun;
}

// The way back needs the previous device text as well as the source, since one source number can
// stand for several devices. Source 2 with " 03000000de28 " before it gives that id back, trimmed;
// with "keyboard" before it there is no id to keep, so the result is the general "gamepad".
TEST(LauncherValueMap, SourcesBackToDevices)
{
    // Out-of-range sources are settled too: -3 ends as "none", while 7 is treated like a gamepad.
    // Source 0 with "guncon" before it has two outcomes: kept when the gun is not shown, because
    // the player could not have chosen it there, and "none" when it is.
    struct Case {
        int source;
        const char* previous;
        bool mouse, gun;
        const char* device;
    } cases[] = {
        {0, "GunCon", true, false, "guncon"},      // a light gun the launcher cannot show is kept
        {0, "guncon", true, true, "none"},         // source 0 with both shown is always none
        {0, "mouse", true, true, "none"},
        {3, "mouse", false, true, "mouse"},        // likewise a mouse
        {2, " 03000000de28 ", true, true, "03000000de28"},
        {2, "keyboard", true, true, "gamepad"},
        {7, "none", true, true, "gamepad"},
        {1, "gamepad", true, true, "keyboard"},
        {4, "none", true, true, "guncon"},
        {-3, "keyboard", true, true, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_device_from_source(c.source, c.previous, c.mouse, c.gun), c.device)
            << c.source << " " << c.previous;
}

// Modes the launcher cannot show must survive a visit in which the player changes nothing. The
// first flag covers neGcon (mode 3) and the second covers mode 4. A hidden mode goes out as 1, and
// a 1 that comes back is read together with the previous mode.
TEST(LauncherValueMap, PadModesAndVsync)
{
    // neGcon without the launcher showing it goes out as analog and comes
    // back as neGcon when left there.
    EXPECT_EQ(launcher_pad_mode_to_launcher(3, false, true), 1);
    EXPECT_EQ(launcher_pad_mode_from_launcher(1, 3, false, true), 3);
    EXPECT_EQ(launcher_pad_mode_to_launcher(4, true, false), 1);
    EXPECT_EQ(launcher_pad_mode_from_launcher(1, 4, true, false), 4);
    // A real change beats the hidden mode: the player picked 2, so the earlier neGcon is dropped.
    // If just the previous mode were looked at, the choice would be lost.
    EXPECT_EQ(launcher_pad_mode_from_launcher(2, 3, false, true), 2);
    EXPECT_EQ(launcher_pad_mode_to_launcher(3, true, true), 3);
    // With the flag set, a last argument of 2 wins over everything else, and -1 there falls back
    // to the third argument, 1. With the flag clear and the same -1, the first argument, 3,
    // stands.
    EXPECT_EQ(resolve_player_mode_after_launcher(3, true, 1, 2), 2);
    EXPECT_EQ(resolve_player_mode_after_launcher(3, true, 1, -1), 1);
    EXPECT_EQ(resolve_player_mode_after_launcher(3, false, 1, -1), 3);
    // The session and the launcher number vsync differently, so both directions have a table.
    // Session 2 goes out as 4 and comes back as 2, and -1 goes out as 3 and comes back as -1. A
    // value outside the known set, such as 5, ends as 1.
    const int to[][2] = {{2, 4}, {0, 2}, {-1, 3}, {1, 1}, {5, 1}};
    for (const auto& c : to) EXPECT_EQ(psx_vsync_to_launcher(c[0]), c[1]) << c[0];
    // The second argument is 0 in all rows, so the 1 expected for the launcher values 0 and 7 is a
    // result of the mapping itself and not that argument handed back.
    const int from[][2] = {{4, 2}, {2, 0}, {3, -1}, {1, 1}, {0, 1}, {7, 1}};
    for (const auto& c : from) EXPECT_EQ(psx_vsync_from_launcher(c[0], 0), c[1]) << c[0];
}

// Building a std::string from a null pointer is undefined, and the profile code may leave record
// texts null. Turning null into a visible word lets the tables below state "no text" as an
// expected value and print it on failure.
std::string text_or_none(const char* s) { return s ? s : "(none)"; }

// Names are matched without regard to case and by alias, so "pSx" and "ps1" reach the same row as
// "PlayStation". A near miss such as "playstation 1" is not a name: the call returns 0 and leaves
// the platform text alone.
TEST(LauncherConsoleProfiles, NamesSelectTheirRows)
{
    struct Case {
        const char* name;
        int result;
        const char* theme;
        const char* platform;
        const char* noun;
    } cases[] = {
        {"PlayStation", 1, "psx", "PLAYSTATION", "Disc"},   {"pSx", 1, "psx", "PLAYSTATION", "Disc"},
        {"ps1", 1, "psx", "PLAYSTATION", "Disc"},           {"gbc", 1, "gbc", "GAME BOY COLOR", "ROM"},
        {"DMG", 1, "gb", "GAME BOY", "ROM"},
        {"playstation 1", 0, "(none)", "KEPT", "ROM"},      {"GG", 1, "(none)", "GAME GEAR", "ROM"},
        {"SMS", 1, "(none)", "MASTER SYSTEM", "ROM"},       {"smsgg", 1, "(none)", "MASTER SYSTEM", "ROM"},
        {"ds", 1, "nds", "NINTENDO DS", "ROM"},             {"dc", 1, "dreamcast", "SEGA DREAMCAST", "Disc"},
        {"md", 1, "genesis", "SEGA GENESIS", "ROM"},        {"cgb", 1, "gbc", "GAME BOY COLOR", "ROM"},
        {"Sega Saturn", 1, "saturn", "SEGA SATURN", "Disc"}, {"vita", 1, "(none)", "PLAYSTATION VITA", "Backup"},
        {"gcn", 1, "gamecube", "NINTENDO GAMECUBE", "disc image"}, {"ogxbox", 1, "xbox", "XBOX", "XBE"},
        {"virtualboy", 1, "vb", "VIRTUAL BOY", "ROM"},       {"psp", 1, "psp", "PSP", "Game / VSH"},
        {"", 0, "(none)", "KEPT", "ROM"},                    {nullptr, 0, "(none)", "KEPT", "ROM"},
    };
    // The record starts with a theme and a platform that no row holds, which tells fields that are
    // written from fields that are kept. For an unknown name the theme "old" is still cleared and
    // the noun, null at first, becomes "ROM", while "KEPT" stays. The "GG" row returns 1 yet also
    // leaves no theme.
    for (const Case& c : cases) {
        OstrelLauncherCGameInfo gi{};
        gi.theme = "old";
        gi.platform = "KEPT";
        EXPECT_EQ(launcher_profile_apply(c.name, &gi), c.result) << text_or_none(c.name);
        EXPECT_EQ(text_or_none(gi.theme), c.theme) << text_or_none(c.name);
        EXPECT_EQ(text_or_none(gi.platform), c.platform) << text_or_none(c.name);
        EXPECT_EQ(text_or_none(gi.rom_noun), c.noun) << text_or_none(c.name);
    }
    // A null record is refused with 0 even for a name that has a row, so callers may pass one
    // without a crash.
    EXPECT_EQ(launcher_profile_apply("psx", nullptr), 0);
}

// A row writes the fields it names, zeros included, and leaves the others as they were. Applying a
// second row on top of the first is therefore not the same as starting from an empty record.
TEST(LauncherConsoleProfiles, FieldsWrittenAndKept)
{
    OstrelLauncherCGameInfo gi{};
    gi.num_players = 7;  // not named by the PSX row: kept
    // Starting at 1 makes the 0 read below meaningful: it shows that the PSX row really writes a
    // zero, which an empty record could not show.
    gi.has_scanlines = 1;
    ASSERT_EQ(launcher_profile_apply("psx", &gi), 1);
    EXPECT_EQ(gi.num_players, 7);
    EXPECT_EQ(gi.has_scanlines, 0);
    EXPECT_EQ(gi.has_bios, 1);
    EXPECT_EQ(gi.has_renderer, 1);
    EXPECT_EQ(gi.has_turbo_loads, 1);
    EXPECT_EQ(gi.linear_filter_hidden, 1);
    EXPECT_EQ(gi.frame_generation_hidden, 1);
    EXPECT_EQ(gi.has_vsync, 1);
    // The PS2 row clears what the PSX row set.
    ASSERT_EQ(launcher_profile_apply("PS2", &gi), 1);
    EXPECT_EQ(gi.has_bios, 0);
    EXPECT_EQ(gi.has_renderer, 0);
    EXPECT_EQ(gi.locked_pad_mode, 1);
    // The 7 that outlived the PSX row is replaced here, because the PS2 row does name the number
    // of players.
    EXPECT_EQ(gi.num_players, 2);
    EXPECT_EQ(gi.has_vsync, 1);  // not a field of the PS2 row
    OstrelLauncherCGameInfo ds{};
    ASSERT_EQ(launcher_profile_apply("NDS", &ds), 1);
    // The count is asserted before the arrays are read, since entry 1 has a meaning only when two
    // bindings are present. EXPECT_STREQ then reads through the label pointer.
    ASSERT_EQ(ds.assist_binding_count, 2);
    EXPECT_STREQ(ds.assist_binding_labels[1], "Virtual Stylus Tap");
    EXPECT_EQ(ds.assist_default_key_bind[0], 43);
    EXPECT_EQ(ds.assist_default_pad_bind[0], 109);
    EXPECT_EQ(ds.assist_default_pad_bind[1], 1);
}

// A mod runtime table with five features of its own.
int g_mod_sets = 0;
int mod_count(void*) { return 5; }
// The record is filled before the index is judged, so an index outside 0 to 4 still writes an id
// and reports failure through the return value. Callers must look at the result and not at the
// contents of out.
int mod_get(void*, int index, OstrelLauncherCModFeature* out)
{
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "mod%d", index);
    std::snprintf(out->package_id, sizeof out->package_id, "game.mod");
    return index >= 0 && index < 5;
}
int mod_option(void*, const char*, const char*, int, OstrelLauncherCModOption*) { return 0; }
// The comma expression counts the call and then returns 1 for success. The count is how a test
// sees that a set for another package really reached this table.
int mod_set(void*, const char*, const char*, const char*, const char*) { return ++g_mod_sets, 1; }
int mod_enable(void*, const char*, const char*, int) { return 1; }
// A text of its own makes it plain whose error is shown when the settings pages and the mod
// runtime share one last_error call.
const char* mod_error(void*) { return "mod runtime says hi"; }

// The table is zeroed first, so ctx and feature_choice_get stay null. The settings pages are still
// added to such a table, which means the choice slot is not among those they insist on.
OstrelLauncherCModProvider mod_table()
{
    OstrelLauncherCModProvider p{};
    p.feature_count = mod_count;
    p.feature_get = mod_get;
    p.feature_option_get = mod_option;
    p.feature_set_option = mod_set;
    p.feature_enable = mod_enable;
    p.last_error = mod_error;
    return p;
}

class PlayerSettingsPages : public ::testing::Test {
protected:
    // The file exists before the store is told its path, and the provider is asked for last, once
    // both the store and the mod table are ready. The table is a member because the provider
    // forwards calls to it for the whole test; a local one would be gone when SetUp returns.
    void SetUp() override
    {
        file_ = dir_.path() / "settings.toml";
        psx_test::write_text(file_, "[audio]\nvolume = 40\n\n[video]\nbloom = 0.5\n");
        player_settings_configure(file_, player_settings_baseline(false, false, false, 180, dir_.path()));
        mods_ = mod_table();
        p_ = player_settings_provider(&mods_);
    }
    // The expression is pasted into a small Python program in which d is the parsed file. Several
    // values joined by commas come back separated by blanks, and print adds a newline, so expected
    // texts must end in "\n". A separate parser also catches output that just our own reader would
    // accept.
    std::string toml(const std::string& expr)
    {
        return psx_test::run({PSX_PYTHON, "-c",
                              "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); print(" + expr + ")",
                              file_.string()})
            .output;
    }
    // This gives the raw bytes, unlike toml(), which sees parsed values. Comparing them proves
    // that a refused change did not even alter layout or blank lines.
    std::string text() const
    {
        const auto b = psx_test::read_file(file_);
        return std::string(b.begin(), b.end());
    }
    psx_test::TempDir dir_;
    fs::path file_;
    OstrelLauncherCModProvider mods_;
    // Points at a table that the fixture does not own, so nothing frees it.
    const OstrelLauncherCModProvider* p_ = nullptr;
};

// The wrapped table counts both sides: five mod features at indexes 0 to 4 and three pages at 5 to
// 7, eight in all. Mod indexes keep their place, so index 4 must still be "mod4".
TEST_F(PlayerSettingsPages, ThreePagesFollowTheModFeatures)
{
    ASSERT_NE(p_, &mods_);
    EXPECT_EQ(p_->feature_count(p_->ctx), 8);
    OstrelLauncherCModFeature f;
    ASSERT_TRUE(p_->feature_get(p_->ctx, 4, &f));
    EXPECT_STREQ(f.id, "mod4");
    const char* ids[] = {"general", "display", "pgxp"};
    const int counts[] = {15, 29, 4};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(p_->feature_get(p_->ctx, 5 + i, &f)) << i;
        EXPECT_STREQ(f.id, ids[i]);
        EXPECT_STREQ(f.package_id, "psx.runtime.settings");
        EXPECT_EQ(f.option_count, counts[i]) << ids[i];
        EXPECT_EQ(f.enabled, 1);
    }
    // Eight is the first index past the pages, and it must be refused rather than passed on to the
    // mod table.
    EXPECT_FALSE(p_->feature_get(p_->ctx, 8, &f));
    // A table lacking a feature slot gets no pages.
    OstrelLauncherCModProvider partial = mod_table();
    partial.feature_enable = nullptr;
    // The same pointer comes back, so a caller can hand on the result without asking whether pages
    // were added.
    EXPECT_EQ(player_settings_provider(&partial), &partial);
}

TEST_F(PlayerSettingsPages, OptionsAndChoices)
{
    OstrelLauncherCModOption o;
    int bloom = -1;
    // Going through all 29 options finds the bloom row by its id, so the test does not depend on
    // the order of the page. It also proves that no index inside the advertised count is refused;
    // index 29 is the first that is.
    for (int i = 0; i < 29; ++i) {
        ASSERT_TRUE(p_->feature_option_get(p_->ctx, "psx.runtime.settings", "display", i, &o)) << i;
        if (std::strcmp(o.id, "video.bloom") == 0) bloom = i;
    }
    EXPECT_FALSE(p_->feature_option_get(p_->ctx, "psx.runtime.settings", "display", 29, &o));
    ASSERT_GE(bloom, 0);
    ASSERT_TRUE(p_->feature_option_get(p_->ctx, "psx.runtime.settings", "display", bloom, &o));
    EXPECT_EQ(o.type, OSTREL_MOD_OPTION_TEXT);  // a number is offered as text
    EXPECT_STREQ(o.value, "0.5");               // the file wins over the baseline
    EXPECT_STREQ(o.description,
                 "Saved to [video] bloom. Applies next launch. Explicit command-line/environment overrides win.");
    // A resolution floor is offered as text with its own hint.
    bool floor_seen = false;
    for (int i = 0; i < 29; ++i)
        if (p_->feature_option_get(p_->ctx, "psx.runtime.settings", "display", i, &o) &&
            std::strcmp(o.id, "video.dynamic_resolution_min") == 0) {
            floor_seen = true;
            EXPECT_EQ(o.type, OSTREL_MOD_OPTION_TEXT);
            EXPECT_STREQ(o.group, "Automatic resolution");
            // Looking for a part of the text keeps the test on the join between the general
            // sentence and the hint of this setting. The words before it may change without a
            // failure here.
            EXPECT_NE(std::strstr(o.description, "overrides win. Use native,720p,1080p,4k,display,1x-32x or a fixed "
                                                 "height."),
                      nullptr)
                << o.description;
        }
    EXPECT_TRUE(floor_seen);
    OstrelLauncherCModChoice c;
    // This option has 42 choices, indexes 0 to 41. Index 42 is refused, 0 is the entry that leaves
    // the matter to the game, and 41 is "auto".
    EXPECT_FALSE(p_->feature_choice_get(p_->ctx, "psx.runtime.settings", "display", "video.internal_resolution", 42, &c));
    ASSERT_TRUE(p_->feature_choice_get(p_->ctx, "psx.runtime.settings", "display", "video.internal_resolution", 0, &c));
    EXPECT_STREQ(c.value, "default");
    EXPECT_STREQ(c.label, "Game default");
    ASSERT_TRUE(p_->feature_choice_get(p_->ctx, "psx.runtime.settings", "display", "video.internal_resolution", 41, &c));
    EXPECT_STREQ(c.value, "auto");
    EXPECT_STREQ(c.label, "Auto");
    ASSERT_TRUE(p_->feature_choice_get(p_->ctx, "psx.runtime.settings", "display", "video.texture_filtering", 2, &c));
    EXPECT_STREQ(c.label, "Stable 3D (OpenGL)");
    // Bloom is offered as text, so it has no list of choices and even index 0 is refused.
    EXPECT_FALSE(p_->feature_choice_get(p_->ctx, "psx.runtime.settings", "display", "video.bloom", 0, &c));
}

// Each accepted set is on disk when the call returns; there is no separate save step. A refused
// one leaves a message behind and the file exactly as it was.
TEST_F(PlayerSettingsPages, SetWritesAtOnceAndRefusesWhatIsNotValid)
{
    // Taken once before the loop, so a change made by any of the refused sets would show at that
    // row and at those after it.
    const std::string before = text();
    // The rows fail for different reasons: a number just past the accepted 16, a known option
    // asked for under the wrong page, an id that does not exist, and a word that is not a choice.
    // All end in the same message.
    struct Bad {
        const char* feature;
        const char* option;
        const char* value;
    } bad[] = {{"display", "video.anisotropic_filtering", "17"},
               {"display", "audio.buffer_ms", "100"},  // a General row under Display
               {"display", "video.no_such", "1"},
               {"display", "video.dithering", "maybe"}};
    for (const Bad& b : bad) {
        EXPECT_FALSE(p_->feature_set_option(p_->ctx, "psx.runtime.settings", b.feature, b.option, b.value)) << b.option;
        EXPECT_STREQ(p_->last_error(p_->ctx), "That setting value is not valid.");
        EXPECT_EQ(text(), before);
    }
    ASSERT_TRUE(p_->feature_set_option(p_->ctx, "psx.runtime.settings", "display", "video.anisotropic_filtering", "16"));
    ASSERT_TRUE(p_->feature_set_option(p_->ctx, "psx.runtime.settings", "general", "video.fast_boot", "true"));
    // The error of this store is cleared by a good set: the mod runtime's shows.
    EXPECT_STREQ(p_->last_error(p_->ctx), "mod runtime says hi");
    // The two values from the fixture, volume and bloom, must still be there beside the new ones.
    // The capital in "True" shows that fast_boot was written as a TOML boolean, since a string
    // would print as "true".
    EXPECT_EQ(toml("d['video']['anisotropic_filtering'], d['video']['fast_boot'], d['audio']['volume'], "
                   "d['video']['bloom']"),
              "16 True 40 0.5\n")
        << text();
    OstrelLauncherCModOption o;
    // The new value must also be seen through the provider itself. If the pages kept showing an
    // older copy, the launcher would offer a stale value although the file is right.
    bool seen = false;
    for (int i = 0; i < 29 && !seen; ++i)
        if (p_->feature_option_get(p_->ctx, "psx.runtime.settings", "display", i, &o) &&
            std::strcmp(o.id, "video.anisotropic_filtering") == 0)
            seen = std::strcmp(o.value, "16") == 0;
    EXPECT_TRUE(seen);
    // Other packages go to the mod runtime; the pages cannot be switched off.
    const int sets = g_mod_sets;
    EXPECT_TRUE(p_->feature_set_option(p_->ctx, "game.mod", "mod1", "x", "1"));
    EXPECT_EQ(g_mod_sets, sets + 1);
    // Switching a page off is refused, while switching it on succeeds and changes nothing, as
    // pages report themselves enabled.
    EXPECT_FALSE(p_->feature_enable(p_->ctx, "psx.runtime.settings", "display", 0));
    EXPECT_TRUE(p_->feature_enable(p_->ctx, "psx.runtime.settings", "display", 1));
}

// The file is damaged after SetUp has configured the store with a good one. A set must therefore
// look at the file again at that moment; relying on what was read earlier would replace the
// player's damaged text and lose whatever could still be rescued from it.
TEST_F(PlayerSettingsPages, BrokenFileIsNeverOverwritten)
{
    psx_test::write_text(file_, "[video\nbroken");
    const std::string before = text();
    EXPECT_FALSE(p_->feature_set_option(p_->ctx, "psx.runtime.settings", "display", "video.bloom", "1"));
    // The message differs from the one for a bad value, which shows that the file and not the
    // value "1" was the cause.
    EXPECT_STREQ(p_->last_error(p_->ctx), "Settings file changed and is invalid. Fix it before saving.");
    EXPECT_EQ(text(), before);
}

// With no mod table the pages start at index 0 instead of 5. The error text is empty rather than
// null, so it can be shown as it is, and a set for another package fails because there is nothing
// to forward it to.
TEST_F(PlayerSettingsPages, StandAloneWithoutModRuntime)
{
    const OstrelLauncherCModProvider* alone = player_settings_provider(nullptr);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->feature_count(alone->ctx), 3);
    OstrelLauncherCModFeature f;
    ASSERT_TRUE(alone->feature_get(alone->ctx, 0, &f));
    EXPECT_STREQ(f.id, "general");
    EXPECT_STREQ(alone->last_error(alone->ctx), "");
    EXPECT_FALSE(alone->feature_set_option(alone->ctx, "game.mod", "mod1", "x", "1"));
}

// A launcher whose pages change settings while it runs, then Play.
int pages_window(const char*, OstrelLauncherCSettings*, const OstrelLauncherCGameInfo* gi, const char*, const char*,
                 char*, size_t)
{
    // The pages reach the launcher through the game record. The settings record is left untouched
    // here, so what ends up in the file came through the provider alone.
    const OstrelLauncherCModProvider* p = gi->mods;
    // Without a provider the window gives up with a code other than 0, the answer for Play, and
    // the file check in the test then fails because neither value was written.
    if (!p || !p->feature_set_option) return 5;
    p->feature_set_option(p->ctx, "psx.runtime.settings", "display", "video.dithering", "fine");
    p->feature_set_option(p->ctx, "psx.runtime.settings", "general", "controller.mouse_capture", "true");
    return 0;
}

// Two writers touch the same file: the pages while the window is open, and the exchange when it
// stores the answers afterwards. The second must build on the file as it is now; writing back a
// copy read before the window opened would lose both page changes.
TEST(LauncherExchange, PageChangesSurviveTheLaunchSave)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir.path() / "settings.toml", "[audio]\nvolume = 30\n");
    StartCommandLine cl;
    StartValues v;
    v.player_mode[0] = 3;        // neGcon survives a launcher left alone
    v.player_deadzone[1] = 6554;  // 20 %
    launcher_handoff_set_window(&pages_window);
    const std::string argv0 = (dir.path() / "tarnwheel").string();
    // A negative status means go on and start the game. A zero is what a closed launcher gives, as
    // the language test shows.
    EXPECT_LT(launcher_handoff_run_in(cl, v, argv0.c_str(), dir.path()), 0);
    // The window hook is shared by the process, so it is taken out again before the checks. Left
    // in place, it would answer for a later test.
    launcher_handoff_set_window(nullptr);
    const auto r = psx_test::run({PSX_PYTHON, "-c",
                                  "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
                                  "print(d['video']['dithering'], d['controller']['mouse_capture'], "
                                  "d['audio']['volume'])",
                                  (dir.path() / "settings.toml").string()});
    EXPECT_EQ(r.output, "fine True 30\n");
    EXPECT_EQ(v.player_mode[0], 3);
    // The launcher works in whole percent, so a round trip can lose a little: 6554 is shown as 20,
    // and 20 * 32767 / 100 is 6553 in whole numbers.
    EXPECT_EQ(v.player_deadzone[1], 20 * 32767 / 100);
    // Without a --bios and no choice the session gets the built-in BIOS.
    EXPECT_FALSE(cl.bios_explicit);
    EXPECT_EQ(cl.bios_path, "bios/OpenBIOS.BIN");
}

// What the record held when handed over, and the player's answers.
OstrelLauncherCSettings g_handed;
std::string g_record;  // what the game record offered
int record_window(const char*, OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo* gi, const char*,
                  const char*, char*, size_t)
{
    // The copy is taken before the answers below are written into the same record, otherwise the
    // test would compare the handed-over values with its own answers.
    g_handed = *io;
    char text[256];
    // The interesting parts of the game record become one line of text while the record is at
    // hand, so the test needs no pointers into it after the window closes. A missing label list
    // prints as "-" instead of being read.
    std::snprintf(text, sizeof text, "%s|%s|renderers=%d:%s|vrr=%d|interp=%d|players=%d|turbo=%d|assist=%d/%d",
                  gi->theme, gi->rom_noun, gi->num_renderers, gi->renderer_labels ? gi->renderer_labels[1] : "-",
                  gi->has_vsync_vrr, gi->has_frame_interp, gi->num_players, gi->has_turbo_loads,
                  gi->assist_binding_count, gi->assist_fast_forward_divisor);
    g_record = text;
    io->aspect_index = 2;                     // 21:9
    io->vsync = 4;                            // VRR
    io->assist_fast_forward_multiplier = 25;  // 2.5x
    io->assist_pad_bind[3] = 99999999;        // not a binding: back to none
    io->frame_interp = 1;                     // stored, but off for the session
    io->deadzone[0] = 50;
    io->pad_mode[1] = 2;
    io->player_src[1] = 2;
    std::snprintf(io->player_gamepad_guid[1], sizeof io->player_gamepad_guid[1], "%s", "030000005e040000");
    io->memcard_enabled[1] = -1;
    return 0;
}

// The test follows each field both ways: the session values set here, the record the window
// received, and then the session and the file after the answers. Values that differ between the
// two sides are chosen on purpose, such as blanks around a device name.
TEST(LauncherExchange, RecordFieldByField)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir.path() / "settings.toml", "[video]\nwindow_width = 1280\n");
    StartCommandLine cl;
    StartValues v;
    v.player_device[0] = " Pad-GUID-1 ";
    v.player_mode[0] = 4;  // analog hold
    v.player_deadzone[0] = 3277;
    v.memcard2_enabled = false;
    v.memcard_dir = dir.path() / "cards";
    v.game_players = 2;
    // The window width of the session, 1000, and the 1280 in the file are different things. The
    // first gives the scale, 1000 / 320 = 3, and the second is handed over unchanged as
    // window_width.
    g_video_win_w = 1000;
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_video_vsync = -1;
    launcher_handoff_set_window(&record_window);
    const std::string argv0 = (dir.path() / "tarnwheel").string();
    EXPECT_LT(launcher_handoff_run_in(cl, v, argv0.c_str(), dir.path()), 0);
    launcher_handoff_set_window(nullptr);
    EXPECT_EQ(g_record, "psx|Disc|renderers=2:OpenGL (Recommended)|vrr=1|interp=0|players=2|turbo=0|assist=4/10");  // the hand-off offers no turbo loads
    const OstrelLauncherCSettings& h = g_handed;
    EXPECT_EQ(h.output_method, 2);
    EXPECT_EQ(h.window_scale, 3);  // 1000 / 320
    EXPECT_EQ(h.widescreen, 1);
    EXPECT_EQ(h.aspect_index, 1);
    EXPECT_EQ(h.enable_audio, 1);
    EXPECT_EQ(h.audio_freq, 44100);
    EXPECT_EQ(h.vsync, 3);           // adaptive
    EXPECT_EQ(h.deadzone[0], 10);    // percent, rounded
    EXPECT_EQ(h.pad_mode[0], 4);     // this launcher shows analog hold
    EXPECT_EQ(h.player_src[0], 2);
    EXPECT_STREQ(h.player_gamepad_guid[0], "Pad-GUID-1");
    EXPECT_EQ(h.memcard_enabled[1], -1);
    // The path is filled in although the second card is off, so the launcher has a card to show
    // when the player turns it on.
    EXPECT_EQ(std::string(h.memcard_path[1]), (dir.path() / "cards" / "card2.mcd").string());
    EXPECT_EQ(h.window_width, 1280);
    // Taken back: the session and settings.toml.
    EXPECT_EQ(g_video_vsync, 2);
    // The file stores the player's wish as True while the session keeps 0, so the two must not be
    // derived from each other.
    EXPECT_EQ(g_frame_interpolation, 0);
    EXPECT_EQ(v.player_device[1], "030000005e040000");
    EXPECT_EQ(v.player_mode[1], 2);
    // The answer of 50 percent becomes 1638350 / 100 = 16383 raw units, and the file holds that
    // raw number too, not the percent.
    EXPECT_EQ(v.player_deadzone[0], 50 * 32767 / 100);
    EXPECT_FALSE(v.memcard2_enabled);
    const auto r = psx_test::run({PSX_PYTHON, "-c",
                                  "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); v=d['video']; "
                                  "h=d['hotkeys']; print(v['aspect_ratio'], v['vsync'], v['frame_interpolation'], "
                                  "h['fast_forward_speed'], h['fast_forward_toggle_pad'], "
                                  "d['controller']['p1_deadzone'], d['controller']['p2_device'])",
                                  (dir.path() / "settings.toml").string()});
    // The speed of 25 is stored as 2.5 because the record offers a divisor of 10. The 0 after it
    // is the impossible pad binding turned back to none.
    EXPECT_EQ(r.output, "21:9 vrr True 2.5 0 16383 030000005e040000\n");
}

// The sources are tried in order, and a count below 2 does not settle the matter: one player with
// a limit of 3 seats gives 3. Then the local seat must fit, so slot 2 needs 3 seats. The cap comes
// last, which is why slot 5 asks for 6 and still gets 3.
TEST(LauncherNetplay, SlotCount)
{
    struct Case {
        int players, max_slots, local_slot, fallback, cap, slots;
    } cases[] = {
        {4, 8, 0, 1, 3, 3},   // the cap wins
        {2, 8, 0, 1, 3, 2},   // the lobby's count first
        {1, 3, 0, 1, 3, 3},   // then its seat limit
        {0, 1, 0, 2, 2, 2},   // then the game's players
        {0, 0, 0, 1, 3, 2},   // never fewer than 2
        {2, 0, 2, 1, 3, 3},   // room for the local seat
        {2, 0, 5, 1, 3, 3},
        {-5, -1, -3, -9, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ae_np_session_slot_count(c.players, c.max_slots, c.local_slot, c.fallback, c.cap), c.slots)
            << c.players << " " << c.max_slots << " " << c.local_slot << " " << c.fallback << " " << c.cap;
}

// A match record in which every number is acceptable, so a test can change one field and know that
// any complaint is about that field. The odd values have a use: force_input_relay is 7 to show
// that it is reduced to 1.
OstrelLauncherCNetplayLaunch lobby_launch()
{
    OstrelLauncherCNetplayLaunch l{};
    l.enabled = 1;
    l.local_slot = 1;
    l.input_player = -1;
    std::snprintf(l.bind_hostport, sizeof l.bind_hostport, "0.0.0.0:7001");
    std::snprintf(l.peer_hostport, sizeof l.peer_hostport, "203.0.113.9:7002");
    l.session_id = 0xDEADBEEF;
    l.input_delay = 3;
    l.input_prediction = 6;
    l.max_slots = 4;
    l.player_count = 0;
    l.occupied_mask = 0x3;
    l.force_input_relay = 7;
    l.rollback = 1;
    l.is_spectator = 0;
    l.spectator_wire_slot = 5;
    l.host_spectates = 1;
    l.slot_port_valid = 1;
    // The ports run backwards, 8 for slot 0 down to 0 for slot 8, so a copy that is shifted or
    // uses the index itself is noticed at either end.
    for (int i = 0; i < 9; ++i) l.slot_port[i] = 8 - i;
    l.transport_host = 1;  // this build's lobby record is never ok: no hub
    return l;
}

TEST(LauncherNetplay, ConfigFromTheLaunchRecord)
{
    const OstrelLauncherCNetplayLaunch l = lobby_launch();
    PsxNetplayConfig c;
    // The configuration must hold its defaults before the fill, because the fill leaves in place
    // what the record does not carry or what it refuses.
    psx_netplay_config_defaults(&c);
    c.transport = 2;  // not carried by the record: kept
    launcher_netplay_fill(l, 2, c);
    EXPECT_EQ(c.enabled, 1);
    EXPECT_EQ(c.local_slot, 1);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.session_id, 0xDEADBEEFu);
    EXPECT_EQ(c.input_delay, 3);
    EXPECT_EQ(c.input_prediction, 6);
    EXPECT_EQ(c.occupied_mask, 0x3u);
    EXPECT_EQ(c.force_input_relay, 1);
    EXPECT_EQ(c.transport_host, 1);
    EXPECT_EQ(c.transport_ice_hub, 0);
    EXPECT_EQ(c.rollback, 1);
    EXPECT_EQ(c.spectator, 0);
    EXPECT_EQ(c.spectator_wire_slot, 5);
    EXPECT_EQ(c.host_spectates, 1);
    EXPECT_EQ(c.port_map_valid, 1);
    EXPECT_EQ(c.port_of_slot[0], 8);
    EXPECT_EQ(c.port_of_slot[8], 0);
    EXPECT_EQ(c.slot_count, 3);    // 4 seats, capped at 3 with the host watching
    EXPECT_EQ(c.player_count, 3);  // none given: the seats
    EXPECT_EQ(c.transport, 2);
    EXPECT_STREQ(c.bind_hostport, "0.0.0.0:7001");
    EXPECT_STREQ(c.peer_hostport, "203.0.113.9:7002");

    // No port map: every slot unmapped. A host:port without its terminator
    // is cut to 63 bytes.
    OstrelLauncherCNetplayLaunch m = lobby_launch();
    m.slot_port_valid = 0;
    m.host_spectates = 0;
    m.player_count = 2;
    // The whole field is filled, terminator included, so a copy that looks for the end of the
    // string would run past it into the next field.
    std::memset(m.peer_hostport, 'p', sizeof m.peer_hostport);
    // The same configuration is filled a second time on purpose. It still holds the ports 8 to 0
    // of the first match, so finding -1 everywhere proves that an old map is cleared and not just
    // left alone.
    launcher_netplay_fill(m, 1, c);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c.port_of_slot[i], -1) << i;
    EXPECT_EQ(c.slot_count, 2);
    EXPECT_EQ(c.player_count, 2);
    EXPECT_EQ(std::string(c.peer_hostport), std::string(63, 'p'));
    EXPECT_EQ(ae_np_launch_is_ice_hub(m), 0);
}

// The lobby server is a network peer: a number outside what --net-slot,
// --net-delay, PSX_NET_PREDICTION and the others accept keeps the field's
// value, told in one line; the edges themselves are taken.
TEST(LauncherNetplay, NumbersOutOfRangeKeepTheirValue)
{
    struct Case {
        const char* field;
        // The setters and getters are plain function pointers, which the lambdas below can become
        // because they capture nothing. That lets one table cover fields of different types.
        void (*set)(OstrelLauncherCNetplayLaunch&, int64_t);
        // Sixty-four bits hold both the negative numbers and the mask 0xFFFFFFFF without a change
        // of sign; each setter narrows the value to its own field.
        int64_t value;
        int (*got)(const PsxNetplayConfig&);
        int64_t want;  // the value taken, or the default kept
        bool told;
    };
    auto slot = [](OstrelLauncherCNetplayLaunch& l, int64_t v) { l.local_slot = int(v); };
    auto wire = [](OstrelLauncherCNetplayLaunch& l, int64_t v) { l.spectator_wire_slot = int(v); };
    auto player = [](OstrelLauncherCNetplayLaunch& l, int64_t v) { l.input_player = int(v); };
    auto delay = [](OstrelLauncherCNetplayLaunch& l, int64_t v) { l.input_delay = int(v); };
    auto pred = [](OstrelLauncherCNetplayLaunch& l, int64_t v) { l.input_prediction = int(v); };
    auto count = [](OstrelLauncherCNetplayLaunch& l, int64_t v) { l.player_count = int(v); };
    auto mask = [](OstrelLauncherCNetplayLaunch& l, int64_t v) { l.occupied_mask = uint32_t(v); };
    auto port0 = [](OstrelLauncherCNetplayLaunch& l, int64_t v) { l.slot_port[0] = int(v); };
    auto port8 = [](OstrelLauncherCNetplayLaunch& l, int64_t v) { l.slot_port[8] = int(v); };
    auto g_slot = [](const PsxNetplayConfig& c) { return c.local_slot; };
    auto g_wire = [](const PsxNetplayConfig& c) { return c.spectator_wire_slot; };
    auto g_player = [](const PsxNetplayConfig& c) { return c.input_player; };
    auto g_delay = [](const PsxNetplayConfig& c) { return c.input_delay; };
    auto g_pred = [](const PsxNetplayConfig& c) { return c.input_prediction; };
    auto g_count = [](const PsxNetplayConfig& c) { return c.player_count; };
    auto g_mask = [](const PsxNetplayConfig& c) { return int(c.occupied_mask); };
    auto g_port0 = [](const PsxNetplayConfig& c) { return c.port_of_slot[0]; };
    auto g_port8 = [](const PsxNetplayConfig& c) { return c.port_of_slot[8]; };
    // The rows sit at the edges and one step past them. An input delay of 60 is taken, and 61
    // leaves the default of 2. A mask may use nine bits, one for each slot from 0 to 8, so 0x1FF
    // passes and 0x200 does not. A refused player count falls back to the seats: 4 in the record,
    // capped at 3.
    const Case cases[] = {
        {"local_slot", slot, 8, g_slot, 8, false},
        {"local_slot", slot, 9, g_slot, 0, true},
        {"local_slot", slot, -1, g_slot, 0, true},
        {"local_slot", slot, INT32_MAX, g_slot, 0, true},
        {"spectator_wire_slot", wire, 9, g_wire, 0, true},
        {"spectator_wire_slot", wire, -3, g_wire, 0, true},
        {"input_player", player, -1, g_player, -1, false},
        {"input_player", player, 8, g_player, 8, false},
        {"input_player", player, -2, g_player, -1, true},
        {"input_player", player, 9, g_player, -1, true},
        {"input_delay", delay, 0, g_delay, 0, false},
        {"input_delay", delay, 60, g_delay, 60, false},
        {"input_delay", delay, 61, g_delay, 2, true},
        {"input_delay", delay, -1, g_delay, 2, true},
        {"input_prediction", pred, 2, g_pred, 2, false},
        {"input_prediction", pred, 16, g_pred, 16, false},
        {"input_prediction", pred, 1, g_pred, 4, true},
        {"input_prediction", pred, 17, g_pred, 4, true},
        {"player_count", count, 9, g_count, 9, false},
        {"player_count", count, 10, g_count, 3, true},   // kept none: the seats
        {"player_count", count, -5, g_count, 3, true},
        {"occupied_mask", mask, 0x1FF, g_mask, 0x1FF, false},
        {"occupied_mask", mask, 0x200, g_mask, 0, true},
        {"occupied_mask", mask, 0xFFFFFFFFu, g_mask, 0, true},
        {"slot_port[0]", port0, -1, g_port0, -1, false},
        {"slot_port[0]", port0, 65535, g_port0, 65535, false},
        {"slot_port[0]", port0, 65536, g_port0, -1, true},
        {"slot_port[8]", port8, -2, g_port8, -1, true},
    };
    for (const Case& c : cases) {
        OstrelLauncherCNetplayLaunch l = lobby_launch();
        c.set(l, c.value);
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        // The capture surrounds just the fill, so the line count below is not disturbed by other
        // output.
        testing::internal::CaptureStderr();
        launcher_netplay_fill(l, 2, cfg);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.got(cfg), c.want) << c.field << " = " << c.value;
        if (c.told) {
            // The blank after the field name makes the match exact, and the newline count that
            // follows shows that one bad number leads to one line.
            EXPECT_NE(told.find(std::string("tarnwheel: launcher netplay ") + c.field + " "), std::string::npos)
                << c.field << " = " << c.value << ": " << told;
            EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        } else {
            EXPECT_EQ(told, "") << c.field << " = " << c.value;
        }
        // A refused number does not call off the match, and the seat count stays within 2 to 3 in
        // every row. Even local slot 8, which would need 9 seats, is held to 3.
        EXPECT_EQ(cfg.enabled, 1);
        EXPECT_GE(cfg.slot_count, 2);
        EXPECT_LE(cfg.slot_count, 3);
    }
}

// A launcher that answers with a set-up match, a language and the result.
OstrelLauncherCNetplayLaunch g_np_answer;
// The marker has to lie outside the answers under test: -1 is itself one of the bad indexes the
// test sends, so it could not also mean "leave it".
int g_language_answer = -9;  // -9: left as handed over
int g_result_answer = 0;
int g_language_handed = -1;
int answer_window(const char*, OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo*, const char*, const char*,
                  char*, size_t)
{
    // The index is noted first, since the next line may replace it in the same record.
    g_language_handed = io->language_index;
    if (g_language_answer != -9) io->language_index = g_language_answer;
    io->netplay_launch = g_np_answer;
    return g_result_answer;
}

// Input and outcome of one launch together. A test sets v before run_answer, which changes cl and
// v in place and fills in the printed text and the status.
struct AnswerRun {
    StartCommandLine cl;
    StartValues v;
    std::string stdout_text;
    int status = 0;
};

// The answers come from the globals above, so a caller sets those first. Standard output is
// captured around the hand-off alone, and the window hook is removed at the end so that no other
// test meets it.
void run_answer(const fs::path& dir, AnswerRun& r)
{
    launcher_handoff_set_window(&answer_window);
    const std::string argv0 = (dir / "tarnwheel").string();
    testing::internal::CaptureStdout();
    r.status = launcher_handoff_run_in(r.cl, r.v, argv0.c_str(), dir);
    r.stdout_text = testing::internal::GetCapturedStdout();
    launcher_handoff_set_window(nullptr);
}

// A missing table or key prints "-", which keeps "nothing was stored" apart from an empty answer
// caused by a file that could not be opened.
std::string settings_language(const fs::path& dir)
{
    return psx_test::run({PSX_PYTHON, "-c",
                          "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
                          "print(d.get('localization', {}).get('language', '-'))",
                          (dir / "settings.toml").string()})
        .output;
}

TEST(LauncherExchange, LanguageIndexBothWays)
{
    using Lang = RuntimeConfig::LanguageOption;
    // The string is split because a hex escape takes all hex digits that follow it: written in one
    // piece, the "a" of "ais" would be read as part of the escape.
    const std::vector<Lang> three = {{"en", "English"}, {"fr", "Fran\xc3\xa7" "ais"}, {"de", "Deutsch"}};
    const std::vector<Lang> twice = {{"ja", "Japanese"}, {"fr", "French"}, {"fr", "French (alt)"}};
    // The first row leaves the index alone and "fr" is stored all the same, so showing the list is
    // enough to write the language. An index of 3 or -1 for a list of three changes neither the
    // session nor the file.
    struct Case {
        const std::vector<Lang>* options;
        const char* resolved;
        int handed;
        int answer;
        const char* language;  // in force after a launch
        const char* stored;    // settings.toml's [localization] language
    } cases[] = {
        {&three, "fr", 1, -9, "fr", "fr\n"},
        {&three, "de", 2, 0, "en", "en\n"},
        {&three, "xx", 0, 2, "de", "de\n"},  // an unknown code is shown as the first
        {&twice, "fr", 1, -9, "fr", "fr\n"},  // the first match
        {&three, "fr", 1, 3, "fr", "-\n"},    // past the list: not taken
        {&three, "fr", 1, -1, "fr", "-\n"},
        {nullptr, "fr", 0, 0, "fr", "-\n"},   // no list: nothing to choose
    };
    const std::vector<Lang> none;
    for (const Case& c : cases) {
        psx_test::TempDir dir;
        AnswerRun r;
        r.v.lang_menu_options = c.options ? *c.options : none;
        r.v.resolved_language = c.resolved;
        // The answers are globals and keep what an earlier test left in them, so each row sets all
        // three before it runs.
        g_np_answer = OstrelLauncherCNetplayLaunch{};
        g_language_answer = c.answer;
        g_result_answer = 0;
        run_answer(dir.path(), r);
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(g_language_handed, c.handed) << c.resolved << " " << c.answer;
        EXPECT_EQ(r.v.resolved_language, c.language) << c.resolved << " " << c.answer;
        EXPECT_EQ(settings_language(dir.path()), c.stored) << c.resolved << " " << c.answer;
    }
    // A quit stores the choice too, for the next start.
    psx_test::TempDir dir;
    AnswerRun r;
    r.v.lang_menu_options = three;
    g_language_answer = 2;
    // A result of 1 is a closed launcher: the status is 0, so the program ends instead of starting
    // the game, and the reason is noted under its own name.
    g_result_answer = 1;
    run_answer(dir.path(), r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(settings_language(dir.path()), "de\n");
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "launcher_closed");
    // Put back to their resting values, since later tests use the same window without setting the
    // language or the result themselves.
    g_language_answer = -9;
    g_result_answer = 0;
}

// This goes through the whole hand-off rather than calling launcher_netplay_fill directly, so it
// also covers the lobby mark and the line printed for the player.
TEST(LauncherExchange, NetplayLaunchFillsTheSession)
{
    psx_test::TempDir dir;
    AnswerRun r;
    r.v.game_players = 2;
    g_np_answer = lobby_launch();
    // Cleared first, so that the mark found afterwards must have been set by this launch.
    g_netplay_from_lobby = false;
    run_answer(dir.path(), r);
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(r.cl.net_cfg.enabled, 1);
    EXPECT_EQ(r.cl.net_cfg.local_slot, 1);
    EXPECT_EQ(r.cl.net_cfg.slot_count, 3);
    EXPECT_STREQ(r.cl.net_cfg.peer_hostport, "203.0.113.9:7002");
    EXPECT_TRUE(g_netplay_from_lobby);  // no lobby hand-off is active in this build
    // The session number is printed in decimal: 3735928559 is the 0xDEADBEEF of the record. The
    // mask is printed in hex, and slots=3 is the seat count after the cap, not the 4 of the
    // record.
    EXPECT_NE(r.stdout_text.find("tarnwheel: launcher netplay slot=1 slots=3 mask=0x3 bind=0.0.0.0:7001 "
                                 "peer=203.0.113.9:7002 session=3735928559\n"),
              std::string::npos)
        << r.stdout_text;

    // A launch without a match clears the lobby mark; a quit leaves the
    // configuration alone.
    struct Case {
        int result;
        bool enabled;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        psx_test::TempDir d;
        AnswerRun q;
        g_np_answer = lobby_launch();
        g_np_answer.enabled = c.enabled ? 1 : 0;
        g_result_answer = c.result;
        g_netplay_from_lobby = true;
        run_answer(d.path(), q);
        EXPECT_EQ(q.cl.net_cfg.enabled, 0) << c.result;
        EXPECT_EQ(q.stdout_text.find("launcher netplay"), std::string::npos) << c.result;
        // The mark is checked just for a launch; what a quit does with it is left open here.
        if (c.result == 0) {
            EXPECT_FALSE(g_netplay_from_lobby);
        }
    }
    g_result_answer = 0;
    g_np_answer = OstrelLauncherCNetplayLaunch{};
    g_netplay_from_lobby = false;
}

// The environment is applied over the stored value, but a text that is not a number, a zero or a
// scale past 8 is ignored and the earlier value stands. So "1.5" with "2.25" gives 2.25, while
// "1.5" with "9" stays at 1.5.
TEST(LauncherExchange, ProjectionScaleFromSettingsThenEnvironment)
{
    struct Case {
        const char* stored;  // [video] fov_scale, or null for none
        const char* env;     // PSX_GTE_FOV_SCALE, or null when unset
        double scale;
    } cases[] = {
        {"1.5", nullptr, 1.5}, {"1.5", "2.25", 2.25}, {"1.5", "nine", 1.5}, {"1.5", "9", 1.5},
        {nullptr, "0.5", 0.5}, {"20.0", nullptr, 1.0},  // a stored scale past 8 is not used
        {"1.5", "0", 1.5},
    };
    for (const Case& c : cases) {
        psx_test::TempDir dir;
        psx_test::write_text(dir.path() / "settings.toml",
                             c.stored ? "[video]\nfov_scale = " + std::string(c.stored) + "\n" : std::string());
        // The environment belongs to the whole process, so a row without a value must remove the
        // variable. Otherwise the row before it, or the shell that started the tests, would decide
        // the result.
        if (c.env) setenv("PSX_GTE_FOV_SCALE", c.env, 1);
        else unsetenv("PSX_GTE_FOV_SCALE");
        // Reset for each row, because a refused value leaves the scale as it was; the row with
        // 20.0 expects exactly this 1.0.
        g_fov_scale = 1.0;
        AnswerRun r;
        g_np_answer = OstrelLauncherCNetplayLaunch{};
        run_answer(dir.path(), r);
        EXPECT_DOUBLE_EQ(g_fov_scale, c.scale) << (c.stored ? c.stored : "-") << " " << (c.env ? c.env : "-");
    }
    unsetenv("PSX_GTE_FOV_SCALE");
    g_fov_scale = 1.0;
}

// The launcher's choice of one controller among several of a kind.
int g_src_answer[2];
int g_instance_answer[2];
int instance_window(const char*, OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo*, const char*,
                    const char*, char*, size_t)
{
    for (int p = 0; p < 2; ++p) {
        // The session held 9 for both players, yet the window must see 0: an instance from before
        // is not carried into the launcher.
        EXPECT_EQ(io->player_gamepad_instance[p], 0u) << "handed over as any";
        io->player_src[p] = g_src_answer[p];
        io->player_gamepad_instance[p] = (uint32_t)g_instance_answer[p];
    }
    return 0;
}

// An instance number makes sense for source 2 alone and becomes 0 for the rest. Source 7 is worth
// noting: the device mapping treats it as a gamepad, but its instance 4 is dropped all the same.
TEST(LauncherExchange, GamepadInstanceOnlyForAGamepad)
{
    struct Case {
        int src, instance;
        unsigned kept;
    } cases[] = {{2, 3, 3}, {2, 0, 0}, {1, 3, 0}, {0, 2, 0}, {3, 5, 0}, {7, 4, 0}};
    for (const Case& c : cases) {
        psx_test::TempDir dir;
        StartCommandLine cl;
        StartValues v;
        // Starting from 9, a value no row answers with, shows that the 0 for a keyboard or a mouse
        // is really written and not left over.
        v.player_instance[0] = v.player_instance[1] = 9;
        g_src_answer[0] = c.src;
        g_instance_answer[0] = c.instance;
        // The second player gives the same good answer in every row, so a wrong source for the
        // first one must not spill over to the second.
        g_src_answer[1] = 2;
        g_instance_answer[1] = 1;
        launcher_handoff_set_window(&instance_window);
        const std::string argv0 = (dir.path() / "tarnwheel").string();
        EXPECT_LT(launcher_handoff_run_in(cl, v, argv0.c_str(), dir.path()), 0);
        launcher_handoff_set_window(nullptr);
        EXPECT_EQ(v.player_instance[0], c.kept) << c.src << " " << c.instance;
        EXPECT_EQ(v.player_instance[1], 1u);
    }
}

// What one hand-over showed, and the aspect the launcher answers with
// (-1: left as handed).
OstrelLauncherCSettings g_shown;
int g_aspect_answer = -1;
int shown_window(const char*, OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo*, const char*, const char*,
                 char*, size_t)
{
    // Copied before the aspect is replaced, so the test sees what was handed over and not its own
    // answer.
    g_shown = *io;
    if (g_aspect_answer >= 0) io->aspect_index = g_aspect_answer;
    return 0;
}

// Each row joins several limits. The scale is the width divided by 320 and held within 1 to 4:
// 2000 gives 6 and becomes 4, 300 gives 0 and becomes 1. The deadzone loses its fraction on the
// way back: 3277 is shown as 10 percent, and 10 * 32767 / 100 is 3276.
TEST(LauncherExchange, EdgeValuesBothWays)
{
    // The shown columns are what the window received, the last two what came back. A renderer of
    // -1 or 3 is not known and is shown as 1, just like Vulkan when it is not offered. Aspects are
    // compared as ratios, so 7:3 counts as 21:9, while 8:3 matches neither wide form and falls to
    // 4:3.
    struct Case {
        int win_w;
        int renderer;
        bool vulkan;
        int aspect_num, aspect_den;
        int deadzone;
        int aspect_answer;
        int scale, renderer_shown, aspect_shown, deadzone_shown;
        int deadzone_back;
        const char* aspect_stored;
    } cases[] = {
        {2000, 2, false, 21, 9, 3277, -1, 4, 1, 2, 10, 3276, "21:9"},  // Vulkan not offered: OpenGL
        {300, 2, true, 16, 9, 3277, 7, 1, 2, 1, 10, 3276, "4:3"},      // an unknown aspect comes back 4:3
        {640, -1, true, 4, 3, 0, 1, 2, 1, 0, 0, 0, "16:9"},
        {1280, 0, false, 7, 3, 32767, -1, 4, 0, 2, 100, 32767, "21:9"},  // 7:3 is 21:9 too
        {960, 3, true, 8, 3, 16384, -1, 3, 1, 0, 50, 16383, "4:3"},        // 8:3 is neither
    };
    for (const Case& c : cases) {
        psx_test::TempDir dir;
        StartCommandLine cl;
        StartValues v;
        g_video_win_w = c.win_w;
        v.video_renderer = c.renderer;
        v.vulkan_offered = c.vulkan;
        g_video_aspect_num = c.aspect_num;
        g_video_aspect_den = c.aspect_den;
        v.player_deadzone[0] = c.deadzone;
        g_aspect_answer = c.aspect_answer;
        launcher_handoff_set_window(&shown_window);
        const std::string argv0 = (dir.path() / "tarnwheel").string();
        EXPECT_LT(launcher_handoff_run_in(cl, v, argv0.c_str(), dir.path()), 0);
        launcher_handoff_set_window(nullptr);
        // The widths differ from row to row, so the width alone tells which row failed.
        const std::string at = std::to_string(c.win_w);
        EXPECT_EQ(g_shown.window_scale, c.scale) << at;
        EXPECT_EQ(g_shown.renderer, c.renderer_shown) << at;
        EXPECT_EQ(g_shown.aspect_index, c.aspect_shown) << at;
        EXPECT_EQ(g_shown.deadzone[0], c.deadzone_shown) << at;
        EXPECT_EQ(v.player_deadzone[0], c.deadzone_back) << at;
        const auto r = psx_test::run({PSX_PYTHON, "-c",
                                      "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
                                      "print(d['video']['aspect_ratio'])",
                                      (dir.path() / "settings.toml").string()});
        EXPECT_EQ(r.output, std::string(c.aspect_stored) + "\n") << at;
    }
    // These globals outlive the test, and the exchange itself changes the aspect, so they are set
    // back to a plain 640 wide 4:3 picture.
    g_aspect_answer = -1;
    g_video_win_w = 640;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
}

// The multitap answer, and what the game description then holds.
int g_multitap_analog_answer = 0;
int multitap_window(const char*, OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo*, const char*,
                    const char*, char*, size_t)
{
    io->multitap_enabled = 1;
    io->multitap_analog = g_multitap_analog_answer;
    return 0;
}

// The answer goes to two places: the session and the game's own description file. With forced
// digital pads the session gets false whatever the player chose, and the file must not learn that,
// or the forced setting would replace the game's own value for good.
TEST(LauncherExchange, MultitapAnalogAndTheGameDescription)
{
    struct Case {
        bool force_digital;
        int answer;
        bool analog;
        const char* described;  // [controller] multitap_analog afterwards
    } cases[] = {
        {false, 0, false, "False"},
        {false, 5, true, "True"},
        {true, 1, false, "True"},  // forced digital: the description is not touched
    };
    for (const Case& c : cases) {
        psx_test::TempDir dir;
        const fs::path game = dir.path() / "game.toml";
        // The description begins with true, so the first row's False can come just from a write.
        // The name is read back as well, to see that rewriting one key keeps the others.
        const std::string text = "[game]\nname = \"Morvane\"\n\n[controller]\nmultitap_analog = true\n";
        psx_test::write_text(game, text);
        StartCommandLine cl;
        StartValues v;
        v.game_config_path = game;
        v.game_players = 4;
        g_force_digital_pads = c.force_digital ? 1 : 0;
        g_multitap_analog_answer = c.answer;
        launcher_handoff_set_window(&multitap_window);
        const std::string argv0 = (dir.path() / "tarnwheel").string();
        EXPECT_LT(launcher_handoff_run_in(cl, v, argv0.c_str(), dir.path()), 0);
        launcher_handoff_set_window(nullptr);
        // Cleared before the checks, so the flag is off again for other tests even when one of the
        // expectations below fails.
        g_force_digital_pads = 0;
        EXPECT_TRUE(v.multitap_enabled);
        EXPECT_EQ(v.multitap_analog, c.analog) << c.force_digital << c.answer;
        const auto r = psx_test::run({PSX_PYTHON, "-c",
                                      "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
                                      "print(d['controller']['multitap_analog'], d['game']['name'])",
                                      game.string()});
        EXPECT_EQ(r.output, std::string(c.described) + " Morvane\n") << c.force_digital << c.answer;
        // For the forced case equal values are not enough: the bytes must match too, which shows
        // that the layout of the file did not change either.
        if (c.force_digital) {
            const auto bytes = psx_test::read_file(game);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
        }
    }
}

}  // namespace
