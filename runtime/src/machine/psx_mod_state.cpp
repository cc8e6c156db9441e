#include "psx_mod_state.h"

namespace {
ModFunctionEntryContext s_ctx;
int s_host_output_scope;
}  // namespace

extern "C" {
int psx_mod_function_entry_active(void) { return s_ctx.depth != 0 || s_ctx.replacement_depth != 0; }

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out)
{
    if (out)
        *out = s_ctx;
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in)
{
    s_ctx = in ? *in : ModFunctionEntryContext{};
}

int psx_mod_host_output_scope(void) { return s_host_output_scope; }
void psx_mod_set_host_output_scope(int on) { s_host_output_scope = on ? 1 : 0; }
}
