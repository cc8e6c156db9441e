// The settings view's hotkeys card: every visible in-game hotkey with its
// key, shared keys marked, a click starting the hotkey's capture.
#pragma once

#include "launcher_model.h"
#include "launcher_model_settings.h"
#include "launcher_theme.h"

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th);
void draw_hotkeys_controls(LauncherModel* m, const LauncherTheme& th);
