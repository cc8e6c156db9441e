#include "bus/bus_hooks.h"

#include "bus/dma.h"
#include "bus/psx_mmio.h"
#include "controllers/sio.h"
#include "controllers/sio_diag.h"
#include "geometry/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_busy.h"
#include "gpu/gpu_vblank.h"
#include "machine/psx_clock_devices.h"
#include "machine/psx_idle_skip.h"
#include "machine/psx_irq.h"
#include "machine/psx_memory_watchers.h"
#include "media/cdrom.h"
#include "media/psx_video_timing.h"
#include "media/spu.h"
#include "media/timers.h"

void bus_register_hooks(void)
{
    g_psx_io_port = {mmio_read32,
                     mmio_read16,
                     mmio_read8,
                     mmio_write32,
                     mmio_write16,
                     mmio_write8,
                     mmio_write8_reg,
                     mmio_write16_reg,
                     mmio_cpu_store,
                     mmio_reset,
                     mmio_read_istat_synced,
                     mmio_istat_reads_synced,
                     mmio_read_gpustat_synced,
                     mmio_gpustat_reads_synced,
                     mmio_read_gpuread_synced,
                     mmio_drive_accesses_counted,
                     mmio_read_counter_synced};
    cdrom_set_dma_query(dma_cdrom_transfer_active);
    g_psx_memory_watchers = {card_data_writes_check, pgxp_invalidate_word};
    g_psx_irq_devices = {timers_cycles_to_irq,
                         cdrom_cycles_to_irq,
                         dma_cycles_to_irq,
                         sio_cycles_to_irq,
                         sio_get_seq,
                         sio_card_protocol_active,
                         &g_psx_vblank_cycles,
                         psx_video_timing_vblank_irq,
                         gpu_vblank_tick,
                         gpu_vblank_clear_deferred_present,
                         spu_irq_can_raise,
                         spu_ctrl_read};
    g_psx_clock_devices = {sio_advance,
                           cdrom_advance,
                           timers_advance,
                           cdrom_advance_has_work,
                           &g_timers_lead,
                           timers_cycles_to_irq,
                           cdrom_cycles_to_irq,
                           sio_cycles_to_irq,
                           cdrom_may_wait,
                           cdrom_quiet_until,
                           cdrom_sync_answers,
                           cdrom_poll_holds_until,
                           cdrom_trace_polls,
                           &g_sio_timing_active,
                           sio_reads_see_no_time,
                           gpu_gpustat_holds_until,
                           gpu_gpustat_sees_no_time,
                           gpu_busy_drawing,
                           timers_read_holds,
                           timers_read,
                           timers_read_runs,
                           interrupts_advance_cycles,
                           interrupts_service_scheduled_events,
                           interrupts_service_idle,
                           interrupts_cycles_to_vblank,
                           psx_spu_sample_event_cycles_to_next,
                           psx_spu_sample_event_service,
                           dma_advance,
                           dma_transfer_in_flight,
                           dma_cycles_to_internal_event,
                           dma_cycles_to_deliverable_irq,
                           dma_endless_list_only,
                           dma_endless_list_bring_to,
                           psx_idle_skip_resync_after_restore};
}
