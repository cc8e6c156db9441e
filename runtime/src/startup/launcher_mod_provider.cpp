/*
 * Backs the launcher's mod pages with a table of C callbacks over the process-wide mod state.
 * Getters clear the caller's struct and copy texts and flags from the package catalog into its
 * fixed buffers, while changes such as installing or selecting a version pass a step to mutate,
 * which applies it, saves the selection and resolves the plan again. The commit callbacks then
 * prepare the selected mods for a disc, with a separate route for netplay. Failures leave a
 * message in the shared error text that last_error returns. Lists are read by index, so a change
 * between two reads can shift what an index means.
 */
#include "launcher_mod_provider.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "host/host_launch_timing.h"
#include "media/disc_content_hash.h"
#include "mods/mod_catalog.h"
#include "mods/mod_commit.h"
#include "mods/mod_host_services.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_services.h"
#include "netplay/mod_netplay_commit.h"
#include "netplay/mod_netplay_profile.h"
#include "netplay/mod_netplay_session.h"
#include "netplay/mod_netplay_title.h"
#include "texture/texture_pack_install.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

namespace {

// Cuts a text that is too long and still ends it with a null: with a cap of 4, "abcdef" is stored
// as "abc". A null buffer or a zero cap writes nothing.
void copy_text(char* out, size_t cap, const std::string& value)
{
    if (out && cap) std::snprintf(out, cap, "%s", value.c_str());
}

void set_error(const std::string& text) { mod_runtime_state().error = text; }

// Gives the version now in force for a package id, not a particular version. Fetch it again after
// a change rather than keeping the pointer, since a change may replace the catalog or the
// selection.
const ModPackage* selected(const char* id) { return id ? mod_runtime_state().manager.selected_package(id) : nullptr; }

// The index-th package id in ascending order, or null.
const std::string* package_id_at(int index)
{
    // The walk below counts down to zero, so a negative index would run through the whole catalog
    // without a match.
    if (index < 0) return nullptr;
    // The index drops by one per package id: index 2 is tested as 2, 1 and 0 and yields the third
    // key.
    for (const auto& entry : mod_runtime_state().manager.packages())
        if (index-- == 0) return &entry.first;
    return nullptr;
}

// A feature counts whether it was switched on itself or is on implicitly. The removable flags rely
// on this to keep a version that is still in use.
bool package_in_use(const ModPackage& p)
{
    const ModPackageManager& m = mod_runtime_state().manager;
    for (const ModFeature& f : p.features)
        if (m.feature_enabled(p.id, f.id) || m.feature_implicitly_enabled(p.id, f.id)) return true;
    return false;
}

// Falls back to the manifest default both when the package has no stored selection and when that
// selection lacks this option, so an option the player has not set still shows a value.
std::string selected_value(const ModPackage& p, const ModOption& o)
{
    const auto& sel = mod_runtime_state().manager.selections();
    const auto it = sel.find(p.id);
    if (it == sel.end()) return o.default_value;
    const auto v = it->second.values.find(o.id);
    return v == it->second.values.end() ? o.default_value : v->second;
}

// The controlling option must belong to the same feature, and its effective value must be exactly
// "true"; its default counts when nothing is stored. A name that matches no option in the feature
// leaves this one enabled.
bool option_is_disabled(const ModPackage& p, const ModOption& o)
{
    if (o.disabled_by.empty()) return false;
    for (const ModOption& other : p.options)
        if (other.feature_id == o.feature_id && other.id == o.disabled_by) return selected_value(p, other) == "true";
    return false;
}

void fill_links(OstrelLauncherCModAuthorLink* links, int* count, const ModPackage& p)
{
    int n = 0;
    for (const ModAuthorLink& l : p.author_links) {
        // The bound keeps writes inside the caller's link array. Links past the eighth are
        // dropped, and the count reports the stored ones: ten links give a count of 8.
        if (n == 8) break;
        copy_text(links[n].name, sizeof links[n].name, l.name);
        copy_text(links[n].url, sizeof links[n].url, l.url);
        ++n;
    }
    *count = n;
}

// The caller supplies the value and the disabled state because the package getter and the feature
// getter look the value up in different ways.
void fill_option(OstrelLauncherCModOption* out, const ModOption& o, const std::string& value, bool disabled)
{
    // Clearing first leaves fields not set below at zero and removes leftovers from an earlier use
    // of the same struct.
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, o.id);
    copy_text(out->label, sizeof out->label, o.label);
    copy_text(out->description, sizeof out->description, o.description);
    copy_text(out->group, sizeof out->group, o.group);
    copy_text(out->value, sizeof out->value, value);
    copy_text(out->default_value, sizeof out->default_value, o.default_value);
    out->type = (int)o.type;  // Boolean 0, Choice 1, Integer 2, Decimal 3 (shown as text), Binding 4
    out->min_value = o.min_value;
    out->max_value = o.max_value;
    out->step = o.step;
    out->choice_count = (int)o.choices.size();
    out->disabled = disabled ? 1 : 0;
    out->slider = o.slider ? 1 : 0;
    out->allow_wheel = o.allow_wheel ? 1 : 0;
    out->display_divisor = o.display_divisor;
}

// A diagnostic can name two sides and is found from either. One between A/x and B/y matches both
// of those pairs, but not A/y, because package and feature must match on the same side.
bool diagnostic_matches(const ModResolution::Diagnostic& d, const std::string& p, const std::string& f)
{
    return (d.package_id == p && d.feature_id == f) || (d.other_package_id == p && d.other_feature_id == f);
}

// One change: the revision moves and the ticket goes whatever happens;
// the state file is written and the plan re-checked only after a step that
// held. A digest that cannot be recorded only marks the record stale.
int mutate(const ModChangeStep& step)
{
    RuntimeMods& s = mod_runtime_state();
    // Dropped before the step runs because a step can fail halfway, for example after an archive
    // was installed but before its version was selected. An earlier preparation must not pass for
    // the current state then.
    s.ticket_ready = false;
    ++s.preparation_revision;
    std::string error;
    if (!step(s.manager, &error)) {
        set_error(error.empty() ? "the mod change was refused" : error);
        return 0;
    }
    // The step is already in force in memory here. If the write fails, the result is 0 and the
    // change stays in memory, while the validation still describes the state before it.
    if (!s.manager.save_state(&error)) {
        set_error(error);
        return 0;
    }
    // A failure here does not fail the change, since the selection itself has been saved by now.
    if (!record_selection_file(s, s.loaded_catalog))
        s.catalog_stamped = false;
    // Without a disc there are no disc files to resolve against, so an empty result replaces the
    // old one and earlier diagnostics disappear from the feature list. They return with the next
    // change made while a disc is set.
    s.validation = s.disc_path.empty() ? ModResolution{} : resolve_with_disc_files(s.manager, s, true);
    // Cleared last, so a successful change does not leave an older message for last_error to show.
    s.error.clear();
    return 1;
}

// While the lobby shows and the title's profile loads the game its own
// way, the loading feature is the only one a player may choose there.
bool title_lobby_feature(const std::string& package_id, const std::string& feature_id)
{
    // The filter applies when three things hold: the lobby view is on, the title has a netplay
    // profile, and that profile names a loading plug-in. Otherwise the feature is listed as usual.
    if (!mod_runtime_netplay_lobby_view()) return true;
    const TarnModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile || !profile->loading_plugin_id) return true;
    return psx_mod_netplay_loading_feature(package_id.c_str(), feature_id.c_str()) != 0;
}

// The listed features in package-id order, then manifest order.
bool feature_at(int index, const ModPackage** package, const ModFeature** feature)
{
    if (index < 0) return false;
    const ModPackageManager& m = mod_runtime_state().manager;
    for (const auto& entry : m.packages()) {
        // A package without a selected version adds no features. The feature count skips it too,
        // which keeps both in step.
        const ModPackage* p = m.selected_package(entry.first);
        if (!p) continue;
        // The lobby filter is tested before the index is decremented, so a filtered feature uses
        // up no index. With features A, B and C and B filtered out, index 1 yields C. Swapping the
        // two tests would make the numbering disagree with the count.
        for (const ModFeature& f : p->features)
            if (title_lobby_feature(p->id, f.id) && index-- == 0) {
                *package = p;
                *feature = &f;
                return true;
            }
    }
    return false;
}

// The index counts within one feature, not within the package. If the options belong to features
// a, b and a in turn, index 1 for a yields the third option. An index past the last match gives
// null.
const ModOption* feature_option_at(const ModPackage& p, const std::string& feature_id, int index)
{
    for (const ModOption& o : p.options)
        if (o.feature_id == feature_id && index-- == 0) return &o;
    return nullptr;
}

// Counts package ids, so a package installed in several versions counts once.
int provider_package_count(void*) { return (int)mod_runtime_state().manager.packages().size(); }

// An id that is in the catalog but has no selected version returns 0 and leaves out untouched, so
// a caller has to check the result even for an index below the count.
int provider_package_get(void*, int index, OstrelLauncherCModPackage* out)
{
    const std::string* id = out ? package_id_at(index) : nullptr;
    const ModPackage* p = id ? selected(id->c_str()) : nullptr;
    if (!p) return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, p->id);
    copy_text(out->version, sizeof out->version, p->version);
    copy_text(out->name, sizeof out->name, p->name);
    copy_text(out->author, sizeof out->author, p->author);
    fill_links(out->author_links, &out->author_link_count, *p);
    copy_text(out->description, sizeof out->description, p->description);
    copy_text(out->license, sizeof out->license, p->license);
    copy_text(out->source_name, sizeof out->source_name, p->source_name);
    copy_text(out->source_url, sizeof out->source_url, p->source_url);
    const auto& sel = mod_runtime_state().manager.selections();
    const auto it = sel.find(p->id);
    // A package with no stored selection shows as off; otherwise at least one of its features must
    // be on in that selection.
    out->enabled = it != sel.end() && has_enabled_feature(*p, it->second) ? 1 : 0;
    out->option_count = (int)p->options.size();
    // Both conditions are needed: the package came from an install, and none of its features is
    // on. The player therefore has to switch its features off before the page offers removal.
    out->removable = !package_in_use(*p) && p->origin == ModPackageOrigin::Installed ? 1 : 0;
    return 1;
}

// The index runs over the options of the whole package, whichever feature they belong to;
// provider_feature_option_get numbers them per feature.
int provider_option_get(void*, const char* package_id, int index, OstrelLauncherCModOption* out)
{
    const ModPackage* p = selected(package_id);
    if (!p || !out || index < 0 || (size_t)index >= p->options.size()) return 0;
    const ModOption& o = p->options[(size_t)index];
    fill_option(out, o, selected_value(*p, o), option_is_disabled(*p, o));
    return 1;
}

// Shared by both choice getters. The sign is tested before the cast, because a negative index
// would turn into a huge unsigned one. With three choices, indexes 0 to 2 succeed.
int fill_choice(const ModOption* o, int index, OstrelLauncherCModChoice* out)
{
    if (!o || !out || index < 0 || (size_t)index >= o->choices.size()) return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->value, sizeof out->value, o->choices[(size_t)index].value);
    copy_text(out->label, sizeof out->label, o->choices[(size_t)index].label);
    return 1;
}

// Looks for the option by id alone and takes the first match in the package. When two features use
// the same option id, provider_feature_choice_get is the one that tells them apart.
int provider_choice_get(void*, const char* package_id, const char* option_id, int index, OstrelLauncherCModChoice* out)
{
    const ModPackage* p = selected(package_id);
    if (!p || !option_id) return 0;
    for (const ModOption& o : p->options)
        if (o.id == option_id) return fill_choice(&o, index, out);
    return 0;
}

// Reads the catalog rather than the selection, so versions are counted even when none of them is
// selected.
int provider_version_count(void*, const char* package_id)
{
    if (!package_id) return 0;
    const ModCatalog& c = mod_runtime_state().manager.packages();
    const auto it = c.find(package_id);
    return it == c.end() ? 0 : (int)it->second.size();
}

int provider_version_get(void*, const char* package_id, int index, OstrelLauncherCModVersion* out)
{
    if (!package_id || !out || index < 0) return 0;
    const ModCatalog& c = mod_runtime_state().manager.packages();
    const auto it = c.find(package_id);
    if (it == c.end()) return 0;
    const ModPackage* chosen = selected(package_id);
    for (const auto& v : it->second) {
        if (index-- != 0) continue;
        std::memset(out, 0, sizeof *out);
        copy_text(out->version, sizeof out->version, v.first);
        const bool is_selected = chosen && chosen->version == v.first;
        out->selected = is_selected ? 1 : 0;
        // Use protects just the selected version. If 1.2 is selected with a feature on and 1.1 is
        // also installed, 1.1 can be removed and 1.2 cannot.
        out->removable =
            v.second.origin == ModPackageOrigin::Installed && !(is_selected && package_in_use(v.second)) ? 1 : 0;
        return 1;
    }
    return 0;
}

int provider_install(void*, const char* path)
{
    if (!path) return 0;
    return mutate([&](ModPackageManager& m, std::string* e) {
        std::string id, version;
        // The order matters: the install fills in the id and version, the scan refreshes the
        // catalog, and only then is that version selected. The first step that fails ends the
        // chain and leaves its message in e.
        return m.install_archive(fs::path(path), &id, &version, e) && m.scan(e) && m.select_version(id, version, e);
    });
}

int provider_remove(void*, const char* id, const char* version)
{
    if (!id || !version) return 0;
    return mutate([&](ModPackageManager& m, std::string* e) { return m.remove_version(id, version, e); });
}

int provider_enable(void*, const char* id, int enabled)
{
    if (!id) return 0;
    return mutate([&](ModPackageManager& m, std::string* e) { return m.set_enabled(id, enabled != 0, e); });
}

int provider_select(void*, const char* id, const char* version)
{
    if (!id || !version) return 0;
    return mutate([&](ModPackageManager& m, std::string* e) { return m.select_version(id, version, e); });
}

int provider_set_option(void*, const char* id, const char* option, const char* value)
{
    if (!id || !option || !value) return 0;
    return mutate([&](ModPackageManager& m, std::string* e) { return m.set_option(id, option, value, e); });
}

// Prepares the current selection instead of changing it, so it does not go through mutate. A null
// image becomes an empty path, and success clears the old error text.
int commit_image(const char* image, const ModPrepareProgress& progress)
{
    std::string error;
    const fs::path disc = image ? fs::path(image) : fs::path();
    if (!mod_runtime_prepare_for_launcher(disc, &error, progress)) {
        set_error(error.empty() ? "the mod commit failed" : error);
        return 0;
    }
    set_error("");
    return 1;
}

int provider_commit(void*, const char* image)
{
    HostLaunchTimingScope timing(HOST_LAUNCH_PROVIDER_COMMIT);
    const int ok = commit_image(image, ModPrepareProgress{});
    // Success has to be marked by hand, so a failed commit closes the timing scope without the
    // mark.
    if (ok) timing.success();
    return ok;
}

// The disc is checked before any mod work; then the title's profile, the
// host's offer, or no mods at all, as the session will run them.
int provider_commit_netplay(void*, const char* image)
{
    HostLaunchTimingScope timing(HOST_LAUNCH_PROVIDER_NETPLAY_COMMIT);
    const fs::path disc = image ? fs::path(image) : fs::path();
    std::string error;
    if (!required_original_disc_matches(disc, &error)) {
        set_error(error.empty() ? "the disc is not the one this game needs" : error);
        return 0;
    }
    bool ok;
    // The order decides precedence: a title with its own profile takes that route even when
    // content negotiation is also on. With neither, the match is set up without mods.
    if (psx_mod_netplay_profile())
        ok = mod_runtime_commit_netplay(disc, &error);
    else if (mod_runtime_netplay_content_negotiation())
        ok = mod_runtime_commit_for_netplay(disc, &error);
    else
        ok = mod_runtime_clear_for_netplay(&error);
    if (!ok) {
        set_error(error.empty() ? "the mods could not be committed for the match" : error);
        return 0;
    }
    set_error("");
    timing.success();
    return 1;
}

int provider_commit_with_progress(void*, const char* image, OstrelLauncherCModReport report, void* report_ctx)
{
    // Without a reporter the answer is true; otherwise a result of 0 from the reporter becomes
    // false. The text pointer is good just for the duration of the call, so a reporter that keeps
    // the text must copy it.
    const ModPrepareProgress progress = [&](float fraction, const std::string& text) {
        return !report || report(report_ctx, fraction, text.c_str()) != 0;
    };
    return commit_image(image, progress);
}

// The pointer leads into the shared error string. A later change or commit may overwrite it or
// move its buffer, so the caller should copy the text before calling another slot.
const char* provider_error(void*) { return mod_runtime_state().error.c_str(); }

// Applies the same filter and package walk as feature_at, so indexes from 0 to the count minus 1
// resolve as long as nothing changes in between.
int provider_feature_count(void*)
{
    int n = 0;
    const ModPackageManager& m = mod_runtime_state().manager;
    for (const auto& entry : m.packages())
        if (const ModPackage* p = m.selected_package(entry.first))
            for (const ModFeature& f : p->features) n += title_lobby_feature(p->id, f.id) ? 1 : 0;
    return n;
}

int provider_feature_get(void*, int index, OstrelLauncherCModFeature* out)
{
    const ModPackage* p = nullptr;
    const ModFeature* f = nullptr;
    if (!out || !feature_at(index, &p, &f)) return 0;
    const RuntimeMods& s = mod_runtime_state();
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, f->id);
    copy_text(out->package_id, sizeof out->package_id, p->id);
    copy_text(out->package_version, sizeof out->package_version, p->version);
    copy_text(out->package_name, sizeof out->package_name, p->name);
    copy_text(out->name, sizeof out->name, f->name);
    // A feature without an author of its own is credited to the package author. The links below
    // come from the package in either case.
    copy_text(out->author, sizeof out->author, f->author.empty() ? p->author : f->author);
    fill_links(out->author_links, &out->author_link_count, *p);
    copy_text(out->description, sizeof out->description, f->description);
    copy_text(out->source_name, sizeof out->source_name, p->source_name);
    copy_text(out->source_url, sizeof out->source_url, p->source_url);
    copy_text(out->group, sizeof out->group, f->group);
    // The first matching diagnostic supplies the status line. The rest can be read through the
    // diagnostic count and getter.
    for (const ModResolution::Diagnostic& d : s.validation.diagnostics)
        if (diagnostic_matches(d, p->id, f->id)) {
            out->has_error = 1;
            copy_text(out->status, sizeof out->status, d.message);
            break;
        }
    out->enabled = s.manager.feature_enabled(p->id, f->id) ? 1 : 0;
    // The status file lives in the game's folder, the one holding the mods.
    if (!out->has_error && out->enabled && !f->status_file.empty()) {
        fs::path root = s.manager.root();
        // A root with a trailing separator has an empty last part, and its parent is the same
        // folder. "game/mods/" first becomes "game/mods", so that the next parent_path gives
        // "game" and not the mods folder itself.
        if (!root.has_filename()) root = root.parent_path();
        copy_text(out->status, sizeof out->status, mod_feature_status_text(root.parent_path(), f->status_file));
    }
    // Adds to the zero left by the memset above, using the same feature match as
    // feature_option_at.
    for (const ModOption& o : p->options) out->option_count += o.feature_id == f->id ? 1 : 0;
    out->hidden = f->hidden ? 1 : 0;
    out->channel = (int)f->channel;
    out->quick = s.manager.quick_visible(p->id, f->id) ? 1 : 0;
    // Declared in the manifest, or seen from its plug-in in an earlier session.
    out->forces_vsync_off = f->vsync_off || mod_runtime_vsync_forced(p->id.c_str(), f->id.c_str()) ? 1 : 0;
    return 1;
}

int provider_feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                                OstrelLauncherCModOption* out)
{
    const ModPackage* p = selected(package_id);
    const ModOption* o = p && feature_id && out ? feature_option_at(*p, feature_id, index) : nullptr;
    if (!o) return 0;
    fill_option(out, *o, mod_runtime_state().manager.feature_option_value(p->id, feature_id, o->id),
                option_is_disabled(*p, *o));
    return 1;
}

int provider_feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id,
                                int index, OstrelLauncherCModChoice* out)
{
    const ModPackage* p = selected(package_id);
    if (!p || !feature_id || !option_id) return 0;
    // Both ids must match, so features in one package may share an option id and still have
    // different choices.
    for (const ModOption& o : p->options)
        if (o.feature_id == feature_id && o.id == option_id) return fill_choice(&o, index, out);
    return 0;
}

int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enabled)
{
    return feature_enable_impl(package_id, feature_id, enabled);
}

int provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value)
{
    return feature_set_option_impl(package_id, feature_id, option_id, value);
}

int provider_diagnostic_count(void*, const char* package_id, const char* feature_id)
{
    // The ids are turned into std::string for the comparison, which is undefined for a null
    // pointer.
    if (!package_id || !feature_id) return 0;
    int n = 0;
    for (const ModResolution::Diagnostic& d : mod_runtime_state().validation.diagnostics)
        n += diagnostic_matches(d, package_id, feature_id) ? 1 : 0;
    return n;
}

int provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                            OstrelLauncherCModDiagnostic* out)
{
    if (!package_id || !feature_id || !out || index < 0) return 0;
    for (const ModResolution::Diagnostic& d : mod_runtime_state().validation.diagnostics) {
        // Diagnostics of other features are skipped before the index is touched. If the first and
        // third match, index 1 yields the third.
        if (!diagnostic_matches(d, package_id, feature_id) || index-- != 0) continue;
        std::memset(out, 0, sizeof *out);
        out->severity = 2;
        copy_text(out->resource, sizeof out->resource, d.resource);
        copy_text(out->message, sizeof out->message, d.message);
        // Reports the opposite side of the pair. For a diagnostic between A/x and B/y, asking for
        // B/y returns A/x as the related feature.
        const bool primary = d.package_id == package_id && d.feature_id == feature_id;
        copy_text(out->related_package_id, sizeof out->related_package_id, primary ? d.other_package_id : d.package_id);
        copy_text(out->related_feature_id, sizeof out->related_feature_id, primary ? d.other_feature_id : d.feature_id);
        return 1;
    }
    return 0;
}

// Listed: the feature's own, not hidden, and its conditions hold under the
// current options; manifest order.
const ModResource* listed_resource_at(const ModPackage& p, const std::string& feature_id, int index)
{
    const ModPackageManager& m = mod_runtime_state().manager;
    // The index is tested last, so hidden or inactive resources take no number. Setting an option
    // can switch a condition and renumber the list.
    for (const ModResource& r : p.resources)
        if (r.feature_id == feature_id && !r.hidden && m.feature_resource_active(p.id, feature_id, r.id) &&
            index-- == 0)
            return &r;
    return nullptr;
}

int provider_feature_resource_count(void*, const char* package_id, const char* feature_id)
{
    const ModPackage* p = selected(package_id);
    if (!p || !feature_id) return 0;
    // Counts by asking for successive indexes until none is left, so the count and the getter
    // cannot disagree about what is listed.
    int n = 0;
    while (listed_resource_at(*p, feature_id, n)) ++n;
    return n;
}

int provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int index,
                                  OstrelLauncherCModResource* out)
{
    const ModPackage* p = selected(package_id);
    const ModResource* r = p && feature_id && out && index >= 0 ? listed_resource_at(*p, feature_id, index) : nullptr;
    if (!r) return 0;
    const fs::path path = mod_runtime_state().manager.feature_resource_path(p->id, feature_id, r->id);
    const std::string text = path.string();
    const bool directory = r->format == "directory" || r->format == "folder";
    std::error_code ec;
    // The error_code overloads make a failed file check count as not verified instead of throwing
    // through the C callback.
    bool verified = !path.empty() && (directory ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec));
    std::string status = path.empty() ? "Not selected" : verified ? "Selected" : "Selected path is missing";
    // A texture pack is only as good as its install check says.
    if (!r->texture_game_id.empty()) {
        // The verdict replaces both the flag and the status found above, even when no path is
        // selected.
        const std::pair<bool, std::string> verdict = texture_install_verdict(r->texture_game_id, text);
        verified = verdict.first;
        status = verdict.second;
    }
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, r->id);
    copy_text(out->label, sizeof out->label, r->label);
    copy_text(out->description, sizeof out->description, r->description);
    copy_text(out->path, sizeof out->path, text);
    copy_text(out->status, sizeof out->status, status);
    copy_text(out->file_patterns, sizeof out->file_patterns, r->file_patterns);
    copy_text(out->file_description, sizeof out->file_description, r->file_description);
    copy_text(out->format, sizeof out->format, r->format);
    out->required = r->required ? 1 : 0;
    out->verified = verified ? 1 : 0;
    return 1;
}

// A texture pack folder is checked before it is kept, and what is kept is
// the pack folder the check found; every earlier verdict is dropped.
int provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                       const char* resource_id, const char* path)
{
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    const std::string pid = package_id, fid = feature_id, rid = resource_id, given = path;
    return mutate([&](ModPackageManager& m, std::string* e) {
        std::string chosen = given;
        const ModPackage* p = m.selected_package(pid);
        if (p && !given.empty())
            for (const ModResource& r : p->resources) {
                if (r.feature_id != fid || r.id != rid || r.texture_game_id.empty()) continue;
                // Done before the replacements test, so old verdicts go even when the new folder
                // is then kept unchecked.
                texture_install_forget();
                // With replacements off, the given path is stored as it stands and no install
                // check runs.
                if (m.feature_option_value(pid, fid, "replacements") == "false") continue;
                char resolved[4096] = {};
                char message[1024] = {};
                // A refusal returns false from the step, so mutate reports the message and does
                // not write the state file; the path set earlier stays.
                if (!gpu_hd_textures_validate_install(given.c_str(), r.texture_game_id.c_str(), resolved,
                                                      sizeof resolved, message, sizeof message)) {
                    *e = message;
                    return false;
                }
                // The buffer starts empty, so when the check names no folder the player's own path
                // is kept.
                if (resolved[0]) chosen = resolved;
            }
        // The launcher's "Clear selection" sends no path: the default is in
        // force again.
        if (given.empty())
            return m.clear_feature_resource_path(pid, fid, rid, e);
        return m.set_feature_resource_path(pid, fid, rid, fs::path(chosen), e);
    });
}

int provider_feature_set_quick(void*, const char* package_id, const char* feature_id, int quick)
{
    if (!package_id || !feature_id) return 0;
    std::string error;
    // Goes straight to the manager instead of through mutate, so the ticket, the revision and the
    // validation stay as they are.
    if (!mod_runtime_state().manager.set_quick_visible(package_id, feature_id, quick != 0, &error)) {
        set_error(error);
        return 0;
    }
    return 1;
}

OstrelLauncherCModProvider make_table()
{
    OstrelLauncherCModProvider t;
    // Slots not assigned below stay null or zero, among them feature_set_quick, which is filled
    // when the table is handed out.
    std::memset(&t, 0, sizeof t);
    t.feature_count = provider_feature_count;
    t.feature_get = provider_feature_get;
    t.set_option = provider_set_option;
    t.feature_set_option = provider_feature_set_option;
    t.last_error = provider_error;
    t.package_count = provider_package_count;
    t.package_get = provider_package_get;
    t.option_get = provider_option_get;
    t.choice_get = provider_choice_get;
    t.version_count = provider_version_count;
    t.version_get = provider_version_get;
    t.install_archive = provider_install;
    t.remove_package = provider_remove;
    t.set_enabled = provider_enable;
    t.select_version = provider_select;
    t.commit = provider_commit;
    t.feature_option_get = provider_feature_option_get;
    t.feature_choice_get = provider_feature_choice_get;
    t.feature_enable_version = OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION;
    t.feature_enable = provider_feature_enable;
    t.diagnostic_count = provider_diagnostic_count;
    t.diagnostic_get = provider_diagnostic_get;
    t.commit_netplay = provider_commit_netplay;
    t.feature_resource_count = provider_feature_resource_count;
    t.feature_resource_get = provider_feature_resource_get;
    t.feature_resource_set_path = provider_feature_resource_set_path;
    // Imports stay off: every resource is a path the player chooses.
    t.feature_resource_import = nullptr;
    // The mod state is the main thread's: the plain commit stays there.
    // The progress commit runs on the launcher's worker only while the
    // launcher shows its progress modal and touches no other slot.
    t.commit_worker_safe = 0;
    t.commit_with_progress = provider_commit_with_progress;
    return t;
}

// One table serves the whole process, so the pointer given to the launcher stays valid, and later
// writes to the table show through it.
OstrelLauncherCModProvider s_table = make_table();

}  // namespace

// Gives the mod runtime the same transaction the callbacks here use, so changes made through it
// also drop the ticket, save and resolve again. Registering twice just stores the same function.
void launcher_mod_provider_register(void) { mod_runtime_set_change_transaction(mutate); }

// Can be called before or after the table is fetched, because fetching does not rebuild it.
void mod_runtime_set_hide_hidden_features(bool hide) { s_table.hide_hidden_features = hide ? 1 : 0; }

const OstrelLauncherCModProvider* mod_runtime_launcher_provider(void)
{
    launcher_mod_provider_register();
    s_table.feature_set_quick = provider_feature_set_quick;
    return &s_table;
}
