#pragma once
// The sampler thread ("psx-vk-sampler"): for every guest frame whose
// presentation snapshot was prepared the main thread publishes a pair
// (deadline, period); the thread answers with a burst that renders the
// display-rate samples of the next two guest periods at grid points aligned
// with the display refresh, and hands each to the present thread at
// sample time + present lag. The main thread skips the presents the
// sampler covers and vetoes the pairs it must present itself. The GPU
// side (ring images, slot presents) is a table the ring installs.
#include <cstdint>

namespace vkr {

// The time grid of the samples and its counters (ticks unless named ms).
struct UtGrid {
    uint64_t step, phase, dwm_at, last_tau;
    int dwm_ok;
    double dwm_period_ms;
    uint32_t snaps, dwm_bogus, phase_n;
    double phase_err_max_ms, phase_err_sum_ms;
};

// What the grid update reads: the tick frequency, the nominal refresh rate
// (0 unknown), the cap (0 none), the divisor, compositor timing on, the
// present lag in ticks, and the compositor query (tick of the last vblank,
// refresh period in ticks; 0 when it failed).
struct UtGridIn {
    uint64_t freq;
    double refresh_hz, cap_hz;
    int div, dwm;
    uint64_t lag;
    int (*vblank)(uint64_t* at, uint64_t* period);
};

void ut_grid_update(UtGrid* g, uint64_t now, const UtGridIn& in);
// The first grid point at or after t.
uint64_t ut_grid_first(const UtGrid& g, uint64_t t);
// The first sample time of a burst for deadline d0: the previous samples'
// grid continued (nudged toward the phase by at most 1/32 step) when the
// last sample lies within four steps of d0, else the grid restarted.
uint64_t ut_slot_first(UtGrid* g, uint64_t d0, uint64_t freq);

// The GPU side of a sample: ring resources, one free ring image, freeing
// it, and presenting a slot at target (1 when the sample was drawn).
struct UtCrop {
    int x, y, w, h, linear, force43;
};
struct UtGpu {
    // 1 when the ring is usable, 2 when it was made anew (the images of
    // pending slots are gone), 0 when there is none.
    int (*resources)(int n);
    int (*img_alloc)(void);
    void (*img_free)(int img);
    int (*present_slot)(int img, const UtCrop& crop, uint64_t tau, uint64_t target, uint64_t d0, uint64_t period,
                        uint64_t seq);
    // After every serviced slot (a complete dump is written).
    void (*after_service)(void);
    // At the thread's end: the dumps still open are finished.
    void (*quit)(void);
};
// Ring images for a grid step and guest period (ticks): two for every
// grid point of a burst's two periods and six more, 6..24; 12 while
// either is unknown.
int ut_ring_size(uint64_t step, uint64_t period);
// Null: no ring (every burst fails and the main thread presents all).
void ut_set_gpu(const UtGpu* gpu);
// Where the cover decision takes the display crop of a frame: 1 with crop
// = x, y, w, h in VRAM. Null: the geometry output's provider.
void ut_set_crop_source(int (*crop)(int dx, int dy, int w, int h, int out[4]));

// The ring's failures counted in the report: a present frame still busy,
// an acquire that failed, a slot presented black.
void ut_note_frame_busy(void);
void ut_note_acquire_fail(void);
void ut_note_present_fail(void);

// Main thread.
void vk_ut_snapshot_begin(void);
void vk_ut_snapshot_end(int prepared);
void vk_ut_block(void);
void vk_ut_title_lock(int lock);
// 1 = the sampler presents the pending frame, the caller skips it.
int ut_e_cover(int dx, int dy, int w, int h, int linear, int force43);
// The pair covering deadline D may not be presented by the sampler.
void ut_e_veto_at(uint64_t D);
// The swapchain lock: held while the swapchain or a present-pass
// framebuffer is made or destroyed, and by the sampler's presents.
void ut_sc_lock(void);
void ut_sc_unlock(void);
// At renderer shutdown, before the present thread stops; never restarts.
void ut_stop(void);

// The sampler thread's own: 1 on it, and the ring image the current
// prepare call renders into (-1 outside one).
int ut_is_sampler_thread(void);
int ut_current_image(void);
// 1 while the thread runs.
int ut_running(void);
// The renderer scale at the newest pair (the scale the ring is made at).
int ut_renderer_scale(void);

// The slot-side counters of the current report window as of the last
// serviced slot (any thread).
struct UtStats {
    uint32_t bursts, aborted, late_render, ring_full, fail_prep, fail_skip, samples, sample_fail;
    uint32_t presented, late, vetoed, nocrop, present_fail, order;
    uint64_t last_target;
    // Presents by how many rendered samples were waiting (the one being
    // presented included; 7 or more in the last).
    uint32_t ahead[8];
};
UtStats ut_stats(void);
// The "[ut]" line for a window of secs seconds (with its newline); on the
// sampler thread, or once it was stopped.
// cpu_mcyc is the thread's CPU time in the window in millions of ns.
int ut_report_line(char* out, int cap, double t_s, double secs, double cpu_mcyc);

}  // namespace vkr

extern "C" {
// The guest frame being run: its deadline and period in ticks.
void vk_renderer_ut_note_guest_deadline(uint64_t deadline, uint64_t period_ticks);
}
