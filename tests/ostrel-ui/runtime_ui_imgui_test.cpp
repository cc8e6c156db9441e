// The runtime menu's ImGui renderer: its metrics and value texts, and the
// picture Mesa draws of it (read back from an offscreen framebuffer), and
// the Game menu's draw in a context of its own.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/imgui_impl_opengl3.h"
#include "launcher_i18n.h"
#include "launcher_theme.h"
#include "psx_game_menu.h"
#include "runtime_ui_imgui.h"

// glext.h declares the framebuffer functions the fixture calls only when this is defined, so it
// has to stand above the GL includes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

namespace {

// The values behind the BOOL, INT and CHOICE rows, eight slots shared by the callbacks and the
// tests. They outlive a test, so a test that checks a value stores it first.
int g_values[8];
// Nonzero makes cb_get report that no value can be read. It is global, so the test that sets it
// puts it back to 0.
int g_get_fails;
char g_text[64];

// A row's minimum doubles as its slot number: Scale has minimum 1 and reads g_values[1], Mode has
// minimum 4 and reads g_values[4]. The mask keeps the slot inside the eight values.
int cb_get(void*, const OstrelRuntimeUiItem* item, int* out)
{
    if (g_get_fails)
        return 0;
    *out = g_values[item->minimum & 7];
    return 1;
}
int cb_set(void*, const OstrelRuntimeUiItem* item, int value)
{
    g_values[item->minimum & 7] = value;
    return 1;
}
int cb_action(void*, const OstrelRuntimeUiItem*) { return 1; }
int cb_get_text(void*, const OstrelRuntimeUiItem*, char* out, int cap)
{
    // The copy is cut to cap - 1 characters and terminated, so a short buffer from the menu cannot
    // be overrun.
    std::snprintf(out, size_t(cap), "%s", g_text);
    return 1;
}
int cb_set_text(void*, const OstrelRuntimeUiItem*, const char* text)
{
    std::snprintf(g_text, sizeof g_text, "%s", text);
    return 1;
}

// The minimums 0 to 4 are all different, because they pick the slots as well as the lower bounds.
// Changing one moves its row to another value. The last row gets its choices in make_menu.
const OstrelRuntimeUiItem kItems[] = {
    {"a.bool", "Video", "Sharp", nullptr, OSTREL_RUNTIME_UI_BOOL, 0, 1, 1, nullptr, 0, nullptr},
    {"a.int", "Video", "Scale", nullptr, OSTREL_RUNTIME_UI_INT, 1, 8, 1, nullptr, 0, nullptr},
    {"a.act", "Video", "Reset", nullptr, OSTREL_RUNTIME_UI_ACTION, 2, 0, 0, nullptr, 0, nullptr},
    {"a.text", "Audio", "Name", nullptr, OSTREL_RUNTIME_UI_TEXT, 3, 0, 0, nullptr, 0, nullptr},
    {"a.choice", "Audio", "Mode", nullptr, OSTREL_RUNTIME_UI_CHOICE, 4, 5, 1, nullptr, 0, nullptr},
};

// Builds the five-row menu with sections Video and Audio. The caller destroys what it returns. The
// item and choice arrays are static so that they still exist after the return, and each call fills
// the same arrays again.
OstrelRuntimeUi* make_menu(uint32_t presentation = 0)
{
    static const char* const kModes[] = {"Mono", "Stereo"};
    static OstrelRuntimeUiItem items[5];
    std::memcpy(items, kItems, sizeof items);
    // With no choice_values the value counts from the row's minimum, so 4 means Mono and 5 means
    // Stereo.
    items[4].choices = kModes;
    items[4].choice_count = 2;
    OstrelRuntimeUiConfig c{};
    c.title = "Game menu";
    c.items = items;
    c.item_count = 5;
    c.callbacks.get_value = cb_get;
    c.callbacks.set_value = cb_set;
    c.callbacks.run_action = cb_action;
    c.callbacks.get_text = cb_get_text;
    c.callbacks.set_text = cb_set_text;
    c.theme = "psx";
    c.presentation_flags = presentation;
    return ostrel_runtime_ui_create(&c);
}

// The scale follows the height over 720: 1080 / 720 = 1.5, so the 780 x 672 window becomes 1170 x
// 1008. At 1280 x 720 it is centred, at (1280 - 780) / 2 = 250 and (720 - 672) / 2 = 24.
TEST(RuntimeUiImgui, MetricsFollowTheDisplay)
{
    OstrelRuntimeUi* ui = make_menu();
    RuntimeUiImguiMetrics m = ostrel_runtime_ui_imgui_metrics(ui, 1920, 1080, 40);
    EXPECT_FLOAT_EQ(m.desktop_scale, 1.5f);
    EXPECT_FLOAT_EQ(m.window_w, 1170);
    EXPECT_FLOAT_EQ(m.window_h, 1008);
    EXPECT_EQ(m.wide, 1);
    m = ostrel_runtime_ui_imgui_metrics(ui, 1280, 720, 40);
    EXPECT_FLOAT_EQ(m.desktop_scale, 1.0f);
    EXPECT_FLOAT_EQ(m.window_w, 780);
    EXPECT_FLOAT_EQ(m.window_h, 672);
    EXPECT_FLOAT_EQ(m.window_x, 250);
    EXPECT_FLOAT_EQ(m.window_y, 24);
    EXPECT_EQ(m.wide, 1);
    // 400 / 720 would be below 1, yet the scale stays at 1.0. The small display gives up the wide
    // layout instead.
    m = ostrel_runtime_ui_imgui_metrics(ui, 600, 400, 40);
    EXPECT_FLOAT_EQ(m.desktop_scale, 1.0f);
    EXPECT_EQ(m.wide, 0);
    ostrel_runtime_ui_destroy(ui);

    // The touch layout fills the width less 27 on each side, 1080 - 54 = 1026, which still counts
    // as wide on a portrait display.
    ui = make_menu(OSTREL_RUNTIME_UI_PRESENTATION_TOUCH_FRIENDLY);
    m = ostrel_runtime_ui_imgui_metrics(ui, 1080, 1920, 46);
    EXPECT_EQ(m.touch, 1);
    EXPECT_FLOAT_EQ(m.metric_scale, 92.0f / 46.0f);
    EXPECT_FLOAT_EQ(m.window_w, 1080 - 2 * 27.0f);
    EXPECT_EQ(m.wide, 1);
    ostrel_runtime_ui_destroy(ui);
}

TEST(RuntimeUiImgui, ValueTexts)
{
    // The expected words are English, so the language is fixed before the first text is asked for.
    launcher_i18n_set_language("en");
    OstrelRuntimeUi* ui = make_menu();
    char v[128];
    const OstrelRuntimeUiItem* it = ui->config.items;
    g_values[0] = 1;
    ostrel_runtime_ui_imgui_value_text(ui, &it[0], v, sizeof v);
    EXPECT_STREQ(v, "On");
    g_values[1] = 3;
    ostrel_runtime_ui_imgui_value_text(ui, &it[1], v, sizeof v);
    EXPECT_STREQ(v, "3");
    ostrel_runtime_ui_imgui_value_text(ui, &it[2], v, sizeof v);
    EXPECT_STREQ(v, "OPEN");
    // An empty text is readable but gets its own wording, unlike a value that cannot be read.
    g_text[0] = 0;
    ostrel_runtime_ui_imgui_value_text(ui, &it[3], v, sizeof v);
    EXPECT_STREQ(v, "(not set)");
    std::snprintf(g_text, sizeof g_text, "Ana");
    ostrel_runtime_ui_imgui_value_text(ui, &it[3], v, sizeof v);
    EXPECT_STREQ(v, "Ana");
    // 5 less the minimum 4 is index 1, the second mode. The 9 stored further down gives index 5,
    // past the two choices, and reads as unavailable.
    g_values[4] = 5;
    ostrel_runtime_ui_imgui_value_text(ui, &it[4], v, sizeof v);
    EXPECT_STREQ(v, "Stereo");
    g_values[4] = 9;
    ostrel_runtime_ui_imgui_value_text(ui, &it[4], v, sizeof v);
    EXPECT_STREQ(v, "Unavailable");
    g_get_fails = 1;
    ostrel_runtime_ui_imgui_value_text(ui, &it[0], v, sizeof v);
    EXPECT_STREQ(v, "Unavailable");
    g_get_fails = 0;
    // This key has its own format, hundredths shown as a factor: 125 becomes 1.25x. Its minimum of
    // 1 makes cb_get read slot 1, and the item need not belong to the menu.
    OstrelRuntimeUiItem gyro{"input.gyro_sensitivity", "Input", "Gyro", nullptr, OSTREL_RUNTIME_UI_INT, 1, 400, 1,
                             nullptr, 0, nullptr};
    g_values[1] = 125;
    ostrel_runtime_ui_imgui_value_text(ui, &gyro, v, sizeof v);
    EXPECT_STREQ(v, "1.25x");
    ostrel_runtime_ui_destroy(ui);
}

// The tick takes elapsed time in sixtieths of a second, so one frame at 60 Hz passes about 1.
// Whole units come off status_frames and the rest waits in status_frame_fraction.
TEST(RuntimeUiImgui, StatusCountdownAtSixtyFramesPerSecond)
{
    OstrelRuntimeUi* ui = make_menu();
    ostrel_runtime_ui_set_status(ui, "Saved");
    ui->status_frames = 90;
    int frames = 0;
    // The limit of 1000 ends the loop should the count stop falling, so the test fails instead of
    // hanging.
    while (ui->status_frames && frames < 1000) {
        ostrel_runtime_ui_imgui_status_tick(ui, 60.0f * (1.0f / 60.0f));
        ++frames;
    }
    EXPECT_EQ(frames, 90);  // 1.5 s of frames
    ui->status_frames = 10;
    ostrel_runtime_ui_imgui_status_tick(ui, 0.0f);
    ostrel_runtime_ui_imgui_status_tick(ui, -1.0f);
    EXPECT_EQ(ui->status_frames, 10u);
    // 2.5 takes two frames, 10 to 8, and keeps 0.5 for the next tick. The 0.5 also shows that the
    // ticks before it left no fraction behind.
    ostrel_runtime_ui_imgui_status_tick(ui, 2.5f);
    EXPECT_EQ(ui->status_frames, 8u);
    EXPECT_FLOAT_EQ(ui->status_frame_fraction, 0.5f);
    ostrel_runtime_ui_destroy(ui);
}

// A hidden window with an OpenGL 3.3 core context and a framebuffer of the
// wanted size to draw into and read back.
class GlFrame : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but gtest still runs TearDown, which is why that
    // checks each handle before freeing it.
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // SDL reads these attributes when the window and context are made, so they have to be set
        // before both.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("menu", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        gl = SDL_GL_CreateContext(window);
        ASSERT_NE(gl, nullptr) << SDL_GetError();
        // When the variable is set and not empty, the GL renderer's name must contain it. This
        // ties the pixel checks to the driver they are meant to run on.
        const char* want = std::getenv("MENU_GL_RENDERER");
        if (want && *want) {
            const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
            ASSERT_NE(renderer, nullptr);
            ASSERT_NE(std::strstr(renderer, want), nullptr) << renderer;
        }
    }
    // The GL objects go first because deleting them needs the context, then the context, the
    // window and SDL itself.
    void TearDown() override
    {
        if (fbo)
            glDeleteFramebuffers(1, &fbo);
        if (tex)
            glDeleteTextures(1, &tex);
        if (gl)
            SDL_GL_DeleteContext(gl);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }
    // Leaves the new framebuffer bound, so the later draws and read() use it without binding it
    // again. The tests call it before they draw.
    void target(int w, int h)
    {
        width = w;
        height = h;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, w, h);
        // The white clear colour stays set, and the frame lambda's glClear relies on it. The
        // expected backdrop is worked out as dimmed white.
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Rows from the top.
    std::vector<uint32_t> read()
    {
        std::vector<uint32_t> px(size_t(width) * height), out(px.size());
        // GL returns the bottom row first, so the loop copies row height - 1 - y to row y. At
        // height 720, row 0 comes from row 719.
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        for (int y = 0; y < height; ++y)
            std::memcpy(&out[size_t(y) * width], &px[size_t(height - 1 - y) * width], size_t(width) * 4);
        return out;
    }
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    // Zero means not made yet, which TearDown tests before deleting.
    GLuint fbo = 0, tex = 0;
    int width = 0, height = 0;
};

// The bytes lie in memory as R, G, B, A, so on a little-endian machine c = 0 is red in the low
// byte: 0xFF332211 gives 0x11.
int channel(uint32_t p, int c) { return int((p >> (8 * c)) & 0xFF); }
// Compares red, green and blue, each within tol. Alpha is left out.
bool near(uint32_t a, uint32_t b, int tol)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(channel(a, c) - channel(b, c)) > tol)
            return false;
    return true;
}

// The first and last index along a line whose pixel is not the backdrop.
std::pair<int, int> extent(const std::vector<uint32_t>& px, int w, bool row, int at, int n, uint32_t backdrop)
{
    // Both stay -1 when the whole line is backdrop.
    int first = -1, last = -1;
    for (int i = 0; i < n; ++i) {
        // With row set, at is a y and i runs across. Otherwise at is an x and i runs down.
        const uint32_t p = row ? px[size_t(at) * w + i] : px[size_t(i) * w + at];
        if (!near(p, backdrop, 6)) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return {first, last};
}

TEST_F(GlFrame, MenuWindowGeometryAndSelectedRow)
{
    target(1280, 720);
    ImGuiContext* ctx = ImGui::CreateContext();
    // Without an ini file ImGui neither loads nor saves window positions, so an earlier run cannot
    // shift the geometry measured here.
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    OstrelRuntimeUi* ui = make_menu();
    ostrel_runtime_ui_open(ui);
    LauncherTheme t;
    launcher_theme_for_game(&t, "psx");
    std::vector<uint32_t> px;
    auto frame = [&] {
        glClear(GL_COLOR_BUFFER_BIT);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        // ImGui takes this position as no mouse, so no hover moves the highlight.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ostrel_runtime_ui_render_imgui(ui);
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    };
    // Two frames: ImGui sizes auto-fitted items on the first.
    frame();
    frame();
    px = read();
    // White under black at the menu's dim.
    const int dimmed = int(std::lround(255.0 * (1.0 - std::lround(255.0f * ui->dim) / 255.0)));
    // The product copies the grey level into red, green and blue. A dim of 150/255 leaves 105,
    // which gives 0x696969.
    const uint32_t backdrop = uint32_t(dimmed) * 0x010101u;
    EXPECT_TRUE(near(px[5], backdrop, 3)) << std::hex << px[5];
    // The window: 780 x 672, centred.
    const auto across = extent(px, 1280, true, 360, 1280, backdrop);
    // Column 640 and row 360 cross the middle of the window. The last pixels are inclusive: 250 +
    // 780 - 1 = 1029 and 24 + 672 - 1 = 695.
    const auto down = extent(px, 1280, false, 640, 720, backdrop);
    EXPECT_EQ(across.first, 250);
    EXPECT_EQ(across.second, 1029);
    EXPECT_EQ(down.first, 24);
    EXPECT_EQ(down.second, 695);
    // The window's fill is the theme's background.
    const uint32_t fill = px[size_t(40) * 1280 + 700];
    EXPECT_NEAR(channel(fill, 0), 255.0 * t.background.r, 6);
    EXPECT_NEAR(channel(fill, 1), 255.0 * t.background.g, 6);
    EXPECT_NEAR(channel(fill, 2), 255.0 * t.background.b, 6);

    // The highlighted section (the first) is one row high, drawn in the
    // header colour inside the section list, left of the page.
    const uint32_t header = uint32_t(std::lround(255 * t.control_hovered.r)) |
                            uint32_t(std::lround(255 * t.control_hovered.g)) << 8 |
                            uint32_t(std::lround(255 * t.control_hovered.b)) << 16;
    struct Box {
        int top = -1, bottom = -1, left = -1, right = -1;
    };
    // Returns the box around every pixel within 2 of the header colour. Anything else drawn in
    // that colour would widen it, so the checks depend on the highlight being alone.
    auto find = [&](const std::vector<uint32_t>& img) {
        Box b;
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x)
                if (near(img[size_t(y) * 1280 + x], header, 2)) {
                    if (b.top < 0)
                        b.top = y;
                    b.bottom = y;
                    b.left = b.left < 0 ? x : std::min(b.left, x);
                    b.right = std::max(b.right, x);
                }
        return b;
    };
    const Box first = find(px);
    ASSERT_GE(first.top, 0);
    // A selectable's highlight covers half the item spacing above and below.
    EXPECT_NEAR(first.bottom - first.top + 1, t.row_height + t.spacing_sm, 1.0);
    EXPECT_GT(first.left, 250);
    EXPECT_LT(first.right, 250 + int(t.spacing_lg) + 190 + 2);
    // The next section's row sits one row and one spacing lower.
    ui->section_index = 1;
    frame();
    const Box second = find(read());
    EXPECT_NEAR(second.top - first.top, t.row_height + t.spacing_sm, 1.0);
    EXPECT_EQ(second.left, first.left);

    // The pointer over the second section's row: in the wide layout the
    // hover moves the highlight and shows its rows, still on the list.
    ui->section_index = 0;
    const float pitch = t.row_height + t.spacing_sm;
    ASSERT_EQ(ui->section_count, 2);  // Video, Audio
    // One pitch below the first highlight's top is the top of the second, and half a pitch more is
    // its middle.
    const ImVec2 second_row(float(first.left + 20), float(first.top) + pitch + pitch / 2.0f);
    // Runs the menu without sending the draw data to GL, since the checks that follow read the
    // menu's state and not pixels.
    auto at = [&](ImVec2 p, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = p;
        io.MouseDown[0] = down;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ostrel_runtime_ui_render_imgui(ui);
        ImGui::Render();
    };
    at(second_row, false);
    at(second_row, false);
    EXPECT_EQ(ui->section_index, 1);
    EXPECT_EQ(ui->in_section, 0);
    char title[64];
    ostrel_runtime_ui_page_title(ui, title, sizeof title);
    EXPECT_STREQ(title, "Audio");
    // A click enters it.
    at(second_row, true);
    // ImGui counts a click on a selectable when the button comes up over it, so the press needs
    // this second frame.
    at(second_row, false);
    EXPECT_EQ(ui->section_index, 1);
    EXPECT_EQ(ui->in_section, 1);
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    // The backend shuts down while its ImGui context is still current and the GL context still
    // exists. The fixture drops the latter in TearDown.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx);
    ostrel_runtime_ui_destroy(ui);
}

// A text row edited in the ImGui field: Escape keeps the stored text,
// Enter commits what was typed.
TEST_F(GlFrame, TextRowEscapeKeepsEnterCommits)
{
    target(1280, 720);
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // The numbers are free slots in KeysDown, chosen here. frame() sets the same slots, and the
    // loop below uses them as its two cases.
    io.KeyMap[ImGuiKey_Escape] = 1;
    io.KeyMap[ImGuiKey_Enter] = 2;
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    OstrelRuntimeUi* ui = make_menu();
    ostrel_runtime_ui_open(ui);
    ASSERT_EQ(ostrel_runtime_ui_open_section(ui, "Audio"), 1);
    auto frame = [&](int key, char typed) {
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        // A key is down for the one frame that names it. The next frame(0, 0) releases it, so a
        // later press counts as new.
        io.KeysDown[1] = key == 1;
        io.KeysDown[2] = key == 2;
        if (typed)
            io.AddInputCharacter(unsigned(typed));
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ostrel_runtime_ui_render_imgui(ui);
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    };
    for (int key : {1, 2}) {
        std::snprintf(g_text, sizeof g_text, "Ana");
        ui->row_index = 0;  // Name
        ASSERT_EQ(ostrel_runtime_ui_adjust_current(ui, 1, 1, 0), 1);
        ASSERT_EQ(ui->editing_text, 1);
        // The field has to take the focus before a character arrives, so two empty frames come
        // before the typing.
        frame(0, 0);
        frame(0, 0);
        frame(0, 'Q');  // the field selected all on focus: this replaces it
        frame(0, 0);
        EXPECT_STREQ(ui->edit_buffer, "Q");
        frame(key, 0);
        frame(0, 0);
        EXPECT_EQ(ui->editing_text, 0) << key;
        // Both passes start from Ana with Q in the field. Escape leaves g_text alone, and Enter
        // writes Q through cb_set_text.
        EXPECT_STREQ(g_text, key == 1 ? "Ana" : "Q") << key;
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx);
    ostrel_runtime_ui_destroy(ui);
}

// The Game menu's own draw: its own context, the caller's left current,
// the first frame timed as 1/60 s.
PsxHostVideoSettings g_video;
void h_video_get(PsxHostVideoSettings* out) { *out = g_video; }
void h_exit(int) {}
int h_discs() { return 1; }

TEST_F(GlFrame, GameMenuDrawsInItsOwnContext)
{
    target(640, 480);
    PsxMenuHost host{};
    host.abi_version = 2;
    host.request_exit = h_exit;
    host.video_get = h_video_get;
    host.disc_count = h_discs;
    const PsxMenuProvider* p = ostrel_ui_psx_menu_provider();
    ASSERT_EQ(p->attach(nullptr, window, gl, &host), 1);
    ImGuiContext* mine = ImGui::CreateContext();
    // ImGui's CreateContext need not make the new context current when another one exists, so it
    // is selected explicitly.
    ImGui::SetCurrentContext(mine);
    p->draw(nullptr, 640, 480);  // closed: nothing
    std::vector<uint32_t> px = read();
    // The centre is still the white from target(). The mask drops alpha.
    EXPECT_EQ(px[240 * 640 + 320] & 0xFFFFFFu, 0xFFFFFFu);
    p->set_open(nullptr, 1);
    p->draw(nullptr, 640, 480);
    // draw has to switch to its own context, so this checks that it put the caller's back.
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    EXPECT_DOUBLE_EQ(oui_psx::last_frame_seconds(), 1.0 / 60.0);
    px = read();
    EXPECT_NE(px[240 * 640 + 320] & 0xFFFFFFu, 0xFFFFFFu);
    // 640 x 480: the window is the display less 24 on each side.
    const int dimmed = int(std::lround(255.0 * (1.0 - 150.0 / 255.0)));
    // The host gives no dim, and the expected backdrop is 255 - 150 = 105. The window runs from 24
    // to 640 - 24 - 1 = 615.
    const auto across = extent(px, 640, true, 240, 640, uint32_t(dimmed) * 0x010101u);
    EXPECT_EQ(across.first, 24);
    EXPECT_EQ(across.second, 615);
    SDL_Delay(20);
    p->draw(nullptr, 640, 480);
    // The bound sits below the 20 ms slept to leave room for coarse timers, yet rules out neither
    // 1/60 s nor more.
    EXPECT_GT(oui_psx::last_frame_seconds(), 0.015);
    // Closing and opening again: the next first frame is 1/60 s again.
    p->set_open(nullptr, 0);
    p->set_open(nullptr, 1);
    // Had the old frame time survived the closing, this pause would show up in the value below.
    SDL_Delay(20);
    p->draw(nullptr, 640, 480);
    EXPECT_DOUBLE_EQ(oui_psx::last_frame_seconds(), 1.0 / 60.0);
    // The provider was given the fixture's window and GL context, so it detaches before TearDown
    // frees them.
    p->detach(nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    ImGui::DestroyContext(mine);
}

}  // namespace
