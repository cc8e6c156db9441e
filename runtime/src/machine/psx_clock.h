#pragma once
// The guest clock: bus cycles since boot, the next device deadline, the
// batched charge of the per-instruction model, and the freeze, uncharged
// and replay regions.
#include <cstdint>

struct CPUState;

extern "C" {

enum {
    PSX_HR_REQUEST_OTHER = 0,
    PSX_HR_REQUEST_GPU_HOLD = 1,
    PSX_HR_REQUEST_MMIO = 2,
    PSX_HR_REQUEST_OBSERVATION = 3,
    PSX_HR_REQUEST_COUNT = 4,
};

enum {
    PSX_HR_DEADLINE_VBLANK = 0,
    PSX_HR_DEADLINE_TIMER = 1,
    PSX_HR_DEADLINE_CD = 2,
    PSX_HR_DEADLINE_DMA = 3,
    PSX_HR_DEADLINE_SIO = 4,
    PSX_HR_DEADLINE_SPU = 5,
    PSX_HR_DEADLINE_CAP = 6,
    PSX_HR_DEADLINE_SAMPLE = 7,
    PSX_HR_DEADLINE_UNKNOWN = 8,
    PSX_HR_DEADLINE_EARLY = 9,
    PSX_HR_DEADLINE_COUNT = 10,
};

constexpr uint32_t PSX_CYC_BATCH_SOFT = 64;
constexpr uint32_t PSX_SERVICE_CAP = 0x4000;

extern uint64_t psx_cycle_count;
extern uint64_t psx_next_service_cycle;
extern int psx_in_device_service;
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
extern int g_psx_cyc_bb_defer;
extern uint32_t* g_psx_cyc_local_acc;
extern int g_event_step_conservative;
extern uint64_t g_psx_cycle_fast_limit;
extern int g_psx_guest_time_frozen;
extern int g_psx_render_pass_active;
extern uint32_t psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(uint64_t cycle, uint32_t periods);
extern uint64_t psx_next_cycle_sample;
extern uint64_t psx_device_service_calls;
extern uint64_t psx_hr_service_requests[PSX_HR_REQUEST_COUNT];
extern uint64_t psx_hr_service_deadlines[PSX_HR_DEADLINE_COUNT];
extern uint32_t psx_hr_gpu_hold_depth;
extern uint64_t psx_hr_gpu_hold_implicit_services;
// While g_plp_cycle_diag is set (the post-load probe), the advances of the
// clock are counted: calls, cycles and the largest single advance; and
// the device service calls.
extern int g_plp_cycle_diag;
extern uint64_t g_plp_adv_calls;
extern uint64_t g_plp_adv_sum;
extern uint32_t g_plp_adv_max_chunk;
extern uint64_t g_plp_svc_calls;
extern int g_boot_state_cpu_timing_restored;
// Until this cycle the devices' idle answers (the interrupt controller's,
// the DMA's and the drive's) stand as the last poll of I_STAT found them;
// 0 when unknown. Whatever can change one of them clears it.
extern uint64_t g_psx_devices_quiet_until;
// The same answers as a read of a root counter relies on them: a counter
// read leaves them standing (it raises no line and changes no other
// device), where it drops the poll's.
extern uint64_t g_psx_counter_quiet_until;
// The same answers as GPUREAD words while no transfer feeds the GPU rely on
// them: a GPUREAD leaves them standing for the next (it changes the GPU
// alone), where it drops the others.
extern uint64_t g_psx_gpuread_quiet_until;
// Counts a caller holds back across a call into native code (the
// interpreter's lane around such calls), put in place by this before
// anything that may read them runs: a device service, the slow clock, a
// call out of the native code. Null while nothing is held; settling
// clears it.
extern void (*g_psx_held_counts_settle)(void);
inline void psx_held_counts_settle(void)
{
    if (__builtin_expect(g_psx_held_counts_settle != nullptr, 0))
        g_psx_held_counts_settle();
}
inline void psx_devices_quiet_forget(void)
{
    g_psx_devices_quiet_until = 0;
    g_psx_counter_quiet_until = 0;
    g_psx_gpuread_quiet_until = 0;
}
// Counts the I/O loads that changed only the clock, the next service's plan
// and the access counters: polls of I_STAT (or of GPUSTAT before its
// answer turns) the kept device answers covered that raised no line. A run
// that reads it before and after its load (psx_io_load_mark,
// psx_io_load_kept) may keep what it asked of the machine, reading back
// only the clock and the plan.
extern uint64_t g_psx_io_loads_kept;
[[gnu::always_inline]] inline uint64_t psx_io_load_mark(void) { return g_psx_io_loads_kept; }
[[gnu::always_inline]] inline bool psx_io_load_kept(uint64_t mark) { return g_psx_io_loads_kept != mark; }
// After a store to the I/O window: whether it changed only the clock, the
// next service's plan, the access counters and the GPU (a GP0 word the
// kept answers covered, which leaves them standing; any other store, and
// an interrupt the word raises, drops them).
[[gnu::always_inline]] inline bool psx_io_store_kept(void) { return g_psx_devices_quiet_until != 0; }
// Runs of polls taken at once (psx_clock_poll_runs.cpp).
// Up to `most` more kept polls of I_STAT or GPUSTAT (phys) by word loads at
// t0, t0 + period, ..., the last real one at t0 - period: the counters, the
// request count and the plan as that many such loads would leave them
// (their cycles are the caller's). Returns how many, each of them and the
// one after kept with no service between (0: none, nothing done).
uint32_t psx_io_polls_kept(uint32_t phys, uint32_t most, uint64_t t0, uint32_t period);
// The same for passes of a poll of the drive that the access sync let wait
// each time: a byte read of the port at load_phys, after a store of
// index_store to the index port when it is not -1 (the store's own counts
// are the caller's). Each of them and the one after read as the last did
// with no service between; 0: none, nothing done.
uint32_t psx_drive_polls_kept(uint32_t load_phys, int index_store, uint32_t most, uint64_t t0, uint32_t period);
// Likewise up to most passes of a loop that reads root counter phys (its
// count) and I_STAT, in either order, period cycles apart, while the
// counter's reading holds; the number taken.
uint32_t psx_io_counter_polls(uint32_t phys, uint32_t most, uint32_t period);
// Likewise while the counter's count climbs by the clock: how many more
// passes (at most most) may be taken, each reading I_STAT alike and the
// count j passes on at count + (phase + j * period) / div (as
// psx_io_counter_run gives it); none are taken. 0: none.
uint32_t psx_io_counter_pair_run(uint32_t phys, uint32_t most, uint32_t period, uint32_t* count, uint32_t* phase,
                                 uint32_t* div);
// Takes n such passes (n no more than psx_io_counter_pair_run gave): the
// counters, I_STAT's and the counter's reads, the requests and the plan as
// n passes would leave them (their cycles are the caller's).
void psx_io_counter_pair_reads(uint32_t phys, uint32_t n, uint32_t period);
// Passes of a loop whose one I/O access is a word read of root counter
// phys's count, period cycles apart, the last real one where the counters
// stand: how many more (at most most) read it before its count can do
// other than climb by the clock and stay, with the one after them, short
// of the next event; its count at the last real read and how it climbs
// (timers_read_runs: the read j passes on sees count + (phase + j *
// period) / div). 0: none.
uint32_t psx_io_counter_run(uint32_t phys, uint32_t most, uint32_t period, uint32_t* count, uint32_t* phase,
                            uint32_t* div);
// Takes n of those passes (n no more than psx_io_counter_run gave): the
// counters, the access and request counts and the plan as n such reads
// would leave them (their cycles are the caller's).
void psx_io_counter_reads(uint32_t phys, uint32_t n, uint32_t period);
// Likewise for passes reading two root counters' counts, first then
// second, period cycles apart, the second's last read where the counters
// stand and the first's *gap cycles before it: how many more (at most
// most), each counter's count j passes on at count[i] + (phase[i] + j *
// period - (i ? 0 : *gap)) / div[i] (at count[i] for a count that holds,
// div[i] 0xFFFFFFFF). 0: none.
uint32_t psx_io_counter_two_run(uint32_t first, uint32_t second, uint32_t most, uint32_t period, uint32_t* count,
                                uint32_t* phase, uint32_t* div, uint32_t* gap);
// Takes n of those passes (n no more than psx_io_counter_two_run gave).
void psx_io_counter_two_reads(uint32_t first, uint32_t second, uint32_t n, uint32_t period, uint32_t gap);

struct PsxCycleFreeze {
    uint64_t cycle_count;
    uint64_t next_service;
    uint64_t next_cycle_sample;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    int in_device_service;
    int bb_defer;
    uint32_t guest_cycle_scale[3];
};

// Charging.
void psx_advance_cycles(uint32_t cycles);
void psx_cpu_charge(uint32_t cycles);
void psx_cyc_charge(uint32_t cycles);
void psx_cyc_batch_flush(void);
uint64_t psx_get_cycle_count(void);
// The same, for the devices' hot reads (GPUSTAT's ready bits): no call.
inline uint64_t psx_cycle_now(void)
{
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
}

// Per-instruction model; reg_mask has bit r set for each register named.
void psx_cyc_base(CPUState* cpu);
void psx_cyc_deps(CPUState* cpu, uint32_t reg_mask);
void psx_cyc_lds(CPUState* cpu);
void psx_cyc_step(CPUState* cpu, uint32_t reg_mask);
// An aligned word load from the I/O window (physical 0x1F801000-0x1F803FFF)
// with no recording or replay, its timing and its read in one (the word
// loads of psx_mem_timing come here for it).
uint32_t psx_cyc_io_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
// That load of GPUREAD where it needs nothing but its timing, the plan and
// the read (no service due inside it, the GPUREAD answers kept cover it):
// true with *v read, as psx_cyc_io_load_word would leave everything; false,
// nothing changed, where it needs more. The caller's clock is `now`, which
// psx_cycle_count may lag (it holds the clock past the load after a true).
bool psx_cyc_gpuread_direct(CPUState* cpu, uint32_t rt, uint32_t reg_mask, uint64_t now, uint32_t* v);
// A load's timing at phys in the I/O window, as psx_cyc_load_timing makes it.
void psx_cyc_io_load_timing(CPUState* cpu, uint32_t phys, uint32_t size, uint32_t rt, uint32_t reg_mask);

// Device service.
void psx_devices_service_to_now(void);
void psx_devices_service_to_now_cause(uint32_t request);
void psx_devices_service_mask(uint32_t request, uint32_t observed);
void psx_devices_mmio_sync(void);
// Steps the devices over the cycles that accesses to the interrupt
// controller left unserviced, so they stand where a service at each of those
// accesses would have left them.
void psx_devices_catch_up(void);
// 0 makes every such access service the devices (a switch for tests).
extern int g_psx_service_lazy;
// 0 makes the accesses that need no device brought to now (GPUSTAT while
// drawing, the GPU's command port, memory control) service the devices as
// other accesses do (a switch for tests and measurement).
extern int g_psx_service_by_register;
// 0 takes every GPUREAD word through the whole I/O load, the devices' idle
// answers asked afresh each time (a switch for tests and measurement).
extern int g_psx_gpuread_quick;
void psx_devices_durureute_deadline(void);
uint32_t psx_idle_cycles_to_next_observable_event(void);
// Cycles counted that the devices have not yet been stepped through.
uint64_t psx_devices_unserviced_cycles(void);

// Modes and regions.
void psx_event_step_conservative_env_init(void);
int psx_cycle_freeze_begin(PsxCycleFreeze* save, uint64_t watchdog_cycles, void (*overrun)(void));
void psx_cycle_freeze_end(const PsxCycleFreeze* save);
int psx_cycle_uncharged_begin(PsxCycleFreeze* save, uint64_t budget_cycles);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(const PsxCycleFreeze* save);
int psx_cycle_replay_begin(uint64_t start_cycle);
uint64_t psx_cycle_replay_end(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* cpu);

// Installs the cycle-sample hook (period 0 turns sampling off).
void psx_cycle_set_sample_hook(void (*hook)(uint64_t cycle, uint32_t periods), uint32_t period);

}
