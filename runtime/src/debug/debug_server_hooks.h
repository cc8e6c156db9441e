#pragma once
// What the machine core feeds to and reads from the debug server: trace
// hooks (no effect on the access), the CPU it inspects and a few counters.
#include <cstdint>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/unknown_dispatch_ring.h"

struct CPUState;

extern "C" {

extern volatile uint32_t g_psx_last_fn_entry;
extern int g_ram_read_watch_active;
extern uint64_t g_dispatch_static_hits;
extern CPUState* debug_cpu_ptr;

void debug_server_set_cpu(CPUState* cpu);
// Guest ra of debug_cpu_ptr; 0 without one.
uint32_t debug_guest_ra(void);
void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t val);
void debug_server_trace_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t val, uint8_t width);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t val, uint8_t width);
void debug_server_trace_dispatch(uint32_t func_addr);
void debug_server_get_status(int* listening, int* port, int* error);
void debug_server_poll(void);

// Escape and thread-switch notes of the interrupt layer and the scheduler.
void debug_server_log_restore_event(int kind, uint32_t target_pc, int jmp_val);
void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb,
                                   uint32_t target_pc);

}
