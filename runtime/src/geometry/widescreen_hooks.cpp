// The netplay local viewport, kept for the widescreen layout and the
// presenters that ask for it.
#include "widescreen_hooks.h"

namespace {
int s_local_viewport_on;
int s_local_viewport_port;
}  // namespace

extern "C" {

void gpu_ws_set_netplay_local_viewport(int on, int port)
{
    s_local_viewport_on = on ? 1 : 0;
    s_local_viewport_port = on ? port : 0;
}

int gpu_ws_netplay_local_viewport(int* port)
{
    if (port)
        *port = s_local_viewport_port;
    return s_local_viewport_on;
}
}
