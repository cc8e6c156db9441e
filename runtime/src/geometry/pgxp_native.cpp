// Word shadows and native operations. Translated code that loads, stores
// and adds natively never passes the interpreter's hooks, so it hands the
// shadows across itself: a captured word shadow is a value stamped with its
// canonical address and generation, and every publish or import checks
// that stamp, so a shadow from before an invalidation can never come back.
// Every entry point refuses bad input with 0 and changes nothing then.
#include "pgxp_native.h"

#include <cmath>

#include "cpu_state.h"
#include "machine/psx_mod_arena.h"
#include "pgxp_internal.h"
#include "psx_memory.h"

using namespace pgxp;

namespace {

// Wraps the exported address check as a bool. On failure out is left untouched, so callers must
// not read it then.
inline bool canonical_of(uint32_t address, uint32_t* out)
{
    uint32_t c;
    if (!pgxp_packet_shadow_address(address, &c))
        return false;
    if (out)
        *out = c;
    return true;
}

// Holds for an address that already is its own canonical form. 0x80000010 folds to 0x10 and so
// fails, while 0x10 passes if the RAM mask keeps that bit.
inline bool self_canonical(uint32_t address)
{
    uint32_t c;
    return canonical_of(address, &c) && c == address;
}

// The shadow a word shadow stands for: dead when it only holds a value, as
// the restore wants it.
PGXPValue value_from_word_shadow(const PGXPWordShadow& in)
{
    PGXPValue v{};
    // The zeroed record has generation 0, the same mark pv_kill leaves, so a value-only word comes
    // back as a dead shadow.
    if (!in.valid)
        return v;
    v.value = in.value;
    v.x16 = in.x16;
    v.y16 = in.y16;
    v.z = in.z;
    v.flags = in.flags;
    v.projection = in.projection;
    v.gen = s_gen;
    return v;
}

// The same for publishing: a value-only word is an exact, live record.
PGXPValue published_value(const PGXPWordShadow& in)
{
    if (in.valid)
        return value_from_word_shadow(in);
    // The record gets the current generation but no half flags: pv_alive holds for it and pv_live
    // does not.
    PGXPValue v{};
    pv_reset(&v, in.value);
    return v;
}

// The stamp check shared by the publishes and imports: a word captured in an earlier generation is
// refused, and while tracking is disabled only value-only words pass. The address has to be
// canonical but is not compared with the place the word is going to.
bool native_word_valid(const PGXPNativeWord* w)
{
    return w && w->word.valid <= 1 && w->word.source_generation == s_gen && self_canonical(w->word.address) &&
           (s_enabled || w->word.valid == 0);
}

// Fills the stamp in every case, so a word without precision is still a valid value-only word. The
// precise fields are taken only from a live shadow whose value equals expected; a null pv counts
// as not live.
void capture(uint32_t canonical, uint32_t expected, const PGXPValue* pv, PGXPWordShadow* out)
{
    *out = PGXPWordShadow{};
    out->address = canonical;
    out->value = expected;
    out->source_generation = s_gen;
    if (s_enabled && pv_live(pv) && pv->value == expected) {
        out->valid = 1;
        out->x16 = pv->x16;
        out->y16 = pv->y16;
        out->z = pv->z;
        out->flags = pv->flags;
        out->projection = pv->projection;
    }
}

// Puts a captured shadow back while a checkpoint is open. The word must carry the generation the
// checkpoint began in, not the current one, and is then stamped with the current one as it is
// written. relocated lifts just the rule that the word goes back to the address it came from.
int restore_word_shadow(uint32_t addr, uint32_t expected, const PGXPWordShadow* in, bool relocated)
{
    uint32_t canonical;
    if (!ck_exact_open() || !in || !canonical_of(addr, &canonical) || !self_canonical(in->address) ||
        (!relocated && in->address != canonical) || in->value != expected || in->valid > 1 ||
        in->source_generation != ck_begin_generation() || !(s_enabled || in->valid == 0))
        return 0;
    PGXPValue* pv = pgxp_ptr(canonical);
    // With no slot to write, a value-only word loses nothing and counts as restored; a precise one
    // would be lost, so it fails.
    if (!pv)
        return in->valid == 0 ? 1 : 0;
    // The old shadow is journalled before it is overwritten, and exactness is asked again
    // afterwards, so the slot changes only if the checkpoint can still be rolled back.
    ck_note(pv);
    if (!ck_exact_open())
        return 0;
    *pv = value_from_word_shadow(*in);
    // PGXPWordShadow carries no source token, so the slot's old one must not stay with the
    // restored value.
    source_set(pv, 0);
    return 1;
}

void import_into(PGXPValue* dst, PGXPScalar* sc, const PGXPNativeWord* w)
{
    // The destination may be a general register, and its number is not known here, so all the
    // kinds are forgotten.
    gpr_kind_forget();
    *dst = published_value(w->word);
    source_set(dst, w->source);
    // A native word brings no scalar; the register's old one belonged to the value just replaced.
    sc_kill(sc);
}

// Leaves the register with its integer value alone: no precise halves, no source token and no
// scalar. Callers that want halves marked set the flags afterwards, since the reset clears them.
void reset_exact_gpr(uint32_t r, uint32_t value)
{
    gpr_kind_drop(r);
    pv_reset(&s_gpr[r], value);
    sc_kill(&s_gpr_s[r]);
}

}  // namespace

extern "C" {

int pgxp_packet_shadow_address(uint32_t address, uint32_t* canonical)
{
    // Accepts word-aligned addresses up to 0xBFFFFFFF; the segment bits are then masked off, so
    // 0x80000010 and 0xA0000010 both give 0x10.
    if ((address & 3) || address > 0xBFFFFFFFu)
        return 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    uint32_t c;
    // The RAM mask also folds the mirrors inside the 8 MB window, so one word of RAM has one
    // canonical address.
    if (phys < 0x00800000u)
        c = phys & 0x7FFFFFu & g_psx_ram_mask;
    else if (phys >= 0x1F800000u && phys < 0x1F800400u)
        c = phys;
    else if (psx_mod_gpu_dma_memory_contains(phys, 4))
        c = phys;
    else
        return 0;
    if (canonical)
        *canonical = c;
    return 1;
}

// Returns 1 even where nothing precise is known; out->valid tells the two cases apart. It reads
// the shadow without validating or journalling it.
int pgxp_capture_word_shadow(uint32_t addr, uint32_t expected, PGXPWordShadow* out)
{
    uint32_t canonical;
    if (!out || !canonical_of(addr, &canonical))
        return 0;
    capture(canonical, expected, pgxp_ptr(canonical), out);
    return 1;
}

int pgxp_restore_word_shadow(uint32_t addr, uint32_t expected, const PGXPWordShadow* in)
{
    return restore_word_shadow(addr, expected, in, false);
}

int pgxp_restore_relocated_word_shadow(uint32_t destination, uint32_t expected, const PGXPWordShadow* in)
{
    return restore_word_shadow(destination, expected, in, true);
}

int pgxp_native_capture_words(const uint32_t* addresses, const uint32_t* values, PGXPNativeWord* out, uint32_t count)
{
    if (!addresses || !values || !out || count < 1 || count > 4)
        return 0;
    // Every address is checked before a shadow is touched, so one bad address fails the whole call
    // without changes.
    uint32_t canonical[4];
    for (uint32_t i = 0; i < count; ++i)
        if (!canonical_of(addresses[i], &canonical[i]))
            return 0;
    PGXPNativeWord got[4];
    for (uint32_t i = 0; i < count; ++i) {
        // pv_validate is handed the shadow as writable, so the slot is fetched through pgxp_ptr_w,
        // which journals it for an open checkpoint. While inactive the shadow is just read.
        PGXPValue* pv = g_pgxp_active ? pgxp_ptr_w(canonical[i]) : pgxp_ptr(canonical[i]);
        if (g_pgxp_active)
            pv_validate(pv, values[i]);
        capture(canonical[i], values[i], pv, &got[i].word);
        // The token goes along only with a live shadow that matches the value; otherwise it would
        // name the source of a different word.
        got[i].source = pv_live(pv) && pv->value == values[i] ? source_get(pv) : 0;
    }
    for (uint32_t i = 0; i < count; ++i)
        out[i] = got[i];
    if (g_pgxp_active)
        s_hook_stats.native_words_captured += count;
    return 1;
}

// Builds the shadow a register would have after a halfword load: the loaded half lands in the low
// half, x, whichever half of memory it came from, and the high half, y, is the extension.
int pgxp_native_capture_half(uint32_t address, uint16_t value, int sign_extend, PGXPNativeWord* out)
{
    uint32_t canonical;
    if (!out || (address & 1) || !canonical_of(address & ~3u, &canonical))
        return 0;
    // 0xFFF0 becomes 0xFFFFFFF0 when sign-extended and 0x0000FFF0 otherwise.
    const uint32_t ext = sign_extend ? (uint32_t)(int32_t)(int16_t)value : value;
    PGXPNativeWord w{};
    w.word.address = canonical;
    w.word.value = ext;
    w.word.source_generation = s_gen;
    w.word.valid = s_enabled ? 1 : 0;
    w.word.flags = PGXP_F_VY;
    // The extension is a known integer, so y is marked precise at once: 0xFFFF0000 is -1 in 16.16,
    // and a zero extension gives 0.
    w.word.y16 = (int32_t)(ext & 0xFFFF0000u);
    const int h = (address >> 1) & 1;
    const uint16_t flag = h ? PGXP_F_VY : PGXP_F_VX, dflag = h ? PGXP_F_DY : PGXP_F_DX;
    const PGXPValue* pv = pgxp_ptr(canonical);
    // The half is taken as precise only if its own flag is set, the shadow is not unclamped and
    // the shadow's half equals the loaded value. Otherwise x stays unmarked.
    if (pv_live(pv) && !(pv->flags & PGXP_F_UNCLAMPED) && (pv->flags & flag) &&
        ((h ? pv->value >> 16 : pv->value) & 0xFFFFu) == value) {
        w.word.x16 = h ? pv->y16 : pv->x16;
        w.word.flags |= (uint16_t)(PGXP_F_VX | ((pv->flags & dflag) ? PGXP_F_DX : 0));
    }
    *out = w;
    if (g_pgxp_active)
        ++s_hook_stats.native_words_captured;
    return 1;
}

// Publishes one to four words, all or none as far as validation goes. Destinations may differ from
// the addresses the words were captured at. While inactive, valid input still returns 1 but
// nothing is written.
int pgxp_native_publish_words(const uint32_t* destinations, const PGXPNativeWord* words, uint32_t count)
{
    if (!destinations || !words || count < 1 || count > 4)
        return 0;
    uint32_t canonical[4];
    for (uint32_t i = 0; i < count; ++i)
        if (!canonical_of(destinations[i], &canonical[i]) || !native_word_valid(&words[i]))
            return 0;
    if (!g_pgxp_active)
        return 1;
    for (uint32_t i = 0; i < count; ++i) {
        PGXPValue* pv = pgxp_ptr_w(canonical[i]);
        // A destination without a shadow slot is skipped and does not fail the call.
        if (!pv)
            continue;
        const PGXPValue src = published_value(words[i].word);
        *pv = src;
        source_set(pv, words[i].source);
        note_store(0xFF, 0xFF, &src, destinations[i], words[i].word.value, pv);
    }
    s_hook_stats.native_words_published += count;
    return 1;
}

int pgxp_native_publish_half(uint32_t address, const PGXPNativeWord* word, double scalar, int tracked_scalar)
{
    uint32_t canonical;
    // The scalar must be finite only when it is tracked; otherwise its value is ignored.
    if ((address & 1) || !canonical_of(address & ~3u, &canonical) || !native_word_valid(word) ||
        (tracked_scalar && !std::isfinite(scalar)))
        return 0;
    if (!g_pgxp_active)
        return 1;
    PGXPValue* pv = pgxp_ptr_w(canonical);
    if (pv) {
        const PGXPValue src = published_value(word->word);
        // Puts the halfword bit back on the canonical word address: 0x80000012 has canonical word
        // 0x10 and gives 0x12, which selects the high half.
        const uint32_t at = canonical | (address & 2);
        publish_half_shadow(pv, at, src.value, &src, tracked_scalar ? &scalar : nullptr);
        note_store(0x29, 0xFF, &src, address, src.value & 0xFFFFu, pv);
    }
    ++s_hook_stats.native_words_published;
    return 1;
}

int pgxp_native_import_gpr(uint32_t reg, const PGXPNativeWord* word)
{
    if (reg < 1 || reg > 31 || !native_word_valid(word))
        return 0;
    if (!g_pgxp_active)
        return 1;
    import_into(&s_gpr[reg], &s_gpr_s[reg], word);
    // The imported shadow may hold precise halves, so the register leaves the plain mask.
    psx_pgxp_plain_mask &= ~(1u << reg);
    ++s_hook_stats.native_gpr_imports;
    return 1;
}

int pgxp_native_import_sxy(uint32_t reg, const PGXPNativeWord* word)
{
    if (reg < 12 || reg > 14 || !native_word_valid(word))
        return 0;
    if (!g_pgxp_active)
        return 1;
    import_into(&s_gte[reg], &s_gte_s[reg], word);
    // Shadow 15 follows 14 as its mirror, so an import into 14 must reach it too.
    s_gte[15] = s_gte[14];
    ++s_hook_stats.native_sxy_imports;
    return 1;
}

int pgxp_native_import_control(uint32_t reg, const PGXPNativeWord* word)
{
    if (reg > 31 || !native_word_valid(word))
        return 0;
    if (g_pgxp_active)
        import_into(&s_gtc[reg], &s_gtc_s[reg], word);
    return 1;
}

int pgxp_native_import_data(uint32_t reg, const PGXPNativeWord* word)
{
    // Registers 12 to 15 are refused here; 12 to 14 go through pgxp_native_import_sxy, which also
    // keeps 15 in step.
    if (reg > 31 || (reg >= 12 && reg <= 15) || !native_word_valid(word))
        return 0;
    if (g_pgxp_active)
        import_into(&s_gte[reg], &s_gte_s[reg], word);
    return 1;
}

// Drops the precision of registers native code has overwritten. The new integers are read from
// cpu, so it must be called after they are stored there. Bit 0 of gpr_mask has no shadow reset,
// and bits 12 to 15 of gte_mask are ignored.
void pgxp_native_clobber(CPUState* cpu, uint32_t gpr_mask, uint32_t gte_mask)
{
    if (!cpu || !g_pgxp_active)
        return;
    psx_pgxp_plain_mask &= ~gpr_mask;
    for (uint32_t r = 1; r < 32; ++r)
        if (gpr_mask & (1u << r))
            reset_exact_gpr(r, cpu->gpr[r]);
    for (uint32_t r = 0; r < 32; ++r)
        if ((gte_mask & (1u << r)) && (r < 12 || r > 15)) {
            pv_reset(&s_gte[r], cpu->gte_data[r]);
            sc_kill(&s_gte_s[r]);
        }
    ++s_hook_stats.native_clobbers;
}

// Unlike the clobber, this marks both halves precise at their own integers. For 0x00050003, x16
// becomes 0x00030000 (3.0) and y16 0x00050000 (5.0).
void pgxp_native_exact_gpr(CPUState* cpu, uint32_t gpr_mask)
{
    if (!cpu || !g_pgxp_active)
        return;
    psx_pgxp_plain_mask &= ~gpr_mask;
    for (uint32_t r = 1; r < 32; ++r)
        if (gpr_mask & (1u << r)) {
            const uint32_t v = cpu->gpr[r];
            reset_exact_gpr(r, v);
            s_gpr[r].x16 = (int32_t)(v << 16);
            s_gpr[r].y16 = (int32_t)(v & 0xFFFF0000u);
            s_gpr[r].flags = PGXP_F_VXY;
        }
    ++s_hook_stats.native_clobbers;
}

int pgxp_native_scalar_gpr(CPUState* cpu, uint32_t reg, double precise, int tracked)
{
    if (!cpu || reg == 0 || reg > 33 || (tracked && !std::isfinite(precise)))
        return 0;
    if (!g_pgxp_active)
        return 1;
    // The mask has no bits for HI (32) and LO (33), and a shift by 32 or more would be undefined.
    if (reg < 32)
        psx_pgxp_plain_mask &= ~(1u << reg);
    const uint32_t v = reg < 32 ? cpu->gpr[reg] : reg == 32 ? cpu->hi : cpu->lo;
    gpr_kind_drop(reg);
    pv_reset(&s_gpr[reg], v);
    // Scalars are kept in CPU mode only; in other modes the old one is killed so that it cannot
    // outlive its value.
    if (tracked && s_cpu_mode)
        sc_set(&s_gpr_s[reg], precise, v);
    else
        sc_kill(&s_gpr_s[reg]);
    ++s_hook_stats.native_clobbers;
    return 1;
}

// Hands out the register's scalar only if it is of this generation and was recorded for exactly
// the expected integer; otherwise out is unchanged.
int pgxp_native_gpr_scalar(uint32_t reg, uint32_t expected, double* out)
{
    if (!out || reg < 1 || reg > 33 || !g_pgxp_active || !s_cpu_mode || !sc_valid(&s_gpr_s[reg], expected))
        return 0;
    *out = s_gpr_s[reg].v;
    return 1;
}

int pgxp_native_gte_scalar(uint32_t reg, uint32_t expected, double* out)
{
    if (!out || reg > 31 || !g_pgxp_active || !s_cpu_mode || !sc_valid(&s_gte_s[reg], expected))
        return 0;
    *out = s_gte_s[reg].v;
    return 1;
}

int pgxp_native_scalar_data(uint32_t reg, uint32_t value, double precise, int tracked)
{
    if (reg > 31 || (reg >= 12 && reg <= 15) || (tracked && !std::isfinite(precise)))
        return 0;
    if (!g_pgxp_active)
        return 1;
    // The value comes from the caller, not from a CPUState, and the shadow's halves are dropped
    // even when a scalar is set.
    pv_reset(&s_gte[reg], value);
    if (tracked && s_cpu_mode)
        sc_set(&s_gte_s[reg], precise, value);
    else
        sc_kill(&s_gte_s[reg]);
    return 1;
}

// Returns 1 when the shadow adds nothing to the integer word, which includes no slot, a dead
// shadow and tracking being inactive. A refused address gives 0, the same answer as a word with
// extra precision.
int pgxp_native_word_exact(uint32_t address, uint32_t expected)
{
    uint32_t canonical;
    if (!canonical_of(address, &canonical))
        return 0;
    if (!g_pgxp_active)
        return 1;
    const PGXPValue* pv = pgxp_ptr(canonical);
    if (!pv_live(pv))
        return 1;
    // A projection or an unclamped value is more than the integer can say, but it counts only
    // while the whole word still matches.
    if ((pv->flags & (PGXP_F_PROJECTION | PGXP_F_UNCLAMPED)) && pv->value == expected)
        return 0;
    for (int h = 0; h < 2; ++h) {
        const uint16_t flag = h ? PGXP_F_VY : PGXP_F_VX;
        const uint32_t have = (h ? pv->value >> 16 : pv->value) & 0xFFFFu;
        const uint32_t want = (h ? expected >> 16 : expected) & 0xFFFFu;
        const int32_t p = h ? pv->y16 : pv->x16;
        // A half that no longer matches the word is ignored. For 0xFFFE (-2) the exact value is
        // -131072; a precise half of -130000 would return 0.
        if ((pv->flags & flag) && have == want && (int64_t)p != (int64_t)(int16_t)want * 65536)
            return 0;
    }
    return 1;
}

void psx_pgxp_region_materialize(CPUState* cpu, uint32_t mask, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    if (!cpu || !g_pgxp_active)
        return;
    // Each mode has its own pair of half masks: x0 and y0 outside CPU mode, x1 and y1 in it.
    const uint32_t xm = s_cpu_mode ? x1 : x0, ym = s_cpu_mode ? y1 : y0;
    for (uint32_t r = 1; r < 32; ++r) {
        if (!(mask & (1u << r)))
            continue;
        const uint32_t v = cpu->gpr[r];
        reset_exact_gpr(r, v);
        // The reset above cleared both flags, so each half is marked on its own; a register in
        // neither mask keeps its bare integer.
        if (xm & (1u << r)) {
            s_gpr[r].x16 = (int32_t)(v << 16);
            s_gpr[r].flags |= PGXP_F_VX;
        }
        if (ym & (1u << r)) {
            s_gpr[r].y16 = (int32_t)(v & 0xFFFF0000u);
            s_gpr[r].flags |= PGXP_F_VY;
        }
    }
}

// Applies a group of register-plus-constant definitions to the shadows after the native code has
// run: cpu must already hold the results.
void psx_pgxp_region_add_immediates(CPUState* cpu, const PSXPGXPRegionAdd* definitions, uint32_t count)
{
    if (!cpu || !g_pgxp_active || !definitions || count >= 32)
        return;
    // All definitions are checked before the first shadow changes, so a bad one leaves the whole
    // group unapplied.
    for (uint32_t i = 0; i < count; ++i) {
        const PSXPGXPRegionAdd& d = definitions[i];
        if (d.destination < 1 || d.destination > 31 || d.source < 1 || d.source > 31 || d.addend == 0)
            return;
    }
    gpr_kind_forget();
    // Every source as it was before any of the additions.
    struct Before {
        PGXPValue shadow;
        PGXPScalar scalar;
        uint32_t result, value;
    } before[32];
    for (uint32_t i = 0; i < count; ++i) {
        const PSXPGXPRegionAdd& d = definitions[i];
        before[i].shadow = s_gpr[d.source];
        before[i].scalar = s_gpr_s[d.source];
        before[i].result = cpu->gpr[d.destination];
        // The source register may itself have been overwritten, so its old value is worked back
        // from the result: 0x1004 with addend 4 gives 0x1000. Unsigned arithmetic lets this wrap.
        before[i].value = before[i].result - (uint32_t)(int32_t)d.addend;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const PSXPGXPRegionAdd& d = definitions[i];
        const Before& b = before[i];
        double precise = 0;
        // The scalar survives only if the 32-bit addition did not overflow: 0x7FFFFFFF + 1 is
        // 2147483648 in 64 bits but -2147483648 in the register, so it is dropped.
        const bool tracked = s_cpu_mode && cpu_reg_scalar(b.shadow, b.scalar, b.value, &precise) &&
                             (int64_t)(int32_t)b.value + d.addend == (int64_t)(int32_t)b.result;
        cpu_add_immediate_halves(&s_gpr[d.destination], b.shadow, b.result, b.value, d.addend);
        if (tracked)
            sc_set(&s_gpr_s[d.destination], precise + d.addend, b.result);
        else
            sc_kill(&s_gpr_s[d.destination]);
    }
}

}  // extern "C"
