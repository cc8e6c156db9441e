#pragma once
// The widescreen layer at start-up: the game description's [widescreen]
// tables into the GTE and the widescreen units, and the projection refresh
// that sets the GTE's squash and the layer's mode.
#include <cstdint>

namespace TarnwheelV4 {
struct GameConfig;
}

void widescreen_startup_apply(const TarnwheelV4::GameConfig& g);
// The HUD re-layout's proportional sizing as a mod asks (0 or 1), or as the
// game description says (-1); registered as the mod services' hook.
void widescreen_startup_set_hud_proportional(int proportional);
// The projection refresh's target (registered as the mod services'
// widescreen_configure hook): the GTE's display aspect and the layer's
// projection aspect and mode.
void widescreen_startup_configure(int gte_num, int gte_den, int num, int den, int mode);
// The session's widescreen at start, on stdout when the display aspect is
// not 4:3: how it is presented and which description helpers join in. The
// projection stays 4:3 until the game is entered.
void widescreen_startup_summary();
