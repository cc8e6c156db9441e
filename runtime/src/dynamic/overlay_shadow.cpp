// Shadow diff of an overlay candidate against the interpreter. The call is
// first interpreted on the live machine (its result is what the game goes
// on with) while the load/store shadow records every bus access; then the
// starting state is copied and the candidate runs natively against the
// recording: its reads come from the record, its writes are compared with
// it, its cycles run on a replay clock from the starting count. The final
// states are compared field by field in a fixed order, the first difference
// being the divergence's kind. A candidate that diverges is never run
// natively again; one that passes 32 diffs is trusted and runs undiffed.
// Native execution stays off for the whole diff, so diffs never nest.
// Escapes out of the middle of a diff (an exception delivery, a scheduler
// escape) restore every switch the diff changed. A call the lockstep window
// armed goes through the same comparison, its outcome reported to the
// window only: the diff's counters and the candidate's standing stay.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "dirty_ram_interp.h"
#include "geometry/gte.h"
#include "ls_lockstep.h"
#include "ls_shadow.h"
#include "machine/psx_clock.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "overlay_internal.h"
#include "overlay_loader.h"
#include "overlay_shadow.h"
#include "psx_bios_registry.h"

namespace ovl {

int g_in_shadow;
int g_shadow_cand = -1;

namespace {

constexpr uint32_t kTrustPasses = 32;
constexpr int kDivCap = 512, kDivPerEntry = 16, kNativeRounds = 8192;

int s_diff_mode;  // set from the loader's start switches or the debug server
uint32_t s_diff_addr;
uint64_t s_shadow_epoch;
int s_shadow_scheduler_bail;
int s_gte_on, s_cycle_on, s_icache_on;
// Switches a diff changes, restored at its end or by an escape.
int s_saved_native_exec, s_saved_mmio_watch, s_saved_exec_phase, s_saved_call_bail;
// What the native half may move and the interpreted result must not show:
// the debug server's current function and the interrupt-check counters
// (every check the diff makes is suppressed and would count for good).
uint32_t s_saved_debug_func;
uint64_t s_saved_irq_calls, s_saved_irq_supp;

uint64_t s_shadow_calls, s_shadow_divs, s_shadow_skipped_dev, s_shadow_escapes, s_shadow_escapes_native;
uint32_t s_first_div_pc;

int s_detail_captured;
uint32_t s_detail_addr, s_detail_nat_gpr[32], s_detail_int_gpr[32], s_detail_nat_hi, s_detail_int_hi,
    s_detail_nat_lo, s_detail_int_lo;

ShadowDiv s_sdiv[kDivCap];
int s_sdiv_n;

bool ranges_overlap(const Candidate& a, const Candidate& b)
{
    for (int i = 0; i < a.nranges; ++i)
        for (int j = 0; j < b.nranges; ++j)
            if (a.range_lo[i] < b.range_lo[j] + b.range_len[j] && b.range_lo[j] < a.range_lo[i] + a.range_len[i])
                return true;
    return false;
}

bool selected(int ci)
{
    if (!s_diff_addr)
        return true;
    const Candidate& c = cand_at(ci);
    const uint32_t want = s_diff_addr & 0x1FFFFFFFu;
    if (c.addr == want || cand_holds(c, want))
        return true;
    for (int k = 0; k < cand_count(); ++k)
        if (k != ci && cand_at(k).addr == want && ranges_overlap(c, cand_at(k)))
            return true;
    return false;
}

// Kind and index of the first field that differs, SHDIFF_NONE when none.
int compare(const CPUState& n, const CPUState& i, int* index, uint32_t* vn, uint32_t* vi)
{
    *index = -1;
    *vn = *vi = 0;
    auto words = [&](const uint32_t* a, const uint32_t* b, int kind) {
        for (int k = 0; k < 32; ++k)
            if (a[k] != b[k]) {
                *index = k;
                *vn = a[k];
                *vi = b[k];
                return kind;
            }
        return (int)SHDIFF_NONE;
    };
    auto one = [&](uint64_t a, uint64_t b, int kind) {
        if (a == b)
            return (int)SHDIFF_NONE;
        *vn = (uint32_t)a;
        *vi = (uint32_t)b;
        return kind;
    };
    int k;
    if ((k = one(n.pc, i.pc, SHDIFF_PC)) || (k = words(n.gpr, i.gpr, SHDIFF_GPR)) ||
        (k = one(n.hi, i.hi, SHDIFF_HI)) || (k = one(n.lo, i.lo, SHDIFF_LO)) ||
        (k = words(n.cop0, i.cop0, SHDIFF_COP0)) || (k = words(n.gte_data, i.gte_data, SHDIFF_GTE_DATA)) ||
        (k = words(n.gte_ctrl, i.gte_ctrl, SHDIFF_GTE_CTRL)) ||
        (k = one(n.muldiv_ts_done, i.muldiv_ts_done, SHDIFF_MULDIV_TS)) ||
        (k = one(n.gte_ts_done, i.gte_ts_done, SHDIFF_GTE_TS)))
        return k;
    for (int b = 0; b < 33; ++b)
        if (n.read_absorb[b] != i.read_absorb[b]) {
            *index = b;
            *vn = n.read_absorb[b];
            *vi = i.read_absorb[b];
            return SHDIFF_READ_ABSORB;
        }
    if ((k = one(n.read_absorb_which, i.read_absorb_which, SHDIFF_READ_WHICH)) ||
        (k = one(n.read_fudge, i.read_fudge, SHDIFF_READ_FUDGE)) ||
        (k = one(n.ld_which_t, i.ld_which_t, SHDIFF_LD_WHICH)) ||
        (k = one(n.ld_absorb, i.ld_absorb, SHDIFF_LD_ABSORB)))
        return k;
    return SHDIFF_NONE;
}

void end_replays()
{
    if (s_gte_on)
        gte_replay_side_effects_end();
    if (s_cycle_on)
        psx_cycle_replay_end();
    s_gte_on = s_cycle_on = 0;
    psx_icache_shadow_abort();
    s_icache_on = 0;
    ls_shadow_abort();
}

void keep_native_half_state()
{
    s_saved_debug_func = g_debug_current_func_addr;
    irq_counts_get(&s_saved_irq_calls, &s_saved_irq_supp);
}

void restore_native_half_state()
{
    g_debug_current_func_addr = s_saved_debug_func;
    irq_counts_set(s_saved_irq_calls, s_saved_irq_supp);
}

void restore_switches()
{
    g_shadow_mmio_watch = s_saved_mmio_watch;
    overlay_loader_set_native_exec(s_saved_native_exec);
    g_exec_phase = s_saved_exec_phase;
    g_psx_call_bail = s_saved_call_bail;
    restore_native_half_state();
}

void record_divergence(int ci, int kind, int index, uint32_t vn, uint32_t vi, uint64_t cyc_n, uint64_t cyc_i,
                       uint32_t trace_ops, uint32_t replay_ops, const ShadowDiv& trace, const CPUState& n,
                       const CPUState& i)
{
    Candidate& c = cand_at(ci);
    const uint32_t entry = c.seg | c.addr;
    c.diff_passes = 0;
    c.device_touch = 1;
        ready_gen_bump();
    ++s_shadow_divs;
    if (s_shadow_scheduler_bail)
        cand_blacklist(ci, "shadow scheduler divergence");
    if (!s_detail_captured) {
        s_detail_captured = 1;
        s_detail_addr = entry;
        std::memcpy(s_detail_nat_gpr, n.gpr, sizeof s_detail_nat_gpr);
        std::memcpy(s_detail_int_gpr, i.gpr, sizeof s_detail_int_gpr);
        s_detail_nat_hi = n.hi;
        s_detail_int_hi = i.hi;
        s_detail_nat_lo = n.lo;
        s_detail_int_lo = i.lo;
        s_first_div_pc = entry;
    }
    int same = 0;
    for (int k = 0; k < s_sdiv_n; ++k)
        same += s_sdiv[k].addr == entry;
    if (s_sdiv_n >= kDivCap || same >= kDivPerEntry)
        return;
    ShadowDiv& d = s_sdiv[s_sdiv_n++];
    d = trace;
    d.seq = s_shadow_calls;
    d.addr = entry;
    d.kind = kind;
    d.index = index;
    d.cycle_native = cyc_n;
    d.cycle_interp = cyc_i;
    d.trace_ops = trace_ops;
    d.replay_ops = replay_ops;
    d.reg = kind == SHDIFF_GPR ? index : -1;
    d.reg_native = vn;
    d.reg_interp = vi;
    d.hi_diff = kind == SHDIFF_HI;
    d.lo_diff = kind == SHDIFF_LO;
    d.ram_off = -1;
    d.ram_native = d.ram_interp = 0;
}

}  // namespace

void shadow_reset()
{
    ready_gen_bump();
    g_in_shadow = 0;
    g_shadow_cand = -1;
    s_diff_mode = 0;
    s_diff_addr = 0;
    s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = s_shadow_escapes = s_shadow_escapes_native = 0;
    s_first_div_pc = 0;
    s_detail_captured = 0;
    s_sdiv_n = 0;
}

void shadow_set_diff_mode(int on)
{
    s_diff_mode = on ? 1 : 0;
    ready_forget();
}

void shadow_set_diff_addr(uint32_t addr)
{
    s_diff_addr = addr;
    ready_forget();
}

int shadow_wanted(int ci, uint32_t phys)
{
    if (!s_diff_mode || phys < 0x10000u || !selected(ci))
        return 0;
    return s_diff_addr || cand_at(ci).diff_passes < kTrustPasses;
}

namespace {

// One call run twice: interpreted on the live machine while the shadow
// records its accesses (the result the game goes on with), then, when
// replay is asked and the record holds, natively from the starting state
// against the record. The outcome's kind is the first field that differs.
struct CompareResult {
    int recorded, saw_exception;
    int started;  // the recording started and saw no exception
    int kind, index;
    uint32_t vn, vi;
    uint64_t dn, di;
    uint32_t trace_ops, replay_ops, steps;
    ShadowDiv trace;
};
CPUState s_cpu0, s_cpu_i, s_cpu_n;

// counted: a diff's own run (the lockstep window's comparisons leave the
// diff's counters alone), counted once its reference run is done, so a
// diff an escape ends during its native half still counts.
void compare_call(CPUState* cpu, int ci, uint32_t addr, bool replay, bool counted, CompareResult* r)
{
    *r = CompareResult{};
    r->kind = SHDIFF_NONE;
    r->index = -1;
    Candidate& c = cand_at(ci);
    g_in_shadow = 1;
    ready_gen_bump();
    s_shadow_epoch = psx_exception_setjmp_epoch();
    s_saved_native_exec = overlay_loader_get_native_exec();
    s_saved_mmio_watch = g_shadow_mmio_watch;
    s_saved_exec_phase = g_exec_phase;
    s_saved_call_bail = g_psx_call_bail;
    keep_native_half_state();
    overlay_loader_set_native_exec(0);
    s_shadow_scheduler_bail = 0;

    s_cpu0 = *cpu;
    const uint64_t cycle0 = psx_get_cycle_count();
    const uint32_t stop = s_cpu0.gpr[31];

    // The reference run, recorded.
    s_icache_on = psx_icache_shadow_record_begin();
    const int recording = s_icache_on && ls_shadow_record_begin();
    for (int k = 0; k < kNativeRounds && cpu->pc != stop; ++k) {
        ++r->steps;
        if (!dirty_ram_dispatch(cpu, k ? cpu->pc : addr, stop) || cpu->pc == 0 || g_psx_call_bail)
            break;
    }
    int saw_exception = 0;
    const int recorded = recording && ls_shadow_record_end(&r->trace_ops, &saw_exception);
    if (counted)
        ++s_shadow_calls;
    s_cpu_i = *cpu;
    const uint64_t cycle_i = psx_get_cycle_count();

    r->saw_exception = saw_exception;
    r->recorded = recorded && !saw_exception;
    r->started = recording && !saw_exception;
    // A diff goes on to its replay from a record that overflowed or holds
    // an access no replay can give back: the replay refuses it, and so the
    // candidate, which no diff can prove; a window's comparison skips it.
    if (!(counted ? r->started : r->recorded) || !replay) {
        end_replays();
        overlay_loader_set_native_exec(s_saved_native_exec);
        g_in_shadow = 0;
        ready_gen_bump();
        return;
    }

    // The native half against the recording.
    CPUState& cpu_n = s_cpu_n;
    CPUState& cpu_i = s_cpu_i;
    cpu_n = s_cpu0;
    const int call_bail = g_psx_call_bail;
    keep_native_half_state();
    int started = ls_shadow_replay_begin();
    started = started && (s_icache_on = psx_icache_shadow_replay_begin() ? 2 : 0);
    started = started && (s_cycle_on = psx_cycle_replay_begin(cycle0));
    started = started && (s_gte_on = gte_replay_side_effects_begin());
    if (started) {
        g_shadow_cand = ci;
        const OverlayFlushFn outer = flush_enter(c.dll);
        const int phase = g_exec_phase;
        g_exec_phase = 2;
        c.fn(&cpu_n);
        flush_leave(outer);
        g_exec_phase = phase;
        for (int k = 0; k < kNativeRounds && cpu_n.pc != 0 && !g_psx_call_bail; ++k) {
            if (cpu_n.pc == stop)
                break;
            const uint32_t pc = cpu_n.pc;
            cpu_n.pc = 0;
            g_exec_phase = 3;
            psx_dispatch_call(&cpu_n, pc, stop);
            g_exec_phase = phase;
        }
        g_shadow_cand = -1;
    }
    const int sched_bail = s_shadow_scheduler_bail;
    const int gte_ok = s_gte_on;
    if (s_gte_on)
        gte_replay_side_effects_end();
    const uint64_t cycle_n = s_cycle_on ? psx_cycle_replay_end() : cycle0;
    s_gte_on = s_cycle_on = 0;
    if (s_icache_on == 2)
        psx_icache_shadow_replay_end();
    psx_icache_shadow_abort();
    s_icache_on = 0;
    int replay_ok = 0;
    if (started) {
        int kind = 0;
        uint32_t pc = 0, a = 0, e = 0, act = 0;
        replay_ok = ls_shadow_replay_end(&r->replay_ops, &kind, &pc, &a, &e, &act);
        r->trace.trace_kind = kind;
        r->trace.trace_pc = pc;
        r->trace.trace_addr = a;
        r->trace.trace_expected = e;
        r->trace.trace_actual = act;
    } else {
        ls_shadow_abort();
    }
    restore_native_half_state();
    g_psx_call_bail = call_bail;

    // A normal return (pc 0) is the return to the stop address.
    if (cpu_n.pc == 0)
        cpu_n.pc = stop;
    if (cpu_i.pc == 0)
        cpu_i.pc = stop;
    r->kind = SHDIFF_TRACE;
    if (gte_ok && replay_ok)
        r->kind = compare(cpu_n, cpu_i, &r->index, &r->vn, &r->vi);
    r->dn = cycle_n - cycle0;
    r->di = cycle_i - cycle0;
    if (r->kind == SHDIFF_NONE && r->dn != r->di) {
        r->kind = SHDIFF_CYCLE;
        r->vn = (uint32_t)r->dn;
        r->vi = (uint32_t)r->di;
    }
    if (r->kind == SHDIFF_NONE && sched_bail)
        r->kind = SHDIFF_SCHED;
    overlay_loader_set_native_exec(s_saved_native_exec);
    g_in_shadow = 0;
    ready_gen_bump();
}

const char* lockstep_kind_name(const CompareResult& r)
{
    static const char* const kNames[] = {nullptr,      "pc",         "gpr",        "hi",        "lo",
                                         "cop0",       "gte_data",   "gte_ctrl",   "muldiv_ts", "gte_ts",
                                         "read_absorb", "read_which", "read_fudge", "ld_which",  "ld_absorb",
                                         "cycle",      "trace",      "setup",      "sched"};
    if (r.kind == SHDIFF_TRACE)
        switch (r.trace.trace_kind) {
        case 1: return "read_addr";
        case 2: return "write_addr";
        case 3: return "write_value";
        default: return "trace";
        }
    return r.kind > 0 && r.kind < (int)(sizeof kNames / sizeof kNames[0]) ? kNames[r.kind] : nullptr;
}

}  // namespace

int run_shadow_diff(CPUState* cpu, int ci, uint32_t addr)
{
    CompareResult r;
    compare_call(cpu, ci, addr, true, true, &r);
    if (!r.started) {
        ++s_shadow_skipped_dev;
        return 1;
    }
    Candidate& c = cand_at(ci);
    if (r.kind != SHDIFF_NONE)
        record_divergence(ci, r.kind, r.index, r.vn, r.vi, r.dn, r.di, r.trace_ops, r.replay_ops, r.trace, s_cpu_n,
                          s_cpu_i);
    else if (c.diff_passes < kTrustPasses)
        ++c.diff_passes;
    return 1;
}

int run_lockstep_compare(CPUState* cpu, int ci, uint32_t addr)
{
    CompareResult r;
    const bool replay = !ls_func_record_only();
    compare_call(cpu, ci, addr, replay, false, &r);
    LsFuncOutcome o{};
    o.recorded = r.recorded;
    o.saw_exception = r.saw_exception;
    o.replayed = r.recorded && replay;
    o.kind = lockstep_kind_name(r);
    o.reg = r.kind == SHDIFF_GPR ? r.index : -1;
    o.trace_ops = r.trace_ops;
    o.replay_ops = r.replay_ops;
    o.steps = r.steps;
    o.div_idx = -1;
    if (r.kind == SHDIFF_TRACE) {
        // The replaying code's access against what the interpreter did.
        o.pc = r.trace.trace_pc;
        o.addr = r.trace.trace_addr;
        o.interp = r.trace.trace_actual;
        o.native = r.trace.trace_expected;
        o.div_idx = ls_shadow_mismatch_index();
    } else if (o.kind) {
        o.pc = s_cpu_i.pc;
        o.interp = r.vi;
        o.native = r.vn;
    }
    ls_func_note_outcome(&o);
    return 1;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

void overlay_loader_set_diff_mode(int on) { shadow_set_diff_mode(on); }

void overlay_loader_set_diff_addr(uint32_t addr) { shadow_set_diff_addr(addr); }

int psx_overlay_shadow_diff_active(void) { return g_in_shadow; }

int overlay_loader_shadow_native_thread_switch_bail(void)
{
    if (!g_in_shadow || g_shadow_cand < 0)
        return 0;
    s_shadow_scheduler_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

namespace {

void escape(bool counts)
{
    flush_escape();
    if (!g_in_shadow || !counts)
        return;
    const bool native = g_shadow_cand >= 0;
    if (native) {
        Candidate& c = cand_at(g_shadow_cand);
        c.diff_passes = 0;
        c.device_touch = 1;
        ready_gen_bump();
        ++s_shadow_escapes_native;
        // A speculative precision level the native code opened is left open
        // by the escape.
        gte_precision_speculative_end();
    }
    end_replays();
    ls_func_disarm();
    ++s_shadow_escapes;
    restore_switches();
    g_in_shadow = 0;
    ready_gen_bump();
    g_shadow_cand = -1;
}

}  // namespace

void overlay_loader_shadow_escape_fixup(uint64_t epoch) { escape(epoch <= s_shadow_epoch); }
void overlay_loader_shadow_scheduler_escape_fixup(void) { escape(true); }

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_pc)
{
    if (calls)
        *calls = s_shadow_calls;
    if (divergences)
        *divergences = s_shadow_divs;
    if (first_pc)
        *first_pc = s_first_div_pc;
}

void overlay_loader_shadow_counts(OverlayShadowCounts* out)
{
    if (!out)
        return;
    out->calls = s_shadow_calls;
    out->divergences = s_shadow_divs;
    out->skipped_dev = s_shadow_skipped_dev;
    out->escapes = s_shadow_escapes;
    out->escapes_native = s_shadow_escapes_native;
}

size_t overlay_loader_dump_shadow(char* out, size_t cap)
{
    if (!out || cap == 0)
        return 0;
    constexpr size_t kMargin = 200;  // room for one record and the closing brackets
    static const char kCut[] = "],\"truncated\":true}";
    char head[512];
    const int h = std::snprintf(head, sizeof head,
                                "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
                                "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%llu,"
                                "\"escapes_native\":%llu,\"records\":[",
                                s_diff_mode > 0, (unsigned long long)s_shadow_calls, (unsigned long long)s_shadow_divs,
                                (unsigned long long)s_shadow_skipped_dev, (unsigned long long)diffgate_interp_count(),
                                g_in_shadow, overlay_loader_get_native_exec(), (unsigned long long)s_shadow_escapes,
                                (unsigned long long)s_shadow_escapes_native);
    if (h < 0 || (size_t)h + 3 >= cap) {
        if (cap < 3) {
            out[0] = 0;
            return 0;
        }
        std::memcpy(out, "{}", 3);
        return 2;
    }
    std::memcpy(out, head, (size_t)h + 1);
    size_t len = (size_t)h;
    int k = 0;
    for (; k < s_sdiv_n && len + kMargin < cap; ++k) {
        const ShadowDiv& d = s_sdiv[k];
        char rec[640];
        const int n = std::snprintf(
            rec, sizeof rec,
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
            "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
            "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
            "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
            k ? "," : "", (unsigned long long)d.seq, d.addr, d.kind, d.index, d.reg, d.reg_native, d.reg_interp,
            d.hi_diff, d.lo_diff, (long long)d.ram_off, d.ram_native, d.ram_interp,
            (unsigned long long)d.cycle_native, (unsigned long long)d.cycle_interp, d.trace_ops, d.replay_ops,
            d.trace_kind, d.trace_pc, d.trace_addr, d.trace_expected, d.trace_actual);
        if (n < 0 || len + (size_t)n + sizeof kCut >= cap)
            break;
        std::memcpy(out + len, rec, (size_t)n + 1);
        len += (size_t)n;
    }
    // A record left out says so; the margin holds the longer closing.
    const char* close = k < s_sdiv_n && len + sizeof kCut <= cap ? kCut : "]}";
    std::memcpy(out + len, close, std::strlen(close) + 1);
    return len + std::strlen(close);
}

int overlay_loader_shadow_divs(const ShadowDiv** out)
{
    if (out)
        *out = s_sdiv;
    return s_sdiv_n;
}

size_t overlay_loader_dump_shadow_detail(char* out, size_t cap)
{
    static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    if (!out || cap == 0)
        return 0;
    // The registers' list ends early where the buffer is short, the record
    // still whole around it (and marked cut).
    char head[64], tail[192], reg[128];
    const int hn = std::snprintf(head, sizeof head, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[",
                                 s_detail_captured, s_detail_addr);
    const auto tail_of = [&](bool cut) {
        return std::snprintf(tail, sizeof tail,
                             "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":"
                             "\"0x%08X\",\"interp\":\"0x%08X\"}%s}",
                             s_detail_nat_hi, s_detail_int_hi, s_detail_nat_lo, s_detail_int_lo,
                             cut ? ",\"truncated\":true" : "");
    };
    const size_t cut_tail = (size_t)tail_of(true);
    if ((size_t)hn + cut_tail >= cap) {
        const int m = std::snprintf(out, cap, "{\"captured\":0}");
        return m > 0 && (size_t)m < cap ? (size_t)m : 0;
    }
    std::memcpy(out, head, (size_t)hn);
    size_t n = (size_t)hn;
    bool first = true, cut = false;
    for (int r = 0; s_detail_captured && r < 32; ++r) {
        if (s_detail_nat_gpr[r] == s_detail_int_gpr[r])
            continue;
        const int rn = std::snprintf(reg, sizeof reg, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\","
                                     "\"interp\":\"0x%08X\"}",
                                     first ? "" : ",", r, kNames[r], s_detail_nat_gpr[r], s_detail_int_gpr[r]);
        if (n + (size_t)rn + cut_tail >= cap) {
            cut = true;
            break;
        }
        std::memcpy(out + n, reg, (size_t)rn);
        n += (size_t)rn;
        first = false;
    }
    const int tn = tail_of(cut);
    std::memcpy(out + n, tail, (size_t)tn + 1);
    return n + (size_t)tn;
}

}  // extern "C"
