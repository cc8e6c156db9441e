#pragma once
// The replay settings text: the host settings that change emulation, one
// "key=value" line each, captured when a recording starts and applied when
// it plays. Every numeric value is read strictly (an optional minus sign
// and decimal digits, nothing else) and must lie in its setting's range; a
// text with one that does not is refused whole.
#include <cstddef>
#include <cstdint>

extern "C" {

struct ReplaySettings {
    int cd_speed;
    int cd_instant_rate;
    int turbo_loads;
    int turbo_load_wall;
    int p1_connected;
    int p1_config_capable;
    char mods[201];
    int cd_game_speed;
    int auto_skip_fmv;
    int idle_skip;
    int p1_analog;
    int p2_connected;
    int p2_config_capable;
    int p2_analog;
};

// The fourteen lines in their fixed order, cut to cap.
void replay_settings_format(const ReplaySettings* s, char* out, size_t cap);

// One line applied, called in the order of the text for each line with
// "=": known is 0 for a key outside the table; number is the checked value
// of a numeric key.
typedef void (*ReplaySettingsLine)(void* user, const char* key, int known, int number, const char* text);

// 1 when every known numeric line holds a value in its range, then each
// line is handed to fn (which may be null); else 0 with why ("cd_speed=
// 99999999999 is not a whole number from 0 to 1024") and nothing handed on.
int replay_settings_walk(const char* text, ReplaySettingsLine fn, void* user, char* why, size_t why_cap);

// The range of a numeric key; 0 for the mods line and for unknown keys.
int replay_settings_range(const char* key, int* lo, int* hi);
}
