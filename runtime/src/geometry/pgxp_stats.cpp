// Precision statistics and diagnostic rings. The rings are fixed arrays
// indexed by a masked sequence number, so recording never allocates once
// the store ring exists (it is made at the first enable: before that no
// store is recorded).
#include "pgxp_stats.h"

#include <cstdlib>
#include <cstring>

#include "pgxp_internal.h"

namespace pgxp {

PGXPStats s_stats;
PGXPHookStats s_hook_stats;

PGXPStoreRecord* s_store_ring;
uint64_t s_store_seq;
// Never null: unnamed, the records read zeros (a store's record then takes no test).
const uint32_t k_no_pc = 0;
const uint64_t k_no_frame = 0;
const uint32_t* s_trace_pc = &k_no_pc;
const uint64_t* s_trace_frame = &k_no_frame;

namespace {

constexpr uint32_t kTriCap = 65536, kMissCap = 8192;

PGXPTriRecord s_tri_ring[kTriCap];
uint64_t s_tri_seq;
PGXPWordMiss s_miss_ring[kMissCap];
uint64_t s_miss_seq;

}  // namespace

bool store_ring_make()
{
    if (!s_store_ring)
        s_store_ring = static_cast<PGXPStoreRecord*>(std::calloc(kStoreCap, sizeof(PGXPStoreRecord)));
    return s_store_ring != nullptr;
}

void note_store(uint8_t op, uint8_t reg, const PGXPValue* src, uint32_t addr, uint32_t value, const PGXPValue* dst)
{
    static const PGXPValue none{};  // generation 0: never live
    note_store_inline(op, reg, src ? *src : none, addr, value, dst ? *dst : none);
}

void note_word_miss(uint32_t addr, uint32_t packed, const PGXPValue* pv, uint8_t reason)
{
    PGXPWordMiss& m = s_miss_ring[s_miss_seq & (kMissCap - 1)];
    m.seq = s_miss_seq++;
    m.addr = addr;
    m.packet = packed;
    m.shadow_value = pv ? pv->value : 0;
    m.shadow_flags = pv ? (uint8_t)pv->flags : 0;
    m.live = pv_alive(pv) ? 1 : 0;
    m.reason = reason;
}

}  // namespace pgxp

using namespace pgxp;

extern "C" {

void pgxp_note_triangle(int precise)
{
    if (precise >= 3)
        ++s_stats.tri_precise;
    else if (precise <= 0)
        ++s_stats.tri_native;
    else
        ++s_stats.tri_mixed;
}

void pgxp_note_triangle_detail(const PGXPTriRecord* rec)
{
    if (!rec)
        return;
    PGXPTriRecord& r = s_tri_ring[s_tri_seq & (kTriCap - 1)];
    r = *rec;
    r.seq = s_tri_seq++;
    r.pass = s_ck_depth ? 1 : 0;
}

void pgxp_note_rect_bypass(int all_precise)
{
    if (all_precise)
        ++s_stats.rect_bypass;
    else
        ++s_stats.rect_partial;
}

void pgxp_note_nclip(int disagree, int corrected)
{
    s_stats.nclip_disagree += disagree ? 1 : 0;
    s_stats.nclip_corrected += corrected ? 1 : 0;
}

void pgxp_get_stats(PGXPStats* out)
{
    if (out)
        *out = s_stats;
}

void pgxp_get_hook_stats(PGXPHookStats* out)
{
    if (out)
        *out = s_hook_stats;
}

const PGXPStats* pgxp_stats(void) { return &s_stats; }

uint64_t pgxp_tri_ring(const PGXPTriRecord** ring, uint32_t* cap)
{
    if (ring)
        *ring = s_tri_ring;
    if (cap)
        *cap = kTriCap;
    return s_tri_seq;
}

uint64_t pgxp_store_ring(const PGXPStoreRecord** ring, uint32_t* cap)
{
    if (ring)
        *ring = s_store_ring;
    if (cap)
        *cap = s_store_ring ? kStoreCap : 0;
    return s_store_ring ? s_store_seq : 0;
}

uint64_t pgxp_word_miss_ring(const PGXPWordMiss** ring, uint32_t* cap)
{
    if (ring)
        *ring = s_miss_ring;
    if (cap)
        *cap = kMissCap;
    return s_miss_seq;
}

void pgxp_set_trace_sources(const uint32_t* store_pc, const uint64_t* frame)
{
    s_trace_pc = store_pc ? store_pc : &k_no_pc;
    s_trace_frame = frame ? frame : &k_no_frame;
}

int pgxp_debug_shadow(int space, uint32_t key, int* live, uint32_t* value, uint32_t* flags, int32_t* x16,
                      int32_t* y16, uint16_t* z)
{
    const PGXPValue* pv = nullptr;
    if (space == 0)
        pv = pgxp_ptr(key);
    else if (space == 1 && key < 34)
        pv = &s_gpr[key];
    else if (space == 2 && key < 32)
        pv = &s_gte[key];
    if (!pv)
        return 0;
    if (live)
        *live = pv_alive(pv) ? 1 : 0;
    if (value)
        *value = pv->value;
    if (flags)
        *flags = pv->flags;
    if (x16)
        *x16 = pv->x16;
    if (y16)
        *y16 = pv->y16;
    if (z)
        *z = pv->z;
    return 1;
}

void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t packed, int32_t x16, int32_t y16, uint16_t z, int valid)
{
    if (index > 3)
        return;
    PGXPValue& v = s_gte[12 + index];
    v.x16 = x16;
    v.y16 = y16;
    v.z = z;
    v.value = packed;
    v.flags = (uint16_t)(PGXP_F_VXY | (z ? PGXP_F_VZ : 0));
    v.gen = valid ? s_gen : 0;
    source_set(&v, 0);
}

void pgxp_test_get_gte_sxy(uint32_t index, uint32_t* packed, int32_t* x16, int32_t* y16, uint16_t* z,
                           uint8_t* valid)
{
    if (index > 3)
        return;
    const PGXPValue& v = s_gte[12 + index];
    if (packed)
        *packed = v.value;
    if (x16)
        *x16 = v.x16;
    if (y16)
        *y16 = v.y16;
    if (z)
        *z = v.z;
    if (valid)
        *valid = pv_live(&v) ? 1 : 0;
}

uint32_t pgxp_test_generation(void) { return s_gen; }
void pgxp_test_set_generation(uint32_t gen)
{
    s_gen = gen;
    gpr_kind_forget();
}
uint32_t pgxp_test_suppress_depth(void) { return suppress_depth(); }
int pgxp_test_active(void) { return g_pgxp_active; }

}  // extern "C"
