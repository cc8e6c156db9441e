#pragma once
// Runtime performance telemetry (PSX_RUNTIME_PERF_DIAG): the host frame
// times a few of its sections into cumulative tick counters; from them
// come the periodic "runtime cadence" line and the one-shot "[BENCH]" line
// on stdout (PSX_BENCH_EXIT=1 then ends the process cleanly), and the
// frame-time window and slow-frame episodes on stderr. Off, every entry
// point returns at once and no section reads the clock. Main thread.
#include <cstdint>

extern "C" {

struct RuntimePerfSnapshot {
    uint64_t counter;
    uint64_t frame;
    uint64_t guest_work_ticks, pacer_ticks, canonical_ticks, autocapture_ticks, provider_poll_ticks;
    uint64_t dirty_insns;
    uint64_t dirty_dispatches;
    uint32_t overlay_loads, overlay_invalidations, overlay_unregistered;
    uint64_t overlay_native, overlay_interp, overlay_stale;
    uint32_t overlay_revalidations;
    uint32_t overlay_hot_native_pc;
    uint64_t overlay_hot_native_calls;
    uint64_t overlay_shadow_calls, overlay_shadow_divergences;
    uint32_t overlay_first_divergence_pc;
    uint32_t capture_triggers;
    uint64_t capture_last_dispatch_delta;
    int capture_overlays;
};

struct RuntimePerfState {
    bool initialized;
    bool enabled;
    uint32_t interval_ms;
    uint64_t frequency;
    uint64_t last_frame_exit_counter;
    uint64_t guest_work_ticks;
    uint64_t pacer_ticks;
    uint64_t canonical_ticks;
    uint64_t autocapture_ticks;
    uint64_t provider_poll_ticks;
    bool bench_configured, bench_started, bench_reported;
    uint64_t bench_start_frame, bench_end_frame;
    RuntimePerfSnapshot bench_start;
};

extern RuntimePerfState g_runtime_perf;

void runtime_perf_init(void);
uint64_t runtime_perf_section_begin(void);
void runtime_perf_section_end(uint64_t start, uint64_t* total);
// A pacing wait the caller timed itself, in counter ticks.
void runtime_perf_add_pacer_ticks(uint64_t ticks);
void runtime_perf_frame_begin(void);
void runtime_perf_frame_end(void);
void runtime_perf_diag_tick(void);
void runtime_perf_bench_tick(uint64_t now);
void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t now);
double runtime_perf_ticks_ms(uint64_t ticks);
// "start:end", start >= 1, end > start.
bool runtime_perf_parse_window(const char* text, uint64_t* start, uint64_t* end);
// What the bench exit runs before it ends the process: the session's
// orderly shutdown, set by the session.
void runtime_perf_set_shutdown(void (*shutdown)(void));
// The environment read again at the next frame, everything zero (tests).
void runtime_perf_reset(void);

// The frame-time window and slow-frame episodes (fed by frame begin).
void frametime_window_tick(uint64_t now);
void frameslow_tick(double t, double c, double p, uint64_t now);
// Interpreter time of the frame, from any thread.
void psx_diag_frame_add_interp_ns(uint64_t ns);
}

// A timed section: adds its span to *total when telemetry is on.
struct RuntimePerfSectionScope {
    uint64_t start;
    uint64_t* total;
    explicit RuntimePerfSectionScope(uint64_t* t) : start(runtime_perf_section_begin()), total(t) {}
    ~RuntimePerfSectionScope() { runtime_perf_section_end(start, total); }
    RuntimePerfSectionScope(const RuntimePerfSectionScope&) = delete;
    RuntimePerfSectionScope& operator=(const RuntimePerfSectionScope&) = delete;
};

// Ends the frame on every way out of the frame body.
struct RuntimePerfFrameScope {
    RuntimePerfFrameScope() = default;
    ~RuntimePerfFrameScope() { runtime_perf_frame_end(); }
    RuntimePerfFrameScope(const RuntimePerfFrameScope&) = delete;
    RuntimePerfFrameScope& operator=(const RuntimePerfFrameScope&) = delete;
};
