#pragma once
// The mod plug-in registry: plug-ins register callbacks by id and kind
// before main; a plan names the plug-ins that run. Activating a plan first
// calls every registered plug-in's session reset, then the plan's
// activation callbacks in plan order; afterwards each plan plug-in's
// VBlank callback runs at every guest VBlank edge and its state-loaded
// callback after every save-state load. Main thread only.
//
// The plug-ins a committed mod plan names are activated by the session
// start; a test switch may name a plan of its own, whose fingerprint is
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

// Resets every plug-in, then activates those of ids[0..n) that are
// registered, in that order; returns how many were activated.
int mod_runtime_activate_plugins(const char* const* ids, int n);
// Resets every plug-in and leaves no plan active.
void mod_runtime_end_plugins(void);
bool mod_runtime_plugin_active(const char* id);
void mod_runtime_on_vblank(void);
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

// Named counters a plug-in bumps; read by tests and reports.
void psx_mod_counter_add(const char* name, uint64_t delta);
uint64_t psx_mod_counter_get(const char* name);

// The guest word at a RAM address (any of its mirrors and segments),
// read without side effects; 0 before RAM exists.
uint32_t psx_mod_read_ram_u32(uint32_t address);
