// The built-in code provider ("gcc", the background compiler) and the
// interpreted-only seal over the loader and the compiler: a partly applied
// seal or lift is rolled back, so the two always agree.
#include "code_provider.h"

#include "autocompile.h"
#include "machine/psx_clock.h"
#include "overlay_backend.h"
#include "overlay_loader.h"

namespace {

// Initialised by position, so the entries must keep the field order of CodeProvider.
const CodeProvider s_gcc = {"gcc",
                            autocompile_configured,
                            autocompile_request,
                            autocompile_busy,
                            autocompile_poll_main,
                            autocompile_failure_count};
// Null until code_provider_init runs unsealed; a sealed call leaves the earlier value in place.
const CodeProvider* s_active;

}  // namespace

extern "C" {

void code_provider_init(const char* backend, int gcc_configured)
{
    if (code_provider_session_interpreted_sealed())
        return;
    overlay_backend_resolve(backend, gcc_configured);
    s_active = &s_gcc;
}

const CodeProvider* code_provider_active(void) { return s_active; }

int code_provider_session_interpreted_sealed(void)
{
    // A seal held by only one side reads as 0 here.
    return overlay_loader_session_interpreted_sealed() && autocompile_session_interpreted_sealed();
}

int code_provider_session_seal_interpreted(void)
{
    if (code_provider_session_interpreted_sealed())
        return 1;
    // The tests run left to right and the compiler is switched last, so a refusal by the clock or
    // the loader leaves nothing to undo.
    if (psx_get_cycle_count() != 0 || !overlay_loader_session_can_seal_interpreted() ||
        !autocompile_session_set_interpreted(1))
        return 0;
    if (!overlay_loader_session_set_interpreted(1)) {
        autocompile_session_set_interpreted(0);
        return 0;
    }
    return 1;
}

int code_provider_session_end_interpreted(void)
{
    const int compiler = autocompile_session_interpreted_sealed();
    // Tests each side separately, so a seal held by just one of them is still lifted.
    if (!compiler && !overlay_loader_session_interpreted_sealed())
        return 1;
    if (!autocompile_session_set_interpreted(0))
        return 0;
    if (!overlay_loader_session_set_interpreted(0)) {
        // Puts back the state read on entry: if only the loader was sealed, compiler is 0 and the
        // compiler stays unsealed.
        autocompile_session_set_interpreted(compiler);
        return 0;
    }
    return 1;
}

}  // extern "C"
