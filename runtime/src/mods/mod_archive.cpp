// ZIP reader and extractor of the mod packages.
//
// The archive is read whole (a regular file of at most 256 MiB) and the
// central directory rules: the local header is only skipped over, so
// entries written with a trailing data descriptor read normally. The end
// record is the signature nearest the end within the last 65,557 bytes.
// An archive is hostile input: names are checked before anything is
// written (no "..", no absolute or drive-prefixed name, no backslash - it
// is no separator here - and no NUL), an entry a Unix archiver marked as a
// symbolic link is refused, the declared expanded sizes are summed and capped before any entry is
// expanded, and each entry expands into a buffer of exactly its declared
// size, checked against its CRC-32 before it is used. ZIP64 is outside the
// subset: its 0xFFFF count and 0xFFFFFFFF sizes fail the ordinary limits.
#include "mods/mod_archive.h"

#include "host/host_user_file.h"
#include "psx_hash.h"
#include "mods/mod_inflate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

bool write_all(int fd, const uint8_t* data, size_t len)
{
    while (len) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace

bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries, const fs::path& target,
                 std::string* error)
{
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) {
        set_error(error, "cannot create staging directory: " + ec.message());
        return false;
    }
    std::vector<uint8_t> data;
    for (const ZipEntry& e : entries) {
        // Checked again: the list may not come from parse_zip.
        const std::string rel = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (!safe_archive_name(rel)) {
            set_error(error, "unsafe ZIP path: " + e.name);
            return false;
        }
        const fs::path path = target / fs::path(rel);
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
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && write_all(fd, data.data(), data.size());
        if (fd >= 0 && ::close(fd) != 0) {
            set_error(error, "cannot extract archive entry: " + e.name);
            return false;
        }
        if (!ok) {
            set_error(error, "cannot extract archive entry: " + e.name);
            return false;
        }
    }
    return true;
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
