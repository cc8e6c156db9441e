#pragma once
// What mod plug-ins call to use render passes besides the pairs: a netplay
// local view, the services a draw function may use while its pass runs
// (move the view, set a camera pose, run a span of guest code), the status
// queries, and the retired entries of the single-pass design, which refuse.
#include <cstdint>

#include "geometry/gte_projection_ext.h"
#include "render_pass.h"

// Request of the retired frame entry.
struct TarnModRenderPassFrame {
    uint32_t struct_size;
    uint32_t period_vblanks;
    uint32_t shown_after_vblanks;
    uint16_t x, y, w, h;
};

enum { PSX_MOD_RENDER_PASS_FLIP_PENDING = 0, PSX_MOD_RENDER_PASS_FLIP_SHOWN = 1 };

// Guest instructions a span may run.
constexpr uint64_t PSX_MOD_GUEST_SPAN_MAX_INSNS = 1000000;

extern "C" {
int psx_mod_render_local_view(CPUState* cpu, const TarnModRenderPass* rect, TarnModRenderPassFn fn, void* user);
uint32_t psx_mod_render_local_view_status(void);
uint32_t psx_mod_render_pass_status(void);
int psx_mod_set_render_pass_flip(int mode);
// Only while a render pass runs: 1 when the view was set.
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
int psx_mod_render_view(const TarnModRenderView* view);
// Only while a render pass runs: 1 when stop_pc was reached.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start_pc, uint32_t stop_pc);
void psx_mod_frame_trace_note(const char* tag);
// The renderer's presentation of pairs: stereo 0 off, 1 side by side
// (above 1 refused); the local-pair layout native or off, or wide.
int psx_mod_set_stereo_presentation(int mode);
int psx_mod_set_local_pair_presentation(int enabled);
int psx_mod_set_local_pair_wide_presentation(void);

// Retired: they run nothing and answer 0.
int psx_mod_render_pass(CPUState* cpu, const TarnModRenderPass* rect, TarnModRenderPassFn fn, void* user);
uint32_t psx_mod_render_pass_plan(uint32_t period_vblanks, uint32_t shown_after_vblanks, uint32_t* alpha_q16,
                                  uint32_t max);
uint32_t psx_mod_render_pass_frame(CPUState* cpu, const TarnModRenderPassFrame* frame, TarnModRenderPassFn fn,
                                   void* user);
int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option, int flip_mode);
}
