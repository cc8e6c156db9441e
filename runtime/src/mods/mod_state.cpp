// mods/state.toml: the selections, quick-mods overrides and shared-source
// paths. Written by hand line by line (format 2), read with the TOML
// reader (formats 1 and 2).
//
// TOML forbids raw control characters in strings, so every control byte
// other than line feed and carriage return is written as \u00XX; a value
// read back is the value written. The file is replaced through the
// crash-safe writer: a crash or a full disk leaves the old state.toml
// whole, and state.toml is never deleted first.
#include <cstdio>
#include <cstring>
#include <system_error>

#include "mods/mod_archive.h"
#include "mods/mod_catalog.h"
#include "ostrel_atomic_file.h"
#include "toml_file.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

namespace {

std::string quote_toml(const std::string& value)
{
    std::string out = "\"";
    for (unsigned char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

void value_lines(std::string& out, const char* header, const std::map<std::string, std::string>& values)
{
    if (values.empty()) return;
    out += header;
    out += '\n';
    for (const auto& [k, v] : values) out += quote_toml(k) + " = " + quote_toml(v) + "\n";
}

// A scalar option value as text; anything else is refused with message.
std::string scalar_text(const toml::value& v, const char* message)
{
    if (v.is_string()) return v.as_string().str;
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_integer()) return std::to_string(v.as_integer());
    throw std::runtime_error(message);
}

const toml::value* member(const toml::value& t, const char* key)
{
    if (!t.is_table()) return nullptr;
    const auto it = t.as_table().find(key);
    return it == t.as_table().end() ? nullptr : &it->second;
}

const toml::table& table_of(const toml::value& v, const char* what)
{
    if (!v.is_table()) throw std::runtime_error(std::string(what) + " must be a table");
    return v.as_table();
}

const toml::array& tables_of(const toml::value& v, const char* what)
{
    if (!v.is_array()) throw std::runtime_error(std::string(what) + " must be an array of tables");
    for (const toml::value& e : v.as_array())
        if (!e.is_table()) throw std::runtime_error(std::string(what) + " must be an array of tables");
    return v.as_array();
}

std::string required_string(const toml::value& t, const char* key, const char* where)
{
    const toml::value* v = member(t, key);
    if (!v) throw std::runtime_error(std::string(where) + " key " + key + " is missing");
    if (!v->is_string()) throw std::runtime_error(std::string(where) + " key " + key + " must be a string");
    return v->as_string().str;
}

}  // namespace

bool ModPackageManager::save_state(std::string* error) const
{
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) {
        set_error(error, "cannot create mods directory: " + ec.message());
        return false;
    }
    std::string text = "format_version = 2\n";
    if (!quick_visibility_.empty()) {
        text += "\n[quick_mods]\n";
        for (const auto& [k, v] : quick_visibility_) text += quote_toml(k) + " = " + (v ? "true" : "false") + "\n";
    }
    if (!sources_.empty()) {
        text += "\n[sources]\n";
        for (const auto& [k, v] : sources_) text += quote_toml(k) + " = " + quote_toml(v) + "\n";
    }
    for (const auto& [id, s] : selections_) {
        text += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!s.version.empty()) text += "version = " + quote_toml(s.version) + "\n";
        const ModPackage* p = find_selected(packages_, id, s);
        if (p && p->features.size() == 1 && p->features[0].legacy) {
            text += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
            value_lines(text, "[package.values]", s.values);
        }
    }
    for (const auto& [id, s] : selections_) {
        const ModPackage* p = find_selected(packages_, id, s);
        for (const auto& [fid, f] : s.features) {
            bool enabled = f.enabled;
            if (!f.has_enabled) {
                const ModFeature* feature = p ? find_feature(*p, fid) : nullptr;
                if (feature) enabled = feature->default_enabled;
            }
            text += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) +
                    "\nenabled = " + (enabled ? "true" : "false") + "\n";
            value_lines(text, "[feature.values]", f.values);
            value_lines(text, "[feature.resources]", f.resources);
        }
    }
    // The shared writer's temporary has a fresh name each time, so nothing
    // standing at a fixed one is written through, and a replaced file keeps
    // its mode.
    const fs::path path = root_ / "state.toml";
    if (ostrel_atomic_file_store_any_name(path.c_str(), text.data(), text.size()) != 1) {
        set_error(error, "cannot write mod state: " + path.string() + " (" +
                             std::strerror(ostrel_atomic_file_last_error()) + ")");
        return false;
    }
    return true;
}

bool ModPackageManager::load_state(std::string* error)
{
    selections_.clear();
    quick_visibility_.clear();
    sources_.clear();
    const fs::path path = root_ / "state.toml";
    toml::value doc;
    std::string why;
    switch (toml_file_read(path, doc, why)) {
    case TomlRead::Ok: break;
    case TomlRead::Missing: return true;
    default: set_error(error, toml_one_line(why)); return false;
    }
    // Read into these and kept only whole: a refused file leaves nothing.
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_visibility;
    std::map<std::string, std::string> sources;
    try {
        const toml::value* fv = member(doc, "format_version");
        if (!fv) throw std::runtime_error("format_version is missing");
        if (!fv->is_integer()) throw std::runtime_error("format_version must be an integer");
        const int64_t format = fv->as_integer();
        if (format != 1 && format != 2) throw std::runtime_error("unsupported state format_version");
        if (const toml::value* q = member(doc, "quick_mods"))
            for (const auto& [k, v] : table_of(*q, "quick_mods"))
                if (v.is_boolean()) quick_visibility[k] = v.as_boolean();
        if (const toml::value* src = member(doc, "sources"))
            for (const auto& [k, v] : table_of(*src, "sources")) {
                if (!valid_id(k) || !v.is_string()) throw std::runtime_error("invalid shared source binding");
                sources[k] = v.as_string().str;
            }
        if (const toml::value* packages = member(doc, "package"))
            for (const toml::value& p : tables_of(*packages, "package")) {
                const std::string id = required_string(p, "id", "package");
                if (!valid_id(id)) throw std::runtime_error("invalid state package id");
                ModSelection s;
                const toml::value* en = member(p, "enabled");
                s.enabled = en && en->is_boolean() && en->as_boolean();
                const toml::value* ver = member(p, "version");
                if (ver && ver->is_string()) s.version = ver->as_string().str;
                if (const toml::value* values = member(p, "values"))
                    for (const auto& [k, v] : table_of(*values, "package values"))
                        s.values[k] = scalar_text(v, "state option values must be scalar");
                selections[id] = std::move(s);
            }
        if (format == 2)
            if (const toml::value* features = member(doc, "feature"))
                for (const toml::value& f : tables_of(*features, "feature")) {
                    const std::string package_id = required_string(f, "package_id", "feature");
                    const std::string id = required_string(f, "id", "feature");
                    if (!valid_id(package_id) || !valid_id(id)) throw std::runtime_error("invalid state feature identity");
                    const toml::value* en = member(f, "enabled");
                    if (!en) throw std::runtime_error("feature key enabled is missing");
                    if (!en->is_boolean()) throw std::runtime_error("feature key enabled must be a boolean");
                    ModFeatureSelection fs_;
                    fs_.enabled = en->as_boolean();
                    fs_.has_enabled = true;
                    if (const toml::value* values = member(f, "values"))
                        for (const auto& [k, v] : table_of(*values, "feature values"))
                            fs_.values[k] = scalar_text(v, "state feature option values must be scalar");
                    if (const toml::value* res = member(f, "resources"))
                        for (const auto& [k, v] : table_of(*res, "feature resources")) {
                            if (!valid_id(k)) throw std::runtime_error("invalid state feature resource id");
                            if (!v.is_string()) throw std::runtime_error("state feature resource paths must be strings");
                            fs_.resources[k] = v.as_string().str;
                        }
                    selections[package_id].features[id] = std::move(fs_);
                }
    } catch (const std::exception& e) {
        set_error(error, path.string() + ": " + toml_one_line(e.what()));
        return false;
    }
    selections_ = std::move(selections);
    quick_visibility_ = std::move(quick_visibility);
    sources_ = std::move(sources);
    return true;
}

}  // namespace TarnwheelV4
