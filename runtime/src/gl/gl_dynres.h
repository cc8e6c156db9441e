#pragma once
// Live internal-scale steps of the OpenGL renderer (gl_dynres.cpp): the
// dynamic-resolution switch and ceiling, steps between 1x and the ceiling
// that keep the picture, a live change of the internal resolution, and the
// statistics and host time ledger the controllers read.
#include <cstdint>

struct GlDynresStats {
    int level, ceiling, pending;
    uint64_t steps, deferred, refused;
    int last_from, last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    int last_rects;
    uint64_t hr_reallocs, wide_reallocs;
};

// The render thread's cumulative costs: completed frames, their render
// time (CPU and, where timed, GPU) and the frames dropped to catch up.
struct GlRthCosts {
    uint64_t frames, cost_ns, cpu_ns, gpu_ns, gpu_frames, dropped;
};

struct GlHostLedger {
    uint64_t idle_ticks, pass_ticks, interp_work_ticks, swap_ticks, interp_presents, swaps;
};

extern "C" {
void gl_renderer_set_dynamic_resolution(int on);
// The highest scale a step may reach: the scale the surfaces were made at
// when the switch went on; 0 while off or before the raster is ready.
int gl_renderer_dynamic_resolution_ceiling(void);
// Narrows num:den to the widest aspect whose native-wide surface over
// disp_w columns the GPU can hold at the larger of the output and the
// allocation scale: 1 when it changed them, 0 when they fit or the raster
// is not ready.
int gl_renderer_fit_wide_aspect(int disp_w, int* num, int* den);
// 1 when the scale can change live (raster ready, no high-resolution
// window, no authoritative software raster beside it).
int gl_renderer_internal_scale_live_capable(void);
// A settings change while running: the new scale, 0 when refused.
int gl_renderer_set_internal_scale_live(int scale);
// Steps to scale (clamped to 1..ceiling) at once: 1 when it is in effect.
int gl_renderer_step_internal_scale_now(int scale);
// Leaves a step for after the next present: 1 when accepted.
int gl_renderer_request_internal_scale(int scale);
void gl_renderer_dynres_stats(GlDynresStats* out);
void gl_renderer_host_ledger(GlHostLedger* out);
void gl_renderer_render_thread_costs(GlRthCosts* out);
void gl_renderer_render_thread_measure(int on);
// Frame generation (absent: every count 0, a hold does nothing) is gl_display_rate's.
// Adds one buffer swap's ticks to the ledger while the switch is on.
void gl_dynres_note_swap(uint64_t ticks);
}

// Renderer-internal: the present applies a pending step after it; a new
// context forgets the old one's names; dyn_apply performs one step (on
// the render thread while that one owns the context).
void dyn_after_present();
void dyn_context_ready();
int dyn_apply(int snew);
// 1 while the step resources are made (a step may come).
int dyn_allocated();

// The render thread's replay of a recorded step: scale, then the display
// area it was asked with (disabled, x, y, w, h).
void dyn_replay_step(const int* args);
