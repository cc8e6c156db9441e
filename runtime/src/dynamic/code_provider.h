#pragma once
// What turns captured overlay code into loadable libraries: the one active
// provider table the frame, autocapture and the debugger go through, and
// the interpreted-only seal that locks the overlay loader and the compiler
// together for a run in which every overlay must be interpreted.
#include <cstdint>

extern "C" {

// Any operation may be absent; every caller checks.
struct CodeProvider {
    const char* name;
    int (*available)(void);
    int (*request)(void);
    int (*busy)(void);
    void (*poll_main)(void);
    uint32_t (*failure_count)(void);
};

// Unless the run is sealed: resolves the overlay backend from the
// configured name (or null) and whether gcc is configured, and makes the
// built-in provider active.
void code_provider_init(const char* backend, int gcc_configured);
const CodeProvider* code_provider_active(void);
int code_provider_session_interpreted_sealed(void);
// Only before the guest's first cycle and with nothing pending; 1 on success
// (also when already sealed). Loader and compiler end in the same state.
int code_provider_session_seal_interpreted(void);
int code_provider_session_end_interpreted(void);

}
