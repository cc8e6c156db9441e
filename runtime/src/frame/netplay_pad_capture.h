#pragma once
// The local pad as a netplay tick takes it: one seat's own device at the
// mode of the port it will be presented at (never the live sampled mode),
// the local human's pad with its fallbacks, a debug override word, and a
// mod's transform of the local pad. Called by the netplay start barrier and
// tick; without an engine in this build nothing calls them yet.
#include "input/pad_sampling.h"

// 1 with the seat's pad; 0 for a seat without a pad device (none, mouse,
// light gun). present_sio_slot: the port it will be shown at, -1 for s.
int capture_pad_slot_exclusive(int s, PsxNetPad* out, int present_sio_slot);
// The input player's seat, else the other seat, else a neutral DualShock;
// always connected and normalised. Returns the seat the pad came from.
int capture_local_human_pad(PsxNetPad* out);
// Player 1's override word as a pad; an analog pad steers its left stick
// by the d-pad.
void capture_override_pad(int override_word, PsxNetPad* out);
// A mod's pad transform of the local pad, when one is registered for the
// local slot and the local player plays.
void netplay_transform_local_pad(PsxNetPad* pad, int override_active);
