// The controller paks of the N64 family's ports: the kind of pak each
// port holds (none, Transfer Pak, Rumble Pak) and the Transfer Pak's
// cartridge and battery save, each checked by the host's inspection
// before it is taken.
#pragma once

#include "launcher_model.h"

unsigned launcher_model_n64_pak_options(void);
int launcher_model_n64_pak_kind(const LauncherModel* m, int port);
void launcher_model_set_n64_pak_kind(LauncherModel* m, int port, int kind);
void launcher_model_set_tpak_rom(LauncherModel* m, int slot, const char* path);
void launcher_model_set_tpak_save(LauncherModel* m, int slot, const char* path);
void launcher_model_clear_tpak(LauncherModel* m, int slot);
