#pragma once
// Render-pass transactions: run guest drawing code a second time inside one
// host frame for an extra view, then put the whole guest back exactly as it
// was. A transaction refuses when the moment is unsafe, checkpoints the
// guest, opens the renderer's side, freezes guest time under a cycle
// watchdog, calls the draw function, closes the renderer's side, restores
// the checkpoint and, when asked, verifies that the restore was exact.
#include <cstdint>

#include "cpu_state.h"
#include "gl/gl_render_pass.h"

enum : uint32_t {
    PSX_MOD_RENDER_PASS_READY = 0,
    PSX_MOD_RENDER_PASS_NO_PRESENTER = 1,
    PSX_MOD_RENDER_PASS_BACKEND = 2,
    PSX_MOD_RENDER_PASS_DISABLED = 3,
    PSX_MOD_RENDER_PASS_SESSION = 4,
    PSX_MOD_RENDER_PASS_FAST_FORWARD = 5,
    PSX_MOD_RENDER_PASS_BUSY = 6,
};

// The request rectangle (VRAM pixels).
struct TarnModRenderPass {
    uint32_t struct_size;
    uint32_t alpha_q16;
    uint16_t x, y, w, h;
};

// Draws the view; non-zero when it should be kept. Guest code it runs may
// be cut off by a non-local escape, so it must hold nothing that needs
// releasing (no objects with destructors, no locks) across guest calls.
typedef int (*TarnModRenderPassFn)(CPUState* cpu, void* user, uint32_t alpha_q16);


struct RenderPassFailure {
    const char* reason;
    uint64_t attempt, plan, guest_cycle;
    uint32_t status, alpha_q16, struct_size;
    uint16_t x, y, w, h;
    GLRenderPassBeginDiag gl;
};

struct RenderPassStats {
    uint64_t plans, planned, wanted, refused;
    uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    RenderPassFailure last_failure;
    uint64_t passes, local_views, local_attempts;
    uint64_t aborted, discarded, watchdog, vram_leaks, device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t nesting_repairs;
    char last_abort_detail[192];
    uint64_t verify_checks, verify_mismatch;
    uint64_t spans, span_failures;
    uint64_t dropped[6];  // by drop class (render_pass_policy.h)
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    int disabled;
    int watchdog_flag;
};

// The renderer's side of a pass. Without one the CPU-side VRAM is the only
// picture, the checkpoint holds a copy of it and verification compares it.
struct RenderPassRenderer {
    // 0 when a transaction of the kind can be hosted, else a status code.
    uint32_t (*available)(int kind);
    // 1 when the renderer's side is open; else diag says why.
    int (*begin)(int eye, int x, int y, int w, int h, int reuse, GLRenderPassBeginDiag* diag);
    // 1 when the drawn view was captured (keep) or dropped cleanly.
    int (*end)(int eye, uint32_t alpha_q16, int keep);
    // VRAM writes the renderer refused so far.
    uint64_t (*leaks)(void);
    // 1 when the renderer's surfaces were restored exactly.
    int (*verify_vram)(void);
};

extern "C" {
int render_transaction(CPUState* cpu, const TarnModRenderPass* pass, TarnModRenderPassFn fn, void* user, int eye);
int transaction_kind(int eye);
uint32_t transaction_status(int kind);
uint32_t pass_status(void);
int pass_refuse(const char* reason, uint32_t status);
void render_pass_get_stats(RenderPassStats* out);
int render_pass_verification_enabled(void);
void render_pass_reset_session(void);
// The guest-cycle budget of a draw function.
uint64_t render_pass_watchdog_cycles(void);

void render_pass_set_renderer(const RenderPassRenderer* r);

// Stereo passes while netplay runs, allowed by mods.
int psx_mod_set_render_pass_netplay(int enabled);
int render_pass_netplay_enabled(void);
// Stage spans of a traced eye (stage: a frame-trace stage id, 0 to 32).
void psx_mod_frame_trace_stage_begin(int stage);
void psx_mod_frame_trace_stage_end(int stage);
// Counters the mod interface keeps in the statistics.
void render_pass_note_local_attempt(void);
void render_pass_note_argument_refused(void);
void render_pass_note_span(int reached);
// Brackets the two eyes of a pair run back to back: opening starts a new
// plan (so no older restore is taken for this one) and lets the second eye
// reuse the first eye's checkpoint; closing ends that.
void render_pass_pair_bracket(int open);
// A capture pair: its eyes are traced as capture-only (no projective
// drawing, no frame trace); setting or clearing forgets the baseline.
void render_pass_capture_flags(int capture_only, int capture_pair);
void render_pass_baseline_forget(void);
// Each pair eye's guest cycle count and state hash (0 without
// verification) at its checkpoint, by eye parity; cleared by the pair code
// before its eyes. And the checkpoints taken for pair eyes: fresh ones,
// reused baselines, and the RAM bytes the fresh ones copied.
void render_pass_eye_checkpoint(int parity, uint64_t* cycle, uint64_t* hash);
void render_pass_eye_checkpoint_clear(void);
void render_pass_checkpoint_totals(uint64_t* saves, uint64_t* reuses, uint64_t* ram_bytes);

// 1 when a device register may be read now. A refused read is counted
// and, inside a draw function, escapes back to the transaction (so the
// call may not return); otherwise the bus reads 0.
int render_pass_mmio_read_allowed(uint32_t phys, uint32_t width);
}
