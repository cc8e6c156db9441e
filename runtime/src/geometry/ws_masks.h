#pragma once
// Full-screen and screen-edge effects in the native-wide mode: full-screen
// rectangles and backdrop quads widened to the wide surface, radial masks
// scaled about the screen centre. Vertex coordinates before the offset.
#include <cstdint>

extern "C" {
void gpu_ws_set_nw_backdrop(int on);
void ws_expand_fullscreen_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// 1 when it stretched the quad.
int ws_nw_backdrop_stretch_quad(int32_t* vx, int32_t* vy);
// Scales the four vertices about the centre of a w x h screen; nothing for
// a scale that is not a number or outside 1..64.
// A quad of the current command with a fresh radial tag, scaled onto the
// wide surface; 1 when it was (the executor then skips the UI re-layouts).
int ws_nw_radial_mask_transform(int32_t* vx, int32_t* vy);
void ws_radial_mask_transform(int32_t* vx, int32_t* vy, int32_t w, int32_t h, double scale);
}
