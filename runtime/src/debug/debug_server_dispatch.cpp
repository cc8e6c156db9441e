// Dispatch and unknown-dispatch commands, and the dispatch trace.
//
// The unknown-dispatch ring and its per-address counts belong to the
// diagnostics layer (the traps record into it); the summary here is built
// from a copy of the ring's last 65536 records, so reading it never resets
// anything. The dispatch trace keeps every address the trampoline hands
// to a static table body: a ring of 65536 and a set of 4096 distinct
// addresses (open addressing from (address >> 2) mod 4096).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "diagnostics/unknown_dispatch_ring.h"
#include "dispatch/psx_fntrace.h"
#include "host/host_appendf.h"
#include "psx_bios_dispatch.h"

namespace {

// Reports where dispatches went and which ones missed. The trampoline's addresses enter through
// debug_dispatch_trace_record, which fills a ring for recent order and a set for membership; the
// check and tail commands read those two. The miss commands keep no state here: they read the
// diagnostics layer's ring or the segment-miss records by sequence number, either summarised per
// address or as the latest entries, oldest first. count_ring does the tallying for both the
// unknown-dispatch log and the statistics.
constexpr uint32_t kRing = 65536, kSet = 4096, kUnique = 1024;
uint32_t s_dispatch_ring[kRing];
uint64_t s_dispatch_seq;
// Zero marks a free slot. Addresses are never removed, which is why a probe may stop at the first
// free slot: 0x80010000 and 0x80014000 both start at slot 0, so the second one recorded lands in
// slot 1.
uint32_t s_dispatch_unique[kSet];

// A slot is free while count is 0, so phys 0 can be tallied like any other address.
struct Unique {
    uint32_t phys;
    uint64_t count;
};

// Per-address counts of the ring's held records; returns the slots used.
int count_ring(Unique* t)
{
    // Callers pass fresh malloc memory or a table left from the last call, so it must be cleared
    // before probing.
    std::memset(t, 0, sizeof(Unique) * kUnique);
    int used = 0;
    const uint64_t total = crash_trace_unknown_seq_get();
    const uint64_t n = total < kRing ? total : kRing;
    for (uint64_t s = total - n; s < total; ++s) {
        const uint32_t phys = crash_trace_unknown_get(s).phys;
        // Linear probing visits each slot at most once. When all 1024 are taken, a new address
        // finds no place and is left out, while addresses already present keep counting; the
        // result therefore tops out at 1024.
        for (uint32_t i = 0, h = (phys >> 2) % kUnique; i < kUnique; ++i, h = (h + 1) % kUnique) {
            if (t[h].phys == phys && t[h].count) {
                ++t[h].count;
                break;
            }
            if (!t[h].count) {
                t[h] = {phys, 1};
                ++used;
                break;
            }
        }
    }
    return used;
}

}  // namespace

extern "C" {

void debug_dispatch_trace_record(uint32_t addr)
{
    // The mask equals a modulo only because kRing is a power of two.
    s_dispatch_ring[s_dispatch_seq & (kRing - 1)] = addr;
    ++s_dispatch_seq;
    // Once the set is full, a new address still enters the ring but no longer the set.
    for (uint32_t i = 0, h = (addr >> 2) % kSet; i < kSet; ++i, h = (h + 1) % kSet) {
        if (s_dispatch_unique[h] == addr)
            return;
        if (!s_dispatch_unique[h]) {
            s_dispatch_unique[h] = addr;
            return;
        }
    }
}

// Looks through the set, not the ring, so an address still answers 1 after the ring has
// overwritten it.
int dispatch_trace_contains(uint32_t addr)
{
    for (uint32_t i = 0, h = (addr >> 2) % kSet; i < kSet; ++i, h = (h + 1) % kSet) {
        if (s_dispatch_unique[h] == addr)
            return 1;
        if (!s_dispatch_unique[h])
            return 0;
    }
    return 0;
}

int debug_unknown_dispatch_unique(void)
{
    // Static to keep the 1024-slot table off the stack; calls running at the same time would share
    // it.
    static Unique t[kUnique];
    return count_ring(t);
}

void cmd_unknown_dispatch_log(int id, const char* json)
{
    const int tail = json_get_int(json, "tail", 0);
    const uint64_t total = crash_trace_unknown_seq_get();
    Unique* t = (Unique*)std::malloc(sizeof(Unique) * kUnique);
    if (!t) {
        send_err(id, "oom");
        return;
    }
    // Taken in both modes, and before the summary below uses up the table's counts.
    const int unique = count_ring(t);
    std::string s;
    if (tail < 1) {
        host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, (unsigned long long)total, unique);
        // Selects the largest remaining count on each pass, for at most 200 passes. Counts 5, 9, 5
        // come out as 9, then the 5 in the lower slot, then the other.
        for (int k = 0; k < 200 && s.size() <= 0x1FFF80; ++k) {
            int best = -1;
            for (uint32_t i = 0; i < kUnique; ++i)
                if (t[i].count && (best < 0 || t[i].count > t[best].count))
                    best = (int)i;
            if (best < 0)
                break;
            host_appendf(s, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", k ? "," : "", t[best].phys,
                    (unsigned long long)t[best].count);
            // Zeroing removes the entry from later passes, so it has to follow the formatting that
            // still reads the count.
            t[best].count = 0;
        }
    } else {
        // Limits the tail to records still held: with 100 recorded, a tail of 500 starts at
        // sequence 0 and reports 100.
        const uint64_t held = total < kRing ? total : kRing;
        const uint64_t n = (uint64_t)tail < held ? (uint64_t)tail : held;
        host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
                (unsigned long long)total, unique, (int)n);
        for (uint64_t q = total - n; q < total && s.size() <= 0x1FFF00; ++q) {
            const UnknownDispatchEntry e = crash_trace_unknown_get(q);
            host_appendf(s, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                    q > total - n ? "," : "", (unsigned long long)e.seq, e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
        }
    }
    std::free(t);
    s += "]}\n";
    debug_server_send_line(s.c_str());
}

void cmd_dispatch_stats(int id, const char*)
{
    // miss_total counts every miss, but miss_unique covers just the last 65536 and is recounted
    // from the ring on each request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                          id, (unsigned long long)g_dispatch_static_hits, (unsigned long long)crash_trace_unknown_seq_get(),
                          debug_unknown_dispatch_unique(), (unsigned long long)psx_segment_miss_total(),
                          psx_segment_miss_unique());
}

void cmd_segment_misses(int id, const char* json)
{
    const int tail = json_get_int(json, "tail", 0);
    const uint64_t total = psx_segment_miss_total();
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total, psx_segment_miss_unique());
    if (tail <= 0) {
        // Parallel arrays: index i in all four describes the same address.
        uint32_t addrs[200], homes[200], kinds[200];
        uint64_t counts[200];
        const uint32_t n = psx_segment_miss_summary(addrs, homes, counts, kinds, 200);
        s += "\"summary\":[";
        for (uint32_t i = 0; i < n && s.size() < 0x7FF90; ++i)
            host_appendf(s, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", addrs[i],
                    homes[i], (unsigned long long)counts[i], psx_segment_miss_kind_name(kinds[i]));
    } else {
        // The tail reaches back at most 4096 records, and never past the first.
        const uint64_t held = total < 4096 ? total : 4096;
        const uint64_t n = (uint64_t)tail < held ? (uint64_t)tail : held;
        host_appendf(s, "\"tail\":%d,\"entries\":[", (int)n);
        for (uint64_t q = total - n; q < total && s.size() < 0x7FF60; ++q) {
            const PsxSegmentMissEntry e = psx_segment_miss_get(q);
            host_appendf(s, "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"kind\":\"%s\"}",
                    q > total - n ? "," : "", (unsigned long long)e.seq, e.addr, e.home, e.ra, e.sp, e.frame,
                    psx_segment_miss_kind_name(e.kind));
        }
    }
    s += "]}\n";
    debug_server_send_line(s.c_str());
}

void cmd_dispatch_check(int id, const char* json)
{
    char text[32] = "0";
    json_get_str(json, "addr", text, sizeof text);
    // Base 0 accepts both 0x-prefixed hex and decimal. The address is compared unmasked, so it
    // must have the form it was recorded in: 0x00010000 does not find 0x80010000.
    const uint32_t addr = (uint32_t)std::strtoull(text, nullptr, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, addr,
                          dispatch_trace_contains(addr) ? "true" : "false", (unsigned long long)s_dispatch_seq);
}

void cmd_dispatch_tail(int id, const char* json)
{
    char text[32];
    long long want = 64;
    if (json_get_str(json, "count", text, sizeof text))
        want = std::strtoll(text, nullptr, 0);
    // A negative count asks for everything, then both caps apply: -1 gives 100 addresses when 100
    // were recorded and 4096 when 100000 were. The 4096 cap stays well inside the ring, so every
    // address listed is still held.
    uint64_t n = want < 0 ? s_dispatch_seq : (uint64_t)want;
    if (n > 4096)
        n = 4096;
    if (n > s_dispatch_seq)
        n = s_dispatch_seq;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id,
                          (unsigned long long)s_dispatch_seq, (int)n);
    // This reply goes out in pieces; only the last one carries the newline that ends it.
    for (uint64_t q = s_dispatch_seq - n; q < s_dispatch_seq; ++q) {
        if (q > s_dispatch_seq - n)
            debug_server_send_line(",");
        debug_server_send_fmt("\"0x%08X\"", s_dispatch_ring[q & (kRing - 1)]);
    }
    debug_server_send_line("]}\n");
}
}
