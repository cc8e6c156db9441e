#pragma once
// The rules every mods screen shares: which features and packages are
// listed, their order and search, the settings-backed packages, channel
// tags, switching a feature, and "Disable all" with its roll-back.
#include "launcher_model.h"
#include "ostrel_launcher_c.h"

// The settings section that shows a package's features, or null.
const char* launcher_settings_group(const char* package_id);
const char* mod_channel_tag_short(int channel);
const char* mod_channel_tag(int channel);
const char* mod_channel_blurb(int channel);
// A feature "osd" beside an "inputs" feature of its package.
bool nested_input_display(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f);
// The feature of f's package named id (copied to out when given).
bool diagnostic_sibling(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f, const char* id,
                        OstrelLauncherCModFeature* out);
// Listed on the Features view: listed by the provider rule, not nested and
// not settings-backed.
bool mod_feature_view_listed(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f);
bool mod_feature_less(const OstrelLauncherCModFeature& a, const OstrelLauncherCModFeature& b);
bool mod_feature_text_matches(const char* search, const OstrelLauncherCModFeature& f);
bool mod_text_matches(const char* search, const OstrelLauncherCModPackage& p);
bool launcher_quick_listed(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f);
// The feature switch the provider offers (its versioned slot), or null.
bool launcher_mod_can_enable(const OstrelLauncherCModProvider* p);
int launcher_mod_enable_feature(LauncherModel* m, const OstrelLauncherCModFeature& f, bool enabled);
// Switches off every enabled feature; on a refusal the ones already off
// are switched back on, newest first, and the reason is in mod_status.
bool disable_all_mod_features(LauncherModel* m);
