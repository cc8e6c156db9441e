// The manager is saved and given back as its selections: the catalog is
// never rescanned by a netplay commit, so selections are all it changes.
#include "netplay/mod_netplay_commit.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay_plan.h"
#include "netplay/mod_netplay_profile.h"
#include "netplay/mod_netplay_session.h"
#include "netplay/mod_netplay_title.h"
#include "netplay/psx_lobby.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

namespace {

// Decides which mods take part in a netplay match and commits them: the host's plan, this player's
// own plan, or a reduced view of it. The offer function picks the path from the match record,
// passing a missing or invalid one to the direct path and one without mods to
// commit_netplay_own_features. The host and direct paths snapshot the selections and the session
// fingerprint first and put both back if a later step fails. They all work on the one state from
// mod_runtime_state, so calls must not overlap.
struct Saved {
    std::map<std::string, ModSelection> selection;
    std::string session_fp;
};

Saved save_state(const RuntimeMods& s) { return {s.manager.selections(), mod_runtime_session_plan_fp()}; }

void restore(RuntimeMods& s, const Saved& saved)
{
    s.manager.exchange_selections(saved.selection);
    mod_runtime_set_session_plan_fp(saved.session_fp);
}

void set_error(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

}  // namespace

bool mod_runtime_commit_for_netplay(const fs::path& disc, std::string* error)
{
    const PsxLobbyMatchCaps caps = psx_lobby_match_caps();
    return mod_runtime_commit_for_netplay_offer(disc, &caps, error);
}

bool mod_runtime_commit_for_netplay_offer(const fs::path& disc, const PsxLobbyMatchCaps* caps, std::string* error)
{
    // Tested before caps is looked at, so with a registered profile even a null record goes to the
    // profile's commit.
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay_offer(disc, caps, error);
    if (!caps || !caps->valid)
        return mod_runtime_commit_for_direct_netplay(disc, error);
    if (caps->mod_count <= 0) {
        mod_runtime_set_session_plan_fp("");
        return commit_netplay_own_features(disc, error, true);
    }
    // strnlen stops at the size of the field, so a fingerprint that fills it without a zero is not
    // read past its end.
    const std::string host_fp(caps->mod_plan_fp, strnlen(caps->mod_plan_fp, sizeof caps->mod_plan_fp));
    if (host_fp.empty()) {
        set_error(error, "Netplay mod plan is missing its fingerprint.");
        return false;
    }
    RuntimeMods& s = mod_runtime_state();
    const Saved saved = save_state(s);
    mod_runtime_set_session_plan_fp(host_fp);
    // The order counts: the host's plan has to be in the selections before the commit, and a
    // failed apply skips the commit. A manager that is not initialized skips the apply but still
    // commits.
    if ((s.initialized && !apply_host_mod_plan(s.manager, *caps, error)) || !mod_runtime_commit(disc, error, false)) {
        restore(s, saved);
        return false;
    }
    // The snapshot is passed because the manager may hold the host's selections by now.
    mod_netplay_keep_offline_selection(saved.selection);
    return true;
}

bool mod_runtime_commit_for_direct_netplay(const fs::path& disc, std::string* error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc, error);
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) {
        mod_runtime_set_session_plan_fp("");
        return true;
    }
    const Saved saved = save_state(s);
    // Takes an earlier session's fingerprint out before the commit; the new one is set once it has
    // been computed below.
    mod_runtime_set_session_plan_fp("");
    if (!mod_runtime_commit(disc, error, false)) {
        restore(s, saved);
        return false;
    }
    // No error string is passed, so the length check is what detects a failure: anything but 64
    // characters, an empty result included, is refused.
    const std::string fp = mod_runtime_plan_fingerprint_portable(disc, nullptr);
    if (fp.size() != 64) {
        set_error(error, "LAN mods did not produce a verified content fingerprint.");
        restore(s, saved);
        return false;
    }
    mod_runtime_set_session_plan_fp(fp);
    mod_netplay_keep_offline_selection(saved.selection);
    return true;
}

bool commit_netplay_own_features(const fs::path& disc, std::string* error, bool host_only_features)
{
    std::string local;
    clear_session_plan(&local);
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized)
        return true;
    note_disc(s, disc);
    // This first pass resolves the user's full selection just to learn which view features it
    // contains; the plan that gets installed is resolved again further down.
    ModResolution plan = resolve_with_disc_files(s.manager, s, false);
    if (!plan.ok) {
        announce_vanilla_netplay();
        return true;
    }
    std::set<std::string> kept;
    for (const std::string& key : mod_runtime_netplay_view_features(plan)) {
        // A key is a package id, a slash and a feature id: "pack/hud" splits at 4 into "pack" and
        // "hud". The same form is rebuilt for the kept.count lookup below.
        const size_t slash = key.find('/');
        if (!host_only_features || mod_runtime_feature_host_only(key.substr(0, slash), key.substr(slash + 1)))
            kept.insert(key);
    }
    if (kept.empty()) {
        announce_vanilla_netplay();
        return true;
    }
    std::map<std::string, ModSelection> view = s.manager.selections();
    for (const auto& [id, versions] : s.manager.packages()) {
        (void)versions;
        const ModPackage* p = s.manager.selected_package(id);
        if (!p)
            continue;
        for (const ModFeature& f : p->features) {
            // Legacy features are passed over, so the view leaves their selection as the user had
            // it.
            if (f.legacy || kept.count(id + "/" + f.id))
                continue;
            // Indexing creates missing entries, so a feature without an entry in the user's
            // selection is switched off explicitly too.
            ModFeatureSelection& fs_ = view[id].features[f.id];
            fs_.enabled = false;
            fs_.has_enabled = true;
        }
    }
    // The user's own selection comes back at once: only this one plan sees
    // the view selection.
    std::map<std::string, ModSelection> user = s.manager.exchange_selections(std::move(view));
    plan = resolve_with_disc_files(s.manager, s, false);
    s.manager.exchange_selections(std::move(user));
    if (!install_plan(s, std::move(plan), false, false, &local)) {
        std::fprintf(stderr, "tarnwheel: netplay own-view mods unavailable (%s)\n", local.c_str());
        // This call is given error as well, so the install failure is written after it and is the
        // text the caller sees.
        mod_runtime_clear_for_netplay(error);
        // The player asked for netplay with these features; the match goes
        // on vanilla, but the caller learns that they did not install.
        set_error(error, local);
        return false;
    }
    s.netplay_view_plan = true;
    for (const std::string& key : kept)
        std::printf("tarnwheel: netplay keeps %s for this player's own view only\n", key.c_str());
    std::fflush(stdout);
    if (error)
        error->clear();
    return true;
}

bool mod_runtime_commit_netplay_view(const fs::path& disc, std::string* error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc, error);
    // With false, host-only features are no longer the limit: all the view features of the plan
    // are kept.
    return commit_netplay_own_features(disc, error, false);
}

}  // namespace TarnwheelV4
