// input.ini: the runtime's reader, its built-in default mapping and the
// default file it writes when none exists.
#include "input/controller_map.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "controllers/psx_keybinds.h"
#include "host/host_user_file.h"
#include "host_input.h"
#include "input/player_devices.h"
#include "ostrel_atomic_file.h"

namespace {

ControllerMap make_map()
{
    const struct {
        const char* name;
        uint16_t bit, fold;
    } rows[24] = {{"up", 0x0010, 0},      {"down", 0x0040, 0},     {"left", 0x0080, 0},     {"right", 0x0020, 0},
                  {"cross", 0x4000, 0},   {"circle", 0x2000, 0},   {"square", 0x8000, 0},   {"triangle", 0x1000, 0},
                  {"l1", 0x0400, 0},      {"r1", 0x0800, 0},       {"l2", 0x0100, 0},       {"r2", 0x0200, 0},
                  {"l3", 0x0002, 0},      {"r3", 0x0004, 0},       {"start", 0x0008, 0},    {"select", 0x0001, 0},
                  {"ls_up", 0, 0x0010},   {"ls_down", 0, 0x0040},  {"ls_left", 0, 0x0080}, {"ls_right", 0, 0x0020},
                  {"rs_up", 0, 0},        {"rs_down", 0, 0},       {"rs_left", 0, 0},       {"rs_right", 0, 0}};
    ControllerMap m;
    for (int i = 0; i < 24; ++i)
        m[i] = PsxButtonMap{rows[i].bit, rows[i].name, {}, rows[i].fold};
    return m;
}

const char* const kDefaultSources[24] = {
    "dpup",      "dpdown",    "dpleft",  "dpright", "a",      "b",      "x",       "y",
    "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-",    "lefty+",    "leftx-",  "leftx+",  "righty-", "righty+", "rightx-", "rightx+"};

void apply_line(ControllerMap& map, const std::string& key, const std::string& value)
{
    for (PsxButtonMap& e : map)
        if (key == e.ini_name) {
            e.sources = parse_source_list(value);
            return;
        }
}

}  // namespace

ControllerMap controller_map = make_map();
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
int32_t controller_deadzone = 3277;
int32_t controller_device_index;

std::string trim_copy(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a]))
        ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

std::string lower_copy(const std::string& s)
{
    std::string o = s;
    for (char& c : o)
        c = (char)std::tolower((unsigned char)c);
    return o;
}

bool parse_bool_value(const std::string& value, bool fallback)
{
    const std::string v = lower_copy(trim_copy(value));
    if (v == "1" || v == "true" || v == "yes" || v == "on")
        return true;
    if (v == "0" || v == "false" || v == "no" || v == "off")
        return false;
    return fallback;
}

ControllerSource parse_controller_source(const std::string& raw)
{
    using K = ControllerSource::Kind;
    // SDL takes the name as C text: "a\0x" would be button a.
    if (raw.find('\0') != std::string::npos)
        return {};
    std::string t = lower_copy(trim_copy(raw));
    if (t.empty() || t == "none" || t == "disabled")
        return {};
    int dir = 0;
    if (t.size() > 1 && (t.back() == '+' || t.back() == '-')) {
        const unsigned char before = (unsigned char)t[t.size() - 2];
        if (std::isalnum(before) || before == '_') {
            dir = t.back() == '+' ? 1 : -1;
            t.pop_back();
        }
    }
    const struct {
        const char* name;
        int button;
    } buttons[] = {{"a", 0},           {"b", 1},           {"x", 2},         {"y", 3},
                   {"back", 4},        {"view", 4},        {"select", 4},    {"start", 6},
                   {"menu", 6},        {"guide", 5},       {"leftstick", 7}, {"rightstick", 8},
                   {"leftshoulder", 9}, {"lb", 9},         {"l1", 9},        {"rightshoulder", 10},
                   {"rb", 10},         {"r1", 10},         {"dpup", 11},     {"dpadup", 11},
                   {"dpdown", 12},     {"dpaddown", 12},   {"dpleft", 13},   {"dpadleft", 13},
                   {"dpright", 14},    {"dpadright", 14}};
    for (const auto& b : buttons)
        if (t == b.name)
            return {K::Button, b.button};
    auto axis = [](int id, bool negative) { return ControllerSource{negative ? K::AxisNegative : K::AxisPositive, id}; };
    if (t == "lefttrigger" || t == "lt" || t == "l2")
        return axis(4, dir == -1);
    if (t == "righttrigger" || t == "rt" || t == "r2")
        return axis(5, dir == -1);
    const char* const sticks[4] = {"leftx", "lefty", "rightx", "righty"};
    for (int i = 0; i < 4; ++i)
        if (t == sticks[i])
            return dir == 0 ? ControllerSource{} : axis(i, dir == -1);
    const struct {
        const char* name;
        int id;
        bool negative;
    } named[] = {{"lsright", 0, false}, {"lsleft", 0, true}, {"lsdown", 1, false}, {"lsup", 1, true},
                 {"rsright", 2, false}, {"rsleft", 2, true}, {"rsdown", 3, false}, {"rsup", 3, true}};
    for (const auto& n : named)
        if (t == n.name)
            return axis(n.id, n.negative);
    if (const int b = host_input_gamepad_button_from_name(t.c_str()); b >= 0)
        return {K::Button, b};
    if (const int a = host_input_gamepad_axis_from_name(t.c_str()); a >= 0)
        return axis(a, dir == -1);
    return {};
}

std::vector<ControllerSource> parse_source_list(const std::string& value)
{
    std::vector<ControllerSource> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        const std::string piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!trim_copy(piece).empty()) {
            const ControllerSource s = parse_controller_source(piece);
            if (s.kind != ControllerSource::None)
                out.push_back(s);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

void apply_sources_to_map(ControllerMap& map, const std::string& name, const std::string& sources)
{
    apply_line(map, name, sources);
}

void set_default_controller_mapping_into(ControllerMap& map)
{
    for (PsxButtonMap& e : map)
        e.sources.clear();
    for (int i = 0; i < 24; ++i)
        apply_sources_to_map(map, map[i].ini_name, kDefaultSources[i]);
}

void set_default_controller_mapping()
{
    set_default_controller_mapping_into(controller_map);
    controller_maps_by_guid.clear();
}

const ControllerMap& controller_map_for(const PlayerInput& p)
{
    if (p.guid[0]) {
        const auto it = controller_maps_by_guid.find(p.guid);
        if (it != controller_maps_by_guid.end())
            return it->second;
    }
    return controller_map;
}

const char* default_input_ini_text()
{
    return "; Tarnwheel input mapping. PSX buttons are active when any listed source is pressed.\n"
           "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
           "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
           "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
           "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
           "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
           "\n"
           "[controller]\n"
           "enabled = true\n"
           "device = 0\n"
           "deadzone = 3277\n"
           "\n"
           "[mapping]\n"
           "up = dpup\n"
           "down = dpdown\n"
           "left = dpleft\n"
           "right = dpright\n"
           "cross = a\n"
           "circle = b\n"
           "square = x\n"
           "triangle = y\n"
           "l1 = leftshoulder\n"
           "r1 = rightshoulder\n"
           "l2 = lefttrigger\n"
           "r2 = righttrigger\n"
           "l3 = leftstick\n"
           "r3 = rightstick\n"
           "start = start\n"
           "select = back\n"
           "ls_up = lefty-\n"
           "ls_down = lefty+\n"
           "ls_left = leftx-\n"
           "ls_right = leftx+\n"
           "rs_up = righty-\n"
           "rs_down = righty+\n"
           "rs_left = rightx-\n"
           "rs_right = rightx+\n";
}

std::string exe_dir_from_argv(const char* argv0)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        return fs::path(self).parent_path().string();
    }
    if (const char* app = std::getenv("APPIMAGE"); app && *app) {
        const fs::path p = fs::absolute(app, ec);
        if (!ec)
            return p.parent_path().string();
    }
    if (argv0 && *argv0) {
        const fs::path p = fs::absolute(argv0, ec);
        if (!ec)
            return p.parent_path().string();
    }
    return ".";
}

void load_input_config(const char* argv0) { load_input_config_in(exe_dir_from_argv(argv0)); }

void load_input_config_in(const std::string& dir)
{
    set_default_controller_mapping();
    // keybinds.ini lives beside input.ini, not in the folder the program
    // was started from (a start through PATH gives argv0 no folder).
    const std::string keybinds_dir = (std::filesystem::path(dir) / "").string();
    const std::string path = (std::filesystem::path(dir) / "input.ini").string();
    // A real file is a few KiB.
    constexpr uint64_t kMaxBytes = 1u << 20;
    std::string text, why;
    const HostUserFile got = host_user_file_read_text(path.c_str(), kMaxBytes, text, why);
    if (got == HostUserFile::Missing) {
        // Published whole or not at all: a cut-short default read back at
        // the next start would leave inputs unmapped. Never over a file
        // that appeared meanwhile.
        const char* text = default_input_ini_text();
        if (ostrel_atomic_file_create_any_name(path.c_str(), text, std::strlen(text)) != 1)
            std::fprintf(stderr, "tarnwheel: input.ini: %s not written: %s\n", path.c_str(),
                         std::strerror(ostrel_atomic_file_last_error()));
        psx_keybinds_init(keybinds_dir.c_str());
        return;
    }
    if (got == HostUserFile::Refused) {
        std::fprintf(stderr, "tarnwheel: input.ini: %s; using the default mapping\n", why.c_str());
        psx_keybinds_init(keybinds_dir.c_str());
        return;
    }
    std::istringstream in(text);
    bool enabled = true;
    std::string section;
    ControllerMap* override_map = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        const size_t cut = line.find_first_of(";#");
        if (cut != std::string::npos)
            line.resize(cut);
        line = trim_copy(line);
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = lower_copy(trim_copy(line.substr(1, line.size() - 2)));
            override_map = nullptr;
            // A pad's GUID text is at most 39 characters (PlayerInput::guid):
            // a longer name is no pad's, and each map kept costs a copy.
            if (section.rfind("mapping.", 0) == 0 && section.size() > 8 && section.size() - 8 < sizeof PlayerInput{}.guid) {
                const std::string guid = section.substr(8);
                auto it = controller_maps_by_guid.find(guid);
                if (it == controller_maps_by_guid.end())
                    it = controller_maps_by_guid.emplace(guid, controller_map).first;
                override_map = &it->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = lower_copy(trim_copy(line.substr(0, eq)));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") {
                enabled = parse_bool_value(value, enabled);
            } else if (key == "device") {
                const int d = std::atoi(value.c_str());
                controller_device_index = d < 0 ? 0 : d;
            } else if (key == "deadzone") {
                const long d = std::atol(value.c_str());
                controller_deadzone = (int32_t)(d < 0 ? 0 : d > 0x7FFF ? 0x7FFF : d);
            }
        } else if (section == "mapping") {
            apply_line(controller_map, key, value);
        } else if (override_map) {
            apply_line(*override_map, key, value);
        }
    }
    if (!enabled) {
        for (PsxButtonMap& e : controller_map)
            e.sources.clear();
        for (auto& [guid, map] : controller_maps_by_guid)
            for (PsxButtonMap& e : map)
                e.sources.clear();
    }
    psx_keybinds_init(keybinds_dir.c_str());
}
