// Keyboard profiles under the keyboard binding tables: the row of the
// configured player (the profile drop-down, Load, Save as..., Rename,
// Delete and the keys in use) with its three modals, the "Load from file"
// button and the status notes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher_theme.h"

struct LauncherModel;

void draw_kb_profile_row(LauncherModel* m, const LauncherTheme& th, int p);
void draw_kb_load_file_button(LauncherModel* m, int p);
void draw_kb_profile_notes(const LauncherTheme& th);
bool kb_profile_same_name(const char* a, const char* b);
