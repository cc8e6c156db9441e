// The launcher's generic keyboard table for consoles without a store of
// their own: up to eight players of 16 inputs, one key each, in a
// keybinds.ini of "[player<n>]" sections. Codes: 0 unbound, 1..511
// scancodes, 513..517 mouse buttons. Every load starts from the defaults
// and never writes; a save rewrites only lines that no longer read as the
// table, crash-safely.
#pragma once

#include <stdint.h>

enum { OSTRELUI_KB_INPUTS = 16, OSTRELUI_KB_PLAYERS = 8 };

struct PlayerBinds {
    uint32_t a, b, x, y, l, r, start, select, up, down, left, right, l2, r2, l3, r3;
};
struct KeyBinds {
    PlayerBinds p1, p2;
    PlayerBinds extra[6];
};

void ostrelui_keybinds_init(const char* exe_path);
void ostrelui_keybinds_init_path(const char* path);
const KeyBinds* ostrelui_keybinds_get(void);
int ostrelui_keybinds_button_count(void);
const char* ostrelui_keybinds_button_name(int input);
uint32_t ostrelui_keybinds_get_button(int player, int input);
void ostrelui_keybinds_set_button(int player, int input, uint32_t code);
uint32_t ostrelui_keybinds_default_button(int player, int input);
void ostrelui_keybinds_reset_player(int player);
void ostrelui_keybinds_save(void);
// Active-high 12-bit pad mask of the player from a 512-byte key state.
uint16_t ostrelui_keybinds_read_player(const uint8_t* keys, int player);
