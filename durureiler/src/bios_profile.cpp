#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "bios_config.h"
#include "config_text.h"
#include "config_values.h"
#include "game_blocks.h"
#include "host_path.h"
#include "toml_file.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

using namespace config_text;
using namespace toml_values;
using namespace game_values;

namespace {

// The model part of a BIOS file name: the stem after its last '-',
// upper-cased ("openbios-scph1001.bin" -> "SCPH1001").
std::string model_token(const fs::path& p)
{
    std::string stem = p.stem().string();
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return stem;
}

// A missing image may be stood in for by a file of the same model beside
// it or in its bios/ folder. Names are compared in sorted order, so the
// choice does not depend on the directory's listing order.
fs::path resolve_bios_rom(const fs::path& configured)
{
    std::error_code ec;
    if (configured.empty() || (fs::exists(configured, ec) && !fs::is_directory(configured, ec))) return configured;
    const std::string token = model_token(configured);
    if (token.empty()) return configured;
    for (const fs::path& dir : {configured.parent_path(), configured.parent_path() / "bios"}) {
        std::vector<fs::path> names;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            std::string ext = lower_ascii(it->path().extension().string());
            if ((ext == ".bin" || ext == ".rom") && model_token(it->path()) == token) names.push_back(it->path());
        }
        if (!names.empty()) return *std::min_element(names.begin(), names.end());
        ec.clear();
    }
    return configured;
}

}  // namespace

BiosConfig load_bios_config(const fs::path& config_path_in)
{
    BiosConfig bc;
    const fs::path abs = host_absolute(config_path_in);
    const std::string file = abs.string();
    std::error_code ec;
    if (!fs::exists(abs, ec)) fail(fmt::format("config file not found: {}", file));
    bc.config_path = abs;
    bc.project_root = find_project_root(abs);
    const fs::path& root = bc.project_root;
    const toml::value doc = toml_file_load(abs);

    if (has(doc, "runtime"))
        fail(fmt::format("{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
                         "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                         "expressed by [durureiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                         "deliver_event_ret enables the kernel-call HLE tier.)",
                         file));
    const char* block = has(doc, "program") ? "program" : has(doc, "game") ? "game" : nullptr;
    if (!block) fail(fmt::format("{}: missing [program] (or [game]) block", file));
    const toml::value& prog = doc.at(block);
    bc.name = get_string(prog, "name");
    if (has(prog, "id")) bc.id = get_string(prog, "id");
    const char* rom_key = has(prog, "rom") ? "rom" : has(prog, "exe") ? "exe" : nullptr;
    if (!rom_key) fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", file));
    const std::string rom_text = get_string(prog, rom_key);
    bc.rom_path = resolve_bios_rom(resolve_named(root, rom_text, fmt::format("{}: [{}].{}", file, block, rom_key)));
    bc.load_address = hex_at(prog, "load_address", "program.load_address");
    bc.entry_pc = has(prog, "entry_pc") ? hex_at(prog, "entry_pc", "program.entry_pc") : bc.load_address;
    bc.text_size = hex_at(prog, "text_size", "program.text_size");
    if (const toml::value* image = sub_table(prog, "image")) {
        if (has(*image, "sha256")) bc.image_sha256 = get_string(*image, "sha256");
        opt_bool(*image, "redistributable", bc.image_redistributable);
    }

    const toml::value* durp = sub_table(doc, "durureiler");
    if (!durp) fail(fmt::format("{}: missing [durureiler] block", file));
    const toml::value& d = *durp;
    if (!has(d, "seeds")) fail(fmt::format("{}: [durureiler] missing 'seeds' field", file));
    bc.seeds_path = resolve_named(root, get_string(d, "seeds"), file + ": [durureiler].seeds");
    bc.out_dir = resolve_named(root, has(d, "out_dir") ? get_string(d, "out_dir") : std::string("generated"),
                               file + ": [durureiler].out_dir");
    opt_bool(d, "strict", bc.strict);
    bc.out_stem = has(d, "out_stem") ? get_string(d, "out_stem") : derive_out_stem(fs::path(rom_text).filename().string());

    for (const toml::value& e : table_array(d, "bios_vectors")) {
        BiosVectorTable v;
        v.ram_addr = hex_at(e, "ram_addr", "bios_vectors.ram_addr");
        // Keeping the low 32 bits would turn a typo into another register
        // or a huge table silently.
        const int64_t reg = get_int(e, "index_reg");
        if (reg < INT32_MIN || reg > INT32_MAX)
            fail(fmt::format("{}: bios_vectors 0x{:08X}: index_reg {} does not fit 32 bits", file, v.ram_addr, reg));
        v.index_reg = int32_t(reg);
        v.table_rom_addr = hex_at(e, "table_rom_addr", "bios_vectors.table_rom_addr");
        const int64_t count = get_int(e, "table_count");
        if (count < 0 || count > int64_t(UINT32_MAX))
            fail(fmt::format("{}: bios_vectors 0x{:08X}: table_count must be in [0, 4294967295], got {}", file,
                             v.ram_addr, count));
        v.table_count = uint32_t(count);
        if (has(e, "table_ram_addr")) v.table_ram_addr = hex_at(e, "table_ram_addr", "bios_vectors.table_ram_addr");
        bc.bios_vectors.push_back(v);
    }
    for (const toml::value& e : table_array(d, "bios_aliases"))
        bc.bios_aliases.push_back({hex_at(e, "ram_addr", "bios_aliases.ram_addr"),
                                   hex_at(e, "target_key", "bios_aliases.target_key")});

    if (const toml::value* model = sub_table(d, "address_model")) {
        if (has(*model, "normalize_mask") &&
            hex_at(*model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", file));
        for (const toml::value& e : table_array(*model, "copy")) {
            BiosAddrCopy c;
            c.name = get_string(e, "name");
            c.rom_lo = hex_at(e, "rom_lo", "address_model.copy.rom_lo");
            c.rom_hi = hex_at(e, "rom_hi", "address_model.copy.rom_hi");
            c.ram_lo = hex_at(e, "ram_lo", "address_model.copy.ram_lo");
            c.runtime_base = hex_at(e, "runtime_base", "address_model.copy.runtime_base");
            const std::string key = get_string(e, "dispatch_key");
            if (key != "ram" && key != "rom")
                fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", file,
                                 c.name, key));
            c.key_is_ram = key == "ram";
            opt_bool(e, "kernel_bless", c.kernel_bless);
            bc.address_copies.push_back(std::move(c));
        }
    }
    for (const toml::value& e : table_array(d, "install_slots")) {
        BiosInstallSlot s;
        s.ram_addr = hex_at(e, "ram_addr", "install_slots.ram_addr");
        if (has(e, "len")) s.len = hex_at(e, "len", "install_slots.len");
        if (has(e, "resume")) {
            const std::string r = get_string(e, "resume");
            if (r == "jalr")
                s.resume = BiosInstallSlot::Resume::Jalr;
            else if (r == "fallthrough")
                s.resume = BiosInstallSlot::Resume::Fallthrough;
            else if (r == "none")
                s.resume = BiosInstallSlot::Resume::None;
            else
                fail(fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                                 "got '{}'",
                                 file, s.ram_addr, r));
        }
        bc.install_slots.push_back(s);
    }
    if (const toml::value* ex = sub_table(d, "runtime_exports")) {
        if (has(*ex, "shell_entry_phys"))
            bc.shell_entry_phys = hex_at(*ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        if (has(*ex, "deliver_event_ret"))
            bc.deliver_event_ret = hex_at(*ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
    return bc;
}

}  // namespace TarnwheelV4
