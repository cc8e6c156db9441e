// Cancelling only tells the poll (cancel_requested = 1); the host decides
// when the window ends. Without a window the poll still runs every 16 ms
// until it answers.
#include "shell_loading.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "host/host_sdl_lib.h"
#include "launcher_backend.h"
#include "launcher_gl.h"
#include "launcher_i18n.h"
#include "launcher_platform.h"
#include "launcher_theme.h"
#include "shell_emoji_atlas.h"
#include "shell_fonts.h"
#include "shell_imgui_sdl.h"
#include "shell_router.h"
#include "shell_widgets.h"

namespace {

// This ImGui has no indeterminate bar: a segment sweeps across instead.
void moving_bar(float width, float height)
{
    // The segment is 30% of the width and travels from just left of the bar to just past its right
    // end, once every 1 / 0.6, about 1.67 seconds. At width 500 it is 150 long; halfway through, x
    // is 650 * 0.5 - 150 = 175 from the left edge.
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const LauncherTheme& th = *g_th;
    dl->AddRectFilled(o, ImVec2(o.x + width, o.y + height), imcol(th.control, 1), height / 2);
    const float t = (float)fmod(ImGui::GetTime() * 0.6, 1.0);
    const float seg = width * 0.3f, x = o.x + (width + seg) * t - seg;
    // The segment starts and ends its sweep outside the track, so it must be clipped to it.
    dl->PushClipRect(o, ImVec2(o.x + width, o.y + height), true);
    dl->AddRectFilled(ImVec2(x, o.y), ImVec2(x + seg, o.y + height), imcol(th.accent, 1), height / 2);
    dl->PopClipRect();
    // Draw-list calls do not move the layout cursor; the dummy item reserves the bar's space for
    // what follows.
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

int ostrel_launcher_run_loading(const char* window_title, const OstrelLauncherCGameInfo* game, const char* assets_dir,
                                OstrelLauncherCLoadingPoll poll, void* context)
{
    if (!poll) return -1;
    char status[256];
    LauncherPlatform p;
    if (!launcher_platform_open(&p, window_title ? window_title : "Loading", 760, 540)) {
        // The host is told to cancel from the first call, and its answer only ends the wait: the
        // caller gets -1.
        memset(status, 0, sizeof status);
        while (poll(context, 1, status, sizeof status) == 0) usleep(16000);
        return -1;
    }
    if (game) launcher_platform_set_icon(&p, game->window_icon_path);
    launcher_backend_set_assets_dir(assets_dir);
    LauncherTheme theme;
    launcher_theme_for_game(&theme, game ? game->theme : nullptr);
    // Points at a local, so it must be reset before this function returns. moving_bar dereferences
    // it without a check.
    g_th = &theme;

    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing a settings file for this window.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Needs the context created above, since it writes into that context's IO.
    shell_sdl_init(p.window);
    ImGui_ImplOpenGL3_Init("#version 330");

    const std::string box = game && game->boxart_path ? asset(game->boxart_path) : asset("assets/img/boxart.tga");
    LauncherTexture boxart = {0, 0, 0};
    // Absent box art says nothing; anything else there is read by the
    // loader, which never waits on a FIFO and says why it refuses a file.
    struct stat st;
    if (stat(box.c_str(), &st) == 0) boxart = launcher_texture_load(box.c_str());
    const LauncherFontFiles fonts = launcher_font_files();
    const LauncherFrameDriver* driver = launcher_backend_frame_driver();
    const char* script = getenv("LNG_LOADING_SCRIPT");
    // Scripting needs a non-empty script and both driver hooks; with one missing, the loop runs
    // without it.
    const bool scripted = script && *script && driver && driver->init_script && driver->step_pending;
    if (scripted) driver->init_script(script);
    // The scale the atlas was last built for. Starting at 0 makes the first frame build it for any
    // other scale.
    float applied = 0;
    bool cancel = false;
    int result = 0;
    const LauncherGl* gl = launcher_gl();
    for (;;) {
        SDL_Event e;
        // Lets a close request for another window of the process pass without cancelling this one.
        const Uint32 own = SDL_GetWindowID(p.window);
        while (SDL_PollEvent(&e)) {
            // Must run before the event reaches ImGui, which stores the mouse position as it finds
            // it.
            scale_mouse_event(e, p.input_scale);
            if (e.type == SDL_QUIT ||
                (e.type == SDL_WINDOWEVENT && e.window.windowID == own && e.window.event == SDL_WINDOWEVENT_CLOSE))
                cancel = true;
            shell_sdl_process_event(e);
        }
        if (p.should_quit) cancel = true;
        memset(status, 0, sizeof status);
        // Polled after the events, so a close request reaches the host in the same pass, while a
        // click on Cancel further down reaches it in the next. A result ends the loop before
        // anything is drawn.
        result = poll(context, cancel ? 1 : 0, status, sizeof status);
        if (result != 0) break;
        launcher_platform_refresh_metrics(&p);
        // The atlas may not change while an ImGui frame is open, so the rebuild happens here,
        // before NewFrame, and only when the scale differs.
        if (applied != p.display_scale) {
            apply_scale(theme, p.display_scale, fonts.base.c_str(), fonts.japanese.c_str(), fonts.symbols.c_str(),
                        fonts.emoji.c_str());
            applied = p.display_scale;
        }
        ImGui_ImplOpenGL3_NewFrame();
        shell_sdl_new_frame();
        // Follows shell_sdl_new_frame, which would overwrite the display size, and precedes
        // NewFrame, which reads it.
        apply_logical_display(&p);
        ImGui::NewFrame();
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        draw_crt_background(vp->Pos, vp->Size);
        // Leaves a 16-unit margin on each side of a narrow view: 500 wide gives 468, 760 wide
        // gives the full 560.
        const float w = vp->Size.x - 32 < 560 ? vp->Size.x - 32 : 560;
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(w, 0));
        ImGui::Begin("##game_startup", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        if (boxart.id && boxart.w > 0 && boxart.h > 0) {
            // The smaller ratio fits the picture inside 220 by 240 with its proportions kept. A
            // 440 by 320 image has ratios 0.5 and 0.75 and is drawn at 220 by 160; a smaller image
            // is enlarged.
            const float sx = 220.0f / (float)boxart.w, sy = 240.0f / (float)boxart.h;
            const float s = sx < sy ? sx : sy;
            ImGui::Image(tid(boxart), ImVec2((float)boxart.w * s, (float)boxart.h * s));
        }
        ImGui::TextUnformatted(window_title ? window_title : "Nintendo 64");
        ImGui::Spacing();
        ImGui::TextWrapped("%s", status[0] ? status : "Starting game\xE2\x80\xA6");
        moving_bar(ImGui::GetContentRegionAvail().x, 12);
        // Nothing in the loop sets cancel back to false, so the button is gone for good once it is
        // used.
        if (cancel)
            ImGui::TextUnformatted("Canceling startup\xE2\x80\xA6");
        else if (ImGui::Button(launcher_i18n_text("Cancel")))
            cancel = true;
        ImGui::End();
        ImGui::Render();
        if (gl) {
            gl->Viewport(0, 0, p.pixel_w, p.pixel_h);
            gl->ClearColor(theme.background.r, theme.background.g, theme.background.b, 1);
            gl->Clear(GL_COLOR_BUFFER_BIT);
        }
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        launcher_backend_call_host_frame(nullptr, &p, 1);
        // A script step that falls due asks the host to stop.
        if (scripted && driver->step_pending(&p)) cancel = true;
        launcher_platform_present(&p);
        usleep(16000);
    }
    // Textures and the renderer are released while the GL context still exists, and the back ends
    // go before the ImGui context they write to. The platform, which holds the window, closes
    // last.
    launcher_texture_free(&boxart);
    ImGui_ImplOpenGL3_Shutdown();
    shell_sdl_shutdown();
    emoji_atlas_detach();
    ImGui::DestroyContext(ctx);
    g_th = nullptr;
    launcher_backend_set_assets_dir(nullptr);
    launcher_platform_close(&p);
    return result;
}
