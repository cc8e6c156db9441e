#pragma once
// What the interrupt check tells and asks the layers above it. The session
// registers them once, before the guest runs; a null entry is skipped.
#include <cstdint>

struct CPUState;

extern "C" {

struct PsxIrqCheckHooks {
    // Maintenance at a resume point, in this order: a pending save or load,
    // netplay's snapshot, rewind (the self-check sits below and is always
    // polled), then the debug server.
    void (*savestate_poll)(CPUState* cpu, uint32_t resume_pc);
    void (*netplay_poll_snap)(CPUState* cpu, uint32_t resume_pc);
    void (*rewind_poll)(CPUState* cpu, uint32_t resume_pc);
    void (*debug_poll)(void);
    // The debug server's notes of escapes and thread switches.
    void (*restore_event)(int kind, uint32_t target_pc, int jmp_val);
    void (*thread_event)(int kind, CPUState* cpu, uint32_t current_tcb, uint32_t target_tcb, uint32_t target_pc);
    // The execution event ring: deliveries, gate outcomes, I_STAT changes.
    void (*event)(uint32_t kind, uint32_t detail);
    // Netplay's VBlank presentation, flushed on the way out of the check.
    void (*flush_present)(void);
};
void psx_irq_check_set_hooks(const PsxIrqCheckHooks* hooks);
}
