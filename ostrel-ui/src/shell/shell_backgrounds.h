// The two animated backdrops a theme may ask for (a field of towers seen
// from above with tumbling glass cubes, and a glowing bevelled glass tile),
// pure functions of the rectangle and the time; and whether the SDL video
// driver can report the global mouse position.
#pragma once

#include <imgui.h>

void draw_ps2_startup_background(ImDrawList* draw, ImVec2 origin, ImVec2 size, float time);
void draw_gamecube_background(ImDrawList* draw, ImVec2 origin, ImVec2 size, double time);
bool sdl_has_global_mouse();
// The test above for a driver name (null: no driver).
bool sdl_driver_has_global_mouse(const char* driver);

namespace ps2_background {
float noise(unsigned int seed);
struct Column {
    float x, z, width, length, height;
    unsigned int seed;
};
// The 90 towers, built once.
const Column* columns();
// The camera's height above the aim for a time (31 sinking to 30).
float camera_height(float time);
}  // namespace ps2_background
