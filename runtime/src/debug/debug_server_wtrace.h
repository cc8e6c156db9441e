#pragma once
// The write history: the range write trace, the boot write log, the
// write-all ring and the transition write trace, and the per-page
// write-interest table that keeps unwatched stores cheap.
#include <cstdint>

#include "machine/psx_memory_watchers.h"

extern "C" {
// Allocates the rings once per process; a ring that cannot be had stays
// off with one message.
void debug_server_history_init(void);
void debug_server_write_interest_invalidate(void);
uint32_t debug_server_write_interest_lookup(uint32_t phys);
// One store, from the store hook.
void wtrace_store(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width);
// A run of RAM stores into pages no range covers: their write-all records.
void wtrace_all_run(const PsxStoreNote* notes, uint32_t n);
// Asks for the write-all ring's pages at once (any thread, the bytes left
// as they are), so that its first lap meets no page faults.
void wtrace_all_populate(void);
}
