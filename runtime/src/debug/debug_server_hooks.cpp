// The debug server's side of the machine core. The server itself (socket,
// commands, watchpoints) comes later; until then nobody watches, so the
// trace hooks return at once.
#include "debug_server_hooks.h"

#include "cpu_state.h"

extern "C" {

volatile uint32_t g_psx_last_fn_entry;
int g_ram_read_watch_active;
uint64_t g_dispatch_static_hits;
CPUState* debug_cpu_ptr;

void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_dispatch(uint32_t) {}

void debug_server_get_status(int* listening, int* port, int* error)
{
    if (listening)
        *listening = 0;
    if (port)
        *port = 0;
    if (error)
        *error = 0;
}

void debug_server_poll(void) {}
void debug_server_log_restore_event(int, uint32_t, int) {}
void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
