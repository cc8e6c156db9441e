#pragma once
// Guest traps: system calls (1, 2 and 3 served natively, the rest given to
// the guest's exception vector), breakpoints, overflow, misaligned access,
// and the dispatch of an address that nothing can run.
#include <cstdint>

#include "psx_handler_stats.h"

struct CPUState;

extern "C" {

extern uint64_t g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;
extern uint32_t g_async_rfe_resume_pc;
extern uint64_t g_async_rfe_fire_count;

// cpu->pc holds the syscall's address; the function number is a0.
// 0: continue with the next instruction; 1: return to the trampoline,
// which dispatches cpu->pc.
int psx_syscall(CPUState* cpu, uint32_t code);
[[noreturn]] void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
// 1 when a breakpoint was given to a handler the game installed at
// 0x80000080 (continue at cpu->pc); 0 changes nothing.
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState* cpu);
[[noreturn]] void psx_unaligned_access(CPUState* cpu, uint32_t addr, uint32_t pc);

// A guest address that nothing claims: resolves a few jump-stub forms,
// else records it and halts (the default) or stops the dispatch with pc 0
// after saying so on standard error.
void psx_unknown_dispatch(CPUState* cpu, uint32_t addr, uint32_t phys);
// Unknown targets survived with fail-fast off.
uint64_t psx_unknown_dispatch_survived(void);


}  // extern "C"
