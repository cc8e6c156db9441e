#include "player_settings_provider.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "player_settings.h"
#include "player_startup_settings.h"
#include "psx_path_utf8.h"

using namespace TarnwheelV4;

namespace {

const OstrelLauncherCModProvider* s_player_settings_original = nullptr;
OstrelLauncherCModProvider s_player_settings_provider;
OstrelLauncherCModProvider s_player_settings_alone;  // no mod runtime: the pages only

constexpr int kPageCount = (int)(sizeof kPlayerSettingsPages / sizeof kPlayerSettingsPages[0]);

void put(char* field, size_t cap, const std::string& text) { std::snprintf(field, cap, "%s", text.c_str()); }

template <typename F>
void each_player_setting(F f)
{
    for (const PlayerSettingSpec& s : kExistingPlayerSettings) f(s);
    for (const PlayerSettingSpec& s : kExtraPlayerSettings) f(s);
}

bool player_settings_own(const char* package) { return package && std::strcmp(package, kPlayerSettingsPackage) == 0; }

std::string player_settings_page(const char* feature)
{
    if (feature)
        for (const PlayerSettingsPage& p : kPlayerSettingsPages)
            if (std::strcmp(p.id, feature) == 0) return p.page;
    return std::string();
}

const PlayerSettingSpec* player_setting_at(const std::string& page, int index)
{
    const PlayerSettingSpec* found = nullptr;
    int seen = 0;
    each_player_setting([&](const PlayerSettingSpec& s) {
        if (!found && page == s.page && seen++ == index) found = &s;
    });
    return index >= 0 ? found : nullptr;
}

const PlayerSettingSpec* player_setting_named(const char* id)
{
    const PlayerSettingSpec* found = nullptr;
    if (id)
        each_player_setting([&](const PlayerSettingSpec& s) {
            if (!found && player_setting_id(s) == id) found = &s;
        });
    return found;
}

int mods_count(void* ctx)
{
    const OstrelLauncherCModProvider* o = s_player_settings_original;
    return o && o->feature_count ? o->feature_count(ctx) : 0;
}

const char* hint_for(const PlayerSettingSpec& s)
{
    static const struct {
        const char* id;
        const char* hint;
    } kHints[] = {
        {"video.fast_boot", " Skips the boot animation only; kernel initialization and executable loading still run."},
        {"video.bios_hle",
         " Computes supported BIOS kernel services in the host; this is separate from skipping the animation."},
        {"memcard.dir", " Explicit per-card paths still take precedence."},
        {"video.internal_resolution",
         " 1x is native; 4x is used until you choose. default keeps the game's own resolution. Hardware and memory "
         "limits may reduce the effective scale."},
        {"video.dynamic_resolution",
         " Steps the internal resolution down when frames would be missed, between the floor and the Internal "
         "resolution choice."},
        {"video.crt_filter", " raw shows the picture unfiltered."},
        {"video.texture_filtering",
         " Stable 3D filters recognized 3D geometry on OpenGL and keeps untracked UI nearest. Other backends use "
         "bilinear, including UI."},
        {"audio.spu_hq", " On or off replaces the game's own choice."},
        {"video.rewind", " Needs a build with rewind; the Rewind hotkey steps back."},
        {"video.pgxp_culling", " Needs PGXP vertex correction. Never used in netplay."},
    };
    const std::string id = player_setting_id(s);
    for (const auto& h : kHints)
        if (id == h.id) return h.hint;
    if (s.kind == PlayerSettingKind::ResolutionFloor) return " Use native,720p,1080p,4k,display,1x-32x or a fixed height.";
    return "";
}

std::string choice_label(const std::string& id, const std::string& value)
{
    static const char* const kResolution[][2] = {{"default", "Game default"}, {"1x", "1x (Native)"},
                                                 {"native", "Native"},        {"4k", "4K"},
                                                 {"5k", "5K"},                {"8k", "8K"},
                                                 {"display", "Match display"}, {"auto", "Auto"}};
    static const char* const kFilter[][2] = {
        {"nearest", "Nearest"}, {"bilinear", "Bilinear"}, {"stable", "Stable 3D (OpenGL)"}, {"xbr", "xBR"}};
    if (id == "video.internal_resolution") {
        for (const auto& r : kResolution)
            if (value == r[0]) return r[1];
    } else if (id == "video.texture_filtering") {
        for (const auto& r : kFilter)
            if (value == r[0]) return r[1];
    }
    return value;
}

int player_settings_count(void* ctx) { return mods_count(ctx) + kPageCount; }

int player_settings_feature(void* ctx, int index, OstrelLauncherCModFeature* out)
{
    const int n = mods_count(ctx);
    if (index < n) return index >= 0 ? s_player_settings_original->feature_get(ctx, index, out) : 0;
    if (!out || index >= n + kPageCount) return 0;
    const PlayerSettingsPage& p = kPlayerSettingsPages[index - n];
    std::memset(out, 0, sizeof *out);
    put(out->id, sizeof out->id, p.id);
    put(out->package_id, sizeof out->package_id, kPlayerSettingsPackage);
    put(out->group, sizeof out->group, p.page);
    put(out->name, sizeof out->name, p.name);
    put(out->status, sizeof out->status,
        "Saved immediately. Applies on the next game launch; command-line and environment overrides still win.");
    out->enabled = 1;
    int count = 0;
    each_player_setting([&](const PlayerSettingSpec& s) { count += std::strcmp(s.page, p.page) == 0; });
    out->option_count = count;
    return 1;
}

int player_settings_option(void* ctx, const char* package, const char* feature, int index,
                           OstrelLauncherCModOption* out)
{
    if (!player_settings_own(package)) {
        const OstrelLauncherCModProvider* o = s_player_settings_original;
        return o && o->feature_option_get ? o->feature_option_get(ctx, package, feature, index, out) : 0;
    }
    const PlayerSettingSpec* s = player_setting_at(player_settings_page(feature), index);
    if (!s || !out) return 0;
    std::memset(out, 0, sizeof *out);
    const std::string id = player_setting_id(*s);
    put(out->id, sizeof out->id, id);
    put(out->label, sizeof out->label, s->label);
    put(out->group, sizeof out->group, player_setting_heading(*s));
    const auto& values = player_settings_store_values();
    const auto it = values.find(id);
    put(out->value, sizeof out->value, it == values.end() ? std::string() : it->second);
    std::snprintf(out->description, sizeof out->description,
                  "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s",
                  s->section, s->key, hint_for(*s));
    switch (s->kind) {
    case PlayerSettingKind::Boolean:
        out->type = OSTREL_MOD_OPTION_BOOLEAN;
        break;
    case PlayerSettingKind::Integer:
        out->type = OSTREL_MOD_OPTION_INTEGER;
        out->min_value = (int64_t)s->minimum;
        out->max_value = (int64_t)s->maximum;
        out->step = 1;
        break;
    case PlayerSettingKind::Choice: {
        out->type = OSTREL_MOD_OPTION_CHOICE;
        int commas = 0;
        for (const char* c = s->choices; *c; ++c) commas += *c == ',';
        out->choice_count = 1 + commas;
        break;
    }
    default:
        out->type = OSTREL_MOD_OPTION_TEXT;
        break;
    }
    return 1;
}

int player_settings_choice(void* ctx, const char* package, const char* feature, const char* option, int index,
                           OstrelLauncherCModChoice* out)
{
    if (!player_settings_own(package)) {
        const OstrelLauncherCModProvider* o = s_player_settings_original;
        return o && o->feature_choice_get ? o->feature_choice_get(ctx, package, feature, option, index, out) : 0;
    }
    const PlayerSettingSpec* s = player_setting_named(option);
    if (!s || s->kind != PlayerSettingKind::Choice || index < 0 || !out) return 0;
    const std::string all = s->choices;
    size_t at = 0;
    for (int i = 0; i < index; ++i) {
        at = all.find(',', at);
        if (at == std::string::npos) return 0;
        ++at;
    }
    const size_t end = all.find(',', at);
    const std::string entry = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::memset(out, 0, sizeof *out);
    put(out->value, sizeof out->value, entry);
    put(out->label, sizeof out->label, choice_label(option, entry));
    return 1;
}

int player_settings_set(void* ctx, const char* package, const char* feature, const char* option, const char* value)
{
    player_settings_store_fail(std::string());
    if (!player_settings_own(package)) {
        const OstrelLauncherCModProvider* o = s_player_settings_original;
        return o && o->feature_set_option ? o->feature_set_option(ctx, package, feature, option, value) : 0;
    }
    const PlayerSettingSpec* s = player_setting_named(option);
    if (!s || !value || player_settings_page(feature) != s->page || !player_setting_valid(*s, value)) {
        player_settings_store_fail("That setting value is not valid.");
        return 0;
    }
    const auto& path = player_settings_store_path();
    UserSettings loaded = load_user_settings(path);
    if (loaded.parse_error) {
        player_settings_store_fail("Settings file changed and is invalid. Fix it before saving.");
        return 0;
    }
    player_setting_typed_set(loaded, option, value);
    if (!save_user_settings(path, loaded)) {
        player_settings_store_fail("Could not save settings.toml.");
        return 0;
    }
    player_settings_store_put(option, value);
    return 1;
}

int player_settings_enable(void* ctx, const char* package, const char* feature, int enabled)
{
    if (player_settings_own(package)) return enabled != 0;  // the pages cannot be switched off
    const OstrelLauncherCModProvider* o = s_player_settings_original;
    return o && o->feature_enable ? o->feature_enable(ctx, package, feature, enabled) : 0;
}

const char* player_settings_error(void* ctx)
{
    const std::string& e = player_settings_store_error();
    if (!e.empty()) return e.c_str();
    const OstrelLauncherCModProvider* o = s_player_settings_original;
    if (o && o->last_error) {
        const char* t = o->last_error(ctx);
        return t ? t : "";
    }
    return "";
}

void replace_slots(OstrelLauncherCModProvider& p)
{
    p.feature_count = player_settings_count;
    p.feature_get = player_settings_feature;
    p.feature_option_get = player_settings_option;
    p.feature_choice_get = player_settings_choice;
    p.feature_set_option = player_settings_set;
    p.feature_enable_version = OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION;
    p.feature_enable = player_settings_enable;
    p.last_error = player_settings_error;
}

}  // namespace

const OstrelLauncherCModProvider* player_settings_provider(const OstrelLauncherCModProvider* provider)
{
    if (!provider) {
        s_player_settings_original = nullptr;
        std::memset(&s_player_settings_alone, 0, sizeof s_player_settings_alone);
        replace_slots(s_player_settings_alone);
        return &s_player_settings_alone;
    }
    if (!provider->feature_count || !provider->feature_get || !provider->feature_option_get ||
        !provider->feature_set_option || !provider->feature_enable)
        return provider;
    s_player_settings_original = provider;
    s_player_settings_provider = *provider;
    replace_slots(s_player_settings_provider);
    return &s_player_settings_provider;
}

void player_setting_typed_set(UserSettings& s, const std::string& id, const std::string& value)
{
    const bool on = value == "true";
    if (id == "video.fast_boot") s.has_fast_boot = true, s.fast_boot = on;
    else if (id == "video.bios_hle") s.has_bios_hle = true, s.bios_hle = on;
    else if (id == "video.low_latency_input") s.has_low_latency_input = true, s.low_latency_input = on;
    else if (id == "controller.mouse_capture") s.has_mouse_capture = true, s.mouse_capture = on;
    else if (id == "video.fov_scale") s.has_fov_scale = true, s.fov_scale = std::strtod(value.c_str(), nullptr);
    else if (id == "controller.mouse_sensitivity")
        s.has_mouse_sensitivity = true, s.mouse_sensitivity = std::strtod(value.c_str(), nullptr);
    else if (id == "memcard.dir") s.has_memcard_dir = true, s.memcard_dir = std::filesystem::path(value);
    else s.extra_player_settings[id] = value;
}

void player_settings_merge(UserSettings& seed)
{
    const UserSettings loaded = load_user_settings(player_settings_store_path());
    seed.legacy_builtin_settings_migrated = loaded.legacy_builtin_settings_migrated;
    seed.has_adaptive_view = loaded.has_adaptive_view;
    seed.adaptive_view = loaded.adaptive_view;
    seed.has_rozoded_timing_mode = loaded.has_rozoded_timing_mode;
    seed.rozoded_timing_mode = loaded.rozoded_timing_mode;
    seed.has_rozoded_timing_extra_early = loaded.has_rozoded_timing_extra_early;
    seed.rozoded_timing_extra_early = loaded.rozoded_timing_extra_early;
    seed.has_rozoded_timing_extra_late = loaded.has_rozoded_timing_extra_late;
    seed.rozoded_timing_extra_late = loaded.rozoded_timing_extra_late;
    each_player_setting([&](const PlayerSettingSpec& s) {
        const std::string id = player_setting_id(s);
        std::string text;
        if (player_setting_typed_get(loaded, id, text)) player_setting_typed_set(seed, id, text);
        else if (const auto it = loaded.extra_player_settings.find(id); it != loaded.extra_player_settings.end())
            player_setting_typed_set(seed, id, it->second);
    });
}
