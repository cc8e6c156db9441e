// The geometry-correction cache, one entry per screen position in
// -1024..1023 on both axes (64 MiB, allocated zeroed on the first switch-on;
// pages are backed only once written). An entry is valid only in the
// generation that wrote it; two different precise positions for one integer
// position in a generation make it ambiguous. Inside a checkpoint each entry
// is journaled once before its first change.
#include "gte_geom_cache.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Tarnwheel::GTE {
namespace {

// Calloc leaves generation 0 in an untouched entry, so a lookup for generation 0 would take it as
// recorded at 0,0; callers must pass a non-zero generation.
struct GeomVertex {
    int32_t x16;
    int32_t y16;
    uint32_t generation;
    uint32_t ambiguous;
};

struct GeomJournalEntry {
    GeomVertex* slot;
    GeomVertex old;
};

// 2048 columns by 2048 rows. The journal bitmap keeps one bit for each, 512 KiB in all.
constexpr uint32_t kEntries = 0x400000;

GeomVertex* s_geom_cache;
uint32_t s_lookups, s_hits, s_miss_unrec, s_miss_ambig;
bool s_ck_open;
// Set when the journal can no longer restore everything: no bitmap, or the cache was zeroed while
// the checkpoint was open.
bool s_ck_lossy;
uint8_t* s_ck_bits;
std::vector<GeomJournalEntry> s_ck_log;

inline int16_t lo16(uint32_t v) { return (int16_t)(uint16_t)v; }
inline int16_t hi16(uint32_t v) { return (int16_t)(uint16_t)(v >> 16); }

// Must run before the entry is changed, since it copies the old value. The bitmap keeps later
// changes of the same entry out of the log, so the log holds its state from before the first one.
void journal(GeomVertex* e)
{
    if (!s_ck_open || s_ck_lossy)
        return;
    if (!s_ck_bits) {
        s_ck_lossy = true;
        return;
    }
    const size_t i = (size_t)(e - s_geom_cache);
    const uint8_t bit = (uint8_t)(1u << (i & 7));
    if (s_ck_bits[i >> 3] & bit)
        return;
    s_ck_bits[i >> 3] |= bit;
    s_ck_log.push_back({e, *e});
}

}  // namespace

bool geom_cache_ready()
{
    if (!s_geom_cache)
        s_geom_cache = static_cast<GeomVertex*>(std::calloc(kEntries, sizeof(GeomVertex)));
    return s_geom_cache != nullptr;
}

bool geom_cache_present() { return s_geom_cache != nullptr; }

// The outermost positions are left out because push_sxy clamps to -1024 and 1023, where many
// different vertices land on one value. For packed 0xFFFE0003, X is 3 and Y is -2, so the index is
// 1022 * 2048 + 1027 = 2094083.
void geom_cache_note(uint32_t packed, int64_t x16, int64_t y16, uint32_t generation)
{
    const int X = lo16(packed), Y = hi16(packed);
    if (!s_geom_cache || X < -1023 || X > 1022 || Y < -1023 || Y > 1022)
        return;
    GeomVertex* e = &s_geom_cache[(uint32_t)(Y + 1024) * 2048 + (uint32_t)(X + 1024)];
    journal(e);
    // The first note of a generation replaces the whole entry and clears its ambiguity. Repeating
    // the same position changes nothing; a different one marks the entry until the next
    // generation.
    if (e->generation != generation)
        *e = {(int32_t)x16, (int32_t)y16, generation, 0};
    else if (e->x16 != (int32_t)x16 || e->y16 != (int32_t)y16)
        e->ambiguous = 1;
}

int geom_cache_lookup(uint32_t packed, int32_t* x16, int32_t* y16, uint32_t generation, bool count)
{
    const int X = lo16(packed), Y = hi16(packed);
    // The limits pass here although geom_cache_note refuses them, so a lookup of a clamped
    // position counts as unrecorded.
    if (!s_geom_cache || X < -1024 || X > 1023 || Y < -1024 || Y > 1023)
        return 0;
    if (count)
        ++s_lookups;
    const GeomVertex& e = s_geom_cache[(uint32_t)(Y + 1024) * 2048 + (uint32_t)(X + 1024)];
    if (e.generation != generation) {
        s_miss_unrec += count ? 1 : 0;
        return 0;
    }
    if (e.ambiguous) {
        s_miss_ambig += count ? 1 : 0;
        return 0;
    }
    if (x16)
        *x16 = e.x16;
    if (y16)
        *y16 = e.y16;
    s_hits += count ? 1 : 0;
    return 1;
}

void geom_cache_zero()
{
    if (s_geom_cache)
        std::memset(s_geom_cache, 0, (size_t)kEntries * sizeof(GeomVertex));
    // Zeroing bypasses the journal, so an open checkpoint can no longer be exact.
    if (s_ck_open)
        s_ck_lossy = true;
}

void geom_cache_reset_counters() { s_lookups = s_hits = s_miss_unrec = s_miss_ambig = 0; }

void geom_cache_counters(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded, uint32_t* miss_ambiguous)
{
    if (lookups)
        *lookups = s_lookups;
    if (hits)
        *hits = s_hits;
    if (miss_unrecorded)
        *miss_unrecorded = s_miss_unrec;
    if (miss_ambiguous)
        *miss_ambiguous = s_miss_ambig;
}

void geom_cache_checkpoint_begin()
{
    s_ck_open = true;
    s_ck_lossy = false;
    if (s_geom_cache && !s_ck_bits)
        s_ck_bits = static_cast<uint8_t*>(std::calloc(kEntries / 8, 1));
    s_ck_log.clear();
}

// Only the bits of logged entries are cleared, which avoids wiping the whole bitmap. Logged
// entries are put back even when the result is false.
bool geom_cache_checkpoint_rollback()
{
    for (size_t i = s_ck_log.size(); i-- > 0;) {
        const GeomJournalEntry& j = s_ck_log[i];
        *j.slot = j.old;
        const size_t k = (size_t)(j.slot - s_geom_cache);
        s_ck_bits[k >> 3] &= (uint8_t)~(1u << (k & 7));
    }
    s_ck_log.clear();
    s_ck_open = false;
    const bool exact = !s_ck_lossy;
    s_ck_lossy = false;
    return exact;
}

}  // namespace Tarnwheel::GTE
