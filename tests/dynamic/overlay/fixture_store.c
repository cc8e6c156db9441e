/* A wrong native form of the store routine at 0x80100200 of guest/loop.S:
 * its third store writes a0 + 3 where the routine writes a0 + 2. Its
 * accesses go through the runtime's bus in the routine's order. */
#include "fixture_lib.h"

void func_80100200(struct CPUState* cpu)
{
    uint32_t* r = cpu->gpr;
    const uint32_t a0 = r[4], a1 = r[5];
    cb->bus_write_word(a1, a0);
    r[9] = a0 + 1;
    cb->bus_write_word(a1 + 4, r[9]);
    r[2] = cb->bus_read_word(a1);
    r[9] += 1;
    cb->bus_write_word(a1 + 8, r[9] + 1);
    cpu->pc = 0;
}
