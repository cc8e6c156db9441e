#pragma once
// The settings view: with the PSX profile a tab bar over the PSX settings
// pages, otherwise the display and audio cards side by side when they fit.
#include "launcher_model.h"
#include "launcher_theme.h"

extern bool g_settings_two_col;

void draw_settings(LauncherModel* m, const LauncherTheme& th, int logical_w);
