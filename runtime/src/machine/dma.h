#pragma once
// The DMA controller as the core and the devices see it: the attribution
// context the bus and its watchers read while data moves. The clock steps
// and asks it through its device table (machine/psx_clock_devices.h), the
// drive through its own hook; the controller, and its entries by name, is
// bus/dma.
#include <cstdint>

extern "C" {
// Attribution context, read by the bus and its watchers while data moves.
extern int g_dma_exec_depth;
extern int g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

}
