// The netplay lobby page: the seat tables for players and spectators with
// drag-and-drop seat moves, kicks and swaps, player 2's memory-card
// toggle, the BIOS and memory-card notes, and the seat-swap question.
// The side column and the footer are in lobby_panel.
#pragma once

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_theme.h"
#include "lobby_state.h"

struct LobbySeatView {
    const OstrelLauncherCNetplayMember* rows;
    const bool* occupied;
    int n, wire_base;
    bool spectator;
    const char* label;
};

void draw_lobby(LauncherModel* m, const LauncherTheme& th, int logical_w);
const OstrelLauncherCNetplayMember* lobby_seat_lookup(const LobbySeatView* views, int nviews, int wire,
                                                      bool* occupied_out, bool* spectator_out);
// -1 without the PSX profile; 0 when card 1 is off or found invalid; else 1.
int np_local_memcard_has_card(const LauncherModel* m);
// The host's or the local player's drop of the row from_wire on seat
// to_wire of view; what a refused move says goes into the status line.
void lobby_drop(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* np, const LobbySeatView* views, int nviews,
                const LobbySeatView& view, int to_wire, int from_wire, bool is_host);

// Where the last frame drew the seat rows and the Play button, for
// scripted input; reset each frame the lobby draws.
struct LobbyPageGeometry {
    bool drawn, unavailable;
    int rows;
    int row_wire[12];
    ImVec2 row_min[12], row_max[12];
    bool play_drawn, play_enabled;
    ImVec2 play_min, play_max, settings_min, settings_max;
    // The footer's Mods button and the lobby's mod popups.
    bool mods_button_drawn;
    ImVec2 mods_min, mods_max;
    bool mods_popup, files_popup;
    int mod_rows, feature_rows, file_rows;
    char bulk_label[16];
    ImVec2 bulk_min, bulk_max, first_get_min, first_get_max, first_enable_min, first_enable_max;
    ImVec2 later_min, later_max;
    bool side_tabs_drawn;
    ImVec2 side_tabs_min, side_tabs_max;
    bool multitap_drawn, multitap_on;
    ImVec2 multitap_min, multitap_max;
};
extern LobbyPageGeometry g_lobby_geometry;
