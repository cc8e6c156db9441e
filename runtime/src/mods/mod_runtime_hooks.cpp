// No mod plan runs yet: no plug-in registers guest functions. The
// function-entry context and the host-output scope sit in the core
// (machine/psx_mod_state), which keeps them across escapes.
#include "mod_runtime_hooks.h"

extern "C" {
uint32_t g_psx_mod_guest_functions;
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
uint32_t g_psx_mod_function_entry_hooks;
int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
int psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
uint32_t g_psx_mod_function_replacements;
}
