// Dispatch diagnostics. Everything here runs on the guest thread without
// locks; readers address ring records by sequence number and tolerate a
// record being rewritten while they read it.
#include "psx_fntrace.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "dispatch/psx_entry_quick.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/parity_trace.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "media/cdrom.h"
#include "psx_bios_dispatch.h"
#include "psx_game_dispatch.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

extern "C" {

DispTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq;
SpDomainEntry g_spdom_ring[PSX_SPDOM_RING_SIZE];
uint64_t g_spdom_seq;
FntraceEntry g_fntrace_ring[PSX_FNTRACE_RING_SIZE];
uint64_t g_fntrace_seq;
int g_insn_log_frozen;
void (*g_fntrace_game_entry_hook)(void);
void (*g_fntrace_capture_point_hook)(CPUState* cpu);
void (*g_fntrace_game_load_hook)(void);
void (*g_psx_dispatch_entry_hook)(CPUState* cpu, uint32_t target);
const PsxEntryPass* g_psx_dispatch_entry_pass;
uint32_t g_fntrace_pending_entry_phys;

}  // extern "C"

PsxEntryQuick g_psx_entry_quick;

namespace {

uint32_t s_spdom_prev_sp;
uint64_t s_bail_flattened_seen;

uint32_t s_arm_targets[PSX_FNTRACE_ARM_MAX];
uint32_t s_arm_count;
uint32_t s_arm_record_all;
int s_env_all = -1;

uint32_t s_game_entry_phys;
int s_game_started;

void refresh_pending_entry()
{
    g_fntrace_pending_entry_phys = s_game_started ? 0 : s_game_entry_phys;
    dirty_ram_set_boot_shell_watch(s_game_started);
}

struct UniqueSlot {
    uint32_t addr, home, kind;
    uint64_t count;
};
PsxSegmentMissEntry s_ring[PSX_SEGMENT_MISS_RING_SIZE];
uint64_t s_seq;
UniqueSlot s_unique[PSX_SEGMENT_MISS_UNIQUE_SIZE];
uint32_t s_unique_count;

// Read by other threads, hence atomic.
std::atomic<uint64_t> s_native_instructions;

bool armed(uint32_t target)
{
    if (s_env_all < 0) {
        const char* v = std::getenv("PSX_FNTRACE_ALL");
        s_env_all = (v && *v && v[0] != '0') ? 1 : 0;
    }
    if (s_env_all || s_arm_record_all)
        return true;
    for (uint32_t i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == target)
            return true;
    return false;
}

// A PCB pointer outside RAM is not followed: a trace must not read device
// registers, some of which change state when read. Peeks, not bus reads:
// the trace is no guest access, so the bus counts and watches miss it.
uint32_t current_tcb()
{
    uint32_t pcb = 0, tcb = 0;
    if (!psx_peek_word(0x108u, &pcb) || !pcb || (pcb & PSX_PHYS_MASK) >= psx_ram_live_bytes())
        return 0;
    return psx_peek_word(pcb & PSX_PHYS_MASK, &tcb) ? tcb : 0;
}

// The tail as the last-run report reads it: the targets alone, oldest
// first. Plain loads only, so a signal handler may call it.
uint32_t tail_for_report(uint32_t* targets, uint32_t max, uint64_t* total)
{
    const uint64_t seq = g_disp_tail_seq;
    uint64_t n = seq < PSX_DISP_TAIL_SIZE ? seq : PSX_DISP_TAIL_SIZE;
    if (n > max)
        n = max;
    for (uint64_t i = 0; i < n; ++i)
        targets[i] = g_disp_tail[(seq - n + i) % PSX_DISP_TAIL_SIZE].target;
    *total = seq;
    return (uint32_t)n;
}

// The machine layer cannot name this one; every program that dispatches
// links this unit, so registering at load leaves none without its tail.
[[maybe_unused]] const bool s_tail_registered = (psx_crash_set_dispatch_tail(tail_for_report),
                                                  psx_crash_set_execution_counts(psx_execution_counts), true);
const PsxCrashSegmentMisses k_report_misses = {psx_segment_miss_total, psx_segment_miss_unique,
                                               psx_segment_miss_summary, psx_segment_miss_kind_name};
[[maybe_unused]] const bool s_misses_registered = (psx_crash_set_segment_misses(&k_report_misses), true);

bool is_separator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" {

void (*g_psx_mod_dispatch_hook)(uint32_t target);
int (*g_psx_mod_pc_is_mod_hook)(uint32_t pc);
void (*g_fntrace_entry_observer)(const CPUState* cpu, uint32_t target);

int fntrace_entries_watched(void)
{
    if (s_env_all < 0)
        (void)armed(0);  // reads the environment once
    return g_psx_mod_dispatch_hook || g_fntrace_entry_observer || s_env_all || s_arm_record_all || s_arm_count ||
           g_parity_trace_armed;
}

void fntrace_record(CPUState* cpu, uint32_t target)
{
    if (__builtin_expect(g_psx_mod_dispatch_hook != nullptr, 0))
        g_psx_mod_dispatch_hook(target);
    if (__builtin_expect(g_fntrace_entry_observer != nullptr, 0))
        g_fntrace_entry_observer(cpu, target);
    const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
    const uint64_t now = psx_get_cycle_count();

    g_disp_tail[g_disp_tail_seq % PSX_DISP_TAIL_SIZE] = DispTailEntry{now, target, ra, sp, 0};
    ++g_disp_tail_seq;

    if ((sp >> 16) != (s_spdom_prev_sp >> 16)) {
        if (s_spdom_prev_sp != 0) {
            g_spdom_ring[g_spdom_seq % PSX_SPDOM_RING_SIZE] =
                SpDomainEntry{g_spdom_seq, now, s_spdom_prev_sp, sp, target, ra, current_tcb(), (uint32_t)s_frame_count};
            ++g_spdom_seq;
        }
        s_spdom_prev_sp = sp;
    }

    if (g_parity_trace_armed)
        parity_trace_record(PARITY_KIND_DISPATCH, target, ra, sp, target, parity_rw_cb, cpu);

    if (g_psx_bail_flattened != s_bail_flattened_seen) {
        s_bail_flattened_seen = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, target, ra);
    }

    if (!s_game_started && s_game_entry_phys)
        fntrace_maybe_mark_game_started(cpu, target);

    const int was_frozen = g_insn_log_frozen;
    if ((target & PSX_PHYS_MASK) < 0x40u)
        g_insn_log_frozen = 1;

    if (!was_frozen && armed(target)) {
        g_fntrace_ring[g_fntrace_seq % PSX_FNTRACE_RING_SIZE] =
            FntraceEntry{(uint32_t)s_frame_count, target, ra,          cpu->gpr[4], cpu->gpr[5],
                         cpu->gpr[6],             cpu->gpr[7], cpu->gpr[19], sp};
        ++g_fntrace_seq;
    }
}

void fntrace_set_game_range(uint32_t lo, uint32_t)
{
    s_game_entry_phys = lo & PSX_PHYS_MASK;
    s_game_started = 0;
    refresh_pending_entry();
}

int fntrace_is_game_started(void) { return s_game_started; }

int fntrace_is_pending_game_entry(uint32_t addr)
{
    return !s_game_started && s_game_entry_phys && (addr & PSX_PHYS_MASK) == s_game_entry_phys;
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t addr)
{
    if (s_game_started || !s_game_entry_phys)
        return;
    if ((addr & PSX_PHYS_MASK) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(addr) && psx_game_text_native_ok(addr)))
        fntrace_mark_game_started(cpu);
}

void fntrace_mark_game_started(CPUState* cpu)
{
    if (s_game_started)
        return;
    s_game_started = 1;
    refresh_pending_entry();
    if (g_fntrace_game_entry_hook)
        g_fntrace_game_entry_hook();
    dirty_ram_clear_image_baseline();
    if (g_fntrace_game_load_hook)
        g_fntrace_game_load_hook();
    cdrom_notify_game_started();
    if (g_fntrace_capture_point_hook && cpu)
        g_fntrace_capture_point_hook(cpu);
}

void fntrace_restore_game_started(int started)
{
    if (started && !s_game_started && g_fntrace_game_load_hook)
        g_fntrace_game_load_hook();
    s_game_started = started != 0;
    refresh_pending_entry();
}

void fntrace_arm(uint32_t target)
{
    if (target == 0) {
        fntrace_arm_clear();
        return;
    }
    if (target == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
        return;
    }
    for (uint32_t i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == target)
            return;
    if (s_arm_count < PSX_FNTRACE_ARM_MAX)
        s_arm_targets[s_arm_count++] = target;
}

void fntrace_arm_clear(void)
{
    s_arm_count = 0;
    s_arm_record_all = 0;
    std::memset(s_arm_targets, 0, sizeof s_arm_targets);
}

uint32_t fntrace_arm_count(void) { return s_arm_count; }
uint32_t fntrace_arm_get(uint32_t i) { return i < s_arm_count ? s_arm_targets[i] : 0; }

void fntrace_arm_from_env(const char* env_name)
{
    const char* s = env_name ? std::getenv(env_name) : nullptr;
    if (!s || !*s)
        return;
    while (*s) {
        if (is_separator(*s)) {
            ++s;
            continue;
        }
        if ((s[0] | 0x20) == 'a' && (s[1] | 0x20) == 'l' && (s[2] | 0x20) == 'l' && (!s[3] || is_separator(s[3]))) {
            fntrace_arm(0xFFFFFFFFu);
            s += 3;
            continue;
        }
        if (std::isdigit((unsigned char)*s)) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(s, &end, 0);
            fntrace_arm((uint32_t)v);
            s = end;
            continue;
        }
        while (*s && !is_separator(*s))
            ++s;
    }
}

void fntrace_clear(void) { g_fntrace_seq = 0; }

uint32_t parity_host_frame(void) { return (uint32_t)s_frame_count; }
uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }
uint32_t parity_rw_cb(void* ctx, uint32_t addr) { return static_cast<CPUState*>(ctx)->read_word(addr); }

uint32_t psx_segment_miss_home(uint32_t addr, int (*is_entry)(uint32_t))
{
    static const uint32_t bases[3] = {0x00000000u, 0x80000000u, 0xA0000000u};
    if (!is_entry)
        return 0;
    for (uint32_t base : bases) {
        const uint32_t alias = (addr & PSX_PHYS_MASK) | base;
        if (alias != addr && is_entry(alias))
            return alias;
    }
    return 0;
}

uint32_t psx_segment_miss_note(uint32_t addr, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame)
{
    if (!is_entry || is_entry(addr))
        return 0;
    const uint32_t home = psx_segment_miss_home(addr, is_entry);
    if (home)
        psx_segment_miss_record_kind(addr, home, ra, sp, frame, 0);
    return home;
}

void psx_segment_miss_record(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame)
{
    psx_segment_miss_record_kind(addr, home, ra, sp, frame, 0);
}

void psx_segment_miss_record_kind(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind)
{
    s_ring[s_seq % PSX_SEGMENT_MISS_RING_SIZE] = PsxSegmentMissEntry{s_seq, addr, home, ra, sp, frame, kind};
    ++s_seq;
    if (addr == 0)
        return;
    for (uint32_t i = 0; i < PSX_SEGMENT_MISS_UNIQUE_SIZE; ++i) {
        UniqueSlot& u = s_unique[((addr >> 2) + i) & (PSX_SEGMENT_MISS_UNIQUE_SIZE - 1)];
        if (u.addr == addr) {
            ++u.count;
            return;
        }
        if (u.addr == 0) {
            u = UniqueSlot{addr, home, kind, 1};
            ++s_unique_count;
            return;
        }
    }
}

uint64_t psx_segment_miss_total(void) { return s_seq; }
uint64_t psx_segment_miss_count(void) { return s_seq; }
uint32_t psx_segment_miss_unique(void) { return s_unique_count; }
PsxSegmentMissEntry psx_segment_miss_get(uint64_t seq) { return s_ring[seq % PSX_SEGMENT_MISS_RING_SIZE]; }
const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

uint32_t psx_segment_miss_summary(uint32_t* addrs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t max)
{
    uint32_t written = 0;
    bool have_last = false;
    uint64_t last_count = 0;
    uint32_t last_addr = 0;
    while (written < max) {
        const UniqueSlot* best = nullptr;
        for (const UniqueSlot& u : s_unique) {
            if (u.addr == 0)
                continue;
            // Only slots after the last one reported in (count desc, addr asc).
            if (have_last && !(u.count < last_count || (u.count == last_count && u.addr > last_addr)))
                continue;
            if (!best || u.count > best->count || (u.count == best->count && u.addr < best->addr))
                best = &u;
        }
        if (!best)
            break;
        if (addrs)
            addrs[written] = best->addr;
        if (homes)
            homes[written] = best->home;
        if (counts)
            counts[written] = best->count;
        if (kinds)
            kinds[written] = best->kind;
        ++written;
        have_last = true;
        last_count = best->count;
        last_addr = best->addr;
    }
    return written;
}

void psx_segment_miss_reset(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_unique, 0, sizeof s_unique);
    s_seq = 0;
    s_unique_count = 0;
}

void psx_native_instruction_count_add(uint32_t n)
{
    // One writer (the guest thread), as for the interpreted count.
    s_native_instructions.store(s_native_instructions.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
uint64_t psx_native_instruction_count(void) { return s_native_instructions.load(std::memory_order_relaxed); }
void psx_interpreted_instruction_count_add(uint32_t n)
{
    g_psx_interpreted_instructions.fetch_add(n, std::memory_order_relaxed);
}

void psx_interpreted_instruction_check(uint32_t pc)
{
    // One writer (the guest thread): a relaxed load and store, no locked
    // read-modify-write per instruction. Mod code is no coverage miss.
    g_psx_interpreted_instructions.store(g_psx_interpreted_instructions.load(std::memory_order_relaxed) + 1,
                                     std::memory_order_relaxed);
    if (__builtin_expect(g_psx_mod_pc_is_mod_hook != nullptr, 0) && g_psx_mod_pc_is_mod_hook(pc))
        return;
    g_psx_coverage_misses.store(g_psx_coverage_misses.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void psx_execution_counts(uint64_t* native, uint64_t* interpreted, uint64_t* missed)
{
    if (native)
        *native = s_native_instructions.load(std::memory_order_relaxed);
    if (interpreted)
        *interpreted = g_psx_interpreted_instructions.load(std::memory_order_relaxed);
    if (missed)
        *missed = g_psx_coverage_misses.load(std::memory_order_relaxed);
}

void interp_init(CPUState*) {}
int interp_step(CPUState*, uint32_t) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint(void) { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
uint32_t interp_trace_count(void) { return 0; }
const InterpTraceEntry* interp_trace_get(uint32_t) { return nullptr; }

}  // extern "C"

std::atomic<uint64_t> g_psx_interpreted_instructions;
std::atomic<uint64_t> g_psx_coverage_misses;
