// The game panel of the dashboard: the cover, the verdict on the chosen
// image, its file, the browse buttons (native or built-in), the
// extracted-folder chooser, the disc selector, DLC, a missing-BIOS
// reminder and the MSU-1 offer; the system-media card replaces it for
// hosts that start from system media. It draws and forwards clicks only.
#pragma once

#include <string>

struct LauncherModel;
struct LauncherTheme;

// The visible height of the game card, set each frame by the dashboard
// (the shell holds it).
extern float g_game_visible_h;

// The panel in its frame: the child panel "game", scrolling, filling the
// remaining height when fill_h.
void draw_game_panel(LauncherModel* m, const LauncherTheme& th, bool fill_h);
// The panel's contents into the current window (the dashboard's "game"
// panel holds them).
void draw_game_panel_contents(LauncherModel* m, const LauncherTheme& th);
// Whether an extracted-folder entry name is a plain file name.
bool game_panel_plain_entry(const char* entry);
// The extracted-folder pick: folder/entry when it is a file, else the one
// file in the folder named like the entry ignoring ASCII case; errors go
// to the model's setup_error.
void game_panel_folder_picked(LauncherModel* m, const std::string& entry, const char* folder);
