#pragma once
// A steering wheel's force effects through SDL's haptics: one constant
// effect and one spring effect made when the device opens, updated and run
// once per force (each lasting the force's time, so a driver that stops
// asking lets them end), all stopped at once.
#include <stdint.h>

#include "psx_jogcon_ffb.h"

struct HostGamepad;

struct PsxJogconHaptic {
    void* haptic = nullptr;  // SDL_Haptic, or none
    int constant = -1;       // SDL effect ids, -1 none
    int spring = -1;
};

enum PsxJogconHapticOpen {
    PSX_JOGCON_HAPTIC_OPEN = 1,
    PSX_JOGCON_HAPTIC_NO_DEVICE = 0,       // no gamepad, or SDL's haptics could not start
    PSX_JOGCON_HAPTIC_NOT_HAPTIC = -1,     // the gamepad has no haptic device
    PSX_JOGCON_HAPTIC_NO_EFFECTS = -2,     // neither a constant force nor a spring
};

// h closed first; PSX_JOGCON_HAPTIC_OPEN when at least one effect was made.
int psx_jogcon_haptic_open(PsxJogconHaptic* h, HostGamepad* pad);
void psx_jogcon_haptic_close(PsxJogconHaptic* h);
// {h, play, stop}: plays nothing while h has no device.
PsxJogconFfbBackend psx_jogcon_haptic_backend(PsxJogconHaptic* h);
