#pragma once
// The mod runtime's state the core reads: the function-entry context,
// saved around an exception and reset by an escape to the loop, and the
// host-output scope, in which the guest-visible mod entry points refuse.
// The mod runtime above writes them.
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
}
