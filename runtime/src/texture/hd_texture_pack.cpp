// The hash-list pack's catalogue and its two hashes.
//
// A root is a pack when it directly holds a file named by key text
// ("<hex>-<hex>.png" or "<hex>-index.png", 1 to 8 hex digits, any letter
// case), or when it holds Hashes.ini and exactly one folder whose name ends
// "-texture-replacements". Files are read in path order, so of several
// names for one key the first sorted wins and the key is ambiguous (never
// served). The identity is FNV-1a over the sorted keys, so renaming files
// keeps it. Texture and palette hashes are the zlib CRC-32 of the words
// stored little-endian, through a table built at compile time.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "host/host_user_file.h"
#include "texture/hd_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// Each entry holds the effect of eight reflected CRC shift steps on one byte value, so crc_byte
// can take a whole byte per lookup. Entry 0x80, for instance, shifts down to 1 in seven steps, and
// the eighth turns it into 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

inline uint32_t crc_byte(uint32_t c, uint8_t b) { return crc_table[(c ^ b) & 0xFF] ^ (c >> 8); }

// Does nothing without a buffer, so callers can report failures unconditionally. A message longer
// than cap is cut, and vsnprintf still terminates it.
void write_error(char* error, size_t cap, const char* fmt, ...)
{
    if (!error || cap == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(error, cap, fmt, ap);
    va_end(ap);
}

// The eight-digit limit is what keeps the shifts below from losing high bits. "1A" gives 1 * 16 +
// 10 = 26, and leading zeros don't change the value, so "001a" parses to the same number. out is
// written only on success.
bool parse_hex_component(const std::string& s, uint32_t& out)
{
    if (s.empty() || s.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = (v << 4) | (uint32_t)d;
    }
    out = v;
    return true;
}

// Folds ASCII letters alone, so the result doesn't depend on the C locale; other bytes pass
// through unchanged.
std::string ascii_lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

// Shared by the PNG names and the left side of Hashes.ini lines, so both yield identical keys.
// Exactly one dash is required. "1a-2B" gives 0x1A and 0x2B. The outputs stay untouched on
// failure.
bool parse_key_text(const std::string& text, uint32_t& texture, uint32_t& palette)
{
    const size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos)
        return false;
    const std::string a = text.substr(0, dash), b = text.substr(dash + 1);
    uint32_t t = 0, p = 0;
    if (!parse_hex_component(a, t))
        return false;
    // The word has to be tested before the hex parse, which would reject it. "index" becomes
    // FFFFFFFF, so "12-index" and "12-ffffffff" name the same key.
    if (ascii_lower(b) == "index")
        p = 0xFFFFFFFFu;
    else if (!parse_hex_component(b, p))
        return false;
    texture = t;
    palette = p;
    return true;
}

// stem() drops just the last extension, so "1-2.old.png" leaves "1-2.old", which fails the hex
// parse and is not taken as a pack file.
bool parse_png_filename(const fs::path& p, uint32_t& texture, uint32_t& palette)
{
    if (ascii_lower(p.extension().string()) != ".png")
        return false;
    return parse_key_text(p.stem().string(), texture, palette);
}

bool ends_with_ci(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && ascii_lower(s.substr(s.size() - suffix.size())) == ascii_lower(suffix);
}

// The error_code form keeps a missing or unreadable path from throwing; it simply counts as not a
// file.
bool is_regular(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Looks at direct children only and stops at the first matching name. A folder that can't be
// opened gives false, the same as one without matches.
bool directory_has_pack_png(const fs::path& dir)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        uint32_t t, pal;
        std::error_code ec2;
        if (it->is_regular_file(ec2) && parse_png_filename(it->path().filename(), t, pal))
            return true;
    }
    return false;
}

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    // isspace is undefined for negative values other than EOF, hence the cast for bytes above 0x7F
    // where char is signed.
    while (a < b && std::isspace((unsigned char)s[a]))
        ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// A Hashes.ini past this is not a list of names.
constexpr uint64_t kHashesIniMax = 16u << 20;

// Fills out with one name per key; a later line for the same key replaces an earlier one. The file
// is optional: any read failure leaves the map empty, and only a refusal is reported. Lines that
// don't parse are skipped without ending the read.
void parse_hashes_ini(const fs::path& path, std::unordered_map<uint64_t, std::string>& out)
{
    std::string text, why;
    const HostUserFile got = host_user_file_read_text(path.c_str(), kHashesIniMax, text, why);
    if (got != HostUserFile::Ok) {
        if (got == HostUserFile::Refused)
            std::fprintf(stderr, "tarnwheel: texture pack: %s; no logical names\n", why.c_str());
        return;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(at, nl - at);
        // For a last line without a newline this moves past the end of the text, which ends the
        // loop.
        at = nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == '[')
            continue;
        // The split is at the first '=', so a name may itself contain that character.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        uint32_t t = 0, p = 0;
        if (!parse_key_text(trim(line.substr(0, eq)), t, p))
            continue;
        const std::string name = trim(line.substr(eq + 1));
        // Callers get the name as C text: one holding a NUL would reach them cut.
        if (name.empty() || name.find('\0') != std::string::npos)
            continue;
        out[hd_pack::make_key(t, p)] = name;
    }
}

uint32_t pack_identity(const HdTexturePack& pack)
{
    std::vector<uint64_t> keys;
    keys.reserve(pack.entries.size());
    for (const auto& kv : pack.entries)
        keys.push_back(kv.first);
    // Sorting makes the hash independent of the order in which the catalogue hands out its keys.
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) {
            // Bytes are taken from the low end by shifting, so the identity is the same on hosts
            // of either byte order.
            h ^= (uint8_t)(k >> (8 * i));
            h *= 0x01000193u;
        }
    // Zero is kept for "no pack", which is what hd_texture_pack_identity returns for null.
    return h ? h : 1;
}

// Works in stages: settle the root, find the replacement folder and its Hashes.ini, list the PNGs,
// then build the catalogue. *out_pack is set only at the very end; until then the unique_ptr owns
// the pack, so an early return or an exception frees it.
int create_impl(const char* explicit_root, HdTexturePack** out_pack, char* error, size_t cap)
{
    // A null or empty argument falls back to the environment variable; a non-empty one takes
    // precedence over it.
    std::string root_text = explicit_root && *explicit_root ? explicit_root : "";
    if (root_text.empty()) {
        const char* env = std::getenv("TARNWHEEL_HD_TEXTURE_ROOT");
        if (env)
            root_text = env;
    }
    if (root_text.empty()) {
        write_error(error, cap, "HD asset root is unset (TARNWHEEL_HD_TEXTURE_ROOT)");
        return 0;
    }
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec || !fs::is_directory(root = root.lexically_normal(), ec) || ec) {
        write_error(error, cap, "HD asset root is not a directory");
        return 0;
    }
    fs::path rep_dir, ini;
    if (directory_has_pack_png(root)) {
        rep_dir = root;
        // When the caller points straight at the replacement folder, Hashes.ini may sit beside
        // that folder instead of inside it, so the parent is the second choice. If neither has
        // one, the pack loads without logical names.
        ini = is_regular(root / "Hashes.ini") ? root / "Hashes.ini" : root.parent_path() / "Hashes.ini";
    } else if (is_regular(root / "Hashes.ini")) {
        int found = 0;
        fs::directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            if (it->is_directory(ec2) && ends_with_ci(it->path().filename().string(), "-texture-replacements")) {
                ++found;
                rep_dir = it->path();
            }
        }
        if (found != 1) {
            write_error(error, cap, "pack root must contain exactly one *-texture-replacements directory");
            return 0;
        }
        ini = root / "Hashes.ini";
    } else {
        write_error(error, cap, "no numeric PNGs or Hashes.ini + replacement directory found");
        return 0;
    }
    std::unique_ptr<HdTexturePack> pack(new HdTexturePack());
    pack->asset_root = root.string();
    pack->replacement_root = rep_dir.lexically_normal().string();
    std::unordered_map<uint64_t, std::string> names;
    parse_hashes_ini(ini, names);
    // Counts every parsed mapping, including those for which no PNG exists.
    pack->logical_mapping_count = names.size();
    std::vector<fs::path> files;
    {
        fs::directory_iterator it(rep_dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            uint32_t t, p;
            std::error_code ec2;
            if (it->is_regular_file(ec2) && parse_png_filename(it->path().filename(), t, p))
                files.push_back(it->path());
        }
        if (ec) {
            write_error(error, cap, "failed to scan replacement directory");
            return 0;
        }
    }
    // Directory iteration order is unspecified; sorting makes the winning file for a duplicated
    // key the same on every run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        write_error(error, cap, "replacement directory has no numeric PNGs");
        return 0;
    }
    for (const fs::path& f : files) {
        uint32_t t = 0, p = 0;
        parse_png_filename(f.filename(), t, p);
        // Counts files, not keys. Three files for one key add three here, one entry, and one
        // ambiguous key.
        ++pack->replacement_file_count;
        const uint64_t key = hd_pack::make_key(t, p);
        auto found = pack->entries.find(key);
        if (found == pack->entries.end()) {
            auto name = names.find(key);
            pack->entries.emplace(key, hd_pack::EntryRecord{t, p, f.lexically_normal().string(),
                                                            name == names.end() ? std::string() : name->second,
                                                            false});
            pack->texture_hashes.insert(t);
        } else if (!found->second.ambiguous) {
            found->second.ambiguous = true;
            ++pack->ambiguous_key_count;
        }
    }
    pack->identity = pack_identity(*pack);
    *out_pack = pack.release();
    return 1;
}

}  // namespace



// Returns 1 on success and 0 on failure. *out_pack and the error text are cleared first, so
// neither holds an old value after a failure. Standard exceptions, such as those from allocation
// or path handling, become error text instead of reaching the caller.
int hd_texture_pack_create(const char* explicit_root, HdTexturePack** out_pack, char* error, size_t error_capacity)
{
    if (out_pack)
        *out_pack = nullptr;
    if (error && error_capacity)
        error[0] = 0;
    if (!out_pack) {
        write_error(error, error_capacity, "out_pack is null");
        return 0;
    }
    try {
        return create_impl(explicit_root, out_pack, error, error_capacity);
    } catch (const std::exception& e) {
        // Passed as an argument, since the exception text may contain '%' characters.
        write_error(error, error_capacity, "%s", e.what());
    }
    return 0;
}

void hd_texture_pack_destroy(HdTexturePack* pack)
{
    if (!pack)
        return;
    // Has to come before the delete, because it works on the pack itself.
    hd_pack::decode_stop(pack);
    delete pack;
}

// The two root strings point into the pack and are valid only while it lives. A null pack gives a
// zeroed result.
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out)
{
    if (!out)
        return;
    *out = HdTexturePackInfo{};
    if (!pack)
        return;
    out->asset_root = pack->asset_root.c_str();
    out->replacement_root = pack->replacement_root.c_str();
    out->replacement_file_count = pack->replacement_file_count;
    // Cannot go below zero: each ambiguous key is also an entry and was counted once.
    out->unique_key_count = pack->entries.size() - pack->ambiguous_key_count;
    out->ambiguous_key_count = pack->ambiguous_key_count;
    out->logical_mapping_count = pack->logical_mapping_count;
}

// Tries the exact key only. The fallback to the index key is made by hd_texture_pack_match, so a
// caller wanting it here must ask again with FFFFFFFF.
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                           HdTexturePackEntry* out)
{
    if (out)
        *out = HdTexturePackEntry{};
    if (!pack)
        return HD_TEXTURE_LOOKUP_ERROR;
    auto it = pack->entries.find(hd_pack::make_key(texture_hash, palette_hash));
    if (it == pack->entries.end())
        return HD_TEXTURE_LOOKUP_NONE;
    if (it->second.ambiguous)
        return HD_TEXTURE_LOOKUP_AMBIGUOUS;
    if (out) {
        out->texture_hash = it->second.texture_hash;
        out->palette_hash = it->second.palette_hash;
        out->replacement_path = it->second.replacement_path.c_str();
        out->logical_path = it->second.logical_path.c_str();
    }
    return HD_TEXTURE_LOOKUP_FOUND;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

// Also answers 1 when the texture's only key is ambiguous, so a hit doesn't promise that a lookup
// will find a file.
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash)
{
    return pack && pack->texture_hashes.count(texture_hash) ? 1 : 0;
}

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t word_count)
{
    if (!words || word_count == 0)
        return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < word_count; ++i) {
        // Low byte first whatever the host's byte order: 0x1234 feeds 0x34, then 0x12.
        c = crc_byte(c, (uint8_t)(words[i] & 0xFF));
        c = crc_byte(c, (uint8_t)(words[i] >> 8));
    }
    return c ^ 0xFFFFFFFFu;
}

uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_word_count, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth)
{
    // 16-bit textures have no palette and hash to 0. The draw matching uses that 0 as the palette
    // half of the key, so their files are named "<hex>-0.png".
    const size_t n = depth == HD_TEXTURE_DEPTH_4BPP ? 16 : depth == HD_TEXTURE_DEPTH_8BPP ? 256 : 0;
    if (n == 0 || !vram || vram_word_count < 1024u * 512u)
        return 0;
    uint16_t pal[256];
    const size_t row = (size_t)(clut_y & 0x1FF) * 1024;
    // The palette wraps within its own VRAM line: with clut_x 1020, entry 4 is read from column 0
    // of the same row. With both masks the highest index is 511 * 1024 + 1023 = 524287, just
    // inside the size required above.
    for (size_t i = 0; i < n; ++i)
        pal[i] = vram[row + ((clut_x + i) & 0x3FF)];
    return hd_texture_crc32_words_le(pal, n);
}


