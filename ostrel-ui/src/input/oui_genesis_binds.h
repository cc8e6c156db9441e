// The Genesis runner's player sections in its settings.ini: six players
// of twelve inputs, each a key code and a gamepad input. Loading never
// writes; a change rewrites only the lines of that player that changed.
#pragma once

enum { OUI_GEN_PLAYERS = 6, OUI_GEN_INPUTS = 12 };

void oui_genesis_binds_init(const char* path);
int oui_genesis_binds_get_key(const char* path, int player, int input);
void oui_genesis_binds_get_pad(const char* path, int player, int input, int* kind, int* code, int* axis_dir);
// A key code past 0..517, a button past 0..31 or an axis past 0..5 is
// ignored, as a load would not read it back.
void oui_genesis_binds_set_key(const char* path, int player, int input, int code);
void oui_genesis_binds_set_pad(const char* path, int player, int input, int kind, int code, int axis_dir);
int oui_genesis_binds_default_key(int player, int input);
void oui_genesis_binds_reset(const char* path, int player);
