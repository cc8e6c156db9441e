/*
 * Holds the mod state the core reads and forwards its questions to a table of hooks. The layer
 * above installs the table; each forwarder tests its slot first and gives a neutral answer when it
 * is null, so the core can call at any time. The context is one shared object, copied out and back
 * by save and restore.
 */
#include "psx_mod_state.h"

namespace {
ModFunctionEntryContext s_ctx;
int s_host_output_scope;
PsxModHooks s_hooks;
}  // namespace

extern "C" {
int psx_mod_function_entry_active(void) { return s_ctx.depth != 0 || s_ctx.replacement_depth != 0; }

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out)
{
    if (out)
        *out = s_ctx;
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in)
{
    s_ctx = in ? *in : ModFunctionEntryContext{};
}

int psx_mod_host_output_scope(void) { return s_host_output_scope; }
void psx_mod_set_host_output_scope(int on) { s_host_output_scope = on ? 1 : 0; }

uint32_t g_psx_mod_guest_functions;
uint32_t g_psx_mod_function_entry_hooks;
uint32_t g_psx_mod_function_replacements;
uint32_t g_psx_mod_instruction_hooks;
// Words 0 to 63 cover 2048 pages: address 0x80012345 is page 0x12, so word 0, bit 18.
uint32_t g_psx_mod_entry_pages[65];
uint32_t g_psx_mod_replacement_pages[65];
uint32_t g_psx_mod_instruction_pages[65];

ModFunctionEntryContext* psx_mod_context(void) { return &s_ctx; }

// The table is copied, so the caller's need not outlive the call; a new one replaces every slot.
void psx_mod_set_hooks(const PsxModHooks* hooks) { s_hooks = hooks ? *hooks : PsxModHooks{}; }

int psx_mod_entry_hooked(uint32_t address)
{
    // The count is tested first, so no call is made while no entry hook is armed.
    return g_psx_mod_function_entry_hooks && s_hooks.function_entry_has_hook
               ? s_hooks.function_entry_has_hook(address)
               : 0;
}

int psx_mod_function_entry(CPUState* cpu, uint32_t address)
{
    return s_hooks.function_entry ? s_hooks.function_entry(cpu, address) : 0;
}

int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address)
{
    return s_hooks.try_function_replacement ? s_hooks.try_function_replacement(cpu, address) : 0;
}

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address)
{
    return s_hooks.dispatch_guest_function ? s_hooks.dispatch_guest_function(cpu, address) : 0;
}

void psx_mod_instruction(CPUState* cpu, uint32_t address, uint32_t instruction)
{
    if (s_hooks.instruction)
        s_hooks.instruction(cpu, address, instruction);
}

uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t address)
{
    return s_hooks.memory_address ? s_hooks.memory_address(cpu, pc, instruction, address) : address;
}
}
