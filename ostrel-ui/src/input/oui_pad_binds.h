// Gamepad binding profiles in input.ini: one global [mapping] and up to
// sixteen remembered controllers keyed by GUID ([mapping.<guid>], names
// in [gamepads]), each mapping every console input to one gamepad source
// text ("dpup", "lefty-"). A console describes its inputs with a constant
// OuiPadSpec. Loading never writes; a change rewrites only the lines it
// touches, crash-safely, and unbound inputs are written empty.
#pragma once

#include <stddef.h>

struct OuiPadSpec {
    const char* const* key_names;
    const char* const* defaults;
    int count;
    int cardinal_count;
    int default_deadzone_pct;
    int key_field_width;
    const char* file_seed;
    const char* const* legacy_probe_prefixes;
    int cardinal_first;
};

enum { OUI_PAD_MAX_STORES = 4, OUI_PAD_MAX_MAPS = 16 };

extern const OuiPadSpec kPsxPadSpec;

void oui_pad_binds_init(const OuiPadSpec* spec, const char* path);
// A deadzone percentage as a file holds it: a whole number, clamped to
// 0..100 however far past; anything else ("", "12abc", "1e3") is fallback.
int oui_pad_binds_deadzone_text(const char* text, int fallback);
void oui_pad_binds_remember(const OuiPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone_pct);
void oui_pad_binds_save_profile(const OuiPadSpec* spec, const char* path, const char* guid, const char* name,
                                int name_custom, int deadzone_pct);
void oui_pad_binds_rename(const OuiPadSpec* spec, const char* path, const char* guid, const char* name);
void oui_pad_binds_delete(const OuiPadSpec* spec, const char* path, const char* guid);
void oui_pad_binds_label(const OuiPadSpec* spec, const char* path, const char* guid, int b, char* out, int cap);
// kind 1 button code, 2 axis code in the direction of axis_dir's sign,
// anything else unbound. Button and axis numbers are SDL's.
void oui_pad_binds_set(const OuiPadSpec* spec, const char* path, const char* guid, int b, int kind, int code,
                       int axis_dir);
void oui_pad_binds_reset(const OuiPadSpec* spec, const char* path, const char* guid);
int oui_pad_binds_known_count(const OuiPadSpec* spec, const char* path);
int oui_pad_binds_known_at(const OuiPadSpec* spec, const char* path, int index, char* guid_out, int guid_cap,
                           char* name_out, int name_cap);
void oui_pad_binds_name(const OuiPadSpec* spec, const char* path, const char* guid, char* out, int cap);
int oui_pad_binds_name_is_custom(const OuiPadSpec* spec, const char* path, const char* guid);
int oui_pad_binds_deadzone(const OuiPadSpec* spec, const char* path, const char* guid);
void oui_pad_binds_sibling_path(const char* ref, const char* file, char* out, int cap);

void oui_psx_pad_binds_init(const char* path);
void oui_psx_pad_binds_label(const char* path, const char* guid, int b, char* out, int cap);
void oui_psx_pad_binds_set(const char* path, const char* guid, int b, int kind, int code, int axis_dir);
void oui_psx_pad_binds_reset(const char* path, const char* guid);
void oui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone_pct);
void oui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,
                                    int deadzone_pct);
void oui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void oui_psx_pad_binds_delete(const char* path, const char* guid);
int oui_psx_pad_binds_known_count(const char* path);
int oui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_cap, char* name_out,
                               int name_cap);
void oui_psx_pad_binds_name(const char* path, const char* guid, char* out, int cap);
int oui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int oui_psx_pad_binds_deadzone(const char* path, const char* guid);

// SDL's source text of a captured control ("a", "lefty-"), empty for none.
void oui_pad_source_text(int kind, int code, int axis_dir, char* out, int cap);
