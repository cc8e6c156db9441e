// The netplay pages: the mode page (LAN / Direct IP or online), the
// sign-in page and the netplay page with the lobby list, the players
// online and the server chat. Without the host's netplay service they say
// that netplay is unavailable.
#pragma once

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_netplay(LauncherModel* m, const LauncherTheme& th, int logical_w);
void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme& th, int logical_w);
void draw_netplay_signin_page(LauncherModel* m, const LauncherTheme& th, int logical_w);
// The account block of the player-name dialog; true when signed in.
bool draw_account_section(LauncherModel* m, const LauncherTheme& th);
// The line a netplay page shows when the game has no netplay service.
void draw_netplay_unavailable(const LauncherTheme& th);

// Where the last frame drew the lobby list's Join buttons, for scripted
// input; reset each frame the netplay page draws.
struct NetplayPageGeometry {
    bool drawn, unavailable;
    int rows;
    ImVec2 join_min[8], join_max[8];
};
extern NetplayPageGeometry g_netplay_geometry;

// Registers the netplay and lobby pages and footers with the shell.
void netplay_pages_install(void);
void netplay_pages_uninstall(void);
