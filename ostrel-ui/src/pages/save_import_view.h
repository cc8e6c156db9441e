// The game panel's native-save section (the chosen file of another format,
// Choose Save / Clear) and the "Import save?" dialog that picks one save in
// it and confirms. The work itself is the frame loop's import job.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// False (nothing drawn) when the host has no valid preview for the source.
bool draw_save_import(LauncherModel* m, const LauncherTheme& th, int source, float width);
void request_save_import_picker(LauncherModel* m, int source, bool builtin);
void draw_save_import_confirm(LauncherModel* m, const LauncherTheme& th);
