// CD-ROM inspection: the controller's registers and last sector, its
// trace, command and sector histories, the per-sector timing records, the
// interrupt overwrite counters and the DMA controller's log of CD-ROM
// transfers.
//
// The rings belong to the controller and the DMA controller and are
// written on the main thread, like these commands run, so a walk sees a
// ring that does not change under it. A slot is shown only while its
// sequence number is the record asked for. Reply buffers are sized per
// request from the count and an entry's reserve, so no entry is cut off.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/dma.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "media/cdrom.h"
#include "media/cdrom_diag.h"

namespace {

using Buf = DebugReplyBuf;



// Forces a request value into [lo, hi]. It is applied before narrowing to int or converting to
// unsigned, so a negative or huge number from the request cannot change its meaning in the cast.
long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// True when the frame lies outside the inclusive range; a negative bound leaves that side open, so
// lo=100 with hi=-1 keeps frame 100 and later. The frame is read as signed, so a value with the
// top bit set counts as negative and falls below any lo in use.
bool frame_out(uint32_t frame, long long lo, long long hi)
{
    const long long f = (int32_t)frame;
    return (lo >= 0 && f < lo) || (hi >= 0 && f > hi);
}

// Maps the letter stored with a command record to the word in the reply; any other value becomes
// "unknown".
const char* command_kind_name(uint8_t kind) { return kind == 'C' ? "exec" : kind == 'Q' ? "queued" : "unknown"; }

const char* trace_kind_name(uint32_t kind)
{
    // The letter is in the low byte, and higher bits are ignored. Case matters: 'S' is a sector,
    // while 's' is a skipped one.
    switch (kind & 0xFFu) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

// Appends the bytes as a quoted string of lowercase hex digits, 0x5A becoming 5a. It writes into
// the buffer directly, so it has to keep the length and the terminator right itself.
void put_hex(Buf& b, const uint8_t* bytes, size_t n)
{
    debug_reply_put(b, "\"");
    static const char kDigits[] = "0123456789abcdef";
    // Three bytes are needed for a step: two digits and the terminator written after the loop.
    // When space runs out the string is cut at a whole byte.
    for (size_t i = 0; i < n && b.left() >= 3; ++i) {
        b.p[b.len++] = kDigits[bytes[i] >> 4];
        b.p[b.len++] = kDigits[bytes[i] & 15];
    }
    b.p[b.len] = 0;
    debug_reply_put(b, "\"");
}

// Appends a JSON array of at most 16 bytes in hex. An element is added while at least "reserve"
// bytes are free, so the caller can hold back space for what follows the array.
void put_byte_list(Buf& b, const uint8_t* bytes, unsigned n, size_t reserve)
{
    debug_reply_put(b, "[");
    if (n > 16)
        n = 16;
    for (unsigned i = 0; i < n && b.left() >= reserve; ++i)
        debug_reply_put(b, "%s\"0x%02X\"", i ? "," : "", bytes[i]);
    debug_reply_put(b, "]");
}

// The head every ring walk opens with; null (after the error reply) when
// the buffer cannot be had.
char* open_reply(int id, Buf& b, size_t cap, uint64_t total, uint64_t oldest)
{
    // On success the buffer belongs to the reply in b, and the caller must end with close_reply,
    // which frees it. On null, b is untouched and the error has been sent, so the caller just
    // returns.
    char* p = (char*)std::malloc(cap);
    if (!p) {
        send_err(id, "oom");
        return nullptr;
    }
    b = Buf{p, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
        (unsigned long long)oldest);
    return p;
}

// Ends a reply begun by open_reply: it closes the array, adds the number of entries, sends the
// text and frees the buffer. b must not be used afterwards.
void close_reply(Buf& b, int emitted)
{
    debug_reply_put(b, "],\"emitted\":%d}", emitted);
    debug_server_send_line(b.p);
    std::free(b.p);
}

}  // namespace

extern "C" {

// Takes a single snapshot of the controller and prints from that copy, so the values in the reply
// belong to the same moment.
void cmd_cdrom_state(int id, const char*)
{
    CDROMDebugState s;
    // Cleared first so that a field the snapshot does not fill prints as 0 and not as stack
    // contents.
    std::memset(&s, 0, sizeof s);
    cdrom_debug_snapshot(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
        "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
        "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
        "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
        "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
        "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
        id, (unsigned long long)s.seq, s.has_disc, s.index_reg, s.stat_reg, s.request_reg, s.irq_enable, s.irq_flag,
        s.mode_reg, s.param_count, s.response_read, s.response_count, s.sector_available, s.sector_read_pos,
        s.sector_size, s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay,
        (unsigned long long)s.read_hold_cycles, (unsigned long long)s.read_hold_events,
        (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost, s.int1_pending_now,
        (unsigned long long)s.accel_consumer_waits, (unsigned long long)s.accel_consumer_wait_cycles,
        (unsigned long long)s.ring_starved, (unsigned long long)s.ring_dropped, s.filter_file, s.filter_channel,
        s.muted, s.seek_min, s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_pending, s.pending_delay,
        s.pending_phase, s.last_sector_lba, s.last_sector_size, s.last_sector_frame, s.last_sector_mode,
        s.last_sector_have_raw, s.i_stat);
}

// Returns part of the last sector as hex, together with the read position of the current one. Two
// buffers are used, and each exit after an allocation has to free what it holds.
void cmd_cdrom_sector_dump(int id, const char* json)
{
    // The offset is limited to the int range before the cast, and the length to 1 to 2340. The
    // lower limit of 1 also keeps the allocation below from having size zero.
    const int offset = (int)clamp_ll(json_get_ll(json, "offset", 0), 0, 0x7FFFFFFF);
    const int len = (int)clamp_ll(json_get_ll(json, "len", 128), 1, 2340);
    uint8_t* bytes = (uint8_t*)std::malloc((size_t)len);
    if (!bytes) {
        send_err(id, "oom");
        return;
    }
    CDROMSectorDebugState st;
    std::memset(&st, 0, sizeof st);
    int copied = cdrom_debug_copy_last_sector(offset, len, bytes, &st);
    // A negative result from the copy counts as no bytes: the reply is still "ok" but has len 0
    // and an empty hex string. It must be raised to 0 before it enters the size calculation, where
    // it would turn into a huge unsigned number.
    if (copied < 0)
        copied = 0;
    // Sized from what was copied, not from what was requested: 128 bytes give 2 * 128 + 512 = 768.
    const size_t cap = (size_t)copied * 2 + 512;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        std::free(bytes);
        send_err(id, "oom");
        return;
    }
    Buf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,\"size\":%d,"
           "\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,\"hex\":",
        id, st.current_available, st.current_read_pos, st.current_size, st.last_lba, st.last_size, st.last_frame,
        st.last_mode, st.last_have_raw, offset, (unsigned)copied);
    put_hex(b, bytes, (size_t)copied);
    debug_reply_put(b, "}");
    debug_server_send_line(out);
    std::free(out);
    std::free(bytes);
}

// Lists sector records newest first. "count" applies to records that pass the filter, so with an
// "lba" the walk goes back through the held ring until it has that many matches.
void cmd_cdrom_sector_history(int id, const char* json)
{
    const uint64_t count = (uint64_t)clamp_ll(json_get_ll(json, "count", 64), 1, kCdSectorHistoryEntries);
    uint32_t lba = 0;
    // The filter is on when "lba" is given and fits a non-negative int, as the record's own lba is
    // signed. A larger value is ignored and the listing is unfiltered.
    const bool filter = json_get_addr(json, "lba", &lba) && lba < 0x80000000u;
    const CDROMSectorHistoryEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = total > kCdSectorHistoryEntries ? total - kCdSectorHistoryEntries : 0;
    Buf b;
    // 760 bytes for each requested entry plus 256 for the head and tail: the default count of 64
    // allocates 48896. The loop's space check uses the same 760, so both must change together.
    if (!open_reply(id, b, (size_t)count * 760 + 256, total, oldest))
        return;
    int emitted = 0;
    // s stays one above the record it reads, going from total down to oldest + 1. Counting the
    // record number itself down would wrap past 0 when oldest is 0. A null ring gives an empty
    // list.
    for (uint64_t s = total; ring && s > oldest && (uint64_t)emitted < count && b.left() >= 760; --s) {
        const CDROMSectorHistoryEntry& e = ring[(s - 1) % kCdSectorHistoryEntries];
        // A slot whose seq differs from the expected number does not hold that record and is
        // passed over without counting towards "count".
        if (e.seq != s - 1 || (filter && e.lba != (int)lba))
            continue;
        const CDROMSectorDelivery& d = e.delivery;
        debug_reply_put(b, "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,\"raw_mode\":\"0x%02X\","
               "\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,"
               "\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":",
            emitted ? "," : "", (unsigned long long)e.seq, e.lba, e.size, e.frame, e.mode, e.have_raw, d.raw_mode,
            d.xa_file, d.xa_channel, d.xa_submode, d.xa_coding, d.data_delivered, d.xa_audio_delivered, d.skip_reason,
            e.bytes_len > 128 ? 128u : e.bytes_len);
        // Limited to 128 bytes, the same cap as for "bytes_len" above, so the hex string and the
        // printed length agree.
        put_hex(b, e.bytes, e.bytes_len > 128 ? 128 : e.bytes_len);
        debug_reply_put(b, "}");
        ++emitted;
    }
    close_reply(b, emitted);
}

void cmd_cdrom_sector_history_clear(int id, const char*)
{
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

// Lists controller commands newest first, with the same backward walk as the sector history. The
// inclusive frame range is tested before an entry counts, so "count" limits the matches rather
// than the records examined.
void cmd_cdrom_command_history(int id, const char* json)
{
    const uint64_t count = (uint64_t)clamp_ll(json_get_ll(json, "count", 128), 1, kCdCommandHistoryEntries);
    const long long lo = json_get_ll(json, "frame_lo", -1), hi = json_get_ll(json, "frame_hi", -1);
    const CDROMCommandHistoryEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = total > kCdCommandHistoryEntries ? total - kCdCommandHistoryEntries : 0;
    Buf b;
    if (!open_reply(id, b, (size_t)count * 800 + 256, total, oldest))
        return;
    int emitted = 0;
    for (uint64_t s = total; ring && s > oldest && (uint64_t)emitted < count && b.left() >= 800; --s) {
        const CDROMCommandHistoryEntry& e = ring[(s - 1) % kCdCommandHistoryEntries];
        if (e.seq != s - 1 || frame_out(e.frame, lo, hi))
            continue;
        debug_reply_put(b, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":",
            emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, command_kind_name(e.kind),
            e.cmd, e.param_count);
        // Holds back 96 bytes while writing the parameters, because the register fields and the
        // response of the same entry are still to come.
        put_byte_list(b, e.params, e.param_count, 96);
        debug_reply_put(b, ",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
               "\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,\"pending_cmd\":\"0x%02X\","
               "\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
               "\"response\":",
            e.stat, e.request, e.irq_enable, e.irq_flag, e.mode, e.seek_min, e.seek_sec, e.seek_sect, e.read_min,
            e.read_sec, e.read_sect, e.read_cmd, e.reading, e.pending_cmd, e.pending_pending, e.queued_cmd,
            e.queued_pending, e.func, e.pc, e.i_stat);
        // The response is the entry's last list, so 16 bytes suffice: an element takes at most 7,
        // which leaves room for the closing brackets.
        put_byte_list(b, e.response, e.response_count, 16);
        debug_reply_put(b, "}");
        ++emitted;
    }
    close_reply(b, emitted);
}

void cmd_cdrom_command_history_clear(int id, const char*)
{
    cdrom_debug_clear_command_history();
    send_ok(id);
}

// Lists the trace from older to newer, the reverse of the two histories. The tail is chosen before
// the frame filter, so a narrow frame range can return few entries or none even though older
// matches are still held.
void cmd_cdrom_trace_dump(int id, const char* json)
{
    const uint64_t count = (uint64_t)clamp_ll(json_get_ll(json, "count", 256), 1, kCdTraceEntries);
    const long long lo = json_get_ll(json, "frame_lo", -1), hi = json_get_ll(json, "frame_hi", -1);
    const CDROMTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const uint64_t oldest = total > kCdTraceEntries ? total - kCdTraceEntries : 0;
    // With 1000 records and a count of 256 the walk starts at 744. When fewer records exist than
    // were requested it starts at 0, avoiding an unsigned wrap.
    uint64_t start = count < total ? total - count : 0;
    if (start < oldest)
        start = oldest;
    Buf b;
    if (!open_reply(id, b, (size_t)count * 640 + 256, total, oldest))
        return;
    int emitted = 0;
    for (uint64_t s = start; ring && s < total && b.left() >= 640; ++s) {
        const CDROMTraceEntry& e = ring[s % kCdTraceEntries];
        // Skips a slot that does not hold record s, then applies the frame range; neither kind of
        // skip shows in the reply except through a lower "emitted".
        if (e.seq != s || frame_out(e.frame, lo, hi))
            continue;
        debug_reply_put(b, "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
               "\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\","
               "\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,"
               "\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
               "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
            emitted ? "," : "", (unsigned long long)e.seq, trace_kind_name(e.kind), e.addr, e.val, e.width, e.func, e.pc,
            e.frame, e.i_stat, e.index_reg, e.stat_reg, e.request_reg, e.irq_enable, e.irq_flag, e.mode_reg,
            e.param_count, e.response_read, e.response_count, e.sector_available, e.sector_read_pos, e.sector_size,
            e.pending_cmd, e.pending_pending, e.pending_delay, e.reading, e.read_cmd, e.read_delay);
        ++emitted;
    }
    close_reply(b, emitted);
}

void cmd_cdrom_trace_clear(int id, const char*)
{
    cdrom_debug_clear_trace();
    send_ok(id);
}

// Sends timing records one at a time, oldest first. The optional LBA range is inclusive, with a
// negative bound leaving its side open, and it is applied after the tail has been cut.
void cmd_cdrom_timing_dump(int id, const char* json)
{
    const uint64_t tail = (uint64_t)clamp_ll(json_get_ll(json, "tail", 1024), 1, kCdTimingRecords);
    const long long lo = json_get_ll(json, "lba_lo", -1), hi = json_get_ll(json, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    const uint64_t start = tail < total ? total - tail : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int n = 0;
    for (uint64_t q = start; q < total; ++q) {
        CdTimingPub r;
        // A record that can no longer be had is skipped, so the seq values in the reply may have
        // gaps.
        if (!cdrom_timing_record(q, &r))
            continue;
        if ((lo >= 0 && r.lba < lo) || (hi >= 0 && r.lba > hi))
            continue;
        // The last six values are bits 0 to 5 of flags in the order printed. Flags of 0x13, for
        // example, give data 1, dma 1, pended 0, lost 0, irq_armed 1 and intc_seen 0.
        debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                              "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
                              n++ ? "," : "", (unsigned long long)r.seq, r.lba, r.frame, (unsigned long long)r.due_cycle,
                              (unsigned long long)r.buffer_cycle, (unsigned long long)r.irq_arm_cycle,
                              (unsigned long long)r.intc_cycle, r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u,
                              (r.flags >> 3) & 1u, (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
    }
    debug_server_send_line("]}\n");
}

// Reports the summed timing statistics. A reset requested in the same command is done first, so
// the reply then shows the state after the reset and not the figures that were discarded.
void cmd_cdrom_timing(int id, const char* json)
{
    if (json_get_ll(json, "reset", 0) == 1)
        cdrom_timing_reset();
    char stats[2048];
    // Makes the buffer a valid empty string before it is handed over. The text is placed directly
    // after the "ok" member, so it must consist of JSON members without enclosing braces.
    stats[0] = 0;
    cdrom_timing_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

// Prints the overwrite count with the interrupt pair and frame of the first and the latest case.
// It reads the globals without changing them, so repeated requests do not disturb the counting.
void cmd_cd_overwrite(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                          "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                          id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new,
                          g_cd_overwrite_first_frame, g_cd_overwrite_last_prev, g_cd_overwrite_last_new,
                          g_cd_overwrite_last_frame);
}

// Lists the DMA log's CD-ROM transfers from older to newer. "count" in the reply is the length of
// the tail examined; the entries sent can be fewer through the LBA range, "max_entries" or
// unusable records.
void cmd_cd_read_log(int id, const char* json)
{
    const long long lo = json_get_ll(json, "lba_lo", -1), hi = json_get_ll(json, "lba_hi", -1);
    const long long max_entries = json_get_ll(json, "max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    const uint32_t held = total < 65536u ? total : 65536u;
    // The cast to unsigned turns a negative tail such as -1 into 0xFFFFFFFF, which the next check
    // lowers to what is held, so it lists the whole log. The same check keeps total - tail from
    // wrapping.
    uint32_t tail = (uint32_t)json_get_ll(json, "tail", 256);
    if (tail > held)
        tail = held;
    const uint32_t start = total - tail;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, (int)tail);
    long long sent = 0;
    for (uint32_t i = start; i < total; ++i) {
        // Starts at -1 so that an entry which leaves it unset is dropped by the sign test below.
        int lba = -1;
        uint32_t dest = 0, size = 0;
        if (!cd_dma_log_get_entry(i, &lba, &dest, &size) || lba < 0)
            continue;
        // Counts entries already sent, so records outside the LBA range do not use up the
        // allowance. A "max_entries" of 0 or less gives an empty list.
        if (sent >= max_entries)
            break;
        if ((lo >= 0 && lba < lo) || (hi >= 0 && lba > hi))
            continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", sent++ ? "," : "", lba, dest, size);
    }
    debug_server_send_line("]}\n");
}
}
