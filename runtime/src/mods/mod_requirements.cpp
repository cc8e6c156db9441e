// Cross-package feature requirements and the removal of an installed
// version. The effective selections are the stored ones with every
// [[requirement]] of an enabled feature met as far as possible: passes over
// the catalog repeat while one switched something on, so chains across
// packages resolve; each requirement is settled once per call. Nothing here
// changes the stored selections.
#include <set>
#include <system_error>
#include <tuple>

#include "mods/mod_archive.h"
#include "mods/mod_catalog.h"

namespace TarnwheelV4 {

std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* errors) const
{
    std::map<std::string, ModSelection> result = selections_;
    auto selection_of = [&](const std::string& id) {
        const auto it = result.find(id);
        return it == result.end() ? ModSelection() : it->second;
    };
    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& entry : packages_) {
            const std::string& pid = entry.first;
            const ModSelection ps = selection_of(pid);
            const ModPackage* p = find_selected(packages_, pid, ps);
            if (!p) continue;
            for (const ModFeatureRequirement& r : p->requirements) {
                const ModSelection current = selection_of(pid);
                const ModFeature* f = find_feature(*p, r.feature_id);
                if (!f || !is_feature_enabled(*p, current, *f) || !conditions_match(*p, current, r.feature_id, r.when))
                    continue;
                if (!seen.insert({pid, r.feature_id, r.package_id, r.required_feature_id}).second) continue;
                auto fail = [&](const std::string& why) {
                    const std::string message = pid + "/" + r.feature_id + " requires " + r.package_id + "/" +
                                                r.required_feature_id + ", but " + why;
                    if (errors) errors->push_back(message);
                    if (diagnostics)
                        diagnostics->push_back({message, "requirement:" + r.package_id + "/" + r.required_feature_id,
                                                pid, r.feature_id, r.package_id, r.required_feature_id});
                };
                if (!packages_.count(r.package_id)) {
                    fail("package " + r.package_id + " is not in this build's mod catalog");
                    continue;
                }
                ModSelection target_selection = selection_of(r.package_id);
                const ModPackage* t = find_selected(packages_, r.package_id, target_selection);
                if (!t) {
                    fail("the selected version of " + r.package_id + " is not installed");
                    continue;
                }
                if (!version_satisfies(t->version, r.version)) {
                    fail(r.package_id + " " + t->version + " does not satisfy " + r.version);
                    continue;
                }
                const ModFeature* tf = find_feature(*t, r.required_feature_id);
                if (!tf || tf->legacy) {
                    fail(r.package_id + " " + t->version + " has no feature " + r.required_feature_id);
                    continue;
                }
                if (is_feature_enabled(*t, target_selection, *tf)) continue;
                set_feature_selected(target_selection, r.required_feature_id, true);
                std::set<std::string> visiting;
                std::string why;
                if (!apply_feature_requirements(*t, target_selection, r.required_feature_id, visiting, &why)) {
                    fail(why);
                    continue;
                }
                result[r.package_id] = std::move(target_selection);
                if (implicit) implicit->push_back({r.package_id, r.required_feature_id, pid, r.feature_id});
                changed = true;
            }
        }
    }
    return result;
}

std::vector<ModResolution::ImplicitFeature> ModPackageManager::implicit_features() const
{
    std::vector<ModResolution::ImplicitFeature> out;
    effective_selections(&out, nullptr, nullptr);
    return out;
}

bool ModPackageManager::feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const
{
    if (feature_enabled(package_id, feature_id)) return false;
    for (const ModResolution::ImplicitFeature& f : implicit_features())
        if (f.package_id == package_id && f.feature_id == feature_id) return true;
    return false;
}

bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error)
{
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
    auto effective_of = [&](const std::string& pid) {
        const auto it = effective.find(pid);
        return it == effective.end() ? ModSelection() : it->second;
    };
    const ModSelection current = effective_of(id);
    const ModPackage* in_force = find_selected(packages_, id, current);
    if (in_force && in_force->version == version && has_enabled_feature(*in_force, current)) {
        for (const ModResolution::ImplicitFeature& f : implicit)
            if (f.package_id == id) {
                set_error(error, "cannot remove a version required by " + f.required_by_package_id + "/" +
                                     f.required_by_feature_id);
                return false;
            }
        set_error(error, "cannot remove an active package version");
        return false;
    }
    for (const auto& entry : packages_) {
        if (entry.first == id) continue;
        const ModSelection s = effective_of(entry.first);
        const ModPackage* p = find_selected(packages_, entry.first, s);
        if (!p || !has_enabled_feature(*p, s)) continue;
        for (const ModRequirement& d : p->dependencies)
            if (d.id == id && version_satisfies(version, d.version)) {
                set_error(error, "cannot remove a version required by " + entry.first);
                return false;
            }
    }
    const auto pkg = packages_.find(id);
    if (pkg == packages_.end() || !pkg->second.count(version)) {
        set_error(error, "package version is not installed");
        return false;
    }
    const ModPackage& victim = pkg->second.at(version);
    if (victim.origin == ModPackageOrigin::Bundled) {
        set_error(error, "cannot remove a bundled package; it ships with the game");
        return false;
    }
    std::error_code ec;
    if (victim.root.empty()) ec = std::make_error_code(std::errc::invalid_argument);
    else std::filesystem::remove_all(victim.root, ec);
    if (ec) {
        set_error(error, "cannot remove package version: " + ec.message());
        return false;
    }
    pkg->second.erase(version);
    if (pkg->second.empty()) packages_.erase(pkg);
    return true;
}

}  // namespace TarnwheelV4
