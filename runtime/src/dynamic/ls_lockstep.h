#pragma once
// Lockstep windows: frames in which calls into native code entered from the
// interpreter are checked against the interpreter, with their counters and
// the first divergence as JSON for the debug server. Main thread.
#include <cstdint>

struct CPUState;

extern "C" {
// Bits of the debug server's block-interest word; the lockstep bit is kept
// here, the other two belong to the debug server.
enum { PSX_DEBUG_BLOCK_CYCLE = 1, PSX_DEBUG_BLOCK_PC = 2, PSX_DEBUG_BLOCK_LOCKSTEP = 4 };
extern volatile uint32_t g_psx_debug_block_interest;

// Frame windows [lo, hi]; hi 0 switches a window off.
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int on);
int ls_func_record_only(void);

// Around a native entry made from the interpreter: enter arms the function
// window for it when the window covers the frame; exit disarms it and
// counts an armed entry no comparison was made for.
void ls_func_enter(uint32_t entry_pc, const CPUState* cpu);
// 1 while no function window is set and none is armed: ls_func_enter and
// ls_func_armed_for then have nothing to do (a call may skip them).
extern int g_ls_func_idle;
void ls_func_exit(uint32_t entry_pc, const CPUState* cpu, int handled);
// Whether the window is armed for this entry (the native unit then
// compares the call).
int ls_func_armed_for(uint32_t entry_pc);
// An escape out of the armed call: disarmed as its exit would.
void ls_func_disarm(void);
// The interrupt code entered an exception: an armed function window notes
// an interrupt (its comparison then counts as skipped for it) and a shadow
// recording notes it too.
void ls_note_exception_entry(void);

// One comparison of an armed entry. kind is null when both runs agreed.
// interp and native are the values the two runs gave where they differ:
// a register (reg its number, else -1), the pc, or a traced access at
// addr. div_idx is the trace index the replay diverged at, -1 for none.
struct LsFuncOutcome {
    int recorded;       // 0: the interpreted run could not be recorded
    int saw_exception;  // an exception was entered while recording
    int replayed;  // 0: recorded only, no native run to compare
    const char* kind;
    uint32_t pc, addr, interp, native;
    int reg;
    uint32_t trace_ops, replay_ops, steps;
    int div_idx;
};
void ls_func_note_outcome(const LsFuncOutcome* o);

// The block and function records as one JSON object each; the length
// written (the text is always closed).
int ls_get_diverge_json(char* buf, int buflen);
int ls_get_func_json(char* buf, int buflen);

void ls_lockstep_reset_for_tests(void);
}
