#pragma once
// Host services a plug-in reads its own feature's settings through: its
// option values (live overrides first) and its resources (paths and loaded
// bytes) under the committed plan, live option changes, and the HD texture
// pack of its resources. "Current" is the plan entry of the running
// plug-in callback (the first one naming the plug-in). Each answers 0 with
// an empty result when the runtime is not initialised or the plan not ok.
#include <cstdint>

// Copies the option's value with its terminator; 0 for an empty value or
// one that does not fit (out[0] is then 0).
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         uint32_t out_size);
int psx_mod_current_option_value(const char* option_id, char* out, uint32_t out_size);
int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t out_size);
// The first matching resource holding loaded bytes; they stay valid while
// the committed plan holds them.
int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** bytes, uint64_t* size);

// Live options: capable when some plan entry of the feature has an
// option-changed callback; host-only when every plan entry of it (at least
// one) is. set: 1 applied (some callback accepted it), 0 not, -1 refused
// while netplay runs for a feature that is not host-only. A change no
// callback accepts leaves no trace.
int psx_mod_option_live_capable(const char* package_id, const char* feature_id);
int psx_mod_option_live_host_only(const char* package_id, const char* feature_id);
int psx_mod_set_option_live(const char* package_id, const char* feature_id, const char* option_id, const char* value);
// Plan installation and clearing forget every live value.
void mod_live_options_reset(void);

// The current plug-in's resource as the HD texture pack (1 when it
// configured), the dump switch of a running texture session, a reload.
int psx_mod_set_hd_texture_pack(const char* resource_id, int replacements_enabled, int dump_enabled);
int psx_mod_set_hd_texture_dump(int enabled);
int psx_mod_reload_hd_texture_pack(void);

// Whether the plan drops the running plug-in's guest writes: a netplay
// view plan and a plug-in marked as writing the host's output.
bool mod_guest_writes_blocked_by_plan(void);

// A running plug-in forced vsync off (an uncapped or above-60 native VBlank
// rate): its feature is remembered for the process, and once per feature a
// line says so when its manifest does not declare vsync off.
void mod_runtime_note_vsync_forced_off(void);
bool mod_runtime_vsync_forced(const char* package_id, const char* feature_id);
