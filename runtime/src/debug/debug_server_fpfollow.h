#pragma once
// The stores' part of the frame fingerprint, worked out on a thread of its
// own from the write-all ring, which holds every fingerprinted store in
// order: the emulation thread only appends records. Whoever reads a
// fingerprint drains first, so it sees exactly what the store hook would
// have made of the stores one by one.
#include <cstdint>

extern "C" {

// The fields of a fingerprint that RAM and scratchpad stores feed.
struct FpStoreFields {
    uint64_t wr_hash, pc_hash, wcount, wsum, sp_hash, sp_count;
};

// The SplitMix64 term of one RAM store (the fingerprint's order-free sum).
inline uint64_t fp_write_term(uint32_t phys, uint32_t val)
{
    uint64_t x = (((uint64_t)phys << 32) | val) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Set while the write-all ring carries the stores' fingerprint (the ring
// exists); the store hook then leaves the fingerprint's store fields alone.
extern int g_fp_following;

// Once the write-all ring was made: follows it when it exists.
void fp_follow_init(void);
// Starts the thread that keeps up with the ring (once; without it the
// drains below do the work on the caller's thread).
void fp_follow_start(void);
// Takes every record the ring holds in and fills every snapshot waiting.
void fp_follow_drain(void);
// A snapshot for fingerprint-ring slot `slot` of the store fields after
// the write-all ring's `pos` records; read back with fp_follow_fields once
// drained. Snapshots posted and not yet filled: fp_follow_waiting.
void fp_follow_snapshot(uint32_t slot, uint64_t pos);
uint64_t fp_follow_waiting(void);
void fp_follow_fields(uint32_t slot, FpStoreFields* out);
// The store fields start again from the fingerprint's initial value.
void fp_follow_reset(void);
}
