// Dispatches to addresses with no code: a ring of the latest and a count
// per address. The traps record them; the crash report and the debug
// server read them.
#include "unknown_dispatch_ring.h"

#include "diag_stamps.h"

namespace {

constexpr uint32_t kUnknownRing = 65536;
constexpr uint32_t kUnknownTable = 1024;

UnknownDispatchEntry s_unknown_ring[kUnknownRing];
uint64_t s_unknown_seq;

struct UnknownCount {
    uint32_t phys;
    uint32_t count;
    int used;
};
UnknownCount s_unknown_counts[kUnknownTable];

}  // namespace

extern "C" void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1)
{
    UnknownDispatchEntry& e = s_unknown_ring[s_unknown_seq & (kUnknownRing - 1)];
    e = {s_unknown_seq, addr, phys, ra, a0, a1, (uint32_t)s_frame_count};
    ++s_unknown_seq;
    // Open addressing; a full table stops counting new addresses.
    uint32_t h = (phys * 0x9E3779B1u) & (kUnknownTable - 1);
    for (uint32_t i = 0; i < kUnknownTable; ++i) {
        UnknownCount& c = s_unknown_counts[(h + i) & (kUnknownTable - 1)];
        if (!c.used) {
            c = {phys, 1, 1};
            return;
        }
        if (c.phys == phys) {
            ++c.count;
            return;
        }
    }
}

extern "C" uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

extern "C" UnknownDispatchEntry crash_trace_unknown_get(uint64_t seq)
{
    return s_unknown_ring[seq & (kUnknownRing - 1)];
}

extern "C" uint32_t psx_unknown_dispatch_count_for(uint32_t phys)
{
    uint32_t h = (phys * 0x9E3779B1u) & (kUnknownTable - 1);
    for (uint32_t i = 0; i < kUnknownTable; ++i) {
        const UnknownCount& c = s_unknown_counts[(h + i) & (kUnknownTable - 1)];
        if (!c.used)
            return 0;
        if (c.phys == phys)
            return c.count;
    }
    return 0;
}
