// The core's manifest: a one-statement-per-line subset of TOML with
// "[[section]]" headers. A key fills the last record its section appended;
// the whole package is judged once the file ends. The file is read through
// a capped, regular-file-only open that never waits, so a FIFO, a device
// or a huge file is refused; keys quoted back have their control bytes
// escaped, so a message stays one line.
#include <cerrno>
#include <cstdlib>

#include "ostrel_mod/catalog.h"
#include "ostrel_mod/omod_user_file.h"

namespace OstrelMod {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxManifestBytes = 1u << 20;

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

}  // namespace

bool parse_int(const std::string& text, int64_t& out)
{
    const std::string t = trim(text);
    if (t.empty())
        return false;
    // strtoll alone would accept blanks and "0x"-free junk after a sign.
    size_t i = t[0] == '+' || t[0] == '-' ? 1 : 0;
    if (i == t.size())
        return false;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9')
            return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno == ERANGE || *end)
        return false;
    out = v;
    return true;
}

bool parse_requirements(const std::string& text, std::vector<std::string>& out)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t a = item.find_first_not_of(" \t");
        item = a == std::string::npos ? std::string() : item.substr(a, item.find_last_not_of(" \t") - a + 1);
        const size_t slash = item.find('/');
        if (item.empty() || slash == std::string::npos || slash == 0 || slash + 1 == item.size() ||
            item.find('/', slash + 1) != std::string::npos)
            return false;
        items.push_back(item);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    out = std::move(items);
    return true;
}

bool read_manifest(const fs::path& path, Package& out, std::string* error, const std::string& shown)
{
    std::string text, why;
    if (user_file_read(path, kMaxManifestBytes, true, text, why) != UserFile::Ok)
        return fail(error, "cannot open manifest: " + why);
    const std::string name = user_file_printable(shown.empty() ? path.string() : shown);
    auto refuse = [&](const std::string& reason) { return fail(error, name + ": " + reason); };
    enum class Section { Top, Target, Feature, Option, Choice, Plugin, Resource } section = Section::Top;
    std::string plugin_feature, plugin_id;
    auto finish_plugin = [&]() {
        if (plugin_feature.empty() && plugin_id.empty())
            return true;
        Feature* owner = nullptr;
        for (Feature& f : out.features)
            if (f.id == plugin_feature) {
                owner = &f;
                break;
            }
        if (!owner || !valid_id(plugin_id))
            return false;
        owner->plugins.push_back(plugin_id);
        plugin_feature.clear();
        plugin_id.clear();
        return true;
    };
    size_t line_no = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line = trim(strip_comment(text.substr(at, nl - at)));
        at = nl + 1;
        ++line_no;
        if (line.empty())
            continue;
        if (line.size() >= 4 && line.compare(0, 2, "[[") == 0 && line.compare(line.size() - 2, 2, "]]") == 0) {
            if (!finish_plugin())
                return refuse("plugin has an invalid feature or id");
            const std::string section_name = trim(line.substr(2, line.size() - 4));
            if (section_name == "target") {
                section = Section::Target;
                out.targets.emplace_back();
            } else if (section_name == "feature") {
                section = Section::Feature;
                out.features.emplace_back();
            } else if (section_name == "option") {
                section = Section::Option;
                out.options.emplace_back();
            } else if (section_name == "option.choice") {
                if (out.options.empty())
                    return refuse("option.choice appears before option");
                section = Section::Choice;
                out.options.back().choices.emplace_back();
            } else if (section_name == "plugin") {
                section = Section::Plugin;
            } else if (section_name == "resource" || section_name == "external_rom") {
                section = Section::Resource;
                out.resources.emplace_back();
            } else {
                return refuse("unsupported manifest section [[" + user_file_printable(section_name) + "]]");
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return refuse("invalid manifest line " + std::to_string(line_no));
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        std::string s;
        bool b = false;
        int64_t n = 0;
        bool ok = false;
        auto str = [&](std::string& field) { return (ok = parse_string(value, s)) ? (field = s, true) : false; };
        switch (section) {
        case Section::Top:
            if (key == "format_version")
                ok = parse_int(value, n) && n == 1 && (out.format_version = 1);
            else if (key == "id")
                str(out.id);
            else if (key == "version")
                str(out.version);
            else if (key == "name")
                str(out.name);
            else if (key == "author")
                str(out.author);
            else if (key == "description")
                str(out.description);
            else if (key == "license")
                str(out.license);
            else if (key == "resolver")
                ok = parse_string(value, s) && s == "declarative";
            else if (key == "save_compatibility")
                ok = parse_string(value, s);
            break;
        case Section::Target: {
            Target& t = out.targets.back();
            if (key == "game_id")
                str(t.game_id);
            else if (key == "rom_sha256")
                str(t.rom_sha256);
            break;
        }
        case Section::Feature: {
            Feature& f = out.features.back();
            if (key == "id")
                str(f.id);
            else if (key == "name")
                str(f.name);
            else if (key == "description")
                str(f.description);
            else if (key == "group")
                str(f.group);
            else if (key == "requires")
                ok = parse_string(value, s) && parse_requirements(s, f.requirements);
            else if (key == "channel")
                ok = parse_string(value, s) && (s == "stable" || s == "experimental" || s == "developer") &&
                     (f.channel = s, true);
            else if (key == "default_enabled")
                ok = parse_bool(value, b) && (f.default_enabled = b, true);
            break;
        }
        case Section::Option: {
            Option& o = out.options.back();
            if (key == "feature")
                str(o.feature_id);
            else if (key == "id")
                str(o.id);
            else if (key == "label")
                str(o.label);
            else if (key == "description")
                str(o.description);
            else if (key == "group")
                str(o.group);
            else if (key == "type") {
                ok = parse_string(value, s);
                if (ok && s == "boolean")
                    o.type = OptionType::Boolean;
                else if (ok && s == "choice")
                    o.type = OptionType::Choice;
                else if (ok && s == "integer")
                    o.type = OptionType::Integer;
                else
                    ok = false;
            } else if (key == "default") {
                if (parse_string(value, s))
                    ok = true, o.default_value = s;
                else if (parse_bool(value, b))
                    ok = true, o.default_value = b ? "true" : "false";
                else if (parse_int(value, n))
                    ok = true, o.default_value = std::to_string(n);
            } else if (key == "min")
                ok = parse_int(value, n) && (o.min_value = n, true);
            else if (key == "max")
                ok = parse_int(value, n) && (o.max_value = n, true);
            else if (key == "step")
                ok = parse_int(value, n) && (o.step = n, true);
            break;
        }
        case Section::Choice: {
            Choice& c = out.options.back().choices.back();
            if (key == "value")
                str(c.value);
            else if (key == "label")
                str(c.label);
            break;
        }
        case Section::Plugin:
            if (key == "feature")
                str(plugin_feature);
            else if (key == "id")
                str(plugin_id);
            break;
        case Section::Resource: {
            Resource& res = out.resources.back();
            if (key == "feature")
                str(res.feature_id);
            else if (key == "id")
                str(res.id);
            else if (key == "label")
                str(res.label);
            else if (key == "description")
                str(res.description);
            else if (key == "format")
                str(res.format);
            else if (key == "sha256")
                str(res.sha256);
            else if (key == "file_patterns")
                str(res.file_patterns);
            else if (key == "file_description")
                str(res.file_description);
            else if (key == "size")
                ok = parse_int(value, n) && n > 0 && (res.size = uint64_t(n), true);
            else if (key == "required")
                ok = parse_bool(value, b) && (res.required = b, true);
            break;
        }
        }
        if (!ok)
            return refuse("invalid or unsupported manifest field '" + user_file_printable(key) + "' on line " +
                                   std::to_string(line_no));
    }
    if (!finish_plugin())
        return refuse("plugin has an invalid feature or id");
    if (out.format_version != 1 || !valid_id(out.id) || !valid_id(out.version) || out.name.empty() ||
        out.targets.empty() || out.features.empty())
        return refuse("manifest is missing required package fields");
    for (const Target& t : out.targets)
        if (t.game_id.empty() || !valid_sha256(t.rom_sha256))
            return refuse("manifest has an invalid target");
    for (size_t i = 0; i < out.features.size(); ++i) {
        const Feature& f = out.features[i];
        bool fresh = valid_id(f.id) && !f.name.empty();
        for (size_t k = 0; fresh && k < i; ++k)
            fresh = out.features[k].id != f.id;
        if (!fresh)
            return refuse("manifest has an invalid or duplicate feature");
    }
    for (size_t i = 0; i < out.options.size(); ++i) {
        const Option& o = out.options[i];
        bool good = find_feature(out, o.feature_id) && valid_id(o.id) && !o.label.empty();
        for (size_t k = 0; good && k < i; ++k)
            good = !(out.options[k].feature_id == o.feature_id && out.options[k].id == o.id);
        if (!good)
            return refuse("manifest has an invalid option");
        if (!validate_option_value(o, o.default_value, &why))
            return refuse(why);
        if (o.type == OptionType::Choice) {
            bool choices = !o.choices.empty();
            for (const Choice& c : o.choices)
                choices = choices && !c.value.empty() && !c.label.empty();
            if (!choices)
                return refuse("choice option has no valid choices");
        }
    }
    for (size_t i = 0; i < out.resources.size(); ++i) {
        Resource& res = out.resources[i];
        bool good = find_feature(out, res.feature_id) && valid_id(res.id) && !res.label.empty();
        for (size_t k = 0; good && k < i; ++k)
            good = !(out.resources[k].feature_id == res.feature_id && out.resources[k].id == res.id);
        if (!good)
            return refuse("manifest has an invalid resource");
        if (!res.sha256.empty() && !valid_sha256(res.sha256))
            return refuse("manifest has an invalid resource sha256");
        if (!res.format.empty() && res.format != "file" && !resource_is_directory(res))
            return refuse("resource format must be file or directory");
        if (resource_is_directory(res)) {
            if (!res.sha256.empty())
                return refuse("directory resources cannot declare a file hash");
        } else {
            if (res.file_patterns.empty())
                res.file_patterns = "*";
            if (res.file_description.empty())
                res.file_description = "Owner resource";
        }
    }
    return true;
}

}  // namespace OstrelMod
