// Small process-wide services of the launcher library: boot-timing marks,
// the assets folder, the launcher switches of the command line, the game
// version text and the registry of file filters for mod text options.
#pragma once

#include <stddef.h>

#include "ostrel_launcher_c.h"

// With PSX_LAUNCHER_BOOT_TIMING (or else LNG_BOOT_TIMING) on, prints the
// time since the previous mark and since the first; decided once per
// process. 0 while off, else fflush's result.
int launcher_boot_timing_mark(const char* tag);

// The launcher's assets folder: the folder itself, or its "assets"
// sub-folder when that exists. Length written, or 0 with `out` empty.
size_t launcher_assets_dir_resolve(const char* assets_dir, char* out, size_t cap);

// 0 none, 1 launcher forced, 2 launcher skipped; the launcher switches are
// taken out of argv.
int ostrel_launcher_parse_cli_args(int* argc, char** argv);
int ostrel_launcher_cli_should_skip(int mode, int saved_skip_launcher);

const char* ostrel_launcher_set_game_version(const char* text);
const char* ostrel_launcher_get_game_version(void);

typedef struct OstrelLauncherCModTextPathV1 {
    char filter_description[128];
    int pattern_count;
    char patterns[8][64];
} OstrelLauncherCModTextPathV1;

// Keyed by provider identity and the three ids; null `info` removes.
int ostrel_launcher_register_mod_text_path_v1(const void* provider, const char* package, const char* feature,
                                              const char* option, const OstrelLauncherCModTextPathV1* info);
int ostrel_launcher_get_mod_text_path_v1(const void* provider, const char* package, const char* feature,
                                         const char* option, OstrelLauncherCModTextPathV1* out);
void ostrel_launcher_unregister_mod_text_paths(const void* provider);

// Hands a text option's value to the provider (feature-level when a
// feature id is given, else package-level); 1 when it accepted it.
int launcher_mod_text_path_set(const OstrelLauncherCModProvider* provider, const char* package, const char* feature,
                               const char* option, const char* value);

// The runtime's own settings, shown as features, live on the settings pages.
bool launcher_mod_feature_concealed(const OstrelLauncherCModProvider* mods, const OstrelLauncherCModFeature* feature);
bool launcher_mod_feature_listed(const OstrelLauncherCModProvider* mods, const OstrelLauncherCModFeature* feature);
bool launcher_mod_package_listed(const OstrelLauncherCModProvider* mods, const char* package_id);
int launcher_mod_listed_feature_count(const OstrelLauncherCModProvider* mods);
