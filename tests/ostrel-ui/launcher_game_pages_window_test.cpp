// The game pages inside the real launcher window on a private Xvfb with
// Mesa's llvmpipe: the dashboard's game panel drawn (the shot passes
// pngcheck and differs from the shell's placeholder), a disc image picked
// in the built-in browser (opened by a click on the game panel's Browse
// button, found in the drawn text) over a real folder with no desktop
// picker on PATH, the scripted input reaching the model, and a run leaving no
// gallery or box art behind. The save panel's "New" makes a card that an
// independent Python reader accepts; a native save is imported by script
// through a host converter running off the UI thread, and a quit does not
// wait forever for a converter that hangs; a quit with an unsaved card
// draft waits for the user's answer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "artwork_gallery.h"
#include "card_manager_actions.h"
#include "card_service_fixture.h"
#include "game_pages.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_model.h"
#include "launcher_model_save_import.h"
#include "launcher_pick.h"
#include "launcher_rom_pickers.h"
#include "launcher_script.h"
#include "launcher_drawn_text.h"
#include "launcher_i18n.h"
#include "launcher_test_display.h"
#include "memcard_formatter.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using psx_test::TempDir;

using launcher_test::Display;

Display* g_display;

// What the frame hook saw: the picker's modal rectangle and the model's
// chosen image, frame by frame.
struct Seen {
    ImVec2 modal_pos{0, 0}, modal_size{0, 0};
    ImVec2 padding{0, 0};
    std::string rom;
    bool picker_active = false;
    std::vector<std::string> listed;
    // The dashboard's right column (the save panel sits at its bottom).
    ImVec2 column_start{0, 0}, column_max{0, 0};
    float display_h = 0;
    int picker_mode = -1;
    std::string picker_title, card0;
    bool import_dialog = false;
    std::string import_prompt, import_error;
    float column_right = 0;
    // The Quick Mods list of the save panel: its window path and the
    // screen position of its first row.
    std::string quick_window;
    ImVec2 quick_pos{0, 0};
    // The last frame's drawn text, where each glyph stands.
    std::vector<launcher_test::DrawnGlyph> glyphs;
};
Seen g_seen;

// The card manager run: opened with a draft copy on the first frame, then
// (once the quit has been held for `hold` frames) its drafts dropped.
struct ManagerRun {
    bool active = false;
    int frames = 0, held = 0;
    bool dropped = false;
};
ManagerRun g_mgr;

void manager_step(LauncherModel* m)
{
    namespace cm = card_manager_ui;
    ++g_mgr.frames;
    if (g_mgr.frames == 1) {
        cm::start(m);
        cm::state().cards[0].selected = 0;
        cm::copy_selected(m, 0);
        return;
    }
    if (cm::state().guard.next == cm::close_app && cm::has_dirty()) {
        if (++g_mgr.held == 10) {
            cm::discard_guard();
            g_mgr.dropped = true;
        }
    }
}

// The card manager's steps, and what each drawn frame shows.
void frame_hook(void*, void* model, void*, unsigned phase)
{
    LauncherModel* m = static_cast<LauncherModel*>(model);
    if (!m) return;
    if (phase == 0 && g_mgr.active) manager_step(m);
    if (phase == 1) {
        launcher_test::drawn_glyphs(&g_seen.glyphs);
        if (ImGuiWindow* w = ImGui::FindWindowByName("##builtin_picker_modal")) {
            if (w->Active || w->WasActive) {
                g_seen.modal_pos = w->Pos;
                g_seen.modal_size = w->Size;
            }
        }
        g_seen.padding = ImGui::GetStyle().WindowPadding;
        g_seen.display_h = ImGui::GetIO().DisplaySize.y;
        g_seen.rom = m->rom_full;
        if (g_picker.active) {
            g_seen.listed.clear();
            for (const PickerEntry& e : builtin_picker_listing())
                g_seen.listed.push_back((e.directory ? "dir:" : "") + e.name);
        }
        g_seen.picker_active = g_picker.active;
        if (g_picker.active) {
            g_seen.picker_mode = g_picker.mode;
            g_seen.picker_title = g_picker.title;
        }
        g_seen.card0 = m->s.memcard_path[0];
        for (ImGuiWindow* w : GImGui->Windows) {
            if (strstr(w->Name, "##quick_mod_list") && (w->Active || w->WasActive)) {
                g_seen.quick_window = w->Name;
                g_seen.quick_pos = w->DC.CursorStartPos;
            }
            if (strstr(w->Name, "/dash_r_") && !strchr(strstr(w->Name, "/dash_r_") + 1, '/')) {
                g_seen.column_start = w->DC.CursorStartPos;
                g_seen.column_max = w->DC.CursorMaxPos;
            }
            if (strncmp(w->Name, "Import save?", 12) == 0 && w->WasActive) g_seen.import_dialog = true;
        }
        if (m->save_import_confirm_open) g_seen.import_prompt = "open";
        if (m->save_import_error[0]) g_seen.import_error = m->save_import_error;
        g_seen.column_right = 0;
        for (ImGuiWindow* w : GImGui->Windows)
            if (strstr(w->Name, "/dash_r_") && !strchr(strstr(w->Name, "/dash_r_") + 1, '/'))
                g_seen.column_right = w->WorkRect.Max.x;
    }
}

// A native-save converter for one ROM source: a file whose first line is
// "SAVES n" holds n saves; anything else is refused. Preview and import
// note the thread they ran on.
struct Converter {
    std::mutex mu;
    std::thread::id ui, preview_thread, commit_thread;
    std::string previewed;
    int committed = 0;
    int state = OSTREL_LAUNCHER_SAVE_IMPORT_EMPTY;
    OstrelLauncherCSaveImportFile files[2] = {{1, 1, "Slot A", "Chapter 2"}, {2, 1, "Slot B", "Chapter 5"}};
    int file_count = 0;
};
Converter g_conv;
const char* const kNativePatterns[] = {"*.sav"};

int conv_get(void*, int source, OstrelLauncherCSaveImportPreview* out)
{
    std::lock_guard<std::mutex> l(g_conv.mu);
    if (source != 0) return 0;
    out->available = 1;
    out->state = g_conv.state;
    snprintf(out->path, sizeof out->path, "%s", g_conv.previewed.c_str());
    out->file_count = g_conv.state == OSTREL_LAUNCHER_SAVE_IMPORT_READY ? g_conv.file_count : 0;
    out->files = g_conv.files;
    out->patterns = kNativePatterns;
    out->num_patterns = 1;
    out->filter_desc = "Native save (.sav)";
    return 1;
}

// While set, a preview does not return until released (or 30 s pass).
std::mutex g_hold_mu;
std::condition_variable g_hold_cv;
bool g_hold = false;

int conv_preview(void*, int, const char* path)
{
    {
        std::unique_lock<std::mutex> l(g_hold_mu);
        g_hold_cv.wait_for(l, std::chrono::seconds(30), [] { return !g_hold; });
    }
    std::ifstream f(path);
    std::string word;
    int n = 0;
    f >> word >> n;
    std::lock_guard<std::mutex> l(g_conv.mu);
    g_conv.preview_thread = std::this_thread::get_id();
    g_conv.previewed = path;
    const bool ok = word == "SAVES" && n >= 1 && n <= 2;
    g_conv.state = ok ? OSTREL_LAUNCHER_SAVE_IMPORT_READY : OSTREL_LAUNCHER_SAVE_IMPORT_INVALID;
    g_conv.file_count = ok ? n : 0;
    return ok ? 1 : 0;
}

int conv_commit(void*, int, int file)
{
    std::lock_guard<std::mutex> l(g_conv.mu);
    g_conv.commit_thread = std::this_thread::get_id();
    g_conv.committed = file;
    g_conv.state = OSTREL_LAUNCHER_SAVE_IMPORT_DONE;
    return 1;
}

const char* conv_error(void*) { return "not a native save"; }

const OstrelLauncherCSaveImportProvider kConverter = {nullptr, conv_get, conv_preview, conv_commit, conv_error};

int src_count(void*) { return 1; }
int src_get(void*, int, OstrelLauncherCRomSource* out)
{
    snprintf(out->label, sizeof out->label, "Main disc");
    out->primary = 1;
    return 1;
}
int src_set(void*, int, const char*) { return 1; }
const OstrelLauncherCRomSourceProvider kSources = {nullptr, src_count, src_get, src_set, nullptr};
bool g_with_converter = false;

// A mod provider with one Quick Mods feature; the switches it was asked for.
std::vector<int> g_quick_enables;
int qm_count(void*) { return 2; }
int qm_get(void*, int i, OstrelLauncherCModFeature* out)
{
    snprintf(out->package_id, sizeof out->package_id, "%s", "cam");
    snprintf(out->id, sizeof out->id, "%s", i == 0 ? "free" : "slow");
    snprintf(out->name, sizeof out->name, "%s", i == 0 ? "Free camera" : "Slow motion");
    out->quick = i == 0;
    return i >= 0 && i < 2;
}
int qm_enable(void*, const char*, const char* id, int on)
{
    if (strcmp(id, "free") == 0) g_quick_enables.push_back(on);
    return 1;
}
OstrelLauncherCModProvider quick_provider()
{
    OstrelLauncherCModProvider p{};
    p.feature_count = qm_count;
    p.feature_get = qm_get;
    p.feature_enable_version = OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION;
    p.feature_enable = qm_enable;
    return p;
}
const OstrelLauncherCModProvider kQuickMods = quick_provider();
bool g_with_quick_mods = false;

int play(LauncherModel* m)
{
    m->action = LNG_ACTION_LAUNCH;
    return 1;
}

void write(const fs::path& p, const std::string& bytes);

struct LaunchRun {
    int code;
    std::string out_rom;
};

LaunchRun run_launcher(const std::string& script, const std::string& config)
{
    launcher_debug_init_script("");
    setenv("LNG_SCRIPT", script.c_str(), 1);
    setenv("LNG_TEST_HIDDEN", "1", 1);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    g.config_path = config.c_str();
    if (g_with_converter) {
        g.save_imports = &kConverter;
        g.rom_sources = &kSources;
    }
    if (g_mgr.active) g.card_manager = card_fixture::table();
    std::string disc;
    if (g_with_quick_mods) {
        g.mods = &kQuickMods;
        g.dashboard_quick_controls = 1;
        // Mods are offered for a verified disc only.
        disc = (fs::path(config).parent_path() / "game.cue").string();
        write(disc, "FILE \"game.bin\" BINARY\n");
        g.disc_verify = [](const char*, OstrelLauncherCDiscVerify* v) {
            v->verdict = 1;
            snprintf(v->serial, sizeof v->serial, "SLUS-00001");
            return 1;
        };
    }
    OstrelLauncherCSettings io{};
    char out[1024] = "unset";
    // No desktop picker can be found while the launcher runs.
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent-bin", 1);
    LaunchRun r;
    r.code = ostrel_launcher_run_window("game-pages-check", &io, &g, nullptr, disc.empty() ? nullptr : disc.c_str(),
                                        out, sizeof out);
    setenv("PATH", path.c_str(), 1);
    r.out_rom = out;
    return r;
}

void write(const fs::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

class GamePagesWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!g_display) g_display = new Display();
    }
    void SetUp() override
    {
        ASSERT_FALSE(g_display->name().empty()) << "Xvfb did not start";
        launcher_test::use_display(*g_display);
        unsetenv("OSTREL_DISC_HINT");
        launcher_debug_install();
        launcher_debug_set_play_handler(play);
        ostrel_launcher_set_host_frame_hook(frame_hook, nullptr);
        g_seen = Seen();
        game_pages_install();
    }
    void TearDown() override
    {
        game_pages_uninstall();
        ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
        launcher_debug_set_play_handler(nullptr);
        g_with_quick_mods = false;
        unsetenv("LNG_SCRIPT");
        unsetenv("LNG_TEST_HIDDEN");
    }
};

// The dashboard with the pages installed: a valid PNG at the window's
// size, and not the picture the shell's placeholder panel gives.
TEST_F(GamePagesWindow, DashboardShotShowsTheGamePanel)
{
    TempDir t;
    const std::string with = t / "with.png", without = t / "without.png";
    LaunchRun r = run_launcher("wait:3;shot:" + with + ";quit", t / "config.ini");
    EXPECT_EQ(r.code, 1);
    const auto check = psx_test::run({"pngcheck", with});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("(820x636, 24-bit RGB"), std::string::npos) << check.output;

    game_pages_uninstall();
    r = run_launcher("wait:3;shot:" + without + ";quit", t / "config.ini");
    EXPECT_EQ(r.code, 1);
    const auto a = psx_test::read_file(with), b = psx_test::read_file(without);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b) << "the game panel draws its own contents, not the placeholder";
}

// A disc image picked in the built-in browser: the folder holds a cue
// beside its track, a folder nobody may read and names with spaces and
// UTF-8; the script types the name into the focused file field and clicks
// "Use selected file", then Play hands the chosen image back.
TEST_F(GamePagesWindow, BuiltinPickerChoosesADiscForTheModel)
{
    TempDir t;
    const fs::path tree = fs::path(t.path()) / "Disc folder \xC3\xA9";
    fs::create_directories(tree / "locked");
    fs::permissions(tree / "locked", fs::perms::none);
    write(tree / "disc.bin", std::string(2352 * 16, '\0'));
    write(tree / "Disc.CUE", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    write(tree / "notes \xE2\x98\x85.txt", "x");
    // The browser starts in the home folder when nothing is chosen yet.
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", tree.c_str(), 1);

    // A first run finds the game panel's Browse button where it is drawn,
    // a second clicks it and finds the picker's own button.
    launcher_i18n_set_language("en");
    LaunchRun r = run_launcher("wait:4;quit", t / "config.ini");
    const std::string browse = launcher_test::click_on(g_seen.glyphs, "Browse For");
    ASSERT_FALSE(browse.empty()) << "the dashboard draws the Browse button";
    g_seen = Seen();
    r = run_launcher("wait:4;" + browse + ";wait:4;quit", t / "config.ini");
    EXPECT_EQ(r.code, 1);
    ASSERT_GT(g_seen.modal_size.y, 100) << "the click opened the picker";
    const std::string use = launcher_test::click_on(g_seen.glyphs, "Use selected file");
    ASSERT_FALSE(use.empty()) << "the picker draws its button";
    EXPECT_FALSE(g_picker.active) << "a run's end leaves no pick open";
    // Folders first, then the disc files by lower-cased name; the note is
    // not a disc and does not show.
    EXPECT_EQ(g_seen.listed, (std::vector<std::string>{"dir:locked", "disc.bin", "Disc.CUE"}));

    g_seen = Seen();
    r = run_launcher("wait:4;" + browse + ";wait:4;text:Disc.CUE;wait:2;" + use + ";wait:3;play", t / "config.ini");
    setenv("HOME", home.c_str(), 1);
    fs::permissions(tree / "locked", fs::perms::owner_all);
    const std::string want = (tree / "Disc.CUE").string();
    EXPECT_EQ(g_seen.rom, want) << "the pick reached the model";
    EXPECT_FALSE(g_seen.picker_active);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out_rom, want);
}

// The cover gallery and the box art belong to one run.
TEST_F(GamePagesWindow, RunEndClearsTheGalleryAndBoxArt)
{
    TempDir t;
    g_artwork.serial = "SLUS-99999";
    const LaunchRun r = run_launcher("wait:2;quit", t / "config.ini");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(g_artwork.serial.empty());
    EXPECT_TRUE(g_artwork.textures.empty());
    EXPECT_EQ(g_boxart.id, 0u);
}

// "New" on the first card of the save panel: the built-in browser asks for
// a file to create, the name typed there becomes a freshly formatted card
// that an independent Python reader accepts as an empty 128 KiB card, and
// the slot now uses it.
TEST_F(GamePagesWindow, NewCardFromTheSavePanelIsAnEmptyCard)
{
    TempDir t;
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", t.path().c_str(), 1);
    // Tall enough that the controllers above it leave the card on screen.
    const std::string tall = "size:936x1000;wait:2;";
    LaunchRun r = run_launcher(tall + "wait:4;quit", t / "config.ini");
    ASSERT_GT(g_seen.column_max.y, g_seen.column_start.y) << "the dashboard's right column was drawn";
    ASSERT_LT(g_seen.column_max.y, g_seen.display_h) << "the card is on screen";
    // The card is the column's last panel, shown as a tab across the whole
    // column: Browse and New share its bottom row (12 inside the frame, 32
    // high), New on the right half.
    const float cardw = g_seen.column_right - g_seen.column_start.x;
    const int nx = (int)(g_seen.column_start.x + 12 + 0.75f * (cardw - 24));
    const int ny = (int)(g_seen.column_max.y - 12 - 16);
    const std::string click_new = "click:" + std::to_string(nx) + "," + std::to_string(ny);

    g_seen = Seen();
    r = run_launcher(tall + "wait:4;" + click_new + ";wait:4;quit", t / "config.ini");
    ASSERT_EQ(g_seen.picker_mode, (int)SaveFile) << "New asks for a file to create";
    EXPECT_EQ(g_seen.picker_title, "Create new memory card");
    ASSERT_GT(g_seen.modal_size.y, 100);
    const int sx = (int)(g_seen.modal_pos.x + g_seen.padding.x + 90);
    const int sy = (int)(g_seen.modal_pos.y + g_seen.modal_size.y - g_seen.padding.y - 17);

    g_seen = Seen();
    r = run_launcher(tall + "wait:4;" + click_new + ";wait:4;text:fresh.mcd;wait:2;click:" + std::to_string(sx) + "," +
                         std::to_string(sy) + ";wait:3;quit",
                     t / "config.ini");
    setenv("HOME", home.c_str(), 1);
    const fs::path card = fs::path(t.path()) / "fresh.mcd";
    ASSERT_TRUE(fs::exists(card)) << "the card was created where the browser was";
    EXPECT_EQ(fs::file_size(card), 131072u);
    EXPECT_EQ(g_seen.card0, card.string()) << "the slot uses the new card";
    const auto py = psx_test::run({PSX_PYTHON, PSX_CARD_DIR, card.string()});
    EXPECT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(py.output, "") << "a fresh card holds no saves";
}

// With the dashboard's quick controls the save panel holds Quick Mods
// under the card; a click on its feature's box switches the feature on in
// the provider. Without them the panel has no Quick Mods.
TEST_F(GamePagesWindow, QuickModsSitInTheSavePanel)
{
    TempDir t;
    const std::string tall = "size:936x1000;wait:2;";
    run_launcher(tall + "wait:4;quit", t / "config.ini");
    EXPECT_EQ(g_seen.quick_window, "") << "no quick controls, no Quick Mods";

    g_with_quick_mods = true;
    g_seen = Seen();
    run_launcher(tall + "wait:4;quit", t / "config.ini");
    ASSERT_NE(g_seen.quick_window, "") << "Quick Mods drawn";
    EXPECT_NE(g_seen.quick_window.find("/dash_r_"), std::string::npos) << g_seen.quick_window;
    EXPECT_NE(g_seen.quick_window.find("mc_quick"), std::string::npos) << "below the card tab: " << g_seen.quick_window;
    ASSERT_LT(g_seen.quick_pos.y, g_seen.display_h) << "on screen";
    const std::string box = std::to_string((int)g_seen.quick_pos.x + 9) + "," + std::to_string((int)g_seen.quick_pos.y + 9);
    g_quick_enables.clear();
    run_launcher(tall + "wait:4;mouse-move:" + box + ";wait:1;click:" + box + ";wait:3;quit", t / "config.ini");
    EXPECT_EQ(g_quick_enables, std::vector<int>{1}) << "the quick feature was switched on";
}

// A native save imported by script through the host's converter: a file
// it refuses leaves its error for the page; a file with two saves opens
// "Import save?" with none chosen; choosing the second and confirming
// runs the import of that save. Both runs happen off the UI thread.
TEST_F(GamePagesWindow, NativeSaveImportRunsOnTheWorker)
{
    TempDir t;
    write(fs::path(t.path()) / "bad.sav", "junk");
    write(fs::path(t.path()) / "two.sav", "SAVES 2\n");
    {
        std::lock_guard<std::mutex> l(g_conv.mu);
        g_conv.ui = std::this_thread::get_id();
        g_conv.committed = 0;
        g_conv.state = OSTREL_LAUNCHER_SAVE_IMPORT_EMPTY;
        g_conv.previewed.clear();
    }
    g_with_converter = true;
    const std::string bad = t / "bad.sav", two = t / "two.sav";
    LaunchRun r = run_launcher("wait:3;import-save:" + bad + ";wait:6;import-save:" + two +
                                   ";wait:6;import-save-file:2;wait:1;import-save-confirm;wait:6;quit",
                               t / "config.ini");
    g_with_converter = false;
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(g_seen.import_error, "not a native save") << "the converter's refusal reached the model";
    EXPECT_TRUE(g_seen.import_dialog) << "two saves: the dialog asked which";
    std::lock_guard<std::mutex> l(g_conv.mu);
    EXPECT_EQ(g_conv.previewed, two);
    EXPECT_EQ(g_conv.committed, 2) << "the chosen save was imported";
    EXPECT_NE(g_conv.preview_thread, g_conv.ui);
    EXPECT_NE(g_conv.commit_thread, g_conv.ui);
    EXPECT_NE(g_conv.commit_thread, std::thread::id());
}

// Closing the window while the converter never returns: the launcher
// waits a bounded time, then quits without it.
TEST_F(GamePagesWindow, QuitDoesNotWaitForeverForTheConverter)
{
    TempDir t;
    write(fs::path(t.path()) / "two.sav", "SAVES 2\n");
    {
        std::lock_guard<std::mutex> l(g_hold_mu);
        g_hold = true;
    }
    g_with_converter = true;
    const auto start = std::chrono::steady_clock::now();
    const LaunchRun r = run_launcher("wait:3;import-save:" + std::string(t / "two.sav") + ";wait:3;quit",
                                     t / "config.ini");
    const auto took = std::chrono::steady_clock::now() - start;
    g_with_converter = false;
    {
        std::lock_guard<std::mutex> l(g_hold_mu);
        g_hold = false;
    }
    g_hold_cv.notify_all();
    EXPECT_EQ(r.code, 1) << "a quit";
    EXPECT_LT(took, std::chrono::seconds(20)) << "the quit did not wait for the stuck converter";
    EXPECT_GT(took, std::chrono::seconds(4)) << "it waited for it a while first";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the released worker ends
}

// A quit while a card draft is unsaved: the launcher keeps running with
// the manager's unsaved-changes question up, and quits once the draft is
// dropped; the card files are as they were.
TEST_F(GamePagesWindow, QuitWaitsForUnsavedCardDrafts)
{
    TempDir t;
    std::vector<unsigned char> img(OSTRELUI_MEMCARD_SIZE);
    ostrelui_memcard_format(img.data());
    unsigned char* f = img.data() + 128;
    memset(f, 0, 128);
    f[0] = 0x51;
    f[5] = 0x20;  // 8192 bytes
    f[8] = f[9] = 0xFF;
    memcpy(f + 10, "BESLES-12345SAVE", 16);
    for (int i = 0; i < 127; ++i) f[127] ^= f[i];
    const fs::path a = fs::path(t.path()) / "a.mcd", b = fs::path(t.path()) / "b.mcd";
    write(a, std::string(img.begin(), img.end()));
    ASSERT_EQ(ostrelui_memcard_format_file(b.c_str()), 0);
    const auto before = psx_test::read_file(b);
    // The slots' cards come from the launcher's settings file.
    write(fs::path(t.path()) / "config.ini", "");
    g_mgr = ManagerRun();
    g_mgr.active = true;
    launcher_debug_init_script("");
    setenv("LNG_SCRIPT", "wait:3;quit", 1);
    setenv("LNG_TEST_HIDDEN", "1", 1);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    const std::string config = t / "config.ini";
    g.config_path = config.c_str();
    g.card_manager = card_fixture::table();
    OstrelLauncherCSettings io{};
    snprintf(io.memcard_path[0], sizeof io.memcard_path[0], "%s", a.c_str());
    snprintf(io.memcard_path[1], sizeof io.memcard_path[1], "%s", b.c_str());
    io.memcard_enabled[0] = io.memcard_enabled[1] = 1;
    char out[1024] = "";
    const int code = ostrel_launcher_run_window("cards-check", &io, &g, nullptr, nullptr, out, sizeof out);
    g_mgr.active = false;
    EXPECT_EQ(code, 1) << "a quit in the end";
    EXPECT_TRUE(g_mgr.dropped) << "the quit was held with the question up";
    EXPECT_GE(g_mgr.held, 10);
    EXPECT_EQ(psx_test::read_file(b), before) << "a dropped draft writes nothing";
    const auto py = psx_test::run({PSX_PYTHON, PSX_CARD_DIR, a.string()});
    EXPECT_EQ(py.output, "BESLES-12345SAVE 1 8192\n") << py.output;
}

}  // namespace
