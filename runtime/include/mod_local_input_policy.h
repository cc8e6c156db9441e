#pragma once
// What a mod hands over to turn the host mouse into player 1's right stick
// (the local mouse policy), and the events and output it deals in. Every
// record carries its size first; a wrong size is refused.
#include <stdint.h>

enum {
    PSX_MOD_MOUSE_HOLD_NONE = 0,
    PSX_MOD_MOUSE_HOLD_RIGHT = 1,     // the right mouse button
    PSX_MOD_MOUSE_HOLD_LEFT_ALT = 2,  // the left Alt key
};

enum {
    PSX_MOD_MOUSE_RESET = 0,
    PSX_MOD_MOUSE_ACQUIRED = 1,
    PSX_MOD_MOUSE_MOTION = 2,
    PSX_MOD_MOUSE_HOLD_PRESS = 3,
    PSX_MOD_MOUSE_HOLD_RELEASE = 4,
    PSX_MOD_MOUSE_WHEEL = 5,
};

struct TarnModMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t type;
    uint64_t time_ns;  // the event's stamp; 0 for a reset and a hold release
    double dx, dy;
};

struct TarnModMouseOutput {
    uint32_t struct_size;     // preset 16
    uint32_t override_right;  // 0 or 1, preset 0
    uint32_t rx, ry;          // 0..255, preset 128
};

struct TarnModMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t hold_control;
    int (*eligible)(uint32_t pad_buttons);
    void (*event)(const TarnModMouseEvent* ev);
    void (*sample)(uint64_t time_ns, TarnModMouseOutput* out);
};

#ifdef __cplusplus
extern "C" {
#endif
int psx_mod_set_local_mouse_policy(const TarnModMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(int enabled);
int psx_mod_set_local_mouse_capture_across_transitions(int enabled);
#ifdef __cplusplus
}
#endif
