/*
 * Holds the stamps that diagnostic records read, with a frame step that moves both counters
 * together, and null-checked access to the guest clock and CPU pointer, which their setters
 * register from outside.
 */
#include "diag_stamps.h"

#include "cpu_state.h"

namespace {
uint64_t (*s_guest_clock)(void);
}

extern "C" {
uint32_t g_debug_current_func_addr;
uint32_t g_debug_last_store_pc;
uint64_t s_frame_count;
uint64_t g_host_frames_run;
volatile uint32_t g_psx_last_fn_entry;
CPUState* debug_cpu_ptr;
int g_ram_read_watch_active;

void diag_frame_advance(void)
{
    ++s_frame_count;
    ++g_host_frames_run;
}

void diag_set_guest_clock(uint64_t (*cycles)(void)) { s_guest_clock = cycles; }
uint64_t diag_guest_cycles(void) { return s_guest_clock ? s_guest_clock() : 0; }

void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
}
