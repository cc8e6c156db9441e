#pragma once
// Modes the layers above switch and the core's hot paths test as plain
// flags, with no call: netplay running (netplay sets it for its session),
// and a save or load waiting for a safe resume point (the interrupt check
// then polls at once; the save-state engine sets and clears it).

extern "C" {
extern int g_psx_netplay_running;
extern int g_psx_savestate_pending;
}
