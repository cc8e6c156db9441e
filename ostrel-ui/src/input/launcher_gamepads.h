// The gamepads the launcher reads itself while its window is open: listed
// once per frame into plain records, up to eight kept open, each with an
// identity that survives reconnection, and the two questions binding
// capture asks (which buttons are held, is the pad at rest). SDL2's game
// controller interface: 21 buttons, 6 axes.
#pragma once

#include <stdint.h>

#include "launcher_pad.h"

enum { LAUNCHER_MAX_PADS = 8, LAUNCHER_PAD_BUTTONS = 21, LAUNCHER_PAD_AXES = 6 };
// An axis at or past this magnitude counts as pushed.
enum { LAUNCHER_PAD_REST_LIMIT = 8000 };

int launcher_input_poll(LauncherPad* out, int max, int enable_gyro);
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
int launcher_input_gamepad_at_rest(uint32_t id);
void launcher_input_shutdown(void);
// The platform device path of an open pad; null when the pad is not open
// or SDL cannot tell.
const char* launcher_input_pad_path(uint32_t id);
void launcher_input_identity(char* out, const char* guid, const char* path, const char* serial);
