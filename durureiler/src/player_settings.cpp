// Player setting validation and the two shared value rules.
#include "player_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "internal_resolution.h"

namespace TarnwheelV4 {

std::string player_setting_id(const PlayerSettingSpec& spec)
{
    return std::string(spec.section) + "." + spec.key;
}

std::string player_setting_heading(const PlayerSettingSpec& spec)
{
    return (spec.heading && *spec.heading) ? spec.heading : spec.page;
}

bool player_setting_number(const std::string& value, double* out)
{
    if (value.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (errno != 0 || end == value.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

namespace {

bool in_list(double v, std::initializer_list<double> allowed)
{
    for (double a : allowed)
        if (v == a) return true;
    return false;
}

}  // namespace

bool player_setting_valid(const PlayerSettingSpec& spec, const std::string& value)
{
    // One line of settings.toml holds one value.
    if (value.size() >= 256 || value.find_first_of("\r\n") != std::string::npos) return false;
    switch (spec.kind) {
    case PlayerSettingKind::Boolean: return value == "true" || value == "false";
    case PlayerSettingKind::Text: return true;
    case PlayerSettingKind::Choice:
        if (value.empty()) return false;
        return (std::string(",") + spec.choices + ",").find("," + value + ",") != std::string::npos;
    case PlayerSettingKind::ResolutionFloor: {
        int code = 0;
        return psx_ir_parse(value.c_str(), &code) && !psx_ir_is_auto(code);
    }
    default: break;
    }
    double v = 0;
    if (!player_setting_number(value, &v)) return false;
    if (v < spec.minimum || v > spec.maximum) return false;
    if (spec.kind == PlayerSettingKind::Integer && v != std::trunc(v)) return false;
    const char* key = spec.key;
    if (!std::strcmp(key, "match_display_max_lines") || !std::strcmp(key, "supersample_disable_at_lines"))
        return v == 0 || v >= 240;
    if (!std::strcmp(key, "rewind_depth")) return in_list(v, {50, 100, 150, 200});
    if (!std::strcmp(key, "rewind_interval")) return in_list(v, {1, 4, 8, 12, 15});
    return true;
}

const PlayerSettingSpec* find_extra_player_setting(const std::string& id)
{
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings)
        if (player_setting_id(spec) == id) return &spec;
    return nullptr;
}

}  // namespace TarnwheelV4

bool hotkey_pad_binding_valid(int binding)
{
    if (binding >= 0 && binding <= HOTKEY_PAD_BUTTONS)
        return true;
    if (binding >= 100 && binding <= 111)
        return true;
    if (binding <= 1000)
        return false;
    const unsigned mask = unsigned(binding - 1000);
    return (mask >> HOTKEY_PAD_BUTTONS) == 0;
}

int normalize_hotkey_pad_binding(int binding, int fallback)
{
    return hotkey_pad_binding_valid(binding) ? binding : fallback;
}

double psx_fast_forward_preference(double value)
{
    if (!std::isfinite(value)) return 4.0;
    const double v = value < 1.0 ? 1.0 : (value > 5.0 ? 5.0 : value);
    return std::floor(10.0 * v + 0.5) / 10.0;
}
