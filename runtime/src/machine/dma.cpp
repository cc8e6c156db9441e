// The DMA controller's attribution context, which the controller writes and
// the memory bus and its watchers read: defined down here, so the core does
// not link up to the controller for it.
#include "dma.h"

extern "C" {

int g_dma_exec_depth;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;

}  // extern "C"
