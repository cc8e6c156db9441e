#pragma once
// Precise slices (a translated block with an interrupt due inside it runs
// in the interpreter, which takes the interrupt at its exact instruction)
// and forced spans (a stretch of guest code run wholly interpreted, its
// calls out made through the trampoline).
#include <cstdint>

struct CPUState;

extern "C" {

extern int g_precise_mode;  // 1 while a slice runs

// Slice diagnostics, read by the freeze check and at exit.
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
    g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_exit_pc,
    g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
    g_slice_exit_want;

// Slice exit reasons.
enum { SLICE_EXIT_RESUMABLE = 1, SLICE_EXIT_REFUSED = 2, SLICE_EXIT_CALL_BAIL = 3, SLICE_EXIT_CAP = 4 };

void psx_precise_slice_init_from_env(void);
void psx_run_precise(CPUState* cpu, uint32_t bcyc, int deadline_entry);
int precise_irq_deliverable(CPUState* cpu);
int precise_pc_dispatchable(uint32_t pc);

// Forced span failure reasons.
enum {
    SPAN_FAIL_PC_ZERO = 1,
    SPAN_FAIL_LEFT = 2,
    SPAN_FAIL_CALL_BAIL = 3,
    SPAN_FAIL_BUDGET = 4,
    SPAN_FAIL_UNHANDLED = 5,
    SPAN_FAIL_INVALID = 6,
    SPAN_FAIL_CALL_RETURN = 7
};
struct DirtyRamSpanFailure {
    uint32_t reason, pc, start_pc, stop_pc, ra, after;
    uint64_t insns;
};
// 1 when stop_pc was reached; otherwise the failure record says why.
int dirty_ram_run_span(CPUState* cpu, uint32_t start_pc, uint32_t stop_pc, uint64_t max_insns);
void dirty_ram_span_get(uint32_t* lo_out, uint32_t* hi_out);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out);

// The active span, physical [lo, hi); hi is 0 when none.
extern uint32_t g_dirty_span_lo, g_dirty_span_hi;
inline bool dirty_ram_span_forced(uint32_t phys) { return phys < g_dirty_span_hi && phys >= g_dirty_span_lo; }

}
