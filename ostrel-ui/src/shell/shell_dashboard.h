// The home page composed from registry panels, the footer band with its
// Play button, the credits page and version line, the two small
// confirmation modals (skip the launcher, restore defaults) and the
// disc-note scroll step of the body.
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

struct LauncherPanel;

extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern bool g_disc_note_reveal;
extern float g_disc_note_top, g_disc_note_bottom;

void draw_dashboard(LauncherModel* m, const LauncherTheme& th, int logical_w);
void draw_dashboard_tabbed(LauncherModel* m, const LauncherTheme& th, const LauncherPanel* game_p,
                           const LauncherPanel* ctrl_p, const LauncherPanel* tpak_p, const LauncherPanel* ident_p,
                           const LauncherPanel* save_p);
void draw_footer(LauncherModel* m, const LauncherTheme& th, float footer_h);
void draw_credits(LauncherModel* m, const LauncherTheme& th, int logical_w);
bool oui_game_version_text();
void draw_skip_modal(LauncherModel* m, const LauncherTheme& th);
void draw_restore_defaults_modal(LauncherModel* m, const LauncherTheme& th);
void reveal_disc_note_in_body();
bool oui_nav_rehome_to_play();

// The Play button's label and whether it is enabled, as the footer shows
// them; and the first reason a disabled Play gives (empty when none).
const char* play_label(const LauncherModel* m);
bool play_enabled(const LauncherModel* m);
void play_disabled_reason(const LauncherModel* m, char* out, size_t cap);
// Whether the wide dashboard (820 units and up) puts panels side by side.
bool dashboard_is_wide(int logical_w);
