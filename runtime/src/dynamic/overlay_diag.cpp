// The overlay loader's diagnostics: the dispatch counters in the shapes the
// debug server asks for, the candidates and the recent native calls as
// JSON, the interrupt-check switches inside native code, the register log
// around overlay calls, the hot-entry sample and the resume-path probe.
// Lists stop a fixed margin before the end of the caller's buffer so the
// text always closes. The register log is allocated on its first entry:
// most sessions never log.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "host/host_json_cut.h"
#include "host/host_new_file.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "machine/psx_shadow_flags.h"
#include "overlay_diag.h"
#include "overlay_internal.h"
#include "overlay_loader.h"

namespace {

constexpr int kRingCap = ovl::kNRingCap;
// Must stay a power of two: the log turns a sequence number into a slot with & (kFpCap - 1).
constexpr int kFpCap = 65536;
using ovl::NRingEnt;

// One logged call. Both register arrays use the layout of overlay_regs_snap: 0 to 31 the general
// registers, 32 hi, 33 lo. An entry takes 304 bytes, so the full log is 65536 * 304 = 19922944
// bytes, which is why it is allocated only on first use.
struct FpEnt {
    uint64_t seq, cycle;
    uint32_t addr, in_crc, out_crc;
    int native;
    uint32_t in_regs[34], out_regs[34];
};

struct NativeHot {
    uint32_t pc;
    uint64_t calls;
};
// Direct-mapped by a hash of the entry address, with no probing: hot_note lets a colliding entry
// take the slot over.
NativeHot s_native_hot[256];

int s_suppress_irq, s_irq_ratelimit;
uint64_t s_irq_callcount, s_irq_suppressed;
// At most one check a budget of guest cycles (0: no budget); all ones: no
// check allowed under it yet.
uint64_t s_irq_budget_cycles, s_irq_last_check_cycle = ~0ull;
int s_irq_suppress_cdrom_only;
// Interrupt-check outcomes, indexed by the number given to ci_count and read out in the parameter
// order of overlay_loader_get_ci_skip_diag.
uint64_t s_ci[6];

uint32_t s_cps_probe_pc, s_cps_probe_found;
uint64_t s_cps_probe_count;
// -2 means no lookup since the probe was armed, while -1 is a lookup that found no candidate.
int s_cps_probe_ci = -2, s_cps_probe_nrange = -1, s_cps_probe_matched = -1, s_cps_probe_outcome = -1,
    s_cps_probe_ncand_inrange;

FpEnt* s_fp;
// The number of entries logged since the last reset and also the next entry's sequence number; the
// slot is derived from it.
uint64_t s_fp_seq;

// Appends formatted text while it fits; a cut stays cut.
struct Out {
    char* buf;
    size_t cap, len;
    bool put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len >= cap)
            return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted without the terminator, so n equal to the space
        // left is already a cut. The terminator is put back at the old len and len stays, which
        // drops the partial piece whole.
        if (n < 0 || (size_t)n >= cap - len) {
            buf[len] = 0;
            return false;
        }
        len += (size_t)n;
        return true;
    }
    bool room(size_t margin) const { return len + margin < cap; }
};

// The dispatch's counters as one record.
ovl::DispatchCounters counters()
{
    ovl::DispatchCounters d;
    ovl::dispatch_counters(&d);
    return d;
}

// Starts at r[1] and covers 33 words, through hi and lo. Register 0 is left out, so its stored
// value cannot make two snapshots differ.
uint32_t regs_crc(const uint32_t* r) { return overlay_crc32(0, (const uint8_t*)(r + 1), 33 * 4); }

// The crash report sits below this layer and cannot name the loader.
[[maybe_unused]] const bool s_misses_registered =
    (psx_crash_set_loader_misses(overlay_loader_get_miss_reasons), true);

// Read from a fatal signal's handler: every source below copies counters
// only (no lock, no allocation; no text is asked of the status).
void crash_overlay_loader(PsxCrashOverlayLoader* out)
{
    out->inprogress = overlay_loader_get_inprogress();
    out->load_frozen = overlay_loader_load_frozen();
    out->resimulating = ovl::publish_resimulating();
    overlay_loader_get_status(&out->active, &out->valid_count, &out->regions_checked, nullptr, 0, nullptr, 0,
                              nullptr, 0, nullptr, &out->last_crc, &out->last_file_found);
    out->registered = overlay_loader_registered_count();
    overlay_loader_get_counters(&out->loads, &out->invalidations, nullptr, &out->disp_native, &out->disp_interp,
                                &out->stale_blocked, nullptr, nullptr, nullptr, nullptr, &out->revalidations);
}

[[maybe_unused]] const bool s_overlay_registered = (psx_crash_set_overlay_loader(crash_overlay_loader), true);

// Shared body of the two candidate dumps. Each listed candidate's ranges are hashed again from
// RAM, so the cost grows with the code size listed; nothing in the candidate is changed by
// looking.
size_t candidates(bool at, uint32_t want, char* out, size_t cap)
{
    // The shortest complete text, "[]" and its terminator, takes three bytes.
    if (!out || cap < 3) {
        if (out && cap)
            out[0] = 0;
        return 0;
    }
    // One byte is kept back for the closing bracket: an object may be longer
    // than the margin and fit up to the last byte.
    Out o{out, cap - 1, 0};
    o.put("[");
    bool first = true;
    // Only an early stop, not a bound on an object's length; the result of put below decides
    // whether the object really fitted.
    const size_t margin = at ? 180 : 160;
    for (int i = 0; i < ovl::cand_count(); ++i) {
        ovl::Candidate& c = ovl::cand_at(i);
        if (at && c.addr != want)
            continue;
        if (!o.room(margin))
            break;
        uint32_t live = 0;
        const int got = overlay_ranges_crc(c.range_lo, c.range_len, c.nranges, &live);
        if (!got)
            live = 0;
        // Compares the CRC alone. The dispatch's validate also wants ranges_delay_slots_hashed to
        // hold and updates the state only when it is asked, so match 1 beside a state that is not
        // valid is possible. Equal val_gen and gen mean the watched pages' generation sum is the
        // one last validated against.
        const int match = got && live == c.crc_code;
        const uint32_t gen = ovl::cand_gen_sum(c);
        // An object that does not fit ends the list: one after it may be
        // shorter, but the dump must stay the table's first entries.
        bool put;
        if (at)
            put = o.put("%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,"
                        "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,"
                        "\"diff_passes\":%u,\"device_touch\":%d}",
                        first ? "" : ",", i, c.addr, c.seg, c.state, c.nranges, c.crc_code, live, match, c.val_gen, gen,
                        c.dll, c.diff_passes, c.device_touch);
        else
            put = o.put("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                        "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                        first ? "" : ",", c.addr, c.state, c.nranges, c.crc_code, live, match, c.val_gen, gen, c.dll,
                        c.diff_passes);
        if (!put)
            break;
        first = false;
    }
    // Gives back the reserved byte. With cap 100 the objects end at length 98 at most, the bracket
    // goes to index 98 and the terminator to index 99.
    o.cap = cap;
    o.put("]");
    return o.len;
}

}  // namespace

namespace ovl {

NRingEnt g_nring[kNRingCap];
// -1 means the environment has not been read yet. overlay_loader_run_site takes its short path
// only when this is 0, so calls go the longer way until overlay_fp_enabled has settled the value.
int g_fp_on = -1;
// Starts at 1, so the number of calls noted is this value less one.
uint64_t g_nring_seq = 1;

int g_irq_defer_cdrom, g_irq_post_pump;

// Only asks; it does not record a check, so post_pump can use it without consuming the budget.
// With a budget of 1000 and the last check at cycle 5000, cycle 5999 is blocked and 6000 is not.
bool irq_budget_blocks_now()
{
    return s_irq_budget_cycles && s_irq_last_check_cycle != ~0ull &&
           psx_get_cycle_count() - s_irq_last_check_cycle < s_irq_budget_cycles;
}

// The tests run in order and each is skipped once an earlier one suppressed the check. The call
// counter therefore moves only outside a shadow run with the switch on, and the budget is charged
// only for checks that nothing else held back.
int irq_check_suppressed()
{
    bool supp = g_in_shadow != 0;
    if (!supp && s_suppress_irq) {
        ++s_irq_callcount;
        // With a limit of 4, calls 1, 2 and 3 are suppressed and call 4 passes; a limit of 0 lets
        // none through. The <= 0 test comes first and also keeps the remainder from dividing by
        // zero.
        supp = s_irq_ratelimit <= 0 || s_irq_callcount % (uint64_t)s_irq_ratelimit != 0;
    }
    // The drive's interrupt alone can wait for the code around the call.
    if (!supp && s_irq_suppress_cdrom_only && (i_stat & i_mask) == 4u)
        supp = true;
    // Last on purpose: a check that passes here stamps the time, and stamping one that is then
    // suppressed would use up the budget for nothing.
    if (!supp && s_irq_budget_cycles) {
        if (irq_budget_blocks_now())
            supp = true;
        else
            s_irq_last_check_cycle = psx_get_cycle_count();
    }
    if (supp)
        ++s_irq_suppressed;
    return supp ? 1 : 0;
}

void irq_set_budget(uint64_t cycles)
{
    s_irq_budget_cycles = cycles;
    // Drops the old stamp, so the first check under the new budget passes whatever the cycle count
    // is.
    s_irq_last_check_cycle = ~0ull;
}

void irq_set_cdrom_only(int on) { s_irq_suppress_cdrom_only = on ? 1 : 0; }

void irq_set_suppress(int mode, int ratelimit)
{
    s_suppress_irq = mode ? 1 : 0;
    s_irq_ratelimit = ratelimit > 0 ? ratelimit : 0;
    // Restarts the rate limit's phase: with a limit of N, the Nth counted check from here is the
    // first to pass.
    s_irq_callcount = 0;
    s_irq_suppressed = 0;
}

int g_hot_on;

void hot_sample_enable(int on)
{
    g_hot_on = on ? 1 : 0;
    // Clears the table when switching off as well, so a later sample does not start with old
    // entries.
    std::memset(s_native_hot, 0, sizeof s_native_hot);
}

void hot_note(uint32_t pc)
{
    // The low eight bits of the product depend only on the low eight bits of pc / 4, so entries a
    // multiple of 1024 bytes apart share a slot: 0x80010000 and 0x80010400 do. The newcomer
    // restarts the count at 1, so when such entries alternate the counts stay low.
    NativeHot& h = s_native_hot[((pc / 4) * 0x9E3779B1u) & 0xFFu];
    if (h.pc != pc) {
        h.pc = pc;
        h.calls = 0;
    }
    ++h.calls;
}

// Leaves the budget itself in place; only the next check is let through without a cycle
// comparison.
void irq_forget_last_check() { s_irq_last_check_cycle = ~0ull; }

void irq_counts_get(uint64_t* calls, uint64_t* suppressed)
{
    *calls = s_irq_callcount;
    *suppressed = s_irq_suppressed;
}

void irq_counts_set(uint64_t calls, uint64_t suppressed)
{
    // The call count carries the rate limit's phase, so putting it back makes the following checks
    // pass or wait as they would have from the point where it was read.
    s_irq_callcount = calls;
    s_irq_suppressed = suppressed;
}

void ci_count(int outcome)
{
    if (outcome >= 0 && outcome < 6)
        ++s_ci[outcome];
}

// The armed address has its segment bits cleared, so phys must too. 0 means unarmed, which leaves
// physical address 0 unwatchable.
int cps_probe_watching(uint32_t phys) { return s_cps_probe_pc != 0 && phys == s_cps_probe_pc; }

// Called by range_lookup for each lookup of the watched address. One dispatch can count twice, as
// it looks again after loading a region. Matched and outcome are cleared so that an earlier run's
// result is not read as this one's; with no candidate the outcome is final here, otherwise
// cps_probe_ended supplies it.
void cps_probe_looked(int ci, uint32_t found, int nranges, int ncand)
{
    ++s_cps_probe_count;
    s_cps_probe_ci = ci;
    s_cps_probe_found = found;
    s_cps_probe_nrange = nranges;
    s_cps_probe_ncand_inrange = ncand;
    s_cps_probe_matched = -1;
    s_cps_probe_outcome = ci < 0 ? CPS_NONE : -1;
}

void cps_probe_ended(int matched, int outcome)
{
    s_cps_probe_matched = matched;
    s_cps_probe_outcome = outcome;
}

// Part of cand_reset. The probe, the register log's switch and its buffer keep their state.
void diag_reset()
{
    std::memset(g_nring, 0, sizeof g_nring);
    g_nring_seq = 1;
    s_irq_callcount = s_irq_suppressed = 0;
    // The interrupt-check switches as a process starts.
    s_suppress_irq = s_irq_ratelimit = s_irq_suppress_cdrom_only = 0;
    g_irq_defer_cdrom = g_irq_post_pump = 0;
    irq_set_budget(0);
    hot_sample_enable(0);
    std::memset(s_ci, 0, sizeof s_ci);
    // Enough to empty the log without touching the buffer: the writer derives the count and the
    // first entry from this number alone.
    s_fp_seq = 0;
}

}  // namespace ovl

extern "C" {

void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 int* regions, uint32_t* revalidations)
{
    const ovl::DispatchCounters d = counters();
    // Serves both loads and regions, which are the same number here.
    const int libs = overlay_loader_library_count();
    if (loads)
        *loads = (uint32_t)libs;
    if (invalidations)
        *invalidations = (uint32_t)d.invalidations;
    // Exports of loaded libraries that no manifest function names.
    if (unregistered)
        *unregistered = ovl::no_manifest_count();
    if (disp_native)
        *disp_native = d.disp_native;
    if (disp_interp)
        *disp_interp = d.disp_interp;
    if (stale_blocked)
        *stale_blocked = d.stale_blocked;
    if (last_write_pc)
        *last_write_pc = d.last_write_pc;
    if (last_write_addr)
        *last_write_addr = d.last_write_addr;
    if (last_write_size)
        *last_write_size = d.last_write_size;
    if (regions)
        *regions = libs;
    if (revalidations)
        *revalidations = (uint32_t)d.revalidations;
}

// Several outputs carry something other than their name suggests: r0_writes is the
// self-modification count, r0_fn_lo the number of candidates, r0_fn_hi the number of libraries,
// and r0_crc_live and last_reval_crc are both the last CRC computed.
void overlay_loader_get_reload_debug(int* r0_valid, uint32_t* r0_writes, uint32_t* r0_fn_lo, uint32_t* r0_fn_hi,
                                     uint32_t* r0_crc_live, uint32_t* reval_attempts, uint32_t* reval_crc_miss,
                                     uint32_t* last_reval_crc)
{
    const ovl::DispatchCounters d = counters();
    if (r0_valid)
        *r0_valid = d.valid_count;
    if (r0_writes)
        *r0_writes = (uint32_t)d.selfmod;
    if (r0_fn_lo)
        *r0_fn_lo = (uint32_t)ovl::cand_count();
    if (r0_fn_hi)
        *r0_fn_hi = (uint32_t)overlay_loader_library_count();
    if (r0_crc_live)
        *r0_crc_live = d.last_crc;
    if (reval_attempts)
        *reval_attempts = (uint32_t)d.rehashes;
    if (reval_crc_miss)
        *reval_crc_miss = (uint32_t)d.rehash_miss;
    if (last_reval_crc)
        *last_reval_crc = d.last_crc;
}

void overlay_loader_get_miss_reasons(uint64_t above_kernel[10], uint64_t kernel[10])
{
    // Read from a fatal signal's handler too: the stats only copy counters.
    OverlayLoaderStats s;
    overlay_loader_stats(&s);
    // The copies below take their size from the row, so a longer row would write past the caller's
    // ten counters.
    static_assert(sizeof s.miss[0] == 80, "a row is ten counters");
    if (above_kernel)
        std::memcpy(above_kernel, s.miss[0], sizeof s.miss[0]);
    if (kernel)
        std::memcpy(kernel, s.miss[1], sizeof s.miss[1]);
}

// The candidates valid now, not all that were registered: the number falls when changed bytes
// invalidate one and rises again on revalidation.
int overlay_loader_registered_count(void) { return counters().valid_count; }

uint64_t overlay_loader_gen_fastpath(void) { return counters().gen_fastpath; }

uint64_t overlay_loader_candidate_overflow(void) { return counters().cand_overflow; }

int overlay_loader_range_link_count(void) { return counters().range_links; }

int overlay_loader_range_index_overflow(void) { return counters().range_overflow; }

uint64_t overlay_loader_pair_aliases(void) { return ovl::pair_alias_count(); }

// A candidate serves only its own segment: a kuseg or kseg1 address runs
// natively only by a library built for that segment, else it is interpreted.
uint64_t overlay_loader_segment_alias_interp(void) { return counters().segment_alias_interp; }

uint64_t overlay_loader_segment_native(void) { return counters().segment_native; }

uint64_t overlay_loader_native_block_hits(void)
{
    uint64_t hits = 0;
    // A capacity of 0 copies no addresses, so the null list is not written to.
    overlay_loader_native_block_list(nullptr, 0, &hits);
    return hits;
}

uint32_t psx_overlay_resident_crc_at(uint32_t, int* valid)
{
    if (valid)
        *valid = 0;
    return counters().last_crc;
}

// Compares the top three bits, so 0x80000000 to 0x9FFFFFFF gives 1, while the same memory seen
// through 0x00000000 or 0xA0000000 gives 0.
int psx_overlay_code_segment_pc(uint32_t pc) { return (pc & 0xE0000000u) == 0x80000000u ? 1 : 0; }

void overlay_loader_set_irq_suppress(int mode, int ratelimit) { ovl::irq_set_suppress(mode, ratelimit); }

void overlay_loader_get_irq_suppress(int* mode, int* ratelimit, uint64_t* suppressed)
{
    if (mode)
        *mode = s_suppress_irq;
    if (ratelimit)
        *ratelimit = s_irq_ratelimit;
    if (suppressed)
        *suppressed = s_irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter)
{
    // Position i receives s_ci[i], so this order has to follow the outcome numbers passed to
    // ci_count.
    uint64_t* outs[6] = {unit, supp, none, sr, deliv, enter};
    for (int i = 0; i < 6; ++i)
        if (outs[i])
            *outs[i] = s_ci[i];
}

int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

// Reading is destructive: the counts restart even when both pointers are null. On equal counts the
// lower slot wins.
void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* calls)
{
    int best = -1;
    if (ovl::g_hot_on)
        for (int i = 0; i < 256; ++i)
            if (s_native_hot[i].calls && (best < 0 || s_native_hot[i].calls > s_native_hot[best].calls))
                best = i;
    if (pc)
        *pc = best >= 0 ? s_native_hot[best].pc : 0;
    if (calls)
        *calls = best >= 0 ? s_native_hot[best].calls : 0;
    // The addresses stay: a slot with no calls is ignored above, and hot_note goes on counting
    // from 0 if the same entry returns.
    for (NativeHot& h : s_native_hot)
        h.calls = 0;
}

// Arming discards the previous probe's results; a pc whose lower 29 bits are 0 disarms it.
void overlay_loader_cps_probe_set(uint32_t pc)
{
    s_cps_probe_pc = pc & 0x1FFFFFFFu;
    s_cps_probe_count = 0;
    s_cps_probe_found = 0;
    s_cps_probe_ci = -2;
    s_cps_probe_nrange = -1;
    s_cps_probe_matched = -1;
    s_cps_probe_outcome = -1;
    s_cps_probe_ncand_inrange = 0;
}

void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* found, int* ci, int* nrange, int* matched,
                                  int* outcome, int* ncand)
{
    if (pc)
        *pc = s_cps_probe_pc;
    if (count)
        *count = s_cps_probe_count;
    if (found)
        *found = s_cps_probe_found;
    if (ci)
        *ci = s_cps_probe_ci;
    if (nrange)
        *nrange = s_cps_probe_nrange;
    if (matched)
        *matched = s_cps_probe_matched;
    if (outcome)
        *outcome = s_cps_probe_outcome;
    if (ncand)
        *ncand = s_cps_probe_ncand_inrange;
}

size_t overlay_loader_dump_candidates(char* out, size_t cap) { return candidates(false, 0, out, cap); }

size_t overlay_loader_dump_candidates_at(uint32_t addr, char* out, size_t cap)
{
    // Candidates are stored by physical address, so the kuseg, kseg0 and kseg1 forms of an address
    // list the same ones; the "seg" field tells them apart.
    return candidates(true, addr & 0x1FFFFFFFu, out, cap);
}

size_t overlay_loader_dump_native_ring(char* out, size_t cap)
{
    // Too small for the counters: only say the dump is cut, if even that fits.
    if (!out || cap < 160)
        return out ? host_json_close_cut(out, cap, 0) : 0;
    const ovl::DispatchCounters d = counters();
    Out o{out, cap, 0};
    o.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
          overlay_loader_get_native_exec(), (unsigned long long)d.native_calls_total,
          (unsigned long long)d.would_run_native, overlay_loader_native_inprogress());
    // All calls noted since the reset, including those the ring has since overwritten.
    const uint64_t written = ovl::g_nring_seq - 1;
    int k = 0;
    // Ends at the ring's size, at the calls noted or when room runs out. Only the last is reported
    // as truncated; entries lost to overwriting are not.
    for (; k < kRingCap && (uint64_t)k < written && o.room(140); ++k) {
        // Walks back from the newest entry. Adding kRingCap keeps the index from going below zero:
        // at position 2, k of 0, 1 and 2 give slots 1, 0 and kRingCap - 1.
        const NRingEnt& e = ovl::g_nring[(ovl::nring_pos() - 1 - k + kRingCap) % kRingCap];
        // Sequence numbers count down from the total, so the newest call carries the value of
        // written. The returned flag is set by run_native_inline when the call comes back.
        o.put("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", k ? "," : "",
              e.addr, e.crc, e.frame, (unsigned long long)(written - (uint64_t)k), e.returned);
    }
    // The 140 bytes kept free hold the longer closing.
    o.put(k < kRingCap && (uint64_t)k < written ? "],\"truncated\":true}" : "]}");
    return o.len;
}

int overlay_fp_enabled(void)
{
    // The environment is read once; later changes to the variable have no effect.
    if (ovl::g_fp_on < 0) {
        const char* e = std::getenv("PSX_OVERLAY_FP_LOG");
        ovl::g_fp_on = e && *e && *e != '0' ? 1 : 0;
    }
    return ovl::g_fp_on;
}

void overlay_fp_set_enabled_for_tests(int on) { ovl::g_fp_on = on ? 1 : 0; }

// out must have room for 34 words.
void overlay_regs_snap(uint32_t* out, const CPUState* cpu)
{
    std::memcpy(out, cpu->gpr, 32 * sizeof(uint32_t));
    out[32] = cpu->hi;
    out[33] = cpu->lo;
}

uint32_t overlay_regs_crc(const CPUState* cpu)
{
    uint32_t r[34];
    overlay_regs_snap(r, cpu);
    return regs_crc(r);
}

// Called after the run: in_regs is a snapshot of 34 words taken before it, and cpu holds the state
// it left.
void overlay_fp_log(uint32_t addr, const uint32_t* in_regs, const CPUState* cpu, int native)
{
    if (!overlay_fp_enabled())
        return;
    // A failed allocation drops this entry only; the next call tries again.
    if (!s_fp && !(s_fp = (FpEnt*)std::calloc(kFpCap, sizeof(FpEnt))))
        return;
    // Once 65536 entries are stored, each new one replaces the oldest: entry 65536 goes to slot 0.
    FpEnt& e = s_fp[s_fp_seq & (kFpCap - 1)];
    e.seq = s_fp_seq++;
    e.cycle = psx_get_cycle_count();
    e.addr = addr & 0x1FFFFFFFu;
    std::memcpy(e.in_regs, in_regs, sizeof e.in_regs);
    overlay_regs_snap(e.out_regs, cpu);
    e.in_crc = regs_crc(e.in_regs);
    e.out_crc = regs_crc(e.out_regs);
    e.native = native ? 1 : 0;
}

int overlay_loader_write_fp_file(const char* path)
{
    if (!path || !*path)
        return -1;
    // A new file: whatever stood at the name (a link, a FIFO that would
    // block the frame) is replaced, not written through.
    FILE* f = host_temp_create(path, 0);
    if (!f)
        return -1;
    const uint64_t n = s_fp ? (s_fp_seq < (uint64_t)kFpCap ? s_fp_seq : (uint64_t)kFpCap) : 0;
    // After 70000 calls n is 65536 and first is 4464, the oldest entry still held. With nothing
    // logged the loop does not run and the file is an empty array.
    const uint64_t first = s_fp_seq - n;
    std::fputs("[", f);
    for (uint64_t s = first; s < s_fp_seq; ++s) {
        const FpEnt& e = s_fp[s & (kFpCap - 1)];
        std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d",
                     s == first ? "" : ",\n", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.addr, e.in_crc,
                     e.out_crc, e.native);
        for (int side = 0; side < 2; ++side) {
            const uint32_t* r = side ? e.out_regs : e.in_regs;
            std::fprintf(f, ",\"%s\":[", side ? "out_regs" : "in_regs");
            for (int k = 0; k < 34; ++k)
                std::fprintf(f, "%s\"0x%08X\"", k ? "," : "", r[k]);
            std::fputs("]", f);
        }
        std::fputs("}", f);
    }
    std::fputs("]\n", f);
    // Asked before fclose, after which the stream can no longer be used. fclose flushes what is
    // still buffered and can fail itself, so both results count; it stands first in the condition
    // so that the file is closed even after an earlier error.
    const bool ok = !std::ferror(f);
    if (std::fclose(f) != 0 || !ok)
        return -1;
    return (int)n;
}

}  // extern "C"
