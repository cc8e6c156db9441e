#pragma once
// The active hook tables of the running plan and their dispatch: entry
// hooks and filters at guest function entries, guest functions reached at
// 0x0F000000..0x0FFFFFFF, instruction and memory-address hooks in
// interpreted code, and the SPU's PCM overlay. Built once per activation
// from the registry (mod_plugins); main thread only.
#include <cstdint>

#include "machine/psx_mod_state.h"
#include "mods/mod_plugins.h"

// One instruction hook that a native caller implements itself.
struct TarnModNativeInstructionAdapter {
    uint32_t address;
    uint32_t expected;
    TarnModFunctionEntryCallback callback;
};

// Runs a plug-in callback in its context: the plug-in, the CPU it serves
// (or null) and, for entry hooks, one more level of entry depth. The
// previous context comes back when the scope ends, also by an exception.
class ModPluginScope {
public:
    ModPluginScope(const char* plugin, CPUState* cpu, bool counts_as_entry);
    ~ModPluginScope();
    ModPluginScope(const ModPluginScope&) = delete;
    ModPluginScope& operator=(const ModPluginScope&) = delete;

private:
    ModFunctionEntryContext saved_;
};

// The plug-in the running callback belongs to, or null outside one.
const char* mod_runtime_current_plugin(void);

// Empties every active table and removes the PCM overlay.
void clear_function_entry_hooks(void);
// Fills the tables from the active plan's plug-ins (mod_plugins).
void build_function_entry_hooks(void);

// 1 when a plug-in, or the game's netplay hooks, handled the call (pc is
// then ra). Under a netplay view plan the plug-ins' hooks are parked: only
// those writing the host's output run, on a copy of the CPU whose reads
// peek and whose writes are dropped, and never handle the call.
int mod_hooks_function_entry(CPUState* cpu, uint32_t address);
// The game's own entry hooks for netplay (for the process): asked at guest
// function entries while netplay runs, or with
// PSX_GAME_FILTER_OFFLINE_PROBE=1; a filter's non-zero answer handles the
// call. 0 for address 0 or a null function; a repeat is kept once.
int psx_game_register_netplay_function_entry(uint32_t address, TarnModFunctionEntryCallback callback);
int psx_game_register_netplay_function_filter(uint32_t address, TarnModFunctionFilterCallback filter);
// Tests: no netplay hooks.
void mod_game_netplay_hooks_reset(void);
int mod_hooks_dispatch_guest_function(CPUState* cpu, uint32_t address);
// 1 when the running entry hook of this CPU now counts as having completed
// the function.
int psx_mod_finish_function(CPUState* cpu);
int psx_mod_function_entry_has_hook(uint32_t address);
void mod_hooks_instruction(CPUState* cpu, uint32_t address, uint32_t instruction);
uint32_t mod_hooks_memory_address(CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t address);
// Range queries for native code: 1 when [begin, end) holds a hook (or
// cannot be examined).
int psx_mod_instruction_range_has_hook(uint32_t begin, uint32_t end);
int psx_mod_instruction_range_has_unhandled_hook(uint32_t begin, uint32_t end,
                                                 const TarnModNativeInstructionAdapter* handled, uint32_t count);
// 1 when the interpreted instruction at pc belongs to mod code.
int mod_runtime_interpreted_pc_is_mod(uint32_t pc);
// Whether the plan's plug-in hooks are parked: a netplay view plan, outside
// a local-view scope (a local view draws with the mods' hooks).
bool mod_plan_hooks_parked(void);
