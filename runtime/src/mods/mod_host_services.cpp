/*
 * Finds the plan entry of the running plug-in callback and answers from it: the entry's package
 * and feature ids select the options and resources that the callback may ask for. Option reads try
 * a table of live values first and the plan's value second. A live change goes into that table, is
 * offered to the feature's option-changed callbacks inside a plug-in scope, and is taken back when
 * none of them accepts it. The HD texture pack call turns a resource into a path and passes it to
 * the texture module, so it works only while a callback runs. The set of features that forced
 * vsync off outlives a reset of the live values.
 */
#include "mods/mod_host_services.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "mods/mod_hook_dispatch.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "states/psx_netplay.h"
#include "texture/gpu_hd_textures.h"

using namespace TarnwheelV4;

namespace {

// Live option values by package, feature and option, each part ended by
// the unit separator.
std::map<std::string, std::string> s_live;

// Features whose plug-in forced vsync off ("package/feature"), for the
// life of the process.
std::set<std::string> s_vsync_forced;

// The separator keeps different splits apart: "ab" with "c" and "a" with "bc" would share a key if
// the parts were simply joined. Callers test the three pointers for null first, because a
// std::string cannot be built from null.
std::string live_key(const char* package_id, const char* feature_id, const char* option_id)
{
    return std::string(package_id) + '\x1f' + feature_id + '\x1f' + option_id;
}

bool copy_out(const std::string& value, char* out, uint32_t out_size)
{
    // The terminator needs a byte too: a value of 3 characters fits an out_size of 4, and with 3
    // it is refused instead of being cut short.
    if (value.empty() || value.size() + 1 > out_size)
        return false;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return true;
}

// The plan entry of the running plug-in callback, or null.
const ModResolution::Plugin* current_entry(const RuntimeMods& s)
{
    const char* id = mod_runtime_current_plugin();
    if (!id || !s.initialized || !s.plan.ok)
        return nullptr;
    // The result points into s.plan, so use it at once and do not keep it across a change of plan.
    for (const ModResolution::Plugin& p : s.plan.plugins)
        if (p.id == id)
            return &p;
    return nullptr;
}

}  // namespace

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         uint32_t out_size)
{
    // Cleared before the checks, so a caller that ignores the result still finds an empty string.
    if (out && out_size)
        out[0] = 0;
    const RuntimeMods& s = mod_runtime_state();
    if (!package_id || !feature_id || !option_id || !out || !out_size || !s.initialized || !s.plan.ok)
        return 0;
    const auto live = s_live.find(live_key(package_id, feature_id, option_id));
    // A live value ends the search even when it is empty or does not fit: the answer is then 0,
    // not the plan's value.
    if (live != s_live.end())
        return copy_out(live->second, out, out_size);
    return copy_out(s.manager.feature_option_value(s.plan, package_id, feature_id, option_id), out, out_size);
}

int psx_mod_current_option_value(const char* option_id, char* out, uint32_t out_size)
{
    if (out && out_size)
        out[0] = 0;
    const ModResolution::Plugin* p = current_entry(mod_runtime_state());
    return p ? psx_mod_option_value(p->package_id.c_str(), p->feature_id.c_str(), option_id, out, out_size) : 0;
}

int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t out_size)
{
    if (out && out_size)
        out[0] = 0;
    const RuntimeMods& s = mod_runtime_state();
    const ModResolution::Plugin* p = current_entry(s);
    if (!resource_id || !*resource_id || !out || !out_size || !p)
        return 0;
    // The first match decides: if its path does not fit, no later resource with the same id is
    // tried.
    for (const ModResolution::Resource& r : s.plan.resources)
        if (r.package_id == p->package_id && r.feature_id == p->feature_id && r.id == resource_id)
            return copy_out(r.path.string(), out, out_size);  // paths are UTF-8 here
    return 0;
}

int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** bytes, uint64_t* size)
{
    if (bytes)
        *bytes = nullptr;
    if (size)
        *size = 0;
    const RuntimeMods& s = mod_runtime_state();
    const ModResolution::Plugin* p = current_entry(s);
    if (!resource_id || !bytes || !size || !p)
        return 0;
    // An entry without loaded bytes is passed over and the search goes on, unlike in the path
    // lookup. Loaded but empty content answers 1 with size 0.
    for (const ModResolution::Resource& r : s.plan.resources)
        if (r.package_id == p->package_id && r.feature_id == p->feature_id && r.id == resource_id && r.bytes) {
            *bytes = r.bytes->data();
            *size = r.bytes->size();
            return 1;
        }
    return 0;
}

void mod_live_options_reset(void) { s_live.clear(); }

int psx_mod_option_live_capable(const char* package_id, const char* feature_id)
{
    const RuntimeMods& s = mod_runtime_state();
    if (!package_id || !feature_id || !s.initialized || !s.plan.ok)
        return 0;
    // One plug-in with a callback is enough, even if the feature's others have none.
    for (const ModResolution::Plugin& p : s.plan.plugins)
        if (p.package_id == package_id && p.feature_id == feature_id && mod_option_changed_callback(p.id.c_str()))
            return 1;
    return 0;
}

int psx_mod_option_live_host_only(const char* package_id, const char* feature_id)
{
    const RuntimeMods& s = mod_runtime_state();
    if (!package_id || !feature_id || !s.initialized || !s.plan.ok)
        return 0;
    // Keeps a feature without any plan entry from counting as host-only, since the loop alone
    // would find nothing against it.
    bool matched = false;
    for (const ModResolution::Plugin& p : s.plan.plugins) {
        if (p.package_id != package_id || p.feature_id != feature_id)
            continue;
        if (!p.netplay_host_only)
            return 0;
        matched = true;
    }
    return matched ? 1 : 0;
}

int psx_mod_set_option_live(const char* package_id, const char* feature_id, const char* option_id, const char* value)
{
    if (!package_id || !feature_id || !option_id || !value)
        return 0;
    // Tested before the capability, so during netplay a feature without plan entries gets -1 and
    // not 0.
    if (psx_netplay_active() && !psx_mod_option_live_host_only(package_id, feature_id))
        return -1;
    const RuntimeMods& s = mod_runtime_state();
    if (!s.initialized || !s.plan.ok || !psx_mod_option_live_capable(package_id, feature_id))
        return 0;
    const std::string key = live_key(package_id, feature_id, option_id);
    const auto had = s_live.find(key);
    const bool existed = had != s_live.end();
    // A copy, because the assignment below overwrites the string that had points to.
    const std::string before = existed ? had->second : std::string();
    // Stored first, so the callbacks already read the new value.
    s_live[key] = value;
    bool live = false;
    for (const ModResolution::Plugin& p : s.plan.plugins) {
        if (p.package_id != package_id || p.feature_id != feature_id)
            continue;
        const TarnModOptionChangedCallback cb = mod_option_changed_callback(p.id.c_str());
        if (!cb)
            continue;
        // No CPU and no extra entry depth, as no guest function is being entered. The scope makes
        // the plug-in current, so its callback can use the calls for the current plug-in.
        ModPluginScope scope(p.id.c_str(), nullptr, false);
        // The call stands left of the ||, so a later callback still runs after an earlier one has
        // accepted.
        live = cb(option_id, value) != 0 || live;
    }
    // An earlier live value is put back; a key that was new is erased, so that reads reach the
    // plan's value again.
    if (!live) {
        if (existed)
            s_live[key] = before;
        else
            s_live.erase(key);
    }
    return live ? 1 : 0;
}

int psx_mod_set_hd_texture_pack(const char* resource_id, int replacements_enabled, int dump_enabled)
{
    char path[4096];
    // Fails outside a plug-in callback, for an unknown resource and for a path of more than 4095
    // bytes, with the same message.
    if (!psx_mod_current_resource_path(resource_id, path, sizeof path)) {
        std::fprintf(stderr, "tarnwheel: HD textures require a selected pack folder\n");
        return 0;
    }
    char error[512] = "";
    if (!gpu_hd_textures_configure(path, replacements_enabled, dump_enabled, error, sizeof error)) {
        std::fprintf(stderr, "tarnwheel: HD textures: %s\n", error);
        return 0;
    }
    std::printf("tarnwheel: HD textures: %s (replacements %s, dumping %s)\n", path, replacements_enabled ? "on" : "off",
                dump_enabled ? "on" : "off");
    return 1;
}

int psx_mod_set_hd_texture_dump(int enabled)
{
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    // A non-empty root is taken as the sign of a texture session; without one the switch is not
    // passed on.
    if (!d.root || !*d.root)
        return 0;
    gpu_hd_textures_set_dump_enabled(enabled);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void)
{
    char error[512] = "";
    const int ok = gpu_hd_textures_reload(error, sizeof error);
    if (!ok)
        std::fprintf(stderr, "tarnwheel: HD textures: %s\n", error);
    return ok;
}

bool mod_guest_writes_blocked_by_plan(void)
{
    const RuntimeMods& s = mod_runtime_state();
    if (!s.netplay_view_plan)
        return false;
    // Outside a plug-in callback there is no entry, so nothing is blocked.
    const ModResolution::Plugin* p = current_entry(s);
    return p && p->netplay_host_output;
}

void mod_runtime_note_vsync_forced_off(void)
{
    const RuntimeMods& s = mod_runtime_state();
    const ModResolution::Plugin* p = current_entry(s);
    if (!p || p->package_id.empty() || p->feature_id.empty())
        return;
    const std::string key = p->package_id + "/" + p->feature_id;
    // second is false for a feature already in the set, so repeated calls print nothing more.
    if (!s_vsync_forced.insert(key).second)
        return;
    const ModFeature* f = s.manager.selected_feature(p->package_id, p->feature_id);
    if (f && f->vsync_off)
        return;
    std::printf("tarnwheel: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
                "the launcher can show that only from now on, not before the first session\n",
                key.c_str());
}

// The key must be joined exactly as in mod_runtime_note_vsync_forced_off, or the lookup finds
// nothing.
bool mod_runtime_vsync_forced(const char* package_id, const char* feature_id)
{
    return package_id && feature_id && s_vsync_forced.count(std::string(package_id) + "/" + feature_id) != 0;
}
