// Feature resource paths: the user's choice, a path shared between
// packages through a shared source, a default inside the package, or a
// default folder generated under the mods root, in that order.
//
// A relative path the user stored is taken against the mods root, never
// against whatever folder the process runs in. A shared source without a
// path of its own is borrowed only from a package whose feature using it
// is on: a choice left in a switched-off package is not in force.
#include <system_error>

#include "mods/mod_archive.h"
#include "mods/mod_catalog.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

// Returns the real path of candidate if it lies inside root, otherwise an empty path. Both must
// exist, since canonical resolves links and dots on disk. The comparison goes by path components:
// /mods2/a against /mods gives "../mods2/a" and is refused, although the text begins alike. The
// root itself gives "." and is accepted.
fs::path canonical_contained_path(const fs::path& root, const fs::path& candidate)
{
    std::error_code ec;
    const fs::path c = fs::canonical(candidate, ec);
    if (ec) return {};
    const fs::path r = fs::canonical(root, ec);
    if (ec) return {};
    const fs::path rel = c.lexically_relative(r);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return {};
    return c;
}

// The default must exist, be of the kind its format asks for, and really lie in the package. An
// absolute default_path would replace the root when joined, and a link may lead elsewhere; the
// containment check refuses both when they end outside. The path returned is the joined one, not
// the resolved one.
fs::path package_default_path(const ModPackage& package, const ModResource& resource)
{
    const fs::path candidate = package.root / fs::path(resource.default_path);
    std::error_code ec;
    const bool folder = resource.format == "directory" || resource.format == "folder";
    if (folder ? !fs::is_directory(candidate, ec) : !fs::is_regular_file(candidate, ec)) return {};
    if (canonical_contained_path(package.root, candidate).empty()) return {};
    return candidate;
}

// The user's path comes back as stored, unchecked and perhaps relative; the manager's own lookups
// pass the result through rooted(). An unknown or legacy feature has no resource path.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& resource_id,
                                 const fs::path& generated_default)
{
    const ModFeature* f = find_feature(package, feature_id);
    if (!f || f->legacy) return {};
    if (const ModFeatureSelection* s = find_feature_selection(package, selection, feature_id)) {
        const auto it = s->resources.find(resource_id);
        if (it != s->resources.end() && !it->second.empty()) return fs::path(it->second);
    }
    const ModResource* r = find_resource(package, feature_id, resource_id);
    // The generated default counts only when the package offers none. A declared default that is
    // missing on disk gives an empty path and does not fall back to the generated one.
    if (!r || r->default_path.empty() || package.root.empty()) return generated_default;
    return package_default_path(package, *r);
}

// Empty must stay empty, because callers read it as "no path"; joined to the root it would name
// the mods folder itself. With root /mods, "tex" becomes /mods/tex.
fs::path ModPackageManager::rooted(const fs::path& path) const
{
    return path.empty() || path.is_absolute() ? path : root_ / path;
}

// The resource of a feature of the version in force; null for an unknown
// one or the legacy feature.
const ModResource* ModPackageManager::resource_in_force(const std::string& package_id, const std::string& feature_id,
                                                        const std::string& resource_id) const
{
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    return f && !f->legacy ? find_resource(*p, feature_id, resource_id) : nullptr;
}

// The path is checked in its rooted form but stored as given, so a relative choice stays relative.
// Nothing is stored unless every check passes.
bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error)
{
    const ModResource* r = resource_in_force(package_id, feature_id, resource_id);
    if (!r) {
        set_error(error, "unknown feature resource");
        return false;
    }
    if (path.empty()) {
        set_error(error, "resource path is empty");
        return false;
    }
    std::error_code ec;
    const fs::path at = rooted(path);
    if (r->format == "directory" || r->format == "folder") {
        // With an error code passed in, a missing or unreadable path gives false here and does not
        // throw.
        if (!fs::is_directory(at, ec)) {
            set_error(error, "selected resource path is not a directory");
            return false;
        }
    } else if (!fs::is_regular_file(at, ec)) {
        set_error(error, "selected resource path is not a file");
        return false;
    }
    // A path for a shared source is stored once under the source's name and so applies to every
    // resource that uses it, in other packages too.
    if (r->shared_source.empty())
        selections_[package_id].features[feature_id].resources[resource_id] = path.string();
    else
        sources_[r->shared_source] = path.string();
    return true;
}

// Clearing something that was never set succeeds. For a shared source the path is removed for all
// packages that use it.
bool ModPackageManager::clear_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& resource_id, std::string* error)
{
    const ModResource* r = resource_in_force(package_id, feature_id, resource_id);
    if (!r) {
        set_error(error, "unknown feature resource");
        return false;
    }
    if (!r->shared_source.empty()) {
        sources_.erase(r->shared_source);
        return true;
    }
    // Looked up with find, since operator[] would leave an empty selection behind for a package
    // that had none.
    const auto pkg = selections_.find(package_id);
    if (pkg == selections_.end())
        return true;
    const auto feat = pkg->second.features.find(feature_id);
    if (feat != pkg->second.features.end())
        feat->second.resources.erase(resource_id);
    return true;
}

// Sets the fallback folder used when the user has chosen nothing and the package has no default.
// Shared resources are refused. On Windows a path such as "C:tex" or "\tex" is not absolute yet
// still has a root, hence the separate root tests.
bool ModPackageManager::set_generated_feature_resource_default(const std::string& package_id,
                                                               const std::string& feature_id,
                                                               const std::string& resource_id,
                                                               const fs::path& relative_path, std::string* error)
{
    const ModPackage* p = selected_package(package_id);
    const ModResource* r = p ? find_resource(*p, feature_id, resource_id) : nullptr;
    if (!r || !r->shared_source.empty() || relative_path.empty() || relative_path.is_absolute() ||
        relative_path.has_root_name() || relative_path.has_root_directory()) {
        set_error(error, "invalid generated resource default");
        return false;
    }
    // Checked part by part, so "a/../b" is refused even though it would end inside the root. A
    // trailing slash yields an empty last part and is refused as well.
    for (const fs::path& part : relative_path)
        if (part == "." || part == ".." || part.empty()) {
            set_error(error, "generated resource default must stay relative to mods root");
            return false;
        }
    std::error_code ec;
    // absolute does not need the folder to exist, so a default can be set before anything has been
    // generated. A later call for the same resource replaces it.
    const fs::path absolute = fs::absolute(root_ / relative_path, ec);
    if (ec) {
        set_error(error, ec.message());
        return false;
    }
    generated_resource_defaults_[{package_id, feature_id, resource_id}] = absolute;
    return true;
}

fs::path ModPackageManager::generated_resource_default(const std::string& package_id, const std::string& feature_id,
                                                       const std::string& resource_id) const
{
    const auto it = generated_resource_defaults_.find({package_id, feature_id, resource_id});
    return it == generated_resource_defaults_.end() ? fs::path() : it->second;
}

// The path in force right now, or empty if there is none. A resource without a shared source uses
// its own choice and defaults; a shared one takes the path stored for the source, then borrows.
fs::path ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id) const
{
    const ModPackage* p = selected_package(package_id);
    if (!p) return {};
    const auto sel = selections_.find(package_id);
    const ModSelection empty;
    const ModResource* r = find_resource(*p, feature_id, resource_id);
    if (!r || r->shared_source.empty())
        return rooted(effective_resource_path(*p, sel == selections_.end() ? empty : sel->second, feature_id,
                                              resource_id, generated_resource_default(package_id, feature_id, resource_id)));
    const auto src = sources_.find(r->shared_source);
    if (src != sources_.end()) return rooted(fs::path(src->second));
    // The first package that yields a path wins. Packages without a stored selection are passed
    // over, and the asking package takes part like the others, so its own default can be the one
    // found.
    for (const auto& entry : packages_) {
        const auto other_sel = selections_.find(entry.first);
        if (other_sel == selections_.end()) continue;
        const ModPackage* other = find_selected(packages_, entry.first, other_sel->second);
        if (!other) continue;
        for (const ModResource& res : other->resources) {
            if (res.shared_source != r->shared_source) continue;
            const ModFeature* owner = find_feature(*other, res.feature_id);
            if (!owner || !is_feature_enabled(*other, other_sel->second, *owner)) continue;
            const fs::path path = effective_resource_path(*other, other_sel->second, res.feature_id, res.id,
                                                          generated_resource_default(entry.first, res.feature_id, res.id));
            if (!path.empty()) return rooted(path);
        }
    }
    return {};
}

// Tests only the resource's when conditions against the stored selection, or an empty one. It does
// not look up separately whether the feature is on, as resolve does. An unknown resource is not
// active.
bool ModPackageManager::feature_resource_active(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const
{
    const ModPackage* p = selected_package(package_id);
    const ModResource* r = p ? find_resource(*p, feature_id, resource_id) : nullptr;
    if (!r) return false;
    const auto sel = selections_.find(package_id);
    return conditions_match(*p, sel == selections_.end() ? ModSelection() : sel->second, feature_id, r->when);
}

}  // namespace TarnwheelV4
