/* The first overlay's routine in native form, built for the host as a
   library of the overlay cache: v0 = 0xA11A0000 + a0, back to ra, three
   instructions counted. */
#include <stdint.h>

#include "overlay_callbacks.h"

/* The start of the runtime's register file, as a library sees it. */
struct CPUState {
    uint32_t gpr[32];
    uint32_t pc;
};

static const OverlayCallbacks* cb;
static uint32_t owed;

int overlay_abi(void) { return OVERLAY_ABI_VERSION; }
void overlay_init(const OverlayCallbacks* table) { cb = table; }
void overlay_flush_cycles(void)
{
    if (owed) {
        cb->cpu_charge(owed);
        owed = 0;
    }
}

void func_80140000(struct CPUState* cpu)
{
    uint32_t* r = cpu->gpr;
    r[2] = 0xA11A0000u + r[4];
    owed += 3;
    cb->native_instruction_count_add(3);
    cpu->pc = r[31];
}
