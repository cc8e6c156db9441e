// [localization] and [runtime], and the order in which the runtime tables
// are read.
#include "runtime_block.h"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <stdexcept>

#include "config_text.h"
#include "config_values.h"
#include "host_path.h"
#include "toml_values.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

using namespace config_text;
using namespace toml_values;

namespace {

void read_localization(const toml::value& t, RuntimeConfig& rc)
{
    if (has(t, "language")) rc.language = get_string(t, "language");
    if (has(t, "default")) rc.language = get_string(t, "default");
    if (!has(t, "languages") || !t.at("languages").is_array()) return;
    for (const toml::value& entry : t.at("languages").as_array()) {
        entry.as_table();  // an element that is not a table is the reader's type error
        if (!has(entry, "code")) continue;
        RuntimeConfig::LanguageOption option;
        option.code = get_string(entry, "code");
        if (option.code.empty()) continue;
        option.label = has(entry, "label") ? get_string(entry, "label") : option.code;
        rc.languages.push_back(std::move(option));
    }
}

void read_route(const toml::value& t, const std::string& label, RuntimeConfig& rc)
{
    if (!has(t, "arm_lba") || !has(t, "lbas")) fail(label + " arm_lba and lbas are required");
    constexpr int64_t kMaxLba = std::numeric_limits<int32_t>::max();
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = get_int(t, "arm_lba");
    if (arm < 0 || arm > kMaxLba) fail(fmt::format("{} arm_lba out of range: {}", label, arm));
    route.arm_lba = int(arm);
    const std::vector<int64_t> lbas = get_ints(t, "lbas");
    if (lbas.empty() || lbas.size() > 64) fail(label + " lbas must contain 1..64 entries");
    for (int64_t lba : lbas) {
        if (lba < 0 || lba > kMaxLba) fail(fmt::format("{} LBA out of range: {}", label, lba));
        route.lbas.push_back(int(lba));
    }
    if (has(t, "instant_max_per_frame")) {
        const int64_t v = get_int(t, "instant_max_per_frame");
        if (v < 1 || v > 4096) fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, v));
        route.instant_max_per_frame = int(v);
    }
    for (const RuntimeConfig::WarmCdRoute& seen : rc.warm_cd_routes)
        if (seen.arm_lba == route.arm_lba && seen.lbas.front() == route.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, route.arm_lba, route.lbas.front()));
    rc.warm_cd_routes.push_back(std::move(route));
}

void read_warm_routes(const toml::value& t, RuntimeConfig& rc)
{
    if (has(t, "warm_cd_route")) {
        std::fputs("tarnwheel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        read_route(t.at("warm_cd_route"), "[runtime.warm_cd_route]", rc);
    }
    if (!has(t, "warm_cd_routes")) return;
    const toml::value& routes = t.at("warm_cd_routes");
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
        fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    const auto& list = routes.as_array();
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
        read_route(list[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc);
    }
}

std::vector<uint32_t> hex_list(const toml::value& t, const char* key, const char* label)
{
    std::vector<uint32_t> out;
    for (const std::string& s : get_strings(t, key)) out.push_back(parse_hex(s, label));
    return out;
}

void read_overlay_floor(const toml::value& t, RuntimeConfig& rc)
{
    static constexpr const char* kText =
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    const toml::value& v = t.at("overlay_region_floor");
    uint32_t floor = 0;
    if (v.is_integer()) {
        const int64_t raw = v.as_integer();
        if (raw < 0 || raw > 0xFFFFFFFFll) fail(fmt::format("{}{}", kText, raw));
        floor = uint32_t(raw);
    } else {
        floor = parse_hex(get_string(t, "overlay_region_floor"), "runtime.overlay_region_floor");
    }
    const uint32_t phys = floor & 0x1FFFFFFF;
    if (phys < 0x10000 || phys > 0x7FFFFF) fail(fmt::format("{}0x{:08X}", kText, floor));
    rc.overlay_region_floor = floor;
    rc.has_overlay_region_floor = true;
}

// A build command is a program and its arguments, handed to the system
// without a shell, so nothing in it is ever re-parsed.
void read_command(const toml::value& t, const char* key, bool overlay_cache, bool& has_cmd,
                  std::vector<std::string>& cmd)
{
    if (!has(t, key)) return;
    if (t.at(key).is_string())
        fail(fmt::format("[runtime] {} must be an array of strings (program and arguments, run without a shell)",
                         key));
    std::vector<std::string> argv = get_strings(t, key);
    for (const std::string& arg : argv)
        if (arg.find('\0') != std::string::npos)
            fail(fmt::format("[runtime] {} arguments must not contain a NUL byte", key));
    if (!argv.empty() && argv.front().empty()) fail(fmt::format("[runtime] {} program name must not be empty", key));
    if (argv.empty() || !overlay_cache) return;
    cmd = std::move(argv);
    has_cmd = true;
}

void read_runtime(const toml::value& t, const fs::path& root, RuntimeConfig& rc)
{
    if (has(t, "language")) rc.language = get_string(t, "language");
    if (has(t, "debug_port")) {
        const int64_t v = get_int(t, "debug_port");
        if (v < 0 || v > 65535) fail(fmt::format("[runtime] debug_port out of range (0..65535): {}", v));
        rc.debug_port = uint16_t(v);
        rc.has_debug_port = true;
    }
    if (has(t, "window_title")) {
        rc.window_title = get_string(t, "window_title");
        rc.has_window_title = true;
    }
    if (has(t, "controller")) {
        const std::string v = lower_ascii(get_string(t, "controller"));
        if (v != "digital" && v != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", v));
        rc.controller = v;
        rc.has_controller = true;
    }
    if (has(t, "memcard_dir")) {
        rc.memcard_dir = resolve_named(root, get_string(t, "memcard_dir"), "runtime.memcard_dir");
        rc.has_memcard_dir = true;
    }
    if (has(t, "disc_speed")) {
        rc.disc_speed = get_string(t, "disc_speed");
        rc.has_disc_speed = true;
    }
    if (has(t, "instant_max_per_frame")) {
        const int64_t v = get_int(t, "instant_max_per_frame");
        if (v < 1 || v > 4096) fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", v));
        rc.instant_max_per_frame = int(v);
        rc.has_instant_max_per_frame = true;
    }
    read_warm_routes(t, rc);
    opt_bool(t, "fast_boot", rc.fast_boot);
    opt_bool(t, "openbios", rc.openbios);
    opt_bool(t, "bios_hle", rc.bios_hle);
    opt_bool(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    opt_bool(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    opt_bool(t, "hle_scheduler", rc.hle_scheduler);
    opt_bool(t, "overlay_cache", rc.overlay_cache);
    opt_bool(t, "overlay_capture_history", rc.overlay_capture_history);
    if (has(t, "overlay_capture_persist_dir")) {
        std::string dir = get_string(t, "overlay_capture_persist_dir");
        validate_project_relative(dir, "runtime.overlay_capture_persist_dir");
        rc.overlay_capture_persist_dir = std::move(dir);
    }
    if (has(t, "turbo_loads")) {
        rc.turbo_loads = get_bool(t, "turbo_loads");
        rc.has_turbo_loads = true;
    }
    opt_bool(t, "fast_loading_optout", rc.fast_loading_optout);
    if (has(t, "offer_turbo_loads")) {
        rc.offer_turbo_loads = get_bool(t, "offer_turbo_loads");
        rc.has_offer_turbo_loads = true;
    }
    opt_bool(t, "turbo_audio_sink", rc.turbo_audio_sink);
    opt_bool(t, "idle_skip_store_counters", rc.idle_skip_store_counters);
    if (has(t, "idle_skip_store_counter_sites"))
        rc.idle_skip_store_counter_sites =
            hex_list(t, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites");
    opt_bool(t, "idle_skip", rc.idle_skip);
    read_command(t, "overlay_autocompile_cmd", rc.overlay_cache, rc.has_overlay_autocompile_cmd,
                 rc.overlay_autocompile_cmd);
    read_command(t, "overlay_autocompile_cmd_tcc", rc.overlay_cache, rc.has_overlay_autocompile_cmd_tcc,
                 rc.overlay_autocompile_cmd_tcc);
    if (has(t, "overlay_backend")) rc.overlay_backend = get_string(t, "overlay_backend");
    if (has(t, "overlay_region_floor")) read_overlay_floor(t, rc);
    if (has(t, "overlay_native_block"))
        rc.overlay_native_block = hex_list(t, "overlay_native_block", "runtime.overlay_native_block");
}

}  // namespace

void validate_project_relative(const std::string& value, const char* field)
{
    if (value.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", field));
    const bool drive = value.size() >= 2 && value[1] == ':' &&
                       ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
    if ((!value.empty() && (value[0] == '/' || value[0] == '\\')) || drive)
        fail(fmt::format("{} must be project-relative", field));
    size_t start = 0;
    for (;;) {
        const size_t end = value.find_first_of("/\\", start);
        const std::string piece = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece == "..") fail(fmt::format("{} must stay inside the project", field));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

double toml_number(const toml::value& table, const char* key)
{
    const toml::value& v = toml::find(table, key);
    if (v.is_integer()) return double(v.as_integer());
    return v.as_floating();
}

std::string toml_number_text(const toml::value& table, const char* key)
{
    const toml::value& v = toml::find(table, key);
    if (v.is_integer()) return fmt::format("{}", v.as_integer());
    return fmt::format("{}", v.as_floating());
}

int fit_int(int64_t v, const std::string& prefix)
{
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        fail(fmt::format("{} out of range (-2147483648..2147483647): {}", prefix, v));
    return int(v);
}

RuntimeConfig parse_runtime_block(const toml::value& cfg, const fs::path& root)
{
    RuntimeConfig rc;
    if (has(cfg, "localization")) read_localization(cfg.at("localization"), rc);
    if (has(cfg, "runtime")) read_runtime(cfg.at("runtime"), root, rc);
    if (has(cfg, "rozoded_timing")) runtime_tables::read_rozoded_timing(cfg.at("rozoded_timing"), rc);
    if (has(cfg, "timing")) runtime_tables::read_timing(cfg.at("timing"), rc);
    if (has(cfg, "video")) runtime_tables::read_video(cfg.at("video"), root, rc);
    if (has(cfg, "launcher")) runtime_tables::read_launcher(cfg.at("launcher"), rc);
    if (has(cfg, "audio")) runtime_tables::read_audio(cfg.at("audio"), rc);
    if (has(cfg, "controller")) runtime_tables::read_controller(cfg.at("controller"), rc);
    return rc;
}

}  // namespace TarnwheelV4
