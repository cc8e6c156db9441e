#pragma once
// What the debug server and scripts put in front of the players' devices:
// the injected stick, type and connected overrides, the virtual host pad of
// headless runs and synthetic host events. None of it acts until the user
// enables external input.
#include <cstdint>

// What the debug server injects; -1 or 0 fields mean none.
struct PsxInputInjection {
    int type_override = -1;
    int connected_override[2] = {-1, -1};
    int axis_valid = 0;
    uint8_t axis[4] = {128, 128, 128, 128};
    int host_pad_valid = 0;
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_st[4] = {128, 128, 128, 128};
    uint8_t host_lt = 0, host_rt = 0;
};

// External input (debug-server and script override words, injection, the
// host pad layer, synthetic events): off until enabled.
void psx_input_set_external_enabled(int on);
int psx_input_external_enabled(void);
void psx_input_set_injection(const PsxInputInjection* inj);
void psx_input_set_headless(int headless);
int psx_input_headless(void);

bool host_pad_layer(uint16_t* buttons, uint8_t st[4], uint8_t* lt, uint8_t* rt);
bool host_pad_layer_active();
// Bit n for each SDL gamepad button n whose pad bit is 0 (pressed) in word.
uint32_t host_layer_sdl_held(uint16_t word);
uint16_t host_layer_release_claimed(uint16_t word, uint32_t claimed);
uint16_t psx_fold_left_stick_to_dpad(uint16_t word, uint8_t lx, uint8_t ly, int deadzone_raw);
bool inject_full_enabled();
int inject_pad_type_override();
int inject_pad_connected_override(int slot);
int inject_axis_override(uint8_t st[4]);
int psx_debug_push_host_key(const char* name, int down, int mod);
int psx_debug_push_host_button(const char* name, int down);
