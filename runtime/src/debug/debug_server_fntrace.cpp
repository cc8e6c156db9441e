// Function-entry, call-focus and dispatch-trace commands.
//
// The dispatch trace and its armed targets belong to the dispatcher (it
// records the armed targets it dispatches); the commands arm, list, dump
// and rewind it. The function-entry ring is fed by the dispatcher's entry
// observer while the server listens: one record per dispatched function
// inside the function filter (when it is on), its depth the dispatcher's
// nesting. Nothing sees a function return, so the function-exit and
// call-focus rings hold nothing and are not allocated: their dumps answer
// with total 0.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "debug_ring_seq.h"
#include "debug_server_freeze_sections.h"
#include "diagnostics/diag_stamps.h"
#include "dispatch/psx_fntrace.h"
#include "host/host_appendf.h"
#include "psx_bios_registry.h"

namespace {

// Records function entries and serves them, along with the dispatcher's own trace, as JSON.
// debug_fn_entry_set_recording allocates the ring and installs fn_entry_observe, which filters
// each dispatched target, publishes a record and then advances the count. Readers work from that
// count: record q sits at q modulo the capacity, and only the newest 262144 remain. The fntrace
// commands instead read and rewind the dispatcher's globals, so clearing one trace leaves the
// other alone.
int s_fn_trace_active;
// A half-open range, lo included and hi excluded, consulted only while s_fn_trace_active is set.
uint32_t s_fn_trace_filter_lo, s_fn_trace_filter_hi = 0xFFFFFFFFu;

// seq is the record's own number, which lets a reader notice that a slot holds a different record
// than the one it expects. paired_exit_seq stays 0.
struct FnEntryEntry {
    uint64_t seq, paired_exit_seq;
    uint32_t func_addr, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
constexpr uint64_t kFnEntryCap = 262144;
// Larger than the ring itself, so without a seq_lo the dump starts at the oldest held record.
constexpr uint64_t kFnDefaultWindow = 0x100000;
FnEntryEntry* s_fn_entry;  // allocated with the first listening
// Since the last clear, direct_seen equals the recorded entries plus those without a CPU state
// plus those the filter turned away.
uint64_t s_fn_entry_seq, s_fn_direct_seen, s_fn_direct_no_cpu, s_fn_direct_filtered;

// Runs on every observed dispatch and writes to the ring without testing it, so it may be
// installed only once the ring exists.
void fn_entry_observe(const CPUState* cpu, uint32_t target)
{
    ++s_fn_direct_seen;
    if (!cpu) {
        ++s_fn_direct_no_cpu;
        return;
    }
    if (s_fn_trace_active && (target < s_fn_trace_filter_lo || target >= s_fn_trace_filter_hi)) {
        ++s_fn_direct_filtered;
        return;
    }
    // MIPS register numbers: 31 is ra, 4-7 are a0-a3, 9 is t1 and 16-19 are s0-s3.
    const uint32_t* g = cpu->gpr;
    const uint64_t n = s_fn_entry_seq;
    ring_seq_publish<uint64_t>(&s_fn_entry[n % kFnEntryCap],
                               FnEntryEntry{n, 0, target, g[31], g[4], g[5], g[6], g[7], g[9], g[16], g[17], g[18],
                                            g[19], (uint32_t)g_psx_dispatch_depth, (uint32_t)s_frame_count});
    // The count moves only after the record is in place, so that a reader who sees n + 1 can
    // expect record n to be there.
    ring_seq_set(&s_fn_entry_seq, n + 1);
}

// Read as text because a sequence number may exceed an int. When the key is missing, out keeps its
// value, so callers load their default into it first.
bool seq_arg(const char* json, const char* key, uint64_t* out)
{
    char t[32];
    if (!json_get_str(json, key, t, sizeof t))
        return false;
    *out = std::strtoull(t, nullptr, 0);
    return true;
}

uint32_t addr_arg(const char* json, const char* key, uint32_t def)
{
    uint32_t v;
    return json_get_addr(json, key, &v) ? v : def;
}

}  // namespace

extern "C" {

// PSX_FN_FILTER: "lo<sep>hi" with sep one of : - , ; and hi above lo.
void fn_trace_filter_from_env(void)
{
    // Starts from "off, full range", so every early return below leaves a malformed value without
    // effect.
    s_fn_trace_active = 0;
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
    const char* v = std::getenv("PSX_FN_FILTER");
    if (!v || !*v)
        return;
    char* end = nullptr;
    errno = 0;
    const unsigned long long lo = std::strtoull(v, &end, 0);
    if (end == v)
        return;
    // Blanks are skipped only before the separator; strtoull itself skips those in front of the
    // second number. Thus "0x80010000 - 0x80020000" is accepted.
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != ':' && *end != '-' && *end != ',' && *end != ';')
        return;
    const char* p = end + 1;
    char* end2 = nullptr;
    const unsigned long long hi = std::strtoull(p, &end2, 0);
    // Requiring lo < hi and hi within 32 bits also bounds lo, so neither cast below loses bits.
    if (end2 == p || hi <= lo || hi > 0xFFFFFFFFull)
        return;
    s_fn_trace_filter_lo = (uint32_t)lo;
    s_fn_trace_filter_hi = (uint32_t)hi;
    s_fn_trace_active = 1;
}

void cmd_fntrace_arm(int id, const char* json)
{
    uint32_t target;
    if (!json_get_addr(json, "target", &target)) {
        send_err(id, "missing target");
        return;
    }
    // Target 0 is the request to disarm everything, so address 0 itself cannot be armed here.
    if (!target) {
        fntrace_arm_clear();
        send_ok(id);
        return;
    }
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void cmd_fntrace_arm_clear(int id, const char*)
{
    fntrace_arm_clear();
    send_ok(id);
}

void cmd_fntrace_armed(int id, const char*)
{
    std::string s;
    const uint32_t n = fntrace_arm_count();
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (uint32_t i = 0; i < n; ++i)
        host_appendf(s, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    s += "]}";
    debug_server_send_line(s.c_str());
}

void cmd_fntrace_clear(int id, const char*)
{
    // Only the sequence is rewound. The old records stay in the ring, but dumps derive what is
    // available from the sequence and so show none of them.
    g_fntrace_seq = 0;
    send_ok(id);
}

void cmd_fntrace_dump(int id, const char* json)
{
    const uint32_t tlo = addr_arg(json, "target_lo", 0), thi = addr_arg(json, "target_hi", 0xFFFFFFFFu);
    int c = json_get_int(json, "count", 256);
    const uint64_t count = c < 1 ? 1 : (uint64_t)c > PSX_FNTRACE_RING_SIZE ? PSX_FNTRACE_RING_SIZE : (uint64_t)c;
    const uint64_t total = g_fntrace_seq;
    const uint64_t available = total < PSX_FNTRACE_RING_SIZE ? total : PSX_FNTRACE_RING_SIZE;
    const uint64_t oldest = total - available;
    uint64_t lo = 0, hi = 0;
    const bool has_lo = seq_arg(json, "seq_lo", &lo), has_hi = seq_arg(json, "seq_hi", &hi);
    const bool window = has_lo || has_hi;
    // An absent or zero seq_hi means up to the newest record. lo is first raised to the oldest
    // held record and then lowered to hi, so a range outside the ring becomes empty: with 100
    // records, all held, seq_lo 150 gives 100 to 100.
    if (window) {
        if (hi == 0 || hi > total)
            hi = total;
        lo = lo < oldest ? oldest : lo;
        lo = lo > hi ? hi : lo;
    }
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
               "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
            id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)(window ? lo : 0),
            (unsigned long long)(window ? hi : 0), tlo, thi, fntrace_arm_count());
    int emitted = 0;
    // Formats one record if its target is in range. A record outside it does not add to emitted,
    // so count limits what is written, not what is examined.
    auto visit = [&](uint64_t q) {
        const FntraceEntry& e = g_fntrace_ring[q % PSX_FNTRACE_RING_SIZE];
        if (e.target < tlo || e.target >= thi)
            return;
        host_appendf(s, "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                   "\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                emitted ? "," : "", (unsigned long long)q, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
        ++emitted;
    };
    // A window is listed oldest first; without one the list runs from the newest backwards.
    if (window) {
        for (uint64_t q = lo; q < hi && (uint64_t)emitted < count && s.size() <= 0x3FFF00; ++q)
            visit(q);
    } else {
        // q stays one above the record visited, so the unsigned counter can reach record 0 without
        // wrapping.
        for (uint64_t q = total; q > oldest && (uint64_t)emitted < count && s.size() <= 0x3FFF00; --q)
            visit(q - 1);
    }
    host_appendf(s, "],\"emitted\":%d}\n", emitted);
    debug_server_send_line(s.c_str());
}

void cmd_call_focus_dump(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,"
                          "\"entries\":[],\"emitted\":0}",
                          id);
}

void cmd_call_focus_stats(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}", id);
}

void cmd_call_focus_reset(int id, const char*) { send_ok(id); }

void cmd_fn_filter(int id, const char* json)
{
    // A bound left out keeps its current value, so one end can be moved alone, and a request with
    // neither switches the previous range back on.
    s_fn_trace_filter_lo = addr_arg(json, "lo", s_fn_trace_filter_lo);
    s_fn_trace_filter_hi = addr_arg(json, "hi", s_fn_trace_filter_hi);
    s_fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id,
                          s_fn_trace_filter_lo, s_fn_trace_filter_hi, 1);
}

void cmd_fn_disable(int id, const char*)
{
    // The bounds are kept for a later fn_filter.
    s_fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void cmd_fn_clear(int id, const char*)
{
    // The count drops before the slots are wiped, so a reader starting now finds no records to
    // walk. The ring stays allocated, and a running observer carries on from sequence 0.
    ring_seq_set(&s_fn_entry_seq, 0);
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
    if (s_fn_entry)
        std::memset(static_cast<void*>(s_fn_entry), 0, kFnEntryCap * sizeof *s_fn_entry);
    send_ok(id);
}

void cmd_fn_stats(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":0,\"stack_top\":0,"
                          "\"unmatched_returns\":0,\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,"
                          "\"exit_capacity\":262144,\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,"
                          "\"direct_seen\":%llu,\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}\n",
                          id, (unsigned long long)s_fn_entry_seq, s_fn_trace_filter_lo, s_fn_trace_filter_hi,
                          s_fn_trace_active, (unsigned long long)s_fn_direct_seen,
                          (unsigned long long)s_fn_direct_no_cpu, (unsigned long long)s_fn_direct_filtered);
}

void cmd_fn_entry_dump(int id, const char* json)
{
    // The ring does not exist until recording has been switched on once; after that it stays
    // readable even with recording off.
    if (!s_fn_entry) {
        send_err(id, "not initialized");
        return;
    }
    const uint64_t total = s_fn_entry_seq;
    uint64_t lo = total > kFnDefaultWindow ? total - kFnDefaultWindow : 0, hi = total;
    (void)seq_arg(json, "seq_lo", &lo);
    (void)seq_arg(json, "seq_hi", &hi);
    const uint32_t alo = addr_arg(json, "addr_lo", 0), ahi = addr_arg(json, "addr_hi", 0xFFFFFFFFu);
    int count = json_get_int(json, "count", 256);
    count = count <= 0 ? 1 : count > 2048 ? 2048 : count;
    const uint64_t oldest = total > kFnEntryCap ? total - kFnEntryCap : 0;
    // With 300000 records, the default lo of 0 is raised to 37856, the oldest still held. If lo
    // ends up above hi, the loop simply emits nothing.
    lo = lo < oldest ? oldest : lo;
    hi = hi > total ? total : hi;
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
            (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo, (unsigned long long)hi);
    int emitted = 0;
    // Scans upwards until count records match, so a client can page by passing the last seq plus 1
    // as seq_lo.
    for (uint64_t q = lo; q < hi && emitted < count; ++q) {
        const FnEntryEntry& e = s_fn_entry[q % kFnEntryCap];
        if (e.func_addr < alo || e.func_addr >= ahi)
            continue;
        host_appendf(s, "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                   "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
                   "\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}",
                emitted ? "," : "", (unsigned long long)e.seq, e.func_addr, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0,
                e.s1, e.s2, e.s3, e.depth, e.frame, (unsigned long long)e.paired_exit_seq);
        ++emitted;
    }
    host_appendf(s, "],\"emitted\":%d}", emitted);
    debug_server_send_line(s.c_str());
}

void cmd_fn_entry_tail(int id, const char* json)
{
    if (!s_fn_entry) {
        send_err(id, "not initialized");
        return;
    }
    const uint64_t total = s_fn_entry_seq;
    int c = json_get_int(json, "count", 64);
    // The tail is limited to 1..256 records, starting at sequence 0 when fewer exist.
    const uint64_t count = c < 1 ? 1 : c > 256 ? 256 : (uint64_t)c;
    const uint64_t oldest = total > kFnEntryCap ? total - kFnEntryCap : 0;
    uint64_t start = count < total ? total - count : 0;
    start = start < oldest ? oldest : start;
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t q = start; q < total; ++q) {
        const FnEntryEntry& e = s_fn_entry[q % kFnEntryCap];
        // A slot whose number differs does not hold the expected record and is passed over, so
        // emitted may be below the count asked for.
        if (e.seq != q)
            continue;
        host_appendf(s, "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                   "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
                   "\"frame\":%u}",
                emitted ? "," : "", (unsigned long long)e.seq, e.func_addr, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0,
                e.s1, e.s2, e.s3, e.frame);
        ++emitted;
    }
    host_appendf(s, "],\"emitted\":%d}", emitted);
    debug_server_send_line(s.c_str());
}

void debug_fn_entry_set_recording(int on)
{
    // Allocated once and kept when recording stops, so switching off and on again preserves the
    // records.
    if (on && !s_fn_entry) {
        // The release store pairs with the acquire load in debug_server_freeze_dump_fn_entry_json,
        // so a thread that sees the pointer also sees the zeroed memory behind it.
        __atomic_store_n(&s_fn_entry, static_cast<FnEntryEntry*>(std::calloc(kFnEntryCap, sizeof *s_fn_entry)),
                         __ATOMIC_RELEASE);
        if (!s_fn_entry)
            std::printf("tarnwheel: debug: the function-entry ring could not be allocated; it stays off\n");
    }
    // Installed after the ring is in place, because the observer relies on it. A failed allocation
    // leaves the observer null, as switching off does.
    g_fntrace_entry_observer = on && s_fn_entry ? fn_entry_observe : nullptr;
}

int debug_fn_entry_ready(void) { return s_fn_entry != nullptr; }
uint64_t debug_fn_entry_total(void) { return s_fn_entry_seq; }
// Does not compare the slot's own number: a sequence outside the newest 262144 yields whichever
// record occupies that slot now.
uint32_t debug_fn_entry_func(uint64_t seq) { return s_fn_entry ? s_fn_entry[seq % kFnEntryCap].func_addr : 0; }

void cmd_fn_exit_dump(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}", id);
}

void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t max_count)
{
    if (!f)
        return;
    const FnEntryEntry* ring = __atomic_load_n(&s_fn_entry, __ATOMIC_ACQUIRE);
    // The brackets are written even without a ring, so the surrounding JSON always gets a complete
    // array.
    std::fputc('[', f);
    if (ring) {
        const uint64_t total = ring_seq_count(&s_fn_entry_seq);
        uint64_t k;
        ring_seq_window(total, kFnEntryCap, max_count, &k);
        for (bool first = true; k < total; ++k) {
            FnEntryEntry e;
            // Each record is copied to a local before printing, and one that cannot be read as
            // number k is left out rather than printed.
            if (!ring_seq_read<uint64_t>(&ring[k % kFnEntryCap], k, &e))
                continue;
            std::fprintf(f,
                         "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                         "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                         first ? "" : ",", (unsigned long long)e.seq, e.func_addr, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1,
                         e.frame);
            // The comma depends on what has been written, not on k, since the first records of the
            // window may have been skipped.
            first = false;
        }
    }
    std::fputc(']', f);
}
}
