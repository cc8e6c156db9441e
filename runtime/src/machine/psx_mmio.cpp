// The I/O window's words that the core, the devices and the decoder share:
// defined down here, so no unit below the decoder links up to it for them.
#include "psx_mmio.h"

extern "C" {

uint32_t i_stat;
uint32_t i_mask;
uint64_t g_mmio_access_count;
int g_shadow_mmio_watch;
uint64_t g_shadow_mmio_hits;
uint64_t g_io_openbus_reads;
uint64_t g_io_openbus_writes;
uint64_t g_vblank_ack_count;

}  // extern "C"
