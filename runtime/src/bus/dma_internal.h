#pragma once
// State the controller (dma.cpp) shares with its GPU list side
// (dma_gpu_list.cpp). Not for other units.
#include "dma.h"

namespace dma_internal {

constexpr uint32_t kChcrDirFromRam = 1u << 0;
constexpr uint32_t kChcrStepBack = 1u << 1;
constexpr uint32_t kChcrStart = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;
constexpr uint32_t kListNodeLimit = 0x40000;
// The ordering-table channel keeps only start, trigger and bit 30; bit 1
// (step back) always reads 1.
constexpr uint32_t kOtcChcrWritable = kChcrStart | kChcrTrigger | 1u << 30;
// A list walked past kListNodeLimit nodes is taken as endless: it stays
// busy and walks on at one word a cycle like any list (psx-spx, DMA
// Transfer Rates), so where it stands follows the clock alone, however
// often it is serviced. The host's work stays one word a guest cycle at
// most, and drawing waits once the GPU is GPU_BUSY_BACKLOG_CYCLES behind.

extern DMAChannel channels[7];
extern uint32_t dpcr;
extern uint32_t dicr;
extern DMAGPULinkedList gpu_linked_list;
extern uint32_t s_dma_ch_initiator_pc[7];
extern const DmaDevicePort* port;

// The event ring's kinds the controller records (dynamic/event_ring).
constexpr uint32_t kEvKick = 5, kEvDone = 6, kEvSched = 8, kEvEnq = 9, kEvDeq = 10;
extern DmaHooks hooks;
inline void note_event(uint32_t kind, uint32_t detail, uint32_t aux)
{
    if (hooks.event)
        hooks.event(kind, detail, aux);
}

inline bool channel_enabled(int ch) { return (dpcr >> (4 * ch + 3)) & 1; }
inline uint32_t sync_mode(int ch) { return (channels[ch].chcr >> 9) & 3; }

void complete_transfer(int ch);
// Cycles a transfer to GP0 that waits for the GPU's request waits before
// its next block or node: 0 but while the GPU is far behind, and never in
// a render pass, which stands the clock still.
uint32_t gpu_backlog_wait(void);

// GPU list side.
extern const DMAGPULinkedListOps gpu_ll_ops;
void gpu_list_start(void);
void gpu_list_cancel(void);
// Steps a running list, endless or not, by elapsed cycles.
void gpu_list_advance(uint32_t cycles);
// Whether a list taken as endless runs round a loop of plain RAM whose
// payload the GPU takes as repeats: from where it stands its walk can
// neither end nor raise a line while RAM stays as it is.
bool gpu_list_runs_round_loop(void);
// `times` steps of `cycles` each (the caller keeps the product within 32
// bits).
void gpu_list_advance_steps(uint32_t cycles, uint32_t times);
void gpu_list_reset(void);
void gpu_list_note_chcr_read(void);

}  // namespace dma_internal
