// The sampler thread's scheduling: pairs, the time grid, bursts, slot
// service, the main thread's cover and veto decisions, and the "[ut]"
// report.
//
// A pair's seq, d0 and period are written before its status, veto and
// crop_ok are reset and before the newest sequence number is published;
// readers check that the pair's seq still matches. The crop is written
// before crop_ok is set and read only after it was seen set.
#include "vk/vk_sampler_thread.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "gl/gl_display_rate.h"
#include "host_sdl.h"
#include "psx_host_time.h"
#include "vk/vk_geometry.h"
#include "vk/vk_internal.h"
#include "vk/vk_osd.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_sampler.h"

namespace vkr {

namespace {

// The main thread fills an entry and the sampler thread renders from it. status is 0 while the
// burst has no result yet, 1 once a sample exists and -1 when the burst gave none. veto set to 1
// keeps the pair's samples from being presented. Sequence n lives at index n % 8, so pair 9
// overwrites pair 1 and a late reader of pair 1 finds a seq that no longer matches.
struct UtPair {
    std::atomic<uint64_t> seq{0}, d0{0}, period{0};
    std::atomic<int> status{0}, veto{0}, crop_ok{0};
    int crop[4];
    int linear, force43;
};

// A sample carries the guest deadline and period its picture was drawn
// for, so that what is presented and dumped with it is what was drawn.
struct UtSlot {
    uint64_t tau, pair_seq, d0, period;
    int img;
};

UtPair s_ut_pairs[8];
std::atomic<uint64_t> s_ut_seq{0};
// The queue is kept in rising tau order with the next sample to present at index 0. The sampler
// thread alone touches it, so it has no lock.
UtSlot s_ut_slot[64];
int s_ut_nslot;
UtGrid s_grid;
uint64_t s_ut_last_target;
// The newest guest deadline and period noted; zero in either means that no pair can be made yet.
std::atomic<uint64_t> s_ut_gd{0}, s_ut_gp{0};
// The refresh rate and the renderer scale as the main thread knew them at
// the newest pair.
std::atomic<double> s_ut_refresh{0};
std::atomic<int> s_ut_scale{0};

// Held by the main thread from snapshot begin to snapshot end and by the sampler thread around
// each prepare, so a sample is never prepared from a half-taken snapshot. It also guards
// s_ut_blocked.
std::mutex s_ut_pmx;
std::recursive_mutex s_ut_scmx;
int s_ut_blocked;
std::thread s_ut_thread;
std::atomic<int> s_ut_running{0}, s_ut_quit{0};
// The ring image the running prepare draws into, -1 outside of one.
int s_ut_cur_img = -1;
thread_local int t_ut_sampler;

std::atomic<const UtGpu*> s_gpu{nullptr};
std::atomic<int (*)(int, int, int, int, int*)> s_crop_src{nullptr};

// Sampler-side statistics, and their copy for other threads.
UtStats st;
std::mutex s_st_mx;
UtStats s_st_pub;
uint32_t st_acq_fail, st_fr_busy;
double st_sample_max_ms, st_burst_sum_ms, st_burst_max_ms;
// Main-thread side, taken and zeroed by the report.
std::atomic<uint32_t> st_pairs{0}, st_pair_stale{0}, st_e_skipped{0}, st_e_veto_osd{0}, st_e_veto_fail{0},
    st_e_veto_crop{0}, st_e_veto_other{0}, st_e_wait_max_us{0};

uint64_t now_ticks(void) { return host_sdl_performance_counter(); }
uint64_t freq(void) { return host_sdl_performance_frequency(); }
uint64_t ut_ms_ticks(double ms) { return (uint64_t)(ms * (double)freq() / 1000.0); }
double ut_ticks_ms(double t) { return t * 1000.0 / (double)freq(); }
uint64_t ut_lag_ticks(void) { return ut_ms_ticks(dp_lag_ms_shared()); }

// Sequence 0 means "no pair yet". Null is also the answer for a pair whose entry has since been
// reused, so callers treat it as gone.
UtPair* ut_pair_seq(uint64_t seq)
{
    if (!seq)
        return nullptr;
    UtPair* p = &s_ut_pairs[seq % 8];
    return p->seq.load(std::memory_order_acquire) == seq ? p : nullptr;
}

// Searches from the newest pair back, so where two windows overlap the newer pair wins. A pair
// covers two periods from d0, shifted 1 ms early: with d0 at 100 ms and a period of 16 ms, D
// matches from 99 ms up to just below 131 ms.
UtPair* ut_pair_at(uint64_t D)
{
    const uint64_t slack = ut_ms_ticks(1);
    for (uint64_t s = s_ut_seq.load(std::memory_order_acquire), k = 0; s && k < 8; --s, ++k) {
        UtPair* p = ut_pair_seq(s);
        if (!p)
            continue;
        const uint64_t d0 = p->d0.load(std::memory_order_relaxed), per = p->period.load(std::memory_order_relaxed);
        if (d0 <= D + slack && D + slack < d0 + 2 * per)
            return p;
    }
    return nullptr;
}

// Returns the slot's image to the ring and closes the gap, which keeps the order. An img of -1
// marks an image that went with its ring and must not be freed.
void slot_pop(int i)
{
    const UtGpu* g = s_gpu.load(std::memory_order_acquire);
    if (s_ut_slot[i].img >= 0 && g)
        g->img_free(s_ut_slot[i].img);
    for (int k = i + 1; k < s_ut_nslot; ++k)
        s_ut_slot[k - 1] = s_ut_slot[k];
    --s_ut_nslot;
}

int vblank_query(uint64_t* at, uint64_t* period) { return psx_host_vblank_info(at, period); }

UtGridIn grid_in(void)
{
    return UtGridIn{freq(), s_ut_refresh.load(), ut_cap_hz(), ut_div(), ut_dwm(), ut_lag_ticks(), vblank_query};
}

// Works through the queue from its head until the head is not due yet. A slot is shown at tau plus
// lag and is taken up one lead earlier: with tau 100 ms, lag 20 ms and lead 5 ms, that is from 115
// ms on. Each slot taken up is either presented or counted under one reason for dropping it, then
// popped.
void ut_service(void)
{
    const uint64_t lead = ut_ms_ticks(ut_lead_ms()), late = ut_ms_ticks(0.3), lag = ut_lag_ticks();
    while (s_ut_nslot > 0) {
        const UtSlot& sl = s_ut_slot[0];
        const uint64_t target = sl.tau + lag, now = now_ticks();
        if (now + lead < target)
            return;
        UtPair* p = ut_pair_seq(sl.pair_seq);
        if (!p || p->veto.load())
            ++st.vetoed;
        else if (!p->crop_ok.load(std::memory_order_acquire)) {
            // The decision may arrive until 0.3 ms before the target. Until then the head stays
            // queued and holds back the slots behind it.
            if (now + late < target)
                return;  // the main thread's cover decision is still to come
            ++st.nocrop;
        } else if (target < now + late)
            ++st.late;
        else if (target <= s_ut_last_target)
            ++st.order;
        else {
            const UtGpu* g = s_gpu.load(std::memory_order_acquire);
            const UtCrop c{p->crop[0], p->crop[1], p->crop[2], p->crop[3], p->linear, p->force43};
            if (g && g->present_slot(sl.img, c, sl.tau, target, sl.d0, sl.period, sl.pair_seq)) {
                // Histogram of the queue length, this slot included; the last bin collects 7 and
                // more.
                ++st.ahead[s_ut_nslot < 7 ? s_ut_nslot : 7];
                ++st.presented;
                s_ut_last_target = target;
                st.last_target = target;
            } else {
                ++st.present_fail;
            }
        }
        slot_pop(0);
        {
            std::lock_guard<std::mutex> lk(s_st_mx);
            s_st_pub = st;
        }
        const UtGpu* g = s_gpu.load(std::memory_order_acquire);
        if (g && g->after_service)
            g->after_service();
    }
}

// Renders the pair's samples on the grid over two guest periods from d0, and presents due slots
// between renders. It must leave status at 1 or -1 once the pair was found, because ut_e_cover
// waits on it.
void ut_burst(uint64_t seq)
{
    UtPair* p = ut_pair_seq(seq);
    if (!p)
        return;
    const uint64_t d0 = p->d0.load(), period = p->period.load(), span = 2 * period, t0 = now_ticks();
    ut_grid_update(&s_grid, t0, grid_in());
    const UtGpu* g = s_gpu.load(std::memory_order_acquire);
    const int res = g ? g->resources(ut_ring_size(s_grid.step, p->period.load())) : 0;
    // Also taken when no GPU table is installed, so g is not null below this point.
    if (!res) {
        p->status.exchange(-1);
        return;
    }
    if (res == 2) {
        // A new ring: the pending slots' images went with the old one.
        for (int i = 0; i < s_ut_nslot; ++i)
            s_ut_slot[i].img = -1;
        while (s_ut_nslot > 0)
            slot_pop(s_ut_nslot - 1);
    }
    // Older pairs' samples at or after d0 stay until this burst has a
    // picture of its own for their time: a callback may have nothing new
    // for part of the window (one that draws only its later half), and
    // then the older picture is the one to show.
    ++st.bursts;
    const uint64_t margin = ut_ms_ticks(0.5);
    const uint64_t step = s_grid.step ? s_grid.step : 1;
    int produced = 0;
    for (uint64_t tau = ut_slot_first(&s_grid, d0, freq()); tau < d0 + span; tau += step) {
        ut_service();
        // A newer pair ends this burst; the thread loop then starts the burst for the newest one.
        if (s_ut_seq.load() != seq) {
            ++st.aborted;
            break;
        }
        // A sample whose target is less than 0.5 ms away could not be shown in time, so its render
        // is saved and the next grid time is tried.
        if (now_ticks() + margin >= tau + ut_lag_ticks()) {
            ++st.late_render;
            continue;
        }
        if (s_ut_nslot >= 64) {
            ++st.ring_full;
            break;
        }
        const int img = g->img_alloc();
        if (img < 0) {
            ++st.ring_full;
            continue;
        }
        int ok = 0;
        const uint64_t tp = now_ticks();
        {
            std::lock_guard<std::mutex> lk(s_ut_pmx);
            // Checked again under the lock, since the main thread may have blocked sampling,
            // vetoed the pair or published a new one while this thread waited for it.
            if (s_ut_blocked || s_ut_seq.load() != seq || p->veto.load()) {
                ++st.fail_skip;
            } else {
                s_ut_cur_img = img;
                // The position within the two periods: 0 at d0, 0.5 one period later, always below
                // 1. The phase correction can put the first tau slightly before d0, which the test
                // turns into 0.
                const double alpha = tau > d0 ? (double)(tau - d0) / (double)span : 0.0;
                ok = psx_presentation_vk_prepare(alpha) != 0;
                s_ut_cur_img = -1;
                if (!ok)
                    ++st.fail_prep;
            }
        }
        const double ms = ut_ticks_ms((double)(now_ticks() - tp));
        if (ms > st_sample_max_ms)
            st_sample_max_ms = ms;
        if (ok) {
            ++st.samples;
            // Set at the first sample rather than at the end of the burst, so that a main thread
            // waiting in ut_e_cover goes on at once.
            if (!produced++)
                p->status.exchange(1);
            // The new picture replaces everything queued at or after its time, which also keeps
            // the queue sorted. With 100, 108 and 116 queued, a new sample at 108 removes 116 and
            // 108 and is appended after 100.
            while (s_ut_nslot > 0 && s_ut_slot[s_ut_nslot - 1].tau >= tau)
                slot_pop(s_ut_nslot - 1);
            s_ut_slot[s_ut_nslot++] = UtSlot{tau, seq, d0, period, img};
            s_grid.last_tau = tau;
        } else {
            // Nothing new for this time; the burst goes on to the next.
            g->img_free(img);
            ++st.sample_fail;
        }
    }
    if (!produced)
        p->status.exchange(-1);
    const double ms = ut_ticks_ms((double)(now_ticks() - t0));
    st_burst_sum_ms += ms;
    if (ms > st_burst_max_ms)
        st_burst_max_ms = ms;
}

// The thread's CPU time; the report's "Mcyc/s" counts it in nanoseconds,
// the cycles of a 1 GHz clock (Linux keeps no per-thread cycle count).
uint64_t thread_cpu_ns(void)
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

int s_rep_env = -1;
uint64_t s_rep_t0, s_rep_win, s_rep_cpu;

// The first call just opens the window; later calls print once 5 seconds have passed and then
// start a new one. The start time is stored as at least 1 because 0 stands for "not started".
void ut_report(void)
{
    if (s_rep_env == -1) {
        const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG");
        s_rep_env = v && v[0] == '1';
    }
    if (!s_rep_env)
        return;
    const uint64_t ms = (uint64_t)ut_ticks_ms((double)now_ticks());
    if (!s_rep_t0) {
        s_rep_t0 = s_rep_win = ms ? ms : 1;
        s_rep_cpu = thread_cpu_ns();
        return;
    }
    if (ms - s_rep_win < 5000)
        return;
    const double secs = (double)(ms - s_rep_win) / 1000.0;
    const uint64_t cpu = thread_cpu_ns();
    char line[1400];
    ut_report_line(line, sizeof line, (double)(ms - s_rep_t0) / 1000.0, secs, (double)(cpu - s_rep_cpu) / 1e6);
    std::fputs(line, stderr);
    std::fflush(stderr);
    st = UtStats{};
    // The last target is a state and not a count, so it survives the reset.
    st.last_target = s_ut_last_target;
    st_acq_fail = st_fr_busy = 0;
    st_sample_max_ms = st_burst_sum_ms = st_burst_max_ms = 0;
    s_grid.snaps = s_grid.dwm_bogus = s_grid.phase_n = 0;
    s_grid.phase_err_max_ms = s_grid.phase_err_sum_ms = 0;
    s_rep_win = ms;
    s_rep_cpu = cpu;
}

// Handles the newest sequence number and skips those published in between. With no new pair it
// services the queue, reports and sleeps.
void ut_thread_main(void)
{
    t_ut_sampler = 1;
    pthread_setname_np(pthread_self(), "psx-vk-sampler");
    uint64_t handled = 0;
    while (!s_ut_quit.load()) {
        const uint64_t seq = s_ut_seq.load();
        if (seq != handled) {
            ut_burst(seq);
            handled = seq;
            continue;
        }
        ut_service();
        ut_report();
        unsigned us = 500;
        if (s_ut_nslot > 0) {
            const uint64_t wake = s_ut_slot[0].tau + ut_lag_ticks() - ut_ms_ticks(ut_lead_ms()), now = now_ticks();
            if (wake <= now)
                continue;
            const double left = ut_ticks_ms((double)(wake - now)) * 1000.0;
            // The sleep ends when the head slot falls due, but lasts 500 microseconds at most so
            // that a new pair is noticed soon. Waits under 100 microseconds are spun through.
            us = left < 500 ? (unsigned)left : 500;
        }
        if (us >= 100)
            psx_host_sleep_micros(us);
    }
    // The images go back to the ring before the GPU side's quit callback runs.
    while (s_ut_nslot > 0)
        slot_pop(s_ut_nslot - 1);
    const UtGpu* g = s_gpu.load(std::memory_order_acquire);
    if (g && g->quit)
        g->quit();
}

// The exchange lets a pair be counted once, under the reason that vetoed it first.
void veto_new(UtPair* p, std::atomic<uint32_t>* count)
{
    if (p->veto.exchange(1) == 0)
        count->fetch_add(1);
}

}  // namespace

// Sets the spacing and phase of the sample times. A rate cap wins over everything, then a measured
// vblank, then the nominal refresh rate, or 60 Hz if that is unknown. The vblank is queried at
// most every half second; between queries, or after a bad reading, the last good grid stays.
void ut_grid_update(UtGrid* g, uint64_t now, const UtGridIn& in)
{
    const uint64_t f = in.freq;
    if (in.cap_hz > 0) {
        g->step = (uint64_t)((double)f / in.cap_hz);
        if (!g->phase)
            g->phase = now;
        return;
    }
    if (in.dwm && now - g->dwm_at > f / 2) {
        g->dwm_at = now;
        const double nominal = in.refresh_hz > 0 ? (double)f / in.refresh_hz : 0;
        uint64_t at = 0, period = 0;
        const int ok = in.vblank && in.vblank(&at, &period);
        // A reading counts if it is within 0.5% of nominal; at 60 Hz that is about 0.083 ms either
        // way of 16.667 ms.
        if (ok && nominal > 0 && std::fabs((double)period - nominal) < 0.005 * nominal) {
            g->dwm_ok = 1;
            g->dwm_period_ms = (double)period * 1000.0 / (double)f;
            g->step = period * (uint64_t)in.div;
            // Puts tau plus lag halfway between two vblanks, as far as possible from both. With a
            // vblank at 100 ms, a period of 16 ms and a lag of 20 ms the phase is 88 ms, so the
            // target is 108 ms.
            g->phase = at + period / 2 - in.lag;
            return;
        }
        ++g->dwm_bogus;
    }
    if (g->dwm_ok)
        return;
    const double rate = in.refresh_hz > 0 ? in.refresh_hz : 60.0;
    // div stretches the step over whole refreshes: 2 at 60 Hz gives one sample every 33.3 ms.
    g->step = (uint64_t)((double)f / rate) * (uint64_t)in.div;
    if (!g->phase)
        g->phase = now;
}

// The first grid time at or after t, also for t before the phase. With phase 100 and step 10, t =
// 123 gives 130 and t = 77 gives 80.
uint64_t ut_grid_first(const UtGrid& g, uint64_t t)
{
    const uint64_t s = g.step ? g.step : 1;
    if (t >= g.phase)
        return g.phase + s * ((t - g.phase + s - 1) / s);
    return g.phase - s * ((g.phase - t) / s);
}

// Continues from the last sample's time, so that spacing stays even across bursts, and pulls
// towards the grid by at most 1/32 step per call. With step 320, phase 0, last_tau 740 and d0
// 1000, T becomes 1060, which is 100 past the grid; the limit is 10, so 1050 is returned. Without
// a last time, or with one more than four steps away, it snaps to the grid.
uint64_t ut_slot_first(UtGrid* g, uint64_t d0, uint64_t freq_ticks)
{
    const uint64_t s = g->step ? g->step : 1;
    uint64_t T = g->last_tau;
    if (!T || T + 4 * s < d0 || d0 + 4 * s < T) {
        ++g->snaps;
        return ut_grid_first(*g, d0);
    }
    T = T < d0 ? T + s * ((d0 - T + s - 1) / s) : T - s * ((T - d0) / s);
    int64_t e = (int64_t)((T - g->phase) % s);
    // Past half a step the next grid point is nearer, so the error turns negative: 300 of 320
    // becomes -20.
    if ((uint64_t)e > s / 2)
        e -= (int64_t)s;
    const double to_ms = 1000.0 / (double)freq_ticks;
    const double abs_ms = (double)std::llabs(e) * to_ms;
    if (abs_ms > g->phase_err_max_ms)
        g->phase_err_max_ms = abs_ms;
    const int64_t lim = (int64_t)(s / 32);
    if (e > lim)
        e = lim;
    if (e < -lim)
        e = -lim;
    // The average sums the limited correction, while the maximum above takes the error before the
    // limit.
    g->phase_err_sum_ms += (double)std::llabs(e) * to_ms;
    ++g->phase_n;
    return (uint64_t)((int64_t)T - e);
}

// Room for two bursts of samples and 6 more, at most 24. A period of 16 ms and a step of 8 ms give
// 4 samples a burst and 14 images. An unknown step or period gives 12.
int ut_ring_size(uint64_t step, uint64_t period)
{
    if (!step || !period)
        return 12;
    const uint64_t n = 2 * (2 * period / step) + 6;
    return n < 6 ? 6 : n > 24 ? 24 : (int)n;
}

// Just the pointer is stored, so the table must stay valid for as long as the sampler thread runs.
void ut_set_gpu(const UtGpu* gpu) { s_gpu.store(gpu, std::memory_order_release); }
void ut_set_crop_source(int (*crop)(int, int, int, int, int*)) { s_crop_src.store(crop); }

// Returns with the lock held; vk_ut_snapshot_end must follow on the same thread to release it. It
// also lifts an earlier block.
void vk_ut_snapshot_begin(void)
{
    if (!ut_read_env())
        return;
    s_ut_pmx.lock();
    s_ut_blocked = 0;
}

// Publishes a pair if the snapshot was prepared and its two-period window has not passed yet, and
// starts the thread at the first such pair. The lock is released on every path that took part.
void vk_ut_snapshot_end(int prepared)
{
    if (!ut_read_env())
        return;
    if (prepared) {
        const uint64_t gd = s_ut_gd.load(), gp = s_ut_gp.load(), now = now_ticks();
        if (gd && gp && gd + 2 * gp >= now) {
            const uint64_t s = s_ut_seq.load() + 1;
            UtPair& p = s_ut_pairs[s % 8];
            p.seq.store(s, std::memory_order_relaxed);
            p.d0.store(gd, std::memory_order_relaxed);
            p.period.store(gp, std::memory_order_relaxed);
            p.status.exchange(0);
            p.veto.exchange(0);
            p.crop_ok.exchange(0);
            s_ut_refresh.store(s_vk_refresh_hz);
            // Publishing comes after the entry is complete, since the sampler thread starts its
            // burst as soon as it sees the new number.
            s_ut_seq.exchange(s);
            st_pairs.fetch_add(1);
            s_ut_scale.store(s_scale);
            if (!s_ut_running.load() && !s_ut_quit.load()) {
                (void)ut_dump_on();  // read here, before the thread reads it
                try {
                    s_ut_thread = std::thread(ut_thread_main);
                    s_ut_running.store(1);
                } catch (...) {
                    std::fprintf(stderr, "[x] PSX_X_VK_UNLOCKED_THREAD: thread creation failed -> OFF\n");
                    std::fflush(stderr);
                    ut_disable();
                }
            }
        } else {
            st_pair_stale.fetch_add(1);
        }
    }
    s_ut_pmx.unlock();
}

// Taking the lock waits for a prepare in progress, so none runs after the return until the next
// snapshot begins. The veto stops samples that are already queued.
void vk_ut_block(void)
{
    if (!ut_read_env())
        return;
    std::lock_guard<std::mutex> lk(s_ut_pmx);
    s_ut_blocked = 1;
    for (UtPair& p : s_ut_pairs)
        p.veto.exchange(1);
}

void vk_ut_title_lock(int lock)
{
    if (!ut_read_env())
        return;
    if (lock)
        s_ut_pmx.lock();
    else
        s_ut_pmx.unlock();
}

void ut_e_veto_at(uint64_t D)
{
    if (!ut_read_env() || !D)
        return;
    if (UtPair* p = ut_pair_at(D))
        veto_new(p, &st_e_veto_other);
}

// Decides whether the sampler's pictures stand in for the main thread's at the next target. On 1
// the crop is set and the samples may be shown; where 0 comes from a failed check on a found pair,
// the pair is vetoed, so both threads do not show pictures for the same time.
int ut_e_cover(int dx, int dy, int w, int h, int linear, int force43)
{
    const uint64_t D = s_dp_target_next;
    if (!ut_read_env() || !s_ut_running.load() || !D)
        return 0;
    UtPair* p = ut_pair_at(D);
    if (!p || p->veto.load())
        return 0;
    if (!s_dp_on || !dp_running() || force43 || vk_osd_any()) {
        veto_new(p, &st_e_veto_osd);
        return 0;
    }
    if (p->status.load() == 0) {
        const uint64_t t0 = now_ticks();
        uint64_t waited = 0;
        // Waits up to 3 ms for the burst's first result; a pair still at 0 after that is vetoed
        // like a failed one.
        while (p->status.load() == 0 && (waited = now_ticks() - t0) < ut_ms_ticks(3))
            psx_host_sleep_micros(100);
        const uint32_t us = (uint32_t)(ut_ticks_ms((double)waited) * 1000.0);
        // Keeps the maximum without a lock: a failed exchange reloads m, and the loop ends once m
        // is no smaller.
        for (uint32_t m = st_e_wait_max_us.load(); us > m && !st_e_wait_max_us.compare_exchange_weak(m, us);) {
        }
    }
    if (p->status.load() != 1) {
        veto_new(p, &st_e_veto_fail);
        return 0;
    }
    // The crop is found once per pair. Later calls for the same pair reuse it and leave it
    // untouched, since the sampler thread may be reading it.
    if (!p->crop_ok.load(std::memory_order_acquire)) {
        int c[4] = {0, 0, 0, 0};
        int (*src)(int, int, int, int, int*) = s_crop_src.load();
        if (!src)
            src = vk_geometry_cover_crop;
        // The crop must have exactly the asked size and lie within 1024 by 512: at 320 by 240, x
        // is at most 704 and y at most 272.
        const int ok = src && src(dx, dy, w, h, c) && c[0] >= 0 && c[1] >= 0 && c[2] == w && c[3] == h &&
                       c[0] <= 1024 - w && c[1] <= 512 - h;
        if (!ok) {
            veto_new(p, &st_e_veto_crop);
            return 0;
        }
        for (int i = 0; i < 4; ++i)
            p->crop[i] = c[i];
        p->linear = linear;
        p->force43 = force43;
        p->crop_ok.exchange(1);
    }
    st_e_skipped.fetch_add(1);
    return 1;
}

// s_ut_quit stays set, so a later snapshot does not start the thread again.
void ut_stop(void)
{
    if (!s_ut_running.load())
        return;
    s_ut_quit.store(1);
    s_ut_thread.join();
    s_ut_running.store(0);
}

void ut_note_frame_busy(void) { ++st_fr_busy; }
void ut_note_acquire_fail(void) { ++st_acq_fail; }
void ut_note_present_fail(void) { ++st.present_fail; }

// The mutex is recursive, so a thread that holds it may lock it again, with one unlock for each
// lock.
void ut_sc_lock(void) { s_ut_scmx.lock(); }
void ut_sc_unlock(void) { s_ut_scmx.unlock(); }

int ut_is_sampler_thread(void) { return t_ut_sampler; }
int ut_current_image(void) { return t_ut_sampler ? s_ut_cur_img : -1; }
int ut_running(void) { return s_ut_running.load(); }
int ut_renderer_scale(void) { return s_ut_scale.load(); }

// The copy is taken after each serviced slot, so it can trail the sampler's own counts.
UtStats ut_stats(void)
{
    std::lock_guard<std::mutex> lk(s_st_mx);
    return s_st_pub;
}

// Reads and zeroes the main-thread counters in one exchange each, so no increment falls between
// two reports. The sampler's own counts are read without a lock and are reset by the caller.
int ut_report_line(char* out, int cap, double t_s, double secs, double cpu_mcyc)
{
    const uint32_t pairs = st_pairs.exchange(0), stale = st_pair_stale.exchange(0);
    const uint32_t sk = st_e_skipped.exchange(0), vo = st_e_veto_osd.exchange(0), vf = st_e_veto_fail.exchange(0),
                   vc = st_e_veto_crop.exchange(0), vx = st_e_veto_other.exchange(0),
                   wmax = st_e_wait_max_us.exchange(0);
    const double s = secs > 0 ? secs : 1;
    int avail;
    {
        // The callback is replaced under this lock.
        std::lock_guard<std::mutex> lk(s_ut_pmx);
        avail = psx_presentation_vk_available();
    }
    return std::snprintf(
        out, (size_t)cap,
        "[ut] t=%.1fs grid=%.3fms dwm=%d(%.4fms) phase_err avg/max=%.3f/%.3fms dwm_bogus=%u snaps=%u lag=%.2fms "
        "pairs=%u stale=%u bursts=%u samples=%u fail=%u ring_full=%u aborted=%u late_render=%u burst "
        "avg/max=%.2f/%.2fms sample_max=%.2fms | presented=%u (%.1f/s) late=%u vetoed=%u nocrop=%u present_fail=%u "
        "acq_fail=%u fr_busy=%u order=%u | E skipped=%u veto osd=%u fail=%u crop=%u other=%u wait_max=%.2fms | S "
        "cpu=%.0fMcyc/s | fail_skip=%u fail_prep=%u prep_avail=%d\n",
        t_s, ut_ticks_ms((double)s_grid.step), s_grid.dwm_ok, s_grid.dwm_period_ms,
        s_grid.phase_n ? s_grid.phase_err_sum_ms / s_grid.phase_n : 0.0, s_grid.phase_err_max_ms, s_grid.dwm_bogus,
        s_grid.snaps, dp_lag_ms_shared(), pairs, stale, st.bursts, st.samples, st.sample_fail, st.ring_full,
        st.aborted, st.late_render, st.bursts ? st_burst_sum_ms / st.bursts : 0.0, st_burst_max_ms,
        st_sample_max_ms, st.presented, st.presented / s, st.late, st.vetoed, st.nocrop, st.present_fail, st_acq_fail,
        st_fr_busy, st.order, sk, vo, vf, vc, vx, wmax / 1000.0, cpu_mcyc / s, st.fail_skip, st.fail_prep, avail);
}

}  // namespace vkr

// Stores the values for the next vk_ut_snapshot_end, which makes them the pair's d0 and period.
extern "C" void vk_renderer_ut_note_guest_deadline(uint64_t deadline, uint64_t period_ticks)
{
    vkr::s_ut_gd.exchange(deadline);
    vkr::s_ut_gp.exchange(period_ticks);
}
