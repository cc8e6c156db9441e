// The lobby's "Game ROM needed" dialog: it opens by itself while this
// machine has no usable copy of the game, and its button opens the picker.
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"
#include "lobby_state.h"

void draw_lobby_game_rom_popup(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s);
void lobby_pick_game_rom(LauncherModel* m);
// "Later" holds the dialog back until the image is usable or the lobby is
// entered again.
void lobby_rom_popup_rearm(void);
