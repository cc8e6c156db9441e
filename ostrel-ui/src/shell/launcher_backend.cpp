// One run: set-up (ImGui context, back ends, textures, fonts), frames until
// the model's action is set or the window closes, then teardown. Fonts are
// built in the first frame and rebuilt only when the display scale or the
// emoji sprites change. The loop sleeps at most 16 ms waiting for an event,
// so it redraws about 60 times a second and at once on input.
//
// Closing the launcher while the game runs returns to the game (LAUNCH)
// only when the launch commit succeeds; a failed commit keeps the window
// open on the Mods page with the reason, and a second close then quits.
#include "launcher_backend.h"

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
#include <imgui_internal.h>

#include "card_manager_actions.h"
#include "host/host_sdl_lib.h"
#include "host/host_user_file.h"
#include "launcher_gl.h"
#include "launcher_mod_preparation.h"
#include "launcher_model_extras.h"
#include "launcher_model_prep.h"
#include "launcher_support.h"
#include "launcher_theme.h"
#include "ostrel_emoji.h"
#include "shell_emoji_atlas.h"
#include "shell_fonts.h"
#include "shell_imgui_sdl.h"
#include "shell_job_progress.h"
#include "shell_launch.h"
#include "shell_save_import.h"
#include "shell_panels.h"
#include "shell_router.h"
#include "shell_widgets.h"

namespace {

// The hooks and controls here are borrowed pointers, not copies: what they point to has to outlive
// the run. Null means not installed, and the loop tests for it before each use.
const LauncherFrameDriver* s_driver;
const LauncherRunHooks* s_run_hooks;
LauncherEventHook s_event_hook;
const LauncherInputHooks* s_input_hooks;
const OstrelLauncherCHostControls* s_host_controls;
char s_assets[4096];
OstrelLauncherCHostFrame s_host_frame;
void* s_host_frame_context;
// Filled by load_textures and emptied by free_textures, so its ids are valid only during a run.
ShellTextures g_tex;
// Gamepad navigation stays off until the first pad button press of a run.
bool s_pad_nav_armed;
unsigned s_frames;

// The order is the index into ShellTextures::cart.
const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};

// An absent asset is normal and says nothing; anything else in its place
// is reported by the loader.
bool present(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

LauncherTexture load_path(const std::string& path)
{
    return present(path) ? launcher_texture_load(path.c_str()) : LauncherTexture{0, 0, 0};
}

LauncherTexture load(const std::string& rel) { return load_path(asset(rel.c_str())); }

// As the image loader takes.
constexpr uint64_t kPadImageCap = 64u << 20;

// 32-bit images load as they are; others carry their transparent colour in
// the top-left pixel.
LauncherTexture load_pad(const char* image)
{
    // Every early way out gives a texture with id 0, so a missing or refused image does not stop
    // the launcher.
    if (!image || !*image) return LauncherTexture{0, 0, 0};
    const std::string path = asset((std::string("assets/img/") + image).c_str());
    if (!present(path)) return LauncherTexture{0, 0, 0};
    uint64_t size = 0;
    HostUserFile r = HostUserFile::Missing;
    std::string why;
    const int fd = host_user_file_open(path.c_str(), kPadImageCap, &size, &r, why);
    if (fd < 0) {
        fprintf(stderr, "[launcher] image skipped: %s\n", why.c_str());
        return LauncherTexture{0, 0, 0};
    }
    // 18 bytes is the length of a TGA header, and its byte 16 holds the bits per pixel. A PNG is
    // known by its signature and counts as 32-bit, so it keeps its own alpha.
    unsigned char head[18] = {0};
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    int bpp = 0;
    // A file shorter than the header leaves bpp at 0 and goes to the colour-key loader.
    if (got == (ssize_t)sizeof head) bpp = memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0 ? 32 : head[16];
    return bpp == 32 ? launcher_texture_load(path.c_str()) : launcher_texture_load_colorkey(path.c_str(), 24);
}

// Runs after the OpenGL back end is up, once per run. Texture ids from an earlier run are dropped
// by the reset, not freed: free_textures has done that by then.
void load_textures(const LauncherModel* m)
{
    g_tex = ShellTextures{};
    g_tex.boxart = m->boxart_path && m->boxart_path[0] ? load_path(asset(m->boxart_path))
                                                       : load("assets/img/boxart.tga");
    if (m->fixed_controller && m->fixed_controller->image_path && m->fixed_controller->image_path[0])
        g_tex.fixed_controller = load_path(asset(m->fixed_controller->image_path));
    const SystemProfile* prof = m->profile;
    const char* pad = prof && prof->controller.image ? prof->controller.image : "pad.tga";
    g_tex.pad = load_pad(pad);
    if (prof && prof->controller.image_analog) g_tex.pad_analog = load(std::string("assets/img/") + prof->controller.image_analog);
    if (prof && prof->controller.image_digital)
        g_tex.pad_digital = load(std::string("assets/img/") + prof->controller.image_digital);
    g_tex.brand = load("assets/img/brand_game.tga");
    // The game's own brand image wins. Without it the profile's brand is loaded, or the default
    // mark when the profile names none; an empty name in the profile means no brand at all.
    const char* brand = prof && prof->brand ? prof->brand : "brand_mark.tga";
    if (!g_tex.brand.id && brand[0]) g_tex.brand = load(std::string("assets/img/") + brand);
    if (prof && prof->wordmark_image && prof->wordmark_image[0])
        g_tex.wordmark = load(std::string("assets/img/") + prof->wordmark_image);
    // Cartridge art is loaded only for a system with pak ports; elsewhere the ids stay 0.
    if (launcher_model_pak_ports(m) > 0)
        for (int i = 0; i < 5; ++i) g_tex.cart[i] = load(std::string("assets/img/") + kCartFiles[i]);
    g_tex.verdict_ok = load("assets/img/verdict_ok.tga");
    g_tex.verdict_warn = load("assets/img/verdict_warn.tga");
    g_tex.verdict_bad = load("assets/img/verdict_bad.tga");
    g_tex.verdict_none = load("assets/img/verdict_none.tga");
    g_tex.memcard = load("assets/img/memcard.tga");
    // The sheet goes to the emoji unit and not into g_tex, so free_textures leaves it alone.
    const std::string flags = asset("assets/img/flags.png");
    if (!present(flags) || !ostrel_emoji_flags_load(flags.c_str()))
        fprintf(stderr, "[oui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
    // The header keeps its own record of these two textures, which is why free_textures has to
    // reset it.
    shell_set_header_art(ShellHeaderArt{g_tex.brand, g_tex.wordmark});
}

void free_textures()
{
    // Box art handed out by shell_take_boxart has been zeroed here, so it is not deleted under its
    // new owner.
    LauncherTexture* all[] = {&g_tex.boxart,     &g_tex.source_boxart, &g_tex.fixed_controller, &g_tex.pad,
                              &g_tex.pad_analog, &g_tex.pad_digital,   &g_tex.brand,            &g_tex.wordmark,
                              &g_tex.verdict_ok, &g_tex.verdict_warn,  &g_tex.verdict_bad,      &g_tex.verdict_none,
                              &g_tex.memcard};
    for (LauncherTexture* t : all) launcher_texture_free(t);
    for (LauncherTexture& t : g_tex.cart) launcher_texture_free(&t);
    shell_set_header_art(ShellHeaderArt{});
}

void route_event(LauncherPlatform* p, LauncherModel* m, SDL_Event& e)
{
    // Scaled first, so the capture hook, the event hook and ImGui all see the same mouse
    // coordinates.
    scale_mouse_event(e, p->input_scale);
    // Window events are matched by id, so closing or resizing another window of the program does
    // not touch the launcher.
    const Uint32 own = p->window ? SDL_GetWindowID(p->window) : 0;
    if (e.type == SDL_QUIT ||
        (e.type == SDL_WINDOWEVENT && e.window.windowID == own && e.window.event == SDL_WINDOWEVENT_CLOSE))
        p->should_quit = true;
    if (e.type == SDL_WINDOWEVENT && e.window.windowID == own && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        launcher_platform_refresh_metrics(p);
        p->size_changed = true;
    }
    // A running capture takes the event (the window's own events pass).
    if (s_input_hooks && s_input_hooks->event && s_input_hooks->event(m, &e)) return;
    // Comes after the capture hook, so a press that the hook takes for a binding does not switch
    // navigation on.
    if (e.type == SDL_JOYBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONDOWN) s_pad_nav_armed = true;
    // The event hook rests while a provider job is pending; ImGui still gets the event then, so
    // the progress window goes on working.
    if (s_event_hook && !provider_job_pending() && s_event_hook(&e)) return;
    shell_sdl_process_event(e);
}

// A close while the game runs: back to the game when the commit holds,
// else the window stays open once with the reason. True keeps the loop.
bool settle_close(LauncherPlatform* p, LauncherModel* m, bool* refused)
{
    // This applies only to a plain close during a session. With an action already chosen, or a job
    // still running, the loop's own rules decide.
    if (!p->should_quit || m->action != LNG_ACTION_NONE || !m->in_session || m->setup_preparing ||
        provider_job_pending())
        return false;
    // After one refusal the next close passes through with should_quit still set, which ends the
    // run as a quit.
    if (*refused) return false;
    if (mod_commit_launch(m)) {
        m->action = LNG_ACTION_LAUNCH;
        return false;
    }
    fprintf(stderr, "[launcher] close refused: the launch commit failed: %s\n", m->mod_status);
    *refused = true;
    // Without this the loop condition would end the run before the Mods page could show the
    // reason.
    p->should_quit = false;
    launcher_model_set_view(m, LNG_VIEW_MODS);
    return true;
}

// The preparation job's progress while it runs, when no wizard drawer is
// registered for it.
void draw_setup_progress(LauncherModel* m, const LauncherTheme& th)
{
    // A registered drawer takes over the whole frame, including collecting the job's result.
    if (LauncherModalDraw d = launcher_modal_drawer(LNG_MODAL_SETUP_WIZARD)) {
        d(m, th);
        return;
    }
    // The wizard collects the job's result each frame; without it, this does.
    launcher_model_poll_prepare_disc(m);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    ImGui::Begin("Setup progress", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextWrapped("%s", m->setup_status[0] ? m->setup_status : "Working\xE2\x80\xA6");
    // A negative fraction means the amount is unknown, so the bar shows the moving pulse value.
    const float f = m->setup_prepare_fraction;
    ImGui::ProgressBar(f >= 0 ? f : m->setup_prepare_pulse, ImVec2(-1, 0));
    ImGui::End();
}

// How long a close waits for a provider that ignores the cancel: after
// that the window closes and the worker is left to end on its own.
const Uint32 kCloseWaitMs = 10000;

// The launch commit's result, at the top of a frame. True when the loop
// is to end.
bool settle_launch_commit(LauncherPlatform* p, LauncherModel* m, LaunchCommitState& lc)
{
    // Passes on whether a close is waiting, so a finished job can end as closed and not as a
    // launch.
    switch (lc.prep.finish(lc.close_requested || p->should_quit)) {
    case LauncherModPreparation::COMPLETION_CLOSED:
        p->should_quit = true;
        return true;
    // Preparation alone finished: the old message goes, and the launcher stays on its page.
    case LauncherModPreparation::COMPLETION_PREPARED:
        m->mod_status[0] = 0;
        break;
    case LauncherModPreparation::COMPLETION_LAUNCH:
        m->mod_status[0] = 0;
        m->action = LNG_ACTION_LAUNCH;
        break;
    // The reason goes into the status line, the model's launch is ended as failed, and the Mods
    // page shows it. The loop goes on, so the user can try again.
    case LauncherModPreparation::COMPLETION_FAILED:
        snprintf(m->mod_status, sizeof m->mod_status, "%s", lc.prep.error());
        launcher_model_launch_finish(m, false);
        launcher_model_set_view(m, LNG_VIEW_MODS);
        break;
    // Nothing finished in this frame.
    default:
        return false;
    }
    return p->should_quit || m->action != LNG_ACTION_NONE;
}

// The background preparation while the launcher is idle on its pages.
void prepare_when_idle(LauncherPlatform* p, LauncherModel* m, LaunchCommitState& lc)
{
    const LngView v = m->view;
    // Work starts only when nothing else claims the model: no job, import, action or close. It
    // also holds off on the netplay and lobby pages, while a widget is being used, and while a
    // popup is open.
    if (provider_job_pending() || m->save_import_request || m->action != LNG_ACTION_NONE || p->should_quit ||
        m->setup_preparing || v == LNG_VIEW_NETPLAY || v == LNG_VIEW_NETPLAY_MODE || v == LNG_VIEW_NETPLAY_SIGNIN ||
        v == LNG_VIEW_LOBBY || ImGui::IsAnyItemActive() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
        return;
    const char* image = launcher_model_effective_rom_path(m);
    // No game image is chosen yet, so there is nothing to prepare for.
    if (!image[0]) return;
    // Called on each idle frame with the mods, the session state and the image, which are the
    // inputs a preparation depends on.
    switch (lc.prep.prepare_if_changed(m->mods, m->in_session != 0, image)) {
    case LauncherModPreparation::REQUEST_FAILED:
        snprintf(m->mod_status, sizeof m->mod_status, "%s", lc.prep.error());
        launcher_model_set_view(m, LNG_VIEW_MODS);
        break;
    // Clears an earlier failure once the current choice is ready.
    case LauncherModPreparation::REQUEST_READY:
        m->mod_status[0] = 0;
        break;
    default:
        break;
    }
}

}  // namespace

void launcher_backend_set_frame_driver(const LauncherFrameDriver* driver) { s_driver = driver; }

const LauncherFrameDriver* launcher_backend_frame_driver(void) { return s_driver; }

// Copies the path, so the caller's string may go; null clears it.
void launcher_backend_set_assets_dir(const char* dir) { snprintf(s_assets, sizeof s_assets, "%s", dir ? dir : ""); }

const char* launcher_backend_assets_dir(void) { return s_assets; }

const char* launcher_backend_name(void) { return "Dear ImGui"; }

void ostrel_launcher_set_host_frame_hook(OstrelLauncherCHostFrame hook, void* context)
{
    s_host_frame = hook;
    s_host_frame_context = context;
}

void ostrel_launcher_set_host_controls(const OstrelLauncherCHostControls* controls) { s_host_controls = controls; }

const OstrelLauncherCHostControls* launcher_host_controls(void) { return s_host_controls; }

// Lets other code run the host hook with a phase of its own. The main loop uses phase 0 before the
// ImGui frame and phase 1 after the UI is drawn.
void launcher_backend_call_host_frame(void* model, LauncherPlatform* p, unsigned phase)
{
    if (s_host_frame) s_host_frame(s_host_frame_context, model, p, phase);
}

const ShellTextures* shell_textures(void) { return &g_tex; }

// Hands the box art over: the slot is zeroed, so free_textures no longer deletes it and the caller
// has to. A second call in the same run returns an empty texture.
LauncherTexture shell_take_boxart(void)
{
    const LauncherTexture t = g_tex.boxart;
    g_tex.boxart = LauncherTexture{0, 0, 0};
    return t;
}

void launcher_backend_set_run_hooks(const LauncherRunHooks* hooks) { s_run_hooks = hooks; }

void launcher_backend_set_event_hook(LauncherEventHook hook) { s_event_hook = hook; }
void launcher_backend_set_input_hooks(const LauncherInputHooks* hooks) { s_input_hooks = hooks; }

const LauncherInputHooks* launcher_backend_input_hooks(void) { return s_input_hooks; }

// Counts presented frames of the current or last run; launcher_backend_run resets it.
unsigned launcher_backend_frames(void) { return s_frames; }

LngAction launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* th)
{
    // Without a platform, model or theme nothing is set up, so there is nothing to tear down
    // either.
    if (!p || !m || !th) return LNG_ACTION_QUIT;
    launcher_boot_timing_mark("oui:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps ImGui from writing its window settings to an ini file.
    io.IniFilename = nullptr;
    s_pad_nav_armed = false;
    const char* nav_env = getenv("LNG_NAV_ALWAYS");
    const bool nav_always = nav_env && nav_env[0] == '1';
    // The shell's drawing code reads the theme through this pointer, which is borrowed for the run
    // and cleared at the end.
    g_th = th;
    shell_sdl_init(p->window);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("oui:imgui_gl_ready");

    load_textures(m);
    if (s_run_hooks && s_run_hooks->begin) s_run_hooks->begin(m, th);
    launcher_boot_timing_mark("oui:textures_loaded");
    const LauncherFontFiles fonts = launcher_font_files();
    const std::string colour = asset("assets/fonts/NotoColorEmoji.ttf");
    // A usable font among the assets replaces the system one. Setting the path also drops the open
    // face and the probe result, so this belongs before the first emoji is drawn.
    if (launcher_font_file_usable(colour)) ostrel_emoji_set_font_path(colour.c_str());
    // Starts at a scale no display has, so the first frame sees a change and builds the fonts.
    float applied = 0;

    if (s_driver && s_driver->init) s_driver->init();
    if (s_driver && s_driver->offer_play) s_driver->offer_play(press_play);

    const char* smoke_env = getenv("LNG_SMOKE_FRAMES");
    // Unset or not a number gives 0, which turns the frame limit off.
    const long smoke = smoke_env ? strtol(smoke_env, nullptr, 10) : 0;
    long counted = 0;
    s_frames = 0;
    bool first_presented = false, close_refused = false;
    const LauncherGl* gl = launcher_gl();
    LaunchCommitState launch;
    // The state lives on this stack frame and is published for the launch code, so it has to be
    // withdrawn before the function returns.
    launch_commit_publish(&launch);
    Uint32 close_asked_at = 0;

    // An action or a close does not end the loop while a job is pending; the frames go on so the
    // job can finish, show progress or be cancelled.
    while ((m->action == LNG_ACTION_NONE && !p->should_quit) || provider_job_pending() || m->setup_preparing) {
        // Comes first, so a commit that finished since the last frame takes effect before new work
        // starts.
        if (settle_launch_commit(p, m, launch)) break;
        if (!p->should_quit && !provider_job_pending()) launcher_model_start_pending_prepare(m);
        launcher_model_start_pending_mod_import(m);
        // With LNG_SMOKE_FRAMES=3, passes 1 to 3 run in full and pass 4 asks to close. The close
        // goes through settle_close like a user's, so a running session returns to its game.
        if (smoke > 0 && ++counted > smoke) {
            p->should_quit = true;
            if (!m->setup_preparing && !settle_close(p, m, &close_refused)) break;
        }
        SDL_Event e;
        // Waits for the first event, then drains the queue, so a burst of input is handled within
        // one frame.
        if (SDL_WaitEventTimeout(&e, 16)) {
            route_event(p, m, e);
            while (SDL_PollEvent(&e)) route_event(p, m, e);
        }
        if (launch_commit_pending() && p->should_quit) {
            // The commit ends first; the window closes once it has.
            launch.close_requested = true;
            // Turned into close_requested, so the loop does not treat it as a finished close while
            // the commit still runs.
            p->should_quit = false;
        }
        if (launch_commit_pending() && launch.close_requested) {
            launch.prep.job.request_cancel();
            // Zero means the close has not been timed yet, so the clock starts on the first frame
            // after the request.
            if (!close_asked_at) close_asked_at = SDL_GetTicks();
            // Unsigned subtraction stays right when the tick counter wraps. After 10 seconds the
            // job is abandoned and the window closes.
            if (SDL_GetTicks() - close_asked_at > kCloseWaitMs) {
                fprintf(stderr, "[launcher] closing without waiting longer for the mod provider\n");
                launch.prep.job.abandon(0);
                p->should_quit = true;
                break;
            }
        }
        if (p->should_quit) launcher_model_cancel_prepare(m);
        // On a refused close the rest of this frame is skipped, and the next one draws the Mods
        // page. When the commit holds, the action is LAUNCH and the line below leaves the loop.
        if (settle_close(p, m, &close_refused)) continue;
        if (m->action != LNG_ACTION_NONE && !provider_job_pending()) break;

        launcher_platform_refresh_metrics(p);
        const float scale = p->display_scale;
        // Fonts have to be rebuilt here, before ImGui::NewFrame, because ImGui locks its font
        // atlas during a frame.
        if (applied != scale || isnan(applied) || isnan(scale) || g_emoji_atlas_dirty) {
            apply_scale(*th, scale, fonts.base.c_str(), fonts.japanese.c_str(), fonts.symbols.c_str(),
                        fonts.emoji.c_str());
            applied = scale;
            if (!first_presented) launcher_boot_timing_mark("oui:fonts_built");
        }
        if (s_input_hooks && s_input_hooks->frame && !provider_job_pending()) s_input_hooks->frame(m);
        if (s_host_frame && !provider_job_pending() && !m->setup_preparing)
            s_host_frame(s_host_frame_context, m, p, 0);
        ImGui_ImplOpenGL3_NewFrame();
        const bool input_busy = s_input_hooks && s_input_hooks->busy && s_input_hooks->busy(m);
        // Set anew each frame. While a capture waits for a button, pad navigation is off, so the
        // press being bound does not also move the focus or activate something.
        if (s_pad_nav_armed && !provider_job_pending() && !m->capturing && !m->hk_capturing && !m->camera_capturing &&
            !input_busy)
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        launch_play_if_due(m);
        if (!m->setup_preparing && !launch_commit_pending())
            save_import_frame(m, p->should_quit, s_driver != nullptr);
        // Read once, so drawing and the script step below agree on who owns this frame even if the
        // import ends in between.
        const bool importing = save_import_pending();
        shell_sdl_new_frame();
        // Belongs between the platform's new frame and ImGui::NewFrame, which reads the display
        // size from the IO state.
        apply_logical_display(p);
        // This ImGui hides the navigation cursor until a navigation key is
        // used, and activates nothing while it is hidden.
        if (nav_always) GImGui->NavDisableHighlight = false;
        ImGui::NewFrame();
        // Exactly one screen is drawn, in order of priority: launch commit, setup, save import,
        // then the normal pages.
        if (launch_commit_pending())
            draw_provider_job_progress(*th, "Preparing game##launch_commit", "Preparing your game...",
                                       launch.prep.job, launch.close_requested);
        else if (m->setup_preparing)
            draw_setup_progress(m, *th);
        else if (importing)
            draw_save_import_progress(*th);
        else
            draw_ui(m, *th, p->logical_w, p->logical_h);
        ImGui::Render();
        if (gl) {
            // The viewport is in real pixels, while the UI above is laid out in logical units; the
            // two differ on a scaled display.
            gl->Viewport(0, 0, p->pixel_w, p->pixel_h);
            gl->ClearColor(th->background.r, th->background.g, th->background.b, th->background.a);
            gl->Clear(GL_COLOR_BUFFER_BIT);
        }
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Phase 1 draws over the finished UI, before the script can capture the frame and before
        // it is presented.
        if (s_host_frame) s_host_frame(s_host_frame_context, m, p, 1);
        if (m->setup_preparing || importing || launch_commit_pending()) {
            // The job owns the frame: a step that falls due closes instead.
            if (s_driver && s_driver->step_pending && s_driver->step_pending(p)) p->should_quit = true;
        } else if (s_driver && s_driver->step) {
            // Runs after drawing and before presenting, so a capture command reads exactly the
            // frame that was drawn.
            s_driver->step(p, m);
        }
        launcher_platform_present(p);
        ++s_frames;
        if (!first_presented) {
            first_presented = true;
            launcher_boot_timing_mark("oui:first_swap");
        }
        // A dialog of the card manager blocks: only between frames.
        card_manager_ui::process_picker();
        // Unsaved card drafts hold a quit until the user saves or drops them.
        if ((p->should_quit || m->action == LNG_ACTION_QUIT) && card_manager_ui::has_dirty() &&
            !card_manager_ui::state().exit_ready) {
            // Both forms of quit are taken back, since either one would end the loop. Once the
            // drafts are settled, exit_ready lets the next quit through.
            card_manager_ui::request_close(true);
            p->should_quit = false;
            if (m->action == LNG_ACTION_QUIT) m->action = LNG_ACTION_NONE;
        }
        // From here a quit action and a closed window are the same flag, which the checks below
        // rely on.
        if (m->action == LNG_ACTION_QUIT) p->should_quit = true;
        prepare_when_idle(p, m, launch);
        // The job starts after the frame is presented. If a close came in the same frame it is
        // recorded first, so the next frame cancels the job.
        if (launch.prep.job.queued()) {
            if (p->should_quit) launch.close_requested = true;
            launch.prep.job.start();
        }
    }
    // Withdraws the pointer to the local state before it goes out of scope.
    launch_commit_publish(nullptr);
    // A provider that ignores the cancel does not hold the program.
    if (launch.prep.job.pending()) launch.prep.job.abandon((int)kCloseWaitMs);

    launcher_boot_timing_mark("oui:action_requested");
    // The hooks end first, while the textures, the ImGui context and the OpenGL back end still
    // exist.
    if (s_input_hooks && s_input_hooks->end) s_input_hooks->end();
    launcher_boot_timing_mark("oui:input_closed");
    if (s_run_hooks && s_run_hooks->end) s_run_hooks->end();
    save_import_reset();
    // Textures are deleted while the renderer is still up; the back ends then shut down before the
    // context they are attached to is destroyed.
    free_textures();
    ImGui_ImplOpenGL3_Shutdown();
    shell_sdl_shutdown();
    emoji_atlas_detach();
    ImGui::DestroyContext(ctx);
    g_th = nullptr;
    launcher_boot_timing_mark("oui:backend_closed");

    // A window closed without a choice counts as quit. A launch set by settle_close is kept, since
    // the action is no longer NONE.
    if (p->should_quit && m->action == LNG_ACTION_NONE && !m->setup_preparing) m->action = LNG_ACTION_QUIT;
    // Leaving in the middle of a setup reports no action, unless a launch was already decided.
    if (m->setup_preparing && m->action != LNG_ACTION_LAUNCH) m->action = LNG_ACTION_NONE;
    // Called last, with the final action and after the input and run hooks have ended, and only
    // when a game is about to start.
    if ((m->action == LNG_ACTION_LAUNCH || m->action == LNG_ACTION_RELAUNCH) && s_input_hooks &&
        s_input_hooks->launch)
        s_input_hooks->launch(m);
    return m->action;
}
