// The render-pass transaction. The escape out of guest code (watchdog or a
// refused device read) is a longjmp to the point set in run_draw; the
// frames it skips are the draw function's and the interpreter's, which hold
// no objects with destructors, and this unit keeps run_draw's frame free of
// them too. Everything the skipped frames changed is put back by the
// checkpoint restore, which runs before anything else after an escape.
#include "render_pass.h"

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/dma.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/frame_trace.h"
#include "diagnostics/psx_selfcheck.h"
#include "frame/present_cadence.h"
#include "gl/gl_render_pass_diag.h"
#include "gpu/gpu_render_projective.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_memory_watchers.h"
#include "machine/psx_mod_arena.h"
#include "machine/psx_shadow_flags.h"
#include "psx_memory.h"
#include "render_pass_checkpoint.h"
#include "render_pass_policy.h"
#include "states/psx_netplay.h"
#include "states/rewind.h"

namespace {

// The override in render_pass_watchdog_cycles can only lower this budget, so it is also the upper
// limit.
constexpr uint64_t kWatchdogDefault = 8000000;
// Compared with the sum of watchdog overruns, leaked VRAM writes and refused device reads, not
// with the number of failed passes. One pass that leaks several writes adds all of them.
constexpr uint32_t kFaultsToDisable = 8;

RenderPassStats s_stats;
// Facts of the transaction being tried, filled in step by step. A refusal at any point copies what
// is known so far into last_failure.
RenderPassFailure s_attempt;
// Set from just before guest time freezes until after it thaws. transaction_status answers busy
// meanwhile, so a draw function cannot start a pass inside a pass.
int s_nesting;
// Remembers a refused read even when no escape was armed, so the view is still rejected when the
// draw function returns normally.
int s_device_read_fault;
CPUState* s_pass_cpu;
// Non-zero only while run_draw's frame is live and its jump buffer is filled. A longjmp after that
// frame has returned would be undefined behaviour, so each path out of the draw function clears
// it.
volatile int s_abort_armed;
std::jmp_buf s_abort_jmp;
// Text of the nesting exits that an escape skipped. note_fault prints it once and empties it.
char s_repair[192];

// Fingerprint of the guest as the last transaction left it. When plan, cycle count and store count
// all still match at the next one, the guest has not moved in between and the renderer is told it
// may reuse its side.
int s_restored_valid;
uint64_t s_restored_plan, s_restored_cycle, s_restored_stores;
int s_baseline_ready;
// -1 means the environment has not been read. It becomes 0 for the rest of the session when a
// verified restore from a reused baseline turns out wrong.
int s_baseline_enabled = -1;
int s_capture_only, s_capture_pair;
int s_pair_open;  // a pair's two eyes are being run back to back
uint64_t s_plan_serial;
// The parity of the traced eye being run, or -1. At -1 the stage span calls from mods do nothing.
int s_sub_eye = -1;
int s_netplay_allowed;
// Mod stage spans of the traced eye, one slot per frame-trace stage.
int s_sub_open[PSX_TRACE_STAGE_COUNT];
uint64_t s_sub_ticks[PSX_TRACE_STAGE_COUNT];

// Pair eyes' checkpoints.
uint64_t s_eye_cycle[2], s_eye_hash[2];
uint64_t s_ck_saves, s_ck_reuses, s_ck_ram_bytes;

const RenderPassRenderer* s_renderer;
// Taken just before the draw function, and only when verification is on and no renderer is set.
uint64_t s_cpu_vram_before;

int s_verify = -1;
int s_watchdog_read;
uint64_t s_watchdog = kWatchdogDefault;

uint64_t now_ticks()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ticks_ms(uint64_t ticks) { return (double)ticks * 1e-6; }

// The first sample is taken whole, later ones count for a tenth: an average of 2.0 ms and a new
// span of 3.0 ms give 2.1 ms.
double ema_ms(double cur, uint64_t ticks)
{
    const double v = ticks_ms(ticks);
    return cur > 0 ? 0.9 * cur + 0.1 * v : v;
}

int verify_on()
{
    // Read once and kept for the life of the process, since a session reset does not clear it.
    // Unset, empty and anything that starts with 0 mean off.
    if (s_verify < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_verify = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_verify;
}

int baseline_reuse_enabled()
{
    // On unless the value starts with 0. A session reset puts the flag back to -1, so the variable
    // is read again then.
    if (s_baseline_enabled < 0) {
        const char* v = std::getenv("PSX_STEREO_BASELINE");
        s_baseline_enabled = v && v[0] == '0' ? 0 : 1;
    }
    return s_baseline_enabled;
}

// Handed to the cycle freeze as its overrun callback. The counter and the flag are statics, so
// they outlive the jump and let the end of the transaction name the cause. If nothing is armed it
// only records the overrun and returns.
void watchdog_overrun()
{
    ++s_stats.watchdog;
    s_stats.watchdog_flag = 1;
    if (s_stats.watchdog <= 4 && s_pass_cpu)
        std::fprintf(stderr,
                     "tarnwheel: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    // Disarmed before the jump so that nothing run afterwards can jump a second time.
    if (s_abort_armed) {
        s_abort_armed = 0;
        std::longjmp(s_abort_jmp, 1);
    }
}

void sub_spans_forget() { std::memset(s_sub_open, 0, sizeof s_sub_open); }

// Called at most once for a transaction, after the guest is restored. Only the first four are
// printed, but the disable test runs for each.
void note_fault(const char* what)
{
    ++s_stats.aborted;
    if (s_stats.aborted <= 4)
        std::fprintf(stderr, "tarnwheel: render pass rolled back (%s%s%s)\n", what,
                     s_repair[0] ? "; restored skipped exits: " : "", s_repair);
    s_repair[0] = 0;
    // For example, 5 overruns, 1 leaked write and 2 device reads reach the limit of 8. From then
    // on transaction_status refuses all kinds until render_pass_reset_session clears the
    // statistics.
    if (s_stats.watchdog + s_stats.vram_leaks + s_stats.device_reads >= kFaultsToDisable && !s_stats.disabled) {
        s_stats.disabled = 1;
        std::fprintf(stderr, "tarnwheel: render passes disabled for this session after %u faults\n",
                     kFaultsToDisable);
    }
}

// The renderer's side, or the CPU-side VRAM when no renderer hosts passes.
uint32_t renderer_available(int kind) { return s_renderer && s_renderer->available ? s_renderer->available(kind) : 0; }

// With no renderer there is nothing to open, so the pass goes ahead on the CPU-side VRAM. A
// renderer that returns 1 here must be closed by transaction_end on every later exit.
int renderer_begin(int eye, const RenderPassFailure& a, int reuse, GLRenderPassBeginDiag* diag)
{
    if (s_renderer && s_renderer->begin)
        return s_renderer->begin(eye, a.x, a.y, a.w, a.h, reuse, diag);
    return 1;
}

int transaction_end(int eye, uint32_t alpha, int keep)
{
    if (s_renderer && s_renderer->end)
        return s_renderer->end(eye, alpha, keep);
    return 1;
}

uint64_t renderer_leaks() { return s_renderer && s_renderer->leaks ? s_renderer->leaks() : 0; }

// Without a renderer the CPU-side VRAM is hashed again and must equal the hash taken before the
// draw function ran.
int renderer_verify_vram()
{
    if (s_renderer && s_renderer->verify_vram)
        return s_renderer->verify_vram();
    return render_pass_vram_hash() == s_cpu_vram_before;
}

// 1 kept, 0 discarded, -1 cut off by the escape. Holds nothing that an
// escape would have to release.
int run_draw(CPUState* cpu, TarnModRenderPassFn fn, void* user, uint32_t alpha)
{
    s_pass_cpu = cpu;
    // The first return is 0; an escape comes back here with 1. The parameters are not changed
    // after this point, so they stay valid across the jump.
    if (setjmp(s_abort_jmp) != 0)
        return -1;
    // Armed only once setjmp has filled the buffer, and disarmed as soon as the draw function is
    // back.
    s_abort_armed = 1;
    const int r = fn(cpu, user, alpha);
    s_abort_armed = 0;
    // Any non-zero result becomes 1, so a draw function that returns a negative number is not
    // mistaken for the -1 of an escape.
    return r ? 1 : 0;
}

}  // namespace

extern "C" uint64_t render_pass_watchdog_cycles(void)
{
    if (!s_watchdog_read) {
        s_watchdog_read = 1;
        const char* v = std::getenv("PSX_RENDER_PASS_WATCHDOG");
        if (v && *v) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v, &end, 10);
            // The whole text must be a decimal number from 1000 up to just below the default:
            // 500000 is taken, while 12ab, 500 and 8000000 leave the budget alone. The minus sign
            // is tested apart because strtoull accepts it and wraps the value.
            if (end && *end == 0 && v[0] != '-' && n >= 1000 && n < kWatchdogDefault)
                s_watchdog = n;
        }
        if (s_watchdog != kWatchdogDefault)
            std::fprintf(stderr,
                         "tarnwheel: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                         (unsigned long long)s_watchdog);
    }
    return s_watchdog;
}

// For eyes 0 to 3 the low bit tells the two views of a pair apart, and the kind tells which
// netplay rule and scope apply. An unknown eye gives kind 0, which pass_status also uses for a
// general question.
extern "C" int transaction_kind(int eye)
{
    if (eye == 2 || eye == 3)
        return 3;
    if (eye == 0 || eye == 1)
        return 1;
    if (eye == -2)
        return 2;
    return 0;
}

// The order of the tests decides which status is reported when several apply: a disabled session
// hides everything else, and busy is reported only when nothing more lasting stands in the way.
extern "C" uint32_t transaction_status(int kind)
{
    if (s_stats.disabled)
        return PSX_MOD_RENDER_PASS_DISABLED;
    const int net = psx_netplay_active();
    // With netplay running, kind 2 goes on, kind 3 is refused and the others need the permission
    // given by a mod. Without netplay only kind 2 is refused.
    if (kind == 2 ? !net : kind == 3 ? net : (net && !s_netplay_allowed))
        return PSX_MOD_RENDER_PASS_SESSION;
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode ||
        g_ls_replay_active)
        return PSX_MOD_RENDER_PASS_SESSION;
    if (s_presentation_fast_forward)
        return PSX_MOD_RENDER_PASS_FAST_FORWARD;
    if (const uint32_t r = renderer_available(kind))
        return r;
    if (gl_renderer_pass_forced_refusal())
        return PSX_MOD_RENDER_PASS_BACKEND;
    // There is one checkpoint and one jump buffer, so a nested transaction would overwrite the
    // state the outer one still has to restore.
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
        return PSX_MOD_RENDER_PASS_BUSY;
    return PSX_MOD_RENDER_PASS_READY;
}

extern "C" uint32_t pass_status(void) { return transaction_status(0); }

// Completes s_attempt and publishes it as the last failure. It returns 0 so that a caller can
// refuse and leave in one statement.
extern "C" int pass_refuse(const char* reason, uint32_t status)
{
    s_attempt.reason = reason ? reason : "unspecified";
    s_attempt.status = status;
    s_stats.last_failure = s_attempt;
    return 0;
}

extern "C" void render_pass_get_stats(RenderPassStats* out)
{
    if (!out)
        return;
    *out = s_stats;
    // The drop counters live in their own array and are merged into the caller's copy only. The
    // destination has six slots, so RENDER_PASS_DROP_CLASSES must not exceed that.
    for (int i = 0; i < RENDER_PASS_DROP_CLASSES; ++i)
        out->dropped[i] = g_render_pass_dropped_writes[i];
}

extern "C" int render_pass_verification_enabled(void) { return verify_on(); }

extern "C" void render_pass_set_renderer(const RenderPassRenderer* r) { s_renderer = r; }

// Clearing the statistics also lifts a disable, and the restore fingerprint and baseline go so
// that no old memory is taken for current. The renderer table, the plan serial, the watchdog
// budget and the cached verify setting stay.
extern "C" void render_pass_reset_session(void)
{
    psx_mod_set_render_projective(0);
    s_netplay_allowed = 0;
    s_stats = RenderPassStats{};
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
    s_device_read_fault = 0;
    s_restored_valid = 0;
    s_attempt = RenderPassFailure{};
    s_repair[0] = 0;
    s_baseline_ready = 0;
    s_baseline_enabled = -1;
    s_capture_only = s_capture_pair = 0;
    s_sub_eye = -1;
    render_pass_eye_checkpoint_clear();
    s_ck_saves = s_ck_reuses = s_ck_ram_bytes = 0;
    gl_renderer_stereo_reset();
}

// The permission ends with the session: render_pass_reset_session clears it, so it has to be given
// again.
extern "C" int psx_mod_set_render_pass_netplay(int enabled)
{
    s_netplay_allowed = enabled ? 1 : 0;
    return 1;
}

extern "C" int render_pass_netplay_enabled(void) { return s_netplay_allowed; }

extern "C" void render_pass_pair_bracket(int open)
{
    if (open)
        ++s_plan_serial;
    s_pair_open = open ? 1 : 0;
    // Cleared at both ends, so a mark left by a pass outside the pair is not taken for the first
    // eye's.
    s_baseline_ready = 0;
}

extern "C" void render_pass_capture_flags(int capture_only, int capture_pair)
{
    s_capture_only = capture_only ? 1 : 0;
    s_capture_pair = capture_pair ? 1 : 0;
    s_baseline_ready = 0;
}

extern "C" void render_pass_baseline_forget(void) { s_baseline_ready = 0; }

extern "C" void render_pass_eye_checkpoint(int parity, uint64_t* cycle, uint64_t* hash)
{
    // The parity is masked, so eyes 2 and 3 read the same slots as 0 and 1. Either pointer may be
    // null.
    if (cycle)
        *cycle = s_eye_cycle[parity & 1];
    if (hash)
        *hash = s_eye_hash[parity & 1];
}

extern "C" void render_pass_eye_checkpoint_clear(void)
{
    std::memset(s_eye_cycle, 0, sizeof s_eye_cycle);
    std::memset(s_eye_hash, 0, sizeof s_eye_hash);
}

extern "C" void render_pass_checkpoint_totals(uint64_t* saves, uint64_t* reuses, uint64_t* ram_bytes)
{
    if (saves)
        *saves = s_ck_saves;
    if (reuses)
        *reuses = s_ck_reuses;
    if (ram_bytes)
        *ram_bytes = s_ck_ram_bytes;
}

extern "C" void render_pass_note_local_attempt(void) { ++s_stats.local_attempts; }

extern "C" void render_pass_note_argument_refused(void) { ++s_stats.argument_refused; }

extern "C" void render_pass_note_span(int reached)
{
    if (reached)
        ++s_stats.spans;
    else
        ++s_stats.span_failures;
}

extern "C" void psx_mod_frame_trace_stage_begin(int stage)
{
    if (s_sub_eye < 0 || stage < 0 || stage >= PSX_TRACE_STAGE_COUNT)
        return;
    // A second begin without an end restarts the span, and the time since the first begin is lost.
    s_sub_open[stage] = 1;
    s_sub_ticks[stage] = now_ticks();
}

extern "C" void psx_mod_frame_trace_stage_end(int stage)
{
    if (s_sub_eye < 0 || stage < 0 || stage >= PSX_TRACE_STAGE_COUNT || !s_sub_open[stage])
        return;
    // Nanoseconds are cut down to whole microseconds, so 2999 ns adds 2. Clearing the open mark
    // afterwards makes a repeated end do nothing.
    psx_frame_trace_add(stage, (uint32_t)((now_ticks() - s_sub_ticks[stage]) / 1000));
    s_sub_open[stage] = 0;
}

extern "C" int render_pass_mmio_read_allowed(uint32_t phys, uint32_t width)
{
    if (!g_psx_render_pass_active || !render_pass_read_uncheckpointed(phys))
        return 1;
    // Recorded before the jump below, because nothing after a longjmp in this function runs.
    s_device_read_fault = 1;
    ++s_stats.device_reads;
    s_stats.last_device_read = phys;
    s_stats.last_device_read_width = width;
    if (s_stats.device_reads <= 4 && s_pass_cpu)
        std::fprintf(stderr,
                     "tarnwheel: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X "
                     "last_store=0x%08X\n",
                     phys, s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    // Only the reason changes here; the other fields still describe the transaction that is
    // running.
    s_attempt.reason = "device_read";
    s_stats.last_failure = s_attempt;
    if (s_abort_armed) {
        s_abort_armed = 0;
        std::longjmp(s_abort_jmp, 1);
    }
    return 0;
}

// Returns 1 only for a view that was drawn, kept and free of faults; the guest is put back either
// way. Each exit must undo what was opened before it: first the renderer's side, then the
// checkpoint, then the clock freeze. A step added in between needs its undo on all later exits.
extern "C" int render_transaction(CPUState* cpu, const TarnModRenderPass* pass, TarnModRenderPassFn fn, void* user,
                                  int eye)
{
    const int kind = transaction_kind(eye);
    s_attempt = RenderPassFailure{};
    s_attempt.attempt = ++s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_get_cycle_count();
    s_sub_eye = -1;
    sub_spans_forget();
    if (pass) {
        s_attempt.struct_size = pass->struct_size;
        // Two 32-bit and four 16-bit fields make 16 bytes. A caller's shorter struct is not read
        // past its size field, and is refused below.
        if (pass->struct_size >= 16) {
            s_attempt.alpha_q16 = pass->alpha_q16;
            s_attempt.x = pass->x;
            s_attempt.y = pass->y;
            s_attempt.w = pass->w;
            s_attempt.h = pass->h;
        }
    }
    if (!cpu || !pass || !fn || pass->struct_size < 16 || !pass->w || !pass->h) {
        ++s_stats.argument_refused;
        return pass_refuse("arguments", transaction_status(kind));
    }
    if (const uint32_t st = transaction_status(kind)) {
        ++s_stats.status_refused;
        return pass_refuse("status", st);
    }
    // Cycles an overlay still holds back are added to the clock first. Otherwise the cycle count
    // compared for reuse and the start of the pass would be too low, so guest_cycle is read again
    // afterwards.
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    s_attempt.guest_cycle = psx_get_cycle_count();
    const uint64_t t0 = now_ticks();
    const int traced = eye >= 0 && !s_capture_only && psx_frame_trace_enabled();

    // Unchanged cycle and store counts within the same plan mean no guest code has run since the
    // last restore. A local view (eye -2) does not take part.
    const int reuse_restored = eye != -2 && s_restored_valid && s_restored_plan == s_plan_serial &&
                               s_restored_cycle == psx_get_cycle_count() && s_restored_stores == g_guest_store_count;
    GLRenderPassBeginDiag diag{};
    // Nothing has been saved or frozen yet, so this refusal has nothing to undo.
    if (!renderer_begin(eye, s_attempt, reuse_restored, &diag)) {
        s_attempt.gl = diag;
        ++s_stats.begin_refused;
        return pass_refuse(diag.reason ? diag.reason : "gl_begin", diag.status);
    }
    // The renderer counts leaks without resetting, so only the difference over this pass is
    // charged to it.
    const uint64_t leaks0 = renderer_leaks();

    // The previous eye's copies serve only the second eye of a pair that
    // the pair code runs back to back: nothing else can prove that the host
    // wrote no memory in between. The mark is used up here either way, so a
    // later frame never restores old memory.
    const int baseline = eye >= 0 && (eye & 1) && s_pair_open && s_baseline_ready && reuse_restored &&
                         baseline_reuse_enabled() && (!s_capture_only || s_capture_pair);
    s_baseline_ready = 0;
    const uint64_t tc = now_ticks();
    // From here on the renderer's side is open, so even a failed save has to close it with keep 0.
    const int saved = checkpoint_save(cpu, baseline);
    if (eye >= 0 && !baseline && psx_frame_trace_enabled())
        psx_frame_trace_add(PSX_TRACE_SNAPSHOT_EXTRACT, (uint32_t)((now_ticks() - tc) / 1000));
    if (!saved) {
        s_attempt.gl = diag;
        ++s_stats.checkpoint_refused;
        const uint32_t st = transaction_status(kind);
        transaction_end(eye, 0, 0);
        return pass_refuse(checkpoint_failure() ? checkpoint_failure() : "checkpoint", st);
    }
    // The checkpoint is already open here, including its GPU and precision parts, so a refusal
    // must roll it back although no guest code has run.
    if (eye >= 0 && !s_capture_only && !gpu_render_projective_begin()) {
        s_attempt.gl = diag;
        const uint32_t st = transaction_status(kind);
        transaction_end(eye, 0, 0);
        checkpoint_restore(cpu);
        return pass_refuse("projective_pgxp", st);
    }

    if (eye >= 0) {
        if (baseline) {
            ++s_ck_reuses;
        } else {
            ++s_ck_saves;
            s_ck_ram_bytes += g_psx_ram_size;
        }
    }

    const int verify = verify_on();
    // Hashes the live guest, not the saved copy. With a reused baseline the restore writes back
    // the first eye's copy, so a difference at the end also exposes a baseline that had gone
    // stale.
    const uint64_t h0 = verify ? state_hash(cpu) : 0;
    if (verify && !s_renderer)
        s_cpu_vram_before = render_pass_vram_hash();
    const uint64_t tb = now_ticks();
    s_nesting = 1;
    s_device_read_fault = 0;
    const uint64_t c0 = psx_get_cycle_count();
    if (eye >= 0) {
        s_eye_cycle[eye & 1] = c0;
        s_eye_hash[eye & 1] = h0;
    }

    PsxCycleFreeze freeze{};
    // A refused freeze is undone at once, and s_nesting is cleared last so that the undo still
    // counts as being inside a pass.
    if (!psx_cycle_freeze_begin(&freeze, render_pass_watchdog_cycles(), watchdog_overrun)) {
        gpu_render_projective_end();
        transaction_end(eye, 0, 0);
        checkpoint_restore(cpu);
        s_nesting = 0;
        ++s_stats.status_refused;
        return pass_refuse("status", PSX_MOD_RENDER_PASS_BUSY);
    }
    if (kind == 2 || kind == 3)
        local_scope_set(1);

    // Mod stage spans count only for a traced eye's run.
    if (traced)
        s_sub_eye = eye & 1;
    // An escape lands inside run_draw, which then returns -1 in the ordinary way, so the locals of
    // this frame keep their values.
    const int run = run_draw(cpu, fn, user, s_attempt.alpha_q16);
    int ok = run > 0;
    int restored = 0;
    uint64_t used = 0;
    if (run >= 0) {
        if (!run)
            ++s_stats.discarded;
        // Checked only after a normal return, since an escape is expected to leave the nesting
        // open. An unbalanced stereo eye is rejected; a local view is only counted.
        if (verify && !nesting_balanced(checkpoint_nesting())) {
            ++s_stats.verify_mismatch;
            if (eye >= 0)
                ok = 0;
            std::fprintf(stderr, "tarnwheel: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
        }
        used = psx_get_cycle_count() - c0;
    } else {
        // Cut off: note how far the host's nesting was left, then put the
        // guest back before anything else runs. Cycles an overlay still
        // holds are drained into the frozen clock, which the freeze's end
        // discards.
        used = psx_get_cycle_count() - c0;
        char detail[192];
        // Must run before the restore, which overwrites the very counters being compared. The
        // deferral count is not part of the nesting record, so it comes from the freeze.
        if (nesting_describe(checkpoint_nesting(), freeze.bb_defer, detail, sizeof detail) > 0) {
            ++s_stats.nesting_repairs;
            std::memcpy(s_repair, detail, sizeof s_repair);
        }
        std::memcpy(s_stats.last_abort_detail, detail, sizeof detail);
        checkpoint_restore(cpu);
        restored = 1;
        // Follows the restore because the restore also puts this hook back to its checkpoint
        // value.
        if (g_overlay_flush_pending_cycles)
            g_overlay_flush_pending_cycles();
        ok = 0;
    }
    sub_spans_forget();
    s_stats.guest_cycles_last = used;
    const uint64_t tg = now_ticks();
    s_pass_cpu = nullptr;

    const uint64_t leaks = renderer_leaks() - leaks0;
    // The draw function may have returned non-zero in spite of a refused read or a leaked write,
    // so its own verdict is overruled here.
    if (s_device_read_fault)
        ok = 0;
    if (leaks) {
        s_stats.vram_leaks += leaks;
        ok = 0;
    }
    // A rejected view is closed with alpha 0 and keep 0. A renderer that fails to capture a good
    // view turns it into a rejected one as well.
    if (!transaction_end(eye, ok ? s_attempt.alpha_q16 : 0, ok))
        ok = 0;

    const uint64_t te = now_ticks();
    local_scope_set(0);
    gpu_render_projective_end();
    // After an escape the restore has already been done. The normal path does it here, while guest
    // time is still frozen, and the thaw then discards the cycles of the draw function.
    if (!restored)
        checkpoint_restore(cpu);
    psx_cycle_freeze_end(&freeze);
    s_nesting = 0;

    // A kept local view drops the fingerprint, so the next transaction gets no reuse. After any
    // other outcome, even a fault, the guest counts as restored.
    s_restored_valid = !(eye == -2 && ok);
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_get_cycle_count();
    s_restored_stores = g_guest_store_count;

    const uint64_t tr = now_ticks();
    // The boundaries are t0 start, tb ready to draw, tg guest done, te renderer closed and tr
    // restored. Work after an escape, including its early restore, falls into the guest span.
    s_stats.avg_begin_ms = ema_ms(s_stats.avg_begin_ms, tb - t0);
    s_stats.avg_guest_ms = ema_ms(s_stats.avg_guest_ms, tg - tb);
    s_stats.avg_end_ms = ema_ms(s_stats.avg_end_ms, te - tg);
    s_stats.avg_restore_ms = ema_ms(s_stats.avg_restore_ms, tr - te);

    int verify_failed = 0;
    if (verify) {
        const uint64_t h1 = state_hash(cpu);
        ++s_stats.verify_checks;
        // The renderer is asked only when the guest hashes agree. Either mismatch rejects a stereo
        // eye, while a local view keeps its result.
        if (h1 != h0 || !renderer_verify_vram()) {
            ++s_stats.verify_mismatch;
            verify_failed = 1;
            if (eye >= 0)
                ok = 0;
            if (baseline && s_baseline_enabled > 0) {
                s_baseline_enabled = 0;
                std::fprintf(stderr, "tarnwheel: pair baseline reuse disabled after a restore-verify mismatch\n");
            }
            if (s_stats.verify_mismatch <= 8)
                std::fprintf(stderr, "tarnwheel: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             (unsigned long long)h0, (unsigned long long)h1);
        }
    }
    if (traced) {
        const int r = eye & 1;
        psx_frame_trace_add(r ? PSX_TRACE_EYE_BEGIN_R : PSX_TRACE_EYE_BEGIN_L, (uint32_t)((tb - t0) / 1000));
        psx_frame_trace_add(r ? PSX_TRACE_EYE_GUEST_R : PSX_TRACE_EYE_GUEST_L, (uint32_t)((tg - tb) / 1000));
        psx_frame_trace_add(r ? PSX_TRACE_EYE_END_R : PSX_TRACE_EYE_END_L, (uint32_t)((te - tg) / 1000));
        psx_frame_trace_add(r ? PSX_TRACE_EYE_RESTORE_R : PSX_TRACE_EYE_RESTORE_L, (uint32_t)((tr - te) / 1000));
        // The trace field has 32 bits, so a larger cycle count is held at the maximum instead of
        // wrapping.
        psx_frame_trace_eye_cycles(r, (uint32_t)(used > 0xFFFFFFFFu ? 0xFFFFFFFFu : used));
        s_sub_eye = -1;
        sub_spans_forget();
        if (baseline)
            psx_frame_trace_flag(PSX_FRAME_TRACE_BASELINE_REUSED);
    }
    // Only an accepted and verified eye may lend its copies. Whether the next transaction may use
    // them is decided there, with the pair bracket and parity.
    s_baseline_ready = eye >= 0 && ok && !verify_failed && (!s_capture_only || s_capture_pair);

    s_stats.last_pass_ms = ticks_ms(now_ticks() - t0);
    s_stats.avg_pass_ms =
        s_stats.avg_pass_ms > 0 ? 0.9 * s_stats.avg_pass_ms + 0.1 * s_stats.last_pass_ms : s_stats.last_pass_ms;

    // One cause is named when several apply, with leaks first. A view the draw function discarded,
    // or one the renderer failed to capture, matches no branch below and is not counted as a
    // fault.
    if (ok) {
        if (eye == -2)
            ++s_stats.local_views;
        else
            ++s_stats.passes;
    } else if (leaks) {
        note_fault("VRAM write outside the pass rect");
    } else if (s_stats.watchdog_flag) {
        note_fault("guest-cycle watchdog");
    } else if (s_device_read_fault) {
        note_fault("read from an uncheckpointed device");
    }
    // Cleared whatever happened, so an overrun in this pass is not blamed for a later one.
    s_stats.watchdog_flag = 0;
    return ok;
}
