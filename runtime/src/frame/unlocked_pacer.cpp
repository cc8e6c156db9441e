// The unlocked pacer. Each guest period P ends at the pacer's deadline D,
// so it began at D - P. When the display holds m refresh intervals per
// guest period and the chosen divisor g leaves k = m / g presents, the
// period gets k - 1 extra presents at D - P + P * j / k, each prepared
// ahead by the render estimate. An extra is given up when its lead is
// already past (missed), when preparing it would make the real frame late,
// when the guest's geometry moved on under a generated frame, when the
// geometry fence fails or nothing was prepared (refused); the period's
// final wait for D always follows. The estimates rise at once to a slower
// measurement and decay by an eighth toward faster ones.
//
// The divisor comes from the stateless pick over the ring of the last 64
// period costs (busy time plus both estimates), or with the hold switch
// from the hysteresis controller over a linear list of the same costs,
// which then also costs periods that began already late.
//
// Every precondition (Vulkan active, its presentation path, a known
// refresh, a started pacer) missing means the plain pacer wait.
#include "frame/unlocked_pacer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/present_cadence.h"
#include "frame/runtime_perf.h"
#include "host_sdl.h"
#include "psx_host_time.h"

namespace {

// Holds the on switch, the divisor and the ring of costs behind the stateless pick. The counters
// from extras to active_periods and div_changes cover one report window; the estimates and
// last_own run on across windows.
struct UnlockedState {
    int env_read;
    int on;
    int forced_div;
    int div;
    double cost[64];
    int cost_n;
    int cost_head;
    double est_render_ms;
    double est_present_ms;
    uint64_t extras, missed, refused, rerender, periods, active_periods;
    uint64_t win_start_ms;
    int div_changes;
    // Version of the last frame prepared in here, kept so run_extras does not take its own output
    // for new guest geometry.
    uint64_t last_own;
};

struct Unlocked2State {
    int env_read;
    int hold;
    int fence;
    PaceHold ph;
    double lin[64];
    int lin_n;
    uint64_t overrun_periods, fence_waited, fence_timeouts, rerender_fail, alias_skipped;
    double fence_wait_max_ms;
};

UnlockedState s_ul;
Unlocked2State s_ul2;
const UnlockedPacerVk* s_vk;
uint64_t s_t0_ms;
bool s_win_started;
bool s_on_live;

// Set, not empty and not exactly "0".
int env_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] && std::strcmp(v, "0") != 0 ? 1 : 0;
}

// A missing table, a missing entry and an answer of 0 all count as inactive. True also means s_vk
// is not null, which unlocked_pacer_wait relies on when it reads other entries.
bool vk_active() { return s_vk && s_vk->active && s_vk->active(); }

bool vk_presentation_available()
{
    return s_vk && s_vk->presentation_available && s_vk->presentation_available();
}

uint64_t counter() { return host_sdl_performance_counter(); }

// An estimate of 4 ms meeting a 6 ms sample becomes 6, while 8 ms meeting 4 ms becomes (56 + 4) /
// 8 = 7.5. Estimating too low would start an extra too late for its slot, so slow samples count in
// full.
double smooth(double est, double ms) { return ms > est ? ms : (7.0 * est + ms) / 8.0; }

void set_div(int g)
{
    if (g != s_ul.div)
        ++s_ul.div_changes;
    s_ul.div = g;
}

// A forced divisor wins over both controllers and is capped at m, so 6 forced with m at 4 gives 4.
// The hold reads the list kept oldest first, the pick reads the ring as stored.
int choose_divisor(double refresh, double guest_hz, int m)
{
    if (s_ul.forced_div > 0)
        return std::min(s_ul.forced_div, m);
    if (s_ul2.hold)
        return pace_hold_step(&s_ul2.ph, refresh, guest_hz, s_ul2.lin, s_ul2.lin_n);
    return pace_pick_divisor(refresh, guest_hz, s_ul.cost, s_ul.cost_n, s_ul.div);
}

uint64_t plain_wait() { return frame_pacer_wait(&s_frame_pacer, g_frame_period_ms); }

// The extras of one period (k >= 2).
void run_extras(uint64_t prev, uint64_t D, uint64_t P, int k, uint64_t freq)
{
    const UnlockedPacerVk& vk = *s_vk;
    const int last_gen = vk.last_present_generated ? vk.last_present_generated() : 0;
    // Without a generated last present the fractions run from 0 toward the 0.5 of the re-rendered
    // real frame; after one they go on from 0.5 toward 1. With k = 2 the single extra is prepared
    // at 0.25 or 0.75.
    const double base = last_gen ? 0.5 : 0.0;
    const uint64_t tol = freq / 2000;
    const uint64_t last_version = vk.last_generated_version ? vk.last_generated_version() : 0;
    uint64_t own = last_gen || !vk.geometry_output ? 0 : vk.geometry_output();
    // A version made by the renderer or by an earlier call in here is not a new guest frame. With
    // own at 0 and no generated last present, the period gets no extras.
    if (own == last_version || own == s_ul.last_own)
        own = 0;
    uint64_t mine = last_gen ? last_version : 0;
    bool any = false;
    ++s_ul.active_periods;

    if (last_gen || own) {
        for (int j = 1; j < k; ++j) {
            // Multiplying before dividing keeps the precision: with P at 100000 ticks and k = 4
            // the extras fall 25000, 50000 and 75000 ticks after prev.
            const uint64_t t = prev + P * (uint64_t)j / (uint64_t)k;
            const auto lead = (uint64_t)(s_ul.est_render_ms * (double)freq / 1000.0);
            const auto pres = (uint64_t)(s_ul.est_present_ms * (double)freq / 1000.0);
            const uint64_t now = counter();
            // Later slots may still be in reach, so the loop goes on after a miss. With a 2 ms
            // lead, half a millisecond of tolerance and a slot at 5 ms, starting is allowed up to
            // 3.5 ms.
            if (now + lead > t + tol) {
                ++s_ul.missed;
                unlocked2_age();
                continue;
            }
            // With a 2 ms lead, a 1 ms present and the tolerance, the slot must lie more than 3.5
            // ms before D. After a generated last present own is 0, no re-render follows, and the
            // test is left out.
            if (!last_gen && t + pres + lead + tol >= D) {
                // Preparing this one would make the real frame late.
                ++s_ul.missed;
                unlocked2_age();
                break;
            }
            if (last_gen && vk.geometry_output && vk.geometry_output() != mine) {
                ++s_ul.refused;
                break;
            }
            // Comparing first keeps the unsigned subtraction from wrapping when the lead is longer
            // than t.
            frame_pacer_wait_until(t > lead ? t - lead : 0, g_frame_period_ms);
            if (!unlocked2_fence()) {
                ++s_ul.refused;
                break;
            }
            const uint64_t r0 = counter();
            const uint64_t v = vk.prepare ? vk.prepare(base + 0.5 * j / k) : 0;
            s_ul.est_render_ms = smooth(s_ul.est_render_ms, ul_ms(counter() - r0, freq));
            if (v == 0) {
                ++s_ul.refused;
                break;
            }
            mine = s_ul.last_own = v;
            frame_pacer_wait_until(t, g_frame_period_ms);
            const uint64_t p0 = counter();
            if (vk.set_present_target)
                vk.set_present_target(t);
            // A present that answers 0 is not counted as an extra, yet its time still enters the
            // estimate and the loop goes on.
            if (vk.present_geometry_extra && vk.present_geometry_extra(mine) != 0) {
                ++s_ul.extras;
                any = true;
            }
            s_ul.est_present_ms = smooth(s_ul.est_present_ms, ul_ms(counter() - p0, freq));
        }
    }
    // own is non-zero only without a generated last present, where mine began at 0, so both being
    // set means at least one frame was prepared above.
    if (own && mine) {
        // The real frame is re-rendered at the midpoint, and the guest's
        // own geometry stands for it.
        const uint64_t v = unlocked2_fence() && vk.prepare ? vk.prepare(0.5) : 0;
        if (v) {
            ++s_ul.rerender;
            mine = s_ul.last_own = v;
        } else {
            ++s_ul2.rerender_fail;
        }
        // With the fence switch off, a failed re-render still aliases own to the last extra
        // prepared; with it on, the alias is dropped.
        if (v || !s_ul2.fence) {
            if (vk.geometry_alias)
                vk.geometry_alias(own, mine);
        } else {
            ++s_ul2.alias_skipped;
        }
    }
    if (s_ul2.fence && (mine || any))
        unlocked2_fence();
}

}  // namespace

extern "C" {

// Only the pointer is kept, so the table has to outlive its registration.
void unlocked_pacer_set_vk(const UnlockedPacerVk* vk) { s_vk = vk; }

double ul_ms(uint64_t ticks, uint64_t freq) { return freq ? (double)ticks * 1000.0 / (double)freq : 0.0; }

void unlocked_read_env(void)
{
    if (s_ul.env_read)
        return;
    s_ul.env_read = 1;
    s_t0_ms = psx_host_mono_ms();
    // A live switch that came before the first wait stands.
    if (!s_on_live)
        s_ul.on = env_on("PSX_X_VK_UNLOCKED");
    const char* d = std::getenv("PSX_X_VK_UNLOCKED_DIV");
    s_ul.forced_div = d ? std::max(0, std::atoi(d)) : 0;
    std::fprintf(stderr, "[x] PSX_X_VK_UNLOCKED=%s (divisor %s%d)\n", s_ul.on ? "ON" : "OFF",
                 s_ul.forced_div ? "forced " : "auto", s_ul.forced_div);
    std::fflush(stderr);
}

void unlocked2_read_env(void)
{
    if (s_ul2.env_read)
        return;
    s_ul2.env_read = 1;
    s_ul2.hold = env_on("PSX_X_VK_UNLOCKED_HOLD");
    s_ul2.fence = env_on("PSX_X_VK_UNLOCKED_FENCE");
    pace_hold_reset(&s_ul2.ph);
    std::fprintf(stderr,
                 "[x] PSX_X_VK_UNLOCKED_HOLD=%s (divisor hold: every period costed, up after %d fits, back-off "
                 "%d..%d)\n",
                 s_ul2.hold ? "ON" : "OFF", PACE_HOLD_STREAK, PACE_HOLD_BACKOFF_MIN, PACE_HOLD_BACKOFF_MAX);
    std::fprintf(stderr, "[x] PSX_X_VK_UNLOCKED_FENCE=%s (wait for geometry fence before unlocked samples)\n",
                 s_ul2.fence ? "ON" : "OFF");
    std::fflush(stderr);
}

void unlocked_pacer_set_on(int on)
{
    s_on_live = true;
    s_ul.on = on ? 1 : 0;
    // Costs gathered before the switch would steer the new choice, so both histories and the
    // hold's state go; the render and present estimates stay.
    s_ul.div = 0;
    s_ul.cost_n = s_ul.cost_head = 0;
    pace_hold_reset(&s_ul2.ph);
    s_ul2.lin_n = 0;
}

void unlocked2_cost(double ms)
{
    if (s_ul2.lin_n == 64) {
        std::memmove(s_ul2.lin, s_ul2.lin + 1, 63 * sizeof(double));
        s_ul2.lin[63] = ms;
    } else {
        s_ul2.lin[s_ul2.lin_n++] = ms;
    }
}

// Runs when an extra is missed. Nothing is measured then, so without this decay one slow sample
// could go on ruling extras out. The floors of 0.5 and 0.2 ms also raise estimates that lie below
// them.
void unlocked2_age(void)
{
    if (!s_ul2.hold && !s_ul2.fence)
        return;
    s_ul.est_render_ms = std::max(0.5, 7.0 * s_ul.est_render_ms / 8.0);
    s_ul.est_present_ms = std::max(0.2, 7.0 * s_ul.est_present_ms / 8.0);
}

int unlocked2_fence(void)
{
    if (!s_ul2.fence)
        return 1;
    // With the fence switch on, having no way to wait counts as a timeout and a failure, so
    // run_extras prepares nothing.
    if (!s_vk || !s_vk->geometry_wait) {
        ++s_ul2.fence_timeouts;
        return 0;
    }
    const uint64_t freq = host_sdl_performance_frequency();
    const uint64_t t0 = counter();
    const int r = s_vk->geometry_wait(8000000);
    if (r == 2) {
        ++s_ul2.fence_waited;
        s_ul2.fence_wait_max_ms = std::max(s_ul2.fence_wait_max_ms, ul_ms(counter() - t0, freq));
    } else if (r == 0) {
        ++s_ul2.fence_timeouts;
    }
    return r != 0;
}

void unlocked_report(void)
{
    if (!g_runtime_perf.enabled)
        return;
    const uint64_t now = psx_host_mono_ms();
    // The first call only opens the window, so a report never covers less than five seconds.
    if (!s_win_started) {
        s_win_started = true;
        s_ul.win_start_ms = now;
        return;
    }
    if (now < s_ul.win_start_ms + 5000)
        return;
    double sorted[64];
    const int n = s_ul.cost_n;
    std::copy(s_ul.cost, s_ul.cost + n, sorted);
    std::sort(sorted, sorted + n);
    const double p50 = n ? sorted[n / 2] : 0.0;
    // With 64 costs p50 is entry 32 and p90 entry 57 of the sorted copy; an empty ring reports 0
    // for both.
    const double p90 = n ? sorted[std::min(n * 9 / 10, n - 1)] : 0.0;
    const double t = (double)(now - s_t0_ms) / 1000.0;
    std::fprintf(stderr,
                 "[unlocked] t=%.1fs div=%d periods=%llu active=%llu extras=%llu missed=%llu refused=%llu "
                 "rerender=%llu div_changes=%d cost p50/p90=%.2f/%.2fms est render/present=%.2f/%.2fms\n",
                 t, s_ul.div, (unsigned long long)s_ul.periods, (unsigned long long)s_ul.active_periods,
                 (unsigned long long)s_ul.extras, (unsigned long long)s_ul.missed, (unsigned long long)s_ul.refused,
                 (unsigned long long)s_ul.rerender, s_ul.div_changes, p50, p90, s_ul.est_render_ms,
                 s_ul.est_present_ms);
    if (s_ul2.hold || s_ul2.fence) {
        std::fprintf(stderr,
                     "[unlocked2] t=%.1fs hold=%d fence=%d overrun_periods=%llu downs=%d ups=%d cooldown=%u "
                     "fence_waited=%llu wait_max=%.2fms timeouts=%llu rerender_fail=%llu alias_skipped=%llu\n",
                     t, s_ul2.hold, s_ul2.fence, (unsigned long long)s_ul2.overrun_periods, s_ul2.ph.downs,
                     s_ul2.ph.ups, s_ul2.ph.cooldown, (unsigned long long)s_ul2.fence_waited,
                     s_ul2.fence_wait_max_ms, (unsigned long long)s_ul2.fence_timeouts,
                     (unsigned long long)s_ul2.rerender_fail, (unsigned long long)s_ul2.alias_skipped);
        s_ul2.overrun_periods = s_ul2.fence_waited = s_ul2.fence_timeouts = 0;
        s_ul2.rerender_fail = s_ul2.alias_skipped = 0;
        s_ul2.fence_wait_max_ms = 0.0;
    }
    std::fflush(stderr);
    s_ul.extras = s_ul.missed = s_ul.refused = s_ul.rerender = s_ul.periods = s_ul.active_periods = 0;
    s_ul.div_changes = 0;
    s_ul.win_start_ms = now;
}

uint64_t unlocked_pacer_wait(void)
{
    const uint64_t entry = counter();
    unlocked_read_env();
    unlocked2_read_env();
    const bool vk = vk_active();
    if (vk && s_vk->set_refresh_hz)
        s_vk->set_refresh_hz(g_host_refresh_hz);
    const uint64_t freq = host_sdl_performance_frequency();
    const uint64_t D = s_frame_pacer.next_deadline;
    const uint64_t P = g_frame_period_ms > 0 ? (uint64_t)((double)freq * g_frame_period_ms / 1000.0) : 0;
    if (vk && s_vk->note_guest_deadline)
        s_vk->note_guest_deadline(D, P);
    if (vk && s_vk->ut_active && s_vk->ut_active())
        return plain_wait();

    const uint64_t now = counter();
    const double refresh = g_host_refresh_hz;
    const double guest_hz = g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0;
    const bool ready = vk && D && P && refresh > 0 && vk_presentation_available();

    if (s_ul2.hold && s_ul.on && ready && now >= D) {
        // A period that began late is costed too, so the hold sees it.
        ++s_ul2.overrun_periods;
        const uint64_t start = D > P ? D - P : 0;
        unlocked2_cost(ul_ms(now - start, freq) + s_ul.est_render_ms + s_ul.est_present_ms);
        // This only moves the hold's state and the divisor on; now is not before D, so the plain
        // wait below ends the period without extras.
        const int m = pace_max_divisor(refresh, guest_hz);
        set_div(s_ul.forced_div > 0 ? std::min(s_ul.forced_div, m)
                                    : pace_hold_step(&s_ul2.ph, refresh, guest_hz, s_ul2.lin, s_ul2.lin_n));
    }
    if (!s_ul.on || !ready || now >= D)
        return plain_wait();

    ++s_ul.periods;
    const uint64_t prev = D > P ? D - P : 0;
    // busy is the part of the period already used. If the period began at 100 ms and now is 106
    // ms, estimates of 2 and 1 ms make the cost 9 ms.
    const double busy = now > prev ? ul_ms(now - prev, freq) : 0.0;
    const double cost = busy + s_ul.est_render_ms + s_ul.est_present_ms;
    s_ul.cost[s_ul.cost_head] = cost;
    s_ul.cost_head = (s_ul.cost_head + 1) % 64;
    if (s_ul.cost_n < 64)
        ++s_ul.cost_n;
    const int m = pace_max_divisor(refresh, guest_hz);
    if (s_ul2.hold)
        unlocked2_cost(cost);
    set_div(choose_divisor(refresh, guest_hz, m));
    // Integer division rounds k down: m = 4 with divisor 3 gives 1 and no extras, with divisor 2
    // it gives 2 and one extra. The inner max avoids dividing by zero.
    const int k = std::max(1, m / std::max(1, s_ul.div));
    if (k >= 2)
        run_extras(prev, D, P, k, freq);
    unlocked_report();
    // The return value is dropped because the ticks since entry, extras included, are what the
    // caller gets.
    plain_wait();
    return counter() - entry;
}

void unlocked_pacer_counts(UnlockedPacerCounts* out)
{
    if (!out)
        return;
    *out = UnlockedPacerCounts{};
    out->on = s_ul.on;
    out->forced_div = s_ul.forced_div;
    out->div = s_ul.div;
    out->hold = s_ul2.hold;
    out->fence = s_ul2.fence;
    out->cost_n = s_ul.cost_n;
    out->est_render_ms = s_ul.est_render_ms;
    out->est_present_ms = s_ul.est_present_ms;
    out->extras = s_ul.extras;
    out->missed = s_ul.missed;
    out->refused = s_ul.refused;
    out->rerender = s_ul.rerender;
    out->periods = s_ul.periods;
    out->active_periods = s_ul.active_periods;
    out->overrun_periods = s_ul2.overrun_periods;
    out->fence_waited = s_ul2.fence_waited;
    out->fence_timeouts = s_ul2.fence_timeouts;
    out->rerender_fail = s_ul2.rerender_fail;
    out->alias_skipped = s_ul2.alias_skipped;
    out->div_changes = s_ul.div_changes;
    out->lin_n = s_ul2.lin_n;
    out->ph = s_ul2.ph;
}

// The registered table stays. The cleared env_read flags make the next wait read the environment
// again.
void unlocked_pacer_forget(void)
{
    s_ul = UnlockedState{};
    s_ul2 = Unlocked2State{};
    s_win_started = false;
    s_on_live = false;
}
}
