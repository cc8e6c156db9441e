#pragma once
// The host side of the in-game menu: the table of host operations the
// attached menu provider calls (g_menu_host), the session snapshot those
// calls read, and the debug view of it. The calls never change the
// running session: they check a request and post it; the pause service
// applies it on the main thread at its next pass.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrel_launcher_c.h"
#include "psx_menu_host.h"

extern PsxMenuHost g_menu_host;

// The table's session slots are the session settings' (filled when the
// menu attaches).

// What the overlay set-up keeps for the menu's calls.
struct OvlIdentity {
    std::string argv0, name, keybinds, config, assets, disc_path;
    bool lock_mode = false, lock_device = false;
    int locked_modes[2] = {1, 1};
};
extern OvlIdentity g_ovl_identity;

// The session's video settings, its boot settings and whether netplay is
// on, copied for the menu's calls (main thread).
void mh_refresh_snapshot(void);
// 1 renderer, 2 resolution or supersampling, 4 thread layout (each only
// when it differs from both the boot and the current settings);
// 0x80000000 a change netplay does not allow live.
uint32_t mh_restart_bits(const PsxHostVideoSettings* next);

// The menu's launcher vsync codes (1 on, 2 off, 3 adaptive, 4 variable).
int mh_vsync_to_launcher(int host_vsync);
int mh_vsync_from_launcher(int code);

// Back to the state at start (tests).
void mh_reset(void);
