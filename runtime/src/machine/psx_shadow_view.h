#pragma once
// The dynamic-code layer's shadow runs as the core sees them. The layer
// above points the view at its own state once, at start (the session does
// it); until then every flag reads a zero of the core's own and every
// action is skipped, as with no shadow run. The hot paths read the flags
// through the pointers directly: no call, no lookup.
#include <cstdint>

extern "C" {

struct PsxShadowView {
    // Load/store shadow: the mode (0 off, 1 record, 2 replay-compare),
    // whether a replay runs, and the count of interrupt checks under way
    // that keep their accesses out of the record (the check raises and
    // drops it).
    const int* ls_mode;
    const int* ls_replay_active;
    int* ls_suppress_record;
    // Depth of native call units; an escape to the loop clears it.
    int* call_unit_depth;
    // An interrupt was delivered (the shadow comparison stops at it).
    void (*exception_entry)(void);
    // An escape crosses the shadow run started at or after epoch.
    void (*escape_fixup)(uint64_t epoch);
    // An escape to the scheduler loop.
    void (*scheduler_escape_fixup)(void);
    // 1 while a shadow run must not switch guest threads natively (it then
    // sets the call bail).
    int (*native_thread_switch_bail)(void);
};

// Always filled: the pointers are never null.
extern PsxShadowView g_psx_shadow;

// Null, or a null member, falls back to the core's zeros and no action.
void psx_shadow_view_set(const PsxShadowView* view);

inline int psx_shadow_thread_switch_bail(void)
{
    return g_psx_shadow.native_thread_switch_bail && g_psx_shadow.native_thread_switch_bail();
}
}
