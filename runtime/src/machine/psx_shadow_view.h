#pragma once
// The dynamic-code layer's shadow runs as the core sees them: the calls up
// into that layer. The flags themselves live in psx_shadow_flags.h. The
// layer above points the view at its own functions once, at start (the
// session does it); until then every action is skipped, as with no shadow
// run.
#include <cstdint>

#include "psx_shadow_flags.h"

extern "C" {

struct PsxShadowView {
    // An interrupt was delivered (the shadow comparison stops at it).
    void (*exception_entry)(void);
    // An escape crosses the shadow run started at or after epoch.
    void (*escape_fixup)(uint64_t epoch);
    // An escape to the scheduler loop.
    void (*scheduler_escape_fixup)(void);
    // 1 while a shadow run must not switch guest threads natively (it then
    // sets the call bail).
    int (*native_thread_switch_bail)(void);
    // Load/store shadow, called only while g_ls_mode is set: a load of size
    // bytes (the recorded value in replay, real_val otherwise), a store, and
    // an access the log cannot replay.
    uint32_t (*ls_read)(uint32_t addr, int size, uint32_t real_val);
    void (*ls_write)(uint32_t addr, int size, uint32_t val);
    void (*ls_unreplayable)(void);
};

// The load/store members are always filled (a pass-through until set); the
// others may be null.
extern PsxShadowView g_psx_shadow;

// Null, or a null load/store member, falls back to the pass-through.
void psx_shadow_view_set(const PsxShadowView* view);

inline int psx_shadow_thread_switch_bail(void)
{
    return g_psx_shadow.native_thread_switch_bail && g_psx_shadow.native_thread_switch_bail();
}
}
