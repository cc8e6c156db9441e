// Every plan of a profile is resolved over the runtime's own catalog with
// the prepared selection swapped in for the one resolution, so the plan
// that is installed points into the catalog that outlives it. The runtime
// keeps the user's selection until an install has succeeded.
#include "netplay/mod_netplay_title.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "mods/mod_commit.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay_plan.h"
#include "netplay/mod_netplay_profile.h"
#include "netplay/mod_netplay_session.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

namespace {

using Selections = std::map<std::string, ModSelection>;

// Turns a null profile string into an empty one, so the optional fields of a profile can be tested
// with empty() and compared without a null check at each use.
std::string txt(const char* p) { return p ? std::string(p) : std::string(); }
// Reads a fixed-width record field. strnlen stops at the width, so a field filled to its last byte
// without a terminator is still read whole and not past its end.
std::string field(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

// Returns false in every case, so a caller can report and leave in one statement. A null error
// drops the text but not the failure.
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// A null record and one not marked valid are treated alike: no host has spoken, and the preparing
// functions fall back on this player's own choices.
bool published(const PsxLobbyMatchCaps* caps) { return caps && caps->valid; }

// Splits at commas and keeps empty parts: "a,,b" gives "a", "" and "b", and an empty string gives
// one empty token. The result therefore has at least one element.
std::vector<std::string> tokens(const std::string& feats)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
        const size_t end = feats.find(',', at);
        out.push_back(feats.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return out;
        at = end + 1;
    }
}

// Keeps the feature's name and drops the options a token may carry, for checks that only ask which
// feature is meant.
std::string token_id(const std::string& token)
{
    std::string name, opts;
    feat_token_split(token, &name, &opts);
    return name;
}

// Puts the given selection into the shared manager, resolves, and puts the user's back before
// returning. The second exchange has to stay on every path out, or the user's choices would be
// lost to the session's.
ModResolution resolve_selection(RuntimeMods& s, const Selections& selection)
{
    Selections user = s.manager.exchange_selections(selection);
    ModResolution plan = resolve_with_disc_files(s.manager, s, false);
    s.manager.exchange_selections(std::move(user));
    return plan;
}

// A failed resolution may list no error at all; the fallback keeps the message from being empty.
std::string first_error(const ModResolution& plan, const char* otherwise)
{
    return plan.errors.empty() ? std::string(otherwise) : plan.errors[0];
}

// Builds the settings part of a plan and the identity that peers compare. It touches only
// plan.selections and identity: options are tried out on a copy of the manager, and nothing is
// installed. A profile without a settings package succeeds with an empty identity.
bool prepare_profile_settings(const TarnModNetplayProfile& profile, const PsxLobbyMatchCaps* caps, ModResolution& plan,
                              std::string* identity, std::string* error)
{
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized)
        return fail(error, "Title netplay settings catalog is not initialized");
    identity->clear();
    const std::string pkg_id = txt(profile.settings_package_id), feat_id = txt(profile.settings_feature_id);
    if (pkg_id.empty())
        return true;
    // The version is the one selected on this machine. The host's version must equal it below;
    // unlike the loading path, this one doesn't switch versions to follow the host.
    const ModPackage* package = s.manager.selected_package(pkg_id);
    if (!package || !s.manager.selected_feature(pkg_id, feat_id))
        return fail(error, "Title netplay settings feature is not installed");
    // Enabling the feature and setting its options on a copy lets the manager reject bad values
    // without changing what the player has chosen.
    ModPackageManager scratch = s.manager;
    std::string reason;
    if (!scratch.set_feature_enabled(pkg_id, feat_id, true, &reason))
        return fail(error, reason);
    // A valid record that lists no mods doesn't count as the host dictating settings; the player's
    // own values are used then, as with no record.
    const bool host = published(caps) && caps->mod_count != 0;
    std::string feats;
    if (host) {
        // The count is tested first, so mods[0] is read only when the record has exactly one
        // entry.
        if (caps->mod_count != 1 || field(caps->mods[0].id, sizeof caps->mods[0].id) != pkg_id ||
            field(caps->mods[0].ver, sizeof caps->mods[0].ver) != package->version)
            return fail(error, "Title netplay profile accepts only its declared settings package");
        feats = field(caps->mods[0].feats, sizeof caps->mods[0].feats);
        // A comma would mean a second feature. The single token may still carry options, so only
        // its name is compared here.
        if (feats.find(',') != std::string::npos || token_id(feats) != feat_id)
            return fail(error, "Title netplay profile accepts only its declared settings feature");
    }
    for (const ModOption& o : package->options) {
        if (o.feature_id != feat_id)
            continue;
        // The host's list names what it changed; the rest is the default,
        // never this player's own value.
        const std::string value = host ? o.default_value : s.manager.feature_option_value(pkg_id, feat_id, o.id);
        if (!scratch.set_feature_option(pkg_id, feat_id, o.id, value, &reason))
            return fail(error, reason);
    }
    // Has to follow the loop above, which writes a value for every option of the feature and would
    // otherwise overwrite the host's changes with defaults.
    if (host && !feat_csv_apply_options(scratch, pkg_id, feat_id, feats, error))
        return false;
    // The selection spells out each option of the feature, including those left at their default,
    // read back from the copy after all changes. The plan thus doesn't depend on defaults being
    // filled in later.
    ModSelection selection;
    selection.enabled = true;
    selection.version = package->version;
    ModFeatureSelection& f = selection.features[feat_id];
    f.enabled = f.has_enabled = true;
    for (const ModOption& o : package->options)
        if (o.feature_id == feat_id)
            f.values[o.id] = scratch.feature_option_value(pkg_id, feat_id, o.id);
    // This stores a copy, so the feature's values must be complete before it; f still refers to
    // the local selection, which the text below reads.
    plan.selections[pkg_id] = selection;
    // The identity is a hash over plain lines. Package p, version 1.0, feature f with options a=1
    // and b=2 gives the header, "p", "1.0", "f", "a=1" and "b=2", each ended by LF. Changing this
    // layout changes the identity, and peers with the old layout would no longer match.
    std::string text = "psx-trusted-settings-v1\n" + pkg_id + "\n" + package->version + "\n" + feat_id + "\n";
    for (const auto& [option, value] : f.values)  // byte order of the option ids
        text += option + "=" + value + "\n";
    *identity = sha256_text(text);
    return true;
}

// Starts from a selection where only the loading feature can still be on, lets a published record
// switch it either way, then resolves and checks the result. The outputs identity and selected_out
// are written only after every check has passed, and installing is left to the caller.
bool prepare_profile_loader(const TarnModNetplayProfile& profile, const PsxLobbyMatchCaps* caps, const fs::path& disc,
                            ModResolution& plan, std::string* identity, Selections* selected_out, bool* loading,
                            std::string* error)
{
    RuntimeMods& s = mod_runtime_state();
    ModPackageManager selected = title_loading_selection(s.manager);
    const std::string pkg_id = txt(profile.loading_package_id), feat_id = txt(profile.loading_feature_id);
    std::string reason;
    if (published(caps)) {
        const int n = caps->mod_count;
        // No entry means the host loads without the feature, one entry means with it. The feature
        // list must equal the feature id exactly, so a token with options or a second feature is
        // refused.
        if ((n != 0 && n != 1) || (n == 1 && (field(caps->mods[0].id, sizeof caps->mods[0].id) != pkg_id ||
                                              field(caps->mods[0].feats, sizeof caps->mods[0].feats) != feat_id)))
            return fail(error, "Unsupported mod in the title netplay loading plan");
        // The host's version is selected before the feature is switched, so that the switch
        // applies to the version the plan will use.
        if (n == 1 && !selected.select_version(pkg_id, field(caps->mods[0].ver, sizeof caps->mods[0].ver), &reason))
            return fail(error, reason);
        // Runs for both counts: with one entry it turns loading on even if this player had it off,
        // and with none it turns loading off even if the player had it on.
        if (!selected.set_feature_enabled(pkg_id, feat_id, n == 1, &reason))
            return fail(error, reason);
    }
    *loading = selected.feature_enabled(pkg_id, feat_id);
    // The disc is checked first, and resources are prepared only if it passes. Both happen even
    // with loading off, and before the resolution that follows.
    if (!verify_title_loading_disc(s, disc, error) || !prepare_resources(disc, error, true, &selected))
        return false;
    plan = resolve_selection(s, selected.selections());
    if (!plan.ok)
        return fail(error, first_error(plan, "Invalid title loading plan"));
    // Loading on must yield exactly one plug-in, loading off none, so an unexpected plug-in is
    // caught either way. The simulation plug-in isn't counted; the commit adds it later.
    const size_t want = *loading ? 1 : 0;
    // The size is compared before plugins[0] is read; with loading on, a matching size of one
    // guarantees that the element exists.
    if (plan.plugins.size() != want ||
        (*loading && (plan.plugins[0].id != txt(profile.loading_plugin_id) ||
                      !mod_plugin_registered(plan.plugins[0].id.c_str()))))
        return fail(error, "Title loading provider is unavailable or differs from the profile");
    if (!netplay_resources_verified(plan, error))
        return false;
    // Compared only when the host lists the loading feature. For an empty list there is nothing to
    // compare, and the plug-in count above has already shown that loading is off.
    if (published(caps) && caps->mod_count == 1 &&
        plan.fingerprint != field(caps->mod_plan_fp, sizeof caps->mod_plan_fp))
        return fail(error, "Title loading option differs from the host's verified plan");
    *identity = plan.fingerprint;
    *selected_out = selected.selections();
    return true;
}

// Yields two identities: options covers the settings alone, offer covers settings and content
// together. Success without content is possible: offer then equals options, plan holds the
// settings only and content_out is left untouched, which the commit recognises by its being empty.
bool prepare_profile_content(const TarnModNetplayProfile& profile, const PsxLobbyMatchCaps* caps,
                             const fs::path& disc, ModResolution& plan, std::string* options, std::string* offer,
                             Selections* content_out, std::string* error)
{
    RuntimeMods& s = mod_runtime_state();
    const bool pub = published(caps);
    PsxLobbyMatchCaps settings_rec, content_rec;
    // Both records are filled only when the host has published an offer; otherwise the settings
    // step gets null and the content record isn't read.
    if (pub && !split_profile_offer(profile, *caps, &settings_rec, &content_rec, error))
        return false;
    ModResolution settings_plan;
    if (!prepare_profile_settings(profile, pub ? &settings_rec : nullptr, settings_plan, options, error))
        return false;
    *offer = *options;
    plan = settings_plan;
    // A successful commit may leave session selections in the manager and keep the player's own as
    // the offline set. Where such a set exists it replaces the copy's selections, so the player's
    // real choices are the starting point.
    ModPackageManager base = s.manager;
    if (const Selections* offline = mod_netplay_offline_selection())
        base.exchange_selections(*offline);
    bool any_content = false;
    for (unsigned i = 0; i < profile.content_feature_count; ++i)
        any_content = any_content || base.feature_enabled(txt(profile.content_features[i].package_id),
                                                          txt(profile.content_features[i].feature_id));
    // With a published offer the host alone decides: content this player has enabled is ignored if
    // the offer has none. Without one, a single enabled content feature is enough to go on.
    if ((pub && content_rec.mod_count == 0) || (!pub && !any_content))
        return true;
    ModPackageManager scratch = base;
    if (pub && !apply_host_mod_plan(scratch, content_rec, error))
        return false;
    std::string reason;
    // Switches off whatever is enabled but not declared as netplay content, so a player's other
    // mods can't enter the plan or its fingerprint.
    for (const auto& [id, versions] : scratch.packages()) {
        (void)versions;
        const ModPackage* p = scratch.selected_package(id);
        if (!p)
            continue;
        // A copy, because the setters in the loop change the manager that the package belongs to.
        const std::vector<ModFeature> features = p->features;
        for (const ModFeature& f : features) {
            if (!scratch.feature_enabled(id, f.id) || psx_mod_netplay_content_feature(id.c_str(), f.id.c_str()))
                continue;
            // A legacy feature is switched through its whole package, any other by its own id.
            const bool ok = f.legacy ? scratch.set_enabled(id, false, &reason)
                                     : scratch.set_feature_enabled(id, f.id, false, &reason);
            if (!ok)
                return fail(error, reason);
        }
    }
    // These features are checked apart from the loop above. An undeclared one is refused with its
    // name rather than dropped, as declared content depends on it.
    for (const ModResolution::ImplicitFeature& f : scratch.implicit_features())
        if (!psx_mod_netplay_content_feature(f.package_id.c_str(), f.feature_id.c_str()))
            return fail(error, f.package_id + "/" + f.feature_id +
                                   ": title netplay content depends on an undeclared feature");
    if (!prepare_resources(disc, error, true, &scratch))
        return false;
    ModResolution content = resolve_selection(s, scratch.selections());
    if (!content.ok)
        return fail(error, first_error(content, "Invalid title netplay content"));
    if (!netplay_resources_verified(content, error))
        return false;
    *offer = sha256_text("psx-trusted-profile-content-v1\n" + *options + "\n" + content.fingerprint);
    // The content was resolved without regard to the agreed settings, so they are copied in
    // afterwards. Content.fingerprint doesn't reflect this step; the offer hash covers the
    // settings through options instead.
    if (profile.settings_package_id) {
        const auto at = settings_plan.selections.find(profile.settings_package_id);
        if (at != settings_plan.selections.end())
            content.selections[at->first] = at->second;
    }
    // Replaces the settings-only plan completely, which is why the settings had to be carried over
    // just before.
    plan = std::move(content);
    if (content_out)
        *content_out = scratch.selections();
    return true;
}

// The three ways a profile's plan can be built. One commit follows exactly one of them.
enum class Kind { Settings, Loading, Content };

// The order decides for a profile that fills in several fields: a loading plug-in wins over
// content features, and settings are what remains when neither is present.
Kind kind_of(const TarnModNetplayProfile& p)
{
    if (p.loading_plugin_id)
        return Kind::Loading;
    return p.content_feature_count ? Kind::Content : Kind::Settings;
}

}  // namespace

// Only ever switches things off. The loading feature is on in the result just when it was on in
// source, and without a profile every selected package ends up disabled. Refusals by the setters
// are ignored.
ModPackageManager title_loading_selection(const ModPackageManager& source)
{
    ModPackageManager out = source;
    const TarnModNetplayProfile* profile = psx_mod_netplay_profile();
    const std::string loading_pkg = profile ? txt(profile->loading_package_id) : std::string();
    std::string ignored;
    // Walks source while changing out, so the changes can't disturb the iteration.
    for (const auto& [id, versions] : source.packages()) {
        (void)versions;
        const ModPackage* p = out.selected_package(id);
        if (!p)
            continue;
        if (loading_pkg.empty() || id != loading_pkg)
            out.set_enabled(id, false, &ignored);
        for (const ModFeature& f : p->features)
            if (!psx_mod_netplay_loading_feature(id.c_str(), f.id.c_str()))
                out.set_feature_enabled(id, f.id, false, &ignored);
    }
    return out;
}

// Sorts the packages of an offer into two records and checks each on the way: a settings package
// with two content packages gives counts of 1 and 2. After a failure the outputs may be partly
// filled and must not be used.
bool split_profile_offer(const TarnModNetplayProfile& profile, const PsxLobbyMatchCaps& caps,
                         PsxLobbyMatchCaps* settings, PsxLobbyMatchCaps* content, std::string* error)
{
    // Zeroing also leaves the fingerprint fields blank. Only the original record carries the
    // host's plan fingerprint, so comparisons have to use that one.
    std::memset(settings, 0, sizeof *settings);
    std::memset(content, 0, sizeof *content);
    settings->valid = content->valid = 1;
    // The count comes from the record, so it is bounded before it indexes mods. An empty offer is
    // refused too, since the settings package is mandatory.
    if (caps.mod_count < 1 || caps.mod_count > 12)
        return fail(error, "Title netplay settings offer is missing or invalid");
    const std::string settings_pkg = txt(profile.settings_package_id);
    for (int i = 0; i < caps.mod_count; ++i) {
        const PsxLobbyModPkg& m = caps.mods[i];
        const std::string id = field(m.id, sizeof m.id);
        if (!settings_pkg.empty() && id == settings_pkg) {
            if (settings->mod_count)
                return fail(error, "Title netplay offer repeats its settings package");
            settings->mods[settings->mod_count++] = m;
            continue;
        }
        for (int j = 0; j < content->mod_count; ++j)
            if (field(content->mods[j].id, sizeof content->mods[j].id) == id)
                return fail(error, "Title netplay offer repeats content package " + id);
        const std::string feats = field(m.feats, sizeof m.feats);
        // Checked before splitting, because an empty feature list would otherwise come out as one
        // token with an empty name.
        if (feats.empty() || field(m.ver, sizeof m.ver).empty())
            return fail(error, "Title netplay content requires a version and declared features");
        for (const std::string& token : tokens(feats)) {
            const std::string feature = token_id(token);
            if (!psx_mod_netplay_content_feature(id.c_str(), feature.c_str()))
                return fail(error, id + "/" + feature + ": feature is not declared for this title's netplay");
        }
        content->mods[content->mod_count++] = m;
    }
    // A repeat was refused in the loop, so this catches zero. A profile that names no settings
    // package also ends here, as nothing can match it.
    if (settings->mod_count != 1)
        return fail(error, "Title netplay settings offer is missing");
    return true;
}

bool mod_runtime_commit_netplay(const fs::path& disc, std::string* error)
{
    const PsxLobbyMatchCaps caps = psx_lobby_match_caps();
    return mod_runtime_commit_netplay_offer(disc, &caps, error);
}

// Prepares a plan by the profile's kind, compares it with the host's fingerprint, publishes the
// agreed identity, installs, and only then swaps the session's selections into the manager and
// marks netplay active. The order matters: each step before the install can fail without the
// user's selections having been replaced.
bool mod_runtime_commit_netplay_offer(const fs::path& disc, const PsxLobbyMatchCaps* caps, std::string* error)
{
    const TarnModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile)
        return mod_runtime_clear_for_netplay(error);
    const TarnModNetplayProfile& p = *profile;
    // Runs before any check, so the previous session's plan is cleared even when this commit
    // fails.
    clear_session_plan(error);
    RuntimeMods& s = mod_runtime_state();
    if (!mod_plugin_registered(p.plugin_id) || !s.initialized)
        return fail(error, "Title netplay simulation plugin is not registered");
    const Kind kind = kind_of(p);
    ModResolution plan;
    std::string options, offer;
    Selections selected, content;
    bool loading = false, content_made = false;
    if (kind == Kind::Loading) {
        if (!prepare_profile_loader(p, caps, disc, plan, &options, &selected, &loading, error))
            return false;
    } else if (kind == Kind::Content) {
        if (!prepare_profile_content(p, caps, disc, plan, &options, &offer, &content, error))
            return false;
        // Empty when the offer held no content: the settings alone.
        content_made = !content.empty();
    } else if (!prepare_profile_settings(p, caps, plan, &options, error)) {
        return false;
    }
    const bool host_mods = published(caps) && caps->mod_count != 0;
    // Offer is filled only by the content path; for the other kinds the options identity stands in
    // for it.
    const std::string offered = offer.empty() ? options : offer;
    if (p.settings_package_id && host_mods && offered != field(caps->mod_plan_fp, sizeof caps->mod_plan_fp))
        return fail(error, kind == Kind::Content ? "Title netplay settings or verified content differs from the host offer"
                                                 : "Title netplay settings fingerprint does not match the host offer");
    // The renderer plug-in is added when a netplay aspect is set or when the agreed option has the
    // value the profile names. The option is read from the plan, not from the player's current
    // settings, so the host's choice counts.
    bool renderer = false;
    if (p.widescreen_plugin_id) {
        bool equal = false;
        if (p.renderer_option_id && p.settings_package_id)
            equal = s.manager.feature_option_value(plan, p.settings_package_id, txt(p.settings_feature_id),
                                                   p.renderer_option_id) == txt(p.renderer_option_value);
        renderer = psx_mod_netplay_aspect() != 0 || equal;
        if (renderer && !mod_plugin_registered(p.widescreen_plugin_id))
            return fail(error, "Title netplay renderer plugin is not registered");
    }
    // Such a profile has nothing to check a package against, so an offer that lists mods is
    // refused rather than ignored.
    if (!p.settings_package_id && !p.loading_plugin_id && host_mods)
        return fail(error, "Title netplay profile does not accept package mod plans");
    // Set ahead of the fingerprint below, which covers what was agreed. From here on a failure has
    // to reset this identity and the loading flag, as both later error paths do.
    if (!psx_mod_netplay_set_options_identity(options.c_str()))
        return fail(error, "Title netplay settings identity is invalid");
    if (kind == Kind::Loading)
        psx_mod_netplay_set_loading(loading ? 1 : 0);
    // A settings-only plan never went through resolution, so nothing else has marked it usable.
    plan.ok = true;
    if (content_made) {
        plan.fingerprint = offer;
    } else {
        // The plan's own identity, over the profile and what was agreed:
        // the compatibility id names a title, not a plan.
        char identity[65];
        if (!psx_mod_netplay_content_identity("", identity)) {
            psx_mod_netplay_set_options_identity("");
            psx_mod_netplay_set_loading(0);
            return false;
        }
        plan.fingerprint = identity;
    }
    // The simulation plug-in comes after any plug-in the resolution produced, and the renderer
    // after that. It carries the settings package and feature ids, which are empty when the
    // profile has none.
    ModResolution::Plugin sim;
    sim.id = p.plugin_id;
    sim.package_id = txt(p.settings_package_id);
    sim.feature_id = txt(p.settings_feature_id);
    plan.plugins.push_back(sim);
    if (renderer) {
        ModResolution::Plugin wide;
        wide.id = p.widescreen_plugin_id;
        plan.plugins.push_back(wide);
    }
    s.disc_path = disc;
    if (!install_plan(s, std::move(plan), false, true, error)) {
        // The install may have been called with a null error, in which case the runtime's own
        // error text is used. The text becomes the validation result, replacing the earlier one.
        const std::string text = error ? *error : s.error;
        if (!text.empty()) {
            s.validation = ModResolution{};
            s.validation.errors.push_back(text);
        }
        psx_mod_netplay_set_options_identity("");
        psx_mod_netplay_set_loading(0);
        return false;
    }
    // The player's selections must be kept before the exchange; in the opposite order the
    // session's selections would be saved as the player's own.
    if (kind == Kind::Loading) {
        mod_netplay_keep_offline_selection(s.manager.selections());
        s.manager.exchange_selections(std::move(selected));
        mod_runtime_set_session_plan_fp(options);
        std::printf("tarnwheel: title netplay loading = %s\n", loading ? "resident assets" : "original disc loader");
    } else if (content_made) {
        mod_netplay_keep_offline_selection(s.manager.selections());
        s.manager.exchange_selections(std::move(content));
        mod_runtime_set_session_plan_fp(offer);
        std::printf("tarnwheel: verified title netplay content %s\n", offer.c_str());
    } else {
        // Settings-only sessions leave the manager's selections alone and have no session
        // fingerprint. A content profile whose offer held no content ends up here as well.
        mod_runtime_set_session_plan_fp("");
    }
    // Comes last, so netplay is marked active only once the plan is installed and the selections
    // match it.
    psx_mod_netplay_set_active(1);
    std::printf("tarnwheel: title netplay profile %s (%s)\n", p.compatibility_id, p.plugin_id);
    std::fflush(stdout);
    return true;
}

// Computes the identity without installing anything; the scratch plan is thrown away. Requiring
// exactly one entry makes the settings step take the host's values, so this player's own options
// can't slip into the result.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string* fingerprint,
                                              std::string* error)
{
    fingerprint->clear();
    const TarnModNetplayProfile* p = psx_mod_netplay_profile();
    if (!p || !p->settings_package_id || !caps.valid || caps.mod_count != 1)
        return fail(error, "Title netplay settings offer is missing");
    ModResolution scratch;
    return prepare_profile_settings(*p, &caps, scratch, fingerprint, error);
}

// Runs the whole content preparation, including the disc's resources, and discards the plan. The
// fingerprint may already hold the settings identity when a later step fails, so read it only
// after a true result. The early false for an unsuitable profile or record leaves error unwritten.
bool mod_runtime_netplay_profile_content_fingerprint(const PsxLobbyMatchCaps& caps, const fs::path& disc,
                                                     std::string* fingerprint, std::string* error)
{
    fingerprint->clear();
    const TarnModNetplayProfile* p = psx_mod_netplay_profile();
    if (!p || !p->content_feature_count || !caps.valid)
        return false;
    ModResolution scratch;
    std::string options;
    return prepare_profile_content(*p, &caps, disc, scratch, &options, fingerprint, nullptr, error);
}

}  // namespace TarnwheelV4
