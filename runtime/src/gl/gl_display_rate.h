#pragma once
// Display-rate presentation: after a console frame is shown, the render
// thread's tick fills the display refreshes before the next console frame
// with in-between pictures that a registered prepare callback draws through
// the presentation GPU (gl_display_rate.cpp). Settings come from game code
// and the host frame; arming and the tick run on the render thread.
#include <cstddef>
#include <cstdint>

#include "psx_presentation.h"

extern "C" {

// Draws the in-between picture for weight alpha into the presentation
// output and returns the output version it made, 0 for none.
typedef uint64_t (*PsxPresentationPrepareFn)(void* user, double alpha);

// The window of the current console frame: from its midpoint to the due
// time of the next one (native_ns, 0 = not armed), the interval between
// in-between pictures, and the display-rate epoch the timing was taken at.
struct GeometryTiming {
    uint64_t midpoint_ns, native_ns, interval_ns, epoch;
};

void psx_presentation_gpu_set_display_rate(PsxPresentationPrepareFn prepare);
int psx_presentation_gpu_display_rate_requested(void);
// For the Vulkan presenter: the registered callback with the provider's
// user pointer (0 without Vulkan or a callback), and whether there is one.
uint64_t psx_presentation_vk_prepare(double alpha);
int psx_presentation_vk_available(void);
// 0 and no change outside 0..1000; a changed value advances the epoch.
int psx_presentation_gpu_set_target_fps(int fps);
int psx_presentation_gpu_target_fps(void);
void psx_presentation_gpu_set_wide_display_rate(int enabled);
int psx_presentation_gpu_wide_display_rate_requested(void);
void psx_presentation_gpu_set_native_display_rate(int enabled);

// The host frame's timing for the next console frame, stamped with the
// current epoch; the epoch moves whenever the display-rate conditions do.
void gl_renderer_set_display_rate_timing(uint64_t midpoint_ns, uint64_t native_ns, uint64_t interval_ns);
void gl_renderer_invalidate_display_rate(void);
uint64_t gl_renderer_display_rate_epoch(void);

// presentation_drop_json and presentation_display_counts are declared in
// gl_internal.h, where the present thread's report reads them.

// Frame generation is retired; its entry points stay for their callers.
enum { GL_FG_HOLD_STEP_DOWN = 0, GL_FG_HOLD_OVER_BUDGET = 1 };
void gl_renderer_set_frame_generation(int on);
void gl_renderer_set_frame_generation_method(int method);
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
void gl_renderer_frame_gen_hold(int kind, double secs);
int gl_renderer_frame_generation(void);
int gl_renderer_frame_generation_method(void);
double gl_renderer_frame_gen_real_share(void);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real_presents);
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
int gl_renderer_frame_gen_json(char* out, int cap);
int psx_presentation_wide_translation(int offset, int shift, int base);
}

// What one tick sees of the world, and what it may do: the decision rules
// of the tick over these, so they hold the same with any renderer state.
struct DisplayTickWorld {
    int present_thread, ui_capture, room;
    uint64_t epoch;
    int drawable_w, drawable_h;
    uint64_t output_version;  // 0: no output
    int output_scale, current_scale;
    uint64_t (*now)(void* ctx);
    // After a prepare that built a picture: its commands on their way.
    void (*flush)(void* ctx);
    // Draws the built picture into the window; 1 when drawn.
    int (*draw)(void* ctx);
    // After drawing: the overlay UI still free and the epoch still `epoch`.
    int (*still_valid)(void* ctx, uint64_t epoch);
    // Queues the drawn picture for slot.target_ns with its expiry.
    void (*submit)(void* ctx, const PsxPresentationSlot* slot);
    void* ctx;
};

// The armed presentation (one instance).
struct DisplaySample {
    GeometryTiming timing;
    PsxPresentationSlot slot;
    uint64_t version;
    unsigned index;
    int crop[4];
    int linear, force_4_3, drawable_w, drawable_h;
};

struct DisplayDrops {
    uint64_t expired_built, expired_unbuilt, budget, late_pending, late_expired, wait_pending, wait_room, wait_gpu,
        cancel_epoch, cancel_size, cancel_prepare, submitted;
};

// One tick over `sample` at `now` with the prepare callback and the cost
// estimate (both updated); returns the next tick time or 0, counting drops.
uint64_t display_tick_step(DisplaySample* sample, uint64_t now, const DisplayTickWorld& world,
                           PsxPresentationPrepareFn prepare, void* prepare_user, uint64_t* prepare_ns,
                           DisplayDrops* drops);
