#pragma once
// Player 1's host pad as host features (hotkeys, menus, netplay start) read
// it, the pad shortcut binding test, and the input guard after a state load.
#include <cstdint>

struct HostGamepad;
struct oi_device;

// The shared input core's device record of one gamepad: button bit b from
// SDL's game-controller button b, axis a from its axis a (the numbering of
// the core's binding codes); every other field zero.
void psx_pad_device_record(HostGamepad* h, oi_device* out);
// A binding code of the shared input core held on the gamepad.
bool psx_pad_binding_held(HostGamepad* h, uint32_t code, int32_t deadzone);

// Binding codes (hotkey_pad_binding_valid is the range; anything outside
// it is never down): 1..26 gamepad button (code - 1), held with back;
// 100..111 axis (code - 100) / 2, odd codes positive, held with back;
// 1000 + mask a chord of buttons (bit n = button n), a single button
// needing back unless direct_allowed.
bool psx_hotkey_pad_down(int binding, bool direct_allowed, int back, int (*button_down)(void* ctx, int button),
                         int (*axis_value)(void* ctx, int axis), void* ctx);
int p1_host_axis_value(void* ctx, int axis);
bool p1_host_present();
bool p1_valve_pad_input_held(HostGamepad* h, int deadzone);
bool any_controller_button_down();
bool netplay_sdl_start_held(int card);
// The guard after a state load or a closed menu: game input is held back
// for 90 ms, then while the inputs that closed the menu or loaded the
// state stay held, 700 ms at most. Arming also drops the mouse motion
// gathered so far. The _at forms take the host millisecond tick and the
// held-inputs test.
void savestate_input_guard_arm();
bool savestate_input_guard_active();
void savestate_input_guard_arm_at(uint32_t now_ms);
bool savestate_input_guard_active_at(uint32_t now_ms, bool (*inputs_held)());
bool savestate_resume_inputs_held();
