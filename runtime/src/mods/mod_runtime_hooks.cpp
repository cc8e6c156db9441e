// No mod plan runs yet: no plug-in registers guest functions, entry hooks
// or replacements, so the counts the core gates on stay 0. The
// function-entry context and the host-output scope sit in the core
// (machine/psx_mod_state), which keeps them across escapes.
#include "mod_runtime_hooks.h"

#include "machine/psx_mod_state.h"

namespace {
int function_entry(CPUState*, uint32_t) { return 0; }
int try_function_replacement(CPUState*, uint32_t) { return 0; }
int dispatch_guest_function(CPUState*, uint32_t) { return 0; }
}  // namespace

void mod_runtime_register_hooks(void)
{
    const PsxModHooks hooks = {function_entry, try_function_replacement, dispatch_guest_function};
    psx_mod_set_hooks(&hooks);
}
