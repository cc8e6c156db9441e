// The Game Boy runner's keys in runtime_prefs.ini: eight actions, two keys
// each, one key bound once. Loading never writes; a change rewrites only
// the lines whose keys changed.
#pragma once

enum { OUI_GB_ACTIONS = 8, OUI_GB_SLOTS = 2 };

void oui_gb_binds_init(const char* path);
int oui_gb_binds_get_slot(const char* path, int action, int slot);
int oui_gb_binds_get(const char* path, int action);
void oui_gb_binds_set_slot(const char* path, int action, int slot, int code);
void oui_gb_binds_set(const char* path, int action, int code);
int oui_gb_binds_default(int action, int slot);
void oui_gb_binds_reset(const char* path);
