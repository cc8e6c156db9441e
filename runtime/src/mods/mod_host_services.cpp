#include "mods/mod_host_services.h"

#include <cstring>
#include <string>

#include "mods/mod_hook_dispatch.h"
#include "mods/mod_runtime.h"

using namespace TarnwheelV4;

namespace {

bool copy_out(const std::string& value, char* out, uint32_t out_size)
{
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
    for (const ModResolution::Plugin& p : s.plan.plugins)
        if (p.id == id)
            return &p;
    return nullptr;
}

}  // namespace

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         uint32_t out_size)
{
    if (out && out_size)
        out[0] = 0;
    const RuntimeMods& s = mod_runtime_state();
    if (!package_id || !feature_id || !option_id || !out || !out_size || !s.initialized || !s.plan.ok)
        return 0;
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
    for (const ModResolution::Resource& r : s.plan.resources)
        if (r.package_id == p->package_id && r.feature_id == p->feature_id && r.id == resource_id && r.bytes) {
            *bytes = r.bytes->data();
            *size = r.bytes->size();
            return 1;
        }
    return 0;
}
