#pragma once
// A fixed-depth store of machine snapshots keyed by a 32-bit tick (rewind
// keys it by frame). A capture writes straight into a spare buffer the
// ring owns and then swaps it with the slot it replaces, so a full ring
// recycles its buffers: once every buffer has reached its final size a
// steady stream of captures allocates nothing. Buffers are malloc heap.
#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

struct RbeSnapRing;

// On success serialize hands over heap memory (malloc) that the ring then
// owns; a failed one hands nothing over. Both return non-zero on success.
struct RbeSnapVTable {
    void* ctx;
    int (*serialize)(void* ctx, uint32_t tick, uint8_t** data, size_t* size);
    int (*deserialize)(void* ctx, uint32_t tick, const uint8_t* data, size_t size);
};

// Writes the snapshot of tick into *buffer (capacity *capacity bytes),
// may reallocate it (realloc), and always hands the buffer and its
// capacity back, also on failure; *size on success. Non-zero on success.
typedef int (*RbeSnapCaptureFn)(void* ctx, uint32_t tick, uint8_t** buffer, size_t* capacity, size_t* size);

// As RbeSnapCaptureFn, told what the buffer holds: *stamp comes in as the
// word the function gave the buffer's contents at its last success (0 for a
// buffer of unknown contents) and goes out as the word for what it holds
// now (0 when the function cannot say). A writer may then rewrite only what
// changed since.
typedef int (*RbeSnapStampedCaptureFn)(void* ctx, uint32_t tick, uint8_t** buffer, size_t* capacity, size_t* size,
                                       uint64_t* stamp);

// Depth 0 means 40; depths above 512 become 512. Null when out of memory.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* r);
// Frees every buffer, the spare's too; the ring is empty afterwards.
void rbe_snap_ring_clear(RbeSnapRing* r);

uint32_t rbe_snap_ring_depth(const RbeSnapRing* r);
uint32_t rbe_snap_ring_count(const RbeSnapRing* r);
int rbe_snap_ring_has(const RbeSnapRing* r, uint32_t tick);

// Takes ownership of data (also when it fails with a ring to store in);
// a null ring, null data or size 0 returns 0 and leaves data with the
// caller. 1 on success.
int rbe_snap_ring_store(RbeSnapRing* r, uint32_t tick, uint8_t* data, size_t size);
// The stored buffer itself, valid until the ring next replaces or frees
// it; null and size 0 when the tick is absent.
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* r, uint32_t tick, size_t* size_out);
int rbe_snap_ring_save(RbeSnapRing* r, uint32_t tick, const RbeSnapVTable* vt);
// In-place capture; a failure leaves every slot as it was.
int rbe_snap_ring_capture(RbeSnapRing* r, uint32_t tick, RbeSnapCaptureFn capture, void* ctx);
// The same with each buffer's stamp kept beside it: a buffer the ring
// allocated, took over or was handed has stamp 0.
int rbe_snap_ring_capture_stamped(RbeSnapRing* r, uint32_t tick, RbeSnapStampedCaptureFn capture, void* ctx);
int rbe_snap_ring_load(const RbeSnapRing* r, uint32_t tick, const RbeSnapVTable* vt);

// 1 when the tick was there.
int rbe_snap_ring_drop_tick(RbeSnapRing* r, uint32_t tick);
// Frees every slot whose tick is greater than tick; how many.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* r, uint32_t tick);
// Smallest and largest stored tick; 0 when empty.
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* r);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* r);

// A warming ring has its next fresh buffers allocated and touched on a
// helper thread while it fills, the next one taken holding the ring's
// newest snapshot (see snap_ring.cpp); off by default.
void rbe_snap_ring_set_warming(RbeSnapRing* r, int on);
// The most snapshots the owner keeps when below the depth (it drops the
// oldest itself): warming asks for no buffer past them. 0: the depth.
void rbe_snap_ring_set_keep(RbeSnapRing* r, uint32_t keep);
// A warming ring starts warming its fresh buffers of bytes each now, at
// most max_bytes of them (0: no bound), before its first capture says their
// size.
void rbe_snap_ring_warm_ahead(RbeSnapRing* r, size_t bytes, size_t max_bytes);
// Waits until the warming thread has nothing left to do (tests); 0 when
// timeout_ms passed first.
int rbe_snap_ring_warm_settle(uint32_t timeout_ms);
// The capacity of each warmed buffer waiting to be taken; 0 when none.
size_t rbe_snap_ring_warm_bytes(void);

// Captures the raw machine state for tick (the save-state writer's raw
// form, written in place). 1 on success.
int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_checksum,
                          uint32_t entry_pc);
// Warms a warming ring's buffers for raw snapshots of the machine as it is
// now, at most max_bytes of them (0: no bound); the first one, which the
// first capture takes, at once on the calling thread.
void psx_capture_ring_warm(RbeSnapRing* ring, size_t max_bytes);
}
