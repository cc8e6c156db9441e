// Sizes and CRCs come from the central directory only, so entries written
// with a data descriptor read like any other. Every name is refused before
// a byte is written when it could leave the target: absolute, drive-
// prefixed, ".." parts, NUL, or a link or reparse point in the attributes.
// Names equal but for ASCII case or runs of slashes are refused as
// duplicates, since a case-insensitive file system would write both to one
// file; so is a file named like a folder another entry needs. Files are
// created without following a link already in the target.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "ostrel_mod/archive.h"
#include "ostrel_mod/catalog.h"
#include "ostrel_mod/omod_crc32.h"
#include "ostrel_mod/omod_inflate.h"

namespace ostrel::mods {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kLocalSig = 0x04034B50;
// The fixed part of each record; names, extra fields and comments follow it and are measured
// separately.
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxName = 512;
constexpr uint32_t kMaxEntries = 4096;
constexpr uint64_t kMaxBytes = 268435456ull;

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

std::string without_slash(const ZipEntry& e) { return e.directory ? e.name.substr(0, e.name.size() - 1) : e.name; }

// write may take part of the data or be interrupted, so this loops until len is 0. A result of 0
// counts as failure, or the loop might not end.
bool write_all(int fd, const uint8_t* data, size_t len)
{
    while (len) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace

bool safe_archive_name(const std::string& name) { return OstrelMod::safe_archive_name(name); }

// Claims one path in taken and returns null, or returns the reason it clashes. "Data//A.txt" gives
// the key data/a.txt and the parent data. Parents go into folders but not into entries, so an
// archive may list a/b first and the folder a later.
const char* archive_path_claim(ArchivePaths& taken, const std::string& name, bool directory)
{
    // The name as the file system resolves it: ASCII case folded, empty
    // and "." components dropped (".." never gets this far).
    std::string key;
    std::vector<std::string> parents;
    for (size_t start = 0; start <= name.size();) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        std::string component = name.substr(start, slash - start);
        start = slash + 1;
        if (component.empty() || component == ".")
            continue;
        for (char& c : component)
            c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (!key.empty()) {
            parents.push_back(key);
            key += '/';
        }
        key += component;
    }
    if (!taken.entries.insert(key).second)
        return "duplicate ZIP path";
    // Two directions of one rule: no parent may already be a file, and no file may take a name
    // already used as a folder. After a/b, a file named A is refused.
    for (const std::string& p : parents)
        if (taken.files.count(p))
            return "ZIP path is both a file and a folder";
    if (!directory && taken.folders.count(key))
        return "ZIP path is both a file and a folder";
    taken.folders.insert(parents.begin(), parents.end());
    (directory ? taken.folders : taken.files).insert(key);
    return nullptr;
}

// Fills entries from the central directory and does not look at local headers or payloads;
// extract_zip does that.
bool parse_zip(const std::vector<uint8_t>& bytes, std::vector<ZipEntry>& entries, std::string* error)
{
    const size_t size = bytes.size();
    if (size < kEndSize)
        return fail(error, "not a ZIP archive");
    const uint8_t* b = bytes.data();
    // The end record is 22 bytes plus a comment of up to 65535, so its start lies in the last
    // 65557 bytes. The scan runs backwards from size - 22, where a record without a comment sits.
    const size_t low = size < 65558 ? 0 : size - 65557;
    size_t end = SIZE_MAX;
    for (size_t at = size - kEndSize + 1; at-- > low;)
        if (le32(b + at) == kEndSig) {
            end = at;
            break;
        }
    if (end == SIZE_MAX)
        return fail(error, "ZIP end record is missing");
    const uint32_t count = le16(b + end + 10);
    const uint64_t cd_size = le32(b + end + 12), cd_offset = le32(b + end + 16);
    // Both are 32-bit values held in 64 bits, so the sum cannot wrap.
    if (count > kMaxEntries || cd_offset + cd_size > size)
        return fail(error, "ZIP central directory is invalid");
    ArchivePaths taken;
    uint64_t total = 0;
    size_t at = size_t(cd_offset);
    for (uint32_t i = 0; i < count; ++i) {
        // at never exceeds size: the directory check bounds its start and the length check below
        // bounds each step, so size - at cannot wrap.
        if (size - at < kCentralSize || le32(b + at) != kCentralSig)
            return fail(error, "ZIP entry record is invalid");
        const uint16_t flags = le16(b + at + 8), method = le16(b + at + 10);
        if (flags & 1u)
            return fail(error, "encrypted ZIP entries are not supported");
        if (method != 0 && method != 8)
            return fail(error, "ZIP compression method is not supported");
        const size_t n = le16(b + at + 28), x = le16(b + at + 30), c = le16(b + at + 32);
        if (uint64_t(at) + kCentralSize + n + x + c > size)
            return fail(error, "ZIP entry name is truncated");
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(b + at + kCentralSize), n);
        // Done before the name check, so ..\x is judged as ../x.
        for (char& ch : entry.name)
            if (ch == '\\')
                ch = '/';
        entry.method = method;
        entry.crc = le32(b + at + 16);
        entry.compressed_size = le32(b + at + 20);
        entry.size = le32(b + at + 24);
        entry.local_offset = le32(b + at + 42);
        entry.directory = !entry.name.empty() && entry.name.back() == '/';
        const std::string path = without_slash(entry);
        const uint32_t attributes = le32(b + at + 38);
        // The upper half of the attributes is read as a Unix mode: 0xA1FF & 0xF000 is 0xA000, a
        // symbolic link. Bit 0x400 marks a reparse point.
        if (!safe_archive_name(path) || ((attributes >> 16) & 0xF000u) == 0xA000u || (attributes & 0x400u))
            return fail(error, "unsafe ZIP path: " + entry.name);
        if (const char* clash = archive_path_claim(taken, path, entry.directory))
            return fail(error, clash + (": " + path));
        // Declared sizes are summed, so an oversized archive is refused here, before extraction
        // inflates anything.
        total += entry.size;
        if (total > kMaxBytes)
            return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(entry));
        at += kCentralSize + n + x + c;
    }
    return true;
}

// Checks names and clashes again, because entries is an argument of its own and the claims start
// fresh here. Data is verified before its file is opened, so a bad checksum creates no file;
// entries extracted earlier stay in target when a later one fails.
bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries, const fs::path& target,
                 std::string* error)
{
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        return fail(error, "cannot create staging directory: " + ec.message());
    const uint8_t* b = bytes.data();
    const uint64_t size = bytes.size();
    ArchivePaths taken;
    std::vector<uint8_t> data;
    for (const ZipEntry& e : entries) {
        const std::string rel = without_slash(e);
        if (!safe_archive_name(rel))
            return fail(error, "unsafe ZIP path: " + e.name);
        if (const char* clash = archive_path_claim(taken, rel, e.directory))
            return fail(error, clash + (": " + rel));
        const fs::path path = target / fs::path(rel);
        if (e.directory) {
            fs::create_directories(path, ec);
            if (ec)
                return fail(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        if (uint64_t(e.local_offset) + kLocalSize > size || le32(b + e.local_offset) != kLocalSig)
            return fail(error, "ZIP local entry is invalid");
        // The local header has its own name and extra lengths, which can differ from the central
        // ones, so the payload start is computed from these. With offset 100, a 5-byte name and no
        // extra field it is 135.
        const uint64_t at =
            uint64_t(e.local_offset) + kLocalSize + le16(b + e.local_offset + 26) + le16(b + e.local_offset + 28);
        if (at + e.compressed_size > size)
            return fail(error, "ZIP entry payload is invalid");
        const uint8_t* payload = b + at;
        if (e.method == 8) {
            if (!inflate_deflate(payload, e.compressed_size, e.size, data))
                return fail(error, "cannot inflate ZIP entry: " + e.name);
            payload = data.data();
        } else if (e.compressed_size != e.size) {
            // The bounds check above covered compressed_size, but the checksum reads e.size bytes,
            // so for stored data the two must agree.
            return fail(error, "stored ZIP entry has inconsistent size");
        }
        if (omod_crc32_compute(payload, e.size) != e.crc)
            return fail(error, "ZIP entry checksum failed: " + e.name);
        // An archive need not list its folders, so the parent is created for each file.
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return fail(error, "cannot create archive parent directory: " + ec.message());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && write_all(fd, payload, e.size);
        // close can report a write error that write did not, so its result counts too.
        if (fd >= 0 && ::close(fd) != 0)
            ok = false;
        if (!ok)
            return fail(error, "cannot extract archive entry: " + e.name);
    }
    return true;
}

}  // namespace ostrel::mods
