#pragma once
// The records that cross between the runtime's pads and a mod: a mod's
// controller state, the frame a pad transform sees and the pad it returns.
// All fields unsigned 32-bit, the size first.
#include <cstdint>

enum { PSX_MOD_PAD_DIGITAL = 0, PSX_MOD_PAD_DUALSHOCK = 1, PSX_MOD_PAD_JOGCON = 2, PSX_MOD_PAD_NEGCON = 3 };
enum {
    PSX_MOD_PAD_HOST_GAMEPAD = 1,
    PSX_MOD_PAD_HOST_LT = 2,
    PSX_MOD_PAD_HOST_RT = 4,
    PSX_MOD_PAD_HOST_SOURCE = 8,
};

struct TarnModControllerState {
    uint32_t struct_size;  // 28
    uint32_t buttons;      // active low, at most 0xFFFF
    uint32_t lx, ly, rx, ry;
    uint32_t analog;  // 0 or 1
};
struct TarnModPadFrame {
    uint32_t struct_size;  // 44
    uint32_t player;
    uint32_t buttons, lx, ly, rx, ry, type;
    uint32_t host_flags, host_lt, host_rt;
};
struct TarnModPadOutput {
    uint32_t struct_size;  // 40
    uint32_t buttons, type, lx, ly, rx, ry, negcon_i, negcon_ii, negcon_l;
};
struct TarnModPadTransform {
    uint32_t struct_size;    // 24
    uint32_t allowed_types;  // bit mask over types 0..3
    uint32_t initial_type;
    int (*transform)(const TarnModPadFrame* frame, TarnModPadOutput* out);
};
typedef int (*TarnModControllerSource)(TarnModControllerState* state);
