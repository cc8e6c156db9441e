// The launcher's copy of the PSX keyboard table: five players, 24 inputs,
// a primary and an alternate key each, kept in keybinds.ini, the file the
// runtime reads at start. Codes: 0 unbound, 1..511 scancodes, 513..517
// mouse buttons 1..5. Every load starts from the defaults and never
// writes; every change rewrites only the lines whose keys changed,
// crash-safely.
#pragma once

#include <stdint.h>

enum { OUI_PSX_KB_PLAYERS = 5, OUI_PSX_KB_INPUTS = 24 };

// File key of input b in the launcher's order ("up" ... "rs_right"), "?"
// out of range.
const char* oui_psx_binds_key(int b);
// 1 for the inputs only a PSX key file has (face buttons, l1, r1, sticks).
int psx_kb_key_is_native_only(int b);

void oui_psx_binds_init(const char* path);
int32_t oui_psx_binds_get(const char* path, int player, int b);
int32_t oui_psx_binds_get_slot(const char* path, int player, int b, int slot);
void oui_psx_binds_set(const char* path, int player, int b, int32_t code);
void oui_psx_binds_set_slot(const char* path, int player, int b, int slot, int32_t code);
// Stores both keys of every input of a player at once and writes once.
void oui_psx_binds_set_row(const char* path, int player, const int32_t* primary, const int32_t* alternate);
void oui_psx_binds_save(const char* path);
void oui_psx_binds_reset(const char* path, int player);
int32_t oui_psx_binds_default_key(int player, int b, int slot);
int oui_psx_binds_is_default(const char* path, int player);
int oui_psx_binds_save_profile(const char* path, int player, const char* dst);
int oui_psx_binds_load_profile(const char* path, int player, const char* src);
int oui_psx_binds_matches_profile(const char* path, int player, const char* src);
void oui_psx_binds_host_defaults(const int32_t* codes, int players);
int oui_psx_binds_check_saved(const char* path);

// Key names as the files spell them (host_bind_names.h): "None",
// "Mouse1".."Mouse5", SDL's scancode name when it finds the key again, else
// "Scancode N".
const char* psx_kb_scancode_to_name(int32_t code, char* buf, int cap);
int32_t psx_kb_name_to_scancode(const char* name);
