// The controller page inside the real launcher window on a private Xvfb
// with Mesa's llvmpipe. An SDL2 virtual game controller drives player 1:
// the shell's frame hook lists it and gives it to the seat, a scripted pad
// capture takes its button press, and input.ini holds the new button for
// its GUID. The script's key events bind player 2's key by capture into
// keybinds.ini. Python's configparser reads both files; the page's shot
// passes pngcheck, and the capture chip is the accent-filled rectangle
// that differs between the shots taken during and after the capture. The
// Rename Gamepad dialog, clicked where the drawn text says it is, names
// the pad in input.ini.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <imgui.h>

#include "game_pages.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_script.h"
#include "launcher_drawn_text.h"
#include "launcher_i18n.h"
#include "launcher_test_display.h"
#include "launcher_theme.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;
using launcher_test::Display;

Display* g_display;

// What the frame hook did and saw.
struct Seen {
    SDL_Joystick* joy = nullptr;
    Uint32 close_with = 0;  // SDL_QUIT or SDL_WINDOWEVENT, sent once a key capture runs
    int key_capture_frames = 0;
    bool closed_while_capturing = false;
    std::string during_shot;
    bool pressed = false, released = false;
    bool controller_view = false;
    std::string guid;
    std::string pad_cross;
    std::string pad_name;
    std::vector<launcher_test::DrawnGlyph> glyphs;  // the last frame's text
};
Seen g_seen;

// Holds the virtual pad's Y button once the script's first shot is on disk
// (the capture is running then), and lets go once the capture has ended.
void frame_hook(void*, void* model, void* platform, unsigned phase)
{
    LauncherModel* m = static_cast<LauncherModel*>(model);
    if (!m) return;
    if (phase == 0 && g_seen.close_with) {
        if (m->capturing && !m->capture_pad && ++g_seen.key_capture_frames == 3) {
            SDL_Event e{};
            e.type = g_seen.close_with;
            if (e.type == SDL_WINDOWEVENT) {
                e.window.event = SDL_WINDOWEVENT_CLOSE;
                e.window.windowID = SDL_GetWindowID(static_cast<LauncherPlatform*>(platform)->window);
            }
            SDL_PushEvent(&e);
            g_seen.closed_while_capturing = true;
        }
        return;
    }
    if (phase == 0) {
        const bool pad_capture = m->capturing && m->capture_pad;
        struct stat st;
        if (pad_capture && !g_seen.pressed && stat(g_seen.during_shot.c_str(), &st) == 0) {
            SDL_JoystickSetVirtualButton(g_seen.joy, SDL_CONTROLLER_BUTTON_Y, 1);
            g_seen.pressed = true;
        }
        if (g_seen.pressed && !pad_capture && !g_seen.released) {
            SDL_JoystickSetVirtualButton(g_seen.joy, SDL_CONTROLLER_BUTTON_Y, 0);
            g_seen.released = true;
        }
        return;
    }
    if (m->view == LNG_VIEW_CONTROLLER) g_seen.controller_view = true;
    g_seen.guid = m->s.player_gamepad_guid[0];
    g_seen.pad_cross = m->pad_binds[0][6];
    g_seen.pad_name = m->player_pad_name[0];
    launcher_test::drawn_glyphs(&g_seen.glyphs);
}

std::string python_read(const std::string& path, const std::string& section, const std::string& key)
{
    const std::string cmd = std::string(PSX_PYTHON) +
                            " -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None);"
                            " c.read(sys.argv[1]); print(c[sys.argv[2]][sys.argv[3]])\" '" +
                            path + "' '" + section + "' '" + key + "' 2>&1";
    std::string out = psx_test::run_shell_output(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// ImageMagick: the bounding box ("WxH+X+Y") of the pixels that are the
// colour in one picture and not in the other.
std::string colour_change_box(const std::string& a, const std::string& b, const std::string& colour)
{
    const std::string mask = " -fill black +opaque '" + colour + "' -fill white -opaque '" + colour + "' ";
    return psx_test::run_shell_output("convert \\( '" + a + "'" + mask + "\\) \\( '" + b + "'" + mask +
                                      "\\) -compose difference -composite -format %@ info: 2>&1");
}

std::string rgb_text(const LngColor& c)
{
    auto b = [](float v) { return (int)(v < 0 ? 0 : v > 1 ? 255 : v * 255.0f + 0.5f); };
    char out[48];
    snprintf(out, sizeof out, "rgb(%d,%d,%d)", b(c.r), b(c.g), b(c.b));
    return out;
}

class ControllerPageWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!g_display) g_display = new Display();
    }
    void SetUp() override
    {
        ASSERT_FALSE(g_display->name().empty()) << "Xvfb did not start";
        launcher_test::use_display(*g_display);
        setenv("LNG_TEST_HIDDEN", "1", 1);
        // The hidden window never has the focus, and SDL drops pad input
        // without it unless told otherwise.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = "Tarn Couch Pad";
        index_ = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index_, 0) << SDL_GetError();
        g_seen = Seen();
        g_seen.joy = SDL_JoystickOpen(index_);
        ASSERT_NE(g_seen.joy, nullptr) << SDL_GetError();
        launcher_debug_install();
        ostrel_launcher_set_host_frame_hook(frame_hook, nullptr);
        game_pages_install();
    }
    void TearDown() override
    {
        game_pages_uninstall();
        ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
        unsetenv("LNG_SCRIPT");
        unsetenv("LNG_TEST_HIDDEN");
        if (g_seen.joy) SDL_JoystickClose(g_seen.joy);
        if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
        SDL_Quit();
    }
    int index_ = -1;
};

TEST_F(ControllerPageWindow, CaptureBindsThePadButtonAndTheScriptedKey)
{
    TempDir t;
    const std::string config = t / "config.ini", keybinds = t / "keybinds.ini", pads = t / "input.ini";
    const std::string during = t / "during.png", after = t / "after.png";
    // Player 1 on a gamepad (the shell's pad sync gives it the connected
    // pad), player 2 on the keyboard.
    OstrelLauncherCSettings io{};
    io.player_src[0] = 2;
    io.player_src[1] = 1;
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    g.config_path = config.c_str();
    g.keybinds_path = keybinds.c_str();
    g_seen.during_shot = during;
    const std::string script = "view:controller;wait:3;cappad:6;wait:1;shot:" + during + ";wait:30;shot:" + after +
                               ";player:1;capbtn:6;wait:1;key:j;wait:3;quit";
    launcher_debug_init_script("");
    setenv("LNG_SCRIPT", script.c_str(), 1);
    char out[1024] = "";
    const int code = ostrel_launcher_run_window("controller-page-check", &io, &g, nullptr, nullptr, out, sizeof out);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(g_seen.controller_view);
    ASSERT_TRUE(g_seen.pressed) << "the pad capture never ran";
    EXPECT_TRUE(g_seen.released) << "the press did not end the capture";
    ASSERT_FALSE(g_seen.guid.empty()) << "player 1 was not given the virtual pad";

    // The pad's new Cross button, under its GUID, as configparser reads it.
    EXPECT_EQ(python_read(pads, "mapping." + g_seen.guid, "cross"), "y");
    EXPECT_EQ(g_seen.pad_cross, "y");
    // The scripted key, captured for player 2.
    EXPECT_EQ(python_read(keybinds, "player2", "cross"), "J");

    for (const std::string& shot : {during, after}) {
        const auto check = psx_test::run({"pngcheck", shot});
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_NE(check.output.find("(820x636, 24-bit RGB"), std::string::npos) << check.output;
    }
    // During the capture the Cross chip is filled with the accent colour;
    // after it, that rectangle is a plain chip again: one 140-wide box.
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    const std::string box = colour_change_box(during, after, rgb_text(th.accent));
    int w = 0, h = 0, x = 0, y = 0;
    ASSERT_EQ(sscanf(box.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y), 4) << box;
    EXPECT_GE(w, 136) << box;
    EXPECT_LE(w, 142) << box;
    EXPECT_GE(h, 14) << box;
    EXPECT_LE(h, 32) << box;
}

// A capture takes every input event, but not the window's own: a quit or
// a close request sent while a key capture runs still ends the launcher.
TEST_F(ControllerPageWindow, QuitAndCloseReachTheShellDuringACapture)
{
    for (const Uint32 type : {(Uint32)SDL_QUIT, (Uint32)SDL_WINDOWEVENT}) {
        SCOPED_TRACE(type == SDL_QUIT ? "quit" : "window close");
        TempDir t;
        const std::string config = t / "config.ini", keybinds = t / "keybinds.ini";
        g_seen.close_with = type;
        g_seen.key_capture_frames = 0;
        g_seen.closed_while_capturing = false;
        OstrelLauncherCSettings io{};
        io.player_src[0] = 1;
        OstrelLauncherCGameInfo g{};
        g.platform = "PLAYSTATION";
        g.theme = "psx";
        g.config_path = config.c_str();
        g.keybinds_path = keybinds.c_str();
        launcher_debug_init_script("");
        setenv("LNG_SCRIPT", "view:controller;wait:2;capbtn:6;wait:400;quit", 1);
        char out[1024] = "";
        const int code = ostrel_launcher_run_window("controller-page-check", &io, &g, nullptr, nullptr, out, sizeof out);
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(g_seen.closed_while_capturing);
        EXPECT_LT(launcher_backend_frames(), 40u) << "the launcher waited for the script's own quit";
    }
}

// Rename Gamepad, found and clicked where the page draws it, opens the
// dialog; the name typed into its field and OK reach input.ini's list of
// remembered pads under the pad's GUID, and the seat shows the new name.
TEST_F(ControllerPageWindow, RenameGamepadNamesThePadInInputIni)
{
    TempDir t;
    const std::string config = t / "config.ini", keybinds = t / "keybinds.ini", pads = t / "input.ini";
    // The pad is given to the seat when it connects, in the first run; the
    // later runs start with it chosen, as the saved settings would.
    std::string guid;
    auto run = [&](const std::string& script) {
        OstrelLauncherCSettings io{};
        io.player_src[0] = 2;
        snprintf(io.player_gamepad_guid[0], sizeof io.player_gamepad_guid[0], "%s", guid.c_str());
        OstrelLauncherCGameInfo g{};
        g.platform = "PLAYSTATION";
        g.theme = "psx";
        g.config_path = config.c_str();
        g.keybinds_path = keybinds.c_str();
        launcher_debug_init_script("");
        setenv("LNG_SCRIPT", script.c_str(), 1);
        char out[1024] = "";
        return ostrel_launcher_run_window("controller-rename-check", &io, &g, nullptr, nullptr, out, sizeof out);
    };
    launcher_i18n_set_language("en");
    EXPECT_EQ(run("view:controller;wait:4;quit"), 1);
    ASSERT_FALSE(g_seen.guid.empty()) << "player 1 was not given the virtual pad";
    guid = g_seen.guid;
    const std::string rename = launcher_test::click_on(g_seen.glyphs, "Rename Gamepad");
    std::string seen;
    for (const auto& c : g_seen.glyphs) seen += c.c;
    ASSERT_FALSE(rename.empty()) << "the page draws Rename Gamepad: " << seen;

    // The dialog's field, holding the pad's name, lies between its prompt
    // and its buttons.
    EXPECT_EQ(run("view:controller;wait:4;" + rename + ";wait:4;quit"), 1);
    std::string all;
    for (const auto& c : g_seen.glyphs) all += c.c;
    const size_t prompt = all.find(launcher_test::squeezed("Display name for this gamepad:"));
    ASSERT_NE(prompt, std::string::npos) << "the click opened the dialog: " << all;
    const size_t cancel = all.find("Cancel", prompt), ok = all.find("OK", cancel);
    ASSERT_NE(ok, std::string::npos) << all;
    const std::string before = g_seen.pad_name;
    ASSERT_FALSE(before.empty());
    const ImVec2 p = g_seen.glyphs[prompt].centre, c = g_seen.glyphs[cancel].centre;
    const std::string click_field =
        "click:" + std::to_string((int)p.x + 60) + "," + std::to_string((int)((p.y + c.y) / 2));
    const ImVec2 o = g_seen.glyphs[ok].centre;
    const std::string click_ok = "click:" + std::to_string((int)o.x) + "," + std::to_string((int)o.y);

    EXPECT_EQ(run("view:controller;wait:4;" + rename + ";wait:4;" + click_field +
                  ";wait:2;key:End;text: Left;wait:2;" + click_ok + ";wait:4;quit"),
              1);
    // The remembered pads list names it; its mapping marks the name as the
    // user's own.
    EXPECT_EQ(python_read(pads, "gamepads", guid), before + " Left");
    EXPECT_EQ(python_read(pads, "mapping." + guid, "name_custom"), "1");
    EXPECT_EQ(g_seen.pad_name, before + " Left") << "the seat shows the new name";
}

}  // namespace
