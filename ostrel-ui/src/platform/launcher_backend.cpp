/*
 * Runs the launcher's frame loop on SDL until the model holds an action, then returns that action.
 * Each pass waits briefly for events, clears the window, lets the registered driver step and
 * presents. Closing the window and the driver both end the loop through the model's action. The
 * driver's init runs once per run, so it must be registered beforehand.
 */
#include "launcher_backend.h"

#include <stdio.h>

#include <SDL.h>

#include "host/host_sdl_lib.h"
#include "launcher_gl.h"
#include "launcher_platform.h"
#include "launcher_support.h"
#include "launcher_theme.h"

namespace {

const LauncherFrameDriver* s_driver;
char s_assets[4096];

void handle_event(LauncherPlatform* p, LauncherModel* m, const SDL_Event& e)
{
    const Uint32 own = p->window ? SDL_GetWindowID(p->window) : 0;
    if (e.type == SDL_QUIT) {
        p->should_quit = true;
    } else if (e.type == SDL_WINDOWEVENT && e.window.windowID == own) {
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) p->should_quit = true;
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            launcher_platform_refresh_metrics(p);
            p->size_changed = true;
        }
    }
    // Quitting does not overwrite an action that was already chosen.
    if (p->should_quit && m->action == LNG_ACTION_NONE) m->action = LNG_ACTION_QUIT;
}

}  // namespace

void launcher_backend_set_frame_driver(const LauncherFrameDriver* driver) { s_driver = driver; }

// Keeps its own copy, cut to 4095 characters; null clears it.
void launcher_backend_set_assets_dir(const char* dir) { snprintf(s_assets, sizeof s_assets, "%s", dir ? dir : ""); }

const char* launcher_backend_assets_dir(void) { return s_assets; }

LngAction launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme)
{
    if (!p || !m || !theme) return LNG_ACTION_QUIT;
    launcher_boot_timing_mark("oui:backend_run:begin");
    if (s_driver && s_driver->init) s_driver->init();
    const LauncherGl* gl = launcher_gl();
    bool first = true;
    while (m->action == LNG_ACTION_NONE) {
        SDL_Event e;
        // Any event ends the wait early, and the inner loop then empties the queue so that input
        // does not lag behind frames.
        if (SDL_WaitEventTimeout(&e, first ? 1 : 16)) {
            handle_event(p, m, e);
            while (SDL_PollEvent(&e)) handle_event(p, m, e);
        }
        // An action set by an event ends the loop without drawing another frame.
        if (m->action != LNG_ACTION_NONE) break;
        if (gl) {
            gl->Viewport(0, 0, p->pixel_w, p->pixel_h);
            gl->ClearColor(theme->background.r, theme->background.g, theme->background.b, theme->background.a);
            gl->Clear(GL_COLOR_BUFFER_BIT);
        }
        if (s_driver && s_driver->step) s_driver->step(p, m);
        launcher_platform_present(p);
        if (first) launcher_boot_timing_mark("oui:first_swap");
        first = false;
    }
    launcher_boot_timing_mark("oui:action_requested");
    launcher_boot_timing_mark("oui:backend_closed");
    return m->action;
}
