#pragma once
// Word shadows as values, and the entry points through which code that
// moves words without the interpreter's hooks keeps the shadows right:
// capture what it reads, publish what it writes, import into registers,
// declare registers exact, exchange precise scalars.
#include <cstdint>

#include "pgxp.h"

// A self-contained copy of one word's shadow, named by canonical address and
// usable only in the generation it was captured in.
struct PGXPWordShadow {
    uint32_t address;
    uint32_t value;
    uint32_t source_generation;
    uint32_t valid;  // 1: the precise fields mean something; 0: an exact value
    int32_t x16;
    int32_t y16;
    uint16_t z;
    uint16_t flags;
    PGXPProjection projection;
};

struct PGXPNativeWord {
    PGXPWordShadow word;
    uint64_t source;
};

struct PSXPGXPRegionAdd {
    uint8_t destination;
    uint8_t source;
    int16_t addend;
};

extern "C" {
// 1 with the canonical word address (RAM offset, scratchpad or mod GPU-DMA
// physical address) of a 4-aligned address; 0 for anything else.
int pgxp_packet_shadow_address(uint32_t address, uint32_t* canonical);

int pgxp_capture_word_shadow(uint32_t addr, uint32_t expected, PGXPWordShadow* out);
// Only inside a checkpoint that can still roll back exactly.
int pgxp_restore_word_shadow(uint32_t addr, uint32_t expected, const PGXPWordShadow* in);
int pgxp_restore_relocated_word_shadow(uint32_t destination, uint32_t expected, const PGXPWordShadow* in);

// 1 accepted, 0 refused (nothing changed). While inactive an accepted call
// changes no shadow; captures still fill their outputs.
int pgxp_native_capture_words(const uint32_t* addresses, const uint32_t* values, PGXPNativeWord* out, uint32_t count);
int pgxp_native_capture_half(uint32_t address, uint16_t value, int sign_extend, PGXPNativeWord* out);
int pgxp_native_publish_words(const uint32_t* destinations, const PGXPNativeWord* words, uint32_t count);
int pgxp_native_publish_half(uint32_t address, const PGXPNativeWord* word, double scalar, int tracked_scalar);
int pgxp_native_import_gpr(uint32_t reg, const PGXPNativeWord* word);
int pgxp_native_import_sxy(uint32_t reg, const PGXPNativeWord* word);
int pgxp_native_import_control(uint32_t reg, const PGXPNativeWord* word);
int pgxp_native_import_data(uint32_t reg, const PGXPNativeWord* word);
void pgxp_native_clobber(CPUState* cpu, uint32_t gpr_mask, uint32_t gte_mask);
void pgxp_native_exact_gpr(CPUState* cpu, uint32_t gpr_mask);
int pgxp_native_scalar_gpr(CPUState* cpu, uint32_t reg, double precise, int tracked);
int pgxp_native_gpr_scalar(uint32_t reg, uint32_t expected, double* out);
int pgxp_native_gte_scalar(uint32_t reg, uint32_t expected, double* out);
int pgxp_native_scalar_data(uint32_t reg, uint32_t value, double precise, int tracked);
int pgxp_native_word_exact(uint32_t address, uint32_t expected);

void psx_pgxp_region_materialize(CPUState* cpu, uint32_t mask, uint32_t x0, uint32_t y0, uint32_t x1,
                                 uint32_t y1);
void psx_pgxp_region_add_immediates(CPUState* cpu, const PSXPGXPRegionAdd* definitions, uint32_t count);
}
