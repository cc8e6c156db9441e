#pragma once
// Idle-loop skipping: the interrupt check hands every quiet check to the
// detector, which proves that a loop only waits (same cycles per iteration,
// no device access, at most a counter that goes down by one) and then moves
// the clock on by whole iterations up to the next event the guest can see.
#include <cstdint>

struct CPUState;

extern "C" {

constexpr uint32_t IDLE_STREAK_MIN = 4;
constexpr uint32_t IDLE_QUANTUM_MAX = 32768;
constexpr uint32_t IDLE_SKIP_MAX_CYCLES = 1200000;
constexpr uint32_t IDLE_EDGES_MAX = 8;
constexpr int IDLE_SITES_MAX = 16;

// Switches: -1 = not yet read from PSX_IDLE_SKIP / PSX_IDLE_SKIP_EXT.
extern int g_idle_skip_enabled;
extern int g_idle_skip_ext;
extern int g_idle_note_suppress;

extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

// 0 during netplay and the self-check, else the switch.
int psx_idle_skip_is_enabled(void);
// The detector and skipper, at a check with no interrupt pending.
void psx_idle_note_check(CPUState* cpu, uint32_t check_pc);

// The detector's work at a quiet check at cycle cyc when all it can do is
// start watching afresh (the loop stored or touched a device, or is new):
// 1 when done; 0, with nothing done, when the check must go to
// psx_idle_note_check. The caller counts the check as the quiet one.
int psx_idle_note_restart_only(uint32_t check_pc, uint64_t cyc);
// Whether, until the run calls out, every quiet check at a nonzero pc
// with a store since the last check is such a restart;
// psx_idle_note_restart_at then leaves what the last of them would (at
// cycle cyc, with `stores` guest stores counted by then).
int psx_idle_note_restarts_after_store(void);
void psx_idle_note_restart_at(uint32_t check_pc, uint64_t cyc, uint64_t stores);

// Session set-up. A null gate or address selects the built-in dummy.
void psx_idle_skip_set_host_writer(void (*write)(uint32_t addr, uint32_t value));
void psx_idle_skip_set_store_tracker(int* gate, const uint32_t* last_addr, const uint32_t* last_val);
// Loops at these check PCs may count down a word in memory (extended mode).
void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int n);

// After a state load: forget the loop under observation.
void psx_idle_skip_resync_after_restore(void);

// What the detector holds (diagnostics): the check PC it watches (0:
// none), whether it holds an iteration's snapshot, its streak, and the
// cycle, guest stores and device accesses at its last check.
struct PsxIdleWatch {
    uint32_t pc;
    int have_snap;
    uint32_t streak;
    uint64_t last_cycle, last_stores, last_mmio;
};
void psx_idle_skip_watch(PsxIdleWatch* out);

}
