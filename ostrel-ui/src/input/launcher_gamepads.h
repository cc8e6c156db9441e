// The gamepads the launcher reads itself while its window is open: listed
// once per frame into plain records, up to eight kept open, each with an
// identity that survives reconnection, and the two questions binding
// capture asks (which buttons are held, is the pad at rest). SDL2's game
// controller interface: 21 buttons, 6 axes.
#pragma once

#include <stdint.h>

struct LauncherPad {
    uint32_t id;  // SDL joystick instance id
    char name[64];
    char guid[40];
    int has_gyro;
    float gyro_z;
    char identity[65];  // 64 lower-case hex digits, or empty
};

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
// The pad's name, with " (k)" when several pads of the table share it.
int launcher_input_pad_label(const LauncherPad* pads, int count, int index, char* out, int cap);
