#pragma once
// What the machine core feeds to and reads from the debug server: trace
// hooks (no effect on the access), its status and poll and a few counters.
// The CPU it inspects and the stamps sit below, in diag_stamps.
#include <cstddef>
#include <cstdint>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/unknown_dispatch_ring.h"
#include "machine/psx_memory_watchers.h"

struct CPUState;

extern "C" {

void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t val);
void debug_server_trace_write_check(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width);
// Stores into pages debug_server_store_page_plain accepted, told as a run:
// what the store hook makes of each, less what only it asks for.
void debug_server_store_run(const PsxStoreNote* notes, uint32_t n);
// The same for the stores the bus held back for a batch, all of one frame.
void debug_server_store_batch(const PsxStoreNote* notes, uint32_t n, uint32_t frame);
int debug_server_store_page_plain(uint32_t pg);
// A run written straight into the write-all ring (the bus's run_reserve
// and run_commit): room only while the ring carries the fingerprint and
// the stores are fingerprinted at all.
uint32_t* debug_server_run_reserve(uint32_t n, uint32_t* got);
void debug_server_run_commit(uint32_t p, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n);
// A run whose values step from val by `step` (the bus's run_steps), with
// no room asked or in place of the commit: 1 where the ring took it, 0
// where it takes no runs now (as the reserve would give no room).
int debug_server_run_steps(uint32_t p, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n,
                           uint32_t val, uint32_t step);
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

// Where the FMV-skip settings and the game description they came from are
// read (the session registers it); without it fmv_state shows none.
using DebugFmvConfigFn = void (*)(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                                  const char** cfg_path);
void debug_server_set_fmv_config(DebugFmvConfigFn fn);

extern "C" {
// The BIOS call trace: one record per call through a BIOS table, and the
// observer of the vectors, on while the server listens.
void psx_bioscall_record(uint32_t table_base, uint32_t index, uint32_t func_ptr, uint32_t a0, uint32_t a1,
                         uint32_t a2, uint32_t a3, uint32_t ra);
void debug_bioscall_observe(int on);
}

// Where game_options reads the game options' report (the session registers
// it); without it the report is an empty object.
void debug_server_set_game_options_report(int (*report)(char* out, int cap));

// The session's video controls the host commands reach (the session
// registers them): the scanline effect and the window size.
struct DebugHostControls {
    int (*get_scanlines)(float* strength);
    void (*set_scanlines)(int on, float strength);
    int (*window_size)(int w, int h);  // 0 when refused
    // The in-game menu host's state as JSON members without braces; the
    // length they needed.
    int (*menu_host_json)(char* out, size_t cap);
};
void debug_server_set_host_controls(const DebugHostControls* controls);
