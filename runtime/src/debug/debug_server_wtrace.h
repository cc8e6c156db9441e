#pragma once
// The write history: the range write trace, the boot write log, the
// write-all ring and the transition write trace, and the per-page
// write-interest table that keeps unwatched stores cheap.
#include <cstdint>

#include "machine/psx_memory_watchers.h"

extern "C" {
// One write-all record as a reader gets it back (wtrace_all_expand): the
// store's address, value, pc, register 31, frame and width.
struct WtraceAllEntry {
    uint32_t addr, val, pc, ra, frame, width;
};
enum : uint32_t { WTRACE_ALL_CAP = 4194304 };
// Makes the write-all ring once (1; 0 with one message when it cannot be
// had, and it stays off).
int wtrace_all_init(void);
// Whether the ring exists, its count and the count it is being written up
// to, as another thread reads them: a record k read while the latter is
// above k + WTRACE_ALL_CAP may be torn.
int wtrace_all_exists(void);
uint64_t wtrace_all_published(void);
uint64_t wtrace_all_writing(void);
// Records [from, from + n) put back whole into out (any thread); the number
// put back from `from` on, up to the count.
uint32_t wtrace_all_expand(uint64_t from, uint32_t n, WtraceAllEntry* out);
// The same as spans for a reader that takes the records' fields in place:
// a run mark's stretch (first address, stride, pc, its values where the
// ring keeps them, not past the ring's end) or one plain record (stride
// 0). A step mark's stretch has no values kept (vals null): record j's is
// (val + j * step) & mask. Up to cap spans from `from` on, covering up to
// n records; the spans written.
struct WtraceAllSpan {
    uint32_t addr, stride, pc, n;
    const uint32_t* vals;
    uint32_t val, step, mask;
};
uint32_t wtrace_all_spans(uint64_t from, uint32_t n, WtraceAllSpan* out, uint32_t cap);
// One store's record, and the ring emptied (counts 0, storage zeroed).
void wtrace_all_one(uint32_t phys, uint32_t val, uint32_t pc, uint32_t ra, uint32_t frame, uint32_t width);
void wtrace_all_clear(void);

// A reader that follows the write-all ring from another thread (the
// fingerprint's), registered from above. It notes in g_wtrace_all_taken how
// far it has read; the ring calls take(upto) before it would overwrite a
// record below upto not yet read, and hold(1) ... hold(0) around a reset
// (hold(1) reads all there is first).
struct WtraceAllFollower {
    void (*take)(uint64_t upto);
    void (*hold)(int on);
};
extern uint64_t g_wtrace_all_taken;
void wtrace_all_set_follower(const WtraceAllFollower* f);

// Allocates the rings once per process; a ring that cannot be had stays
// off with one message.
void debug_server_history_init(void);
void debug_server_write_interest_invalidate(void);
uint32_t debug_server_write_interest_lookup(uint32_t phys);
// One store, from the store hook.
void wtrace_store(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width);
// One store into a RAM page no range or card window covers: its write-all
// record, which is all wtrace_store and the card trace make of it (1);
// 0, with nothing done, for any other store.
int wtrace_store_plain(uint32_t phys, uint32_t new_val, uint8_t width);
// A run of RAM stores into pages no range covers: their write-all records.
void wtrace_all_run(const PsxStoreNote* notes, uint32_t n, uint32_t frame);
// Room for up to n values from the next record on, in one stretch of the
// ring (null without the ring; *got how many); then the n values written
// there told as stores of one width from phys on, stride bytes apart, all
// with pc, ra and frame. Nothing else goes into the ring in between.
uint32_t* wtrace_all_reserve(uint32_t n, uint32_t* got);
void wtrace_all_commit(uint32_t phys, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n,
                       uint32_t frame);
// The n stores told without their values, which step from val by `step`
// (each masked to the width): with no reserve before, or in place of the
// commit after one (its room left unwritten). 0, with nothing told,
// without the ring.
int wtrace_all_steps(uint32_t phys, int32_t stride, uint32_t width, uint32_t pc, uint32_t ra, uint32_t n,
                     uint32_t frame, uint32_t val, uint32_t step);
// Asks for the write-all ring's pages at once on helper threads (the
// bytes left as they are), so that its first lap meets no page faults.
void wtrace_all_populate(void);
}
