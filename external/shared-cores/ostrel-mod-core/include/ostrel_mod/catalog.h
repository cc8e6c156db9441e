#pragma once
// The core's own mod catalog: packages found below root/"packages"/id/
// version with a line-based manifest, the user's selections, validation
// against the target, requirements, resources and registered plug-ins, the
// commit that freezes a validation, archive installation and plug-in
// activation. Every operation works on the thread's active runtime, which
// the flat omod_ entry points set for the duration of one call.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ostrel_mod/state.h"

namespace OstrelMod {

constexpr size_t kMaxArchiveFiles = 4096;
constexpr uint64_t kMaxArchiveBytes = 268435456ull;

using InternalModActivationCallback = void (*)();
using InternalModFrameCallback = void (*)();

struct Target {
    std::string game_id;
    std::string rom_sha256;
};

struct Feature {
    std::string id, name, description;
    std::string group = "General";
    bool default_enabled = false;
    std::string channel = "stable";
    std::vector<std::string> plugins;
    std::vector<std::string> requirements;  // "package/feature"
};

enum class OptionType { Boolean = 0, Choice = 1, Integer = 2 };

struct Choice {
    std::string value, label;
};

struct Option {
    std::string feature_id, id, label, description, group;
    OptionType type = OptionType::Boolean;
    std::string default_value = "false";
    int64_t min_value = 0, max_value = 1, step = 1;
    std::vector<Choice> choices;
};

struct Resource {
    std::string feature_id, id, label, description, format, sha256, file_patterns, file_description;
    uint64_t size = 0;
    bool required = true;
};

struct Package {
    uint32_t format_version = 0;
    std::string id, version, name, author, description, license;
    std::filesystem::path root;
    std::vector<Target> targets;
    std::vector<Feature> features;
    std::vector<Option> options;
    std::vector<Resource> resources;
};

struct Diagnostic {
    std::string package_id, feature_id, related_package_id, related_feature_id, resource, message;
};

struct ResolvedPlugin {
    std::string id, package_id, feature_id;
    InternalModActivationCallback callback = nullptr;
    std::map<std::string, std::string> options;
    std::filesystem::path root;
    std::map<std::string, std::string> resources;
};

struct Validation {
    bool ok = true;
    std::vector<Diagnostic> diagnostics;
    std::vector<ResolvedPlugin> plugins;
};

struct RegisteredPlugin {
    InternalModActivationCallback activation = nullptr;
    std::string resource;
};

struct Runtime {
    std::map<std::string, RegisteredPlugin> plugins;
    std::vector<InternalModActivationCallback> resets;
    std::vector<InternalModFrameCallback> frames;
    std::filesystem::path root;
    std::string game_id;
    std::string rom_sha256;
    std::map<std::string, std::map<std::string, Package>> packages;
    Selections selections;
    Validation validation;
    Validation committed;
    std::string error;
    bool initialized = false;
    bool committed_ready = false;
    uint8_t committed_identity[32] = {};
    const ResolvedPlugin* activating = nullptr;
};

// The active runtime; throws std::logic_error("no active mod context").
Runtime& state();
// Makes r the thread's active runtime until the scope ends; scopes nest.
struct ContextScope {
    Runtime* previous;
    explicit ContextScope(Runtime* r);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
};

bool valid_id(const std::string& text);
bool valid_sha256(const std::string& text);
bool safe_archive_name(const std::string& name);
// lstat: a missing path is no link.
bool is_link(const std::filesystem::path& path);
bool inside(const std::filesystem::path& parent, const std::filesystem::path& child);
// Semantic-version precedence; texts that are not MAJOR.MINOR.PATCH[-x]
// compare byte-wise.
int compare_versions(const std::string& a, const std::string& b);

bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& rom_sha256, std::string* error);
bool mod_runtime_commit(const std::string& rom_path, std::string* error);
bool scan(Runtime& runtime, std::string* error);
const Package* selected_package(const Runtime& runtime, const std::string& id);
PackageSelection& package_selection(Runtime& runtime, const Package& package);
bool feature_enabled(Runtime& runtime, const Package& package, const Feature& feature);
std::string option_value(Runtime& runtime, const Package& package, const Feature& feature, const Option& option);
std::string resource_path(Runtime& runtime, const Package& package, const Feature& feature,
                          const Resource& resource);
bool target_matches(const Package& package, const Runtime& runtime);
const Feature* find_feature(const Package& package, const std::string& feature_id);
const Option* find_option(const Package& package, const std::string& feature_id, const std::string& option_id);
const Resource* find_resource(const Package& package, const std::string& feature_id,
                              const std::string& resource_id);
bool resource_is_directory(const Resource& resource);
Validation validate(Runtime& runtime);
bool validate_option_value(const Option& option, const std::string& value, std::string* error);
bool validate_resource_file(const Resource& resource, const std::string& path_text, std::string* status);
bool committed_mod_identity(Runtime& runtime, uint8_t out[32], std::string* error);

// Manifest reader (at most 1 MiB, a regular file, no link). Refusals start
// with the file's name, shown when given (an archive's manifest is read
// from a staging copy the user never sees), else the path.
bool read_manifest(const std::filesystem::path& path, Package& out, std::string* error,
                   const std::string& shown = {});
bool parse_int(const std::string& text, int64_t& out);
bool parse_requirements(const std::string& text, std::vector<std::string>& out);

// Archive installation. Staging folders a crashed installation left
// (".staging-" and digits only) are removed before a new one starts.
// read_file takes at most kMaxArchiveBytes of a regular file.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);
bool install_archive(Runtime& runtime, const std::filesystem::path& archive, std::string* installed_id,
                     std::string* installed_version, std::string* error);

// Plug-in activation.
void mod_runtime_activate_plugins();

}  // namespace OstrelMod

extern "C" {
int internal_mod_runtime_initialize_c(const char* root, const char* game_id, const char* rom_sha256);
int internal_mod_runtime_commit_c(const char* rom_path);
void internal_mod_runtime_identity_c(uint8_t* out);
const char* internal_mod_runtime_last_error_c(void);
int internal_mod_enable(const char* package_id, const char* feature_id, int enabled);
int internal_mod_set_option(const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);
int internal_mod_install_archive(const char* path);
int internal_mod_register_activation_plugin(const char* id, void (*callback)(void));
int internal_mod_register_exclusive_plugin(const char* id, const char* resource, void (*callback)(void));
int internal_mod_register_reset_callback(void (*callback)(void));
int internal_mod_register_frame_callback(void (*callback)(void));
void internal_mod_runtime_frame_tick_c(void);
void internal_mod_runtime_deactivate(void);
void internal_mod_runtime_activate_plugins_c(void);
int internal_mod_option(const char* id, char* out, uint32_t capacity);
int internal_mod_resource(const char* id, char* out, uint32_t capacity);
int internal_mod_asset(const char* relative, char* out, uint32_t capacity);
}
