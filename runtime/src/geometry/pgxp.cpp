// Precision geometry: shadow storage, the switches, the agreement rules,
// the GTE's hooks and the GPU's vertex queries.
//
// Three guards replace exact bookkeeping. Every shadow carries the 32-bit
// value it describes and is used only while the word still holds it; every
// shadow carries a generation stamp, so invalidating everything is one
// increment (generation 0 never becomes current); and every precise half is
// believed only while it agrees with the integer half it shadows.
//
// The window shadows (RAM, the mod GPU-DMA window, the mod CPU window: about
// 157 MiB) are an anonymous mapping made when PGXP is first armed; its pages
// are only backed once a hook writes them, and the mapping is returned at
// session end. The scratchpad and register shadows are static.
#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cpu_state.h"
#include "pgxp_internal.h"
#include "psx_memory.h"

namespace pgxp {

PGXPValue s_gpr[34];
PGXPValue s_gte[32];
PGXPValue s_gtc[32];
PGXPScalar s_gpr_s[34];
RegKind s_gpr_kind[34];
PGXPScalar s_gte_s[32];
PGXPScalar s_gtc_s[32];
// Starting at 1 makes zeroed shadows, both the static arrays and fresh mapped pages, dead without
// any initialising pass.
uint32_t s_gen = 1;
int s_enabled;
int s_cpu_mode;
int s_preserve_projection;
// One token per shadow, in the order of source_index(). The table exists only while source
// tracking is on, so a null pointer doubles as the "off" test.
uint64_t* s_sources;
uint64_t s_source_revision;

PGXPValue* s_ram;

namespace {

constexpr size_t kWindowBytes = kWindowSlots * sizeof(PGXPValue);

PGXPValue s_scratch[256];
int s_projection_tracking;
float s_tolerance = 0.5f;
int s_position_fallback = 1;
int s_culling;
int s_source_tracking;
// Nesting depth of pgxp_suppress_begin(); hooks are off while it is above 0.
uint32_t s_suppress;
int s_deferred_invalidate;
int s_mod_request, s_mod_request_cpu, s_mod_request_cull;

// Must run after each change to s_enabled, s_source_tracking or s_suppress, because the hooks test
// only the derived flags.
void derive_activity()
{
    g_pgxp_active = (s_enabled || s_source_tracking) && s_suppress == 0;
    psx_pgxp_plain_enabled = g_pgxp_active;
}

// Does nothing when the window is already mapped, so PGXP and source tracking can both ask for it.
bool map_window()
{
    if (s_ram)
        return true;
    void* p = mmap(nullptr, kWindowBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return false;
    s_ram = static_cast<PGXPValue*>(p);
    return true;
}

void unmap_window()
{
    if (s_ram)
        munmap(s_ram, kWindowBytes);
    s_ram = nullptr;
}

inline int16_t lo16(uint32_t v) { return (int16_t)(uint16_t)v; }
inline int16_t hi16(uint32_t v) { return (int16_t)(uint16_t)(v >> 16); }

}  // namespace

// One slot per 32-bit word, with three windows laid end to end in s_ram. Address 0x80100004
// becomes physical 0x00100004 and slot 0x40001; the RAM mask folds mirrors, so with 2 MiB of RAM
// 0x80300004 reaches the same slot. Null means that the address has no shadow or the window is not
// mapped.
PGXPValue* pgxp_ptr_outside_ram(uint32_t address)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x00800000u)
        return s_ram ? &s_ram[(phys & 0x7FFFFFu & g_psx_ram_mask) >> 2] : nullptr;
    if (phys < 0x01000000u)
        return s_ram ? &s_ram[0x200000u + ((phys - 0x00800000u) >> 2)] : nullptr;
    if (phys >= 0x1F000000u && phys < 0x1F100000u)
        return s_ram ? &s_ram[0x400000u + ((phys - 0x1F000000u) >> 2)] : nullptr;
    // The scratchpad shadow is static and therefore available even without the mapping.
    if (phys >= 0x1F800000u && phys < 0x1F800400u)
        return &s_scratch[(phys & 0x3FCu) >> 2];
    return nullptr;
}

// Numbers the shadows of five separate arrays as one sequence: s_scratch[0] is kWindowSlots and
// s_gpr[2] is kWindowSlots + 258. A pointer into none of them, such as a local copy, gives
// kSourceSlots.
size_t source_index(const PGXPValue* pv)
{
    struct Range {
        const PGXPValue* base;
        size_t n;
    };
    const Range ranges[] = {{s_ram, kWindowSlots}, {s_scratch, 256}, {s_gpr, 34}, {s_gte, 32}, {s_gtc, 32}};
    // Compared as integers because ordering pointers into unrelated arrays is not defined in C++.
    const uintptr_t p = (uintptr_t)pv;
    size_t at = 0;
    for (const Range& r : ranges) {
        const uintptr_t b = (uintptr_t)r.base;
        if (b && p >= b && p < b + r.n * sizeof(PGXPValue))
            return at + (p - b) / sizeof(PGXPValue);
        // Counted even when the window is unmapped, so that the indices of the static shadows
        // never move.
        at += r.n;
    }
    return kSourceSlots;
}

// Narrows a shadow to what still holds after its word became `actual`. If 0x00100020 turns into
// 0x00100030, only the low half differs: X and the depth are dropped and Y survives.
void pv_validate(PGXPValue* pv, uint32_t actual)
{
    if (!pv_live(pv))
        return;
    if (actual != pv->value) {
        // Projection, unclamped depth and token describe the vertex as a whole, so a change in
        // either half ends them.
        pv->flags &= (uint16_t)~(PGXP_F_PROJECTION | PGXP_F_UNCLAMPED);
        if (s_sources)
            source_set(pv, 0);
    }
    if ((pv->flags & PGXP_F_VX) && ((actual ^ pv->value) & 0xFFFFu))
        pv->flags &= (uint16_t)~(PGXP_F_VX | PGXP_F_VZ | PGXP_F_DX);
    if ((pv->flags & PGXP_F_VY) && ((actual ^ pv->value) & 0xFFFF0000u))
        pv->flags &= (uint16_t)~(PGXP_F_VY | PGXP_F_VZ | PGXP_F_DY);
    // From here on the surviving halves pass the exact value comparison made by the readers.
    pv->value = actual;
}

PGXPValue* window_base() { return s_ram; }
PGXPValue* scratch_base() { return s_scratch; }
uint32_t suppress_depth() { return s_suppress; }
int deferred_invalidate() { return s_deferred_invalidate; }
void set_suppress_state(uint32_t depth, int deferred)
{
    s_suppress = depth;
    s_deferred_invalidate = deferred;
    derive_activity();
}

// Registers 14 and 15 both show the newest SXY entry, so a change to one must reach the other.
void gte_sxy2_mirror(int reg)
{
    if (reg == 14)
        pv_copy(&s_gte[15], &s_gte[14]);
    else if (reg == 15)
        pv_copy(&s_gte[14], &s_gte[15]);
}

// The SXY FIFO moves up one: shadows and their tokens.
void gte_sxy_shift()
{
    // Oldest first: copying 14 to 13 before this would put the newest entry in both places and
    // lose the middle one.
    pv_copy(&s_gte[12], &s_gte[13]);
    pv_copy(&s_gte[13], &s_gte[14]);
}

}  // namespace pgxp

using namespace pgxp;

extern "C" {
int g_pgxp_active;
int psx_pgxp_plain_enabled;
uint32_t psx_pgxp_plain_mask;
uint32_t psx_pgxp_plain_values[32];

// ---- switches ----

void pgxp_set_enabled(int enabled)
{
    bool mapped_now = false;
    if (enabled)
        store_ring_make();  // absent stays absent: stores just go unrecorded
    if (enabled && !s_ram) {
        // A failed mapping leaves PGXP off instead of on without a window.
        if (!map_window())
            enabled = 0;
        else
            mapped_now = true;
    }
    const int on = enabled ? 1 : 0;
    // Repeating the current setting must not reach the invalidation below, which would throw away
    // every live shadow.
    if (on == s_enabled && !mapped_now)
        return;
    s_enabled = on;
    pgxp_invalidate_all();
    derive_activity();
}
int pgxp_enabled(void) { return s_enabled; }

// Returns 0, with tracking unchanged, when the window or the token table cannot be allocated.
int pgxp_set_source_tracking(int enabled)
{
    if (enabled) {
        if (!map_window())
            return 0;
        if (!s_sources)
            s_sources = static_cast<uint64_t*>(std::calloc(kSourceSlots, sizeof(uint64_t)));
        if (!s_sources)
            return 0;
    }
    const int on = enabled ? 1 : 0;
    if (on != s_source_tracking) {
        s_source_tracking = on;
        // The revision changes on each real switch, on or off, and not on repeated calls.
        ++s_source_revision;
        pgxp_invalidate_all();
        derive_activity();
    }
    if (!on) {
        std::free(s_sources);
        s_sources = nullptr;
    }
    return 1;
}
int pgxp_source_tracking(void) { return s_source_tracking; }
uint64_t pgxp_source_token(const PGXPValue* pv) { return source_get(pv); }
void pgxp_set_source_token(const PGXPValue* pv, uint64_t token) { source_set(pv, token); }
int pgxp_active(void) { return g_pgxp_active; }
void pgxp_set_cpu_mode(int enabled) { s_cpu_mode = enabled ? 1 : 0; }
int pgxp_cpu_mode(void) { return s_cpu_mode; }
void pgxp_set_projection_tracking(int enabled)
{
    const int on = enabled ? 1 : 0;
    if (on == s_projection_tracking)
        return;
    // Shadows made under the other setting are discarded, so none made without projection data
    // outlives the switch.
    s_projection_tracking = on;
    pgxp_invalidate_all();
}
int pgxp_projection_tracking(void) { return s_projection_tracking; }
void pgxp_set_tolerance(float pixels) { s_tolerance = pixels; }
float pgxp_tolerance(void) { return s_tolerance; }
void pgxp_set_position_fallback(int enabled) { s_position_fallback = enabled ? 1 : 0; }
int pgxp_position_fallback(void) { return s_position_fallback; }
void pgxp_set_preserve_projection(int enabled) { s_preserve_projection = enabled ? 1 : 0; }
int pgxp_preserve_projection(void) { return s_preserve_projection; }
void pgxp_set_culling(int enabled) { s_culling = enabled ? 1 : 0; }
int pgxp_culling(void) { return s_culling; }

void pgxp_mod_request(int enabled, int cpu_mode, int culling)
{
    s_mod_request = enabled != 0;
    // The CPU mode and culling wishes count only together with the enable request, so a request to
    // disable clears all three.
    s_mod_request_cpu = enabled && cpu_mode;
    s_mod_request_cull = enabled && culling;
}
int pgxp_mod_requested(int* cpu_mode, int* culling)
{
    if (cpu_mode)
        *cpu_mode = s_mod_request_cpu;
    if (culling)
        *culling = s_mod_request_cull;
    return s_mod_request;
}
// Reads and clears in one step, so that a request is acted on once.
int pgxp_mod_request_take(int* cpu_mode, int* culling)
{
    const int r = pgxp_mod_requested(cpu_mode, culling);
    pgxp_mod_request(0, 0, 0);
    return r;
}

static int s_clients;

// `client` is a bit mask. With bits 1 and 2 set, clearing 1 leaves 2 and PGXP stays on; it goes
// off with the last bit.
void pgxp_set_client(int client, int on)
{
    s_clients = on ? (s_clients | client) : (s_clients & ~client);
    pgxp_set_enabled(s_clients != 0);
}
int pgxp_clients(void) { return s_clients; }

void pgxp_session_end(void)
{
    s_clients = 0;
    s_enabled = 0;
    pgxp_set_source_tracking(0);
    // Must be cleared before the invalidation below, which would otherwise only be deferred.
    s_suppress = 0;
    s_deferred_invalidate = 0;
    pgxp_invalidate_all();
    derive_activity();
    ck_mark_lossy();
    // Last, so that nothing before it can touch pages already returned. Until the next mapping,
    // window lookups give null.
    unmap_window();
}
int pgxp_window_mapped(void) { return s_ram != nullptr; }

// ---- invalidation ----

void pgxp_invalidate_word(uint32_t addr)
{
    if (!g_pgxp_active)
        return;
    if (PGXPValue* pv = pgxp_ptr_w(addr))
        pv_kill(pv);
}

void pgxp_invalidate_all(void)
{
    // Inside a suppressed section the request is only noted; however many arrive,
    // pgxp_suppress_end() carries out one when the depth is back at 0.
    if (s_suppress > 0) {
        s_deferred_invalidate = 1;
        return;
    }
    load_window_clear();
    psx_pgxp_plain_mask = 0;
    std::memset(s_gpr_kind, (int)kRegPlain, 32);  // nothing is live in the new generation
    // After a wrap, stamps from long ago could match the counter again, so every shadow is zeroed
    // and counting restarts at 1.
    if (++s_gen == 0) {
        ck_mark_lossy();
        // Dropping the window's pages zeroes them without making all of
        // them resident.
        if (s_ram && madvise(s_ram, kWindowBytes, MADV_DONTNEED) != 0)
            std::memset(s_ram, 0, kWindowBytes);
        std::memset(s_scratch, 0, sizeof s_scratch);
        std::memset(s_gpr, 0, sizeof s_gpr);
        std::memset(s_gte, 0, sizeof s_gte);
        std::memset(s_gtc, 0, sizeof s_gtc);
        std::memset(s_gpr_s, 0, sizeof s_gpr_s);
        std::memset(s_gte_s, 0, sizeof s_gte_s);
        std::memset(s_gtc_s, 0, sizeof s_gtc_s);
        if (s_sources)
            std::memset(s_sources, 0, kSourceSlots * sizeof(uint64_t));
        s_gen = 1;
    }
}

void pgxp_suppress_begin(void)
{
    ++s_suppress;
    derive_activity();
}

void pgxp_suppress_end(void)
{
    if (s_suppress == 0)
        return;
    // The depth has to reach 0 before pgxp_invalidate_all() is called, as that function defers
    // while it is above 0. An end without a begin was ignored above.
    if (--s_suppress == 0 && s_deferred_invalidate) {
        s_deferred_invalidate = 0;
        pgxp_invalidate_all();
    }
    derive_activity();
}

// ---- access and rules ----

const PGXPValue* pgxp_word_shadow(uint32_t addr) { return pgxp_ptr(addr); }
const PGXPValue* pgxp_gpr_shadow(uint32_t reg) { return reg < 34 ? &s_gpr[reg] : nullptr; }
const PGXPValue* pgxp_gte_shadow(uint32_t reg) { return reg < 32 ? &s_gte[reg] : nullptr; }
int pgxp_shadow_live(const PGXPValue* pv) { return pv_live(pv); }
uint32_t pgxp_generation(void) { return s_gen; }

// Tells whether a 16.16 coordinate can belong to an integer one. Plain values must have it as
// their floor: -1.5 is -98304 and shifts to -2, so it agrees with -2 and not with -1.
int pgxp_agrees(int32_t p16, int32_t native, uint16_t half, int derived)
{
    const int64_t d = (int64_t)p16 - (int64_t)native * 65536;
    // A derived half may lie anywhere from just above 1 pixel below the integer to just under 2
    // pixels above it.
    if (derived)
        return d > -65536 && d < 131072;
    if (s_preserve_projection && native >= -1023 && native <= 1022) {
        const unsigned sign = native < 0 ? 1u : 0u;
        // The wider limits, more than -4 and less than 5 pixels, apply only if bits 11 and 12 of
        // the raw half repeat the integer's sign; otherwise the floor rule decides.
        if (((half >> 11) & 1u) == sign && ((half >> 12) & 1u) == sign)
            return d > -262144 && d < 327680;
    }
    return (p16 >> 16) == native;
}

// Distance in pixels for the tolerance test. For a native 10, a precise 10.75 counts as 0.75, or
// as 0 when derived, because a derived half is free within 0 to 1; a derived 11.25 counts as 0.25.
float pgxp_moved(int32_t p16, int32_t native, int derived)
{
    const float x = (float)((double)((int64_t)p16 - (int64_t)native * 65536) / 65536.0);
    if (!derived)
        return std::fabs(x);
    if (x < 0)
        return -x;
    if (x > 1)
        return x - 1;
    return 0.0f;
}

// Returns 0 to accept, 1 when a coordinate does not belong to its integer and 2 when it does but
// lies too far away. precise_vertex() treats 1 and 2 differently.
int pgxp_accept(int32_t px, int32_t py, int32_t int_x, int32_t int_y, uint32_t word, uint16_t flags)
{
    const int dx = (flags & PGXP_F_DX) != 0, dy = (flags & PGXP_F_DY) != 0;
    // An unclamped vertex may lie far from its clamped integers by design, so the agreement test
    // is skipped for it; the tolerance below still applies.
    if (!(s_preserve_projection && (flags & PGXP_F_UNCLAMPED))) {
        if (!pgxp_agrees(px, int_x, (uint16_t)word, dx) || !pgxp_agrees(py, int_y, (uint16_t)(word >> 16), dy))
            return 1;
    }
    // Written as a negation so that NaN, like a negative tolerance, means no limit.
    if (!(s_tolerance >= 0.0f))
        return 0;
    if (pgxp_moved(px, int_x, dx) > s_tolerance || pgxp_moved(py, int_y, dy) > s_tolerance)
        return 2;
    return 0;
}

// ---- GTE producers ----

int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int64_t x_num, int64_t x_den, int32_t* x16,
                         int32_t* y16)
{
    // Repeats the perspective division in doubles. It returns 0 when the inputs are not ones it
    // can reproduce, and then leaves the outputs untouched.
    if (shift != 12 || x_den <= 0)
        return 0;
    // The MACs carry 12 fraction bits. A quotient that differs from its IR value shows that the IR
    // was clamped.
    const int64_t q1 = mac1 >> 12, q2 = mac2 >> 12, q3 = mac3 >> 12;
    if (q3 <= 0)
        return 0;
    const bool clamped = q1 != ir1 || q2 != ir2;
    const bool saturated = q3 > 0xFFFF;
    // Clamped input is accepted only with projection preservation on, and only if it is fully
    // explained: each MAC fits in 44 signed bits and each IR is exactly the saturated quotient.
    if (clamped || saturated) {
        constexpr int64_t lim = int64_t{1} << 43;
        auto in44 = [&](int64_t v) { return v >= -lim && v <= lim - 1; };
        auto sat = [](int64_t v) { return v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v; };
        if (!s_preserve_projection || !in44(mac1) || !in44(mac2) || !in44(mac3) || ir1 != sat(q1) ||
            ir2 != sat(q2))
            return 0;
    }
    // The GTE's division overflows once H reaches twice the depth, and the console's result is
    // then not a true projection. With H 320, a depth of 160 is refused and 161 passes.
    if (sz3 != (saturated ? 0xFFFFu : (uint32_t)q3) || (int64_t)h >= 2 * q3)
        return 0;
    // The fraction bits of mac3 cancel those of mac1 and mac2, leaving 16.16 pixels. For X 100, Z
    // 400, H 320 and a 3/4 squash the offset is 100 * 320 / 400 * 3/4 = 60 pixels.
    const double s = (double)h * 65536.0 / (double)mac3;
    double fx = (double)ofx + (double)mac1 * s * (double)x_num / (double)x_den;
    double fy = (double)ofy + (double)mac2 * s;
    // The limits are -4096 and just under 4096 pixels in 16.16, so the conversion to int32 cannot
    // overflow.
    constexpr double lo = -268435456.0, hi = 268435455.0;
    fx = fx < lo ? lo : fx > hi ? hi : fx;
    fy = fy < lo ? lo : fy > hi ? hi : fy;
    *x16 = (int32_t)std::floor(fx);
    *y16 = (int32_t)std::floor(fy);
    // 2 tells the caller that the console had clamped a component or the depth, 1 that the
    // projection was ordinary.
    return clamped || saturated ? 2 : 1;
}

int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t packed)
{
    const int ok = pgxp_agrees(x16, lo16(packed), (uint16_t)packed, 0) &&
                   pgxp_agrees(y16, hi16(packed), (uint16_t)(packed >> 16), 0);
    if (ok)
        ++s_stats.ppp_produced;
    else
        ++s_stats.ppp_window_fallback;
    return ok;
}

void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint16_t sz3, uint32_t packed)
{
    if (!g_pgxp_active)
        return;
    ++s_stats.produced;
    // The shift comes first, since slot 14 is overwritten next. pgxp_gte_mark_unclamped() and
    // pgxp_gte_set_projection() amend slot 14 and so must follow the push of their vertex.
    gte_sxy_shift();
    PGXPValue& v = s_gte[14];
    v.x16 = x16;
    v.y16 = y16;
    v.z = sz3;
    // Assigned, not merged, so nothing from the previous occupant of the slot remains. A depth of
    // 0 counts as no depth.
    v.flags = (uint16_t)(PGXP_F_VX | PGXP_F_VY | (sz3 ? PGXP_F_VZ : 0));
    v.value = packed;
    v.gen = s_gen;
    if (s_sources)
        source_set(&v, 0);
    pv_copy(&s_gte[15], &v);
}

void pgxp_gte_mark_unclamped(uint32_t depth)
{
    if (!g_pgxp_active)
        return;
    s_gte[14].flags |= PGXP_F_UNCLAMPED;
    // The true depth travels in projection.z; pgxp_get_unclamped_depth() reads it back from there.
    s_gte[14].projection.z = (float)depth;
    pv_copy(&s_gte[15], &s_gte[14]);
}

void pgxp_gte_set_projection(const PGXPProjection* p)
{
    if (!g_pgxp_active || !s_projection_tracking || !p)
        return;
    s_gte[14].projection = *p;
    s_gte[14].flags |= PGXP_F_PROJECTION;
    s_gte[15] = s_gte[14];
}

void pgxp_gte_reg_written(int reg, uint32_t value)
{
    // Tests suppression only, not g_pgxp_active, so register shadows are reset even while PGXP is
    // off.
    if (s_suppress || reg < 0 || reg > 31)
        return;
    // A write to register 15 pushes the FIFO: the entries move up and the new value lands in 14,
    // which the mirror call copies back to 15.
    if (reg == 15) {
        gte_sxy_shift();
        reg = 14;
    }
    pv_reset(&s_gte[reg], value);
    gte_sxy2_mirror(reg);
}

void pgxp_gte_op_end(uint32_t func)
{
    sc_kill(&s_gte_s[24]);
    // For the functions listed, the scalars of registers 8 to 11 and 25 to 27 are kept, among them
    // those that pgxp_gte_mvmva() has just set. After any other function they no longer describe
    // the results.
    if (func == 6 || func == 18 || func == 45 || func == 46)
        return;
    for (int r : {8, 9, 10, 11, 25, 26, 27})
        sc_kill(&s_gte_s[r]);
}

}  // extern "C"

namespace {

// A half of a GTE register that holds the integer `element` precisely.
bool half_precise(const PGXPValue& pv, bool high, int16_t element, double* out)
{
    // An unclamped shadow is refused because its precise position is not the value the register
    // half holds.
    if (!pv_alive(&pv) || (pv.flags & PGXP_F_UNCLAMPED))
        return false;
    const uint16_t flag = high ? PGXP_F_VY : PGXP_F_VX;
    const uint16_t dflag = high ? PGXP_F_DY : PGXP_F_DX;
    const uint32_t half = high ? pv.value >> 16 : pv.value & 0xFFFF;
    if (!(pv.flags & flag) || (int16_t)half != element)
        return false;
    const int32_t p = high ? pv.y16 : pv.x16;
    const int64_t d = (int64_t)p - (int64_t)element * 65536;
    // The same limits as pgxp_agrees(), without the wider range for preserved projections.
    if ((pv.flags & dflag) ? !(d > -65536 && d < 131072) : (p >> 16) != element)
        return false;
    *out = p / 65536.0;
    return true;
}

// The precise value of a whole GTE or CPU register holding `v`.
bool reg_scalar(const PGXPValue& pv, const PGXPScalar& sc, uint32_t v, double* out)
{
    // A scalar for exactly this value comes first. Failing that, a vertex-style shadow can serve
    // if the register holds a sign- or zero-extended 16-bit number whose upper half is exact.
    if (sc_valid(&sc, v)) {
        *out = sc.v;
        return true;
    }
    const bool sext = v == (uint32_t)(int32_t)(int16_t)(uint16_t)v, zext = v == (v & 0xFFFFu);
    if (pv_alive(&pv) && pv.value == v && (pv.flags & PGXP_F_VXY) == PGXP_F_VXY && (sext || zext) &&
        pv.y16 == (int32_t)(v & 0xFFFF0000u)) {
        // X was kept as a signed half. For 0x0000FFF0 it reads about -16, but the register holds
        // 65520, so 65536 is added back.
        double r = pv.x16 / 65536.0;
        if (!sext && (v & 0x8000u))
            r += 65536.0;
        *out = r;
        return true;
    }
    *out = (double)(int32_t)v;
    return false;
}

// First control register of each matrix, indexed by op->mx.
constexpr uint32_t kBase[3] = {0, 8, 16};
// Flag bits per result row, both overflow directions in one mask: row 0 is bits 30 and 27.
constexpr uint32_t kMacOverflow[3] = {0x48000000u, 0x24000000u, 0x12000000u};
constexpr uint32_t kIrSat[3] = {0x01000000u, 0x00800000u, 0x00400000u};

}  // namespace

extern "C" {

// Runs the matrix operation a second time in doubles beside the console's integer results, taking
// precise inputs where shadows have them. A row becomes a scalar only if the integer replay
// reproduces the console's MAC.
void pgxp_gte_mvmva(const PGXPMvmva* op)
{
    if (!g_pgxp_active || !op)
        return;
    auto reset_results = [&] {
        for (int r = 0; r < 3; ++r) {
            pv_reset(&s_gte[25 + r], (uint32_t)op->mac[r]);
            pv_reset(&s_gte[9 + r], (uint32_t)op->ir[r]);
            sc_kill(&s_gte_s[25 + r]);
            sc_kill(&s_gte_s[9 + r]);
        }
    };
    // These operand choices are followed only in CPU mode; otherwise the results are plain
    // integers and old precision on them is dropped.
    if (!s_cpu_mode && (op->mx > 2 || op->tv == 2)) {
        reset_results();
        return;
    }
    bool any = false;
    double m[3][3], v[3], t[3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Elements are packed two to a register, low half first: row 1, column 1 gives k = 4,
            // which is the low half of base + 2.
            const int k = 3 * r + c;
            // The integer stays in place when half_precise() fails, since that function writes its
            // output only on success.
            m[r][c] = op->m[r][c];
            if (op->mx <= 2 && half_precise(s_gtc[kBase[op->mx] + k / 2], k & 1, op->m[r][c], &m[r][c]))
                any = true;
        }
    for (int c = 0; c < 3; ++c) {
        v[c] = op->v[c];
        // Selector 3 takes the vector from the IR registers. The others use a register pair, with
        // X and Y in the first and Z in the low half of the second.
        if (op->vv == 3) {
            double s;
            if (reg_scalar(s_gte[9 + c], s_gte_s[9 + c], (uint32_t)(int32_t)op->v[c], &s)) {
                v[c] = s;
                any = true;
            }
        } else {
            const PGXPValue& pv = s_gte[2 * op->vv + (c == 2 ? 1 : 0)];
            if (half_precise(pv, c == 1, op->v[c], &v[c]))
                any = true;
        }
    }
    for (int r = 0; r < 3; ++r) {
        t[r] = (double)op->t[r];
        if (op->tv <= 1) {
            const uint32_t reg = (op->tv == 0 ? 5 : 13) + r;
            double s;
            if (reg_scalar(s_gtc[reg], s_gtc_s[reg], (uint32_t)(int32_t)(op->t[r] >> 12), &s)) {
                // op->t is the register value scaled by 4096, so the precise value needs the same
                // scale before it is added to the products.
                t[r] = s * 4096.0;
                any = true;
            }
        }
    }
    // Only now may the results be reset: with selector 3 the inputs were in registers 9 to 11,
    // which this overwrites.
    reset_results();
    // With integer inputs only, the doubles would add nothing.
    if (!any)
        return;
    for (int r = 0; r < 3; ++r) {
        // After an overflow the console's MAC is not the true sum, so the row stays an integer.
        if (op->flag & kMacOverflow[r])
            continue;
        int64_t isum = op->t[r];
        double sum = t[r];
        for (int c = 0; c < 3; ++c) {
            isum += (int64_t)op->m[r][c] * op->v[c];
            sum += m[r][c] * v[c];
        }
        if ((isum >> op->shift) != op->mac[r])
            continue;
        const double p = op->shift == 12 ? sum / 4096.0 : sum;
        sc_set(&s_gte_s[25 + r], p, (uint32_t)op->mac[r]);
        // A saturated IR no longer equals the sum, so it gets no precise value although its MAC
        // does.
        if (!(op->flag & kIrSat[r]) && op->ir[r] == op->mac[r])
            sc_set(&s_gte_s[9 + r], p, (uint32_t)op->ir[r]);
    }
}

int pgxp_gte_nclip_precise(const uint32_t* sxy, int64_t* cross)
{
    // Source tracking alone can make g_pgxp_active true, hence the separate test of s_enabled.
    if (!g_pgxp_active || !s_enabled || !sxy)
        return 0;
    int64_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        // All three vertices must be live, match the console's word and pass pgxp_accept(). One
        // failure rejects the triangle, as mixing precise and integer corners could turn the sign.
        const PGXPValue& pv = s_gte[12 + i];
        if (!pv_alive(&pv) || (pv.flags & PGXP_F_VXY) != PGXP_F_VXY || pv.value != sxy[i] ||
            pgxp_accept(pv.x16, pv.y16, lo16(sxy[i]), hi16(sxy[i]), sxy[i], pv.flags) != 0)
            return 0;
        x[i] = pv.x16;
        y[i] = pv.y16;
    }
    // The product has 32 fraction bits: for corners (0,0), (1,0) and (0,1) in pixels it is 2^32,
    // positive as in the console's NCLIP.
    if (cross)
        *cross = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    ++s_stats.nclip_precise;
    return 1;
}

int pgxp_get_gte_sxy_checked(uint32_t index, uint32_t expect, int check, int32_t* x16, int32_t* y16)
{
    if (index > 3)
        return 0;
    const PGXPValue& pv = s_gte[12 + index];
    // Without `check` the shadow is returned whatever word it describes, and the caller has to
    // know that it fits.
    if (!pv_alive(&pv) || (pv.flags & PGXP_F_VXY) != PGXP_F_VXY || (check && pv.value != expect))
        return 0;
    if (x16)
        *x16 = pv.x16;
    if (y16)
        *y16 = pv.y16;
    return 1;
}
int pgxp_get_gte_sxy(uint32_t index, int32_t* x16, int32_t* y16)
{
    return pgxp_get_gte_sxy_checked(index, 0, 0, x16, y16);
}

int pgxp_get_gte_projection(uint32_t index, uint32_t packed, PGXPProjection* out)
{
    if (index > 3 || !s_enabled || !s_projection_tracking)
        return 0;
    const PGXPValue& pv = s_gte[12 + index];
    constexpr uint16_t need = PGXP_F_VX | PGXP_F_VY | PGXP_F_PROJECTION;
    if (!pv_alive(&pv) || pv.value != packed || (pv.flags & need) != need)
        return 0;
    if (out)
        *out = pv.projection;
    return 1;
}

void pgxp_store_gte_reg(uint32_t addr, uint8_t reg)
{
    if (!g_pgxp_active)
        return;
    PGXPValue* w = pgxp_ptr_w(addr);
    const PGXPValue& g = s_gte[reg & 31];
    // If the register has no live shadow, the word's old shadow stays as it is; the value it
    // carries decides later whether it can still be used.
    if (w && pv_live(&g)) {
        pv_copy(w, &g);
        ++s_stats.swc2_stores;
    }
}

int pgxp_store_flagged_gte_sxy(uint32_t addr, uint8_t reg, uint32_t source_word, uint32_t stored_word)
{
    // The stored word may differ from the register only in the top 5 bits of each half, outside
    // the 11-bit coordinate fields.
    if (!g_pgxp_active || (addr & 3) || reg < 12 || reg > 15 || ((source_word ^ stored_word) & 0x07FF07FFu))
        return 0;
    const PGXPValue& g = s_gte[reg];
    constexpr uint16_t need = PGXP_F_VX | PGXP_F_VY | PGXP_F_VZ;
    if (!pv_alive(&g) || g.value != source_word || g.z == 0 || (g.flags & need) != need)
        return 0;
    // Moves each coordinate by the same whole pixels as its integer half, keeping the fraction.
    // Changing 0x0010 to 0x0810 adds 2048 pixels, which field_rebase() takes off again when the
    // vertex is drawn.
    const int64_t x = (int64_t)g.x16 + ((int64_t)lo16(stored_word) - lo16(source_word)) * 65536;
    const int64_t y = (int64_t)g.y16 + ((int64_t)hi16(stored_word) - hi16(source_word)) * 65536;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return 0;
    PGXPValue* w = pgxp_ptr_w(addr);
    if (!w)
        return 0;
    *w = g;
    w->value = stored_word;
    w->x16 = (int32_t)x;
    w->y16 = (int32_t)y;
    // The token follows only an unchanged word.
    if (s_sources)
        source_set(w, stored_word == source_word ? source_get(&g) : 0);
    return 1;
}

int pgxp_tag_gte_source(uint32_t index, uint32_t expected, uint64_t token)
{
    if (!g_pgxp_active || !s_sources || index > 2)
        return 0;
    PGXPValue& g = s_gte[12 + index];
    if (!pv_alive(&g) || (g.flags & PGXP_F_VXY) != PGXP_F_VXY || g.value != expected)
        return 0;
    source_set(&g, token);
    // Slot 14 is mirrored in register 15, so its token must be too.
    if (index == 2)
        pv_copy(&s_gte[15], &g);
    return 1;
}

uint64_t pgxp_load_source(uint32_t address, uint32_t expected)
{
    if (!g_pgxp_active || !s_sources || (address & 3))
        return 0;
    const PGXPValue* w = pgxp_ptr(address);
    return pv_alive(w) && w->value == expected ? source_get(w) : 0;
}

int pgxp_tag_word_source(uint32_t address, uint32_t expected, uint64_t token)
{
    if (!g_pgxp_active || !s_sources || (address & 3))
        return 0;
    PGXPValue* w = pgxp_ptr_w(address);
    if (!w)
        return 0;
    // A word without a usable shadow gets a bare one holding the expected value, so that
    // pgxp_load_source() can find the token.
    if (!pv_alive(w) || w->value != expected)
        pv_reset(w, expected);
    source_set(w, token);
    return 1;
}

// ---- vertex queries ----

}  // extern "C"

namespace {

// Fits a coordinate to the GPU's 11-bit reading when the upper bits of the half hold something
// else. For 0x0810 the 16-bit reading is 2064 and the 11-bit one is 16, so the result moves by
// -2048 pixels. For 0x0400 the upper bits are plain sign bits and nothing changes.
int32_t field_rebase(int32_t v16, uint16_t half, int32_t parsed)
{
    const int32_t a = (int16_t)half;
    const int32_t b = (int32_t)((uint32_t)half << 21) >> 21;
    const uint32_t fill = (half & 0x8000u) ? 0x1Fu : 0u;
    if (parsed == b && parsed != a && ((half >> 11) & 0x1Fu) != fill)
        return (int32_t)((int64_t)v16 + (int64_t)(b - a) * 65536);
    return v16;
}

int (*s_fallback_lookup)(uint32_t, int32_t*, int32_t*, int);

int precise_vertex(uint32_t addr, uint32_t word, int32_t int_x, int32_t int_y, int32_t* x16, int32_t* y16,
                   uint16_t* sz, bool probe)
{
    // Tries the shadow at the address, then the lookup by packed value, then settles for the
    // integers. A probe makes the same choice without touching the statistics here.
    PGXPStats& st = s_stats;
    if (!probe)
        ++st.lookups;
    int kind = PGXP_SRC_NATIVE;
    uint16_t depth = 0, flags = 0;
    int32_t px = 0, py = 0;
    // Address 0xFFFFFFFF stands for a vertex without a source word; only the fallback can serve
    // it.
    if (s_enabled && addr != 0xFFFFFFFFu) {
        const PGXPValue* pv = pgxp_ptr(addr);
        if (pv_live(pv)) {
            if (pv->value == word && (pv->flags & PGXP_F_VXY) == PGXP_F_VXY) {
                px = pv->x16;
                py = pv->y16;
                flags = pv->flags;
                depth = (pv->flags & PGXP_F_VZ) ? pv->z : 0;
                kind = PGXP_SRC_DATAFLOW;
            } else if (!probe) {
                ++st.value_mismatch;
            }
        }
    }
    if (kind == PGXP_SRC_NATIVE && s_position_fallback && s_fallback_lookup &&
        s_fallback_lookup(word, &px, &py, probe ? 1 : 0)) {
        kind = PGXP_SRC_FALLBACK;
        depth = 0;
        // The lookup supplies a position only, so depth and flags must not carry over and the
        // strict agreement rule applies.
        flags = 0;
    }
    if (kind != PGXP_SRC_NATIVE) {
        // Must precede pgxp_accept(), which compares with the parsed integers.
        px = field_rebase(px, (uint16_t)word, int_x);
        py = field_rebase(py, (uint16_t)(word >> 16), int_y);
        const int a = pgxp_accept(px, py, int_x, int_y, word, flags);
        // Disagreement means that the shadow does not describe this vertex, so its depth goes too.
        // When only the tolerance fails, a dataflow depth is kept and returned with the integer
        // position, counted as depth_only.
        if (a == 1) {
            if (!probe)
                ++st.trunc_reject;
            kind = PGXP_SRC_NATIVE;
            depth = 0;
        } else if (a == 2) {
            if (!probe)
                ++st.tolerance_reject;
            if (kind != PGXP_SRC_DATAFLOW)
                depth = 0;
            kind = PGXP_SRC_NATIVE;
        }
    }
    if (!probe) {
        if (kind == PGXP_SRC_DATAFLOW)
            ++st.dataflow_hit;
        else if (kind == PGXP_SRC_FALLBACK)
            ++st.fallback_hit;
        else
            ++st.native;
        if (kind != PGXP_SRC_NATIVE && depth)
            ++st.w_valid;
        if (kind == PGXP_SRC_NATIVE && depth)
            ++st.depth_only;
    }
    if (kind == PGXP_SRC_NATIVE) {
        px = int_x * 65536;
        py = int_y * 65536;
    }
    if (x16)
        *x16 = px;
    if (y16)
        *y16 = py;
    if (sz)
        *sz = depth;
    return kind;
}

}  // namespace

extern "C" {

void pgxp_set_fallback_lookup(int (*lookup)(uint32_t packed, int32_t* x16, int32_t* y16, int probe))
{
    s_fallback_lookup = lookup;
}

int pgxp_get_precise_vertex(uint32_t addr, uint32_t packet_word, int32_t int_x, int32_t int_y, int32_t* x16,
                            int32_t* y16, uint16_t* sz)
{
    return precise_vertex(addr, packet_word, int_x, int_y, x16, y16, sz, false);
}

int pgxp_probe_precise_vertex(uint32_t addr, uint32_t packet_word, int32_t int_x, int32_t int_y)
{
    return precise_vertex(addr, packet_word, int_x, int_y, nullptr, nullptr, nullptr, true);
}

// Reports success only for a full hit with a depth. If just the depth is missing, the position has
// already been written to the outputs although the result is 0.
int pgxp_load_precise_word(uint32_t addr, uint32_t packed, int32_t* x16, int32_t* y16, uint16_t* z)
{
    if (!s_enabled)
        return 0;
    ++s_stats.word_lookups;
    const PGXPValue* pv = pgxp_ptr(addr);
    if (!pv_live(pv)) {
        ++s_stats.word_untracked;
        note_word_miss(addr, packed, pv, PGXP_MISS_UNTRACKED);
        return 0;
    }
    if (pv->value != packed) {
        ++s_stats.word_mismatch;
        note_word_miss(addr, packed, pv, PGXP_MISS_MISMATCH);
        return 0;
    }
    if ((pv->flags & PGXP_F_VXY) != PGXP_F_VXY) {
        ++s_stats.word_partial;
        note_word_miss(addr, packed, pv, PGXP_MISS_PARTIAL);
        return 0;
    }
    if (x16)
        *x16 = pv->x16;
    if (y16)
        *y16 = pv->y16;
    const uint16_t depth = (pv->flags & PGXP_F_VZ) ? pv->z : 0;
    if (z)
        *z = depth;
    if (depth) {
        ++s_stats.word_hit;
        return 1;
    }
    ++s_stats.word_no_z;
    note_word_miss(addr, packed, pv, PGXP_MISS_NO_Z);
    return 0;
}

float pgxp_get_unclamped_depth(uint32_t addr, uint32_t word)
{
    // 0.0f means that there is no unclamped depth for this word.
    if (!g_pgxp_active || !s_preserve_projection)
        return 0.0f;
    const PGXPValue* pv = pgxp_ptr(addr);
    constexpr uint16_t need = PGXP_F_UNCLAMPED | PGXP_F_VZ;
    if (!pv_live(pv) || pv->value != word || (pv->flags & need) != need)
        return 0.0f;
    return pv->projection.z;
}

int pgxp_load_projection(uint32_t addr, uint32_t packed, PGXPProjection* out)
{
    if (!s_enabled || !s_projection_tracking)
        return 0;
    const PGXPValue* pv = pgxp_ptr(addr);
    constexpr uint16_t need = PGXP_F_VX | PGXP_F_VY | PGXP_F_PROJECTION;
    if (!pv_alive(pv) || pv->value != packed || (pv->flags & need) != need)
        return 0;
    if (out)
        *out = pv->projection;
    return 1;
}

int psx_mod_record_cpu_projected_vertex(const CPUState* cpu, uint32_t address, uint32_t expected, int32_t x, int32_t y,
                                        uint16_t depth, uint16_t near_depth)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (!g_pgxp_active || !s_projection_tracking || !cpu || !cpu->read_word || (address & 3) || phys < 0x10000u ||
        phys > g_psx_ram_mask + 1 - 4 || !depth || !near_depth || depth < near_depth || x < -0x100000 ||
        x > 0x100000 || y < -0x100000 || y > 0x100000)
        return 0;
    // The integer position is clamped to 1023 either way, and the packed result must equal both
    // `expected` and the word in memory. For (2000, -5) that is 0xFFFB03FF.
    const int32_t ix = x < -1023 ? -1023 : x > 1023 ? 1023 : x;
    const int32_t iy = y < -1023 ? -1023 : y > 1023 ? 1023 : y;
    if (expected != (((uint32_t)iy << 16) | ((uint32_t)ix & 0xFFFFu)) || cpu->read_word(address) != expected)
        return 0;
    PGXPValue* pv = pgxp_ptr(address);
    if (!pv)
        return 0;
    pv->value = expected;
    pv->gen = s_gen;
    pv->x16 = ix * 65536;
    pv->y16 = iy * 65536;
    pv->z = depth;
    pv->flags = PGXP_F_VX | PGXP_F_VY | PGXP_F_VZ | PGXP_F_PROJECTION;
    // The projection keeps the unclamped position multiplied by the depth, so dividing by the
    // third component gives 2000 back even though x16 says 1023.
    pv->projection = {(float)x * depth, (float)y * depth, (float)depth, (float)near_depth};
    return 1;
}

int pgxp_projective_scope_begin(PGXPProjectiveScope* scope)
{
    // A scope already active is refused, since a second begin would overwrite the saved state with
    // the forced one.
    if (!scope || scope->active)
        return 0;
    scope->saved_enabled = s_enabled;
    scope->saved_cpu_mode = s_cpu_mode;
    if (!s_enabled) {
        pgxp_set_enabled(1);
        // If enabling fails, the scope stays inactive and CPU mode is unchanged, so a later end
        // does nothing.
        if (!s_enabled)
            return 0;
    }
    s_cpu_mode = 1;
    scope->active = 1;
    return 1;
}

void pgxp_projective_scope_end(PGXPProjectiveScope* scope)
{
    if (!scope || !scope->active)
        return;
    s_cpu_mode = scope->saved_cpu_mode;
    // PGXP is switched off only if this scope switched it on. Nested scopes must therefore end in
    // reverse order.
    if (!scope->saved_enabled)
        pgxp_set_enabled(0);
    scope->active = 0;
}

}  // extern "C"
