#pragma once
// Key names in keybinds.ini, one reading for the runtime and the launcher.
// A code is 0 (unbound), 1..511 a scancode, or 513..517 mouse buttons
// 1..5. A scancode is written by SDL's name when that name finds it again,
// else as "Scancode N"; mouse buttons as "Mouse1".."Mouse5". Reading takes
// those, SDL's names in any case and a few aliases (Enter, LShift, LMB,
// Mouse Left...). Names are compared whole: the caller splits and trims.
#include <cstdint>

extern "C" {

// "None" for 0 and for a code no key has; buf holds the text it makes.
const char* host_bind_name(uint32_t code, char* buf, int cap);
// 0 for "None", "" and a name no key has.
uint32_t host_bind_code(const char* name);
// 1 for a name some key has, "None" too (it reads as unbound).
int host_bind_known(const char* name);
}
