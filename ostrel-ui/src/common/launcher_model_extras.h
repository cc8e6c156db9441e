// Console extras kept by the model: the MSU-1 soundtrack and its enabling
// patch, the game image patch applied before launch, the solar sensor,
// display and audio switches, host peripherals and the console key file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher_model.h"

int launcher_model_set_msu1_pack(LauncherModel* m, const char* id);
void launcher_model_toggle_msu1(LauncherModel* m);
void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir);
void launcher_model_apply_msu1_patch(LauncherModel* m);
void launcher_model_skip_msu1_patch(LauncherModel* m);
void lm_update_msu1_patch_available(LauncherModel* m);
bool lm_msu1_target_path(const char* rom_path, char* out, size_t out_cap);

void launcher_model_set_solar_zip(LauncherModel* m, const char* zip);
void launcher_model_set_solar_country(LauncherModel* m, const char* country);
void launcher_model_set_solar_source(LauncherModel* m, int source);
void launcher_model_set_solar_manual_step(LauncherModel* m, int step);
void launcher_model_set_solar_full_sun(LauncherModel* m, int wm2);

void launcher_model_toggle_integer_scale(LauncherModel* m);
void launcher_model_toggle_hdpack(LauncherModel* m);
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir);
void launcher_model_set_audio_device(LauncherModel* m, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* m);

bool launcher_model_set_peripheral(LauncherModel* m, int slot, const OstrelLauncherCPeripheralConfig* config);
bool launcher_model_set_system_media_key_path(LauncherModel* m, const char* path);

void launcher_model_set_rom_patch(LauncherModel* m, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* m);
void launcher_model_toggle_rom_patch(LauncherModel* m);
// The image a launch and a mod commit are for: the patched copy while a
// ROM patch is on, else the chosen image ("" when none).
const char* launcher_model_effective_rom_path(const LauncherModel* m);
// True when the game may launch (patched image ready, or no patch).
bool launcher_model_prepare_rom_patch(LauncherModel* m);
bool lm_read_whole_file(const char* path, uint8_t** out_data, size_t* out_len);
const char* lm_path_extension(const char* path);

// Mod presets of the mod provider: 0 without the four preset operations or
// with a count outside 1..64. Applying takes the preset with that id; 0
// when none has it or the provider refused (its reason in mod_status).
int launcher_model_preset_count(const LauncherModel* m);
bool launcher_model_preset_get(const LauncherModel* m, int index, OstrelLauncherCModPreset* out);
int launcher_model_apply_preset(LauncherModel* m, const char* id);

// The NES Zapper's mouse mode and crosshair. The game's settings record
// keeps them when it holds the bindings; otherwise the binding code writes
// them through the store it installs here.
typedef void (*LauncherZapperStoreFn)(int mouse, int crosshair);
void launcher_model_set_zapper_store(LauncherZapperStoreFn fn);
void launcher_model_toggle_zapper_mouse(LauncherModel* m);
void launcher_model_toggle_zapper_crosshair(LauncherModel* m);
