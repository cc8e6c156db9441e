#pragma once
// The mod plug-in registry: plug-ins register callbacks by id and kind
// before main; a plan names the plug-ins that run. Activating a plan first
// calls every registered plug-in's session reset, then the plan's
// activation callbacks in plan order; afterwards each plan plug-in's
// VBlank callback runs at every guest VBlank edge and its state-loaded
// callback after every save-state load. Main thread only.
//
// The plug-ins a committed mod plan names are activated by the session
// start (mod_activation); a test switch may name a plan of its own, whose fingerprint is
// empty, as without a committed plan.
#include <cstdint>
#include <string>
#include <vector>

enum ModPluginKind {
    MOD_PLUGIN_SESSION_RESET = 0,
    MOD_PLUGIN_ACTIVATION = 1,
    MOD_PLUGIN_VBLANK = 2,
    MOD_PLUGIN_STATE_LOADED = 3,
    MOD_PLUGIN_KIND_COUNT
};
typedef void (*ModPluginCallback)(void);

struct CPUState;
typedef void (*TarnModFunctionEntryCallback)(CPUState* cpu, uint32_t address);
// Non-zero: the call is handled.
typedef int (*TarnModFunctionFilterCallback)(CPUState* cpu, uint32_t address);
// The effective address the load or store shall use.
typedef uint32_t (*TarnModMemoryAddressCallback)(const CPUState* cpu, uint32_t pc, uint32_t instruction,
                                                 uint32_t address);
// Mixes into the SPU's stereo output block in place.
typedef void (*TarnModPCMCallback)(int16_t* samples, uint32_t frames);

// One hook of a plug-in. Entry hooks keep the address as registered;
// guest functions and instruction hooks keep the physical address.
struct ModFunctionEntryHook {
    uint32_t address;
    TarnModFunctionEntryCallback callback;
    TarnModFunctionFilterCallback filter;
};
struct ModInstructionHook {
    uint32_t address;
    uint32_t expected;
    TarnModFunctionEntryCallback callback;
    TarnModMemoryAddressCallback memory_address;
};

// 0 for a null or empty id, a null callback, an unknown kind or a full
// table; 1 otherwise (a second registration of one id and kind replaces
// the first).
int psx_mod_register_plugin_callback(const char* id, int kind, ModPluginCallback callback);
// The named forms take a slot only while it is empty (the first callback
// stays) and only for a valid id: 1 to 96 bytes of [a-z0-9._-], not
// starting or ending with a dot.
int psx_mod_register_activation_plugin(const char* id, ModPluginCallback callback);
int psx_mod_register_session_reset_plugin(const char* id, ModPluginCallback callback);
int psx_mod_register_vblank_plugin(const char* id, ModPluginCallback callback);
int psx_mod_register_savestate_plugin(const char* id, ModPluginCallback callback);
// Hook registration (1 taken). An entry hook or filter needs a non-zero
// address not yet hooked by this plug-in (low 29 bits); a guest function
// an aligned address whose physical part lies in 0x0F000000..0x0FFFFFFF
// and that no plug-in has taken; an instruction hook an aligned address
// below 0xC0000000 in the first 8 MiB, once per plug-in; a memory-address
// hook a load or store word, once per plug-in, pc and word.
int psx_mod_register_pcm_plugin(const char* id, TarnModPCMCallback callback);
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, TarnModFunctionEntryCallback callback);
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, TarnModFunctionFilterCallback filter);
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, TarnModFunctionEntryCallback callback);
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t expected,
                                        TarnModFunctionEntryCallback callback);
int psx_mod_register_memory_address_plugin(const char* id, uint32_t pc, uint32_t expected,
                                           TarnModMemoryAddressCallback callback);
// A function override of a plug-in: id is "plugin" or "plugin:name";
// armed by activation when the plug-in is in the plan. 1 taken: a
// non-empty id whose plug-in part is not empty, an aligned address with
// non-zero low 29 bits, a body, 0..4 guard words (given when any), a
// credit of at least -1, and no override of the same id and address.
typedef int (*TarnModFunctionOverrideFn)(CPUState* cpu);
int psx_mod_register_function_override(const char* id, uint32_t address, TarnModFunctionOverrideFn fn,
                                       const uint32_t* expected_words, int n_words, int32_t credit);
struct FunctionOverridePlugin {
    std::string id;
    std::string plugin;
    uint32_t address = 0;
    TarnModFunctionOverrideFn fn = nullptr;
    uint32_t guard[4] = {};
    int n_guard = 0;
    int32_t credit = 0;
    bool armed = false;
};
// The registered overrides in registration order.
std::vector<FunctionOverridePlugin>& mod_function_overrides(void);
// A registered plug-in's hooks in registration order (empty for none).
const std::vector<ModFunctionEntryHook>& mod_function_entry_hooks(const char* id);
const std::vector<ModFunctionEntryHook>& mod_guest_function_hooks(const char* id);
const std::vector<ModInstructionHook>& mod_instruction_hooks(const char* id);
TarnModPCMCallback mod_pcm_callback(const char* id);
// The active plan in plan order: each entry's id (a stable registry
// text, the plug-in context's key).
int mod_plugin_plan_count(void);
const char* mod_plugin_plan_id(int index);
// One plug-in's callback of a kind, or null.
ModPluginCallback mod_plugin_callback(const char* id, int kind);
// Resets every plug-in, then makes the registered ones of ids[0..n) the
// active plan in that order (no activation callback runs); returns how
// many there are. mod_activation builds on it.
int mod_plugins_set_plan(const char* const* ids, int n);
// Resets every plug-in and leaves no plan active.
void mod_plugins_reset(void);

// Whether id has any callback; the ids that have, in byte order.
bool mod_plugin_registered(const char* id);
std::vector<std::string> mod_registered_plugin_ids(void);

// Live option changes: one callback per plug-in id, the last one wins;
// the callback returns non-zero when it applied the value.
typedef int (*TarnModOptionChangedCallback)(const char* option_id, const char* value);
int psx_mod_register_option_changed_plugin(const char* id, TarnModOptionChangedCallback cb);
TarnModOptionChangedCallback mod_option_changed_callback(const char* id);

// A mod's request for the internal resolution in display lines: 0 clears
// it, 120 to 8192 sets it, anything else is refused (0).
int psx_mod_set_internal_resolution(uint32_t target_lines);
uint32_t psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);

bool mod_runtime_plugin_active(const char* id);
// After a state load: the mod runtime's checks of the running plan
// (mod_main_patch), then the plug-ins' state-loaded callbacks.
void mod_runtime_on_savestate_loaded(void);
void mod_plugins_on_savestate_loaded(void);
// The committed plan's fingerprint (mod_runtime); empty without one or
// when it activates no package.
std::string mod_runtime_fingerprint(void);
// The mods root folder; empty when none was set.
std::string mod_runtime_root(void);
void mod_runtime_set_root(const std::string& root);

// The guest word at a RAM address (any of its mirrors and segments),
// read without side effects; 0 before RAM exists.
uint32_t psx_mod_read_ram_u32(uint32_t address);
