#pragma once
// The PSX settings tabs (General, Display, PGXP): a responsive table of
// cards, some from the launcher model, the rest the runtime's own settings,
// and on Display the picture presets "Faithful" and "Best".
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"

struct PsxPresetValue {
    const char* package;
    const char* feature;  // null: any feature of the package
    const char* option;
    const char* faithful;
    const char* best;
};

void draw_psx_settings_page(LauncherModel* m, const LauncherTheme& th, int page);
void draw_psx_presets(LauncherModel* m);
std::vector<std::string> psx_page_headings(const LauncherModel* m, const char* page);
// 0 Faithful, 1 Best, -1 neither (Custom).
int psx_current_preset(const LauncherModel* m);
bool psx_preset_ready(const LauncherModel* m);
bool psx_preset_available(const LauncherModel* m);
// False when unavailable or a write failed.
bool psx_apply_preset(LauncherModel* m, bool best);
