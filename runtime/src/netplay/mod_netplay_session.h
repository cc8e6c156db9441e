#pragma once
// What the mod runtime keeps across one netplay period: the lobby-view and
// content-negotiation flags, the user's own selection as it was before the
// first netplay commit that changed it, and the clearing of the session
// plan (vanilla). The end of netplay gives the selection back. Main thread
// only.
#include <map>
#include <string>

#include "mods/mod_plan.h"

namespace TarnwheelV4 {

void mod_runtime_set_netplay_lobby_view(bool active);
bool mod_runtime_netplay_lobby_view();
void mod_runtime_set_netplay_content_negotiation(bool enabled);
bool mod_runtime_netplay_content_negotiation();

// The selection the user had before netplay; null when none is kept.
const std::map<std::string, ModSelection>* mod_netplay_offline_selection();
// Kept only when none is kept yet: later commits of one period leave the
// first copy alone.
void mod_netplay_keep_offline_selection(const std::map<std::string, ModSelection>& selection);
void mod_netplay_forget_offline_selection();

// No mods run afterwards: plug-ins reset, hooks, disc layer, live options
// and function replacements emptied, an empty plan committed; the mod
// netplay shell switched off. error (when given) is cleared.
void clear_session_plan(std::string* error);
// "mods cleared for netplay (vanilla session)" once the runtime is up.
void announce_vanilla_netplay();
// The vanilla session; always true.
bool mod_runtime_clear_for_netplay(std::string* error);
// Gives the user's selection back and forgets the session fingerprint.
void mod_runtime_end_netplay();

// The feature's host_only flag in the selected version.
bool mod_runtime_feature_host_only(const std::string& package_id, const std::string& feature_id);
// A host-only feature that is switched on.
bool mod_runtime_local_feature_enabled(const std::string& package_id, const std::string& feature_id);
// The committed own-view plan carries an input plug-in / any plug-in.
bool mod_runtime_netplay_input_active();
bool mod_runtime_netplay_view_active();

}  // namespace TarnwheelV4
