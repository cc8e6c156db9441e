// The content scope save states of a mod plan are filed under.
#include "mods/mod_savestate_scope.h"

#include "dynamic/patch_sites.h"
#include "mods/mod_package.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay_plan.h"

namespace TarnwheelV4 {

namespace {

void say(std::string* error, const char* text)
{
    if (error && error->empty())
        *error = text;
}

}  // namespace

bool mod_runtime_savestate_scope(std::string* scope, std::string* error)
{
    scope->clear();
    if (error)
        error->clear();
    const RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) {
        // Mods never set up: the game's own states.
        if (s.manager.root().empty())
            return true;
        say(error, "Save-state mod catalog is unavailable");
        return false;
    }
    if (!s.plan_committed) {
        say(error, "Save-state content plan has not been committed");
        return false;
    }
    bool isolated = false;
    for (const ModPackage* p : s.plan.ordered)
        isolated = isolated || (p && p->save_compatibility == "isolated");
    if (isolated) {
        if (!s.plan.ok || !valid_sha256(s.plan.fingerprint) || !netplay_resources_verified(s.plan, nullptr)) {
            say(error, "Isolated save states require a verified content plan");
            return false;
        }
        *scope = s.plan.fingerprint;
    }
    // Selector fixes change what the code does, so their states are apart.
    if (g_psx_mod_immediate_live) {
        std::string text = "tarnwheel/fixed-immediates/v1\n" + *scope + "\n";
        for (uint32_t group = 0; group < 64; ++group)
            text += std::to_string(psx_mod_immediate_select(group)) + ",";
        *scope = sha256_text(text);
    }
    return true;
}

}  // namespace TarnwheelV4
