#pragma once
// A mod supplying a player's pad state (players 0 and 1). The source is
// called at most once per host frame; removing it delivers one neutral
// frame (a release) the frame after. An invalid state never reaches SIO: it
// becomes neutral and is logged on the first occurrence and every 600th.
#include "input/mod_pad_records.h"

extern "C" {
int psx_mod_set_controller_source(unsigned player, TarnModControllerSource source);
int psx_mod_set_controller_source_connected(unsigned player, unsigned connected);
}
bool mod_controller_source_present(unsigned player);
bool mod_controller_source_connected(unsigned player);
// Clears both frame caches (the host frame, before pad sampling).
void mod_controller_source_begin_frame();
// The mod session ended: installed sources are removed with a release.
void mod_controller_source_reset();
// 1 with state (and released) filled, 0 when the player has no source.
int mod_controller_source_sample(unsigned player, TarnModControllerState* state, int* released);
