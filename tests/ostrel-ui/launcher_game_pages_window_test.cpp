// The game pages inside the real launcher window on a private Xvfb with
// Mesa's llvmpipe: the dashboard's game panel drawn (the shot passes
// pngcheck and differs from the shell's placeholder), a disc image picked
// in the built-in browser over a real folder with no desktop picker on
// PATH, the scripted input reaching the model, and a run leaving no
// gallery or box art behind.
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
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "artwork_gallery.h"
#include "game_pages.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_model.h"
#include "launcher_pick.h"
#include "launcher_rom_pickers.h"
#include "launcher_script.h"
#include "launcher_test_display.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using psx_test::TempDir;

using launcher_test::Display;

Display* g_display;

// What the frame hook saw: the picker's modal rectangle and the model's
// chosen image, frame by frame.
struct Seen {
    bool open_picker = false;
    bool opened = false;
    ImVec2 modal_pos{0, 0}, modal_size{0, 0};
    ImVec2 padding{0, 0};
    std::string rom;
    bool picker_active = false;
    std::vector<std::string> listed;
};
Seen g_seen;

// The request the game panel's Browse button makes, made on the first frame.
void frame_hook(void*, void* model, void*, unsigned phase)
{
    LauncherModel* m = static_cast<LauncherModel*>(model);
    if (!m) return;
    if (phase == 0 && g_seen.open_picker && !g_seen.opened) {
        g_seen.opened = true;
        const RomFilterSpec f = active_rom_filter(m, m->profile);
        request_rom_picker(m, "Select disc image", f.patterns, f.patterns ? f.pattern_count : 0, f.desc, false);
    }
    if (phase == 1) {
        if (ImGuiWindow* w = ImGui::FindWindowByName("##builtin_picker_modal")) {
            if (w->Active || w->WasActive) {
                g_seen.modal_pos = w->Pos;
                g_seen.modal_size = w->Size;
            }
        }
        g_seen.padding = ImGui::GetStyle().WindowPadding;
        g_seen.rom = m->rom_full;
        if (g_picker.active) {
            g_seen.listed.clear();
            for (const PickerEntry& e : builtin_picker_listing())
                g_seen.listed.push_back((e.directory ? "dir:" : "") + e.name);
        }
        g_seen.picker_active = g_picker.active;
    }
}

int play(LauncherModel* m)
{
    m->action = LNG_ACTION_LAUNCH;
    return 1;
}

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
    OstrelLauncherCSettings io{};
    char out[1024] = "unset";
    // No desktop picker can be found while the launcher runs.
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent-bin", 1);
    LaunchRun r;
    r.code = ostrel_launcher_run_window("game-pages-check", &io, &g, nullptr, nullptr, out, sizeof out);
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
        setenv("DISPLAY", g_display->name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("LNG_FORCE_USABLE_BOUNDS", "1000x700", 1);
        unsetenv("LNG_FORCE_SCALE");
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

    // A first run finds where the picker's buttons are at this size.
    g_seen.open_picker = true;
    LaunchRun r = run_launcher("wait:4;quit", t / "config.ini");
    EXPECT_EQ(r.code, 1);
    ASSERT_TRUE(g_seen.opened);
    ASSERT_GT(g_seen.modal_size.y, 100) << "the picker's modal was drawn";
    const int x = (int)(g_seen.modal_pos.x + g_seen.padding.x + 90);
    const int y = (int)(g_seen.modal_pos.y + g_seen.modal_size.y - g_seen.padding.y - 17);
    EXPECT_FALSE(g_picker.active) << "a run's end leaves no pick open";
    // Folders first, then the disc files by lower-cased name; the note is
    // not a disc and does not show.
    EXPECT_EQ(g_seen.listed, (std::vector<std::string>{"dir:locked", "disc.bin", "Disc.CUE"}));

    g_seen = Seen();
    g_seen.open_picker = true;
    r = run_launcher("wait:4;text:Disc.CUE;wait:2;click:" + std::to_string(x) + "," + std::to_string(y) +
                         ";wait:3;play",
                     t / "config.ini");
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

}  // namespace
