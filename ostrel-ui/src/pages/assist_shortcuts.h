// The game's host shortcuts (rewind, save states, fast-forward): the
// assist tools page, the shortcut panel at the foot of the controller
// view, the full shortcut editor and the fast-forward speed controls.
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_assist_tools(LauncherModel* m, const LauncherTheme& th, int logical_w);
void draw_controller_assist_shortcuts(LauncherModel* m, const LauncherTheme& th);
void draw_assist_binding_editor(LauncherModel* m, const LauncherTheme& th, const char* table_id, int action_limit,
                                bool show_reset);
void draw_fractional_fast_forward(LauncherModel* m);
