/* The routines at 0x80100300 and 0x80100380 of guest/loop.S in the
 * resumable form of translated code: entered with pc 0 (or its entry) a
 * function starts at its entry, with pc at a block start inside it it goes
 * on from there, and any other pc is refused as a bad entry. A call or a
 * return leaves with pc at the next guest address. Each block fetches the
 * cache lines it runs through where it enters them and charges its words. */
#define FIXTURE_OWES
#include "fixture_lib.h"

static void words(uint32_t n)
{
    owed += n;
    cb->native_instruction_count_add(n);
}

void func_80100300(struct CPUState* cpu)
{
    uint32_t* r = cpu->gpr;
    const uint32_t pc = cpu->pc;
    cpu->pc = 0;
    if (pc == 0x80100314u)
        goto after_call;
    if (pc != 0 && pc != 0x80100300u) {
        cb->psx_native_bad_entry(cpu, 0x80100300u, pc);
        return;
    }
    cb->icache_fetch(cpu, 0x80100300u);
    r[15] = r[31];
    r[2] = r[4] + r[5];
    r[8] = r[2] << 3;
    r[31] = 0x80100314u; /* jal leaf */
    cb->icache_fetch(cpu, 0x80100310u);
    r[2] ^= r[8];
    words(5);
    cpu->pc = 0x80100380u;
    return;
after_call:
    cb->icache_fetch(cpu, 0x80100314u);
    r[2] ^= r[4];
    r[8] = r[2] << 2;
    r[2] += r[8];
    cb->icache_fetch(cpu, 0x80100320u);
    r[2] -= r[5];
    r[9] = r[2] << 5;
    r[2] ^= r[9];
    cb->icache_fetch(cpu, 0x80100330u);
    words(8);
    cpu->pc = r[15];
}

void func_80100380(struct CPUState* cpu)
{
    uint32_t* r = cpu->gpr;
    const uint32_t pc = cpu->pc;
    cpu->pc = 0;
    if (pc != 0 && pc != 0x80100380u) {
        cb->psx_native_bad_entry(cpu, 0x80100380u, pc);
        return;
    }
    cb->icache_fetch(cpu, 0x80100380u);
    const uint32_t ra = r[31];
    r[2] = (r[2] << 2) + 3;
    words(3);
    cpu->pc = ra;
}
