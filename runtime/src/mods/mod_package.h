#pragma once
// The records of one mod package version as its manifest.toml describes
// it, the small syntax rules every section shares (ids, versions, hashes,
// option values), and the manifest reader, which accepts a whole package
// or refuses it with one message.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace TarnwheelV4 {

enum class ModChannel : int32_t { Stable, Experimental, Developer };
enum class ModPackageOrigin : int32_t { Bundled, Installed };
enum class ModOptionType : int32_t { Boolean, Choice, Integer, Decimal, Binding };
enum class ModConstraintKind : int32_t { OrderedInteger, RequiresFeature };
enum class ModConstraintDirection : int32_t { Nondecreasing, Nonincreasing };
enum class ModPatchTarget : int32_t { MainExe, DiscRaw, DiscUser };
enum class ModValueEncoding : int32_t { U8, U16LE, U32LE, MipsLuiOriU32 };
enum class ModIntegerPredicateOp : int32_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
    std::map<std::string, std::string> disc_files;
};

struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::Stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;
    bool quick = false;
    bool host_only = false;
    bool vsync_off = false;
    std::string status_file;
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature_id;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::Boolean;
    std::string default_value;
    int64_t min_value = 0;
    int64_t max_value = 0;
    int64_t step = 1;
    bool slider = false;
    bool allow_wheel = false;
    int64_t display_divisor = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;
};

struct ModResource {
    std::string feature_id;
    ModConditions when;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string texture_game_id;
    std::string format = "file";
    bool required = false;
    uint64_t size = 0;
    std::string sha256;
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;
};

struct ModConstraint {
    std::string feature_id;
    ModConstraintKind kind = ModConstraintKind::OrderedInteger;
    ModConstraintDirection direction = ModConstraintDirection::Nondecreasing;
    std::vector<std::string> options;
    std::string required_feature_id;
    std::string required_option_id;
    std::string required_value;
};

struct ModFeatureRequirement {
    std::string feature_id;
    std::string package_id;
    std::string version = "*";
    std::string required_feature_id;
    ModConditions when;
};

struct ModIntegerPredicate {
    bool present = false;
    std::string option;
    ModIntegerPredicateOp op = ModIntegerPredicateOp::Equal;
    int64_t value = 0;
};

struct ModPatchField {
    uint64_t offset = 0;
    std::vector<uint8_t> replacement;
    std::string replace_from_option;
    ModValueEncoding replace_encoding = ModValueEncoding::U8;
    int64_t replace_addend = 0;
};

struct ModPatch {
    std::string feature_id;
    ModPatchTarget target = ModPatchTarget::MainExe;
    uint64_t location = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;
    std::string replace_from_option;
    ModValueEncoding replace_encoding = ModValueEncoding::U8;
    uint64_t replace_offset = 0;
    int64_t replace_addend = 0;
    bool replace_omit_when_default = false;
    std::string when_option;
    std::string when_value;
    ModConditions when;
    ModIntegerPredicate when_integer;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

struct ModOverlay {
    struct FeaturePredicate {
        bool present = false;
        std::string package_id;
        std::string feature_id;
        bool enabled = true;
    };
    std::string feature_id;
    ModPatchTarget target = ModPatchTarget::DiscRaw;
    uint64_t location = 0;
    std::filesystem::path file;
    std::string resource_id;
    uint64_t resource_offset = 0;
    std::string sha256;
    std::string expected_sha256;
    uint64_t size = 0;
    ModConditions when;
    FeaturePredicate when_feature;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature_id;
    std::string id;
    ModConditions when;
    int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
    bool netplay_host_only = false;
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions when;
};

struct ModPackage {
    uint32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::Stable;
    ModPackageOrigin origin = ModPackageOrigin::Installed;
    bool shadows_bundled = false;
    std::filesystem::path root;
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

struct SemVer {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string suffix;
    bool valid = false;
};

struct TarnModInputBinding {
    int32_t kind;
    int32_t code;
};
struct TarnModInputBindings {
    TarnModInputBinding input[3];
    int32_t count;
};

// Syntax rules.
bool valid_id(const std::string& value);
bool valid_web_url(const std::string& value);
bool valid_sha256(const std::string& value);
SemVer parse_semver(const std::string& text);
// Semantic-version precedence: numbers numerically, a release above its
// pre-releases, pre-release identifiers split at "." with numeric ones
// compared as numbers and below alphanumeric ones. Texts that are no
// version compare byte-wise.
int compare_semver(const std::string& a, const std::string& b);
std::filesystem::path relative_status_file(const std::string& text);
bool mod_channel_from_name(const std::string& name, ModChannel& out);
const char* mod_channel_name(ModChannel channel);
bool parse_canonical_int64(const std::string& value, int64_t& parsed);
bool checked_add_int64(int64_t left, int64_t right, int64_t& out);
uint64_t value_encoding_max(ModValueEncoding encoding);
uint32_t value_encoding_size(ModValueEncoding encoding);
bool parse_value_encoding(const std::string& text, ModValueEncoding& out);
bool parse_integer_predicate_op(const std::string& text, ModIntegerPredicateOp& out);
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out);
std::string fingerprint_text(const std::string& text);
int psx_mod_parse_input_binding(const char* value, TarnModInputBinding* out);
int psx_mod_parse_input_bindings(const char* value, TarnModInputBindings* out);

// Lookups, first match in manifest order.
const ModFeature* find_feature(const ModPackage& package, const std::string& id);
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& id);
const ModResource* find_resource(const ModPackage& package, const std::string& feature_id, const std::string& id);

// Option values.
bool integer_step_aligned(int64_t value, int64_t minimum, int64_t step);
bool valid_option_value(const ModOption& option, const std::string& value);
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_for, std::string* reason);

// Reads path into out; on false error holds "PATH: message" and out must
// not be used.
bool mod_read_manifest(const std::filesystem::path& path, ModPackage& out, std::string* error);

}  // namespace TarnwheelV4
