#pragma once
// Interrupt controller (I_STAT/I_MASK lines and the Cause IP2 mirror), the
// VBlank edge and the SPU sample events, and the interrupt check that ends
// translated blocks: it delivers a pending interrupt by running the guest
// handler to completion inside the check.
#include <cstddef>
#include <cstdint>

struct CPUState;
struct host_fiber;
struct PstW;

extern "C" {

// ---------------------------------------------------------------- controller

void psx_irq_set_cause_ptr(uint32_t* cause);
// Sets I_STAT bit (line & 31); detail goes to the device trace only.
void psx_irq_raise(int line, int detail);
void psx_irq_refresh_cause_ip2(void);

// ---------------------------------------------------------------- devices

// What the controller asks the devices, filled by bus/ at start
// (bus_register_hooks); each slot is called directly. Until it is filled a
// question stops the program with a message.
struct PsxIrqDevices {
    // Cycles to the first interrupt each could raise under the mask
    // (0xFFFFFFFF: none).
    uint32_t (*timers_cycles_to_irq)(uint32_t i_mask);
    uint32_t (*cdrom_cycles_to_irq)(uint32_t i_mask);
    uint32_t (*dma_cycles_to_irq)(uint32_t i_mask);
    uint32_t (*sio_cycles_to_irq)(uint32_t i_mask);
    // The serial port's progress count and whether a card or pad transfer runs.
    uint32_t (*sio_seq)(void);
    int (*sio_card_protocol_active)(void);
    // The video timing: guest cycles per frame (0: none set) and whether
    // the blank raises its interrupt.
    const uint32_t* vblank_cycles;
    int (*vblank_irq)(void);
    void (*gpu_vblank_tick)(void);
    void (*gpu_vblank_clear_deferred_present)(void);
    int (*spu_irq_can_raise)(void);
    uint32_t (*spu_ctrl_read)(void);
};
extern PsxIrqDevices g_psx_irq_devices;

// What the controller tells the layers above it, filled by the session:
// the VBlank edge's events for the execution event ring. A null table or
// slot is skipped.
struct PsxIrqHooks {
    void (*event)(uint32_t kind, uint32_t detail, uint32_t aux);
};
void psx_irq_set_hooks(const PsxIrqHooks* hooks);
// An event through the same slot, for a device that raises the VBlank line
// itself (the GPU's status polling workaround).
void psx_irq_note_event(uint32_t kind, uint32_t detail, uint32_t aux);

// ---------------------------------------------------------------- VBlank

extern uint64_t g_vblank_raise_count;
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events(void);
// 1 when the service would find nothing to do but count: no serial progress
// to note, no frame tick overdue, no SPU sample events.
int interrupts_service_idle(void);
// Cycles to the next VBlank edge; 0 when it is due (or held back for SIO);
// 0xFFFFFFFF while no video timing is set.
uint32_t interrupts_cycles_to_vblank(void);
uint32_t psx_vblank_cycles_to_edge(uint32_t cycles_since_vblank);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t v);
// Cycles until the next interrupt the guest could take (0xFFFFFFFF: none).
uint32_t cycles_to_next_event(void);

// ---------------------------------------------------------------- SPU sample events

constexpr uint32_t PSX_SPU_SAMPLE_CYCLES = 768;
void psx_set_midframe_audio_pump(void (*fn)(void));
int spu_sample_event_mode(void);
uint32_t psx_spu_sample_event_cycles_to_next(void);
int psx_spu_sample_event_service(void);  // 1 when it ran the audio pump
uint32_t psx_clock_spu_phase(uint64_t cycles);
int psx_clock_spu_boundary(uint64_t cycles);
extern uint64_t g_spu_sample_deadline_queries, g_spu_sample_mode_rejects, g_spu_sample_pump_null_rejects,
    g_spu_sample_ctrl_rejects, g_spu_sample_enabled_queries, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_raw_boundaries, g_spu_sample_deferred_mismatches,
    g_spu_sample_service_pumps;
extern uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;

// ---------------------------------------------------------------- lifecycle and save states

struct PsxIrqResumeTiming {
    uint64_t cooldown_until;
    uint32_t sio_seq_seen;
    uint64_t sio_progress_cycle;
    uint32_t defer_from;
    uint32_t defer_target;
    uint32_t defer_pending;
};

void interrupts_init(void);
void interrupts_resume_timing_get(PsxIrqResumeTiming* out);
void interrupts_resume_timing_set(const PsxIrqResumeTiming* in);
void interrupts_resync_after_restore(void);

// IRQ section: I_STAT, I_MASK, cycles since VBlank (12 bytes; the 8-byte
// form without the last word is also read). Reads return 1 on success and
// change nothing otherwise.
constexpr uint32_t PSX_IRQ_SECTION_BYTES = 12;
uint32_t interrupts_snapshot_bytes(void);
int interrupts_snapshot_write(PstW* w);
int interrupts_snapshot_read(const uint8_t* data, uint32_t len);
// IRQ timing section (64 bytes, reserved words zero).
constexpr uint32_t PSX_IRQ_TIMING_SECTION_BYTES = 64;
uint32_t interrupts_timing_snapshot_bytes(void);
int interrupts_timing_snapshot_write(PstW* w);
int interrupts_timing_snapshot_read(const uint8_t* data, uint32_t len);
// 1 when interrupts_timing_snapshot_read would take the section.
int interrupts_timing_snapshot_validate(const uint8_t* data, uint32_t len);

void psx_get_freeze_diag(uint64_t* out_total_checks, uint32_t* out_dispatch_count, int* out_in_exception,
                         uint64_t* out_post_exc_cooldown, uint64_t* out_exc_entries,
                         uint64_t* out_exc_reentry_blocks);

// ---------------------------------------------------------------- the check

enum {
    PSX_EXC_ESCAPE_NONE = 0,
    PSX_EXC_ESCAPE_RFE_RETURN = 1,
    PSX_EXC_ESCAPE_SYSCALL_RETURN = 2,
    PSX_EXC_ESCAPE_LEGACY_SENTINEL = 3,
};
constexpr uint32_t PSX_EXC_SENTINEL = 0x80000048u;

struct IrqCtxEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t istat, imask, sr;
    uint32_t d44;
    uint32_t cdrom_active;
    uint32_t is_vblank;
    int dma_depth;
    uint32_t take_pc, real_epc, exit_pc, exit_reason, same_thread, restored;
    uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    uint32_t redirects, entry_sp;
    uint32_t pump_site;
    uint64_t exit_cycle;
};
constexpr uint32_t PSX_IRQCTX_RING = 4096;
extern IrqCtxEntry g_irqctx_ring[PSX_IRQCTX_RING];
extern uint64_t g_irqctx_seq;

extern uint32_t g_exception_real_epc;
extern int g_exc_escape_reason;
extern int g_rfe_escape_pending;
extern uint64_t g_exc_setjmp_epoch;
extern host_fiber* g_exception_owner_fiber;
extern int g_pending_exception_longjmp;
extern int psx_defer_switch_pending;
extern uint64_t g_psx_bail_anomaly;
extern uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
extern uint64_t g_exc_cycles_total, g_exc_exits_total;
extern uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
extern uint64_t psx_hr_interrupt_at_calls;
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
int psx_interrupts_checked_at_current_cycle(uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t resume_pc);
int psx_interrupt_delivery_needed(CPUState* cpu);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);

// Escapes out of a running handler.
void psx_rfe_mark_escape(CPUState* cpu);
void psx_rfe_escape_check(CPUState* cpu);
[[noreturn]] void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
[[noreturn]] void deferred_exception_longjmp(int code);
// Called on a fiber just switched back to: finishes an escape that another
// fiber handed to this one (does not return then).
void psx_exception_take_handed_escape(void);

// Notes from guest threads.
void psx_note_changethread_in_handler_switch(void);
int psx_exception_nest_depth(void);
int psx_deferred_switch_is_pending(void);

// Snapshot guards.
void psx_snapshot_host_call_begin(void);
void psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
unsigned psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(unsigned depth);
int psx_irq_resume_context_snapshot_safe_at(uint32_t resume_pc);
uint32_t psx_irq_resume_context_snapshot_pc(void);
int psx_irq_resume_context_snapshot_site(void);
void poll_staged_user_snapshot(CPUState* cpu);

// Accessors.
int psx_get_in_exception(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
uint64_t psx_exception_setjmp_epoch(void);
uint64_t psx_post_exception_cooldown_until(void);

// Diagnostics.
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* mid,
                                   uint64_t* eval, uint64_t* irq_deliv);
void interrupts_log_last_vblank_irqctx(const char* tag);

}  // extern "C"
