#pragma once
// Host services a plug-in reads its own feature's settings through: its
// option values and its resources (paths and loaded bytes) under the
// committed plan. "Current" is the plan entry of the running plug-in
// callback (the first one naming the plug-in). Each answers 0 with an
// empty result when the runtime is not initialised or the plan not ok.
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
