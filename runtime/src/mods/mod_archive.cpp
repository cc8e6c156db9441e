// ZIP reader and extractor of the mod packages.
//
// The archive is read whole (a regular file of at most 256 MiB) and the
// central directory rules: the local header is only skipped over, so
// entries written with a trailing data descriptor read normally. The end
// record is the signature nearest the end within the last 65,557 bytes.
// An archive is hostile input: names are checked before anything is
// written (no "..", no absolute or drive-prefixed name, no backslash - it
// is no separator here - and no NUL), an entry a Unix archiver marked as a
// symbolic link is refused, two entries that would write one file (the
// shared core's rule: equal but for ASCII case, runs of slashes or "."
// components, or a file where another entry needs a folder) are refused, the
// declared expanded sizes are summed and capped before any entry is
// expanded, and each entry expands into a buffer of exactly its declared
// size, checked against its CRC-32 before it is used. ZIP64 is outside the
// subset: its 0xFFFF count and 0xFFFFFFFF sizes fail the ordinary limits.
// Extraction fills a fresh hidden sibling of the target, each file written
// durably, and renames it into place only when every entry is in: a failure
// or a crash half-way never leaves a half-written target.
#include "mods/mod_archive.h"

#include "host/host_user_file.h"
#include "ostrel_atomic_file.h"
#include "ostrel_mod/archive.h"
#include "psx_hash.h"
#include "mods/mod_inflate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace TarnwheelV4 {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kLocalSig = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxName = 512;

}  // namespace

void set_error(std::string* out, const std::string& value)
{
    if (out) *out = value;
}

bool read_file(const fs::path& path, std::vector<uint8_t>& out, std::string* error)
{
    const std::string name = path.string();
    uint64_t size = 0;
    HostUserFile result = HostUserFile::Refused;
    std::string why;
    // The cap is checked here to keep the one size message for every file.
    const int fd = host_user_file_open(name.c_str(), UINT64_MAX, &size, &result, why);
    if (fd < 0) {
        set_error(error, result == HostUserFile::Missing ? "cannot open " + name : why);
        return false;
    }
    if (size > kModArchiveMaxBytes) {
        ::close(fd);
        set_error(error, "archive is too large: " + name + " is " + std::to_string(size) +
                             " bytes, over the limit of " + std::to_string(kModArchiveMaxBytes));
        return false;
    }
    out.assign(size_t(size), 0);
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != out.size()) {
        out.clear();
        set_error(error, "cannot read " + name);
        return false;
    }
    return true;
}

bool safe_archive_name(const std::string& name)
{
    if (name.empty() || name.size() > kMaxName || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
        name[1] == ':')
        return false;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    if (name.back() == '/') return false;
    size_t start = 0;
    bool any = false;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string part = name.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") any = true;
        start = slash + 1;
    }
    return any;
}

bool parse_zip(const std::vector<uint8_t>& bytes, std::vector<ZipEntry>& entries, std::string* error)
{
    const size_t size = bytes.size();
    if (size < kEndSize) {
        set_error(error, "not a ZIP archive");
        return false;
    }
    const uint8_t* b = bytes.data();
    const size_t low = size < 65558 ? 0 : size - 65557;
    size_t end = SIZE_MAX;
    for (size_t at = size - kEndSize + 1; at-- > low;) {
        if (le32(b + at) == kEndSig) {
            end = at;
            break;
        }
    }
    if (end == SIZE_MAX) {
        set_error(error, "ZIP end record is missing");
        return false;
    }
    const uint32_t count = le16(b + end + 10);
    const uint64_t cd_size = le32(b + end + 12);
    const uint64_t cd_offset = le32(b + end + 16);
    if (count > kModArchiveMaxEntries || cd_offset + cd_size > size) {
        set_error(error, "ZIP central directory is invalid");
        return false;
    }
    ostrel::mods::ArchivePaths taken;
    uint64_t total = 0;
    size_t at = size_t(cd_offset);
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < kCentralSize || le32(b + at) != kCentralSig) {
            set_error(error, "ZIP entry record is invalid");
            return false;
        }
        const uint16_t flags = le16(b + at + 8);
        const uint16_t method = le16(b + at + 10);
        if (flags & 1u) {
            set_error(error, "encrypted ZIP entries are not supported");
            return false;
        }
        if (method != 0 && method != 8) {
            set_error(error, "ZIP compression method is not supported");
            return false;
        }
        const size_t n = le16(b + at + 28), e = le16(b + at + 30), c = le16(b + at + 32);
        if (uint64_t(at) + kCentralSize + n + e + c > size) {
            set_error(error, "ZIP entry name is truncated");
            return false;
        }
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(b + at + kCentralSize), n);
        entry.method = method;
        entry.crc = le32(b + at + 16);
        entry.compressed_size = le32(b + at + 20);
        entry.size = le32(b + at + 24);
        entry.local_offset = le32(b + at + 42);
        entry.directory = !entry.name.empty() && entry.name.back() == '/';
        const std::string checked =
            entry.directory ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        // Made on Unix (host 3): the high half of the external attributes
        // is the file mode; a link could point anywhere.
        const bool unix_host = (le16(b + at + 4) >> 8) == 3;
        const uint32_t mode = le32(b + at + 38) >> 16;
        const bool link = unix_host && (mode & 0170000u) == 0120000u;
        if (!safe_archive_name(checked) || link) {
            set_error(error, "unsafe ZIP path: " + entry.name);
            return false;
        }
        if (const char* clash = ostrel::mods::archive_path_claim(taken, checked, entry.directory)) {
            set_error(error, clash + (": " + entry.name));
            return false;
        }
        total += entry.size;
        if (total > kModArchiveMaxBytes) {
            set_error(error, "expanded archive exceeds the size limit");
            return false;
        }
        entries.push_back(std::move(entry));
        at += kCentralSize + n + e + c;
    }
    return true;
}

bool zip_input_bytes(const std::vector<uint8_t>& bytes, const ZipEntry& e, std::vector<uint8_t>& output,
                     std::string* error)
{
    const uint8_t* b = bytes.data();
    const uint64_t size = bytes.size();
    if (uint64_t(e.local_offset) + kLocalSize > size || le32(b + e.local_offset) != kLocalSig) {
        set_error(error, "ZIP local entry is invalid");
        return false;
    }
    const uint64_t data = uint64_t(e.local_offset) + kLocalSize + le16(b + e.local_offset + 26) +
                          le16(b + e.local_offset + 28);
    if (data + e.compressed_size > size) {
        set_error(error, "ZIP entry payload is invalid");
        return false;
    }
    const uint8_t* payload = b + data;
    if (e.method == 8) {
        if (!inflate_deflate(payload, e.compressed_size, e.size, output)) {
            set_error(error, "cannot inflate ZIP entry: " + e.name);
            return false;
        }
        payload = output.data();
    } else if (e.compressed_size != e.size) {
        set_error(error, "stored ZIP entry has inconsistent size");
        return false;
    }
    if (crc32_compute(payload, e.size) != e.crc) {
        set_error(error, "ZIP entry checksum failed: " + e.name);
        return false;
    }
    if (e.method == 0) output.assign(payload, payload + e.size);
    return true;
}

namespace {

// fsync of a folder, so the names made in it survive a crash; a file
// system without folder sync (EINVAL) has nothing more to give.
bool sync_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}


bool extract_into(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries, const fs::path& work,
                  std::string* error)
{
    std::error_code ec;
    ostrel::mods::ArchivePaths taken;
    std::vector<uint8_t> data;
    for (const ZipEntry& e : entries) {
        // Checked again: the list may not come from parse_zip.
        const std::string rel = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (!safe_archive_name(rel)) {
            set_error(error, "unsafe ZIP path: " + e.name);
            return false;
        }
        if (const char* clash = ostrel::mods::archive_path_claim(taken, rel, e.directory)) {
            set_error(error, clash + (": " + e.name));
            return false;
        }
        const fs::path path = work / fs::path(rel);
        if (e.directory) {
            fs::create_directories(path, ec);
            if (ec) {
                set_error(error, "cannot create archive directory: " + ec.message());
                return false;
            }
            continue;
        }
        if (!zip_input_bytes(bytes, e, data, error)) return false;
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            set_error(error, "cannot create archive parent directory: " + ec.message());
            return false;
        }
        // The work folder may sit below a user's folder of any name.
        if (ostrel_atomic_file_create_any_name(path.c_str(), data.data(), data.size()) != 1) {
            set_error(error, "cannot extract archive entry: " + e.name + " (" +
                                 std::strerror(ostrel_atomic_file_last_error()) + ")");
            return false;
        }
    }
    // The atomic writer synced each file's own folder; the folders made
    // along the way are synced here, deepest first.
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
    bool synced = !ec;
    for (auto it = folders.rbegin(); synced && it != folders.rend(); ++it) synced = sync_folder(*it);
    if (!synced || !sync_folder(work)) {
        set_error(error, "cannot make the extracted archive durable: " + work.string());
        return false;
    }
    return true;
}

}  // namespace

void remove_dead_unpackings(const fs::path& parent, const std::string& prefix)
{
    std::error_code ec;
    std::vector<fs::path> dead;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && pid != long(::getpid()) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            dead.push_back(it->path());
    }
    for (const fs::path& p : dead) fs::remove_all(p, ec);
}

bool publish_folder(const fs::path& from, const fs::path& to, std::string* error)
{
    // RENAME_NOREPLACE: never over a folder another writer published first.
    int done = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // A file system without it: a folder's rename still refuses a non-empty target.
    if (done != 0 && (errno == EINVAL || errno == ENOSYS)) done = ::rename(from.c_str(), to.c_str());
    if (done != 0) {
        const int why = errno;
        set_error(error, "cannot publish " + to.string() + ": " + std::strerror(why));
        return false;
    }
    const fs::path parent = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    const fs::path before = from.parent_path().empty() ? fs::path(".") : from.parent_path();
    if (!sync_folder(parent) || (before != parent && !sync_folder(before))) {
        set_error(error, "cannot make " + to.string() + " durable");
        return false;
    }
    return true;
}

bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries, const fs::path& target,
                 std::string* error)
{
    std::error_code ec;
    if (!target.has_filename() || fs::exists(fs::symlink_status(target, ec))) {
        set_error(error, "extraction target already exists: " + target.string());
        return false;
    }
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::create_directories(parent, ec);
    if (ec) {
        set_error(error, "cannot create staging directory: " + ec.message());
        return false;
    }
    const std::string prefix = "." + target.filename().string() + ".unpacking-";
    remove_dead_unpackings(parent, prefix);
    fs::path work;
    for (unsigned attempt = 0;; ++attempt) {
        work = parent / (prefix + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        if (::mkdir(work.c_str(), 0777) == 0) break;
        const int why = errno;
        if (why != EEXIST || attempt == 99) {
            set_error(error, "cannot create staging directory: " + work.string() + ": " + std::strerror(why));
            return false;
        }
    }
    if (extract_into(bytes, entries, work, error) && publish_folder(work, target, error)) return true;
    // Renamed but not durable: the target is ours and goes too.
    const bool renamed = !fs::exists(fs::symlink_status(work, ec));
    fs::remove_all(renamed ? target : work, ec);
    return false;
}

bool read_zip_inputs(const fs::path& archive, const std::map<std::string, uint32_t>& required,
                     std::map<std::string, std::vector<uint8_t>>& output, std::string* error)
{
    if (required.empty() || required.size() > 256) {
        set_error(error, "invalid required archive member count");
        return false;
    }
    std::vector<uint8_t> bytes;
    std::vector<ZipEntry> entries;
    if (!read_file(archive, bytes, error) || !parse_zip(bytes, entries, error)) return false;
    std::map<std::string, std::vector<uint8_t>> result;
    for (const auto& [name, expected] : required) {
        if (name.empty() || name.find_first_of("/\\") != std::string::npos || expected == 0 ||
            expected > kModArchiveMaxBytes) {
            set_error(error, "invalid required archive member");
            return false;
        }
        const ZipEntry* found = nullptr;
        for (const ZipEntry& e : entries) {
            if (e.directory) continue;
            const size_t slash = e.name.rfind('/');
            if ((slash == std::string::npos ? e.name : e.name.substr(slash + 1)) != name) continue;
            if (found) {
                set_error(error, "duplicate archive member: " + name);
                return false;
            }
            found = &e;
        }
        if (!found || found->size != expected) {
            set_error(error, "missing or wrong-sized archive member: " + name);
            return false;
        }
        if (!zip_input_bytes(bytes, *found, result[name], error)) return false;
    }
    output = std::move(result);
    return true;
}

}  // namespace TarnwheelV4
