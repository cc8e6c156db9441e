#include "mods/mod_selection_services.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "host/host_exe_digest.h"
#include "mods/mod_runtime.h"
#include "texture/texture_pack_install.h"

namespace fs = std::filesystem;

namespace TarnwheelV4 {
namespace {

ModChangeTransaction s_transaction;

// Verdicts of the texture-pack install check by texture game id + "\n" +
// path; they stay for the process.
std::map<std::string, std::pair<bool, std::string>> s_texture_install_status;

bool file_digest(const fs::path& path, std::string& out)
{
    uint8_t digest[32];
    std::string why;
    if (!host_file_sha256_cached(path.c_str(), "", digest, why)) {
        std::fprintf(stderr, "tarnwheel: mod selection not recorded: %s\n", why.c_str());
        return false;
    }
    static const char* digits = "0123456789abcdef";
    out.clear();
    for (uint8_t b : digest)
        out += digits[b >> 4], out += digits[b & 15];
    return true;
}

int run_change(const ModChangeStep& step)
{
    if (!s_transaction) {
        mod_runtime_state().error = "mod changes are not available in this session";
        return 0;
    }
    return s_transaction(step);
}

// The pack folder chosen for a texture resource must hold the game's pack.
bool pack_installed(const std::string& path, const std::string& game, std::string* message)
{
    char resolved[4096] = {};
    char text[1024] = {};
    const int ok = gpu_hd_textures_validate_install(path.c_str(), game.c_str(), resolved, sizeof resolved, text,
                                                    sizeof text);
    if (message)
        *message = text;
    return ok != 0;
}

}  // namespace

void mod_runtime_set_change_transaction(ModChangeTransaction transaction) { s_transaction = transaction; }

bool record_selection_file(RuntimeMods& s, std::map<fs::path, std::string>& files)
{
    const fs::path path = s.manager.root() / "state.toml";
    std::error_code ec;
    const bool present = fs::exists(path, ec);
    if (ec)
        return false;
    if (!present) {
        files.erase(path);
        return true;
    }
    std::string digest;
    if (!file_digest(path, digest))
        return false;
    files[path] = "sha256:" + digest;
    return true;
}

bool texture_install_check(const ModPackage& package, const std::string& feature_id, std::string* error, bool fresh)
{
    const ModPackageManager& m = mod_runtime_state().manager;
    if (m.feature_option_value(package.id, feature_id, "replacements") == "false")
        return true;
    for (const ModResource& r : package.resources) {
        if (r.feature_id != feature_id || r.texture_game_id.empty())
            continue;
        const std::string path = m.feature_resource_path(package.id, feature_id, r.id).string();
        const std::string key = r.texture_game_id + "\n" + path;
        auto it = s_texture_install_status.find(key);
        if (fresh || it == s_texture_install_status.end()) {
            std::string message;
            const bool ok = pack_installed(path, r.texture_game_id, &message);
            it = s_texture_install_status.insert_or_assign(key, std::make_pair(ok, message)).first;
        }
        if (!it->second.first) {
            if (error)
                *error = it->second.second;
            return false;
        }
    }
    return true;
}

std::pair<bool, std::string> texture_install_verdict(const std::string& game, const std::string& path)
{
    const std::string key = game + "\n" + path;
    auto it = s_texture_install_status.find(key);
    if (it == s_texture_install_status.end()) {
        std::string message;
        const bool ok = pack_installed(path, game, &message);
        it = s_texture_install_status.emplace(key, std::make_pair(ok, message)).first;
    }
    return it->second;
}

void texture_install_forget(void) { s_texture_install_status.clear(); }

int feature_enable_impl(const char* package_id, const char* feature_id, int enabled)
{
    if (!package_id || !feature_id)
        return 0;
    const std::string pid = package_id, fid = feature_id;
    return run_change([&](ModPackageManager& m, std::string* error) {
        const ModFeature* feature = m.selected_feature(pid, fid);
        const ModPackage* package = m.selected_package(pid);
        if (enabled && package && !texture_install_check(*package, fid, error, false))
            return false;
        if (feature && feature->legacy)
            return m.set_enabled(pid, enabled != 0, error);
        return m.set_feature_enabled(pid, fid, enabled != 0, error);
    });
}

int feature_set_option_impl(const char* package_id, const char* feature_id, const char* option_id,
                            const char* value)
{
    if (!package_id || !feature_id || !option_id || !value)
        return 0;
    const std::string pid = package_id, fid = feature_id, oid = option_id, v = value;
    return run_change([&](ModPackageManager& m, std::string* error) {
        const ModFeature* feature = m.selected_feature(pid, fid);
        if (feature && feature->legacy)
            return m.set_option(pid, oid, v, error);
        // Turning replacements on needs each texture resource's pack in place.
        const ModPackage* package = m.selected_package(pid);
        if (package && oid == "replacements" && v == "true") {
            for (const ModResource& r : package->resources) {
                if (r.feature_id != fid || r.texture_game_id.empty())
                    continue;
                if (!pack_installed(m.feature_resource_path(pid, fid, r.id).string(), r.texture_game_id, error))
                    return false;
            }
        }
        return m.set_feature_option(pid, fid, oid, v, error);
    });
}

}  // namespace TarnwheelV4

using namespace TarnwheelV4;

int psx_mod_save_selection(void)
{
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized)
        return 0;
    std::string error;
    if (!s.manager.save_state(&error)) {
        std::fprintf(stderr, "tarnwheel: mods: could not save state.toml: %s\n", error.c_str());
        return 0;
    }
    if (!record_selection_file(s, s.loaded_catalog))
        s.catalog_stamped = false;
    return 1;
}

int psx_mod_feature_enable(const char* package_id, const char* feature_id, int enabled)
{
    return feature_enable_impl(package_id, feature_id, enabled);
}

int psx_mod_feature_set_option(const char* package_id, const char* feature_id, const char* option_id,
                               const char* value)
{
    return feature_set_option_impl(package_id, feature_id, option_id, value);
}

int psx_mod_feature_selected(const char* package_id, const char* feature_id)
{
    const RuntimeMods& s = mod_runtime_state();
    if (!package_id || !feature_id || !s.initialized)
        return 0;
    return s.manager.feature_enabled(package_id, feature_id) ? 1 : 0;
}

int psx_mod_feature_active(const char* package_id, const char* feature_id)
{
    const RuntimeMods& s = mod_runtime_state();
    if (!package_id || !feature_id || !s.initialized || !s.plan.ok)
        return 0;
    for (const ModResolution::Plugin& p : s.plan.plugins)
        if (p.package_id == package_id && p.feature_id == feature_id)
            return 1;
    return 0;
}
