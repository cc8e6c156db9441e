// Chip texts of stored binding codes. Key codes: SDL scancodes, 513..517
// mouse buttons 1..5, 0 or below unbound. Pad codes: 1..99 button
// (code - 1), 100..999 an axis half (axis (code - 100) / 2, odd = the
// positive half), 1000 and above a chord of the buttons in code - 1000.
#pragma once

#include <stddef.h>

const char* settings_key_label(int code);
// SDL's gamepad button name with the console's words: back -> select,
// leftstick -> l3, rightstick -> r3, leftshoulder -> l1, rightshoulder -> r1.
const char* settings_pad_button_label(int button);
void settings_pad_label(int code, char* out, size_t cap);
// True when the gamepad button's short label is "select".
bool settings_pad_button_is_select(int button);
