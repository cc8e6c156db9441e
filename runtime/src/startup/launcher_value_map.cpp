/*
 * Translates controller devices, pad modes and the vertical-sync choice between runtime and
 * launcher values. Device names are trimmed and lower-cased before they are compared. Where the
 * launcher cannot show a setting, the way back takes the previous value too, so an untouched
 * setting survives the round trip.
 */
#include "launcher_value_map.h"

namespace TarnwheelV4 {

namespace {

// A fixed ASCII set, so the result does not hang on the locale or on the sign of char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string trim_launcher_device(const std::string& device)
{
    // The kept text is [a, b); text of nothing but spaces ends with a == b and gives an empty
    // string.
    size_t a = 0, b = device.size();
    while (a < b && is_space(device[a])) ++a;
    while (b > a && is_space(device[b - 1])) --b;
    return device.substr(a, b - a);
}

std::string normalize_launcher_device(const std::string& device)
{
    std::string out = trim_launcher_device(device);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

bool launcher_device_is_mouse(const std::string& device) { return normalize_launcher_device(device) == "mouse"; }

// Any name not recognised counts as a gamepad, so a specific pad's name gives 2.
int launcher_source_from_device(const std::string& device, bool native_mouse, bool native_guncon)
{
    const std::string d = normalize_launcher_device(device);
    if (d.empty() || d == "none") return 0;
    if (d == "mouse") return native_mouse ? 3 : 0;
    if (d == "guncon") return native_guncon ? 4 : 0;
    if (d == "keyboard") return 1;
    return 2;
}

// With native_guncon false, "guncon" goes out as 0; when 0 comes back, the previous name restores
// "guncon" instead of "none".
std::string launcher_device_from_source(int source, const std::string& previous_device, bool native_mouse,
                                        bool native_guncon)
{
    const std::string prev = normalize_launcher_device(previous_device);
    if (source == 4 && native_guncon) return "guncon";
    if (source == 3 && native_mouse) return "mouse";
    // A light gun or mouse the launcher cannot show is kept.
    if ((source <= 0 || source == 4) && !native_guncon && prev == "guncon") return "guncon";
    if (source <= 0 || source == 3 || source == 4) return (!native_mouse && prev == "mouse") ? "mouse" : "none";
    if (source == 1) return "keyboard";
    // Both flags are false so that only a gamepad name yields 2. That name is kept trimmed but in
    // its own letter case.
    if (launcher_source_from_device(previous_device, false, false) == 2) return trim_launcher_device(previous_device);
    return "gamepad";
}

int launcher_pad_mode_to_launcher(int mode, bool negcon_mode, bool analog_hold_mode)
{
    if ((mode == 3 && !negcon_mode) || (mode == 4 && !analog_hold_mode)) return 1;
    return mode;
}

// With analog hold not shown, mode 4 goes out as 1 and a returned 1 gives 4 again, while a
// returned 2 is taken as 2.
int launcher_pad_mode_from_launcher(int launcher_mode, int previous_mode, bool negcon_mode, bool analog_hold_mode)
{
    if (launcher_mode == 1 && ((previous_mode == 3 && !negcon_mode) || (previous_mode == 4 && !analog_hold_mode)))
        return previous_mode;
    return launcher_mode;
}

int resolve_player_mode_after_launcher(int launcher_mode, bool lock_mode, int locked_mode, int mod_override_mode)
{
    // Negative means no override; 0 counts as one.
    if (mod_override_mode >= 0) return mod_override_mode;
    if (lock_mode) return locked_mode;
    return launcher_mode;
}

}  // namespace TarnwheelV4

int psx_vsync_to_launcher(int value)
{
    switch (value) {
    case 2: return 4;
    case 0: return 2;
    case -1: return 3;
    default: return 1;
    }
}

int psx_vsync_from_launcher(int value, int /*previous*/)
{
    switch (value) {
    case 4: return 2;
    case 2: return 0;
    case 3: return -1;
    default: return 1;
    }
}
