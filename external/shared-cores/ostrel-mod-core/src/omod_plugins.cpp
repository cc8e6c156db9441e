// Trusted plug-ins: the executable registers each by id (an exclusive one
// with the resource it owns); activation calls the committed plug-ins in
// claim-key order, and only while one runs can it read its options, its
// resources and files of its package. An asset path is canonicalised with
// links resolved and must stay inside the package folder.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "ostrel_mod/catalog.h"

namespace OstrelMod {

namespace fs = std::filesystem;

namespace {

int copy_out(const std::string& text, char* out, uint32_t capacity)
{
    if (text.size() >= capacity)
        return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

int add_callback(std::vector<void (*)()>& list, void (*callback)())
{
    if (!callback)
        return 0;
    if (std::find(list.begin(), list.end(), callback) == list.end())
        list.push_back(callback);
    return 1;
}

// Walked by index over a copy of the length: a callback that registers
// another one does not run it in this walk.
void call_all(const std::vector<void (*)()>& list)
{
    const size_t n = list.size();
    for (size_t i = 0; i < n && i < list.size(); ++i)
        list[i]();
}

}  // namespace

void mod_runtime_activate_plugins()
{
    Runtime& r = state();
    if (!r.initialized || !r.committed_ready)
        return;
    r.frames.clear();
    call_all(r.resets);
    for (const ResolvedPlugin& p : r.committed.plugins) {
        r.activating = &p;
        if (p.callback)
            p.callback();
    }
    r.activating = nullptr;
}

}  // namespace OstrelMod

using namespace OstrelMod;

extern "C" {

int internal_mod_register_activation_plugin(const char* id, void (*callback)(void))
{
    if (!id || !callback || !valid_id(id))
        return 0;
    RegisteredPlugin& p = state().plugins[id];
    if (p.activation && p.activation != callback)
        return 0;
    p.activation = callback;
    return 1;
}

int internal_mod_register_exclusive_plugin(const char* id, const char* resource, void (*callback)(void))
{
    if (!resource || !valid_id(resource) || !internal_mod_register_activation_plugin(id, callback))
        return 0;
    RegisteredPlugin& p = state().plugins[id];
    if (!p.resource.empty() && p.resource != resource)
        return 0;
    p.resource = resource;
    return 1;
}

int internal_mod_register_reset_callback(void (*callback)(void)) { return add_callback(state().resets, callback); }

int internal_mod_register_frame_callback(void (*callback)(void)) { return add_callback(state().frames, callback); }

void internal_mod_runtime_frame_tick_c(void) { call_all(state().frames); }

void internal_mod_runtime_deactivate(void)
{
    Runtime& r = state();
    r.frames.clear();
    call_all(r.resets);
    r.activating = nullptr;
}

void internal_mod_runtime_activate_plugins_c(void) { mod_runtime_activate_plugins(); }

int internal_mod_option(const char* id, char* out, uint32_t capacity)
{
    const ResolvedPlugin* p = state().activating;
    if (!p || !id || !out || capacity == 0)
        return 0;
    const auto v = p->options.find(id);
    return v != p->options.end() ? copy_out(v->second, out, capacity) : 0;
}

int internal_mod_resource(const char* id, char* out, uint32_t capacity)
{
    const ResolvedPlugin* p = state().activating;
    if (!p || !id || !out || capacity == 0)
        return 0;
    const auto v = p->resources.find(id);
    return v != p->resources.end() && !v->second.empty() ? copy_out(v->second, out, capacity) : 0;
}

int internal_mod_asset(const char* relative, char* out, uint32_t capacity)
{
    const ResolvedPlugin* p = state().activating;
    if (!p || !relative || !out || capacity == 0 || !safe_archive_name(relative))
        return 0;
    std::error_code ec;
    const fs::path root = fs::canonical(p->root, ec);
    if (ec)
        return 0;
    const fs::path file = fs::canonical(root / fs::path(relative), ec);
    if (ec || !fs::is_regular_file(file, ec))
        return 0;
    const fs::path rel = file.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        return 0;
    return copy_out(file.string(), out, capacity);
}

}
