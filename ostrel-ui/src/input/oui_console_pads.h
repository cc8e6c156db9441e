// The SNES, N64 and GBA gamepad descriptions for the input.ini engine, with
// their named operations.
#pragma once

#include "oui_pad_binds.h"

extern const OuiPadSpec kSnesPadSpec;
extern const OuiPadSpec kN64PadSpec;
// The GBA's ten pad inputs and their ten alternates (input + 10).
extern const OuiPadSpec kOuiGbaPadSpec;

// A binding name of the older SNES format ("DPADUP", "LB") as a source
// text ("dpup", "leftshoulder"); null when unknown.
const char* oui_snes_pad_binds_legacy_token(const char* legacy);
// SNES page order (up, down, left, right, a, b, x, y, l, r, start, select)
// to store order; -1 out of range.
int oui_snes_pad_binds_index_from_ui(int ui_index);
// input.ini in the folder of the N64 binding file.
void oui_n64_pad_binds_path(const char* binds_path, char* out, int cap);

void oui_snes_pad_binds_label(const char* path, const char* guid, int b, char* out, int cap);
void oui_snes_pad_binds_set(const char* path, const char* guid, int b, int kind, int code, int axis_dir);
void oui_n64_pad_binds_source(const char* path, const char* guid, int b, char* out, int cap);
void oui_n64_pad_binds_set(const char* path, const char* guid, int b, int kind, int code, int axis_dir);
