// Resolution runs in phases: effective selections, active packages, their
// checks, dependency order, contributions, merge, fingerprint. A phase that
// needs earlier results does not start after an error, but each phase
// reports every problem it finds. A failed plan keeps only its errors,
// diagnostics and implicit features, never anything that could be applied.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "host/host_user_file.h"
#include "mods/mod_archive.h"
#include "mods/mod_canonical.h"
#include "mods/mod_catalog.h"
#include "mods/mod_media.h"
#include "mods/mod_overlap.h"
#include "mods/mod_patch_encoding.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resolvers.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

// A package matches when one of its targets fits: targets are alternatives, the fields inside one
// target must all hold. A game id of "*" and an empty digest accept anything, so a target with
// only "*" fits every image, while a package with no targets fits none. The reason is written only
// for a target that passed the game, executable and disc checks and then failed on a disc file.
bool target_matches(const ModPackage& package, const std::string& game, const std::string& exe,
                    const std::string& disc, const std::map<std::string, std::string>& disc_files,
                    std::string* reason)
{
    for (const ModTarget& t : package.targets) {
        if (t.game_id != "*" && t.game_id != game)
            continue;
        if (!t.exe_sha256.empty() && t.exe_sha256 != exe)
            continue;
        if (!t.disc_sha256.empty() && t.disc_sha256 != disc)
            continue;
        bool all = true;
        for (const auto& [path, digest] : t.disc_files) {
            auto it = disc_files.find(path);
            if (it != disc_files.end() && it->second == digest)
                continue;
            // Only the first differing file is kept as the reason, even across several targets. It
            // may be set although a later target matches, so it means something only when the
            // result is false.
            if (reason && reason->empty())
                *reason = path + " differs; expected SHA-256 " + digest + "; found " +
                          (it == disc_files.end() || it->second.empty() ? std::string("missing or unreadable file")
                                                                        : it->second);
            all = false;
            break;
        }
        if (all)
            return true;
    }
    return false;
}

// An absent predicate holds. A value that does not parse as a canonical integer fails whatever the
// operator, so NotEqual does not hold for unreadable text either.
bool integer_predicate_matches(const ModPackage& package, const ModSelection& selection,
                               const std::string& feature_id, const ModIntegerPredicate& predicate)
{
    if (!predicate.present)
        return true;
    int64_t x = 0;
    if (!parse_canonical_int64(effective_option_value(package, selection, feature_id, predicate.option), x))
        return false;
    const int64_t v = predicate.value;
    switch (predicate.op) {
    case ModIntegerPredicateOp::Equal: return x == v;
    case ModIntegerPredicateOp::NotEqual: return x != v;
    case ModIntegerPredicateOp::Less: return x < v;
    case ModIntegerPredicateOp::LessEqual: return x <= v;
    case ModIntegerPredicateOp::Greater: return x > v;
    case ModIntegerPredicateOp::GreaterEqual: return x >= v;
    }
    return false;
}

// A package that is not active or a feature it does not have counts as off. A predicate asking for
// enabled == false therefore holds when the other package is missing, and one asking for true does
// not.
bool feature_predicate_matches(const ModOverlay::FeaturePredicate& predicate,
                               const std::map<std::string, const ModPackage*>& active_packages,
                               const std::map<std::string, ModSelection>& selections)
{
    if (!predicate.present)
        return true;
    bool on = false;
    auto it = active_packages.find(predicate.package_id);
    if (it != active_packages.end())
        if (const ModFeature* f = find_feature(*it->second, predicate.feature_id)) {
            auto sel = selections.find(predicate.package_id);
            on = is_feature_enabled(*it->second, sel == selections.end() ? ModSelection{} : sel->second, *f);
        }
    return on == predicate.enabled;
}

namespace {

// The launcher asks for a status on every refresh: each refusal is said
// once, not once a frame.
void report_status_refusal(const std::string& why)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (said.insert(why).second)
        std::fprintf(stderr, "tarnwheel: mod status file ignored: %s\n", why.c_str());
}

}  // namespace

// Gives the first line of the status file, at most 255 bytes and never ending inside a UTF-8
// character. A file that cannot be used gives an empty string, the same as an empty file.
std::string mod_feature_status_text(const fs::path& exe_dir, const std::string& status_file)
{
    const fs::path relative = relative_status_file(status_file);
    if (relative.empty())
        return {};
    // The real location is compared, with links resolved, so a link inside the folder that points
    // out of it is turned away. A file that does not exist ends here too, without a message.
    const fs::path path = canonical_contained_path(exe_dir, exe_dir / relative);
    if (path.empty())
        return {};
    // Opened without waiting and checked once open: a pipe in the file's
    // place must not stall the launcher's frame. Only the first 256 bytes
    // are read, so any size will do.
    uint64_t size = 0;
    HostUserFile result = HostUserFile::Refused;
    std::string why;
    const int fd = host_user_file_open(path.c_str(), UINT64_MAX, &size, &result, why);
    char buf[256];
    size_t n = 0;
    bool bad = fd < 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full
    // or the file ends. A signal that interrupts the call is not an error and the read is tried
    // again.
    while (!bad && n < sizeof buf) {
        const ssize_t got = ::read(fd, buf + n, sizeof buf - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = path.string() + " cannot be read (" + std::strerror(errno) + ")";
            result = HostUserFile::Refused;
            bad = true;
        }
        if (got <= 0)
            break;
        n += size_t(got);
    }
    if (fd >= 0)
        ::close(fd);
    if (bad) {
        // Only a refusal is worth a message; any other result of a failed open gives an empty
        // status in silence.
        if (result == HostUserFile::Refused)
            report_status_refusal(why);
        return {};
    }
    std::string line(buf, n);
    // Cutting at the line feed comes before the length check, so a long file with a short first
    // line is not shortened further. "Ready\r\nmore" becomes "Ready\r" here and "Ready" once the
    // carriage return is dropped below.
    if (const size_t lf = line.find('\n'); lf != std::string::npos)
        line.resize(lf);
    if (line.size() > 255) {
        size_t cut = 255;
        // Steps back over UTF-8 continuation bytes (10xxxxxx) so that the cut falls on the start
        // of a character. With a three-byte character at bytes 254 to 256, byte 255 is a
        // continuation byte, cut moves to 254 and the whole character goes. If byte 255 starts a
        // character, the first 255 bytes stay.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.resize(cut);
    } else if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

namespace {

// Marks for the depth-first walk in resolve. None must stay zero: the walk reads its map with
// operator[], which creates a missing entry as zero.
enum class Visit { None = 0, Active = 1, Done = 2 };

// Resources already loaded, keyed by feature id and resource id. The key has no package id, so one
// cache may serve only one package; resolve makes a new one for each.
struct ResourceCache {
    std::map<std::pair<std::string, std::string>, ModBytes> entries;
};

bool feature_on(const ModPackage& p, const ModSelection& s, const std::string& feature_id)
{
    const ModFeature* f = find_feature(p, feature_id);
    return f && is_feature_enabled(p, s, *f);
}

// On success the bytes are also cached, so a resource used by several overlays and listed as a
// resource itself is loaded once. Failures are not cached. An unknown resource returns false and
// leaves why untouched, which the overlay step relies on to supply its own text.
bool load_resource(const ModPackage& p, const ModSelection& s, const std::string& feature_id,
                   const std::string& resource_id, ResourceCache& cache, ModBytes& out, std::string& why)
{
    auto key = std::make_pair(feature_id, resource_id);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
        out = it->second;
        return true;
    }
    const ModResource* r = find_resource(p, feature_id, resource_id);
    if (!r)
        return false;
    const fs::path path = effective_resource_path(p, s, feature_id, resource_id, {});
    if (!load_mod_media(path, r->format, r->size, r->sha256, out, &why))
        return false;
    cache.entries[key] = out;
    return true;
}

// Keeps the accepted items and sorts them by their order field. The sort is stable, so equal
// orders stay in the package's own sequence: A, B, C with orders 5, 1, 5 come out as B, A, C. The
// pointers refer into items, which must outlive the result and not be changed meanwhile. Callers
// name T explicitly because it cannot be deduced from a lambda.
template <typename T>
std::vector<const T*> candidates_by_order(const std::vector<T>& items, const std::function<bool(const T&)>& keep)
{
    std::vector<const T*> out;
    for (const T& item : items)
        if (keep(item))
            out.push_back(&item);
    std::stable_sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->order < b->order; });
    return out;
}

}  // namespace

// Builds the whole plan without changing the manager. Callers must look at ok before using it.
// With defer_prepared_resources set, packages that have a prepare step leave out their resources
// and the overlays cut from them, so a plan can be made before those files exist.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool defer_prepared_resources,
                                         const std::map<std::string, std::string>& disc_files) const
{
    ModResolution plan;
    const std::map<std::string, ModSelection> effective =
        effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);
    auto selection_of = [&](const std::string& id) {
        auto it = effective.find(id);
        return it == effective.end() ? ModSelection{} : it->second;
    };

    // Active packages by id: installed, with at least one feature on, and fitting this game. The
    // later phases look packages up only here, and the sorted keys give the same walk on every
    // run.
    std::map<std::string, const ModPackage*> active;
    for (const auto& [id, versions] : packages_) {
        (void)versions;
        const ModSelection selection = selection_of(id);
        const ModPackage* package = find_selected(packages_, id, selection);
        // A missing package is an error only if a selection names it; with no selection there is
        // nothing to miss.
        if (!package) {
            if (effective.count(id))
                plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // A package with every feature off is dropped before the target check, so having it
        // installed for another game raises no error.
        if (!has_enabled_feature(*package, selection))
            continue;
        std::string reason;
        if (target_matches(*package, game_id, exe_sha256, disc_sha256, disc_files, &reason))
            active[id] = package;
        else
            plan.errors.push_back("package does not target this game/image: " + id +
                                  (reason.empty() ? std::string() : " (" + reason + ")"));
    }

    for (const auto& [id, package] : active) {
        // A dependency must be active, not just installed. One that was refused above for its
        // target is reported again here through each package that needs it.
        for (const ModRequirement& dep : package->dependencies) {
            auto it = active.find(dep.id);
            if (it == active.end())
                plan.errors.push_back(id + " requires enabled package " + dep.id);
            else if (!version_satisfies(it->second->version, dep.version))
                plan.errors.push_back(id + " requires " + dep.id + " " + dep.version);
        }
        // Only the package that declares the conflict reports it, so a pair where both declare it
        // gives two messages.
        for (const std::string& c : package->conflicts)
            if (active.count(c))
                plan.errors.push_back(id + " conflicts with " + c);
        const ModSelection selection = selection_of(id);
        std::string failing, reason;
        if (!package_constraints_satisfied(*package, selection, &failing, &reason))
            plan.errors.push_back(id + "/" + failing + ": " + reason);
        // Only values stored for features that are on are checked; a bad value left in a
        // switched-off feature does not block the plan, and an option with no stored value is no
        // error. The legacy feature keeps its values directly in the selection, the others under
        // their feature id.
        if (auto sel = effective.find(id); sel != effective.end()) {
            for (const ModOption& o : package->options) {
                const ModFeature* f = find_feature(*package, o.feature_id);
                if (!f || !is_feature_enabled(*package, sel->second, *f))
                    continue;
                const std::map<std::string, std::string>* values = nullptr;
                if (f->legacy)
                    values = &sel->second.values;
                else if (auto fs = sel->second.features.find(f->id); fs != sel->second.features.end())
                    values = &fs->second.values;
                if (!values)
                    continue;
                auto v = values->find(o.id);
                if (v != values->end() && !valid_option_value(o, v->second))
                    plan.errors.push_back(id + "/" + o.feature_id + ": invalid value for " + o.id);
            }
        }
        // rfind with position 0 is a prefix test, and substr(8) removes the eight characters of
        // "builtin:", so "builtin:foo" is looked up as "foo". The contribution phase cuts the name
        // the same way.
        if (package->resolver.rfind("builtin:", 0) == 0 && !mod_find_builtin_resolver(package->resolver.substr(8)))
            plan.errors.push_back(id + ": built-in resolver is unavailable: " + package->resolver.substr(8));
    }

    std::map<std::string, Visit> visit;
    // Depth-first walk that appends a package after its dependencies. If A requires C and B, the
    // result is B, C, A.
    std::function<void(const std::string&)> visit_package = [&](const std::string& id) {
        Visit& state = visit[id];
        if (state == Visit::Done)
            return;
        // Still Active means the walk has come back to a package whose dependencies it is
        // visiting. With A requiring B and B requiring A, the second visit of A reports the cycle,
        // and the return ends the recursion.
        if (state == Visit::Active) {
            plan.errors.push_back("dependency cycle includes " + id);
            return;
        }
        state = Visit::Active;
        const ModPackage* package = active.at(id);
        std::vector<std::string> deps;
        // Dependencies that are not active were reported above and are skipped, which also keeps
        // active.at from throwing.
        for (const ModRequirement& dep : package->dependencies)
            if (active.count(dep.id))
                deps.push_back(dep.id);
        // Sorted so that the order in which a package lists its dependencies does not alter the
        // plan, and with it the fingerprint.
        std::sort(deps.begin(), deps.end());
        for (const std::string& d : deps)
            visit_package(d);
        visit[id] = Visit::Done;
        plan.ordered.push_back(package);
    };
    for (const auto& entry : active)
        visit_package(entry.first);

    // Contributions read files and call resolvers, which makes sense only for a complete and
    // ordered set, so every earlier error ends the work here.
    if (!plan.errors.empty()) {
        plan.ordered.clear();
        return plan;
    }

    // Packages contribute in dependency order, so what a dependency adds stands ahead of what its
    // dependents add.
    for (const ModPackage* package : plan.ordered) {
        const ModPackage& p = *package;
        const ModSelection selection = selection_of(p.id);
        ResourceCache cache;
        auto feature_ok = [&](const std::string& feature_id, const ModConditions& when) {
            return feature_on(p, selection, feature_id) && conditions_match(p, selection, feature_id, when);
        };
        if (p.resolver == "declarative") {
            for (const ModDerivedDisc& d : p.derived_discs) {
                // Derived discs are taken only from a package whose first feature is the legacy
                // one and is on; their conditions are checked under the feature id "legacy".
                if (p.features.empty() || !p.features.front().legacy ||
                    !is_feature_enabled(p, selection, p.features.front()) ||
                    !conditions_match(p, selection, "legacy", d.when))
                    continue;
                plan.derived_discs.push_back(
                    {d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, p.id});
            }
            // A patch needs three things: its feature on, its conditions met and its integer
            // predicate true.
            for (const ModPatch* patch : candidates_by_order<ModPatch>(p.patches, [&](const ModPatch& x) {
                     return feature_ok(x.feature_id, x.when) &&
                            integer_predicate_matches(p, selection, x.feature_id, x.when_integer);
                 }))
                mod_patch_to_write(p, selection, *patch, plan.writes, plan.errors);
        } else {
            const ModBuiltinResolver* resolver = mod_find_builtin_resolver(p.resolver.substr(8));
            ModBuiltinResolverContext context{&active, &effective};
            // The resolver appends straight to the plan's writes and errors, and is given all
            // active packages and selections so that it can take other packages into account.
            const bool ok = resolver && (*resolver)(p, selection, context, plan.writes, plan.errors);
            // A resolver may fail without saying why. The general message makes sure that the plan
            // still fails, and is left out when any error is already there.
            if (!ok && plan.errors.empty())
                plan.errors.push_back(p.id + ": built-in resolver failed");
        }
        // Overlays are collected whichever resolver the package uses. When prepared resources are
        // deferred, only those cut from a resource are held back; overlays with a file of their
        // own still go in.
        for (const ModOverlay* o : candidates_by_order<ModOverlay>(p.overlays, [&](const ModOverlay& x) {
                 return (!defer_prepared_resources || p.prepare.empty() || x.resource_id.empty()) &&
                        feature_ok(x.feature_id, x.when) &&
                        feature_predicate_matches(x.when_feature, active, effective);
             })) {
            const std::string subject = p.id + "/" + o->feature_id + ": ";
            std::vector<uint8_t> payload;
            std::string why;
            bool loaded = false;
            if (o->resource_id.empty()) {
                loaded = read_file(o->file, payload, &why);
            } else {
                ModBytes bytes;
                // The offset is compared first so that the unsigned subtraction cannot wrap. For a
                // resource of 100 bytes, an overlay at offset 96 with size 8 passes the first
                // test, but only 4 bytes remain and it is refused.
                if (load_resource(p, selection, o->feature_id, o->resource_id, cache, bytes, why) &&
                    o->resource_offset <= bytes->size() && bytes->size() - o->resource_offset >= o->size) {
                    payload.assign(bytes->begin() + static_cast<std::ptrdiff_t>(o->resource_offset),
                                   bytes->begin() + static_cast<std::ptrdiff_t>(o->resource_offset + o->size));
                    loaded = true;
                } else if (why.empty()) {
                    // No text so far means that the resource is unknown or the range does not fit;
                    // a failed load has normally set its own.
                    why = "overlay resource is unavailable or out of bounds";
                }
            }
            if (!loaded) {
                plan.errors.push_back(subject + why);
                continue;
            }
            // Size and digest are checked on every resolve and for both sources, so a payload that
            // no longer agrees with the package's description is reported and not applied.
            if (payload.size() != o->size || mod_sha256_hex(payload.data(), payload.size()) != o->sha256) {
                plan.errors.push_back(subject + "overlay payload changed after installation");
                continue;
            }
            plan.overlays.push_back(
                {o->target, o->location, std::move(payload), o->sha256, o->expected_sha256, p.id, o->feature_id});
        }
        for (const ModPlugin* x : candidates_by_order<ModPlugin>(
                 p.plugins, [&](const ModPlugin& y) { return feature_ok(y.feature_id, y.when); })) {
            // The package only names a plug-in; the code must already be registered in the program
            // under that id.
            if (!mod_plugin_registered(x->id.c_str())) {
                plan.errors.push_back(p.id + "/" + x->feature_id + ": trusted plugin is unavailable: " + x->id);
                continue;
            }
            plan.plugins.push_back({x->id, p.id, x->feature_id, x->netplay_local_view, x->netplay_input,
                                    x->netplay_host_output, x->netplay_host_only});
        }
        for (const ModResource& r : p.resources) {
            if (r.input_only || (defer_prepared_resources && !p.prepare.empty()) || !feature_ok(r.feature_id, r.when))
                continue;
            const fs::path path = effective_resource_path(p, selection, r.feature_id, r.id,
                                                          generated_resource_default(p.id, r.feature_id, r.id));
            // An optional resource without a path is simply left out; only a required one makes
            // the plan fail.
            if (path.empty()) {
                if (r.required)
                    plan.errors.push_back(p.id + "/" + r.feature_id + ": required resource not selected: " + r.id);
                continue;
            }
            ModResolution::Resource out{p.id, r.feature_id, r.id, path, r.format, r.sha256, nullptr};
            // A resource with a digest is loaded and its bytes go into the plan. One without a
            // digest is passed on by path alone, and its bytes stay null.
            if (!r.sha256.empty()) {
                std::string why;
                if (!load_resource(p, selection, r.feature_id, r.id, cache, out.bytes, why)) {
                    plan.errors.push_back(p.id + "/" + r.feature_id + ": " + r.id + ": " + why);
                    continue;
                }
            }
            plan.resources.push_back(std::move(out));
        }
    }

    // At most one derived disc can be in force. Entries are counted, not packages, so two from the
    // same package also fail.
    if (plan.derived_discs.size() > 1) {
        std::string ids;
        for (const auto& d : plan.derived_discs)
            ids += (ids.empty() ? "" : ", ") + d.package_id;
        plan.errors.push_back("more than one derived-disc provider is active: " + ids);
    }
    // Runs even after errors in the contributions, so that one resolve can report both kinds, and
    // before the fingerprint, which must describe the merged result.
    merge_plan_contributions(plan);

    if (plan.errors.empty()) {
        // The fingerprint covers the package order, selections, all contributions and the disc
        // digest, so plans that differ in any of these are described by different input.
        plan.fingerprint = fingerprint_text(canonical_resolution(plan.ordered, effective, plan.writes, plan.overlays,
                                                                 plan.derived_discs, plan.plugins, plan.resources,
                                                                 disc_sha256));
        plan.selections = effective;
        plan.ok = true;
    } else {
        // The fingerprint and selections are not set on this path, so only the lists need
        // clearing.
        plan.ordered.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
    }
    return plan;
}

}  // namespace TarnwheelV4
