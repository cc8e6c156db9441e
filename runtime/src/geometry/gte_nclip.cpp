// NCLIP and its notes. The command computes the console's MAC0 and may
// correct it in place (PGXP culling, the VR render pass); it then records a
// precise evaluation from PGXP's sub-pixel vertices and a projective one
// from the camera-space projections, for the branches that ask later.
#include "gte_nclip.h"

#include <cmath>
#include <cstring>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "gte.h"
#include "pgxp.h"
#include "gte_projection_ext.h"
#include "ws_scene.h"

namespace Tarnwheel::GTE {
namespace {

// One NCLIP: the MAC0 it gave and the better signs known for it. The
// previous note has no zero-safe flag.
struct NclipNote {
    // MAC0 after the culling correction but before the render pass one. Queries compare it with
    // the caller's MAC0 to make sure the branch tests this NCLIP; a value changed by the render
    // pass no longer matches.
    int32_t native;
    bool precise_valid;
    int8_t precise_sign;
    // At least one vertex was clamped to the screen limit while its precise position lies beyond
    // it, and all other checks held.
    bool saturated;
    bool projective_valid;
    int8_t projective_sign;
    // Written only when an evaluation succeeds, so it may be older than native.
    uint32_t generation;
};

NclipNote s_nclip_last, s_nclip_previous;
bool s_nclip_last_zero_safe;

int s_nclip_exact_enabled = 1;
uint64_t s_nclip_precise_hits, s_nclip_fallbacks, s_nclip_disagreements;

// Must stay a power of two for the probe mask, and 256 for the shift in nclip_find.
constexpr int kTableSize = 256;
GteNclipFuncStat s_nclip_func[kTableSize];
GteNclipSiteStat s_nclip_site[kTableSize];
uint32_t s_nclip_func_dropped, s_nclip_site_dropped;

int (*s_shadow_diff_active)(void);
int (*s_projective_clipping)(void);
void (*s_counter_add)(const char*, uint64_t);

inline int8_t sign_of(int64_t v) { return (int8_t)((v > 0) - (v < 0)); }
inline int8_t sign_of(double v) { return (int8_t)((v > 0.0) - (v < 0.0)); }
inline int32_t lo16(uint32_t w) { return (int16_t)(uint16_t)w; }
inline int32_t hi16(uint32_t w) { return (int16_t)(uint16_t)(w >> 16); }

bool shadow_diff_active() { return s_shadow_diff_active && s_shadow_diff_active(); }
bool projective_clipping() { return s_projective_clipping && s_projective_clipping(); }
uint32_t frame_now() { return (uint32_t)s_frame_count; }

void count(const char* name)
{
    if (s_counter_add)
        s_counter_add(name, 1);
}

// Open addressing from a multiplicative hash; a full table counts the
// overflow and answers nothing.
template <class Stat, uint32_t Stat::*Key>
Stat* nclip_find(Stat* table, uint32_t key, uint32_t* dropped)
{
    // The top 8 bits of the product pick the first slot; key 1 gives 0x9E, slot 158.
    uint32_t slot = (key * 0x9E3779B1u) >> 24;
    for (int probe = 0; probe < kTableSize; ++probe, slot = (slot + 1) & (kTableSize - 1)) {
        Stat& e = table[slot];
        if (e.*Key == key)
            return &e;
        // Key 0 marks a free slot, so callers need a non-zero key. Entries are never removed
        // singly, which is why a free slot ends the search.
        if (e.*Key == 0) {
            e = Stat{};
            e.*Key = key;
            return &e;
        }
    }
    ++*dropped;
    return nullptr;
}

GteNclipSiteStat* site_entry(uint32_t pc)
{
    return nclip_find<GteNclipSiteStat, &GteNclipSiteStat::pc>(s_nclip_site, pc, &s_nclip_site_dropped);
}

// The guest routine an NCLIP belongs to: the function the dispatcher last
// entered (1 when none is known, so that the key is never the free mark).
uint32_t routine_key() { return g_debug_current_func_addr ? g_debug_current_func_addr : 1u; }

inline bool projection_finite(const PGXPProjection& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.near_z);
}

// The determinant of the three camera-space vertices. With all depths positive its sign is that of
// the projected area: (0,0,1), (1,0,1), (0,1,1) give 1, as NCLIP does for the same x and y. It
// needs no division by z, so it still works when a vertex lies at or behind the eye.
double triple_product(const PGXPProjection* p)
{
    const double x0 = p[0].x, y0 = p[0].y, z0 = p[0].z;
    const double x1 = p[1].x, y1 = p[1].y, z1 = p[1].z;
    const double x2 = p[2].x, y2 = p[2].y, z2 = p[2].z;
    return x0 * (y1 * z2 - y2 * z1) - y0 * (x1 * z2 - x2 * z1) + z0 * (x1 * y2 - x2 * y1);
}

bool load_projections(const uint32_t* sxy, PGXPProjection* p)
{
    for (uint32_t i = 0; i < 3; ++i)
        if (!pgxp_get_gte_projection(i, sxy[i], &p[i]))
            return false;
    return true;
}

// The sub-pixel evaluation (when precise NCLIP is on and every vertex has a
// checked precise position).
void evaluate_precise(const GTEState* g, const uint32_t* sxy, int32_t mac0)
{
    int32_t px[3], py[3];
    for (uint32_t i = 0; i < 3; ++i) {
        // One vertex without a precise position ends the evaluation. The caller has already
        // cleared precise_valid, so the note then simply stays invalid.
        if (!pgxp_get_gte_sxy_checked(i, sxy[i], 1, &px[i], &py[i])) {
            ++s_nclip_fallbacks;
            return;
        }
    }
    ++s_nclip_precise_hits;
    // Twice the signed area. The inputs are 16.16, so the product carries 32 fraction bits and
    // needs 64 bits.
    const int64_t cross =
        (int64_t)(px[1] - px[0]) * (py[2] - py[0]) - (int64_t)(py[1] - py[0]) * (px[2] - px[0]);
    s_nclip_last.precise_valid = true;
    s_nclip_last.precise_sign = sign_of(cross);
    s_nclip_last.generation = gte_precision_generation();
    const int32_t hs = gte_h_scaled(g);
    bool checked = true, saturated = false, safe = true, on_limit = false;
    for (int i = 0; i < 3; ++i) {
        const int32_t sx = lo16(sxy[i]), sy = hi16(sxy[i]);
        // The depth queue has four entries and the screen queue three, so SXY[i] belongs to SZ[i +
        // 1].
        const int32_t sz = g->SZ[i + 1];
        // The coordinate bounds are 4096 pixels either way. The depth test here is looser than the
        // one for the zero-safe flag: with hs 301 and sz 150, 150 >= 150 passes, but 2 * 150 > 301
        // does not.
        checked = checked && px[i] > -0x10000000 && px[i] < 0x0FFFFFFF && py[i] > -0x10000000 &&
                  py[i] < 0x0FFFFFFF && sz >= hs / 2 && sz != 0;
        safe = safe && sx >= -1023 && sx <= 1022 && sy >= -1023 && sy <= 1022 && 2 * sz > hs;
        const int32_t axes[2][2] = {{sx, px[i] >> 16}, {sy, py[i] >> 16}};
        for (const auto& a : axes) {
            on_limit = on_limit || a[0] == 1023 || a[0] == -1024;
            // A coordinate on the limit may differ from its precise one only if that lies further
            // out, such as 1023 against 1500. Anywhere else the whole pixels must agree: 100.75
            // shifts down to 100 and needs a screen value of 100. A mismatch means the precise
            // vertex is not the one on screen.
            if ((a[0] == 1023 && a[1] > 1023) || (a[0] == -1024 && a[1] < -1024))
                saturated = true;
            else
                checked = checked && a[1] == a[0];
        }
    }
    s_nclip_last.saturated = checked && saturated;
    // Holds only for an area of exactly 0 whose vertices all match their precise positions and lie
    // strictly inside the screen limits. gte_nclip_zero_positive relies on it to tell a thin
    // triangle from a bad match.
    s_nclip_last_zero_safe = mac0 == 0 && checked && !saturated && safe;
    // A native 0 against a non-zero precise area counts as a disagreement; a precise area of 0
    // never does.
    const bool disagree = (cross > 0 && mac0 <= 0) || (cross < 0 && mac0 >= 0);
    if (disagree)
        ++s_nclip_disagreements;
    if (GteNclipFuncStat* e = nclip_find<GteNclipFuncStat, &GteNclipFuncStat::func>(s_nclip_func, routine_key(),
                                                                                     &s_nclip_func_dropped)) {
        ++e->nclips;
        e->disagree += disagree;
        // Counts triangles with a coordinate on the limit, clamped or not, which is wider than the
        // note's saturated flag.
        e->saturated += on_limit;
        e->last_frame = frame_now();
    }
}

// The VR render pass draws the render view's own projection: the sign of
// the camera-space triangle decides, not the flat one.
int32_t render_pass_correct(const uint32_t* sxy, int32_t mac0)
{
    count("vr.nclip.render.total");
    PGXPProjection p[3];
    if (load_projections(sxy, p)) {
        count("vr.nclip.render.precise");
        const int8_t s = sign_of(triple_product(p));
        // A determinant of 0 or NaN has sign 0 and leaves MAC0 alone. Otherwise only the sign is
        // replaced in effect: 500 against a negative determinant becomes -1, so the magnitude is
        // no longer an area.
        if (s != 0 && s != sign_of((int64_t)mac0)) {
            mac0 = s;
            count("vr.nclip.render.corrected");
        }
    } else {
        count("vr.nclip.render.miss");
    }
    count(mac0 > 0 ? "vr.nclip.render.positive" : mac0 < 0 ? "vr.nclip.render.negative" : "vr.nclip.render.zero");
    return mac0;
}

// The projective evaluation: only for a triangle that crosses a near plane
// or touches the screen limit, with at least one vertex in front.
void evaluate_projective(const uint32_t* sxy)
{
    PGXPProjection p[3];
    bool valid = true, crosses = false, front = false, clamped = false;
    for (uint32_t i = 0; i < 3; ++i) {
        // Returning early is enough to reject the triangle, because gte_nclip cleared
        // projective_valid before the call.
        if (!pgxp_get_gte_projection(i, sxy[i], &p[i]))
            return;
        valid = valid && projection_finite(p[i]) && p[i].near_z > 0.0f;
        crosses = crosses || p[i].near_z > p[i].z;
        front = front || p[i].z >= p[i].near_z;
        const int32_t sx = lo16(sxy[i]), sy = hi16(sxy[i]);
        clamped = clamped || sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023;
    }
    // With no vertex in front there is nothing to record here;
    // psx_mod_extend_nclip_for_quad_vertex handles a quad whose fourth vertex is in front.
    if (!valid || !(crosses || clamped) || !front)
        return;
    const double det = triple_product(p);
    if (!std::isfinite(det))
        return;
    s_nclip_last.projective_sign = sign_of(det);
    s_nclip_last.projective_valid = true;
    s_nclip_last.generation = gte_precision_generation();
}

// The projective sign wins over the precise one, which counts only for a saturated triangle. The
// answer is refused if MAC0 differs from the note, the precision generation has moved on, or a
// sandbox is open. The sign may be 0 even on success, and sign may be null.
bool native_wide_sign(const NclipNote& n, int32_t native_mac0, int* sign)
{
    if (!(n.projective_valid || (n.precise_valid && n.saturated)) || native_mac0 != n.native ||
        n.generation != gte_precision_generation() || !gte_precision_outside_sandbox())
        return false;
    if (sign)
        *sign = n.projective_valid ? n.projective_sign : n.precise_sign;
    return true;
}

}  // namespace

void gte_nclip_zero_safe_clear() { s_nclip_last_zero_safe = false; }

void gte_nclip(GTEState* g, uint32_t)
{
    // The helpers only set bits, so each command starts from a clear FLAG; set_error_flag comes
    // last to sum them up.
    g->FLAG = 0;
    const uint32_t sxy[3] = {(uint32_t)g->SXY[0], (uint32_t)g->SXY[1], (uint32_t)g->SXY[2]};
    const int64_t sx0 = lo16(sxy[0]), sy0 = hi16(sxy[0]);
    const int64_t sx1 = lo16(sxy[1]), sy1 = hi16(sxy[1]);
    const int64_t sx2 = lo16(sxy[2]), sy2 = hi16(sxy[2]);
    // Twice the signed area: (0,0), (10,0), (0,10) give 10 * (10 - 0) = 100. Full 16-bit
    // coordinates can exceed 32 bits, so the overflow check needs the 64-bit sum before it is cut
    // down. FLAG therefore reflects the integer vertices even if MAC0 is corrected below.
    const int64_t m = sx0 * (sy1 - sy2) + sx1 * (sy2 - sy0) + sx2 * (sy0 - sy1);
    g->check_mac0_overflow(m);
    s_nclip_last_zero_safe = false;
    int32_t mac0 = (int32_t)m;
    const bool outside = gte_precision_outside_sandbox();
    // The sub-pixel vertices may face the other way than the integer ones;
    // with culling on, their area (rounded, never 0) replaces the console's.
    if (gte_geometry_correction_enabled() && outside && !shadow_diff_active()) {
        int64_t cross = 0;
        if (pgxp_gte_nclip_precise(sxy, &cross)) {
            const int cs = sign_of(cross), ms = sign_of((int64_t)mac0);
            // An integer area of 0 also differs from a non-zero precise sign, so triangles that
            // collapsed in rounding are corrected too.
            if (cs != 0 && cs != ms) {
                const int culling = pgxp_culling();
                if (culling) {
                    // Negating as unsigned keeps the most negative 64-bit value defined.
                    const uint64_t mag = cross < 0 ? 0 - (uint64_t)cross : (uint64_t)cross;
                    // Drops the 32 fraction bits, rounding to nearest: a cross of -1.5 has
                    // magnitude 0x180000000, which becomes 2, so MAC0 is -2. The upper clamp keeps
                    // the result within int32_t.
                    uint64_t area = (mag + 0x80000000u) >> 32;
                    area = area < 1 ? 1 : area > 0x7FFFFFFF ? 0x7FFFFFFF : area;
                    mac0 = cs * (int32_t)area;
                }
                pgxp_note_nclip(1, culling);
            }
        }
    }
    // Saved before the new note overwrites it, so a branch that runs after a second NCLIP can
    // still ask about the first.
    s_nclip_previous = s_nclip_last;
    if (!outside)
        s_nclip_previous.precise_valid = s_nclip_previous.projective_valid = false;
    s_nclip_last.native = mac0;
    // Cleared in a sandbox as well, where no evaluation follows, so a replayed NCLIP leaves no
    // sign behind for later branches.
    s_nclip_last.precise_valid = s_nclip_last.saturated = s_nclip_last.projective_valid = false;
    s_nclip_last_zero_safe = false;
    const bool precise_nclip = gpu_ws_precise_nclip_enabled() != 0;
    if (precise_nclip && outside)
        evaluate_precise(g, sxy, mac0);
    // Runs after the note is taken, so the note and the disagreement counts refer to MAC0 without
    // this correction.
    if (gte_ext_render_projective())
        mac0 = render_pass_correct(sxy, mac0);
    if (precise_nclip && outside && projective_clipping() && pgxp_projection_tracking())
        evaluate_projective(sxy);
    g->MAC0 = mac0;
    g->set_error_flag();
}

// Clears the valid flags of both notes but keeps native and generation, which mean nothing without
// them.
void gte_nclip_precision_invalidate()
{
    s_nclip_last_zero_safe = false;
    s_nclip_last.precise_valid = s_nclip_previous.precise_valid = false;
    s_nclip_last.projective_valid = s_nclip_previous.projective_valid = false;
}

}  // namespace Tarnwheel::GTE

using namespace Tarnwheel::GTE;

// Returns -1, 0 or 1. With a note of native 4 and precise sign -1, passing 4 returns -1 and counts
// a flip; passing 5 returns 1 and counts a fallback. Inside a sandbox the answer is formed the
// same way but not counted.
extern "C" int32_t gte_nclip_exact_sign(int32_t native_mac0, uint32_t pc)
{
    const bool usable = s_nclip_exact_enabled && s_nclip_last.precise_valid && native_mac0 == s_nclip_last.native;
    const int32_t native = sign_of((int64_t)native_mac0);
    const int32_t result = usable ? s_nclip_last.precise_sign : native;
    if (gte_precision_outside_sandbox()) {
        if (GteNclipSiteStat* e = site_entry(pc)) {
            ++e->evals;
            e->fallbacks += !usable;
            e->flips += usable && result != native;
            e->last_frame = frame_now();
        }
    }
    return result;
}

// Answers 1 when the console's area is 0 but the sub-pixel vertices face forward, so that the
// caller can treat the triangle as positive. A usable note with a sign of 0 or less gives 0
// without counting as a fallback.
extern "C" int gte_nclip_zero_positive(int32_t native_mac0, uint32_t pc)
{
    const bool outside = gte_precision_outside_sandbox();
    const bool ok = native_mac0 == 0 && s_nclip_last.native == 0 && s_nclip_exact_enabled &&
                    gpu_ws_precise_nclip_enabled() && s_nclip_last.precise_valid && s_nclip_last_zero_safe &&
                    s_nclip_last.generation == gte_precision_generation() && outside && !shadow_diff_active();
    const int result = ok && s_nclip_last.precise_sign > 0 ? 1 : 0;
    if (outside) {
        if (GteNclipSiteStat* e = site_entry(pc)) {
            ++e->evals;
            e->fallbacks += !ok;
            e->flips += result;
            e->last_frame = frame_now();
        }
    }
    return result;
}

extern "C" int gte_nclip_native_wide_sign(int32_t native_mac0, int* sign)
{
    return native_wide_sign(s_nclip_last, native_mac0, sign) ? 1 : 0;
}

extern "C" int gte_nclip_native_wide_previous_sign(int32_t native_mac0, int* sign)
{
    return native_wide_sign(s_nclip_previous, native_mac0, sign) ? 1 : 0;
}

// True only if all three current vertices have a projection at or beyond a positive near plane.
// Data registers 12 to 14 are SXY0 to SXY2, which each projection is checked against.
extern "C" int psx_mod_projected_triangle_clipping_supported(const CPUState* cpu)
{
    if (!cpu || !projective_clipping() || !pgxp_projection_tracking() || !gte_precision_outside_sandbox())
        return 0;
    for (uint32_t i = 0; i < 3; ++i) {
        PGXPProjection p;
        if (!pgxp_get_gte_projection(i, cpu->gte_data[12 + i], &p) || !projection_finite(p) || !(p.near_z > 0.0f) ||
            !(p.near_z <= p.z))
            return 0;
    }
    return 1;
}

// Covers a quad whose first three vertices all lie nearer than the near plane while the fourth
// reaches it. evaluate_projective rejects such a triangle for having no vertex in front; here its
// sign is added to the last note after all.
extern "C" int psx_mod_extend_nclip_for_quad_vertex(const CPUState* cpu, uint32_t vertex)
{
    if (!cpu || !cpu->read_word || (vertex & 3) != 0)
        return 0;
    const uint32_t phys = vertex & 0x1FFFFFFFu;
    // The mask strips the segment bits. The range is main RAM above the first 64 KiB, ending so
    // that both words of the vertex fit below 0x200000.
    if (phys < 0x10000u || phys > 0x1FFFF8u)
        return 0;
    // Data register 24 is MAC0; it must still hold the result the last note describes, or the sign
    // would be attached to another triangle.
    if (!gpu_ws_precise_nclip_enabled() || !projective_clipping() || !pgxp_projection_tracking() ||
        !gte_precision_outside_sandbox() || s_nclip_last.generation != gte_precision_generation() ||
        (int32_t)cpu->gte_data[24] != s_nclip_last.native)
        return 0;
    PGXPProjection p[3];
    // All three must be in front of their near plane in depth; a single one beyond it is left to
    // the ordinary evaluation.
    for (uint32_t i = 0; i < 3; ++i) {
        if (!pgxp_get_gte_projection(i, cpu->gte_data[12 + i], &p[i]) || !projection_finite(p[i]) ||
            !(p[i].near_z > 0.0f) || !(p[i].z < p[i].near_z))
            return 0;
    }
    const uint32_t xy = cpu->read_word(vertex);
    const int64_t vx = lo16(xy), vy = hi16(xy), vz = lo16(cpu->read_word(vertex + 4));
    // RT31 is the low half of control register 3, RT32 its high half, RT33
    // the low half of register 4; TRZ is register 7.
    const int64_t rt31 = lo16(cpu->gte_ctrl[3]), rt32 = hi16(cpu->gte_ctrl[3]), rt33 = lo16(cpu->gte_ctrl[4]);
    const int64_t trz = (int32_t)cpu->gte_ctrl[7];
    // The camera-space depth of the fourth vertex with 12 fraction bits, as the matrix entries
    // have. TRZ 1000, RT33 4096 and vz 200 give 4915200, which shifts down to 1200.
    const int64_t z4 = trz * 4096 + rt31 * vx + rt32 * vy + rt33 * vz;
    constexpr int64_t kLimit = int64_t{1} << 43;
    // The limit is the 44-bit signed range that check_mac_overflow tests. The near plane of the
    // first vertex stands in for that of the fourth.
    if (z4 < -kLimit || z4 > kLimit - 1 || (double)p[0].near_z > (double)(z4 >> 12))
        return 0;
    const double det = triple_product(p);
    if (!std::isfinite(det) || det == 0.0)
        return 0;
    // The generation was found current above, so the valid flag alone lets
    // gte_nclip_native_wide_sign return this sign.
    s_nclip_last.projective_sign = sign_of(det);
    s_nclip_last.projective_valid = true;
    return 1;
}

// Affects gte_nclip_exact_sign and gte_nclip_zero_positive only; NCLIP goes on recording notes and
// the wide-sign queries ignore it.
extern "C" void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on != 0; }
extern "C" int gte_nclip_exact_enabled(void) { return s_nclip_exact_enabled; }

extern "C" void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements)
{
    if (hits)
        *hits = s_nclip_precise_hits;
    if (fallbacks)
        *fallbacks = s_nclip_fallbacks;
    if (disagreements)
        *disagreements = s_nclip_disagreements;
}

// Copies in slot order, which is hash order and not sorted by count. A null out or a max of 0
// gives 0.
template <class Stat, uint32_t Stat::*Key>
static int copy_used(const Stat* table, Stat* out, int max)
{
    int n = 0;
    for (int i = 0; i < kTableSize && out && n < max; ++i)
        if (table[i].*Key != 0)
            out[n++] = table[i];
    return n;
}

extern "C" int gte_nclip_func_stats(GteNclipFuncStat* out, int max)
{
    return copy_used<GteNclipFuncStat, &GteNclipFuncStat::func>(s_nclip_func, out, max);
}

extern "C" int gte_nclip_site_stats(GteNclipSiteStat* out, int max)
{
    return copy_used<GteNclipSiteStat, &GteNclipSiteStat::pc>(s_nclip_site, out, max);
}

// Leaves the totals reported by gte_nclip_precise_stats running.
extern "C" void gte_nclip_stats_reset(void)
{
    std::memset(s_nclip_func, 0, sizeof s_nclip_func);
    std::memset(s_nclip_site, 0, sizeof s_nclip_site);
    s_nclip_func_dropped = s_nclip_site_dropped = 0;
}

// Counts refused lookups, so one routine or site that found no slot adds to it on every attempt.
extern "C" void gte_nclip_stats_dropped(uint32_t* funcs, uint32_t* sites)
{
    if (funcs)
        *funcs = s_nclip_func_dropped;
    if (sites)
        *sites = s_nclip_site_dropped;
}

// These hooks may be null: without a query the feature counts as off, and without the counter hook
// nothing is counted.
extern "C" void gte_nclip_set_shadow_diff_query(int (*active)(void)) { s_shadow_diff_active = active; }
extern "C" void gte_nclip_set_projective_clipping_query(int (*supported)(void)) { s_projective_clipping = supported; }
extern "C" void gte_nclip_set_counter_hook(void (*add)(const char*, uint64_t)) { s_counter_add = add; }
