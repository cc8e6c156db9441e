#pragma once
// Inside the manifest reader: typed key access and the one-message
// refusal. A rule that fails throws ManifestFault; mod_read_manifest turns
// it into "PATH: message". Strict keys refuse a value of another TOML
// type; lenient keys fall back to their default.
#include <toml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_package.h"

namespace TarnwheelV4 {

struct ManifestFault {
    std::string message;
};

[[noreturn]] void manifest_fail(const std::string& message);

bool manifest_has(const toml::value& t, const char* key);
std::string manifest_str(const toml::value& t, const char* key);  // required
std::string manifest_str(const toml::value& t, const char* key, const std::string& fallback);
std::string manifest_str_lenient(const toml::value& t, const char* key, const std::string& fallback);
int64_t manifest_int(const toml::value& t, const char* key);  // required
int64_t manifest_int_lenient(const toml::value& t, const char* key, int64_t fallback);
bool manifest_bool(const toml::value& t, const char* key);  // required
bool manifest_bool_lenient(const toml::value& t, const char* key, bool fallback);
// The entries of an array of tables; empty when the key is missing.
std::vector<const toml::value*> manifest_tables(const toml::value& t, const char* key);
const toml::value& manifest_table(const toml::value& t, const char* key);
// The keys of a table, sorted.
std::vector<std::string> manifest_keys(const toml::value& t);

void read_conditions(const toml::value& value, const ModPackage& package, const std::string& feature_id,
                     ModConditions& when, const char* label);

// The sections after [[feature]], in reading order.
void read_manifest_options(const toml::value& doc, ModPackage& out, bool feature_style);
void read_manifest_resources(const toml::value& doc, ModPackage& out, bool feature_style);
void read_manifest_constraints(const toml::value& doc, ModPackage& out);
void read_manifest_requirements(const toml::value& doc, ModPackage& out, bool feature_style);
void read_manifest_patches(const toml::value& doc, ModPackage& out, bool feature_style);
void read_manifest_overlays(const toml::value& doc, ModPackage& out, bool feature_style);
void read_manifest_plugins(const toml::value& doc, ModPackage& out, bool feature_style);
void read_manifest_derived_discs(const toml::value& doc, ModPackage& out, bool feature_style);
void check_manifest_host_only(ModPackage& out);

}  // namespace TarnwheelV4
