#include "frame/present_surface.h"

extern "C" {
HostSdlWindow* sdl_window;
HostSdlRenderer* sdl_renderer;
}
