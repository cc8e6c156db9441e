// The Features view of the Mods page (a grouped, searchable list and the
// selected feature's detail with options, files and validation) and the
// Quick Mods panel.
#pragma once

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_theme.h"
#include "ostrel_launcher_c.h"

void change_mod_feature(LauncherModel* m, const OstrelLauncherCModFeature& f, bool enabled);
void draw_linkified_mod_author(const char* author, const OstrelLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& th);
// "Source: " and the link, when the url is set.
void draw_mod_source(const char* name, const char* url, const LauncherTheme& th);
void draw_mod_feature_diagnostics(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCModFeature& f);
void draw_input_display(LauncherModel* m, const OstrelLauncherCModFeature& f);
void draw_mod_features(LauncherModel* m, const LauncherTheme& th);
void draw_quick_mods(LauncherModel* m, const LauncherTheme& th);
// The archive extension and its description, with the defaults.
const char* mod_archive_extension(const OstrelLauncherCModProvider* p);
const char* mod_archive_description(const OstrelLauncherCModProvider* p);
// The install button's pick and the install that follows.
void mod_install_pick(LauncherModel* m, const char* title);
