// The lower layers never include the upper ones; where a device must ask
// or tell something above it, it offers a hook in its own header, and this
// is the one place that fills them.
#include "startup/session_hooks.h"

#include "bus/bus_hooks.h"
#include "bus/dma.h"
#include "bus/psx_mmio.h"
#include "controllers/sio.h"
#include "debug/debug_server_hooks.h"
#include "dynamic/overlay_loader.h"
#include "geometry/gte.h"
#include "gpu/gpu.h"
#include "input/player_devices.h"
#include "machine/psx_irq.h"
#include "mods/mod_runtime_hooks.h"
#include "presentation/render_pass.h"
#include "states/psx_netplay.h"

void session_register_hooks(void)
{
    bus_register_hooks();
    const SioHooks sio = {debug_server_poll, event_ring_record_aux};
    sio_set_hooks(&sio);
    const DmaHooks dma = {event_ring_record_aux, psx_mod_host_output_scope};
    dma_set_hooks(&dma);
    const MmioHooks mmio = {debug_server_trace_mmio_read, debug_server_trace_mmio_write,
                            render_pass_mmio_read_allowed, &debug_cpu_ptr};
    mmio_set_hooks(&mmio);
    const PsxIrqHooks irq = {event_ring_record_aux};
    psx_irq_set_hooks(&irq);
    gpu_set_netplay_query(psx_netplay_active);
    gte_set_netplay_query(psx_netplay_active);
    player_devices_set_netplay_query(psx_netplay_active);
}
