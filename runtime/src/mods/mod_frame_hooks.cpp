// The per-frame services mods register. The hook list only grows while the
// process runs (a mod's library stays loaded); a frame takes its length
// before calling, so a hook that registers another does not run it in the
// same frame and the list's storage may move without harm.
#include "mods/mod_frame_hooks.h"

#include <string>
#include <vector>

#include "dispatch/psx_fntrace.h"
#include "mods/mod_hook_dispatch.h"
#include "mods/mod_runtime.h"
#include "states/psx_netplay.h"

namespace {

std::vector<ModFrameHook> s_hooks;
ModDiscRequestProvider s_disc_provider;
// The plug-in that installed the provider; it runs as that plug-in.
std::string s_disc_owner;

}  // namespace

extern "C" {

void mod_register_frame_hook(ModFrameHook hook)
{
    if (hook)
        s_hooks.push_back(hook);
}

const ModFrameHook* mod_frame_hooks(size_t* count)
{
    if (count)
        *count = s_hooks.size();
    return s_hooks.data();
}

void mod_call_frame_hooks(void)
{
    const size_t n = s_hooks.size();
    for (size_t i = 0; i < n; ++i)
        s_hooks[i]();
}

void psx_mod_set_disc_request_provider(ModDiscRequestProvider provider)
{
    if (!provider) {
        s_disc_provider = nullptr;
        s_disc_owner.clear();
        return;
    }
    // Only a plug-in of a valid plan, while it activates, outside netplay.
    const TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    if (!s.initialized || !s.plan.ok || !s.activating || s.current_plugin.empty() || s.netplay_view_plan ||
        psx_netplay_active())
        return;
    s_disc_provider = provider;
    s_disc_owner = s.current_plugin;
}

int mod_runtime_disc_request(int* ready)
{
    if (!ready)
        return 0;
    *ready = 0;
    const TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    if (!s_disc_provider || !s.initialized || !s.plan.ok || s.netplay_view_plan || psx_netplay_active() ||
        !fntrace_is_game_started())
        return 0;
    ModPluginScope scope(s_disc_owner.c_str(), nullptr, false);
    return s_disc_provider(ready);
}

void mod_frame_hooks_reset(void)
{
    s_hooks.clear();
    s_disc_provider = nullptr;
    s_disc_owner.clear();
}
}
