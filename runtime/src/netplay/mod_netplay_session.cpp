// The user's selection is kept as selections only: every netplay commit
// changes selections over one catalog, and restoring them in place keeps
// the running plan's pointers into that catalog valid.
#include "netplay/mod_netplay_session.h"

#include <cstdio>
#include <optional>

#include "dynamic/func_override.h"
#include "mods/mod_activation.h"
#include "mods/mod_commit.h"
#include "mods/mod_disc_layer.h"
#include "mods/mod_host_services.h"
#include "mods/mod_main_patch.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay_profile.h"

namespace TarnwheelV4 {

namespace {

bool netplay_lobby_view = false;
bool netplay_content_negotiation_enabled = false;
// Empty optional means nothing is kept, which differs from a kept but empty selection. Its
// presence is what makes mod_runtime_end_netplay restore.
std::optional<std::map<std::string, ModSelection>> offline_manager_before_netplay;

}  // namespace

void mod_runtime_set_netplay_lobby_view(bool active) { netplay_lobby_view = active; }
bool mod_runtime_netplay_lobby_view() { return netplay_lobby_view; }
void mod_runtime_set_netplay_content_negotiation(bool enabled) { netplay_content_negotiation_enabled = enabled; }
bool mod_runtime_netplay_content_negotiation() { return netplay_content_negotiation_enabled; }

const std::map<std::string, ModSelection>* mod_netplay_offline_selection()
{
    // The pointer leads into the kept copy, so it must not be used after that copy is forgotten or
    // restored.
    return offline_manager_before_netplay ? &*offline_manager_before_netplay : nullptr;
}

void mod_netplay_keep_offline_selection(const std::map<std::string, ModSelection>& selection)
{
    if (!offline_manager_before_netplay)
        offline_manager_before_netplay = selection;
}

void mod_netplay_forget_offline_selection() { offline_manager_before_netplay.reset(); }

void clear_session_plan(std::string* error)
{
    // Session resets of every plug-in, hooks and replacements emptied, no
    // plan active, overrides disarmed.
    mod_runtime_end_plugins();
    // The profile's session state is dropped even if the mod runtime was never initialized; the
    // deeper clearing below needs it up.
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_loading(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& s = mod_runtime_state();
    s.ticket_ready = false;
    // Moves on with each call, so a revision number noted earlier no longer matches.
    s.preparation_revision += 1;
    if (s.initialized) {
        mod_main_patch_disarm();
        clear_disc_extents(s);
        // The empty plan is marked committed, so having no mods is a finished state and not a
        // pending one. The manager's selections are not touched here.
        s.plan = ModResolution{};
        s.plan_committed = true;
        mod_live_options_reset();
        s.validation = ModResolution{};
        s.raw_disc_index.clear();
        s.user_disc_index.clear();
        s.raw_overlay_index.clear();
        s.user_overlay_index.clear();
        s.touched_lbas.clear();
        s.effective_disc_path.clear();
        s.main_applied = s.main_refused = s.disc_enabled = s.disc_guard_failed = s.netplay_view_plan = false;
        s.error.clear();
        func_override_reset_package_armed();
    }
    if (error)
        error->clear();
}

void announce_vanilla_netplay()
{
    if (mod_runtime_state().initialized) {
        std::printf("tarnwheel: mods cleared for netplay (vanilla session)\n");
        std::fflush(stdout);
    }
}

bool mod_runtime_clear_for_netplay(std::string* error)
{
    clear_session_plan(error);
    announce_vanilla_netplay();
    return true;
}

void mod_runtime_end_netplay()
{
    // An active session is cleared even when no selection was kept, as after a match that never
    // changed it.
    if (psx_mod_netplay_is_active())
        clear_session_plan(nullptr);
    if (!offline_manager_before_netplay)
        return;
    // Runs whether or not a session was active, so a plan built from the netplay selections is
    // emptied before those selections are replaced.
    clear_session_plan(nullptr);
    RuntimeMods& s = mod_runtime_state();
    s.manager.exchange_selections(std::move(*offline_manager_before_netplay));
    // A moved-from optional still holds a value, so without this reset the emptied copy would
    // count as kept and be restored next time.
    offline_manager_before_netplay.reset();
    mod_runtime_set_session_plan_fp("");
    // Clearing emptied the validation, so it is worked out again, now from the user's own
    // selections.
    s.validation = resolve_with_disc_files(s.manager, s, true);
}

bool mod_runtime_feature_host_only(const std::string& package_id, const std::string& feature_id)
{
    const RuntimeMods& s = mod_runtime_state();
    if (!s.initialized)
        return false;
    // An unknown package or feature answers false, the same as a feature that is not host-only.
    const ModFeature* f = s.manager.selected_feature(package_id, feature_id);
    return f && f->host_only;
}

bool mod_runtime_local_feature_enabled(const std::string& package_id, const std::string& feature_id)
{
    // Uses the initialized check in mod_runtime_feature_host_only, so the manager is not asked
    // before the runtime is up.
    return mod_runtime_feature_host_only(package_id, feature_id) &&
           mod_runtime_state().manager.feature_enabled(package_id, feature_id);
}

bool mod_runtime_netplay_input_active()
{
    const RuntimeMods& s = mod_runtime_state();
    // Outside an own-view plan the answer is false even if the running plan has input plug-ins, so
    // an ordinary offline plan does not count.
    if (!s.netplay_view_plan || !s.plan.ok)
        return false;
    for (const ModResolution::Plugin& p : s.plan.plugins)
        if (p.netplay_input)
            return true;
    return false;
}

bool mod_runtime_netplay_view_active()
{
    const RuntimeMods& s = mod_runtime_state();
    return s.netplay_view_plan && s.plan.ok && !s.plan.plugins.empty();
}

}  // namespace TarnwheelV4
