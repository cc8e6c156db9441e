// The card trace and the card and SIO rings tied to guest code.
//
// The card trace holds every guest store that lands in the game's
// card-manager variables (six half-open physical windows), fed by the
// store hook: one slot write per store, no allocation. The card-manager,
// SIO PC, SIO control-register and chain rings have no recorder in this
// build; their commands answer with what they hold (nothing until one is
// given), and the two clear commands empty them. Everything runs on the
// main thread, so no ring changes during a walk.
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "debug_ring_seq.h"
#include "debug_server_freeze_sections.h"
#include "diagnostics/diag_stamps.h"
#include "machine/psx_irq.h"

namespace {

// One store into a card-manager window, with the word before and after. pc is the debug server's
// record of the last store's address, whereas cpu_pc is the CPU state's own pc at that time; the
// two are kept apart because they come from different sources.
struct CardTraceEntry {
    uint64_t seq;
    uint32_t phys, old_val, new_val, pc, cpu_pc, ra, func, frame;
    uint8_t width, in_exception;
};

// state[k] is printed under kStateNames[k], so the two arrays must keep the same length and order.
// source and repeat appear in the reply as "src" and "rep".
struct CardMgrTraceEntry {
    uint64_t seq;
    uint32_t func_addr, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
    uint32_t state[24];
    uint32_t repeat;
    uint8_t source;
};

// One SIO access. seq numbers the records, while byte_seq is the value that the window command
// selects on, so several records may share a byte_seq.
struct SioPcTraceEntry {
    uint64_t seq;
    uint32_t pc, func, addr, value, byte_seq;
    uint8_t width;
};

// A control-register record together with a snapshot of CPU and interrupt registers. counter_7514
// is printed as "ctr".
struct SioCtrlRegTraceEntry {
    uint64_t seq;
    uint32_t pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    uint8_t width, in_exception, counter_7514;
};

struct ChainTraceEntry {
    uint64_t seq;
    uint32_t prev_target, v0, counter_7514, flag_7520, mc_byte_seq;
};

// Capacities in entries. The modulo at each access must use the constant of the same ring, since
// the SIO PC ring is four times as long as the others.
constexpr uint64_t kCardRing = 65536, kMgrRing = 65536, kSioPcRing = 262144, kCtrlRing = 65536, kChainRing = 65536;

CardTraceEntry s_card_trace[kCardRing];
// As with the other counters below, this is the total ever recorded and the number of the next
// record. Record s sits in slot s % capacity while s is among the newest "capacity" records.
uint64_t s_card_trace_seq;
CardMgrTraceEntry s_card_mgr_trace[kMgrRing];
uint64_t s_card_mgr_trace_seq;
SioPcTraceEntry s_sio_pc_trace[kSioPcRing];
uint64_t s_sio_pc_trace_seq;
SioCtrlRegTraceEntry s_sio_ctrl_reg_trace[kCtrlRing];
uint64_t s_sio_ctrl_reg_trace_seq;
ChainTraceEntry s_chain_trace[kChainRing];
uint64_t s_chain_trace_seq;

// JSON keys for CardMgrTraceEntry::state, matched purely by position.
const char* const kStateNames[24] = {"s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c",
                                     "s7264", "s74bc", "s7500", "s7504", "s7508", "s750c", "s7510", "s7514",
                                     "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};

using Buf = DebugReplyBuf;



// An address filter of hex_to_u32 bounds; active only when lo < hi.
struct AddrFilter {
    uint32_t lo = 0, hi = 0;
    bool on = false;
    // The range is half-open: with lo 0x1000 and hi 0x1010, 0x100F passes and 0x1010 does not. A
    // filter that is off passes any address.
    bool pass(uint32_t a) const { return !on || (a >= lo && a < hi); }
};

// Both bounds must be present and in order. With one missing, or with lo not below hi, the filter
// stays off and nothing is excluded.
AddrFilter addr_filter(const char* json)
{
    AddrFilter f;
    const bool a = json_get_addr(json, "addr_lo", &f.lo), b = json_get_addr(json, "addr_hi", &f.hi);
    f.on = a && b && f.lo < f.hi;
    return f;
}

// The count of a tail listing: lowered to what is held, never negative.
uint64_t tail_count(long long want, uint64_t total, uint64_t cap)
{
    // For 70000 records in a ring of 65536, a request for 200 gives 200 and a request for 100000
    // gives 65536. Staying within what is held also keeps the callers' total - count from wrapping
    // below zero.
    const uint64_t held = total < cap ? total : cap;
    if (want < 0)
        return 0;
    return (uint64_t)want < held ? (uint64_t)want : held;
}

// Sends one entry as its own piece of a reply that the caller has opened and will close. A nonzero
// first leaves out the comma in front.
void emit_sio_ctrl_reg_entry(const SioCtrlRegTraceEntry* e, int first)
{
    debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
                          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                          "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
                          first ? "" : ",", (unsigned long long)e->seq, e->pc, e->func, e->value, e->byte_seq, e->cpu_pc,
                          e->ra, e->sp, e->v0, e->v1, e->a0, e->a1, e->a2, e->a3, e->sr, e->epc, e->istat, e->imask,
                          e->width, e->in_exception, e->counter_7514);
}

// lead is the separator text put in front of the entry. The tail listing passes the comma here,
// while the window listing sends it separately and passes an empty string.
void emit_sio_pc_entry(const SioPcTraceEntry& e, const char* lead)
{
    debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"addr\":\"0x%08X\",\"value\":\"0x%08X\","
                          "\"byte_seq\":%u,\"width\":%u}",
                          lead, (unsigned long long)e.seq, e.pc, e.func, e.addr, e.value, e.byte_seq, e.width);
}

// The window [b - before, b + after] of a byte sequence number; false
// (after the error reply) without one.
bool window_bounds(int id, const char* json, long long* lo, long long* hi, long long* b)
{
    *b = json_get_ll(json, "byte_seq", -1);
    // A missing "byte_seq" reads as -1, so it is refused together with negative values. The error
    // reply has then been sent, and the caller must return without writing another.
    if (*b < 0) {
        send_err(id, "missing byte_seq");
        return false;
    }
    // The defaults turn byte_seq 100 into the window 92 to 116, both ends included. A negative
    // distance counts as 0, the lower end stops at 0, and the upper end saturates at LLONG_MAX
    // because signed overflow is undefined.
    long long before = json_get_ll(json, "before", 8), after = json_get_ll(json, "after", 16);
    before = before < 0 ? 0 : before;
    after = after < 0 ? 0 : after;
    *lo = before < *b ? *b - before : 0;
    *hi = after > LLONG_MAX - *b ? LLONG_MAX : *b + after;
    return true;
}

}  // namespace

extern "C" {

// Expects a physical address, with segment bits already removed. The windows at 0x7520 and 0x7528
// are separate, so 0x7524 to 0x7527 is not matched. A change to a window here must be carried over
// to kLo in card_critical_page.
int is_card_critical_addr(uint32_t phys)
{
    return (phys >= 0x9F20u && phys < 0x9F40u) || (phys >= 0xB9D0u && phys < 0xB9F0u) ||
           (phys >= 0x72F0u && phys < 0x72F4u) || (phys >= 0x7520u && phys < 0x7524u) ||
           (phys >= 0x7528u && phys < 0x7530u) || (phys >= 0xE028u && phys < 0xE0ECu);
}

// A coarse test on the page number, address >> 12. A hit means that some window lies in that page,
// so the exact address still needs is_card_critical_addr; a miss rules the page out.
int card_critical_page(uint32_t pg)
{
    // Every window lies inside one of the first 32 pages (asked at every
    // store the write-all ring takes alone, so one bit test).
    static constexpr uint32_t kLo[] = {0x9F20u, 0xB9D0u, 0x72F0u, 0x7520u, 0x7528u, 0xE028u};
    // Built at compile time. The starts fall in pages 9, 11, 7, 7, 7 and 14, which gives the mask
    // 0x4A80. Using the start alone is enough because no window crosses a page boundary.
    static constexpr uint32_t kPages = [] {
        uint32_t m = 0;
        for (uint32_t lo : kLo)
            m |= 1u << (lo >> 12);
        return m;
    }();
    // A window starting at 0x20000 or above would need bit 32 or higher, which the 32-bit mask
    // does not have. This turns such an addition into a build error.
    static constexpr bool kFit = [] {
        for (uint32_t lo : kLo)
            if (lo >> 12 >= 32)
                return false;
        return true;
    }();
    static_assert(kFit, "the windows' pages fit the mask");
    // The comparison must come first: shifting a 32-bit value by 32 or more is undefined.
    return pg < 32 && ((kPages >> pg) & 1);
}

// Stores the record without testing the address, so choosing the stores that belong in the trace
// is up to the caller. The oldest record is overwritten once the ring is full.
void card_trace_record(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width)
{
    const uint64_t seq = s_card_trace_seq++;
    CardTraceEntry& e = s_card_trace[seq % kCardRing];
    // The CPU pointer may be null; cpu_pc and ra are then recorded as 0 and the other fields are
    // still filled in.
    const CPUState* cpu = debug_cpu_ptr;
    e.seq = seq;
    e.phys = phys;
    e.old_val = old_val;
    e.new_val = new_val;
    e.pc = g_debug_last_store_pc;
    e.cpu_pc = cpu ? cpu->pc : 0;
    e.ra = cpu ? cpu->gpr[31] : 0;
    e.func = g_debug_current_func_addr;
    e.frame = (uint32_t)s_frame_count;
    e.width = width;
    e.in_exception = psx_get_in_exception() ? 1 : 0;
}

void debug_server_log_sio_write(uint64_t, uint64_t) {}

// Lists card-trace records from older to newer. "count" limits the entries sent, and the address
// bounds decide whether the walk begins near the end of the ring or at its oldest record.
void cmd_card_trace_dump(int id, const char* json)
{
    long long count = json_get_ll(json, "count", 200);
    if (count > 65536)
        count = 65536;
    char text[32];
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    int filtered = 0;
    // Unlike addr_filter, one bound alone is enough here: the missing side keeps its default, and
    // a given bound switches the filtered walk on. The upper bound is exclusive.
    if (json_get_str(json, "addr_lo", text, sizeof text)) {
        lo = (uint32_t)std::strtoul(text, nullptr, 0);
        filtered = 1;
    }
    if (json_get_str(json, "addr_hi", text, sizeof text)) {
        hi = (uint32_t)std::strtoul(text, nullptr, 0);
        filtered = 1;
    }
    const uint64_t total = s_card_trace_seq;
    const uint64_t held = total < kCardRing ? total : kCardRing;
    uint64_t start;
    // With 1000 records and a count of 200, an unfiltered request starts at 800 and shows the
    // newest 200. A filtered one starts at 0 and stops after 200 matches, so it shows the oldest
    // matches still held, wherever they lie in the ring.
    if (filtered)
        start = total - held;
    else
        start = total - (count <= 0 || (uint64_t)count > held ? held : (uint64_t)count);
    const size_t cap = 2u << 20;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "oom");
        return;
    }
    Buf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[", id, (unsigned long long)total,
        (int)(count < 0 ? 0 : count), filtered);
    long long n = 0;
    for (uint64_t s = start; s < total && n < count; ++s) {
        const CardTraceEntry& e = s_card_trace[s % kCardRing];
        if (e.phys < lo || e.phys >= hi)
            continue;
        // Stops 512 bytes short of the 2 MiB buffer, so the reply is closed properly even if fewer
        // than "count" entries were listed.
        if (b.len > 2096640)
            break;
        debug_reply_put(b, "%s{\"seq\":%llu,\"phys\":\"0x%05X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"w\":%u,\"pc\":\"0x%08X\","
               "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
            n ? "," : "", (unsigned long long)e.seq, e.phys, e.old_val, e.new_val, e.width, e.pc, e.cpu_pc, e.ra, e.func,
            e.in_exception, e.frame);
        ++n;
    }
    debug_reply_put(b, "]}\n");
    debug_server_send_line(out);
    std::free(out);
}

// Pages through the card-manager ring. "before" is an exclusive upper record number, so passing
// the lowest seq of one reply fetches the page preceding it; "newest" reverses the order within
// the page but selects the same records.
void cmd_card_mgr_trace(int id, const char* json)
{
    long long want = json_get_ll(json, "count", 256);
    want = want < 1 ? 1 : want > 65536 ? 65536 : want;
    const bool newest = json_get_ll(json, "newest", 0) != 0;
    const long long before = json_get_ll(json, "before", -1);
    const uint64_t total = s_card_mgr_trace_seq;
    const uint64_t oldest = total > kMgrRing ? total - kMgrRing : 0;
    uint64_t end = total;
    // With 1000 records, before=500 and count=100 select records 400 to 499. A "before" that is
    // negative or not below the total leaves the end at the newest record.
    if (before >= 0 && (uint64_t)before < total)
        end = (uint64_t)before;
    // A "before" older than the ring gives an empty page. Without this, end - oldest would wrap to
    // a huge unsigned number.
    if (end < oldest)
        end = oldest;
    const uint64_t avail = end - oldest;
    const uint64_t count = (uint64_t)want < avail ? (uint64_t)want : avail;
    uint64_t start = end - count;
    if (start < oldest)
        start = oldest;
    const size_t cap = (size_t)count * 688 + 256;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "oom");
        return;
    }
    Buf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
        (unsigned long long)oldest);
    int n = 0;
    for (uint64_t i = 0; i < count && b.left() >= 688; ++i) {
        const uint64_t s = newest ? end - 1 - i : start + i;
        const CardMgrTraceEntry& e = s_card_mgr_trace[s % kMgrRing];
        // The slot is shown if it still carries the number asked for, which rejects a slot holding
        // some other record.
        if (s < oldest || s >= total || e.seq != s)
            continue;
        debug_reply_put(b, "%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
               "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"v0\":\"0x%08X\",\"t0\":\"0x%08X\","
               "\"t1\":\"0x%08X\"",
            n++ ? "," : "", (unsigned long long)e.seq, e.source, e.repeat, e.frame, e.func_addr, e.pc, e.ra, e.a0, e.a1,
            e.a2, e.a3, e.v0, e.t0, e.t1);
        for (int k = 0; k < 24; ++k)
            debug_reply_put(b, ",\"%s\":\"0x%08X\"", kStateNames[k], e.state[k]);
        debug_reply_put(b, "}");
    }
    debug_reply_put(b, "]}");
    debug_server_send_line(out);
    std::free(out);
}

// Resets the counter and the slots together, so numbering restarts at 0 and no old seq can match a
// new record number.
void cmd_card_mgr_clear(int id, const char*)
{
    s_card_mgr_trace_seq = 0;
    std::memset(s_card_mgr_trace, 0, sizeof s_card_mgr_trace);
    send_ok(id);
}

// Sends the reply piece by piece, so its length is not tied to a buffer. The address filter
// applies after the tail is chosen: "available" is the number of records examined and can exceed
// the number listed.
void cmd_sio_pc_trace(int id, const char* json)
{
    const AddrFilter f = addr_filter(json);
    const uint64_t total = s_sio_pc_trace_seq;
    const uint64_t count = tail_count(json_get_ll(json, "count", 200), total, kSioPcRing);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id,
                          (unsigned long long)total, (int)count);
    int n = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const SioPcTraceEntry& e = s_sio_pc_trace[(total - count + i) % kSioPcRing];
        if (!f.pass(e.addr))
            continue;
        emit_sio_pc_entry(e, n++ ? "," : "");
    }
    debug_server_send_line("]}\n");
}

// Searches the whole held ring, oldest first, for records whose byte_seq lies in the window, and
// applies the address filter as well. "emitted" comes last because the number of matches is known
// when the walk has ended.
void cmd_sio_pc_window(int id, const char* json)
{
    long long lo, hi;
    long long b;
    if (!window_bounds(id, json, &lo, &hi, &b))
        return;
    const AddrFilter f = addr_filter(json);
    const uint64_t total = s_sio_pc_trace_seq;
    const uint64_t held = total < kSioPcRing ? total : kSioPcRing;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)held, (int)b);
    int n = 0;
    for (uint64_t i = 0; i < held; ++i) {
        const SioPcTraceEntry& e = s_sio_pc_trace[(total - held + i) % kSioPcRing];
        // The comparison is made in 64 bits because the window's ends may lie beyond the 32-bit
        // range of byte_seq.
        if ((long long)e.byte_seq < lo || (long long)e.byte_seq > hi || !f.pass(e.addr))
            continue;
        if (n++)
            debug_server_send_line(",");
        emit_sio_pc_entry(e, "");
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", n);
}

void cmd_sio_ctrl_reg_trace(int id, const char* json)
{
    const uint64_t total = s_sio_ctrl_reg_trace_seq;
    const uint64_t count = tail_count(json_get_ll(json, "count", 200), total, kCtrlRing);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)count);
    // Nothing is filtered here, so the loop index itself tells which entry goes without a comma.
    for (uint64_t i = 0; i < count; ++i)
        emit_sio_ctrl_reg_entry(&s_sio_ctrl_reg_trace[(total - count + i) % kCtrlRing], i == 0);
    debug_server_send_line("]}\n");
}

// Works like the SIO PC window but without an address filter, since these records have no address
// field. "available" is what the ring holds, not what matched.
void cmd_sio_ctrl_reg_window(int id, const char* json)
{
    long long lo, hi;
    long long b;
    if (!window_bounds(id, json, &lo, &hi, &b))
        return;
    const uint64_t total = s_sio_ctrl_reg_trace_seq;
    const uint64_t held = total < kCtrlRing ? total : kCtrlRing;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)held, (int)b);
    int n = 0;
    for (uint64_t i = 0; i < held; ++i) {
        const SioCtrlRegTraceEntry& e = s_sio_ctrl_reg_trace[(total - held + i) % kCtrlRing];
        if ((long long)e.byte_seq < lo || (long long)e.byte_seq > hi)
            continue;
        // Records may be skipped, so the first one sent is recognised by the count of sent entries
        // rather than by the loop index.
        emit_sio_ctrl_reg_entry(&e, n++ == 0);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", n);
}

void cmd_sio_ctrl_reg_clear(int id, const char*)
{
    s_sio_ctrl_reg_trace_seq = 0;
    std::memset(s_sio_ctrl_reg_trace, 0, sizeof s_sio_ctrl_reg_trace);
    send_ok(id);
}

// Builds the chain listing in one fixed buffer of 128 KiB, oldest of the tail first.
void cmd_chain_trace(int id, const char* json)
{
    const uint64_t total = s_chain_trace_seq;
    const uint64_t count = tail_count(json_get_ll(json, "count", 200), total, kChainRing);
    const size_t cap = 128u << 10;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "oom");
        return;
    }
    Buf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, (unsigned long long)total, (int)count);
    // 130815 leaves 257 of the 131072 bytes for the entry begun at the limit and the closing text.
    // A large count can end here, while "available" still gives the size of the tail requested.
    for (uint64_t i = 0; i < count && b.len <= 130815; ++i) {
        const ChainTraceEntry& e = s_chain_trace[(total - count + i) % kChainRing];
        debug_reply_put(b, "%s{\"seq\":%llu,\"prev\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter\":%u,\"flag_7520\":%u,\"mc_seq\":%u}", i ? "," : "",
            (unsigned long long)e.seq, e.prev_target, e.v0, e.counter_7514, e.flag_7520, e.mc_byte_seq);
    }
    debug_reply_put(b, "]}");
    debug_server_send_line(out);
    std::free(out);
}

// Nothing in this system appends to the SIO access ring yet; its section
// reads it as the others are read.
void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t max_count)
{
    // Without an open file nothing is written. Otherwise the output is a complete JSON array, "[]"
    // when the ring is empty, so the caller can place it as a value.
    if (!f)
        return;
    const uint64_t total = ring_seq_count(&s_sio_pc_trace_seq);
    uint64_t k;
    // Sets k to the first record to show, from the total, the ring size and max_count. The loop
    // then runs from k up to the total.
    ring_seq_window(total, kSioPcRing, max_count, &k);
    std::fputc('[', f);
    for (bool first = true; k < total; ++k) {
        SioPcTraceEntry e;
        // The record is copied to a local before printing, and one that cannot be read as number k
        // is skipped. That is why the comma depends on a flag instead of on k.
        if (!ring_seq_read<uint64_t>(&s_sio_pc_trace[k % kSioPcRing], k, &e))
            continue;
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"addr\":\"0x%08X\",\"value\":\"0x%08X\","
                     "\"byte_seq\":%u,\"width\":%u}",
                     first ? "" : ",", (unsigned long long)e.seq, e.pc, e.func, e.addr, e.value, e.byte_seq, e.width);
        first = false;
    }
    std::fputc(']', f);
}
}
