#pragma once
// Which compiler builds overlay libraries: the game description's choice,
// overridden by PSX_OVERLAY_BACKEND, with "auto" settled by whether a gcc
// toolchain is at hand.

extern "C" {

enum OverlayBackend {
    OVERLAY_BACKEND_AUTO = 0,
    OVERLAY_BACKEND_GCC = 1,
    OVERLAY_BACKEND_TCC = 3,
    OVERLAY_BACKEND_AUTO_NO_GCC = 4,
};

// Resolves and keeps the effective backend (gcc or tcc) and returns it.
// Null, empty or unknown words fall back: the configured value to "auto",
// the variable to the configured value.
OverlayBackend overlay_backend_resolve(const char* config_value, int gcc_toolchain_available);
// The last resolved backend; OVERLAY_BACKEND_AUTO before any.
OverlayBackend overlay_backend_active(void);
// "auto", "gcc", "tcc" or "auto-no-gcc"; "auto" for any other value.
const char* overlay_backend_name(int backend);
}
