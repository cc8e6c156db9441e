#pragma once
// Cards the host keeps itself: choosing, creating and importing a card
// file per slot through the host's checks, the per-slot switch, and the
// dashboard's card tabs (shared with launcher-managed cards).
struct LauncherModel;

// Tabs the save panel shows: 0 unless the dashboard is tabbed.
int launcher_model_card_tabs(const LauncherModel* m);
int launcher_model_card_tab(const LauncherModel* m);
void launcher_model_set_card_tab(LauncherModel* m, int slot);

int launcher_model_host_card_has_switch(const LauncherModel* m);
// create: 0 use the file, 1 have the host create it, 2 have the host import
// it. 1 when the card was taken; otherwise the reason is in the slot's
// `card_path_error`.
int launcher_model_select_card_path(LauncherModel* m, int slot, const char* path, int create);
int launcher_model_import_card_path(LauncherModel* m, int slot, const char* source);
void launcher_model_toggle_host_card(LauncherModel* m, int slot);
void launcher_model_refresh_host_cards(LauncherModel* m);
