// The launcher shell's units without a window: the widget kit's arithmetic
// and drawing (read back from ImGui's draw lists), the emoji scanner, flag
// sheet (PNGs written by Python's zlib) and colour font, the sprite cache
// and its atlas, the panel registry, the backdrops (the tower layout
// against a Python transcription of the published hash), mouse scaling,
// asset paths and the theme's style.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <imgui.h>

#include "launcher_backend.h"
#include "launcher_model.h"
#include "launcher_model_paks.h"
#include "launcher_theme.h"
#include "ostrel_emoji.h"
#include "shell_backgrounds.h"
#include "shell_dashboard.h"
#include "shell_emoji_atlas.h"
#include "shell_fonts.h"
#include "shell_imgui_sdl.h"
#include "shell_launch.h"
#include "shell_panels.h"
#include "shell_router.h"
#include "shell_widgets.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

// An ImGui context with the default font, one frame open in a window.
class Gui {
public:
    // CreateContext makes the new context current only when none is, so two of these must not be
    // alive together. The display size is set and the font atlas built here because NewFrame needs
    // both.
    Gui()
    {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    ~Gui() { ImGui::DestroyContext(ctx_); }
    void begin()
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoTitleBar);
    }
    // Render closes the frame and finishes the draw lists. Tests that read vertices do so before
    // this call, while the window's list is still being filled.
    void end()
    {
        ImGui::End();
        ImGui::Render();
    }

private:
    // Owned: created in the constructor and destroyed with the object, fonts and style included,
    // so each test gets a fresh style and font atlas.
    ImGuiContext* ctx_;
};

TEST(ShellWidgets, CardGrid)
{
    // In these rows a card takes the space there is up to 300: 250 stays 250, while 310 and 700
    // give 300. A limit of 0 columns is taken as one.
    EXPECT_EQ(dash_card_width(250, 16, 3), 250);
    EXPECT_EQ(dash_card_width(250, 16, 0), 250);
    EXPECT_EQ(dash_card_width(700, 16, 3), 300);
    EXPECT_EQ(dash_card_width(250, 16, 1), 250);
    EXPECT_EQ(dash_card_width(310, 16, 1), 300);
    // Columns are how many cards and gaps fit: (700 + 16) / (300 + 16) is 2.27, so 2. A width of
    // 2000 would fit 6 and is held to the limit of 3; 100 fits none and still gets 1, so a caller
    // may divide by the result.
    EXPECT_EQ(dash_card_columns(700, 16, 300, 3), 2);
    EXPECT_EQ(dash_card_columns(2000, 16, 300, 3), 3);
    EXPECT_EQ(dash_card_columns(100, 16, 300, 3), 1);
    EXPECT_EQ(dash_card_columns(2000, 16, 300, 0), 1);
}

TEST(ShellWidgets, Paths)
{
    struct Case {
        const char* path;
        bool absolute;
    };
    // A leading slash of either kind is enough. A drive needs a letter, a colon and a slash: C:
    // and C:x are relative to a drive's current folder, and 1:/x does not start with a letter.
    const Case cases[] = {{"/a", true},      {"\\a", true},  {"C:/", true},  {"c:\\x", true}, {"", false},
                          {"C:", false},     {"C:x", false}, {"1:/x", false}, {"assets/img", false}};
    for (const Case& c : cases) EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
    EXPECT_EQ(normalized_path("a\\b\\c"), "a/b/c");
    EXPECT_EQ(normalized_path(nullptr), "");
    // The bytes of the accented capital, C3 89, pass through unchanged. Lowering bytes above 7F
    // one at a time would damage UTF-8 text.
    EXPECT_EQ(lower_ascii("AbC\xC3\x89z"), "abc\xC3\x89z");
    float v = 200;
    // The coordinate is divided in place and also returned, so both are checked.
    EXPECT_EQ(div_coord(v, 2), 100);
    EXPECT_EQ(v, 100);
}

TEST(ShellWidgets, GlowLayersFadeOutwards)
{
    Gui gui;
    gui.begin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The window has already put vertices of its own into this list, so reading starts where the
    // glow begins.
    const int from = dl->VtxBuffer.Size;
    glow_rect(dl, ImVec2(100, 100), ImVec2(200, 150), 0, lng_rgba(1, 1, 1, 1), 0.5f, 3);
    // Alphas in drawing order, and each layer's extent.
    std::vector<int> alphas;
    std::vector<float> left;
    // Runs of equal alpha are folded into one entry per layer. Vertices with alpha 0 are the outer
    // rim of the anti-aliasing and are skipped, as they would split a layer into several runs. For
    // each layer the smallest x is kept, which is its left edge.
    for (int i = from; i < dl->VtxBuffer.Size; ++i) {
        const ImDrawVert& vx = dl->VtxBuffer[i];
        const int a = (int)(vx.col >> IM_COL32_A_SHIFT) & 255;
        if (a == 0) continue;
        if (alphas.empty() || alphas.back() != a) {
            alphas.push_back(a);
            left.push_back(vx.pos.x);
        }
        left.back() = std::min(left.back(), vx.pos.x);
    }
    ASSERT_EQ(alphas.size(), 3u);
    // The outermost layer is drawn first and is the faintest. Here the three alphas are a third,
    // two thirds and the whole of 0.05; times 255 and rounded, that is 4, 9 and 13.
    EXPECT_EQ(alphas[0], 4);  // 0.0167
    EXPECT_EQ(alphas[1], 9);  // 0.0333
    EXPECT_EQ(alphas[2], 13); // 0.05
    // Grown by 6, 4 and 2; the anti-aliased edge sits half a unit inside.
    EXPECT_NEAR(left[0], 94.5, 0.01);
    EXPECT_NEAR(left[1], 96.5, 0.01);
    EXPECT_NEAR(left[2], 98.5, 0.01);
    const int before = dl->VtxBuffer.Size;
    glow_rect(dl, ImVec2(0, 0), ImVec2(10, 10), 0, lng_rgba(1, 1, 1, 1), 1, 0);
    EXPECT_EQ(dl->VtxBuffer.Size, before) << "no layers draw nothing";
    gui.end();
}

// A click on the call-to-action button: pressed on the release frame when
// enabled, never when disabled.
TEST(ShellWidgets, CallToActionOnlyWhenEnabled)
{
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    // A global pointer to a local theme, set because the widget reads its colours there. It is
    // cleared at the end of the test, before the theme goes out of scope.
    g_th = &th;
    for (bool enabled : {true, false}) {
        Gui gui;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(50, 30);
        bool fired = false;
        // Frame 0 hovers, frame 1 presses and frame 2 releases, which is when the button fires.
        // The results are gathered over all four frames, so a disabled button that fired in any of
        // them would be caught. The pointer at (50, 30) lies inside the button, which starts at
        // (10, 10).
        for (int frame = 0; frame < 4; ++frame) {
            io.MouseDown[0] = frame == 1;
            gui.begin();
            ImGui::SetCursorScreenPos(ImVec2(10, 10));
            fired |= neon_cta("##cta", "PLAY", ImVec2(210, 46), enabled, true);
            gui.end();
        }
        EXPECT_EQ(fired, enabled);
    }
    g_th = nullptr;
}

TEST(ShellWidgets, ElideLeft)
{
    Gui gui;
    gui.begin();
    char out[64];
    EXPECT_STREQ(elide_left("short", 1000, out, sizeof out), "short");
    // The escape is the ellipsis, three bytes in UTF-8. With no room for anything else it is still
    // written, even though it is wider than the 1 asked for.
    EXPECT_STREQ(elide_left("a long path/to/file.bin", 1, out, sizeof out), "\xE2\x80\xA6");
    const char* wide = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // eight e-acute
    const float full = ImGui::CalcTextSize(wide).x;
    // Each character of this text is two bytes, so half of the possible cuts would fall inside
    // one. A continuation byte has the form 10xxxxxx, which the mask C0 shows as 80. It must not
    // come right after the ellipsis at offset 3; when nothing follows, that byte is the terminator
    // and passes.
    for (float w = 10; w < full; w += 3) {
        elide_left(wide, w, out, sizeof out);
        ASSERT_EQ(strncmp(out, "\xE2\x80\xA6", 3), 0) << w;
        EXPECT_NE((unsigned char)out[3] & 0xC0, 0x80) << "cut inside a character at width " << w;
        EXPECT_LE(ImGui::CalcTextSize(out).x, std::max(w, ImGui::CalcTextSize("\xE2\x80\xA6").x));
    }
    // Here the width is ample and the buffer is the limit: four bytes keep three characters and
    // the terminator, from the start of the text and without an ellipsis.
    elide_left("abcdef", 1000, out, 4);
    EXPECT_STREQ(out, "abc") << "cut to the buffer";
    // A path longer than any scratch line keeps its end when a little is cut.
    const std::string path = "/" + std::string(590, 'a') + "/disc.cue";
    char big[1024];
    elide_left(path.c_str(), ImGui::CalcTextSize(path.c_str()).x - 20, big, sizeof big);
    const std::string got = big;
    ASSERT_GT(got.size(), 400u);
    EXPECT_EQ(got.substr(0, 3), "\xE2\x80\xA6");
    EXPECT_EQ(got.substr(got.size() - 9), "/disc.cue");
    gui.end();
}

// The event goes through the shell's own entry point, as one from SDL's queue would. It is zeroed
// first, so the fields not set here are 0.
void pad_event(Uint32 type, Uint8 button)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.cbutton.button = button;
    shell_sdl_process_event(e);
}

// One frame through the SDL input's frame start, with two buttons; says
// which was pressed (0 none).
int nav_frame()
{
    // The shell's frame start turns the collected pad events into navigation inputs, so it must
    // run before ImGui's NewFrame reads them. The display size is set between the two: the input
    // was started without a window, so there is none to take a size from.
    shell_sdl_new_frame();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("pads", nullptr, ImGuiWindowFlags_NoTitleBar);
    int pressed = 0;
    if (ImGui::Button("one")) pressed = 1;
    if (ImGui::Button("two")) pressed = 2;
    ImGui::End();
    ImGui::Render();
    return pressed;
}

TEST(ShellInput, PadButtonsAreNavigationInputs)
{
    Gui gui;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    // No window is passed. The tests here feed events by hand and need no video driver.
    shell_sdl_init(nullptr);
    // No ImGui frame runs in this test, so NavInputs holds just what the shell wrote and can be
    // compared row by row.
    const struct {
        Uint8 button;
        int nav;
    } kRows[] = {
        {SDL_CONTROLLER_BUTTON_A, ImGuiNavInput_Activate},       {SDL_CONTROLLER_BUTTON_B, ImGuiNavInput_Cancel},
        {SDL_CONTROLLER_BUTTON_X, ImGuiNavInput_Menu},           {SDL_CONTROLLER_BUTTON_Y, ImGuiNavInput_Input},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, ImGuiNavInput_DpadUp},   {SDL_CONTROLLER_BUTTON_DPAD_DOWN, ImGuiNavInput_DpadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, ImGuiNavInput_DpadLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, ImGuiNavInput_DpadRight},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, ImGuiNavInput_FocusPrev},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, ImGuiNavInput_FocusNext},
    };
    for (const auto& r : kRows) {
        // Pressed and released before the frame: still held for one frame.
        pad_event(SDL_CONTROLLERBUTTONDOWN, r.button);
        pad_event(SDL_CONTROLLERBUTTONUP, r.button);
        shell_sdl_new_frame();
        EXPECT_EQ(io.NavInputs[r.nav], 1.0f) << (int)r.button;
        EXPECT_TRUE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);
        // The second frame start has no new event, so the input must drop to 0. If the press
        // lasted longer, one quick tap would act as a held button.
        shell_sdl_new_frame();
        EXPECT_EQ(io.NavInputs[r.nav], 0.0f) << (int)r.button;
    }
    // The left stick past its dead zone, in proportion.
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = SDL_CONTROLLER_AXIS_LEFTY;
    // SDL counts the stick's Y axis downwards, so the largest positive value is fully down, 1.0.
    // The opposite direction must be 0 at the same time.
    e.caxis.value = 32767;
    shell_sdl_process_event(e);
    shell_sdl_new_frame();
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickDown], 1.0f);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickUp], 0.0f);
    // Going from full down to a small upward value clears both directions: the earlier reading
    // must not stay behind when the stick comes to rest.
    e.caxis.value = -4000;  // inside the dead zone
    shell_sdl_process_event(e);
    shell_sdl_new_frame();
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickUp], 0.0f);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickDown], 0.0f);
    // Gamepad navigation off: ImGui is told there is no gamepad.
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    shell_sdl_new_frame();
    EXPECT_FALSE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);
    shell_sdl_shutdown();
}

// ImGui itself moves between buttons and presses one from the pad.
TEST(ShellInput, PadNavigatesAndActivates)
{
    Gui gui;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    shell_sdl_init(nullptr);
    // Some frames without input let ImGui open the window and settle its focus, and show that no
    // button fires by itself.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nav_frame(), 0);
    int pressed = 0;
    // Press and release arrive together, then four frames give ImGui time to move the focus or to
    // finish an activation. The highest button number seen is kept, across taps as well.
    auto tap = [&](Uint8 b) {
        pad_event(SDL_CONTROLLERBUTTONDOWN, b);
        pad_event(SDL_CONTROLLERBUTTONUP, b);
        for (int i = 0; i < 4; ++i) pressed = std::max(pressed, nav_frame());
    };
    tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(pressed, 0) << "moving presses nothing";
    tap(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(pressed, 2);
    shell_sdl_shutdown();
}

TEST(ShellEmoji, Utf8Encode)
{
    struct Case {
        unsigned cp;
        const char* bytes;
    };
    // The cases sit on both sides of each change in length: 7F is one byte and 80 two, 7FF two and
    // 800 three, FFFF three and 10000 four. E000 is also the code point the first emoji sprite
    // gets.
    const Case cases[] = {{0x7F, "\x7F"},          {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
                          {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},   {0x10000, "\xF0\x90\x80\x80"},
                          {0xF0000, "\xF3\xB0\x80\x80"}, {0xE000, "\xEE\x80\x80"}};
    for (const Case& c : cases) {
        // Four bytes are the longest encoding and leave no room for a terminator, so the text is
        // built from the returned length.
        char out[4];
        const int n = utf8_encode(c.cp, out);
        EXPECT_EQ(std::string(out, (size_t)n), c.bytes) << std::hex << c.cp;
    }
}

// (text, expected first sequence as offset and length, or -1 for none)
TEST(ShellEmoji, Scanner)
{
    struct Case {
        const char* text;
        int start, len;
    };
    // Lengths are in bytes. The family is three persons of 4 bytes and two joiners of 3, so 18.
    // The flag with tags is 4 + 3 * 4 = 16, but without the closing tag just the 4 bytes of the
    // flag count. In the same way a joiner with nothing after it is left out of the sequence.
    const Case cases[] = {
        {"1\xE2\x83\xA3", 0, 4},                        // keycap
        {"1\xEF\xB8\x8F", -1, 0},                       // digit and selector only
        {"1\xEF\xB8\x8F\xE2\x83\xA3", 0, 7},            // keycap with selector
        {"\xE2\x9D\xA4", -1, 0},                        // heart alone: text style
        {"\xE2\x9D\xA4\xEF\xB8\x8F", 0, 6},             // heart with selector
        {"\xF0\x9F\x87\xA9", 0, 4},                     // one regional indicator
        {"a\xF0\x9F\x98\x80z", 1, 4},                   // grinning face
        {"\xFF\xF0\x9F\x98\x80", 1, 4},                 // a bad byte is skipped
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 0, 8},     // thumbs up with a skin tone
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D", 0, 4},         // person then a dangling joiner
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 0, 18},  // family
        {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2", 0, 4},                           // tags, no end
        {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF", 0, 16},          // tags with end
        {"plain text", -1, 0},
    };
    for (const Case& c : cases) {
        size_t start = 0, len = 0;
        const int found = ostrel_emoji_scan(c.text, strlen(c.text), 0, &start, &len);
        if (c.start < 0) {
            EXPECT_EQ(found, 0) << c.text;
            continue;
        }
        ASSERT_EQ(found, 1) << c.text;
        EXPECT_EQ((int)start, c.start) << c.text;
        EXPECT_EQ((int)len, c.len) << c.text;
    }
    // Three regional indicators: a pair, then a single one.
    const char* three = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB";
    size_t start = 0, len = 0;
    ASSERT_EQ(ostrel_emoji_scan(three, 12, 0, &start, &len), 1);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(len, 8u);
    // Scanning goes on from the end of the previous match, offset 0 + 8. One indicator is left
    // there, and it is reported alone with 4 bytes.
    ASSERT_EQ(ostrel_emoji_scan(three, 12, 8, &start, &len), 1);
    EXPECT_EQ(start, 8u);
    EXPECT_EQ(len, 4u);
    // A null text or a null result pointer gives 0 instead of a read or write through it.
    EXPECT_EQ(ostrel_emoji_scan(nullptr, 4, 0, &start, &len), 0);
    EXPECT_EQ(ostrel_emoji_scan(three, 12, 0, nullptr, &len), 0);
}

// A sheet of 26 x 26 cells from Python's zlib: cell (row, col) is opaque
// in colour (10 * row, 10 * col, 200) when `filled` has it, else clear.
void write_sheet(const std::string& path, int w, int h, const std::vector<std::pair<int, int>>& filled)
{
    std::string cells;
    // Cells are passed as text, for instance 3,4; for row 3 and column 4. The script skips the
    // empty piece after the last semicolon, so an empty list works too.
    for (const auto& f : filled) cells += std::to_string(f.first) + "," + std::to_string(f.second) + ";";
    // The script writes 8-bit RGBA rows, each led by filter byte 0, and compresses them into a
    // single IDAT chunk. Row and column come from dividing by the cell size, which is rounded
    // down, so a sheet that does not divide by 26 can be written as well.
    const auto r = psx_test::run(
        {PSX_PYTHON, "-c",
         "import sys,zlib,struct\n"
         "w,h=int(sys.argv[2]),int(sys.argv[3]); cw,ch=w//26,h//26\n"
         "cells=set(tuple(map(int,c.split(','))) for c in sys.argv[4].split(';') if c)\n"
         "rows=bytearray()\n"
         "for y in range(h):\n"
         "  rows.append(0)\n"
         "  for x in range(w):\n"
         "    r,c=(y//ch if ch else 0),(x//cw if cw else 0)\n"
         "    rows+=bytes((10*r%256,10*c%256,200,255)) if (r,c) in cells else bytes(4)\n"
         "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
         "png=b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))\n"
         "png+=chunk(b'IDAT',zlib.compress(bytes(rows),6))+chunk(b'IEND',b'')\n"
         "open(sys.argv[1],'wb').write(png)\n",
         path, std::to_string(w), std::to_string(h), cells});
    ASSERT_EQ(r.status, 0) << r.output;
}

TEST(ShellEmoji, FlagSheet)
{
    TempDir t;
    const std::string good = t / "flags.png", odd = t / "odd.png";
    // The row is the first letter and the column the second, counted from A as 0, so D E is (3,
    // 4). A cell measures 1040 / 26 = 40 by 780 / 26 = 30.
    write_sheet(good, 1040, 780, {{3, 4}});  // D E
    write_sheet(odd, 260, 250, {{0, 0}});
    ASSERT_EQ(ostrel_emoji_flags_load(good.c_str()), 1);
    EXPECT_TRUE(ostrel_emoji_flags_has('D', 'E'));
    EXPECT_TRUE(ostrel_emoji_flags_has('d', 'e'));
    EXPECT_FALSE(ostrel_emoji_flags_has('E', 'D'));
    EXPECT_EQ(ostrel_emoji_flags_load(odd.c_str()), 0) << "250 is not a multiple of 26";
    // A sheet that fails to load must not replace the one in use. The checks after this line still
    // rely on the good sheet.
    EXPECT_TRUE(ostrel_emoji_flags_has('D', 'E')) << "the previous sheet stays";
    EXPECT_EQ(ostrel_emoji_flags_load((t / "none.png").c_str()), 0);
    const char* de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    char a = 0, b = 0;
    ASSERT_EQ(ostrel_emoji_flags_code(de, 8, &a, &b), 1);
    EXPECT_EQ(a, 'D');
    EXPECT_EQ(b, 'E');
    // Four bytes hold one indicator, and a country code needs two.
    EXPECT_EQ(ostrel_emoji_flags_code(de, 4, &a, &b), 0);
    OstrelEmojiBitmap bm = {0, 0, nullptr};
    ASSERT_EQ(ostrel_emoji_render(de, 8, 24, &bm), 1);
    // The height is the size asked for, and the width keeps the shape of the cell: 40 * 24 / 30 =
    // 32. The colour proves the right cell was cut out: 10 * 3 = 30 in red, 10 * 4 = 40 in green.
    EXPECT_EQ(bm.w, 32);
    EXPECT_EQ(bm.h, 24);
    EXPECT_EQ(bm.rgba[0], 30);
    EXPECT_EQ(bm.rgba[1], 40);
    EXPECT_EQ(bm.rgba[2], 200);
    EXPECT_EQ(bm.rgba[3], 255);
    // The bitmap's pixels are the caller's to free. Freeing also clears the record, so it can be
    // used for the next render.
    ostrel_emoji_free(&bm);
    EXPECT_EQ(bm.rgba, nullptr);
    EXPECT_EQ(bm.w, 0);
    EXPECT_EQ(ostrel_emoji_flags_render('Z', 'Z', 24, &bm), 0) << "an empty cell";
    EXPECT_EQ(ostrel_emoji_render(de, 8, 0, &bm), 0);
    ostrel_emoji_free(nullptr);
}

// The colour font: a grinning face is a coloured bitmap of the size asked;
// without the font the back end is "none" and nothing renders.
TEST(ShellEmoji, ColourFontAndItsAbsence)
{
    ostrel_emoji_set_font_path("/nonexistent/NotoColorEmoji.ttf");
    EXPECT_STREQ(ostrel_emoji_backend_name(), "none");
    OstrelEmojiBitmap bm = {0, 0, nullptr};
    EXPECT_EQ(ostrel_emoji_render("\xF0\x9F\x98\x80", 4, 32, &bm), 0);
    // Null goes back to the default font search. The path is a setting of the whole process, so
    // this also undoes the nonexistent path for the tests that follow.
    ostrel_emoji_set_font_path(nullptr);
    ASSERT_STREQ(ostrel_emoji_backend_name(), "freetype") << "fonts-noto-color-emoji is needed";
    ASSERT_EQ(ostrel_emoji_render("\xF0\x9F\x98\x80", 4, 32, &bm), 1);
    EXPECT_EQ(bm.h, 32);
    EXPECT_GE(bm.w, 28);
    EXPECT_LE(bm.w, 40);
    int yellow = 0;
    // A pixel counts as yellow when it is nearly opaque, with strong red and green and little
    // blue. More than a third of the bitmap must qualify, which an empty or single-colour grey
    // glyph would not reach.
    for (int i = 0; i < bm.w * bm.h; ++i) {
        const unsigned char* p = bm.rgba + 4 * i;
        if (p[3] > 200 && p[0] > 200 && p[1] > 150 && p[2] < 100) ++yellow;
    }
    EXPECT_GT(yellow * 3, bm.w * bm.h) << "the face is mostly yellow";
    ostrel_emoji_free(&bm);
}

TEST(ShellEmoji, SpriteCacheAndAtlas)
{
    // The cache belongs to the process, not to a context, so it is emptied before the counts below
    // are checked.
    emoji_cache_reset();
    char out[64];
    emoji_display("plain text that is long", out, 6);
    EXPECT_STREQ(out, "plain");
    emoji_display("x", out, 1);
    EXPECT_STREQ(out, "");
    emoji_display("a\xF0\x9F\x98\x80", out, sizeof out);
    EXPECT_STREQ(out, "a\xF0\x9F\x98\x80") << "before any font build the sequence shows as it is";
    EXPECT_EQ(emoji_sprite_count(), 0u);

    Gui gui;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    ImFont* font = atlas->AddFontDefault();
    // This call gives the cache its body size. From now on emoji_display can render a sequence and
    // put a private-use character in its place.
    emoji_atlas_reserve(atlas, font, 16);
    emoji_display("a\xF0\x9F\x98\x80z", out, sizeof out);
    EXPECT_STREQ(out, "a\xEE\x80\x80z") << "the first sprite is U+E000";
    // The sprite was made after the atlas was laid out, so it has no place in the texture yet. The
    // flag asks for the rebuild that is done by hand next.
    EXPECT_TRUE(g_emoji_atlas_dirty);
    ASSERT_EQ(emoji_sprite_count(), 1u);
    const EmojiSprite* s = emoji_sprite_at(0);
    EXPECT_EQ(s->h, 16);
    // The order matters. Clear drops the fonts, so the font pointer has to be fetched again; the
    // sprites are reserved before Build, which packs the reserved rectangles; and their pixels are
    // copied in after Build, when the texture exists.
    atlas->Clear();
    font = atlas->AddFontDefault();
    emoji_atlas_reserve(atlas, font, 16);
    atlas->Build();
    emoji_atlas_blit(atlas);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(emoji_sprite_atlas_rect(0, &x, &y, &w, &h));
    EXPECT_EQ(w, s->w);
    EXPECT_EQ(h, s->h);
    unsigned char* px = nullptr;
    int tw = 0, th = 0;
    atlas->GetTexDataAsRGBA32(&px, &tw, &th);
    // Compared row by row, because a row of the texture is tw pixels long and a row of the sprite
    // s->w. Each pixel is four bytes.
    for (int row = 0; row < h; ++row)
        ASSERT_EQ(memcmp(px + ((size_t)(y + row) * tw + x) * 4, s->rgba.data() + (size_t)row * s->w * 4, (size_t)w * 4),
                  0)
            << "row " << row;
    const ImFontGlyph* g = font->FindGlyphNoFallback(0xE000);
    ASSERT_NE(g, nullptr);
    // The advance leaves one unit after the sprite, so neighbouring characters do not touch it.
    EXPECT_EQ(g->AdvanceX, (float)(s->w + 1));

    // A new body size re-renders every sprite and keeps its code point.
    atlas->Clear();
    font = atlas->AddFontDefault();
    // 24.4 is rounded to a height of 24. The code point stays U+E000, so text that was converted
    // before the size changed still shows the right sprite.
    emoji_atlas_reserve(atlas, font, 24.4f);
    EXPECT_EQ(emoji_sprite_at(0)->h, 24);
    EXPECT_EQ(emoji_sprite_at(0)->cp, 0xE000);
    emoji_display("\xF0\x9F\x98\x80", out, sizeof out);
    EXPECT_STREQ(out, "\xEE\x80\x80");

    // The cache holds 1024 sequences; the next one shows as it is.
    emoji_atlas_reserve(atlas, font, 4);
    unsigned cp = 0x1F300;
    // Consecutive code points are registered until the cache reports that it is full. The array
    // has no room for a terminator, so the length is passed along.
    while (emoji_sprite_count() < kEmojiMaxSprites) {
        char seq[4];
        const int n = utf8_encode(cp++, seq);
        emoji_register(seq, (size_t)n);
    }
    EXPECT_FALSE(emoji_cache_has_room());
    // The fifth byte stays 0: utf8_encode does not end its output, and emoji_display takes a
    // string.
    char seq[5] = {0};
    utf8_encode(0x1F9E0, seq);
    emoji_display(seq, out, sizeof out);
    EXPECT_STREQ(out, seq);
    // Both calls come before gui goes out of scope and takes the atlas the sprites were reserved
    // in with it. The reset leaves an empty cache to later tests.
    emoji_atlas_detach();
    emoji_cache_reset();
}

TEST(ShellPanels, Registry)
{
    const char* ids[] = {"game", "controller", "identity", "save", "tpak", "video", "audio",
                         "input", "system", "solar", "hotkeys", "controller_config"};
    const LauncherPanel* all = launcher_panels_all();
    // The order of the table is checked along with the ids, and a lookup must return the table's
    // own entry, not a copy. An entry with a null id ends the table at index 12.
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        ASSERT_NE(all[i].id, nullptr);
        EXPECT_STREQ(all[i].id, ids[i]);
        EXPECT_EQ(launcher_panel_find(ids[i]), &all[i]);
    }
    EXPECT_EQ(all[12].id, nullptr);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_find("Game"), nullptr) << "case matters";
    EXPECT_FALSE(launcher_panel_available(nullptr, nullptr));
    LauncherModel* m = new LauncherModel();
    // A panel without an availability test is offered for any model, while identity depends on
    // has_player_name, which is switched on and off below to see both answers.
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find("game"), m)) << "no test: always";
    EXPECT_FALSE(launcher_panel_available(launcher_panel_find("identity"), m));
    m->has_player_name = 1;
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find("identity"), m));
    // The list ends with a null. find_composed needs two things at once, that the id is in the
    // list and that the panel is available, and the checks below take each away in turn.
    const char* list[] = {"game", "identity", nullptr};
    EXPECT_EQ(find_composed(list, "identity", m), launcher_panel_find("identity"));
    EXPECT_EQ(find_composed(list, "controller", m), nullptr) << "not in the profile's list";
    m->has_player_name = 0;
    EXPECT_EQ(find_composed(list, "identity", m), nullptr) << "listed but not available";
    EXPECT_EQ(find_composed(nullptr, "game", m), nullptr);
    delete m;
    EXPECT_FALSE(launcher_panel_set_draw("nope", nullptr));
    // A lambda without captures becomes a plain function pointer; the plus sign forces that
    // conversion so the stored pointer can be compared. Null in place of a function restores the
    // built-in drawing, which matters because the table is shared by the process.
    auto mine = [](LauncherModel*, const LauncherTheme*) {};
    ASSERT_TRUE(launcher_panel_set_draw("game", mine));
    EXPECT_EQ(launcher_panel_find("game")->draw, +mine);
    ASSERT_TRUE(launcher_panel_set_draw("game", nullptr));
    EXPECT_NE(launcher_panel_find("game")->draw, nullptr) << "the placeholder is back";
    EXPECT_NE(launcher_panel_find("game")->draw, +mine);
}

TEST(ShellLayout, WidthsAndHeights)
{
    EXPECT_FALSE(dashboard_is_wide(819));
    EXPECT_TRUE(dashboard_is_wide(820));
    // The body is the height less 92: 500 gives 408. A height of 100 would leave 8, so the minimum
    // of 80 applies.
    EXPECT_EQ(shell_body_height(100), 80) << "a very short window still gives the body 80";
    EXPECT_EQ(shell_body_height(500), 408);
}

TEST(ShellBackgrounds, NoiseCameraAndLayout)
{
    EXPECT_EQ(ps2_background::noise(0), 0.0f);
    for (unsigned s = 1; s < 100000; s += 7) {
        const float v = ps2_background::noise(s);
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
    // The camera starts at 31, comes down to 30 at time 6 and stays there. Half way, at 3, it is
    // at 30.5.
    EXPECT_EQ(ps2_background::camera_height(0), 31.0f);
    EXPECT_EQ(ps2_background::camera_height(6), 30.0f);
    EXPECT_EQ(ps2_background::camera_height(60), 30.0f);
    EXPECT_NEAR(ps2_background::camera_height(3), 30.5f, 1e-6);
    // The published hash and layout, transcribed in Python.
    const auto r = psx_test::run(
        {PSX_PYTHON, "-c",
         "M=0xFFFFFFFF\n"
         "def noise(s):\n"
         "  s&=M; s^=s>>16; s=(s*0x7FEB352D)&M; s^=s>>15; s=(s*0x846CA68B)&M; s^=s>>16\n"
         "  return (s&0xFFFF)/65535\n"
         "cells=sorted(range(120),key=lambda i:(noise(31*i+117),i))[:90]\n"
         "for a in cells:\n"
         "  seed=47*a+809\n"
         "  print('%d %.4f %.4f %.4f'%(seed,(a%12-5.5)*2.25,(a//12-4.5)*1.72,3.3+8.6*noise(seed)))\n"});
    ASSERT_EQ(r.status, 0) << r.output;
    const ps2_background::Column* cols = ps2_background::columns();
    // Both sides print four decimals in the same format, so the comparison covers the values and
    // the order of the columns, while small differences between float and double do not show.
    std::string mine;
    for (int i = 0; i < 90; ++i) {
        char line[96];
        snprintf(line, sizeof line, "%u %.4f %.4f %.4f\n", cols[i].seed, cols[i].x, cols[i].z, cols[i].height);
        mine += line;
    }
    EXPECT_EQ(mine, r.output);
}

TEST(ShellBackgrounds, DrawingBounds)
{
    Gui gui;
    gui.begin();
    // Each frame into a list of its own (a backdrop is tens of thousands of
    // vertices).
    auto frame = [&](auto draw, ImVec2 size, auto t) {
        ImDrawList dl(ImGui::GetDrawListSharedData());
        dl._ResetForNewFrame();
        dl.PushClipRectFullScreen();
        dl.PushTextureID(ImGui::GetIO().Fonts->TexID);
        draw(&dl, ImVec2(0, 0), size, t);
        std::vector<float> v;
        for (int i = 0; i < dl.VtxBuffer.Size; ++i) {
            v.push_back(dl.VtxBuffer[i].pos.x);
            v.push_back(dl.VtxBuffer[i].pos.y);
            v.push_back((float)dl.VtxBuffer[i].col);
        }
        return v;
    };
    EXPECT_TRUE(frame(draw_ps2_startup_background, ImVec2(0, 100), 1.0f).empty()) << "an empty rectangle";
    EXPECT_TRUE(frame(draw_gamecube_background, ImVec2(100, -1), 1.0).empty());
    // A null draw list is a call that must simply return; there is nothing to check afterwards.
    draw_ps2_startup_background(nullptr, ImVec2(0, 0), ImVec2(100, 100), 1);
    // A time that is not finite draws the time-0 frame.
    const auto zero = frame(draw_ps2_startup_background, ImVec2(640, 480), 0.0f);
    EXPECT_FALSE(zero.empty());
    // There are three numbers per vertex, so a third of the size is the vertex count. Indices of
    // 16 bits reach 65535 at most.
    EXPECT_LT(zero.size() / 3, 65536u) << "one frame fits 16-bit indices";
    EXPECT_EQ(frame(draw_ps2_startup_background, ImVec2(640, 480), NAN), zero);
    // A later time must change the picture. Without this check a backdrop that ignored time
    // altogether would pass the one above.
    EXPECT_NE(frame(draw_ps2_startup_background, ImVec2(640, 480), 2.0f), zero);
    const auto gc0 = frame(draw_gamecube_background, ImVec2(640, 480), 0.0);
    EXPECT_FALSE(gc0.empty());
    EXPECT_EQ(frame(draw_gamecube_background, ImVec2(640, 480), INFINITY), gc0);
    gui.end();
}

TEST(ShellBackgrounds, GlobalMouseDrivers)
{
    struct Case {
        const char* driver;
        bool yes;
    };
    // A driver is matched by the beginning of its name, as windowsfoo shows, and with regard to
    // case, as X11 shows. Wayland is refused: it does not let a program read the pointer's
    // position on the whole screen.
    const Case cases[] = {{"x11", true},     {"windows", true},   {"windowsfoo", true}, {"cocoa", true},
                          {"DIVE", true},    {"VMAN", true},      {"wayland", false},   {"offscreen", false},
                          {"X11", false},    {"dummy", false},    {nullptr, false}};
    for (const Case& c : cases) EXPECT_EQ(sdl_driver_has_global_mouse(c.driver), c.yes) << (c.driver ? c.driver : "null");
}

TEST(ShellFonts, MouseScaling)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 200;
    e.motion.y = 100;
    e.motion.xrel = 8;
    e.motion.yrel = -4;
    // Position and movement are both divided. If just the position were, dragging would run at
    // twice the speed of the pointer.
    scale_mouse_event(e, 2);
    EXPECT_EQ(e.motion.x, 100);
    EXPECT_EQ(e.motion.y, 50);
    EXPECT_EQ(e.motion.xrel, 4);
    EXPECT_EQ(e.motion.yrel, -2);
    scale_mouse_event(e, 1);
    EXPECT_EQ(e.motion.x, 100);
    memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.x = 31;
    e.button.y = 9;
    // Whole numbers are rounded down: 31 / 2 gives 15 and 9 / 2 gives 4.
    scale_mouse_event(e, 2);
    EXPECT_EQ(e.button.x, 15);
    EXPECT_EQ(e.button.y, 4);
    memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 3;
    e.wheel.mouseX = 40;
    e.wheel.mouseY = 60;
    // The wheel's y counts notches, not pixels, and stays 3; the pointer position carried by the
    // same event is divided.
    scale_mouse_event(e, 2);
    EXPECT_EQ(e.wheel.y, 3);
    EXPECT_EQ(e.wheel.mouseX, 20);
    EXPECT_EQ(e.wheel.mouseY, 30);
    // SDL_Event is a union, so dividing mouse fields in a keyboard event would change the key. The
    // event type has to be checked first.
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    scale_mouse_event(e, 2);
    EXPECT_EQ(e.key.keysym.scancode, SDL_SCANCODE_A);
}

TEST(ShellFonts, AssetPaths)
{
    TempDir t;
    std::filesystem::create_directories(t.path() / "assets");
    const std::string root = t.path().string();
    // Here the given folder is the one that holds assets. Further down the assets folder itself is
    // given and leads to the same file. A folder that has no assets inside, or does not exist, is
    // taken as the assets folder, so its name replaces the leading assets.
    launcher_backend_set_assets_dir(root.c_str());
    EXPECT_EQ(asset("assets/img/boxart.tga"), root + "/assets/img/boxart.tga");
    EXPECT_EQ(asset("assets\\img\\pad.tga"), root + "/assets/img/pad.tga");
    EXPECT_EQ(asset("other/file.txt"), root + "/other/file.txt") << "beside the assets folder";
    EXPECT_EQ(asset("C:\\games\\x.png"), "C:/games/x.png");
    EXPECT_EQ(asset("/abs/x.png"), "/abs/x.png");
    EXPECT_EQ(asset(""), root) << "the empty name is the folder that holds the assets";
    launcher_backend_set_assets_dir((root + "/assets").c_str());
    EXPECT_EQ(asset("assets/img/boxart.tga"), root + "/assets/img/boxart.tga");
    launcher_backend_set_assets_dir((root + "/missing").c_str());
    EXPECT_EQ(asset("assets/img/boxart.tga"), root + "/missing/img/boxart.tga");
    // Null returns to the default beside the executable. That place depends on where the test is
    // run, so only the last 22 characters are compared, the length of /assets/img/boxart.tga.
    launcher_backend_set_assets_dir(nullptr);
    const std::string base = asset("assets/img/boxart.tga");
    ASSERT_GT(base.size(), 22u);
    EXPECT_EQ(base.substr(base.size() - 22), "/assets/img/boxart.tga") << "beside the executable: " << base;
}

// A font named by a directory, a FIFO or a file over 64 MiB is passed over
// as a missing one is (the system's copy, the atlas without it, no colour
// font), each time with one line naming it and why. Each kind runs in a
// child under an alarm: opening a FIFO without a writer waits for ever.
TEST(ShellFonts, UnreadableFontFilesPassedOver)
{
    TempDir t;
    std::filesystem::create_directories(t.path() / "assets" / "fonts");
    const std::string root = t.path().string(), err = t / "stderr.txt";
    const std::string symbols = root + "/assets/fonts/NotoSansSymbols2-Regular.ttf";
    const std::string system = "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf";
    // What the file list should fall back to depends on the machine: the system's copy when it is
    // installed, otherwise no font at all.
    const std::string fallback = std::filesystem::is_regular_file(system) ? system : std::string();
    const ImWchar ranges[] = {0x2190, 0x21FF, 0};
    struct Case {
        const char* kind;
        const char* why;
    } const cases[] = {
        {"directory", " is a directory"},
        {"fifo", " is not a regular file (a FIFO)"},
        {"over the cap", " is 67108865 bytes, over the limit of 67108864"},
    };
    launcher_backend_set_assets_dir(root.c_str());
    for (const Case& c : cases) {
        // The previous case left a directory or a FIFO under this name. remove_all takes either
        // without opening it.
        std::filesystem::remove_all(symbols);
        if (c.kind[0] == 'd') {
            std::filesystem::create_directory(symbols);
        } else if (c.kind[0] == 'f') {
            ASSERT_EQ(mkfifo(symbols.c_str(), 0600), 0);
        } else {
            std::ofstream(symbols, std::ios::binary) << "OTTO";
            // One byte over 64 MiB. The temporary stream in the line above is closed by then, and
            // growing the file writes no data, so the case costs no disk space.
            std::filesystem::resize_file(symbols, (64u << 20) + 1);  // sparse
        }
        // No Gui is alive in the parent at this point, so the one made in the child becomes the
        // current context. The assets folder set above is inherited by the child.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // If something blocks, SIGALRM ends the child after ten seconds and the parent reports
            // it as killed. Exit code 3 stands for stderr that could not be redirected, 1 for a
            // font that was taken.
            alarm(10);
            if (!freopen(err.c_str(), "w", stderr)) _exit(3);
            bool ok;
            {
                // The inner scope destroys the context before the child exits. The merge must
                // leave the number of font configurations unchanged, the emoji back end must
                // report none, and the file list must hold the fallback.
                Gui gui;
                ImFontAtlas* atlas = ImGui::GetIO().Fonts;
                const int configs = atlas->ConfigData.Size;
                merge_font_if_present(symbols.c_str(), 13, 1, ranges);
                ostrel_emoji_set_font_path(symbols.c_str());
                ok = atlas->ConfigData.Size == configs && strcmp(ostrel_emoji_freetype_name(), "none") == 0 &&
                     launcher_font_files().symbols == fallback;
            }
            // _exit skips the parent's test framework clean-up, and with it the flushing of
            // streams, so the messages are flushed by hand first.
            fflush(stderr);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.kind << (WIFSIGNALED(status) ? ": the child was killed" : ": the font was taken");
        std::ifstream in(err);
        std::string line;
        int said = 0;
        while (std::getline(in, line)) said += line.find(symbols + c.why) != std::string::npos;
        EXPECT_EQ(said, 3) << c.kind << ": the merge, the colour font and the file list each say why";
    }
    // These two settings outlive the test in the parent and are put back for the tests after it.
    launcher_backend_set_assets_dir(nullptr);
    ostrel_emoji_set_font_path(nullptr);

    // An empty file is no font for the atlas either.
    std::filesystem::remove_all(symbols);
    // Opening the stream is enough to create the file, and nothing is written, so its size is 0.
    // This case cannot block, so it runs in the test's own process with stderr captured.
    std::ofstream(symbols, std::ios::binary).flush();
    Gui gui;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int configs = atlas->ConfigData.Size;
    testing::internal::CaptureStderr();
    merge_font_if_present(symbols.c_str(), 13, 1, ranges);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(atlas->ConfigData.Size, configs);
    EXPECT_EQ(said, "[oui] font skipped: " + symbols + " is empty\n");
}

// Copies of Lato that Python damaged, each in one way the rasteriser would
// read past the file, recurse for ever on or stop the program on, are
// passed over with one line naming the file and why; the atlas is then
// built without them. Lato itself is still taken. Each font is merged and
// the atlas built in a child, so a crash fails one case.
TEST(ShellFonts, DamagedFontFilesRefused)
{
    const std::string lato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
    ASSERT_TRUE(std::filesystem::is_regular_file(lato)) << "fonts-lato is needed";
    TempDir t;
    // The script writes the damaged copies into the folder and prints one line for each: its name,
    // a bar and the reason expected in the message.
    const psx_test::RunResult made = psx_test::run({PSX_PYTHON, PSX_DAMAGED_FONTS, lato, t.path().string()});
    ASSERT_EQ(made.status, 0) << made.output;
    struct Case {
        std::string path, why;
    };
    // Lato undamaged comes first, with an empty reason. It shows that the test can tell a taken
    // font from a refused one.
    std::vector<Case> cases = {{lato, ""}};
    std::istringstream lines(made.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        cases.push_back({t / (line.substr(0, bar) + ".ttf"), line.substr(bar + 1)});
    }
    // Lato and at least eight damaged copies. Without this, a script that printed nothing would
    // let the test pass with a single case.
    ASSERT_GE(cases.size(), 9u);
    const std::string err = t / "stderr.txt";
    // The range begins at U+0100, just past Latin-1, where the default font has no glyphs. A glyph
    // found there can have come from the merged font only.
    const ImWchar ranges[] = {0x0100, 0x017F, 0};  // past the default font's
    for (const Case& c : cases) {
        const bool good = c.why.empty();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);
            if (!freopen(err.c_str(), "w", stderr)) _exit(3);
            bool ok;
            {
                Gui gui;
                ImFontAtlas* atlas = ImGui::GetIO().Fonts;
                const int configs = atlas->ConfigData.Size;
                merge_font_if_present(c.path.c_str(), 13, 1, ranges);
                // An accepted font adds exactly one configuration. The atlas must then build
                // either way, and U+0141 is present in the first font just when the file was
                // taken, since merging adds glyphs to the font before it.
                const bool taken = atlas->ConfigData.Size == configs + 1;
                ok = taken == good && atlas->Build() &&
                     (atlas->Fonts[0]->FindGlyphNoFallback(0x0141) != nullptr) == good;
            }
            fflush(stderr);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.path << (WIFSIGNALED(status) ? ": the child was killed" : good ? ": not taken" : ": taken");
        std::ifstream in(err);
        std::string said;
        // Other messages on stderr are left out. The lines that remain are joined, so a second
        // message about the same font would fail the comparison too.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("[oui] font skipped: ", 0) == 0) said += line + "\n";
        EXPECT_EQ(said, good ? std::string() : "[oui] font skipped: " + c.path + ": " + c.why + "\n");
    }
}

TEST(ShellFonts, ThemeStyle)
{
    Gui gui;
    LauncherTheme th;
    launcher_theme_for_game(&th, "psx");
    // Three different values, unlike each other, so a radius or spacing applied to the wrong style
    // field shows up.
    th.radius_sm = 7;
    th.radius_lg = 11;
    th.spacing_lg = 13;
    apply_theme_style(th);
    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_EQ(s.FrameRounding, 7);
    EXPECT_EQ(s.GrabRounding, 7);
    EXPECT_EQ(s.WindowRounding, 11);
    EXPECT_EQ(s.ChildRounding, 11);
    EXPECT_EQ(s.WindowPadding.x, 13);
    EXPECT_EQ(s.TabRounding, ImGuiStyle().TabRounding) << "left at the preset";
    EXPECT_EQ(s.Colors[ImGuiCol_Button].x, th.control.r);
    EXPECT_EQ(s.Colors[ImGuiCol_CheckMark].z, th.accent.b);
    // A separate style filled with ImGui's dark preset gives the value to compare with for a
    // colour the theme does not set.
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    EXPECT_EQ(s.Colors[ImGuiCol_TitleBg].x, dark.Colors[ImGuiCol_TitleBg].x) << "unmapped colours keep the preset";
}

// The first reason a disabled Play gives, over model states that each
// block it in one way (later reasons never mask an earlier one).
TEST(ShellFooter, DisabledPlayReasons)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    struct Case {
        const char* want;
        void (*set)(LauncherModel&);
    };
    // Each function spoils the ready model made in the loop. The first sets two obstacles and
    // expects the one about the key, and the fourth does the same for the BIOS, so both come
    // before the missing disc. A null rom_noun falls back to ROM, and the hint about OpenBIOS
    // appears when bundled_bios_offered is set.
    const Case cases[] = {
        {"Select the common key in Settings first.",
         [](LauncherModel& m) {
             m.system_media_keys_required = 1;
             m.rom_present = 0;
         }},
        {"Select a valid Disc first", [](LauncherModel& m) { m.rom_present = 0; }},
        {"Select a valid ROM first",
         [](LauncherModel& m) {
             m.rom_present = 0;
             m.rom_noun = nullptr;
         }},
        {"Select a valid BIOS first (or Use OpenBIOS when this build allows it).",
         [](LauncherModel& m) {
             m.has_bios = 1;
             m.setup_bios_ok = 0;
             m.bundled_bios_offered = 1;
             m.rom_present = 0;
         }},
        {"Select a valid BIOS first.",
         [](LauncherModel& m) {
             m.has_bios = 1;
             m.setup_bios_ok = 0;
             m.bundled_bios_offered = 0;
         }},
        {"Select a verified Disc first", [](LauncherModel& m) { m.verify.verdict = 3; }},
        {"Wait for the current setup job to finish", [](LauncherModel& m) { m.setup_preparing = 1; }},
    };
    for (const Case& c : cases) {
        // A new model for each case, so no obstacle carries over. The fields after init describe a
        // state in which a disc is present and verified; the case's function then changes it.
        LauncherModel* m = new LauncherModel();
        launcher_model_init(m, nullptr, &g, nullptr);
        m->rom_noun = "Disc";
        m->rom_present = 1;
        snprintf(m->rom_size, sizeof m->rom_size, "1.0 MB");
        m->verify.verdict = 1;
        c.set(*m);
        char why[512];
        play_disabled_reason(m, why, sizeof why);
        EXPECT_STREQ(why, c.want);
        // The reason and the button must agree: a state that has a reason must also disable Play.
        EXPECT_FALSE(play_enabled(m)) << c.want;
        launcher_model_release(m);
        delete m;
    }
}

// The launch reads the Transfer Pak files again: a cartridge emptied after
// it was chosen holds the launch, and refilled lets it go.
TEST(ShellFooter, LaunchRereadsTheTransferPakFiles)
{
    TempDir t;
    const std::string cart = t / "cart.gb";
    psx_test::write_text(cart, "GB");
    OstrelLauncherCGameInfo g{};
    g.platform = "NINTENDO 64";
    LauncherModel* m = new LauncherModel();
    launcher_model_init(m, nullptr, &g, nullptr);
    // There must be a slot before a cartridge is set in it, and the requirement is what makes an
    // unreadable file hold the launch. Setting the path reads the file, hence the flag of 1 below.
    m->tpak_slots = 1;
    m->require_tpak_files = 1;
    launcher_model_set_tpak_rom(m, 0, cart.c_str());
    ASSERT_EQ(m->tpak_rom_readable[0], 1);
    // The file changes behind the model's back, and the flag still says readable. It turns 0
    // inside launch_play_now, which refuses and leaves the action at none.
    psx_test::write_text(cart, "");
    EXPECT_FALSE(launch_play_now(m));
    EXPECT_EQ(m->tpak_rom_readable[0], 0);
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
    psx_test::write_text(cart, "GB");
    // Nothing but the file's content has changed since the refusal, so the launch must read it
    // once more and not rely on the flag it had just set to 0.
    EXPECT_TRUE(launch_play_now(m));
    EXPECT_EQ(m->action, LNG_ACTION_LAUNCH);
    launcher_model_release(m);
    delete m;
}

}  // namespace
