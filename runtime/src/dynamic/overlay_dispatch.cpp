// Native overlay dispatch: the table of registered library functions
// (candidates), the proof before each native run that the RAM words a
// candidate was translated from are unchanged, and the run itself. The
// proof is cheap in the common case: the bus keeps a write generation per
// watched page, and only a changed generation sum costs a CRC of the
// ranges. A store into a candidate's range therefore sends its code back to
// the interpreter until the bytes are the translated ones again. Beyond 64
// nested native calls the active stack stops recording but counts the
// depth, so each return pops only what its call pushed. The candidate an
// entry's walk found is remembered per entry address while no watched page
// was written (the bus's count of such writes) and nothing the walk reads
// changed: a call there skips the walk and the generation sums, whose
// outcome would be the same, and keeps everything after it.
//
// Translated code resumes inside its functions: an address that is no
// candidate's entry may be a return site of one whose ranges hold it. A
// per-page index of the candidates' ranges finds that one (its answers are
// remembered per address while no candidate registers), and it runs with
// the CPU state's pc naming the address, so it continues at that block.
#include <array>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "ls_lockstep.h"
#include "diagnostics/diag_stamps.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_idle_skip.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "machine/psx_mod_state.h"
#include "machine/psx_shadow_flags.h"
#include "overlay_diag.h"
#include "overlay_internal.h"
#include "overlay_loader.h"
#include "psx_memory.h"
#include "psx_translated.h"

extern "C" {
uint32_t g_overlay_exact_entry_bitmap[65536];
uint32_t g_overlay_range_word_bitmap[65536];
uint32_t g_overlay_ready_gen = 1;
uint32_t g_overlay_cb_outs;
}

namespace ovl {

uint32_t g_last_crc;

namespace {

enum {
    MISS_CACHED = 0,
    MISS_NO_UNIT = 1,
    MISS_STALE_BYTES = 2,
    MISS_OUTSIDE_WINDOW = 3,
    MISS_DEVICE_TOUCH = 4,
    MISS_NATIVE_OFF = 5,
    MISS_DIFF_GATE = 6,
    MISS_BAD_ENTRY = 8,
    MISS_MOD_ENTRY_HOOK = 9,
};

struct IdxSlot {
    uint32_t addr;  // the entry plus one; 0: empty
    int head;
};

Candidate s_cand[kCandCap];
// What a native run reads of a candidate, packed apart (fixed at registration).
struct CandRun {
    OverlayFn fn;
    OverlayFlushFn flush;
    uint64_t ring_key;  // the entry (low word) and the CRC: the recent ring's first two words
    uint64_t pad;
};
static_assert(sizeof(CandRun) == 32, "indexed by a shift");
CandRun s_cand_run[kCandCap];
int s_cand_n;
IdxSlot s_idx[65536];
int s_active_stack[64];
int s_active_depth;  // may exceed 64: calls past the stack are counted only
uint32_t s_native_inprogress;
int s_native_exec = 1;
uint32_t s_native_block[64];
int s_native_block_n;
uint64_t s_native_block_hits;
int g_native_bad_entry;
uint32_t s_bad_owner, s_bad_pc;
uint64_t s_bad_count;
OverlayFlushFn s_flush_current;
uint64_t s_disp_miss[2][10];
uint64_t s_disp_interp, s_gen_fastpath, s_rehashes, s_rehash_miss, s_invalidations,
    s_revalidations, s_stale_blocked, s_would_run_native, s_selfmod, s_native_calls_total, s_cand_overflow,
    s_diffgate_interp;
// A native run counts once, in s_native_calls_total: those refused by their
// entry are no dispatched native call, and a call site's run (no other) is
// also a remembered walk's, so the two derived counts cost it nothing.
uint64_t s_bad_runs, s_nonsite_runs;
uint64_t disp_native_count() { return s_native_calls_total - s_bad_runs; }
uint64_t gen_fastpath_count() { return s_gen_fastpath + s_native_calls_total - s_nonsite_runs; }
int s_valid_count;
uint32_t s_last_write_pc, s_last_write_addr, s_last_write_size;
uint64_t s_segment_native, s_segment_alias_interp;

// The range index. Each page's list is first in, first out, so a page's
// candidates come in registration order; a full link table leaves every
// lookup to a scan of all candidates.
constexpr int kRangePages = 2048;
constexpr int kRangeLinkCap = 262144;
constexpr uint32_t kRangeCacheSlots = 16384;
struct RangeLink {
    int cand, next;
};
struct RangePcCache {
    uint32_t phys;  // segment | physical address
    uint32_t generation;
    int cand;
};
constexpr std::array<int, kRangePages> no_links()
{
    std::array<int, kRangePages> a{};
    for (int& x : a)
        x = -1;
    return a;
}
// Empty before any reset: the loader may start without one.
std::array<int, kRangePages> s_range_page_head = no_links(), s_range_page_tail = no_links();
RangeLink s_range_links[kRangeLinkCap];
int s_range_link_n, s_range_index_overflow;
// A slot is current while its generation is; 0 never is.
RangePcCache s_range_pc_cache[kRangeCacheSlots];
uint32_t s_range_candidate_generation = 1;

// The walk's outcome for an entry address (segment included): the first
// matching candidate, while the watched-write count and the epoch are the
// ones it was found under. The epoch moves with anything else the walk
// reads: a registration, a blacklisting, a restore's generation shift, a
// reset.
struct FastEntry {
    uint32_t addr;
    int ci;
    uint32_t writes, epoch;
};
constexpr uint32_t kFastSlots = 4096;
FastEntry s_fast[kFastSlots];
uint32_t s_fast_epoch = 1;

inline FastEntry& fast_slot(uint32_t addr) { return s_fast[(addr >> 2) & (kFastSlots - 1)]; }

void fast_forget_all()
{
    ready_gen_bump();
    if (++s_fast_epoch == 0) {
        std::memset(s_fast, 0, sizeof s_fast);
        s_fast_epoch = 1;
    }
}

// The entry overlay_loader_native_ready last found ready, for the one call
// that follows it (overlay_loader_call_ready): taken without asking again
// while the remembered entries it was found among stand. The diff settings
// move their epoch; the native switch, the block list, the session gate and
// the shadow flag are asked again (a shadow run turns the switch off and on).
struct ReadyCall {
    uint32_t addr;
    int ci;
    uint32_t writes, epoch;
};
ReadyCall s_ready;
int s_ready_ci_last;

void fast_remember(uint32_t addr, int ci) { fast_slot(addr) = FastEntry{addr, ci, g_overlay_watch_writes, s_fast_epoch}; }

// The remembered candidate for addr, still valid by its generation sum, or -1.
inline int fast_find(uint32_t addr)
{
    const FastEntry& f = fast_slot(addr);
    if (f.addr != addr || f.writes != g_overlay_watch_writes || f.epoch != s_fast_epoch)
        return -1;
    return s_cand[f.ci].state == ENTRY_VALID ? f.ci : -1;
}

uint32_t gen_sum(const Candidate& c)
{
    uint32_t s = 0;
    for (int i = 0; i < c.nranges; ++i)
        if (c.range_lo[i] < 0x800000u && c.range_len[i])
            s += overlay_watch_pagegen_sum(c.range_lo[i], c.range_len[i]);
    return s;
}

// 1 matched, 0 not; *fresh tells whether a CRC was computed.
int validate(Candidate& c, bool* fresh)
{
    *fresh = false;
    const uint32_t sum = gen_sum(c);
    if (c.state == ENTRY_VALID && sum == c.val_gen) {
        ++s_gen_fastpath;
        return 1;
    }
    if (c.state == ENTRY_INVALID && sum == c.val_gen)
        return 0;
    *fresh = true;
    ++s_rehashes;
    uint32_t crc = 0;
    const int got = overlay_ranges_crc(c.range_lo, c.range_len, c.nranges, &crc);
    if (got)
        g_last_crc = crc;
    c.val_gen = sum;
    return got && crc == c.crc_code && ranges_delay_slots_hashed(c.range_lo, c.range_len, c.nranges);
}

// validate with its outcome kept in the candidate's state and counted.
inline int validate_marking(Candidate& c)
{
    bool fresh;
    if (!validate(c, &fresh)) {
        if (fresh) {
            ++s_rehash_miss;
            if (c.state == ENTRY_VALID) {
                ++s_invalidations;
                --s_valid_count;
            }
            c.state = ENTRY_INVALID;
            ++s_stale_blocked;
        }
        return 0;
    }
    if (c.state == ENTRY_INVALID) {
        c.state = ENTRY_VALID;
        ++s_revalidations;
        ++s_valid_count;
    }
    return 1;
}

void range_words_mark(uint32_t lo, uint32_t hi)
{
    for (uint32_t w = lo >> 2, last = hi >> 2; w <= last;) {
        if ((w & 31) == 0 && w + 31 <= last) {
            g_overlay_range_word_bitmap[w >> 5] = ~0u;
            w += 32;
        } else {
            g_overlay_range_word_bitmap[w >> 5] |= 1u << (w & 31);
            ++w;
        }
    }
}

void range_index_add_candidate(int ci)
{
    const Candidate& c = s_cand[ci];
    for (int r = 0; r < c.nranges; ++r) {
        const uint32_t lo = c.range_lo[r], len = c.range_len[r];
        if (!len || lo >= 0x800000u)
            continue;
        const uint32_t hi = lo + len - 1 < 0x800000u ? lo + len - 1 : 0x7FFFFFu;
        range_words_mark(lo, hi);
        if (s_range_index_overflow)
            continue;
        for (uint32_t p = lo >> 12, last = hi >> 12 < kRangePages ? hi >> 12 : kRangePages - 1; p <= last; ++p) {
            const int tail = s_range_page_tail[p];
            if (tail >= 0 && s_range_links[tail].cand == ci)
                continue;  // another of its ranges linked this page
            if (s_range_link_n >= kRangeLinkCap) {
                s_range_index_overflow = 1;
                break;
            }
            const int l = s_range_link_n++;
            s_range_links[l] = RangeLink{ci, -1};
            (tail >= 0 ? s_range_links[tail].next : s_range_page_head[p]) = l;
            s_range_page_tail[p] = l;
        }
    }
}

// A candidate to resume at phys: not blacklisted, of segment seg, its ranges
// holding phys, entered at its lowest range start (-1 otherwise), and valid
// now (1; 0 when its bytes differ).
int range_candidate_matches(int ci, uint32_t seg, uint32_t phys)
{
    Candidate& c = s_cand[ci];
    if (c.state == ENTRY_BLACKLIST || c.seg != seg)
        return -1;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int r = 0; r < c.nranges; ++r)
        lowest = c.range_lo[r] < lowest ? c.range_lo[r] : lowest;
    if (c.addr != lowest || !cand_holds(c, phys))
        return -1;
    return validate_marking(c);
}

// Calls f with every candidate that may hold phys: its page's list, or all
// of them once the index is full.
template <typename F>
void range_each(uint32_t phys, F f)
{
    if (s_range_index_overflow) {
        for (int i = 0; i < s_cand_n; ++i)
            f(i);
        return;
    }
    for (int l = s_range_page_head[phys >> 12]; l >= 0; l = s_range_links[l].next)
        f(s_range_links[l].cand);
}

// overlay_find_by_range; stale tells whether one that would do was passed
// over because its bytes differ.
int find_by_range(uint32_t seg, uint32_t phys, bool* stale)
{
    *stale = false;
    if (!g_active || phys > 0x7FFFFFu)
        return -1;
    const uint32_t key = seg | phys;
    RangePcCache& e = s_range_pc_cache[(key * 0x9E3779B1u) & (kRangeCacheSlots - 1)];
    if (e.phys == key && e.generation == s_range_candidate_generation && e.cand >= 0 &&
        range_candidate_matches(e.cand, seg, phys) > 0)
        return e.cand;
    int best = -1;
    range_each(phys, [&](int ci) {
        const int m = range_candidate_matches(ci, seg, phys);
        *stale |= m == 0;
        if (m <= 0)
            return;
        if (best < 0 || s_cand[ci].tier > s_cand[best].tier || (s_cand[ci].tier == s_cand[best].tier && ci > best))
            best = ci;
    });
    e = RangePcCache{key, s_range_candidate_generation, best};
    return best;
}

// A slot's key is its entry plus one, so that 0 marks an empty slot and an
// entry at physical 0 is a key like any other.
int idx_find(uint32_t phys)
{
    const uint32_t key = phys + 1;
    uint32_t s = (phys * 0x9E3779B1u) & 0xFFFFu;
    for (int i = 0; i < 65536; ++i, s = (s + 1) & 0xFFFFu) {
        if (s_idx[s].addr == key)
            return (int)s;
        if (s_idx[s].addr == 0)
            return -1;
    }
    return -1;
}

// The first candidate entered exactly at phys in segment seg, or -1.
int chain_head(uint32_t phys, uint32_t seg)
{
    const int slot = idx_find(phys);
    for (int i = slot >= 0 ? s_idx[slot].head : -1; i >= 0; i = s_cand[i].next)
        if (s_cand[i].seg == seg)
            return i;
    return -1;
}

int idx_insert(uint32_t phys)
{
    const uint32_t key = phys + 1;
    uint32_t s = (phys * 0x9E3779B1u) & 0xFFFFu;
    for (int i = 0; i < 65536; ++i, s = (s + 1) & 0xFFFFu) {
        if (s_idx[s].addr == key)
            return (int)s;
        if (s_idx[s].addr == 0) {
            s_idx[s].addr = key;
            s_idx[s].head = -1;
            return (int)s;
        }
    }
    return -1;
}

bool in_window(uint32_t phys)
{
    return phys <= 0xFFFFu || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys);
}

int interpret(uint32_t phys, int reason)
{
    ++s_disp_miss[phys < 0x10000u ? 1 : 0][reason];
    ++s_disp_interp;
    return 0;
}

bool blocked(uint32_t a)
{
    for (int i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == (a & 0x1FFFFFFFu)) {
            ++s_native_block_hits;
            return true;
        }
    return false;
}

// A mod's entry hook runs only where the interpreter dispatches: native
// code for that entry would run past it.
inline bool entry_hooked(uint32_t addr)
{
    return __builtin_expect(g_psx_mod_function_entry_hooks != 0, 0) && psx_mod_entry_hooked(addr);
}

// Whether name's value starts with one of chars (read once into *cache).
inline int env_starts_with(int* cache, const char* name, const char* chars)
{
    if (__builtin_expect(*cache < 0, 0)) {
        const char* v = std::getenv(name);
        *cache = v && *v && std::strchr(chars, *v) ? 1 : 0;
    }
    return *cache;
}

// Calls made by interpreted code count as such while they run (unless
// PSX_OVERLAY_UNIT_DEFER starts with 0, n or N).
int s_unit_defer_off = -1;
inline int unit_defer() { return !env_starts_with(&s_unit_defer_off, "PSX_OVERLAY_UNIT_DEFER", "0nN"); }

// Checks from native code that interpreted code called are left to the
// interpreter around it with PSX_OVERLAY_UNIT_IRQ_DEFER starting 1, y or Y.
int s_unit_irq_defer = -1;
inline int unit_irq_defer() { return env_starts_with(&s_unit_irq_defer, "PSX_OVERLAY_UNIT_IRQ_DEFER", "1yY"); }

// An interrupt check after a native call returns (PSX_OVERLAY_IRQ_POST_PUMP),
// at the pc the call left, as a callback's would be.
[[gnu::noinline]] void post_pump(CPUState* cpu)
{
    if (g_in_shadow || irq_budget_blocks_now())
        return;
    ++g_overlay_cb_outs;
    psx_held_counts_settle();
    if (cpu->pc)
        psx_check_interrupts_at(cpu, cpu->pc);
    else
        psx_check_interrupts(cpu);
}

// The native run of candidate ci (phys: the call's address, its segment
// bits aside). With site, a proven call site's run: the caller found the
// register log off, which nothing in between turns on, and it counts as a
// remembered walk's (see dispatch_counters). With outermost, the caller
// found no library's flush current.
template <bool site = false, bool outermost = false, bool resume = false>
inline __attribute__((always_inline)) int run_native_inline(CPUState* cpu, int ci, uint32_t phys, uint32_t at = 0)
{
    const CandRun& c = s_cand_run[ci];
    const OverlayFn fn = c.fn;
    const OverlayFlushFn flush = c.flush;
    const uint32_t prev = s_native_inprogress;
    s_native_inprogress = (uint32_t)c.ring_key;
    ++s_native_calls_total;
    if (!site)
        ++s_nonsite_runs;
    if (__builtin_expect(g_hot_on != 0, 0))
        hot_note((uint32_t)c.ring_key);
    const int depth = s_active_depth++;
    if (__builtin_expect(depth < 64, 1))
        s_active_stack[depth] = ci;
    // A resumed call is noted at the address it went on from.
    NRingEnt& note = g_nring[nring_note_key(resume ? (c.ring_key & ~0xFFFFFFFFull) | at : c.ring_key)];
    const bool fp = !site && overlay_fp_enabled();
    uint32_t in_regs[34];
    if (fp)
        overlay_regs_snap(in_regs, cpu);
    const int phase = g_exec_phase;
    // flush_enter and flush_leave, with the library's flush kept in c.
    const OverlayFlushFn outer = outermost ? nullptr : s_flush_current;
    if (__builtin_expect(outer != nullptr, 0))
        outer();
    s_flush_current = flush;
    g_overlay_flush_pending_cycles = flush;
    g_exec_phase = 2;
    fn(cpu);
    if (s_flush_current)
        s_flush_current();
    s_flush_current = outer;
    g_overlay_flush_pending_cycles = outer;
    note.returned = 1;
    // Only a run that went through is native, logged at the address it
    // was dispatched at; the interpreter logs a refused one as it runs it.
    if (fp && !g_native_bad_entry)
        overlay_fp_log(resume ? at : phys, in_regs, cpu, 1);
    g_exec_phase = phase;
    if (__builtin_expect(g_irq_post_pump != 0, 0))
        post_pump(cpu);
    --s_active_depth;
    s_native_inprogress = prev;
    if (__builtin_expect(g_native_bad_entry != 0, 0)) {
        g_native_bad_entry = 0;
        ++s_bad_runs;
        return interpret(phys & 0x1FFFFFFFu, MISS_BAD_ENTRY);
    }
    return 1;
}

int run_native(CPUState* cpu, int ci, uint32_t phys) { return run_native_inline(cpu, ci, phys); }
// Out of line, so a site's refused call returns before any frame is built;
// the site's answer and the call's address as run_site has them. A call
// from inside another library's code (its flush current) goes apart.
[[gnu::noinline]] int run_site_native_nested(CPUState* cpu, uint32_t addr, int site)
{
    return run_native_inline<true>(cpu, site - 1, addr);
}
// f's run as a call made by interpreted code (see unit_defer).
template <class F>
inline __attribute__((always_inline)) int as_unit_call(F f)
{
    const int depth = g_call_unit_depth;
    g_call_unit_depth = depth + unit_defer();
    const int r = f();
    g_call_unit_depth = depth;
    return r;
}

[[gnu::noinline]] int run_site_native(CPUState* cpu, uint32_t addr, int site)
{
    return as_unit_call([=] {
        return __builtin_expect(s_flush_current != nullptr, 0) ? run_site_native_nested(cpu, addr, site)
                                                                : run_native_inline<true, true>(cpu, site - 1, addr);
    });
}

// The function window's comparison where it is armed for addr, else the
// native run.
int run_windowed(CPUState* cpu, int ci, uint32_t addr)
{
    ls_func_enter(addr, cpu);
    if (!ls_func_armed_for(addr))
        return run_native(cpu, ci, addr & 0x1FFFFFFFu);
    const int r = run_lockstep_compare(cpu, ci, addr);
    ls_func_exit(addr, cpu, r);
    return r;
}

// The first matching candidate of addr's walk: what runs it, and how.
int run_matched(CPUState* cpu, int ci, uint32_t addr, uint32_t phys)
{
    const Candidate& c = s_cand[ci];
    if (c.device_touch)
        return interpret(phys, MISS_DEVICE_TOUCH);
    if (!g_in_shadow) {
        ls_func_enter(addr, cpu);
        if (ls_func_armed_for(addr)) {
            const int r = run_lockstep_compare(cpu, ci, addr);
            ls_func_exit(addr, cpu, r);
            return r;
        }
    }
    if (!g_in_shadow && shadow_wanted(ci, phys)) {
        if (psx_get_in_exception()) {
            ++s_diffgate_interp;
            return interpret(phys, MISS_DIFF_GATE);
        }
        return run_shadow_diff(cpu, ci, addr);
    }
    if (!s_native_exec || blocked(c.addr) || blocked(addr)) {
        ++s_would_run_native;
        return interpret(phys, MISS_NATIVE_OFF);
    }
    return run_native(cpu, ci, phys);
}

// The range candidate ci (valid) goes on at addr, inside it.
int run_resumed(CPUState* cpu, int ci, uint32_t addr, uint32_t phys, bool probed)
{
    const Candidate& c = s_cand[ci];
    int outcome = CPS_RAN, r = -1;
    if (c.device_touch) {
        outcome = CPS_DEVICE_TOUCH;
        r = interpret(phys, MISS_DEVICE_TOUCH);
    } else if (ci != g_shadow_cand && shadow_wanted(ci, phys)) {
        // The diff compares whole calls: a call resumed halfway is none.
        ++s_diffgate_interp;
        outcome = CPS_DIFF_GATE;
        r = interpret(phys, MISS_DIFF_GATE);
    } else if (ci != g_shadow_cand && (!s_native_exec || blocked(c.addr) || blocked(addr))) {
        ++s_would_run_native;
        outcome = CPS_NATIVE_OFF;
        r = interpret(phys, MISS_NATIVE_OFF);
    }
    if (probed)
        cps_probe_ended(1, outcome);
    if (r >= 0)
        return r;
    cpu->pc = addr;  // the function's resume switch takes the block there
    return run_native_inline<false, false, true>(cpu, ci, phys, addr);
}

// The resume path's lookup, told to the probe when it watches phys.
int range_lookup(uint32_t seg, uint32_t phys, bool* probed, bool* stale)
{
    const int ci = find_by_range(seg, phys, stale);
    *probed = cps_probe_watching(phys) != 0;
    if (*probed) {
        int n = 0;
        range_each(phys, [&](int i) { n += s_cand[i].state != ENTRY_BLACKLIST && cand_holds(s_cand[i], phys); });
        cps_probe_looked(ci, ci >= 0 ? s_cand[ci].entry : 0, ci >= 0 ? s_cand[ci].nranges : -1, n);
    }
    return ci;
}

// Everything overlay_loader_dispatch does past the remembered walk.
[[gnu::noinline]] int dispatch_seg(CPUState* cpu, uint32_t addr, uint32_t phys, uint32_t seg)
{
    if (overlay_seg_index(addr) < 0)
        return interpret(phys, MISS_OUTSIDE_WINDOW);
    const bool window = in_window(phys);
    if (window && lazy_miss_cached(addr))
        return interpret(phys, MISS_CACHED);
    bool had_head = false, had_stale = false;
    for (int pass = 0; pass < 2; ++pass) {
        const int head = chain_head(phys, seg);
        bool tried = false;
        if (head < 0) {
            bool probed = false, stale = false;
            const int rc = g_psx_cps_mode ? range_lookup(seg, phys, &probed, &stale) : -1;
            had_stale |= stale;
            // A library entered exactly here goes before one that holds
            // the address but diverged.
            if (pass == 0 && window &&
                (rc < 0 || (s_cand[rc].device_touch && lazy_has_exact_entry(seg, phys)))) {
                tried = true;
                if (try_load_region(seg, phys))
                    continue;
            }
            if (rc >= 0)
                return run_resumed(cpu, rc, addr, phys, probed);
        }
        had_head |= head >= 0;
        for (int i = head; i >= 0; i = s_cand[i].next) {
            Candidate& c = s_cand[i];
            if (c.seg != seg || c.state == ENTRY_BLACKLIST)
                continue;
            if (!validate_marking(c))
                continue;
            fast_remember(addr, i);
            return run_matched(cpu, i, addr, phys);
        }
        if (pass == 1 || !window || tried || !try_load_region(seg, phys))
            break;
    }
    if (window) {
        lazy_miss_record(addr);
        fast_slot(addr).addr = 0;  // a remembered miss goes before the remembered walk
    }
    return interpret(phys, !window                  ? MISS_OUTSIDE_WINDOW
                           : had_head || had_stale ? MISS_STALE_BYTES
                                                   : MISS_NO_UNIT);
}

}  // namespace

void range_index_reset()
{
    s_range_page_head = no_links();
    s_range_page_tail = no_links();
    s_range_link_n = 0;
    s_range_index_overflow = 0;
    for (RangePcCache& e : s_range_pc_cache)
        e = RangePcCache{0, 0, -1};
    std::memset(g_overlay_range_word_bitmap, 0, sizeof g_overlay_range_word_bitmap);
    fast_forget_all();
}

void range_words_mark_span(uint32_t lo, uint32_t len)
{
    if (len && lo < 0x800000u)
        range_words_mark(lo, lo + len - 1 < 0x800000u ? lo + len - 1 : 0x7FFFFFu);
}

void range_words_reset_to_candidates()
{
    std::memset(g_overlay_range_word_bitmap, 0, sizeof g_overlay_range_word_bitmap);
    for (int i = 0; i < s_cand_n; ++i)
        for (int r = 0; r < s_cand[i].nranges; ++r)
            range_words_mark_span(s_cand[i].range_lo[r], s_cand[i].range_len[r]);
}

int overlay_find_by_range(uint32_t seg, uint32_t phys)
{
    bool stale;
    return find_by_range(seg, phys, &stale);
}

uint32_t* exact_entry_bitmap() { return g_overlay_exact_entry_bitmap; }
int cand_count() { return s_cand_n; }
Candidate& cand_at(int ci) { return s_cand[ci]; }
uint64_t diffgate_interp_count() { return s_diffgate_interp; }
uint32_t cand_gen_sum(const Candidate& c) { return gen_sum(c); }

void dispatch_counters(DispatchCounters* o)
{
    o->disp_native = disp_native_count();
    o->disp_interp = s_disp_interp;
    o->gen_fastpath = gen_fastpath_count();
    o->rehashes = s_rehashes;
    o->rehash_miss = s_rehash_miss;
    o->invalidations = s_invalidations;
    o->revalidations = s_revalidations;
    o->stale_blocked = s_stale_blocked;
    o->would_run_native = s_would_run_native;
    o->selfmod = s_selfmod;
    o->native_calls_total = s_native_calls_total;
    o->cand_overflow = s_cand_overflow;
    o->segment_native = s_segment_native;
    o->segment_alias_interp = s_segment_alias_interp;
    o->valid_count = s_valid_count;
    o->range_links = s_range_link_n;
    o->range_overflow = s_range_index_overflow;
    o->last_crc = g_last_crc;
    o->last_write_pc = s_last_write_pc;
    o->last_write_addr = s_last_write_addr;
    o->last_write_size = s_last_write_size;
}

void ready_forget() { fast_forget_all(); }

void cand_blacklist(int ci, const char* why)
{
    Candidate& c = s_cand[ci];
    if (c.state == ENTRY_BLACKLIST)
        return;
    if (c.state == ENTRY_VALID)
        --s_valid_count;
    c.state = ENTRY_BLACKLIST;
    fast_forget_all();
    msg("blacklist %s 0x%08X", why, c.seg | c.addr);
}

OverlayFlushFn flush_enter(int dll)
{
    const OverlayFlushFn outer = s_flush_current;
    if (outer)
        outer();
    s_flush_current = dll_flush(dll);
    g_overlay_flush_pending_cycles = s_flush_current;
    return outer;
}

void flush_escape()
{
    // An escape out of native code: the running library's cycles land now.
    if (s_flush_current) {
        s_flush_current();
        s_flush_current = nullptr;
        g_overlay_flush_pending_cycles = nullptr;
    }
}

void flush_leave(OverlayFlushFn outer)
{
    if (s_flush_current)
        s_flush_current();
    s_flush_current = outer;
    g_overlay_flush_pending_cycles = outer;
}

void cand_reset()
{
    s_cand_n = 0;
    std::memset(s_idx, 0, sizeof s_idx);
    std::memset(g_overlay_exact_entry_bitmap, 0, sizeof g_overlay_exact_entry_bitmap);
    s_active_depth = 0;
    s_native_inprogress = 0;
    s_native_exec = 1;
    s_valid_count = 0;
    std::memset(s_disp_miss, 0, sizeof s_disp_miss);
    s_disp_interp = s_gen_fastpath = s_rehashes = s_rehash_miss = s_invalidations = 0;
    s_revalidations = s_stale_blocked = s_would_run_native = s_selfmod = s_native_calls_total = 0;
    s_diffgate_interp = s_bad_runs = s_nonsite_runs = 0;
    s_segment_native = s_segment_alias_interp = 0;
    range_index_reset();
    s_flush_current = nullptr;
    // Switches read on first use are read again by the next session.
    s_unit_defer_off = s_unit_irq_defer = -1;
    std::memset(s_fast, 0, sizeof s_fast);
    s_fast_epoch = 1;
    s_ready = ReadyCall{};
    ready_gen_bump();
    shadow_reset();
    diag_reset();
}

void reindex_candidates()
{
    for (int i = 0; i < s_cand_n; ++i)
        g_overlay_exact_entry_bitmap[s_cand[i].addr >> 7] |= 1u << ((s_cand[i].addr >> 2) & 31);
}

void cand_overflow_add(uint64_t n) { s_cand_overflow += n; }

int cand_register(uint32_t phys, OverlayFn fn, const ManFn* m, int dll, int tier)
{
    if (s_cand_n >= kCandCap) {
        ++s_cand_overflow;
        return 0;
    }
    if (!fn || !man_structurally_valid(m) || phys >= 0x800000u)
        return 0;
    const int slot = idx_insert(phys);
    if (slot < 0)
        return 0;
    const int ci = s_cand_n;
    Candidate& c = s_cand[ci];
    std::memset(&c, 0, sizeof c);
    c.addr = phys;
    c.seg = m->entry & 0xE0000000u;
    c.fn = fn;
    c.dll = dll;
    c.tier = (uint8_t)tier;
    c.nranges = m->n;
    for (int i = 0; i < m->n; ++i) {
        c.range_lo[i] = m->lo[i] & 0x1FFFFFFFu;
        c.range_len[i] = m->len[i];
        overlay_watch_set_range(c.range_lo[i], c.range_len[i]);
    }
    c.crc_code = m->crc;
    c.entry = c.seg | c.addr;
    c.flush = dll_flush(dll);
    s_cand_run[ci] = CandRun{fn, c.flush, c.entry | (uint64_t)c.crc_code << 32, 0};
    c.state = ENTRY_INVALID;
    c.val_gen = gen_sum(c) + 1;  // force the first computation
    bool fresh;
    c.state = validate(c, &fresh) ? ENTRY_VALID : ENTRY_INVALID;
    // Chains are ordered by tier, highest first; newest first among equals.
    int* link = &s_idx[slot].head;
    while (*link >= 0 && s_cand[*link].tier > c.tier)
        link = &s_cand[*link].next;
    c.next = *link;
    *link = ci;
    ++s_cand_n;
    fast_forget_all();  // the new one may come first in its chain
    g_overlay_exact_entry_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
    range_index_add_candidate(ci);
    // Every remembered range answer is asked again (the new one may win).
    if (++s_range_candidate_generation == 0)
        s_range_candidate_generation = 1;
    if (c.state == ENTRY_VALID)
        ++s_valid_count;
    g_any = 1;
    g_overlay_loader_any = 1;
    return 1;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

int overlay_loader_is_candidate(uint32_t phys)
{
    return g_active && phys < 0x800000u && ((g_overlay_exact_entry_bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1u);
}

int overlay_loader_dispatch(CPUState* cpu, uint32_t addr)
{
    g_dispatch_seen = 1;
    if (!g_active || session_sealed())
        return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu, seg = addr & 0xE0000000u;
    const bool kseg0 = seg == 0x80000000u;
    int r;
    if (entry_hooked(addr)) {
        r = interpret(phys, overlay_seg_index(addr) < 0 ? MISS_OUTSIDE_WINDOW : MISS_MOD_ENTRY_HOOK);
    } else {
        // No watched page written since this entry's walk: the walk would
        // find the same candidate, valid by its generation sum.
        const int ci = fast_find(addr);
        if (ci >= 0)
            ++s_gen_fastpath;
        r = ci >= 0 ? run_matched(cpu, ci, addr, phys) : dispatch_seg(cpu, addr, phys, seg);
    }
    if (!kseg0)
        ++(r ? s_segment_native : s_segment_alias_interp);
    return r;
}

int overlay_loader_native_ready(uint32_t addr)
{
    // Calls to other segments take the dispatch, which counts them.
    if (!g_active || !s_native_exec || s_native_block_n || g_in_shadow || session_sealed() ||
        (addr & 0xE0000000u) != 0x80000000u || entry_hooked(addr))
        return 0;
    const int ci = fast_find(addr);
    if (ci < 0 || s_cand[ci].device_touch || shadow_wanted(ci, addr & 0x1FFFFFFFu))
        return 0;
    s_ready = ReadyCall{addr, ci, g_overlay_watch_writes, s_fast_epoch};
    s_ready_ci_last = ci;
    return 1;
}

int overlay_loader_ready_site(uint32_t addr)
{
    if (!overlay_loader_native_ready(addr))
        return 0;
    s_ready.addr = 1;  // the site keeps the answer instead
    return s_ready_ci_last + 1;
}

int overlay_loader_call_site(CPUState* cpu, uint32_t addr, int site)
{
    // What overlay_loader_call_ready's ready call asks: all of it moves the
    // generation the site's answer was checked against, but the session gate.
    if (session_sealed())
        return overlay_loader_wants(addr & 0x1FFFFFFFu) && overlay_loader_call_native(cpu, addr);
    if (entry_hooked(addr))
        return 0;
    const int ci = site - 1;
    g_dispatch_seen = 1;
    ++s_gen_fastpath;
    return as_unit_call([=] {
        return g_ls_func_idle ? run_native_inline(cpu, ci, addr & 0x1FFFFFFFu) : run_windowed(cpu, ci, addr);
    });
}

int overlay_loader_run_site(CPUState* cpu, uint32_t addr, int site)
{
    // overlay_loader_call_site's common case, the register log off too (the
    // idle flag is 0 or 1, so the three tests are one).
    const uint32_t sealed = g_session_gate.load(std::memory_order_acquire) & 1u;
    if ((sealed | (uint32_t)(g_ls_func_idle ^ 1) | (uint32_t)g_fp_on | g_psx_mod_function_entry_hooks) != 0)
        return -1;
    g_dispatch_seen = 1;
    return run_site_native(cpu, addr, site);
}

int overlay_loader_call_native(CPUState* cpu, uint32_t addr)
{
    if (!g_active || !s_native_exec || overlay_seg_index(addr) < 0)
        return 0;
    // Only an entry that has native code in this segment, or may load it.
    const uint32_t phys = addr & 0x1FFFFFFFu, seg = addr & 0xE0000000u;
    if (chain_head(phys, seg) < 0 && !lazy_has_exact_entry(seg, phys))
        return 0;
    return as_unit_call([=] { return overlay_loader_dispatch(cpu, addr); });
}

int overlay_loader_call_ready(CPUState* cpu, uint32_t addr)
{
    // Just found ready, and nothing it rests on moved since: what
    // run_matched would ask again (the walk, the diff wish, the native
    // switch, the block list) answers as it did then.
    const ReadyCall rc = s_ready;
    s_ready.addr = 1;  // one call per probe
    if (entry_hooked(addr))
        return 0;
    const bool ready = rc.addr == addr && rc.writes == g_overlay_watch_writes && rc.epoch == s_fast_epoch &&
                       g_active && s_native_exec && !s_native_block_n && !g_in_shadow && !session_sealed() &&
                       s_cand[rc.ci].state == ENTRY_VALID && !s_cand[rc.ci].device_touch;
    // Else a remembered walk's entry: it had a segment and passed the
    // dispatch's entry tests (fixed per address) when it was found.
    const int ci = ready ? rc.ci : g_active && s_native_exec && !session_sealed() ? fast_find(addr) : -1;
    if (ci < 0)
        return overlay_loader_wants(addr & 0x1FFFFFFFu) && overlay_loader_call_native(cpu, addr);
    g_dispatch_seen = 1;
    ++s_gen_fastpath;
    return as_unit_call(
        [=] { return ready ? run_windowed(cpu, ci, addr) : run_matched(cpu, ci, addr, addr & 0x1FFFFFFFu); });
}

void overlay_loader_set_native_exec(int on)
{
    s_native_exec = on ? 1 : 0;
    ready_gen_bump();
}
int overlay_loader_get_native_exec(void) { return s_native_exec; }

uint32_t overlay_loader_native_block_add(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    for (int i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == p)
            return (uint32_t)s_native_block_n;
    if (s_native_block_n >= 64)
        return 0xFFFFFFFFu;
    s_native_block[s_native_block_n++] = p;
    ready_gen_bump();
    return (uint32_t)s_native_block_n;
}

int overlay_loader_native_block_list(uint32_t* out, int cap, uint64_t* hits)
{
    const int n = s_native_block_n < cap ? s_native_block_n : cap;
    for (int i = 0; i < n; ++i)
        out[i] = s_native_block[i];
    if (hits)
        *hits = s_native_block_hits;
    return s_native_block_n;
}

void overlay_loader_native_block_clear(void)
{
    s_native_block_n = 0;
    s_native_block_hits = 0;
    ready_gen_bump();
}

uint32_t overlay_loader_native_inprogress(void) { return s_native_inprogress; }
uint32_t overlay_loader_get_inprogress(void) { return s_native_inprogress; }

void overlay_loader_native_nesting(int* depth, uint32_t* inprogress)
{
    if (depth)
        *depth = s_active_depth;
    if (inprogress)
        *inprogress = s_native_inprogress;
}

void overlay_loader_set_native_nesting(int depth, uint32_t inprogress)
{
    // Any depth the stack could have reached: past 64 it only counts, and
    // the entries below stay as they are.
    if (depth >= 0)
        s_active_depth = depth;
    s_native_inprogress = inprogress;
}

namespace {

// Whether an interrupt check from native code goes on to the delivery.
bool ci_wanted(const CPUState* cpu)
{
    if (g_call_unit_depth > 0 && unit_irq_defer()) {
        ci_count(CI_UNIT);
        return false;
    }
    if (irq_check_suppressed()) {
        ci_count(CI_SUPP);
        return false;
    }
    if (!(i_stat & i_mask)) {
        ci_count(CI_NONE);
        return false;
    }
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if (!(sr & 1u) || !(sr & 0x400u)) {
        ci_count(CI_SR);
        return false;
    }
    ci_count(CI_ENTER);
    return true;
}

// The drive's interrupt kept out of a check while it is held back inside
// native code; back in the status once the check is over.
bool cdrom_hold_begin()
{
    const bool hold = g_irq_defer_cdrom && (i_stat & 4u);
    if (hold)
        i_stat &= ~4u;
    return hold;
}
void cdrom_hold_end(bool hold)
{
    if (hold)
        i_stat |= 4u;
}

// A check whose resume pc is the call's return or inside the running
// function is the function's own: not a sign of an idle loop.
bool resume_in_running(const CPUState* cpu, uint32_t pc)
{
    if (pc == cpu->gpr[31])
        return true;
    if (s_active_depth <= 0 || s_active_depth > 64)
        return false;
    const Candidate& c = s_cand[s_active_stack[s_active_depth - 1]];
    return (pc & 0xE0000000u) == c.seg && cand_holds(c, pc & 0x1FFFFFFFu);
}

}  // namespace

void overlay_ci_wrapper(CPUState* cpu)
{
    if (!ci_wanted(cpu))
        return;
    const bool hold = cdrom_hold_begin();
    psx_check_interrupts(cpu);
    cdrom_hold_end(hold);
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc)
{
    if (!ci_wanted(cpu))
        return;
    const int quiet = resume_in_running(cpu, resume_pc) ? 1 : 0;
    g_idle_note_suppress += quiet;
    const bool hold = cdrom_hold_begin();
    psx_check_interrupts_at(cpu, resume_pc);
    cdrom_hold_end(hold);
    g_idle_note_suppress -= quiet;
}

void psx_native_bad_entry(CPUState*, uint32_t owner, uint32_t pc)
{
    g_native_bad_entry = 1;
    s_bad_owner = owner;
    s_bad_pc = pc;
    ++s_bad_count;
}

void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count)
{
    if (owner)
        *owner = s_bad_owner;
    if (pc)
        *pc = s_bad_pc;
    if (count)
        *count = s_bad_count;
}

void overlay_loader_active_write_check(uint32_t phys, uint32_t size)
{
    const int n = s_active_depth < 64 ? s_active_depth : 64;
    for (int k = 0; k < n; ++k) {
        Candidate& c = s_cand[s_active_stack[k]];
        if (c.state == ENTRY_BLACKLIST)
            continue;
        for (int r = 0; r < c.nranges; ++r) {
            if (phys < c.range_lo[r] + c.range_len[r] && c.range_lo[r] < phys + size) {
                if (c.state == ENTRY_VALID)
                    --s_valid_count;
                c.state = ENTRY_BLACKLIST;
                fast_forget_all();
                ++s_selfmod;
                s_last_write_pc = g_debug_last_store_pc;
                s_last_write_addr = phys;
                s_last_write_size = size;
                msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.seg | c.addr, phys);
                break;
            }
        }
    }
}

void overlay_loader_resync_validation_after_restore(void)
{
    for (int i = 0; i < s_cand_n; ++i)
        s_cand[i].val_gen -= 0x80000000u;
    fast_forget_all();
}

void overlay_loader_stats(OverlayLoaderStats* o)
{
    if (!o)
        return;
    std::memset(o, 0, sizeof *o);
    o->native = disp_native_count();
    o->interp = s_disp_interp;
    o->gen_fastpath = gen_fastpath_count();
    o->rehashes = s_rehashes;
    o->rehash_miss = s_rehash_miss;
    o->invalidations = s_invalidations;
    o->revalidations = s_revalidations;
    o->stale_blocked = s_stale_blocked;
    o->would_run_native = s_would_run_native;
    o->selfmod = s_selfmod;
    o->lazy_loads = g_lazy_loads;
    o->lazy_load_failures = g_lazy_load_failures;
    std::memcpy(o->miss, s_disp_miss, sizeof o->miss);
    o->candidates = s_cand_n;
    o->valid = s_valid_count;
    o->libraries = overlay_loader_library_count();
    o->cache_entries = overlay_loader_cache_count();
    o->capacity_suppressed = cache_index_suppressed_count();
}

}  // extern "C"
