#pragma once
// A mod supplying a player's pad state (players 0 and 1). The source is
// called at most once per host frame; removing it delivers one neutral
// frame (a release) the frame after. An invalid state never reaches SIO: it
// becomes neutral and is logged on the first occurrence and every 600th.
#include "input/mod_pad_records.h"

extern "C" {
int psx_mod_set_controller_source(unsigned player, TarnModControllerSource source);
int psx_mod_set_controller_source_connected(unsigned player, unsigned connected);
// An exact source's state reaches the pad as given: no local presses are
// ANDed in and the guard after a state load does not hold it back (a
// replayed recording already holds what both let through when it was
// made, and the guard's wall-clock span differs between runs). Cleared
// when the source is set or removed.
int psx_mod_set_controller_source_exact(unsigned player, unsigned exact);
}
bool mod_controller_source_exact(unsigned player);
bool mod_controller_source_present(unsigned player);
bool mod_controller_source_connected(unsigned player);
// Clears both frame caches (the host frame, before pad sampling).
void mod_controller_source_begin_frame();
// The mod session ended: installed sources are removed with a release.
void mod_controller_source_reset();
// 1 with state (and released) filled, 0 when the player has no source.
int mod_controller_source_sample(unsigned player, TarnModControllerState* state, int* released);
