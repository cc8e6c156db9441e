#pragma once
// Plug-in activation at session start and the plan's VBlank callbacks:
// the plan's activation callbacks run in plan order, each in its own
// context with the disc open to extension and immediates selectable, then
// the active hook tables are built. Main thread only.
#include <cstdint>

// Resets every plug-in, then activates those of ids[0..n) that are
// registered, in that order; returns how many were activated. First the
// overrides of those plug-ins are armed; one that cannot be ends the
// activation with no callback run (mod_runtime_activation_error).
int mod_runtime_activate_plugins(const char* const* ids, int n);
// The last activation's error text, or null when it succeeded.
const char* mod_runtime_activation_error(void);
// Where a plan entry's "aspect" option ("16:9", "21:9" or "32:9") fixes the
// display aspect after its plug-in's activation (the session's setter).
void mod_activation_set_fixed_aspect(int (*set)(uint32_t num, uint32_t den));
// Resets every plug-in, empties the hook tables and the function
// replacements, and leaves no plan active.
void mod_runtime_end_plugins(void);
// Once per guest VBlank: counts it, then runs the plan's VBlank callbacks
// (none under a netplay view plan).
void mod_runtime_on_vblank(void);
