// Resident read events, the status and events reports, and the guest
// memory check (see mod_resident_report.h).
#include "mods/mod_resident_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "host/host_appendf.h"
#include "machine/psx_clock.h"
#include "mods/mod_resident_records.h"
#include "psx_hash.h"
#include "psx_memory.h"

namespace {

// Keeps the latest reads in a fixed ring and turns them, and the pack records, into JSON for a
// caller's buffer. psx_resident_record fills the ring, which psx_resident_events_json later walks
// by frame range; both rest on the running total, which gives the sequence number and the slot.
// The guest check stands apart: it hashes memory ranges in the order given and compares the result
// with a hex digest.
constexpr uint32_t kEvents = 8192;
constexpr uint64_t kFastPathBytes = 65536;

// op is kept as a bare pointer, so its text must outlive the event's stay in the ring.
struct Event {
    uint64_t seq, frame, cycle;
    const char* op;
    uint32_t file, lba, bytes, served;
};

Event g_events[kEvents];
uint64_t g_event_total;

// Taking each char as unsigned keeps bytes from 0x80 up out of the control-character branch; they
// pass through unchanged.
void json_string(std::string& out, const std::string& s)
{
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// All or nothing: the terminating null needs room too, so 10 characters take a capacity of 11, and
// a shorter buffer is left untouched with 0 returned.
int copy_out(const std::string& text, char* out, uint32_t capacity)
{
    if (!out || text.size() >= capacity) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// Reads the aligned word and shifts out one little-endian byte: address 0x1003 reads the word at
// 0x1000 and shifts by 24. A failed read counts as 0.
uint8_t peek_byte(uint32_t address)
{
    uint32_t w = 0;
    if (!psx_peek_word(address & ~3u, &w)) return 0;
    return uint8_t(w >> (8 * (address & 3)));
}

}  // namespace

void psx_resident_record(const char* op, uint32_t file, uint32_t lba, uint32_t bytes, int served)
{
    const uint64_t n = g_event_total++;
    g_events[n % kEvents] = {n, s_frame_count, psx_cycle_now(), op && *op ? op : "?", file, lba, bytes,
                             served ? 1u : 0u};
}

int psx_resident_status_json(char* out, uint32_t capacity)
{
    std::string text = "[";
    bool first = true;
    for (const TarnwheelV4::ResidentRecord& r : TarnwheelV4::mod_resident_records()) {
        if (!first) text += ',';
        first = false;
        text += "{\"title\":";
        json_string(text, r.title);
        text += ",\"format\":";
        json_string(text, r.format);
        text += ",\"state\":";
        json_string(text, r.state);
        text += ",\"error\":";
        json_string(text, r.error);
        text += ",\"path\":";
        json_string(text, r.path);
        host_appendf(text, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                psx_resident_file_count(r.pack), psx_resident_modified_files(r.pack),
                psx_resident_derived_count(r.pack), TarnwheelV4::mod_resident_pack_blobs(r.pack),
                (unsigned long long)TarnwheelV4::mod_resident_pack_bytes(r.pack), r.ms);
    }
    text += ']';
    return copy_out(text, out, capacity);
}

int psx_resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max)
{
    std::vector<const Event*> picked;
    const uint64_t held = g_event_total < kEvents ? g_event_total : kEvents;
    // Goes from newest to oldest, so max keeps the latest matches. With 10000 events recorded, it
    // starts at slot 1807 (sequence 9999) and can go back to sequence 1808.
    for (uint64_t i = 0; i < held && picked.size() < max; ++i) {
        const Event& e = g_events[(g_event_total - 1 - i) % kEvents];
        if (e.frame >= frame_lo && e.frame <= frame_hi) picked.push_back(&e);
    }
    std::string text;
    host_appendf(text, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", (unsigned long long)g_event_total, kEvents);
    // Reversed again, so entries come out oldest first; i is 0 on the last one, which drops its
    // comma.
    for (size_t i = picked.size(); i-- > 0;) {
        const Event& e = *picked[i];
        host_appendf(text, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", (unsigned long long)e.seq,
                (unsigned long long)e.frame, (unsigned long long)e.cycle);
        json_string(text, e.op);
        // The signed cast prints a file of 0xFFFFFFFF as -1.
        host_appendf(text, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", int32_t(e.file), e.lba, e.bytes,
                e.served, i ? "," : "");
    }
    text += "]}";
    return copy_out(text, out, capacity);
}

int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* expected)
{
    if (!ranges || !count || !expected) return 0;
    uint8_t digest[32];
    bool fast = g_psx_ram != nullptr;
    uint64_t total = 0;
    for (uint32_t i = 0; fast && i < count; ++i) {
        const PSXResidentRange& r = ranges[i];
        // Tested before the subtraction below, which would wrap for a reversed range. Such a range
        // ends in the slow path, which returns 0.
        if (r.lo > 0xBFFFFFFFu || r.hi > 0xC0000000u || r.lo > r.hi) {
            fast = false;
            break;
        }
        total += r.hi - r.lo;
        if (r.hi != r.lo && !psx_ram_resolve(r.lo, r.hi - r.lo, nullptr)) fast = false;
    }
    if (fast && total <= kFastPathBytes) {
        std::vector<uint8_t> bytes;
        bytes.reserve(total);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t off = 0;
            const uint32_t n = ranges[i].hi - ranges[i].lo;
            if (!n) continue;
            psx_ram_resolve(ranges[i].lo, n, &off);
            bytes.insert(bytes.end(), g_psx_ram + off, g_psx_ram + off + n);
        }
        psx_sha256_compute(bytes.data(), bytes.size(), digest);
    } else {
        // Hashes the same concatenated bytes piecemeal, without gathering them first.
        psx_sha256_ctx ctx;
        psx_sha256_init(&ctx);
        uint8_t chunk[256];
        for (uint32_t i = 0; i < count; ++i) {
            const PSXResidentRange& r = ranges[i];
            if (r.hi < r.lo) return 0;
            for (uint32_t a = r.lo; a < r.hi;) {
                // Clipping to what is left makes a land exactly on r.hi: 600 bytes go as 256, 256
                // and 88.
                const uint32_t n = r.hi - a < sizeof chunk ? r.hi - a : uint32_t(sizeof chunk);
                for (uint32_t k = 0; k < n; ++k) chunk[k] = peek_byte(a + k);
                psx_sha256_update(&ctx, chunk, n);
                a += n;
            }
        }
        psx_sha256_final(&ctx, digest);
    }
    static const char* digits = "0123456789abcdef";
    char hex[65];
    for (int i = 0; i < 32; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[64] = 0;
    // The match is exact, so expected must be 64 lower-case digits.
    return std::strcmp(hex, expected) == 0;
}
