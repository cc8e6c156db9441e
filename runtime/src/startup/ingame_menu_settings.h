#pragma once
// Where the in-game menu's launcher settings land: both ports' device and
// pad mode (a mod's mode override and a locked mode win over the menu), the
// dead zones and the volume are applied to the running session, and
// settings.toml keeps them when it was read cleanly. Its mod switches and
// options go to the mod selection (saved to the mod state file), an option
// also to the running plug-ins.
#include <filesystem>

// settings.toml in folder (the program's folder at session start).
void ingame_menu_settings_install(const std::filesystem::path& folder);
