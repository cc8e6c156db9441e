#pragma once
// The geometry-correction cache: for each integer screen position an RTPS
// produced in the current precision generation, the 16.16 position that
// produced it. A vertex without a shadow of its own falls back to it.
#include <cstdint>

namespace Tarnwheel::GTE {

// Allocates the cache on first use (zeroed, kept for the process).
bool geom_cache_ready();
bool geom_cache_present();
void geom_cache_note(uint32_t packed, int64_t x16, int64_t y16, uint32_t generation);
// 1 with the recorded position; counted unless probing.
int geom_cache_lookup(uint32_t packed, int32_t* x16, int32_t* y16, uint32_t generation, bool count);
void geom_cache_zero();
void geom_cache_reset_counters();
void geom_cache_counters(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded, uint32_t* miss_ambiguous);
// The journal of an open checkpoint: rollback restores every entry changed
// since begin and returns false when that could not be exact.
void geom_cache_checkpoint_begin();
bool geom_cache_checkpoint_rollback();

}  // namespace Tarnwheel::GTE
