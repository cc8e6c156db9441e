// The vsync-query routine done natively. Its path for mode -1 is replayed
// step by step through the same timing model the translated routine uses,
// so the guest clock, the instruction cache and the interrupt check points
// come out as if it had run; only its GPUSTAT and root counter 1 reads are
// charged without being made.
#include "psx_vsync_query_hle.h"

#include <cstdio>

#include "cpu_state.h"
#include "data_shards.h"
#include "diagnostics/diag_stamps.h"
#include "psx_clock.h"
#include "psx_icache.h"
#include "psx_irq.h"
#include "psx_mem_timing.h"
#include "psx_shadow_flags.h"

extern "C" int g_precise_mode;

namespace {

constexpr uint32_t kSitesMax = 48;
constexpr uint32_t kGpustat = 0x1F801814u;
constexpr uint32_t kTimer1Value = 0x1F801110u;
// A skip is made only for distances above 64 and up to 1200000 cycles; outside that range the
// clock is left alone.
constexpr uint32_t kHorizonMin = 64;
constexpr uint32_t kHorizonMax = 1200000;
// Serves two purposes in horizon_skip: as a distance it means no event is known, and as the
// argument of cycles_to_irq it is a mask with every bit set.
constexpr uint32_t kNone = 0xFFFFFFFFu;

enum : uint32_t { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };

uint32_t s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
VsyncQueryCdHooks s_cd;
uint32_t s_horizon_sites[kSitesMax], s_horizon_site_count;
uint32_t s_extra_horizon_sites[kSitesMax], s_extra_horizon_site_count;
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout;
uint64_t s_horizon_hits, s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

bool listed(const uint32_t* list, uint32_t n, uint32_t pc)
{
    for (uint32_t i = 0; i < n; ++i)
        if (list[i] == pc)
            return true;
    return false;
}

void add_site(uint32_t* list, uint32_t* n, uint32_t pc)
{
    // Duplicates are looked for in the given list only. An address in both lists counts as an
    // ordinary site, because is_event_horizon_site searches that list first.
    if (pc == 0 || *n >= kSitesMax || listed(list, *n, pc))
        return;
    list[(*n)++] = pc;
}

// While the disc loads, the wait in the caller costs no host time: the
// clock goes straight to the next interrupt event.
void horizon_skip(CPUState* cpu)
{
    if (!s_horizon_enabled || !s_cd.load_in_progress || !s_cd.load_in_progress())
        return;
    // The call site is known by its return address, so this must run while RA is still the
    // caller's, before the routine's steps are replayed.
    const int kind = is_event_horizon_site(cpu->gpr[RA]);
    if (!(s_horizon_any || kind == 1 || (kind == 2 && s_extra_horizon_enabled)))
        return;
    uint32_t d = cycles_to_next_event();
    // Without a cycles_to_irq hook cd stays kNone, d keeps its small value and the range test
    // below ends the skip.
    if (d <= kHorizonMin) {
        const uint32_t cd = s_cd.cycles_to_irq ? s_cd.cycles_to_irq(kNone) : kNone;
        if (cd > kHorizonMin && cd != kNone)
            d = cd;
    }
    if (d <= kHorizonMin || d == kNone || d > kHorizonMax)
        return;
    // The distance is the devices'; they may not have been stepped up to
    // the counter yet, and the skip must land on the event, not past it.
    const uint64_t behind = psx_devices_unserviced_cycles();
    // With the event 5000 cycles off and 1200 not yet serviced, the clock moves 3800. When behind
    // reaches d the event is already due, and the subtraction would wrap.
    if (behind >= d)
        return;
    psx_advance_cycles((uint32_t)(d - behind));
    // Skips allowed only by s_horizon_any, at an address in neither list, are counted with the
    // ordinary sites.
    if (kind == 2) {
        ++s_extra_horizon_hits;
        s_extra_horizon_cycles += d - behind;
    } else {
        ++s_horizon_hits;
        s_horizon_cycles += d - behind;
    }
}

// The guest address of the emulated sw is noted before the write, so whatever inspects the store
// finds the routine's own instruction as its source.
void store(CPUState* cpu, uint32_t at_pc, uint32_t addr, uint32_t value)
{
    g_debug_last_store_pc = at_pc;
    cpu->write_word(addr, value);
}

}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr)
{
    s_cfg_func = func;
    s_cfg_counter = counter_addr;
    s_cfg_gpustat_ptr = gpustat_ptr_addr;
    s_cfg_timer1_ptr = timer1_ptr_addr;
    s_cfg_timer1_cache = timer1_cache_addr;
}

int psx_vsync_query_hle_try(CPUState* cpu, uint32_t dispatch_addr)
{
    // A zero function address means not configured; without that test a dispatch of address 0
    // would match.
    if (s_cfg_func == 0 || dispatch_addr != s_cfg_func)
        return 0;
    return psx_vsync_query_hle_enter(cpu, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                     s_cfg_timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t a, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr)
{
    // Each call ends in handled or in one of the three fallback counters, so those four add up to
    // s_calls.
    ++s_calls;
    uint32_t* r = cpu->gpr;
    if (!s_enabled || r[A0] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    // The stand-in skips the device reads and adds its layout checks: not
    // while the accesses are recorded, replayed or watched one by one.
    if (g_precise_mode || g_ls_mode || g_ls_replay_active || g_ds_recording || g_ram_read_watch_active) {
        ++s_fallback_diagnostic;
        return 0;
    }
    // The game's two pointer words must hold the expected device addresses, since the replay below
    // charges for exactly those. No register has been written yet, so a 0 lets the translated
    // routine start from the beginning.
    if (cpu->read_word(gpustat_ptr_addr) != kGpustat || cpu->read_word(timer1_ptr_addr) != kTimer1Value) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    horizon_skip(cpu);

    // From here the order of calls is the timing: a fetch for each 16-byte instruction-cache line
    // entered, then a charge per instruction. The masks carry one bit per register used:
    // 0xA0000000 is bits 31 and 29, RA and SP, for the first store.
    psx_icache_fetch(cpu, a);
    psx_cyc_step(cpu, 0x4);
    r[V0] = 0x80090000u;
    r[V0] = psx_cyc_load_word(cpu, gpustat_ptr_addr, V0, 0x4);
    psx_cyc_step(cpu, 0x8);
    r[V1] = 0x80090000u;
    r[V1] = psx_cyc_load_word(cpu, timer1_ptr_addr, V1, 0x8);
    psx_icache_fetch(cpu, a + 16);
    psx_cyc_step(cpu, 0x20000000);
    // The frame is really written to guest memory, as the routine would do. With SP at 0x801FFF00
    // it drops to 0x801FFEE0 and RA goes to 0x801FFEF8.
    r[SP] -= 32;
    psx_cyc_step(cpu, 0xA0000000u);
    store(cpu, a + 20, r[SP] + 24, r[RA]);
    psx_cyc_step(cpu, 0x20020000);
    store(cpu, a + 24, r[SP] + 20, r[S1]);
    psx_cyc_step(cpu, 0x20010000);
    store(cpu, a + 28, r[SP] + 16, r[S0]);
    psx_icache_fetch(cpu, a + 32);
    // The zeros stand in for the device values and do not reach the caller: S0 is reloaded from
    // the stack and V0 is replaced by the counter.
    psx_cyc_load_word_timing_only(cpu, kGpustat, S0, 0x4);
    r[S0] = 0;
    psx_cyc_load_word_timing_only(cpu, kTimer1Value, V0, 0x8);
    r[V0] = 0;
    psx_cyc_step(cpu, 0x8);
    r[V1] = 0x80090000u;
    r[V1] = psx_cyc_load_word(cpu, timer1_cache_addr, V1, 0x8);
    psx_icache_fetch(cpu, a + 48);
    psx_cyc_step(cpu, 0x1);
    psx_cyc_step(cpu, 0xC);
    // With the timer value taken as 0, a cached 5 gives 0xFFFFFFFB and S1 becomes 0xFFFB. S1 too
    // is restored from the stack before the return.
    r[V0] = r[V0] - r[V1];
    psx_cyc_step(cpu, 0x10);
    psx_cyc_step(cpu, 0x20004);
    r[S1] = r[V0] & 0xFFFFu;
    // Checks come where the routine's blocks end, with the address at which the guest would go on.
    // Moving one would let an interrupt in at a different cycle.
    psx_check_interrupts_at(cpu, a + 64);
    psx_icache_fetch(cpu, a + 64);
    psx_cyc_step(cpu, 0x4);
    r[V0] = 0x80090000u;
    // This is the return value. It is read after the check above, so a counter update made by an
    // interrupt taken there is included.
    r[V0] = psx_cyc_load_word(cpu, counter_addr, V0, 0x4);
    psx_cyc_step(cpu, 0x0);
    psx_cyc_step(cpu, 0x1);
    psx_check_interrupts_at(cpu, a + 304);
    psx_icache_fetch(cpu, a + 304);
    // The saved registers are read back from guest memory, so the return goes to the address found
    // on the stack.
    r[RA] = psx_cyc_load_word(cpu, r[SP] + 24, RA, 0x20000000);
    r[S1] = psx_cyc_load_word(cpu, r[SP] + 20, S1, 0x20000000);
    r[S0] = psx_cyc_load_word(cpu, r[SP] + 16, S0, 0x20000000);
    psx_cyc_step(cpu, 0x20000000);
    r[SP] += 32;
    psx_icache_fetch(cpu, a + 320);
    psx_cyc_step(cpu, 0x80000001u);
    psx_cyc_step(cpu, 0x1);
    // The last check comes after the jump and its delay slot are charged; pc is set after it, so
    // the dispatch continues at the return address.
    psx_check_interrupts_at(cpu, r[RA]);
    cpu->pc = r[RA];
    return 1;
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on ? 1 : 0; }
// The hooks are copied, so the caller's struct need not outlive the call; null clears them and
// with that turns the skip off.
void psx_vsync_query_hle_set_cd_hooks(const VsyncQueryCdHooks* hooks) { s_cd = hooks ? *hooks : VsyncQueryCdHooks{}; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on ? 1 : 0; }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_pc)
{
    add_site(s_horizon_sites, &s_horizon_site_count, return_pc);
}

void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_pc)
{
    add_site(s_extra_horizon_sites, &s_extra_horizon_site_count, return_pc);
}

int is_event_horizon_site(uint32_t return_pc)
{
    if (listed(s_horizon_sites, s_horizon_site_count, return_pc))
        return 1;
    if (listed(s_extra_horizon_sites, s_extra_horizon_site_count, return_pc))
        return 2;
    return 0;
}

// Writes the members without enclosing braces, for the caller to place inside an object. The
// result is snprintf's full length, so a value of cap or more means the text was cut; a null buf
// just measures.
int psx_vsync_query_hle_stats_json(char* buf, int cap)
{
    return std::snprintf(
        buf, buf ? (size_t)(cap > 0 ? cap : 0) : 0,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (unsigned long long)s_calls,
        (unsigned long long)s_handled, (unsigned long long)s_fallback_mode, (unsigned long long)s_fallback_diagnostic,
        (unsigned long long)s_fallback_layout, s_horizon_site_count, (unsigned long long)s_horizon_hits,
        (unsigned long long)s_horizon_cycles, s_extra_horizon_site_count, (unsigned long long)s_extra_horizon_hits,
        (unsigned long long)s_extra_horizon_cycles);
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles)
{
    if (hits)
        *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles)
        *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}

void psx_vsync_query_hle_reset(void)
{
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    s_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
    s_horizon_any = 0;
    // Zero counts are enough to empty the lists, because lookups stop at the count and old entries
    // are not read.
    s_horizon_site_count = s_extra_horizon_site_count = 0;
    s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
    s_horizon_hits = s_horizon_cycles = s_extra_horizon_hits = s_extra_horizon_cycles = 0;
}

}  // extern "C"
