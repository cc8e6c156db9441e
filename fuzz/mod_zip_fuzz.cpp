// Both mod ZIP readers over arbitrary bytes: the package reader of the
// runtime (mods/mod_archive.h) and the shared core's (ostrel_mod/archive.h).
// Whatever a reader accepts keeps the promises of its header: entry count
// and expanded total within the caps, every name safe, each entry expanding
// to its declared size and CRC (zlib's raw inflate and crc32 decide, not
// ours), and an extraction into a fresh folder writes each entry's bytes at
// its name and nothing else, nor anything beside the folder.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_archive.h"
#include "ostrel_mod/archive.h"

namespace fs = std::filesystem;

namespace {

// Expanded here per reader and input: entries past it are skipped, so a
// bomb, or one entry listed thousands of times, costs no time.
constexpr uint64_t kExpandCap = uint64_t(1) << 20;
constexpr uint64_t kMaxEntries = 4096;
constexpr uint64_t kMaxBytes = 0x10000000;

uint32_t le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n; i-- > 0;) v = v << 8 | p[i];
    return v;
}

// An independent check of a name joined to a folder: relative, no "..",
// no backslash, no NUL, no drive prefix, at least one real component.
bool stays_inside(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) return false;
    bool real = false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string comp = name.substr(start, slash - start);
        if (comp == "..") return false;
        if (!comp.empty() && comp != ".") real = true;
        start = slash + 1;
    }
    return real;
}

// The path a name writes to below the folder: runs of "/" and "." components
// fold away, as the file system folds them.
std::string folded(const std::string& name)
{
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string comp = name.substr(start, slash - start);
        if (!comp.empty() && comp != ".") out += (out.empty() ? "" : "/") + comp;
        start = slash + 1;
    }
    return out;
}

// The entry's bytes as zlib and the local header give them; false when the
// archive cannot hold them.
bool reference_bytes(const uint8_t* data, size_t size, uint16_t method, uint32_t local, uint32_t csize,
                     uint32_t usize, uint32_t crc, std::vector<uint8_t>& out)
{
    if (uint64_t(local) + 30 > size || le(data + local, 4) != 0x04034B50) return false;
    const uint64_t at = uint64_t(local) + 30 + le(data + local + 26, 2) + le(data + local + 28, 2);
    if (at + csize > size) return false;
    if (method == 0) {
        if (csize != usize) return false;
        out.assign(data + at, data + at + csize);
    } else {
        out.assign(size_t(usize) + 1, 0);
        z_stream z;
        std::memset(&z, 0, sizeof z);
        if (inflateInit2(&z, -15) != Z_OK) std::abort();
        z.next_in = const_cast<Bytef*>(data + at);
        z.avail_in = csize;
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        const int rc = inflate(&z, Z_FINISH);
        out.resize(z.total_out);
        inflateEnd(&z);
        if (rc != Z_STREAM_END || out.size() != usize) return false;
    }
    return uint32_t(crc32(0, out.data(), uInt(out.size()))) == crc;
}

struct Fresh {
    fs::path parent;
    fs::path target;
    Fresh()
    {
        char tmpl[] = "/tmp/mod_zip_fuzz.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        parent = tmpl;
        target = parent / "t";
    }
    ~Fresh()
    {
        std::error_code ec;
        fs::remove_all(parent, ec);
    }
};

std::vector<uint8_t> slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// After an extraction: only the folder beside the parent, no links, and
// when it succeeded every regular file below it is the last entry written
// at that path.
void check_tree(const Fresh& f, bool ok, const std::map<std::string, std::vector<uint8_t>>& files)
{
    size_t beside = 0;
    for (const auto& e : fs::directory_iterator(f.parent)) {
        if (e.path() != f.target) std::abort();
        ++beside;
    }
    if (beside > 1) std::abort();
    if (!fs::exists(f.target)) return;
    size_t regular = 0;
    for (const auto& e : fs::recursive_directory_iterator(f.target)) {
        if (e.is_symlink()) std::abort();
        if (!e.is_regular_file()) continue;
        ++regular;
        const std::string rel = fs::relative(e.path(), f.target).generic_string();
        const auto it = files.find(rel);
        if (it == files.end()) {
            if (ok) std::abort();
            continue;
        }
        if (ok && slurp(e.path()) != it->second) std::abort();
    }
    if (ok && regular != files.size()) std::abort();
}

template <typename Entry>
bool entries_within_caps(const std::vector<Entry>& entries)
{
    if (entries.size() > kMaxEntries) return false;
    uint64_t total = 0;
    for (const Entry& e : entries) total += e.size;
    return total <= kMaxBytes;
}

// The runtime's named-member read of the same archive as a file: up to
// four basenames at their declared sizes. It succeeds exactly when each
// name is one entry that expands (refs[i] set, by zlib), gives those bytes,
// and leaves the output alone when it refuses.
void named_members(const Fresh& f, const std::vector<uint8_t>& bytes,
                   const std::vector<TarnwheelV4::ZipEntry>& entries,
                   const std::vector<const std::vector<uint8_t>*>& refs)
{
    auto base = [](const std::string& n) {
        const size_t slash = n.rfind('/');
        return slash == std::string::npos ? n : n.substr(slash + 1);
    };
    std::map<std::string, uint32_t> required;
    std::map<std::string, std::vector<size_t>> holders;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].directory) continue;
        const std::string name = base(entries[i].name);
        holders[name].push_back(i);
        if (required.size() < 4 && entries[i].size > 0 && !required.count(name)) required[name] = entries[i].size;
    }
    if (required.empty()) return;
    bool expect = true;
    for (const auto& [name, size] : required)
        expect = expect && holders[name].size() == 1 && refs[holders[name][0]];
    const fs::path file = f.parent / "in.zip";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) std::abort();
    }
    std::map<std::string, std::vector<uint8_t>> output = {{"untouched", {1}}};
    std::string error;
    const bool ok = TarnwheelV4::read_zip_inputs(file, required, output, &error);
    fs::remove(file);
    if (ok != expect) std::abort();
    if (!ok) {
        if (output.size() != 1 || !output.count("untouched") || error.empty()) std::abort();
        return;
    }
    if (output.size() != required.size()) std::abort();
    for (const auto& [name, size] : required)
        if (!output.count(name) || output[name] != *refs[holders[name][0]]) std::abort();
}

void runtime_reader(const std::vector<uint8_t>& bytes)
{
    std::vector<TarnwheelV4::ZipEntry> entries;
    std::string error;
    if (!TarnwheelV4::parse_zip(bytes, entries, &error)) {
        if (error.empty()) std::abort();
        return;
    }
    if (!entries_within_caps(entries)) std::abort();
    uint64_t total = 0;
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<size_t, std::vector<uint8_t>> expanded;
    bool all = true;
    for (const TarnwheelV4::ZipEntry& e : entries) {
        const std::string rel = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (!stays_inside(rel) || !TarnwheelV4::safe_archive_name(rel)) std::abort();
        if (e.directory) continue;
        total += e.size;
        if (total > kExpandCap) {
            all = false;
            continue;
        }
        std::vector<uint8_t> ref;
        const bool ref_ok = reference_bytes(bytes.data(), bytes.size(), e.method, e.local_offset,
                                            e.compressed_size, e.size, e.crc, ref);
        std::vector<uint8_t> out;
        const bool ok = TarnwheelV4::zip_input_bytes(bytes, e, out, &error);
        if (ok != ref_ok) std::abort();
        if (ok && out != ref) std::abort();
        if (!ok) all = false;
        files[folded(rel)] = ref;
        if (ok) expanded[&e - entries.data()] = ref;
    }
    Fresh f;
    if (total <= kExpandCap) {
        std::vector<const std::vector<uint8_t>*> refs(entries.size(), nullptr);
        for (const auto& [i, ref] : expanded) refs[i] = &ref;
        named_members(f, bytes, entries, refs);
    }
    if (!all) return;
    const bool ok = TarnwheelV4::extract_zip(bytes, entries, f.target, &error);
    check_tree(f, ok, files);
}

void core_reader(const std::vector<uint8_t>& bytes)
{
    std::vector<ostrel::mods::ZipEntry> entries;
    std::string error;
    if (!ostrel::mods::parse_zip(bytes, entries, &error)) {
        if (error.empty()) std::abort();
        return;
    }
    if (!entries_within_caps(entries)) std::abort();
    // The core reads a backslash as a separator; none is left in a name.
    std::set<std::string> paths;
    std::map<std::string, std::vector<uint8_t>> files;
    uint64_t total = 0;
    bool all = true;
    for (const ostrel::mods::ZipEntry& e : entries) {
        const std::string rel = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (!stays_inside(rel) || !ostrel::mods::safe_archive_name(rel)) std::abort();
        // Names equal but for case are refused, so no two write one path.
        std::string lower = folded(rel);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (!paths.insert(lower).second) std::abort();
        if (e.directory) continue;
        total += e.size;
        if (total > kExpandCap) continue;
        std::vector<uint8_t> ref;
        if (!reference_bytes(bytes.data(), bytes.size(), e.method, e.local_offset, e.compressed_size, e.size,
                             e.crc, ref))
            all = false;
        files[folded(rel)] = ref;
    }
    if (total > kExpandCap) return;
    Fresh f;
    const bool ok = ostrel::mods::extract_zip(bytes, entries, f.target, &error);
    // An entry zlib cannot expand to its size and CRC is never written.
    if (ok && !all) std::abort();
    check_tree(f, ok, files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    runtime_reader(bytes);
    core_reader(bytes);
    return 0;
}
