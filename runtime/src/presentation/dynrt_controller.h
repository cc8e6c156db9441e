#pragma once
// The render-thread dynamic-resolution controller: the level model,
// prediction, learning, step verification and relapse blocks of the
// present-bound controller, judged instead by the render thread's cost per
// completed frame and by back-pressure (the main thread waiting on a full
// command queue). Windows where the guest, not rendering, is slow make no
// down step; two failed verifications (a strike, then an undo) block down
// steps; up steps happen at window close; after a scene reset a descent
// phase may jump several levels by pure area scaling.
// Plain records owned by the caller: no locks, no allocation.
#include <cstdint>

#include "presentation/dynres_controller.h"

struct DynrtParams {
    double window_s;
    double margin;
    int down_windows;
    double strong_load;
    double bp_strong;
    double bp_weak;
    double guest_slow;
    double guest_slack;
    double up_load;
    double up_after_s;
    double up_cooldown_s;
    double verify_fraction;
    double verify_block_s;
    double verify_block_max_s;
    double verify_forget_s;
    double strike_s;
    double relapse_s;
    double relapse_block_s;
    double relapse_block_max_s;
    double relapse_forget_s;
    double prior_scaled;
    double learn_rate;
    double gap_factor;
    double gap_hold_s;
    double min_coverage;
    double descent_s;
    double descent_load;
};

struct DynrtController {
    DynrtParams p;
    int floor, ceiling, level, forced;
    double f;
    double win_period, win_wall, win_cost, win_bp, win_generated_cost;
    int win_n, win_frames;
    double last_load, last_bp_share, last_hz, last_real_load;
    int last_valid, last_guest_bound, last_over;
    int over_streak;
    double hold_until;
    double up_streak_s;
    double last_step_t, last_down_t;
    double up_reached_t[DYNRES_LEVELS];
    double up_block_until[DYNRES_LEVELS];
    double relapse_dur[DYNRES_LEVELS];
    double down_block_until, verify_dur, verify_last_fail;
    int post_active, post_from, post_to, post_windows, post_down;
    double post_load_before, post_pred, post_bp_before;
    int verify_strikes, strike_from;
    double strike_t;
    int descent_armed, descent_stepped;
    double descent_until;
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char* last_reason;
    double last_decision_t;
};

struct DynrtSample {
    double period_s;
    double wall_s;
    int frames;
    double cost_s;
    double bp_s;
    int held;
    double generated_cost_s;
};

extern "C" {
void dynrt_default_params(DynrtParams* p);
void dynrt_init(DynrtController* c, const DynrtParams* p, int floor_level, int ceiling, int level);
int dynrt_sample(DynrtController* c, double now_s, const DynrtSample* s);
void dynrt_hold(DynrtController* c, double now_s, double tail_s);
int dynrt_force(DynrtController* c, int level);
double dynrt_up_blocked_s(const DynrtController* c, int level, double now_s);
double dynrt_predict(const DynrtController* c, double load, int from, int to);
void dynrt_arm_descent(DynrtController* c);
int dynrt_descent_target(const DynrtController* c, double load, int level);
}
