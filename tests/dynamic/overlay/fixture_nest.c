/* The routine at 0x80100100 as a library that calls itself a0 times through
 * the runtime's call entry before it returns, each level adding one to v0:
 * native calls nested far deeper than the loader's stack of active
 * libraries. */
#include "fixture_lib.h"

void func_80100100(struct CPUState* cpu)
{
    uint32_t* r = cpu->gpr;
    const uint32_t ra = r[31];
    if (r[4] != 0) {
        r[4] -= 1;
        r[31] = 0x80100108u; /* the return lands back in this routine's range */
        cb->dispatch_call(cpu, 0x80100100u, 0x80100108u);
        r[31] = ra;
    } else {
        r[2] = 0;
    }
    r[2] += 1;
    cpu->pc = 0;
}
