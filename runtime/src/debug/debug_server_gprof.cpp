// Guest-side profile rings as debug commands: the guest cycle profile
// (extent, a CSV of selected samples, or weights aggregated by function,
// block, return address, native overlay function or dispatch target), the
// SIO starvation ring, and the per-frame "ce" summaries. Nothing in this
// build records starvation entries or "ce" summaries; their replies keep
// the protocol's form with empty lists.
#include "debug_server_gprof.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_server_protocol.h"
#include "host/host_json_cut.h"
#include "machine/psx_guest_cycle_profile.h"
#include "machine/starvation_ring.h"

namespace {

// Must stay a power of two, because the probe wraps by masking with kAggSlots - 1.
constexpr uint32_t kAggSlots = 16384;

struct CeSum {
    uint32_t frame, entries, max_kb, max_func;
};
// Ring of the last 512 per-frame records; record number q lives in slot q & 511.
CeSum s_ce[512];
// Number of finished records, which is also the number the open frame's record will get.
uint64_t s_ce_seq;
// All ones means that no frame is open; the totals on the next line belong to the frame named
// here.
uint32_t s_ce_frame = 0xFFFFFFFFu;
uint32_t s_ce_entries, s_ce_max_kb, s_ce_max_func;
uint32_t g_ce_trip_frame, g_ce_trip_kb;
uint64_t g_ce_trip_base, g_ce_trip_dealloc, g_ce_trip_sp;

// Only the first letter of the request's key counts, and anything unknown falls back to the
// function, so "fn" and "x" group alike.
uint32_t key_of(const GcpSample& s, char k)
{
    switch (k) {
    case 'b':
        return s.block;
    case 'r':
        return s.ra;
    case 'n':
        return s.native;
    case 'd':
        return s.disp;
    default:
        return s.fn;
    }
}

// Open-addressing hash table in three parallel arrays. A separate used flag is needed because 0 is
// a possible key. The destructor frees the arrays on each early return, and free accepts the null
// of a failed allocation; copying a table would free them twice.
struct AggTable {
    uint32_t* key;
    uint64_t* weight;
    uint8_t* used;
    bool ok() const { return key && weight && used; }
    ~AggTable()
    {
        std::free(key);
        std::free(weight);
        std::free(used);
    }
};

}  // namespace

extern "C" {

// Answers in one of three forms: a non-empty path writes a CSV and takes precedence over key, a
// key returns aggregated weights, and neither returns the ring's extent alone.
void handle_gcp_ring(int id, const char* json)
{
    const uint64_t total = guest_cycle_profile_total(), oldest = guest_cycle_profile_oldest();
    GcpSample first{}, last{};
    // Both ends are zeroed together when the ring is empty or either sample can't be read, so the
    // extent never mixes a real end with an unread one.
    if (!(oldest < total && guest_cycle_profile_get(oldest, &first) && guest_cycle_profile_get(total - 1, &last)))
        first = last = GcpSample{};
    // Built without its outer braces, so that each reply form can wrap it and append its own
    // fields.
    char head[384];
    std::snprintf(head, sizeof head,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, guest_cycle_profile_period(), (unsigned long long)total, guest_cycle_profile_capacity(),
                  first.frame, last.frame, (unsigned long long)first.cycle, (unsigned long long)last.cycle);
    long long lo = json_get_ll(json, "frame_lo", 0);
    if (lo < 0)
        lo = 0;
    const long long hi_arg = json_get_ll(json, "frame_hi", -1);
    // A negative or absent frame_hi means no upper limit. In the aggregation below both limits are
    // inclusive.
    const uint64_t hi = hi_arg < 0 ? UINT64_MAX : (uint64_t)hi_arg;

    char path[1024];  // longer than a client path may be, so a long one is refused, not cut
    const int got = json_read_str(json, "path", path, sizeof path);
    if (got < 0) {
        send_err(id, "bad path");
        return;
    }
    if (got > 0 && path[0]) {
        uint64_t rows = 0, weight = 0;
        // Through a temporary, so a failure leaves an existing file whole.
        const std::string full = debug_server_client_path(path), tmp = full + ".tmp";
        // A fresh temporary: not a FIFO or a hard link left at its name.
        if (!full.empty())
            std::remove(tmp.c_str());
        // The order of the tests matters: an empty path stops before anything is written, and the
        // rename runs only after the CSV was written successfully.
        if (full.empty() || !guest_cycle_profile_write_csv(tmp.c_str(), (uint64_t)lo, hi, &rows, &weight) ||
            std::rename(tmp.c_str(), full.c_str()) != 0) {
            if (!full.empty())
                std::remove(tmp.c_str());
            send_err(id, "cannot open path");
            return;
        }
        debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", head, (unsigned long long)rows,
                              (unsigned long long)weight);
        return;
    }
    char key[16];
    if (!json_get_str(json, "key", key, sizeof key) || !key[0]) {
        debug_server_send_fmt("{%s}", head);
        return;
    }
    int top = json_get_int(json, "top", 32);
    // Each reported row costs a full scan of the table, so the cap of 256 limits the work to about
    // 4.2 million slot visits. It also bounds the reply buffer.
    top = top < 1 ? 1 : top > 256 ? 256 : top;
    // calloc's zeroing is what marks every slot as free.
    AggTable t{static_cast<uint32_t*>(std::calloc(kAggSlots, 4)), static_cast<uint64_t*>(std::calloc(kAggSlots, 8)),
               static_cast<uint8_t*>(std::calloc(kAggSlots, 1))};
    if (!t.ok()) {
        send_err(id, "oom");
        return;
    }
    uint64_t rows = 0, weight = 0, drops = 0;
    for (uint64_t q = oldest; q < total; ++q) {
        GcpSample s;
        // The read has to come first, since s holds nothing until it succeeds.
        if (!guest_cycle_profile_get(q, &s) || s.frame < (uint64_t)lo || s.frame > hi)
            continue;
        ++rows;
        // Counted before placement, so weight covers dropped samples too and equals the sum of all
        // slots plus drops.
        weight += s.weight;
        const uint32_t k = key_of(s, key[0]);
        // The low two bits are shifted out because they are zero in word-aligned code addresses.
        // Keys differing only there share a starting slot but stay separate, as the full key is
        // compared.
        const uint32_t h = (k >> 2) * 0x9E3779B1u;
        bool placed = false;
        // Linear probing over at most 64 slots, wrapping from 16383 to 0. Nothing is removed while
        // the table fills, so the first free slot proves that the key is not in it yet.
        for (uint32_t p = 0; p < 64 && !placed; ++p) {
            const uint32_t i = (h + p) & (kAggSlots - 1);
            if (t.used[i] && t.key[i] == k) {
                t.weight[i] += s.weight;
                placed = true;
            } else if (!t.used[i]) {
                t.used[i] = 1;
                t.key[i] = k;
                t.weight[i] = s.weight;
                placed = true;
            }
        }
        if (!placed)
            drops += s.weight;
    }
    // A row takes at most 67 characters, so 96 each is ample, and the 1024 holds the head and the
    // totals. The default top of 32 gives 4096 bytes.
    const size_t cap = (size_t)top * 96 + 1024;
    DebugReplyBuf r{static_cast<char*>(std::malloc(cap)), cap, 0};
    if (!r.p) {
        send_err(id, "oom");
        return;
    }
    char esc[6 * (sizeof key - 1) + 1];
    json_escape_string(esc, sizeof esc, key);
    debug_reply_put(r, "{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", head, esc,
                    (unsigned long long)rows, (unsigned long long)weight, (unsigned long long)drops);
    for (int n = 0; n < top; ++n) {
        int best = -1;
        // Picks the heaviest remaining slot. Equal weights come out in slot order, which follows
        // the hash and not the address.
        for (uint32_t i = 0; i < kAggSlots; ++i)
            if (t.used[i] && (best < 0 || t.weight[i] > t.weight[best]))
                best = (int)i;
        if (best < 0)
            break;
        // The share is of all selected weight, dropped samples included, so 250 of 1000 prints
        // 0.2500. The test avoids dividing by zero when every sample weighs nothing.
        debug_reply_put(r, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n ? "," : "", t.key[best],
                        (unsigned long long)t.weight[best], weight ? (double)t.weight[best] / (double)weight : 0.0);
        // Takes the row out of the next scan. It also breaks the probe chains, so the table can't
        // be looked up or added to from here on.
        t.used[best] = 0;
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
}

// Works in two passes: match numbers are gathered from the newest entry back, then written in
// reverse so the reply runs oldest first.
void handle_starv_ring(int id, const char* json)
{
    int count = json_get_int(json, "count", 128);
    // The upper limit must not exceed the size of match_seq.
    count = count < 1 ? 1 : count > 2048 ? 2048 : count;
    const int kind = json_get_int(json, "kind", -1);
    static uint64_t match_seq[2048];
    const uint64_t total = starvation_ring_total();
    int matches = 0;
    // q stays one above the entry being read, which lets the unsigned counter stop at 0 without
    // wrapping.
    for (uint64_t q = total; q > 0 && matches < count; --q) {
        StarvationEntry e;
        if (!starvation_ring_get(q - 1, &e))
            break;
        if (kind < 0 || e.kind == (uint8_t)kind)
            match_seq[matches++] = q - 1;
    }
    const size_t cap = (size_t)(matches + 2) * 160;
    DebugReplyBuf r{static_cast<char*>(std::malloc(cap)), cap, 0};
    if (!r.p) {
        send_err(id, "oom");
        return;
    }
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id,
                    (unsigned long long)total, matches);
    // n counts the entries written, not the matches visited, so a skipped entry leaves no stray
    // comma. The 192 bytes held back cover one more entry and the closing brackets.
    for (int i = matches - 1, n = 0; i >= 0 && r.len + 192 < r.cap; --i) {
        StarvationEntry e;
        if (!starvation_ring_get(match_seq[i], &e))
            continue;
        debug_reply_put(r, "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                           "\"in_exc\":%u}",
                        n++ ? "," : "", (unsigned long long)e.seq, e.kind, (unsigned long long)e.psx_cycle_count,
                        (unsigned long long)e.host_us, e.current_func, e.last_store_pc, e.in_exception);
    }
    debug_reply_put(r, "]}");
    debug_server_send_line(r.p);
    std::free(r.p);
}

int ce_profile_json(char* out, int cap)
{
    if (cap <= 0)
        return 0;
    // Stores the open frame in the next slot without advancing s_ce_seq, so the list includes it
    // and a repeated call overwrites the same slot instead of adding a duplicate.
    if (s_ce_frame != 0xFFFFFFFFu)
        s_ce[s_ce_seq & 511] = {s_ce_frame, s_ce_entries, s_ce_max_kb, s_ce_max_func};
    DebugReplyBuf r{out, (size_t)cap, 0};
    debug_reply_put(r,
                    "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                    "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
                    s_ce_frame, s_ce_entries, s_ce_max_kb, g_ce_trip_frame, g_ce_trip_kb,
                    (unsigned long long)g_ce_trip_base, (unsigned long long)g_ce_trip_dealloc,
                    (unsigned long long)g_ce_trip_sp);
    const uint64_t n = s_ce_seq + (s_ce_frame != 0xFFFFFFFFu ? 1 : 0);
    // With n at 600, avail is 512 and the list runs from record 88 to record 599.
    const uint64_t avail = n < 512 ? n : 512;
    uint64_t i = 0;
    // An entry needs at most 67 characters and the longer ending 19, so 96 spare bytes always fit
    // both.
    for (; i < avail && r.len + 96 < r.cap; ++i) {
        const CeSum& e = s_ce[(n - avail + i) & 511];
        debug_reply_put(r, "%s{\"f\":%u,\"e\":%u,\"mkb\":%u,\"mf\":\"0x%08X\"}", i ? "," : "", e.frame, e.entries,
                        e.max_kb, e.max_func);
    }
    // i falls short of avail only when the buffer ran out of room, and the ending then says so.
    debug_reply_put(r, i < avail ? "],\"truncated\":true}" : "]}");
    return (int)host_json_close_cut(out, (size_t)cap, r.len);
}

void handle_ce_profile(int id, const char*)
{
    // Large enough for all 512 records at 67 characters each, about 34 KB, and static to keep it
    // off the stack.
    static char s_buf[49152];
    ce_profile_json(s_buf, (int)sizeof s_buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, s_buf);
}
}
