/* The routine at 0x80100100 as a library that asks for an interrupt check
 * at its entry (resume pc: the call's return), then leaves v0 = a0 + a1.
 * Not the routine's own result: it shows where checks from native code go. */
#include "fixture_lib.h"

void func_80100100(struct CPUState* cpu)
{
    uint32_t* r = cpu->gpr;
    cb->check_interrupts_at(cpu, r[31]);
    r[2] = r[4] + r[5];
    cpu->pc = 0;
}
