// Both rings are indexed by a running total modulo their size and only
// grow; a reader asks by sequence number and detects an overwritten entry
// by the total. The load ring's previous flags start unknown, so the
// first note always records.
#include "frame/present_rings.h"

#include <cstdint>

#include "diagnostics/diag_stamps.h"
#include "psx_host_time.h"

namespace {

constexpr uint64_t kPresRing = 4096;
constexpr uint64_t kLoadRing = 512;

PresRingEntry s_pres_ring[kPresRing];
uint64_t s_pres_ring_total;
LoadTransitionEntry s_load_transitions[kLoadRing];
uint64_t s_load_transition_total;
int s_prev_read = -1, s_prev_load = -1, s_prev_turbo = -1;
void (*s_ws_source)(PresRingWsInfo*);

uint16_t sat16(uint64_t v) { return v > 65535u ? 65535u : (uint16_t)v; }

// Out of range on either side gives INT32_MAX, so the INT64_MAX default that present_ring_commit
// sets is stored as 2147483647.
int32_t sat32(int64_t v)
{
    if (v > INT32_MAX || v < INT32_MIN)
        return INT32_MAX;
    return (int32_t)v;
}

// Testing seq < total first keeps the unsigned subtraction from wrapping. With a total of 5000 and
// a size of 4096, entry 904 is the oldest still held (5000 - 904 = 4096) and 903 has been
// overwritten.
bool in_ring(uint64_t seq, uint64_t total, uint64_t size) { return seq < total && total - seq <= size; }

}  // namespace

extern "C" {

void present_ring_set_ws_source(void (*fill)(PresRingWsInfo* out)) { s_ws_source = fill; }

PresRingEntry* present_ring_commit(uint8_t path, uint16_t disp_w, uint16_t disp_h, uint16_t present_w)
{
    PresRingWsInfo ws{};
    // The defaults go in before the source runs, so a source that fills only some fields leaves
    // usable values in the rest.
    ws.frame = s_frame_count;
    ws.tag_delta = INT64_MAX;
    ws.native_43 = 1;
    if (s_ws_source)
        s_ws_source(&ws);
    // The slot comes from the total before it is raised, so the newest entry's sequence number is
    // the total less one.
    PresRingEntry& e = s_pres_ring[s_pres_ring_total % kPresRing];
    ++s_pres_ring_total;
    e = PresRingEntry{};
    e.frame = (uint32_t)ws.frame;
    e.disp_w = disp_w;
    e.disp_h = disp_h;
    e.present_w = present_w;
    // The sign is tested before the cast, because -1 as a uint64_t would saturate to 65535 instead
    // of 0.
    e.nw_extra = ws.nw_extra < 0 ? 0 : sat16((uint64_t)ws.nw_extra);
    e.path = path;
    e.wide_fellback = 0;
    e.game_mode = (uint8_t)ws.game_mode;
    e.native_43 = ws.native_43 ? 1 : 0;
    e.tag_delta = sat32(ws.tag_delta);
    e.gte_verts = sat16(ws.gte_verts);
    e.ovh_prims = sat16(ws.ovh_prims);
    e.bd_veto = ws.bd_veto ? 1 : 0;
    return &e;
}

uint64_t present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresRingEntry* out)
{
    if (!out || !in_ring(seq, s_pres_ring_total, kPresRing))
        return 0;
    *out = s_pres_ring[seq % kPresRing];
    return 1;
}

void load_transition_note(int read_active, int load_active, int turbo_active, int load_run)
{
    // Reduced to 0 or 1, so a flag going from 1 to 2 is no change and no real value equals the
    // unknown -1. A change of load_run alone records nothing.
    const int r = read_active ? 1 : 0, l = load_active ? 1 : 0, t = turbo_active ? 1 : 0;
    if (r == s_prev_read && l == s_prev_load && t == s_prev_turbo)
        return;
    LoadTransitionEntry& e = s_load_transitions[s_load_transition_total % kLoadRing];
    e.frame = (uint32_t)s_frame_count;
    e.host_ms = (uint32_t)psx_host_mono_ms();
    e.load_run = load_run < 0 ? 0 : sat16((uint64_t)load_run);
    e.read_active = (uint8_t)r;
    e.load_active = (uint8_t)l;
    e.turbo_active = (uint8_t)t;
    ++s_load_transition_total;
    s_prev_read = r;
    s_prev_load = l;
    s_prev_turbo = t;
}

uint64_t load_transition_total(void) { return s_load_transition_total; }

int load_transition_get(uint64_t seq, LoadTransitionEntry* out)
{
    if (!out || !in_ring(seq, s_load_transition_total, kLoadRing))
        return 0;
    *out = s_load_transitions[seq % kLoadRing];
    return 1;
}

void present_rings_forget(void)
{
    // The old entries stay in memory, but with a total of 0 in_ring refuses every sequence number.
    s_pres_ring_total = s_load_transition_total = 0;
    s_prev_read = s_prev_load = s_prev_turbo = -1;
}
}
