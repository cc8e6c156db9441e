// One gamepad as the launcher lists it each frame: the record the input
// layer fills and the seat operations of the model read.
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
