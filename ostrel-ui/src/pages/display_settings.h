#pragma once
// The display card: window and fullscreen, renderer, internal resolution,
// aspect, presentation threads and vsync. Each row only when the model says
// the game offers it; every change goes through a model operation.
#include "launcher_model.h"
#include "launcher_theme.h"

void draw_display_controls(LauncherModel* m, const LauncherTheme& th);
