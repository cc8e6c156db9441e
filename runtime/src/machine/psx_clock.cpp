// The guest clock. A charge is one addition and one compare against the
// next service cycle; all device work happens in the service, which steps
// the devices from event to event so each event falls on its exact cycle.
//
// The root counters and DMA keep their next event between state changes,
// and a service that stops short of its planned event plans from it. An
// access that needs no device brought to now (I_STAT/I_MASK, an idle or
// streaming drive, a root counter, GPUSTAT, the GPU's ports, DMA and MDEC
// registers with no transfer under way, memory control, the idle serial
// port) plans as a service would and leaves the devices to catch up at the
// next service or when asked (psx_devices_catch_up). Polls of I_STAT, or
// of GPUSTAT before its ready bits turn, in a row ask the idle devices once
// (g_psx_devices_quiet_until); every service, other access, raised line,
// dispatch, call out of the interpreter, state load and host call into the
// devices drops that answer; GPUREAD words in a row keep their own
// (g_psx_gpuread_quiet_until). A word load of I_STAT, GPUSTAT or GPUREAD
// that needs only that plan takes it in psx_cyc_io_load_word, without the
// bus decoder's calls between; so does a word read of a root counter, which
// keeps the idle devices' answers for the counter reads and the I_STAT poll
// after it (g_psx_counter_quiet_until). The runs of such polls taken at
// once are psx_clock_poll_runs's, over the state in psx_clock_internal.h.
#include "psx_clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_clock_devices.h"
#include "psx_clock_internal.h"
#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "dma.h"
#include "psx_shadow_flags.h"
#include "psx_cycle_scale.h"
#include "psx_bus_wait.h"
#include "psx_memory.h"
#include "psx_mmio.h"

using namespace psx_clock_internal;

extern "C" {

uint64_t psx_cycle_count;
uint64_t psx_next_service_cycle;
int psx_in_device_service;
uint32_t g_psx_cyc_batch;
uint32_t g_psx_cyc_batch_limit;
int g_psx_cyc_bb_defer;
uint32_t* g_psx_cyc_local_acc;
int g_event_step_conservative;
uint64_t g_psx_cycle_fast_limit;
void (*g_psx_held_counts_settle)(void);
int g_psx_guest_time_frozen;
int g_psx_render_pass_active;
uint32_t psx_cycle_sample_period;
void (*psx_cycle_sample_hook)(uint64_t cycle, uint32_t periods);
uint64_t psx_next_cycle_sample;
uint64_t psx_device_service_calls;
uint64_t psx_hr_service_requests[PSX_HR_REQUEST_COUNT];
uint64_t psx_hr_service_deadlines[PSX_HR_DEADLINE_COUNT];
uint32_t psx_hr_gpu_hold_depth;
uint64_t psx_hr_gpu_hold_implicit_services;
int g_plp_cycle_diag;
uint64_t g_plp_adv_calls;
uint64_t g_plp_adv_sum;
uint32_t g_plp_adv_max_chunk;
uint64_t g_plp_svc_calls;
int g_boot_state_cpu_timing_restored;
int g_psx_service_lazy = 1;
int g_psx_service_by_register = 1;
int g_psx_gpuread_quick = 1;

}  // extern "C"

namespace {

[[noreturn]] void devices_unwired()
{
    std::fprintf(stderr, "guest clock asked the devices with the bus unwired (bus_register_hooks not called)\n");
    std::abort();
}
void unwired_step(uint32_t) { devices_unwired(); }
uint32_t unwired_horizon(uint32_t) { devices_unwired(); }
int unwired_flag() { devices_unwired(); }
uint64_t unwired_until() { devices_unwired(); }
void unwired_answers(CdromSyncAnswers*) { devices_unwired(); }
uint64_t unwired_poll_holds(uint32_t, int, uint32_t*) { devices_unwired(); }
int unwired_trace_polls(uint32_t, uint64_t, uint32_t) { devices_unwired(); }
uint64_t unwired_read_holds(int) { devices_unwired(); }
uint64_t unwired_read_runs(int, uint32_t*, uint32_t*, uint32_t*) { devices_unwired(); }
void unwired_event() { devices_unwired(); }
uint32_t unwired_distance() { devices_unwired(); }
int unwired_bring_to(uint32_t, uint32_t) { devices_unwired(); }
// Words the unwired table points at: no lead, no transfer.
uint64_t s_unwired_lead;
const volatile int k_unwired_sio_idle = 0;

}  // namespace

extern "C" {
PsxClockDevices g_psx_clock_devices = {
    unwired_step,       unwired_step,       unwired_step,       unwired_flag,       &s_unwired_lead,
    unwired_horizon,    unwired_horizon,    unwired_horizon,    unwired_flag,       unwired_until,
    unwired_answers,    unwired_poll_holds, unwired_trace_polls, &k_unwired_sio_idle, unwired_flag,
    unwired_until,      unwired_flag,       unwired_flag,       unwired_read_holds, unwired_horizon,
    unwired_read_runs,  unwired_step,       unwired_event,      unwired_flag,       unwired_distance,   unwired_distance,
    unwired_flag,       unwired_step,       unwired_flag,       unwired_distance,   unwired_distance,
    unwired_flag,       unwired_bring_to,   unwired_event};
}

namespace psx_clock_internal {

uint64_t devices_synced_cycle;
uint32_t hr_deadline_source = PSX_HR_DEADLINE_UNKNOWN;
uint64_t next_event_at;
uint32_t next_event_source;
int next_event_known;
int devices_touched = 1;
int cdrom_touched;
uint64_t lazy_target;
uint64_t cdrom_synced_cycle;
uint64_t cdrom_access_before;
uint64_t timers_synced_cycle;
uint64_t counter_read_cycle[4];
int quiet_list;

}  // namespace psx_clock_internal

namespace {

uint64_t s_freeze_start;
uint64_t s_freeze_limit;
void (*s_freeze_overrun)(void);
int s_uncharged_active;
int s_uncharged_thawed;
int s_cycle_replay_active;
uint64_t s_cycle_replay_live;
uint64_t s_next_watchdog;
uint64_t s_next_pc_sample;

}  // namespace
uint64_t g_psx_devices_quiet_until;
uint64_t g_psx_counter_quiet_until;
uint64_t g_psx_gpuread_quiet_until;
uint64_t g_psx_io_loads_kept;

int psx_clock_internal::bring_endless_list(uint64_t t, uint32_t accesses)
{
    if (t - devices_synced_cycle > 0xFFFFFFFFu)
        return 0;
    psx_in_device_service = 1;
    const int r = dev().dma_endless_list_bring_to((uint32_t)(t - devices_synced_cycle), accesses);
    psx_in_device_service = 0;
    return r;
}

namespace {

// The starvation watchdog and PC sampler are not part of this build.
void psx_cycles_watchdog_fire() {}
void psx_cycles_pc_sample_fire() {}

// Ends with the interrupt service; true when the SPU sample event ran the
// audio pump after it, so the service has to look again.
bool advance_devices(uint32_t n)
{
    psx_cycle_count += n;
    dev().sio_advance(n);
    if (psx_cycle_count > cdrom_synced_cycle) {
        const uint64_t ahead = psx_cycle_count - cdrom_synced_cycle;
        dev().cdrom_advance(ahead < n ? (uint32_t)ahead : n);
    }
    dev().dma_advance(n);
    if (psx_cycle_count > timers_synced_cycle) {
        const uint64_t ahead = psx_cycle_count - timers_synced_cycle;
        const uint32_t k = ahead < n ? (uint32_t)ahead : n;
        *dev().timers_lead = n - k;
        dev().timers_advance(k);
    }
    // The VBlank count moves next: from there the counters lead by what a read put them ahead.
    *dev().timers_lead = timers_synced_cycle > psx_cycle_count ? timers_synced_cycle - psx_cycle_count : 0;
    dev().interrupts_advance_cycles(n);
    return dev().spu_sample_event_service() != 0;
}

constexpr int kSources = 6;
// Each source's next event as the last query found it, on the guest clock.
uint64_t s_source_at[kSources];

inline uint64_t event_at(uint32_t distance)
{
    return distance == 0xFFFFFFFFu ? UINT64_MAX : psx_cycle_count + distance;
}

// The counters answer from where they stand, which a read may have put ahead.
uint32_t timers_distance(uint32_t mask)
{
    const uint32_t d = dev().timers_cycles_to_irq(mask);
    if (d == 0xFFFFFFFFu || timers_synced_cycle <= psx_cycle_count)
        return d;
    const uint64_t from_here = (uint64_t)d + (timers_synced_cycle - psx_cycle_count);
    return from_here >= 0xFFFFFFFFu ? 0xFFFFFFFEu : (uint32_t)from_here;
}

uint32_t devices_cycles_to_next_internal_event(uint32_t* source)
{
    // In deadline-source order; the first of equal distances names the source.
    uint32_t c[kSources] = {dev().interrupts_cycles_to_vblank(),     timers_distance(0xFFFFFFFFu),
                            dev().cdrom_cycles_to_irq(0xFFFFFFFFu),  dev().dma_cycles_to_internal_event(),
                            dev().sio_cycles_to_irq(0xFFFFFFFFu),    dev().spu_sample_event_cycles_to_next()};
    // A drive an access brought ahead has done all that fell due up to
    // where it stands, and a stream's count there is from that cycle: its
    // next event lies no nearer than the cycle it stands at.
    if (cdrom_synced_cycle > psx_cycle_count && cdrom_synced_cycle - psx_cycle_count > c[2])
        c[2] = cdrom_synced_cycle - psx_cycle_count < 0xFFFFFFFFu ? (uint32_t)(cdrom_synced_cycle - psx_cycle_count)
                                                                     : 0xFFFFFFFEu;
    uint32_t best = c[0], who = 0;
    s_source_at[0] = event_at(c[0]);
    for (uint32_t i = 1; i < kSources; ++i) {
        s_source_at[i] = event_at(c[i]);
        if (c[i] < best) {
            best = c[i];
            who = i;
        }
    }
    if (source)
        *source = who;
    return best == 0 ? 1 : best;
}

uint32_t devices_cycles_to_next_idle_event()
{
    const uint32_t m = i_mask;
    uint32_t best = dev().interrupts_cycles_to_vblank();
    const uint32_t more[4] = {timers_distance(m), dev().cdrom_cycles_to_irq(m), dev().dma_cycles_to_deliverable_irq(),
                              dev().sio_cycles_to_irq(m)};
    for (uint32_t c : more)
        if (c < best)
            best = c;
    if (m & 0x200u) {
        const uint32_t spu = dev().spu_sample_event_cycles_to_next();
        if (spu < best)
            best = spu;
    }
    return best == 0 ? 1 : best;
}

void psx_cycle_sample_check(uint64_t target)
{
    if (psx_cycle_sample_period == 0 || !psx_cycle_sample_hook)
        return;
    const uint64_t period = psx_cycle_sample_period;
    if (psx_next_cycle_sample == 0 || target + period < psx_next_cycle_sample) {
        psx_next_cycle_sample = target + period;
        return;
    }
    if (target >= psx_next_cycle_sample) {
        const uint64_t n = (target - psx_next_cycle_sample) / period + 1;
        psx_next_cycle_sample += n * period;
        psx_cycle_sample_hook(target, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n);
    }
}

void psx_cycle_freeze_tick()
{
    psx_next_service_cycle = psx_cycle_count + PSX_SERVICE_CAP;
    // Check the budget the cycle it runs out, not up to 16,384 cycles later.
    if (s_freeze_limit) {
        const uint64_t over = s_freeze_start + s_freeze_limit + 1;
        if (over > psx_cycle_count && over < psx_next_service_cycle)
            psx_next_service_cycle = over;
    }
    g_psx_cycle_fast_limit = 0;
    if (s_freeze_limit && psx_cycle_count - s_freeze_start > s_freeze_limit) {
        if (s_uncharged_active) {
            g_psx_guest_time_frozen = 0;
            s_freeze_limit = 0;
            s_uncharged_thawed = 1;
            psx_next_service_cycle = 0;
        } else if (s_freeze_overrun) {
            void (*cb)(void) = s_freeze_overrun;
            s_freeze_overrun = nullptr;
            cb();
        }
    }
}

// The plan from a device query: remembers the event for the accesses that follow.
void plan_from_query(uint32_t next, uint32_t source)
{
    next_event_at = next == 0xFFFFFFFFu ? UINT64_MAX : psx_cycle_count + next;
    next_event_source = source;
    next_event_known = 1;
    plan_next_service(next, source);
}

void forget_next_event()
{
    std::memset(counter_read_cycle, 0, sizeof counter_read_cycle);
    psx_devices_quiet_forget();
    next_event_known = 0;
    devices_touched = 1;
    cdrom_touched = 0;
    lazy_target = 0;
    cdrom_synced_cycle = 0;
    timers_synced_cycle = 0;
    *dev().timers_lead = 0;
}

// After an access to the CD-ROM only its own next event can have moved:
// looked at again, it joins the others' as a query here would find them.
// c: the drive's distance to its interrupt at now, as it answers it.
void note_cdrom_event(uint64_t now, uint32_t c)
{
    s_source_at[2] = c == 0xFFFFFFFFu ? UINT64_MAX : now + c;
    uint64_t best = s_source_at[0];
    uint32_t who = 0;
#pragma GCC unroll 8
    for (uint32_t i = 1; i < kSources; ++i)
        if (s_source_at[i] < best) {
            best = s_source_at[i];
            who = i;
        }
    next_event_at = best;
    next_event_source = who;
}

void refresh_cdrom_event(uint64_t now)
{
    if (!cdrom_touched)
        return;
    cdrom_touched = 0;
    note_cdrom_event(now, dev().cdrom_cycles_to_irq(0xFFFFFFFFu));
}

// The same while an endless GPU list runs: it has no event of its own, so
// the others may wait as they would, while it alone is walked to target as
// the service there would walk it. False, with the list walked, when that
// walk ended it (it met the end the guest wrote): the service then brings
// the others up and skips what the list walked.
bool endless_list_walked_to(uint64_t target)
{
    if (!(service_flags_wait(target) && dev().dma_endless_list_only() && dev().interrupts_service_idle() &&
          dev().cdrom_may_wait()))
        return false;
    return bring_endless_list(target, 1) == 1 && !devices_touched;
}

// For an access at t the kept answers cover: the list walked to it, as its
// service would. False when the walk ended the list: the answers are
// dropped and the access takes its full path.
inline bool list_kept(uint64_t t)
{
    if (!quiet_list)
        return true;
    if (bring_endless_list(t, 1) == 1 && !devices_touched)
        return true;
    psx_devices_quiet_forget();
    return false;
}

// A read of GPUREAD psx_devices_mmio_sync_at only plans for: nothing to
// flush, freeze or look at again, and it sees no time. The devices' idle
// answers are asked once for GPUREAD words in a row: the drive's answer
// holds up to its quiet end, the others until something drops them.
[[gnu::always_inline]] inline bool gpuread_quiet(uint64_t t)
{
    if (!(!g_psx_cyc_batch && !g_psx_guest_time_frozen && !cdrom_touched && g_psx_service_by_register &&
          service_flags_wait(t)))
        return false;
    if (t < g_psx_gpuread_quiet_until && g_psx_gpuread_quick)
        return true;
    if (!dev().interrupts_service_idle() || dev().dma_transfer_in_flight())
        return false;
    // The drive may wait exactly when its quiet end lies ahead.
    const uint64_t until = dev().cdrom_quiet_until();
    if (t >= until)
        return false;
    g_psx_gpuread_quiet_until = until;
    return true;
}

// Advances the devices from where they stand to target, which no event lies before.
void advance_quiet_to(uint64_t target)
{
    const uint64_t now = psx_cycle_count;
    psx_devices_quiet_forget();
    psx_in_device_service = 1;
    psx_cycle_count = devices_synced_cycle;
    dev().interrupts_service_scheduled_events();
    uint64_t left = target - psx_cycle_count;
    while (left) {
        const uint32_t step = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
        if (advance_devices(step))
            dev().interrupts_service_scheduled_events();
        left -= step;
    }
    devices_synced_cycle = target;
    psx_cycle_count = now;
    psx_in_device_service = 0;
}

// Services when the counter has reached the deadline (or none is set).
inline void service_if_due()
{
    if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle)
        psx_devices_service_to_now();
}

void psx_advance_cycles_exact(uint32_t cycles)
{
    psx_devices_catch_up();
    forget_next_event();
    dev().interrupts_service_scheduled_events();
    while (cycles--) {
        advance_devices(1);
        dev().interrupts_service_scheduled_events();
    }
    devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
}

void psx_advance_cycles_slow(uint32_t cycles)
{
    psx_held_counts_settle();
    if (g_ls_replay_active) {
        if (s_cycle_replay_active)
            psx_cycle_count += cycles;
        return;
    }
    if (cycles == 0)
        return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += cycles;
        if (psx_cycle_count >= psx_next_service_cycle)
            psx_cycle_freeze_tick();
        return;
    }
    if (g_event_step_conservative) {
        psx_advance_cycles_exact(cycles);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += cycles;
        return;
    }
    psx_cycle_count += cycles;
    service_if_due();
}

void save_clock(PsxCycleFreeze* save)
{
    save->cycle_count = psx_cycle_count;
    save->next_service = psx_next_service_cycle;
    save->next_cycle_sample = psx_next_cycle_sample;
    save->fast_limit = g_psx_cycle_fast_limit;
    save->batch = g_psx_cyc_batch;
    save->batch_limit = g_psx_cyc_batch_limit;
    save->local_acc = g_psx_cyc_local_acc;
    save->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    save->in_device_service = psx_in_device_service;
    save->bb_defer = g_psx_cyc_bb_defer;
    psx_guest_cycle_scale_snapshot(save->guest_cycle_scale);
}

void restore_batch_state(const PsxCycleFreeze* save)
{
    g_psx_cyc_batch = save->batch;
    g_psx_cyc_batch_limit = save->batch_limit;
    g_psx_cyc_local_acc = save->local_acc;
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = save->local_acc_value;
    psx_in_device_service = save->in_device_service;
    g_psx_cyc_bb_defer = save->bb_defer;
}

void restore_clock(const PsxCycleFreeze* save)
{
    psx_cycle_count = save->cycle_count;
    psx_next_cycle_sample = save->next_cycle_sample;
    psx_next_service_cycle = save->next_service;
    g_psx_cycle_fast_limit = save->fast_limit;
}

void open_frozen_region(PsxCycleFreeze* save, uint64_t budget)
{
    save_clock(save);
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    s_freeze_start = psx_cycle_count;
    s_freeze_limit = budget;
}

}  // namespace

extern "C" {

namespace {

[[gnu::noinline]] void plp_note_advance(uint32_t cycles)
{
    ++g_plp_adv_calls;
    g_plp_adv_sum += cycles;
    if (cycles > g_plp_adv_max_chunk)
        g_plp_adv_max_chunk = cycles;
}

[[gnu::always_inline]] inline void advance_body(uint32_t cycles)
{
    if (g_psx_cyc_batch) {
        const uint32_t b = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if ((uint64_t)b + cycles > 0xFFFFFFFFu) {
            psx_cycle_count += b;
            if (!psx_in_device_service)
                service_if_due();
        } else {
            cycles += b;
        }
    }
    if (cycles == 0)
        return;
    if (__builtin_expect(g_plp_cycle_diag != 0, 0))
        plp_note_advance(cycles);
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(cycles);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += cycles;
        return;
    }
    psx_cycle_count += cycles;
    if (psx_next_service_cycle != 0 && psx_cycle_count < psx_next_service_cycle)
        return;
    psx_devices_service_to_now();
}

}  // namespace

void psx_advance_cycles(uint32_t cycles) { advance_body(cycles); }

namespace {

[[gnu::always_inline]] inline void cpu_charge_body(uint32_t cycles)
{
    if (g_psx_gcs_recip_q16 == 0x10000u) {
        advance_body(cycles);
        return;
    }
    const uint32_t scaled = psx_gcs_scale(cycles);
    if (scaled)
        advance_body(scaled);
}

[[gnu::noinline]] static void cpu_charge_rest(uint32_t cycles) { cpu_charge_body(cycles); }

}  // namespace

void psx_cpu_charge(uint32_t cycles)
{
    // Full speed with no batch, diagnostics, replay, stepping or device
    // service under way: every test of the body falls through to the add.
    const uint32_t odd = (g_psx_gcs_recip_q16 ^ 0x10000u) | g_psx_cyc_batch | (uint32_t)g_plp_cycle_diag |
                         (uint32_t)g_ls_replay_active | (uint32_t)g_event_step_conservative |
                         (uint32_t)psx_in_device_service;
    if (__builtin_expect(odd == 0 && cycles != 0, 1)) {
        psx_cycle_count += cycles;
        if (psx_cycle_count < psx_next_service_cycle)
            return;
        psx_devices_service_to_now();
        return;
    }
    cpu_charge_rest(cycles);
}

namespace {

[[gnu::always_inline]] inline void cyc_charge_body(uint32_t cycles)
{
    if (cycles == 0)
        return;
    bool defer_rule = true;
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        if (!g_psx_gcs_batch) {
            psx_cpu_charge(cycles);
            return;
        }
        cycles = psx_gcs_scale(cycles);
        if (cycles == 0)
            return;
        defer_rule = false;
    }
    if (g_ls_replay_active || g_event_step_conservative) {
        advance_body(cycles);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += cycles;
        return;
    }
    const uint64_t sum = (uint64_t)g_psx_cyc_batch + cycles;
    if (sum <= 0xFFFFFFFFu) {
        if (defer_rule && g_psx_cyc_bb_defer > 0) {
            g_psx_cyc_batch = (uint32_t)sum;
            return;
        }
        if (g_psx_cyc_batch == 0) {
            uint64_t d = psx_next_service_cycle > psx_cycle_count ? psx_next_service_cycle - psx_cycle_count : 0;
            if (d > PSX_CYC_BATCH_SOFT)
                d = PSX_CYC_BATCH_SOFT;
            g_psx_cyc_batch_limit = d == 0 ? 1 : (uint32_t)d;
        }
        if (sum < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = (uint32_t)sum;
            return;
        }
    }
    advance_body(cycles);
}

}  // namespace

void psx_cyc_charge(uint32_t cycles) { cyc_charge_body(cycles); }

void psx_cyc_batch_flush(void)
{
    const uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (b)
        psx_advance_cycles(b);
}

uint64_t psx_get_cycle_count(void) { return psx_cycle_now(); }

namespace {

[[gnu::always_inline]] inline void cyc_base_body(CPUState* cpu)
{
    uint8_t& credit = cpu->read_absorb[cpu->read_absorb_which];
    if (credit)
        --credit;
    else
        cyc_charge_body(1);
}

}  // namespace

void psx_cyc_base(CPUState* cpu) { cyc_base_body(cpu); }

namespace {

[[gnu::always_inline]] inline void cyc_deps_body(CPUState* cpu, uint32_t reg_mask)
{
    reg_mask &= ~1u;
    while (reg_mask) {
        const int r = __builtin_ctz(reg_mask);
        cpu->read_absorb[r] = 0;
        reg_mask &= reg_mask - 1;
    }
}

}  // namespace

void psx_cyc_deps(CPUState* cpu, uint32_t reg_mask) { cyc_deps_body(cpu, reg_mask); }

namespace {

[[gnu::always_inline]] inline void cyc_lds_body(CPUState* cpu)
{
    cpu->read_absorb[cpu->ld_which_t] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = cpu->ld_which_t;
    cpu->read_absorb_which |= cpu->ld_which_t & 31;
    cpu->ld_which_t = 32;
}

}  // namespace

void psx_cyc_lds(CPUState* cpu) { cyc_lds_body(cpu); }

void psx_cyc_step(CPUState* cpu, uint32_t reg_mask)
{
    psx_cyc_base(cpu);
    psx_cyc_deps(cpu, reg_mask);
    psx_cyc_lds(cpu);
}

namespace {

// A read of a root counter the devices' answers a counter read found still cover.
[[gnu::always_inline]] inline bool counter_read_quiet(uint64_t t)
{
    return !g_psx_cyc_batch && !g_psx_guest_time_frozen && !cdrom_touched && t < g_psx_counter_quiet_until &&
           service_flags_wait(t);
}

// A word read of a root counter outside a render pass: the decoder's read
// after psx_devices_mmio_sync_at's counter path, without the calls between.
// A read that lets the devices wait keeps their answers for the counter
// reads after it, as the I_STAT poll keeps them for its own.
// The devices brought up to target, unless the plan lets them wait for
// this access: true when they were.
inline bool synced_unless_waiting(uint64_t target)
{
    if (next_event_known && !devices_touched)
        refresh_cdrom_event(target);
    if (service_can_wait(target))
        return false;
    if (endless_list_walked_to(target))
        return false;
    psx_devices_mmio_sync();
    // The plan just made holds for the next access, but for what this one changes.
    if (!psx_in_device_service) {
        devices_touched = 0;
        cdrom_touched = 0;
    }
    return true;
}

uint32_t counter_read_body(uint32_t phys)
{
    const uint64_t t = psx_cycle_count;
    if (counter_read_quiet(t) && list_kept(t)) {
        g_psx_devices_quiet_until = 0;
        g_psx_gpuread_quiet_until = 0;
        lazy_plan(t);
        timers_bring_to(t);
        return g_psx_io_port.read_counter_synced(phys);
    }
    psx_devices_quiet_forget();
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        psx_cycle_freeze_tick();
        return g_psx_io_port.read_counter_synced(phys);
    }
    const uint64_t target = psx_cycle_count;
    if (synced_unless_waiting(target))
        return g_psx_io_port.read_counter_synced(phys);
    lazy_plan(target);
    timers_bring_to(target);
    // Here a transfer in flight is an endless list brought to the read.
    g_psx_counter_quiet_until = dev().cdrom_quiet_until();
    quiet_list = dev().dma_transfer_in_flight();
    return g_psx_io_port.read_counter_synced(phys);
}

uint32_t counter_read(uint32_t phys)
{
    const uint32_t v = counter_read_body(phys);
    counter_read_cycle[(phys >> 4) & 3] = psx_cycle_count;
    return v;
}

}  // namespace

namespace {

// A GPUREAD word whose load charges no service on the plain clock and which
// the devices' idle answers kept for GPUREAD cover where it lands: the
// timing, counts and plan the I/O load below makes for it, all found before
// any is stored. False, nothing changed, when the load needs more.
[[gnu::always_inline]] inline bool gpuread_direct(CPUState* cpu, uint32_t rt, uint32_t reg_mask, uint64_t now)
{
    if (g_psx_load_delay <= 0 || g_psx_mmio_wait < 0 || g_psx_gcs_recip_q16 != 0x10000u ||
        g_psx_render_pass_active | g_psx_guest_time_frozen | cdrom_touched || !g_psx_service_by_register ||
        !g_psx_gpuread_quick)
        return false;
    const uint32_t which = cpu->read_absorb_which;
    const uint8_t credit = cpu->read_absorb[which];
    const uint32_t b = g_psx_cyc_batch;
    const uint64_t next = psx_next_service_cycle;
    // Without a credit the base cycle is owed to the charge that follows.
    const uint32_t owed = credit ? 0u : 1u;
    if (b > 0xFFFF0000u || next == 0 || (owed && now + b + 1 >= next))
        return false;
    const uint32_t landing = rt == cpu->ld_which_t ? 0u : cpu->ld_which_t;
    const uint32_t cost = 2 + (uint32_t)g_psx_mmio_wait;
    const uint64_t t = now + b + owed + cost + (landing >= 32 ? 2u : 0u);
    if (t >= next || t >= g_psx_gpuread_quiet_until || !service_flags_wait(t))
        return false;
    if (credit)
        cpu->read_absorb[which] = (uint8_t)(credit - 1);
    cyc_deps_body(cpu, reg_mask);
    cpu->ld_which_t = (uint8_t)landing;
    cyc_lds_body(cpu);
    cpu->read_absorb[cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    cpu->ld_absorb = cost;
    g_psx_cyc_batch = 0;
    psx_cycle_count = t;
    cpu->ld_which_t = (uint8_t)rt;
    ++g_psx_memory_width_stats.helper_access[0][2][2];
    g_psx_devices_quiet_until = 0;
    g_psx_counter_quiet_until = 0;
    g_psx_cyc_batch_limit = 0;
    lazy_plan(t);
    ++g_psx_io_loads_kept;
    return true;
}

}  // namespace

bool psx_cyc_gpuread_direct(CPUState* cpu, uint32_t rt, uint32_t reg_mask, uint64_t now, uint32_t* v)
{
    if (!gpuread_direct(cpu, rt, reg_mask, now))
        return false;
    *v = g_psx_io_port.read_gpuread_synced();
    return true;
}

// An aligned word from the I/O window with no recording or replay: the
// load's timing as psx_cyc_load_timing makes it, then the bus read as
// psx_read_word makes it (nothing else lies at these addresses), without
// the calls between units.
uint32_t psx_cyc_io_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    const uint32_t phys = addr & PSX_PHYS_MASK;
    if (phys == 0x1F801810u && gpuread_direct(cpu, rt, reg_mask, psx_cycle_count))
        return g_psx_io_port.read_gpuread_synced();
    // A service the load's own charge ran may have raised a line: then the
    // load is not one the devices' answers kept, whatever it reads.
    const uint64_t services0 = psx_device_service_calls;
    if (psx_load_delay_on()) {
        // The base cycle rides on the bus charge that follows when no
        // service falls due between them: the batch it would join is
        // flushed by that charge, and the clock ends where it would.
        uint8_t& credit = cpu->read_absorb[cpu->read_absorb_which];
        const bool plain_clock = g_psx_gcs_recip_q16 == 0x10000u && !g_ls_replay_active &&
                                 !g_event_step_conservative && !psx_in_device_service;
        const uint32_t b = g_psx_cyc_batch;
        bool owed = false;
        const bool was_credit = credit != 0;
        if (was_credit)
            --credit;
        else if (plain_clock && b != 0xFFFFFFFFu && psx_next_service_cycle != 0 &&
                 psx_cycle_count + b + 1 < psx_next_service_cycle)
            owed = true;
        else
            cyc_charge_body(1);
        cyc_deps_body(cpu, reg_mask);
        if (rt == cpu->ld_which_t)
            cpu->ld_which_t = 0;
        cyc_lds_body(cpu);
        cpu->read_absorb[cpu->read_absorb_which] = 0;
        cpu->read_absorb_which = 0;
        const uint32_t cost = 2 + psx_mmio_read_wait(phys, 4);
        cpu->ld_absorb = cost;
        const uint32_t charge = cost + (cpu->read_fudge >= 32 ? 2 : 0);
        if (plain_clock && (owed || was_credit) && b <= 0xFFFF0000u) {
            // cpu_charge_body on the plain clock, the batch folded in.
            if (b | owed) {
                g_psx_cyc_batch = 0;
                g_psx_cyc_batch_limit = 0;
            }
            psx_cycle_count += b + (owed ? 1 : 0) + charge;
            if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle)
                psx_devices_service_to_now();
        } else {
            cpu_charge_body(charge);
        }
        cpu->ld_which_t = (uint8_t)rt;
    }
    // psx_memory_note_helper_width for a word load in the I/O window.
    ++g_psx_memory_width_stats.helper_access[0][2][2];
    // A poll of I_STAT while the devices' answers stand: the bus's shortcut
    // for it (psx_devices_mmio_sync_at) without the calls between.
    if (phys == 0x1F801070u && !g_psx_render_pass_active) {
        if (istat_poll_quiet(psx_cycle_count) && list_kept(psx_cycle_count)) {
            lazy_plan(psx_cycle_count);
            const uint32_t v = g_psx_io_port.read_istat_synced();
            // A counted serial interrupt raised by the read drops the answers.
            if (g_psx_devices_quiet_until)
                ++g_psx_io_loads_kept;
            return v;
        }
        // After a counter read the answers it kept stand for the poll: the
        // drive's quiet end, asked again, gives the cycle it gave then.
        if (counter_read_quiet(psx_cycle_count) && list_kept(psx_cycle_count)) {
            g_psx_devices_quiet_until = g_psx_counter_quiet_until;
            lazy_plan(psx_cycle_count);
            return g_psx_io_port.read_istat_synced();
        }
    }
    if (phys == 0x1F801814u && !g_psx_render_pass_active && gpustat_poll_quiet(psx_cycle_count)) {
        lazy_plan(psx_cycle_count);
        ++g_psx_io_loads_kept;
        return g_psx_io_port.read_gpustat_synced();
    }
    // A GPUREAD word while no transfer feeds the GPU and no device is due:
    // the bus's lazy plan for it (psx_devices_mmio_sync_at, the kept answers
    // dropped as any such access drops them) without the calls between.
    if (phys == 0x1F801810u && !g_psx_render_pass_active && gpuread_quiet(psx_cycle_count)) {
        g_psx_devices_quiet_until = 0;
        g_psx_counter_quiet_until = 0;
        g_psx_cyc_batch_limit = 0;
        lazy_plan(psx_cycle_count);
        if (psx_device_service_calls == services0)
            ++g_psx_io_loads_kept;
        return g_psx_io_port.read_gpuread_synced();
    }
    if (phys - 0x1F801100u < 0x30u && !g_psx_render_pass_active)
        return counter_read(phys);
    return g_psx_io_port.read32(phys);
}

}  // extern "C"

// The counters from where they stand to target, ahead of the other devices.
// Those that follow the blanks place them from the VBlank count, which
// stands where the devices do.
void psx_clock_internal::timers_bring_to(uint64_t target)
{
    uint64_t from = timers_synced_cycle > devices_synced_cycle ? timers_synced_cycle : devices_synced_cycle;
    while (from < target) {
        const uint64_t step = target - from > 0xFFFFFFFFu ? 0xFFFFFFFFu : target - from;
        *dev().timers_lead = from - devices_synced_cycle;
        dev().timers_advance((uint32_t)step);
        from += step;
    }
    timers_synced_cycle = target;
    *dev().timers_lead = target - devices_synced_cycle;
}


extern "C" {

void psx_cyc_io_load_timing(CPUState* cpu, uint32_t phys, uint32_t size, uint32_t rt, uint32_t reg_mask)
{
    if (!psx_load_delay_on())
        return;
    cyc_base_body(cpu);
    cyc_deps_body(cpu, reg_mask);
    if (rt == cpu->ld_which_t)
        cpu->ld_which_t = 0;
    cyc_lds_body(cpu);
    cpu->read_absorb[cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    const uint32_t cost = 2 + psx_mmio_read_wait(phys, size);
    cpu->ld_absorb = cost;
    cpu_charge_body(cost + (cpu->read_fudge >= 32 ? 2 : 0));
    cpu->ld_which_t = (uint8_t)rt;
}

void psx_devices_service_to_now(void) { psx_devices_service_mask(PSX_HR_REQUEST_OTHER, 0); }

void psx_devices_service_to_now_cause(uint32_t request) { psx_devices_service_mask(request, 0); }

void psx_devices_service_mask(uint32_t request, uint32_t)
{
    psx_held_counts_settle();
    if (g_psx_guest_time_frozen) {
        psx_cycle_freeze_tick();
        return;
    }
    if (psx_in_device_service)
        return;
    psx_devices_quiet_forget();
    ++psx_device_service_calls;
    if (g_plp_cycle_diag)
        ++g_plp_svc_calls;
    if (request > PSX_HR_REQUEST_OBSERVATION)
        request = PSX_HR_REQUEST_OTHER;
    if (psx_hr_gpu_hold_depth && request != PSX_HR_REQUEST_GPU_HOLD) {
        ++psx_hr_gpu_hold_implicit_services;
        request = PSX_HR_REQUEST_GPU_HOLD;
    }
    ++psx_hr_service_requests[request];
    const uint32_t source = (psx_next_service_cycle != 0 && psx_cycle_count >= psx_next_service_cycle)
                                ? hr_deadline_source
                                : (uint32_t)PSX_HR_DEADLINE_EARLY;
    ++psx_hr_service_deadlines[source < (uint32_t)PSX_HR_DEADLINE_COUNT ? source : (uint32_t)PSX_HR_DEADLINE_UNKNOWN];

    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    const uint64_t target = psx_cycle_count;
    // When the last step stopped short of the event it was planned against,
    // no device changed but for its clock: that event is still the next.
    uint32_t left_to_event = 0, event_source = 0;
    if (devices_synced_cycle < target) {
        psx_cycle_count = devices_synced_cycle;
        dev().interrupts_service_scheduled_events();
        while (psx_cycle_count < target) {
            const uint64_t left = target - psx_cycle_count;
            uint32_t step = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
            const uint32_t e = devices_cycles_to_next_internal_event(&event_source);
            if (e != 0 && e < step)
                step = e;
            if (step == 0)
                step = 1;
            bool again;
            if (step > 1 && step == e) {
                if (advance_devices(step - 1))
                    dev().interrupts_service_scheduled_events();
                again = advance_devices(1);
            } else {
                again = advance_devices(step);
            }
            if (again)
                dev().interrupts_service_scheduled_events();
            left_to_event = step < e && e != 0xFFFFFFFFu ? e - step : 0;
        }
        devices_synced_cycle = target;
    }
    lazy_target = 0;
    const uint64_t sample_before = psx_next_cycle_sample;
    psx_cycle_sample_check(target);
    if (left_to_event && psx_next_cycle_sample == sample_before)
        plan_from_query(left_to_event, event_source);
    else
        psx_devices_durureute_deadline();
    psx_in_device_service = 0;

    if (target >= s_next_watchdog) {
        s_next_watchdog = target + 0x10000u;
        psx_cycles_watchdog_fire();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + 0x100000u;
        psx_cycles_pc_sample_fire();
    }
}

void psx_devices_mmio_sync(void)
{
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        psx_cycle_freeze_tick();
        return;
    }
    // The access may change the device: the next one looks afresh.
    devices_touched = 1;
    psx_devices_quiet_forget();
    if (devices_synced_cycle == psx_cycle_count) {
        psx_devices_durureute_deadline();
        return;
    }
    psx_devices_service_mask(PSX_HR_REQUEST_MMIO, 0);
}

namespace {

// Accesses whose register the device answers from the state it keeps, with
// no device's next event moved: nothing between two events changes what they
// see or do. GPUSTAT outside 480-line interlace (where its line bit follows
// the blank; its ready bits follow the clock alone), the serial port's status
// and settings while no transfer or counted interrupt is under way, the
// GPU's command port (the GPU has no event of its own; one that raises its
// line raises it at the access) and GPUREAD (VRAM as the commands left it,
// or the latched answer) while no transfer feeds the GPU, the DMA and MDEC
// registers (a read while no transfer is under way: a completion counting
// down is an event), and the memory control and expansion ports, which no
// device drives.
bool access_sees_no_time(uint32_t phys, int write)
{
    if (phys < 0x1F801040u || (phys >= 0x1F801060u && phys <= 0x1F801063u) ||
        (phys >= 0x1F802000u && phys <= 0x1F802FFFu))
        return g_psx_service_by_register != 0;
    if (write)
        return (phys & ~3u) == 0x1F801810u && g_psx_service_by_register;
    if (phys == 0x1F801814u)
        return dev().gpu_gpustat_sees_no_time() && (g_psx_service_by_register || !dev().gpu_busy_drawing());
    if ((phys & ~3u) == 0x1F801810u)
        return g_psx_service_by_register && !dev().dma_transfer_in_flight();
    if ((phys >= 0x1F801080u && phys <= 0x1F8010FFu) || (phys >= 0x1F801820u && phys <= 0x1F801827u))
        return g_psx_service_by_register && (!dev().dma_transfer_in_flight() || dev().dma_endless_list_only());
    if (phys >= 0x1F801044u && phys <= 0x1F80105Fu && phys != 0x1F801050u)
        return dev().sio_reads_see_no_time() != 0;
    return false;
}

}  // namespace

// I_STAT and I_MASK change only at device events, which the plan already
// holds: while no device is touched or busy, an access to them plans as a
// service would and leaves the devices to catch up at the next one. An idle
// CD-ROM has nothing that moves with time, so an access to it does the same,
// with the drive counted as advanced to the access: only its own next event
// is looked at again afterwards. A drive streaming sectors only counts down
// to the next one: it alone is advanced to the access. A read of a root
// counter brings the counters to the access and no other device (those that
// follow the blanks lead the VBlank count, by the table's timers_lead); accesses that see
// nothing time moves (access_sees_no_time) plan the same way.
}  // extern "C"

// The drive-port access of psx_devices_mmio_sync_at at target, with the
// three questions it puts to the drive asked at once: nothing between them
// changes the drive or the cycle it answers at.
void psx_clock_internal::cdrom_access_sync(uint64_t target)
{
    CdromSyncAnswers a;
    dev().cdrom_sync_answers(&a);
    if (next_event_known && !devices_touched && cdrom_touched) {
        cdrom_touched = 0;
        note_cdrom_event(target, a.cycles_to_irq);
    }
    if (!(service_flags_wait(target) && dev().interrupts_service_idle() && !dev().dma_transfer_in_flight() && a.may_wait)) {
        psx_devices_mmio_sync();
        if (!psx_in_device_service) {
            devices_touched = 0;
            cdrom_touched = 1;
        }
        return;
    }
    lazy_plan(target);
    // A streaming drive counts down to the access (its next sector lies beyond it).
    uint64_t from = cdrom_synced_cycle > devices_synced_cycle ? cdrom_synced_cycle : devices_synced_cycle;
    bool work = a.has_work;
    while (from < target && work) {
        const uint64_t step = target - from > 0xFFFFFFFFu ? 0xFFFFFFFFu : target - from;
        dev().cdrom_advance((uint32_t)step);
        from += step;
        work = from < target && dev().cdrom_advance_has_work();
    }
    cdrom_access_before = cdrom_synced_cycle;
    cdrom_synced_cycle = target;
    cdrom_touched = 1;
}


extern "C" {

void psx_devices_mmio_sync_at(uint32_t addr, int write)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // The poll of I_STAT, shortest: nothing to flush, freeze or look at again.
    // Polls in a row ask the devices once: their answers hold up to the
    // drive's next due time unless something clears them first. A poll of
    // GPUSTAT before its answer turns asks them the same.
    if (!write && (phys == 0x1F801070u || (phys == 0x1F801814u && psx_cycle_count < dev().gpu_gpustat_holds_until())) &&
        !g_psx_cyc_batch && !g_psx_guest_time_frozen && !cdrom_touched) {
        const uint64_t t = psx_cycle_count;
        if (istat_poll_quiet(t) && (phys == 0x1F801070u || !quiet_list) && list_kept(t)) {
            lazy_plan(t);
            return;
        }
        if (service_can_wait(t) || (phys == 0x1F801070u && endless_list_walked_to(t))) {
            g_psx_devices_quiet_until = dev().cdrom_quiet_until();
            g_psx_counter_quiet_until = g_psx_devices_quiet_until;
            quiet_list = dev().dma_transfer_in_flight();
            lazy_plan(t);
            return;
        }
    }
    // A GP0 word needs no device brought to now and changes none of the
    // kept answers (an interrupt it raises drops them): they stand past it,
    // so the GPUSTAT poll before the next word is kept too.
    if (write && (phys & ~3u) == 0x1F801810u && g_psx_service_by_register && !quiet_list &&
        istat_poll_quiet(psx_cycle_count)) {
        g_psx_cyc_batch_limit = 0;
        lazy_plan(psx_cycle_count);
        return;
    }
    psx_devices_quiet_forget();
    const bool cdrom = (phys & ~3u) == 0x1F801800u;
    const bool timer = !write && phys >= 0x1F801100u && phys <= 0x1F80112Fu;
    if (!cdrom && !timer && (phys & ~7u) != 0x1F801070u && !access_sees_no_time(phys, write)) {
        psx_devices_mmio_sync();
        return;
    }
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        psx_cycle_freeze_tick();
        return;
    }
    const uint64_t target = psx_cycle_count;
    if (cdrom) {
        cdrom_access_sync(target);
        return;
    }
    if (synced_unless_waiting(target))
        return;
    lazy_plan(target);
    if (timer) {
        // No counter's interrupt lies before the planned event: none fires
        // here.
        timers_bring_to(target);
    }
}

void psx_devices_catch_up(void)
{
    if (lazy_target > devices_synced_cycle && !psx_in_device_service)
        advance_quiet_to(lazy_target);
    lazy_target = 0;
}

void psx_devices_durureute_deadline(void)
{
    psx_devices_catch_up();
    uint32_t source = PSX_HR_DEADLINE_UNKNOWN;
    const uint32_t next = devices_cycles_to_next_internal_event(&source);
    plan_from_query(next, source);
}

uint32_t psx_idle_cycles_to_next_observable_event(void)
{
    psx_devices_catch_up();
    return devices_cycles_to_next_idle_event();
}

uint64_t psx_devices_unserviced_cycles(void)
{
    psx_devices_catch_up();
    return psx_cycle_count > devices_synced_cycle ? psx_cycle_count - devices_synced_cycle : 0;
}

void psx_event_step_conservative_env_init(void)
{
    const char* v = std::getenv("PSX_EVENT_STEP_CONSERVATIVE");
    g_event_step_conservative = (v && v[0] == '1') ? 1 : 0;
}

int psx_cycle_freeze_begin(PsxCycleFreeze* save, uint64_t watchdog_cycles, void (*overrun)(void))
{
    if (!save || g_psx_guest_time_frozen)
        return 0;
    psx_devices_catch_up();
    forget_next_event();
    open_frozen_region(save, watchdog_cycles);
    s_freeze_overrun = overrun;
    g_psx_render_pass_active = 1;
    g_psx_guest_time_frozen = 1;
    psx_cycle_freeze_tick();
    return 1;
}

void psx_cycle_freeze_end(const PsxCycleFreeze* save)
{
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (!save)
        return;
    restore_clock(save);
    restore_batch_state(save);
    psx_guest_cycle_scale_restore(save->guest_cycle_scale);
}

int psx_cycle_uncharged_begin(PsxCycleFreeze* save, uint64_t budget_cycles)
{
    if (!save || g_psx_guest_time_frozen)
        return 0;
    psx_devices_catch_up();
    forget_next_event();
    open_frozen_region(save, budget_cycles);
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    g_psx_guest_time_frozen = 1;
    psx_cycle_freeze_tick();
    return 1;
}

uint64_t psx_cycle_uncharged_counted(void)
{
    return s_uncharged_active ? psx_cycle_count + g_psx_cyc_batch - s_freeze_start : 0;
}

int psx_cycle_uncharged_end(const PsxCycleFreeze* save)
{
    const int thawed = s_uncharged_thawed;
    g_psx_guest_time_frozen = 0;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_freeze_limit = 0;
    if (!save)
        return 0;
    if (!thawed)
        restore_clock(save);
    restore_batch_state(save);
    return thawed ? 0 : 1;
}

int psx_cycle_replay_begin(uint64_t start_cycle)
{
    if (!g_ls_replay_active || s_cycle_replay_active)
        return 0;
    psx_devices_catch_up();
    forget_next_event();
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = start_cycle;
    s_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void)
{
    const uint64_t reached = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return reached;
}

void psx_cycles_reset_for_boot(void)
{
    psx_hr_gpu_hold_depth = 0;
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    devices_synced_cycle = 0;
    forget_next_event();
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    psx_next_cycle_sample = 0;
}

void psx_cycles_resync_after_restore(CPUState* cpu)
{
    psx_hr_gpu_hold_depth = 0;
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    devices_synced_cycle = psx_cycle_count;
    forget_next_event();
    psx_next_cycle_sample = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    if (cpu && !g_boot_state_cpu_timing_restored) {
        cpu->gte_ts_done = psx_cycle_count;
        cpu->muldiv_ts_done = psx_cycle_count;
        for (uint8_t& c : cpu->read_absorb)
            c = 0;
        cpu->read_absorb_which = 0;
        cpu->read_fudge = 32;
        cpu->ld_which_t = 32;
        cpu->ld_absorb = 0;
    }
    g_boot_state_cpu_timing_restored = 0;
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    dev().idle_skip_resync_after_restore();
}

void psx_cycle_set_sample_hook(void (*hook)(uint64_t cycle, uint32_t periods), uint32_t period)
{
    psx_cycle_sample_hook = hook;
    psx_cycle_sample_period = period;
    psx_next_cycle_sample = 0;
}

}  // extern "C"
