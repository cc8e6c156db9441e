// The dialogs that set netplay up: "Player Name" (with the account
// block), "Network Settings" (the lobby server URL) and "Host Lobby"
// (name, kind, size, spectators, advertised address and port, password).
#pragma once

#include <stddef.h>

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme& th);
void draw_netplay_network_modal(LauncherModel* m, const LauncherTheme& th);
void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& th);

// The name dialog's Save: true when the dialog may close.
bool np_submit_player_name(LauncherModel* m);
// The host dialog's Create Lobby: true when the service created it; the
// reason of a refusal goes into status.
bool np_create_lobby(LauncherModel* m, char* status, size_t status_cap);
