#pragma once
// The mod runtime's entry points on the dispatch path.
#include <cstdint>

#include "machine/psx_mod_state.h"

struct CPUState;

extern "C" {
extern uint32_t g_psx_mod_guest_functions;
extern uint32_t g_psx_mod_function_entry_hooks;
int psx_mod_function_entry(CPUState* cpu, uint32_t address);
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
// Non-zero while a plug-in has a function replacement installed; the
// dispatcher asks for a replacement only then.
extern uint32_t g_psx_mod_function_replacements;
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address);
}
