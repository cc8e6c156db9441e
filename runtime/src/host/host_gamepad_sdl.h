#pragma once
// The gamepad handle of host_input.h as SDL's object, for the host units
// that reach further into it (haptics). Include after <SDL.h>.
struct HostGamepad {
    SDL_GameController *gc;
};
