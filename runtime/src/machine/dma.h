#pragma once
// The DMA controller as the core and the devices see it: the attribution
// context the bus and its watchers read while data moves, and the clock
// side they call by name. The controller, and the rest of its interface,
// is bus/dma.
#include <cstdint>

extern "C" {
// Attribution context, read by the bus and its watchers while data moves.
extern int g_dma_exec_depth;
extern int g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

// Clock side. Horizons are in guest cycles, 0xFFFFFFFF for none.
void dma_advance(uint32_t cycles);
// 1 while an MDEC, CD-ROM or GPU list transfer moves words as time passes.
int dma_transfer_in_flight(void);
uint32_t dma_cycles_to_internal_event(void);
// dma_cycles_to_irq(I_MASK) (bus/dma.h), counting only armed channels.
uint32_t dma_cycles_to_deliverable_irq(void);
int dma_cdrom_transfer_active(void);
}
