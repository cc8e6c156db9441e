// The save panel's cards for a console whose cards the host keeps: per
// slot the host's label, the chosen card, its use as the host reports it,
// and Browse / New / Eject through the host's checks. It only draws;
// changes go to the model.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_host_card_paths(LauncherModel* m, const LauncherTheme& th);
void draw_host_card_slot(LauncherModel* m, const LauncherTheme& th, int slot);
