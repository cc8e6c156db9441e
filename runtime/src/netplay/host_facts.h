#pragma once
// Small host facts netplay needs: the SHA-256 of the running executable
// (the build digest peers compare), a fresh random session nonce, the host
// CPU's architecture and instruction-set features, and whether the program
// runs in a console-like game-mode session.
#include <cstdint>

#include "netplay/host_profiles.h"

extern "C" {

// 1 with the 32 bytes; 0 for a null out or when the digest could not be
// computed (remembered: later calls do not try again).
int psx_running_executable_sha256(uint8_t out[32]);
// 16 random bytes and 1; 0 for a null out, a failed random source or 16
// zero bytes (out untouched then).
int psx_host_session_nonce(uint8_t out[16]);
// The host CPU record; null does nothing.
void psx_host_cpu_detect_sdl3(PSXHostCPU* out);
// The floating-point environment's functions are psx_host_time.h's.

struct PsxGameModeEnv {
    const char* psx_game_mode;        // PSX_GAME_MODE or null
    const char* xdg_current_desktop;  // XDG_CURRENT_DESKTOP
    const char* gamescope_display;    // GAMESCOPE_WAYLAND_DISPLAY
    const char* steam_gamepad_ui;     // SteamGamepadUI
    int cli_game_mode;                // -1 not said, 1 --game-mode, 0 --no-game-mode
};

// 1 for game mode, 0 otherwise; why (when non-null) names the reason.
int psx_game_mode_detect(const PsxGameModeEnv* env, const char** why);
// The record from this process's environment and the command line's word.
PsxGameModeEnv psx_game_mode_env_from_process(int cli_game_mode);
}
