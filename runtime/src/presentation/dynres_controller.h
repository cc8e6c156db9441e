#pragma once
// The present-bound dynamic-resolution controller: per host frame the guest
// period, the wall time and the work time; windows of summed periods judge
// the load, predict it at another level from a learned fraction f of the
// load that scales with the pixel area, verify each step by the two windows
// after it, undo a down step that did not help and block further down steps
// (doubling), and block up steps to a level left soon after reaching it.
// Plain records owned by the caller: no locks, no allocation.
#include <cstdint>

enum { DYNRES_LEVELS = 33 };  // per-level arrays, indexed by level 0..32

struct DynresParams {
    double window_s;
    double late_factor;
    double gap_factor;
    double gap_hold_s;
    double down_load;
    int down_late;
    double down_load_sustained;
    double target_load;
    double cooldown_down_s;
    int burst_late;
    double verify_fraction;
    double verify_undo_s;
    double verify_block_s;
    double verify_block_max_s;
    double verify_forget_s;
    double up_load;
    double up_after_s;
    double cooldown_up_after_up_s;
    double cooldown_up_after_down_s;
    double relapse_s;
    double relapse_block_s;
    double relapse_block_max_s;
    double relapse_forget_s;
    double prior_scaled;
    double learn_rate;
    double step_cost_s;
};

struct DynresController {
    DynresParams p;
    int floor, ceiling, level, forced;
    double f;
    double win_period, win_work, win_wall;
    int win_n, win_late;
    double last_load, last_vblank_hz;
    int last_late, last_valid;
    double prev_load;
    double hold_until;
    double up_streak_s;
    int up_ready;
    double last_step_t, last_down_t;
    int last_step_up;
    double up_reached_t[DYNRES_LEVELS];
    double up_block_until[DYNRES_LEVELS];
    double relapse_dur[DYNRES_LEVELS];
    double down_block_until, verify_dur, verify_last_fail;
    int post_active, post_from, post_to, post_windows, post_down;
    double post_load_before, post_pred;
    int undo_level;
    double undo_at;
    double step_cost_s;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* last_reason;
    double last_decision_t;
};

struct DynresSample {
    double period_s;
    double wall_s;
    double work_s;
    int held;
};

extern "C" {
void dynres_default_params(DynresParams* p);
void dynres_init(DynresController* c, const DynresParams* p, int floor_level, int ceiling, int level);
int dynres_sample(DynresController* c, double now_s, const DynresSample* s);
void dynres_hold(DynresController* c, double now_s, double tail_s);
int dynres_force(DynresController* c, int level);
void dynres_note_step_cost(DynresController* c, double seconds);
double dynres_up_blocked_s(const DynresController* c, int level, double now_s);
double dynres_predict(const DynresController* c, double load, int from, int to);

// Shared with the render-thread controller: the load at `to` predicted from
// the load at `from`, and f moved toward what a verified step showed.
double dynres_predict_with(double f, double load, int from, int to);
double dynres_learn(double f, double learn_rate, double before, double after, int from, int to);
}
