// The dashboard's "save" panel: the memory-card slots as a grid or tabs,
// the host's cards, or the battery-save row with the game's password, and
// the way into the card manager. It only draws; changes go to the model.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void panel_save_draw(LauncherModel* m, const LauncherTheme& th);
// The password line and the battery-save line.
void draw_save_row(LauncherModel* m, const LauncherTheme& th);
// The question before a battery save is cleared; drawn every frame.
void draw_clear_save_confirm(LauncherModel* m, const LauncherTheme& th);
