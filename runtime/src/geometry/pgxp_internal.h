#pragma once
// Shared by the precision units: the shadow tables, the generation and the
// switches, and the small shadow primitives every hook uses.
#include <cstddef>
#include <cstring>

#include "pgxp.h"
#include "psx_memory.h"

namespace pgxp {

extern PGXPValue s_gpr[34];
extern PGXPValue s_gte[32];
extern PGXPValue s_gtc[32];
extern PGXPScalar s_gpr_s[34];
// What is known of each general register's shadow, so that the inline rules
// need not read it whole: a byte each (a rule notes its destination with one
// store). kRegPlain: no live precise half and no scalar of this generation;
// kRegMarked: no scalar of this generation, and the shadow marks halves
// precise at their own integers only (quick::marked holds for its own value);
// kRegZero: the record a plain rule writes (every field but the value and the
// projection zero, this generation) and the scalar's generation zero, so that
// such a rule writes only the value (plain too: the plain kinds are odd).
// Only the inline rules set them, for the records they write; every other
// writer of a register's shadow or scalar drops its register's (HI and LO's
// are never set), and a writer of many registers or of the generation
// forgets them all. Not a character type, so that its stores alias nothing else.
enum class RegKind : uint8_t { Unknown = 0, Plain = 1, Marked = 2, Zero = 3 };
constexpr RegKind kRegUnknown = RegKind::Unknown, kRegPlain = RegKind::Plain, kRegMarked = RegKind::Marked,
                  kRegZero = RegKind::Zero;
extern RegKind s_gpr_kind[34];
inline void gpr_kind_drop(uint32_t reg) { s_gpr_kind[reg] = kRegUnknown; }
inline void gpr_kind_forget() { std::memset(s_gpr_kind, 0, sizeof s_gpr_kind); }
extern PGXPScalar s_gte_s[32];
extern PGXPScalar s_gtc_s[32];
extern uint32_t s_gen;
extern int s_enabled;
extern int s_cpu_mode;
extern int s_preserve_projection;
extern PGXPStats s_stats;
extern PGXPHookStats s_hook_stats;

// The store ring exists from the first enable (false: it could not be made).
bool store_ring_make();
// A store that may carry a shadow: src is the source register's shadow as it
// was (null for none), dst the word's shadow after the store.
void note_store(uint8_t op, uint8_t reg, const PGXPValue* src, uint32_t addr, uint32_t value, const PGXPValue* dst);
// The store ring (null until made) and its next sequence number; the
// guest's pc and frame counter as its records name them (never null: zeros
// while nothing names them).
constexpr uint32_t kStoreCap = 0x40000;
extern PGXPStoreRecord* s_store_ring;
extern uint64_t s_store_seq;
extern const uint32_t* s_trace_pc;
extern const uint64_t* s_trace_frame;
extern const uint32_t k_no_pc;
extern const uint64_t k_no_frame;
// Whether nothing names the records' pc and frame (they then read zeros).
inline bool trace_unnamed() { return s_trace_pc == &k_no_pc && s_trace_frame == &k_no_frame; }
// note_store's record where the caller knows whether the source and the
// word are live (dst_flags, x16 and y16: the word's, 0 when it is not).
// kRingMade: the caller found the ring made; kUnnamed: it found
// trace_unnamed() for its whole run (the pc and frame are then zeros).
template <bool kRingMade = false, bool kUnnamed = false>
inline void note_store_known(uint8_t op, uint8_t reg, bool src_live, uint16_t src_flags, uint32_t addr,
                             uint32_t value, uint16_t dst_flags, int32_t dst_x16, int32_t dst_y16)
{
    if (!kRingMade && !s_store_ring)
        return;
    PGXPStoreRecord& r = s_store_ring[s_store_seq & (kStoreCap - 1)];
    r.seq = s_store_seq++;
    r.frame = kUnnamed ? 0u : (uint32_t)*s_trace_frame;
    r.pc = kUnnamed ? 0u : *s_trace_pc;
    r.addr = addr;
    r.value = value;
    // The byte and flag fields as two words (the known ones fold into them).
    static_assert(offsetof(PGXPStoreRecord, reg) == offsetof(PGXPStoreRecord, op) + 1 &&
                  offsetof(PGXPStoreRecord, src_live) == offsetof(PGXPStoreRecord, op) + 2 &&
                  offsetof(PGXPStoreRecord, pad) == offsetof(PGXPStoreRecord, op) + 3 &&
                  offsetof(PGXPStoreRecord, src_flags) == offsetof(PGXPStoreRecord, op) + 4 &&
                  offsetof(PGXPStoreRecord, dst_flags) == offsetof(PGXPStoreRecord, op) + 6);
    const uint32_t bytes = (uint32_t)op | (uint32_t)reg << 8 | (src_live ? 1u : 0u) << 16;
    const uint32_t flags = (uint32_t)src_flags | (uint32_t)dst_flags << 16;
    std::memcpy(&r.op, &bytes, 4);
    std::memcpy(&r.src_flags, &flags, 4);
    r.dst_x16 = dst_x16;
    r.dst_y16 = dst_y16;
}
// note_store's record, inline for the tracked runs' stores.
template <bool kRingMade = false, bool kUnnamed = false>
inline void note_store_inline(uint8_t op, uint8_t reg, const PGXPValue& src, uint32_t addr, uint32_t value,
                              const PGXPValue& dst)
{
    const bool live = dst.gen == s_gen && (dst.flags & PGXP_F_VXY);
    note_store_known<kRingMade, kUnnamed>(op, reg, src.gen == s_gen && (src.flags & PGXP_F_VXY), src.flags, addr, value,
                     live ? dst.flags : 0, live ? dst.x16 : 0, live ? dst.y16 : 0);
}
void note_word_miss(uint32_t addr, uint32_t packed, const PGXPValue* pv, uint8_t reason);

// The window shadows (null while not mapped): RAM's first.
extern PGXPValue* s_ram;
PGXPValue* pgxp_ptr_outside_ram(uint32_t address);
// The shadow slot of a guest address (null: none), RAM's inline.
inline PGXPValue* pgxp_ptr(uint32_t address)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x00800000u && s_ram)
        return &s_ram[(phys & 0x7FFFFFu & g_psx_ram_mask) >> 2];
    return pgxp_ptr_outside_ram(address);
}
// An open checkpoint journals a shadow before its first change.
extern uint32_t s_ck_depth;
void ck_note(PGXPValue* pv);
inline PGXPValue* pgxp_ptr_w(uint32_t address)
{
    PGXPValue* pv = pgxp_ptr(address);
    if (s_ck_depth)
        ck_note(pv);
    return pv;
}
// The window and scratchpad shadow arrays (the window may be absent).
PGXPValue* window_base();
PGXPValue* scratch_base();
constexpr uint32_t kWindowSlots = 0x440000;
// The load-delay window as bytes, for checkpoints.
void* load_window_bytes(size_t* size);
// Checkpoint state the invalidation and suppression take part in.
void ck_mark_lossy();
uint32_t suppress_depth();
void set_suppress_state(uint32_t depth, int deferred);
int deferred_invalidate();

// Source tokens: one per shadow slot while source tracking is on (window
// slots, scratchpad, CPU registers, GTE data, GTE control, in that order).
constexpr size_t kSourceSlots = kWindowSlots + 256 + 34 + 32 + 32;
extern uint64_t* s_sources;
extern uint64_t s_source_revision;
size_t source_index(const PGXPValue* pv);
inline uint64_t source_get(const PGXPValue* pv)
{
    if (!s_sources)
        return 0;
    const size_t i = source_index(pv);
    return i < kSourceSlots ? s_sources[i] : 0;
}
inline void source_set(const PGXPValue* pv, uint64_t token)
{
    if (!s_sources)
        return;
    const size_t i = source_index(pv);
    if (i < kSourceSlots)
        s_sources[i] = token;
}

inline void pv_reset(PGXPValue* pv, uint32_t value)
{
    pv->x16 = 0;
    pv->y16 = 0;
    pv->z = 0;
    pv->flags = 0;
    pv->value = value;
    pv->gen = s_gen;
    if (s_sources)
        source_set(pv, 0);
}
inline void pv_kill(PGXPValue* pv) { pv->gen = 0; }
inline void pv_copy(PGXPValue* dst, const PGXPValue* src)
{
    *dst = *src;
    if (s_sources)
        source_set(dst, source_get(src));
}
inline bool pv_alive(const PGXPValue* pv) { return pv && pv->gen == s_gen; }
inline bool pv_live(const PGXPValue* pv) { return pv_alive(pv) && (pv->flags & PGXP_F_VXY); }
void pv_validate(PGXPValue* pv, uint32_t actual);

inline bool sc_valid(const PGXPScalar* s, uint32_t value) { return s->gen == s_gen && s->value == value; }
inline void sc_set(PGXPScalar* s, double v, uint32_t value)
{
    s->v = v;
    s->value = value;
    s->gen = s_gen;
}
inline void sc_kill(PGXPScalar* s) { s->gen = 0; }

// Mirrors GTE shadow 14 or 15 to the other one.
void gte_sxy2_mirror(int reg);
// The halfword store rule: the stored half of `value` into w, precise from
// the scalar (CPU mode) or from src's low half when either still fits.
void publish_half_shadow(PGXPValue* w, uint32_t addr, uint32_t value, const PGXPValue* src, const double* scalar);
// The register scalar and immediate-addition rules of the CPU hooks.
bool cpu_reg_scalar(const PGXPValue& pv, const PGXPScalar& sc, uint32_t v, double* out);
void cpu_add_immediate_halves(PGXPValue* dst, const PGXPValue& a, uint32_t result, uint32_t s1, int32_t imm);
// Checkpoint state word-shadow restores need: a checkpoint is open and can
// still be rolled back exactly, and the generation it began in.
bool ck_exact_open();
uint32_t ck_begin_generation();

// Everything the load-delay window keeps of one general register.
struct PGXPLoadRegister {
    PGXPValue value;
    PGXPScalar scalar;
    uint64_t source;
};

// The load-delay window: the register before the load, its armed copy
// (shown to the delay slot), and the loaded register set aside meanwhile.
struct PGXPLoadWindow {
    PGXPLoadRegister prepared;
    PGXPLoadRegister old;
    PGXPLoadRegister loaded;
    uint32_t prepared_reg;
    uint32_t reg;
    uint32_t gen;
    bool armed;
    bool hidden;
};
extern PGXPLoadWindow s_load_window;

// Zeroes the load-delay window.
void load_window_clear();

}  // namespace pgxp
