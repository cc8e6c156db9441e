// The manifest's [[option]], [[resource]], [[constraint]] and
// [[requirement]] sections and the condition maps later sections share.
// Option and resource ids are unique per feature; the disabled_by pass
// runs after all options so an option may name one declared later.
#include <set>

#include "mods/mod_manifest_read.h"
#include "mods/mod_archive.h"

namespace TarnwheelV4 {

namespace {

// Gives the owner id used by options and resources. The "legacy" id is not exempt from the
// callers' find_feature test, so that feature must exist before these sections are read.
std::string owning_feature(const toml::value& t, bool feature_style)
{
    return feature_style ? manifest_str(t, "feature") : std::string("legacy");
}

// Upper limits in bytes for the declared size of a verified resource. The larger one applies to
// "psx-mode2" only, and a size equal to the limit is still accepted.
constexpr uint64_t kVerifiedFileMax = 536870912;
constexpr uint64_t kVerifiedMode2Max = 1051200000;

}  // namespace

// Merges the two ways of writing a condition, the when_option/when_value pair and the when table,
// into one map and checks each entry against the feature's options. Options must therefore be read
// before any section that calls this. The label only names the section in error messages.
void read_conditions(const toml::value& value, const ModPackage& package, const std::string& feature_id,
                     ModConditions& when, const char* label)
{
    const std::string l = label;
    const std::string option = manifest_str(value, "when_option", "");
    const std::string v = manifest_str(value, "when_value", "");
    // An empty string counts as absent, so the pair must be either wholly filled in or wholly left
    // out.
    if (option.empty() != v.empty()) manifest_fail(l + " condition requires both when_option and when_value");
    if (!option.empty()) when[option] = v;
    if (manifest_has(value, "when")) {
        const toml::value& table = manifest_table(value, "when");
        for (const std::string& key : manifest_keys(table)) {
            const std::string text = manifest_str(table, key.c_str());
            const auto it = when.find(key);
            // Naming the same option in both forms is fine if the values agree. With when_option
            // "mode" and when_value "a", a table entry mode = "a" passes and mode = "b" fails.
            if (it != when.end() && it->second != text) manifest_fail(l + " has conflicting conditions for " + key);
            when[key] = text;
        }
    }
    // Checking after the merge covers both forms with one loop. It also covers entries the caller
    // had already put in the map.
    for (const auto& [key, text] : when) {
        const ModOption* o = find_option(package, feature_id, key);
        if (!o) manifest_fail(l + " references unknown option");
        if (!valid_option_value(*o, text)) manifest_fail(l + " condition has invalid option value");
    }
}

// Reads options in two steps: each table is checked and stored on its own, then disabled_by links
// are resolved. Features and the format version must be in out beforehand, and sections that refer
// to options must be read afterwards.
void read_manifest_options(const toml::value& doc, ModPackage& out, bool feature_style)
{
    std::set<std::pair<std::string, std::string>> seen;
    for (const toml::value* t : manifest_tables(doc, "option")) {
        ModOption o;
        o.feature_id = owning_feature(*t, feature_style);
        o.id = manifest_str(*t, "id");
        o.label = manifest_str(*t, "label");
        o.description = manifest_str(*t, "description", "");
        o.group = manifest_str(*t, "group", "General");
        o.disabled_by = manifest_str(*t, "disabled_by", "");
        const std::string type = manifest_str(*t, "type");
        o.slider = manifest_bool_lenient(*t, "slider", false);
        o.allow_wheel = manifest_bool_lenient(*t, "allow_wheel", false);
        o.display_divisor = manifest_int_lenient(*t, "display_divisor", 1);
        // The test is on the key's presence, so even an explicit divisor of 1 needs format 13 and
        // an integer slider. Without the key the value stays 1.
        if (manifest_has(*t, "display_divisor")) {
            if (out.format_version < 13 || type != "integer" || !o.slider)
                manifest_fail("display_divisor requires a format-13 integer slider");
            bool power = false;
            // Walks 1, 10, 100 and so on up to 1000000, so 100 is accepted and 50 or 0 is not.
            for (int64_t p = 1; p <= 1000000; p *= 10) power = power || o.display_divisor == p;
            if (!power) manifest_fail("display_divisor must be a power of ten from 1 to 1000000");
        }
        if ((o.slider || o.allow_wheel || type == "binding") && out.format_version < 12)
            manifest_fail("binding/slider options require format_version 12");
        if (o.slider && type != "integer") manifest_fail("slider requires an integer option");
        if (o.allow_wheel && type != "binding") manifest_fail("allow_wheel requires a binding option");
        if (!find_feature(out, o.feature_id)) manifest_fail("option references unknown feature");
        // The id's form is tested first, so a malformed id is not entered in seen. The key is the
        // pair of feature and id, which lets two features each have an option of the same name.
        if (!valid_id(o.id) || !seen.insert({o.feature_id, o.id}).second) manifest_fail("invalid or duplicate option id");
        if (type == "boolean") {
            o.type = ModOptionType::Boolean;
            o.default_value = manifest_str_lenient(*t, "default", "false");
            if (o.default_value != "true" && o.default_value != "false")
                manifest_fail("boolean default must be true or false");
        } else if (type == "choice") {
            o.type = ModOptionType::Choice;
            o.default_value = manifest_str(*t, "default");
            if (!manifest_has(*t, "choice")) manifest_fail("required key choice is missing");
            for (const toml::value* c : manifest_tables(*t, "choice"))
                o.choices.push_back({manifest_str(*c, "value"), manifest_str(*c, "label")});
            // The declared choices must be loaded before this call, because the default is judged
            // by the same test that later judges condition values.
            if (!valid_option_value(o, o.default_value)) manifest_fail("choice default is not declared");
        } else if (type == "decimal") {
            o.type = ModOptionType::Decimal;
            o.min_value = manifest_int(*t, "min");
            o.max_value = manifest_int(*t, "max");
            o.default_value = manifest_str(*t, "default");
            // Bounds are stored in the option before the default is tested, since the validator
            // receives the option and the text only. Reversed bounds are refused first.
            if (o.max_value < o.min_value || !valid_option_value(o, o.default_value))
                manifest_fail("invalid decimal bounds/default");
        } else if (type == "binding") {
            o.type = ModOptionType::Binding;
            o.default_value = manifest_str(*t, "default");
            if (!valid_option_value(o, o.default_value)) manifest_fail("invalid input binding default");
        } else if (type == "integer") {
            o.type = ModOptionType::Integer;
            o.min_value = manifest_int(*t, "min");
            o.max_value = manifest_int(*t, "max");
            o.step = manifest_int_lenient(*t, "step", 1);
            const int64_t def = manifest_int(*t, "default");
            // The order matters: bounds and step are tested before integer_step_aligned, so a step
            // of 0 or less never reaches it. With minimum 10, maximum 50 and step 20, a default of
            // 30 is accepted, while 40 lies between steps and is refused.
            if (o.max_value < o.min_value || o.step < 1 || def < o.min_value || def > o.max_value ||
                !integer_step_aligned(def, o.min_value, o.step))
                manifest_fail("invalid integer bounds/default");
            // The default is kept as text like that of the other types, so the constraint check
            // can read it through one string lookup.
            o.default_value = std::to_string(def);
        } else {
            manifest_fail("unknown option type");
        }
        out.options.push_back(o);
    }
    for (const ModOption& o : out.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) manifest_fail("option disabled_by references itself");
        // The search stays inside the option's own feature, so a boolean with the same id
        // elsewhere does not count. A missing option and one of the wrong type give the same
        // error.
        const ModOption* by = find_option(out, o.feature_id, o.disabled_by);
        if (!by || by->type != ModOptionType::Boolean)
            manifest_fail("option disabled_by must name a boolean option in the same feature");
    }
}

// Reads the files, folders and media images a feature needs from outside its own patches. Options
// must be read first for the conditions, and out.prepare must be set, since input-only resources
// depend on it.
void read_manifest_resources(const toml::value& doc, ModPackage& out, bool feature_style)
{
    if (!manifest_has(doc, "resource")) return;
    if (out.format_version < 5) manifest_fail("resources require format_version 5");
    std::set<std::pair<std::string, std::string>> seen;
    for (const toml::value* t : manifest_tables(doc, "resource")) {
        ModResource r;
        r.feature_id = owning_feature(*t, feature_style);
        r.id = manifest_str(*t, "id");
        r.label = manifest_str(*t, "label");
        r.description = manifest_str_lenient(*t, "description", "");
        r.file_patterns = manifest_str_lenient(*t, "file_patterns", "");
        r.file_description = manifest_str_lenient(*t, "file_description", "");
        r.texture_game_id = manifest_str_lenient(*t, "texture_game_id", "");
        r.format = manifest_str_lenient(*t, "format", "file");
        r.required = manifest_bool_lenient(*t, "required", false);
        read_conditions(*t, out, r.feature_id, r.when, "resource");
        if (!r.when.empty() && out.format_version < 10) manifest_fail("conditional resources require format_version 10");
        // These three formats cannot be declared without an identity: they enter the block below
        // even when neither size nor sha256 is written.
        const bool media = r.format == "n64-rom" || r.format == "psx-disc" || r.format == "psx-mode2";
        // Either key alone is enough to have both read, so a resource does not end up with a size
        // but no hash. A folder cannot carry an identity; the combined test below accepts media
        // formats and "file" only.
        if (manifest_has(*t, "size") || manifest_has(*t, "sha256") || media) {
            if (out.format_version < 8) manifest_fail("verified media requires format_version 8");
            const int64_t size = manifest_int(*t, "size");
            r.sha256 = manifest_str(*t, "sha256");
            // The size is compared as unsigned, but the test for size < 1 runs first, so a
            // negative number cannot pass as a huge one.
            const uint64_t max = r.format == "psx-mode2" ? kVerifiedMode2Max : kVerifiedFileMax;
            if (size < 1 || uint64_t(size) > max || !valid_sha256(r.sha256) || (!media && r.format != "file"))
                manifest_fail("invalid verified media identity or format");
            r.size = uint64_t(size);
        }
        r.shared_source = manifest_str_lenient(*t, "shared_source", "");
        r.input_only = manifest_bool_lenient(*t, "input_only", false);
        r.hidden = manifest_bool_lenient(*t, "hidden", false);
        r.default_path = manifest_str_lenient(*t, "default", "");
        // A default points into the package itself, so it is refused for resources that come from
        // elsewhere: input-only ones and those with a shared source. Media formats cannot have one
        // either, as only files and folders are listed.
        if (!r.default_path.empty() &&
            (!safe_archive_name(r.default_path) || r.input_only || !r.shared_source.empty() ||
             (r.format != "file" && r.format != "directory" && r.format != "folder")))
            manifest_fail("resource default must be a safe package-relative file or folder");
        if ((r.input_only || r.hidden || !r.shared_source.empty()) && out.format_version < 9)
            manifest_fail("source bindings require format_version 9");
        // Together with the preparer check below, this means that a resource with a shared source
        // is input-only and belongs to a package with a preparer.
        if (!r.shared_source.empty() && (!r.input_only || !valid_id(r.shared_source)))
            manifest_fail("shared_source requires an input resource and valid id");
        if (r.input_only && out.prepare.empty()) manifest_fail("source inputs require a trusted preparer");
        if (!find_feature(out, r.feature_id)) manifest_fail("resource references unknown feature");
        if (!valid_id(r.id) || !seen.insert({r.feature_id, r.id}).second)
            manifest_fail("invalid or duplicate resource id");
        if (r.label.empty()) manifest_fail("resource label is empty");
        if (r.format != "file" && r.format != "directory" && r.format != "folder" && !media)
            manifest_fail("unsupported resource format");
        out.resources.push_back(r);
    }
}

// Needs features and options in place, since each reference is resolved at once. An
// ordered_integer rule links options of one feature; a requires_feature rule links a feature to
// another entry of the same package.
void read_manifest_constraints(const toml::value& doc, ModPackage& out)
{
    if (!manifest_has(doc, "constraint")) return;
    if (out.format_version < 3) manifest_fail("constraints require format_version 3");
    for (const toml::value* t : manifest_tables(doc, "constraint")) {
        ModConstraint c;
        c.feature_id = manifest_str(*t, "feature");
        const std::string kind = manifest_str(*t, "kind");
        if (!find_feature(out, c.feature_id)) manifest_fail("constraint references unknown feature");
        if (kind == "ordered_integer") {
            c.kind = ModConstraintKind::OrderedInteger;
            const std::string direction = manifest_str(*t, "direction");
            if (!manifest_has(*t, "options")) manifest_fail("required key options is missing");
            // The array is taken from the table directly, after the presence test above, because
            // at() would throw its own error for a missing key. Each element's type is then
            // checked before it is read as a string.
            const toml::value& list = t->as_table().at("options");
            if (!list.is_array()) manifest_fail("key options must be an array of strings");
            for (const toml::value& e : list.as_array()) {
                if (!e.is_string()) manifest_fail("key options must be an array of strings");
                c.options.push_back(e.as_string().str);
            }
            if (direction == "nondecreasing") c.direction = ModConstraintDirection::Nondecreasing;
            else if (direction == "nonincreasing") c.direction = ModConstraintDirection::Nonincreasing;
            else manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
            if (c.options.size() < 2) manifest_fail("ordered_integer requires at least two options");
            // A repeated id is refused even when its values would satisfy the order, so each
            // option appears once in the chain.
            std::set<std::string> listed;
            for (const std::string& id : c.options) {
                const ModOption* o = find_option(out, c.feature_id, id);
                if (!o || o->type != ModOptionType::Integer)
                    manifest_fail("ordered_integer must reference same-feature integer options");
                if (!listed.insert(id).second) manifest_fail("ordered_integer contains a duplicate option");
            }
            std::string reason;
            // Feeds the declared defaults to the general constraint test in place of chosen
            // values. With a nondecreasing rule over two options whose defaults are 5 and 3, the
            // package is refused at load. The ids were resolved in the loop above, so the empty
            // string is only a fallback.
            const auto defaults = [&](const std::string& id) {
                const ModOption* o = find_option(out, c.feature_id, id);
                return o ? o->default_value : std::string();
            };
            if (!constraint_satisfied(out, c, defaults, &reason))
                manifest_fail("constraint defaults are invalid: " + reason);
        } else if (kind == "requires_feature") {
            c.kind = ModConstraintKind::RequiresFeature;
            if (out.format_version < 4) manifest_fail("requires_feature constraints require format_version 4");
            c.required_feature_id = manifest_str(*t, "requires_feature");
            if (!find_feature(out, c.required_feature_id))
                manifest_fail("requires_feature references unknown feature");
            c.required_option_id = manifest_str_lenient(*t, "requires_option", "");
            c.required_value = manifest_str_lenient(*t, "requires_value", "");
            // The option part is optional, but half of it is not: an option without a value, or a
            // value without an option, is an error.
            if (c.required_option_id.empty() != c.required_value.empty())
                manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
            if (!c.required_option_id.empty()) {
                // The option is looked up under the required feature, not under the feature that
                // owns the constraint.
                const ModOption* o = find_option(out, c.required_feature_id, c.required_option_id);
                if (!o) manifest_fail("requires_feature references unknown option");
                if (!valid_option_value(*o, c.required_value))
                    manifest_fail("requires_feature references invalid option value");
            }
        } else {
            manifest_fail("unknown constraint kind");
        }
        out.constraints.push_back(c);
    }
}

// Reads dependencies on features of other packages. The other package's ids are checked for form
// only, since this function looks nothing up outside out.
void read_manifest_requirements(const toml::value& doc, ModPackage& out, bool feature_style)
{
    if (!manifest_has(doc, "requirement")) return;
    if (!feature_style) manifest_fail("requirements require explicit [[feature]] ownership");
    if (out.format_version < 7) manifest_fail("requirements require format_version 7");
    // The whole table is checked against this list, so a new requirement key must be added here as
    // well as read below, or manifests that use it will fail.
    static const std::set<std::string> allowed = {"feature", "package", "version", "requires_feature",
                                                  "when", "when_option", "when_value"};
    for (const toml::value* t : manifest_tables(doc, "requirement")) {
        for (const std::string& key : manifest_keys(*t))
            if (!allowed.count(key)) manifest_fail("requirement has unknown field: " + key);
        ModFeatureRequirement r;
        r.feature_id = manifest_str(*t, "feature");
        if (!find_feature(out, r.feature_id)) manifest_fail("requirement references unknown feature");
        r.package_id = manifest_str(*t, "package");
        r.required_feature_id = manifest_str(*t, "requires_feature");
        // A missing version becomes "*", whereas an explicitly empty one is refused below.
        r.version = manifest_str_lenient(*t, "version", "*");
        if (!valid_id(r.package_id) || !valid_id(r.required_feature_id))
            manifest_fail("requirement references an invalid id");
        // Compares with the package's own id, so out.id must be set before this section is read.
        // Links inside one package go through the constraint reader, which can resolve them on the
        // spot.
        if (r.package_id == out.id)
            manifest_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) manifest_fail("requirement version is empty");
        // The conditions refer to options of the feature that has the requirement, not of the one
        // it requires.
        read_conditions(*t, out, r.feature_id, r.when, "requirement");
        out.requirements.push_back(r);
    }
}

}  // namespace TarnwheelV4
