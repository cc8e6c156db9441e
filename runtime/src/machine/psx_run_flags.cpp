/*
 * Defines the two mode flags, both zero at program start.
 */
#include "psx_run_flags.h"

extern "C" {
int g_psx_netplay_running;
int g_psx_savestate_pending;
}
