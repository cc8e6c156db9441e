#pragma once
// The core's selections and their state file root/"state.toml": written by
// the crash-safe writer (a fresh temporary renamed over the old file),
// read forgivingly (lines that do not fit are skipped) from a
// regular file of at most 1 MiB. The line helpers are those of the
// core's line-based TOML subset.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace OstrelMod {

struct FeatureSelection {
    bool enabled = false;
    bool has_enabled = false;
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;
};

struct PackageSelection {
    std::string version;
    std::map<std::string, FeatureSelection> features;
};

using Selections = std::map<std::string, PackageSelection>;

std::string trim(const std::string& text);
std::string strip_comment(const std::string& line);
bool parse_string(const std::string& text, std::string& out);
bool parse_bool(const std::string& text, bool& out);
std::string quote_toml(const std::string& text);

// False with the reason when any step failed, the parent folder included,
// even when the file itself was written and moved.
bool save_state(const std::filesystem::path& root, const Selections& selections, std::string* error);
// feature_of(package id, resource id) names the feature a resource block
// without feature_id belongs to (empty: none).
bool load_state(const std::filesystem::path& root, Selections& selections, std::string* error,
                const std::function<std::string(const std::string&, const std::string&)>& feature_of);

}  // namespace OstrelMod
