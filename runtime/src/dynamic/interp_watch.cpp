// The interpreter's watch settings; the dispatch into the interpreter
// counts the freeze address while it is set (one test otherwise).
#include "interp_watch.h"

#include "dispatch/psx_fntrace.h"
#include "psx_memory.h"

extern "C" {

// Stores the debugger's watch settings and counts dispatches of one armed address until the chosen
// one freezes the instruction log.
uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
uint64_t g_dirty_ram_insn_log_seq;
InsnLogEnt g_dirty_ram_insn_log;
uint32_t g_callret_lo, g_callret_hi;
uint64_t g_callret_seq;
CallRetEnt g_callret_ring[PSX_CALLRET_RING_SIZE];
uint32_t g_insn_gate_lo, g_insn_gate_hi, g_insn_freeze_on_target;
int g_freeze_snap_valid;
uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
int g_s3_smear_valid;
uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
uint32_t g_ra_load_watch;
int g_ra_load_snap_valid;
uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr,
    g_ra_load_snap_gpr[32];

void interp_watch_note_dispatch(uint32_t addr)
{
    // Only the incoming address is masked here, so the setting must already be in physical form to
    // match.
    if ((addr & PSX_PHYS_MASK) != g_insn_freeze_addr)
        return;
    // Equality sets the flag at one count: starting from 0 with nth 3, the third match freezes and
    // later ones just count on.
    if (++g_insn_freeze_count == g_insn_freeze_nth)
        g_insn_log_frozen = 1;
}
}
