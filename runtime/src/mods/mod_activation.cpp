#include "mods/mod_activation.h"

#include <cstring>
#include <string>

#include "dispatch/psx_fntrace.h"
#include "dynamic/func_override.h"
#include "dynamic/patch_sites.h"
#include "host/host_launch_timing.h"
#include "mods/mod_disc_layer.h"
#include "mods/mod_frame_hooks.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_hook_dispatch.h"
#include "mods/mod_host_services.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_vblanks.h"

namespace {

std::string s_activation_error;
int (*s_fixed_aspect)(uint32_t num, uint32_t den);

// The feature option "aspect" of each plan entry naming the plug-in: a
// wide choice fixes the display aspect, whether or not the plug-in has an
// activation callback.
void apply_aspect_options(const TarnwheelV4::RuntimeMods& s, const char* plugin)
{
    if (!s_fixed_aspect || !s.initialized || !s.plan.ok)
        return;
    for (const TarnwheelV4::ModResolution::Plugin& p : s.plan.plugins) {
        if (p.id != plugin)
            continue;
        char aspect[16];
        if (!psx_mod_option_value(p.package_id.c_str(), p.feature_id.c_str(), "aspect", aspect, sizeof aspect))
            continue;
        const uint32_t num = !std::strcmp(aspect, "16:9")   ? 16
                             : !std::strcmp(aspect, "21:9") ? 21
                             : !std::strcmp(aspect, "32:9") ? 32
                                                            : 0;
        if (num)
            s_fixed_aspect(num, 9);
    }
}

// The first plan entry naming the plug-in, for the timing scope's labels.
const TarnwheelV4::ModResolution::Plugin* first_entry(const TarnwheelV4::RuntimeMods& s, const char* plugin)
{
    for (const TarnwheelV4::ModResolution::Plugin& p : s.plan.plugins)
        if (p.id == plugin)
            return &p;
    return nullptr;
}

int invoke_package_override(CPUState* cpu, FuncOverrideFn fn, const void* plugin)
{
    ModPluginScope scope(static_cast<const char*>(plugin), cpu, false);
    return fn(cpu) != 0;
}

void disarm_overrides()
{
    func_override_reset_package_armed();
    for (FunctionOverridePlugin& o : mod_function_overrides())
        o.armed = false;
}

// Arms the overrides of the plan's plug-ins in registration order; false
// with the error set when one cannot be.
bool arm_overrides(int count)
{
    const bool view_plan = TarnwheelV4::mod_runtime_state().netplay_view_plan;
    for (FunctionOverridePlugin& o : mod_function_overrides()) {
        const char* entry = nullptr;
        for (int i = 0; i < count && !entry; ++i)
            if (o.plugin == mod_plugin_plan_id(i))
                entry = mod_plugin_plan_id(i);
        if (!entry)
            continue;
        const int code = view_plan ? FUNC_OVERRIDE_INVALID
                                   : func_override_add_package_scoped(o.id.c_str(), o.address, o.fn,
                                                                      o.n_guard ? o.guard : nullptr, o.n_guard,
                                                                      o.credit, invoke_package_override, entry);
        if (code != FUNC_OVERRIDE_ADDED) {
            s_activation_error = "Cannot arm function override " + o.id + " (registration error " +
                                 std::to_string(code) + ")";
            return false;
        }
        o.armed = true;
    }
    return true;
}

}  // namespace

const char* mod_runtime_activation_error(void)
{
    return s_activation_error.empty() ? nullptr : s_activation_error.c_str();
}

void mod_activation_set_fixed_aspect(int (*set)(uint32_t num, uint32_t den)) { s_fixed_aspect = set; }

int mod_runtime_activate_plugins(const char* const* ids, int n)
{
    TarnwheelV4::HostLaunchTimingScope timing(TarnwheelV4::HOST_LAUNCH_PLUGIN_ACTIVATION);
    psx_mod_set_disc_request_provider(nullptr);
    clear_function_entry_hooks();
    psx_mod_clear_function_replacements();
    s_activation_error.clear();
    disarm_overrides();
    const int count = mod_plugins_set_plan(ids, n);
    if (!arm_overrides(count)) {
        TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
        s.error = s_activation_error;
        s.plan.ok = false;
        disarm_overrides();
        mod_plugins_reset();
        return 0;
    }
    func_override_install();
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
        const TarnwheelV4::ModResolution::Plugin* entry = first_entry(s, id);
        TarnwheelV4::HostLaunchTimingScope callback_timing(TarnwheelV4::HOST_LAUNCH_PLUGIN_CALLBACK,
                                                           entry ? entry->package_id.c_str() : nullptr,
                                                           entry ? entry->feature_id.c_str() : nullptr);
        if (ModPluginCallback cb = mod_plugin_callback(id, MOD_PLUGIN_ACTIVATION)) {
            s.current_plugin = id;
            ModPluginScope scope(id, nullptr, false);
            cb();
        }
        apply_aspect_options(s, id);
        callback_timing.success();
    }
    psx_mod_immediate_end_activation();
    s.activating = false;
    s.current_plugin.clear();
    build_function_entry_hooks();
    // Interpreted mod code is told apart only while a plan can have any.
    g_psx_mod_pc_is_mod_hook =
        count > 0 || (s.initialized && s.plan.ok && !s.plan.writes.empty()) ? mod_runtime_interpreted_pc_is_mod : nullptr;
    timing.success();
    return count;
}

void mod_runtime_end_plugins(void)
{
    mod_plugins_reset();
    disarm_overrides();
    clear_function_entry_hooks();
    psx_mod_clear_function_replacements();
    g_psx_mod_pc_is_mod_hook = nullptr;
}

void mod_runtime_on_vblank(void)
{
    mod_hooks_count_vblank();
    // A netplay view plan runs no VBlank callback, local view or not.
    if (TarnwheelV4::mod_runtime_state().netplay_view_plan)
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
