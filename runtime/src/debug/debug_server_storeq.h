#pragma once
// The fixed work of every store the hook takes: its write-all record at
// once, the fingerprint's store fields and the VBlank snapshots in the
// stores' order on a worker thread while the guest runs on. Whatever reads
// the fingerprint drains the queue first, so it reads exactly what the
// stores made of it.
#include <cstdint>

#include "machine/psx_memory_watchers.h"

extern "C" {
// A note's `at` here: the RAM offset, or 0x800000 | the scratchpad offset,
// with the width in the top byte.
inline uint32_t storeq_at(uint32_t phys, uint32_t width)
{
    return (phys >= 0x1F800000u ? 0x800000u | (phys & 0x3FFu) : phys) | width << 24;
}
inline uint32_t storeq_phys(uint32_t at)
{
    return (at & 0x800000u) ? 0x1F800000u | (at & 0x3FFu) : at & 0x7FFFFFu;
}
// Stores as the hook took them, in order (their write-all records are
// the hook's).
void storeq_add(const PsxStoreNote* notes, uint32_t n);
// Room in the queue for at least 64 notes written in place, and the first
// n of them taken with their write-all records (nothing else added in
// between).
PsxStoreNote* storeq_room(uint32_t* n);
void storeq_commit(uint32_t n);
// What a VBlank's fingerprint snapshot takes from the emulation thread;
// the rest is the store fields once every store before it is in.
struct FpSnapReq {
    uint32_t frame;
    uint64_t cyc, mmio_hash, mmio_count, quiet_count;
};
void storeq_snapshot(const FpSnapReq* req);
// Everything added has reached the fingerprint and the ring.
void storeq_drain(void);
}
