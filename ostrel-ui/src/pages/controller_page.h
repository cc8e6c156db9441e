// The controller page: the configuration view of one player (port type,
// input source, the pad's profile buttons, deadzone, pak, mouse, motion,
// the binding panel, the light gun, the host shortcuts), and the install
// that plugs the controller page, the dashboard's controllers panel, the
// pak panel, the hotkeys card, the assist tools page and the bindings'
// hooks into the shell.
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th);
void draw_controller_config_view(LauncherModel* m, const LauncherTheme& th);
void draw_controller(LauncherModel* m, const LauncherTheme& th, int logical_w);
// True when an enabled mod feature offers the 3D camera keys.
bool enabled_camera_controls(const LauncherModel* m);
void controller_pages_install(void);
void controller_pages_uninstall(void);
