// The overlay compiler backend choice (see overlay_backend.h).
#include "overlay_backend.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns two optional words into one compiler choice: the same lookup serves the configured value
// and the environment, automatic choices are settled, and the result stays in s_active for later
// queries.
OverlayBackend s_active = OVERLAY_BACKEND_AUTO;

OverlayBackend parse(const char* text, OverlayBackend fallback)
{
    if (!text || !*text)
        return fallback;
    const struct {
        const char* word;
        OverlayBackend value;
    } words[] = {{"gcc", OVERLAY_BACKEND_GCC},
                 {"tcc", OVERLAY_BACKEND_TCC},
                 {"auto-no-gcc", OVERLAY_BACKEND_AUTO_NO_GCC},
                 {"auto", OVERLAY_BACKEND_AUTO}};
    for (const auto& w : words)
        if (std::strcmp(text, w.word) == 0)
            return w.value;
    return fallback;
}

}  // namespace

extern "C" {

OverlayBackend overlay_backend_resolve(const char* config_value, int gcc_toolchain_available)
{
    // The inner parse is the fallback of the outer one, so an unknown word in the variable with a
    // configured "tcc" still gives tcc.
    OverlayBackend b = parse(std::getenv("PSX_OVERLAY_BACKEND"), parse(config_value, OVERLAY_BACKEND_AUTO));
    // An explicit gcc is kept even when gcc_toolchain_available is 0; just the two automatic
    // values are settled here.
    if (b == OVERLAY_BACKEND_AUTO)
        b = gcc_toolchain_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    else if (b == OVERLAY_BACKEND_AUTO_NO_GCC)
        b = OVERLAY_BACKEND_TCC;
    s_active = b;
    return b;
}

OverlayBackend overlay_backend_active(void) { return s_active; }

const char* overlay_backend_name(int backend)
{
    switch (backend) {
    case OVERLAY_BACKEND_GCC:
        return "gcc";
    case OVERLAY_BACKEND_TCC:
        return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC:
        return "auto-no-gcc";
    default:
        return "auto";
    }
}

}  // extern "C"
