// Resident packs (see mod_resident.h): validation, the cache key, building
// through the running plan's view of the disc, the "PSXRES01" file
// (loaded and verified, published by one rename), pruning and the
// accessors.
#include "mods/mod_resident.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "host/host_user_file.h"
#include "mods/mod_commands.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_plugins.h"
#include "mods/mod_resident_records.h"
#include "psx_hash.h"

namespace fs = std::filesystem;
using TarnwheelV4::ResidentRecord;

namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kMaxPackBytes = 2147483648ull;  // 2 GiB
constexpr uint32_t kDefaultFileLimit = 737280000u;
constexpr uint32_t kDefaultKeep = 3;
constexpr uint32_t kMinSpecSize = 72;
constexpr uint32_t kSector = 2048;

using Digest = std::array<uint8_t, 32>;

struct FileRec {
    uint32_t lba, size, padded, stock, blob;
};
struct DerivedRec {
    uint32_t file, tag, meta[4], blob;
};
struct Blob {
    uint64_t offset;
    uint32_t size;
    Digest sha;
};

}  // namespace

struct PSXResidentPack {
    std::vector<uint8_t> payload;
    std::vector<std::vector<uint8_t>> owned_blobs;
    uint64_t owned_bytes = 0;
    bool owned = false;
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    std::vector<uint32_t> by_lba;
    uint32_t modified = 0;

    const uint8_t* blob_bytes(uint32_t b) const
    {
        return owned ? owned_blobs[b].data() : payload.data() + blobs[b].offset;
    }
};

struct PSXResidentSink {
    PSXResidentPack* pack = nullptr;
    std::map<Digest, uint32_t> index;
    uint32_t file_count = 0;
    std::string error;
};

namespace {

std::vector<ResidentRecord>& records()
{
    static std::vector<ResidentRecord> r;
    return r;
}

// Every pack made lives to the end of the process: a plug-in may still
// hold pointers into one its record has since replaced.
std::vector<std::unique_ptr<PSXResidentPack>>& all_packs()
{
    static std::vector<std::unique_ptr<PSXResidentPack>> p;
    return p;
}

Digest sha256(const uint8_t* data, size_t n)
{
    Digest d;
    psx_sha256_compute(data, n, d.data());
    return d;
}

std::string hex(const uint8_t* b, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

bool valid_spec(const PSXResidentSpec* s)
{
    if (!s || s->struct_size < kMinSpecSize || !s->title || !*s->title || !s->format || !*s->format || !s->files ||
        s->file_count < 1 || s->policy > PSX_RESIDENT_REQUIRE_STOCK)
        return false;
    for (const char* c = s->format; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
              *c == '_' || *c == '.'))
            return false;
    for (const char* c = s->title; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':' || *c == '.') return false;
    for (uint32_t i = 0; i < s->file_count; ++i) {
        const PSXResidentFile& f = s->files[i];
        if (!f.path || !*f.path) return false;
        if (f.stock_sha256 && std::strlen(f.stock_sha256) != 64) return false;
    }
    return true;
}

Digest cache_key(const std::string& fingerprint, const PSXResidentSpec& s)
{
    std::vector<uint8_t> text;
    auto feed = [&](const std::string& t) {
        text.insert(text.end(), t.begin(), t.end());
        text.push_back(0);
    };
    feed("PSXRES01");
    feed(fingerprint);
    feed(s.title);
    feed(s.format);
    feed(std::to_string(s.policy) + "/" + std::to_string(s.max_file_bytes));
    for (uint32_t i = 0; i < s.file_count; ++i) {
        feed(s.files[i].path);
        feed(std::to_string(s.files[i].stock_size));
        feed(s.files[i].stock_sha256 ? s.files[i].stock_sha256 : "");
    }
    return sha256(text.data(), text.size());
}

// PSX_RESIDENT_CACHE/<title>, else the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache)/tarnwheel/<title>/seamless; the folders
// of our own are private.
fs::path cache_dir(const std::string& title)
{
    if (const char* env = std::getenv("PSX_RESIDENT_CACHE"); env && *env) return fs::path(env) / title;
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = fs::path(home) / ".cache";
    else
        throw std::runtime_error("no cache directory");
    return base / "tarnwheel" / title / "seamless";
}

void make_private_dirs(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) throw std::runtime_error("cannot create " + dir.string());
    // Our own folders, from "tarnwheel" down, are private; a folder named
    // by PSX_RESIDENT_CACHE is the user's and keeps its mode.
    const char* env = std::getenv("PSX_RESIDENT_CACHE");
    if (env && *env) return;
    for (fs::path p = dir; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        ::chmod(p.c_str(), 0700);
        if (p.filename() == "tarnwheel") break;
    }
}

void index_lba(PSXResidentPack& p)
{
    p.by_lba.resize(p.files.size());
    p.modified = 0;
    for (uint32_t i = 0; i < p.files.size(); ++i) {
        p.by_lba[i] = i;
        if (!p.files[i].stock) ++p.modified;
    }
    std::sort(p.by_lba.begin(), p.by_lba.end(),
              [&](uint32_t a, uint32_t b) { return p.files[a].lba < p.files[b].lba; });
}

bool read_all(int fd, uint8_t* out, uint64_t n)
{
    while (n) {
        const ssize_t got = ::read(fd, out, n > (1u << 30) ? (1u << 30) : size_t(n));
        if (got <= 0) return false;
        out += got;
        n -= uint64_t(got);
    }
    return true;
}

bool write_all(int fd, const uint8_t* data, uint64_t n)
{
    while (n) {
        const ssize_t put = ::write(fd, data, n > (1u << 30) ? (1u << 30) : size_t(n));
        if (put <= 0) return false;
        data += put;
        n -= uint64_t(put);
    }
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The header and tables, then their digest.
std::vector<uint8_t> table(const PSXResidentPack& p, const Digest& key, uint64_t payload_size)
{
    std::vector<uint8_t> t(kMagic, kMagic + 8);
    put32(t, kVersion);
    put32(t, uint32_t(p.files.size()));
    put32(t, uint32_t(p.derived.size()));
    put32(t, uint32_t(p.blobs.size()));
    t.insert(t.end(), key.begin(), key.end());
    put64(t, payload_size);
    for (const FileRec& f : p.files)
        for (uint32_t v : {f.lba, f.size, f.padded, f.stock, f.blob}) put32(t, v);
    for (const DerivedRec& d : p.derived)
        for (uint32_t v : {d.file, d.tag, d.meta[0], d.meta[1], d.meta[2], d.meta[3], d.blob}) put32(t, v);
    for (const Blob& b : p.blobs) {
        put64(t, b.offset);
        put32(t, b.size);
        put32(t, 0);
        t.insert(t.end(), b.sha.begin(), b.sha.end());
    }
    const Digest d = sha256(t.data(), t.size());
    t.insert(t.end(), d.begin(), d.end());
    return t;
}

// The pack file opened without blocking and without following a link: a
// FIFO or device put in the cache's place must not stall the start.
int open_pack(const fs::path& path, uint64_t& size, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        why = path.string() + (e == ELOOP ? std::string(" is a symbolic link")
                                          : " cannot be opened (" + std::string(std::strerror(e)) + ")");
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = path.string() + " cannot be examined (" + std::strerror(errno) + ")";
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path.string() + (S_ISDIR(st.st_mode) ? std::string(" is a directory")
                                                   : std::string(" is not a regular file (") +
                                                         host_user_file_kind(unsigned(st.st_mode)) + ")");
        ::close(fd);
        return -1;
    }
    size = uint64_t(st.st_size);
    if (size > kMaxPackBytes) {
        why = path.string() + " is " + std::to_string(size) + " bytes, over the limit of " +
              std::to_string(kMaxPackBytes);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Any failure: null, with why naming the file.
std::unique_ptr<PSXResidentPack> load(const fs::path& path, const Digest& key, uint32_t file_count, std::string& why)
{
    const std::string name = path.string();
    auto refuse = [&](const char* reason) {
        why = name + " " + reason;
        return nullptr;
    };
    uint64_t size = 0;
    Fd f;
    f.fd = open_pack(path, size, why);
    if (f.fd < 0) return nullptr;
    if (size < 64) return refuse("is too short for a pack");
    uint8_t h[64];
    if (!read_all(f.fd, h, 64)) return refuse("cannot be read");
    if (std::memcmp(h, kMagic, 8) != 0 || get32(h + 8) != kVersion) return refuse("is not a pack of this version");
    if (get32(h + 12) != file_count || std::memcmp(h + 24, key.data(), 32) != 0)
        return refuse("was built for other files or another plan");
    const uint32_t F = get32(h + 12), D = get32(h + 16), B = get32(h + 20);
    const uint64_t P = get64(h + 56);
    const uint64_t T = 64 + 20ull * F + 28ull * D + 48ull * B;
    if (P > kMaxPackBytes || size < T + 32 || size != T + 32 + P)
        return refuse("does not have the size its tables give");
    std::vector<uint8_t> t(T + 32);
    std::memcpy(t.data(), h, 64);
    if (!read_all(f.fd, t.data() + 64, T + 32 - 64)) return refuse("cannot be read");
    if (sha256(t.data(), T) != *reinterpret_cast<const Digest*>(t.data() + T))
        return refuse("has tables that fail their digest");
    auto p = std::make_unique<PSXResidentPack>();
    const uint8_t* at = t.data() + 64;
    for (uint32_t i = 0; i < F; ++i, at += 20)
        p->files.push_back({get32(at), get32(at + 4), get32(at + 8), get32(at + 12), get32(at + 16)});
    for (uint32_t i = 0; i < D; ++i, at += 28)
        p->derived.push_back(
            {get32(at), get32(at + 4), {get32(at + 8), get32(at + 12), get32(at + 16), get32(at + 20)}, get32(at + 24)});
    for (uint32_t i = 0; i < B; ++i, at += 48) {
        Blob b{get64(at), get32(at + 8), {}};
        std::memcpy(b.sha.data(), at + 16, 32);
        if (b.offset > P || b.size > P - b.offset) return refuse("has a blob outside its payload");
        p->blobs.push_back(b);
    }
    for (const FileRec& r : p->files)
        if (r.blob >= B || p->blobs[r.blob].size != r.padded || r.padded % kSector || r.padded < r.size ||
            uint64_t(r.padded) >= uint64_t(r.size) + kSector)
            return refuse("has a bad file record");
    for (const DerivedRec& d : p->derived)
        if (d.blob >= B || d.file >= F) return refuse("has a bad derived record");
    p->payload.resize(P);
    if (!read_all(f.fd, p->payload.data(), P)) return refuse("cannot be read");
    for (const Blob& b : p->blobs)
        if (sha256(p->payload.data() + b.offset, b.size) != b.sha) return refuse("has a blob that fails its digest");
    index_lba(*p);
    return p;
}

bool extents_match(const PSXResidentPack& p, const PSXResidentSpec& s)
{
    for (uint32_t i = 0; i < s.file_count; ++i) {
        uint32_t lba = 0, size = 0;
        if (!psx_mod_disc_file_extent(s.files[i].path, &lba, &size) || lba != p.files[i].lba ||
            size != p.files[i].size)
            return false;
    }
    return true;
}

// Moves bytes in when owned (their digest given); false with the reason.
bool add_blob(PSXResidentSink& sink, std::vector<uint8_t>&& bytes, const Digest& sha, uint32_t& number,
              std::string& error)
{
    PSXResidentPack& p = *sink.pack;
    if (const auto it = sink.index.find(sha); it != sink.index.end()) {
        number = it->second;
        return true;
    }
    const uint64_t end = p.owned ? p.owned_bytes : p.payload.size();
    const uint64_t offset = (end + 15) & ~uint64_t(15);
    if (offset + bytes.size() > kMaxPackBytes) {
        error = "pack size limit";
        return false;
    }
    const uint32_t size = uint32_t(bytes.size());
    if (p.owned) {
        if (bytes.empty()) bytes.push_back(0);  // a valid pointer for an empty blob
        p.owned_blobs.push_back(std::move(bytes));
        p.owned_bytes = offset + size;
    } else {
        p.payload.resize(offset);
        p.payload.insert(p.payload.end(), bytes.begin(), bytes.end());
    }
    number = uint32_t(p.blobs.size());
    p.blobs.push_back({offset, size, sha});
    sink.index.emplace(sha, number);
    return true;
}

bool build(const PSXResidentSpec& s, PSXResidentPack& p, std::string& error)
{
    p.owned = true;
    PSXResidentSink sink;
    sink.pack = &p;
    sink.file_count = s.file_count;
    const uint32_t limit = s.max_file_bytes ? s.max_file_bytes : kDefaultFileLimit;
    for (uint32_t i = 0; i < s.file_count; ++i) {
        const PSXResidentFile& f = s.files[i];
        std::vector<uint8_t> padded;
        uint32_t lba = 0, size = 0;
        std::string why;
        if (!TarnwheelV4::mod_runtime_read_disc_file_sectors(f.path, limit, padded, lba, size, &why)) {
            error = why.empty() ? std::string(f.path) + ": cannot read" : why;
            return false;
        }
        const Digest sha = sha256(padded.data(), padded.size());
        uint32_t stock = 0;
        if (f.stock_sha256)
            stock = (f.stock_size == 0 || f.stock_size == size) && hex(sha.data(), 32) == f.stock_sha256;
        if (f.stock_sha256 && !stock && s.policy == PSX_RESIDENT_REQUIRE_STOCK) {
            error = std::string(f.path) + ": differs from the original disc";
            return false;
        }
        const uint32_t padded_size = uint32_t(padded.size());
        uint32_t blob = 0;
        if (!add_blob(sink, std::move(padded), sha, blob, error)) return false;
        p.files.push_back({lba, size, padded_size, stock, blob});
        if (s.derive) {
            const size_t before = p.derived.size();
            if (!s.derive(&sink, i, p.blob_bytes(blob), padded_size, int(stock), s.derive_user)) {
                error = !sink.error.empty() ? sink.error : std::string(f.path) + ": derive failed";
                return false;
            }
            for (size_t d = before; d < p.derived.size(); ++d)
                if (p.derived[d].file != i) {
                    error = std::string(f.path) + ": derived blob names another file";
                    return false;
                }
        }
    }
    index_lba(p);
    return true;
}

void publish(const PSXResidentPack& p, const Digest& key, const fs::path& path)
{
    make_private_dirs(path.parent_path());
    const std::string tmp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    const uint64_t payload_size = p.owned ? p.owned_bytes : p.payload.size();
    bool ok = false;
    {
        Fd f;
        f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (f.fd >= 0) {
            const std::vector<uint8_t> t = table(p, key, payload_size);
            ok = write_all(f.fd, t.data(), t.size());
            if (p.owned) {
                static const uint8_t zeros[16] = {};
                uint64_t at = 0;
                for (size_t b = 0; ok && b < p.blobs.size(); ++b) {
                    ok = write_all(f.fd, zeros, p.blobs[b].offset - at) &&
                         write_all(f.fd, p.owned_blobs[b].data(), p.blobs[b].size);
                    at = p.blobs[b].offset + p.blobs[b].size;
                }
            } else if (ok) {
                ok = write_all(f.fd, p.payload.data(), p.payload.size());
            }
            ok = ok && ::fsync(f.fd) == 0;
        }
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot publish " + path.string());
    }
    Fd dir;
    dir.fd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) ::fsync(dir.fd);
}

// Only packs of our own naming: the format, a hyphen, 32 hex digits.
bool own_pack_name(const std::string& name, const std::string& format)
{
    if (name.size() != format.size() + 1 + 32 + 5 || name.compare(0, format.size(), format) != 0 ||
        name[format.size()] != '-' || name.compare(name.size() - 5, 5, ".pack") != 0)
        return false;
    for (size_t i = format.size() + 1; i < name.size() - 5; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return true;
}

void prune(const fs::path& path, const std::string& format, uint32_t keep)
{
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.filename() == path.filename() || !own_pack_name(p.filename().string(), format)) continue;
        std::error_code e2;
        if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
        found.emplace_back(it->last_write_time(e2), p);
    }
    if (found.size() <= keep) return;
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = keep; i < found.size(); ++i) fs::remove(found[i].second, ec);
}

const Blob* blob_of(const PSXResidentPack* p, uint32_t b) { return p && b < p->blobs.size() ? &p->blobs[b] : nullptr; }

}  // namespace

const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec)
{
    if (!valid_spec(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    const PSXResidentSpec& s = *spec;
    TarnwheelV4::ModDiscReadSession session;
    auto& list = records();
    auto rec = std::find_if(list.begin(), list.end(),
                            [&](const ResidentRecord& r) { return r.title == s.title && r.format == s.format; });
    if (rec == list.end()) {
        list.push_back({s.title, s.format, "", "", "", nullptr, 0});
        rec = list.end() - 1;
    }
    ResidentRecord& r = *rec;
    r.pack = nullptr;
    r.error.clear();
    r.path.clear();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    const uint32_t keep = s.keep_packs ? s.keep_packs : kDefaultKeep;
    try {
        const std::string fingerprint = mod_runtime_fingerprint();
        const Digest key = cache_key(fingerprint, s);
        bool cacheable = !fingerprint.empty();
        std::string cache_error;
        fs::path path;
        if (cacheable) {
            try {
                path = cache_dir(s.title) / (std::string(s.format) + "-" + hex(key.data(), 16) + ".pack");
                r.path = path.string();
            } catch (const std::exception& e) {
                cacheable = false;
                cache_error = e.what();
            }
        }
        std::unique_ptr<PSXResidentPack> pack;
        if (cacheable) {
            std::error_code ec;
            const bool present = fs::exists(fs::symlink_status(path, ec));
            std::string why;
            pack = present ? load(path, key, s.file_count, why) : nullptr;
            if (pack && !extents_match(*pack, s)) {
                pack.reset();
                why = path.string() + " was built for other extents of the disc's files";
            }
            if (present && !pack) {
                psx_mod_counter_add("resident.cache_rejected", 1);
                std::fprintf(stderr, "tarnwheel: resident pack cache rejected: %s\n", why.c_str());
            }
        }
        if (pack) {
            std::error_code ec;
            fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
            prune(path, s.format, keep);
            r.state = "verified";
            psx_mod_counter_add("resident.verified", 1);
        } else {
            pack = std::make_unique<PSXResidentPack>();
            if (!build(s, *pack, r.error)) throw std::runtime_error(r.error);
            if (cacheable) {
                try {
                    publish(*pack, key, path);
                    prune(path, s.format, keep);
                } catch (const std::exception& e) {
                    cache_error = e.what();
                }
            }
            if (cache_error.empty() && cacheable)
                r.state = "prepared";
            else if (fingerprint.empty())
                r.state = "prepared (uncached: no mod plan)";
            else {
                r.state = "prepared (memory only: " + cache_error + ")";
                psx_mod_counter_add("resident.cache_write_failed", 1);
            }
            psx_mod_counter_add("resident.prepared", 1);
        }
        all_packs().push_back(std::move(pack));
        r.pack = all_packs().back().get();
        r.ms = elapsed();
        return r.pack;
    } catch (const std::exception& e) {
        r.pack = nullptr;
        r.state = "failed";
        if (r.error.empty()) r.error = e.what();
        psx_mod_counter_add("resident.prepare_failed", 1);
        r.ms = elapsed();
        return nullptr;
    }
}

int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t tag, const uint32_t* meta, const uint8_t* bytes,
                      uint32_t size)
{
    if (!sink || !sink->pack || file >= sink->file_count || (!bytes && size)) return 0;
    try {
        std::vector<uint8_t> copy(bytes, bytes + size);
        const Digest sha = sha256(copy.data(), copy.size());
        uint32_t blob = 0;
        if (!add_blob(*sink, std::move(copy), sha, blob, sink->error)) return 0;
        DerivedRec d{file, tag, {0, 0, 0, 0}, blob};
        if (meta) std::copy(meta, meta + 4, d.meta);
        sink->pack->derived.push_back(d);
        return 1;
    } catch (const std::bad_alloc&) {
        sink->error = "out of memory";
        return 0;
    }
}

uint32_t psx_resident_file_count(const PSXResidentPack* p) { return p ? uint32_t(p->files.size()) : 0; }

const uint8_t* psx_resident_file(const PSXResidentPack* p, uint32_t file, uint32_t* size, uint32_t* padded)
{
    if (!p || file >= p->files.size()) return nullptr;
    if (size) *size = p->files[file].size;
    if (padded) *padded = p->files[file].padded;
    return p->blob_bytes(p->files[file].blob);
}

uint32_t psx_resident_file_lba(const PSXResidentPack* p, uint32_t file)
{
    return p && file < p->files.size() ? p->files[file].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* p, uint32_t file)
{
    return p && file < p->files.size() ? p->files[file].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* p) { return p ? p->modified : 0; }

const uint8_t* psx_resident_find_lba(const PSXResidentPack* p, uint32_t lba, uint32_t bytes, uint32_t* file)
{
    if (!p || p->files.empty()) return nullptr;
    const auto it = std::upper_bound(p->by_lba.begin(), p->by_lba.end(), lba,
                                     [&](uint32_t want, uint32_t f) { return want < p->files[f].lba; });
    if (it == p->by_lba.begin()) return nullptr;
    const FileRec& r = p->files[*(it - 1)];
    const uint64_t offset = uint64_t(lba - r.lba) * kSector;
    if (offset > r.padded || r.padded - offset < bytes) return nullptr;
    if (file) *file = *(it - 1);
    return p->blob_bytes(r.blob) + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* p) { return p ? uint32_t(p->derived.size()) : 0; }

const uint8_t* psx_resident_derived(const PSXResidentPack* p, uint32_t index, uint32_t* file, uint32_t* tag,
                                    uint32_t* meta, uint32_t* size)
{
    if (!p || index >= p->derived.size()) return nullptr;
    const DerivedRec& d = p->derived[index];
    if (file) *file = d.file;
    if (tag) *tag = d.tag;
    if (meta) std::copy(d.meta, d.meta + 4, meta);
    if (size) *size = blob_of(p, d.blob)->size;
    return p->blob_bytes(d.blob);
}

namespace TarnwheelV4 {

const std::vector<ResidentRecord>& mod_resident_records() { return records(); }

uint32_t mod_resident_pack_blobs(const PSXResidentPack* p) { return p ? uint32_t(p->blobs.size()) : 0; }

uint64_t mod_resident_pack_bytes(const PSXResidentPack* p)
{
    return p ? (p->owned ? p->owned_bytes : p->payload.size()) : 0;
}

}  // namespace TarnwheelV4
