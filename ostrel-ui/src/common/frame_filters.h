// Two in-place filters for 32-bit frames in memory: a frame blend that
// averages each frame with the one before, and a flash guard that softens
// sudden large changes of mean brightness. Each keeps its own copy of the
// previous frame; no locking (one caller per state).
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct OstrelFrameBlend {
    uint32_t* prev;
    size_t capacity;
    int width, height;
    int valid;
};

struct OstrelFlashGuard {
    uint32_t* prev;
    size_t capacity;
    int width, height;
    int valid;
    int limit;
    int out_mean[3];
    int in_mean[3];
    int run;
    int last_sign;
    int hold;
    uint64_t frames, limited, events;
    int peak_step;
};

struct OstrelFlashGuardStats {
    uint64_t frames, limited, events;
    int peak_step;
    int holding;
};

OstrelFrameBlend* ostrel_frame_blend_create(void);
void ostrel_frame_blend_destroy(OstrelFrameBlend* blend);
void ostrel_frame_blend_reset(OstrelFrameBlend* blend);
int ostrel_frame_blend_apply(OstrelFrameBlend* blend, uint32_t* frame, int width, int height, int pitch_bytes);
int ostrel_frame_blend_apply_holding(OstrelFrameBlend* blend, uint32_t* frame, int width, int height, int pitch_bytes);

OstrelFlashGuard* ostrel_flash_guard_create(void);
void ostrel_flash_guard_destroy(OstrelFlashGuard* guard);
void ostrel_flash_guard_reset(OstrelFlashGuard* guard);
void ostrel_flash_guard_set_limit(OstrelFlashGuard* guard, int limit);
int ostrel_flash_guard_get_limit(const OstrelFlashGuard* guard);
int ostrel_flash_guard_apply(OstrelFlashGuard* guard, uint32_t* frame, int width, int height, int pitch_bytes);
void ostrel_flash_guard_get_stats(const OstrelFlashGuard* guard, OstrelFlashGuardStats* out);

}  // extern "C"
