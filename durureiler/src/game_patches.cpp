// [durureiler]: the settings of the translation that produced the code and
// its single-word instruction patches.
#include <fmt/format.h>

#include <set>

#include "config_text.h"
#include "game_blocks.h"
#include "host_path.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

using namespace config_text;
using namespace toml_values;
using namespace game_values;

namespace {

const toml::value& empty_table()
{
    static const toml::value t(toml::table{});
    return t;
}

}  // namespace

const toml::value& durureiler_table(const toml::value& doc)
{
    if (const toml::value* t = sub_table(doc, "durureiler")) return *t;
    return empty_table();
}

void read_durureiler_block(const toml::value& doc, const std::string& file, bool board,
                           const std::string& exe_text, GameConfig& gc)
{
    if (!has(doc, "durureiler") && !board) fail(fmt::format("{}: missing [durureiler] block", file));
    const toml::value& t = durureiler_table(doc);
    if (!has(t, "seeds") && !board) fail(fmt::format("{}: [durureiler] missing 'seeds' field", file));
    const fs::path& root = gc.project_root;
    const auto opt_path = [&](const char* key, fs::path& out) {
        if (has(t, key)) out = resolve_named(root, get_string(t, key), fmt::format("{}: [durureiler].{}", file, key));
    };
    opt_path("seeds", gc.seeds_path);
    opt_path("bios_thunks", gc.bios_thunks_path);
    opt_path("bios_config", gc.bios_config_path);
    gc.out_dir = resolve_named(root, has(t, "out_dir") ? get_string(t, "out_dir") : std::string("generated"),
                               file + ": [durureiler].out_dir");
    opt_path("main_codegen_config", gc.main_codegen_config_path);
    opt_bool(t, "strict", gc.strict);
    if (has(t, "discovery")) gc.discovery = get_string(t, "discovery");
    if (gc.discovery != "whole-image" && gc.discovery != "reachable")
        fail(fmt::format("{}: [durureiler].discovery must be 'whole-image' or 'reachable'", file));
    if (has(t, "out_stem"))
        gc.out_stem = get_string(t, "out_stem");
    else if (!exe_text.empty())
        gc.out_stem = derive_out_stem(fs::path(exe_text).filename().string());

    std::set<std::string> ids;
    std::set<uint32_t> keys;
    for (const toml::value& e : table_array(t, "patch")) {
        DurureilerPatch p;
        p.id = get_string(e, "id");
        p.address = hex_at(e, "address", "durureiler.patch.address");
        p.expected = hex_at(e, "expected", "durureiler.patch.expected");
        p.replacement = hex_at(e, "replacement", "durureiler.patch.replacement");
        if (has(e, "note")) p.note = get_string(e, "note");
        if (p.id.empty()) fail("durureiler.patch.id must not be empty");
        if (p.address & 3)
            fail(fmt::format("{}: durureiler patch '{}' address 0x{:08X} is not instruction-aligned", file, p.id,
                             p.address));
        if (!ids.insert(p.id).second) fail(fmt::format("{}: duplicate [[durureiler.patch]] id '{}'", file, p.id));
        const uint32_t key = durureiler_patch_address_key(p.address);
        if (!keys.insert(key).second)
            fail(fmt::format("{}: duplicate [[durureiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
                             "one site)",
                             file, key));
        gc.durureiler_patches.push_back(std::move(p));
    }
}

}  // namespace TarnwheelV4
