// One row of equal tabs for the card pages: a label per tab, an optional
// status dot, the selected tab underlined in the accent colour.
#pragma once

#include "shell_router.h"

// dots: null for no dots, else one flag per tab. Returns the selected tab
// after this frame's clicks.
int card_tab_row(const char* id, int count, int current, const char* const* labels, const bool* dots, float width,
                 const OuiPlayerTabsLook& look);
