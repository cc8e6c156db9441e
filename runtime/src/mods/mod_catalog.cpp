// The package catalog: the scan of the shipped and installed trees, the
// one-time move of the older packages/ layout, installation from a ZIP
// archive, and the choice of the version in force.
//
// The old-layout move deletes nothing it did not move: a version already
// present under bundled/ or installed/ stays where it was, and whatever is
// left is kept in packages.old/ and reported, so a copy the user still
// needs is never lost. An install extracts into .staging/install-N (N the
// archive's CRC-32) and publishes by one rename, made durable before the
// install reports success; every failure after the extraction began
// removes the staging folder again, and a refusal names the archive.
#include "mods/mod_catalog.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "mods/mod_archive.h"
#include "psx_hash.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

// Only stores the root; the catalog stays empty until scan or install_archive fills it.
ModPackageManager::ModPackageManager(fs::path mods_root) : root_(std::move(mods_root)) {}

// What was loaded or selected under the old root is dropped, so pointers from selected_package or
// selected_feature become invalid. Nothing is read from the new root until scan runs.
void ModPackageManager::set_root(fs::path mods_root)
{
    root_ = std::move(mods_root);
    packages_.clear();
    selections_.clear();
    sources_.clear();
    generated_resource_defaults_.clear();
}

// Removes the developer-channel features and everything tied to them by feature id. Returns false
// when no feature is left, which also holds for a package that had none; scan_root then skips the
// package and install_archive refuses it.
bool strip_developer_features(ModPackage& package)
{
    // The ids are collected first, because the features themselves are erased before the lists
    // that refer to them are filtered.
    std::set<std::string> gone;
    for (const ModFeature& f : package.features)
        if (f.channel == ModChannel::Developer) gone.insert(f.id);
    if (gone.empty()) return !package.features.empty();
    auto drop = [&](auto& list) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return gone.count(e.feature_id) > 0; }),
                   list.end());
    };
    package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                          [&](const ModFeature& f) { return gone.count(f.id) > 0; }),
                           package.features.end());
    drop(package.options);
    drop(package.constraints);
    drop(package.requirements);
    drop(package.patches);
    drop(package.overlays);
    drop(package.plugins);
    drop(package.resources);
    return !package.features.empty();
}

// A selection that names a version gets exactly that one or null, with no fallback to another.
// Without a version the highest one wins. The result points into packages and lasts only as long
// as that entry does.
const ModPackage* find_selected(const ModCatalog& packages, const std::string& id, const ModSelection& selection)
{
    const auto it = packages.find(id);
    if (it == packages.end() || it->second.empty()) return nullptr;
    if (!selection.version.empty()) {
        const auto v = it->second.find(selection.version);
        return v == it->second.end() ? nullptr : &v->second;
    }
    const ModPackage* best = nullptr;
    // The map is ordered by text, where "1.10.0" comes before "1.9.0", so its last entry need not
    // be the newest and each version is compared.
    for (const auto& [version, package] : it->second)
        if (!best || compare_semver(version, best->version) > 0) best = &package;
    return best;
}

// Accepts an empty requirement or "*", one comparison operator, "^", or a bare version that must
// match as exact text. Ranges joined from several conditions are not split.
bool version_satisfies(const std::string& actual, const std::string& requirement)
{
    if (requirement.empty() || requirement == "*") return true;
    // The two-character operators come first; otherwise ">=1.2.0" would match ">" and leave
    // "=1.2.0" to be compared as a version.
    for (const char* op : {">=", "<=", ">", "<"}) {
        const std::string o = op;
        if (requirement.rfind(o, 0) != 0) continue;
        const int c = compare_semver(actual, requirement.substr(o.size()));
        if (o == ">=") return c >= 0;
        if (o == "<=") return c <= 0;
        if (o == ">") return c > 0;
        return c < 0;
    }
    // The caret asks for the same major version and nothing lower: "^1.2.0" accepts 1.9.0 but
    // refuses 1.1.0 and 2.0.0. If either side does not parse, the answer is no.
    if (requirement[0] == '^') {
        const SemVer want = parse_semver(requirement.substr(1)), have = parse_semver(actual);
        return want.valid && have.valid && want.major == have.major && compare_semver(actual, requirement.substr(1)) >= 0;
    }
    return actual == requirement;
}

// An id without a selection is looked up with a default one. That temporary may end with the call,
// since the result points into packages_.
const ModPackage* ModPackageManager::selected_package(const std::string& id) const
{
    const auto it = selections_.find(id);
    return find_selected(packages_, id, it == selections_.end() ? ModSelection() : it->second);
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id, const std::string& feature_id) const
{
    const ModPackage* p = selected_package(package_id);
    return p ? find_feature(*p, feature_id) : nullptr;
}

// The order matters: the migration runs first so that moved versions are found in the same scan,
// and the bundled tree precedes the installed one so that shadowing can be seen. Clearing
// packages_ invalidates pointers handed out earlier. A bad manifest goes to scan_errors_; false
// means that a folder could not be listed.
bool ModPackageManager::scan(std::string* error)
{
    packages_.clear();
    scan_errors_.clear();
    migrate_legacy_root();
    if (!scan_root(bundled_root(), ModPackageOrigin::Bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::Installed, error);
}

// Walks id/version/manifest.toml under packages_root. A root that does not exist counts as an
// empty one, and folders without a manifest are passed over silently.
bool ModPackageManager::scan_root(const fs::path& packages_root, ModPackageOrigin origin, std::string* error)
{
    std::error_code ec;
    if (!fs::exists(packages_root, ec)) return true;
    auto fail = [&](const std::error_code& e) {
        set_error(error, "cannot scan packages: " + e.message());
        return false;
    };
    fs::directory_iterator ids(packages_root, ec), end;
    if (ec) return fail(ec);
    for (; ids != end; ids.increment(ec)) {
        if (ec) return fail(ec);
        if (!ids->is_directory(ec)) continue;
        fs::directory_iterator versions(ids->path(), ec);
        if (ec) return fail(ec);
        for (; versions != end; versions.increment(ec)) {
            if (ec) return fail(ec);
            if (!versions->is_directory(ec)) continue;
            const fs::path manifest = versions->path() / "manifest.toml";
            if (!fs::exists(manifest, ec)) continue;
            ModPackage package;
            std::string why;
            if (!mod_read_manifest(manifest, package, &why)) {
                scan_errors_.push_back(why);
                continue;
            }
            // The catalog is keyed by what the manifest says, so the folders must agree with it. A
            // manifest for 1.0.1 in a folder named 1.0.0 is reported and skipped; otherwise it
            // could displace the real 1.0.1.
            if (package.id != ids->path().filename().string() ||
                package.version != versions->path().filename().string()) {
                scan_errors_.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            if (std::find(disabled_packages_.begin(), disabled_packages_.end(), package.id) != disabled_packages_.end())
                continue;
            if (!developer_channel_ && !strip_developer_features(package)) continue;
            package.origin = origin;
            // Any bundled version of the same id counts as shadowed, even under a different
            // version number.
            if (origin == ModPackageOrigin::Installed) {
                const auto known = packages_.find(package.id);
                if (known != packages_.end())
                    for (const auto& kv : known->second)
                        package.shadows_bundled = package.shadows_bundled || kv.second.origin == ModPackageOrigin::Bundled;
            }
            // An installed package with the same id and version as a bundled one takes its place
            // here.
            packages_[package.id][package.version] = std::move(package);
        }
        // A failed increment turns the iterator into the end iterator and leaves the loop, so the
        // error must be tested again here or a listing cut short would pass as complete.
        if (ec) return fail(ec);
    }
    if (ec) return fail(ec);
    return true;
}

// Runs on each scan but returns at once when packages/ is gone. Problems are reported through
// scan_errors_ and do not stop the scan.
void ModPackageManager::migrate_legacy_root()
{
    const fs::path old = root_ / "packages";
    std::error_code ec;
    if (!fs::is_directory(old, ec)) return;
    size_t stranded = 0;
    bool listing_failed = false;
    // The list is completed before anything moves, so the renames do not change folders that are
    // still being iterated.
    std::vector<fs::path> versions;
    {
        fs::directory_iterator ids(old, ec), end;
        if (ec) listing_failed = true;
        for (; !ec && ids != end; ids.increment(ec)) {
            if (!ids->is_directory(ec) || ids->is_symlink(ec)) continue;
            std::error_code inner;
            fs::directory_iterator vs(ids->path(), inner);
            for (; !inner && vs != end; vs.increment(inner))
                if (vs->is_directory(inner) && !vs->is_symlink(inner)) versions.push_back(vs->path());
            if (inner) listing_failed = true;
        }
        if (ec) listing_failed = true;
    }
    for (const fs::path& v : versions) {
        const std::string id = v.parent_path().filename().string(), version = v.filename().string();
        const fs::path dest = installed_root() / id / version;
        if (fs::exists(bundled_root() / id / version, ec) || fs::exists(dest, ec)) continue;  // stays: kept below
        fs::create_directories(dest.parent_path(), ec);
        if (ec) {
            ++stranded;
            continue;
        }
        // Within one file system this rename is the whole move; the copy below is needed only when
        // it fails.
        fs::rename(v, dest, ec);
        if (!ec) continue;
        // Another file system: the copy fills a hidden sibling that is
        // published whole, so a copy failing midway leaves no version
        // folder a scan would take as installed; only a published copy's
        // original is deleted.
        const std::string prefix = "." + version + ".migrating-";
        // The prefix ends just before the PID, as remove_dead_unpackings expects, so leftovers of
        // ended processes go while those of a running one stay.
        remove_dead_unpackings(dest.parent_path(), prefix);
        const fs::path work = dest.parent_path() / (prefix + std::to_string(::getpid()));
        std::error_code ignore;
        // PIDs are reused, so a leftover may carry our own. The call above keeps it because that
        // process is running, and the copy must start from nothing.
        fs::remove_all(work, ignore);
        fs::copy(v, work, fs::copy_options::recursive, ec);
        std::string why;
        if (ec || !publish_folder(work, dest, &why)) {
            // Renamed but not durable: the copy is ours and goes too.
            if (!ec && !fs::exists(fs::symlink_status(work, ignore))) fs::remove_all(dest, ignore);
            fs::remove_all(work, ignore);
            ++stranded;
            continue;
        }
        // The result is not checked: files that could not be deleted turn up in the search for
        // leftovers below.
        fs::remove_all(v, ec);
    }
    // Versions already moved stay moved. Since packages/ remains, the next scan tries the rest
    // again.
    if (stranded || listing_failed) {
        scan_errors_.push_back(old.string() + ": could not migrate " + std::to_string(stranded) +
                               " package version(s) to " + installed_root().string() +
                               "; the old catalog was left in place");
        return;
    }
    // Empty folders go; anything else is kept aside, never deleted.
    std::vector<fs::path> left;
    // Links to folders count as leftovers too, and the iterator does not follow them by default.
    for (fs::recursive_directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec) || it->is_symlink(ec)) left.push_back(it->path());
    if (left.empty() && !ec) {
        // Only folders are left, so removing them loses nothing.
        fs::remove_all(old, ec);
        if (!fs::exists(old, ec)) return;
    }
    const fs::path kept = root_ / "packages.old";
    // An earlier packages.old is neither merged into nor replaced.
    if (fs::exists(kept, ec)) {
        scan_errors_.push_back(old.string() + ": " + std::to_string(left.size()) +
                               " item(s) were not moved and stay in place, because " + kept.string() +
                               " already exists");
        return;
    }
    fs::rename(old, kept, ec);
    scan_errors_.push_back(old.string() + ": " + std::to_string(left.size()) + " item(s) were not moved; kept in " +
                           (ec ? old.string() : kept.string()));
}

// Checks the archive in memory before creating anything, then extracts, reads the manifest,
// publishes and adds the package to the catalog without a new scan. The selections are left alone,
// so a package pinned to another version stays on it.
bool ModPackageManager::install_archive(const fs::path& archive, std::string* installed_id,
                                        std::string* installed_version, std::string* error)
{
    std::vector<uint8_t> bytes;
    std::vector<ZipEntry> entries;
    if (!read_file(archive, bytes, error)) return false;
    std::string why;
    if (!parse_zip(bytes, entries, &why)) {
        set_error(error, archive.string() + ": " + why);
        return false;
    }
    // The name must match exactly at the root, so an archive that wraps everything in a folder, as
    // in "mod/manifest.toml", is refused.
    const bool has_manifest = std::any_of(entries.begin(), entries.end(), [](const ZipEntry& e) {
        return !e.directory && e.name == "manifest.toml";
    });
    if (!has_manifest) {
        set_error(error, "archive root does not contain manifest.toml");
        return false;
    }
    std::error_code ec;
    const fs::path staging_root = root_ / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) {
        set_error(error, "cannot create install staging root: " + ec.message());
        return false;
    }
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    // The same archive always maps to the same staging path, so a folder found here may belong to
    // another install. It is refused without being removed, which is why this test comes before
    // fail exists. The link test catches dangling links, which exists reports as absent.
    if (fs::exists(staging, ec) || fs::is_symlink(staging, ec)) {
        set_error(error, "install staging path already exists; remove " + staging.string());
        return false;
    }
    // Use this only once the staging path is known to be ours, because it deletes the whole
    // folder.
    auto fail = [&](const std::string& message) {
        std::error_code ignore;
        fs::remove_all(staging, ignore);
        set_error(error, message);
        return false;
    };
    if (!extract_zip(bytes, entries, staging, &why)) return fail(archive.string() + ": " + why);
    ModPackage package;
    if (!mod_read_manifest(staging / "manifest.toml", package, &why)) return fail(why);
    if (!developer_channel_ && !strip_developer_features(package))
        return fail("this package contains only developer-channel features, which are not available in this build");
    // The version becomes a single folder name. With a separator or a dot name dest would land
    // elsewhere: ".." would lead back to installed_root().
    if (package.version.find_first_of("/\\") != std::string::npos || package.version == "." ||
        package.version == "..")
        return fail("invalid semantic version");
    const fs::path dest = installed_root() / package.id / package.version;
    // An installed version is never overwritten. Only the installed tree is tested, so a bundled
    // copy of the same version does not stop the install.
    if (fs::exists(dest, ec) || fs::is_symlink(dest, ec)) return fail("package version is already installed");
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return fail("cannot create package directory: " + ec.message());
    // The version folder with its manifest is what a scan takes as installed.
    if (!publish_folder(staging, dest, &why)) {
        // Renamed but not durable: the version is ours and goes, so no
        // later scan takes it as installed.
        if (!fs::exists(fs::symlink_status(staging, ec))) fs::remove_all(dest, ec);
        return fail(why);
    }
    // The manifest was read in staging: its paths follow the package.
    for (ModOverlay& o : package.overlays)
        if (!o.file.empty()) o.file = dest / o.file.lexically_relative(staging);
    // For example, staging/disc/a.bin becomes disc/a.bin relative to staging, then
    // dest/disc/a.bin.
    for (ModDerivedDisc& d : package.derived_discs) d.patch = dest / d.patch.lexically_relative(staging);
    package.root = dest;
    package.origin = ModPackageOrigin::Installed;
    // Both outputs may be null and are written only after publishing, so a refused install leaves
    // them unchanged.
    if (installed_id) *installed_id = package.id;
    if (installed_version) *installed_version = package.version;
    packages_[package.id][package.version] = std::move(package);
    return true;
}

}  // namespace TarnwheelV4
