#pragma once
// The two player seats: which host device each carries (none, keyboard,
// gamepad, mouse, light gun), the gamepad it has open, how it is presented
// to its SIO port, and the gamepads' rumble.
#include <cstdint>

struct HostGamepad;

enum PadMode { PAD_MODE_ANALOG = 1, PAD_MODE_DIGITAL = 2, PAD_MODE_NEGCON = 3, PAD_MODE_ANALOG_HOLD = 4 };
enum PlayerKind { PLAYER_NONE = 0, PLAYER_KEYBOARD = 1, PLAYER_GAMEPAD = 2, PLAYER_MOUSE = 3, PLAYER_GUNCON = 4 };

struct PlayerInput {
    int kind = PLAYER_NONE;
    char guid[40] = {};
    int mode = PAD_MODE_ANALOG;
    int deadzone = 3277;
    HostGamepad* handle = nullptr;
    int32_t instance = -1;
    int32_t preferred_instance = -1;
    uint8_t rumble_small = 0, rumble_large = 0;
    uint16_t rumble_low = 0, rumble_high = 0;  // the motor values last sent
    bool rumble_known = false;
    bool rumble_warned = false;
    bool steering_wheel = false;
    bool adopted_pad = false;
};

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

extern PlayerInput g_players[2];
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
void update_controller_rumble();
// The router whose live sources are mixed over the game's own motors
// (none: the game's values go to the pad as they are).
struct oi_haptics;
void player_devices_set_rumble_router(oi_haptics* router);

bool psx_controller_handle_needs_close(bool controller_selected, bool handle_open, bool handle_attached,
                                       const char* selected_guid, const char* active_guid);
bool psx_keyboard_seat_should_adopt_pad(int seat, int seat_kind, bool other_seat_has_pad, bool netplay);
bool psx_controller_is_physical_valve_pad(uint16_t vendor, uint16_t product);
bool psx_controller_name_is_wheel(const char* name);
bool psx_controller_recovery_needed(bool selected, bool open, bool attached, uint64_t now_ms, uint64_t last_retry_ms);

int psx_mod_set_controller_mode_override(unsigned player, unsigned controller_mode);
int psx_mod_set_controller_presentation_policy(unsigned player, uint32_t (*callback)(const TarnModControllerInput*),
                                               unsigned initial_mode, unsigned config_capable);
