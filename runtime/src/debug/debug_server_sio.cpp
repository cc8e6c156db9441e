// Serial port and memory-card views: the port's registers, counters and
// pacing, its byte and interrupt traces, the card-arming audit, and the
// card unit's images, transactions, sector reads, the guest's stores of
// card data and the hand-off log.
//
// Every record belongs to the port and the card unit and is read here on
// the main thread that writes it. Only the two reset commands change
// anything, and only the log each names. The byte and interrupt trace
// listings copy the entries they show and leave the text to the I/O
// thread (debug_server_sio_listing.h); the other long listings go out as
// one reply line per entry.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controllers/memcard.h"
#include "controllers/sio.h"
#include "controllers/sio_card_diag.h"
#include "controllers/sio_diag.h"
#include "controllers/sio_pad.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "debug_server_sio_listing.h"

namespace {

constexpr int kTraceCap = SIO_TRACE_CAP, kIrqCap = SIO_IRQ_RING_CAP, kTxnCap = SIO_TXN_RING_CAP;
constexpr int kCardBytes = 131072, kReadSummaryCap = 32;

long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

const char* txn_end_reason_str(uint8_t reason)
{
    static const char* const names[] = {"open",        "success",       "abort_reselect", "abort_reset",
                                        "abort_slot",  "abort_bad_cmd", "abort_other",    "card_rejected"};
    return reason < 8 ? names[reason] : "unknown";
}

// Where a trace listing goes: into a listing the I/O thread formats (the
// usual way), or, when there is no memory for the copy, straight into the
// reply line by line.
struct ListingOut {
    SioListing* listing;
    int emitted;
};

ListingOut listing_open_trace(uint32_t room) { return {sio_listing_create_trace(room), 0}; }
ListingOut listing_open_irq(uint32_t room) { return {sio_listing_create_irq(room), 0}; }

void listing_head(ListingOut& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void listing_head(ListingOut& o, const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (o.listing)
        sio_listing_set_head(o.listing, text);
    else
        debug_server_send_line(text);
}

void listing_entry(ListingOut& o, const SioTraceEntry& e)
{
    if (o.listing) {
        sio_listing_add_trace(o.listing, &e, 1);
    } else {
        char line[SIO_LISTING_LINE_MAX];
        line[sio_listing_trace_entry(line, e)] = 0;
        if (o.emitted)
            debug_server_send_line(",");
        debug_server_send_line(line);
    }
    ++o.emitted;
}

void listing_entry(ListingOut& o, const SioIrqEntry& e)
{
    if (o.listing) {
        sio_listing_add_irq(o.listing, &e, 1);
    } else {
        char line[SIO_LISTING_LINE_MAX];
        line[sio_listing_irq_entry(line, e)] = 0;
        if (o.emitted)
            debug_server_send_line(",");
        debug_server_send_line(line);
    }
    ++o.emitted;
}

// A run of ring slots, copied at once when listed whole.
void listing_run(ListingOut& o, const SioTraceEntry* run, uint32_t n)
{
    if (!o.listing) {
        for (uint32_t i = 0; i < n; ++i)
            listing_entry(o, run[i]);
        return;
    }
    sio_listing_add_trace(o.listing, run, n);
    o.emitted += (int)n;
}

void listing_close(ListingOut& o, const char* tail)
{
    if (!o.listing) {
        debug_server_send_line(tail);
        return;
    }
    sio_listing_set_tail(o.listing, tail);
    sio_listing_send(o.listing);
}

void emit_bytes(const uint8_t* b, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        if (i)
            debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", b[i]);
    }
}

void emit_card_txn(const SioTxnEntry& e, bool live)
{
    debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                          "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                          "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                          e.txn_seq, e.slot, e.cmd, e.sector, e.byte_count, e.ack_count, e.start_byte_seq,
                          e.end_byte_seq, e.start_func, e.end_func, txn_end_reason_str(e.end_reason), e.terminal_state,
                          live ? "true" : "false");
    const unsigned n = e.byte_count < 256 ? e.byte_count : 256;
    emit_bytes(e.tx, n);
    debug_server_send_line("],\"rx\":[");
    emit_bytes(e.rx, n);
    debug_server_send_line("]}");
}

// A required non-negative argument: -1 when missing or negative.
long long required(const char* json, const char* key)
{
    const long long v = json_get_ll(json, key, -1);
    return v < 0 ? -1 : v;
}

}  // namespace

extern "C" {

void cmd_sio_state(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
                          "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
                          "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
                          "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
                          "\"last_ctrl_on_tx\":\"0x%04X\"}",
                          id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
                          sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(),
                          sio_get_mc_read_count(), sio_get_mc_read_done(), sio_get_mc_last_caller(),
                          sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
                          sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

void cmd_sio_arm_audit(int id, const char*)
{
    uint32_t a[3][7];
    std::memset(a, 0, sizeof a);
    sio_get_card_arm_audit(a);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    static const char* const names[] = {"card", "pad", "none"};
    for (int d = 0; d < 3; ++d) {
        if (d)
            debug_server_send_line(",");
        debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                              "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              names[d], a[d][0], a[d][1], a[d][2], a[d][3], a[d][4], a[d][5], a[d][6]);
    }
    debug_server_send_line("}}\n");
}

void cmd_sio_burst_stats(int id, const char*)
{
    uint64_t s[10] = {};
    sio_get_burst_stats(s);
    const char* reason = s[8] == 1 ? "idle" : s[8] == 2 ? "mode_clear" : s[8] == 3 ? "capped" : "n/a";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
                          "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
                          "\"last_break_reason\":\"%s\"}\n",
                          id, (unsigned long long)s[0], (unsigned long long)s[1], (unsigned long long)s[2],
                          (unsigned long long)s[3], (unsigned long long)s[4], (unsigned long long)s[5],
                          (unsigned long long)s[6], (unsigned long long)s[7], reason);
}

void cmd_pace_state(int id, const char*)
{
    uint64_t p[16] = {};
    sio_get_pace_state(p);
    const char* owner = p[7] == 0 ? "none" : p[7] == 1 ? "card" : p[7] == 2 ? "pad" : "unknown";
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,\"shift_active\":%llu,"
        "\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%llu,\"bus_owner\":\"%s\","
        "\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
        "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
        "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
        id, p[0] ? "cycle_paced" : "access_legacy", (unsigned long long)p[1], (int)g_sio_timing_active,
        (unsigned long long)p[2], (unsigned long long)p[3], (unsigned long long)p[4], (unsigned long long)p[5],
        (unsigned long long)p[6], owner, (unsigned long long)p[8], (unsigned long long)p[9],
        (unsigned long long)p[10], (unsigned long long)p[11], (unsigned long long)p[12], (unsigned long long)p[13],
        (unsigned long long)p[14], (unsigned long long)p[15]);
}

void cmd_sio_trace(int id, const char* json)
{
    const SioTraceEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_trace(&buf, &widx);
    const long long held = total < (uint32_t)kTraceCap ? total : kTraceCap;
    long long count = clamp_ll(json_get_ll(json, "count", 64), 1, kTraceCap);
    if (count > held)
        count = held;
    const uint32_t shown = buf ? (uint32_t)count : 0;
    ListingOut o = listing_open_trace(shown);
    listing_head(o, "{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, (int)count);
    const uint32_t start = (uint32_t)(((long long)widx - count + kTraceCap) % kTraceCap);
    const uint32_t first = shown < (uint32_t)kTraceCap - start ? shown : (uint32_t)kTraceCap - start;
    if (shown) {
        listing_run(o, buf + start, first);
        listing_run(o, buf, shown - first);
    }
    listing_close(o, "]}\n");
}

void cmd_sio_trace_window(int id, const char* json)
{
    const long long s = required(json, "seq");
    if (s < 0) {
        send_err(id, "missing seq");
        return;
    }
    const long long before = json_get_ll(json, "before", 8) < 0 ? 0 : json_get_ll(json, "before", 8);
    const long long after = json_get_ll(json, "after", 16) < 0 ? 0 : json_get_ll(json, "after", 16);
    const SioTraceEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_trace(&buf, &widx);
    const uint64_t oldest = total > (uint32_t)kTraceCap ? total - (uint32_t)kTraceCap : 0;
    uint64_t lo = before < s ? (uint64_t)(s - before) : 0;
    if (lo < oldest)
        lo = oldest;
    uint64_t hi = (uint64_t)s + (uint64_t)after;
    if (hi >= total)
        hi = total ? total - 1 : 0;
    const bool any = total && buf && hi >= lo;
    // lo..hi lies within the held range, so at most a ring's worth.
    ListingOut o = listing_open_trace(any ? (uint32_t)(hi - lo + 1) : 0);
    listing_head(o, "{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                 (uint32_t)oldest, (int)s);
    if (any) {
        for (uint64_t q = lo; q <= hi; ++q) {
            const SioTraceEntry& e = buf[q % kTraceCap];
            if (e.seq == (uint32_t)q)
                listing_entry(o, e);
        }
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}\n", o.emitted);
    listing_close(o, tail);
}

void cmd_sio_irq_dump(int id, const char* json)
{
    const SioIrqEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_irq_ring(&buf, &widx);
    const long long held = total < (uint32_t)kIrqCap ? total : kIrqCap;
    long long count = clamp_ll(json_get_ll(json, "count", 64), 1, kIrqCap);
    if (count > held)
        count = held;
    const int src = json_get_int(json, "src", -1);
    ListingOut o = listing_open_irq(buf ? (uint32_t)count : 0);
    listing_head(o, "{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id,
                 total, (int)count, src);
    const long long start = ((long long)widx - count + kIrqCap) % kIrqCap;
    for (long long i = 0; buf && i < count; ++i) {
        const SioIrqEntry& e = buf[(start + i) % kIrqCap];
        if (src < 0 || e.source == src)
            listing_entry(o, e);
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}\n", o.emitted);
    listing_close(o, tail);
}

void cmd_sio_irq_window(int id, const char* json)
{
    const long long b = required(json, "byte_seq");
    if (b < 0) {
        send_err(id, "missing byte_seq");
        return;
    }
    const long long before = json_get_ll(json, "before", 8) < 0 ? 0 : json_get_ll(json, "before", 8);
    const long long after = json_get_ll(json, "after", 16) < 0 ? 0 : json_get_ll(json, "after", 16);
    const int src = json_get_int(json, "src", -1);
    const SioIrqEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_irq_ring(&buf, &widx);
    const uint32_t held = total < (uint32_t)kIrqCap ? total : (uint32_t)kIrqCap;
    const uint64_t lo = before < b ? (uint64_t)(b - before) : 0;
    const uint64_t hi = (uint64_t)b + (uint64_t)after;
    ListingOut o = listing_open_irq(buf ? held : 0);
    listing_head(o, "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[",
                 id, total, held, (int)b, src);
    for (uint32_t i = 0; buf && i < held; ++i) {
        const SioIrqEntry& e = buf[(total - held + i) % (uint32_t)kIrqCap];
        if (e.byte_seq < lo || e.byte_seq > hi || (src >= 0 && e.source != src))
            continue;
        listing_entry(o, e);
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}\n", o.emitted);
    listing_close(o, tail);
}

void cmd_mc_status(int id, const char*)
{
    std::string slots[2];
    for (int c = 0; c < 2; ++c) {
        const char* path = nullptr;
        uint8_t magic[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(c, &path, magic, &present, &dirty);
        // A card's path has no bound: room for each byte at its widest.
        const char* p = path ? path : "";
        std::vector<char> esc(6 * std::strlen(p) + 1);
        json_escape_string(esc.data(), esc.size(), p);
        auto shown = [](uint8_t v) { return v >= 0x20 && v <= 0x7E ? (char)v : '?'; };
        const char m0 = shown(magic[0]), m1 = shown(magic[1]);
        // A quote or backslash in the magic would break the string.
        char magic_text[8];
        std::snprintf(magic_text, sizeof magic_text, "%s%c%s%c", m0 == '"' || m0 == '\\' ? "\\" : "", m0,
                      m1 == '"' || m1 == '\\' ? "\\" : "", m1);
        char tail[96];
        std::snprintf(tail, sizeof tail, "\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\",\"flush_result\":%d}",
                      magic_text, magic[0], magic[1], memcard_last_flush_result(c));
        slots[c] = std::string("{\"present\":") + (present ? "true" : "false") + ",\"dirty\":" +
                   (dirty ? "true" : "false") + ",\"path\":\"" + esc.data() + tail;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slots[0].c_str(),
                          slots[1].c_str());
}

void cmd_card_buffer_dump(int id, const char* json)
{
    const long long slot = json_get_ll(json, "slot", 0);
    if (slot != 0 && slot != 1) {
        send_err(id, "bad slot");
        return;
    }
    const long long offset = json_get_ll(json, "offset", 0);
    if (offset < 0 || offset > kCardBytes) {
        send_err(id, "bad offset");
        return;
    }
    long long len = json_get_ll(json, "len", 256);
    if (len <= 0) {
        send_err(id, "bad len");
        return;
    }
    if (len > kCardBytes)
        len = kCardBytes;
    if (len > kCardBytes - offset)
        len = kCardBytes - offset;
    uint8_t* data = (uint8_t*)std::malloc(len ? (size_t)len : 1);
    if (!data) {
        send_err(id, "alloc failed");
        return;
    }
    const int got = len ? memcard_debug_read_buffer((int)slot, (uint32_t)offset, (uint32_t)len, data) : 0;
    if (got <= 0) {
        std::free(data);
        send_err(id, "slot empty or read failed");
        return;
    }
    const size_t cap = (size_t)got * 2 + 256;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        std::free(data);
        send_err(id, "alloc failed");
        return;
    }
    size_t pos = (size_t)std::snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id,
                                       (int)slot, (int)offset, got);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < got; ++i) {
        out[pos++] = kHex[data[i] >> 4];
        out[pos++] = kHex[data[i] & 15];
    }
    std::snprintf(out + pos, cap - pos, "\"}");
    std::free(data);
    debug_server_send_line(out);
    std::free(out);
}

void cmd_card_txn_dump(int id, const char* json)
{
    const SioTxnEntry* buf = nullptr;
    int widx = 0, open = 0;
    const uint32_t total = sio_get_card_txns(&buf, &widx, &open);
    long long count = clamp_ll(json_get_ll(json, "count", 16), 1, kTxnCap);
    const long long held = total < (uint32_t)kTxnCap ? total : kTxnCap;
    if (count > held)
        count = held;
    const int slot = json_get_int(json, "slot", -1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[",
                          id, total, open ? "true" : "false", slot, (int)count);
    int emitted = 0;
    for (long long i = 0; buf && i < count; ++i) {
        const SioTxnEntry& e = buf[((long long)widx - count + kTxnCap + i) % kTxnCap];
        if (slot >= 0 && e.slot != slot)
            continue;
        if (emitted++)
            debug_server_send_line(",");
        emit_card_txn(e, false);
    }
    const SioTxnEntry* live = sio_get_card_txn_live();
    if (live && (slot < 0 || live->slot == slot)) {
        if (emitted++)
            debug_server_send_line(",");
        emit_card_txn(*live, true);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void cmd_card_read_summary(int id, const char*)
{
    const CardReadSummary* buf = nullptr;
    const uint32_t n = card_read_summary_get(&buf);
    char out[16384];
    DebugReplyBuf b{out, sizeof out, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, n, kReadSummaryCap);
    for (uint32_t i = 0; buf && i < n && b.len <= 15871; ++i) {
        const CardReadSummary& e = buf[i];
        char peek[33];
        for (int k = 0; k < 16; ++k)
            std::snprintf(peek + 2 * k, 3, "%02X", e.data_peek[k]);
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                        "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                        "\"data_peek\":\"%s\"}",
                        i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.psx_cycle_count, e.slot, e.cmd,
                        e.sector, e.checksum_card, e.data_idx_at_end, e.current_func, e.last_store_pc, e.dest_ram_addr,
                        peek);
    }
    // The closing brackets always fit: entries stop well before the end.
    std::snprintf(out + (b.len < sizeof out - 4 ? b.len : sizeof out - 4), 4, "]}");
    debug_server_send_line(out);
}

void cmd_card_read_summary_reset(int id, const char*)
{
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_data_writes(int id, const char* json)
{
    const CardDataWriteEntry* buf = nullptr;
    uint64_t total_seq = 0;
    uint32_t head = 0;
    const uint32_t avail = card_data_writes_get(&buf, &total_seq, &head);
    long long count = clamp_ll(json_get_ll(json, "count", 256), 1, CARD_DATA_WRITE_CAP);
    if (count > (long long)avail)
        count = avail;
    const size_t cap = 65536;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_err(id, "oom");
        return;
    }
    DebugReplyBuf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
                    (unsigned long long)total_seq, avail, (int)count);
    for (long long i = 0; buf && i < count && b.len <= 65023; ++i) {
        const CardDataWriteEntry& e = buf[((long long)head - count + CARD_DATA_WRITE_CAP + i) % CARD_DATA_WRITE_CAP];
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                        "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                        i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.psx_cycle_count, e.addr, e.value,
                        e.width, e.mc_state_at_read, e.mc_data_idx_at_read, e.slot, e.store_pc, e.func_addr);
    }
    std::snprintf(out + (b.len < cap - 4 ? b.len : cap - 4), 4, "]}");
    debug_server_send_line(out);
    std::free(out);
}

void cmd_card_data_writes_reset(int id, const char*)
{
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_handoff(int id, const char* json)
{
    int idx = 0, total = 0;
    const SioCardHandoffEntry* ring = sio_get_card_handoff(&idx, &total);
    const int cap = sio_card_handoff_cap() > 0 ? sio_card_handoff_cap() : SIO_HANDOFF_CAP;
    const int held = total < cap ? total : cap;
    long long count = json_get_ll(json, "count", 64);
    if (count > held)
        count = held;
    if (count < 0)
        count = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), total, (int)count);
    static const char* const kinds[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    const int start = count ? (idx + cap - (int)count) % cap : 0;
    for (int i = 0; ring && i < count; ++i) {
        const SioCardHandoffEntry& e = ring[(start + i) % cap];
        if (i)
            debug_server_send_line(",");
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                              "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                              e.kind <= 5 ? kinds[e.kind] : "?", e.byte, e.imask, e.pc, e.func, e.ctrl, e.stat,
                              e.card_state, (unsigned long long)e.cyc);
    }
    debug_server_send_line("]}\n");
}
}
