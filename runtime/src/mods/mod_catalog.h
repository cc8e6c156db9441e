/*
 * Keeps the packages found on disk together with the user's selections and turns the two into a
 * plan that the commit code can install. Startup sets the root, scans, then loads the saved
 * selections; a commit later prepares resources and resolves, so a plan reflects the catalog and
 * selections held at that moment. The free functions after the class work on the package, catalog
 * or selection passed to them and cannot reach the manager's private state, which is why a trial
 * selection can be judged as well as the stored one.
 */
#pragma once
// The mods root on disk and the user's choices over it. Layout under the
// root: bundled/ID/VERSION and installed/ID/VERSION hold one package
// version each (an installed version replaces a shipped one of the same id
// and version), .staging/install-N is one install in progress, and
// state.toml keeps the selections. An older packages/ tree is moved into
// installed/ by the next scan.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_plan.h"

namespace TarnwheelV4 {

using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// The data members are held by value and there is no mutex among them, so calls from several
// threads need ordering from outside. A copy carries its own selections: the portable fingerprint
// in the commit code prepares and resolves such a copy while the stored choices stay as they are.
class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path mods_root = {});

    // Static, so a manifest can be read with no manager and no root set. The result, the filled
    // package and the error text all come straight from mod_read_manifest.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& out, std::string* error)
    {
        return mod_read_manifest(path, out, error);
    }

    // Startup calls this twice: with an empty path while it clears what an earlier session left,
    // then with the real root before scan and load_state.
    void set_root(std::filesystem::path mods_root);
    const std::filesystem::path& root() const { return root_; }
    // Joined afresh from root_ at each call, so it follows a change of root at once. With an empty
    // root_ the result is the relative path "installed", which depends on the process's working
    // directory.
    std::filesystem::path installed_root() const { return root_ / "installed"; }
    std::filesystem::path bundled_root() const { return root_ / "bundled"; }
    // A reference into the manager, not a copy. A pointer to a package in it lasts only while that
    // entry stays in the map, so copy whatever has to outlive a change of the catalog.
    const ModCatalog& packages() const { return packages_; }
    // Filled even when scan returns true: startup logs these entries as ignored manifests and goes
    // on, so a non-empty list does not mean that the scan failed.
    const std::vector<std::string>& scan_errors() const { return scan_errors_; }
    const std::map<std::string, ModSelection>& selections() const { return selections_; }
    // Replaces the whole list and touches neither the catalog nor the selections. Startup passes
    // an empty list before it scans.
    void set_disabled_packages(std::vector<std::string> ids) { disabled_packages_ = std::move(ids); }
    // Puts a whole set of selections in force and hands back the set it replaced, so a caller can
    // try other choices and restore the first by passing the returned map in again. Nothing is
    // checked here and nothing is written to the state file.
    std::map<std::string, ModSelection> exchange_selections(std::map<std::string, ModSelection> next)
    {
        // After the swap `next` holds the old selections, and returning the parameter moves them
        // out without a copy. References to old entries stay valid but now belong to the returned
        // map.
        selections_.swap(next);
        return next;
    }

    // Catalog.
    bool scan(std::string* error);
    bool install_archive(const std::filesystem::path& archive, std::string* installed_id,
                         std::string* installed_version, std::string* error);
    // Can be null even for an id just read from packages(), so the commit code tests the result
    // before using it.
    const ModPackage* selected_package(const std::string& id) const;
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;

    // State file.
    bool save_state(std::string* error) const;
    // Startup calls this once scan has succeeded. If it fails, its error text is kept and later
    // commits are refused with it.
    bool load_state(std::string* error);

    // Selections.
    bool set_enabled(const std::string& id, bool enabled, std::string* error);
    bool select_version(const std::string& id, const std::string& version, std::string* error);
    bool set_option(const std::string& id, const std::string& option_id, const std::string& value, std::string* error);
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                             std::string* error);
    bool set_feature_option(const std::string& package_id, const std::string& feature_id,
                            const std::string& option_id, const std::string& value, std::string* error);
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;
    bool quick_visible(const std::string& package_id, const std::string& feature_id) const;
    bool set_quick_visible(const std::string& package_id, const std::string& feature_id, bool visible,
                           std::string* error);
    // Startup reports these ids in the log and leaves their selections in place, so a choice for a
    // package that the catalog lacks is not lost by starting without it.
    std::vector<std::string> dormant_selections() const;

    // One checked plan from the selections against this game and disc, or
    // its errors; read-only on the catalog.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                          bool defer_prepared_resources,
                          const std::map<std::string, std::string>& disc_files) const;

    // An option's value under a resolved plan's selections.
    std::string feature_option_value(const ModResolution& plan, const std::string& package_id,
                                     const std::string& feature_id, const std::string& option_id) const;
    // Runs the media preparer of every enabled feature of each package that
    // names one and records the outputs as the feature's resource choices;
    // on false the stored selections stay as they were.
    bool prepare_resources(const std::string& game_id, const std::filesystem::path& disc_path,
                           const std::filesystem::path& cache_root, std::string* error, bool cached_only,
                           const std::function<bool(float, const std::string&)>& progress);

    // Cross-package requirements and removal.
    std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                             std::vector<ModResolution::Diagnostic>* diagnostics,
                                                             std::vector<std::string>* errors) const;
    std::vector<ModResolution::ImplicitFeature> implicit_features() const;
    // Asked alongside feature_enabled when disc files are hashed, so that a package switched on
    // just because another one requires it still has the files named by its targets checked.
    bool feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const;
    bool remove_version(const std::string& id, const std::string& version, std::string* error);

    // Resource paths.
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::filesystem::path& path,
                                   std::string* error);
    // Forgets the user's choice for the resource, so its default is in force
    // again; "unknown feature resource" as above.
    bool clear_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                     const std::string& resource_id, std::string* error);
    const ModResource* resource_in_force(const std::string& package_id, const std::string& feature_id,
                                         const std::string& resource_id) const;
    // Startup passes texture-packs/STEM here for a texture feature whose pack has no path yet,
    // then asks feature_resource_path where that folder really lies.
    bool set_generated_feature_resource_default(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id,
                                                const std::filesystem::path& relative_path, std::string* error);
    std::filesystem::path generated_resource_default(const std::string& package_id, const std::string& feature_id,
                                                     const std::string& resource_id) const;
    // An empty path means that nothing is in force for the resource. The texture folder code
    // relies on this twice: to see that a default is wanted, and to give up when setting one
    // produced no path.
    std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const;
    bool feature_resource_active(const std::string& package_id, const std::string& feature_id,
                                 const std::string& resource_id) const;

private:
    void migrate_legacy_root();
    bool scan_root(const std::filesystem::path& packages_root, ModPackageOrigin origin, std::string* error);
    // A relative path the user stored is taken against the mods root.
    std::filesystem::path rooted(const std::filesystem::path& path) const;

    // The three-part key matches the package, feature and resource ids that
    // generated_resource_default takes, so the same resource id may occur in several features
    // without a clash.
    std::map<std::tuple<std::string, std::string, std::string>, std::filesystem::path> generated_resource_defaults_;
    std::filesystem::path root_;
    bool developer_channel_ = true;
    std::vector<std::string> scan_errors_;
    // Both levels are sorted as plain text, so version "1.10.0" comes before "1.9.0". Code that
    // wants the newest version has to compare versions properly and cannot take the last key.
    ModCatalog packages_;
    std::vector<std::string> disabled_packages_;
    std::map<std::string, ModSelection> selections_;
    std::map<std::string, bool> quick_visibility_;
    std::map<std::string, std::string> sources_;
};

bool strip_developer_features(ModPackage& package);
// The first line of a feature's status file below exe_dir (at most 255
// bytes, never splitting a UTF-8 character); empty when there is none.
std::string mod_feature_status_text(const std::filesystem::path& exe_dir, const std::string& status_file);
// disc_files maps a path on the disc to the digest of that file. The commit code enters an empty
// digest for a file it could not read, so a key being present does not prove that the file is.
bool target_matches(const ModPackage& package, const std::string& game, const std::string& exe,
                    const std::string& disc, const std::map<std::string, std::string>& disc_files,
                    std::string* reason);
bool integer_predicate_matches(const ModPackage& package, const ModSelection& selection,
                               const std::string& feature_id, const ModIntegerPredicate& predicate);
bool feature_predicate_matches(const ModOverlay::FeaturePredicate& predicate,
                               const std::map<std::string, const ModPackage*>& active_packages,
                               const std::map<std::string, ModSelection>& selections);
// The selection is an argument of its own, so the lookup can be made for a choice that has not
// been stored.
const ModPackage* find_selected(const ModCatalog& packages, const std::string& id, const ModSelection& selection);
bool version_satisfies(const std::string& actual, const std::string& requirement);

// Selection rules over one package version.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions);
// Writes into the caller's selection and reports nothing back; to change the stored choice, the
// selection passed must be the stored one.
void set_feature_selected(ModSelection& selection, const std::string& feature_id, bool enabled);
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error);
// Edits the selection in place without saying what changed. A caller that needs to know which
// features were affected must compare with a copy taken before.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* reason);
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature_id, std::string* reason);
std::filesystem::path canonical_contained_path(const std::filesystem::path& root,
                                               const std::filesystem::path& candidate);
std::filesystem::path package_default_path(const ModPackage& package, const ModResource& resource);
// The generated default is passed in because such defaults live in the manager, and this function
// sees just the package and the selection.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id,
                                              const std::filesystem::path& generated_default);

}  // namespace TarnwheelV4
