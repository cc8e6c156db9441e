// The dashboard's controllers row: the player strip, the chosen player's
// card (pad picture, port type, input source, Configure, a live status
// dot) and the port-type pickers the controller view shares.
#pragma once

#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_theme.h"

void draw_controllers_row(LauncherModel* m, const LauncherTheme& th);
int draw_player_strip(LauncherModel* m, const LauncherTheme& th);
void draw_fixed_controller(const OstrelLauncherCFixedController* device, const LauncherTheme& th, float width);
// Stops the fixed controller's device test unless the dashboard shows its
// port (called once a frame).
void fixed_controller_stop_hidden_test(const LauncherModel* m);
void draw_player_card(LauncherModel* m, const LauncherTheme& th, int p, float w);
void draw_player_panel(LauncherModel* m, const LauncherTheme& th, int p, float w);
LauncherTexture player_pad_art(const LauncherModel* m, int p);
void pad_mode_combo(LauncherModel* m, int p, float w);
void pad_mode_selector(LauncherModel* m, const LauncherTheme& th, int p, float w);
void port_type_pick(LauncherModel* m, int p, int index);
void port_type_tooltip(const char* help, const char* why);
void draw_dot(bool on, const LngColor& good, const LngColor& off);
// The local player's netplay seat (0 when unknown).
int np_guess_local_seat(const LauncherModel* m);
