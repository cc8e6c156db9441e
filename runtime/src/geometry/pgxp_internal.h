#pragma once
// Shared by the precision units: the shadow tables, the generation and the
// switches, and the small shadow primitives every hook uses.
#include "pgxp.h"

namespace pgxp {

extern PGXPValue s_gpr[34];
extern PGXPValue s_gte[32];
extern PGXPValue s_gtc[32];
extern PGXPScalar s_gpr_s[34];
extern PGXPScalar s_gte_s[32];
extern PGXPScalar s_gtc_s[32];
extern uint32_t s_gen;
extern int s_enabled;
extern int s_cpu_mode;
extern int s_preserve_projection;
extern PGXPStats s_stats;

PGXPValue* pgxp_ptr(uint32_t address);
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

inline void pv_reset(PGXPValue* pv, uint32_t value)
{
    pv->x16 = 0;
    pv->y16 = 0;
    pv->z = 0;
    pv->flags = 0;
    pv->value = value;
    pv->gen = s_gen;
}
inline void pv_kill(PGXPValue* pv) { pv->gen = 0; }
inline void pv_copy(PGXPValue* dst, const PGXPValue* src) { *dst = *src; }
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
// Zeroes the load-delay window.
void load_window_clear();

}  // namespace pgxp
