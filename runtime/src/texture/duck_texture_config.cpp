// config.yaml of a named-replacement pack: a tolerant line reader for the
// small part of YAML that packs use (flat "Key: value" options and an
// "Aliases" section mapping replacement names to images already in the
// pack). Anything else is a note, never a refusal of the pack.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_user_file.h"
#include "texture/duck_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

using duck_pack::note;

std::string trim(const std::string& s)
{
    // '\r' belongs in the set because load_config splits at '\n' only, so each line of a CRLF file
    // still ends in one.
    const char* blanks = " \t\r\n";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos)
        return std::string();
    const size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

// Used for keys and values alike. Text between matching quotes comes back as it stands, with no
// escapes handled, so 'a #b' gives a #b, while the same text unquoted is cut at the comment and
// gives a.
std::string unquote(const std::string& raw)
{
    std::string s = trim(raw);
    // The size test keeps a lone quote character from serving as both its own opening and closing
    // mark.
    if (s.size() >= 2 && (s[0] == '\'' || s[0] == '"') && s.back() == s[0])
        return s.substr(1, s.size() - 2);
    // Only a '#' after a space starts a comment: a#1.png keeps its whole name.
    const size_t hash = s.find(" #");
    if (hash != std::string::npos)
        s = trim(s.substr(0, hash));
    return s;
}

// ASCII letters only, whatever the locale. It serves the flag words; option keys are compared with
// their case as written.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

// Decimal digits only, at most max.
bool decimal(const std::string& s, unsigned long long max, unsigned long long* out)
{
    // 20 digits is the length of the largest 64-bit value, so longer text is refused before
    // conversion, even if it is only leading zeros.
    if (s.empty() || s.size() > 20)
        return false;
    // strtoull alone would accept leading blanks and a sign, and would wrap "-1" to a huge number.
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    // strtoull sets errno on overflow but never clears it, so an old error would refuse a good
    // number. 99999999999999999999 passes the length test and is caught by this one.
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
    if (errno != 0 || v > max)
        return false;
    *out = v;
    return true;
}

// A row ties a key to a config member through a member pointer, so another 16-bit option needs
// only another row in kU16.
struct U16Option {
    const char* key;
    uint16_t DuckTextureConfig::*field;
};

// The same for on/off options, stored as 1 or 0.
struct FlagOption {
    const char* key;
    uint8_t DuckTextureConfig::*field;
};

const U16Option kU16[] = {
    {"MaxVRAMWriteSplits", &DuckTextureConfig::max_vram_write_splits},
    {"MaxVRAMWriteCoalesceWidth", &DuckTextureConfig::max_vram_write_coalesce_width},
    {"MaxVRAMWriteCoalesceHeight", &DuckTextureConfig::max_vram_write_coalesce_height},
    {"DumpTextureWidthThreshold", &DuckTextureConfig::texture_dump_width_threshold},
    {"DumpTextureHeightThreshold", &DuckTextureConfig::texture_dump_height_threshold},
    {"DumpVRAMWriteWidthThreshold", &DuckTextureConfig::vram_write_dump_width_threshold},
    {"DumpVRAMWriteHeightThreshold", &DuckTextureConfig::vram_write_dump_height_threshold},
};

const FlagOption kFlags[] = {
    {"DumpTexturePages", &DuckTextureConfig::dump_texture_pages},
    {"DumpFullTexturePages", &DuckTextureConfig::dump_full_texture_pages},
    {"DumpTextureForceAlphaChannel", &DuckTextureConfig::dump_texture_force_alpha_channel},
    {"DumpVRAMWriteForceAlphaChannel", &DuckTextureConfig::dump_vram_write_force_alpha_channel},
    {"DumpC16Textures", &DuckTextureConfig::dump_c16_textures},
    {"ReducePaletteRange", &DuckTextureConfig::reduce_palette_range},
    {"ConvertCopiesToWrites", &DuckTextureConfig::convert_copies_to_writes},
    {"ReplacementScaleLinearFilter", &DuckTextureConfig::replacement_scale_linear_filter},
};

// False for an unknown key; a known key with a refused value is noted.
bool option(DuckTexturePack* p, const std::string& key, const std::string& value)
{
    for (const U16Option& o : kU16) {
        if (key != o.key)
            continue;
        unsigned long long v = 0;
        // The 0xFFFF bound makes the cast lossless: 65536 is noted and the field keeps its earlier
        // value, where a bare cast would store 0.
        if (decimal(value, 0xFFFF, &v))
            p->config.*o.field = (uint16_t)v;
        else
            note(p, "invalid config.yaml integer: " + key);
        // True even for a refused value, or load_config would add a second note calling the key
        // unsupported.
        return true;
    }
    for (const FlagOption& o : kFlags) {
        if (key != o.key)
            continue;
        const std::string v = lower(value);
        if (v == "true" || v == "1" || v == "yes" || v == "on")
            p->config.*o.field = 1;
        else if (v == "false" || v == "0" || v == "no" || v == "off")
            p->config.*o.field = 0;
        else
            note(p, "invalid config.yaml boolean: " + key);
        return true;
    }
    // These three limits are set on the pack itself, not in its config, and so have no table row.
    const bool entries = key == "MaxHashCacheEntries";
    const bool snapshots = key == "MaxHashCacheVRAMUsageMB";
    const bool decoded = key == "MaxReplacementCacheVRAMUsage";
    if (!entries && !snapshots && !decoded)
        return false;
    unsigned long long v = 0;
    if (!decimal(value, 0xFFFFFFFFull, &v)) {
        note(p, "invalid config.yaml cache limit: " + key);
        return true;
    }
    // The two budgets are given in megabytes and kept in bytes: 16 becomes 16 << 20 = 16777216.
    // From 64 up the fixed constant is used instead, which also keeps a huge number from reaching
    // the shift.
    if (entries)
        p->rect_cache_limit = v < duck_pack::kMaxRectCache ? (size_t)v : duck_pack::kMaxRectCache;
    else if (snapshots)
        p->snapshot_budget = v < 64 ? (size_t)v << 20 : duck_pack::kMaxSnapshots;
    else
        p->worker.budget = v < 64 ? (size_t)v << 20 : duck_pack::kDefaultBudget;
    return true;
}

// A relative path that stays below the replacements directory and names
// an image.
bool alias_path_ok(const std::string& value)
{
    if (value.empty() || value[0] == '/' || value[0] == '\\')
        return false;
    const fs::path rel(value);
    // On Windows "C:x.png" is relative yet has a root name, and joining it to the replacements
    // directory could discard that directory.
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return false;
    // Whole components are compared, so a name such as a..b.png passes.
    for (const fs::path& part : rel)
        if (part == "..")
            return false;
    // A Windows-made pack may write "..\x"; a backslash is no separator here.
    if (value.find("..\\") != std::string::npos || value.find("\\..") != std::string::npos || value == "..")
        return false;
    return duck_pack::image_extension(rel);
}

void alias(DuckTexturePack* p, const std::string& key, const std::string& value)
{
    // Both are taken as C text (the name parsed, the path opened): a NUL
    // would have them end early, naming another texture or file.
    DuckTextureKey k;
    if (key.find('\0') != std::string::npos || !duck_texture_parse_name(key.c_str(), &k)) {
        note(p, "invalid alias key");
        return;
    }
    if (value.find('\0') != std::string::npos || !alias_path_ok(value)) {
        note(p, "unsupported alias path");
        return;
    }
    const fs::path target = p->replacements / value;
    std::error_code ec;
    // The error_code overload turns a file system error into a false result, hence a note, instead
    // of an exception.
    if (!fs::is_regular_file(target, ec) || !duck_pack::inside_replacements(p, target)) {
        note(p, "alias target missing");
        return;
    }
    // Files found by the scan win over aliases, silently.
    duck_pack::add_entry(p, k, target, false);
}

}  // namespace

namespace duck_pack {

// A missing file is silent, since the config is optional. Otherwise one pass over the lines
// applies each entry as it is met, so a bad line costs only its own setting and a repeated option
// takes its last valid value.
void load_config(DuckTexturePack* p, const fs::path& root)
{
    const std::string path = (root / "config.yaml").string();
    std::string text, why;
    const HostUserFile r = host_user_file_read_text(path.c_str(), kMaxConfigBytes, text, why);
    if (r == HostUserFile::Missing)
        return;
    if (r != HostUserFile::Ok) {
        // why names the file: too large, a folder, a FIFO, unreadable.
        note(p, "config.yaml ignored: " + why);
        return;
    }
    std::vector<std::string> lines;
    // A last line without '\n' is still taken, and a final '\n' adds no empty line after it.
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    // Whether the latest unindented key was Aliases; it decides how the indented lines below are
    // read.
    bool aliases = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& raw = lines[i];
        const std::string line = trim(raw);
        // Coming first, this spares long comments the size note and guarantees that raw[0] exists
        // further down.
        if (line.empty() || line[0] == '#')
            continue;
        if (raw.size() > kMaxConfigLine) {
            note(p, "oversized config.yaml line");
            continue;
        }
        // The first colon splits the line; later ones stay in the value.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            note(p, "unsupported config.yaml syntax");
            continue;
        }
        const std::string key = unquote(line.substr(0, colon));
        std::string value = unquote(line.substr(colon + 1));
        // Taken from raw, because trimming has removed the indentation from line.
        const bool indented = raw[0] == ' ' || raw[0] == '\t';
        if (!indented) {
            aliases = key == "Aliases";
            if (!aliases && !option(p, key, value))
                note(p, "unsupported config.yaml option: " + key);
            continue;
        }
        if (!aliases) {
            note(p, "unsupported nested config.yaml option: " + key);
            continue;
        }
        // A block value is read as exactly one following line, so the four markers act alike. "
        // key: |" followed by "    a.png" gives a.png.
        if (value == "|" || value == "|-" || value == ">" || value == ">-") {
            if (i + 1 >= lines.size()) {
                note(p, "unsupported alias block");
                continue;
            }
            // Advancing i consumes the body line even when it is refused, so it is not read again
            // as an entry.
            const std::string& next = lines[++i];
            const size_t first = next.find_first_not_of(" \t");
            // The body needs four leading blanks, a tab counting as one.
            if (first == std::string::npos || first < 4) {
                note(p, "unsupported alias block");
                continue;
            }
            // Trimmed but not unquoted: in a block, quotes and '#' are part of the path.
            value = trim(next);
        }
        alias(p, key, value);
    }
}

}  // namespace duck_pack
