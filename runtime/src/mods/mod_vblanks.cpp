/*
 * Keeps the count in one file-local variable that only goes up.
 */
#include "mods/mod_vblanks.h"

namespace {
uint64_t s_vblanks;
}

uint64_t mod_runtime_vblanks(void) { return s_vblanks; }

void mod_hooks_count_vblank(void) { ++s_vblanks; }
