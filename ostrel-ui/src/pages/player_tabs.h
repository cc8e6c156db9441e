// A row of player (or slot) tabs drawn straight into the window's draw
// list: wrapped into rows when the labels do not fit, a status dot or a
// controller glyph before each label, stepped with the pad's shoulder
// buttons. No state: the caller keeps the selected index.
#pragma once

#include <imgui.h>

#include "shell_router.h"

enum OuiTabIcon { OUI_TAB_STATUS_DOT = 0, OUI_TAB_NONE = 1, OUI_TAB_CONTROLLER = 2 };

enum { OUI_TABS_MAX = 8 };

int oui_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* dots, float width,
                 const OuiPlayerTabsLook& look, int row_len, int step, const OuiTabIcon* icons,
                 const ImU32* dot_colours);
float oui_tab_label_width(const char* label, OuiTabIcon icon);
float oui_tab_icon_width(OuiTabIcon icon);
int oui_tabs_per_row(int count, int row_len, float width, float gap, float widest_label);
void oui_tab_controller_icon(ImDrawList* dl, ImVec2 centre, ImU32 colour);
int oui_player_tabs(int count, int selected, const bool* assigned, float width, const OuiPlayerTabsLook& look,
                    const char* word, const int* ports);
int oui_player_tabs_shoulder_step(void);
