// Legacy package selections into settings.toml, once per settings file.
#include "startup/legacy_player_settings.h"

#include <toml.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "mods/mod_catalog.h"
#include "player_settings.h"
#include "psx_atomic_write.h"
#include "toml_file.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {

namespace {

bool no_selections(const fs::path&, LegacySelections& out, std::string&)
{
    out.clear();
    return true;
}

LegacySelectionSource s_source = no_selections;

bool whole_int(const std::string& s, long* out)
{
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno == ERANGE || end == s.c_str() || *end != '\0') return false;
    *out = v;
    return true;
}

std::string six_decimals(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

class Migration {
public:
    toml::value doc = toml::table{};
    bool changed = false;
    bool seen = false;
    LegacySelections selections;
    std::map<std::string, LegacyFeatureSelection> stand_ins;

    const LegacyFeatureSelection* find(const std::string& package, const std::string& feature)
    {
        const auto p = selections.find(package);
        if (p == selections.end()) return nullptr;
        const auto f = p->second.features.find(feature);
        if (f != p->second.features.end()) {
            seen = true;
            return &f->second;
        }
        if (p->second.features.empty() && (p->second.enabled || !p->second.values.empty())) {
            LegacyFeatureSelection& s = stand_ins[package];
            s.enabled = p->second.enabled;
            s.has_enabled = true;
            s.values = p->second.values;
            seen = true;
            return &s;
        }
        return nullptr;
    }

    void put(const std::string& id, const std::string& value)
    {
        const PlayerSettingSpec* row = nullptr;
        for (const PlayerSettingSpec& spec : kExtraPlayerSettings)
            if (player_setting_id(spec) == id && player_setting_valid(spec, value)) row = &spec;
        if (!row) return;
        toml::table& top = doc.as_table();
        auto it = top.find(row->section);
        if (it == top.end()) it = top.emplace(row->section, toml::table{}).first;
        if (!it->second.is_table()) return;
        toml::table& t = it->second.as_table();
        if (t.count(row->key)) return;  // the player's own value wins
        switch (row->kind) {
        case PlayerSettingKind::Boolean: t[row->key] = value == "true"; break;
        case PlayerSettingKind::Integer: t[row->key] = toml::integer(std::strtoll(value.c_str(), nullptr, 10)); break;
        case PlayerSettingKind::Number: t[row->key] = std::strtod(value.c_str(), nullptr); break;
        default: t[row->key] = value; break;
        }
        changed = true;
    }
};

std::string opt(const LegacyFeatureSelection& f, const char* key, const char* fallback)
{
    const auto it = f.values.find(key);
    return it == f.values.end() ? fallback : it->second;
}

bool active(const LegacyFeatureSelection* f) { return f && f->has_enabled && f->enabled; }

void apply_mapping(Migration& m)
{
    auto choice = [&](const LegacyFeatureSelection& f, const char* key, const char* id) {
        m.put(id, opt(f, key, "default"));
    };
    auto toggle = [&](const LegacyFeatureSelection& f, const char* key, const char* id) {
        const std::string v = opt(f, key, "default");
        if (v == "on") m.put(id, "true");
        else if (v == "off") m.put(id, "false");
    };
    if (const auto* f = m.find("psx.enhancement.internal-resolution", "internal-resolution"); f && f->has_enabled) {
        m.put("video.internal_resolution", f->enabled ? opt(*f, "resolution", "4x") : "1x");
        if (f->enabled) {
            choice(*f, "minimum", "video.dynamic_resolution_min");
            choice(*f, "supersample", "video.supersample");
            toggle(*f, "dynamic_resolution", "video.dynamic_resolution");
        } else {
            m.put("video.dynamic_resolution", "false");
            m.put("video.supersample", "1");
        }
    }
    if (const auto* f = m.find("psx.enhancement.crt-filter", "crt-filter"); active(f)) {
        choice(*f, "screen_model", "video.crt_filter");
        toggle(*f, "scanlines", "video.scanlines");
        long n = 0;
        if (whole_int(opt(*f, "scanline_strength", "50"), &n) && n > 0 && n <= 100)
            m.put("video.scanline_strength", six_decimals(n / 100.0));
    }
    if (const auto* f = m.find("psx.enhancement.image-filtering", "image-filtering"); active(f)) {
        const std::string s = opt(*f, "smoothing", "default");
        if (s == "smooth") m.put("video.antialiasing", "true");
        else if (s == "sharp") m.put("video.antialiasing", "false");
        choice(*f, "texture_filtering", "video.texture_filtering");
        choice(*f, "fmv_filtering", "video.fmv_filter");
        const std::string d = opt(*f, "dithering", "default");
        m.put("video.dithering", d == "native" ? "on" : d);
    }
    if (const auto* f = m.find("psx.enhancement.enhanced-audio", "enhanced-audio"); active(f))
        m.put("audio.spu_hq", "true");
    if (const auto* f = m.find("psx.enhancement.pgxp", "pgxp"); active(f)) {
        m.put("video.geometry_correction", opt(*f, "geometry", "true"));
        m.put("video.perspective_texturing", opt(*f, "perspective", "true"));
        m.put("video.pgxp_cpu_mode", opt(*f, "cpu_mode", "false"));
        m.put("video.pgxp_culling", opt(*f, "culling", "false"));
    }
    if (const auto* f = m.find("psx.feature.rewind", "rewind"); f && f->has_enabled) {
        m.put("video.rewind", f->enabled ? "true" : "false");
        if (f->enabled) {
            m.put("video.rewind_depth", opt(*f, "buffer", "50"));
            m.put("video.rewind_interval", opt(*f, "interval", "15"));
        }
    }
    if (const auto* f = m.find("psx.enhancement.post-processing", "post-processing"); active(f)) {
        choice(*f, "antialiasing", "video.antialiasing_mode");
        const std::string b = opt(*f, "bloom", "default");
        if (b == "off") m.put("video.bloom", "0");
        else if (b == "on") {
            long n = 0;
            if (whole_int(opt(*f, "bloom_strength", "25"), &n) && n > 0 && n <= 200)
                m.put("video.bloom", six_decimals(n / 100.0));
        }
        const std::string h = opt(*f, "shader", "default");
        if (h == "off") m.put("video.post_shader", "");
        else if (h == "on") {
            const auto r = f->resources.find("shader");
            if (r != f->resources.end()) m.put("video.post_shader", r->second);
        }
    }
}

}  // namespace

void set_legacy_selection_source(LegacySelectionSource source) { s_source = source ? source : no_selections; }

bool preserve_legacy_player_settings(const fs::path& settings, std::string* error, const fs::path& title_config)
{
    try {
        Migration m;
        std::error_code ec;
        std::string why_read;
        switch (toml_file_read(settings, m.doc, why_read)) {
        case TomlRead::Ok:
        case TomlRead::Missing:
            break;
        case TomlRead::Refused:
            // Nothing to keep in a file we cannot read, and nothing may
            // replace it: the settings reader says why once.
            return true;
        case TomlRead::Syntax:
            if (error) *error = why_read;
            return false;
        }
        const bool migrated = m.doc.contains("legacy_builtin_settings_migrated") &&
                              m.doc.at("legacy_builtin_settings_migrated").is_boolean() &&
                              m.doc.at("legacy_builtin_settings_migrated").as_boolean();
        if (migrated && title_config.empty()) return true;
        const fs::path folder = settings.parent_path();
        std::string why;
        if (!s_source(folder / "mods", m.selections, why)) {
            if (error) *error = why;
            return false;
        }
        if (m.selections.empty()) return true;

        const LegacyFeatureSelection* pgxp = m.find("psx.enhancement.pgxp", "pgxp");
        bool off = pgxp && pgxp->has_enabled && !pgxp->enabled;
        if (!pgxp && !title_config.empty()) {
            // The mods' own reader: the same rules as at start-up.
            ModPackageManager state(folder / "mods");
            std::string why_state;
            if (!state.load_state(&why_state)) {
                if (error) *error = why_state;
                return false;
            }
            const auto p = state.selections().find("psx.enhancement.pgxp");
            if (p != state.selections().end()) off = !p->second.enabled;
        }
        if (off && !title_config.empty()) {
            const toml::value game = toml_file_load(title_config);
            if (game.contains("legacy_player_settings") && game.at("legacy_player_settings").is_table() &&
                game.at("legacy_player_settings").contains("pgxp_disabled_baseline")) {
                const toml::value& base = game.at("legacy_player_settings").at("pgxp_disabled_baseline");
                if (!base.is_table() || base.as_table().size() != 4) {
                    if (error) *error = "PGXP disabled baseline requires all four boolean preferences";
                    return false;
                }
                for (const char* key : {"geometry_correction", "perspective_texturing", "pgxp_cpu_mode", "pgxp_culling"})
                    m.put(std::string("video.") + key, toml::find<bool>(base, key) ? "true" : "false");
            }
        }
        if (!migrated || m.changed) {
            if (!migrated) apply_mapping(m);
            if (m.changed || m.seen) {
                m.doc.as_table()["legacy_builtin_settings_migrated"] = true;
                std::ostringstream text;
                text << m.doc;
                if (!text) {
                    if (error) *error = "cannot write preserved player settings";
                    return false;
                }
                std::string why_write;
                if (!psx::atomic_write_file(settings, text.str(), &why_write)) {
                    if (error) *error = "cannot publish preserved player settings (" + why_write + ")";
                    return false;
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace TarnwheelV4
