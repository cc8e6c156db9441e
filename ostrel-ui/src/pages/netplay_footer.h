// The netplay page's footer row: Host Lobby, Network Settings, Refresh,
// and Join Direct (LAN) or Automatch (online); an actions menu when the
// row does not fit.
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_netplay_footer(LauncherModel* m, const LauncherTheme& th, float x, float cta_y, float button_h,
                         float width);
// What the automatch control says on hover.
const char* np_automatch_hint(const LauncherModel* m);
