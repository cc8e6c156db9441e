#pragma once
// Stereo pairs: two render-pass transactions run back to back from the same
// guest state, one per eye, published together when both eyes succeeded
// from the same guest moment. A shed policy skips whole pairs when they
// cost more than their budget.
#include <cstddef>
#include <cstdint>

#include "cpu_state.h"
#include "render_pass.h"

struct RenderStereoStats {
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    uint64_t eye_cycle[2], eye_hash[2];
    int32_t eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    int last_eye;
    const char* last_failure;
    uint64_t last_failed_attempt, retained_pair_id;
    int last_failed_eye;
    const char* last_failed_reason;
    uint64_t shed_streak, shed_streak_max;
    uint32_t shed_streak_ms;
    uint64_t stale_frames, budget_resets;
    double budget_ms;
    uint32_t budget_source;
    uint64_t last_pair_age_ms;
    int shedding;
    uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
};

// The request: period_vblanks 1 to 8, the VRAM rectangle of the view.
struct TarnModStereoFrame {
    uint32_t struct_size;
    uint32_t period_vblanks;
    uint16_t x, y, w, h;
};

// Draws one eye (0 left, 1 right); non-zero on success. The same rules as
// a render-pass draw function apply.
typedef int (*TarnModStereoFn)(CPUState* cpu, void* user, uint32_t eye);

extern "C" {
// 1 when both eyes were drawn and the pair was published.
int psx_mod_render_stereo(CPUState* cpu, const TarnModStereoFrame* frame, TarnModStereoFn fn, void* user);
// The two views of a local split presentation, as a pair (refused while
// netplay runs; never shed).
int psx_mod_render_local_pair(CPUState* cpu, const TarnModStereoFrame* frame, TarnModStereoFn fn, void* user);
// A local pair drawn now and shown later: the lease of the parked pair, or
// 0. While it waits no other pair starts. The commit shows it when it is
// at most 4 guest VBlanks old and local pairs may run; otherwise (and on
// cancel) it is dropped.
uint64_t psx_mod_prepare_local_pair(CPUState* cpu, const TarnModStereoFrame* frame, TarnModStereoFn fn, void* user);
int psx_mod_commit_prepared_local_pair(uint64_t lease);
void psx_mod_cancel_prepared_local_pair(uint64_t lease);
// Both eyes of the rectangle drawn by fn (user_first for eye 0,
// user_second for eye 1) read back into rgba as w x 2h RGBA pixels, eye 0
// in the first h rows, rows in VRAM order; bytes at least w * h * 8.
// Not counted in the statistics and never shed.
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const TarnModRenderPass* rect, TarnModRenderPassFn fn,
                                     void* user_first, void* user_second, uint8_t* rgba, size_t bytes);
// Busy while a pair runs, else the stereo availability of the transaction.
uint32_t psx_mod_render_stereo_status(void);
// The mod's budget; values not strictly between 0 and 1000 clear it.
void psx_mod_stereo_set_budget_ms(double ms);
void psx_mod_stereo_reset_budget(void);
// Copies the statistics (nothing when out is null).
void render_stereo_get_stats(RenderStereoStats* out);
// 1 while a pair published at pair_cycle may still be shown at now_cycle.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t vblank_cycles);
void render_stereo_reset_session(void);
}
