#pragma once
// Guest threads as the BIOS keeps them: the word at 0x108 points to the
// process block whose first word is the current TCB; 0x110/0x114 hold the
// TCB array and its size. Thread changes run either on the high-level
// scheduler (save, escape to the loop, restore) or on host fibers, one per
// guest thread (the legacy thread scheduler).
#include <cstddef>
#include <cstdint>

#include "psx_handler_stats.h"

struct CPUState;
struct host_fiber;

constexpr uint32_t PSX_TCB_SIZE = 192;

// TCB layout (byte offsets).
constexpr uint32_t PSX_TCB_STATUS = 0x00;
constexpr uint32_t PSX_TCB_REGS = 0x08;  // register i at +0x08 + 4i
constexpr uint32_t PSX_TCB_EPC = 0x88;
constexpr uint32_t PSX_TCB_HI = 0x8C;
constexpr uint32_t PSX_TCB_LO = 0x90;
constexpr uint32_t PSX_TCB_SR = 0x94;  // pushed form
constexpr uint32_t PSX_TCB_CAUSE = 0x98;

constexpr uint32_t PSX_TCB_STATE_IN_USE = 0x4000;
constexpr uint32_t PSX_TCB_STATE_FREE = 0x1000;

extern "C" {

typedef host_fiber* psx_fiber_t;
typedef void (*psx_fiber_entry)(void* arg);

// ---- TCB access (through the CPU's bus callbacks) ----
uint32_t psx_current_tcb_ptr(CPUState* cpu);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_set_current_tcb(CPUState* cpu, uint32_t tcb);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
int psx_is_valid_tcb(CPUState* cpu, uint32_t tcb);
uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb);
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
// Loads the thread's registers; returns its resume address (also put in k0).
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
// A resume PC still holding the exception sentinel is fatal (where names
// the caller).
void psx_assert_no_sentinel_pc(const char* where, uint32_t tcb, uint32_t pc);
// The TCB image that system calls 1 (func 1) and 2 leave behind.
void psx_save_critical_context(CPUState* cpu, uint32_t resume_pc, int func);

// ---- thread changes ----
// Negative: refused (the call bail is set); 0: no switch; positive:
// switched (legacy) or the target is the current thread.
int psx_change_thread(CPUState* cpu, uint32_t target_tcb);
int psx_request_thread_switch(CPUState* cpu, uint32_t target_tcb);
int psx_change_thread_fiber(CPUState* cpu, uint32_t target_tcb);
// Inside an exception handler: -1 refused, 0 not taken, 1 switched.
int psx_change_thread_in_handler(CPUState* cpu, uint32_t target_tcb);

int psx_hle_scheduler_enabled(void);
// The game description's choice; the environment still wins. Forgets an
// earlier decision, so it takes effect when called before the guest runs.
void psx_hle_scheduler_set_default(int on);

uint32_t traps_parity_rw(void* ctx, uint32_t addr);

// ---- host fibers ----
psx_fiber_t psx_fiber_convert_thread(void);
psx_fiber_t psx_fiber_current(void);
psx_fiber_t psx_fiber_create(size_t stack_size, psx_fiber_entry entry, void* arg);
void psx_fiber_switch(psx_fiber_t target);
void psx_fiber_destroy(psx_fiber_t fiber);
// Two handles name the same context; a thread that is not a fiber yet is
// the same context as the fiber it becomes.
int psx_fiber_same(psx_fiber_t a, psx_fiber_t b);

struct HostThreadFiber {
    uint32_t tcb;
    psx_fiber_t fiber;
    psx_fiber_t return_fiber;
    uint32_t return_tcb;
    CPUState* cpu;
    int used;
    int owned;
    int closed;
    int context_saved;
};
constexpr int PSX_HOST_THREAD_SLOTS = 32;

psx_fiber_t psx_current_host_fiber(void);
HostThreadFiber* psx_find_host_thread(uint32_t tcb);
HostThreadFiber* psx_alloc_host_thread(void);
HostThreadFiber* psx_bind_current_host_thread(CPUState* cpu, uint32_t tcb);
HostThreadFiber* psx_get_or_create_host_thread(CPUState* cpu, uint32_t tcb);
void psx_thread_fiber_entry(void* slot);
// The running fiber gives up its stack for good (an escape leaves it from
// the middle of guest code): its slot is closed so it is never resumed.
void psx_host_thread_abandon_current(void);
// Session end: deletes the fibers made here (never the running one) and
// empties the table.
void psx_host_threads_reset(void);
// One slot of the table (0-31) for diagnostics; null out of range.
const HostThreadFiber* psx_host_thread_slot(int index);
size_t psx_fiber_stack_bytes(void);

// ---- thread-context ring ----
struct ThreadCtxRingEntry {
    uint32_t seq;
    uint32_t frame;
    uint8_t op;  // 0 save, 1 restore
    uint8_t pad0[3];
    uint32_t tcb;
    uint32_t resume_pc;
    uint32_t gpr_29;
    uint32_t gpr_31;
    uint32_t cop0_sr;
    uint32_t cop0_epc;
};
extern ThreadCtxRingEntry g_thread_ctx_ring[256];
extern uint64_t g_thread_ctx_ring_seq;

}  // extern "C"
