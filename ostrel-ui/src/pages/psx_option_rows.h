#pragma once
// The runtime's own settings reach the launcher as the features of the
// package "psx.runtime.settings" (one per page); this finds them, sorts each
// option into a card of the PSX settings pages and draws its row, writing a
// change back through the provider at once.
#include <string>

#include "launcher_model.h"
#include "launcher_theme.h"

extern const char* const kPsxRuntimePackage;  // "psx.runtime.settings"

bool psx_feature(const LauncherModel* m, const char* package, const char* id, OstrelLauncherCModFeature* out);
bool psx_has_pgxp_page(const LauncherModel* m);
// A heading of its own: a group other than the feature's group and name.
bool psx_option_headed(const OstrelLauncherCModFeature& f, const OstrelLauncherCModOption& o);
// The fixed card of a runtime option not headed.
const char* psx_option_group(const char* option_id);
const char* psx_option_card(const LauncherModel* m, const OstrelLauncherCModFeature& f,
                            const OstrelLauncherCModOption& o);
// Counts, and with draw draws, the page's options of a card or a heading.
int psx_runtime_rows(LauncherModel* m, const char* page, const char* card, const char* heading, bool draw);
int psx_runtime_group(LauncherModel* m, const char* page, const char* card);
// The features of one enhancement package, each under its own header.
void psx_package_group(LauncherModel* m, const char* package);
// One option's control; true when a new value was stored.
bool psx_option_row(LauncherModel* m, const OstrelLauncherCModFeature& f, const OstrelLauncherCModOption& o);
// Sets one option of a feature through the provider; false when refused.
bool psx_option_set(LauncherModel* m, const OstrelLauncherCModFeature& f, const char* option, const char* value);
