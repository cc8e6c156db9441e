// The host's cartridge library: the Game Boy cartridges a host registers
// for Transfer Pak use, shown in the netplay lobby (as its "Cartridges"
// side tab, or under a collapsing header) with the Browse for each file,
// and in a room this player's own cartridge and battery save.
#pragma once

#include "launcher_model.h"

void draw_cartridge_library(LauncherModel* m, bool netplay, bool tab_content);
