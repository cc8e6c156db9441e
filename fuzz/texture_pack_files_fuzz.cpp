// The text a texture pack brings: the first byte picks the reader, the
// rest is the file. 0: a named pack's config.yaml; 1: a hash-list pack's
// Hashes.ini; 2: texture-pack.toml under the install check; 3: replacement
// names, one a line. A pack is always made (the config and the names list
// only note problems), every alias lies inside replacements, options stay
// in their ranges, a name that parses formats back to itself, and every
// install verdict is one line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "fuzz_files.h"
#include "texture/duck_texture_names.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"
#include "texture/hd_texture_pack.h"
#include "texture/texture_pack_install.h"

namespace fs = std::filesystem;

namespace {

const char kGame[] = "SLUS-01234";

const fs::path& root()
{
    static const fs::path dir = [] {
        const fs::path d = fuzz_folder("texture_pack_files_fuzz");
        // Alias targets, and one image the scan finds by its name.
        fuzz_put(d / "duck" / "replacements" / "shared" / "a.png", nullptr, 0);
        fuzz_put(d / "duck" / "replacements" / "shared" / "b c.png", nullptr, 0);
        fuzz_put(d / "duck" / "replacements" / "texupload-C16-0000000000000001-1x1-0-0-1x1.png", nullptr, 0);
        fuzz_put(d / "hd" / "1-1.png", nullptr, 0);
        fs::create_directories(d / "install" / kGame / "replacements");
        return d;
    }();
    return dir;
}

bool same_key(const DuckTextureKey& a, const DuckTextureKey& b)
{
    return a.source_hash == b.source_hash && a.palette_hash == b.palette_hash &&
           a.source_width_words == b.source_width_words && a.source_height == b.source_height &&
           a.offset_x == b.offset_x && a.offset_y == b.offset_y && a.width == b.width && a.height == b.height &&
           a.kind == b.kind && a.depth == b.depth && a.semitransparent == b.semitransparent &&
           a.palette_min == b.palette_min && a.palette_max == b.palette_max;
}

bool one_line(const std::string& s)
{
    return !s.empty() && s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

void config(const uint8_t* data, size_t size)
{
    const fs::path pack = root() / "duck";
    fuzz_put(pack / "config.yaml", data, size);
    DuckTexturePack* p = nullptr;
    char error[512];
    if (!duck_texture_pack_create(pack.c_str(), &p, error, sizeof error)) {
        std::fprintf(stderr, "config.yaml refused the pack: %s\n", error);
        std::abort();
    }
    DuckTextureConfig c;
    duck_texture_pack_get_config(p, &c);
    for (uint8_t flag : {c.dump_texture_pages, c.dump_full_texture_pages, c.dump_texture_force_alpha_channel,
                         c.dump_vram_write_force_alpha_channel, c.dump_c16_textures, c.reduce_palette_range,
                         c.convert_copies_to_writes, c.replacement_scale_linear_filter})
        if (flag > 1)
            std::abort();
    if (p->rect_cache_limit > duck_pack::kMaxRectCache || p->snapshot_budget > duck_pack::kMaxSnapshots)
        std::abort();
    std::error_code ec;
    const std::string inside = fs::weakly_canonical(p->replacements, ec).string() + "/";
    for (const duck_pack::Entry& e : p->entries) {
        const std::string at = fs::weakly_canonical(e.path, ec).string();
        if (at.compare(0, inside.size(), inside) != 0 || !fs::is_regular_file(e.path, ec)) {
            std::fprintf(stderr, "alias outside replacements: %s\n", e.path.c_str());
            std::abort();
        }
        if (!duck_texture_valid_key(&e.key))
            std::abort();
    }
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(p, &info);
    if (info.diagnostic && std::strchr(info.diagnostic, '\n'))
        std::abort();
    duck_texture_pack_destroy(p);
}

void hashes_ini(const uint8_t* data, size_t size)
{
    const fs::path pack = root() / "hd";
    fuzz_put(pack / "Hashes.ini", data, size);
    HdTexturePack* p = nullptr;
    char error[512];
    if (!hd_texture_pack_create(pack.c_str(), &p, error, sizeof error)) {
        std::fprintf(stderr, "Hashes.ini refused the pack: %s\n", error);
        std::abort();
    }
    HdTexturePackInfo info;
    hd_texture_pack_get_info(p, &info);
    if (info.replacement_file_count != 1 || info.unique_key_count != 1)
        std::abort();
    HdTexturePackEntry e;
    if (hd_texture_pack_lookup(p, 1, 1, &e) != HD_TEXTURE_LOOKUP_FOUND)
        std::abort();
    // Lines end at LF, and a trailing CR goes with the blanks: a name may
    // hold a CR only inside it.
    const std::string name = e.logical_path;
    if (name.find('\n') != std::string::npos || (!name.empty() && name.back() == '\r'))
        std::abort();
    hd_texture_pack_destroy(p);
}

void install_toml(const uint8_t* data, size_t size)
{
    const fs::path pack = root() / "install" / kGame;
    fuzz_put(pack / "texture-pack.toml", data, size);
    char resolved[512], message[2048];
    const int result = gpu_hd_textures_validate_install(pack.c_str(), kGame, resolved, sizeof resolved, message,
                                                        sizeof message);
    const std::string m = message;
    // Nothing to install: the pack has no images.
    if (result != 0 || resolved[0] != '\0' || !one_line(m)) {
        std::fprintf(stderr, "verdict: [%s]\n", m.c_str());
        std::abort();
    }
    if (m != "No texture pack installed" && m.rfind("Not installed - ", 0) != 0)
        std::abort();
}

void names(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at <= text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        // The parser takes C text, as its callers hold it (file names and
        // keys already refused for a NUL), so the name ends at a NUL.
        std::string name = text.substr(at, nl - at);
        name.resize(std::strlen(name.c_str()));
        at = nl + 1;
        DuckTextureKey k, again;
        std::memset(&k, 0xA5, sizeof k);
        const DuckTextureKey untouched = k;
        if (!duck_texture_parse_name(name.c_str(), &k)) {
            if (!same_key(k, untouched))
                std::abort();
            continue;
        }
        // What parses is a bare file name of bounded length.
        if (name.size() > DUCK_TEXTURE_NAME_MAX || name.find('/') != std::string::npos ||
            name.find('\\') != std::string::npos || name == "." || name == "..")
            std::abort();
        char formatted[DUCK_TEXTURE_NAME_MAX + 1];
        if (!duck_texture_valid_key(&k) || !duck_texture_format_name(&k, formatted, sizeof formatted) ||
            !duck_texture_parse_name(formatted, &again) || !same_key(k, again)) {
            std::fprintf(stderr, "no round trip: [%s] -> [%s]\n", name.c_str(), formatted);
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] & 3) {
    case 0: config(data + 1, size - 1); break;
    case 1: hashes_ini(data + 1, size - 1); break;
    case 2: install_toml(data + 1, size - 1); break;
    default: names(data + 1, size - 1); break;
    }
    return 0;
}
