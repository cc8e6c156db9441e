/* What every fixture library holds for the loader: the start of the
 * runtime's register file as a library sees it, the callback table kept at
 * overlay_init, and the cycle flush. FIXTURE_OWES gives the library a count
 * of cycles its code owes (owed), charged at the flush; FIXTURE_OWN_ABI
 * leaves overlay_abi to the library. */
#include <stdint.h>

#include "overlay_callbacks.h"

struct CPUState {
    uint32_t gpr[32];
    uint32_t pc;
};

static const OverlayCallbacks* cb;

#ifndef FIXTURE_OWN_ABI
int overlay_abi(void) { return OVERLAY_ABI_VERSION; }
#endif
void overlay_init(const OverlayCallbacks* table) { cb = table; }
#ifdef FIXTURE_OWES
static uint32_t owed;
void overlay_flush_cycles(void)
{
    if (owed) {
        cb->cpu_charge(owed);
        owed = 0;
    }
}
#else
void overlay_flush_cycles(void) {}
#endif
