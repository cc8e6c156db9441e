// The render-thread dynamic-resolution controller. A window closes once its
// guest periods sum to window_s; a window with fewer completed render
// frames than min_coverage per host frame decides nothing. The load is the
// render cost per completed frame over the host frame interval; the
// back-pressure share is the time the main thread waited on the queue.
// - over budget (load >= 1 - margin, or a full queue) and not guest-bound:
//   one level down at once when heavy, else after down_windows in a row;
//   while the descent phase is armed, straight to the area-predicted level;
// - drained queue, next level predicted at or below up_load for up_after_s
//   and past the cooldown: one level up.
// Guest-bound windows (queue drained, frames slow, cost well below the
// frame time) never step down. A down step that failed verification (and
// was not excused by a queue that drained since) is a strike; a second
// failure undoes to the higher starting level and blocks down steps
// (20 s doubling to 320 s, forgotten after 300 s).
#include "presentation/dynrt_controller.h"

#include <cstring>

namespace {

int rt_clamp(const DynrtController* c, int level)
{
    if (level < c->floor)
        return c->floor;
    if (level > c->ceiling)
        return c->ceiling;
    return level;
}

void rt_window_reset(DynrtController* c)
{
    c->win_period = 0;
    c->win_wall = 0;
    c->win_cost = 0;
    c->win_bp = 0;
    c->win_generated_cost = 0;
    c->win_n = 0;
    c->win_frames = 0;
}

void rt_discard(DynrtController* c)
{
    if (c->win_n > 0)
        ++c->held_windows;
    rt_window_reset(c);
    c->over_streak = 0;
    c->up_streak_s = 0;
    c->post_active = 0;
}

void decide(DynrtController* c, double now_s, const char* reason)
{
    c->last_reason = reason;
    c->last_decision_t = now_s;
}

void rt_step(DynrtController* c, double now_s, int to, double load, double bp_share, const char* reason)
{
    const int from = c->level;
    c->post_active = 1;
    c->post_from = from;
    c->post_to = to;
    c->post_windows = 0;
    c->post_down = to < from;
    c->post_load_before = load;
    c->post_pred = dynrt_predict(c, load, from, to);
    c->post_bp_before = bp_share;
    if (to < from) {
        if (now_s - c->up_reached_t[from] < c->p.relapse_s) {
            c->up_block_until[from] = now_s + c->relapse_dur[from];
            c->relapse_dur[from] *= 2;
            if (c->relapse_dur[from] > c->p.relapse_block_max_s)
                c->relapse_dur[from] = c->p.relapse_block_max_s;
            ++c->relapses;
        }
        c->up_reached_t[from] = -1e9;
        c->last_down_t = now_s;
        ++c->downs;
    } else {
        c->up_reached_t[to] = now_s;
        ++c->ups;
    }
    c->level = to;
    c->last_step_t = now_s;
    c->up_streak_s = 0;
    decide(c, now_s, reason);
}

int rt_close_window(DynrtController* c, double now_s)
{
    const double dur = c->win_period;
    const double wall = c->win_wall;
    const double cost = c->win_cost;
    const double generated = c->win_generated_cost;
    const double bp = c->win_bp;
    const int n = c->win_n;
    const int frames = c->win_frames;
    rt_window_reset(c);
    ++c->windows;
    if (frames < 1 || c->p.min_coverage * n > frames) {
        ++c->thin_windows;
        c->over_streak = 0;
        c->up_streak_s = 0;
        c->post_active = 0;
        return c->level;
    }

    const double interval = dur / n;
    const double load = (cost / frames) / interval;
    const double real_load = ((cost - generated) / frames) / interval;
    const double bp_share = wall > 0 ? bp / wall : 0;
    c->last_load = load;
    c->last_real_load = real_load;
    c->last_bp_share = bp_share;
    c->last_hz = wall > 0 ? n / wall : 0;
    c->last_valid = 1;

    if (c->descent_armed) {
        if (c->descent_until == 0)
            c->descent_until = now_s + c->p.descent_s;
        else if (now_s > c->descent_until)
            c->descent_armed = 0;
    }

    const bool strong = bp_share >= c->p.bp_strong;
    const bool drained = bp_share < c->p.bp_weak;
    const double wall_per_frame = wall / n;
    const bool guest_bound =
        drained && wall_per_frame > interval * c->p.guest_slow && cost / frames < wall_per_frame * c->p.guest_slack;
    c->last_guest_bound = guest_bound;
    if (guest_bound)
        ++c->guest_bound_windows;

    if (c->post_active && ++c->post_windows >= 2) {
        c->post_active = 0;
        const double predicted_drop = c->post_load_before - c->post_pred;
        const double real_drop = c->post_load_before - load;
        const bool excused = c->post_bp_before >= c->p.bp_strong && drained;
        const bool failed =
            c->post_down && predicted_drop > 0 && real_drop < c->p.verify_fraction * predicted_drop && !excused;
        if (failed) {
            c->descent_armed = 0;
            if (!c->verify_strikes) {
                c->verify_strikes = 1;
                c->strike_from = c->post_from;
                c->strike_t = now_s;
                decide(c, now_s, "down step removed less than predicted (one strike)");
            } else {
                c->verify_strikes = 0;
                if (now_s - c->verify_last_fail > c->p.verify_forget_s)
                    c->verify_dur = c->p.verify_block_s;
                c->down_block_until = now_s + c->verify_dur;
                c->verify_dur *= 2;
                if (c->verify_dur > c->p.verify_block_max_s)
                    c->verify_dur = c->p.verify_block_max_s;
                c->verify_last_fail = now_s;
                const int back = rt_clamp(c, c->strike_from > c->post_from ? c->strike_from : c->post_from);
                if (back != c->level) {
                    c->level = back;
                    ++c->undos;
                    c->last_step_t = now_s;
                }
                c->over_streak = 0;
                c->up_streak_s = 0;
                decide(c, now_s, "two down steps did not lower the cost: undone, down steps blocked");
                return c->level;
            }
        } else {
            if (c->post_down)
                c->verify_strikes = 0;
            c->f = dynres_learn(c->f, c->p.learn_rate, c->post_load_before, load, c->post_from, c->post_to);
        }
    }

    if (c->verify_strikes && !c->post_active && now_s - c->strike_t > c->p.strike_s)
        c->verify_strikes = 0;
    if (now_s - c->up_reached_t[c->level] >= c->p.relapse_forget_s) {
        c->relapse_dur[c->level] = c->p.relapse_block_s;
        c->up_reached_t[c->level] = -1e9;
    }
    if (c->post_active)
        return c->level;

    const bool over = !guest_bound && (load >= 1.0 - c->p.margin || strong);
    c->last_over = over;
    if (over) {
        c->up_streak_s = 0;
        ++c->over_streak;
        const bool heavy = strong || load >= c->p.strong_load;
        if (c->level <= c->floor) {
            decide(c, now_s, "over budget at the floor");
        } else if (now_s >= c->down_block_until && (heavy || c->over_streak >= c->p.down_windows)) {
            int to = c->level - 1;
            const char* reason = strong  ? "queue full (render thread behind)"
                                 : heavy ? "render cost over the interval"
                                         : "render cost over budget";
            if (c->descent_armed && (load >= c->p.strong_load || c->over_streak >= c->p.down_windows)) {
                const int fast = dynrt_descent_target(c, load, c->level);
                if (fast < to) {
                    to = fast;
                    ++c->fast_downs;
                    reason = "fast descent (predicted from area)";
                }
            }
            if (c->descent_armed)
                c->descent_stepped = 1;
            rt_step(c, now_s, to, load, bp_share, reason);
        }
        return c->level;
    }

    c->over_streak = 0;
    if (c->descent_armed && c->descent_stepped)
        c->descent_armed = 0;
    if (guest_bound)
        decide(c, now_s, "guest-bound (no step)");
    if (c->level < c->ceiling) {
        if (drained && dynrt_predict(c, load, c->level, c->level + 1) <= c->p.up_load)
            c->up_streak_s += dur;
        else
            c->up_streak_s = 0;
        if (c->up_streak_s >= c->p.up_after_s - 1e-9 && now_s - c->last_step_t >= c->p.up_cooldown_s &&
            now_s >= c->up_block_until[c->level + 1]) {
            c->descent_armed = 0;
            rt_step(c, now_s, c->level + 1, load, bp_share, "headroom");
        }
    } else {
        c->up_streak_s = 0;
    }
    return c->level;
}

}  // namespace

extern "C" {

void dynrt_default_params(DynrtParams* p)
{
    std::memset(p, 0, sizeof *p);
    p->window_s = 0.25;
    p->margin = 0.15;
    p->down_windows = 2;
    p->strong_load = 1.0;
    p->bp_strong = 0.05;
    p->bp_weak = 0.01;
    p->guest_slow = 1.03;
    p->guest_slack = 0.9;
    p->up_load = 0.7;
    p->up_after_s = 3.0;
    p->up_cooldown_s = 2.0;
    p->verify_fraction = 0.3;
    p->verify_block_s = 20.0;
    p->verify_block_max_s = 320.0;
    p->verify_forget_s = 300.0;
    p->strike_s = 2.0;
    p->relapse_s = 10.0;
    p->relapse_block_s = 10.0;
    p->relapse_block_max_s = 160.0;
    p->relapse_forget_s = 60.0;
    p->prior_scaled = 0.8;
    p->learn_rate = 0.3;
    p->gap_factor = 4.0;
    p->gap_hold_s = 1.0;
    p->min_coverage = 0.5;
    p->descent_s = 6.0;
    p->descent_load = 0.78;
}

void dynrt_init(DynrtController* c, const DynrtParams* p, int floor_level, int ceiling, int level)
{
    std::memset(c, 0, sizeof *c);
    if (p)
        c->p = *p;
    else
        dynrt_default_params(&c->p);
    c->ceiling = ceiling < 1 ? 1 : (ceiling > 32 ? 32 : ceiling);
    c->floor = floor_level < 1 ? 1 : (floor_level > c->ceiling ? c->ceiling : floor_level);
    c->level = rt_clamp(c, level);
    c->f = c->p.prior_scaled;
    c->last_step_t = -1e9;
    c->last_down_t = -1e9;
    c->verify_last_fail = -1e9;
    c->verify_dur = c->p.verify_block_s;
    for (int i = 0; i < DYNRES_LEVELS; ++i) {
        c->up_reached_t[i] = -1e9;
        c->relapse_dur[i] = c->p.relapse_block_s;
    }
    c->descent_armed = c->p.descent_s > 0;
    c->last_reason = "start";
}

int dynrt_sample(DynrtController* c, double now_s, const DynrtSample* s)
{
    if (c->forced || !s || s->period_s <= 0)
        return c->level;
    if (s->held || now_s < c->hold_until) {
        if (s->held || c->win_n > 0)
            rt_discard(c);
        return c->level;
    }
    const double bp = s->bp_s > 0 ? s->bp_s : 0;
    if (s->wall_s - bp > s->period_s * c->p.gap_factor) {
        dynrt_hold(c, now_s, c->p.gap_hold_s);
        decide(c, now_s, "gap");
        return c->level;
    }
    c->win_period += s->period_s;
    c->win_wall += s->wall_s;
    ++c->win_n;
    if (s->frames > 0 && s->cost_s >= 0) {
        c->win_frames += s->frames;
        c->win_cost += s->cost_s;
        double gen = s->generated_cost_s;
        if (gen < 0)
            gen = 0;
        if (gen > s->cost_s)
            gen = s->cost_s;
        c->win_generated_cost += gen;
    }
    if (s->bp_s > 0)
        c->win_bp += s->bp_s;
    if (c->win_period >= c->p.window_s - 1e-9)
        return rt_close_window(c, now_s);
    return c->level;
}

void dynrt_hold(DynrtController* c, double now_s, double tail_s)
{
    const double until = now_s + (tail_s > 0 ? tail_s : 0);
    if (until > c->hold_until)
        c->hold_until = until;
    rt_discard(c);
}

int dynrt_force(DynrtController* c, int level)
{
    if (level > 0) {
        c->level = rt_clamp(c, level);
        c->forced = c->level;
        c->last_reason = "forced";
    } else {
        c->forced = 0;
        c->last_reason = "force released";
    }
    rt_discard(c);
    return c->level;
}

double dynrt_up_blocked_s(const DynrtController* c, int level, double now_s)
{
    if (level < 0 || level >= DYNRES_LEVELS)
        return 0;
    const double left = c->up_block_until[level] - now_s;
    return left > 0 ? left : 0;
}

double dynrt_predict(const DynrtController* c, double load, int from, int to)
{
    return dynres_predict_with(c->f, load, from, to);
}

void dynrt_arm_descent(DynrtController* c)
{
    if (c->p.descent_s > 0) {
        c->descent_armed = 1;
        c->descent_stepped = 0;
        c->descent_until = 0;
    }
}

int dynrt_descent_target(const DynrtController* c, double load, int level)
{
    for (int l = level - 1; l > c->floor; --l) {
        if (load * l * l / ((double)level * level) <= c->p.descent_load)
            return l;
    }
    return c->floor < level ? c->floor : level;
}

}  // extern "C"
