// Idle-loop skipping. A loop is watched from one quiet interrupt check to
// the next at the same PC: when four iterations in a row took the same
// cycles, touched no device and changed at most one counter by -1 (a
// register, or in extended mode one word in memory), the clock moves on by
// the whole iterations that fit before the next observable event, and the
// counter is brought to where those iterations would have left it.
#include "psx_idle_skip.h"

#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "diagnostics/psx_selfcheck.h"
#include "psx_bios_registry.h"
#include "psx_clock.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_mmio.h"
#include "psx_run_flags.h"
#include "psx_shadow_view.h"

extern "C" {

// Precise mode: idle skipping and load acceleration stand down while on.
int g_precise_mode = 0;

int g_idle_skip_enabled = -1;
int g_idle_skip_ext = -1;
int g_idle_note_suppress;
uint64_t g_idle_skip_count;
uint64_t g_idle_skip_cycles;
uint32_t g_idle_skip_last_pc;
uint32_t g_idle_skip_last_quantum;

}  // extern "C"

namespace {

constexpr uint32_t kNoStore = 0xFFFFFFFFu;
constexpr uint32_t kStreakCap = 1000000;

uint32_t s_idle_pc;
int s_idle_have_snap;
uint32_t s_idle_gpr[32];
uint32_t s_idle_hi, s_idle_lo;
uint64_t s_idle_last_cycle, s_idle_last_stores, s_idle_last_mmio;
uint32_t s_idle_quantum;
int s_idle_progress_reg = -2;
int s_idle_progress_delta;
int s_idle_mem_progress;
uint32_t s_idle_store_addr = kNoStore, s_idle_store_val;
uint32_t s_idle_edges, s_idle_iter_edges;
uint32_t s_idle_streak;
uint32_t s_idle_sites[IDLE_SITES_MAX];
int s_idle_site_count;
void (*s_idle_host_write)(uint32_t addr, uint32_t value);

int s_dummy_gate;
const uint32_t kNoStoreConst = kNoStore;
int* s_track = &s_dummy_gate;
const uint32_t* s_last_addr = &kNoStoreConst;
const uint32_t* s_last_val = &kNoStoreConst;

int env_on(const char* name)
{
    const char* v = std::getenv(name);
    return (v && v[0] == '1') ? 1 : 0;
}

// Asked at every interrupt check: the switch first, so that with the skip
// off nothing else is called.
int idle_skip_on()
{
    if (g_idle_skip_enabled < 0)
        g_idle_skip_enabled = env_on("PSX_IDLE_SKIP");
    if (!g_idle_skip_enabled || g_psx_netplay_running || psx_selfcheck_enabled())
        return 0;
    return 1;
}

// Live only with a writer to bring the counter word up to date and a real
// tracker to tell which word was stored; the memory unit records the last
// store while the gate is set.
int idle_skip_ext_on()
{
    if (g_idle_skip_ext < 0)
        g_idle_skip_ext = env_on("PSX_IDLE_SKIP_EXT");
    const int live = g_idle_skip_ext && s_idle_host_write && s_track != &s_dummy_gate;
    *s_track = live ? 1 : 0;
    return live;
}

bool site_listed(uint32_t pc)
{
    for (int i = 0; i < s_idle_site_count; ++i)
        if (s_idle_sites[i] == pc)
            return true;
    return false;
}

// Whether the stores since the previous iteration leave the loop idle:
// none, or in extended mode one aligned word store to RAM or scratchpad.
bool idle_stores_ok(uint64_t stores_now, int ext, uint32_t* addr, uint32_t* val)
{
    *addr = kNoStore;
    *val = 0;
    const uint64_t n = stores_now - s_idle_last_stores;
    if (n == 0)
        return true;
    if (!ext || n != 1)
        return false;
    const uint32_t a = *s_last_addr;
    if (a == kNoStore || (a & 3u))
        return false;
    const uint32_t p = a & PSX_PHYS_MASK;
    if (!(p < 0x800000u || (p >= 0x1F800000u && p <= 0x1F8003FFu)))
        return false;
    *addr = a;
    *val = *s_last_val;
    return true;
}

void reset_progress()
{
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
    s_idle_mem_progress = 0;
}

// A loop under observation from check_pc on, nothing of it seen yet.
void watch_anew(uint32_t check_pc)
{
    s_idle_pc = check_pc;
    reset_progress();
    s_idle_have_snap = 0;
    s_idle_store_addr = kNoStore;
    s_idle_store_val = 0;
}

void take_snapshot(const CPUState* cpu)
{
    std::memcpy(s_idle_gpr, cpu->gpr, sizeof s_idle_gpr);
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    s_idle_have_snap = 1;
}

void forget_loop()
{
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_edges = 0;
}

void remember_counters(uint64_t cyc)
{
    s_idle_last_cycle = cyc;
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
}

// One more iteration of the loop under observation, with its snapshot.
void observe_iteration(const CPUState* cpu, uint64_t cyc, uint32_t st_addr, uint32_t st_val)
{
    int prog = -1, delta = 0, changed = 0;
    if (cpu->hi != s_idle_hi || cpu->lo != s_idle_lo) {
        prog = -2;
    } else {
        for (int r = 1; r < 32; ++r) {
            if (cpu->gpr[r] == s_idle_gpr[r])
                continue;
            if (++changed > 1) {
                prog = -2;
                break;
            }
            if (cpu->gpr[r] == s_idle_gpr[r] - 1u) {
                prog = r;
                delta = -1;
            } else {
                prog = -2;
            }
        }
    }
    int mem = 0;
    if (st_addr != kNoStore) {
        if (st_addr == s_idle_store_addr && s_idle_store_addr != kNoStore && st_val == s_idle_store_val - 1u &&
            st_val >= 2 && (prog < 0 || cpu->gpr[prog] == st_val))
            mem = 1;
        else
            prog = -2;
    } else if (s_idle_store_addr != kNoStore) {
        prog = -2;
    }
    const uint32_t quantum = (uint32_t)(cyc - s_idle_last_cycle);
    if (prog != -2 && quantum > 0 && quantum <= IDLE_QUANTUM_MAX) {
        if (s_idle_streak && quantum == s_idle_quantum && prog == s_idle_progress_reg &&
            delta == s_idle_progress_delta && mem == s_idle_mem_progress && s_idle_edges == s_idle_iter_edges) {
            if (s_idle_streak < kStreakCap)
                ++s_idle_streak;
        } else {
            s_idle_quantum = quantum;
            s_idle_progress_reg = prog;
            s_idle_progress_delta = delta;
            s_idle_mem_progress = mem;
            s_idle_streak = 1;
        }
    } else {
        reset_progress();
    }
    s_idle_store_addr = st_addr;
    s_idle_store_val = st_val;
    s_idle_iter_edges = s_idle_edges;
    take_snapshot(cpu);
}

// How many iterations to skip now; 0 for none.
uint32_t iterations_to_skip(const CPUState* cpu)
{
    if (s_idle_streak < IDLE_STREAK_MIN)
        return 0;
    const bool edges = s_idle_iter_edges != 0;
    if (edges && !s_idle_mem_progress)
        return 0;
    const uint64_t q = s_idle_quantum;
    uint64_t d = psx_idle_cycles_to_next_observable_event();
    // The devices may not have been stepped up to the counter yet; the
    // distance must count from now, or the skip would run past the event
    // the unskipped loop stops at.
    const uint64_t behind = psx_devices_unserviced_cycles();
    if (d <= behind)
        return 0;
    d -= behind;
    if (d <= q)
        return 0;
    uint64_t n = edges ? (d - 1) / q : (d + q - 1) / q;
    if (s_idle_progress_reg > 0) {
        const uint32_t v = cpu->gpr[s_idle_progress_reg];
        const uint64_t cap = v > 1 ? v - 1u : 0;
        if (n > cap)
            n = cap;
    }
    if (s_idle_mem_progress) {
        const uint32_t v = s_idle_store_val;
        const uint64_t cap = v > 1 ? v - 1u : 0;
        if (n > cap)
            n = cap;
    }
    if (n == 0 || n * q > IDLE_SKIP_MAX_CYCLES)
        return 0;
    return (uint32_t)n;
}

void skip(CPUState* cpu, uint32_t n)
{
    const uint32_t q = s_idle_quantum;
    if (s_idle_progress_reg > 0)
        cpu->gpr[s_idle_progress_reg] -= n;
    if (s_idle_mem_progress)
        s_idle_host_write(s_idle_store_addr, s_idle_store_val - n);
    ++g_idle_skip_count;
    g_idle_skip_cycles += (uint64_t)n * q;
    g_idle_skip_last_pc = s_idle_pc;
    g_idle_skip_last_quantum = q;
    psx_advance_cycles(n * q);
    s_idle_streak = 0;
    take_snapshot(cpu);
    if (s_idle_mem_progress) {
        s_idle_store_val -= n;
    } else {
        s_idle_store_addr = kNoStore;
        s_idle_store_val = 0;
    }
    remember_counters(psx_get_cycle_count());
}

}  // namespace

extern "C" {

int psx_idle_skip_is_enabled(void) { return idle_skip_on(); }

void psx_idle_note_check(CPUState* cpu, uint32_t check_pc)
{
    if (g_ls_replay_active || g_idle_note_suppress || !idle_skip_on())
        return;
    if (check_pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        forget_loop();
        return;
    }
    const uint32_t loop_pc = s_idle_pc ? s_idle_pc : check_pc;
    const int ext = idle_skip_ext_on() && site_listed(loop_pc);
    const bool quiet = g_mmio_access_count == s_idle_last_mmio;

    // Inner branches of a watched loop are counted, not restarted from.
    if (ext && s_idle_pc && check_pc != s_idle_pc && s_idle_edges < IDLE_EDGES_MAX && quiet) {
        ++s_idle_edges;
        return;
    }

    const uint64_t cyc = psx_get_cycle_count();
    uint32_t st_addr, st_val;
    const bool stores_ok = idle_stores_ok(g_guest_store_count, ext, &st_addr, &st_val);
    const bool same = s_idle_pc != 0 && check_pc == s_idle_pc;
    if (same && s_idle_have_snap && stores_ok && quiet) {
        observe_iteration(cpu, cyc, st_addr, st_val);
    } else if (same && stores_ok && quiet) {
        take_snapshot(cpu);
        s_idle_store_addr = st_addr;
        s_idle_store_val = st_val;
        s_idle_iter_edges = s_idle_edges;
        reset_progress();
    } else {
        watch_anew(check_pc);
    }
    s_idle_edges = 0;
    remember_counters(cyc);

    if (const uint32_t n = iterations_to_skip(cpu))
        skip(cpu, n);
}

int psx_idle_note_restarts_after_store(void)
{
    return !(g_ls_replay_active || g_idle_note_suppress || g_idle_skip_ext != 0 || !idle_skip_on() ||
             psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode);
}

void psx_idle_note_restart_at(uint32_t check_pc, uint64_t cyc, uint64_t stores)
{
    *s_track = 0;
    watch_anew(check_pc);
    s_idle_edges = 0;
    s_idle_last_cycle = cyc;
    s_idle_last_stores = stores;
    s_idle_last_mmio = g_mmio_access_count;
}

int psx_idle_note_restart_only(uint32_t check_pc, uint64_t cyc)
{
    if (!psx_idle_note_restarts_after_store() || check_pc == 0)
        return 0;
    // Without extended mode, an iteration that stored is no idle one.
    if (s_idle_pc != 0 && check_pc == s_idle_pc && g_guest_store_count == s_idle_last_stores &&
        g_mmio_access_count == s_idle_last_mmio)
        return 0;
    psx_idle_note_restart_at(check_pc, cyc, g_guest_store_count);
    return 1;
}

void psx_idle_skip_set_host_writer(void (*write)(uint32_t addr, uint32_t value)) { s_idle_host_write = write; }

void psx_idle_skip_set_store_tracker(int* gate, const uint32_t* last_addr, const uint32_t* last_val)
{
    if (s_track != &s_dummy_gate)
        *s_track = 0;
    s_track = gate ? gate : &s_dummy_gate;
    s_last_addr = last_addr ? last_addr : &kNoStoreConst;
    s_last_val = last_val ? last_val : &kNoStoreConst;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int n)
{
    if (!pcs || n < 0)
        n = 0;
    if (n > IDLE_SITES_MAX)
        n = IDLE_SITES_MAX;
    for (int i = 0; i < n; ++i)
        s_idle_sites[i] = pcs[i];
    s_idle_site_count = n;
}

void psx_idle_skip_resync_after_restore(void)
{
    forget_loop();
    reset_progress();
    s_idle_last_cycle = psx_get_cycle_count();
}

void psx_idle_skip_watch(PsxIdleWatch* out)
{
    *out = {s_idle_pc, s_idle_have_snap, s_idle_streak, s_idle_last_cycle, s_idle_last_stores, s_idle_last_mmio};
}

}  // extern "C"
