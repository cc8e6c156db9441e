#pragma once
// What the local players press, captured per seat from its gamepad,
// keyboard bindings and developer input (or the host pad layer), turned
// into pad bytes and handed to the SIO ports; the host frame's input step
// (input_overrides.h) asks it once a frame.
#include <cstdint>

#include "input/controller_map.h"
#include "input/player_devices.h"

struct HostGamepad;

// One player's pad frame. buttons: active low. For type 3 (NeGcon) the axis
// bytes carry twist, L, I and II.
struct PsxNetPad {
    uint16_t buttons = 0xFFFF;
    uint8_t lx = 128, ly = 128, rx = 128, ry = 128;
    uint8_t analog = 0;
    uint8_t connected = 0;
};

struct PadSources {
    bool device = false;
    bool keybinds = false;
    bool all_pads = false;
};

// Settings the session start sets (defaults as given).
extern int controller_anti_deadzone;       // 0
extern int g_offline_pad_count;            // 2
extern uint32_t g_p1_claimed_buttons;      // SDL buttons host shortcuts hold for player 1

// Whether the game window exists (focus then decides keyboard input).
void psx_input_set_game_window_open(int open);
bool host_hotkey_input_focused();

int capture_pad_slot(int s, PsxNetPad* out, bool guarded);
// The pad type a seat shows the game in the resolved mode.
uint8_t pad_sio_type(const PlayerInput& p, int eff_mode);
// A NegCon's twist and analogue buttons from the seat's triggers.
void pad_negcon_axes(const PlayerInput& p, uint16_t buttons, uint8_t st[4]);
// Port slot's pad from the host pad layer (input_injection.h).
int capture_host_layer_pad(PsxNetPad* out, bool guarded, bool host_view, int present_sio_slot);
int capture_pad_slot_view(int s, PsxNetPad* out, bool guarded, bool host_view);
void apply_pad_slot_to_sio(int s, const PsxNetPad& pad);
PadSources pad_sources_for(const PlayerInput& p, bool dev_here);
int sampled_pad_mode(int s);
uint16_t pad_buttons_for(const PlayerInput& p, int player, bool suppress_stick_axes);
uint16_t controller_pad_buttons(const ControllerMap& map, HostGamepad* h, bool suppress_stick_axes, int deadzone_raw,
                                uint32_t claimed_buttons);
bool source_is_stick_axis(const ControllerSource& s);
bool controller_source_pressed_h(HostGamepad* h, const ControllerSource& s, int deadzone_raw);
void pad_sticks_for(const PlayerInput& p, int player, uint8_t out[4]);
void axes_to_pad_pair(int vx, int vy, uint8_t* obx, uint8_t* oby, int deadzone_raw);
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
int clamp_axis_setting(int value);
uint8_t signed_axis_to_byte(int value);
uint8_t psx_trigger_axis_to_u8(int value);
uint16_t pad_from_keyboard(int player);
int controller_policy_resolve_mode(int slot, int player, int configured_mode, const PadSources& src,
                                   const PlayerInput& p, uint16_t buttons, const uint8_t st[4]);
int controller_policy_resolve_override_mode(int slot, int player, int configured_mode, uint16_t buttons,
                                            const uint8_t st[4], bool stick_live, bool dpad_live);
bool controller_policy_stick_active(const PlayerInput& p, const PadSources& src);
bool controller_policy_dpad_active(const PlayerInput& p, int player, const PadSources& src);
bool controller_stick_active(HostGamepad* h, int deadzone);
bool controller_mapped_dpad_active(const PlayerInput& p, HostGamepad* h, int deadzone);
bool dev_any_input_enabled();
uint16_t dev_all_controllers_buttons(bool suppress_stick_axes);
void dev_any_controller_sticks(uint8_t st[4]);

// The netplay shell's port writers: buttons and axes, and with
// psx_pad_apply_to_sio also a request for the pad's type.
void psx_pad_update_input(int port, const PsxNetPad& pad);
void psx_pad_apply_to_sio(int port, const PsxNetPad& pad);
