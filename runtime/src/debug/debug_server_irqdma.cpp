// Interrupt, VBlank, root-counter and DMA views.
//
// Every view reads state the interrupt controller, the counters and the
// DMA controller keep; they run on the main thread with the devices, so
// each reply is consistent with itself. Only dma_trace_clear changes
// anything, and only the DMA trace ring. Ring dumps walk sequence numbers
// and show a slot only while it still holds the record asked for.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/dma.h"
#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "gpu/gpu.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "media/psx_video_timing.h"
#include "media/timers.h"
#include "controllers/sio.h"
#include "media/cdrom.h"

namespace {

// Each size is used twice: as the modulus that turns a sequence number into a slot, and to work
// out the oldest sequence number that can still be in the ring. Both must therefore equal the
// sizes of the rings the DMA controller hands out.
constexpr uint64_t kDmaTraceRing = 16384, kCdHistRing = 8192;
// A frame_lo or frame_hi of this value counts as not given: cmd_dma_cdrom_history turns it into
// -1, and a negative bound does not filter.
constexpr int kAbsent = -123456789;

// A reply buffer that refuses to run past its end.
using Buf = DebugReplyBuf;



// Expects lo <= hi. With the trace ring's limits of 1 and 16384, a count of 0 becomes 1 and 20000
// becomes 16384, so buffer sizes worked out from the result stay bounded.
long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// A kind outside the three known ones still gets a name, so the dump goes on and its "kind" field
// stays a valid string.
const char* dma_trace_kind_name(uint32_t kind)
{
    switch (kind) {
    case DMA_TRACE_COMPLETE:
        return "complete";
    case DMA_TRACE_START:
        return "start";
    case DMA_TRACE_WRITE:
        return "write";
    default:
        return "unknown";
    }
}

// Writes the words as a JSON array of hex strings. An empty list gives "[]", which keeps the
// surrounding object well formed.
void put_words(Buf& b, const uint32_t* w, unsigned n)
{
    debug_reply_put(b, "[");
    // The count comes from the trace record, so it is capped here. Sixteen words take at most 207
    // characters, which bounds what the two lists add to a history entry.
    if (n > 16)
        n = 16;
    // One element is at most 13 characters with its comma, plus the terminator, so 16 free bytes
    // hold it whole. With less room the list ends early instead of being cut inside a word.
    for (unsigned i = 0; i < n && b.cap - b.len >= 16; ++i)
        debug_reply_put(b, "%s\"0x%08X\"", i ? "," : "", w[i]);
    debug_reply_put(b, "]");
}

}  // namespace

extern "C" {

// Shows in one reply what decides whether an interrupt reaches the CPU: a bit set in both i_stat
// and i_mask, with IEc and IM2 set in the status register. Without a CPU the register reads as 0,
// and so do the three flags.
void cmd_irq_state(int id, const char*)
{
    // Register 12 of coprocessor 0 is the status register. The flags are its bits 0, 10 and 22: a
    // value of 0x00000401 gives IEc 1, IM2 1 and BEV 0.
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, (int)(sr & 1u), (int)((sr >> 10) & 1u),
                          (int)((sr >> 22) & 1u), dma_get_dpcr(), dma_get_dicr());
}

// No rate is worked out here. The counters go out as they stand, together with the cycle and line
// figures of the current video standard, so a client gets a rate by comparing two replies.
void cmd_vblank_rate(int id, const char*)
{
    int32_t dmin = 0, dmax = 0;
    uint32_t dcnt = 0;
    gpu_draw_offset_last_frame(&dmin, &dmax, &dcnt);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                          "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
                          "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
                          id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
                          (unsigned long long)g_pollhack_vblank_count, dmin, dmax, dcnt,
                          psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles,
                          g_psx_lines_per_frame, psx_video_timing_generation());
}

void cmd_cycles_to_next_event(int id, const char*)
{
    // The mask is copied once, so the four device figures and the printed i_mask all rest on the
    // same value and can be compared with each other.
    const uint32_t m = i_mask;
    const uint32_t next = cycles_to_next_event();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, m, next, timers_cycles_to_irq(m), cdrom_cycles_to_irq(m), dma_cycles_to_irq(m),
                          sio_cycles_to_irq(m));
}

void cmd_timers_state(int id, const char*)
{
    uint16_t counter[3], target[3];
    uint32_t mode[3], frac[3];
    int32_t line[3];
    timers_get_snapshot(counter, mode, target, line, frac);
    // An entry takes at most 97 characters with its comma, so three entries and the text around
    // them need about 330. The 512 bytes hold the reply without a room check in the loop; a new
    // field has to be counted against that.
    char out[512];
    Buf b{out, sizeof out, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    // The snapshot packs counter-internal states above bit 12.
    for (int c = 0; c < 3; ++c)
        debug_reply_put(b, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}", c ? "," : "", c,
            counter[c], mode[c] & 0x1FFFu, target[c], line[c], frac[c]);
    debug_reply_put(b, "]}");
    debug_server_send_line(out);
}

void cmd_dma_state(int id, const char*)
{
    DMADebugState st;
    DMAGpuOtStats ot;
    // Both structures are cleared first, so a field its getter does not fill is reported as 0 and
    // not as leftover stack contents.
    std::memset(&st, 0, sizeof st);
    std::memset(&ot, 0, sizeof ot);
    dma_debug_get_state(&st);
    dma_debug_get_gpu_ot_stats(&ot);
    char out[4096];
    Buf b{out, sizeof out, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, st.dpcr, st.dicr);
    for (int c = 0; c < 7; ++c) {
        // Stops while 192 of the 4096 bytes are left. A channel entry needs at most 143, so each
        // one that is started is also finished.
        if (b.len >= 3904)
            break;
        const DMAChannelDebugState& ch = st.channels[c];
        debug_reply_put(b, "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,\"remaining_words\":%u,"
               "\"cycles_accum\":%u}",
            c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.active, ch.remaining_words, ch.cycles_accum);
    }
    debug_reply_put(b, "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
           "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%u}",
        (unsigned long long)ot.starts, (unsigned long long)ot.starts_dropped, (unsigned long long)ot.completes,
        (unsigned long long)ot.cancels, ot.nodes_last, ot.nodes_max, ot.words_last, ot.words_max,
        (unsigned long long)ot.cycles_last, (unsigned long long)ot.cycles_max, (unsigned)ot.active);
    debug_reply_put(b, ",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},"
           "\"gpu_ot_cancels\":[",
        (unsigned long long)ot.chcr_reads_total, (unsigned long long)ot.chcr_reads_in_walk, ot.cancel_ring_count,
        ot.initiator_pc);
    // The cancel count keeps rising past the eight slots, so the last eight are picked by number.
    // With 11 cancels, n is 8 and first is 3, and the loop visits slots 3 to 7 and then 0 to 2,
    // oldest first. With 5, it visits slots 0 to 4.
    const uint32_t n = ot.cancel_ring_count < 8 ? ot.cancel_ring_count : 8;
    const uint32_t first = ot.cancel_ring_count > 8 ? ot.cancel_ring_count - 8 : 0;
    for (uint32_t k = 0; k < n; ++k) {
        if (b.len >= 3904)
            break;
        const DMAGpuOtCancel& e = ot.cancel_ring[(first + k) % 8];
        debug_reply_put(b, "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}", k ? "," : "",
            e.pc, e.chcr, e.nodes, e.words, e.cycles, e.polls);
    }
    debug_reply_put(b, "]}");
    debug_server_send_line(out);
}

// Lists the newest "count" records, oldest of them first. The text is built in a heap buffer sized
// from the count and freed after it is sent.
void cmd_dma_trace_dump(int id, const char* json)
{
    const uint64_t count = (uint64_t)clamp_ll(json_get_ll(json, "count", 256), 1, (long long)kDmaTraceRing);
    const DMATraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    // With 20000 records made, the ring holds 3616 to 19999, so oldest is 3616. A count of 256
    // then starts at 19744. While total is within the ring size, oldest is 0 and no record has
    // been overwritten.
    const uint64_t oldest = total > kDmaTraceRing ? total - kDmaTraceRing : 0;
    uint64_t start = count < total ? total - count : 0;
    if (start < oldest)
        start = oldest;
    // Allows 512 bytes for each entry and 256 for the text around them, which comes to about 8 MB
    // for the largest count. The loop condition uses the same 512, so the two have to change
    // together.
    const size_t cap = (size_t)count * 512 + 256;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "oom");
        return;
    }
    Buf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
        (unsigned long long)oldest);
    int emitted = 0;
    // A ring pointer left null by the getter gives an empty list, not a crash.
    for (uint64_t s = start; ring && s < total && b.cap - b.len >= 512; ++s) {
        const DMATraceEntry& e = ring[s % kDmaTraceRing];
        // Sequence number 20000 belongs in slot 3616, as 3616 itself did. Comparing the stored
        // number shows which of them is there, and a slot holding another record is passed over.
        if (e.seq != s)
            continue;
        // The comma depends on how many entries were written and not on s, since a skipped first
        // slot would otherwise leave a stray comma at the start of the array.
        debug_reply_put(b, "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\","
               "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
               "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            emitted ? "," : "", (unsigned long long)e.seq, e.frame, dma_trace_kind_name(e.kind), e.channel, e.total_words,
            e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func, e.pc);
        ++emitted;
    }
    debug_reply_put(b, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out);
    std::free(out);
}

void cmd_dma_trace_clear(int id, const char*)
{
    dma_debug_clear_trace();
    send_ok(id);
}

// Lists CD-ROM transfers, by default from the oldest kept record onwards until "count" of them
// match. With "newest" it looks only at the last "count" records, so frame bounds can then leave
// fewer than asked for.
void cmd_dma_cdrom_history(int id, const char* json)
{
    const uint64_t count = (uint64_t)clamp_ll(json_get_ll(json, "count", 256), 1, (long long)kCdHistRing);
    long long lo = json_get_ll(json, "frame_lo", -1), hi = json_get_ll(json, "frame_hi", -1);
    if (lo == kAbsent)
        lo = -1;
    if (hi == kAbsent)
        hi = -1;
    const bool newest = json_get_ll(json, "newest", 0) != 0;
    const DMACDROMHistoryEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const uint64_t oldest = total > kCdHistRing ? total - kCdHistRing : 0;
    // With 10000 records and a count of 100, oldest is 1808: "newest" starts at 9900, the default
    // at 1808.
    uint64_t start = newest && count < total ? total - count : oldest;
    if (start < oldest)
        start = oldest;
    // An entry here carries two word lists besides its fields, hence 1152 bytes each, the same
    // figure the loop tests before starting one.
    const size_t cap = (size_t)count * 1152 + 256;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "oom");
        return;
    }
    Buf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
        (unsigned long long)oldest);
    int emitted = 0;
    // The limit on emitted is needed because the walk may cross the whole ring of 8192 records,
    // while the buffer has room for only "count" entries.
    for (uint64_t s = start; ring && s < total && (uint64_t)emitted < count && b.cap - b.len >= 1152; ++s) {
        const DMACDROMHistoryEntry& e = ring[s % kCdHistRing];
        if (e.seq != s)
            continue;
        // Both bounds are inclusive and test the frame in which the transfer began. A transfer
        // that starts before frame_lo and ends after it is left out.
        if ((lo >= 0 && (long long)e.frame_start < lo) || (hi >= 0 && (long long)e.frame_start > hi))
            continue;
        debug_reply_put(b, "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
               "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
               "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
               "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
               "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
               "\"completed\":%u,\"first_words\":",
            emitted ? "," : "", (unsigned long long)e.seq, e.frame_start, e.frame_end, e.start_addr, e.final_addr,
            e.requested_words, e.moved_words, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.i_stat_start, e.i_stat_end,
            e.func, e.pc, e.lba, e.sector_size, e.sector_read_pos_start, e.sector_read_pos_end, e.mode,
            e.sector_available_start, e.sector_available_end, e.completed);
        // The entry is left open by the text above, ending in "first_words":, so these calls must
        // follow in this order to complete the object.
        put_words(b, e.first_words, e.first_count);
        debug_reply_put(b, ",\"last_words\":");
        put_words(b, e.last_words, e.last_count);
        debug_reply_put(b, "}");
        ++emitted;
    }
    debug_reply_put(b, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out);
    std::free(out);
}
}
