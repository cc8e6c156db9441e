// The debug server's side of the machine core. The server itself (socket,
// commands, watchpoints) comes later; until then nobody watches, so the
// trace hooks return at once.
#include "debug_server_hooks.h"

#include "cpu_state.h"

extern "C" {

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
