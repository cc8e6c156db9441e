// Stereo pairs over the render-pass transaction. Both eyes start from the
// same checkpoint: the guest cycle and store counts are noted before the
// first eye and must be unchanged before the second, and each eye's
// checkpoint cycle (and, with verification, its state hash) must match.
// Main thread.
#include "render_stereo.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/frame_trace.h"
#include "diagnostics/stereo_shed_policy.h"
#include "geometry/gte_projection_ext.h"
#include "gl/gl_render_pass_diag.h"
#include "gl/gl_stereo.h"
#include "machine/psx_clock.h"
#include "machine/psx_memory_watchers.h"
#include "machine/psx_store_inline.h"
#include "media/psx_video_timing.h"
#include "render_pass.h"

namespace {

// The console's CPU clock, 33.8688 MHz, in cycles per millisecond.
constexpr double kCyclesPerMs = 33868.8;

// Carries the mod's function and argument through the transaction's single user pointer. One
// instance serves both eyes; render_pair changes eye between them.
struct StereoCallback {
    TarnModStereoFn fn;
    void* user;
    uint32_t eye;
};

RenderStereoStats fresh_stats()
{
    RenderStereoStats s{};
    // -1 means no eye has run; 0 would name the first eye.
    s.last_eye = -1;
    return s;
}

RenderStereoStats s_stereo = fresh_stats();
// Set while a pair or a capture runs its passes. It refuses a second one started meanwhile, for
// instance from inside a draw function, and must be cleared on each way out.
int s_pair_busy;
StereoShedPolicy s_shed;
int s_shed_ready;
// 0 makes the next pair take its period and size as new and reset the shed policy.
int s_shed_geom_valid;
uint32_t s_shed_period, s_shed_w, s_shed_h;
double s_shed_xr_budget_ms;
int s_env_budget_read;
double s_env_budget_ms;
int s_trace_prev_valid;
uint64_t s_trace_prev_ms;

// The prepared local pair waiting for its commit (lease 0: none).
struct PreparedPair {
    // The cycle is the guest time both eyes were drawn at; the commit measures the pair's age from
    // it.
    uint64_t lease, id, cycle;
    int32_t view[2][3];
    double elapsed_ms;
    uint32_t w, h;
};
PreparedPair s_prepared;

uint64_t now_ms()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double now_exact_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

StereoShedPolicy& shed()
{
    // Set up on first use, so the environment is read once and later resets keep that
    // configuration.
    if (!s_shed_ready) {
        stereo_shed_policy_init(&s_shed);
        stereo_shed_policy_configure_from_env(&s_shed);
        s_shed_ready = 1;
    }
    return s_shed;
}

// The first budget that is set wins: the environment (source 2), then the one given through
// psx_mod_stereo_set_budget_ms (source 1), then 80 percent of the frame period (source 0). With
// 564480 cycles per vblank and period 2, that is 33.3 ms * 0.8, about 26.7 ms.
double shed_budget_ms(uint32_t period, uint32_t* source)
{
    if (!s_env_budget_read) {
        s_env_budget_read = 1;
        const char* v = std::getenv("PSX_STEREO_SHED_BUDGET_MS");
        if (v && *v) {
            char* end = nullptr;
            const double ms = std::strtod(v, &end);
            // The whole text must be a number between 0 and 1000, both excluded: "12" counts,
            // "12ms" is ignored. An ignored value is not read again either.
            if (end && *end == 0 && ms > 0 && ms < 1000)
                s_env_budget_ms = ms;
        }
    }
    if (s_env_budget_ms > 0) {
        *source = 2;
        return s_env_budget_ms;
    }
    if (s_shed_xr_budget_ms > 0) {
        *source = 1;
        return s_shed_xr_budget_ms;
    }
    *source = 0;
    return (double)period * g_psx_vblank_cycles / kCyclesPerMs * 0.8;
}

// Runs inside the transaction; notes the view the eye drew with.
int stereo_eye_draw(CPUState* cpu, void* user, uint32_t)
{
    const StereoCallback* cb = (const StereoCallback*)user;
    const uint32_t e = cb->eye & 1;
    const int ok = cb->fn(cpu, cb->user, cb->eye);
    // Read right after the draw, while the pass is still running and the view the mod set is in
    // place.
    gte_render_view_get(s_stereo.eye_view[e]);
    return ok;
}

void pair_failed(const char* reason)
{
    // The first reason is kept, since later failures may only follow from it.
    if (!s_stereo.last_failure)
        s_stereo.last_failure = reason;
}

// Saturates instead of overflowing: 16.5 ms gives 16500, and anything from 4294967 ms up gives the
// largest value.
uint32_t us_of(double ms) { return ms <= 0 ? 0 : ms >= 4294967.0 ? 0xFFFFFFFFu : (uint32_t)(ms * 1000.0); }

// A stereo pair (local 0, eyes 0 and 1) or a local-view pair (local 1,
// eyes 2 and 3, never shed).
int render_pair(CPUState* cpu, const TarnModStereoFrame* frame, TarnModStereoFn fn, void* user, int local,
                int prepare_only)
{
    // Refused before any counting. A prepared pair blocks every new pair until it is committed or
    // cancelled.
    if (s_pair_busy || s_prepared.lease)
        return 0;
    // This count also serves as the pair's id when it is published or parked.
    ++s_stereo.attempts;
    s_stereo.last_eye = -1;
    if (!cpu || !frame || !fn || frame->struct_size < 16 || !frame->w || !frame->h || frame->period_vblanks < 1 ||
        frame->period_vblanks > 8 || frame->x + frame->w > 1024 || frame->y + frame->h > 512) {
        ++s_stereo.refused;
        s_stereo.last_failure = "arguments";
        return 0;
    }
    if (transaction_status(local ? 3 : 1)) {
        ++s_stereo.refused;
        s_stereo.last_failure = "status";
        return 0;
    }

    const int tracing = !prepare_only && psx_frame_trace_enabled();
    // Only a call that opened the trace record commits it; a record already open is left to its
    // owner.
    const int opened = tracing ? psx_frame_trace_open() : 0;
    const uint64_t t_ms = now_ms();
    if (tracing) {
        // Measured from the start of the previous traced attempt to the start of this one. The
        // first attempt has no predecessor and adds nothing.
        if (s_trace_prev_valid)
            psx_frame_trace_add(PSX_TRACE_GUEST_SIM, us_of((double)(t_ms - s_trace_prev_ms)));
        s_trace_prev_ms = t_ms;
        s_trace_prev_valid = 1;
        psx_frame_trace_attempt(s_stereo.attempts, 0, 0);
    }

    StereoShedPolicy& p = shed();
    uint32_t source = 0;
    const double budget = shed_budget_ms(frame->period_vblanks, &source);
    s_stereo.budget_ms = budget;
    s_stereo.budget_source = source;
    // Times measured with another size or period say nothing about this one, so the policy starts
    // over. The first geometry is adopted without counting as a budget reset.
    if (!s_shed_geom_valid || s_shed_period != frame->period_vblanks || s_shed_w != frame->w ||
        s_shed_h != frame->h) {
        if (s_shed_geom_valid)
            ++s_stereo.budget_resets;
        s_shed_geom_valid = 1;
        s_shed_period = frame->period_vblanks;
        s_shed_w = frame->w;
        s_shed_h = frame->h;
        stereo_shed_policy_reset(&p);
    }
    stereo_shed_policy_set_budget(&p, budget);
    // Noted before the policy is asked, since the answer may end the streak and the message below
    // needs the earlier state.
    const int was_shedding = p.shedding;
    // A shed pair draws nothing and returns 0, but counts as shed and stale, not as failed. For
    // local pairs the policy is not even asked.
    if (!local && stereo_shed_policy_should_shed(&p, t_ms)) {
        ++s_stereo.shed;
        ++s_stereo.stale_frames;
        s_stereo.shed_streak = stereo_shed_policy_streak_sheds(&p);
        if (s_stereo.shed_streak > s_stereo.shed_streak_max)
            s_stereo.shed_streak_max = s_stereo.shed_streak;
        s_stereo.shed_streak_ms = stereo_shed_policy_streak_ms(&p, t_ms);
        s_stereo.shedding = 1;
        if (tracing) {
            psx_frame_trace_attempt(s_stereo.attempts, (uint32_t)s_stereo.shed_streak, s_stereo.shed_streak_ms);
            psx_frame_trace_flag(PSX_FRAME_TRACE_STALE_PAIR);
            psx_frame_trace_flag(PSX_FRAME_TRACE_SHED);
            if (opened)
                psx_frame_trace_commit();
        }
        return 0;
    }
    if (was_shedding)
        std::fprintf(stderr, "tarnwheel: stereo shed streak ended after %llu skipped, %u ms\n",
                     (unsigned long long)s_stereo.shed_streak, s_stereo.shed_streak_ms);
    s_stereo.shedding = p.shedding;

    // Pending cycles are added before the counter is noted. Flushed later, they would move it
    // between the eyes and fail the pair as checkpoint_changed.
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    const uint64_t cycle0 = psx_get_cycle_count(), stores0 = g_guest_store_count;
    RenderPassStats before{};
    // The counters as they stood before the pair; comparing them later shows whether one of these
    // two passes aborted or failed verification.
    render_pass_get_stats(&before);
    s_stereo.last_failure = nullptr;
    std::memset(s_stereo.eye_cycle, 0, sizeof s_stereo.eye_cycle);
    std::memset(s_stereo.eye_hash, 0, sizeof s_stereo.eye_hash);
    render_pass_eye_checkpoint_clear();

    const TarnModRenderPass pass = {16, 0, frame->x, frame->y, frame->w, frame->h};
    StereoCallback cb = {fn, user, 0};
    s_pair_busy = 1;
    render_pass_pair_bracket(1);
    const double t0 = now_exact_ms();
    int ok = 1;
    for (uint32_t eye = 0; eye < 2 && ok; ++eye) {
        s_stereo.last_eye = (int)eye;
        // Trivially true for the first eye. Before the second it shows that the first pass put the
        // guest back; otherwise the eyes would show different moments.
        if (psx_get_cycle_count() != cycle0 || g_guest_store_count != stores0) {
            pair_failed("checkpoint_changed");
            ok = 0;
            break;
        }
        cb.eye = eye;
        // The callback sees eye 0 or 1 in both kinds of pair; only the transaction gets 2 or 3 for
        // a local pair.
        const int done = render_transaction(cpu, &pass, stereo_eye_draw, &cb, (int)eye + (local ? 2 : 0));
        render_pass_eye_checkpoint((int)eye, &s_stereo.eye_cycle[eye], &s_stereo.eye_hash[eye]);
        if (!done) {
            RenderPassStats now{};
            render_pass_get_stats(&now);
            // A moved abort count tells a pass that was broken off from one that was refused or
            // whose result was discarded.
            pair_failed(now.aborted != before.aborted ? "eye_abort" : "eye_refused_or_discarded");
            ok = 0;
        }
    }
    // The loop leaves by break or by its condition, never by return, so the bracket is closed
    // after failures too.
    render_pass_pair_bracket(0);
    if (ok) {
        RenderPassStats now{};
        render_pass_get_stats(&now);
        // Cycles are compared for every pair, state hashes only with verification on.
        if (now.verify_mismatch != before.verify_mismatch || s_stereo.eye_cycle[0] != s_stereo.eye_cycle[1] ||
            (render_pass_verification_enabled() && s_stereo.eye_hash[0] != s_stereo.eye_hash[1])) {
            pair_failed("eye_checkpoint_mismatch");
            ok = 0;
        }
    }
    const double pair_ms = now_exact_ms() - t0;
    s_stereo.last_pair_ms = pair_ms;
    if (prepare_only) {
        // Parking keeps the finished images under a lease without showing them. The pair is not
        // yet counted and its drawing time not yet given to the shed policy; the commit does both.
        const uint64_t lease = ok ? gl_renderer_stereo_stage_park() : 0;
        if (lease) {
            s_prepared.lease = lease;
            s_prepared.id = s_stereo.attempts;
            s_prepared.cycle = cycle0;
            std::memcpy(s_prepared.view, s_stereo.eye_view, sizeof s_prepared.view);
            s_prepared.elapsed_ms = pair_ms;
            s_prepared.w = frame->w;
            s_prepared.h = frame->h;
            // This early return skips the common exit, so it must clear the flag itself.
            s_pair_busy = 0;
            return 1;
        }
        if (ok) {
            pair_failed("pair_prepare");
            ok = 0;
        }
    } else if (ok) {
        const double tp = now_exact_ms();
        if (!gl_renderer_stereo_publish(s_stereo.attempts, cycle0, s_stereo.eye_view, frame->w, frame->h)) {
            pair_failed("pair_publish");
            ok = 0;
        }
        if (tracing) {
            const double spent = now_exact_ms() - tp;
            const uint32_t us = us_of(spent);
            // A time too short for a whole microsecond is recorded as 1, so that it differs from
            // no publish time at all: 0.0004 ms gives 1, not 0.
            psx_frame_trace_add(PSX_TRACE_SNAPSHOT_PUBLISH, us ? us : spent > 0 ? 1 : 0);
        }
    }
    if (ok) {
        ++s_stereo.pairs;
        s_stereo.last_pair_id = s_stereo.attempts;
        s_stereo.last_guest_cycle = cycle0;
    } else {
        ++s_stereo.failed;
        s_stereo.last_failed_attempt = s_stereo.attempts;
        s_stereo.last_failed_eye = s_stereo.last_eye;
        s_stereo.last_failed_reason = s_stereo.last_failure;
        // Records which earlier pair is the last good one, now that this attempt has produced
        // none.
        s_stereo.retained_pair_id = s_stereo.last_pair_id;
        ++s_stereo.stale_frames;
    }
    const uint64_t t1 = now_ms();
    // Failed pairs are reported as well, with ok 0 and the time they took.
    stereo_shed_policy_note_pair(&p, pair_ms, t1, ok);
    s_stereo.avg_pair_ms = stereo_shed_policy_avg_ms(&p);
    s_stereo.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&p, t1);
    s_stereo.shedding = p.shedding;
    if (tracing) {
        psx_frame_trace_add(PSX_TRACE_PAIR_TOTAL, us_of(pair_ms));
        psx_frame_trace_result(ok, ok ? s_stereo.attempts : 0, ok ? -1 : s_stereo.last_eye,
                               ok ? nullptr : s_stereo.last_failure);
        if (opened)
            psx_frame_trace_commit();
    }
    s_pair_busy = 0;
    return ok;
}

}  // namespace

extern "C" {

int psx_mod_render_stereo(CPUState* cpu, const TarnModStereoFrame* frame, TarnModStereoFn fn, void* user)
{
    return render_pair(cpu, frame, fn, user, 0, 0);
}

int psx_mod_render_local_pair(CPUState* cpu, const TarnModStereoFrame* frame, TarnModStereoFn fn, void* user)
{
    return render_pair(cpu, frame, fn, user, 1, 0);
}

uint64_t psx_mod_prepare_local_pair(CPUState* cpu, const TarnModStereoFrame* frame, TarnModStereoFn fn, void* user)
{
    return render_pair(cpu, frame, fn, user, 1, 1) ? s_prepared.lease : 0;
}

int psx_mod_commit_prepared_local_pair(uint64_t lease)
{
    // Lease 0 must be refused explicitly, since it would equal the empty record's lease.
    if (!lease || lease != s_prepared.lease || s_pair_busy || g_psx_guest_time_frozen)
        return 0;
    const uint64_t now = psx_get_cycle_count();
    const PreparedPair p = s_prepared;
    // The lease is spent from here on, whatever follows: either the parked images are published or
    // the cancel below releases them. A second commit with the same lease returns 0.
    s_prepared = PreparedPair{};
    // At most four vblanks may lie between drawing and commit. The first comparison handles a
    // counter that went back, where the unsigned subtraction would wrap to a huge age. The pair is
    // published with the current cycle, so its freshness counts from the commit, not from the
    // drawing.
    if (now >= p.cycle && now - p.cycle <= 4ull * g_psx_vblank_cycles && transaction_status(3) == 0 &&
        gl_renderer_stereo_parked_publish(lease, p.id, now, p.view, p.w, p.h)) {
        ++s_stereo.pairs;
        s_stereo.last_pair_id = p.id;
        s_stereo.last_guest_cycle = now;
        StereoShedPolicy& sp = shed();
        const uint64_t t = now_ms();
        // The policy gets the time spent drawing, saved at preparation, not the wait before the
        // commit.
        stereo_shed_policy_note_pair(&sp, p.elapsed_ms, t, 1);
        s_stereo.avg_pair_ms = stereo_shed_policy_avg_ms(&sp);
        s_stereo.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&sp, t);
        return 1;
    }
    gl_renderer_stereo_parked_cancel(lease);
    return 0;
}

void psx_mod_cancel_prepared_local_pair(uint64_t lease)
{
    if (!lease || lease != s_prepared.lease)
        return;
    gl_renderer_stereo_parked_cancel(lease);
    s_prepared = PreparedPair{};
}

// Draws the same rectangle twice, with user_first as eye 0 and user_second as eye 1, and reads
// both stages back. The buffer needs 8 bytes per pixel, 4 for each image: 320 by 240 takes 614400
// bytes.
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const TarnModRenderPass* rect, TarnModRenderPassFn fn,
                                     void* user_first, void* user_second, uint8_t* rgba, size_t bytes)
{
    if (s_pair_busy || !cpu || !rect || !fn || !rgba || rect->struct_size < 16 || !rect->w || !rect->h ||
        rect->x + rect->w > 1024 || rect->y + rect->h > 512 || bytes < (size_t)rect->w * rect->h * 8 ||
        transaction_status(1) != 0)
        return 0;
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    const double t0 = now_exact_ms();
    s_pair_busy = 1;
    render_pass_pair_bracket(1);
    // Cleared before and after, so the capture neither starts from earlier staged eyes nor leaves
    // its own behind.
    gl_renderer_stereo_stage_reset();
    const TarnModRenderPass pass = {16, 0, rect->x, rect->y, rect->w, rect->h};
    render_pass_capture_flags(1, 1);
    const uint64_t cycle0 = psx_get_cycle_count(), stores0 = g_guest_store_count;
    int ok = render_transaction(cpu, &pass, fn, user_first, 0);
    // Unlike render_pair, a changed guest does not end the capture. The baseline is forgotten,
    // because reusing a checkpoint requires that it still equals the current state.
    if (psx_get_cycle_count() != cycle0 || g_guest_store_count != stores0)
        render_pass_baseline_forget();
    if (ok)
        ok = render_transaction(cpu, &pass, fn, user_second, 1);
    // Reset whether or not the passes succeeded, so the capture settings do not carry over to the
    // next ordinary pass.
    render_pass_capture_flags(0, 0);
    render_pass_pair_bracket(0);
    const double t1 = now_exact_ms();
    // Drawing and readback are traced as separate spans and then together as the whole capture,
    // also when a step failed.
    psx_frame_trace_add(PSX_TRACE_HUD_DRAW, us_of(t1 - t0));
    if (ok)
        ok = gl_renderer_stereo_stage_readback_pair(rect->w, rect->h, rgba);
    const double t2 = now_exact_ms();
    psx_frame_trace_add(PSX_TRACE_HUD_READBACK, us_of(t2 - t1));
    gl_renderer_stereo_stage_reset();
    s_pair_busy = 0;
    psx_frame_trace_add(PSX_TRACE_HUD_CAPTURE, us_of(t2 - t0));
    return ok;
}

uint32_t psx_mod_render_stereo_status(void)
{
    return s_pair_busy ? PSX_MOD_RENDER_PASS_BUSY : transaction_status(1);
}

// A value outside 0 to 1000 removes the override, and the budget falls back to the share of the
// frame period unless the environment sets one.
void psx_mod_stereo_set_budget_ms(double ms) { s_shed_xr_budget_ms = ms > 0 && ms < 1000 ? ms : 0; }

void psx_mod_stereo_reset_budget(void)
{
    stereo_shed_policy_reset(&shed());
    // The next pair then adopts its geometry as a first one, so this reset is not counted twice.
    s_shed_geom_valid = 0;
    s_shed_xr_budget_ms = 0;
    ++s_stereo.budget_resets;
}

void render_stereo_get_stats(RenderStereoStats* out)
{
    if (!out)
        return;
    *out = s_stereo;
    // These totals are kept by the transaction and filled in only in the caller's copy.
    render_pass_checkpoint_totals(&out->checkpoint_saves, &out->checkpoint_reuses, &out->checkpoint_ram_bytes);
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t vblank_cycles)
{
    // A pair counts as fresh for 24 vblanks, about 0.4 s at 60 Hz. One dated after the current
    // cycle is stale, and testing that first keeps the unsigned difference from wrapping.
    return now_cycle >= pair_cycle && now_cycle - pair_cycle <= 24 * vblank_cycles;
}

void render_stereo_reset_session(void)
{
    s_stereo = fresh_stats();
    s_pair_busy = 0;
    s_shed_geom_valid = 0;
    s_shed_xr_budget_ms = 0;
    s_trace_prev_valid = 0;
    // The parked images are released before the record is wiped, as it holds the lease needed to
    // name them.
    if (s_prepared.lease)
        gl_renderer_stereo_parked_cancel(s_prepared.lease);
    s_prepared = PreparedPair{};
    // A policy not yet set up needs no reset; its first use initialises it. The environment's
    // budget is kept across sessions.
    if (s_shed_ready)
        stereo_shed_policy_reset(&s_shed);
}
}
