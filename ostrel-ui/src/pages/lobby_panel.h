// The lobby page's side column (the lobby chat) and its footer row: Leave
// Lobby, and the host's PLAY, the guest's game-image prompt or the
// waiting line.
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_lobby_chat(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np,
                     bool tab_content);
// The side column of a tabbed room: "Cartridges" and "Chat" (with an
// unread marker) through the shared tab row.
void draw_lobby_side_tabs(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCNetplayCallbacks* np);
bool np_lobby_chat_unread(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np);
void draw_lobby_footer(LauncherModel* m, const LauncherTheme& th, float x, float cta_y, float play_h, float fullw);
// Why PLAY is disabled for the host ("" when it is not).
const char* lobby_play_reason(const struct LobbySnapshot& s);
