// The RAM-entry watches (dirty-RAM break range, cycle watch, PC probes)
// and the MMIO and read traces.
//
// The cycle watch and the PC probes observe the targets the dispatcher
// hands to the RAM interpreter (the watch the dispatcher calls while one
// of them is armed, debug_server_exec); an address inside a run of
// interpreted blocks is not seen. The MMIO write trace keeps every device
// register write with the guest context (GP1 writes also in a ring of
// their own), the read trace the reads inside up to 8 ranges.
#include "debug_server_probes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu_state.h"
#include "debug_pages.h"
#include "debug_server_commands.h"
#include "debug_server_hold.h"
#include "psx_bios_dispatch.h"
#include "debug_server_diagrings.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "psx_memory.h"
#include "machine/psx_mmio.h"

namespace {

// ---- cycle watch ----
struct CycWatchEntry {
    // pc is a physical address. The cycle field has two meanings: the guest's cycle count at the
    // hit when just an anchor is watched, and the cycles from anchor to end when a region is.
    uint32_t hit_index, pc;
    uint64_t psx_cycle_count;
};
volatile int s_cyc_watch_armed;
// The raw addresses are kept for the replies; comparisons use the physical ones, with the segment
// bits masked off.
uint32_t s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys;
int s_cyc_watch_in_region;
uint64_t s_cyc_watch_region_start;
uint32_t s_cyc_watch_max_hits = 16, s_cyc_watch_hits;
CycWatchEntry s_cyc_watch_ring[1024];
// The start values match no real observation: a masked address has its top three bits clear and so
// never equals 0xFFFFFFFF.
uint32_t s_cyc_watch_last_phys = 0xFFFFFFFFu;
uint64_t s_cyc_watch_last_cycle = ~0ull;

// ---- dirty-RAM break range ----
volatile int s_dirty_break_active;
// The range is half open: lo is inside, hi is not.
uint32_t s_dirty_break_lo, s_dirty_break_hi;
// Counts hits over all ranges since the process started; arming a new range does not reset it.
uint64_t s_dirty_break_hits;
// Tells a hold caused by this break from a pause that came from elsewhere.
int s_dirty_break_held;
uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

const char* tf(int v) { return v ? "true" : "false"; }

// The flag and the dispatcher's hook belong together: without the update the dispatcher would go
// on calling a watch that has nothing to do.
void cyc_disarm()
{
    s_cyc_watch_armed = 0;
    debug_ram_entry_watch_update();
}

// ---- PC probes ----
struct PcProbeSlot {
    // Holds the physical address, the form pc_probe_observe compares with. The last_ values are
    // overwritten at each hit, while the samples keep the first hits one by one.
    uint32_t pc;
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame, t0_zero,
        t0_nonzero;
};
struct PcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
PcProbeSlot s_pc_probe[16];
int s_pc_probe_n;
volatile int s_pc_probe_armed;
PcProbeSample s_pc_probe_samples[64];
uint32_t s_pc_probe_sample_n, s_pc_probe_sample_max = 32;

// The lists hold raw addresses; pc_probe_add_pc masks them. The longest has 9 entries, so a set
// fits into the 16 slots and leaves at least 7 for addresses the client adds.
const uint32_t kNd1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10, 0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
const uint32_t kNd2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154, 0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const uint32_t kNd3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590, 0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const uint32_t kNd4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580, 0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const uint32_t kNd5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C, 0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

// Any number other than 2 to 5 selects the first set. The addresses are added to the present
// slots, so a caller that wants just the set clears the state first.
void add_set(int which)
{
    auto add = [](const uint32_t* a, size_t n) {
        for (size_t i = 0; i < n; ++i)
            pc_probe_add_pc(a[i]);
    };
    switch (which) {
    case 5: add(kNd5, sizeof kNd5 / 4); break;
    case 4: add(kNd4, sizeof kNd4 / 4); break;
    case 3: add(kNd3, sizeof kNd3 / 4); break;
    case 2: add(kNd2, sizeof kNd2 / 4); break;
    default: add(kNd1, sizeof kNd1 / 4); break;
    }
}

// ---- MMIO traces ----
struct MmioTraceEntry {
    // One layout serves all three rings. seq is the number of the entry within its own ring, so
    // the same GP1 write has different numbers in the write trace and the GP1 trace.
    uint64_t seq;
    uint32_t addr, val, func_addr, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    uint8_t width;
};
// Both must be powers of two because the heads are wrapped with a mask. With 8-byte alignment an
// entry takes 80 bytes, which makes 20 MiB for each MMIO ring and 40 MiB for the GP1 ring.
constexpr uint32_t kMmioCap = 262144, kGp1Cap = 524288;
MmioTraceEntry* s_mmio_trace;
// The sequence counts every entry ever written since the last clear; the head is the slot the next
// one goes to. Both must move together, since the dumps use the first to tell whether the ring has
// wrapped and the second to find its oldest entry.
uint64_t s_mmio_trace_seq;
uint32_t s_mmio_trace_head;
MmioTraceEntry* s_gp1_trace;
uint64_t s_gp1_trace_seq;
uint32_t s_gp1_trace_head;
MmioTraceEntry* s_mmio_rtrace;
uint64_t s_mmio_rtrace_seq;
uint32_t s_mmio_rtrace_head;
// The rings are written front to back and round again, one entry at a
// time: their pages made present a stretch ahead of the writer, or the
// guest's thread faults in each fresh page of the first lap itself (the
// demo disc's device writes met some 100 faults' samples at 4 kHz in
// 1200 frames).
DebugPagesAhead s_mmio_ahead, s_gp1_ahead, s_rtrace_ahead;
struct Range {
    uint32_t lo, hi;
};
Range s_mmio_rtrace_ranges[8];
int s_mmio_rtrace_range_count;

// The caller must have checked that one of the 8 places is free. The two globals form an envelope
// around all ranges, which grows and never shrinks; it also covers the gaps between ranges, so
// mmio_trace_read still tests each range.
void rtrace_range_add(uint32_t lo, uint32_t hi)
{
    s_mmio_rtrace_ranges[s_mmio_rtrace_range_count++] = {lo, hi};
    g_mmio_rtrace_lo = lo < g_mmio_rtrace_lo ? lo : g_mmio_rtrace_lo;
    g_mmio_rtrace_hi = hi > g_mmio_rtrace_hi ? hi : g_mmio_rtrace_hi;
}
// Half open like the other ranges; while both are 0 no address is inside.
uint32_t s_rwatch_lo, s_rwatch_hi;
// Set before the allocations, so a ring that could not be allocated is not tried again and no
// range is added twice.
bool s_mmio_tried;

// Without a CPU state the registers are recorded as 0, and the entry still keeps address, value
// and frame.
void fill(MmioTraceEntry& e, uint64_t seq, uint32_t addr, uint32_t val, uint8_t width)
{
    const CPUState* c = debug_cpu_ptr;
    e.seq = seq;
    e.addr = addr;
    e.val = val;
    e.func_addr = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    e.cpu_pc = c ? c->pc : 0;
    // By the MIPS convention gpr 31 is the return address, 29 the stack pointer and 4 to 7 the
    // first arguments; cop0 12 is the status register and 14 the exception address.
    e.ra = c ? c->gpr[31] : 0;
    e.sp = c ? c->gpr[29] : 0;
    e.a0 = c ? c->gpr[4] : 0;
    e.a1 = c ? c->gpr[5] : 0;
    e.a2 = c ? c->gpr[6] : 0;
    e.a3 = c ? c->gpr[7] : 0;
    e.sr = c ? c->cop0[12] : 0;
    e.epc = c ? c->cop0[14] : 0;
    // The interrupt registers as the devices last set them: a peek of the
    // I/O window answers nothing (it left both 0), and a synced read would
    // move the devices.
    e.istat = i_stat;
    e.imask = i_mask;
    e.frame = (uint32_t)s_frame_count;
    e.width = width;
}

// Tries the page allocator first and starts the page preparation over that block. The calloc
// fallback gives a zeroed ring without starting it. A null result keeps the ring off, which is why
// writers and dumps test the pointer.
template <typename T>
T* ring_alloc(uint32_t n, const char* what, DebugPagesAhead& ahead)
{
    T* p = (T*)debug_pages_alloc_small((size_t)n * sizeof(T));
    if (p) {
        ahead.base = reinterpret_cast<char*>(p);
        ahead.bytes = (size_t)n * sizeof(T);
        ahead.start();
    } else {
        p = (T*)std::calloc(n, sizeof(T));
    }
    if (!p) {
        std::fprintf(stderr, "tarnwheel: debug %s ring allocation failed; it stays off\n", what);
        std::fflush(stderr);
    }
    return p;
}

// Works on rings of kMmioCap entries alone, since the masks and the count of available entries use
// that size; the GP1 ring has its own dump. Walks the ring from one end, skips what the filters
// reject and builds the whole reply in one heap buffer before sending it.
void dump_ring(int id, const char* json, const MmioTraceEntry* ring, uint64_t total, uint32_t head, const char* missing)
{
    if (!ring) {
        send_err(id, missing);
        return;
    }
    uint32_t want_addr = 0;
    const bool has_addr = json_get_addr(json, "addr", &want_addr);
    // -1 switches a bound off, so either end may be left open. Both bounds are inclusive.
    const int flo = json_get_int(json, "frame_lo", -1), fhi = json_get_int(json, "frame_hi", -1);
    int count = json_get_int(json, "count", 65536);
    count = count < 1 ? 1 : count > (int)kMmioCap ? (int)kMmioCap : count;
    const bool newest = json_get_int(json, "newest", 0) != 0;
    const uint32_t available = (uint32_t)(total < kMmioCap ? total : kMmioCap);
    // Until the ring has wrapped, the oldest entry is in slot 0. Afterwards it is at the head, the
    // slot that will be overwritten next.
    const uint32_t first = total >= kMmioCap ? head : 0;
    // 512 bytes are allowed for each entry. The largest count, 262144, would need 128 MiB and 256
    // bytes and is cut to 128 MiB; the loop's space test then ends the listing if it runs short.
    size_t cap = (size_t)count * 512 + 256;
    if (cap > 0x8000000u)
        cap = 0x8000000u;
    char* buf = (char*)std::malloc(cap);
    if (!buf) {
        send_err(id, "oom");
        return;
    }
    size_t pos = (size_t)std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                                       (unsigned long long)total, available);
    uint32_t emitted = 0;
    // count limits the entries sent, not the slots looked at, so a narrow filter can search the
    // whole ring.
    for (uint32_t k = 0; k < available && (int)emitted < count && pos < cap - 256; ++k) {
        // Newest first steps back from the slot before the head, and adding the capacity keeps the
        // index from going below 0. With head 3, k = 0 gives slot 2 and k = 3 wraps to slot
        // 262143.
        const uint32_t slot = newest ? (head + kMmioCap - 1 - k) & (kMmioCap - 1) : (first + k) & (kMmioCap - 1);
        const MmioTraceEntry& e = ring[slot];
        if ((has_addr && e.addr != want_addr) || (flo >= 0 && e.frame < (uint32_t)flo) ||
            (fhi >= 0 && e.frame > (uint32_t)fhi))
            continue;
        const int n = std::snprintf(
            buf + pos, cap - pos,
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
            emitted ? "," : "", (unsigned long long)e.seq, e.addr, e.val, e.func_addr, e.pc, e.cpu_pc, e.ra, e.sp, e.a0,
            e.a1, e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.frame, (unsigned)e.width);
        // An entry that does not fit leaves pos where it was, so the closing text overwrites the
        // cut-off piece. The 32 bytes held back are enough for that text, at most 23 characters
        // and the terminator.
        if (n < 0 || (size_t)n >= cap - pos - 32)
            break;
        pos += (size_t)n;
        ++emitted;
    }
    std::snprintf(buf + pos, cap - pos, "],\"emitted\":%u}", emitted);
    debug_server_send_line(buf);
    // Freed right after sending, so the buffer lives no longer than this one reply.
    std::free(buf);
}

// The GP1 trace: every guest write of GP1 with its context, newest or
// oldest first, frames compared as signed numbers.
void dump_gp1(int id, const char* json)
{
    if (!s_gp1_trace) {
        send_err(id, "gp1 trace not initialized");
        return;
    }
    // The defaults take in every frame from 0 up to the largest signed number.
    const int flo = json_get_int(json, "frame_lo", 0), fhi = json_get_int(json, "frame_hi", 2147483647);
    int count = json_get_int(json, "count", 4096);
    count = count < 1 ? 1 : count > (int)kGp1Cap ? (int)kGp1Cap : count;
    const bool newest = json_get_int(json, "newest", 0) != 0;
    const uint64_t total = s_gp1_trace_seq;
    const uint32_t available = (uint32_t)(total < kGp1Cap ? total : kGp1Cap);
    const uint32_t first = total >= kGp1Cap ? s_gp1_trace_head : 0;
    // From 262144 entries on, 512 bytes each would pass 128 MiB, so the buffer stays at that size
    // for larger counts.
    const size_t cap = count > 262143 ? (size_t)0x8000000u : (size_t)count * 512 + 256;
    char* buf = (char*)std::malloc(cap);
    if (!buf) {
        send_err(id, "oom");
        return;
    }
    size_t pos = (size_t)std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                                       (unsigned long long)total, available);
    uint32_t emitted = 0;
    for (uint32_t k = 0; k < available && (int)emitted < count && pos < cap - 256; ++k) {
        // The same walk as in dump_ring, over the larger ring and with its own head.
        const uint32_t slot =
            newest ? (s_gp1_trace_head + kGp1Cap - 1 - k) & (kGp1Cap - 1) : (first + k) & (kGp1Cap - 1);
        const MmioTraceEntry& e = s_gp1_trace[slot];
        if ((int32_t)e.frame < flo || (int32_t)e.frame > fhi)
            continue;
        const int n = std::snprintf(
            buf + pos, cap - pos,
            "%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"frame\":%u}",
            emitted ? "," : "", (unsigned long long)e.seq, e.val, e.func_addr, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1,
            e.sr, e.epc, e.frame);
        if (n < 0 || (size_t)n >= cap - pos - 32)
            break;
        pos += (size_t)n;
        ++emitted;
    }
    std::snprintf(buf + pos, cap - pos, "],\"emitted\":%u}", emitted);
    debug_server_send_line(buf);
    std::free(buf);
}

// Base 0 lets the prefix decide: 0x10 is 16, 10 is 10 and 010 is read as octal 8.
unsigned long long auto_base(const char* s, char** end)
{
    errno = 0;
    return std::strtoull(s, end, 0);
}

}  // namespace

extern "C" {

// The pair starts as an empty envelope, highest value below and 0 above, so the first range added
// sets both ends.
uint32_t g_mmio_rtrace_lo = ~0u, g_mmio_rtrace_hi;

// Does two jobs for each target: it feeds the cycle watch and the PC probes, then tests the break
// range. The return value says just that the break was hit; whether the guest is held is left to
// ram_entry_watch.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu)
{
    cyc_watch_observe(target & 0x1FFFFFFFu);
    pc_probe_observe(target & 0x1FFFFFFFu);
    // The target is compared unmasked here, unlike in the two watches, so lo and hi must be given
    // in the same address form the dispatcher uses.
    if (!s_dirty_break_active || target < s_dirty_break_lo || target >= s_dirty_break_hi)
        return 0;
    // The break fires once and switches itself off; the client must send the range again for
    // another hit. The registers are copied now because the guest may run on before they are asked
    // for.
    s_dirty_break_active = 0;
    ++s_dirty_break_hits;
    s_dirty_break_target = target;
    s_dirty_break_ra = cpu ? cpu->gpr[31] : 0;
    s_dirty_break_a0 = cpu ? cpu->gpr[4] : 0;
    s_dirty_break_a1 = cpu ? cpu->gpr[5] : 0;
    s_dirty_break_a2 = cpu ? cpu->gpr[6] : 0;
    s_dirty_break_a3 = cpu ? cpu->gpr[7] : 0;
    s_dirty_break_sp = cpu ? cpu->gpr[29] : 0;
    s_dirty_break_frame = (uint32_t)s_frame_count;
    return 1;
}

void cmd_dirty_break_range(int id, const char* json)
{
    uint32_t lo, hi;
    if (!json_get_addr(json, "lo", &lo)) {
        send_err(id, "missing lo");
        return;
    }
    if (!json_get_addr(json, "hi", &hi)) {
        send_err(id, "missing hi");
        return;
    }
    if (hi <= lo) {
        send_err(id, "invalid range");
        return;
    }
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    // The previous hit is wiped so the state command cannot show it as a hit of the new range.
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = s_dirty_break_a2 =
        s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
    // Switched on after the bounds are in place, and before the update, which reads this flag to
    // decide on the hook.
    s_dirty_break_active = 1;
    s_dirty_break_held = 0;
    debug_ram_entry_watch_update();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int id, const char*)
{
    // The range and the details of the last hit stay readable through the state command.
    s_dirty_break_active = 0;
    debug_ram_entry_watch_update();
    send_ok(id);
}

void cmd_dirty_break_state(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":%s}",
                          id, tf(s_dirty_break_active), s_dirty_break_lo, s_dirty_break_hi,
                          (unsigned long long)s_dirty_break_hits, s_dirty_break_target, s_dirty_break_ra,
                          s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp,
                          s_dirty_break_frame, tf(s_dirty_break_held && s_paused));
}

int debug_cyc_watch_armed(void) { return s_cyc_watch_armed; }
int debug_pc_probe_armed(void) { return s_pc_probe_armed; }

// Also used at startup from the environment. An end whose physical address is 0 selects the
// anchor-only mode, so 0x80000000 as end means the same as no end.
void cyc_watch_arm(uint32_t raw, uint32_t end_raw, int n)
{
    // 1024 is the size of the hit ring. With max_hits kept within it, the observer can use the hit
    // count directly as an index.
    n = n <= 0 ? 1 : n > 1024 ? 1024 : n;
    // Off while the fields change; the flag is set again at the end, when the anchor, the end and
    // the limits agree.
    cyc_disarm();
    s_cyc_watch_anchor_raw = raw;
    s_cyc_watch_anchor_phys = raw & 0x1FFFFFFFu;
    s_cyc_watch_end_raw = end_raw;
    s_cyc_watch_end_phys = end_raw & 0x1FFFFFFFu;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    s_cyc_watch_hits = 0;
    s_cyc_watch_max_hits = (uint32_t)n;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    s_cyc_watch_armed = 1;
    debug_ram_entry_watch_update();
}

void cyc_watch_observe(uint32_t phys)
{
    if (!s_cyc_watch_armed)
        return;
    const uint64_t cyc = diag_guest_cycles();
    // The same target at the same guest cycle is taken as one entry, so a repeated report does not
    // count twice.
    if (phys == s_cyc_watch_last_phys && cyc == s_cyc_watch_last_cycle)
        return;
    s_cyc_watch_last_phys = phys;
    s_cyc_watch_last_cycle = cyc;
    // In a region the first anchor starts the measurement and further anchors are ignored until
    // the end is met: anchor at 1000 and 1200, end at 1500 gives 500. If anchor and end are equal,
    // hits start and stop by turns, so every second interval is measured.
    if (s_cyc_watch_end_phys) {
        if (!s_cyc_watch_in_region) {
            if (phys == s_cyc_watch_anchor_phys) {
                s_cyc_watch_region_start = cyc;
                s_cyc_watch_in_region = 1;
            }
            return;
        }
        if (phys != s_cyc_watch_end_phys)
            return;
        s_cyc_watch_ring[s_cyc_watch_hits] = {s_cyc_watch_hits, phys, cyc - s_cyc_watch_region_start};
        ++s_cyc_watch_hits;
        s_cyc_watch_in_region = 0;
        // The watch disarms itself at the limit, which also keeps the next index inside the ring.
        if (s_cyc_watch_hits >= s_cyc_watch_max_hits)
            cyc_disarm();
        return;
    }
    if (phys != s_cyc_watch_anchor_phys)
        return;
    if (s_cyc_watch_hits >= s_cyc_watch_max_hits) {
        cyc_disarm();
        return;
    }
    // Without an end there is no start to subtract, so the cycle count is stored as it is.
    s_cyc_watch_ring[s_cyc_watch_hits] = {s_cyc_watch_hits, phys, cyc};
    ++s_cyc_watch_hits;
    if (s_cyc_watch_hits >= s_cyc_watch_max_hits)
        cyc_disarm();
}

void pc_probe_observe(uint32_t phys)
{
    if (!s_pc_probe_armed)
        return;
    for (int i = 0; i < s_pc_probe_n; ++i) {
        PcProbeSlot& s = s_pc_probe[i];
        // Slots hold no duplicates, so the search can return after the first match.
        if (s.pc != phys)
            continue;
        const CPUState* c = debug_cpu_ptr;
        // By the MIPS convention gpr 8 is t0, 30 is fp and 2 is v0.
        const uint32_t t0 = c ? c->gpr[8] : 0, fp = c ? c->gpr[30] : 0, v0 = c ? c->gpr[2] : 0;
        ++s.count;
        (t0 ? s.t0_nonzero : s.t0_zero)++;
        s.last_t0 = t0;
        s.last_fp = fp;
        s.last_v0 = v0;
        s.last_frame = (uint32_t)s_frame_count;
        // The first hits are kept and later ones are just counted; the samples are shared by all
        // slots, so one busy address can use them up.
        if (s_pc_probe_sample_n < s_pc_probe_sample_max)
            s_pc_probe_samples[s_pc_probe_sample_n++] = {phys, s.last_frame, t0, fp, v0, 0, 0, 0, 0};
        return;
    }
}

void pc_probe_clear_state(void)
{
    // Disarmed before the slots are wiped. The sample limit is left alone, so callers set it
    // themselves.
    s_pc_probe_armed = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
    s_pc_probe_n = 0;
    s_pc_probe_sample_n = 0;
    debug_ram_entry_watch_update();
}

// Returns 1 when the address is covered afterwards, also if it already was, and 0 for physical
// address 0 or when all 16 slots are taken. 0x80044580 and 0x00044580 are the same probe, since
// the mask makes both 0x44580.
int pc_probe_add_pc(uint32_t raw)
{
    const uint32_t phys = raw & 0x1FFFFFFFu;
    if (!phys)
        return 0;
    for (int i = 0; i < s_pc_probe_n; ++i)
        if (s_pc_probe[i].pc == phys)
            return 1;
    if (s_pc_probe_n >= 16)
        return 0;
    s_pc_probe[s_pc_probe_n++].pc = phys;
    return 1;
}

int pc_probe_parse_list(const char* list)
{
    if (!list || !*list)
        return 0;
    char buf[512];
    // strtok_r writes into its input, so it works on a copy. A list beyond 511 characters is cut,
    // which may shorten its last address.
    std::snprintf(buf, sizeof buf, "%s", list);
    int accepted = 0;
    char* save = nullptr;
    for (char* tok = strtok_r(buf, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save)) {
        char* end = nullptr;
        const unsigned long long v = auto_base(tok, &end);
        // A token must be a number to its last character and fit 32 bits; otherwise 0 is passed
        // on, which pc_probe_add_pc refuses. Hexadecimal needs its 0x: 80044580 alone is read as
        // decimal.
        accepted += pc_probe_add_pc(end && *end == 0 && v <= 0xFFFFFFFFull ? (uint32_t)v : 0);
    }
    return accepted;
}

void debug_probes_arm_from_env(void)
{
    if (const char* v = std::getenv("PSX_CYC_WATCH"); v && *v) {
        char* end = nullptr;
        // Takes one address or two joined by a minus sign, such as 0x80010000-0x80010040. The
        // first conversion stops at the sign, and the second starts just behind it.
        const uint32_t pc = (uint32_t)auto_base(v, &end);
        uint32_t stop = 0;
        if (end && *end == '-')
            stop = (uint32_t)auto_base(end + 1, nullptr);
        int n = 16;
        if (const char* nv = std::getenv("PSX_CYC_WATCH_N"); nv && *nv)
            n = (int)std::strtol(nv, nullptr, 0);
        cyc_watch_arm(pc, stop, n);
        // Prints the limit after clamping, which may differ from the number in the environment.
        std::printf("tarnwheel: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", pc, stop, s_cyc_watch_max_hits);
        std::fflush(stdout);
    }
    const char* nd = std::getenv("PSX_ND_INTRO_PROBE");
    const char* list = std::getenv("PSX_PC_PROBE");
    // A value that starts with 0 switches the set off, so a set number must not have a leading
    // zero.
    const bool nd_on = nd && *nd && nd[0] != '0';
    if (nd_on || (list && *list)) {
        pc_probe_clear_state();
        // 48 samples here instead of the command's default of 32; it has to fit the 64 places of
        // the sample array.
        s_pc_probe_sample_max = 48;
        if (nd_on)
            add_set((int)std::strtol(nd, nullptr, 0));
        if (list && *list)
            pc_probe_parse_list(list);
        // A list in which no address was accepted leaves the probes off and prints nothing.
        if (s_pc_probe_n > 0) {
            s_pc_probe_armed = 1;
            debug_ram_entry_watch_update();
            std::printf("tarnwheel: pc_probe armed (%d pcs)\n", s_pc_probe_n);
            std::fflush(stdout);
        }
    }
    if (const char* v = std::getenv("PSX_READ_WATCH"); v && *v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", v);
        // Needs the form lo,hi with lo below hi. Otherwise the watch stays off without a message.
        if (char* comma = std::strchr(buf, ',')) {
            *comma = 0;
            const uint32_t lo = (uint32_t)auto_base(buf, nullptr), hi = (uint32_t)auto_base(comma + 1, nullptr);
            if (lo < hi) {
                s_rwatch_lo = lo;
                s_rwatch_hi = hi;
                // Raised after the bounds are stored, because debug_rwatch_hit compares with them.
                g_ram_read_watch_active = 1;
            }
        }
    }
}

void debug_mmio_history_init(void)
{
    if (s_mmio_tried)
        return;
    s_mmio_tried = true;
    s_mmio_trace = ring_alloc<MmioTraceEntry>(kMmioCap, "MMIO write trace", s_mmio_ahead);
    s_gp1_trace = ring_alloc<MmioTraceEntry>(kGp1Cap, "GP1 trace", s_gp1_ahead);
    s_mmio_rtrace = ring_alloc<MmioTraceEntry>(kMmioCap, "MMIO read trace", s_rtrace_ahead);
    // Two ranges are traced from the start: the CD-ROM controller's four registers and the
    // interrupt status and mask registers. They take 2 of the 8 places and leave 6 for the client.
    rtrace_range_add(0x1F801800u, 0x1F801804u);
    rtrace_range_add(0x1F801070u, 0x1F801078u);
}

void mmio_trace_write(uint32_t addr, uint32_t val, uint8_t width)
{
    // While the capture is frozen, nothing is stored and the sequence stands still, so the numbers
    // show no gap after the release.
    if (!s_mmio_trace || capture_frozen())
        return;
    // Told the byte offset of the slot before it is written, so the pages ahead can be prepared in
    // time; slot 1000 is offset 80000 with 80-byte entries.
    s_mmio_ahead.wrote((size_t)s_mmio_trace_head * sizeof(MmioTraceEntry));
    MmioTraceEntry& e = s_mmio_trace[s_mmio_trace_head];
    fill(e, s_mmio_trace_seq++, addr, val, width);
    s_mmio_trace_head = (s_mmio_trace_head + 1) & (kMmioCap - 1);
    // Compared with the physical address of GP1 without masking. The entry just filled is copied,
    // which spares a second look at the guest's state, and then gets the number of its own ring.
    if (addr == 0x1F801814u && s_gp1_trace) {
        s_gp1_ahead.wrote((size_t)s_gp1_trace_head * sizeof(MmioTraceEntry));
        MmioTraceEntry& g = s_gp1_trace[s_gp1_trace_head];
        g = e;
        g.seq = s_gp1_trace_seq++;
        s_gp1_trace_head = (s_gp1_trace_head + 1) & (kGp1Cap - 1);
    }
}

void mmio_trace_read(uint32_t addr, uint32_t val, uint8_t width)
{
    if (!s_mmio_rtrace || !s_mmio_rtrace_range_count || capture_frozen())
        return;
    const uint32_t p = addr & 0x1FFFFFFFu;
    for (int i = 0; i < s_mmio_rtrace_range_count; ++i) {
        const Range& r = s_mmio_rtrace_ranges[i];
        // Tests whether the access and the range overlap, not just whether it starts inside: a
        // 4-byte read at 0x1F8017FE reaches up to 0x1F801802 and so touches the range that begins
        // at 0x1F801800.
        if (r.lo < p + width && p < r.hi) {
            s_rtrace_ahead.wrote((size_t)s_mmio_rtrace_head * sizeof(MmioTraceEntry));
            // The address is stored as the caller gave it, not masked, so the dump's addr filter
            // has to use that form. Returning afterwards keeps overlapping ranges from recording a
            // read twice.
            fill(s_mmio_rtrace[s_mmio_rtrace_head], s_mmio_rtrace_seq++, addr, val, width);
            s_mmio_rtrace_head = (s_mmio_rtrace_head + 1) & (kMmioCap - 1);
            return;
        }
    }
}

int debug_rwatch_hit(uint32_t phys) { return s_rwatch_lo <= phys && phys < s_rwatch_hi; }

void cmd_cyc_watch(int id, const char* json)
{
    // end starts at 0, so a request without it watches the anchor alone.
    uint32_t pc, end = 0;
    if (!json_get_addr(json, "pc", &pc)) {
        send_err(id, "cyc_watch requires pc");
        return;
    }
    json_get_addr(json, "end", &end);
    cyc_watch_arm(pc, end, json_get_int(json, "n", 16));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys,
                          s_cyc_watch_end_phys ? 1 : 0, s_cyc_watch_max_hits);
}

void cmd_cyc_watch_dump(int id, const char*)
{
    // The reply goes out in pieces: this head, the entries with their commas, then the closing
    // brackets. The pieces form one JSON object only in this order.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys,
                          s_cyc_watch_end_phys ? 1 : 0, (int)s_cyc_watch_armed, s_cyc_watch_max_hits, s_cyc_watch_hits);
    for (uint32_t i = 0; i < s_cyc_watch_hits && i < 1024; ++i)
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "",
                              s_cyc_watch_ring[i].hit_index, s_cyc_watch_ring[i].pc,
                              (unsigned long long)s_cyc_watch_ring[i].psx_cycle_count);
    debug_server_send_line("]}");
}

void cmd_cyc_watch_clear(int id, const char*)
{
    // Disarmed first, so no hit is added while the ring and the addresses are wiped. The hit limit
    // stays, as each arming sets it anew.
    cyc_disarm();
    s_cyc_watch_hits = 0;
    s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    send_ok(id);
}

void cmd_pc_probe_arm(int id, const char* json)
{
    // The old probes go before the new request is checked, so a request that fails below leaves no
    // probe armed.
    pc_probe_clear_state();
    int n = json_get_int(json, "n", 32);
    s_pc_probe_sample_max = n < 1 ? 1 : n > 64 ? 64 : (uint32_t)n;
    const int nd = json_get_int(json, "nd_intro", 0);
    if (nd)
        add_set(nd);
    char pcs[512];
    if (json_get_str(json, "pcs", pcs, sizeof pcs))
        pc_probe_parse_list(pcs);
    // Both sources are optional, but together they must give at least one accepted address.
    if (s_pc_probe_n <= 0) {
        send_err(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
        return;
    }
    s_pc_probe_armed = 1;
    debug_ram_entry_watch_update();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"nd_intro\":%d}", id,
                          s_pc_probe_n, s_pc_probe_sample_max, nd);
}

void cmd_pc_probe_dump(int id, const char*)
{
    // Sent in pieces like the cycle watch's dump; the slots come in the order they were added and
    // the samples in the order of the hits.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
                          (int)s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
    for (int i = 0; i < s_pc_probe_n; ++i) {
        const PcProbeSlot& s = s_pc_probe[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                              "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                              i ? "," : "", s.pc, (unsigned long long)s.count, s.t0_zero, s.t0_nonzero, s.last_t0,
                              s.last_fp, s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index,
                              s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    for (uint32_t i = 0; i < s_pc_probe_sample_n; ++i) {
        const PcProbeSample& s = s_pc_probe_samples[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

void cmd_pc_probe_clear(int id, const char*)
{
    pc_probe_clear_state();
    send_ok(id);
}

void cmd_mmio_dump(int id, const char* json)
{
    dump_ring(id, json, s_mmio_trace, s_mmio_trace_seq, s_mmio_trace_head, "mmio trace not initialized");
}

void cmd_rtrace_dump(int id, const char* json)
{
    dump_ring(id, json, s_mmio_rtrace, s_mmio_rtrace_seq, s_mmio_rtrace_head, "rtrace not initialized");
}

void cmd_mmio_clear(int id, const char*)
{
    // Sequence and head go back together, so the next dump sees an empty ring starting at slot 0.
    // The GP1 trace is separate and keeps its entries.
    s_mmio_trace_seq = 0;
    s_mmio_trace_head = 0;
    if (s_mmio_trace)
        std::memset(s_mmio_trace, 0, sizeof(MmioTraceEntry) * kMmioCap);
    send_ok(id);
}

void cmd_rtrace_clear(int id, const char*)
{
    s_mmio_rtrace_seq = 0;
    s_mmio_rtrace_head = 0;
    if (s_mmio_rtrace)
        std::memset(s_mmio_rtrace, 0, sizeof(MmioTraceEntry) * kMmioCap);
    send_ok(id);
}

void cmd_rtrace_arm(int id, const char* json)
{
    // Ranges can be added but not removed, so after the eighth every further request fails here,
    // before rtrace_range_add would write past the array.
    if (s_mmio_rtrace_range_count >= 8) {
        send_err(id, "max ranges reached");
        return;
    }
    uint32_t lo, hi;
    if (!json_get_addr(json, "lo", &lo)) {
        send_err(id, "missing lo");
        return;
    }
    if (!json_get_addr(json, "hi", &hi)) {
        send_err(id, "missing hi");
        return;
    }
    const int slot = s_mmio_rtrace_range_count;
    // Masked because mmio_trace_read compares physical addresses; the reply shows the masked
    // values.
    rtrace_range_add(lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_mmio_rtrace_ranges[slot].lo, s_mmio_rtrace_ranges[slot].hi);
}

void cmd_rtrace_ranges(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_mmio_rtrace_range_count);
    for (int i = 0; i < s_mmio_rtrace_range_count; ++i) {
        if (i)
            debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_mmio_rtrace_ranges[i].lo,
                              s_mmio_rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void cmd_rtrace_stats(int id, const char*)
{
    const uint64_t t = s_mmio_rtrace_seq;
    // Entries before total - capacity have been overwritten: at a total of 262150 the oldest is 6
    // and the newest 262149. An empty trace gives 0 for both.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%d}",
                          id, (unsigned long long)t, (int)kMmioCap, (unsigned long long)(t > kMmioCap ? t - kMmioCap : 0),
                          (unsigned long long)(t ? t - 1 : 0), s_mmio_rtrace_range_count);
}

// A hit holds the guest at the next VBlank when the hold is switched on.
static void ram_entry_watch(CPUState* cpu, uint32_t target)
{
    // The call stands first because it also feeds the cycle watch and the probes, which must
    // happen whether or not holding is enabled.
    if (debug_server_dirty_break_maybe_pause(target, cpu) && pause_enabled()) {
        s_paused = 1;
        s_step_count = 0;
        s_dirty_break_held = 1;
    }
    // A one-shot break or a filled watch may have ended during this call; with nothing left armed,
    // the hook removes itself and later targets are no longer reported.
    if (!s_dirty_break_active && !debug_cyc_watch_armed() && !debug_pc_probe_armed())
        g_psx_ram_entry_watch = nullptr;
}
void debug_ram_entry_watch_update(void)
{
    // The three watches share this one hook, so it has to be worked out again after each change of
    // an armed flag; a watch armed without this call would see nothing.
    g_psx_ram_entry_watch = s_dirty_break_active || debug_cyc_watch_armed() || debug_pc_probe_armed() ? ram_entry_watch : nullptr;
}

void handle_gp1_dump(int id, const char* json) { dump_gp1(id, json); }
}
