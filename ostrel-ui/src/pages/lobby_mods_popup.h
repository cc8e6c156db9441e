// The lobby's "Lobby Mods" dialog (the host picks the lobby's mod features,
// a guest sees the host's set and fetches missing mods from the host) and
// "Mod files needed" (files of the player's own games the enabled mods use).
#pragma once

#include <string>

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_lobby_mods_popup(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                           bool is_host);
// Opens by itself when the set of missing files grows; drawn only while
// the mods dialog is closed and the game image is usable.
void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                                bool is_host);
// A square download arrow of side pixels; true when clicked while enabled.
bool download_icon_button(const char* id, float side, bool enabled, const LauncherTheme& th, const char* tooltip);
// Whether the missing-file key (package/feature/resource;...) should open
// the dialog: it grew, or became non-empty. seen takes the new key.
bool lobby_files_key_opens(std::string* seen, const std::string& key);
