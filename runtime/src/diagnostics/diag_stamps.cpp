#include "diag_stamps.h"

#include "cpu_state.h"

extern "C" {
uint32_t g_debug_current_func_addr;
uint32_t g_debug_last_store_pc;
uint64_t s_frame_count;
volatile uint32_t g_psx_last_fn_entry;
CPUState* debug_cpu_ptr;
int g_ram_read_watch_active;

void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
}
