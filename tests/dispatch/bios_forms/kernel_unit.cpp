// The two kernel functions as the translator writes them: every guest
// instruction counted, delay slots as pending flags, 1 cycle per
// instruction (they run from RAM), run-time addresses handed to the runtime
// and image addresses (RAM + 0xBFC1DFD4) as labels.
#include "kernel_unit.h"

#include "cpu_state.h"
#include "psx_bios_dispatch.h"
#include "psx_translated.h"

EntryNote g_entries[16];
int g_entry_count;
int g_returns;

namespace {
void note(uint32_t key, uint32_t pc)
{
    if (g_entry_count < 16)
        g_entries[g_entry_count] = {key, pc};
    ++g_entry_count;
}
}  // namespace

extern "C" void OpenBIOS_func_00000540(CPUState* cpu)
{
    PSX_CYC_BB_GUARD;
    uint32_t _cont;
    int psx_delay_BFC1E514, psx_delay_BFC1E520;
    psx_cyc_bb_defer_begin();
    debug_server_log_call_entry(0x00000540u);
    note(0x540u, cpu->pc);
    psx_delay_BFC1E514 = 0;
    psx_delay_BFC1E520 = 0;
    if (cpu->pc != 0) {
        _cont = cpu->pc;
        cpu->pc = 0;
        switch (_cont) {
        case 0xBFC1E51Cu: goto label_BFC1E51C;
        }
    }
    psx_native_span_charge(2);
    psx_native_instruction_count_add(1);  // 540 jal 600
    cpu->gpr[31] = 0x548u;
    psx_delay_BFC1E514 = 1;
    psx_native_instruction_count_add(1);  // 544 addiu a0,a0,1
    cpu->gpr[4] = cpu->gpr[4] + 1u;
    if (psx_delay_BFC1E514) {
        psx_delay_BFC1E514 = 0;
        cpu->gpr[31] = 0x548u;
        psx_cyc_bb_defer_flush();
        psx_check_interrupts_at(cpu, 0x600u);
        cpu->pc = 0x600u;
        return;
    }
label_BFC1E51C:
    psx_native_span_charge(3);
    psx_native_instruction_count_add(1);  // 548 addiu v0,v0,0x100
    cpu->gpr[2] = cpu->gpr[2] + 0x100u;
    psx_native_instruction_count_add(1);  // 54C jr s1
    psx_delay_BFC1E520 = 1;
    psx_native_instruction_count_add(1);  // 550 addiu a1,v0,0
    cpu->gpr[5] = cpu->gpr[2];
    if (psx_delay_BFC1E520) {
        psx_delay_BFC1E520 = 0;
        const uint32_t t = cpu->gpr[17];
        psx_cyc_bb_defer_flush();
        psx_check_interrupts_at(cpu, t);
        cpu->pc = t;
        return;
    }
}

extern "C" void OpenBIOS_func_00000540_cont_BFC1E51C(CPUState* cpu)
{
    cpu->pc = 0xBFC1E51Cu;
    OpenBIOS_func_00000540(cpu);
}

extern "C" void OpenBIOS_func_00000600(CPUState* cpu)
{
    PSX_CYC_BB_GUARD;
    int psx_delay_BFC1E5D8;
    psx_cyc_bb_defer_begin();
    debug_server_log_call_entry(0x00000600u);
    note(0x600u, cpu->pc);
    psx_delay_BFC1E5D8 = 0;
    cpu->pc = 0;
    psx_native_span_charge(3);
    psx_native_instruction_count_add(1);  // 600 addu v0,a0,a0
    cpu->gpr[2] = cpu->gpr[4] + cpu->gpr[4];
    psx_native_instruction_count_add(1);  // 604 jr ra
    psx_delay_BFC1E5D8 = 1;
    psx_native_instruction_count_add(1);  // 608 nop
    if (psx_delay_BFC1E5D8) {
        psx_delay_BFC1E5D8 = 0;
        const uint32_t t = cpu->gpr[31];
        psx_cyc_bb_defer_flush();
        psx_check_interrupts_at(cpu, t);
        cpu->pc = t;
        return;
    }
}

namespace {

void return_site(CPUState* cpu)
{
    ++g_returns;
    cpu->pc = 0;
}

const DispatchEntry k_rows[] = {
    {0x00000540u, OpenBIOS_func_00000540},
    {0x00000548u, OpenBIOS_func_00000540_cont_BFC1E51C},
    {0x00000600u, OpenBIOS_func_00000600},
    {kReturnSite & 0x1FFFFFFFu, return_site},
};

// Each kernel key with the RAM range of its home function.
const PsxKernelBody k_bodies[] = {
    {0x540u, 0x540u, 0x554u},
    {0x548u, 0x540u, 0x554u},
    {0x600u, 0x600u, 0x60Cu},
};

const PsxBiosImageInfo k_image = {0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u, 0, 0x80000u, 0x4B45524Eu, 0,
                                  "", "KERNELFORMS", 0};

}  // namespace

extern "C" {
const DispatchEntry* const OpenBIOS_dispatch_table = k_rows;
const uint32_t OpenBIOS_dispatch_table_count = sizeof k_rows / sizeof k_rows[0];
const PsxBiosBackend* const psx_bios_builtin_registry[1] = {nullptr};
const uint32_t psx_bios_builtin_registry_count = 0;
}

const PsxBiosBackend g_kernel_backend = {&k_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,
                                         k_bodies, 3, nullptr, 0};
