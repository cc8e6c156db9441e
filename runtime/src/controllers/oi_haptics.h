#pragma once
// The rumble router: several sources (the game's own pad motors, a mod, a
// host effect) each drive a player's two motors for a number of frames;
// the gamepad gets the strongest live value of each motor. Fixed sizes, no
// growth.
#include <cstdint>

enum { OI_HAPTIC_FRAME32 = 1 };  // stamps and lifetimes count host frames
enum { OI_HAPTICS_MAX_PLAYERS = 4, OI_HAPTICS_SOURCES = 4 };

struct OiHapticsProfile {
    uint32_t effect_ms;  // how long one motor command lasts on the pad
};
struct oi_haptics;

extern "C" {
// None for players outside 1..OI_HAPTICS_MAX_PLAYERS, a missing profile or
// an effect time of 0.
oi_haptics* oi_haptics_create(int players, const OiHapticsProfile* profile);
void oi_haptics_destroy(oi_haptics* router);
uint32_t oi_haptics_effect_ms(const oi_haptics* router);
// Source `source` of `player` drives the motors from frame stamp for
// lifetime frames; 0 for a player, source or clock out of range.
int oi_haptics_set(oi_haptics* router, int player, int source, uint16_t low, uint16_t high, int clock, uint32_t stamp,
                   uint32_t lifetime);
// The strongest low and high motor among the player's sources live at
// frame now (stamp <= now < stamp + lifetime, counted modulo 2^32); 0 and
// both motors 0 when none is.
int oi_haptics_mix(const oi_haptics* router, int player, uint32_t now, uint16_t* low, uint16_t* high);
}
