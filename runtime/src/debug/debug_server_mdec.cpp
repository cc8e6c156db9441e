// MDEC and full-motion-video views: the decoder's state and event ring,
// and one combined view of what a playing movie depends on (decode counts,
// the XA stream, data-ready interrupts, pad 0 and the FMV-skip settings).
//
// Main thread only, with the MDEC, the drive and the serial port. Only
// mdec_trace_clear changes anything, and only the MDEC event ring. The
// FMV settings belong to the session, which registers where they are read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controllers/sio_pad.h"
#include "debug_server_commands.h"
#include "debug_server_hooks.h"
#include "debug_server_protocol.h"
#include "machine/psx_irq.h"
#include "media/cdrom.h"
#include "media/mdec.h"

namespace {

// Used to work out the oldest sequence number still kept, so it must equal the size of the
// decoder's event ring.
constexpr uint64_t kRing = 4096;
// Null until debug_server_set_fmv_config is called; cmd_fmv_state then reports its own defaults.
DebugFmvConfigFn s_fmv_config;

// The table is indexed by the kind number, so its order must follow the numbers the decoder uses.
// Kinds 1 to 11 have names; 0, 12 and above give "unknown" without reading past the table.
const char* kind_name(uint32_t kind)
{
    static const char* const names[] = {"unknown",      "reset",         "ctrl_write",   "cmd_begin",
                                        "cmd_done",     "decode_done",   "dma_in_start", "dma_in_end",
                                        "dma_out_start", "dma_out_end",  "output_drained", "read_underflow"};
    return kind >= 1 && kind <= 11 ? names[kind] : "unknown";
}

// Leaves *out alone when the key is missing or its text does not start with a number, so a caller
// sets its default first and may ignore the result.
bool get_u64(const char* json, const char* key, uint64_t* out)
{
    char text[32];
    if (!json_get_str(json, key, text, sizeof text))
        return false;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is octal 8 and "10" is ten. Text
    // after the number is ignored.
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text)
        return false;
    *out = v;
    return true;
}

}  // namespace

// Passing null takes the reader away again and brings back the defaults in cmd_fmv_state.
void debug_server_set_fmv_config(DebugFmvConfigFn fn) { s_fmv_config = fn; }

extern "C" {

void cmd_mdec_state(int id, const char*)
{
    // Cleared first, so a field the decoder does not fill is reported as 0.
    MDECDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
        s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
        s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
        s.dma_in_words, s.dma_out_words, s.dma_read_underflows, (unsigned long long)mdec_debug_get_event_total());
}

// Shows the events between seq_lo and seq_hi, by default the last 256. The events are copied out
// of the ring and formatted from the copy, and both buffers are freed on each way out.
void cmd_mdec_trace(int id, const char* json)
{
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = total > kRing ? total - kRing : 0;
    // With 5000 events made, oldest is 904 and the default range is 4744 to 5000. With 256 or
    // fewer, the range starts at 0.
    uint64_t hi = total, lo = total > 256 ? total - 256 : oldest;
    get_u64(json, "seq_lo", &lo);
    get_u64(json, "seq_hi", &hi);
    // Bounds from the client are pulled into what the ring still holds. The reply repeats the
    // adjusted values, so a client can see that the start of its range was already overwritten.
    if (lo < oldest)
        lo = oldest;
    if (hi > total)
        hi = total;
    long long want = json_get_ll(json, "count", 256);
    // The value is limited before the cast to 32 bits, so a negative or huge request cannot wrap
    // into a different count. The upper limit is the size of the ring.
    const uint32_t count = (uint32_t)(want < 1 ? 1 : want > 4096 ? 4096 : want);
    MDECDebugEvent* ev = (MDECDebugEvent*)std::malloc((size_t)count * sizeof(MDECDebugEvent));
    if (!ev) {
        send_err(id, "oom");
        return;
    }
    // An empty or reversed range skips the copy and gives an empty list.
    const uint32_t n = lo < hi ? mdec_debug_copy_events(lo, hi, ev, count) : 0;
    const size_t cap = (size_t)n * 384 + 256;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        std::free(ev);
        send_err(id, "oom");
        return;
    }
    DebugReplyBuf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                    id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                    (unsigned long long)hi);
    uint32_t shown = 0;
    // Asks for the same 384 bytes that the buffer size allows for each event, so an entry is not
    // begun without its share of room.
    for (; shown < n && b.left() >= 384; ++shown) {
        const MDECDebugEvent& e = ev[shown];
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                        "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                        "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                        shown ? "," : "", (unsigned long long)e.seq, e.frame, kind_name(e.kind), e.value, e.command,
                        e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
                        e.stop_reason, e.underruns);
    }
    debug_reply_put(b, "],\"emitted\":%u}", n);
    // The text no longer refers to the copied events, so they are released before the reply is
    // sent.
    std::free(ev);
    debug_server_send_line(out);
    std::free(out);
}

// Gathers values from the session, the decoder, the drive and the pad in one reply, so a stalled
// movie can be judged from figures taken at the same moment.
void cmd_fmv_state(int id, const char*)
{
    // These defaults are what a client sees while no reader is registered: auto_skip_fmv is -1,
    // which sets that case apart from a skip switched off with 0, and the path is "(null)".
    int auto_skip = -1, no_xa_hold = 0;
    uint32_t table = 0, movie = 0;
    const char* path = "(null)";
    if (s_fmv_config)
        s_fmv_config(&auto_skip, &table, &movie, &no_xa_hold, &path);
    // The config's path has no bound: room for each byte at its widest.
    const char* shown = path ? path : "(null)";
    std::vector<char> esc(6 * std::strlen(shown) + 1);
    json_escape_string(esc.data(), esc.size(), shown);
    MDECDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
        "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, esc.data(), auto_skip, no_xa_hold, table, movie, mdec_get_decode_count(), s.decode_macroblocks, s.dma_out_words,
        cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
        (unsigned long long)g_cdrom_deliver_count, (unsigned)sio_get_pad_buttons());
}

void cmd_mdec_trace_clear(int id, const char*)
{
    mdec_debug_clear();
    send_ok(id);
}
}
