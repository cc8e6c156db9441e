// The controller paks of the N64 family's ports: the kind of pak each
// port holds (none, Transfer Pak, Rumble Pak) and the Transfer Pak's
// cartridge and battery save, each checked by the host's inspection
// before it is taken.
#pragma once

#include "launcher_model.h"

// An N64 host installs the pak kinds it offers (a bit per kind) and its
// per-port kind table; without a table the Transfer Pak alone.
void ostrel_launcher_set_n64_pak_options(unsigned options, int* choices);
unsigned launcher_model_n64_pak_options(void);
int launcher_model_n64_pak_kind(const LauncherModel* m, int port);
void launcher_model_set_n64_pak_kind(LauncherModel* m, int port, int kind);
void launcher_model_set_tpak_rom(LauncherModel* m, int slot, const char* path);
void launcher_model_set_tpak_save(LauncherModel* m, int slot, const char* path);
void launcher_model_clear_tpak(LauncherModel* m, int slot);
void launcher_model_toggle_tpak(LauncherModel* m, int slot);
// A non-empty regular file that yields at least one byte.
bool launcher_model_tpak_file_readable(const char* path);
// The port's cartridge and save readability flags from its two paths.
void lm_refresh_tpak_port(LauncherModel* m, int slot);
// Every enabled port, when the game needs its Transfer Pak files.
void launcher_model_refresh_tpak_files(LauncherModel* m);
