#pragma once
// One player seat's host device record: which device it carries, the
// gamepad it has open, its rumble and its wheel's force feedback. The
// seats themselves: player_devices.h.
#include <cstdint>

#include "host/host_haptic.h"
#include "psx_jogcon_ffb.h"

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
    PsxJogconFfbDriver ffb{};
    PsxJogconHaptic ffb_haptic;
    bool ffb_probed = false;  // opening the wheel's haptics was tried for this gamepad
};

extern PlayerInput g_players[2];
