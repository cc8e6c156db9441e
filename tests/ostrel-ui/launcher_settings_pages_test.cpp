// The settings pages' building blocks without a window: the row kit's widths, combo,
// stepper and audio-buffer notes on a headless ImGui context; the shader
// presets over a real folder; and how runtime options are sorted into cards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "audio_settings.h"
#include "input_system_settings.h"
#include "launcher_backend.h"
#include "launcher_model_content.h"
#include "launcher_pick.h"
#include "launcher_model_settings.h"
#include "launcher_model.h"
#include "game_pages.h"
#include "psx_option_rows.h"
#include "psx_settings_page.h"
#include "settings_view.h"
#include "settings_row_kit.h"
#include "shader_presets.h"
#include "shell_widgets.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// One ImGui context serves the whole suite, so what a test leaves in ImGuiIO, such as the pointer
// position or a held button, is still there for the next one. The theme is different: SetUp
// refills it with the defaults before each test. No window or renderer is attached, so the tests
// read item rectangles, return values and globals instead of pixels.
class Headless : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file no window layout is loaded from, or written to, the working
        // directory.
        io.IniFilename = nullptr;
        unsigned char* pixels;
        int w, h;
        // Asking for the pixels builds the font atlas, which NewFrame requires; the returned
        // pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // There is no platform back end to report a display size, and ImGui's own default is
        // negative, which NewFrame asserts against.
        io.DisplaySize = ImVec2(1000, 700);
        io.DeltaTime = 1.0f / 60;
    }
    static void TearDownTestSuite() { ImGui::DestroyContext(); }
    void SetUp() override { launcher_theme_default(&th); }

    // One frame inside a window `width` wide.
    template <typename F>
    void frame(float width, F body)
    {
        // The body runs between Begin and End, so its widgets have a current window and it can
        // read the last item's rectangle. Position and size must come before Begin to apply to
        // this frame. EndFrame closes the frame without Render, since no draw data is needed. The
        // width may exceed the 1000-unit display, as the 1200 case does.
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 600));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::EndFrame();
    }
    LauncherTheme th;
};

// The generic page: two columns when half the width holds the floor, and
// then a card that does not grow takes exactly the fixed band.
TEST_F(Headless, GenericPageColumnsAndBand)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Installed before the page is drawn and uninstalled at the end, so later tests in this
    // process do not inherit the pages.
    game_pages_install();
    // A video card that grows would not be held to the fixed band, so the height check below
    // depends on this.
    ASSERT_FALSE(video_card_grows(m.get()));
    float band_h = 0;
    frame(1200, [&] {
        draw_settings(m.get(), th, 1200);
        // ImGui builds a child window's name from its parent's name and its own id, so the left
        // column is found by a part of the name. The search runs inside the frame, after the page
        // is drawn, because that is when the child has this frame's size.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(w->Name, "set_l")) band_h = w->Size.y;
    });
    // The flag is written by the latest draw_settings call: a width of 1200 gives two columns, and
    // the 420 drawn next turns it back to one. It has to be read between the two frames.
    EXPECT_TRUE(g_settings_two_col);
    EXPECT_EQ(band_h, px(240));
    frame(420, [&] { draw_settings(m.get(), th, 420); });
    EXPECT_FALSE(g_settings_two_col);
    game_pages_uninstall();
    launcher_model_release(m.get());
}

TEST(AudioBuffer, StepsAndNotes)
{
    // A step is 5 ms counted from 20 and rounded down: 65 gives (65 - 20) / 5 = 9, and 183 gives
    // 32, the same as 180. A target below 20 stays at step 0. The note depends on the exact
    // target, not on the step: 70 and 72 share step 10, but just 70 is recommended, and 10 shares
    // step 0 with 20 without being called unstable.
    struct Case {
        int target, step;
        const char* note;
    } cases[] = {{20, 0, "Experimental / Unstable"}, {25, 1, "Experimental"}, {65, 9, "Experimental"},
                 {70, 10, "Recommended"},             {75, 11, "More reserve"}, {180, 32, "More reserve"},
                 {183, 32, "More reserve"},           {10, 0, "Experimental"},  {72, 10, "More reserve"}};
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_audio_buffer_step(c.target), c.step) << c.target;
        EXPECT_STREQ(launcher_audio_buffer_note(c.target), c.note) << c.target;
    }
}

TEST_F(Headless, ControlWidthsNeverBelowTheFloor)
{
    float narrow = 0, wide = 0, compact = 0;
    // The three widths ask for the same 300 under different conditions: a 200-wide row with a long
    // label, a 900-wide row, and the 900-wide row again with the compact flag on.
    frame(200, [&] { narrow = settings_fit_w("A rather long row label", th, 300, true); });
    frame(900, [&] { wide = settings_fit_w("Label", th, 300, true); });
    // The compact flag is a global, so it is put back right after the one frame that needs it;
    // left on, it would change the widths in later tests.
    g_psx_compact_settings = true;
    frame(900, [&] { compact = settings_fit_w("Label", th, 300, true); });
    g_psx_compact_settings = false;
    EXPECT_EQ(narrow, px(150)) << "overflows the row rather than shrink below the floor";
    EXPECT_GT(wide, 300.0f);
    EXPECT_EQ(compact, px(230));
}

TEST_F(Headless, ComboRowKeepsAnUnknownCurrentValue)
{
    // The current value 7 matches neither choice. Nothing is clicked in this frame, so the row has
    // to hand 7 back unchanged; falling back to the first choice would overwrite a stored setting
    // merely by showing it.
    const SettingsChoice choices[] = {{1, "One"}, {2, "Two"}};
    int got = 0;
    frame(600, [&] { got = settings_combo_row("Count", th, "##count", choices, 2, 7); });
    EXPECT_EQ(got, 7);
}

TEST_F(Headless, StepperPlusWritesFive)
{
    ImVec2 mn, mx;
    int delta = 0;
    // The first frame is for measuring. The plus button is the last item stepper submits, so the
    // item rectangle read after the call is the button's, and delta must still be 0 because
    // nothing was clicked.
    frame(600, [&] {
        stepper("vol", 50, "%", &delta, 0);
        mn = ImGui::GetItemRectMin();
        mx = ImGui::GetItemRectMax();
    });
    EXPECT_EQ(delta, 0);
    EXPECT_NEAR(mx.x - mn.x, px(32), 0.5f);
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 at((mn.x + mx.x) / 2, (mn.y + mx.y) / 2);
    // An ImGui button fires on release, so a click takes three frames: pointer over the button,
    // button down, button up. The value passed in stays 50 throughout; the click is reported
    // through delta as the amount to add.
    for (int step = 0; step < 3; ++step) {
        io.MousePos = at;
        io.MouseDown[0] = step == 1;
        frame(600, [&] { stepper("vol", 50, "%", &delta, 0); });
    }
    EXPECT_EQ(delta, 5);
}

TEST(ShaderPresets, FoundLabelledSortedAndHidden)
{
    psx_test::TempDir t;
    const fs::path root = t.path() / "shaders";
    // Extensions match without regard to case, so Shader.GLSLP and x.GlSl count, while x.glsl.txt
    // and x.frag do not. A file is also left out when its own name or a folder above it starts
    // with an underscore or a dot, as in _wip.glsl, _old/a.glsl and .cache/b.glsl. Four of the
    // nine files remain.
    for (const char* f : {"Shader.GLSLP", "x.GlSl", "x.glsl.txt", "x.frag", "_old/a.glsl", ".cache/b.glsl",
                          "_wip.glsl", "crt/royale_fast-v2.glslp", "9lives.glsl"}) {
        fs::create_directories((root / f).parent_path());
        psx_test::write_text(root / f, "void main(){}\n");
    }
    std::vector<std::string> labels;
    for (const ShaderPresetEntry& e : shader_presets_scan(root)) labels.push_back(e.label);
    // A label is the path below the root without its extension, with separators turned into spaces
    // and words capitalised: crt/royale_fast-v2.glslp becomes Crt Royale Fast V2. The list is
    // sorted by label, and a missing folder gives an empty list instead of an error.
    EXPECT_EQ(labels, (std::vector<std::string>{"9lives", "Crt Royale Fast V2", "Shader", "X"}));
    EXPECT_TRUE(shader_presets_scan(t.path() / "missing").empty());
    // An underscore hides a path when it begins a component at any depth, as _b does; inside a
    // name, as in b_c, it means nothing.
    EXPECT_TRUE(shader_relative_path_is_private("a/_b/c.glsl"));
    EXPECT_FALSE(shader_relative_path_is_private("a/b_c.glsl"));
    // A preset is stored under the assets folder's name, so it still matches
    // from another working directory; a file elsewhere keeps its full path.
    const std::string preset = (root / "crt/royale_fast-v2.glslp").generic_string();
    EXPECT_EQ(shader_stored_path(root, preset), "assets/shaders/crt/royale_fast-v2.glslp");
    EXPECT_EQ(shader_stored_path(root, "/elsewhere/x.glsl"), "/elsewhere/x.glsl");
    // An empty or null stored path matches no preset, so a setting that was never made selects
    // nothing in the list.
    EXPECT_TRUE(shader_path_matches(preset, preset.c_str()));
    EXPECT_FALSE(shader_path_matches(preset, ""));
    EXPECT_FALSE(shader_path_matches(preset, nullptr));
    EXPECT_FALSE(shader_path_matches(preset, (root / "nothing.glsl").c_str()));
}

TEST(PsxOptionRows, HeadedOptionsAndCards)
{
    // This feature stands for the display page. Its group and its name both matter below, because
    // an option's group is compared with each of them.
    OstrelLauncherCModFeature f{};
    std::snprintf(f.id, sizeof f.id, "display");
    std::snprintf(f.group, sizeof f.group, "Display");
    std::snprintf(f.name, sizeof f.name, "Advanced graphics");
    // An option gets a heading of its own when its group says something the page does not already
    // say. An empty group, the feature's group Display and the feature's name Advanced graphics
    // add nothing; CRT filter does.
    struct Case {
        const char* group;
        bool headed;
    } cases[] = {{"", false}, {"Display", false}, {"Advanced graphics", false}, {"CRT filter", true}};
    for (const Case& c : cases) {
        OstrelLauncherCModOption o{};
        std::snprintf(o.group, sizeof o.group, "%s", c.group);
        EXPECT_EQ(psx_option_headed(f, o), c.headed) << c.group;
    }
    // The card follows from the option's id, not from its group. The prefix alone does not decide
    // it: the video. ids below are spread over Picture, Image, Effects, Display and System.
    struct Card {
        const char* id;
        const char* card;
    } cards[] = {{"audio.buffer_ms", "Audio"},      {"controller.anti_deadzone", "Input"},
                 {"video.internal_resolution", "Picture"}, {"video.dithering", "Image"},
                 {"video.bloom", "Effects"},        {"video.pgxp_seam", "Display"},
                 {"video.fast_boot", "System"},     {"memcard.dir", "System"}};
    for (const Card& c : cards) EXPECT_STREQ(psx_option_group(c.id), c.card) << c.id;
    // Every option of the PGXP page sits in the PGXP card.
    OstrelLauncherCModFeature pgxp{};
    std::snprintf(pgxp.id, sizeof pgxp.id, "pgxp");
    OstrelLauncherCModOption o{};
    std::snprintf(o.id, sizeof o.id, "video.pgxp_cpu_mode");
    EXPECT_STREQ(psx_option_card(nullptr, pgxp, o), "PGXP");
    // Without a PGXP page the display page's PGXP options stay on Display.
    std::snprintf(o.id, sizeof o.id, "video.pgxp_tolerance");
    EXPECT_STREQ(psx_option_card(nullptr, f, o), "Display");
}

// A provider with one page feature "display" of six options.
const char* const kOptions[][2] = {{"video.bloom", ""},          {"video.crt_filter", "CRT filter"},
                                   {"video.dithering", "Display"}, {"video.rewind", "Rewind"},
                                   {"video.scanlines", "CRT filter"}, {"video.pgxp_seam", "Advanced graphics"}};
int fake_count(void*) { return 1; }
// Index 0 is the one feature there is; a return of 0 tells the caller there is nothing at that
// index. The record is zeroed first, so fields not set here, such as forces_vsync_off, read as 0.
// option_count must agree with the six rows of kOptions.
int fake_get(void*, int index, OstrelLauncherCModFeature* out)
{
    if (index != 0) return 0;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "display");
    std::snprintf(out->package_id, sizeof out->package_id, "psx.runtime.settings");
    std::snprintf(out->group, sizeof out->group, "Display");
    std::snprintf(out->name, sizeof out->name, "Advanced graphics");
    out->option_count = 6;
    out->enabled = 1;
    return 1;
}
// The package and feature ids are ignored, since there is one feature to ask about. The bounds
// check comes before kOptions is indexed.
int fake_option(void*, const char*, const char*, int index, OstrelLauncherCModOption* out)
{
    if (index < 0 || index >= 6) return 0;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "%s", kOptions[index][0]);
    std::snprintf(out->group, sizeof out->group, "%s", kOptions[index][1]);
    out->type = OSTREL_MOD_OPTION_BOOLEAN;
    return 1;
}

TEST_F(Headless, HeadingsAndCardsOfAPage)
{
    OstrelLauncherCModProvider p{};
    p.feature_count = fake_count;
    p.feature_get = fake_get;
    p.feature_option_get = fake_option;
    // Just the provider is set and the rest of the model stays zero; launcher_model_init is not
    // run. That is enough for counting rows, and it is also why the drawn rows further down are
    // disabled.
    LauncherModel m{};
    m.mods = &p;
    // Six options give two headings. Display and Advanced graphics repeat the feature's group and
    // name, bloom has no group, and the two CRT filter options share one heading. The order is
    // that of first appearance.
    EXPECT_EQ(psx_page_headings(&m, "display"), (std::vector<std::string>{"CRT filter", "Rewind"}));
    EXPECT_TRUE(psx_page_headings(&m, "pgxp").empty());
    // The rows are chosen either by heading or by card, with null for the one not used. The last
    // argument says whether to draw; with false the rows are counted and no ImGui frame has to be
    // open. CRT filter holds crt_filter and scanlines, hence 2.
    EXPECT_EQ(psx_runtime_rows(&m, "display", nullptr, "CRT filter", false), 2);
    EXPECT_EQ(psx_runtime_rows(&m, "display", "Effects", nullptr, false), 1);   // bloom
    EXPECT_EQ(psx_runtime_rows(&m, "display", "Image", nullptr, false), 1);     // dithering, not headed
    EXPECT_EQ(psx_runtime_rows(&m, "display", "Display", nullptr, false), 1);   // PGXP seam without a PGXP page
    EXPECT_FALSE(psx_has_pgxp_page(&m));
    // Drawn, the rows are there but disabled while the model cannot open mods.
    int drawn = 0;
    // Drawing needs an open frame, and the count returned must be the same 2 that the call without
    // drawing gave.
    frame(600, [&] { drawn = psx_runtime_rows(&m, "display", nullptr, "CRT filter", true); });
    EXPECT_EQ(drawn, 2);
    // The model keeps a pointer to the provider, so clearing the callback here takes effect at
    // once. A provider that cannot describe options has no rows.
    p.feature_option_get = nullptr;
    EXPECT_EQ(psx_runtime_rows(&m, "display", nullptr, "CRT filter", false), 0);
}

TEST(SystemFiles, PatternsFromTheHostsList)
{
    // Semicolons, commas and blanks around an entry all separate, and empty entries are dropped,
    // so the doubled semicolon and the trailing comma add nothing. When no pattern is left the
    // result is a single star; an empty list would leave the file picker nothing to match.
    EXPECT_EQ(system_file_patterns(" *.bin ;;\t*.img ,"), (std::vector<std::string>{"*.bin", "*.img"}));
    EXPECT_EQ(system_file_patterns(""), (std::vector<std::string>{"*"}));
    EXPECT_EQ(system_file_patterns(" ; , "), (std::vector<std::string>{"*"}));
}

// A host list of two files; the second refuses every path.
struct Host {
    int sets = 0;
    std::string last_id, last_path;
    bool duplicate = false;
};
// Shared by the three callbacks below, which get no user pointer. The test resets it before use
// and reads back what host_set was given.
Host g_host;
int host_count(void*) { return 2; }
// Row 0 is keys and row 1 is font, until duplicate makes both rows answer to keys. Row 1 carries
// its status text from the start, and this is the text the model has to show when setting that row
// fails.
int host_get(void*, int index, OstrelLauncherCSystemFile* out)
{
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "%s", index == 0 || g_host.duplicate ? "keys" : "font");
    std::snprintf(out->status, sizeof out->status, "%s", index == 1 ? "Font file is damaged." : "");
    return 1;
}
// The call is recorded before the answer is decided, so sets counts refused paths too. That lets
// the test tell a refusal by the host from a request the model stopped earlier.
int host_set(void*, const char* id, const char* path)
{
    ++g_host.sets;
    g_host.last_id = id;
    g_host.last_path = path;
    return std::strcmp(id, "keys") == 0;
}

TEST(SystemFiles, SetGoesToTheOneNamedRow)
{
    OstrelLauncherCSystemFiles files{nullptr, host_count, host_get, host_set};
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.system_files = &files;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Reset after launcher_model_init, so the counters start from zero for the calls made below.
    g_host = Host();
    EXPECT_TRUE(launcher_model_set_system_file(m.get(), "keys", "/k/keys.bin"));
    EXPECT_EQ(g_host.last_path, "/k/keys.bin");
    EXPECT_STREQ(m->system_file_error, "");
    // The host refuses this path, and the model takes its error text from the status of the same
    // row.
    EXPECT_FALSE(launcher_model_set_system_file(m.get(), "font", "/f/font.bin"));
    EXPECT_STREQ(m->system_file_error, "Font file is damaged.");
    // An id without a row and a null path both fail, each for its own reason: the path is good in
    // the first and the id in the second.
    EXPECT_FALSE(launcher_model_set_system_file(m.get(), "nothing", "/x"));
    EXPECT_FALSE(launcher_model_set_system_file(m.get(), "keys", nullptr));
    g_host.duplicate = true;  // two rows with one id: the host is not asked
    const int sets = g_host.sets;
    EXPECT_FALSE(launcher_model_set_system_file(m.get(), "keys", "/k/keys.bin"));
    EXPECT_EQ(g_host.sets, sets);
    // The duplicate is removed first, so the refusal that follows can come from nothing but the
    // running session. The unchanged counter shows that the host was not asked.
    g_host.duplicate = false;
    m->in_session = 1;
    EXPECT_FALSE(launcher_model_set_system_file(m.get(), "keys", "/k/keys.bin"));
    EXPECT_EQ(g_host.sets, sets);
    launcher_model_release(m.get());
}

// A soundtrack provider whose records fill every byte (no terminator) and
// whose remembered id may be null.
const char* g_music_selected = nullptr;
int music_full_count(void*) { return 2; }
// Every byte of both arrays is filled, so a reader that trusts them to end in a zero would run
// past the field.
int music_full_get(void*, int index, OstrelLauncherCMusicChoice* out)
{
    if (index == 1) return 0;  // a choice the host cannot describe
    std::memset(out->id, 'i', sizeof out->id);
    std::memset(out->name, 'n', sizeof out->name);
    return 1;
}
const char* music_full_selected(void*) { return g_music_selected; }
// It does nothing, but its presence counts: a provider whose select is null gets no soundtrack
// row, as the end of the test shows.
void music_full_select(void*, const char*) {}

TEST(ManagedSoundtrack, ChoicesAreCutAndThePreviewFollowsTheRememberedId)
{
    OstrelLauncherCMusicProvider p = {nullptr, music_full_count, music_full_get, music_full_selected,
                                      music_full_select, nullptr, nullptr, nullptr};
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    g.msu1_supported = 1;
    g.managed_music = &p;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    OstrelLauncherCMusicChoice c;
    EXPECT_FALSE(launcher_model_music_choice_get(m.get(), 0, nullptr));
    ASSERT_TRUE(launcher_model_music_choice_get(m.get(), 0, &c));
    // The last byte of each field gives way to the terminator, which leaves 95 and 127 characters.
    EXPECT_EQ(std::string(c.id), std::string(95, 'i'));
    EXPECT_EQ(std::string(c.name), std::string(127, 'n'));
    EXPECT_FALSE(launcher_model_music_choice_get(m.get(), 1, &c));
    EXPECT_EQ(c.id[0], 0) << "a failed get leaves the record empty";

    // This string must outlive the cases, which keep its c_str. It equals the id after cutting, so
    // the remembered soundtrack is compared with the cut id and found.
    const std::string id(95, 'i');
    struct Case {
        const char* selected;
        std::string preview;
    } cases[] = {
        {nullptr, "Installed pack music"},
        {"", "Installed pack music"},
        {"gone", "Previously selected soundtrack (not installed)"},
        {id.c_str(), std::string(127, 'n')},  // the 127-byte name fills the preview
    };
    // Each preview is written twice. The 8-byte buffer must hold the first 7 characters and a
    // terminator, whichever of the three texts it is. The id gone is compared with choice 0, and
    // choice 1, which cannot be read, does not stop the search from ending in the not-installed
    // text.
    for (const Case& k : cases) {
        g_music_selected = k.selected;
        char out[200];
        audio_managed_soundtrack_preview(m.get(), out, sizeof out);
        EXPECT_EQ(std::string(out), k.preview) << (k.selected ? k.selected : "(null)");
        char small[8];
        audio_managed_soundtrack_preview(m.get(), small, sizeof small);
        EXPECT_EQ(std::string(small), k.preview.substr(0, 7));
    }
    // A provider without select offers no soundtrack row.
    p.select = nullptr;
    // The buffer starts with a letter in it, so the check proves that an empty string was written
    // and not that nothing happened.
    char out[32] = "x";
    audio_managed_soundtrack_preview(m.get(), out, sizeof out);
    EXPECT_STREQ(out, "");
    g_music_selected = nullptr;
    launcher_model_release(m.get());
}

// An enhancement package of one feature without options, whose switch the
// provider may refuse.
struct Package {
    // The last_state of -1 means that the switch was not called, which neither 0 nor 1 could
    // express.
    int enable_result = 0;
    int calls = 0;
    int last_state = -1;
    unsigned version = OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION;
} g_pkg;
int pkg_count(void*) { return 1; }
// The enabled field stays 0 from the memset, so the switch is drawn off and a click asks for 1.
int pkg_get(void*, int index, OstrelLauncherCModFeature* out)
{
    if (index != 0) return 0;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "crt");
    std::snprintf(out->package_id, sizeof out->package_id, "psx.enhancement.crt-filter");
    std::snprintf(out->name, sizeof out->name, "CRT filter");
    return 1;
}
int pkg_option(void*, const char*, const char*, int, OstrelLauncherCModOption*) { return 0; }
// The call and the wanted state are recorded even when enable_result makes it a refusal, so a
// refused click still counts as one call.
int pkg_enable(void*, const char*, const char*, int enabled)
{
    ++g_pkg.calls;
    g_pkg.last_state = enabled;
    return g_pkg.enable_result;
}
const char* pkg_error(void*) { return "The CRT filter needs OpenGL."; }

TEST_F(Headless, PackageSwitchGoesThroughTheModRules)
{
    // In the first case the provider is asked and says no, so its last_error becomes the status.
    // In the second it agrees and the status stays empty. In the third the callback is present,
    // but the table's number is 0, so it must not be called at all; the status is filled all the
    // same.
    struct Case {
        unsigned version;
        int result;
        int calls;
        const char* status;
    } cases[] = {
        {OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION, 0, 1, "The CRT filter needs OpenGL."},  // refused: said
        {OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION, 1, 1, ""},
        {0, 1, 0, "The CRT filter needs OpenGL."},  // an older table cannot switch features
    };
    for (const Case& c : cases) {
        OstrelLauncherCModProvider p{};
        p.feature_count = pkg_count;
        p.feature_get = pkg_get;
        p.feature_option_get = pkg_option;
        p.feature_enable = pkg_enable;
        p.feature_enable_version = c.version;
        p.last_error = pkg_error;
        OstrelLauncherCGameInfo g{};
        g.platform = "SUPER NINTENDO";  // no disc check holds the mods back
        g.mods = &p;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        m->mods = &p;
        // Emptied after init, so whatever the status holds at the end comes from the click.
        m->mod_status[0] = 0;
        g_pkg = Package();
        g_pkg.enable_result = c.result;
        ImVec2 mn, mx;
        // This frame finds the switch, which is the last item the group draws. The three frames
        // after it make the click: hover, press, release.
        frame(600, [&] {
            psx_package_group(m.get(), "psx.enhancement.crt-filter");
            mn = ImGui::GetItemRectMin();
            mx = ImGui::GetItemRectMax();
        });
        ASSERT_GT(mx.x, mn.x);
        ASSERT_TRUE(launcher_model_can_open_mods(m.get()));
        ImGuiIO& io = ImGui::GetIO();
        for (int tick = 0; tick < 3; ++tick) {
            io.MousePos = ImVec2((mn.x + mx.x) / 2, (mn.y + mx.y) / 2);
            io.MouseDown[0] = tick == 1;
            frame(600, [&] { psx_package_group(m.get(), "psx.enhancement.crt-filter"); });
        }
        // The ImGui context is shared by the three cases. Moving the pointer away and running an
        // empty frame keeps the hover from reaching the next case.
        io.MousePos = ImVec2(-1, -1);
        frame(600, [] {});
        EXPECT_EQ(g_pkg.calls, c.calls) << c.version << " " << c.result;
        if (c.calls) EXPECT_EQ(g_pkg.last_state, 1);
        EXPECT_STREQ(m->mod_status, c.status) << c.version << " " << c.result;
        launcher_model_release(m.get());
    }
}

// Features of a mod provider: (enabled, forces vsync off, name, id).
struct VsyncFeature {
    int enabled, forces;
    const char* name;
    const char* id;
};
std::vector<VsyncFeature> g_vsync_features;
int vsync_count(void*) { return (int)g_vsync_features.size(); }
// The name and id are copied into the record, so the vector may change between calls. An index
// outside it returns 0 and leaves the record untouched.
int vsync_get(void*, int index, OstrelLauncherCModFeature* out)
{
    if (index < 0 || index >= (int)g_vsync_features.size()) return 0;
    const VsyncFeature& v = g_vsync_features[(size_t)index];
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->name, sizeof out->name, "%s", v.name);
    std::snprintf(out->id, sizeof out->id, "%s", v.id);
    out->enabled = v.enabled;
    out->forces_vsync_off = v.forces;
    return 1;
}

TEST(VsyncOverride, TheFirstEnabledFeatureThatNeedsVsyncOffNamesIt)
{
    // A feature counts when it is both enabled and forcing. In the third case Widescreen is
    // enabled but does not force, the next one does and has an empty name, so its id fast-motion
    // is given instead, and Later is not reached.
    struct Case {
        std::vector<VsyncFeature> features;
        const char* by;  // null: the row is not locked
    } cases[] = {
        {{}, nullptr},
        {{{1, 0, "Widescreen", "wide"}, {0, 1, "Frame pacing", "pace"}}, nullptr},  // the one forcing is off
        {{{1, 0, "Widescreen", "wide"}, {1, 1, "", "fast-motion"}, {1, 1, "Later", "later"}}, "fast-motion"},
        {{{1, 1, "Frame pacing", "pace"}}, "Frame pacing"},
    };
    for (const Case& c : cases) {
        g_vsync_features = c.features;
        OstrelLauncherCModProvider p{};
        p.feature_count = vsync_count;
        p.feature_get = vsync_get;
        LauncherModel m{};
        m.mods = &p;
        // Read while the features of this case are still in place. The null result is checked
        // apart from the strings because EXPECT_STREQ would compare text.
        const char* by = launcher_model_vsync_forced_off_by(&m);
        if (!c.by) {
            EXPECT_EQ(by, nullptr);
        } else {
            ASSERT_NE(by, nullptr);
            EXPECT_STREQ(by, c.by);
        }
    }
    LauncherModel none{};
    EXPECT_EQ(launcher_model_vsync_forced_off_by(&none), nullptr);
    EXPECT_EQ(launcher_model_vsync_forced_off_by(nullptr), nullptr);
    g_vsync_features.clear();
}

// A host field of eight bytes whose change names a game image.
struct HostFieldRun {
    std::vector<int> changed;
    std::string image;
} g_field_run;
// The index is recorded on each call, whether or not an image is named. The returned pointer
// belongs to g_field_run.image and stays good until that string changes.
const char* field_changed(void*, int index)
{
    g_field_run.changed.push_back(index);
    return g_field_run.image.empty() ? nullptr : g_field_run.image.c_str();
}

TEST_F(Headless, HostFieldFolderPickAndChange)
{
    psx_test::TempDir t;
    const std::string image = t / "game.cue";
    psx_test::write_text(image, "FILE \"game.bin\" BINARY\n");
    // Eight bytes hold seven characters and the terminator. The field points at this buffer, so an
    // accepted pick is seen here directly.
    char value[8] = "/old";
    OstrelLauncherCHostField field{"Saves", nullptr, value, (int)sizeof value, 0};
    OstrelLauncherCHostControls h{};
    h.fields = &field;
    h.field_count = 1;
    h.field_changed = field_changed;
    ostrel_launcher_set_host_controls(&h);
    g_field_run = HostFieldRun();
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);

    // The host names no image: nothing is adopted.
    host_field_changed(m.get(), 0);
    EXPECT_EQ(g_field_run.changed, std::vector<int>{0});
    EXPECT_STREQ(m->rom_full, "");

    // "Choose folder" (the card's last control) opens the built-in picker.
    ImVec2 mn, mx;
    frame(600, [&] {
        draw_host_system(m.get());
        mn = ImGui::GetItemRectMin();
        mx = ImGui::GetItemRectMax();
    });
    // Copied into a string, because setenv may invalidate the pointer getenv returned. While PATH
    // names a folder that does not exist, no dialog program can be found through it, so the click
    // falls to the built-in picker. PATH is restored before the checks, so a failed one does not
    // leave it changed.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent-bin", 1);
    ImGuiIO& io = ImGui::GetIO();
    for (int tick = 0; tick < 3; ++tick) {
        io.MousePos = ImVec2((mn.x + mx.x) / 2, (mn.y + mx.y) / 2);
        io.MouseDown[0] = tick == 1;
        frame(600, [&] { draw_host_system(m.get()); });
    }
    io.MousePos = ImVec2(-1, -1);
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(g_picker.active);
    EXPECT_EQ(g_picker.mode, Folder);
    EXPECT_STREQ(g_picker.title, "Saves");
    ASSERT_TRUE((bool)g_picker.on_pick);
    // The callback is copied out before the picker state is cleared, because clearing destroys the
    // one stored there. From here on the picks are made by calling the copy, without browsing
    // folders.
    const auto on_pick = g_picker.on_pick;
    g_picker = BuiltinPickerState();
    on_pick("/toolong");  // eight bytes do not fit with the terminator
    EXPECT_STREQ(value, "/old");
    on_pick(nullptr);
    // Neither the pick that was too long nor the null one reached the host: the single entry is
    // from the direct call above.
    EXPECT_EQ(g_field_run.changed.size(), 1u);
    g_field_run.image = image;
    // Seven characters and the terminator fill the eight bytes exactly. The buffer is changed
    // first and then the host is told, which gives the second 0 in the list.
    on_pick("/seven7");
    EXPECT_STREQ(value, "/seven7");
    EXPECT_EQ(g_field_run.changed, (std::vector<int>{0, 0}));
    EXPECT_EQ(std::string(m->rom_full), image) << "the host's image becomes the game";
    // Uninstalled before the pick ends: the buffer is left alone.
    ostrel_launcher_set_host_controls(nullptr);
    on_pick("/x");
    EXPECT_STREQ(value, "/seven7");
    launcher_model_release(m.get());
}

}  // namespace
