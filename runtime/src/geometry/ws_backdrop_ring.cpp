// The ring keeps the last 512 backdrop decisions for the debug server; an
// entry's slot is its sequence number modulo the size.
#include "ws_backdrop_ring.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "host/host_json_cut.h"

namespace {

// One decision as it was passed in; the values are kept raw and turned into signed half-words when
// printed.
struct WsBdRingEnt {
    uint32_t frame, pc, orig, finalv, base, dl;
    int kind, wcols, extent, camx, count;
};

// Must stay a power of two, since the slot is taken with a mask.
constexpr uint32_t kRing = 512;
WsBdRingEnt s_bd_ring[kRing];
uint32_t s_bd_ring_seq;

}  // namespace

extern "C" {

int g_ws_bd_margin;
uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int wcols, uint32_t orig, uint32_t finalv, int extent,
                               int camx, int count, uint32_t base, uint32_t dl)
{
    s_bd_ring[s_bd_ring_seq & (kRing - 1)] =
        WsBdRingEnt{(uint32_t)s_frame_count, pc, orig, finalv, base, dl, kind, wcols, extent, camx, count};
    // The count runs on past the ring's size, so readers can tell from it how many decisions there
    // have been and where the oldest kept one lies.
    ++s_bd_ring_seq;
}

int psx_ws_backdrop_ring_json(char* buf, int cap)
{
    if (!buf || cap <= 0)
        return 0;
    const uint32_t seq = s_bd_ring_seq, n = seq < kRing ? seq : kRing;
    int len = std::snprintf(buf, (size_t)cap, "\"seq\":%u,\"n\":%d,\"ents\":[", seq, (int)n);
    if (len < 0)
        return 0;
    // Not even the opening fitted, so the shared helper closes what was written.
    if (len >= cap)
        return (int)host_json_close_cut_members(buf, (size_t)cap, (size_t)cap - 1, 0);
    // Room kept for the closing with its note of a cut.
    static const char kCut[] = "],\"truncated\":true";
    // The size of kCut includes its terminator, so the longer closing fits after any entry
    // accepted below.
    const int room = cap - (int)sizeof kCut;
    uint32_t i = 0;
    for (; i < n; ++i) {
        // Oldest first: with 600 decisions noted, n is 512 and the walk starts at sequence number
        // 88.
        const WsBdRingEnt& e = s_bd_ring[(seq - n + i) & (kRing - 1)];
        char ent[256];
        // Each entry is formatted aside and copied only if it fits whole, so the list is not cut
        // inside an entry.
        const int k = std::snprintf(ent, sizeof ent,
                                    "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
                                    "\"cam\":%d,\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                                    i ? "," : "", e.frame, e.pc, e.kind, e.wcols, (int)(int16_t)e.orig,
                                    (int)(int16_t)e.finalv, e.extent, e.camx, e.count, e.base, e.dl);
        if (k < 0 || len + k >= room)
            break;
        // The terminator is copied as well, which keeps the buffer a valid string after each
        // entry.
        std::memcpy(buf + len, ent, (size_t)k + 1);
        len += k;
    }
    // The loop stopped early exactly when i is below n, and only then is the cut noted.
    const char* close = i < n ? kCut : "]";
    const int c = (int)std::strlen(close);
    if (len + c >= cap)
        return (int)host_json_close_cut_members(buf, (size_t)cap, (size_t)len, 0);
    std::memcpy(buf + len, close, (size_t)c + 1);
    return len + c;
}

const char* psx_ws_backdrop_margin_mode(int margin)
{
    // Tested before the general negative case, which would otherwise name it whole-row.
    if (margin == -2)
        return "adaptive";
    if (margin < 0)
        return "whole-row";
    return margin == 0 ? "off" : "widen-cols";
}
}
