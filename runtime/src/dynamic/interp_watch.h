#pragma once
// Watch settings of the interpreter that a debugger arms: the freeze of the
// instruction log at the n-th dispatch of an address, the window of
// interpreted call sites whose calls into compiled code are traced, and
// settings that are only stored for the debugger to report (the gate, the
// freeze target and the capture slots nothing here fills).
#include <cstdint>

extern "C" {

struct CallRetEnt {
    uint64_t cycle;
    uint32_t frame, pc, target, sp_b, ra_b, s0_b, s3_b, path, pc_a, ra_a, sp_a, s0_a, s3_a, v0_a, bail_a, rfe_a, esc_a,
        in_exc_a, dstatic, dblocks, dexc, last_func_a;
};
constexpr uint32_t PSX_CALLRET_RING_SIZE = 64;

// The freeze: dispatches of g_insn_freeze_addr (physical; 0: off) are
// counted, and the n-th freezes the log (g_insn_log_frozen, kept with the
// function-entry trace) until the debugger unfreezes it.
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
// Records ever added to the instruction log, and its one entry (the last
// marker written; the interpreter itself adds none).
extern uint64_t g_dirty_ram_insn_log_seq;
struct InsnLogEnt {
    uint64_t seq;
    uint32_t pc, insn, tag, frame, sp, ra;
    uint8_t kind;
};
extern InsnLogEnt g_dirty_ram_insn_log;

// Calls from interpreted sites in [lo, hi) that leave the interpreter
// through the trampoline (interp_diag.h fills the ring).
extern uint32_t g_callret_lo, g_callret_hi;
extern uint64_t g_callret_seq;
extern CallRetEnt g_callret_ring[PSX_CALLRET_RING_SIZE];

// Stored and reported only.
extern uint32_t g_insn_gate_lo, g_insn_gate_hi, g_insn_freeze_on_target;
extern int g_freeze_snap_valid;
extern uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern int g_s3_smear_valid;
extern uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
extern uint32_t g_ra_load_watch;
extern int g_ra_load_snap_valid;
extern uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr,
    g_ra_load_snap_gpr[32];

// At a dispatch into the interpreter while the freeze address is set.
void interp_watch_note_dispatch(uint32_t addr);
}
