// Dynamic resolution on the host side. The setup takes the renderer's
// ceiling and the session's floor, starts both controllers at the ceiling
// and opens the CSV trace (PSX_DYNRES_TRACE); PSX_DYNRES_FORCE pins a level.
// Each host frame's tick measures the frame against the previous one:
// work = wall - unlocked pacer wait - renderer idle - swap - render passes
// - extra interpolated presents - level steps (a late frame with no render
// pass counts its swap as work), holds the controller across events that
// distort timing (boot, game entry 5 s, fast-forward, FMV or no display,
// overlay compile, resimulation and window resize 1 s, save-state load
// 2 s, render thread start or stop), and applies the level it returns.
// While the render thread runs its own controller judges the render
// thread's costs and back-pressure instead.
#include "frame/dynres_host.h"

#include <cstdlib>
#include <cstring>

#include "dispatch/psx_fntrace.h"
#include "dynamic/autocompile.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "gl/gl_display_rate.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/render_thread.h"
#include "host_sdl.h"
#include "media/mdec.h"
#include "states/psx_netplay.h"

// Shared by the setup, the tick and the level steps. It holds both controllers and the baselines
// that each tick subtracts from the running totals.
DynresHost g_dynres;

namespace {

// Each hook may be null and is tested before use. The setup reads them, so they have to be set
// before it runs.
DynresHostHooks s_hooks;

bool gl_on() { return gr_backend() == GR_BACKEND_OPENGL; }

double seconds_now()
{
    const uint64_t f = host_sdl_performance_frequency();
    return f ? (double)host_sdl_performance_counter() / (double)f : 0.0;
}

// A running total of two kinds of waiting; the caller takes the difference between two ticks.
uint64_t bp_ns()
{
    RtStats st{};
    rt_get_stats(&st);
    return st.backpressure_ns + st.ring_full_ns;
}

int renderer_level()
{
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    return st.level;
}

}  // namespace

void dynres_host_set_hooks(const DynresHostHooks* hooks) { s_hooks = hooks ? *hooks : DynresHostHooks{}; }

// Can run again for a new session: the old trace is closed before the memset would lose its
// handle.
void dynres_setup()
{
    if (g_dynres.trace)
        std::fclose(g_dynres.trace);
    std::memset(&g_dynres, 0, sizeof g_dynres);
    // The memset leaves a null pointer here, and no hold is spelled as an empty string.
    g_dynres.hold_reason = "";
    const int ceiling = gl_on() ? gl_renderer_dynamic_resolution_ceiling() : 0;
    // A ceiling of 1 leaves no lower level to step to. active stays false, so the tick and
    // psx_dynres_force do nothing.
    if (ceiling < 2) {
        if (gl_on() && s_hooks.requested && s_hooks.requested())
            std::printf("tarnwheel: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        return;
    }
    // The hook's answer is brought into 1..ceiling; without a hook the floor is 1.
    int floor = s_hooks.floor_scale ? s_hooks.floor_scale(ceiling) : 1;
    if (floor > ceiling)
        floor = ceiling;
    if (floor < 1)
        floor = 1;
    DynresParams p;
    dynres_default_params(&p);
    // Both controllers get the same range, because the render thread may start or stop later and
    // the other one then takes over.
    dynres_init(&g_dynres.ctl, &p, floor, ceiling, ceiling);
    DynrtParams rp;
    dynrt_default_params(&rp);
    dynrt_init(&g_dynres.rt, &rp, floor, ceiling, ceiling);
    // With equal floor and ceiling there is nothing to control, and the tick returns at once
    // unless a forced level turns it on below.
    g_dynres.active = floor < ceiling;
    if (const char* e = std::getenv("PSX_DYNRES_FORCE")) {
        // Text that is not a number gives 0 and forces nothing.
        const int n = std::atoi(e);
        if (n > 0) {
            g_dynres.active = true;
            dynres_force(&g_dynres.ctl, n);
            dynrt_force(&g_dynres.rt, n);
            // Noted as a step, so the trace shows it.
            dynres_apply_level(g_dynres.ctl.level);
        }
    }
    if (const char* path = std::getenv("PSX_DYNRES_TRACE"); path && *path) {
        // The "e" flag closes the file in a child process that executes another program.
        g_dynres.trace = std::fopen(path, "we");
        if (g_dynres.trace)
            std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dynres.trace);
    }
    g_dynres.t0_s = seconds_now();
    // Used only for the printed line counts: levels 2 to 4 with 240 lines print as 480..960.
    const int ref = s_hooks.ref_lines && s_hooks.ref_lines() > 0 ? s_hooks.ref_lines() : 240;
    std::printf("tarnwheel: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                g_dynres.active ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * ref, ceiling * ref);
    std::fflush(stdout);
}

void dynres_apply_level(int level)
{
    // The level is compared with the renderer's own, so asking for the current one costs no step.
    if (level < 1 || level == renderer_level())
        return;
    const int from = renderer_level();
    const uint64_t t0 = host_sdl_performance_counter();
    if (!gl_renderer_step_internal_scale_now(level))
        return;
    const uint64_t ticks = host_sdl_performance_counter() - t0;
    const uint64_t f = host_sdl_performance_frequency();
    // Added up until the next tick subtracts it from the wall time; otherwise a step would look
    // like load and could cause another step.
    g_dynres.step_ticks += ticks;
    g_dynres.step_from = from;
    g_dynres.step_to = level;
    g_dynres.step_ms = f ? (double)ticks * 1000.0 / (double)f : 0.0;
    g_dynres.step_measure_next = true;
    dynres_note_step_cost(&g_dynres.ctl, g_dynres.step_ms / 1000.0);
}

void dynres_request_hold(double seconds)
{
    // Between two ticks the longest request wins; the tick then uses it once and clears it.
    if (seconds > g_dynres.hold_request_s)
        g_dynres.hold_request_s = seconds;
}

int psx_dynres_force(int scale)
{
    if (!g_dynres.active)
        return -1;
    // Goes to the controller in charge now. The level it returns, which may differ from scale, is
    // the one applied and reported.
    const int level = g_dynres.rt_mode ? dynrt_force(&g_dynres.rt, scale) : dynres_force(&g_dynres.ctl, scale);
    dynres_apply_level(level);
    return level;
}

// With period 16, late_factor 1.25, wall 24, pacer 2, idle 1, swap 5 and the rest 0, the frame is
// late (24 > 20) and its swap stays in: work is 21. With a pass of 3 the swap comes out as well,
// giving 13.
double dynres_frame_work(double wall, double period, double late_factor, double pacer, double idle, double swap,
                         double pass, double extra, double step)
{
    const bool late = wall > period * late_factor;
    const double swap_idle = (late && pass <= 0) ? 0.0 : swap;
    return wall - pacer - idle - swap_idle - pass - extra - step;
}

void dynres_tick()
{
    if (!g_dynres.active || !gl_on())
        return;
    const uint64_t now = host_sdl_performance_counter();
    const uint64_t freq = host_sdl_performance_frequency();
    if (!freq)
        return;
    const double now_s = (double)now / (double)freq;
    GlHostLedger ledger{};
    gl_renderer_host_ledger(&ledger);
    // The first tick has no earlier frame to compare with, so it only stores the baselines.
    if (g_dynres.last_t == 0) {
        g_dynres.last_t = now;
        g_dynres.last_ledger = ledger;
        g_dynres.last_pacer = g_dynres.pacer_ticks;
        return;
    }
    const double k = 1.0 / (double)freq;
    const double wall = (double)(now - g_dynres.last_t) * k;
    const double period = g_frame_period_ms / 1000.0;
    const double pacer = (double)(g_dynres.pacer_ticks - g_dynres.last_pacer) * k;
    const GlHostLedger& b = g_dynres.last_ledger;
    const double idle = (double)(ledger.idle_ticks - b.idle_ticks) * k;
    const double pass = (double)(ledger.pass_ticks - b.pass_ticks) * k;
    const double swap = (double)(ledger.swap_ticks - b.swap_ticks) * k;
    const uint64_t presents = ledger.interp_presents - b.interp_presents;
    const double blend = (double)(ledger.interp_work_ticks - b.interp_work_ticks) * k;
    // One interpolated present counts as normal work and the others are extra: 3 presents costing
    // 6 ms together give 4 ms extra.
    const double extra = presents >= 2 ? blend * (double)(presents - 1) / (double)presents : 0.0;
    const double step = (double)g_dynres.step_ticks * k;
    const double work =
        dynres_frame_work(wall, period, g_dynres.ctl.p.late_factor, pacer, idle, swap, pass, extra, step);
    g_dynres.last_t = now;
    // b refers to last_ledger, so every difference through it has to be taken before this
    // assignment.
    g_dynres.last_ledger = ledger;
    g_dynres.last_pacer = g_dynres.pacer_ticks;
    g_dynres.step_ticks = 0;

    // The step ran after the previous tick read its clock, so this wall time is the interval that
    // contains it.
    if (g_dynres.step_measure_next) {
        g_dynres.step_measure_next = false;
        g_dynres.step_interval_ms = 1000.0 * wall;
        if (g_dynres.trace) {
            std::fprintf(g_dynres.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now_s - g_dynres.t0_s,
                         g_dynres.step_to, g_dynres.step_from, g_dynres.step_to, g_dynres.step_ms,
                         g_dynres.step_interval_ms);
            std::fflush(g_dynres.trace);
        }
    }

    // held stops judging for this frame, tail keeps the hold going for some seconds after. The
    // checks below run in order and later ones overwrite tail and reason, while held stays set
    // once any of them sets it.
    int held = 0;
    double tail = 0;
    const char* reason = nullptr;
    const bool started = fntrace_is_game_started() != 0;
    if (!started) {
        held = 1;
        reason = "boot";
    } else if (!g_dynres.game_started) {
        // True for a single tick, as game_started is updated right after; the tail covers the rest
        // of the entry.
        tail = 5.0;
        reason = "game entry";
    }
    g_dynres.game_started = started;
    if (s_presentation_fast_forward) {
        held = 1, tail = 1.0, reason = "fast-forward";
    }
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    if (di.disabled || di.depth24 || mdec_recently_active(2)) {
        held = 1, tail = 1.0, reason = "FMV or no display";
    }
    if (autocompile_busy()) {
        held = 1, tail = 1.0, reason = "overlay compile";
    }
    if (psx_netplay_is_resimulating()) {
        held = 1, tail = 1.0, reason = "resim";
    }
    if (sdl_window) {
        // In pixels, as the renderer draws: a new display scale factor
        // alone changes the picture's size too.
        int w = 0, h = 0;
        psx_sdl_gl_get_drawable_size(sdl_window, &w, &h);
        if (w != g_dynres.drawable_w || h != g_dynres.drawable_h) {
            // The first size seen is only recorded, since it is no resize.
            if (g_dynres.drawable_w != 0)
                tail = 1.0, reason = "window resize";
            g_dynres.drawable_w = w, g_dynres.drawable_h = h;
        }
    }
    // Marks a hold that comes from game entry or a request alone, with no ongoing cause. Only the
    // render thread path uses it, to shorten the wait.
    bool soft = !held && tail > 0 && reason && std::strcmp(reason, "game entry") == 0;
    if (g_dynres.hold_request_s > 0) {
        // A shorter request does not cut a longer tail, but the reason below changes either way.
        if (g_dynres.hold_request_s > tail) {
            tail = g_dynres.hold_request_s;
            soft = !held;
        }
        reason = "savestate load";
        g_dynres.hold_request_s = 0;
    }

    const bool rt_now = gl_renderer_render_thread_active() != 0;
    // The controller that takes over starts at the level the renderer has now, not at the ceiling,
    // and keeps its parameters and any forced level. Those are copied out first because the init
    // rewrites the struct they live in.
    if (rt_now != g_dynres.rt_mode) {
        g_dynres.rt_mode = rt_now;
        gl_renderer_render_thread_measure(rt_now ? 1 : 0);
        int level = renderer_level();
        if (rt_now) {
            const DynrtParams rp = g_dynres.rt.p;
            const int forced = g_dynres.rt.forced;
            dynrt_init(&g_dynres.rt, &rp, g_dynres.ctl.floor, g_dynres.ctl.ceiling, level);
            if (forced)
                dynrt_force(&g_dynres.rt, forced);
            // New baselines, so costs from before the switch are not charged to the first sample.
            gl_renderer_render_thread_costs(&g_dynres.last_costs);
            g_dynres.last_bp_ns = bp_ns();
        } else {
            const DynresParams p = g_dynres.ctl.p;
            const int forced = g_dynres.ctl.forced;
            dynres_init(&g_dynres.ctl, &p, g_dynres.ctl.floor, g_dynres.ctl.ceiling, level);
            if (forced)
                dynres_force(&g_dynres.ctl, forced);
        }
        // A switch holds for at least a second, whatever else happened in this tick.
        if (tail < 1.0)
            tail = 1.0;
        if (!reason)
            reason = rt_now ? "render thread started" : "render thread stopped";
    }

    if (g_dynres.rt_mode) {
        if (soft && tail > 0.5)
            tail = 0.5;
        // These events may change the load at once, so the controller is armed for a descent
        // before the sample is taken.
        if (reason && (!std::strcmp(reason, "savestate load") || !std::strcmp(reason, "game entry") ||
                       !std::strcmp(reason, "window resize")))
            dynrt_arm_descent(&g_dynres.rt);
        dynres_tick_rt(now_s, wall, period, held, tail, reason);
        return;
    }

    if (tail > 0)
        dynres_hold(&g_dynres.ctl, now_s, tail);
    // The reason stays visible until the hold itself has run out, not just for the tick that
    // caused it.
    if (reason)
        g_dynres.hold_reason = reason;
    else if (now_s >= g_dynres.ctl.hold_until)
        g_dynres.hold_reason = "";
    const DynresSample smp{period, wall, work, held};
    const int level = dynres_sample(&g_dynres.ctl, now_s, &smp);
    // One row for a change in the window count, not one per frame. The decision column is filled
    // only if the decision fell on this very tick.
    if (g_dynres.trace && g_dynres.ctl.windows != g_dynres.last_windows) {
        g_dynres.last_windows = g_dynres.ctl.windows;
        std::fprintf(g_dynres.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now_s - g_dynres.t0_s, g_dynres.ctl.level,
                     g_dynres.ctl.last_load, g_dynres.ctl.last_late, g_dynres.ctl.last_vblank_hz,
                     now_s == g_dynres.ctl.last_decision_t ? g_dynres.ctl.last_reason : "");
        std::fflush(g_dynres.trace);
    }
    dynres_apply_level(level);
}

// Takes what the render thread finished since the last tick. A tick may see no frame or several,
// so costs are paired with a frame count and not with the wall time alone.
void dynres_tick_rt(double now_s, double wall, double period, int held, double tail, const char* why)
{
    DynresHost& d = g_dynres;
    if (tail > 0)
        dynrt_hold(&d.rt, now_s, tail);
    if (why)
        d.hold_reason = why;
    else if (now_s >= d.rt.hold_until)
        d.hold_reason = "";
    GlRthCosts costs{};
    gl_renderer_render_thread_costs(&costs);
    const uint64_t bp_now = bp_ns();
    const int frames = (int)(uint32_t)(costs.frames - d.last_costs.frames);
    const double cost = (double)(costs.cost_ns - d.last_costs.cost_ns) * 1e-9;
    const double bp = (double)(bp_now - d.last_bp_ns) * 1e-9;
    // Summed in milliseconds for the trace averages, whereas cost and bp above are in seconds for
    // the controller.
    d.rt_acc_cpu += (double)(costs.cpu_ns - d.last_costs.cpu_ns) * 1e-6;
    d.rt_acc_gpu += (double)(costs.gpu_ns - d.last_costs.gpu_ns) * 1e-6;
    d.rt_acc_frames += costs.frames - d.last_costs.frames;
    d.rt_acc_gpu_frames += costs.gpu_frames - d.last_costs.gpu_frames;
    d.last_costs = costs;
    d.last_bp_ns = bp_now;

    uint64_t gen_n = 0, gen_meas = 0, gen_cost = 0;
    gl_renderer_frame_gen_costs(&gen_n, &gen_meas, &gen_cost);
    // The mean comes from newly measured frames and is kept while none arrive. If 2 measured
    // frames cost 6 ms, the mean is 3 ms, and 4 newly generated frames add 12 ms to the pending
    // cost.
    if (gen_meas > d.last_gen_meas)
        d.gen_mean_s = (double)(gen_cost - d.last_gen_cost_ns) * 1e-9 / (double)(gen_meas - d.last_gen_meas);
    // A counter that went backwards adds nothing, as the unsigned difference would be huge.
    if (gen_n >= d.last_gen)
        d.gen_pending_s += (double)(gen_n - d.last_gen) * d.gen_mean_s;
    d.last_gen = gen_n, d.last_gen_meas = gen_meas, d.last_gen_cost_ns = gen_cost;
    double gen = 0;
    // Generated frames are charged to the next tick that has a real frame, so their cost is not
    // lost in a tick without one. A held tick drops it instead.
    if (frames > 0 && !held) {
        gen = d.gen_pending_s;
        d.gen_pending_s = 0;
    }
    if (held)
        d.gen_pending_s = 0;

    const int before = d.rt.level;
    const DynrtSample smp{period, wall, frames, cost + gen, bp, held, gen};
    const int level = dynrt_sample(&d.rt, now_s, &smp);
    // Frame generation gives way first when the level falls, and for longer, 0.25 against 0.1.
    // With a margin of 0.1, the second case needs an over streak and a real load of at least 0.9.
    if (level < before)
        gl_renderer_frame_gen_hold(GL_FG_HOLD_STEP_DOWN, 0.25);
    else if (d.rt.over_streak > 0 && d.rt.last_real_load >= 1.0 - d.rt.p.margin)
        gl_renderer_frame_gen_hold(GL_FG_HOLD_OVER_BUDGET, 0.1);

    if (d.rt.windows != d.rt_last_windows) {
        d.rt_last_windows = d.rt.windows;
        // Averages are per frame of the closed window and 0 when it had none; the sums then
        // restart for the next one.
        d.rt_win_cpu_ms = d.rt_acc_frames ? d.rt_acc_cpu / (double)d.rt_acc_frames : 0.0;
        d.rt_win_gpu_ms = d.rt_acc_gpu_frames ? d.rt_acc_gpu / (double)d.rt_acc_gpu_frames : 0.0;
        d.rt_acc_cpu = d.rt_acc_gpu = 0;
        d.rt_acc_frames = d.rt_acc_gpu_frames = 0;
        if (d.trace) {
            // These rows have other columns than the header written at setup, so a second header
            // goes in once, before the first of them.
            if (!d.rt_trace_header) {
                d.rt_trace_header = true;
                std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n",
                           d.trace);
            }
            std::fprintf(d.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now_s - d.t0_s, d.rt.level, d.rt.last_load,
                         d.rt.last_bp_share, d.rt.last_hz, d.rt_win_cpu_ms, d.rt_win_gpu_ms, d.rt.last_guest_bound,
                         now_s == d.rt.last_decision_t ? d.rt.last_reason : "");
            std::fflush(d.trace);
        }
    }
    // Applied last, so the time of the step falls into the next tick, which subtracts it on the
    // other path.
    dynres_apply_level(level);
}
