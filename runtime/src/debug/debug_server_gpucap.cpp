// What the GPU and the GTE were asked to do, as debug commands: GP0 opcode
// counts, the renderer-call recording, the GP0 packet ring (empty in this
// build), the CPU-to-VRAM and VRAM-to-CPU transfer histories, the shaded-
// quad capture, the GTE registers and its histories (empty in this build).
// Only the recording and the quad capture change anything.
#include "debug_server_gpucap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cpu_state.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "geometry/gte.h"
#include "geometry/gte_history.h"
#include "gpu/gpu.h"
#include "gpu/gpu_history.h"
#include "gpu/gpu_render_record.h"

namespace {

// Holds request numbers to a range before they become sizes, counts or unsigned values: a count of
// 5000 with limits 1 and 4096 gives 4096, and a negative one gives 1. lo must not be above hi.
long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// Entries from the GTE's dump into one reply; "oom" when either text cannot be had.
template <typename Dump, typename Reply>
void gte_dump_reply(int id, size_t entries_cap, size_t reply_cap, Dump dump, Reply write)
{
    // Two blocks are needed because the entries are dumped first and then copied into the reply
    // around them. reply_cap must exceed entries_cap by the length of that surrounding text; the
    // callers here allow 128 or 256 bytes for it.
    char* entries = static_cast<char*>(std::malloc(entries_cap));
    char* reply = static_cast<char*>(std::malloc(reply_cap));
    // Either allocation may have failed alone. free accepts null, so both can be released without
    // asking which.
    if (!entries || !reply) {
        std::free(entries);
        std::free(reply);
        send_err(id, "oom");
        return;
    }
    // If the dump writes nothing, the reply still gets an empty list and not uninitialised memory.
    entries[0] = 0;
    // The dump takes its size as int. The largest one asked for here is 4096 * 720 + 256 =
    // 2949376, well within range.
    const int emitted = dump(entries, (int)entries_cap);
    // Runs after the dump because it needs both the number of entries and their text. A total that
    // the callback asks for is thus read after the dump as well.
    write(reply, reply_cap, emitted, entries);
    debug_server_send_line(reply);
    std::free(entries);
    std::free(reply);
}

}  // namespace

extern "C" {

// Lists the opcodes with a nonzero count as an object keyed by the opcode in hex. An opcode that
// is not listed was not counted, unless the list ran out of room.
void handle_gpu_opcodes(int id, const char*)
{
    char buf[4096];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    // Each entry is kept only whole, with room left for the close.
    bool first = true;
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_get_opcode_count(op);
        if (!n)
            continue;
        // The longest entry is a comma, a quoted 0xFF, a colon and ten digits, 18 characters in
        // all.
        char e[32];
        const int len = std::snprintf(e, sizeof e, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
        // The 3 stands for the two closing braces and the terminator.
        if (r.len + (size_t)len + 3 >= r.cap)
            break;
        debug_reply_put(r, "%s", e);
        // The comma cannot depend on op being 0, since opcodes with no count are skipped and the
        // first one printed may be any.
        first = false;
    }
    debug_reply_put(r, "}}");
    debug_server_send_line(buf);
}

// Opens the recording that handle_gr_record_stop closes. gr_record_start answers only yes or no,
// so the one error text names all the conditions together.
void handle_gr_record_start(int id, const char* json)
{
    char path[1024];
    if (!json_get_str(json, "path", path, sizeof path) || !path[0]) {
        send_err(id, "path required");
        return;
    }
    if (!gr_record_start(path)) {
        send_err(id, "capture requires software rendering without wide surfaces and a new writable path");
        return;
    }
    send_ok(id);
}

void handle_gr_record_stop(int id, const char*)
{
    // The counts are copied before the stop, so the reply does not depend on what stopping does to
    // the counters. If the stop fails they are dropped and only the error is sent.
    uint64_t counts[GR_RECORD_CODES];
    for (int c = 0; c < GR_RECORD_CODES; ++c)
        counts[c] = gr_record_count(c);
    if (!gr_record_stop()) {
        send_err(id, "no recording open, or a write failed");
        return;
    }
    char buf[2048];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"ops\":[", id);
    // The position in the list is the record code. An entry takes at most 21 characters, a comma
    // and 20 digits, so starting below 2016 always leaves room in the 2048 bytes for the close.
    for (int c = 0; c < GR_RECORD_CODES && r.len < 2016; ++c)
        debug_reply_put(r, "%s%llu", c ? "," : "", (unsigned long long)counts[c]);
    debug_reply_put(r, "]}");
    debug_server_send_line(buf);
}

void handle_gpu_ring_stats(int id, const char*)
{
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, (unsigned long long)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(),
                          gpu_gp0_ring_max_words(), oldest, newest);
}

// Works in two steps: the matching packets are copied into an array of at most count entries, then
// the reply is sized from the number really found and formatted from the copy.
void handle_gpu_frame_dump(int id, const char* json)
{
    // Read as 64 bits so that frame numbers above 2147483647 fit. The default of -1 makes a
    // missing frame and a negative one the same error.
    const long long frame = json_get_ll(json, "frame", -1);
    if (frame < 0) {
        send_err(id, "missing frame");
        return;
    }
    const int count = (int)clamp_ll(json_get_int(json, "count", 8192), 1, 65536);
    GpuGp0RingEntry* e = static_cast<GpuGp0RingEntry*>(std::malloc(sizeof(GpuGp0RingEntry) * (size_t)count));
    if (!e) {
        send_err(id, "alloc failed");
        return;
    }
    const int n = gpu_gp0_ring_dump_frame((uint32_t)frame, e, count);
    // 400 bytes for each packet found and 256 for the rest: 10 packets give 4256. The test on n
    // keeps a negative result from turning into a huge size.
    const size_t cap = (size_t)(n > 0 ? n : 0) * 400 + 256;
    DebugReplyBuf r{static_cast<char*>(std::malloc(cap)), cap, 0};
    if (!r.p) {
        // The packet array is already held at this point and must be released on this way out too.
        std::free(e);
        send_err(id, "alloc failed");
        return;
    }
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id,
                    (uint32_t)frame, n, gpu_gp0_ring_max_words());
    // A packet is started only while more than 256 bytes are free. "count" is written before the
    // loop, so it gives the number found even if the loop ends early.
    for (int i = 0; i < n && r.len + 256 < r.cap; ++i) {
        const GpuGp0RingEntry& g = e[i];
        debug_reply_put(r,
                        "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\","
                        "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                        i ? "," : "", g.seq, g.opcode, g.n_words, g.src_addr, g.ot_rank, g.pc, g.func, g.ra);
        // At most 12 words are printed, while "n" carries the packet's own word count. An n above
        // 12 tells the client that the list was cut.
        const int words = g.n_words < 12 ? g.n_words : 12;
        for (int k = 0; k < words && r.len + 32 < r.cap; ++k)
            debug_reply_put(r, "%s\"0x%08X\"", k ? "," : "", g.cmd[k]);
        debug_reply_put(r, "]");
        // Only packets with opcode 0x80, the VRAM-to-VRAM copy, carry these two extra members. The
        // "bld" list ends at its first zero, or after six values.
        if (g.opcode == 0x80) {
            debug_reply_put(r, ",\"csp\":\"0x%08X\",\"bld\":[", g.csp);
            for (int k = 0; k < 6 && g.bld[k]; ++k)
                debug_reply_put(r, "%s\"0x%08X\"", k ? "," : "", g.bld[k]);
            debug_reply_put(r, "]");
        }
        debug_reply_put(r, "}");
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
    std::free(e);
}

// Reports the history of CPU-to-VRAM transfers. The reply is limited to 64 KB, so "count" may be
// larger than the number of entries that follow it.
void handle_a0_history(int id, const char*)
{
    constexpr size_t kCap = 65536;
    DebugReplyBuf r{static_cast<char*>(std::malloc(kCap)), kCap, 0};
    if (!r.p) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
        return;
    }
    const int count = gpu_get_a0_count();
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    // The last 500 bytes are held back: no entry is started once 65036 bytes are used.
    for (int i = 0; i < count && r.len < kCap - 500; ++i) {
        int x = 0, y = 0, w = 0, h = 0, words = 0;
        uint32_t fw0 = 0, fw1 = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0, stk[10] = {};
        // Three getters describe the same transfer, so they must be given the same index for the
        // record to belong together. Whatever they leave unset prints as 0.
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        debug_reply_put(r,
                        "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                        "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\",\"0x%08X\",\"0x%08X\","
                        "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
                        i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame, stk[0],
                        stk[1], stk[2], stk[3], stk[4], stk[5], stk[6], stk[7], stk[8], stk[9]);
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
}

// The counterpart of handle_a0_history for VRAM-to-CPU transfers. It also gives a running total
// beside the number of entries held.
void handle_c0_history(int id, const char*)
{
    constexpr size_t kCap = 65536;
    DebugReplyBuf r{static_cast<char*>(std::malloc(kCap)), kCap, 0};
    if (!r.p) {
        send_err(id, "oom");
        return;
    }
    const int count = gpu_get_c0_count();
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
                    (unsigned long long)gpu_get_c0_total());
    // These entries are shorter than the upload ones, so 300 bytes held back are enough here.
    for (int i = 0; i < count && r.len < kCap - 300; ++i) {
        int x = 0, y = 0, w = 0, h = 0, reads = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        debug_reply_put(r,
                        "%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                        "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                        i ? "," : "", i, gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, reads);
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
}

// Only arms the capture and answers at once. The quads are fetched with handle_get_quads in a
// later command.
void handle_capture_quads(int id, const char*)
{
    gpu_arm_shaded_quad_capture();
    send_ok(id);
}

// Sends what the capture holds at the moment and does not arm it again. The entries are read
// through a pointer that the GPU side supplies, with no copy made here.
void handle_get_quads(int id, const char*)
{
    const GpuSqCapEntry* q = nullptr;
    const int n = gpu_get_shaded_quad_capture(&q);
    char buf[8192];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
    // A null pointer gives an empty list. An entry takes at most 154 characters, so starting below
    // 7936 stays inside the 8192 bytes. The mask keeps the low 24 bits of a colour, so 0x38FF8040
    // prints as 0xFF8040.
    for (int i = 0; q && i < n && r.len < 7936; ++i)
        debug_reply_put(r, "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                        i ? "," : "", q[i].vx[0], q[i].vy[0], q[i].vx[1], q[i].vy[1], q[i].vx[2], q[i].vy[2],
                        q[i].vx[3], q[i].vy[3], q[i].color[0] & 0xFFFFFFu, q[i].color[1] & 0xFFFFFFu,
                        q[i].color[2] & 0xFFFFFFu, q[i].color[3] & 0xFFFFFFu);
    debug_reply_put(r, "]}");
    debug_server_send_line(buf);
}

// Prints the 32 control and 32 data registers as they are stored in the CPU state, without going
// through a guest register read. With no CPU attached yet it answers with an error.
void handle_gte_state(int id, const char*)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        send_err(id, "no cpu");
        return;
    }
    // 64 registers of at most 13 characters each take 832 bytes, so the buffer has ample room and
    // the loops need no length check.
    char buf[2048];
    DebugReplyBuf r{buf, sizeof buf, 0};
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id,
                    (unsigned long long)gte_get_exec_count());
    for (int i = 0; i < 32; ++i)
        debug_reply_put(r, "%s\"0x%08X\"", i ? "," : "", cpu->gte_ctrl[i]);
    debug_reply_put(r, "],\"gte_data\":[");
    for (int i = 0; i < 32; ++i)
        debug_reply_put(r, "%s\"0x%08X\"", i ? "," : "", cpu->gte_data[i]);
    debug_reply_put(r, "]}");
    debug_server_send_line(buf);
}

void handle_gte_ring_dump(int id, const char* json)
{
    const unsigned count = (unsigned)clamp_ll(json_get_int(json, "count", 64), 1, 4096);
    const int newest = json_get_int(json, "newest", 1), frame = json_get_int(json, "frame", -1);
    // A negative offset becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const unsigned offset = (unsigned)clamp_ll(json_get_int(json, "offset", 0), 0, 0x7FFFFFFF);
    // A filter with three states: 0 and 1 are passed on as they are, and any other number counts
    // as -1, the same as leaving it out.
    int render = json_get_int(json, "render", -1);
    if (render != 0 && render != 1)
        render = -1;
    // The callbacks capture the locals by reference, which is sound because gte_dump_reply calls
    // both before it returns. The default of 64 entries gives 46336 bytes for the entries and
    // 46592 for the reply.
    gte_dump_reply(
        id, (size_t)count * 720 + 256, (size_t)count * 720 + 512,
        [&](char* out, int cap) { return gte_rtp_ring_dump_json(out, cap, count, newest != 0, frame, offset, render); },
        [&](char* out, size_t cap, int emitted, const char* entries) {
            std::snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                          (unsigned long long)gte_rtp_ring_total(), emitted, entries);
        });
}

// Works like handle_gte_ring_dump on another history, with a lower limit of 512 entries, no render
// filter, and the offset repeated in the reply.
void handle_gte_intpl_dump(int id, const char* json)
{
    const unsigned count = (unsigned)clamp_ll(json_get_int(json, "count", 64), 1, 512);
    const int newest = json_get_int(json, "newest", 1), frame = json_get_int(json, "frame", -1);
    // Kept as int because the reply prints it with %d. After the clamp it is never negative, so
    // the cast for the dump keeps its value.
    const int offset = (int)clamp_ll(json_get_int(json, "offset", 0), 0, 0x7FFFFFFF);
    gte_dump_reply(
        id, (size_t)count * 420 + 256, (size_t)count * 420 + 512,
        [&](char* out, int cap) {
            return gte_intpl_ring_dump_json(out, cap, count, newest != 0, frame, (unsigned)offset);
        },
        [&](char* out, size_t cap, int emitted, const char* entries) {
            std::snprintf(out, cap,
                          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                          (unsigned long long)gte_intpl_ring_total(), emitted, offset, entries);
        });
}

// Asks for one short record a frame, 96 bytes each: the default of 120 frames gives 11776 bytes
// for the entries and 11904 for the reply.
void handle_gte_frame_stats(int id, const char* json)
{
    const int frames = (int)clamp_ll(json_get_int(json, "frames", 120), 1, 512);
    gte_dump_reply(
        id, (size_t)frames * 96 + 256, (size_t)frames * 96 + 384,
        [&](char* out, int cap) { return gte_fstat_dump_json(out, cap, frames); },
        [&](char* out, size_t cap, int emitted, const char* entries) {
            std::snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, entries);
        });
}

// Takes only a count, at most 256; this dump has no frame, offset or order to choose.
void handle_gte_latch_dump(int id, const char* json)
{
    const unsigned count = (unsigned)clamp_ll(json_get_int(json, "count", 64), 1, 256);
    gte_dump_reply(
        id, (size_t)count * 720 + 256, (size_t)count * 720 + 384,
        [&](char* out, int cap) { return gte_latch_dump_json(out, cap, count); },
        [&](char* out, size_t cap, int emitted, const char* entries) {
            std::snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}",
                          id, (unsigned long long)gte_latch_total(), emitted, entries);
        });
}
}
