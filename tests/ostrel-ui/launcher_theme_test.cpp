// Themes by name and the per-game colour overrides of theme_game.ini.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher_theme.h"
#include "test_support.h"

namespace {

// Compares the floats exactly, which works because both sides come from the same constants or the
// same division.
bool same(const LngColor& a, const LngColor& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

TEST(LauncherTheme, ChoiceByName)
{
    // The exact spelling matters for some names: "xbox" has its own theme but "Xbox" gets the
    // default, and "PS2" falls to the PSX theme while "ps2" does not. "VB", "PsP" and "N64" match
    // in mixed or upper case. Names are compared whole, so "vbx" and "p" get the default, as does
    // null.
    struct Case {
        const char* name;
        LauncherTheme* (*builder)(LauncherTheme*);
    } cases[] = {
        {"xbox", launcher_theme_xbox},       {"Xbox", launcher_theme_default}, {"ogxbox", launcher_theme_xbox},
        {"gamecube", launcher_theme_gamecube}, {"VB", launcher_theme_vb},      {"vbx", launcher_theme_default},
        {"PsP", launcher_theme_psp},         {"cdi", launcher_theme_cdi},      {"ps2", launcher_theme_ps2},
        {"PS2", launcher_theme_psx},         {"psx", launcher_theme_psx},      {"ps1", launcher_theme_psx},
        {"dc", launcher_theme_dreamcast},    {"GBA", launcher_theme_gba},      {"nds", launcher_theme_nds},
        {"N64", launcher_theme_n64},         {"nes", launcher_theme_nes},      {"gbc", launcher_theme_gbc},
        {"gb", launcher_theme_gb},           {"genesis", launcher_theme_genesis}, {"snes", launcher_theme_default},
        {"sms", launcher_theme_default},     {"p", launcher_theme_default},    {nullptr, launcher_theme_default},
    };
    for (const Case& c : cases) {
        LauncherTheme a, b;
        launcher_theme_by_name(&a, c.name);
        c.builder(&b);
        // The comparison takes in every byte, any padding included, so it holds only when both
        // builders fill the whole struct the same way.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << (c.name ? c.name : "(null)");
    }
    LauncherTheme t;
    launcher_theme_ps2(&t);
    EXPECT_EQ(t.background_style, 1);
    EXPECT_TRUE(same(t.accent2, lng_rgba(0.18f, 0.49f, 1, 1)));  // kept from the PSX theme
    // Built over the PS2 theme left in t, so a field that the PSX builder forgot to set would keep
    // its old value and show here.
    launcher_theme_psx(&t);
    EXPECT_EQ(t.scanlines, 0);
    EXPECT_TRUE(same(t.background, lng_rgba(0.039f, 0.047f, 0.078f, 1)));
    EXPECT_TRUE(same(t.good, lng_rgba(0.275f, 0.89f, 0.608f, 1)));
}

TEST(LauncherTheme, OverrideFileRules)
{
    // Accepted lines are counted one by one, while the mask has one bit per colour: accent given
    // twice counts 2 but sets just bit 7. Keys and the section name are case-sensitive, lines
    // outside [colors] are skipped, and a comment after a value needs a space before it.
    struct Case {
        const char* text;
        int accepted;
        uint32_t mask;
    } cases[] = {
        {"accent = #FF0000\n", 0, 0},
        {"[Colors]\naccent = #FF0000\n", 0, 0},
        {"  [colors]  \naccent = #FF0000\n", 1, 1u << 7},
        {"[colors]\naccent = #F00\naccent = FF0000\naccent = #FF0000#note\n", 0, 0},
        {"[colors]\naccent = #FF0000 #note\n", 1, 1u << 7},
        {"[colors]\nAccent = #FF0000\nscanline = #000000\n", 0, 0},
        {"[colors]\naccent = #FF0000\naccent = #00FF00\n", 2, 1u << 7},
        {"[colors]\n; accent = #FF0000\nbackground = #010203 ; c\n[other]\ntext = #FFFFFF\n", 1, 1u},
    };
    for (const Case& c : cases) {
        LauncherThemeOverrides o;
        EXPECT_EQ(launcher_theme_overrides_parse(c.text, &o), c.accepted) << c.text;
        EXPECT_EQ(o.set_mask, c.mask) << c.text;
    }
    LauncherThemeOverrides o;
    // Six digits give an opaque colour and eight add alpha: 2E, 7D and FF are 46, 125 and 255, and
    // the last pair of FF000080 is 128, so alpha is 128/255.
    ASSERT_EQ(launcher_theme_overrides_parse("[colors]\naccent = #2E7DFF ; brand blue\nwarn = #FF000080\n", &o), 2);
    EXPECT_TRUE(same(o.color[7], lng_rgba(46 / 255.0f, 125 / 255.0f, 1.0f, 1.0f)));
    EXPECT_EQ(o.color[14].a, 128 / 255.0f);
    LauncherTheme t;
    launcher_theme_psx(&t);
    launcher_theme_overrides_apply(&o, &t);
    EXPECT_TRUE(same(t.accent, o.color[7]));
    EXPECT_TRUE(same(t.accent2, lng_rgba(0.18f, 0.49f, 1, 1)));
}

TEST(LauncherTheme, GameOverridesLoadOnceAndApplyToLaterThemes)
{
    psx_test::TempDir dir;
    // A file that is not there accepts no colours but still counts as loaded, so "loaded" means
    // that the load was tried, not that it found overrides.
    EXPECT_EQ(launcher_theme_load_game_overrides((dir / "missing.ini").c_str()), 0);
    EXPECT_EQ(launcher_theme_game_overrides_loaded(), 1);
    psx_test::write_text(dir / "theme_game.ini", "[colors]\ntext = #102030\n");
    EXPECT_EQ(launcher_theme_load_game_overrides((dir / "theme_game.ini").c_str()), 1);
    LauncherTheme t;
    launcher_theme_for_game(&t, nullptr);
    EXPECT_TRUE(same(t.text, lng_rgba(16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 1)));
    // A null path clears the stored overrides, which also keeps this test's text colour out of
    // themes built by later tests in the same process.
    EXPECT_EQ(launcher_theme_load_game_overrides(nullptr), 0);
    launcher_theme_for_game(&t, "psx");
    EXPECT_TRUE(same(t.text, lng_rgba(0.91f, 0.925f, 0.961f, 1)));
}

// A file in place of theme_game.ini that is not one, or too large to be
// one, is said in one line and read as empty: no overrides, no wait.
TEST(LauncherTheme, ARefusedOverrideFileSaysWhichAndWhy)
{
    psx_test::TempDir dir;
    const std::filesystem::path folder = dir / "d.ini", fifo = dir / "f.ini", huge = dir / "h.ini";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream f(huge);
        // The file starts with a valid override, so reading just its beginning would return 1 and
        // not the 0 expected below.
        f << "[colors]\ntext = #102030\n";
    }
    // Growing the file by resizing lets the file system leave a hole instead of writing data; 600
    // << 20 is the 629145600 that the message must name.
    std::filesystem::resize_file(huge, 600u << 20);
    const struct {
        std::filesystem::path path;
        std::string why;
    } cases[] = {
        {folder, folder.string() + " is a directory"},
        {fifo, fifo.string() + " is not a regular file (a FIFO)"},
        {huge, huge.string() + " is 629145600 bytes, over the limit of 65536"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_theme_load_game_overrides(c.path.c_str()), 0) << c.path;
        // Comparing the entire output, not searching in it, also proves that a single line is
        // printed for each refused file.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[launcher] theme overrides not read: " + c.why + "\n");
    }
}

}  // namespace
