// Runs of polls taken at once: a guest loop that polls I_STAT, GPUSTAT, a
// root counter or the drive, pass after pass with nothing between them, is
// answered for many passes in one call, leaving the counters, the request
// counts and the next service's plan as that many single accesses would
// have. Kept apart from the clock because it only reads the clock's state
// and plans through it (psx_clock_internal.h); the clock never calls here.
// The entry points are declared with the clock's own in psx_clock.h, which
// the interpreter's poll watch already reaches.
#include <cstdint>

#include "psx_bus_wait.h"
#include "psx_clock.h"
#include "psx_clock_devices.h"
#include "psx_clock_internal.h"
#include "psx_mmio.h"

using namespace psx_clock_internal;

namespace {

// Skipped reads up to the last one at cycle last: all but the last were
// service requests of their own (the last one's is in lazy_plan), and the
// devices' plan is made as the last read would make it.
void plan_after_reads(uint64_t requests, uint64_t last)
{
    psx_hr_service_requests[PSX_HR_REQUEST_MMIO] += requests;
    const uint64_t now = psx_cycle_count;
    psx_cycle_count = last;
    lazy_plan(last);
    psx_cycle_count = now;
}

// The passes of `period` from `from` whose next one stays short of end and
// that a counter reading good for `span` cycles covers, at most `most`; 0
// when not even two fit.
uint32_t passes_short_of(uint64_t end, uint64_t from, uint32_t period, uint64_t span, uint32_t most)
{
    if (span <= period || end <= from + 2 * (uint64_t)period)
        return 0;
    uint64_t fit = (end - from - 1) / period - 1;
    if ((span - 1) / period < fit)
        fit = (span - 1) / period;
    return fit < most ? (uint32_t)fit : most;
}

// The passes of a loop reading root counter phys and I_STAT that stay, with
// the one after them, short of the drive's quiet end and the next event,
// with the counter's reading as `hold` or `span` cycles give it (0: none).
uint32_t counter_pair_fit(uint32_t phys, uint32_t most, uint32_t period, uint64_t span)
{
    const uint64_t tc = timers_synced_cycle, ti = lazy_target;
    const bool stat_last = ti > tc;
    const uint64_t quiet = stat_last ? g_psx_devices_quiet_until : dev().cdrom_quiet_until();
    const uint64_t end = quiet < next_event_at ? quiet : next_event_at;
    const uint32_t n = passes_short_of(end, ti, period, span, most);
    const uint64_t last = ti + (uint64_t)n * period;
    if (!n || !service_can_wait(last + period) || !g_psx_io_port.istat_reads_synced(0))
        return 0;
    return n;
}

// Whether the state stands as a pass of such a loop leaves it.
bool counter_pair_ready(uint32_t phys, uint32_t most, uint32_t period)
{
    const uint64_t tc = timers_synced_cycle, ti = lazy_target;
    const bool stat_last = ti > tc;
    return most && period && period < PSX_SERVICE_CAP && !g_psx_render_pass_active && !g_psx_cyc_batch &&
           !g_psx_guest_time_frozen && !cdrom_touched && tc > devices_synced_cycle && ti >= tc &&
           ti - tc < period && stat_last == (g_psx_devices_quiet_until != 0) && phys >= 0x1F801100u &&
           phys <= 0x1F801120u && !(phys & 0xFu);
}

}  // namespace

extern "C" {

uint32_t psx_io_counter_polls(uint32_t phys, uint32_t most, uint32_t period)
{
    // Passes that read root counter phys and I_STAT, each as the two reads'
    // own paths leave it (psx_devices_mmio_sync_at, the cycles charged by
    // the caller): the last pass read the counter at the cycle the counters
    // stand at, and I_STAT after it at the lazy target (the answers then
    // kept) or before it (the lazy target the counter's, the answers
    // dropped). The passes taken read the counter before its value can
    // change, and they and the pass after stay short of the drive's quiet
    // end and the next event, so each reads the same two values and plans
    // the same way.
    if (!counter_pair_ready(phys, most, period))
        return 0;
    const uint32_t n = counter_pair_fit(phys, most, period, dev().timers_read_holds((int)((phys >> 4) & 3)));
    if (n)
        psx_io_counter_pair_reads(phys, n, period);
    return n;
}

uint32_t psx_io_counter_pair_run(uint32_t phys, uint32_t most, uint32_t period, uint32_t* count, uint32_t* phase,
                                 uint32_t* div)
{
    // As psx_io_counter_polls, for a count that climbs by the clock: each
    // pass plans as the one before, reading I_STAT alike and the count
    // where the counter's run puts it.
    if (!counter_pair_ready(phys, most, period))
        return 0;
    return counter_pair_fit(phys, most, period, dev().timers_read_runs((int)((phys >> 4) & 3), count, phase, div));
}

void psx_io_counter_pair_reads(uint32_t phys, uint32_t n, uint32_t period)
{
    const uint64_t last_c = timers_synced_cycle + (uint64_t)n * period, last = lazy_target + (uint64_t)n * period;
    (void)g_psx_io_port.istat_reads_synced(n);
    g_psx_io_port.drive_accesses_counted(n);  // the counter's reads
    timers_bring_to(last_c);
    (void)dev().timers_read(phys);
    counter_read_cycle[(phys >> 4) & 3] = last_c;
    // Both reads' targets pass the one before: each counts as a request
    // (the last one's in lazy_plan).
    plan_after_reads(2 * (uint64_t)n - 1, last);
}

uint32_t psx_io_counter_run(uint32_t phys, uint32_t most, uint32_t period, uint32_t* count, uint32_t* phase,
                            uint32_t* div)
{
    // Each read as psx_devices_mmio_sync_at's counter path leaves it: the
    // counters brought to it and planned from there, the kept answers
    // dropped. The passes and the one after stay short of the drive's quiet
    // end and the next event, so each plans the same way.
    const uint64_t tc = timers_synced_cycle;
    if (!most || !period || period >= PSX_SERVICE_CAP || g_psx_render_pass_active || g_psx_cyc_batch ||
        g_psx_guest_time_frozen || cdrom_touched || tc <= devices_synced_cycle || lazy_target != tc ||
        g_psx_devices_quiet_until || phys < 0x1F801100u || phys > 0x1F801120u || (phys & 0xFu))
        return 0;
    const uint64_t span = dev().timers_read_runs((int)((phys >> 4) & 3), count, phase, div);
    const uint64_t quiet = dev().cdrom_quiet_until();
    const uint64_t end = quiet < next_event_at ? quiet : next_event_at;
    const uint32_t n = passes_short_of(end, tc, period, span, most);
    if (!n || !service_can_wait(tc + ((uint64_t)n + 1) * period))
        return 0;
    return n;
}

void psx_io_counter_reads(uint32_t phys, uint32_t n, uint32_t period)
{
    const uint64_t last = timers_synced_cycle + (uint64_t)n * period;
    g_psx_io_port.drive_accesses_counted(n);
    timers_bring_to(last);
    (void)dev().timers_read(phys);
    counter_read_cycle[(phys >> 4) & 3] = last;
    // Every read's target passes the one before: each counts as a request
    // (the last one's in lazy_plan).
    plan_after_reads((uint64_t)n - 1, last);
}

uint32_t psx_io_counter_two_run(uint32_t first, uint32_t second, uint32_t most, uint32_t period, uint32_t* count,
                                uint32_t* phase, uint32_t* div, uint32_t* gap)
{
    // As psx_io_counter_run, for passes reading two counters: the second
    // read last, where the counters stand, the first gap cycles before it
    // (the first's run then read from its count as it stood there).
    const uint64_t tc = timers_synced_cycle;
    const uint32_t a = (first >> 4) & 3, b = (second >> 4) & 3;
    if (!most || !period || period >= PSX_SERVICE_CAP || g_psx_render_pass_active || g_psx_cyc_batch ||
        g_psx_guest_time_frozen || cdrom_touched || tc <= devices_synced_cycle || lazy_target != tc ||
        g_psx_devices_quiet_until || a == b || counter_read_cycle[b] != tc || counter_read_cycle[a] >= tc ||
        tc - counter_read_cycle[a] >= period)
        return 0;
    if (first < 0x1F801100u || first > 0x1F801120u || (first & 0xFu) || second < 0x1F801100u ||
        second > 0x1F801120u || (second & 0xFu))
        return 0;
    const uint32_t g = (uint32_t)(tc - counter_read_cycle[a]);
    const uint64_t span_a = dev().timers_read_runs((int)a, &count[0], &phase[0], &div[0]);
    const uint64_t span_b = dev().timers_read_runs((int)b, &count[1], &phase[1], &div[1]);
    const uint64_t quiet = dev().cdrom_quiet_until();
    const uint64_t end = quiet < next_event_at ? quiet : next_event_at;
    // The first's count stood where it was read (not counted past it yet),
    // or holds from where the counters stand.
    if (phase[0] < g && div[0] != 0xFFFFFFFFu)
        return 0;
    const uint32_t n = passes_short_of(end, tc, period, span_b < span_a + g ? span_b : span_a + g, most);
    if (!n || !service_can_wait(tc + ((uint64_t)n + 1) * period))
        return 0;
    *gap = g;
    return n;
}

void psx_io_counter_two_reads(uint32_t first, uint32_t second, uint32_t n, uint32_t period, uint32_t gap)
{
    const uint64_t last = timers_synced_cycle + (uint64_t)n * period;
    g_psx_io_port.drive_accesses_counted(2 * (uint64_t)n);
    timers_bring_to(last - gap);
    (void)dev().timers_read(first);
    timers_bring_to(last);
    (void)dev().timers_read(second);
    counter_read_cycle[(first >> 4) & 3] = last - gap;
    counter_read_cycle[(second >> 4) & 3] = last;
    // Every read's target passes the one before: each counts as a request
    // (the last one's in lazy_plan).
    plan_after_reads(2 * (uint64_t)n - 1, last);
}

uint32_t psx_io_polls_kept(uint32_t phys, uint32_t most, uint64_t t0, uint32_t period)
{
    // Each poll as psx_cyc_io_load_word's kept path leaves it, the cycles charged
    // by the caller. The last real poll stood at t0 - period; the polls up
    // to the one after the last stay short of the kept answer's end and
    // the next event, and a period never reaches the service planned at a
    // poll, so no service falls between them.
    const bool gpustat = phys == 0x1F801814u;
    if (!most || !period || period >= PSX_SERVICE_CAP || g_psx_render_pass_active || lazy_target + period != t0 ||
        lazy_target <= devices_synced_cycle || !g_psx_devices_quiet_until || (!gpustat && phys != 0x1F801070u))
        return 0;
    uint64_t end = g_psx_devices_quiet_until < next_event_at ? g_psx_devices_quiet_until : next_event_at;
    if (gpustat) {
        const uint64_t turns = dev().gpu_gpustat_holds_until();
        end = turns < end ? turns : end;
    }
    if (end <= t0 + period)
        return 0;
    const uint64_t fit = (end - t0 - 1) / period;  // polls whose next one stays short of end
    const uint32_t n = fit < most ? (uint32_t)fit : most;
    const uint64_t last = t0 + (uint64_t)(n - 1) * period, after = last + period;
    if (!n || !(gpustat ? gpustat_poll_quiet(after) : istat_poll_quiet(after)))
        return 0;
    if (quiet_list && !gpustat) {
        // The running list walked as each poll's service would, one period
        // apiece; first what could still refuse the reads (a counted serial
        // interrupt).
        if (dev().sio_cycles_to_irq(0x80u) != 0xFFFFFFFFu || bring_endless_list(last, n) != 1)
            return 0;
    }
    if (!(gpustat ? g_psx_io_port.gpustat_reads_synced(n) : g_psx_io_port.istat_reads_synced(n)))
        return 0;
    g_psx_memory_width_stats.helper_access[0][2][2] += n;
    // Every poll's target passes the one before: each counts as a request
    // (the last one's in lazy_plan).
    plan_after_reads(n - 1, last);
    g_psx_io_loads_kept += n;
    return n;
}

uint32_t psx_drive_polls_kept(uint32_t load_phys, int index_store, uint32_t most, uint64_t t0, uint32_t period)
{
    // Each pass as cdrom_access_sync's wait leaves it for a drive that
    // answers from where it stands, each access counted. The last real
    // pass's last access stood at t0 - period; the passes up to the one
    // after the last (their transfers back to the head included) stay short
    // of the drive's answer turning, of a stream's next sector and of the
    // next event.
    const uint32_t per = index_store >= 0 ? 2 : 1;
    if (!most || !period || period >= PSX_SERVICE_CAP || g_psx_render_pass_active || (load_phys & ~3u) != 0x1F801800u ||
        lazy_target + period != t0 || lazy_target <= devices_synced_cycle || !cdrom_touched ||
        cdrom_synced_cycle != lazy_target || g_psx_cyc_batch || g_psx_guest_time_frozen)
        return 0;
    uint32_t left = 0;
    const uint64_t holds = dev().cdrom_poll_holds_until(load_phys, index_store, &left);
    uint64_t end = holds < next_event_at ? holds : next_event_at;
    if (left && cdrom_synced_cycle + left < end)
        end = cdrom_synced_cycle + left;
    // The access before the last, in the last pass (a store) or the one before.
    const uint64_t gap = per == 2 ? lazy_target - cdrom_access_before : period;
    if (end <= t0 + period || !gap || gap >= period + (per == 1))
        return 0;
    const uint64_t fit = (end - t0 - 1) / period;  // passes whose next one stays short of end
    const uint32_t n = fit < most ? (uint32_t)fit : most;
    const uint64_t last = t0 + (uint64_t)(n - 1) * period, after = last + period;
    if (!n || !service_can_wait(after) || !dev().cdrom_trace_polls(per, n, period))
        return 0;
    g_psx_io_port.drive_accesses_counted((uint64_t)n * per);
    // The last access, and for a stream the one before (the plan the last
    // makes reads the count the one before left), as the access sync makes
    // them: a stream counts down to them in one span, the same as in many.
    // Every access's target passes the one before, a request each.
    uint64_t requests = (uint64_t)n * per;
    const uint64_t now = psx_cycle_count;
    if (left && (per == 2 || n > 1)) {
        psx_cycle_count = last - gap;
        cdrom_access_sync(last - gap);
        --requests;
    }
    psx_cycle_count = last;
    cdrom_access_sync(last);
    psx_cycle_count = now;
    psx_hr_service_requests[PSX_HR_REQUEST_MMIO] += requests - 1;
    return n;
}

}  // extern "C"
