#pragma once
// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 OTC) at 0x1F801080-0x1F8010EF, DPCR at 0x1F8010F0 and
// DICR at 0x1F8010F4, advanced by the guest clock. What the core and the
// devices reach of it is in machine/dma.h; the clock and the drive reach
// its clock side through tables bus/ fills (bus_register_hooks).
#include <cstdint>

#include "dma_gpu_ll.h"
#include "machine/dma.h"

constexpr uint32_t DMA_SNAPSHOT_BYTES = 253;
// Longest transfer a guest may start (channel 2 lists excepted); longer
// requests are clamped to it.
constexpr uint32_t DMA_MAX_TRANSFER_WORDS = 0x80000;

struct DMAChannel {
    uint32_t madr;
    uint32_t bcr;
    uint32_t chcr;
};

struct DMAAsyncChannel {
    uint8_t active;
    uint8_t debug_started;
    uint32_t total_words;
    uint32_t remaining_words;
    uint32_t cycles_accum;  // cycle budget collected and not yet spent on words
    uint32_t start_addr;
};

struct DMADelayedComplete {
    uint8_t active;
    uint32_t total_words;
    uint32_t cycles_remaining;
};

struct CdDmaEntry {
    int lba;
    uint32_t dest;  // RAM offset
    uint32_t size;  // bytes
};

enum { DMA_TRACE_START = 'S', DMA_TRACE_COMPLETE = 'C', DMA_TRACE_WRITE = 'W' };

struct DMATraceEntry {
    uint64_t seq;
    uint32_t frame, kind, channel, total_words, addr, val, mask, madr, bcr, chcr, dpcr;
    uint32_t dicr_before, dicr_after, i_stat_before, i_stat_after, func, pc;
};

struct DMACDROMHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end, start_addr, final_addr, requested_words, moved_words, bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end, i_stat_start, i_stat_end, func, pc;
    int lba, sector_size, sector_read_pos_start, sector_read_pos_end;
    uint8_t mode, sector_available_start, sector_available_end, completed, first_count, last_count;
    uint32_t first_words[16];
    uint32_t last_words[16];
};

struct DMAChannelDebugState {
    uint32_t madr, bcr, chcr, active, remaining_words, cycles_accum;
};

struct DMADebugState {
    uint32_t dpcr;
    uint32_t dicr;
    DMAChannelDebugState channels[7];
};

// GPU list statistics.
struct DMAGpuOtCancel {
    uint32_t pc, chcr, nodes, words, cycles, polls;
};

struct DMAGpuOtStats {
    uint64_t starts, starts_dropped, completes, cancels;
    uint32_t nodes_last, nodes_max, words_last, words_max;
    uint64_t cycles_last, cycles_max;
    uint8_t active;
    uint64_t chcr_reads_total, chcr_reads_in_walk;
    uint32_t initiator_pc, cancel_ring_count;
    DMAGpuOtCancel cancel_ring[8];
};

struct DMAGpuNativeStats {
    uint64_t lists, nodes, words, direct_words, observed_words, service_requests, fallbacks;
};

struct DMAGpuHoldStats {
    uint64_t count, held_cycles, host_us, words, steps, exc_count, exc_held_cycles, exc_host_us;
};

constexpr uint32_t DMA_GPU_HOLD_RING = 4096;

struct DMAGpuHoldEntry {
    uint64_t seq, cycle;
    uint32_t held_cycles, words, steps, host_us, frame, kick_pc, madr;
    uint8_t in_exception, still_active;
};

struct DMAHostDrawRange {
    uint32_t start;  // low 24 bits of the address
    uint32_t bytes;  // 0: slot off
};

// The device entry points the transfers use. The default routes to the
// devices; a test installs its own to stand in for them or to watch.
struct DmaDevicePort {
    void (*gpu_set_gp0_source)(uint32_t key);
    void (*gpu_write_gp0)(uint32_t word);
    uint32_t (*gpu_read_gpuread)(void);
    void (*gpu_submit_gp0_node)(uint32_t addr, uint32_t count, const uint32_t* words);
    void (*gpu_set_gp0_linked_list_node)(uint32_t addr, uint32_t word_count);
    int (*mdec_dma_write_ready)(void);
    int (*mdec_dma_read_ready)(void);
    void (*mdec_dma_write_word)(uint32_t value);
    uint32_t (*mdec_dma_write_words)(const uint8_t* src, uint32_t max_words);
    uint32_t (*mdec_dma_read_word)(void);
    int (*cdrom_dma_ready)(void);
    uint32_t (*cdrom_dma_read)(void);
    uint32_t (*cdrom_dma_sector_word_count)(void);
    int (*cdrom_get_setloc_lba)(void);
    void (*spu_dma_write)(uint32_t word);
    uint32_t (*spu_dma_read)(void);
    // Optional (null: every visit of a looping list goes to the GPU): whether
    // a node's payload sent again changes nothing but the GPU's counters, and
    // the sending of such repeats (words, count, the address of the last
    // word, empty nodes, times), which only counts them.
    int (*gpu_gp0_words_repeat_free)(const uint32_t* words, uint32_t count);
    void (*gpu_gp0_count_repeats)(const uint32_t* words, uint32_t count, uint32_t last_source,
                                  uint32_t empty_nodes, uint32_t times);
    // Optional (null: never): cycles a list waits before its next node while
    // the GPU is too far behind to take it.
    uint32_t (*gpu_backlog_wait)(void);
};

// What the controller tells and asks the layers above it, filled by the
// session: each transfer's schedule, start and end for the execution
// event ring, and whether a mod's host output is being drawn (no draw
// ranges change then). A null table or slot is skipped, or answers 0.
struct DmaHooks {
    void (*event)(uint32_t kind, uint32_t detail, uint32_t aux);
    int (*host_output_scope)(void);
    // Overlay capture: told before a CD-ROM load overwrites RAM (offset,
    // bytes) and after it completed (offset, bytes, the loaded RAM).
    void (*capture_before)(uint32_t addr, uint32_t size);
    void (*capture_on)(uint32_t addr, uint32_t size, const void* bytes);
};

extern "C" {
// Clock side. Horizons are in guest cycles, 0xFFFFFFFF for none.
void dma_advance(uint32_t cycles);
// 1 while an MDEC, CD-ROM or GPU list transfer moves words as time passes.
int dma_transfer_in_flight(void);
uint32_t dma_cycles_to_internal_event(void);
// dma_cycles_to_irq(I_MASK), counting only armed channels.
uint32_t dma_cycles_to_deliverable_irq(void);
// 1 while channel 3 moves the drive's words into RAM.
int dma_cdrom_transfer_active(void);
// 1 while the one transfer under way is a GPU list taken as endless, with no
// completion counting down: it has no event of its own, and it ends only
// when the guest writes an end into it or stops the channel.
int dma_endless_list_only(void);
// Walks that list up to `ahead` cycles past the controller's clock, as a
// service step from where the walk stands to there would (an access that
// leaves the other devices behind); the clock's later steps skip what it
// walked. For `accesses` more than 1, the cycles are theirs in equal parts,
// each walked as its own service step would walk it. 0: no endless list runs
// (any more); 1: walked, still endless; 2: more than one access and the
// walk might end or raise a line between them (nothing changed).
int dma_endless_list_bring_to(uint32_t ahead, uint32_t accesses);

void dma_set_hooks(const DmaHooks* hooks);

const DmaDevicePort* dma_device_port_default(void);
// Null restores the default. The table must outlive its use.
void dma_set_device_port(const DmaDevicePort* port);

// Registers (16- and 8-bit accesses arrive as the aligned word with a lane mask).
void dma_init(void);
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
uint32_t dma_get_dicr(void);  // with bit 31 computed
uint32_t dma_get_dpcr(void);

// Cycles a GPU transfer of `words` takes in sync mode `sync` (0 burst,
// 1 blocks of `block_size`) under CHCR `chcr` (its chopping bits).
uint64_t dma_gpu_transfer_cycles(uint32_t words, uint32_t sync, uint32_t block_size, uint32_t chcr);
// Cycles to the first channel interrupt I_MASK i_mask lets through.
uint32_t dma_cycles_to_irq(uint32_t i_mask);
int dma_gpu_linked_list_active(void);
int dma_channel_retains_ram(int channel);

// Save-state section.
uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t* p);
// 1 on success; on failure nothing changes.
int dma_snapshot_read(const uint8_t* p, uint32_t len);
// 1 when dma_snapshot_read would take the section; changes nothing.
int dma_snapshot_validate(const uint8_t* p, uint32_t len);

// Host-side CD-ROM load: writes host bytes into RAM as channel 3 would.
int dma_host_cdrom_write(uint32_t dest, const void* src, uint32_t bytes, int lba);

// Host-drawn ranges in the mod GPU-DMA aperture (slot 0 or 1; 0 bytes: off).
int psx_mod_set_host_gpu_draw_range(uint32_t slot, uint32_t start, uint32_t bytes);

// Diagnostics; null outputs are allowed.
void dma_debug_get_state(DMADebugState* out);
uint64_t dma_debug_get_trace(const DMATraceEntry** out_entries);  // ring of 16384, slot seq & 0x3FFF
void dma_debug_clear_trace(void);
uint64_t dma_debug_get_cdrom_history(const DMACDROMHistoryEntry** out_entries);  // ring of 8192
void dma_debug_clear_cdrom_history(void);
uint32_t cd_dma_log_get_total(void);
// idx counts every entry ever pushed; 1 when it is still held, else 0 with *lba = -1.
int cd_dma_log_get_entry(uint32_t idx, int* lba, uint32_t* dest, uint32_t* size);
void dma_debug_get_gpu_ot_stats(DMAGpuOtStats* out);
void dma_debug_get_gpu_native(DMAGpuNativeStats* out);
void dma_debug_get_gpu_hold(DMAGpuHoldStats* out_stats, const DMAGpuHoldEntry** out_ring);
void dma_debug_host_draw(uint64_t* nodes, uint64_t* words);
// The walk record of channel 2, for diagnostics and tests.
const DMAGPULinkedList* dma_debug_gpu_linked_list(void);
// Tests: 1 walks and gathers every pass of a looping GPU list node by node
// instead of counting the passes that repeat the one before.
void dma_set_plain_list_walk(int on);
// Passes of looping GPU lists counted instead of walked or gathered.
uint64_t dma_debug_gpu_loop_passes(void);
}
