#pragma once
// The OpenGL renderer's side of the render-pass and stereo reports: the
// plan figures and counters of the retired single-pass design (all zero
// here), the debug refusal switch, and the stereo dump arming with its
// capture records. The pair images are staged by gl_stereo.h.
#include <cstdint>

struct GLRenderPassPlanDiag {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};

struct GLRenderStereoDiag {
    uint64_t pair_id, guest_cycle, presents;
    uint32_t valid, staged_mask, mode, width, height;
};

struct GLRenderStereoCapture {
    uint64_t pair_id, guest_cycle;
    uint32_t width, height;
    int32_t view_offset[2][3];
};

enum { GL_RENDER_PASS_COUNTERS = 10, GL_STEREO_DUMP_MAX = 100, GL_STEREO_DUMP_DIR_MAX = 399 };

extern "C" {
void gl_renderer_pass_plan_diag(GLRenderPassPlanDiag* out);
// Ten counters: promotions, pass presents, blended presents, expired,
// unmatched flips, early presents, cost in microseconds, frame images,
// late presents, cost rewarms.
void gl_renderer_pass_diag(uint64_t out[GL_RENDER_PASS_COUNTERS]);
void gl_renderer_pass_dump_arm(const char* dir, int generations);
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes);
uint64_t gl_renderer_pass_journaled(void);
// Main-pass planning of the retired design: nothing is planned (0, and 0
// wanted); the cost, flip and end notes and the present service do nothing.
int gl_renderer_pass_plan(int period_vblanks, int shown_after_vblanks, uint32_t* alpha_q16, int max, int* wanted);
void gl_renderer_pass_note_cost(uint64_t ticks);
void gl_renderer_pass_service_presents(void);
void gl_renderer_pass_set_flip_shown(int shown);
void gl_renderer_pass_end(uint32_t alpha_q16, int keep);

// Frame interpolation, retired: the setters do nothing, it never owns the
// present cadence, and its reports are zeros (each output may be null).
void gl_renderer_set_interpolation(int enabled, double host_hz, double target_hz, double source_hz, int blend_mode);
void gl_renderer_set_interpolation_blend(int mode);
void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_set_interpolation_source(int source);
void gl_renderer_interpolation_source_diag(int* source, uint64_t* period, uint64_t* captures, uint64_t* duplicates);
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* target_hz,
                                    uint64_t* swaps);
uint64_t gl_renderer_pass_backups_reused(void);

// The debug refusal switch (stored 0 or 1): while set, every kind of pass
// is reported busy. Returns the stored value.
int gl_renderer_pass_force_refuse(int on);
int gl_renderer_pass_forced_refusal(void);

void gl_renderer_stereo_diag(GLRenderStereoDiag* out);
// Publishes a pair (w x h per eye); a dump that is armed keeps its record.
int gl_renderer_stereo_publish(uint64_t id, uint64_t cycle, const int32_t view[2][3], uint32_t w, uint32_t h);
// Parks the staged pair for a later publish: its lease, or 0 when a pair
// is parked already. The parked publish takes only the current lease.
uint64_t gl_renderer_stereo_stage_park(void);
int gl_renderer_stereo_parked_publish(uint64_t lease, uint64_t id, uint64_t cycle, const int32_t view[2][3],
                                      uint32_t w, uint32_t h);
void gl_renderer_stereo_parked_cancel(uint64_t lease);
// A non-empty dir and pairs above 0 arm dumping of the next pairs (at most
// 100) into dir and empty the capture records; anything else disarms.
void gl_renderer_stereo_dump_arm(const char* dir, int pairs);
uint32_t gl_renderer_stereo_capture_records(GLRenderStereoCapture* out, uint32_t capacity);
// The armed folder (empty when disarmed) and the pairs still to dump.
int gl_renderer_stereo_dump_pending(char* dir, uint32_t dir_size);
// Keeps a record of a dumped pair while fewer than 100 are held.
void gl_renderer_stereo_note_capture(const GLRenderStereoCapture* rec);
void gl_renderer_stereo_reset(void);
void gl_renderer_stereo_clear_records(void);
}
