#pragma once
// Stereo shed policy: before each stereo pair attempt, whether to skip it
// and keep the last pair. A smoothed pair time over the budget sheds, but
// never for more than a streak of attempts or of milliseconds; then one
// pair goes through as a probe, whose own time decides whether shedding
// goes on. Main thread only; times are the caller's monotonic ms.
#include <cstdint>

extern "C" {

struct StereoShedPolicy {
    int enabled;
    double budget_ms;
    double probe_ms;
    uint32_t max_streak;
    double hysteresis;
    double avg_ms;
    int shedding;
    int probing;
    uint32_t streak;
    uint64_t streak_start_ms;
    uint64_t last_pair_ms;
    int have_pair;
    uint64_t pairs_seen;
    uint64_t shed_total;
};

void stereo_shed_policy_init(StereoShedPolicy* p);
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p);
void stereo_shed_policy_set_budget(StereoShedPolicy* p, double budget_ms);
void stereo_shed_policy_reset(StereoShedPolicy* p);
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy* p, double pair_ms, uint64_t now_ms, int ok);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p);
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy* p);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms);
}
