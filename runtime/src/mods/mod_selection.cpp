// Selections: whether a feature is on and which value an option has, and
// every change to them, checked against the manifest and the package's own
// constraints. A feature change works on a copy of the package's selection
// that is committed only when every constraint then holds: enabling a
// feature first switches on what its requires_feature constraints name,
// disabling one (or changing an option) switches off what no longer holds.
#include "mods/mod_catalog.h"
#include "mods/mod_archive.h"

namespace TarnwheelV4 {

// Resolves each feature and option as a stored choice laid over the manifest's default, and
// changes those choices through the package manager. A legacy feature keeps its state directly in
// the selection, while others have an entry in its features map; the lookup here returns null for
// legacy, unknown and never-touched features, which sends readers on to the default. Feature
// setters edit a copy, settle the requirements, check every constraint and only then store it.
// Apart from set_quick_visible, the setters change memory only and do not call save_state.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id)
{
    const ModFeature* f = find_feature(package, feature_id);
    if (!f || f->legacy) return nullptr;
    const auto it = selection.features.find(feature_id);
    return it == selection.features.end() ? nullptr : &it->second;
}

bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature)
{
    if (feature.legacy) return selection.enabled;
    const ModFeatureSelection* s = find_feature_selection(package, selection, feature.id);
    // An entry can exist merely because set_feature_option stored a value in it. has_enabled tells
    // an explicit choice from that case, in which the manifest's default still applies.
    if (s && s->has_enabled) return s->enabled;
    return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection)
{
    for (const ModFeature& f : package.features)
        if (is_feature_enabled(package, selection, f)) return true;
    return false;
}

// Looks for a stored value first and then for the manifest's default. An option the manifest does
// not know and the selection does not hold gives an empty string.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id)
{
    const ModFeature* f = find_feature(package, feature_id);
    if (f && f->legacy) {
        const auto it = selection.values.find(option_id);
        if (it != selection.values.end()) return it->second;
    } else if (const ModFeatureSelection* s = find_feature_selection(package, selection, feature_id)) {
        const auto it = s->values.find(option_id);
        if (it != s->values.end()) return it->second;
    }
    const ModOption* o = find_option(package, feature_id, option_id);
    return o ? o->default_value : std::string();
}

// Every pair must match, so an empty set of conditions is true. Defaults count as values here, and
// whether the feature itself is on is not asked.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions)
{
    for (const auto& [option, value] : conditions)
        if (effective_option_value(package, selection, feature_id, option) != value) return false;
    return true;
}

void set_feature_selected(ModSelection& selection, const std::string& feature_id, bool enabled)
{
    ModFeatureSelection& f = selection.features[feature_id];
    f.enabled = enabled;
    // Marks the choice as explicit; without it is_feature_enabled would ignore the flag and fall
    // back to the default.
    f.has_enabled = true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* reason)
{
    auto on = [&](const std::string& id) {
        const ModFeature* f = find_feature(package, id);
        return f && is_feature_enabled(package, selection, *f);
    };
    // A constraint binds only while the feature that declares it is on, so rules of disabled
    // features never block a change.
    if (!on(constraint.feature_id)) return true;
    if (constraint.kind == ModConstraintKind::OrderedInteger)
        return constraint_satisfied(
            package, constraint,
            [&](const std::string& option) {
                return effective_option_value(package, selection, constraint.feature_id, option);
            },
            reason);
    if (constraint.kind != ModConstraintKind::RequiresFeature) {
        if (reason) *reason = "unsupported constraint kind";
        return false;
    }
    const ModFeature* required = find_feature(package, constraint.required_feature_id);
    const std::string label = required && !required->name.empty() ? required->name : constraint.required_feature_id;
    if (!on(constraint.required_feature_id)) {
        if (reason) *reason = "requires " + label + " to be enabled";
        return false;
    }
    // Without a named option, the required feature being on is enough. With one, its effective
    // value must also match, whether it was stored or comes from the default.
    if (constraint.required_option_id.empty()) return true;
    if (effective_option_value(package, selection, constraint.required_feature_id, constraint.required_option_id) ==
        constraint.required_value)
        return true;
    if (reason) {
        const ModOption* o = find_option(package, constraint.required_feature_id, constraint.required_option_id);
        const std::string option = o && !o->label.empty() ? o->label : constraint.required_option_id;
        *reason = "requires " + label + " " + option + " = " + constraint.required_value;
    }
    return false;
}

// Stops at the first violated constraint in manifest order and reports that one only. Both output
// strings are optional and stay untouched when everything holds.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature_id, std::string* reason)
{
    for (const ModConstraint& c : package.constraints) {
        std::string why;
        if (runtime_constraint_satisfied(package, selection, c, &why)) continue;
        if (failing_feature_id) *failing_feature_id = c.feature_id;
        if (reason) *reason = why;
        return false;
    }
    return true;
}

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error)
{
    // visiting holds the features on the current recursion path. If A requires B and B requires A,
    // the second visit to A returns true and ends the loop. Each exit erases its entry again, so a
    // feature reached along two separate paths is processed both times.
    if (!visiting.insert(feature_id).second) return true;
    for (const ModConstraint& c : package.constraints) {
        if (c.kind != ModConstraintKind::RequiresFeature || c.feature_id != feature_id) continue;
        const ModFeature* required = find_feature(package, c.required_feature_id);
        if (!required || required->legacy) {
            visiting.erase(feature_id);
            set_error(error, feature_id + ": has an invalid feature requirement");
            return false;
        }
        set_feature_selected(selection, c.required_feature_id, true);
        // If two requirements want different values for the same option, the later write wins
        // here. The constraint check in set_feature_enabled then finds the other one violated and
        // refuses the change.
        if (!c.required_option_id.empty())
            selection.features[c.required_feature_id].values[c.required_option_id] = c.required_value;
        // A failure further down leaves the selection partly changed, so the caller must pass a
        // copy it can throw away.
        if (!apply_feature_requirements(package, selection, c.required_feature_id, visiting, error)) {
            visiting.erase(feature_id);
            return false;
        }
    }
    visiting.erase(feature_id);
    return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection)
{
    // Repeats until a pass changes nothing, because switching one feature off can break a
    // constraint already passed. If A requires B and B requires C, listed in that order, and C
    // goes off, the first pass drops B, the second drops A and the third ends the loop. Features
    // are only ever switched off here, so it must end.
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& c : package.constraints) {
            // Ordered-integer constraints are not resolved by switching features off; a violated
            // one is left for the caller's final check to refuse.
            if (c.kind != ModConstraintKind::RequiresFeature) continue;
            const ModFeature* f = find_feature(package, c.feature_id);
            if (!f || f->legacy || !is_feature_enabled(package, selection, *f)) continue;
            if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
            set_feature_selected(selection, c.feature_id, false);
            changed = true;
        }
    }
}

bool ModPackageManager::set_enabled(const std::string& id, bool enabled, std::string* error)
{
    // Tested apart from selected_package so that an unknown package and a missing version give
    // different messages.
    if (!packages_.count(id)) {
        set_error(error, "package is not installed");
        return false;
    }
    const ModPackage* p = selected_package(id);
    if (!p) {
        set_error(error, "package/version is not installed");
        return false;
    }
    // A package with exactly one feature, marked legacy, is switched as a whole. For others this
    // flag would have no effect, since is_feature_enabled reads it for legacy features only.
    if (!(p->features.size() == 1 && p->features[0].legacy)) {
        set_error(error, "feature-style packages must be enabled per feature");
        return false;
    }
    selections_[id].enabled = enabled;
    return true;
}

bool ModPackageManager::select_version(const std::string& id, const std::string& version, std::string* error)
{
    const auto it = packages_.find(id);
    if (it == packages_.end() || !it->second.count(version)) {
        set_error(error, "package version is not installed");
        return false;
    }
    // Only the version changes. Stored flags and option values stay as they were and are not
    // checked against the newly chosen version here.
    selections_[id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& id, const std::string& option_id, const std::string& value,
                                   std::string* error)
{
    const ModPackage* p = selected_package(id);
    if (!p) {
        set_error(error, "package/version is not installed");
        return false;
    }
    if (!(p->features.size() == 1 && p->features[0].legacy)) {
        set_error(error, "feature-style package options must name a feature");
        return false;
    }
    // The options of a legacy package are filed under the fixed feature id "legacy", so the caller
    // names only the option.
    const ModOption* o = find_option(*p, "legacy", option_id);
    if (!o) {
        set_error(error, "unknown package option");
        return false;
    }
    if (!valid_option_value(*o, value)) {
        set_error(error, "invalid option value");
        return false;
    }
    selections_[id].values[option_id] = value;
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id,
                                            bool enabled, std::string* error)
{
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    if (!f || f->legacy) {
        set_error(error, "unknown package feature");
        return false;
    }
    ModSelection copy = selections_[package_id];
    if (enabled) {
        std::set<std::string> visiting;
        if (!apply_feature_requirements(*p, copy, feature_id, visiting, error)) return false;
    }
    // Done after the requirements, and for both directions. When disabling, it must come before
    // the cascade, which looks at the state already changed.
    set_feature_selected(copy, feature_id, enabled);
    // Runs only when disabling. If enabling a feature forces an option to a value that breaks
    // another enabled feature's requirement, the request is refused and the other feature stays
    // on.
    if (!enabled) cascade_unsatisfied_feature_requirements(*p, copy);
    std::string failing, reason;
    if (!package_constraints_satisfied(*p, copy, &failing, &reason)) {
        // The violated constraint may belong to a feature other than the one being changed, so the
        // message names that feature when it is known.
        set_error(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + reason);
        return false;
    }
    selections_[package_id] = std::move(copy);
    return true;
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error)
{
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    const ModOption* o = f && !f->legacy ? find_option(*p, feature_id, option_id) : nullptr;
    if (!o) {
        set_error(error, "unknown feature option");
        return false;
    }
    if (!valid_option_value(*o, value)) {
        set_error(error, "invalid feature option value");
        return false;
    }
    ModSelection copy = selections_[package_id];
    // Stores the value without touching has_enabled, so setting an option does not switch its
    // feature on or off.
    copy.features[feature_id].values[option_id] = value;
    // Features that required the old value go off before the check. If X requires this option to
    // be "fast" and it becomes "slow", X is disabled and the change succeeds; a broken integer
    // order still refuses it.
    cascade_unsatisfied_feature_requirements(*p, copy);
    std::string failing, reason;
    if (!package_constraints_satisfied(*p, copy, &failing, &reason)) {
        set_error(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + reason);
        return false;
    }
    selections_[package_id] = std::move(copy);
    return true;
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const
{
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    if (!f) return false;
    const auto it = selections_.find(package_id);
    // Uses find because operator[] would insert an entry and is not available in a const method. A
    // package without a stored selection is read through an empty one, which yields the manifest's
    // defaults.
    return is_feature_enabled(*p, it == selections_.end() ? ModSelection() : it->second, *f);
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const
{
    const ModPackage* p = selected_package(package_id);
    if (!p) return {};
    const auto it = selections_.find(package_id);
    return effective_option_value(*p, it == selections_.end() ? ModSelection() : it->second, feature_id, option_id);
}

bool ModPackageManager::quick_visible(const std::string& package_id, const std::string& feature_id) const
{
    // A stored choice takes precedence over the manifest's quick flag. It is read before the
    // feature is looked up, so it answers even when the feature is not in the selected version.
    const auto it = quick_visibility_.find(package_id + "/" + feature_id);
    if (it != quick_visibility_.end()) return it->second;
    const ModFeature* f = selected_feature(package_id, feature_id);
    return f && f->quick;
}

bool ModPackageManager::set_quick_visible(const std::string& package_id, const std::string& feature_id,
                                          bool visible, std::string* error)
{
    if (!selected_feature(package_id, feature_id)) {
        set_error(error, "unknown feature: " + package_id + "/" + feature_id);
        return false;
    }
    const std::map<std::string, bool> before = quick_visibility_;
    quick_visibility_[package_id + "/" + feature_id] = visible;
    // If saving fails the previous map is put back, so memory does not show a change that was
    // reported as failed.
    if (!save_state(error)) {
        quick_visibility_ = before;
        return false;
    }
    return true;
}

std::vector<std::string> ModPackageManager::dormant_selections() const
{
    std::vector<std::string> out;
    // Lists selections whose package id is not installed at all. A package that is present but
    // lacks the selected version does not appear.
    for (const auto& kv : selections_)
        if (!packages_.count(kv.first)) out.push_back(kv.first);
    return out;
}

}  // namespace TarnwheelV4
