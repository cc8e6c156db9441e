#pragma once
// Beside the resident packs: a ring of the newest 8192 resident read
// events a plug-in records, the JSON reports of the packs' status and of
// the events for the debug server, and a check that guest memory ranges
// hash to an expected SHA-256. Emulation thread only.
#include <cstdint>

extern "C" {

struct PSXResidentRange {
    uint32_t lo, hi;  // [lo, hi)
};

// op must live for the process; null or empty records "?".
void psx_resident_record(const char* op, uint32_t file, uint32_t lba, uint32_t bytes, int served);
// Each 1 when the whole text (and its terminating zero) fitted into
// capacity; otherwise nothing is written.
int psx_resident_status_json(char* out, uint32_t capacity);
// Events with frame_lo <= frame <= frame_hi, the newest max of them,
// listed oldest first.
int psx_resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max);
// 1 when the ranges' bytes, in order, hash to expected (64 lower-case
// hex digits).
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* expected);
}
