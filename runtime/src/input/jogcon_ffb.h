#pragma once
// Force feedback of a wheel presented as a JogCon: when the player setting
// is on and the port presents a JogCon, the game's motor command and
// strength each frame become a constant force or a spring on the wheel
// (psx_jogcon_ffb.h), through SDL's haptics opened once per opened gamepad.
#include "psx_jogcon_ffb.h"

struct PlayerInput;

extern bool g_jogcon_ffb;        // the player setting; off by default
extern int g_jogcon_ffb_invert;  // reverses the constant force

void psx_jogcon_ffb_set_player_enabled(bool on);
bool psx_jogcon_ffb_player_enabled();
void jogcon_ffb_neutral_all();
PsxJogconFfbBackend player_ffb_backend(PlayerInput& p);
// Once per host frame and seat, from the rumble update.
void update_jogcon_ffb(int s, PlayerInput& p, bool trace);
// The same through another backend (the seat's haptic device is still
// opened lazily as the frame asks).
void update_jogcon_ffb_with(int s, PlayerInput& p, bool trace, const PsxJogconFfbBackend& backend);
