// The netplay hand-off: a match negotiated outside the launcher is named by
// OSTREL_NETPLAY_LAUNCH; its record goes to the game's netplay service,
// the settled match goes into the settings, and a ".status" JSON line
// beside the record tells the negotiator how it went.
#pragma once

#include <stddef.h>

#include "ostrel_launcher_c.h"

// -1 when no hand-off was asked for; else 0 (the match is set, launch it)
// or 1 (quit: the reason is on stderr and in the status file).
int launcher_netplay_handoff(const OstrelLauncherCGameInfo* game, OstrelLauncherCSettings* io,
                             const char* initial_rom, char* out_rom_path, size_t out_cap);

// host:port with a host and a decimal port 1..65535.
bool launcher_hostport_valid(const char* text);
