// BIOS event-block and interrupt-mask views: the kernel's event control
// blocks as they stand in guest RAM, the ring of event-block snapshots and
// the trace of every write to the interrupt mask.
//
// Nothing records into the snapshot ring in this build, so its views
// answer with empty lists and zero counters; the ring itself is taken
// zero-filled on first use. Event blocks are read straight from RAM, with
// the table's offset masked into it, so a view never touches a device.
// Main thread only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "bus/psx_mmio.h"
#include "psx_memory.h"

namespace {

// Seven 32-bit words make the 28 bytes of a block. kImaskRing is the wrap length used on the ring
// that memory_get_imask_trace hands out, so it has to equal that ring's real length, or the
// indexes land on wrong entries.
constexpr int kRingCap = 4096, kMaxEntries = 32, kBlockBytes = 28, kImaskRing = 4096;

// One block's words in guest order. cmd_evcb_snapshot fills them by position, so reordering
// members changes what each reported field means. The two pads are read but not sent.
struct EvCBRec {
    uint32_t cls, status, spec, mode, fhandler, pad1, pad2;
};

struct EvCBSnapshot {
    uint64_t seq, fn_entry_seq;
    uint8_t tag;
    uint32_t evcb_base, evcb_total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755A, flag_75C0, frame;
    EvCBRec entries[kMaxEntries];
};

// Null until the first cmd_evcb_walk_dump takes it, then kept for the process.
EvCBSnapshot* s_evcb_ring;
// s_evcb_ring_seq is a running total, not a fill level: snapshot number n belongs in slot n %
// kRingCap, and at most kRingCap of them are held.
uint64_t s_evcb_ring_seq, s_evcb_ring_entry_count, s_evcb_ring_exit_count, s_evcb_unwound_count;
int s_evcb_pending_active;

// Builds the word a byte at a time, lowest address in the low bits, so unaligned addresses work:
// bytes 34 12 00 80 give 0x80001234. A byte past the end of RAM counts as zero.
uint32_t ram_u32(uint32_t addr)
{
    const uint32_t off = psx_ram_canonical_offset(addr);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        if (off + i < g_psx_ram_size)
            v |= (uint32_t)g_psx_ram[off + i] << (8 * i);
    return v;
}

uint8_t ram_u8(uint32_t addr)
{
    const uint32_t off = psx_ram_canonical_offset(addr);
    return off < g_psx_ram_size ? g_psx_ram[off] : 0;
}

// Sends one JSON object with no newline or trailing comma; the caller adds the separators and
// closes the reply.
void emit_snapshot(const EvCBSnapshot& e)
{
    debug_server_send_fmt("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                          "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
                          "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                          (unsigned long long)e.seq, (unsigned long long)e.fn_entry_seq, e.tag ? "exit" : "entry",
                          e.evcb_base, e.evcb_total_bytes, e.entry_count, e.a0, e.a1, e.v0, e.counter_7514, e.flag_755A,
                          e.flag_75C0, e.frame);
    // Clamped here too, so a stored count above 32 cannot index past entries.
    const uint32_t n = e.entry_count < (uint32_t)kMaxEntries ? e.entry_count : (uint32_t)kMaxEntries;
    for (uint32_t i = 0; i < n; ++i) {
        const EvCBRec& r = e.entries[i];
        if (i)
            debug_server_send_line(",");
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                              "\"fhandler\":\"0x%08X\"}",
                              i, r.cls, r.status, r.spec, r.mode, r.fhandler);
    }
    debug_server_send_line("]}");
}

}  // namespace

extern "C" {

void cmd_evcb_snapshot(int id, const char*)
{
    // Checked before any of the reply is sent, because the registers below are read through this
    // pointer.
    if (!debug_cpu_ptr) {
        send_err(id, "no cpu ptr");
        return;
    }
    EvCBSnapshot e{};
    // All ones marks a live view that has no ring number. The tag stays zero from the initializer,
    // so it prints as "entry".
    e.seq = e.fn_entry_seq = ~0ull;
    e.evcb_base = ram_u32(0x120);
    e.evcb_total_bytes = ram_u32(0x124);
    // By the MIPS calling convention, registers 4 and 5 are a0 and a1, and 2 is v0.
    e.a0 = debug_cpu_ptr->gpr[4];
    e.a1 = debug_cpu_ptr->gpr[5];
    e.v0 = debug_cpu_ptr->gpr[2];
    e.counter_7514 = ram_u32(0x7514);
    e.flag_755A = ram_u8(0x755A);
    e.flag_75C0 = ram_u32(0x75C0);
    e.frame = (uint32_t)s_frame_count;
    // The size comes from guest RAM and may hold anything, so the count is capped: 448 bytes give
    // 16 blocks, 1000 give 35, cut to 32. A partial last block is dropped.
    e.entry_count = e.evcb_total_bytes / kBlockBytes < (uint32_t)kMaxEntries ? e.evcb_total_bytes / kBlockBytes
                                                                            : (uint32_t)kMaxEntries;
    const uint32_t base = psx_ram_canonical_offset(e.evcb_base);
    // The end of each block is computed in 64 bits so it cannot wrap. Stopping early does not
    // lower entry_count, so the remaining blocks are still listed, as zeros.
    for (uint32_t i = 0; i < e.entry_count; ++i) {
        // A table running past the end of RAM leaves its later blocks zero.
        if ((uint64_t)base + (uint64_t)(i + 1) * kBlockBytes > g_psx_ram_size)
            break;
        uint32_t w[7];
        for (int k = 0; k < 7; ++k)
            w[k] = ram_u32(base + i * kBlockBytes + 4 * k);
        e.entries[i] = EvCBRec{w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    emit_snapshot(e);
    debug_server_send_line("}\n");
}

void cmd_evcb_walk_dump(int id, const char* json)
{
    // A failed allocation leaves the pointer null, so the next request tries again.
    if (!s_evcb_ring)
        s_evcb_ring = (EvCBSnapshot*)std::calloc(kRingCap, sizeof(EvCBSnapshot));
    if (!s_evcb_ring) {
        send_err(id, "evcb ring not allocated");
        return;
    }
    // Limited to 1..4096 first and to what is held last, so an empty ring yields 0 rather than 1.
    long long count = json_get_ll(json, "count", 8);
    count = count < 1 ? 1 : count > kRingCap ? kRingCap : count;
    const uint64_t held = s_evcb_ring_seq < (uint64_t)kRingCap ? s_evcb_ring_seq : (uint64_t)kRingCap;
    if ((uint64_t)count > held)
        count = (long long)held;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
                          "\"snapshots\":[",
                          id, (unsigned long long)s_evcb_ring_seq, (unsigned long long)s_evcb_ring_entry_count,
                          (unsigned long long)s_evcb_ring_exit_count, (int)count);
    for (long long i = 0; i < count; ++i) {
        if (i)
            debug_server_send_line(",");
        // Oldest first. With 5000 recorded and 8 asked for, numbers 4992 to 4999 come from slots
        // 896 to 903. The subtraction cannot go below zero, since count never exceeds the total.
        emit_snapshot(s_evcb_ring[(s_evcb_ring_seq - (uint64_t)count + (uint64_t)i) % kRingCap]);
    }
    debug_server_send_line("]}\n");
}

void cmd_evcb_walk_stats(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
                          id, (unsigned long long)s_evcb_ring_seq, (unsigned long long)s_evcb_ring_entry_count,
                          (unsigned long long)s_evcb_ring_exit_count, (unsigned long long)s_evcb_unwound_count,
                          s_evcb_pending_active, kRingCap, kMaxEntries);
}

void cmd_imask_trace(int id, const char* json)
{
    int idx = 0, total = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&idx, &total);
    const int held = total < kImaskRing ? total : kImaskRing;
    int count = json_get_int(json, "count", 64);
    if (count < 1)
        count = 1;
    // Comes after the lower limit so that an empty trace gives 0.
    if (count > held)
        count = held;
    // The filter works inside the last count entries and does not search further back, so fewer
    // may be listed than the reply's "count" says.
    const bool only_b7c = json_get_int(json, "only_b7c", 0) != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[",
                          id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, count);
    // A flag rather than the index decides the comma, since the filter may skip the first entries.
    bool first = true;
    for (int i = 0; ring && i < count; ++i) {
        // idx is taken as the slot after the newest entry. Adding kImaskRing keeps the sum from
        // going negative: idx 10 with count 64 starts at slot 4042, wraps after 4095 and ends at
        // slot 9.
        const ImaskTraceEntry& e = ring[(idx - count + kImaskRing + i) % kImaskRing];
        if (only_b7c && !e.bit7_clear)
            continue;
        if (!first)
            debug_server_send_line(",");
        first = false;
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                              "\"b7c\":%d,\"exc\":%d}",
                              e.old_mask, e.new_mask, e.caller, e.store_pc, e.width, e.bit7_set, e.bit7_clear, e.in_exc);
    }
    debug_server_send_line("]}\n");
}
}
