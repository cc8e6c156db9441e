#pragma once
// The two player seats: which host device each carries (none, keyboard,
// gamepad, mouse, light gun), the gamepad it has open, how it is presented
// to its SIO port, and the gamepads' rumble.
#include <cstdint>

#include "input/player_input.h"

// The record a mod presentation policy gets each frame.
struct TarnModControllerInput {
    uint32_t struct_size;  // 48
    uint32_t player;       // 1-based
    uint32_t sio_slot;
    uint32_t configured_mode, current_mode;
    uint32_t stick_active, dpad_active;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
};
struct ModControllerPresentationPolicy {
    uint32_t (*callback)(const TarnModControllerInput* in);
    int initial_mode;
    int config_capable;
};

extern bool g_controller_mode_locked;
extern int g_mod_controller_mode_override[2];
extern ModControllerPresentationPolicy g_mod_controller_policy[2];
extern uint32_t g_rumble_vblank;

void set_player_device(PlayerInput& p, const char* dev, int mode);
void open_player(PlayerInput& p, int self_slot);
void close_player(PlayerInput& p);
void close_controller();
void refresh_player_devices();
bool device_claimed_by_other(int self_slot, int32_t inst);
int assert_sio_pad_profile(int s, bool dev_here);
bool live_pad_mode(int s);
int effective_player_mode(const PlayerInput& p);
int effective_player_mode_for_sio(const PlayerInput& p, int sio_slot);
bool pad_mode_boot_analog(int mode);
int pad_type_boot(const PlayerInput& p, int mode);
int pad_type_boot_for_slot(int s, const PlayerInput& p, int mode);
// The session start's presentation of both seats to SIO.
void present_players_to_sio(bool dev_input);
// Whether netplay runs (it owns the ports then); the netplay layer
// registers it at start, and without it netplay is off.
void player_devices_set_netplay_query(int (*active)(void));
// Once per host frame: every seat's rumble through the mixer (the game's
// motors as source 0, a mod's request as source 1, each seat routed to its
// gamepad's SDL instance id + 1), and the wheels' force feedback.
void update_controller_rumble();
// PSX_RUMBLE_TRACE set: the motors' changes are printed.
bool player_devices_rumble_trace();
// The rumble mixer (2 players, 100 ms effects, a command every frame while
// active), made on first use by the maker (oi_haptics_create unless
// replaced); none when the maker failed, and the game's motors then go to
// the pads as they are. make = false only asks.
struct oi_haptics;
struct oi_haptic_profile;
oi_haptics* player_devices_rumble_mixer(bool make = true);
// Drops the mixer; the next use makes one with this maker.
void player_devices_set_rumble_mixer_maker(oi_haptics* (*make)(uint32_t players, const oi_haptic_profile* profile));

bool psx_controller_handle_needs_close(bool controller_selected, bool handle_open, bool handle_attached,
                                       const char* selected_guid, const char* active_guid);
bool psx_keyboard_seat_should_adopt_pad(int seat, int seat_kind, bool other_seat_has_pad, bool netplay);
bool psx_controller_is_physical_valve_pad(uint16_t vendor, uint16_t product);
bool psx_controller_name_is_wheel(const char* name);
bool psx_controller_recovery_needed(bool selected, bool open, bool attached, uint64_t now_ms, uint64_t last_retry_ms);

int psx_mod_set_controller_mode_override(unsigned player, unsigned controller_mode);
int psx_mod_set_controller_presentation_policy(unsigned player, uint32_t (*callback)(const TarnModControllerInput*),
                                               unsigned initial_mode, unsigned config_capable);
