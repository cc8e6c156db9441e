/*
 * Defines the shadow-run flags once, all of them starting at zero.
 */
#include "psx_shadow_flags.h"

extern "C" {
int g_ls_mode;
int g_ls_replay_active;
int g_ls_suppress_record;
int g_call_unit_depth;
}
