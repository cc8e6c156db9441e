// Runtime performance telemetry, the frame-time window and slow-frame
// episodes.
//
// The host frame adds the ticks of its pacing waits and its present to
// cumulative totals, and the time from the end of one frame body to the
// start of the next to the guest-work total (which so also holds what the
// VBlank entry does after the body). The cadence line compares snapshots
// one interval apart; the bench window compares the snapshots of two guest
// frame numbers.
//
// The overlay figures come from the loader, its shadow diff and the
// overlay capture. This build has no OpenGL renderer, XR bridge or Vulkan
// renderer: their figures are 0 and the VR line never prints; the
// arithmetic and the line formats stay those of a build that has them.
#include "frame/runtime_perf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "dirty_ram_interp.h"
#include "dynamic/overlay_capture.h"
#include "dynamic/overlay_diag.h"
#include "dynamic/overlay_history.h"
#include "dynamic/overlay_loader.h"
#include "dynamic/overlay_shadow.h"
#include "frame/host_audio_out.h"
#include "frame/present_cadence.h"
#include "host_sdl.h"
#include "machine/psx_crash.h"
#include "media/audio_trace.h"
#include "psx_host_time.h"
#include "vk/vk_renderer.h"

extern "C" {
RuntimePerfState g_runtime_perf = {false, false, 5000, 0, 0, 0, 0, 0, 0, 0, false, false, false, 0, 0, {}};
}

namespace {

RuntimePerfState& S = g_runtime_perf;
std::atomic<uint64_t> g_diag_interp_ns_total{0};
void (*s_shutdown)(void);

// The cadence line's baselines.
bool have_last;
RuntimePerfSnapshot last;
uint64_t last_spu, last_underruns, last_overflows;
uint64_t last_up[6];
uint64_t last_overlay_load_us;

uint64_t counter() { return host_sdl_performance_counter(); }

bool env_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

double ticks_to_ms(uint64_t ticks) { return (double)ticks * 1000.0 / (double)(S.frequency ? S.frequency : 1); }

// The six upload counters of the OpenGL renderer (calls, rectangles,
// pixels, CPU, texture and draw ticks): there is no such renderer here.
void upload_counters(uint64_t up[6]) { std::memset(up, 0, 6 * sizeof up[0]); }

struct Audio {
    uint64_t spu_frames, underruns, overflows;
    double fill_ms, correction;
};

Audio read_audio()
{
    Audio a{};
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    a.spu_frames = st.tap_frames[0];
    double target = 0;
    int legacy = 0, rate = 0;
    if (!psx_audio_out_stats(&a.fill_ms, &target, &a.underruns, &a.overflows, &a.correction, &legacy, &rate)) {
        a.fill_ms = 0;
        a.underruns = a.overflows = 0;
        a.correction = 0;
    }
    return a;
}

void take_baselines(const RuntimePerfSnapshot& snap, const Audio& a, const uint64_t up[6], uint64_t load_us)
{
    last = snap;
    last_spu = a.spu_frames;
    last_underruns = a.underruns;
    last_overflows = a.overflows;
    last_overlay_load_us = load_us;
    std::memcpy(last_up, up, sizeof last_up);
}

// ---- frame-time window and slow-frame episodes

struct Rec {
    float t, work, interp, vkw, canon, pacer;
    uint32_t tex;
};

std::vector<float> s_total, s_work, s_canon, s_pacer;
uint64_t prev_begin, prev_canon, prev_pacer, win_start;

std::vector<Rec> s_recs;
uint64_t prev_interp, prev_wait, prev_tex;
double s_behind, s_ep_max, s_ep_start_s;
bool s_in_episode;
uint64_t s_last_print;

struct Pct {
    float p50, p90, max;
};

Pct percentiles(std::vector<float>& v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {v[n / 2], v[n * 9 / 10], v[n - 1]};
}

}  // namespace

extern "C" {

void runtime_perf_set_shutdown(void (*shutdown)(void)) { s_shutdown = shutdown; }

bool runtime_perf_parse_window(const char* text, uint64_t* start, uint64_t* end)
{
    if (!text || !*text)
        return false;
    const char* p = text;
    if (*p < '0' || *p > '9')
        return false;
    uint64_t a = 0;
    while (*p >= '0' && *p <= '9') {
        a = a * 10 + (uint64_t)(*p++ - '0');
        if (a > (1ull << 60))
            return false;
    }
    if (*p++ != ':')
        return false;
    if (*p < '0' || *p > '9')
        return false;
    uint64_t b = 0;
    while (*p >= '0' && *p <= '9') {
        b = b * 10 + (uint64_t)(*p++ - '0');
        if (b > (1ull << 60))
            return false;
    }
    if (*p || a < 1 || b <= a)
        return false;
    *start = a;
    *end = b;
    return true;
}

void runtime_perf_init(void)
{
    if (S.initialized)
        return;
    S.initialized = true;
    S.enabled = env_on("PSX_RUNTIME_PERF_DIAG");
    if (!S.enabled)
        return;
    S.frequency = host_sdl_performance_frequency();
    if (!S.frequency)
        S.frequency = 1;
    if (const char* ms = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(ms, &end, 10);
        if (end == ms || *end || errno == ERANGE) {
            std::fprintf(stderr, "tarnwheel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
        } else {
            S.interval_ms = (uint32_t)(v < 250 ? 250 : v > 600000 ? 600000 : v);
        }
    }
    if (const char* w = std::getenv("PSX_BENCH_WINDOW")) {
        if (runtime_perf_parse_window(w, &S.bench_start_frame, &S.bench_end_frame))
            S.bench_configured = true;
        else
            std::fprintf(stderr,
                         "tarnwheel: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         w);
    }
    std::printf("tarnwheel: runtime perf diagnostics enabled: interval=%u ms", S.interval_ms);
    if (S.bench_configured)
        std::printf(", bench=%llu:%llu", (unsigned long long)S.bench_start_frame,
                    (unsigned long long)S.bench_end_frame);
    std::printf("\n");
    std::fflush(stdout);
}

uint64_t runtime_perf_section_begin(void) { return S.enabled ? counter() : 0; }

void runtime_perf_section_end(uint64_t start, uint64_t* total)
{
    if (!start || !total)
        return;
    const uint64_t now = counter();
    if (now >= start)
        *total += now - start;
}

void runtime_perf_add_pacer_ticks(uint64_t ticks)
{
    if (S.enabled)
        S.pacer_ticks += ticks;
}

double runtime_perf_ticks_ms(uint64_t ticks) { return ticks_to_ms(ticks); }

void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t now)
{
    std::memset(out, 0, sizeof *out);
    out->counter = now;
    out->frame = s_frame_count;
    out->guest_work_ticks = S.guest_work_ticks;
    out->pacer_ticks = S.pacer_ticks;
    out->canonical_ticks = S.canonical_ticks;
    out->autocapture_ticks = S.autocapture_ticks;
    out->provider_poll_ticks = S.provider_poll_ticks;
    out->dirty_insns = g_dirty_ram_insns_run;
    out->dirty_dispatches = g_dirty_window_dispatches;
    overlay_loader_get_counters(&out->overlay_loads, &out->overlay_invalidations, &out->overlay_unregistered,
                                &out->overlay_native, &out->overlay_interp, &out->overlay_stale, nullptr, nullptr,
                                nullptr, nullptr, &out->overlay_revalidations);
    // Taking the hot entry resets its counts: the cadence line's snapshot
    // covers the interval since the previous one.
    overlay_loader_take_hot_native(&out->overlay_hot_native_pc, &out->overlay_hot_native_calls);
    overlay_loader_get_shadow_summary(&out->overlay_shadow_calls, &out->overlay_shadow_divergences,
                                      &out->overlay_first_divergence_pc);
    int autocapture_on = 0;
    uint64_t triggers = 0;
    overlay_autocapture_get_status(&autocapture_on, &triggers, &out->capture_last_dispatch_delta);
    out->capture_triggers = (uint32_t)triggers;
    out->capture_overlays = overlay_capture_count();
}

void runtime_perf_frame_begin(void)
{
    runtime_perf_init();
    if (!S.enabled)
        return;
    const uint64_t now = counter();
    frametime_window_tick(now);
    if (S.last_frame_exit_counter && now >= S.last_frame_exit_counter)
        S.guest_work_ticks += now - S.last_frame_exit_counter;
    runtime_perf_bench_tick(now);
}

void runtime_perf_frame_end(void)
{
    if (S.enabled)
        S.last_frame_exit_counter = counter();
}

void runtime_perf_diag_tick(void)
{
    if (!S.enabled)
        return;
    const uint64_t now = counter();
    const uint64_t interval = S.frequency * S.interval_ms / 1000;
    if (have_last && now - last.counter < interval)
        return;
    RuntimePerfSnapshot snap;
    runtime_perf_snapshot(&snap, now);
    const Audio a = read_audio();
    uint64_t up[6];
    upload_counters(up);
    uint64_t load_total = 0, load_max = 0, load_last = 0;
    overlay_loader_get_load_timing(&load_total, &load_max, &load_last);
    if (!have_last) {
        take_baselines(snap, a, up, load_total);
        have_last = true;
        return;
    }
    const double dt = (double)(snap.counter - last.counter) / (double)S.frequency;
    const double work = ticks_to_ms(snap.guest_work_ticks - last.guest_work_ticks) / dt;
    std::printf(
        "tarnwheel: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
        "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f "
        "ms/s; work guest=%.1f pacer=%.1f canonical=%.1f sim=%.1f autocapture=%.1f provider_poll=%.1f ms/s, "
        "dirty=%.0f insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu "
        "hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
        "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
        "last_dispatch_delta=%llu\n",
        (double)(snap.frame - last.frame) / dt, (double)(a.spu_frames - last_spu) / dt, a.fill_ms,
        (unsigned long long)(a.underruns - last_underruns), (unsigned long long)(a.overflows - last_overflows),
        a.correction, (double)(up[0] - last_up[0]) / dt, (double)(up[1] - last_up[1]) / dt,
        (double)(up[2] - last_up[2]) / dt / 1000000.0, ticks_to_ms(up[3] - last_up[3]) / dt,
        ticks_to_ms(up[4] - last_up[4]) / dt, ticks_to_ms(up[5] - last_up[5]) / dt, work,
        ticks_to_ms(snap.pacer_ticks - last.pacer_ticks) / dt,
        ticks_to_ms(snap.canonical_ticks - last.canonical_ticks) / dt, work,
        ticks_to_ms(snap.autocapture_ticks - last.autocapture_ticks) / dt,
        ticks_to_ms(snap.provider_poll_ticks - last.provider_poll_ticks) / dt,
        (double)(snap.dirty_insns - last.dirty_insns) / dt,
        (double)(snap.dirty_dispatches - last.dirty_dispatches) / dt,
        (unsigned long long)(snap.overlay_native - last.overlay_native),
        (unsigned long long)(snap.overlay_interp - last.overlay_interp), snap.overlay_hot_native_pc,
        (unsigned long long)snap.overlay_hot_native_calls,
        (unsigned long long)(snap.overlay_shadow_calls - last.overlay_shadow_calls),
        (unsigned long long)(snap.overlay_shadow_divergences - last.overlay_shadow_divergences),
        snap.overlay_first_divergence_pc, snap.overlay_loads - last.overlay_loads,
        snap.overlay_revalidations - last.overlay_revalidations, (double)(load_total - last_overlay_load_us) / 1000.0,
        (double)load_max / 1000.0, (double)load_last / 1000.0, snap.capture_triggers - last.capture_triggers,
        snap.capture_overlays - last.capture_overlays, (unsigned long long)snap.capture_last_dispatch_delta);
    std::fflush(stdout);
    take_baselines(snap, a, up, load_total);
}

void runtime_perf_bench_tick(uint64_t now)
{
    if (!S.bench_configured || S.bench_reported)
        return;
    if (!S.bench_started) {
        if (s_frame_count == S.bench_start_frame) {
            runtime_perf_snapshot(&S.bench_start, now);
            S.bench_started = true;
        }
        return;
    }
    if (s_frame_count != S.bench_end_frame)
        return;
    RuntimePerfSnapshot e;
    runtime_perf_snapshot(&e, now);
    const RuntimePerfSnapshot& b = S.bench_start;
    std::printf(
        "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f canonical_ms=%.3f "
        "sim_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
        "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
        "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
        "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
        (unsigned long long)b.frame, (unsigned long long)e.frame, (unsigned long long)(e.frame - b.frame),
        ticks_to_ms(e.counter - b.counter), ticks_to_ms(e.guest_work_ticks - b.guest_work_ticks),
        ticks_to_ms(e.pacer_ticks - b.pacer_ticks), ticks_to_ms(e.canonical_ticks - b.canonical_ticks),
        ticks_to_ms(e.guest_work_ticks - b.guest_work_ticks), ticks_to_ms(e.autocapture_ticks - b.autocapture_ticks),
        ticks_to_ms(e.provider_poll_ticks - b.provider_poll_ticks),
        (unsigned long long)(e.dirty_insns - b.dirty_insns),
        (unsigned long long)(e.dirty_dispatches - b.dirty_dispatches),
        (unsigned long long)(e.overlay_native - b.overlay_native),
        (unsigned long long)(e.overlay_interp - b.overlay_interp), e.overlay_loads - b.overlay_loads,
        e.overlay_invalidations - b.overlay_invalidations, e.overlay_unregistered - b.overlay_unregistered,
        (unsigned long long)(e.overlay_stale - b.overlay_stale), e.overlay_revalidations - b.overlay_revalidations,
        e.capture_triggers - b.capture_triggers, e.capture_overlays - b.capture_overlays,
        (unsigned long long)e.capture_last_dispatch_delta);
    std::fflush(stdout);
    S.bench_reported = true;
    const char* ex = std::getenv("PSX_BENCH_EXIT");
    if (!ex || std::strcmp(ex, "1") != 0)
        return;
    std::printf("[BENCH] self_exit=normal frame=%llu\n", (unsigned long long)e.frame);
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("finite_guest_frame_complete");
    if (s_shutdown)
        s_shutdown();
    std::exit(0);
}

void runtime_perf_reset(void)
{
    S = RuntimePerfState{false, false, 5000, 0, 0, 0, 0, 0, 0, 0, false, false, false, 0, 0, {}};
    have_last = false;
    last = RuntimePerfSnapshot{};
    last_spu = last_underruns = last_overflows = last_overlay_load_us = 0;
    std::memset(last_up, 0, sizeof last_up);
    s_total.clear();
    s_work.clear();
    s_canon.clear();
    s_pacer.clear();
    prev_begin = prev_canon = prev_pacer = win_start = 0;
    s_recs.clear();
    prev_interp = prev_wait = prev_tex = 0;
    s_behind = s_ep_max = s_ep_start_s = 0;
    s_in_episode = false;
    s_last_print = 0;
}

void psx_diag_frame_add_interp_ns(uint64_t ns) { g_diag_interp_ns_total.fetch_add(ns, std::memory_order_relaxed); }

void frametime_window_tick(uint64_t now)
{
    const double ms_per_tick = (double)(S.frequency ? S.frequency : 1) / 1000.0;
    if (prev_begin) {
        const double t = (double)(now - prev_begin) / ms_per_tick;
        const double c = (double)(S.canonical_ticks - prev_canon) / ms_per_tick;
        const double p = (double)(S.pacer_ticks - prev_pacer) / ms_per_tick;
        s_total.push_back((float)t);
        s_canon.push_back((float)c);
        s_pacer.push_back((float)p);
        s_work.push_back((float)(t - c - p));
        frameslow_tick(t, c, p, now);
    }
    prev_begin = now;
    prev_canon = S.canonical_ticks;
    prev_pacer = S.pacer_ticks;
    if (!win_start)
        win_start = now;
    if ((double)(now - win_start) / ms_per_tick < 5000.0 || s_total.empty())
        return;
    size_t over20 = 0, over25 = 0, over34 = 0;
    for (float t : s_total) {
        over20 += t > 20.0f;
        over25 += t > 25.0f;
        over34 += t > 34.0f;
    }
    const size_t frames = s_total.size();
    const Pct t = percentiles(s_total), w = percentiles(s_work), c = percentiles(s_canon), p = percentiles(s_pacer);
    std::fprintf(stderr,
                 "[frametime] t=%.1fs frames=%zu interval p50/p90/max=%.1f/%.1f/%.1f >20ms=%zu >25ms=%zu >34ms=%zu | "
                 "guest_work %.1f/%.1f/%.1f | present_span %.1f/%.1f/%.1f | pacer_wait %.1f/%.1f/%.1f\n",
                 (double)psx_host_mono_ms() / 1000.0, frames, t.p50, t.p90, t.max, over20, over25, over34, w.p50,
                 w.p90, w.max, c.p50, c.p90, c.max, p.p50, p.p90, p.max);
    std::fflush(stderr);
    s_total.clear();
    s_work.clear();
    s_canon.clear();
    s_pacer.clear();
    win_start = now;
}

void frameslow_tick(double t, double c, double p, uint64_t now)
{
    const uint64_t interp = g_diag_interp_ns_total.load(std::memory_order_relaxed);
    const uint64_t wait = g_diag_vk_wait_us_total.load(std::memory_order_relaxed);
    const uint64_t tex = g_diag_vk_tex_flushes_total.load(std::memory_order_relaxed);
    Rec r{(float)t, (float)(t - c - p), (float)((double)(interp - prev_interp) / 1e6),
          (float)((double)(wait - prev_wait) / 1e3), (float)c, (float)p, (uint32_t)(tex - prev_tex)};
    prev_interp = interp;
    prev_wait = wait;
    prev_tex = tex;
    const double period = g_frame_period_ms > 0 ? g_frame_period_ms : 16.683350016683352;
    s_behind += t - period;
    if (p > 0.5)
        s_behind = 0;
    s_behind = s_behind < 0 ? 0 : s_behind > 1000 ? 1000 : s_behind;
    s_recs.push_back(r);
    if (s_recs.size() > 240)
        s_recs.erase(s_recs.begin(), s_recs.begin() + 120);
    const double now_s = (double)psx_host_mono_ms() / 1000.0;
    if (!s_in_episode && s_behind > 50) {
        s_in_episode = true;
        s_ep_max = s_behind;
        s_ep_start_s = now_s;
        s_last_print = 0;
    }
    if (!s_in_episode) {
        if (s_recs.size() > 120)
            s_recs.erase(s_recs.begin(), s_recs.end() - 120);
        return;
    }
    s_ep_max = std::max(s_ep_max, s_behind);
    const bool ending = s_behind < 5;
    const uint64_t second = S.frequency ? S.frequency : 1;
    if (!ending && s_last_print && now - s_last_print < second)
        return;
    const size_t n = std::min<size_t>(s_recs.size(), 120);
    const size_t div = n ? n : 1;
    double t_sum = 0, t_max = 0, w_sum = 0, w_max = 0, i_sum = 0, i_max = 0, v_sum = 0, v_max = 0, c_sum = 0,
           p_sum = 0, x_sum = 0;
    uint32_t x_max = 0;
    size_t over = 0;
    for (size_t k = s_recs.size() - n; k < s_recs.size(); ++k) {
        const Rec& e = s_recs[k];
        t_sum += e.t;
        t_max = std::max(t_max, (double)e.t);
        w_sum += e.work;
        w_max = std::max(w_max, (double)e.work);
        i_sum += e.interp;
        i_max = std::max(i_max, (double)e.interp);
        v_sum += e.vkw;
        v_max = std::max(v_max, (double)e.vkw);
        c_sum += e.canon;
        p_sum += e.pacer;
        x_sum += e.tex;
        x_max = std::max(x_max, e.tex);
        over += (double)e.t > period + 0.5;
    }
    std::fprintf(stderr,
                 "[frameslow] t=%.3fs %s behind=%.1fms (episode max %.1f, since t=%.1fs) | %zu frames: interval avg "
                 "%.2f max %.1f (over period %zu) | guest_work avg %.2f max %.1f [of which interp avg %.2f max %.1f "
                 "-> emu+other %.2f] | vk_wait avg %.2f max %.1f | present_span avg %.2f | pacer_wait avg %.2f | "
                 "tex_flushes avg %.0f max %u\n",
                 now_s, ending ? "END" : "SLOW", s_behind, s_ep_max, s_ep_start_s, n, t_sum / div, t_max, over,
                 w_sum / div, w_max, i_sum / div, i_max, (w_sum - i_sum) / div, v_sum / div, v_max, c_sum / div,
                 p_sum / div, x_sum / div, x_max);
    std::fflush(stderr);
    s_recs.clear();
    s_last_print = now;
    if (ending)
        s_in_episode = false;
}
}
