#pragma once
// The runtime and the launcher name controller devices, pad modes and the
// vertical-sync choice differently; these translate both ways. The flags say
// what the launcher in use can show (this program's launcher shows all).
#include <string>

namespace TarnwheelV4 {

// The device text without surrounding whitespace.
std::string trim_launcher_device(const std::string& device);
// Trimmed, A-Z lower-cased.
std::string normalize_launcher_device(const std::string& device);
bool launcher_device_is_mouse(const std::string& device);

// Runtime device name <-> launcher player source (0 none, 1 keyboard,
// 2 gamepad, 3 mouse, 4 guncon).
int launcher_source_from_device(const std::string& device, bool native_mouse, bool native_guncon);
std::string launcher_device_from_source(int source, const std::string& previous_device, bool native_mouse,
                                        bool native_guncon);

// Pad modes (1 analog, 2 digital, 3 neGcon, 4 analog hold): a mode the
// launcher cannot show goes out as analog and comes back unchanged when
// the player leaves it there.
int launcher_pad_mode_to_launcher(int mode, bool negcon_mode, bool analog_hold_mode);
int launcher_pad_mode_from_launcher(int launcher_mode, int previous_mode, bool negcon_mode, bool analog_hold_mode);
// A mod's override wins, then a locked mode, then the launcher's choice.
int resolve_player_mode_after_launcher(int launcher_mode, bool lock_mode, int locked_mode, int mod_override_mode);

}  // namespace TarnwheelV4

// Runtime vsync (1 on, 0 off, -1 adaptive, 2 vrr) <-> launcher index
// (1 on, 2 off, 3 adaptive, 4 vrr); anything else is on.
int psx_vsync_to_launcher(int value);
int psx_vsync_from_launcher(int value, int previous);
