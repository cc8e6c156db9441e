// The Mods view: the ROM patch section, the presets row, the packages that
// failed to load, then the Features view or the Installed packages view
// (install, enable, roll back, remove, and package options for providers
// without features).
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_mods(LauncherModel* m, const LauncherTheme& th);
void draw_rom_patch(LauncherModel* m, const LauncherTheme& th);
void draw_mod_presets(LauncherModel* m, const LauncherTheme& th);
void draw_mod_catalog_diagnostics(LauncherModel* m, const LauncherTheme& th);
void draw_mod_packages(LauncherModel* m, const LauncherTheme& th);
// The page as the view router calls it.
void mods_page_draw(LauncherModel* m, const LauncherTheme& th, int logical_w);
