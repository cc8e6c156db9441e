#pragma once
// State and helpers the guest clock's units share among themselves: where
// the devices stand against the clock, the plan of the next service, and the
// predicates a lazy access asks. The clock unit owns and defines them; the
// unit of poll runs reads them and plans through them. The predicates stay
// inline: the clock's hot paths (the I_STAT poll, the counter read) inline
// them as they did when they were the clock's own.
#include <cstdint>

#include "psx_clock.h"
#include "psx_clock_devices.h"
#include "psx_shadow_flags.h"

namespace psx_clock_internal {

inline const PsxClockDevices& dev() { return g_psx_clock_devices; }

// The cycle the devices were last stepped to.
extern uint64_t devices_synced_cycle;
extern uint32_t hr_deadline_source;
// The next device event as the last plan found it (UINT64_MAX: none), and
// whether any device may have changed since.
extern uint64_t next_event_at;
extern uint32_t next_event_source;
extern int next_event_known;
extern int devices_touched;
extern int cdrom_touched;
// The last access that left the devices behind, and the cycle the CD-ROM
// stands at when an access to it brought it there ahead of the others.
extern uint64_t lazy_target;
extern uint64_t cdrom_synced_cycle;
extern uint64_t cdrom_access_before;  // the drive's cycle before the last access brought it there
// Likewise the root counters, when a read of one brought them to it.
extern uint64_t timers_synced_cycle;
// The cycle of each counter's last word read by the clock's own paths
// since the plan was last dropped (0: none).
extern uint64_t counter_read_cycle[4];
// Set with the kept answers (g_psx_devices_quiet_until, g_psx_counter_quiet_until)
// when they were found while an endless GPU list runs: each access they cover
// walks it (list_kept), and none whose answer the list's words change
// (GPUSTAT, GP0) is kept.
extern int quiet_list;

// The walk of an endless list to t for `accesses`, as
// dma_endless_list_bring_to answers, inside a service as the service's own
// walk would be. A line it raises (a command the GPU took) is raised there as
// in the service, and plans nothing.
int bring_endless_list(uint64_t t, uint32_t accesses);
// The counters from where they stand to target, ahead of the other devices.
void timers_bring_to(uint64_t target);
// The drive-port access of psx_devices_mmio_sync_at at target.
void cdrom_access_sync(uint64_t target);

// The next service cycle from the distance to the next device event.
[[gnu::always_inline]] inline void plan_next_service(uint32_t next, uint32_t source)
{
    if (next > PSX_SERVICE_CAP) {
        next = PSX_SERVICE_CAP;
        source = PSX_HR_DEADLINE_CAP;
    }
    if (psx_cycle_sample_period && psx_cycle_count < psx_next_cycle_sample &&
        psx_next_cycle_sample - psx_cycle_count < next) {
        next = (uint32_t)(psx_next_cycle_sample - psx_cycle_count);
        source = PSX_HR_DEADLINE_SAMPLE;
    }
    hr_deadline_source = source;
    psx_next_service_cycle = psx_cycle_count + next;
}

// The step of one service that finds no event on its way, taken later: the
// devices advance the same, so a service here would change nothing but the
// devices' own clocks. Needs the plan's event still ahead, no device touched
// since, and every device idle: nothing streaming, nothing falling due.
[[gnu::always_inline]] inline bool service_flags_wait(uint64_t target)
{
    return g_psx_service_lazy && next_event_known && !devices_touched && target < next_event_at &&
           !psx_cycle_sample_period &&
           !psx_hr_gpu_hold_depth && !psx_in_device_service && !g_event_step_conservative && !g_ls_replay_active &&
           !*dev().sio_timing_active;
}

[[gnu::always_inline]] inline bool service_can_wait(uint64_t target)
{
    return service_flags_wait(target) && dev().interrupts_service_idle() && !dev().dma_transfer_in_flight() &&
           dev().cdrom_may_wait();
}

// An access that leaves the devices behind: counted as the service it
// stands for (none is due where one just ran), planned as it would plan.
[[gnu::always_inline]] inline void lazy_plan(uint64_t target)
{
    const uint64_t stood = lazy_target > devices_synced_cycle ? lazy_target : devices_synced_cycle;
    if (target > stood) {
        ++psx_hr_service_requests[PSX_HR_REQUEST_MMIO];
        g_psx_cycle_fast_limit = 0;
        lazy_target = target;
    }
    const uint64_t left = next_event_at - target;
    plan_next_service(next_event_at == UINT64_MAX || left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left,
                      next_event_source);
}

// A poll of I_STAT the last one's device answers still cover.
[[gnu::always_inline]] inline bool istat_poll_quiet(uint64_t t)
{
    return !g_psx_cyc_batch && !g_psx_guest_time_frozen && !cdrom_touched && t < g_psx_devices_quiet_until &&
           service_flags_wait(t);
}

// A poll of GPUSTAT likewise, before the GPU's answer turns (with no list
// running, whose words the GPU takes).
[[gnu::always_inline]] inline bool gpustat_poll_quiet(uint64_t t)
{
    return istat_poll_quiet(t) && !quiet_list && t < dev().gpu_gpustat_holds_until();
}

}  // namespace psx_clock_internal
