// SNES and N64 pad descriptions over the generic input.ini engine.
#include "oui_console_pads.h"

#include <string.h>

namespace {
// Supplies the tables that turn a general pad-binding engine into SNES, N64 and GBA pads. Each
// spec points at two parallel arrays, the key names used in the file and the default sources,
// matched by index, so an input's index here is the number callers pass as b. The functions keep
// no state: they add the right spec and hand the work to the oui_pad_binds calls. SNES page rows
// come in another order and must go through oui_snes_pad_binds_index_from_ui before they can serve
// as b.
const char* const kSnesPadKeyName[12] = {"up", "down", "left", "right", "select", "start",
                                         "a",  "b",    "x",    "y",     "l",      "r"};
// Entry i is the default of key name i, so the two arrays must be reordered together. The face
// letters cross: index 6 pairs the SNES "a" with source "b", as SDL's b is the right-hand button,
// where a SNES pad has A.
const char* const kSnesPadDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back", "start",
                                          "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char* const kN64PadKeyName[18] = {"a",       "b",          "z",         "start",    "dpad_up",   "dpad_down",
                                        "dpad_left", "dpad_right", "l",       "r",        "c_up",      "c_down",
                                        "c_left",  "c_right",    "stick_up", "stick_down", "stick_left", "stick_right"};
// A trailing sign picks one half of an axis, so one stick axis serves two inputs: "lefty-" is
// stick_up and "lefty+" is stick_down.
const char* const kN64PadDefaults[18] = {"a",       "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                         "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                         "rightx-", "rightx+", "lefty-",  "lefty+",  "leftx-",  "leftx+"};
// An alternate sits ten places after its input: "a" is index 4 and "a_alt" is index 14.
const char* const kGbaPadKeyName[20] = {"up",     "down",     "left",   "right",     "a",         "b",      "l",
                                        "r",      "start",    "select", "up_alt",    "down_alt",  "left_alt",
                                        "right_alt", "a_alt", "b_alt",  "l_alt",     "r_alt",     "start_alt",
                                        "select_alt"};
const char* const kGbaPadDefaults[20] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                         "rightshoulder", "start", "back", "", "", "", "", "", "", "", "", "", ""};
}  // namespace

const OuiPadSpec kSnesPadSpec = {
    kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0,
    "; brindlecap input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n\n",
    nullptr, 0};

// The escaped bytes in the text are a UTF-8 dash. A hex escape runs on through any hex digits, so
// the space after the last one is needed to end it.
const OuiPadSpec kN64PadSpec = {
    kN64PadKeyName, kN64PadDefaults, 18, 4, 15, 0,
    "; quillmere input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n\n",
    nullptr, 4};

// Ten GBA inputs, then the same ten as alternates (unbound at first).
const OuiPadSpec kOuiGbaPadSpec = {kGbaPadKeyName, kGbaPadDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};

const char* oui_snes_pad_binds_legacy_token(const char* legacy)
{
    static const struct {
        const char* legacy;
        const char* source;
    } kLegacyToken[] = {{"dpadup", "dpup"}, {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
                        {"a", "a"},         {"b", "b"},             {"x", "x"},             {"y", "y"},
                        {"back", "back"},   {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
                        {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
                        {"r2", "righttrigger"}, {"l3", "leftstick"}, {"r3", "rightstick"}};
    // The limit of 24 keeps the lowered copy and its terminator inside the 32-byte buffer, so no
    // name is compared in a cut form.
    if (!legacy || !*legacy || strlen(legacy) >= 24) return nullptr;
    char l[32];
    size_t n = 0;
    // Only ASCII capitals are lowered, whatever the locale: "LB" becomes "lb" and finds
    // "leftshoulder".
    for (; legacy[n] && n < sizeof l - 1; ++n) l[n] = (legacy[n] >= 'A' && legacy[n] <= 'Z') ? (char)(legacy[n] + 32) : legacy[n];
    l[n] = 0;
    for (const auto& t : kLegacyToken)
        if (!strcmp(l, t.legacy)) return t.source;
    return nullptr;
}

int oui_snes_pad_binds_index_from_ui(int ui)
{
    // Indexed by page row, giving the index in kSnesPadKeyName. Row 4 is "a", stored at 6; row 10
    // is "start", stored at 5. A change to the order of either side must be made here too.
    static const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    return ui >= 0 && ui < 12 ? kUiToStore[ui] : -1;
}

void oui_n64_pad_binds_path(const char* binds_path, char* out, int cap)
{
    oui_pad_binds_sibling_path(binds_path && *binds_path ? binds_path : "input.cfg", "input.ini", out, cap);
}

// Here b is already a store index; no page order is translated.
void oui_snes_pad_binds_label(const char* path, const char* guid, int b, char* out, int cap)
{
    oui_pad_binds_label(&kSnesPadSpec, path, guid, b, out, cap);
}
void oui_snes_pad_binds_set(const char* path, const char* guid, int b, int kind, int code, int axis_dir)
{
    oui_pad_binds_set(&kSnesPadSpec, path, guid, b, kind, code, axis_dir);
}
void oui_n64_pad_binds_source(const char* path, const char* guid, int b, char* out, int cap)
{
    oui_pad_binds_label(&kN64PadSpec, path, guid, b, out, cap);
}
void oui_n64_pad_binds_set(const char* path, const char* guid, int b, int kind, int code, int axis_dir)
{
    oui_pad_binds_set(&kN64PadSpec, path, guid, b, kind, code, axis_dir);
}
