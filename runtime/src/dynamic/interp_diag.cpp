// Interpreter diagnostics: per-frame counters of watched sites, the
// call/return ring and the cross-probe of interpreter/compiled crossings.
// The frame is the debug server's VBlank count; every ring overwrites its
// oldest entry and every JSON writer closes its brackets however short the
// buffer.
#include "interp_diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "dispatch/psx_fntrace.h"
#include "dirty_ram_interp.h"
#include "host/host_json_cut.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "psx_bios_dispatch.h"
#include "psx_bios_registry.h"

extern "C" {

SiteRec g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0}, g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0},
        g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};
XDetail g_xdet[16384];
uint64_t g_xdet_seq;
XSum g_xsum[512];
uint64_t g_xsum_seq;
int g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup;

}  // extern "C"

namespace {

constexpr size_t kDet = 16384, kSum = 512;

uint32_t s_xprobe_watch[32];
int s_xprobe_watch_n;
int s_xprobe_watch_env_done;
int s_xprobe_env_done;
int s_xprobe_tripped;
uint32_t s_xf_frame = 0xFFFFFFFFu, s_xf_crossings, s_xf_a954, s_xf_stk_max_kb;
int32_t s_xf_depth_max;
uint64_t s_xf_cyc_start;
uint32_t s_xf_first_depth_frame = 0xFFFFFFFFu;
uint64_t s_xf_first_depth_cycle;
uint64_t s_xf_frame_first_det;  // detail sequence number at the current frame's start

uint32_t frame() { return (uint32_t)s_frame_count; }

// Appends to out at *len, never past cap - 1; the text stays terminated.
void put(char* out, size_t cap, size_t* len, const char* fmt, ...)
{
    if (*len + 1 >= cap)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out + *len, cap - *len, fmt, ap);
    va_end(ap);
    if (n > 0)
        *len = *len + (size_t)n < cap ? *len + (size_t)n : cap - 1;
}

void read_xprobe_env()
{
    if (s_xprobe_env_done)
        return;
    s_xprobe_env_done = 1;
    const struct {
        const char* name;
        int* into;
    } vars[] = {{"PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip},
                {"PSX_XPROBE_STK_KB", &g_xprobe_stk_kb},
                {"PSX_XPROBE_WARMUP", &g_xprobe_warmup}};
    for (const auto& v : vars) {
        const char* s = std::getenv(v.name);
        if (s && *s)
            *v.into = (int)std::strtol(s, nullptr, 10);
    }
}

void xprobe_watch_parse(const char* spec)
{
    s_xprobe_watch_n = 0;
    const char* p = spec ? spec : "";
    while (*p && s_xprobe_watch_n < 32) {
        while (*p == ',' || *p == ';' || *p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p || (*end && *end != ',' && *end != ';' && *end != ' ' && *end != '\t'))
            break;
        s_xprobe_watch[s_xprobe_watch_n++] = (uint32_t)v & 0x1FFFFFFFu;
        p = end;
    }
}

void flush_summary()
{
    if (s_xf_frame == 0xFFFFFFFFu)
        return;
    g_xsum[g_xsum_seq++ % kSum] = {s_xf_frame, s_xf_crossings, s_xf_a954, s_xf_depth_max, s_xf_stk_max_kb,
                                   psx_get_cycle_count() - s_xf_cyc_start};
}

const char* op_name(uint8_t op, uint8_t last)
{
    static const char* const names[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    return op <= last ? names[op] : "?";
}

}  // namespace

extern "C" {

void site_note(SiteRec* rec)
{
    const uint32_t f = frame();
    if (f != rec->last_frame) {
        if (rec->last_frame != 0xFFFFFFFFu) {
            rec->ring[rec->seq % 32] = {rec->last_frame, rec->cur, psx_get_cycle_count()};
            ++rec->seq;
            if (rec->cur > rec->maxf)
                rec->maxf = rec->cur;
        }
        rec->cur = 0;
        rec->last_frame = f;
    }
    ++rec->cur;
}

size_t site_json(char* out, size_t cap, const char* name, const SiteRec* rec)
{
    if (!out || cap == 0)
        return 0;
    out[0] = 0;
    size_t len = 0;
    put(out, cap, &len, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
        rec->maxf, rec->last_frame, rec->cur);
    const uint64_t n = rec->seq < 32 ? rec->seq : 32;
    for (uint64_t i = rec->seq - n; i < rec->seq && len + 96 < cap; ++i) {
        const SiteEntry& e = rec->ring[i % 32];
        put(out, cap, &len, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i == rec->seq - n ? "" : ",", e.frame, e.count,
            (unsigned long long)e.cycle);
    }
    put(out, cap, &len, "]},\n");
    return len;
}

size_t dirty_ram_re954_json(char* out, size_t cap)
{
    size_t len = 0;
    len += site_json(out + len, cap - len, "reentry_interp_8001A954", &g_site_interp);
    len += site_json(out + len, cap - len, "dispatch_8001A954", &g_site_dd954);
    len += site_json(out + len, cap - len, "dispatch_80046264", &g_site_dd264);
    return len;
}

int callret_armed(void) { return g_callret_lo < g_callret_hi; }

uint32_t callret_begin(CPUState* cpu, uint32_t pc, uint32_t target)
{
    if (!callret_armed() || pc < g_callret_lo || pc >= g_callret_hi)
        return 0xFFFFFFFFu;
    const uint32_t index = (uint32_t)(g_callret_seq++ % PSX_CALLRET_RING_SIZE);
    CallRetEnt& e = g_callret_ring[index];
    e = {};
    e.cycle = psx_get_cycle_count();
    e.frame = frame();
    e.pc = pc;
    e.target = target;
    e.sp_b = cpu->gpr[29];
    e.ra_b = cpu->gpr[31];
    e.s0_b = cpu->gpr[16];
    e.s3_b = cpu->gpr[19];
    e.dstatic = (uint32_t)g_dispatch_static_hits;
    e.dblocks = (uint32_t)g_dirty_ram_blocks_run;
    e.dexc = (uint32_t)g_irq_deliver_count;
    return index;
}

void callret_end(uint32_t index, CPUState* cpu, uint32_t path)
{
    if (index >= PSX_CALLRET_RING_SIZE)
        return;
    CallRetEnt& e = g_callret_ring[index];
    e.path = path;
    e.pc_a = cpu->pc;
    e.ra_a = cpu->gpr[31];
    e.sp_a = cpu->gpr[29];
    e.s0_a = cpu->gpr[16];
    e.s3_a = cpu->gpr[19];
    e.v0_a = cpu->gpr[2];
    e.bail_a = (uint32_t)g_psx_call_bail;
    e.rfe_a = (uint32_t)g_rfe_escape_pending;
    e.esc_a = (uint32_t)g_exc_escape_reason;
    e.in_exc_a = (uint32_t)psx_get_in_exception();
    e.dstatic = (uint32_t)g_dispatch_static_hits - e.dstatic;
    e.dblocks = (uint32_t)g_dirty_ram_blocks_run - e.dblocks;
    e.dexc = (uint32_t)g_irq_deliver_count - e.dexc;
    e.last_func_a = g_debug_current_func_addr;
}

void dirty_ram_log_marker(uint32_t addr, uint32_t tag, uint8_t kind)
{
    if (g_insn_log_frozen)
        return;
    InsnLogEnt e{};
    e.seq = ++g_dirty_ram_insn_log_seq;
    e.pc = addr;
    e.tag = tag;
    e.frame = frame();
    e.kind = (uint8_t)(kind + 200u);
    g_dirty_ram_insn_log = e;
}

void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup)
{
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    s_xprobe_tripped = 0;
}

void dirty_ram_xprobe_watch_set(const char* spec)
{
    s_xprobe_watch_env_done = 1;
    xprobe_watch_parse(spec);
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* phys_out)
{
    if (index < 0 || index >= s_xprobe_watch_n)
        return 0;
    if (phys_out)
        *phys_out = s_xprobe_watch[index];
    return 1;
}

int dirty_ram_xprobe_watch_count(void) { return s_xprobe_watch_n; }

int dirty_ram_xprobe_watched(uint32_t target)
{
    if (!s_xprobe_watch_env_done) {
        s_xprobe_watch_env_done = 1;
        xprobe_watch_parse(std::getenv("PSX_XPROBE_WATCH"));
    }
    const uint32_t phys = target & 0x1FFFFFFFu;
    for (int i = 0; i < s_xprobe_watch_n; ++i)
        if (s_xprobe_watch[i] == phys)
            return 1;
    return 0;
}

void dirty_ram_xprobe_event(uint32_t src, uint32_t target, uint32_t value, uint32_t sp, uint32_t ra, int op,
                            int site, int detail)
{
    read_xprobe_env();
    const uint32_t f = frame();
    if (f != s_xf_frame) {
        flush_summary();
        s_xf_frame = f;
        s_xf_crossings = s_xf_a954 = s_xf_stk_max_kb = 0;
        s_xf_depth_max = 0;
        s_xf_cyc_start = psx_get_cycle_count();
        s_xf_frame_first_det = g_xdet_seq;
        g_mixed_depth = 0;
    }
    ++s_xf_crossings;
    if (target == 0x8001A954u)
        ++s_xf_a954;
    if (g_mixed_depth > s_xf_depth_max)
        s_xf_depth_max = g_mixed_depth;
    if (g_mixed_depth > 0 && s_xf_first_depth_frame == 0xFFFFFFFFu) {
        s_xf_first_depth_frame = f;
        s_xf_first_depth_cycle = psx_get_cycle_count();
    }
    const uint32_t stk = (uint32_t)(interp_host_stack_used() / 1024);
    if (stk > s_xf_stk_max_kb)
        s_xf_stk_max_kb = stk;
    const bool watched = dirty_ram_xprobe_watched(target) != 0;
    if (detail || watched) {
        g_xdet[g_xdet_seq++ % kDet] = {f,
                                       psx_get_cycle_count(),
                                       src,
                                       target,
                                       value,
                                       sp,
                                       ra,
                                       stk,
                                       i_stat,
                                       i_mask,
                                       (uint16_t)(g_mixed_depth >= 0x10000 ? 0xFFFF : g_mixed_depth),
                                       (uint8_t)op,
                                       (uint8_t)site};
    }
    if (s_xprobe_tripped || f < (uint32_t)(g_xprobe_warmup > 0 ? g_xprobe_warmup : 0))
        return;
    if ((g_xprobe_frame_trip > 0 && s_xf_crossings > (uint32_t)g_xprobe_frame_trip) ||
        (g_xprobe_stk_kb > 0 && stk > (uint32_t)g_xprobe_stk_kb)) {
        s_xprobe_tripped = 1;
        psx_fatal_halt("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
                       "threshold — see xprobe rings)");
    }
}

void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ra, int phase)
{
    if (!dirty_ram_xprobe_watched(target))
        return;
    dirty_ram_xprobe_event(ra, target, phase ? cpu->gpr[2] : cpu->gpr[4], cpu->gpr[29], ra, XOP_RES, phase + 20, 1);
}

size_t dirty_ram_xprobe_json(char* out, size_t cap)
{
    if (!out || cap == 0)
        return 0;
    out[0] = 0;
    flush_summary();
    static const char kCutClose[] = "],\n    \"truncated\": true\n  }";
    const size_t keep = cap > sizeof kCutClose ? sizeof kCutClose : cap;  // room for the closing
    const size_t lim = cap - keep;
    size_t len = 0;
    put(out, lim, &len,
        "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
        "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
        s_xprobe_tripped, frame(), g_mixed_depth, s_xf_first_depth_frame,
        (unsigned long long)s_xf_first_depth_cycle, g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);
    // Not even the scalars fit: keep those whole, no list.
    if (len + 1 >= lim)
        return host_json_close_cut(out, cap, len);
    const uint64_t ndet = g_xdet_seq < kDet ? g_xdet_seq : kDet;
    const uint64_t first = g_xdet_seq - ndet;
    bool cut = false;  // a list stopped early; the lists after it are left out
    auto det = [&](const char* key, uint64_t from, bool all, bool with_irq) {
        put(out, lim, &len, "    \"%s\": [", key);
        bool any = false;
        for (uint64_t i = from; i < g_xdet_seq; ++i) {
            const XDetail& d = g_xdet[i % kDet];
            if (!all && d.op != XOP_RES && !dirty_ram_xprobe_watched(d.target))
                continue;
            if (len + 240 >= lim) {
                cut = true;
                return;
            }
            put(out, lim, &len,
                "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
                any ? "," : "", d.frame, (unsigned long long)d.cycle, op_name(d.op, with_irq ? 5 : 6), d.site,
                d.src_pc, d.target, d.ds_insn, d.sp, d.ra, d.depth, d.stk_kb);
            if (with_irq)
                put(out, lim, &len, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.istat, d.imask);
            put(out, lim, &len, "}");
            any = true;
        }
    };
    det("watched", first, false, false);
    if (!cut) {
        put(out, lim, &len, "],\n");
        put(out, lim, &len, "    \"summary\": [");
        const uint64_t nsum = g_xsum_seq < kSum ? g_xsum_seq : kSum;
        for (uint64_t i = g_xsum_seq - nsum; i < g_xsum_seq && !cut; ++i) {
            const XSum& s = g_xsum[i % kSum];
            if (len + 160 >= lim)
                cut = true;
            else
                put(out, lim, &len, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
                    i == g_xsum_seq - nsum ? "" : ",", s.frame, s.crossings, s.a954, s.depth_max, s.stk_max_kb,
                    (unsigned long long)s.cyc_advanced);
        }
    }
    if (!cut) {
        put(out, lim, &len, "],\n");
        // From 24 entries before the current frame's first (the last 24 when
        // the frame has none) to the newest.
        uint64_t from =
            s_xf_frame == frame() && s_xf_frame_first_det < g_xdet_seq ? s_xf_frame_first_det : g_xdet_seq;
        from = from > first + 24 ? from - 24 : first;
        det("detail", from, true, true);
    }
    // The closing always fits: the limit kept room for it. A list opener cut
    // short by the limit is mended by the cut below.
    put(out, cap, &len, cut ? kCutClose : "]\n  }");
    return host_json_close_cut(out, cap, len);
}

void dirty_ram_diag_reset(void)
{
    g_site_interp = g_site_dd954 = g_site_dd264 = SiteRec{{}, 0, 0, 0xFFFFFFFFu, 0};
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    g_xdet_seq = g_xsum_seq = 0;
    s_xprobe_watch_n = 0;
    s_xprobe_watch_env_done = s_xprobe_env_done = s_xprobe_tripped = 0;
    g_xprobe_frame_trip = g_xprobe_stk_kb = g_xprobe_warmup = 0;
    s_xf_frame = s_xf_first_depth_frame = 0xFFFFFFFFu;
    s_xf_crossings = s_xf_a954 = s_xf_stk_max_kb = 0;
    s_xf_depth_max = 0;
    s_xf_cyc_start = s_xf_first_depth_cycle = s_xf_frame_first_det = 0;
}

}  // extern "C"
