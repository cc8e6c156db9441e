#include "psx_handler_stats.h"

extern "C" {

PsxHandlerSwitchStats g_psx_ct_in_handler;
PsxBreakVectorStats g_psx_break_guest_vector;

void psx_changethread_in_handler_stats(uint32_t out[6])
{
    if (!out)
        return;
    const PsxHandlerSwitchStats& s = g_psx_ct_in_handler;
    out[0] = s.switches;
    out[1] = s.same_thread;
    out[2] = s.not_taken;
    out[3] = s.first_epc;
    out[4] = s.first_target;
    out[5] = s.first_frame;
}

void psx_break_guest_vector_stats(uint32_t out[3])
{
    if (!out)
        return;
    out[0] = g_psx_break_guest_vector.count;
    out[1] = g_psx_break_guest_vector.first_pc;
    out[2] = g_psx_break_guest_vector.first_code;
}
}
