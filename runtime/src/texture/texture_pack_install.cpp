// Texture pack install check. The selected folder, or the single folder
// below it (at most 4 levels, at most 4096 entries looked at) that has a
// replacements directory and targets the game, is opened as a pack; every
// replacement image is then read and decoded one at a time, and must be
// the same whole multiple of its texture's size on both axes. Links inside
// replacements are refused: an installed pack reads nothing outside itself.
#include "texture/texture_pack_install.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/host_user_file.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"
#include "texture/texture_image_decode.h"
#include "toml_file.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxVisited = 4096;
constexpr int kMaxSearchDepth = 4;
constexpr size_t kMaxImages = 65536;
constexpr uint64_t kMaxFile = 64ull << 20;
constexpr uint64_t kMaxTotal = 4ull << 30;
constexpr size_t kMaxDecoded = 64u << 20;

// Ends the check with "Not installed - " and the text.
struct Refusal {
    std::string text;
};

std::string normalized(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c >= 'a' && c <= 'z')
            out += (char)(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out;
}

bool target_matches(const fs::path& root, const std::string& game)
{
    const fs::path toml_path = root / "texture-pack.toml";
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(toml_path, ec))) {
        toml::value doc;
        std::string why;
        if (TarnwheelV4::toml_file_read(toml_path, doc, why) != TarnwheelV4::TomlRead::Ok)
            throw Refusal{why};
        std::vector<std::string> ids;
        try {
            ids = toml::find<std::vector<std::string>>(doc, "game_ids");
        } catch (const std::exception& e) {
            throw Refusal{toml_path.string() + ": " + e.what()};
        }
        const std::string want = normalized(game);
        for (const std::string& id : ids)
            if (normalized(id) == want)
                return true;
        return false;
    }
    return normalized(root.filename().string()) == normalized(game);
}

bool has_replacements(const fs::path& dir)
{
    std::error_code ec;
    return fs::is_directory(duck_pack::find_replacements(dir), ec);
}

bool candidate(const fs::path& dir, const std::string& game)
{
    return has_replacements(dir) && target_matches(dir, game);
}

void search(const fs::path& top, const std::string& game, std::vector<fs::path>& found)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(top, fs::directory_options::none, ec);
    if (ec)
        throw Refusal{top.string() + ": " + ec.message()};
    size_t visited = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (++visited > kMaxVisited)
            throw Refusal{"Folder scan limit reached; select the pack folder itself."};
        const fs::directory_entry& e = *it;
        std::error_code sec;
        if (e.is_symlink(sec) || !e.is_directory(sec))
            continue;
        const std::string name = e.path().filename().string();
        // Children of the selected folder are at depth 0, one level below it.
        if (it.depth() + 1 > kMaxSearchDepth || duck_pack::is_replacements_name(name) || name == "dumps") {
            it.disable_recursion_pending();
            continue;
        }
        if (candidate(e.path(), game))
            found.push_back(e.path());
    }
    if (ec)
        throw Refusal{top.string() + ": " + ec.message()};
}

// Checks every image below replacements; returns how many were counted.
size_t check_images(const fs::path& replacements)
{
    size_t images = 0;
    uint64_t total = 0;
    std::error_code ec;
    if (!fs::is_directory(replacements, ec))
        return 0;
    fs::recursive_directory_iterator it(replacements, fs::directory_options::none, ec);
    if (ec)
        throw Refusal{replacements.string() + ": " + ec.message()};
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code sec;
        if (e.is_symlink(sec))
            throw Refusal{"Linked replacement files are not supported."};
        if (!fs::is_regular_file(e.symlink_status(sec)))
            continue;
        if (!duck_pack::image_extension(e.path()))
            continue;
        const std::string name = e.path().filename().string();
        DuckTextureKey key;
        if (!duck_texture_parse_name(name.c_str(), &key))
            throw Refusal{"Invalid replacement filename: " + name};
        const uint64_t size = e.file_size(sec);
        if (sec)
            throw Refusal{"Invalid image " + name + ": " + e.path().string() + ": " + sec.message()};
        total += size;
        if (size == 0 || size > kMaxFile || total > kMaxTotal || ++images > kMaxImages)
            throw Refusal{"Replacement image exceeds installer limits."};
        std::vector<uint8_t> data;
        std::string why;
        if (host_user_file_read(e.path().string().c_str(), kMaxFile, data, why) != HostUserFile::Ok)
            throw Refusal{"Invalid image " + name + ": " + why};
        if (data.size() != size)
            throw Refusal{"Invalid image " + name + ": " + e.path().string() + " changed size while it was checked"};
        DecodedTextureImage img;
        if (!texture_image_decode(data.data(), data.size(), kMaxDecoded, img, why))
            throw Refusal{"Invalid image " + name + ": " + why};
        const bool whole = img.width % key.width == 0 && img.height % key.height == 0;
        if (!whole || img.width / key.width != img.height / key.height || img.width == 0)
            throw Refusal{"Replacement image has an incompatible scale: " + name};
    }
    if (ec)
        throw Refusal{replacements.string() + ": " + ec.message()};
    return images;
}

// One line: the TOML reader's texts (and a pack's notes) may hold line
// breaks.
void verdict(char* message, size_t cap, const std::string& text)
{
    if (message && cap > 0)
        std::snprintf(message, cap, "%s", TarnwheelV4::toml_one_line(text).c_str());
}

// The check of an existing folder: a refusal is thrown; the plain "no
// images" verdict comes back in out with 0.
int check(const fs::path& selected, const std::string& game, char* resolved, size_t resolved_cap, std::string& out)
{
    fs::path dir = selected;
    if (duck_pack::is_replacements_name(dir.filename().string()))
        dir = dir.parent_path();
    std::vector<fs::path> found;
    if (candidate(dir, game))
        found.push_back(dir);
    else
        search(dir, game, found);
    if (found.empty())
        throw Refusal{"Incompatible or unidentified pack: no target for " + game +
                      ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml."};
    if (found.size() > 1)
        throw Refusal{"Several compatible packs found; select the desired pack folder."};
    const fs::path packdir = found[0];

    struct Owned {
        DuckTexturePack* p = nullptr;
        ~Owned() { duck_texture_pack_destroy(p); }
    } pack;
    char error[1024] = {0};
    if (!duck_texture_pack_create(packdir.string().c_str(), &pack.p, error, sizeof error))
        throw Refusal{error};
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.p, &info);
    const std::string diagnostic = info.diagnostic ? info.diagnostic : "";
    if (info.ambiguous_count > 0)
        throw Refusal{diagnostic.empty() ? "Ambiguous replacement names." : diagnostic};
    if (!diagnostic.empty())
        throw Refusal{diagnostic};
    const size_t images = check_images(pack.p->replacements);
    if (images == 0) {
        out = "No texture pack installed";
        return 0;
    }
    if (images != info.replacement_count)
        throw Refusal{"Incomplete or aliased pack: replacement/image counts differ."};
    std::error_code ec;
    const std::string abs = fs::absolute(packdir, ec).lexically_normal().string();
    if (ec)
        throw Refusal{packdir.string() + ": " + ec.message()};
    if (!resolved || abs.size() + 1 > resolved_cap)
        throw Refusal{"Selected path is too long."};
    std::snprintf(resolved, resolved_cap, "%s", abs.c_str());
    out = "Installed - " + std::to_string(images) + " validated images; target " + game +
          ". Asset coverage depends on the pack.";
    return 1;
}

}  // namespace

extern "C" {

int gpu_hd_textures_validate_install(const char* input, const char* game_text, char* resolved, size_t resolved_cap,
                                     char* message, size_t cap)
{
    if (resolved && resolved_cap > 0)
        resolved[0] = '\0';
    if (!input || !*input) {
        verdict(message, cap, "No texture pack installed");
        return 0;
    }
    int result = 0;
    std::string text;
    try {
        const std::string game = game_text ? game_text : "";
        const fs::path selected = fs::path(input).lexically_normal();
        fs::path dir = selected;
        if (dir.filename().empty() && dir.has_parent_path() && dir != dir.root_path())
            dir = dir.parent_path();
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            verdict(message, cap, "No texture pack installed - selected folder is missing.");
            return 0;
        }
        result = check(dir, game, resolved, resolved_cap, text);
    } catch (const Refusal& r) {
        text = "Not installed - " + r.text;
        result = 0;
    } catch (const std::exception& e) {
        text = std::string("Not installed - ") + e.what();
        result = 0;
    } catch (...) {
        text = "Not installed - texture pack check failed";
        result = 0;
    }
    if (!result && resolved && resolved_cap > 0)
        resolved[0] = '\0';
    verdict(message, cap, text);
    return result;
}

}  // extern "C"
