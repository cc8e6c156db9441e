// When the drive needs the clock: what has fallen due, whether an advance
// can change anything or may wait, the cycle of its next event and of its
// next interrupt, the advance itself that steps every mechanism in order,
// and the re-plan a port write asks for. The answers here are read on
// every register access's sync; they must match what an advance would do.
#include <algorithm>

#include "cdrom_internal.h"

namespace cdrom_internal {

// The clock plans its next service before a port access; a write that
// brings a deadline closer asks it to plan again.
void reschedule_after_write()
{
    if (psx_in_device_service || g_psx_guest_time_frozen)
        return;
    const uint32_t c = cdrom_cycles_to_internal_event();
    if (c == 0xFFFFFFFFu)
        return;
    if (psx_next_service_cycle == 0 || now() + c < psx_next_service_cycle)
        psx_devices_durureute_deadline();
}

namespace {

namespace {

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// True when something has fallen due at cycle t: a response or interrupt,
// the lid, the end of a stream.
[[gnu::always_inline]] inline bool due_work(uint64_t t)
{
    if ((s_lid.physical_open && t >= s_lid.close_due) || (s_lid_irq_pending && irq_flag == 0))
        return true;
    if (pending_present_due && t >= pending_present_due)
        return true;
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched &&
        (cdrom_irq_present_due == 0 || t >= cdrom_irq_present_due))
        return true;
    if (irq_flag != 0)
        return false;
    return (pending.pending && t >= pending.due_cyc) ||
           (queued_cmd.pending && queued_release_due && t >= queued_release_due) || s_cdda_data_end_pending ||
           xa_data_end_pending;
}

// True when an advance at this cycle could change something: a stream or
// anything due. Otherwise it is a no-op.
bool advance_has_work()
{
    if ((reading && !s_resident_read_held) || s_cdda_playing)
        return true;
    return due_work(now());
}

}  // namespace

}  // namespace

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

int cdrom_advance_has_work(void) { return advance_has_work() ? 1 : 0; }

int cdrom_advance_only_counts_down(void)
{
    return reading && !s_resident_read_held && !s_cdda_playing && !accelerated_consumer_blocked() &&
           !warm_route_consumer_blocked() && !due_work(now());
}

int cdrom_may_wait(void)
{
    if (s_cdda_playing || due_work(now()))
        return 0;
    return !(reading && !s_resident_read_held) || (!accelerated_consumer_blocked() && !warm_route_consumer_blocked());
}

uint64_t cdrom_quiet_until(void)
{
    const uint64_t t = now();
    // A stream that only counts down to its next sector answers as an idle
    // drive does until that sector, an event the clock plans for; a
    // blocked consumer's count moves with time.
    if (s_cdda_playing || due_work(t) ||
        (reading && !s_resident_read_held && (accelerated_consumer_blocked() || warm_route_consumer_blocked())))
        return 0;
    // due_work's timed terms, each the cycle it turns at.
    uint64_t until = UINT64_MAX;
    auto at = [&](uint64_t due) {
        if (due < until)
            until = due;
    };
    if (s_lid.physical_open)
        at(s_lid.close_due);
    if (pending_present_due)
        at(pending_present_due);
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched)
        at(cdrom_irq_present_due);
    if (irq_flag == 0) {
        if (pending.pending)
            at(pending.due_cyc);
        if (queued_cmd.pending && queued_release_due)
            at(queued_release_due);
    }
    return until > t ? until : 0;
}

void cdrom_advance(uint32_t cycles)
{
    psx_devices_quiet_forget();
    if (!advance_has_work())
        return;
    process_lid_state();
    present_cdrom_irq();
    process_pending();
    if (pending_present_due && now() >= pending_present_due) {
        pending_present_due = 0;
        if (pending_dataready && irq_flag == 0)
            present_pending_dataready();
    }
    process_read_stream(cycles);
    process_cdda_stream(cycles);
    // After the streams: a read the command starts counts from now.
    try_execute_queued_command();
    if (xa_data_end_pending && irq_flag == 0)
        answer_data_end(xa_data_end_pending);
    process_lid_state();
    present_cdrom_irq();
}

void cdrom_tick(void) { cdrom_advance(33868); }

uint32_t cdrom_cycles_to_internal_event(void)
{
    uint32_t best = 0xFFFFFFFFu;
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched)
        best = min_u32(best, std::max<uint32_t>(cycles_until_due(cdrom_irq_present_due), 1));
    if (pending.pending && (now() < pending.due_cyc || irq_flag == 0))
        best = min_u32(best, cycles_until_due(pending.due_cyc));
    if (pending_present_due)
        best = min_u32(best, cycles_until_due(pending_present_due));
    if (irq_flag == 0 && queued_cmd.pending && queued_release_due)
        best = min_u32(best, cycles_until_due(queued_release_due));
    if (reading && !s_resident_read_held && !warm_route_consumer_blocked()) {
        if (accelerated_consumer_blocked() && s_accel_block_accum < authentic_sector_period())
            best = min_u32(best, uint32_t(authentic_sector_period() - s_accel_block_accum));
        else
            best = min_u32(best, uint32_t(std::max(read_delay, 1)));
    }
    if (s_lid.physical_open && !s_lid_irq_pending)
        best = min_u32(best, std::max<uint32_t>(cycles_until_due(s_lid.close_due), 1));
    if (s_cdda_playing)
        best = min_u32(best, uint32_t(std::max(s_cdda_delay, 1)));
    if (s_cdda_data_end_pending && irq_flag == 0)
        best = min_u32(best, 1);
    return best;
}

}  // extern "C"

namespace {

// The terms of cdrom_cycles_to_internal_event, but kept apart: the lid and
// CD audio are left out, and the line's and the stream's terms may be 0
// (due now) where the next event's are at least a cycle away.
[[gnu::always_inline]] inline uint32_t cycles_to_irq_body()
{
    if (!reading && !pending.pending && !pending_present_due && !queued_cmd.pending &&
        (cdrom_intc_request_latched || !cdrom_irq_enabled(irq_enable, irq_flag)))
        return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    // A latched interrupt waits for the game's acknowledge, not for time.
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched)
        best = min_u32(best, cycles_until_due(cdrom_irq_present_due));
    // A due second response behind an unacknowledged interrupt waits too.
    if (pending.pending && (now() < pending.due_cyc || irq_flag == 0))
        best = min_u32(best, cycles_until_due(pending.due_cyc));
    if (irq_flag == 0 && queued_cmd.pending && queued_release_due)
        best = min_u32(best, cycles_until_due(queued_release_due));
    if (pending_present_due)
        best = min_u32(best, cycles_until_due(pending_present_due));
    if (reading && !s_resident_read_held && !warm_route_consumer_blocked()) {
        if (accelerated_consumer_blocked() && s_accel_block_accum < authentic_sector_period())
            best = min_u32(best, uint32_t(authentic_sector_period() - s_accel_block_accum));
        else
            best = min_u32(best, uint32_t(std::max(read_delay, 0)));
    }
    return best;
}

}  // namespace

extern "C" {

uint32_t cdrom_cycles_to_irq(uint32_t i_mask)
{
    if (!(i_mask & 4))
        return 0xFFFFFFFFu;
    return cycles_to_irq_body();
}

void cdrom_sync_answers(CdromSyncAnswers* out)
{
    out->cycles_to_irq = cycles_to_irq_body();
    const bool streaming = reading && !s_resident_read_held;
    const bool busy = s_cdda_playing || due_work(now());
    out->may_wait = !busy && (!streaming || (!accelerated_consumer_blocked() && !warm_route_consumer_blocked()));
    out->has_work = streaming || busy;
}

}  // extern "C"
