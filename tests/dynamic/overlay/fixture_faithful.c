/* The routine at 0x80100100 of guest/loop.S in native form, as a library
 * of translated code presents it: the registers it writes, the fill of each
 * of the ten cache lines it runs through where it enters that line, its 40
 * cycles charged through the flush, a normal return (pc 0). */
#include <stdio.h>
#include <stdlib.h>

#define FIXTURE_OWES
#define FIXTURE_OWN_ABI
#include "fixture_lib.h"

#ifndef FIXTURE_ABI
#define FIXTURE_ABI OVERLAY_ABI_VERSION
#endif
#ifdef FIXTURE_ABI_IN_MEMORY
/* Built a second time with a version read from memory: only running the
 * function tells it. */
static volatile int abi_version = FIXTURE_ABI;
int overlay_abi(void) { return abi_version; }
#else
/* Built a second time for another interface version (FIXTURE_ABI). */
int overlay_abi(void) { return FIXTURE_ABI; }
#endif
#ifdef FIXTURE_PAIR_ID
/* Built a second time as one half of a library/manifest pair. */
unsigned long long overlay_pair_id(void) { return FIXTURE_PAIR_ID; }
#endif

/* A library whose constructor leaves a marker: it must never be mapped
 * when its manifest is not valid. */
__attribute__((constructor)) static void mark_loaded(void)
{
    const char* m = getenv("OVERLAY_FIXTURE_MARKER");
    if (m && *m) {
        FILE* f = fopen(m, "w");
        if (f)
            fclose(f);
    }
}

void func_80100100(struct CPUState* cpu)
{
#ifdef FIXTURE_EMPTY
    /* Built a second time doing nothing but return, for the benchmark: a
     * call's cost around the routine. */
    cpu->pc = 0;
    return;
#endif
    uint32_t* r = cpu->gpr;
#ifdef FIXTURE_REFUSE_ODD
    /* Built a second time refusing its entry, before it does anything,
     * when a0 is odd. */
    if (r[4] & 1u) {
        cb->psx_native_bad_entry(cpu, 0x80100100u, 0x80100100u);
        return;
    }
#endif
    /* line 0 */
    cb->icache_fetch(cpu, 0x80100100u);
    uint32_t v0, t0 = r[8], a0 = r[4], a1 = r[5];
    v0 = a0; v0 = v0 + a1; t0 = v0 << 1; v0 = v0 ^ a0;
    /* line 1 */
    cb->icache_fetch(cpu, 0x80100110u);
    t0 = v0 << 2; v0 = v0 + a1; t0 = v0 << 3; v0 = v0 ^ a0;
    /* line 2 */
    cb->icache_fetch(cpu, 0x80100120u);
    t0 = v0 << 4; v0 = v0 + a1; t0 = v0 << 5; v0 = v0 ^ a0;
    /* line 3 */
    cb->icache_fetch(cpu, 0x80100130u);
    t0 = v0 << 6; v0 = v0 + a1; t0 = v0 << 7; v0 = v0 ^ a0;
    /* line 4 */
    cb->icache_fetch(cpu, 0x80100140u);
    t0 = v0 << 1; v0 = v0 + a1; t0 = v0 << 2; v0 = v0 ^ a0;
    /* line 5 */
    cb->icache_fetch(cpu, 0x80100150u);
    t0 = v0 << 3; v0 = v0 + a1; t0 = v0 << 4; v0 = v0 ^ a0;
    /* line 6 */
    cb->icache_fetch(cpu, 0x80100160u);
    t0 = v0 << 5; v0 = v0 + a1; t0 = v0 << 6; v0 = v0 ^ a0;
    /* line 7 */
    cb->icache_fetch(cpu, 0x80100170u);
    t0 = v0 << 7; v0 = v0 + a1; t0 = v0 << 1; v0 = v0 ^ a0;
    /* line 8 */
    cb->icache_fetch(cpu, 0x80100180u);
    t0 = v0 << 2; v0 = v0 + a1; t0 = v0 << 3; v0 = v0 ^ a0;
    /* line 9 */
    cb->icache_fetch(cpu, 0x80100190u);
    t0 = v0 << 4; v0 = v0 + a1;
#ifdef FIXTURE_WRONG_V0
    /* Built a second time wrong: v0 comes out one too high. */
    r[2] = v0 + 1;
#else
    r[2] = v0;
#endif
    r[8] = t0;
    owed += 40;
    cb->native_instruction_count_add(40);
    cpu->pc = 0;
}

#ifdef FIXTURE_VERSIONED
/* Built a second time with the routine's name also in an older version:
 * the symbol table holds func_80100100 twice (@V1 and @@V2). */
__asm__(".symver func_80100100_v1, func_80100100@V1");
void func_80100100_v1(struct CPUState* cpu) { func_80100100(cpu); }
#endif
