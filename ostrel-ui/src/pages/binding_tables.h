// The binding panel of the controller view: every button of the console's
// pad with its key and pad chips. A click starts a capture, a right-click
// clears a key, Map All walks every PSX button, Auto Map walks the
// general grid, Reset restores the player's defaults, and the PSX pad
// table saves the pad's profile.
#pragma once

#include <imgui.h>

#include "launcher_theme.h"

struct LauncherModel;

void draw_binding_tables(LauncherModel* m, const LauncherTheme& th);
// The label drawn in the colour, then the same line after max(label_col_w
// - label width, min_gap), so chips of a column line up.
void bind_row_label(const char* label, ImU32 colour, float label_col_w, float min_gap);
// How many of the configured player's 48 key slots hold exactly txt.
int bind_dup_count(const LauncherModel* m, const char* txt);
// The general grid's automatic mapping runs.
bool automap_in_progress(void);
