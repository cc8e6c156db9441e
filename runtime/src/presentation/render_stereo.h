#pragma once
// Stereo pairs: two render-pass transactions run back to back from the same
// guest state, one per eye, and their statistics.
#include <cstdint>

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

extern "C" {
// Copies the statistics (nothing when out is null).
void render_stereo_get_stats(RenderStereoStats* out);
// Busy while a pair runs, else the stereo availability of the transaction.
uint32_t psx_mod_render_stereo_status(void);
void render_stereo_reset_session(void);
}
