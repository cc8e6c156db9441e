#pragma once
// The mod runtime's state the core reads: the function-entry context,
// saved around an exception and reset by an escape to the loop, and the
// host-output scope, in which the guest-visible mod entry points refuse,
// and the hooks into the mod runtime above, which writes them.
#include <cstdint>

struct CPUState;

extern "C" {
struct ModFunctionEntryContext {
    uint32_t depth;
    uint32_t replacement_depth;
    void* plugin;
    CPUState* cpu;
    int finished;
};

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
// Null resets it.
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in);
// Non-zero while a function-entry hook, override or replacement runs.
int psx_mod_function_entry_active(void);

// Non-zero while mod host-output hooks run under a netplay view plan.
int psx_mod_host_output_scope(void);
void psx_mod_set_host_output_scope(int on);

// The mod runtime's entry points on the dispatch path. The dispatcher and
// the interpreter ask one only while its count is non-zero (translated
// code asks the entry gate and the replacement at every function entry).
// The mod runtime registers the hooks; with none registered, or a null
// slot, each answers 0: no mod takes the call.
extern uint32_t g_psx_mod_guest_functions;
extern uint32_t g_psx_mod_function_entry_hooks;
// Non-zero while a plug-in has a function replacement installed.
extern uint32_t g_psx_mod_function_replacements;
// Active instruction and memory-address hooks; while non-zero the
// interpreter takes its exact step and asks before each instruction and
// at each load or store's effective address.
extern uint32_t g_psx_mod_instruction_hooks;
// Pages (4 KiB of the first 8 MiB, physical) that hold an entry hook or
// a function replacement, and those that hold an instruction or
// memory-address hook, one bit each, and in the last word whether any lies
// above them; their owners in the mod runtime keep them. The interpreter's followed transfers stop before a marked page and
// its fast runs stay out of instruction-hooked ones, so that armed hooks
// elsewhere cost a bit test.
extern uint32_t g_psx_mod_entry_pages[65];
extern uint32_t g_psx_mod_replacement_pages[65];
extern uint32_t g_psx_mod_instruction_pages[65];
inline int psx_mod_page_bit(const uint32_t* pages, uint32_t address)
{
    const uint32_t p = address & 0x1FFFFFFFu;
    return p >= 0x800000u ? pages[64] != 0 : (pages[p >> 17] >> ((p >> 12) & 31)) & 1;
}
// Whether the interpreter takes its exact step at pc for a mod hook.
inline int psx_mod_instruction_page(uint32_t pc)
{
    return g_psx_mod_instruction_hooks && psx_mod_page_bit(g_psx_mod_instruction_pages, pc);
}
// Whether a transfer to address must go back to the dispatcher, which
// asks the mod hooks there.
[[gnu::always_inline]] inline int psx_mod_page_hooked(uint32_t address)
{
    // Asked at every followed transfer: with no hook of any kind armed, one test.
    if (__builtin_expect(!(g_psx_mod_function_entry_hooks | g_psx_mod_function_replacements |
                           g_psx_mod_instruction_hooks), 1))
        return 0;
    return (g_psx_mod_function_entry_hooks && psx_mod_page_bit(g_psx_mod_entry_pages, address)) ||
           (g_psx_mod_function_replacements && psx_mod_page_bit(g_psx_mod_replacement_pages, address)) ||
           psx_mod_instruction_page(address);
}
struct PsxModHooks {
    int (*function_entry)(CPUState* cpu, uint32_t address);
    int (*try_function_replacement)(CPUState* cpu, uint32_t address);
    int (*dispatch_guest_function)(CPUState* cpu, uint32_t address);
    void (*instruction)(CPUState* cpu, uint32_t address, uint32_t instruction);
    uint32_t (*memory_address)(CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t address);
    // Whether an entry hook waits at address: native code for that entry
    // would run past it.
    int (*function_entry_has_hook)(uint32_t address);
};
// Null: none.
void psx_mod_set_hooks(const PsxModHooks* hooks);
int psx_mod_entry_hooked(uint32_t address);
// Each 1 when the mod took the call (cpu then stands where it left it).
int psx_mod_function_entry(CPUState* cpu, uint32_t address);
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address);
void psx_mod_instruction(CPUState* cpu, uint32_t address, uint32_t instruction);
// The address the load or store shall use (address itself without a hook).
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t address);
// The live context itself, which the mod runtime sets around its callbacks.
ModFunctionEntryContext* psx_mod_context(void);
}
