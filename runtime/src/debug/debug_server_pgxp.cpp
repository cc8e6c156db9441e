// The precision layer's trace rings and shadows as debug commands: drawn
// triangles with each vertex's source, stores that carried a shadow, word
// lookups that missed, and the shadow of memory words, CPU registers and
// GTE registers. Rings are read in place on the main thread, which is the
// only one that appends to them; lists ascend, newest matches kept.
#include "debug_server_pgxp.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_protocol.h"
#include "geometry/pgxp_stats.h"

namespace {

// Answers queries on the precision layer's rings and shadows, each with one JSON line built in a
// heap buffer. The triangle and store commands work in two passes: a filter first collects the
// sequence numbers of matching records, then the reply is sized from that number and the records
// are read again from the ring. The miss command has no filter and walks the newest records
// directly, while the shadow command asks for one slot at a time. A record's sequence number
// modulo the ring's capacity is its position, so nothing may be appended between the two passes.
long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// A hexadecimal argument, or def when it is missing.
uint32_t hex_arg(const char* json, const char* key, uint32_t def, bool* given = nullptr)
{
    char text[32];
    // An empty string counts as missing. The given flag lets a caller tell an explicit 0 from the
    // default 0, which the pc filter of the store command needs.
    const bool ok = json_get_str(json, key, text, sizeof text) && text[0];
    if (given)
        *given = ok;
    return ok ? hex_to_u32(text) : def;
}

// Code 0 and codes above 4 both read "?". The bound must grow with the table, or a new reason
// would never be shown.
const char* miss_reason(uint8_t r)
{
    static const char* const k[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    return r <= 4 ? k[r] : "?";
}

// The numbers of the newest `count` matching records of a ring, oldest
// first in out[0..n).
template <typename Rec, typename Match>
int newest_matches(const Rec* ring, uint32_t cap, uint64_t total, int count, uint64_t* out, Match match)
{
    // Until the ring has filled, only total records exist; after that, the last cap of them.
    const uint64_t held = total < cap ? total : cap;
    int n = 0;
    for (uint64_t k = 0; k < held && n < count; ++k) {
        // Walks back from the newest. With total 10 and cap 4, q runs 9, 8, 7, 6 and reads
        // positions 1, 0, 3, 2.
        const uint64_t q = total - 1 - k;
        if (match(ring[q % cap]))
            out[n++] = q;
    }
    // Matches were gathered newest first, so they are reversed in place: 9, 8 becomes 8, 9. An odd
    // middle entry stays where it is.
    for (int i = 0; i < n / 2; ++i) {
        const uint64_t t = out[i];
        out[i] = out[n - 1 - i];
        out[n - 1 - i] = t;
    }
    return n;
}

}  // namespace

extern "C" {

void handle_pgxp_tri_ring(int id, const char* json)
{
    const long long frame = json_get_ll(json, "frame", -1), pass = json_get_ll(json, "pass", -1);
    // The presence of x0 turns the box test on; corners left out then fall back to the limits
    // -2048 and 2047.
    const bool box = std::strstr(json, "\"x0\"") != nullptr;
    const int x0 = json_get_int(json, "x0", -2048), y0 = json_get_int(json, "y0", -2048);
    const int x1 = json_get_int(json, "x1", 2047), y1 = json_get_int(json, "y1", 2047);
    const int count = (int)clamp_ll(json_get_int(json, "count", 4096), 1, 16384);
    const PGXPTriRecord* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_tri_ring(&ring, &cap);
    uint64_t* seq = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * (size_t)count));
    if (!seq) {
        send_err(id, "oom");
        return;
    }
    // A missing or empty ring gives n = 0 and so an empty list, not an error. The check also keeps
    // the modulo by cap from dividing by zero.
    const int n = ring && cap ? newest_matches(ring, cap, total, count, seq, [&](const PGXPTriRecord& t) {
        // A negative frame or pass, the default, switches that filter off.
        if (frame >= 0 && t.frame != (uint64_t)frame)
            return false;
        if (pass >= 0 && t.pass != (uint8_t)pass)
            return false;
        if (!box)
            return true;
        // One vertex inside the box, edges included, is enough. Vertices are tested, not area, so
        // a triangle that covers the box with all its corners outside is not listed.
        for (int v = 0; v < 3; ++v)
            if (t.raw_x[v] >= x0 && t.raw_x[v] <= x1 && t.raw_y[v] >= y0 && t.raw_y[v] <= y1)
                return true;
        return false;
    })
                              : 0;
    // Budgets 400 bytes a triangle plus 256 for the envelope. Fields added to the format below
    // must be weighed against this figure.
    const size_t bytes = (size_t)n * 400 + 256;
    DebugReplyBuf r{static_cast<char*>(std::malloc(bytes)), bytes, 0};
    if (!r.p) {
        std::free(seq);
        send_err(id, "oom");
        return;
    }
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, (unsigned long long)total,
                    n);
    for (int i = 0; i < n; ++i) {
        const PGXPTriRecord& t = ring[seq[i] % cap];
        debug_reply_put(r, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                        i ? "," : "", (unsigned long long)t.seq, t.frame, t.src_addr, t.op, t.pass);
        for (int v = 0; v < 3; ++v)
            debug_reply_put(r, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", t.vidx[v], t.word[v], t.raw_x[v],
                            t.raw_y[v], t.x16[v], t.y16[v], t.src[v], t.z[v]);
        debug_reply_put(r, "]}");
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
    std::free(seq);
}

void handle_pgxp_store_ring(int id, const char* json)
{
    const PGXPStoreRecord* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_store_ring(&ring, &cap);
    // Unlike the triangle command, this one reports an absent ring as an error, before anything is
    // allocated.
    if (!cap || !ring) {
        send_err(id, "pgxp store ring not allocated (engine never armed)");
        return;
    }
    // The range is half open: addr_lo is included and addr_hi is not. For the single word at
    // 0x80010000, pass 0x80010000 and 0x80010004.
    const uint32_t lo = hex_arg(json, "addr_lo", 0), hi = hex_arg(json, "addr_hi", 0xFFFFFFFFu);
    bool want_pc = false;
    const uint32_t pc = hex_arg(json, "pc", 0, &want_pc);
    const long long frame = json_get_ll(json, "frame", -1);
    const int count = (int)clamp_ll(json_get_int(json, "count", 1024), 1, 65536);
    uint64_t* seq = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * (size_t)count));
    if (!seq) {
        send_err(id, "oom");
        return;
    }
    const int n = newest_matches(ring, cap, total, count, seq, [&](const PGXPStoreRecord& s) {
        // The pc is compared only when the client gave one, so pc 0 can be searched for as well.
        return (frame < 0 || s.frame == (uint64_t)frame) && s.addr >= lo && s.addr < hi && (!want_pc || s.pc == pc);
    });
    const size_t bytes = (size_t)n * 200 + 256;
    DebugReplyBuf r{static_cast<char*>(std::malloc(bytes)), bytes, 0};
    if (!r.p) {
        std::free(seq);
        send_err(id, "oom");
        return;
    }
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id,
                    (unsigned long long)total, n);
    for (int i = 0; i < n; ++i) {
        const PGXPStoreRecord& s = ring[seq[i] % cap];
        debug_reply_put(r,
                        "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                        "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                        i ? "," : "", (unsigned long long)s.seq, s.frame, s.pc, s.addr, s.value, s.op, s.reg,
                        s.src_live, s.src_flags, s.dst_flags, s.dst_x16, s.dst_y16);
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
    std::free(seq);
}

void handle_pgxp_shadow(int id, const char* json)
{
    char sp[16] = "";
    json_get_str(json, "space", sp, sizeof sp);
    // A missing or unknown space falls back to 0, memory. The buffer starts out empty, so the
    // comparison is valid even if nothing is written to it.
    const int space = std::strcmp(sp, "gpr") == 0 ? 1 : std::strcmp(sp, "gte") == 0 ? 2 : 0;
    const uint32_t key = space ? (uint32_t)json_get_int(json, "index", 0) : hex_arg(json, "addr", 0);
    const int count = (int)clamp_ll(json_get_int(json, "count", 1), 1, 256);
    // Room for count slots of the widest text the format gives its types,
    // so every slot asked for is listed.
    static const char kSlot[] =
        "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}";
    // With a null buffer and size 0, snprintf writes nothing and returns the length it would need.
    // Sharing kSlot with the real output keeps the two in step when fields change.
    const size_t widest = (size_t)std::snprintf(nullptr, 0, kSlot, ",", UINT32_MAX, INT_MIN, UINT32_MAX, UINT32_MAX,
                                                INT32_MIN, INT32_MIN, (unsigned)UINT16_MAX);
    // The extra 64 bytes hold the opening text, at most 37 characters with the longest id, the
    // closing two and the terminator.
    const size_t bytes = (size_t)count * widest + 64;
    DebugReplyBuf r{static_cast<char*>(std::malloc(bytes)), bytes, 0};
    if (!r.p) {
        send_err(id, "oom");
        return;
    }
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
    for (int i = 0; i < count; ++i) {
        // Registers advance by index, memory by whole words: from 0x80010000 the next key is
        // 0x80010004.
        const uint32_t k = space ? key + (uint32_t)i : key + 4u * (uint32_t)i;
        int live = 0;
        uint32_t value = 0, flags = 0;
        int32_t x = 0, y = 0;
        uint16_t z = 0;
        // The first key that is refused ends the list; the slots already written are still sent,
        // so a reply may hold fewer than count.
        if (!pgxp_debug_shadow(space, k, &live, &value, &flags, &x, &y, &z))
            break;
        debug_reply_put(r, kSlot, i ? "," : "", k, live, value, flags, x, y, z);
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
}

void handle_pgxp_miss_ring(int id, const char* json)
{
    const PGXPWordMiss* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_word_miss_ring(&ring, &cap);
    // Zero without a ring, which makes count zero too, so the loop below never touches the null
    // pointer.
    const uint64_t held = ring ? (total < cap ? total : cap) : 0;
    long long want = json_get_ll(json, "count", 256);
    if (want < 0)
        want = 0;
    // No fixed upper limit is needed, since a request can't exceed what the ring holds.
    const uint64_t count = (uint64_t)want < held ? (uint64_t)want : held;
    const size_t bytes = (size_t)count * 160 + 256;
    DebugReplyBuf r{static_cast<char*>(std::malloc(bytes)), bytes, 0};
    if (!r.p) {
        send_err(id, "oom");
        return;
    }
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // Starts count records before the end, which gives ascending order without a reversal: total
    // 1000 and count 256 list 744 to 999.
    for (uint64_t q = total - count; q < total; ++q) {
        const PGXPWordMiss& m = ring[q % cap];
        debug_reply_put(r,
                        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                        "\"live\":%u,\"reason\":\"%s\"}",
                        q != total - count ? "," : "", (unsigned long long)m.seq, m.addr, m.packet, m.shadow_value,
                        m.shadow_flags, m.live, miss_reason(m.reason));
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
}
}
