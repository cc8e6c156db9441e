#pragma once
// The netplay local viewport as the session sets it; the widescreen
// layer (ws_scene) reads it for the split-screen layout.
#include <cstdint>

extern "C" {
// The netplay local viewport: on, the local player's port gets its own
// view of a split screen. Off by default.
void gpu_ws_set_netplay_local_viewport(int on, int port);
// 1 when on, with the port (when port is non-null).
int gpu_ws_netplay_local_viewport(int* port);
}
