#pragma once
// The game window and the SDL renderer in it: made by the session and the
// software presenter, read by the cadence (the display to probe, the
// renderer to hand the swap interval to). Null until made.
#include "host_sdl.h"

extern "C" {
extern HostSdlWindow* sdl_window;
extern HostSdlRenderer* sdl_renderer;
// The OpenGL renderer draws the game window itself (no SDL 2D renderer):
// frames, black frames and held frames go through its present.
extern bool g_gl_window_present;
// A run without a window, sound or controllers.
extern bool g_headless;
// A quit arrived (window closed, quit event, an exit from the overlay
// menu); the scheduler was asked to stop.
extern int g_host_quit_requested;
}
