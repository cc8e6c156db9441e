// How long the drive takes: the speed divisors and the instant rate, the
// delays of reads, seeks and pauses, the warm routes that stream a known
// Setloc sequence at its own rate, the back-pressure that keeps an
// accelerated stream from running ahead of the game, the load bursts, and
// the capped delays after a state load. The mechanisms ask here how long
// to wait, so a speed setting reaches every delay from one place.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom_internal.h"
#include "diagnostics/diag_stamps.h"
#include "psx_host_time.h"

namespace cdrom_internal {

int g_disc_speed_divisor = 1;
int g_game_divisor = 1;
int g_instant_max_per_frame = 32;

CdWarmRoute s_warm_routes[kWarmRoutesMax];
int s_warm_routes_count, s_warm_route_active, s_warm_route_active_index = -1;
uint64_t s_warm_route_sectors, s_warm_route_consumer_waits, s_warm_route_consumer_wait_cycles;

int s_accel_block_accum;
uint64_t s_accel_consumer_waits, s_accel_consumer_wait_cycles;

namespace {

int s_warm_route_configured, s_warm_route_enabled;
int s_warm_route_armed, s_warm_route_armed_lba = -1;
int s_warm_route_next, s_warm_route_last_lba = -1;
uint64_t s_warm_route_matches, s_warm_route_mismatches;

// Load bursts: runs of sectors no more than 30 frames apart.
constexpr int kBurstSlots = 128;
CdBurstRecord s_bursts[kBurstSlots];
uint32_t s_burst_count;

// VBlanks left in which the drive's delays stay capped after a state load.
int s_savestate_cd_boost_vblanks;

constexpr int kSavestateBoostVblanks = 180;
constexpr int kSavestateDelayCap = 4096;

int instant_period() { return std::max<int>(int(kFrameCycles) / g_instant_max_per_frame, 500); }

int warm_route_period()
{
    const CdWarmRoute* r = warm_route_current();
    return std::max<int>(int(kFrameCycles) / (r ? r->rate : 32), 500);
}

}  // namespace

void warm_route_drop()
{
    s_warm_route_armed = s_warm_route_active = s_warm_route_next = 0;
    s_warm_route_armed_lba = s_warm_route_active_index = s_warm_route_last_lba = -1;
}

void warm_route_on_setloc(int lba)
{
    if (!s_warm_route_configured || !s_warm_route_enabled)
        return;
    for (int i = 0; i < s_warm_routes_count; ++i)
        if (s_warm_routes[i].arm_lba == lba) {
            warm_route_drop();
            s_warm_route_armed = 1;
            s_warm_route_armed_lba = lba;
            s_warm_route_next = 0;
            s_warm_route_last_lba = lba;
            return;
        }
    if (const CdWarmRoute* r = warm_route_current()) {
        if (lba == s_warm_route_last_lba)
            return;
        if (s_warm_route_next < r->count && r->lbas[s_warm_route_next] == lba) {
            s_warm_route_last_lba = lba;
            ++s_warm_route_next;
            return;
        }
        warm_route_drop();
        ++s_warm_route_mismatches;
        return;
    }
    if (!s_warm_route_armed)
        return;
    const int armed = s_warm_route_armed_lba;
    warm_route_drop();
    for (int i = 0; i < s_warm_routes_count; ++i)
        if (s_warm_routes[i].arm_lba == armed && s_warm_routes[i].lbas[0] == lba) {
            s_warm_route_active = 1;
            s_warm_route_active_index = i;
            s_warm_route_next = 1;
            s_warm_route_last_lba = lba;
            ++s_warm_route_matches;
            return;
        }
    ++s_warm_route_mismatches;
}

int apply_speed(int d)
{
    if (xa_stream_active())
        return d;
    if (g_disc_speed_divisor == 0)
        return instant_period();
    return std::max(d / std::max(g_disc_speed_divisor, 1), 500);
}

namespace {

int apply_read_speed(int d)
{
    if (xa_stream_active() || (mode_reg & 0x48))
        return d;
    return apply_speed(d);
}

}  // namespace

int initial_read_delay_cycles() { return apply_read_speed(int(double_speed() ? kSingleSpeedPeriod : 2 * kSingleSpeedPeriod)); }
int sector_delay_cycles()
{
    if (warm_route_current() && !xa_stream_active() && !(mode_reg & 0x48))
        return warm_route_period();
    return apply_read_speed(int(double_speed() ? kDoubleSpeedPeriod : kSingleSpeedPeriod));
}

void burst_note_sector()
{
    const uint32_t f = uint32_t(s_frame_count);
    const uint64_t ms = psx_host_mono_ms();
    CdBurstRecord* b = s_burst_count ? &s_bursts[(s_burst_count - 1) % kBurstSlots] : nullptr;
    if (!b || b->end_frame + 30 < f) {
        b = &s_bursts[s_burst_count % kBurstSlots];
        ++s_burst_count;
        *b = CdBurstRecord{};
        b->start_frame = f;
        b->start_ms = ms;
    }
    const CdWarmRoute* r = warm_route_current();
    b->end_frame = f;
    b->end_ms = ms;
    ++b->sectors;
    b->rate = uint32_t(r ? r->rate : g_instant_max_per_frame);
    b->divisor = r ? 0u : uint32_t(g_disc_speed_divisor);
}

int seek_complete_delay_cycles() { return apply_speed(setloc_seek_far ? 1806336 : 2048); }

int pause_complete_delay_cycles()
{
    if (!reading && !(stat_reg & 0xA0))
        return 5000;
    int p = reading ? read_lba() : last_sector_lba;
    if (p < 0)
        p = 0;
    const uint32_t d = uint32_t(uint64_t(p) * 42596 / 4500 + 1124584);
    return int(double_speed() ? d : 2 * d);
}

namespace {

void cdrom_apply_savestate_delay_caps(bool log)
{
    const uint64_t cap = kSavestateDelayCap;
    if (pending.pending && cycles_until_due(pending.due_cyc) > cap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %u -> %d\n", pending.cmd,
                         cycles_until_due(pending.due_cyc), kSavestateDelayCap);
        pending.due_cyc = now() + cap;
    }
    if (reading && !xa_stream_active() && read_delay > kSavestateDelayCap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", read_delay, kSavestateDelayCap);
        read_delay = kSavestateDelayCap;
        cd_timing_set_due(now() + uint64_t(read_delay));
    }
    if (cdrom_irq_present_due && cycles_until_due(cdrom_irq_present_due) > cap)
        cdrom_irq_present_due = now() + cap;
    if (queued_release_due && cycles_until_due(queued_release_due) > cap)
        queued_release_due = now() + cap;
}

}  // namespace

// The reset's part: warm routes forgotten, counters and the boost cleared.
void cd_speed_reset()
{
    s_accel_block_accum = 0;
    s_accel_consumer_waits = s_accel_consumer_wait_cycles = 0;
    s_warm_routes_count = s_warm_route_configured = s_warm_route_enabled = 0;
    warm_route_drop();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
    s_burst_count = 0;
    s_savestate_cd_boost_vblanks = 0;
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

void cdrom_warm_route_view(CdWarmRouteView* out)
{
    if (!out)
        return;
    const CdWarmRoute* current = warm_route_current();
    const CdWarmRoute* shown = current ? current : (s_warm_routes_count > 0 ? &s_warm_routes[0] : nullptr);
    *out = CdWarmRouteView{};
    out->configured = s_warm_route_configured;
    out->enabled = s_warm_route_enabled;
    out->armed = s_warm_route_armed;
    out->active = s_warm_route_active;
    out->routes = s_warm_routes_count;
    out->active_route = current ? s_warm_route_active_index : -1;
    out->arm_lba = shown ? shown->arm_lba : -1;
    out->route_entries = shown ? shown->count : 0;
    out->next_entry = s_warm_route_next;
    out->rate = shown ? shown->rate : 0;
    out->matches = s_warm_route_matches;
    out->mismatches = s_warm_route_mismatches;
    out->sectors = s_warm_route_sectors;
    out->consumer_waits = s_warm_route_consumer_waits;
    out->consumer_wait_cycles = s_warm_route_consumer_wait_cycles;
}

extern "C" {

int cdrom_load_in_progress(void)
{
    if (xa_stream_active())
        return 0;
    if (reading)
        return 1;
    if (!s_burst_count)
        return 0;
    return s_bursts[(s_burst_count - 1) % kBurstSlots].end_frame + 30 >= uint32_t(s_frame_count);
}

void cdrom_set_speed(int divisor) { g_disc_speed_divisor = std::max(divisor, 0); }
int cdrom_get_speed(void) { return g_disc_speed_divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = std::max(divisor, 0); }
int cdrom_get_game_speed(void) { return g_game_divisor; }
void cdrom_notify_game_started(void) { g_disc_speed_divisor = g_game_divisor; }
void cdrom_set_instant_rate(int n) { g_instant_max_per_frame = std::clamp(n, 1, 4096); }
int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate)
{
    psx_devices_quiet_forget();
    if (!lbas || count < 1 || count > 64 || arm_lba < 0 || s_warm_routes_count >= kWarmRoutesMax)
        return;
    CdWarmRoute& r = s_warm_routes[s_warm_routes_count++];
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(int) * size_t(count));
    r.count = count;
    r.rate = std::clamp(rate, 1, 4096);
    s_warm_route_configured = s_warm_route_enabled = 1;
    warm_route_drop();
}

void cdrom_warm_route_set_enabled(int enabled)
{
    psx_devices_quiet_forget();
    s_warm_route_enabled = enabled ? 1 : 0;
    if (!enabled)
        warm_route_drop();
}

void cdrom_warm_route_stats(CdWarmRouteStats* out)
{
    if (!out)
        return;
    out->matches = s_warm_route_matches;
    out->mismatches = s_warm_route_mismatches;
    out->sectors = s_warm_route_sectors;
    out->active = s_warm_route_active;
    out->active_index = s_warm_route_active_index;
}

void cdrom_accelerate_after_savestate(void)
{
    psx_devices_quiet_forget();
    const char* probe = std::getenv("PSX_POST_LOAD_PROBE");
    const bool log = probe && probe[0] == '1';
    s_savestate_cd_boost_vblanks = kSavestateBoostVblanks;
    cdrom_apply_savestate_delay_caps(log);
    if (log)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kSavestateBoostVblanks,
                     kSavestateDelayCap);
    reschedule_after_write();
}

void cdrom_savestate_boost_vblank(void)
{
    psx_devices_quiet_forget();
    if (s_savestate_cd_boost_vblanks <= 0)
        return;
    cdrom_apply_savestate_delay_caps(false);
    --s_savestate_cd_boost_vblanks;
    reschedule_after_write();
}

int cdrom_savestate_cd_wait_active(void)
{
    return s_savestate_cd_boost_vblanks > 0 &&
           ((pending.pending && cycles_until_due(pending.due_cyc) > 0) || (reading && !xa_stream_active()));
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

uint32_t cdrom_get_bursts(CdBurstRecord* out, uint32_t max)
{
    if (!out)
        return 0;
    const uint32_t n = std::min({max, uint32_t(kBurstSlots), s_burst_count});
    for (uint32_t i = 0; i < n; ++i)
        out[i] = s_bursts[(s_burst_count - 1 - i) % kBurstSlots];
    return n;
}

uint32_t cdrom_get_burst_total(void) { return s_burst_count; }

}  // extern "C"
