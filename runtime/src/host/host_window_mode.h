#pragma once
// The game window's three modes: 0 a normal window, 1 a borderless window
// covering its display, 2 exclusive fullscreen at the desktop's mode; and
// the SDL hints set before SDL starts.
#include "host_sdl.h"

// The window as it was before it left mode 0, to restore on the way back.
struct PsxWindowFullscreen {
    int mode;
    int x, y, width, height;
    bool maximized, bordered, resizable, cursor_visible;
};

// A fresh state: mode 0, no geometry saved, bordered, resizable, cursor shown.
PsxWindowFullscreen psx_window_fullscreen_initial(void);
// 0 done or nothing to do; -1 bad arguments or a step SDL refused (the
// window may be left part of the way).
int psx_window_fullscreen_set(HostSdlWindow *window, PsxWindowFullscreen *state, int mode);

// PSX_EXCLUSIVE_REFRESH_HZ read as a decimal rate of 30 to 1000 Hz, else 0.
double psx_window_exclusive_refresh_request(void);
// 1 when a display mode may replace the desktop's for a requested rate:
// the desktop's size, and a refresh within 0.2 % of the rate.
int psx_window_exclusive_refresh_fits(int desk_w, int desk_h, int w, int h, int refresh, double hz);

// A new size for a normal window: 0 when SDL was asked, -1 for a null
// window or a side below 1.
int psx_window_set_size(HostSdlWindow *window, int w, int h);

// SDL_SetHint; override gives the hint override priority. 0 when SDL took it.
int host_sdl_set_hint(const char *name, const char *value, int override_priority);
