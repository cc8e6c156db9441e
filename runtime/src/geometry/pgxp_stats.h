#pragma once
// What the precision layer counts and the rings of its recent events: drawn
// triangles, stores that carried a shadow, failed word lookups. Read by the
// debug server and the diagnostics; the notes come from the GPU and the GTE.
#include <cstdint>

#include "pgxp.h"

extern "C" {
// Readers. Each ring call returns the number of records ever appended; the
// newest n are slots (total - n) .. (total - 1) modulo the capacity.
void pgxp_get_stats(PGXPStats* out);
void pgxp_get_hook_stats(PGXPHookStats* out);
const PGXPStats* pgxp_stats(void);
uint64_t pgxp_tri_ring(const PGXPTriRecord** ring, uint32_t* cap);
uint64_t pgxp_store_ring(const PGXPStoreRecord** ring, uint32_t* cap);
uint64_t pgxp_word_miss_ring(const PGXPWordMiss** ring, uint32_t* cap);
void pgxp_set_trace_sources(const uint32_t* store_pc, const uint64_t* frame);
// space 0: the word at guest address key; 1: CPU register key (0-33, 32 HI,
// 33 LO); 2: GTE data register key. 0 when there is no such shadow.
int pgxp_debug_shadow(int space, uint32_t key, int* live, uint32_t* value, uint32_t* flags, int32_t* x16,
                      int32_t* y16, uint16_t* z);

// Test entry points (the debug server uses the last two).
void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t packed, int32_t x16, int32_t y16, uint16_t z, int valid);
void pgxp_test_get_gte_sxy(uint32_t index, uint32_t* packed, int32_t* x16, int32_t* y16, uint16_t* z,
                           uint8_t* valid);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t gen);
uint32_t pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
}
