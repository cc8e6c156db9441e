#pragma once
// A mod rewriting the pad a player's game sees (buttons, type and axes, for
// example to present a NeGcon or a JogCon). Removing a transform delivers
// one neutral frame; an invalid output becomes a neutral pad of the frame's
// type, logged on the first occurrence and every 600th.
#include "input/mod_pad_records.h"

extern "C" {
int psx_mod_set_pad_transform(unsigned player, const TarnModPadTransform* xf);
}
void mod_pad_transform_reset();
// The active transform's initial type, else -1.
int mod_pad_transform_initial_type(unsigned player);
// 1 when out was written.
int mod_pad_transform_run(unsigned player, const TarnModPadFrame* frame, const TarnModPadOutput* stock,
                          TarnModPadOutput* out);
