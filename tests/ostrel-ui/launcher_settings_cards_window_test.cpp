// Settings cards and the footer in the real launcher window on a private
// Xvfb with Mesa's llvmpipe. What the window shows is read back from the
// draw data Dear ImGui handed to OpenGL: every glyph quad is matched to its
// font atlas glyph, so the test sees the drawn text, not our own strings.
// The managed soundtrack's preview names the chosen soundtrack, the
// installed pack music, or a remembered one no longer installed; a host
// controls record hides the "Skip launcher on boot" switch and shows the
// "Enable sound" row; an enabled mod feature that needs vertical sync off
// locks the VSync row and names itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "game_pages.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_i18n.h"
#include "launcher_model.h"
#include "launcher_pick.h"
#include "launcher_script.h"
#include "launcher_drawn_text.h"
#include "launcher_test_display.h"
#include "test_support.h"

namespace {

launcher_test::Display* g_display;

using launcher_test::click_on;
using launcher_test::DrawnGlyph;
using launcher_test::squeezed;

std::string g_frame_text;  // the last drawn frame's glyphs
std::vector<DrawnGlyph> g_frame_glyphs;
int g_frames = 0;

// Labels whose last drawing in the frame stands on a filled shape in the
// style's Header colour: the mark of a selected entry in a list.
std::vector<std::string> g_watch;
std::string g_rom_full;  // the model's game image on the last frame
std::vector<std::string> g_lit;
int g_view = -1;  // the model's view, the built-in picker and the name modal on the last frame
bool g_import_modal = false;
std::string g_picker_title, g_picker_directory;

bool inside(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c)
{
    const auto side = [](ImVec2 p, ImVec2 q, ImVec2 r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); };
    const float d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

bool on_header(ImVec2 p)
{
    const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; d && l < d->CmdListsCount; ++l) {
        const ImDrawList* dl = d->CmdLists[l];
        const auto plain = [&](const ImDrawVert& v) { return v.col == header && v.uv.x == white.x && v.uv.y == white.y; };
        for (int i = 0; i + 2 < dl->IdxBuffer.Size; i += 3) {
            const ImDrawVert &a = dl->VtxBuffer[dl->IdxBuffer[i]], &b = dl->VtxBuffer[dl->IdxBuffer[i + 1]],
                             &c = dl->VtxBuffer[dl->IdxBuffer[i + 2]];
            if (plain(a) && plain(b) && plain(c) && inside(p, a.pos, b.pos, c.pos)) return true;
        }
    }
    return false;
}

void frame_hook(void*, void* model, void*, unsigned phase)
{
    if (!model || phase != 1) return;
    const LauncherModel* lm = static_cast<LauncherModel*>(model);
    g_rom_full = lm->rom_full;
    g_view = lm->view;
    g_import_modal = lm->content_import_open != 0;
    g_picker_title = g_picker.active ? g_picker.title : "";
    g_picker_directory = g_picker.active ? g_picker.directory : "";
    g_frame_text = launcher_test::drawn_glyphs(&g_frame_glyphs);
    g_lit.clear();
    std::string all;
    for (const DrawnGlyph& g : g_frame_glyphs) all += g.c;
    for (const std::string& w : g_watch) {
        const size_t at = all.rfind(squeezed(w.c_str()));
        if (at != std::string::npos && on_header(g_frame_glyphs[at].centre)) g_lit.push_back(w);
    }
    ++g_frames;
}

// The managed soundtrack provider: two installed choices and the id the
// host remembers.
std::string g_selected;
std::string g_picked = "(none)";
int music_count(void*) { return 2; }
int music_get(void*, int index, OstrelLauncherCMusicChoice* out)
{
    static const char* const ids[2] = {"orchestral", "chiptune"};
    static const char* const names[2] = {"Orchestral Suite", "Chiptune Mix"};
    if (index < 0 || index > 1) return 0;
    std::snprintf(out->id, sizeof out->id, "%s", ids[index]);
    std::snprintf(out->name, sizeof out->name, "%s", names[index]);
    return 1;
}
const char* music_selected(void*) { return g_selected.c_str(); }
void music_select(void*, const char* id) { g_picked = id; }
const OstrelLauncherCMusicProvider kMusic = {nullptr, music_count, music_get, music_selected, music_select,
                                             "Soundtracks from your installed music packs.", nullptr, nullptr};

// A mod provider of one enabled feature that needs vertical sync off.
int vsync_mod_count(void*) { return 1; }
int vsync_mod_get(void*, int index, OstrelLauncherCModFeature* out)
{
    if (index != 0) return 0;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "pacing");
    std::snprintf(out->package_id, sizeof out->package_id, "game.pacing");
    std::snprintf(out->name, sizeof out->name, "Frame Pacing");
    out->enabled = 1;
    out->forces_vsync_off = 1;
    return 1;
}
const OstrelLauncherCModProvider* g_mods = nullptr;

// Custom content of three types: the music folder and pack imports the
// soundtrack names, and an unrelated one.
int content_type_count(void*) { return 3; }
int content_type_get(void*, int index, OstrelLauncherCCustomContentType* out)
{
    static const char* const ids[3] = {"music-folder", "music-pack", "texture-pack"};
    if (index < 0 || index > 2) return 0;
    std::snprintf(out->id, sizeof out->id, "%s", ids[index]);
    std::snprintf(out->label, sizeof out->label, "%s", ids[index]);
    out->directory = index != 1;
    return 1;
}
const OstrelLauncherCCustomContentProvider* g_content = nullptr;

// The imports the provider was asked for: type, source and name.
std::vector<std::vector<std::string>> g_imports;
int content_import_start(void*, const char* type, const char* source, const char*, const char* name)
{
    g_imports.push_back({type, source, name});
    return 1;
}
int content_entry_count(void*) { return 0; }
int content_entry_get(void*, int, OstrelLauncherCCustomContentEntry*) { return 0; }
int content_import_status(void*, OstrelLauncherCCustomContentStatus* st)
{
    *st = OstrelLauncherCCustomContentStatus{};
    return 1;
}

const OstrelLauncherCMusicProvider* g_music_override = nullptr;

int run_launcher(const std::string& script, const char* platform, const char* theme, bool music)
{
    launcher_debug_init_script("");
    setenv("LNG_SCRIPT", script.c_str(), 1);
    setenv("LNG_TEST_HIDDEN", "1", 1);
    OstrelLauncherCGameInfo g{};
    g.platform = platform;
    g.theme = theme;
    if (music) {
        g.msu1_supported = 1;
        g.managed_music = g_music_override ? g_music_override : &kMusic;
    }
    g.has_vsync = 1;
    g.mods = g_mods;
    g.custom_content = g_content;
    psx_test::TempDir t;
    const std::string config = t / "config.ini";
    g.config_path = config.c_str();
    OstrelLauncherCSettings io{};
    io.volume = 80;
    char out[1024] = "";
    g_frames = 0;
    g_frame_text.clear();
    return ostrel_launcher_run_window("settings-cards-check", &io, &g, nullptr, nullptr, out, sizeof out);
}

// Tall enough that the audio card stands beside the display card.
const char* const kSettings = "size:936x1000;view:settings;wait:4;quit";

class SettingsCardsWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!g_display) g_display = new launcher_test::Display();
    }
    void SetUp() override
    {
        ASSERT_FALSE(g_display->name().empty()) << "Xvfb did not start";
        launcher_test::use_display(*g_display);
        // Whatever language an earlier run chose, this one reads English.
        launcher_i18n_set_language("en");
        launcher_debug_install();
        ostrel_launcher_set_host_frame_hook(frame_hook, nullptr);
        game_pages_install();
    }
    void TearDown() override
    {
        game_pages_uninstall();
        ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
        ostrel_launcher_set_host_controls(nullptr);
        unsetenv("LNG_SCRIPT");
        unsetenv("LNG_TEST_HIDDEN");
    }
};

TEST_F(SettingsCardsWindow, SoundtrackPreviewNamesTheRememberedChoice)
{
    struct Case {
        const char* selected;
        const char* preview;
    } cases[] = {
        {"chiptune", "Chiptune Mix"},
        {"", "Installed pack music"},
        {"retired-pack", "Previously selected soundtrack (not installed)"},
    };
    const std::string others[] = {squeezed("Chiptune Mix"), squeezed("Installed pack music"),
                                  squeezed("Previously selected soundtrack (not installed)")};
    for (const Case& c : cases) {
        g_selected = c.selected;
        EXPECT_EQ(run_launcher(kSettings, "SUPER NINTENDO", "snes", true), 1) << c.selected;
        ASSERT_GT(g_frames, 3);
        const std::string& seen = g_frame_text;
        EXPECT_NE(seen.find(squeezed("Soundtrack")), std::string::npos) << seen;
        EXPECT_NE(seen.find(squeezed(c.preview)), std::string::npos) << c.selected << "\n" << seen;
        for (const std::string& o : others) {
            if (o != squeezed(c.preview)) {
                EXPECT_EQ(seen.find(o), std::string::npos) << c.selected << " " << o;
            }
        }
        EXPECT_NE(seen.find(squeezed("Soundtracks from your installed music packs.")), std::string::npos);
    }
    // Without the provider the card has no soundtrack row.
    EXPECT_EQ(run_launcher(kSettings, "SUPER NINTENDO", "snes", false), 1);
    EXPECT_NE(g_frame_text.find("AUDIO"), std::string::npos) << g_frame_text;
    EXPECT_EQ(g_frame_text.find(squeezed("Installed pack music")), std::string::npos);
}

TEST_F(SettingsCardsWindow, HostControlsHideTheSkipSwitchAndShowTheSoundRow)
{
    const std::string skip = squeezed("Skip launcher on boot");
    const std::string sound = squeezed("Enable sound");
    struct Case {
        bool installed;
        int hide_skip, show_audio;
        bool skip_shown, sound_shown;
    } cases[] = {
        {false, 0, 0, true, false},
        {true, 0, 0, true, false},
        {true, 1, 0, false, false},
        {true, 1, 1, false, true},
        {true, 0, 1, true, true},
    };
    for (const Case& c : cases) {
        OstrelLauncherCHostControls h{};
        h.hide_skip_launcher = c.hide_skip;
        h.show_audio_enable = c.show_audio;
        ostrel_launcher_set_host_controls(c.installed ? &h : nullptr);
        EXPECT_EQ(run_launcher("wait:4;quit", "PLAYSTATION", "psx", false), 1);
        EXPECT_EQ(g_frame_text.find(skip) != std::string::npos, c.skip_shown)
            << c.installed << c.hide_skip << "\n" << g_frame_text;
        EXPECT_EQ(run_launcher(kSettings, "SUPER NINTENDO", "snes", false), 1);
        EXPECT_EQ(g_frame_text.find(sound) != std::string::npos, c.sound_shown)
            << c.installed << c.show_audio << "\n" << g_frame_text;
        ostrel_launcher_set_host_controls(nullptr);
    }
}

TEST_F(SettingsCardsWindow, AModThatNeedsVsyncOffLocksTheVsyncRow)
{
    OstrelLauncherCModProvider mods{};
    mods.feature_count = vsync_mod_count;
    mods.feature_get = vsync_mod_get;
    const std::string note = squeezed("Off while this mod is on: Frame Pacing");
    for (bool with : {false, true}) {
        g_mods = with ? &mods : nullptr;
        EXPECT_EQ(run_launcher(kSettings, "SUPER NINTENDO", "snes", false), 1);
        EXPECT_NE(g_frame_text.find("VSync"), std::string::npos) << g_frame_text;
        EXPECT_EQ(g_frame_text.find(note) != std::string::npos, with) << g_frame_text;
    }
    g_mods = nullptr;
}

// The host's own system fields stand in for the BIOS row of the PSX System
// card: a field without a name, one whose buffer is too small to edit, and
// any past the sixteenth, are left out.
TEST_F(SettingsCardsWindow, HostFieldsReplaceTheBiosRow)
{
    static char values[18][64];
    static char tiny[1];
    static std::string labels[18];
    OstrelLauncherCHostField fields[18] = {};
    for (int i = 0; i < 18; ++i) {
        labels[i] = "Field" + std::to_string(i) + "x";
        std::snprintf(values[i], sizeof values[i], "/data/slot%d", i);
        fields[i] = OstrelLauncherCHostField{labels[i].c_str(), nullptr, values[i], 64, 0};
    }
    fields[0].label = "Save folder";
    fields[0].help = "Where the host keeps this game's saves.";
    fields[1].label = "Tiny";
    fields[1].value = tiny;
    fields[1].capacity = 1;
    fields[2].locked = 1;
    for (int i = 3; i < 15; ++i) fields[i].label = nullptr;  // unnamed: not shown, keeps the card short
    OstrelLauncherCHostControls h{};
    h.system_title = "Host storage";
    h.system_help = "Folders the host manages for this game.";
    h.fields = fields;
    h.field_count = 18;
    for (bool installed : {false, true}) {
        ostrel_launcher_set_host_controls(installed ? &h : nullptr);
        EXPECT_EQ(run_launcher(kSettings, "PLAYSTATION", "psx", false), 1);
        const std::string& seen = g_frame_text;
        const auto shown = [&](const char* text) { return seen.find(squeezed(text)) != std::string::npos; };
        EXPECT_EQ(shown("Host storage"), installed) << seen;
        EXPECT_EQ(shown("Folders the host manages for this game."), installed);
        EXPECT_EQ(shown("Where the host keeps this game's saves."), installed);
        EXPECT_EQ(shown("/data/slot0"), installed);
        EXPECT_EQ(shown("Choose folder"), installed);
        EXPECT_EQ(shown("/data/slot15"), installed);
        EXPECT_FALSE(shown("Tiny"));
        EXPECT_FALSE(shown("/data/slot16"));
        EXPECT_FALSE(shown("Field17x"));
        EXPECT_FALSE(shown("/data/slot3"));
        EXPECT_EQ(shown("OpenBIOS"), !installed) << "the BIOS row gives way to the host's fields";
    }
    ostrel_launcher_set_host_controls(nullptr);
}

// A host field reports its edit only when Enter commits it: typing alone
// changes the host's buffer and tells the host nothing; Enter tells it
// once, with the field's index, and the game path it answers becomes the
// game image.
std::vector<std::pair<int, std::string>> g_field_changes;
std::string g_field_game;
char g_field_values[2][64];
const char* field_changed(void*, int index)
{
    g_field_changes.emplace_back(index, g_field_values[index]);
    return g_field_game.c_str();
}

TEST_F(SettingsCardsWindow, AHostFieldCommitsOnEnter)
{
    psx_test::TempDir t;
    g_field_game = t / "game.cue";
    psx_test::write_text(g_field_game, "FILE \"game.bin\" BINARY\n");
    OstrelLauncherCHostField fields[2] = {};
    fields[0] = OstrelLauncherCHostField{"Save folder", nullptr, g_field_values[0], 64, 0};
    fields[1] = OstrelLauncherCHostField{"Music folder", nullptr, g_field_values[1], 64, 0};
    OstrelLauncherCHostControls h{};
    h.system_title = "Host storage";
    h.fields = fields;
    h.field_count = 2;
    h.field_changed = field_changed;
    ostrel_launcher_set_host_controls(&h);
    const std::string open_first = "size:936x1000;view:settings;wait:4;";
    struct Case {
        const char* keys;
        bool told;
    } cases[] = {
        {"", false},
        {"key:Return;wait:3;", true},
        {"key:Keypad Enter;wait:3;", true},
        {"key:Tab;wait:3;", false},
    };
    for (const Case& c : cases) {
        std::snprintf(g_field_values[0], sizeof g_field_values[0], "%s", "/data/saves");
        std::snprintf(g_field_values[1], sizeof g_field_values[1], "%s", "/data/music");
        g_field_changes.clear();
        EXPECT_EQ(run_launcher(open_first + "quit", "PLAYSTATION", "psx", false), 1);
        // The second field's text: a click at its end puts the caret there.
        std::string all;
        for (const DrawnGlyph& g : g_frame_glyphs) all += g.c;
        const size_t at = all.find("/data/music");
        ASSERT_NE(at, std::string::npos) << g_frame_text;
        const ImVec2 end = g_frame_glyphs[at + 10].centre;
        const std::string caret = "click:" + std::to_string((int)end.x + 4) + "," + std::to_string((int)end.y);
        EXPECT_EQ(run_launcher(open_first + caret + ";wait:2;text:/live;wait:2;" + c.keys + "quit", "PLAYSTATION", "psx",
                               false),
                  1);
        EXPECT_STREQ(g_field_values[1], "/data/music/live") << "the typing went into the host's buffer";
        EXPECT_STREQ(g_field_values[0], "/data/saves") << "the other field is untouched";
        if (c.told) {
            EXPECT_EQ(g_field_changes, (std::vector<std::pair<int, std::string>>{{1, "/data/music/live"}})) << c.keys;
            EXPECT_EQ(g_rom_full, g_field_game) << "the host's answer became the game image";
        } else {
            EXPECT_TRUE(g_field_changes.empty()) << c.keys;
            EXPECT_NE(g_rom_full, g_field_game);
        }
    }
    ostrel_launcher_set_host_controls(nullptr);
}

// The combo lists the installed pack music and every choice; picking one
// hands its id to the provider.
TEST_F(SettingsCardsWindow, SoundtrackEntriesSelectTheirIds)
{
    g_selected = "retired-pack";
    const std::string open_first = "size:936x1000;view:settings;wait:4;";
    EXPECT_EQ(run_launcher(open_first + "quit", "SUPER NINTENDO", "snes", true), 1);
    const std::string combo = click_on(g_frame_glyphs, "Previously selected soundtrack (not installed)");
    ASSERT_FALSE(combo.empty()) << g_frame_text;
    EXPECT_EQ(run_launcher(open_first + combo + ";wait:3;quit", "SUPER NINTENDO", "snes", true), 1);
    const std::string orchestral = click_on(g_frame_glyphs, "Orchestral Suite");
    const std::string installed = click_on(g_frame_glyphs, "Installed pack music");
    ASSERT_FALSE(orchestral.empty()) << "the open combo lists the choices\n" << g_frame_text;
    ASSERT_FALSE(installed.empty());
    EXPECT_NE(g_frame_text.find(squeezed("Chiptune Mix")), std::string::npos);
    struct Case {
        std::string click;
        const char* picked;
    } cases[] = {{orchestral, "orchestral"}, {installed, ""}};
    for (const Case& c : cases) {
        g_picked = "(none)";
        EXPECT_EQ(run_launcher(open_first + combo + ";wait:3;" + c.click + ";wait:3;quit", "SUPER NINTENDO", "snes",
                               true),
                  1);
        EXPECT_EQ(g_picked, c.picked) << c.click;
    }
    g_selected.clear();
}

// The open combo marks the remembered soundtrack's entry, the installed
// pack music when none is remembered, and no entry at all for a choice
// that is no longer installed.
TEST_F(SettingsCardsWindow, SoundtrackComboMarksOnlyTheRememberedEntry)
{
    const std::string open_first = "size:936x1000;view:settings;wait:4;";
    struct Case {
        const char* selected;
        const char* preview;
        std::vector<std::string> lit;
    } cases[] = {
        {"chiptune", "Chiptune Mix", {"Chiptune Mix"}},
        {"orchestral", "Orchestral Suite", {"Orchestral Suite"}},
        {"", "Installed pack music", {"Installed pack music"}},
        {"retired-pack", "Previously selected soundtrack (not installed)", {}},
    };
    g_watch = {"Installed pack music", "Orchestral Suite", "Chiptune Mix"};
    for (const Case& c : cases) {
        g_selected = c.selected;
        EXPECT_EQ(run_launcher(open_first + "quit", "SUPER NINTENDO", "snes", true), 1);
        EXPECT_TRUE(g_lit.empty()) << "a closed combo marks nothing: " << c.selected;
        const std::string combo = click_on(g_frame_glyphs, c.preview);
        ASSERT_FALSE(combo.empty()) << g_frame_text;
        EXPECT_EQ(run_launcher(open_first + combo + ";wait:3;quit", "SUPER NINTENDO", "snes", true), 1);
        ASSERT_NE(g_frame_text.find(squeezed("Orchestral Suite")), std::string::npos) << "the combo opened";
        EXPECT_EQ(g_lit, c.lit) << c.selected;
    }
    g_watch.clear();
    g_selected.clear();
}

// The soundtrack row offers an import button for each music content type
// the custom-content provider has, and none for other types.
TEST_F(SettingsCardsWindow, SoundtrackImportsFollowTheMusicTypes)
{
    OstrelLauncherCCustomContentProvider content{};
    content.type_count = content_type_count;
    content.type_get = content_type_get;
    OstrelLauncherCMusicProvider music = kMusic;
    struct Case {
        const char* folder_type;
        const char* import_type;
        bool folder, pack;
    } cases[] = {
        {"music-folder", "music-pack", true, true},
        {nullptr, "music-pack", false, true},
        {"music-pack", "music-folder", false, false},  // a folder type is never the pack import
        {"texture-pack", nullptr, true, false},       // whatever folder type the provider names
    };
    for (const Case& c : cases) {
        music.folder_type_id = c.folder_type;
        music.import_type_id = c.import_type;
        g_content = &content;
        g_music_override = &music;
        EXPECT_EQ(run_launcher(kSettings, "SUPER NINTENDO", "snes", true), 1);
        const auto shown = [](const char* t) { return g_frame_text.find(squeezed(t)) != std::string::npos; };
        EXPECT_EQ(shown("Import music folder..."), c.folder) << (c.folder_type ? c.folder_type : "-");
        EXPECT_EQ(shown("Import music pack..."), c.pack) << (c.import_type ? c.import_type : "-");
    }
    g_content = nullptr;
    g_music_override = nullptr;
}

// A music pack picked from the soundtrack row is imported at once under
// the file's name, in the Custom Content view: the built-in picker is
// titled for music and no name modal opens.
TEST_F(SettingsCardsWindow, AMusicPackIsImportedAtOnceUnderItsFileName)
{
    OstrelLauncherCCustomContentProvider content{};
    content.type_count = content_type_count;
    content.type_get = content_type_get;
    content.entry_count = content_entry_count;
    content.entry_get = content_entry_get;
    content.import_start = content_import_start;
    content.import_status = content_import_status;
    OstrelLauncherCMusicProvider music = kMusic;
    music.folder_type_id = "music-folder";
    music.import_type_id = "music-pack";
    g_content = &content;
    g_music_override = &music;
    g_imports.clear();
    EXPECT_EQ(run_launcher(kSettings, "SUPER NINTENDO", "snes", true), 1);
    const std::string pack = click_on(g_frame_glyphs, "Import music pack...");
    ASSERT_FALSE(pack.empty()) << g_frame_text;
    const std::string open_first = "size:936x1000;view:settings;wait:4;" + pack + ";wait:3;";
    EXPECT_EQ(run_launcher(open_first + "quit", "SUPER NINTENDO", "snes", true), 1);
    EXPECT_EQ(g_picker_title, "Import music pack");
    ASSERT_FALSE(g_picker_directory.empty());
    const std::string file = g_picker_directory + "/night_drive.zip";
    psx_test::write_text(file, "PK");
    const std::string use = click_on(g_frame_glyphs, "Use selected file");
    ASSERT_FALSE(use.empty()) << g_frame_text;
    EXPECT_TRUE(g_imports.empty());
    EXPECT_EQ(run_launcher(open_first + "text:night_drive.zip;wait:2;" + use + ";wait:3;quit", "SUPER NINTENDO", "snes",
                           true),
              1);
    std::remove(file.c_str());
    EXPECT_EQ(g_imports, (std::vector<std::vector<std::string>>{{"music-pack", file, "night_drive"}}));
    EXPECT_EQ(g_view, (int)LNG_VIEW_CUSTOM_CONTENT);
    EXPECT_FALSE(g_import_modal);
    g_content = nullptr;
    g_music_override = nullptr;
}

}  // namespace
