#pragma once
// The devices as the guest clock steps and asks them, with the interrupt
// controller's own timing and the idle skipper's reset, which step and
// reset with them: filled by bus/ at start (bus_register_hooks), as the
// I/O port and the interrupt controller's devices are. The clock calls
// each slot directly and reads or writes the two device words through
// their pointers; until the table is filled a call stops the program.
#include <cstdint>

extern "C" {

// What a register access's sync asks the drive, at one cycle and with
// nothing changed between: its cycles to an interrupt under a full mask,
// whether it may wait and whether advancing it has work to do, in one look.
struct CdromSyncAnswers {
    uint32_t cycles_to_irq;
    int may_wait;
    int has_work;
};

struct PsxClockDevices {
    // Stepping by a number of guest cycles.
    void (*sio_advance)(uint32_t cycles);
    void (*cdrom_advance)(uint32_t cycles);
    void (*timers_advance)(uint32_t cycles);
    // Whether the drive has anything to do as time passes (a stream counting down).
    int (*cdrom_advance_has_work)(void);
    // The cycles the root counters stand ahead of the VBlank count (a read
    // brought them there); the counters read it as they advance.
    uint64_t* timers_lead;
    // Cycles to the first interrupt each could raise under the mask
    // (0xFFFFFFFF: none).
    uint32_t (*timers_cycles_to_irq)(uint32_t i_mask);
    uint32_t (*cdrom_cycles_to_irq)(uint32_t i_mask);
    uint32_t (*sio_cycles_to_irq)(uint32_t i_mask);
    // The drive: whether it may be left behind, until which cycle that
    // holds, the three sync questions at once, and the polls of it that
    // answer alike (see media/cdrom.h).
    int (*cdrom_may_wait)(void);
    uint64_t (*cdrom_quiet_until)(void);
    void (*cdrom_sync_answers)(CdromSyncAnswers* out);
    uint64_t (*cdrom_poll_holds_until)(uint32_t addr, int index_store, uint32_t* stream_left);
    int (*cdrom_trace_polls)(uint32_t per_pass, uint64_t n, uint32_t period);
    // The serial port: non-zero while a byte shifts or an acknowledge is
    // due; whether its status reads see no time.
    const volatile int* sio_timing_active;
    int (*sio_reads_see_no_time)(void);
    // The GPU: until when GPUSTAT reads alike, whether it sees no time,
    // whether the GPU still draws.
    uint64_t (*gpu_gpustat_holds_until)(void);
    int (*gpu_gpustat_sees_no_time)(void);
    int (*gpu_busy_drawing)(void);
    // The root counters: until when counter t reads alike, a read, and
    // until when counter t's count climbs as base + (phase + cycles) / div
    // (media/timers.h's timers_read_runs).
    uint64_t (*timers_read_holds)(int t);
    uint32_t (*timers_read)(uint32_t addr);
    uint64_t (*timers_read_runs)(int t, uint32_t* count, uint32_t* phase, uint32_t* div);
    // The interrupt controller's VBlank count and the SPU's sample events
    // (machine/psx_irq.h): stepped, serviced and asked with the devices.
    void (*interrupts_advance_cycles)(uint32_t cycles);
    void (*interrupts_service_scheduled_events)(void);
    int (*interrupts_service_idle)(void);
    uint32_t (*interrupts_cycles_to_vblank)(void);
    uint32_t (*spu_sample_event_cycles_to_next)(void);
    int (*spu_sample_event_service)(void);  // 1 when it ran the audio pump
    // The DMA controller's clock side: stepping, whether a transfer moves
    // words as time passes (MDEC, CD-ROM or a GPU list), its next event and
    // its next interrupt on an armed channel.
    void (*dma_advance)(uint32_t cycles);
    int (*dma_transfer_in_flight)(void);
    uint32_t (*dma_cycles_to_internal_event)(void);
    uint32_t (*dma_cycles_to_deliverable_irq)(void);
    // An endless GPU list the only transfer, and its walk brought ahead of
    // the controller's clock by that many cycles (bus/dma.h).
    int (*dma_endless_list_only)(void);
    int (*dma_endless_list_bring_to)(uint32_t ahead, uint32_t accesses);
    // After a state load: the idle skipper forgets the loop it watched.
    void (*idle_skip_resync_after_restore)(void);
};
extern PsxClockDevices g_psx_clock_devices;

}
