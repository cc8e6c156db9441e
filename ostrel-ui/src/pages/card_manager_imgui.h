// The memory-card manager's window: two card panes with block maps and
// save tables, drag and drop between them, the backup folders, the notice
// line and the nested confirmation dialogs. Every control calls one of
// the manager's actions; this unit only draws.
#pragma once

#include <string>

#include "card_manager_actions.h"

namespace card_manager_ui {

void draw(LauncherModel* model);
// Text cut to one line of the given width, never inside a UTF-8 character.
std::string fit(const std::string& text, float width);
float button_width(const char* label);
int action_rows(float width, int slot);
bool editable(const cardview::View& view);
bool writable(const cardview::View& view);
// The icon frame shown at time t (seconds) for a save with n frames.
int icon_frame(size_t frames, double t);

}  // namespace card_manager_ui
