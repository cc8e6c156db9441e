#pragma once
// The scheduler loop: the outermost host frame of guest execution and the
// landing point of every escape (thread switch, resume, exit, lobby, fatal).
#include <cstdint>

struct CPUState;

extern "C" {

typedef uint32_t psx_run_reason_t;
enum : uint32_t {
    PSX_RUN_CONTINUE = 0,
    PSX_RUN_YIELD_TO_TCB = 1,
    PSX_RUN_RESUME_CURRENT = 2,
    PSX_RUN_GUEST_EXIT = 3,
    PSX_RUN_RETURN_TO_LOBBY = 4,
    PSX_RUN_FATAL = 5,
};

struct psx_sched_escape_t {
    psx_run_reason_t reason;
    uint32_t target_tcb;
    uint32_t resume_pc;
};

extern psx_sched_escape_t g_sched_escape;
extern int g_in_scheduler_run;

// Runs the guest until it exits or the lobby is requested; the reason is
// left in g_sched_escape (PSX_RUN_GUEST_EXIT or PSX_RUN_RETURN_TO_LOBBY).
void psx_scheduler_run(CPUState* cpu);

[[noreturn]] void psx_scheduler_resume_at(uint32_t resume_pc);
int psx_scheduler_arm_resume(uint32_t resume_pc);
[[noreturn]] void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t resume_pc, uint32_t tcb);
// Thread switch under the high-level scheduler: escape and run the TCB
// that is now current.
[[noreturn]] void psx_scheduler_yield_to_tcb(uint32_t target_tcb);
// Structured fatal stop through the loop.
[[noreturn]] void psx_scheduler_fatal_escape(void);
int psx_scheduler_can_resume_at(uint32_t resume_pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);

void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);

uint32_t psx_scheduler_return_tcb(void);
void psx_scheduler_set_return_tcb(uint32_t tcb);
// When the guest exits with no thread to return to, netplay's rollback may
// know where to resume: 1 and *pc set when it does. Registered by the
// session; without it the exit stands.
void psx_scheduler_set_null_pc_recovery(int (*recover)(CPUState* cpu, uint32_t* pc));

int psx_is_dispatchable(uint32_t pc);

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique);
// The first bail recorded (all 0 before one).
extern uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp,
    g_bail_first_frame, g_bail_first_in_exc;

// Writes msg to "psx_crash.txt" and halts.
[[noreturn]] void trap_crash(const char* msg);

}
