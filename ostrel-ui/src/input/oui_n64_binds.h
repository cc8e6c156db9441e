// The N64 runner's binding file (input.cfg): the keyboard and the gamepad
// shared by all pads, 18 inputs of two fields each, one line a field
// ("kb.A.0=key:27"). Loading never writes; a change rewrites only the
// lines that read otherwise, and an unbound field is written "none" so
// that no load gives it its default back.
#pragma once

enum OuiN64FieldType {
    OUI_N64_FIELD_NONE = 0,
    OUI_N64_FIELD_KEY = 1,
    OUI_N64_FIELD_PAD_BUTTON = 2,
    OUI_N64_FIELD_PAD_AXIS_P = 3,
    OUI_N64_FIELD_PAD_AXIS_N = 4,
    OUI_N64_FIELD_JOY_BUTTON = 5,
    OUI_N64_FIELD_JOY_AXIS_P = 6,
    OUI_N64_FIELD_JOY_AXIS_N = 7,
};

enum { OUI_N64_DEVICES = 2, OUI_N64_INPUTS = 18, OUI_N64_SLOTS = 2 };

void oui_n64_binds_init(const char* path);
void oui_n64_binds_get(const char* path, int device, int input, int slot, int* type, int* id);
void oui_n64_binds_set(const char* path, int device, int input, int slot, int type, int id);
void oui_n64_binds_default(int device, int input, int slot, int* type, int* id);
void oui_n64_binds_reset_device(const char* path, int device);
void oui_n64_binds_label(int type, int id, char* out, int cap);
