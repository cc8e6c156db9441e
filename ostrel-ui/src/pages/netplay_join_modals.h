// The dialogs that join or pick a match and keep the player lists: "Join
// Lobby" (a locked lobby's password), "Join Direct" (a LAN or Direct IP
// address), "Automatch" with its "Match found" offer, "Ignored & Blocked"
// and "Report Message".
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_netplay_password_modal(LauncherModel* m, const LauncherTheme& th);
void draw_netplay_direct_modal(LauncherModel* m, const LauncherTheme& th);
void draw_netplay_automatch_modal(LauncherModel* m, const LauncherTheme& th);
void draw_netplay_moderation_modal(LauncherModel* m, const LauncherTheme& th);
void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme& th);

// Join Direct's button: true when joined; otherwise the status says why.
bool np_join_direct(LauncherModel* m);
// The report's reason id sent for a stored index (out of range reads 0).
const char* np_report_reason_id(int index);
