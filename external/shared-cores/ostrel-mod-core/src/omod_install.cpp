// Installing a ".omod" archive: read whole (capped, regular files only,
// an open that never waits),
// unpacked into a private root/".staging-N" folder, its manifest read from
// there, then renamed into packages/id/version in one step. A failure after
// the staging folder exists removes it; staging folders a crash left
// behind (exactly ".staging-" and digits, never links) are removed when the
// next installation starts.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "ostrel_mod/archive.h"
#include "ostrel_mod/catalog.h"
#include "ostrel_mod/omod_user_file.h"

namespace OstrelMod {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

bool staging_name(const std::string& name)
{
    static const std::string prefix = ".staging-";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

void remove_staging(const fs::path& root, const fs::path& staging)
{
    std::error_code ec;
    if (!is_link(staging) && inside(root, staging))
        fs::remove_all(staging, ec);
}

void remove_stale_staging(const fs::path& root)
{
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (staging_name(it->path().filename().string()) && fs::is_directory(it->symlink_status(sec)))
            remove_staging(root, it->path());
    }
}

}  // namespace

bool read_file(const fs::path& path, std::vector<uint8_t>& out, std::string* error)
{
    std::string why;
    const UserFile result = user_file_read(path, kMaxArchiveBytes, false, out, why);
    if (result == UserFile::Ok)
        return true;
    if (result == UserFile::Missing)
        return fail(error, "cannot open " + user_file_printable(path.string()));
    return fail(error, result == UserFile::TooLarge ? "archive is too large: " + why : why);
}

bool install_archive(Runtime& r, const fs::path& archive, std::string* installed_id,
                     std::string* installed_version, std::string* error)
{
    if (archive.extension() != ".omod")
        return fail(error, "Ostrel mod archives must use the .omod extension");
    std::vector<uint8_t> bytes;
    std::vector<ostrel::mods::ZipEntry> entries;
    if (!read_file(archive, bytes, error) || !ostrel::mods::parse_zip(bytes, entries, error))
        return false;
    bool manifest = false;
    for (const auto& e : entries)
        manifest = manifest || (!e.directory && e.name == "manifest.toml");
    if (!manifest)
        return fail(error, "archive has no root manifest.toml");

    std::error_code ec;
    fs::create_directories(r.root, ec);
    remove_stale_staging(r.root);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const fs::path staging =
        r.root / (".staging-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    if (!inside(r.root, staging) || ::mkdir(staging.c_str(), 0700) != 0)
        return fail(error, "cannot create a private staging directory");
    auto failed = [&](const std::string* why) {
        remove_staging(r.root, staging);
        return why ? fail(error, *why) : false;
    };

    Package package;
    if (!ostrel::mods::extract_zip(bytes, entries, staging, error) ||
        !read_manifest(staging / "manifest.toml", package, error, archive.string() + " (manifest.toml)"))
        return failed(nullptr);
    const fs::path packages = r.root / "packages";
    const fs::path destination = packages / package.id / package.version;
    std::string why;
    if (is_link(packages) || is_link(destination.parent_path())) {
        why = "package destination escapes the catalog";
        return failed(&why);
    }
    fs::create_directories(destination.parent_path(), ec);
    if (!ec && !inside(packages, destination)) {
        why = "package destination escapes the catalog";
        return failed(&why);
    }
    if (!ec && fs::exists(fs::symlink_status(destination))) {
        why = package.id + " " + package.version + " is already installed";
        return failed(&why);
    }
    if (!ec)
        fs::rename(staging, destination, ec);
    if (ec) {
        why = "cannot publish installed package: " + ec.message();
        return failed(&why);
    }
    if (installed_id)
        *installed_id = package.id;
    if (installed_version)
        *installed_version = package.version;
    return true;
}

}  // namespace OstrelMod

using namespace OstrelMod;

extern "C" int internal_mod_install_archive(const char* path)
{
    Runtime& r = state();
    if (!r.initialized || !path)
        return 0;
    std::string id, version;
    if (!install_archive(r, fs::path(path), &id, &version, &r.error) || !scan(r, &r.error))
        return 0;
    r.selections[id].version = version;
    r.validation = validate(r);
    r.error.clear();
    return 1;
}
