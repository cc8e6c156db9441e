// The lobby's "Lobby Settings" dialog: ROOM (the addresses others reach
// the lobby by) and MATCH SETTINGS (connection type, input delay and
// prediction). Only the host edits; a guest sees the host's values.
#pragma once

#include <stddef.h>

#include "launcher_model.h"
#include "launcher_theme.h"
#include "lobby_state.h"

// Cleared when the dialog opens and when the lobby view is entered or
// left: the host then takes the service's values once.
extern bool g_lobby_settings_synced;

void draw_lobby_settings_popup(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                               const LobbySnapshot& s);
// The host's values read from the service (a guest every frame, the host
// once per opening), clamped to 2..20 and 2..16 frames.
void np_lobby_settings_sync(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, bool is_host);
// A LAN endpoint split at its last ':' ("7777" when it has none).
void np_split_endpoint(const char* endpoint, char* ip, size_t ip_cap, char* port, size_t port_cap);
void np_ensure_public_ip(LauncherModel* m);
