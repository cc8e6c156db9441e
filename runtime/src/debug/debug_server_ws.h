#pragma once
// The session's native-wide switch as the widescreen probe commands reach
// it (the session registers it); without it the switch reads as 0 and
// setting it does nothing.
struct DebugWsControls {
    void (*set_native_wide)(int on);
    int (*get_native_wide)(void);
};
void debug_server_set_ws_controls(const DebugWsControls* controls);
