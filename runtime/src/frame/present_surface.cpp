#include "frame/present_surface.h"

extern "C" {
HostSdlWindow* sdl_window;
HostSdlRenderer* sdl_renderer;
bool g_gl_window_present;
bool g_headless;
int g_host_quit_requested;
}
