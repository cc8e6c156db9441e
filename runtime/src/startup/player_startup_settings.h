#pragma once
// The player settings at start-up: applied over the game description's
// values, offered to the launcher as the values in force, and the entries
// start-up calls in its sequence.
#include <filesystem>
#include <map>
#include <string>

#include "runtime_config.h"
#include "user_settings.h"

using PlayerSettingValues = std::map<std::string, std::string>;

// Start-up's first use of the settings: the game description's values
// into the switches and the title baselines.
void player_switches_from_game(const TarnwheelV4::RuntimeConfig& rc);

// The valid extra settings onto the switches and the player's requests;
// keep_intro and audio_buffer change only when their entry is valid.
void apply_extra_player_settings(const TarnwheelV4::UserSettings& prefs, bool& keep_intro, int& audio_buffer);

// Present hotkey bindings (normalised) and the fast-forward speed.
void apply_player_hotkeys(const TarnwheelV4::UserSettings& prefs);
// The player's presentation environment (PSX_LOW_LATENCY_INPUT,
// PSX_VSYNC) over what the settings or the launcher chose; an empty
// variable is no choice.
void apply_player_presentation_environment();

// The offline pads the session samples: the game's players, 1 or 2.
void apply_offline_pad_count(int players);

// The game's single-button pad shortcut: a shortcut name ("rewind",
// "save_state_menu", "fast_forward", "fast_forward_toggle") and an SDL
// gamepad button name; an unknown pair is reported and changes nothing.
void apply_title_direct_shortcut(const char* shortcut, const char* button);

// Starts the given parts of SDL (HOST_SDL_* bits): 0 on success, -1 when
// SDL cannot start them.
int psx_sdl_init(unsigned flags);

// Default pad binding of a title shortcut (rewind 0 .. fast_forward_toggle 3).
int title_pad_default(int shortcut);

// The id of the internal-resolution preset with that value ("4x",
// "1080p", "auto"...), or null when the value is no preset.
const char* psx_ir_id_for(int value);

// Every setting's value in force before the launcher: 48 entries.
PlayerSettingValues player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro, int audio_buffer,
                                             const std::filesystem::path& memcard_dir);
// The launcher's store: the baseline overlaid with what settings.toml holds.
void player_settings_configure(const std::filesystem::path& settings_toml, PlayerSettingValues baseline);
const PlayerSettingValues& player_settings_store_values();
const std::filesystem::path& player_settings_store_path();
const std::string& player_settings_store_error();
// A saved setting's new text; the store's error text (empty clears it).
void player_settings_store_put(const std::string& id, const std::string& value);
void player_settings_store_fail(const std::string& error);

// The setting value a typed member of UserSettings holds, as text; false
// when the file did not give it.
bool player_setting_typed_get(const TarnwheelV4::UserSettings& s, const std::string& id, std::string& out);

// Resolves the effective requests into the session's switches.
void session_internal_resolution();
void session_host_look();
// PSX_DITHERING (0, 1 or 2, whole text) over mode; other text is reported and ignored.
int resolve_host_dithering(int mode);

// Start-up's read of settings.toml: the one-time migration, the read (a
// broken file is set aside as settings.toml.bad with a warning), the first
// application and the hotkeys. Returns the record read.
TarnwheelV4::UserSettings player_settings_startup(const std::filesystem::path& settings_toml,
                                                  const std::filesystem::path& title_config, bool& keep_intro,
                                                  int& audio_buffer);

// Loads game_options.toml beside the game description, registers its
// options with the state file <memcard_dir>/<id or "game">.options, and
// saves them at process exit. Returns the number registered.
int game_options_arm(const std::filesystem::path& title_config, const std::string& game_id,
                     const std::filesystem::path& memcard_dir);
