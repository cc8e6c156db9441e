// The function-entry context and the host-output scope sit in the core
// (machine/psx_mod_state), which keeps them across escapes; the tables
// behind these entry points are the mod runtime's (mod_hook_dispatch,
// mod_guest_services).
#include "mod_runtime_hooks.h"

#include "machine/psx_mod_state.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_hook_dispatch.h"

void mod_runtime_register_hooks(void)
{
    const PsxModHooks hooks = {mod_hooks_function_entry, psx_mod_try_function_replacement_table,
                               mod_hooks_dispatch_guest_function, mod_hooks_instruction, mod_hooks_memory_address,
                               psx_mod_function_entry_has_hook};
    psx_mod_set_hooks(&hooks);
}
