#pragma once
// The in-game menu's session settings (window scale, volume, controller
// port, disc reinsert, restart, and the look settings backed by
// enhancement mod features or renderer switches), the service that applies
// what the menu posted on the main thread, the settings host of the
// built-in fallback menu, and attaching the menu provider to the OpenGL
// game window: input and drawing go to it, and it is detached again.
#include <cstddef>

#include "ostrel_launcher_c.h"
#include "psx_menu_host.h"

// Session setting numbers the menu reads and writes.
enum OvlSessionSetting {
    OVL_SET_WINDOW_SCALE = 1, OVL_SET_VOLUME = 2, OVL_SET_PORT = 3, OVL_SET_REINSERT = 4, OVL_SET_RESTART = 5,
    OVL_SET_RESOLUTION = 6, OVL_SET_PGXP = 7, OVL_SET_CRT = 8, OVL_SET_AA = 9, OVL_SET_SCANLINES = 10,
    OVL_SET_SMOOTHING = 11, OVL_SET_TEXTURE_FILTER = 12, OVL_SET_DITHERING = 14
};

int mh_session_get(int setting, int* out);
// 0 refused, 1 applied, 2 applies after a restart.
int mh_session_set(int setting, int value);
int mh_session_enabled(int setting);

// (width + 160) / 320 of the window, 1 to 4.
int ovl_window_scale_now(void);
// Which look rows the mod catalogue offers (provider may be null: none),
// and the posted look values cleared; at session start.
void ovl_look_posted_reset(const OstrelLauncherCModProvider* provider);
int ovl_look_get(int setting, int* out);
int ovl_look_set(int setting, int value);
// Applies the posted session values; the pause service runs it each pass.
void ovl_session_service(void);
// 1 and clears it when a restart from power-on was posted.
int ovl_take_restart_cold(void);

// Attaches the registered provider, else the launcher library's, to the
// OpenGL window. Nothing with another renderer, headless, PSX_OVERLAY
// starting with "0", or once attached.
void ostrel_overlay_setup(const char* argv0, const char* title, const char* disc, bool lock_mode, bool lock_device,
                          const int* locked_modes);
void ostrel_overlay_detach(void);
const PsxMenuProvider* ovl_attached_provider(void);
int ovl_open(void);
int ovl_sink(const void* event, void* ctx);
void ovl_draw(int width, int height, void* ctx);

// The built-in fallback menu's settings: 0 fullscreen mode, 1 window
// scale, 2 volume; installed by the session start.
void runtime_menu_host_install(void);
int runtime_menu_setting_get(void* ctx, int setting, int* out);
int runtime_menu_setting_set(void* ctx, int setting, int value);
int runtime_menu_setting_enabled(void* ctx, int setting);

// The debug server's view of the menu host: the key list without braces;
// the formatter's length.
int psx_debug_menu_host_json(char* out, size_t cap);

// Back to the state at start (tests).
void ovl_session_reset(void);
