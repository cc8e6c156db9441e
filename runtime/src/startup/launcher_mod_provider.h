#pragma once
// The launcher's view of the mod runtime: one table of plain functions over
// the process-wide mod record (packages, versions, options, features, their
// diagnostics, status lines and the files they need, installs, the launch
// commit and the netplay commit; in the lobby a title that loads its own
// way lists only its loading feature).
// Every change runs through one transaction that saves the selection state
// and re-checks the plan.
// Main thread only, except the progress commit, which the launcher runs on
// its worker while it draws nothing else of the mods.
#include "ostrel_launcher_c.h"

const OstrelLauncherCModProvider* mod_runtime_launcher_provider(void);
// Whether the launcher conceals the features that mods mark hidden (the
// title's choice; off until set).
void mod_runtime_set_hide_hidden_features(bool hide);
// Offers the table's change transaction to the in-game mod changes.
void launcher_mod_provider_register(void);
