// Window modes over SDL2. A borderless window is one pixel taller than its
// display, so compositors that treat a window the size of the screen as
// fullscreen and unredirect it do not do so: switching to and from it then
// never blanks the screen. Exclusive mode picks the display mode closest to
// the desktop's (PSX_EXCLUSIVE_REFRESH_HZ may ask for another refresh at
// the same size, taken only within 0.2 % of it).
#include "host_window_mode.h"

#include <cmath>
#include <cstdlib>

#include <SDL.h>

#include "host_sdl_lib.h"

namespace {

SDL_Window *sdl(HostSdlWindow *w) { return reinterpret_cast<SDL_Window *>(w); }

bool exclusive_mode(int display, SDL_DisplayMode *out) {
    SDL_DisplayMode desk{};
    if (SDL_GetDesktopDisplayMode(display, &desk) != 0) return false;
    SDL_DisplayMode want = desk;
    if (!SDL_GetClosestDisplayMode(display, &want, out)) return false;
    if (const double hz = psx_window_exclusive_refresh_request()) {
        SDL_DisplayMode ask = desk, got{};
        ask.refresh_rate = (int)std::lround(hz);
        if (SDL_GetClosestDisplayMode(display, &ask, &got) &&
            psx_window_exclusive_refresh_fits(desk.w, desk.h, got.w, got.h, got.refresh_rate, hz))
            *out = got;
    }
    return true;
}

// SDL2 has no window sync: the X11 calls wait for their own configure
// events, and one event pump lets the state the calls reached be read back.
void settle() { SDL_PumpEvents(); }

}  // namespace

double psx_window_exclusive_refresh_request(void) {
    const char *e = std::getenv("PSX_EXCLUSIVE_REFRESH_HZ");
    if (!e || !*e) return 0;
    char *end = nullptr;
    const double hz = std::strtod(e, &end);
    if (end == e || !(hz >= 30.0 && hz <= 1000.0)) return 0;
    return hz;
}

int psx_window_exclusive_refresh_fits(int desk_w, int desk_h, int w, int h, int refresh, double hz) {
    return w == desk_w && h == desk_h && std::fabs(refresh - hz) <= 0.002 * hz;
}

PsxWindowFullscreen psx_window_fullscreen_initial(void) {
    PsxWindowFullscreen s{};
    s.bordered = s.resizable = s.cursor_visible = true;
    return s;
}

int psx_window_fullscreen_set(HostSdlWindow *window, PsxWindowFullscreen *state, int mode) {
    if (!window || !state || mode < 0 || mode > 2) return -1;
    if (mode == state->mode) return 0;
    SDL_Window *w = sdl(window);
    if (state->mode == 0) {
        const Uint32 f = SDL_GetWindowFlags(w);
        state->maximized = (f & SDL_WINDOW_MAXIMIZED) != 0;
        state->bordered = (f & SDL_WINDOW_BORDERLESS) == 0;
        state->resizable = (f & SDL_WINDOW_RESIZABLE) != 0;
        if (state->maximized) {
            SDL_RestoreWindow(w);
            settle();
        }
        SDL_GetWindowPosition(w, &state->x, &state->y);
        SDL_GetWindowSize(w, &state->width, &state->height);
        state->cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    }
    const int display = SDL_GetWindowDisplayIndex(w);
    SDL_Rect bounds{};
    SDL_DisplayMode fs_mode{};
    if (mode == 1 && (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0)) return -1;
    if (mode == 2 && (display < 0 || !exclusive_mode(display, &fs_mode))) return -1;

    if (SDL_SetWindowFullscreen(w, 0) != 0) return -1;
    if (SDL_SetWindowDisplayMode(w, mode == 2 ? &fs_mode : nullptr) != 0) return -1;
    SDL_RestoreWindow(w);
    settle();
    if (mode == 1) {
        SDL_SetWindowBordered(w, SDL_FALSE);
        SDL_SetWindowResizable(w, SDL_FALSE);
        SDL_SetWindowPosition(w, bounds.x, bounds.y);
        SDL_SetWindowSize(w, bounds.w, bounds.h + 1);
        settle();
    } else {
        SDL_SetWindowBordered(w, state->bordered ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(w, state->resizable ? SDL_TRUE : SDL_FALSE);
        if (state->width > 0 && state->height > 0) SDL_SetWindowSize(w, state->width, state->height);
        if (state->width > 0 && state->height > 0) SDL_SetWindowPosition(w, state->x, state->y);
        if (mode == 2 && SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) != 0) return -1;
        if (mode == 0 && state->maximized) SDL_MaximizeWindow(w);
        settle();
    }
    state->mode = mode;
    SDL_ShowCursor(mode == 0 && state->cursor_visible ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

int host_sdl_set_hint(const char *name, const char *value, int override_priority) {
    if (!name || !value) return -1;
    const SDL_bool ok =
        SDL_SetHintWithPriority(name, value, override_priority ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL);
    return ok ? 0 : -1;
}

int psx_window_set_size(HostSdlWindow *window, int w, int h) {
    if (!window || w <= 0 || h <= 0) return -1;
    SDL_SetWindowSize(sdl(window), w, h);
    settle();
    return 0;
}
