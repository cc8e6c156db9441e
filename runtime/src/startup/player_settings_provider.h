#pragma once
// The player settings shown as three launcher features of the package
// "psx.runtime.settings" (General, Display, PGXP), after the mod runtime's
// own features. A change is checked and written to settings.toml at once;
// the store (player_settings_configure) keeps the current texts.
#include <string>

#include "ostrel_launcher_c.h"
#include "user_settings.h"

// A copy of the mod runtime's table with the feature slots answering for the
// settings pages too. Without a mod runtime table the pages stand alone.
// A table that lacks a feature slot is returned unchanged (no pages).
const OstrelLauncherCModProvider* player_settings_provider(const OstrelLauncherCModProvider* provider);

// What settings.toml holds now, copied into seed: the player settings and
// the few values the launcher does not edit but a save must not lose.
void player_settings_merge(TarnwheelV4::UserSettings& seed);

// A player setting's text into its typed member or the extra map.
void player_setting_typed_set(TarnwheelV4::UserSettings& s, const std::string& id, const std::string& value);
