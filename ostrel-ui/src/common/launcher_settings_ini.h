// The console settings file (config.ini) of the profiles whose games keep
// their options in it: read before the settings are shown, and only the
// values the user changed written back, key by key.
#pragma once

#include "ostrel_launcher_c.h"

int launcher_settings_supported(const OstrelLauncherCGameInfo* game);
void launcher_settings_load(OstrelLauncherCSettings* settings, const OstrelLauncherCGameInfo* game);
void launcher_settings_save(const OstrelLauncherCSettings* settings, const OstrelLauncherCSettings* before,
                            const OstrelLauncherCGameInfo* game);
// Rows in the table (for tests).
int launcher_settings_row_count(void);
