// game.toml: the [game] (or [program]) block, [board], the disc keys, the
// executable's layout and the order in which every block is read.
#include "game_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include "config_text.h"
#include "config_values.h"
#include "game_blocks.h"
#include "host_path.h"
#include "ps1_exe_parser.h"
#include "runtime_block.h"
#include "toml_file.h"
#include "toml_values.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

using namespace config_text;
using namespace toml_values;

namespace {

// What the executable's header yields when game.toml leaves layout keys out.
struct ExeHeaderAuto {
    bool ok = false;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::string why;  // why a file that is there gave no header
};

ExeHeaderAuto detect_header(const fs::path& exe_path)
{
    ExeHeaderAuto out;
    std::string why;
    const auto exe = Tarnwheel::PS1ExeParser::parse_file(exe_path, why);
    std::error_code ec;
    if (!exe && fs::exists(exe_path, ec)) out.why = " (" + why + ")";
    if (!exe) return out;
    out.ok = true;
    out.load_address = exe->load_address();
    out.entry_pc = exe->entry_point();
    out.text_size = uint32_t((uint64_t(exe->code_size()) + 0xFFF) & ~uint64_t(0xFFF));
    // The initial stack pointer lives at 0x30 (s_addr); the word at 0x38 is
    // where Exec() saves registers and is zero in a file.
    out.stack_base = exe->header.initial_sp;
    return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::vector<std::string> hash_list(const toml::value& game, const std::string& block, const char* key)
{
    std::vector<std::string> out;
    if (!has(game, key)) return out;
    const std::vector<std::string> hashes = get_strings(game, key);
    if (hashes.empty()) fail(fmt::format("{}.{} must not be empty", block, key));
    for (const std::string& h : hashes) {
        if (h.size() != 64 || !std::all_of(h.begin(), h.end(), is_hex_digit))
            fail(fmt::format("{}.{} requires 64 hexadecimal characters per hash", block, key));
        out.push_back(lower_ascii(h));
    }
    return out;
}

}  // namespace

GameConfig load_game_config(const fs::path& config_path)
{
    GameConfig gc;
    const fs::path abs = host_absolute(config_path);
    const std::string file = abs.string();
    std::error_code ec;
    if (!fs::exists(abs, ec)) fail(fmt::format("game config not found: {}", file));
    gc.config_path = abs;
    gc.project_root = find_project_root(abs);
    const fs::path& root = gc.project_root;

    const toml::value doc = toml_file_load(abs);

    const char* block_name = has(doc, "game") ? "game" : has(doc, "program") ? "program" : nullptr;
    if (!block_name) fail(fmt::format("{}: missing [game] (or [program]) block", file));
    const std::string block = block_name;
    const toml::value& game = doc.at(block);

    gc.name = get_string(game, "name");
    if (has(game, "id")) gc.id = get_string(game, "id");
    if (has(game, "region")) gc.region = get_string(game, "region");
    if (has(game, "players")) gc.players = fit_int(get_int(game, "players"), fmt::format("{}: [{}].players", file, block));

    const bool board = has(doc, "board");
    if (board) {
        const toml::value& b = doc.at("board");
        const std::string id = get_string(b, "id");
        const std::string manifest = get_string(b, "manifest");
        if (id.empty() || manifest.empty()) fail("Missing ROM-board identity/manifest");
        gc.board_id = id;
        gc.board_manifest = resolve_named(root, manifest, file + ": [board].manifest");
    }

    const char* exe_key = has(game, "exe") ? "exe" : has(game, "rom") ? "rom" : nullptr;
    if (!exe_key && !board) fail(fmt::format("{}: [{}] missing 'exe' or 'rom' field", file, block));
    std::string exe_text;  // as written: the default output stem comes from it
    if (exe_key) {
        exe_text = get_string(game, exe_key);
        if (!exe_text.empty())
            gc.exe_path = resolve_named(root, exe_text, fmt::format("{}: [{}].{}", file, block, exe_key));
    }

    const bool all_layout =
        has(game, "load_address") && has(game, "entry_pc") && has(game, "text_size") && has(game, "stack_base");
    ExeHeaderAuto detected;
    if (!all_layout && !board) detected = detect_header(gc.exe_path);

    const auto hex_key = [&](const char* key) { return parse_hex(get_string(game, key), block + "." + key); };
    if (has(game, "load_address"))
        gc.load_address = hex_key("load_address");
    else if (board)
        gc.load_address = 0;
    else if (detected.ok)
        gc.load_address = detected.load_address;
    else
        fail(fmt::format("game.toml: missing 'load_address' in [{}] and could not auto-detect from EXE header{}", block,
                         detected.why));

    if (has(game, "entry_pc"))
        gc.entry_pc = hex_key("entry_pc");
    else
        gc.entry_pc = detected.ok ? detected.entry_pc : gc.load_address;

    if (has(game, "text_size"))
        gc.text_size = hex_key("text_size");
    else if (board)
        gc.text_size = 0;
    else if (detected.ok)
        gc.text_size = detected.text_size;
    else
        fail(fmt::format("game.toml: missing 'text_size' in [{}] and could not auto-detect from EXE header{}", block,
                         detected.why));

    if (has(game, "stack_base"))
        gc.stack_base = hex_key("stack_base");
    else
        gc.stack_base = (detected.ok && detected.stack_base != 0) ? detected.stack_base : 0x801FFFF0u;

    if (has(game, "discs")) {
        for (const std::string& d : get_strings(game, "discs"))
            gc.discs.push_back(resolve_named(root, d, fmt::format("{}: [{}].discs", file, block)));
    } else if (has(game, "disc")) {
        gc.discs.push_back(resolve_named(root, get_string(game, "disc"), fmt::format("{}: [{}].disc", file, block)));
    }
    if (has(game, "disc_serials")) gc.disc_serials = get_strings(game, "disc_serials");
    if (has(game, "program_discs")) {
        std::set<int64_t> seen;
        for (int64_t pos : get_ints(game, "program_discs")) {
            if (pos < 1 || pos > int64_t(gc.discs.size()) || !seen.insert(pos).second)
                fail(fmt::format("[{}] program_discs must list distinct 1-based positions in [{}] discs; got {} with "
                                 "{} disc(s)",
                                 block, block, pos, gc.discs.size()));
            gc.program_discs.push_back(int(pos));
        }
    }
    if (has(game, "disc_crc")) {
        gc.disc_crc = hex_key("disc_crc");
        gc.has_disc_crc = true;
    }
    if (has(game, "disc_sha1")) gc.disc_sha1 = lower_ascii(get_string(game, "disc_sha1"));
    gc.required_disc_sha256 = hash_list(game, block, "required_disc_sha256");
    gc.required_disc_fps = hash_list(game, block, "required_disc_fps");

    read_netplay_block(doc, file, gc);
    read_durureiler_block(doc, file, board, exe_text, gc);
    read_codegen_lists(doc, file, gc);
    read_widescreen_block(doc, file, gc);

    gc.runtime = parse_runtime_block(doc, root);
    gc.draw_distance_clamp_sites = parse_draw_distance_clamps(doc, file);
    read_geometry_frames(doc, gc);
    reject_quality_presets(doc, abs);
    gc.mod_immediate_sites = parse_mod_immediate_sites(doc, file);
    return gc;
}

}  // namespace TarnwheelV4
