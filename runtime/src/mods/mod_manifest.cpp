// The manifest reader: the package header, author links, targets,
// dependencies, conflicts and features, then the later sections in their
// fixed order. The first rule that fails ends the read, so the order of
// the checks decides which message a manifest with several faults gets;
// header values are checked as they are read except the six identity keys,
// which are checked together after the header.
#include "mods/mod_package.h"

#include <algorithm>
#include <set>

#include "mods/mod_manifest_read.h"
#include "toml_file.h"

namespace TarnwheelV4 {

namespace {

// The article belongs to the text because wrong_type places it directly after "not", as in "key id
// must be a string, not an integer".
const char* toml_type_name(toml::value_t t)
{
    switch (t) {
    case toml::value_t::boolean: return "a boolean";
    case toml::value_t::integer: return "an integer";
    case toml::value_t::floating: return "a float";
    case toml::value_t::string: return "a string";
    case toml::value_t::array: return "an array";
    case toml::value_t::table: return "a table";
    default: return "a date or time";
    }
}

// Null stands both for a missing key and for a value that is not a table. A found value is a
// pointer into the document and lasts only as long as that does.
const toml::value* find_key(const toml::value& t, const char* key)
{
    if (!t.is_table()) return nullptr;
    const auto& table = t.as_table();
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// Marked noreturn because manifest_fail throws: the readers go on to use the value right after
// their type check.
[[noreturn]] void wrong_type(const char* key, const char* wanted, const toml::value& v)
{
    manifest_fail(std::string("key ") + key + " must be " + wanted + ", not " + toml_type_name(v.type()));
}

const toml::value& required(const toml::value& t, const char* key)
{
    const toml::value* v = find_key(t, key);
    if (!v) manifest_fail(std::string("required key ") + key + " is missing");
    // Reached only with a value, since manifest_fail does not return.
    return *v;
}

}  // namespace

// The exception carries the bare message up to mod_read_manifest, which catches it and puts the
// file's path in front.
void manifest_fail(const std::string& message) { throw ManifestFault{message}; }

bool manifest_has(const toml::value& t, const char* key) { return find_key(t, key) != nullptr; }

std::string manifest_str(const toml::value& t, const char* key)
{
    const toml::value& v = required(t, key);
    if (!v.is_string()) wrong_type(key, "a string", v);
    return v.as_string().str;
}

// The fallback covers a missing key only; a key that is present with another type still fails the
// manifest.
std::string manifest_str(const toml::value& t, const char* key, const std::string& fallback)
{
    return manifest_has(t, key) ? manifest_str(t, key) : fallback;
}

// A value of another type is treated like a missing key, so a number where text belongs gives the
// fallback and no error.
std::string manifest_str_lenient(const toml::value& t, const char* key, const std::string& fallback)
{
    const toml::value* v = find_key(t, key);
    return v && v->is_string() ? v->as_string().str : fallback;
}

int64_t manifest_int(const toml::value& t, const char* key)
{
    const toml::value& v = required(t, key);
    // A float is refused even when it is whole: 9.0 does not pass for 9.
    if (!v.is_integer()) wrong_type(key, "an integer", v);
    return v.as_integer();
}

int64_t manifest_int_lenient(const toml::value& t, const char* key, int64_t fallback)
{
    const toml::value* v = find_key(t, key);
    return v && v->is_integer() ? v->as_integer() : fallback;
}

bool manifest_bool(const toml::value& t, const char* key)
{
    const toml::value& v = required(t, key);
    if (!v.is_boolean()) wrong_type(key, "a boolean", v);
    return v.as_boolean();
}

bool manifest_bool_lenient(const toml::value& t, const char* key, bool fallback)
{
    const toml::value* v = find_key(t, key);
    return v && v->is_boolean() ? v->as_boolean() : fallback;
}

// A missing key gives an empty list, so a caller that needs at least one entry has to check for
// that itself. The pointers lead into the document, which must outlive them.
std::vector<const toml::value*> manifest_tables(const toml::value& t, const char* key)
{
    std::vector<const toml::value*> out;
    const toml::value* v = find_key(t, key);
    if (!v) return out;
    if (!v->is_array()) wrong_type(key, "an array of tables", *v);
    for (const toml::value& e : v->as_array()) {
        // One entry of another type fails the whole key, and the message names the type of that
        // entry.
        if (!e.is_table()) wrong_type(key, "an array of tables", e);
        out.push_back(&e);
    }
    return out;
}

const toml::value& manifest_table(const toml::value& t, const char* key)
{
    const toml::value& v = required(t, key);
    if (!v.is_table()) wrong_type(key, "a table", v);
    return v;
}

// Sorted, so the order in which keys are read, and with it the first fault reported, does not
// depend on how the table stores them. The value must already be known to be a table.
std::vector<std::string> manifest_keys(const toml::value& t)
{
    std::vector<std::string> keys;
    for (const auto& kv : t.as_table()) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

namespace {

void read_header(const toml::value& doc, ModPackage& out, const std::filesystem::path& path)
{
    // These three stay in locals until their checks further down. A missing version is therefore
    // reported before a malformed id.
    const int64_t format = manifest_int(doc, "format_version");
    const std::string id = manifest_str(doc, "id");
    const std::string version = manifest_str(doc, "version");
    out.name = manifest_str(doc, "name");
    out.author = manifest_str(doc, "author", "");
    std::set<std::string> link_names;
    for (const toml::value* link : manifest_tables(doc, "author_link")) {
        ModAuthorLink l;
        l.name = manifest_str(*link, "name");
        l.url = manifest_str(*link, "url");
        // insert returns false in second for a name already seen, so one test covers both the
        // empty and the repeated name.
        if (l.name.empty() || !link_names.insert(l.name).second) manifest_fail("empty or duplicate author link name");
        if (!valid_web_url(l.url)) manifest_fail("author link URL must use http or https");
        out.author_links.push_back(l);
    }
    out.description = manifest_str(doc, "description", "");
    out.license = manifest_str(doc, "license", "");
    out.source_name = manifest_str(doc, "source_name", "");
    out.source_url = manifest_str(doc, "source_url", "");
    // The URL is optional, but once given it must be a web address, and it gets a default label if
    // the manifest names none.
    if (!out.source_url.empty()) {
        if (!valid_web_url(out.source_url)) manifest_fail("source URL must use http or https");
        if (out.source_name.empty()) out.source_name = "Project page";
    }
    out.resolver = manifest_str(doc, "resolver", "declarative");
    out.save_compatibility = manifest_str(doc, "save_compatibility", "shared");
    // The default passes through the same parser as a written value, so out.channel is set on both
    // paths.
    if (!mod_channel_from_name(manifest_str(doc, "channel", "stable"), out.channel))
        manifest_fail("channel must be stable, experimental or developer");
    out.root = path.parent_path();

    // The range is tested on the 64-bit value before it is narrowed; otherwise 4294967297 would
    // turn into 1 and pass.
    if (format < 1 || format > 15) manifest_fail("unsupported format_version");
    out.format_version = uint32_t(format);
    if (!valid_id(id)) manifest_fail("invalid package id");
    out.id = id;
    if (!parse_semver(version).valid) manifest_fail("invalid semantic version");
    out.version = version;
    if (out.name.empty()) manifest_fail("package name is empty");
    // rfind from position 0 is a prefix test: "builtin:x" passes, while "my-builtin:x" does not.
    if (out.resolver != "declarative" && out.resolver.rfind("builtin:", 0) != 0)
        manifest_fail("resolver must be declarative or builtin:<id>");
    if (out.save_compatibility != "shared" && out.save_compatibility != "isolated")
        manifest_fail("save_compatibility must be shared or isolated");
    // Read leniently, so a prepare key that is not a string counts as absent. The version rule
    // below applies only to a non-empty string.
    out.prepare = manifest_str_lenient(doc, "prepare", "");
    if (!out.prepare.empty() && (out.format_version < 9 || !valid_id(out.prepare)))
        manifest_fail("media preparation requires format_version 9 and a valid provider id");
}

void read_targets(const toml::value& doc, ModPackage& out)
{
    for (const toml::value* t : manifest_tables(doc, "target")) {
        ModTarget target;
        target.game_id = manifest_str(*t, "game_id");
        target.exe_sha256 = manifest_str(*t, "exe_sha256", "");
        target.disc_sha256 = manifest_str(*t, "disc_sha256", "");
        if (manifest_has(*t, "disc_files")) {
            // The bare presence of the key fails under an older format, before its content is
            // looked at. The same pattern guards the newer feature keys below.
            if (out.format_version < 15) manifest_fail("target disc_files requires format_version 15");
            const toml::value& files = manifest_table(*t, "disc_files");
            for (const std::string& key : manifest_keys(files)) {
                const std::string digest = manifest_str(files, key.c_str());
                // The key is the file's path and the value its digest. An empty result from
                // relative_status_file means that the path was refused.
                if (relative_status_file(key).empty() || !valid_sha256(digest))
                    manifest_fail("target disc_files requires safe relative ISO paths and SHA-256 values");
                target.disc_files[key] = digest;
            }
            // Because an empty table fails, an empty map in a target means that the manifest had
            // no disc_files at all.
            if (target.disc_files.empty()) manifest_fail("target disc_files must not be empty");
        }
        if (target.game_id.empty()) manifest_fail("target game_id is empty");
        out.targets.push_back(target);
    }
    // Catches both a missing target key and an empty array, since manifest_tables returns an empty
    // list for each.
    if (out.targets.empty()) manifest_fail("package has no [[target]] entries");
}

void read_dependencies(const toml::value& doc, ModPackage& out)
{
    for (const toml::value* d : manifest_tables(doc, "dependency")) {
        ModRequirement r;
        r.id = manifest_str(*d, "id");
        // Without a version the dependency gets "*". The text is stored as written and not checked
        // at this point.
        r.version = manifest_str(*d, "version", "*");
        if (!valid_id(r.id)) manifest_fail("invalid dependency id");
        out.dependencies.push_back(r);
    }
    if (manifest_has(doc, "conflicts")) {
        // at throws for a missing key, so the presence test above has to come first.
        const toml::value& v = doc.as_table().at("conflicts");
        if (!v.is_array()) manifest_fail("key conflicts must be an array of strings");
        for (const toml::value& e : v.as_array()) {
            if (!e.is_string()) manifest_fail("key conflicts must be an array of strings");
            out.conflicts.push_back(e.as_string().str);
        }
        // A separate pass after the types: an invalid id followed by a number is reported as a
        // wrong type, not as an invalid id.
        for (const std::string& c : out.conflicts)
            if (!valid_id(c)) manifest_fail("invalid conflict id");
    }
}

void read_features(const toml::value& doc, ModPackage& out, bool feature_style)
{
    // A manifest without a feature key gets a single feature built from the package's own name,
    // author, description and channel, so out.features is not empty in this style either.
    if (!feature_style) {
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.name = out.name;
        legacy.author = out.author;
        legacy.description = out.description;
        legacy.channel = out.channel;
        legacy.legacy = true;
        out.features.push_back(legacy);
        return;
    }
    std::set<std::string> ids;
    for (const toml::value* t : manifest_tables(doc, "feature")) {
        ModFeature f;
        f.id = manifest_str(*t, "id");
        f.name = manifest_str(*t, "name");
        f.author = manifest_str(*t, "author", "");
        f.description = manifest_str(*t, "description", "");
        f.group = manifest_str(*t, "group", "General");
        // The three switches are read leniently: default_enabled = "yes" is not an error but
        // counts as false.
        f.default_enabled = manifest_bool_lenient(*t, "default_enabled", false);
        f.hidden = manifest_bool_lenient(*t, "hidden", false);
        f.quick = manifest_bool_lenient(*t, "quick", false);
        if (manifest_has(*t, "vsync")) {
            if (out.format_version < 11) manifest_fail("feature vsync requires format_version 11");
            // "off" is the one value accepted, so a feature that does not want it has to leave the
            // key out.
            if (manifest_str(*t, "vsync") != "off") manifest_fail("feature vsync must be \"off\"");
            f.vsync_off = true;
        }
        if (manifest_has(*t, "status_file")) {
            if (out.format_version < 14) manifest_fail("feature status_file requires format_version 14");
            f.status_file = manifest_str(*t, "status_file");
            if (relative_status_file(f.status_file).empty())
                manifest_fail("feature status_file must be a relative path inside the game folder");
        }
        // The package's channel is the starting value, and a channel of the feature's own replaces
        // it. This needs the header to have been read before.
        f.channel = out.channel;
        if (manifest_has(*t, "channel")) {
            if (out.format_version < 6) manifest_fail("per-feature channel requires format_version 6");
            if (!mod_channel_from_name(manifest_str(*t, "channel"), f.channel))
                manifest_fail("channel must be stable, experimental or developer");
        }
        // Ids must be unique within this manifest. An invalid id stops the test before it is
        // inserted.
        if (!valid_id(f.id) || !ids.insert(f.id).second) manifest_fail("invalid or duplicate feature id");
        if (f.name.empty()) manifest_fail("feature name is empty");
        out.features.push_back(f);
    }
    // Reached when the key exists but its array is empty, as in feature = [].
    if (out.features.empty()) manifest_fail("package has no [[feature]] entries");
}

}  // namespace

bool mod_read_manifest(const std::filesystem::path& path, ModPackage& out, std::string* error)
{
    toml::value doc;
    std::string why;
    // A file that cannot be read leaves out untouched. After this point out is reset and then
    // filled step by step, so a later failure leaves it incomplete and callers must not use it
    // after false.
    if (toml_file_read(path, doc, why) != TomlRead::Ok) {
        if (error) *error = toml_one_line(why);
        return false;
    }
    out = ModPackage();
    try {
        // Tested first, because the lookups treat such a document as one without keys and would
        // report a missing format_version instead.
        if (!doc.is_table()) manifest_fail("the document is not a table");
        // The header has to come first: the readers after it use its format_version for their
        // version rules and its channel as the default for features.
        read_header(doc, out, path);
        read_targets(doc, out);
        read_dependencies(doc, out);
        // Presence alone chooses the style, and the readers of the later sections get the same
        // answer as read_features.
        const bool feature_style = manifest_has(doc, "feature");
        read_features(doc, out, feature_style);
        read_manifest_options(doc, out, feature_style);
        read_manifest_resources(doc, out, feature_style);
        read_manifest_constraints(doc, out);
        read_manifest_requirements(doc, out, feature_style);
        read_manifest_patches(doc, out, feature_style);
        read_manifest_overlays(doc, out, feature_style);
        read_manifest_plugins(doc, out, feature_style);
        read_manifest_derived_discs(doc, out, feature_style);
        // Runs last, since it works on the finished package and not on the document.
        check_manifest_host_only(out);
    } catch (const ManifestFault& f) {
        if (error) *error = path.string() + ": " + f.message;
        return false;
    } catch (const std::exception& e) {
        // Other standard exceptions, such as those of the TOML library, end in the same false
        // result instead of reaching the caller.
        if (error) *error = path.string() + ": " + toml_one_line(e.what());
        return false;
    }
    return true;
}

}  // namespace TarnwheelV4
