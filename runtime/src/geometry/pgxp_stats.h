#pragma once
// What the precision layer counts and the rings of its recent events: drawn
// triangles, stores that carried a shadow, failed word lookups. Read by the
// debug server and the diagnostics; the notes come from the GPU and the GTE.
#include <cstdint>

// Vertex-query and production counters.
struct PGXPStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject;
    uint64_t depth_only, w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback;
    uint64_t tri_precise, tri_mixed, tri_native, rect_bypass, rect_partial;
    uint64_t nclip_precise, nclip_disagree, nclip_corrected;
    uint64_t word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
};

// Hook calls while active and the native operations.
struct PGXPHookStats {
    uint64_t alu, load, store, cop2, muldiv;
    uint64_t plain_batches, plain_registers;
    uint64_t native_words_captured, native_words_published, native_sxy_imports, native_clobbers, native_gpr_imports;
    uint64_t operations, operation_refusals, operation_alu, operation_loads, operation_stores;
};

struct PGXPTriRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t src_addr;
    uint8_t op;
    uint8_t pass;
    uint8_t src[3];
    uint8_t vidx[3];
    int16_t raw_x[3];
    int16_t raw_y[3];
    uint32_t word[3];
    int32_t x16[3];
    int32_t y16[3];
    uint16_t z[3];
};

struct PGXPStoreRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t pc;
    uint32_t addr;
    uint32_t value;
    uint8_t op;
    uint8_t reg;
    uint8_t src_live;
    uint8_t pad;
    uint16_t src_flags;
    uint16_t dst_flags;
    int32_t dst_x16;
    int32_t dst_y16;
};

struct PGXPWordMiss {
    uint64_t seq;
    uint32_t addr;
    uint32_t packet;
    uint32_t shadow_value;
    uint8_t shadow_flags;
    uint8_t live;
    uint8_t reason;
};

extern "C" {
// Notes from the GPU and the GTE.
void pgxp_note_triangle(int precise);
void pgxp_note_triangle_detail(const PGXPTriRecord* rec);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_nclip(int disagree, int corrected);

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
