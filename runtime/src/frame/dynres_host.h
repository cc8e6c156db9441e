#pragma once
// Dynamic resolution on the host side: once per host frame the share of
// the frame that was real work goes to the present-bound controller (or,
// while the render thread runs, the render thread's costs to its own), and
// the level they return is applied to the OpenGL renderer. OpenGL only.
#include <cstdint>
#include <cstdio>

#include "gl/gl_dynres.h"
#include "presentation/dynres_controller.h"
#include "presentation/dynrt_controller.h"

struct DynresHost {
    bool active;
    DynresController ctl;
    uint64_t last_t;
    uint64_t last_pacer;
    GlHostLedger last_ledger;
    uint64_t pacer_ticks;
    uint64_t step_ticks;
    int drawable_w, drawable_h;
    bool game_started;
    double hold_request_s;
    const char* hold_reason;
    uint64_t last_windows;
    int step_from, step_to;
    double step_ms;
    double step_interval_ms;
    bool step_measure_next;
    FILE* trace;
    double t0_s;
    bool rt_mode;
    DynrtController rt;
    GlRthCosts last_costs;
    uint64_t last_bp_ns;
    uint64_t last_gen, last_gen_meas, last_gen_cost_ns;
    double gen_mean_s, gen_pending_s;
    uint64_t rt_last_windows;
    bool rt_trace_header;
    double rt_win_cpu_ms, rt_win_gpu_ms;
    double rt_acc_cpu, rt_acc_gpu;
    uint64_t rt_acc_frames, rt_acc_gpu_frames;
};

extern DynresHost g_dynres;

// What the session supplies: the lowest level for a ceiling, whether the
// player asked for dynamic resolution, and the game's reference lines.
struct DynresHostHooks {
    int (*floor_scale)(int ceiling);
    int (*requested)(void);
    int (*ref_lines)(void);
};
void dynres_host_set_hooks(const DynresHostHooks* hooks);

// (Re)configures dynamic resolution: after the OpenGL context came up and
// after a live change of the internal resolution or of the switch.
void dynres_setup();
// One controller step; main thread, once per host frame.
void dynres_tick();
void dynres_tick_rt(double now_s, double wall, double period, int held, double tail, const char* why);
// A frame's work in seconds: its wall time less the unlocked pacer wait,
// the renderer's idle time, the swap (work instead for a late frame that
// ran no render pass), render passes, extra interpolated presents and
// level steps.
double dynres_frame_work(double wall, double period, double late_factor, double pacer, double idle, double swap,
                         double pass, double extra, double step);
// Applies a level to the renderer (nothing when it is already in effect)
// and notes the step for the trace and the step-cost estimate.
void dynres_apply_level(int level);
// A hold asked for from outside (a save-state load).
void dynres_request_hold(double seconds);
// Pins the controller in charge at scale (> 0) or releases it (<= 0) and
// applies its level: that level, -1 while dynamic resolution is off.
int psx_dynres_force(int scale);
