// The present-bound dynamic-resolution controller. One sample per host
// frame adds the frame's period, wall and work time to the open window; a
// window closes once its periods sum to window_s and is judged:
// - busy (high load with late frames, or high load two windows running):
//   step down to the highest level predicted at or below target_load;
// - quiet for up_after_s (no late frame, next level predicted at or below
//   up_load) and past the cooldowns: an up step becomes ready and is taken
//   on the first frame whose spare time covers the measured step cost.
// The two windows after every step verify it. A down step that removed
// less than verify_fraction of its predicted drop is undone verify_undo_s
// later and blocks down steps (30 s doubling to 480 s, forgotten after
// 300 s); otherwise the step teaches f. Leaving a level within relapse_s
// of reaching it by an up step blocks up steps to it (10 s doubling to
// 160 s). Holds and forced levels keep samples out.
#include "presentation/dynres_controller.h"

#include <cstring>

namespace {

int clamp_level(const DynresController* c, int level)
{
    if (level < c->floor)
        return c->floor;
    if (level > c->ceiling)
        return c->ceiling;
    return level;
}

void window_reset(DynresController* c)
{
    c->win_period = 0;
    c->win_work = 0;
    c->win_wall = 0;
    c->win_n = 0;
    c->win_late = 0;
}

void discard(DynresController* c)
{
    if (c->win_n > 0)
        ++c->held_windows;
    window_reset(c);
    c->prev_load = -1;
    c->up_streak_s = 0;
    c->up_ready = 0;
    c->post_active = 0;
}

void decide(DynresController* c, double now_s, const char* reason)
{
    c->last_reason = reason;
    c->last_decision_t = now_s;
}

void begin_post(DynresController* c, int from, int to, double load)
{
    c->post_active = 1;
    c->post_from = from;
    c->post_to = to;
    c->post_windows = 0;
    c->post_down = to < from;
    c->post_load_before = load;
    c->post_pred = dynres_predict(c, load, from, to);
}

void finish_step(DynresController* c, double now_s, int to, const char* reason)
{
    c->level = to;
    c->last_step_t = now_s;
    c->up_streak_s = 0;
    c->up_ready = 0;
    c->prev_load = -1;
    decide(c, now_s, reason);
}

void step_up(DynresController* c, double now_s, double load, const char* reason)
{
    const int to = c->level + 1;
    begin_post(c, c->level, to, load);
    c->up_reached_t[to] = now_s;
    ++c->ups;
    c->last_step_up = 1;
    finish_step(c, now_s, to, reason);
}

void step_down(DynresController* c, double now_s, int to, double load, const char* reason)
{
    const int from = c->level;
    begin_post(c, from, to, load);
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
    c->last_step_up = 0;
    finish_step(c, now_s, to, reason);
}

int close_window(DynresController* c, double now_s)
{
    const double dur = c->win_period;
    const double load = c->win_work / c->win_period;
    const int late = c->win_late;
    c->last_load = load;
    c->last_late = late;
    c->last_vblank_hz = c->win_wall > 0 ? c->win_n / c->win_wall : 0;
    c->last_valid = 1;
    ++c->windows;
    window_reset(c);

    if (c->post_active && ++c->post_windows >= 2) {
        c->post_active = 0;
        const double predicted_drop = c->post_load_before - c->post_pred;
        const double real_drop = c->post_load_before - load;
        if (c->post_down && predicted_drop > 0 && real_drop < c->p.verify_fraction * predicted_drop) {
            if (now_s - c->verify_last_fail > c->p.verify_forget_s)
                c->verify_dur = c->p.verify_block_s;
            c->down_block_until = now_s + c->verify_dur;
            c->verify_dur *= 2;
            if (c->verify_dur > c->p.verify_block_max_s)
                c->verify_dur = c->p.verify_block_max_s;
            c->verify_last_fail = now_s;
            c->undo_level = c->post_from;
            c->undo_at = now_s + c->p.verify_undo_s;
            decide(c, now_s, "down step did not lower the load (not resolution-bound)");
        } else {
            c->f = dynres_learn(c->f, c->p.learn_rate, c->post_load_before, load, c->post_from, c->post_to);
        }
    }

    if (c->undo_level && now_s >= c->undo_at) {
        const int to = clamp_level(c, c->undo_level);
        c->undo_level = 0;
        if (to != c->level) {
            ++c->undos;
            c->last_step_up = 1;
            finish_step(c, now_s, to, "undo");
            return c->level;
        }
    }

    if (now_s - c->up_reached_t[c->level] >= c->p.relapse_forget_s) {
        c->relapse_dur[c->level] = c->p.relapse_block_s;
        c->up_reached_t[c->level] = -1e9;
    }

    const double prev = c->prev_load;
    c->prev_load = load;
    if (c->post_active || c->undo_level)
        return c->level;

    const bool busy = (load >= c->p.down_load && late >= c->p.down_late) ||
                      (load > c->p.down_load_sustained && prev > c->p.down_load_sustained);
    if (busy) {
        c->up_streak_s = 0;
        c->up_ready = 0;
        if (c->level > c->floor && now_s >= c->down_block_until &&
            (now_s - c->last_down_t >= c->p.cooldown_down_s || late >= c->p.burst_late)) {
            int to = c->floor;
            for (int l = c->level - 1; l > c->floor; --l) {
                if (dynres_predict(c, load, c->level, l) <= c->p.target_load) {
                    to = l;
                    break;
                }
            }
            step_down(c, now_s, to, load, late >= c->p.down_late ? "busy with late frames" : "busy for two windows");
        }
        return c->level;
    }

    if (c->level < c->ceiling) {
        if (late == 0 && dynres_predict(c, load, c->level, c->level + 1) <= c->p.up_load) {
            c->up_streak_s += dur;
        } else {
            c->up_streak_s = 0;
            c->up_ready = 0;
        }
        const double cooldown = c->last_step_up ? c->p.cooldown_up_after_up_s : c->p.cooldown_up_after_down_s;
        c->up_ready = c->up_streak_s >= c->p.up_after_s - 1e-9 && now_s - c->last_step_t >= cooldown &&
                      now_s >= c->up_block_until[c->level + 1];
    } else {
        c->up_streak_s = 0;
        c->up_ready = 0;
    }
    return c->level;
}

}  // namespace

extern "C" {

double dynres_predict_with(double f, double load, int from, int to)
{
    if (from <= 0 || to <= 0)
        return load;
    return load * (1.0 - f + f * ((double)to * to) / ((double)from * from));
}

double dynres_learn(double f, double learn_rate, double before, double after, int from, int to)
{
    if (before <= 0.05 || from == to)
        return f;
    const double area = ((double)to * to) / ((double)from * from);
    double fo = (after / before - 1.0) / (area - 1.0);
    if (fo < 0.1)
        fo = 0.1;
    if (fo > 0.95)
        fo = 0.95;
    return f + learn_rate * (fo - f);
}

void dynres_default_params(DynresParams* p)
{
    std::memset(p, 0, sizeof *p);
    p->window_s = 0.5;
    p->late_factor = 1.1;
    p->gap_factor = 4.0;
    p->gap_hold_s = 1.0;
    p->down_load = 0.9;
    p->down_late = 2;
    p->down_load_sustained = 0.92;
    p->target_load = 0.8;
    p->cooldown_down_s = 2.0;
    p->burst_late = 6;
    p->verify_fraction = 0.3;
    p->verify_undo_s = 1.0;
    p->verify_block_s = 30.0;
    p->verify_block_max_s = 480.0;
    p->verify_forget_s = 300.0;
    p->up_load = 0.75;
    p->up_after_s = 3.0;
    p->cooldown_up_after_up_s = 3.0;
    p->cooldown_up_after_down_s = 5.0;
    p->relapse_s = 10.0;
    p->relapse_block_s = 10.0;
    p->relapse_block_max_s = 160.0;
    p->relapse_forget_s = 60.0;
    p->prior_scaled = 0.6;
    p->learn_rate = 0.3;
    p->step_cost_s = 0.004;
}

void dynres_init(DynresController* c, const DynresParams* p, int floor_level, int ceiling, int level)
{
    std::memset(c, 0, sizeof *c);
    if (p)
        c->p = *p;
    else
        dynres_default_params(&c->p);
    c->ceiling = ceiling < 1 ? 1 : (ceiling > 32 ? 32 : ceiling);
    c->floor = floor_level < 1 ? 1 : (floor_level > c->ceiling ? c->ceiling : floor_level);
    c->level = clamp_level(c, level);
    c->f = c->p.prior_scaled;
    c->prev_load = -1;
    c->last_step_t = -1e9;
    c->last_down_t = -1e9;
    c->verify_last_fail = -1e9;
    c->verify_dur = c->p.verify_block_s;
    c->step_cost_s = c->p.step_cost_s;
    for (int i = 0; i < DYNRES_LEVELS; ++i) {
        c->up_reached_t[i] = -1e9;
        c->relapse_dur[i] = c->p.relapse_block_s;
    }
    c->last_reason = "start";
}

int dynres_sample(DynresController* c, double now_s, const DynresSample* s)
{
    if (c->forced || !s || s->period_s <= 0)
        return c->level;
    if (s->held || now_s < c->hold_until) {
        if (s->held || c->win_n > 0)
            discard(c);
        return c->level;
    }
    if (s->wall_s > s->period_s * c->p.gap_factor) {
        dynres_hold(c, now_s, c->p.gap_hold_s);
        decide(c, now_s, "gap");
        return c->level;
    }
    const double work = s->work_s > 0 ? s->work_s : 0;
    if (c->up_ready && s->period_s - work >= c->step_cost_s && c->level < c->ceiling) {
        step_up(c, now_s, c->last_load, "headroom");
        return c->level;
    }
    c->win_period += s->period_s;
    c->win_work += work;
    c->win_wall += s->wall_s;
    ++c->win_n;
    if (s->wall_s > s->period_s * c->p.late_factor)
        ++c->win_late;
    if (c->win_period >= c->p.window_s - 1e-9)
        return close_window(c, now_s);
    return c->level;
}

void dynres_hold(DynresController* c, double now_s, double tail_s)
{
    const double until = now_s + (tail_s > 0 ? tail_s : 0);
    if (until > c->hold_until)
        c->hold_until = until;
    discard(c);
}

int dynres_force(DynresController* c, int level)
{
    if (level > 0) {
        c->level = clamp_level(c, level);
        c->forced = c->level;
        c->undo_level = 0;
        c->last_reason = "forced";
    } else {
        c->forced = 0;
        c->last_reason = "force released";
    }
    discard(c);
    return c->level;
}

void dynres_note_step_cost(DynresController* c, double seconds)
{
    if (seconds > 0)
        c->step_cost_s += 0.3 * (seconds - c->step_cost_s);
}

double dynres_up_blocked_s(const DynresController* c, int level, double now_s)
{
    if (level < 0 || level >= DYNRES_LEVELS)
        return 0;
    const double left = c->up_block_until[level] - now_s;
    return left > 0 ? left : 0;
}

double dynres_predict(const DynresController* c, double load, int from, int to)
{
    return dynres_predict_with(c->f, load, from, to);
}

}  // extern "C"
