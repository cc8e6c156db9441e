#pragma once
// The host frame's input step over the sampling: override words per port
// or the sampled seats, PSX_HOLD_PADS, and the profile a port gets back
// when an override ends. What is injected: input_injection.h.
#include <cstdint>

#include "input/input_injection.h"

// One frame's pads into the ports: the override word when >= 0, else the
// seats (headless: the host pad layer or nothing).
void sample_pad_into_sio(int override_word);
void sample_headless_pad_into_sio(int override_word);
void apply_input_override_to_sio(int override_word);
void restore_input_override_profile(int slot);
void apply_input_override_port2(int override_word);
void env_pad_hold_apply();

// The host frame's input step: local seats (or the headless form), the
// port 2 override, then held pads. Override words are -1 when none.
void psx_input_frame(int headless, int override_p1, int override_p2);
// The pads once more, later in the same frame: the seats sampled again,
// the frame's override words (the ones psx_input_frame took) kept.
void psx_input_late_sample();
