#pragma once
// Counts and first sightings of two rare guest transfers the last-run
// report shows: ChangeThread inside an interrupt handler (the threads
// note it) and a breakpoint given to the game's own vector (the traps
// note it). Below both and the report, so none includes another.
#include <cstdint>

extern "C" {

struct PsxHandlerSwitchStats {
    uint32_t switches, same_thread, not_taken;
    uint32_t first_epc, first_target, first_frame;
};
struct PsxBreakVectorStats {
    uint32_t count, first_pc, first_code;
};
extern PsxHandlerSwitchStats g_psx_ct_in_handler;
extern PsxBreakVectorStats g_psx_break_guest_vector;

// switches, same-thread calls, not taken, first EPC, first target, first frame.
void psx_changethread_in_handler_stats(uint32_t out[6]);
// count, first pc, first code field.
void psx_break_guest_vector_stats(uint32_t out[3]);
}
