// The binding model's branches for the other consoles' stores (NES,
// Genesis, Game Boy, N64, and the generic host table for the rest);
// launcher_binds calls them for those profiles.
#pragma once

struct LauncherModel;

enum LbConsole { LB_OTHER = 0, LB_PSX, LB_NES, LB_GENESIS, LB_GB, LB_N64, LB_GENERIC };

LbConsole lb_console(const LauncherModel* m);
// The console's binding file when the caller named none.
const char* lb_default_file(LbConsole c);
void lb_console_load(LauncherModel* m, const char* path);
void lb_console_reload_player(LauncherModel* m, int p);
void lb_console_reload_camera(LauncherModel* m);
// A key into the console's store; false when the console has none.
bool lb_console_set_key(LauncherModel* m, int player, int input, int slot, int scancode);
bool lb_console_reset_player(LauncherModel* m, int player);
bool lb_console_set_pad(LauncherModel* m, int player, int input, int kind, int code, int axis_dir);
// The GBA's primary (slot 0) and alternate (slot 1) pad inputs of player
// 1 in input.ini beside the keybinds file; false for other consoles.
bool lb_console_set_pad_slot(LauncherModel* m, int player, int input, int slot, int kind, int code, int axis_dir);

// N64 gamepad profiles in the input.ini beside the N64 binding file, as
// the PSX ones: save (name and deadzone), rename, delete (its players go
// back to the keyboard).
void launcher_binds_save_n64_gamepad(LauncherModel* m, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player);
