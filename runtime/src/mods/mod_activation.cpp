#include "mods/mod_activation.h"

#include "dispatch/psx_fntrace.h"
#include "dynamic/patch_sites.h"
#include "mods/mod_disc_layer.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_hook_dispatch.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"

int mod_runtime_activate_plugins(const char* const* ids, int n)
{
    clear_function_entry_hooks();
    psx_mod_clear_function_replacements();
    const int count = mod_plugins_set_plan(ids, n);
    // The disc may be extended, files replaced and immediates selected
    // only while the plan's activation callbacks run, each knowing whose
    // it is; the extents are declared anew, unless the disc is already
    // being read through them.
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    if (s.initialized && !s.disc_enabled)
        TarnwheelV4::clear_disc_extents(s);
    s.activating = true;
    psx_mod_immediate_begin_activation();
    for (int i = 0; i < count; ++i) {
        const char* id = mod_plugin_plan_id(i);
        ModPluginCallback cb = mod_plugin_callback(id, MOD_PLUGIN_ACTIVATION);
        if (!cb)
            continue;
        s.current_plugin = id;
        ModPluginScope scope(id, nullptr, false);
        cb();
    }
    psx_mod_immediate_end_activation();
    s.activating = false;
    s.current_plugin.clear();
    build_function_entry_hooks();
    // Interpreted mod code is told apart only while a plan can have any.
    g_psx_mod_pc_is_mod_hook =
        count > 0 || (s.initialized && s.plan.ok && !s.plan.writes.empty()) ? mod_runtime_interpreted_pc_is_mod : nullptr;
    return count;
}

void mod_runtime_end_plugins(void)
{
    mod_plugins_reset();
    clear_function_entry_hooks();
    psx_mod_clear_function_replacements();
    g_psx_mod_pc_is_mod_hook = nullptr;
}

void mod_runtime_on_vblank(void)
{
    mod_hooks_count_vblank();
    if (mod_hooks_parked())
        return;
    const int count = mod_plugin_plan_count();
    for (int i = 0; i < count; ++i) {
        const char* id = mod_plugin_plan_id(i);
        if (ModPluginCallback cb = mod_plugin_callback(id, MOD_PLUGIN_VBLANK)) {
            ModPluginScope scope(id, nullptr, false);
            cb();
        }
    }
}
