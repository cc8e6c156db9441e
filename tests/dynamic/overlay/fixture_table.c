/* The routine at 0x80100100 as a library that only asks the runtime: each
 * answer of the widescreen, precision and mod slots lands in a register,
 * from a0..a3 as arguments. */
#include "fixture_lib.h"

void func_80100100(struct CPUState* cpu)
{
    uint32_t* r = cpu->gpr;
    const uint32_t a0 = r[4], a1 = r[5], a2 = r[6], a3 = r[7];
    r[2] = (uint32_t)((int32_t (*)(int32_t))cb->ws_backdrop_x)((int32_t)a0);
    r[3] = ((uint32_t (*)(uint32_t, uint32_t))cb->ws_cull_keep_result)(a0, a1);
    r[8] = (uint32_t)((int (*)(uint32_t, uint32_t))cb->ws_masked_reject)(a0, a1);
    r[9] = (uint32_t)((int (*)(void))cb->ws_x_margin)();
    r[10] = ((uint32_t (*)(uint32_t))cb->ws_screen_x_bound)(a0);
    r[11] = (uint32_t)((int32_t (*)(int32_t, int32_t))cb->ws_cull_scale)((int32_t)a0, (int32_t)a3);
    r[12] = (uint32_t)((int32_t (*)(int32_t, uint32_t))cb->nclip_exact_sign)((int32_t)a0, 0x80100100u);
    r[13] = ((uint32_t (*)(uint32_t))cb->mod_immediate_select)(a2);
    ((void (*)(struct CPUState*, uint32_t, uint32_t))cb->mod_instruction)(cpu, 0x80100100u, a1);
    r[14] = ((uint32_t (*)(struct CPUState*, uint32_t, uint32_t, uint32_t))cb->mod_memory_address)(cpu, 0x80100104u,
                                                                                                    a1, a0);
    cpu->pc = 0;
}
