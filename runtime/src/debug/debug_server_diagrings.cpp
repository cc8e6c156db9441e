// Small diagnostic rings other subsystems keep, and the capture freeze.
//
// The rings (the watched kernel word's writes, interrupt deliveries with
// their context, per-source exception figures, GPU DMA holds, stack-domain
// changes, the dispatch tail; the precision hooks' counters) are written on the main thread that runs
// these commands, so a dump is consistent with itself. Each dump looks at
// the newest entries up to its count, oldest first, and stops writing at
// its buffer's limit; "total" is always the ring's full count.
//
// The capture freeze is a frame from which on the range write trace and
// the MMIO traces stop recording, so that they describe the frames before
// a point of interest; 0 switches it off.
#include "debug_server_diagrings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bus/dma.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "dispatch/psx_fntrace.h"
#include "geometry/pgxp_stats.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "psx_memory.h"

namespace {

uint32_t g_capture_freeze_frame;
// A separate flag, set through capture_mark_set_frozen. It neither follows from the freeze frame
// nor enters into capture_frozen.
int s_capture_mark_frozen;

// Needs lo <= hi. The callers here pass 1 and a ring size.
long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// The n newest of a ring of total entries and capacity cap, oldest first.
uint64_t looked_at(long long count, uint64_t cap, uint64_t total)
{
    // The smallest of the three wins: count 128, capacity 64 and total 10 give 10. As the result
    // never exceeds total, the dumps can start at total - n without wrapping below zero. count
    // must not be negative, which the callers ensure by clamping it first.
    uint64_t n = (uint64_t)count;
    if (n > cap)
        n = cap;
    return n < total ? n : total;
}

bool in_frames(uint32_t frame, long long lo, long long hi)
{
    // The sign is tested before the cast: a bound of -1 turned into uint64_t would be the largest
    // value and, as a lower bound, would reject every frame.
    return (lo < 0 || frame >= (uint64_t)lo) && (hi < 0 || frame <= (uint64_t)hi);
}

// A ring dump's reply in a heap buffer of cap bytes, its head written;
// false (with the "oom" reply sent) when the buffer cannot be taken.
bool open_dump(int id, size_t cap, uint64_t total, DebugReplyBuf& b)
{
    // The caller sizes cap to cover this head and the closing tail as well as the entries. After a
    // true result the buffer belongs to b and has to go through close_dump, which frees it; after
    // false there is nothing to free.
    b = DebugReplyBuf{(char*)std::malloc(cap), cap, 0};
    if (!b.p) {
        send_err(id, "oom");
        return false;
    }
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    return true;
}

void close_dump(DebugReplyBuf& b, const char* tail)
{
    // b.p is not valid after this call. The dump loops stop short of cap to leave room for the
    // tail, without which the reply would not be complete JSON.
    debug_reply_put(b, "%s", tail);
    debug_server_send_line(b.p);
    std::free(b.p);
}

}  // namespace

extern "C" {

int capture_frozen(void)
{
    // The test for 0 is what makes 0 mean off, since every frame number is >= 0. With 600 set,
    // frame 599 still records and frame 600 is the first frozen one.
    return g_capture_freeze_frame != 0 && (uint32_t)s_frame_count >= g_capture_freeze_frame ? 1 : 0;
}

int capture_mark_frozen(void) { return s_capture_mark_frozen; }
// Stored as 0 or 1 whatever non-zero value comes in, so capture_mark_frozen returns just those
// two.
void capture_mark_set_frozen(int on) { s_capture_mark_frozen = on ? 1 : 0; }

void cmd_d44_ring(int id, const char*)
{
    // At most 32 entries are written, so a fixed stack buffer does and there is no allocation that
    // could fail.
    char out[8192];
    DebugReplyBuf b{out, sizeof out, 0};
    const uint64_t total = g_d44_seq, n = looked_at(32, 32, total);
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // Counts the entries written and also places the commas: w++ is 0 for the first one, which
    // gets none.
    int w = 0;
    // The length is tested before an entry is written, so the 256 bytes kept back must take one
    // whole entry and the closing brackets. An entry with its numbers at full width needs about
    // 200.
    for (uint64_t s = total - n; s < total && b.len < 7936; ++s) {
        // The sequence number picks the slot: 40 lands in slot 8. The 32 here and in looked_at
        // have to agree with the ring's size, or the walk would mix up old and new entries.
        const D44Entry& e = g_d44_ring[s % 32];
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                        "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                        w++ ? "," : "", (unsigned long long)e.seq, e.frame, e.old, e.val, e.store_pc, e.dma_depth,
                        e.dma_ch, e.dma_madr, e.dma_bcr);
    }
    debug_reply_put(b, "]}");
    debug_server_send_line(out);
}

void cmd_irqctx_ring(int id, const char* json)
{
    const long long lo = json_get_ll(json, "frame_lo", -1), hi = json_get_ll(json, "frame_hi", -1);
    const uint64_t total = g_irqctx_seq;
    const uint64_t n = looked_at(clamp_ll(json_get_ll(json, "count", 128), 1, PSX_IRQCTX_RING), PSX_IRQCTX_RING, total);
    // 480 bytes are planned for an entry and 512 for head and tail: 128 entries make 61952 bytes,
    // and the loop stops once 61440 are used. It is sized for n even when the frame filter will
    // drop most of them.
    const size_t cap = (size_t)n * 480 + 512;
    DebugReplyBuf b;
    if (!open_dump(id, cap, total, b))
        return;
    int w = 0;
    for (uint64_t s = total - n; s < total && b.len < cap - 512; ++s) {
        const IrqCtxEntry& e = g_irqctx_ring[s % PSX_IRQCTX_RING];
        // A skipped entry leaves w alone, so the first one written gets no leading comma even if
        // others were passed over before it.
        if (!in_frames(e.frame, lo, hi))
            continue;
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                        "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                        "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
                        "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
                        "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
                        "\"pump_site\":%u,\"exit_cycle\":%llu}",
                        w++ ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.is_vblank,
                        e.d44, e.cdrom_active, e.dma_depth, e.sr, e.istat, e.imask, e.take_pc, e.real_epc, e.exit_pc,
                        e.exit_reason, e.same_thread, e.restored, e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved,
                        e.ra_exit, e.ra_saved, e.redirects, e.entry_sp, e.pump_site, (unsigned long long)e.exit_cycle);
    }
    char tail[32];
    // The tail is built after the loop because w is final only then. A client compares emitted
    // with its count to see whether the filter or the buffer limit left entries out.
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", w);
    close_dump(b, tail);
}

void cmd_irq_exc_stats(int id, const char*)
{
    // Matched by position with g_exc_src_deliveries and g_exc_src_cycles, so a changed order would
    // put figures under the wrong names without an error. The first eleven follow the bit order of
    // the console's interrupt status register; "sw" takes the slot after them.
    static const char* const kSources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                             "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    char out[2048];
    DebugReplyBuf b{out, sizeof out, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                       "\"exc_cycles\":%llu,\"src\":{",
                    id, (unsigned long long)psx_cycle_count, (unsigned long long)s_frame_count,
                    (unsigned long long)g_irqctx_seq, (unsigned long long)g_exc_exits_total,
                    (unsigned long long)g_exc_cycles_total);
    // No length test is needed: a source takes at most 65 bytes with both numbers at 20 digits, so
    // twelve take at most 780 of the 2048.
    for (int i = 0; i < 12; ++i)
        debug_reply_put(b, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i],
                        (unsigned long long)g_exc_src_deliveries[i], (unsigned long long)g_exc_src_cycles[i]);
    debug_reply_put(b, "}}");
    debug_server_send_line(out);
}

void cmd_dma_hold_stats(int id, const char*)
{
    DMAGpuHoldStats h{};
    const DMAGpuHoldEntry* ring = nullptr;
    // One call gives both the totals and the ring's address. This handler uses just the totals,
    // while cmd_dma_hold_ring needs both.
    dma_debug_get_gpu_hold(&h, &ring);
    DMAGpuNativeStats nat{};
    dma_debug_get_gpu_native(&nat);
    uint64_t nodes = 0, words = 0;
    dma_debug_host_draw(&nodes, &words);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
        "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu,\"host_draw_nodes\":%llu,"
        "\"host_draw_words\":%llu,\"native_lists\":%llu,\"native_nodes\":%llu,\"native_words\":%llu,"
        "\"native_direct_words\":%llu,\"native_observed_words\":%llu,\"native_service_requests\":%llu,"
        "\"native_fallbacks\":%llu}",
        id, (unsigned long long)s_frame_count, (unsigned long long)h.count, (unsigned long long)h.held_cycles,
        (unsigned long long)h.host_us, (unsigned long long)h.words, (unsigned long long)h.steps,
        (unsigned long long)h.exc_count, (unsigned long long)h.exc_held_cycles, (unsigned long long)h.exc_host_us,
        (unsigned long long)nodes, (unsigned long long)words, (unsigned long long)nat.lists,
        (unsigned long long)nat.nodes, (unsigned long long)nat.words, (unsigned long long)nat.direct_words,
        (unsigned long long)nat.observed_words, (unsigned long long)nat.service_requests,
        (unsigned long long)nat.fallbacks);
}

void cmd_pgxp_hook_stats(int id, const char*)
{
    // Zeroed first, so the reply has no indeterminate numbers in it even for a member the call
    // might leave alone.
    PGXPHookStats h{};
    pgxp_get_hook_stats(&h);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active_only\":true,\"alu\":%llu,\"load\":%llu,\"store\":%llu,\"cop2\":%llu,"
                          "\"muldiv\":%llu,\"plain_batches\":%llu,\"plain_registers\":%llu,\"native_words_captured\":%llu,"
                          "\"native_words_published\":%llu,\"native_sxy_imports\":%llu,\"native_clobbers\":%llu,"
                          "\"native_gpr_imports\":%llu,\"operations\":%llu,\"operation_refusals\":%llu,"
                          "\"operation_alu\":%llu,\"operation_loads\":%llu,\"operation_stores\":%llu}",
                          id, (unsigned long long)h.alu, (unsigned long long)h.load, (unsigned long long)h.store,
                          (unsigned long long)h.cop2, (unsigned long long)h.muldiv, (unsigned long long)h.plain_batches,
                          (unsigned long long)h.plain_registers, (unsigned long long)h.native_words_captured,
                          (unsigned long long)h.native_words_published, (unsigned long long)h.native_sxy_imports,
                          (unsigned long long)h.native_clobbers, (unsigned long long)h.native_gpr_imports,
                          (unsigned long long)h.operations, (unsigned long long)h.operation_refusals,
                          (unsigned long long)h.operation_alu, (unsigned long long)h.operation_loads,
                          (unsigned long long)h.operation_stores);
}

void cmd_dma_hold_ring(int id, const char* json)
{
    DMAGpuHoldStats h{};
    const DMAGpuHoldEntry* ring = nullptr;
    dma_debug_get_gpu_hold(&h, &ring);
    const long long lo = json_get_ll(json, "frame_lo", -1), hi = json_get_ll(json, "frame_hi", -1);
    // The number of holds doubles as the ring's sequence counter: the newest entry is number count
    // - 1.
    const uint64_t total = h.count;
    // A null ring gives n = 0. The reply is then still well formed, with an empty entries array
    // beside the true total.
    const uint64_t n = ring ? looked_at(clamp_ll(json_get_ll(json, "count", 256), 1, DMA_GPU_HOLD_RING),
                                        DMA_GPU_HOLD_RING, total)
                            : 0;
    const size_t cap = (size_t)n * 260 + 256;
    DebugReplyBuf b;
    if (!open_dump(id, cap, total, b))
        return;
    int w = 0;
    // s < total has to stay the first condition. With n at 0 the buffer is 256 bytes and cap - 260
    // would wrap to a huge number, but then s equals total and the loop ends before that matters.
    for (uint64_t s = total - n; s < total && b.len < cap - 260; ++s) {
        const DMAGpuHoldEntry& e = ring[s % DMA_GPU_HOLD_RING];
        if (!in_frames(e.frame, lo, hi))
            continue;
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                        "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                        w++ ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.held_cycles,
                        e.words, e.steps, e.host_us, e.kick_pc, e.madr, e.in_exception, e.still_active);
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", w);
    close_dump(b, tail);
}

void cmd_sp_ring(int id, const char* json)
{
    const uint64_t total = g_spdom_seq;
    const uint64_t n = looked_at(clamp_ll(json_get_ll(json, "count", 64), 1, PSX_SPDOM_RING_SIZE), PSX_SPDOM_RING_SIZE,
                                 total);
    // 200 bytes are planned for an entry and 256 for head and tail, so the default of 64 entries
    // takes 13056 bytes.
    const size_t cap = (size_t)n * 200 + 256;
    DebugReplyBuf b;
    if (!open_dump(id, cap, total, b))
        return;
    int w = 0;
    for (uint64_t s = total - n; s < total && b.len < cap - 256; ++s) {
        const SpDomainEntry& e = g_spdom_ring[s % PSX_SPDOM_RING_SIZE];
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                        "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                        w++ ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.prev_sp,
                        e.new_sp, e.target, e.ra, e.tcb);
    }
    close_dump(b, "]}");
}

void cmd_disp_ring(int id, const char* json)
{
    const uint64_t total = g_disp_tail_seq;
    const uint64_t n = looked_at(clamp_ll(json_get_ll(json, "count", 64), 1, PSX_DISP_TAIL_SIZE), PSX_DISP_TAIL_SIZE,
                                 total);
    // An entry needs at most 116 bytes even with seq and cycle at 20 digits, so 130 covers it with
    // its comma.
    const size_t cap = (size_t)n * 130 + 256;
    DebugReplyBuf b;
    if (!open_dump(id, cap, total, b))
        return;
    int w = 0;
    // The reserve is added to the length instead of being taken from cap, which cannot wrap
    // however small the buffer is.
    for (uint64_t s = total - n; s < total && b.len + 200 < cap; ++s) {
        const DispTailEntry& e = g_disp_tail[s % PSX_DISP_TAIL_SIZE];
        // seq is the loop's own number here, not a member read from the entry as in the other
        // rings.
        debug_reply_put(b, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                        w++ ? "," : "", (unsigned long long)s, (unsigned long long)e.cycle, e.target, e.ra, e.sp);
    }
    close_dump(b, "]}");
}

void cmd_capture_freeze(int id, const char* json)
{
    // Read as a signed 64-bit value so that -1 can stand for a missing key, which an unsigned
    // frame number could not express.
    const long long frame = json_get_ll(json, "frame", -1);
    if (frame >= 0)
        g_capture_freeze_frame = (uint32_t)frame;
    // Worked out after the new value is stored: setting frame 500 while frame 600 runs answers
    // frozen 1 at once.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, (uint32_t)s_frame_count, capture_frozen());
}
}
