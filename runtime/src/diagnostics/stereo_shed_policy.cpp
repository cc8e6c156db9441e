// Stereo shed policy: the decision, the pair report and the settings.
#include "diagnostics/stereo_shed_policy.h"

#include <cstdlib>
#include <cstring>

namespace {

// Decimal setting: not a number or below lo gives lo, above hi gives hi.
double clamp_decimal(const char* text, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

}  // namespace

extern "C" {

void stereo_shed_policy_init(StereoShedPolicy* p)
{
    if (!p)
        return;
    std::memset(p, 0, sizeof *p);
    p->enabled = 1;
    p->probe_ms = 250.0;
    p->max_streak = 8;
    p->hysteresis = 0.9;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy* p)
{
    if (!p)
        return;
    if (const char* v = std::getenv("PSX_STEREO_SHED"))
        p->enabled = v[0] && v[0] != '0';
    if (const char* v = std::getenv("PSX_STEREO_SHED_PROBE_MS"))
        p->probe_ms = clamp_decimal(v, 10.0, 5000.0);
    if (const char* v = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) {
        const long long n = std::strtoll(v, nullptr, 0);
        p->max_streak = n <= 0 ? 1 : n > 240 ? 240 : (uint32_t)n;
    }
    if (const char* v = std::getenv("PSX_STEREO_SHED_HYSTERESIS"))
        p->hysteresis = clamp_decimal(v, 0.5, 1.0);
}

void stereo_shed_policy_set_budget(StereoShedPolicy* p, double budget_ms)
{
    if (p)
        p->budget_ms = budget_ms > 0 ? budget_ms : 0;
}

void stereo_shed_policy_reset(StereoShedPolicy* p)
{
    if (!p)
        return;
    p->avg_ms = 0;
    p->shedding = 0;
    p->probing = 0;
    p->streak = 0;
    p->streak_start_ms = 0;
    p->pairs_seen = 0;
}

int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms)
{
    if (!p || !p->enabled)
        return 0;
    if (p->avg_ms > p->budget_ms) {
        if (!p->shedding) {
            p->shedding = 1;
            p->streak = 0;
            p->streak_start_ms = now_ms;
        }
    } else if (p->avg_ms < p->budget_ms * p->hysteresis) {
        p->shedding = 0;
        p->streak = 0;
    }
    if (!p->shedding)
        return 0;
    const uint64_t elapsed = now_ms >= p->streak_start_ms ? now_ms - p->streak_start_ms : 0;
    if (p->streak < p->max_streak && elapsed < (uint64_t)p->probe_ms) {
        ++p->streak;
        ++p->shed_total;
        return 1;
    }
    p->probing = 1;
    p->streak = 0;
    p->streak_start_ms = now_ms;
    return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy* p, double pair_ms, uint64_t now_ms, int ok)
{
    if (!p)
        return;
    if (pair_ms < 0)
        pair_ms = 0;
    if (p->probing) {
        p->probing = 0;
        p->avg_ms = pair_ms;
        if (pair_ms <= p->budget_ms) {
            p->shedding = 0;
            p->streak = 0;
        }
    } else if (p->pairs_seen == 0) {
        p->avg_ms = pair_ms;
    } else {
        p->avg_ms = 0.9 * p->avg_ms + 0.1 * pair_ms;
    }
    ++p->pairs_seen;
    if (ok) {
        p->last_pair_ms = now_ms;
        p->have_pair = 1;
    }
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p) { return p ? p->streak : 0; }

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms)
{
    if (!p || !p->shedding || now_ms < p->streak_start_ms)
        return 0;
    const uint64_t d = now_ms - p->streak_start_ms;
    return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)d;
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* p) { return p ? p->avg_ms : 0; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms)
{
    if (!p || !p->have_pair || now_ms < p->last_pair_ms)
        return 0;
    return now_ms - p->last_pair_ms;
}
}
