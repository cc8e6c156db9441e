#pragma once
// What the GTE and the session tell the widescreen layer.
#include <cstdint>

extern "C" {
// After each perspective transform: how many vertices it projected.
void psx_ws_note_gte_project(int nverts);
// The netplay local viewport: on, the local player's port gets its own
// view of a split screen. Off by default.
void gpu_ws_set_netplay_local_viewport(int on, int port);
// 1 when on, with the port (when port is non-null).
int gpu_ws_netplay_local_viewport(int* port);
}
