// settings.toml into UserSettings. Lenient: a key of the wrong type or out
// of range is skipped silently and never fails the start.
#include <toml.hpp>

#include <cmath>
#include <cstdio>

#include "config_text.h"
#include "player_settings.h"
#include "runtime_block.h"
#include "runtime_config.h"
#include "toml_file.h"
#include "user_settings.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

namespace {

constexpr const char* kDevKeys[] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
constexpr const char* kAnalogKeys[] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
constexpr const char* kModeKeys[] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
constexpr const char* kDzKeys[] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

// The table under name, or null when absent or not a table.
const toml::value* table_of(const toml::value& doc, const char* name)
{
    if (!doc.is_table() || !doc.contains(name)) return nullptr;
    const toml::value& t = doc.at(name);
    return t.is_table() ? &t : nullptr;
}

// Each reader returns false (and stores nothing) for a value it does not take.
bool get_bool(const toml::value* t, const char* key, bool& out)
{
    if (!t || !t->contains(key) || !t->at(key).is_boolean()) return false;
    out = t->at(key).as_boolean();
    return true;
}

bool get_int(const toml::value* t, const char* key, int64_t lo, int64_t hi, int64_t& out)
{
    if (!t || !t->contains(key) || !t->at(key).is_integer()) return false;
    const int64_t v = t->at(key).as_integer();
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

bool get_number(const toml::value* t, const char* key, double& out)
{
    if (!t || !t->contains(key)) return false;
    const toml::value& v = t->at(key);
    if (v.is_floating()) out = v.as_floating();
    else if (v.is_integer()) out = double(v.as_integer());
    else return false;
    return true;
}

bool get_text(const toml::value* t, const char* key, std::string& out)
{
    if (!t || !t->contains(key) || !t->at(key).is_string()) return false;
    out = t->at(key).as_string().str;
    return true;
}

bool get_nonempty(const toml::value* t, const char* key, std::string& out)
{
    std::string s;
    if (!get_text(t, key, s) || s.empty()) return false;
    out = s;
    return true;
}

template <typename T>
void flag_bool(const toml::value* t, const char* key, bool& has, T& member)
{
    bool v = false;
    if (get_bool(t, key, v)) {
        member = v;
        has = true;
    }
}

void flag_int(const toml::value* t, const char* key, int64_t lo, int64_t hi, bool& has, int& member)
{
    int64_t v = 0;
    if (get_int(t, key, lo, hi, v)) {
        member = int(v);
        has = true;
    }
}

// A NUL would end the name the file is opened by, naming another file.
void flag_path(const toml::value* t, const char* key, bool& has, fs::path& member)
{
    std::string s;
    if (get_nonempty(t, key, s) && s.find('\0') == std::string::npos) {
        member = fs::path(s);
        has = true;
    }
}

void flag_text(const toml::value* t, const char* key, bool& has, std::string& member)
{
    std::string s;
    if (get_nonempty(t, key, s)) {
        member = s;
        has = true;
    }
}

void flag_pad(const toml::value* t, const char* key, bool& has, int& member)
{
    if (!t || !t->contains(key) || !t->at(key).is_integer()) return;
    const int64_t v = t->at(key).as_integer();
    if (!pad_bind_value_ok(v)) return;
    member = int(v);
    has = true;
}

std::string g17(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The value as the row's text, or false when its TOML type does not fit.
bool extra_text(const toml::value& v, PlayerSettingKind kind, std::string& out)
{
    switch (kind) {
    case PlayerSettingKind::Boolean:
        if (!v.is_boolean()) return false;
        out = v.as_boolean() ? "true" : "false";
        return true;
    case PlayerSettingKind::Text:
    case PlayerSettingKind::Choice:
        if (!v.is_string()) return false;
        out = v.as_string().str;
        return true;
    case PlayerSettingKind::ResolutionFloor:
        if (v.is_string()) {
            out = v.as_string().str;
            return true;
        }
        [[fallthrough]];
    default:
        if (v.is_integer()) out = std::to_string(v.as_integer());
        else if (v.is_floating()) out = g17(v.as_floating());
        else return false;
        return true;
    }
}

void read_video(const toml::value* v, UserSettings& s)
{
    std::string text;
    if (get_text(v, "renderer", text)) {
        const int code = text == "software" ? 0 : text == "opengl" ? 1 : text == "vulkan" ? 2 : -1;
        if (code >= 0) {
            s.renderer = code;
            s.has_renderer = true;
        }
    }
    flag_int(v, "window_width", 320, 7680, s.has_window_width, s.window_width);
    double d = 0;
    if (get_number(v, "fov_scale", d)) {
        s.fov_scale = d;
        s.has_fov_scale = true;
    }
    flag_bool(v, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    flag_bool(v, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    flag_bool(v, "fast_boot", s.has_fast_boot, s.fast_boot);
    flag_bool(v, "bios_hle", s.has_bios_hle, s.bios_hle);
    // Older launchers wrote these two on their own; they are not the
    // player's choice.
    if (s.settings_format < 2 && (s.has_fast_boot || s.has_bios_hle)) {
        s.boot_keys_were_echoes = true;
        s.has_fast_boot = false;
        s.has_bios_hle = false;
    }
    if (v && v->contains("fullscreen")) {
        const toml::value& f = v->at("fullscreen");
        if (f.is_integer()) {
            const int64_t n = f.as_integer();
            s.fullscreen = (n >= 0 && n <= 2) ? int(n) : 0;
            s.has_fullscreen = true;
        } else if (f.is_boolean()) {
            s.fullscreen = f.as_boolean() ? 1 : 0;
            s.has_fullscreen = true;
        }
    }
    flag_bool(v, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    flag_bool(v, "render_thread", s.has_render_thread, s.render_thread);
    flag_bool(v, "present_thread", s.has_present_thread, s.present_thread);
    flag_bool(v, "frame_generation", s.has_frame_generation, s.frame_generation);
    if (get_text(v, "vsync", text)) {
        int code = 99;
        if (text == "on" || text == "vsync") code = 1;
        else if (text == "off" || text == "immediate") code = 0;
        else if (text == "adaptive") code = -1;
        else if (text == "vrr") code = 2;
        if (code != 99) {
            s.vsync = code;
            s.has_vsync = true;
        }
    }
    flag_bool(v, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    int64_t n = 0;
    if (get_int(v, "frame_interpolation_fps", INT32_MIN, INT32_MAX, n)) {
        s.frame_interpolation_fps = int(n);
        if (n == 0 || n >= 90) s.has_frame_interpolation_fps = true;
    }
    if (get_text(v, "aspect_ratio", text) && parse_aspect_ratio(text, &s.aspect_num, &s.aspect_den))
        s.has_aspect_ratio = true;
    flag_bool(v, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
}

void read_hotkeys(const toml::value* h, UserSettings& s)
{
    flag_pad(h, "rewind_pad", s.has_hotkey_pad_rewind, s.hotkey_pad_rewind);
    flag_pad(h, "save_state_menu_pad", s.has_hotkey_pad_save_state_menu, s.hotkey_pad_save_state_menu);
    double d = 0;
    if (get_number(h, "fast_forward_speed", d) && std::isfinite(d) && d >= 1.0 && d <= 5.0) {
        s.fast_forward_speed = psx_fast_forward_preference(d);
        s.has_fast_forward_speed = true;
    }
    std::string text;
    if (get_text(h, "fast_forward_mode", text) && (text == "hold" || text == "toggle")) {
        s.fast_forward_toggle_mode = text == "toggle";
        s.has_fast_forward_mode = true;
    }
    flag_pad(h, "fast_forward_pad", s.has_hotkey_pad_fast_forward, s.hotkey_pad_fast_forward);
    flag_pad(h, "fast_forward_toggle_pad", s.has_hotkey_pad_fast_forward_toggle, s.hotkey_pad_fast_forward_toggle);
}

void read_controller(const toml::value* c, UserSettings& s)
{
    for (int i = 0; i < UserSettings::kMaxControllerPlayers; ++i) {
        std::string text;
        if (get_nonempty(c, kDevKeys[i], text)) {
            s.p_device[i] = text;
            s.has_p_device[i] = true;
        }
        bool analog = false;
        if (get_bool(c, kAnalogKeys[i], analog)) {
            s.p_mode[i] = analog ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
            s.has_p_mode[i] = true;
        }
        // Read after pN_analog so that it wins.
        if (get_text(c, kModeKeys[i], text)) {
            s.p_mode[i] = pad_mode_from_settings_string(text, PAD_MODE_ANALOG);
            s.has_p_mode[i] = true;
        }
        flag_int(c, kDzKeys[i], 0, 32767, s.has_p_deadzone[i], s.p_deadzone[i]);
    }
    flag_bool(c, "multitap", s.has_multitap_enabled, s.multitap_enabled);
    flag_bool(c, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    double d = 0;
    if (get_number(c, "mouse_sensitivity", d) && d >= 0.05 && d <= 10.0) {
        s.mouse_sensitivity = d;
        s.has_mouse_sensitivity = true;
    }
    flag_bool(c, "mouse_capture", s.has_mouse_capture, s.mouse_capture);
    flag_bool(c, "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    int64_t n = 0;
    if (get_int(c, "deadzone", 0, 32767, n)) {
        s.deadzone = int(n);
        s.has_deadzone = true;
        for (int i = 0; i < UserSettings::kMaxControllerPlayers; ++i) {
            if (s.has_p_deadzone[i]) continue;
            s.p_deadzone[i] = int(n);
            s.has_p_deadzone[i] = true;
        }
    }
}

void read_document(const toml::value& doc, UserSettings& s)
{
    int64_t n = 0;
    if (get_int(&doc, "settings_format", 1, 999, n)) s.settings_format = int(n);
    bool b = false;
    if (get_bool(&doc, "legacy_builtin_settings_migrated", b)) s.legacy_builtin_settings_migrated = b;

    read_video(table_of(doc, "video"), s);
    const toml::value* audio = table_of(doc, "audio");
    if (get_int(audio, "volume", INT64_MIN, INT64_MAX, n)) {
        s.volume = n < 0 ? 0 : (n > 100 ? 100 : int(n));
        s.has_volume = true;
    }
    read_hotkeys(table_of(doc, "hotkeys"), s);
    flag_bool(table_of(doc, "launcher"), "skip_launcher", s.has_skip_launcher, s.skip_launcher);
    const toml::value* netplay = table_of(doc, "netplay");
    flag_text(netplay, "player_name", s.has_netplay_player_name, s.netplay_player_name);
    flag_text(netplay, "lobby_url", s.has_netplay_lobby_url, s.netplay_lobby_url);
    flag_path(table_of(doc, "bios"), "path", s.has_bios_path, s.bios_path);
    const toml::value* disc = table_of(doc, "disc");
    flag_path(disc, "path", s.has_disc_path, s.disc_path);
    if (get_int(disc, "selected", INT64_MIN, INT64_MAX, n)) {
        s.disc_index = n < 1 ? 1 : (n > INT32_MAX ? INT32_MAX : int(n));
        s.has_disc_index = true;
    }
    const toml::value* memcard = table_of(doc, "memcard");
    flag_path(memcard, "dir", s.has_memcard_dir, s.memcard_dir);
    flag_path(memcard, "card1", s.has_memcard1_path, s.memcard1_path);
    flag_path(memcard, "card2", s.has_memcard2_path, s.memcard2_path);
    flag_bool(memcard, "enable1", s.has_memcard1_enabled, s.memcard1_enabled);
    flag_bool(memcard, "enable2", s.has_memcard2_enabled, s.memcard2_enabled);
    flag_text(table_of(doc, "localization"), "language", s.has_language, s.language);
    const toml::value* timing = table_of(doc, "rozoded_timing");
    std::string text;
    if (get_text(timing, "mode", text)) {
        text = config_text::lower_ascii(text);
        for (const char* m : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
            if (text == m) {
                s.rozoded_timing_mode = text;
                s.has_rozoded_timing_mode = true;
            }
        }
    }
    flag_int(timing, "extra_early", 0, 60, s.has_rozoded_timing_extra_early, s.rozoded_timing_extra_early);
    flag_int(timing, "extra_late", 0, 60, s.has_rozoded_timing_extra_late, s.rozoded_timing_extra_late);
    read_controller(table_of(doc, "controller"), s);

    for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
        const toml::value* t = table_of(doc, spec.section);
        if (!t || !t->contains(spec.key)) continue;
        std::string value;
        if (!extra_text(t->at(spec.key), spec.kind, value)) continue;
        if (player_setting_valid(spec, value)) s.extra_player_settings[player_setting_id(spec)] = value;
    }
}

}  // namespace

bool pad_bind_value_ok(long long n) { return n >= 0 && n < 2098152; }

UserSettings load_user_settings(const fs::path& path)
{
    UserSettings bad;
    bad.parse_error = true;
    if (path.empty()) return UserSettings{};
    toml::value doc;
    switch (toml_file_read(path, doc, bad.read_error)) {
    case TomlRead::Missing:
        return UserSettings{};
    case TomlRead::Refused:
        return bad;
    case TomlRead::Syntax:
        bad.syntax_error = true;
        return bad;
    case TomlRead::Ok:
        break;
    }
    try {
        UserSettings read;
        read_document(doc, read);
        return read;
    } catch (const std::exception& e) {
        // The reads above skip what they cannot use; this is a text the
        // parser took that no reader expects, so it goes the way of a
        // syntax error.
        bad.syntax_error = true;
        bad.read_error = path.string() + ": " + e.what();
        return bad;
    }
}

}  // namespace TarnwheelV4
