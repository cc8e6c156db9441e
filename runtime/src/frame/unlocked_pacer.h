#pragma once
// The frame's wall-clock wait. On a Vulkan renderer whose presentation
// path is available it can run unlocked: extra generated frames are
// presented between two guest frames when the display refreshes faster
// than the guest. Without that renderer it is the plain pacer wait.
#include <cstdint>

#include "presentation/frame_pacer.h"

extern "C" {

// What unlocked mode asks of the Vulkan renderer and its presentation
// path; registered by the session once that renderer runs. Without a
// table (or with active answering 0) every wait is the plain one.
struct UnlockedPacerVk {
    int (*active)(void);                  // Vulkan is the active renderer
    void (*set_refresh_hz)(double hz);
    int (*ut_active)(void);               // the renderer's own unlocked thread runs
    int (*presentation_available)(void);
    int (*last_present_generated)(void);  // the last present was a generated frame
    uint64_t (*geometry_output)(void);    // version of the guest frame's geometry
    uint64_t (*last_generated_version)(void);
    uint64_t (*prepare)(double fraction);  // a frame at this fraction; 0 failed
    void (*set_present_target)(uint64_t counter);
    int (*present_geometry_extra)(uint64_t version);  // non-zero presented
    void (*geometry_alias)(uint64_t own, uint64_t mine);
    int (*geometry_wait)(uint64_t timeout_ns);  // 0 failed, 1 ready, 2 had to wait
    // The deadline and period (ticks) of the guest frame being run, told
    // every wait (null: not asked).
    void (*note_guest_deadline)(uint64_t deadline, uint64_t period);
};
void unlocked_pacer_set_vk(const UnlockedPacerVk* vk);

// Returns after the guest period's deadline; the ticks spent in here.
uint64_t unlocked_pacer_wait(void);
// The environment, read once each (the first wait reads both).
void unlocked_read_env(void);
void unlocked2_read_env(void);
// The live switch: only the on state changes at run time; the divisor and
// the cost histories start over.
void unlocked_pacer_set_on(int on);

// Counters of the report window and the estimates.
struct UnlockedPacerCounts {
    int on, forced_div, div, hold, fence, cost_n;
    double est_render_ms, est_present_ms;
    uint64_t extras, missed, refused, rerender, periods, active_periods;
    uint64_t overrun_periods, fence_waited, fence_timeouts, rerender_fail, alias_skipped;
    int div_changes, lin_n;
    PaceHold ph;
};
void unlocked_pacer_counts(UnlockedPacerCounts* out);
// Forgets the environment and every counter (tests).
void unlocked_pacer_forget(void);

// The pieces of the wait.
void unlocked2_cost(double ms);
void unlocked2_age(void);
int unlocked2_fence(void);
double ul_ms(uint64_t ticks, uint64_t freq);
void unlocked_report(void);
}
