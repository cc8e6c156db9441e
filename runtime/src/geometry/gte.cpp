// The geometry coprocessor: register file, register moves and the command
// set, following the published PlayStation GTE arithmetic.
#include "gte.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

#include "cpu_state.h"
#include "gte_geom_cache.h"
#include "gte_projection_publication.h"
#include "pgxp.h"
#include "machine/psx_cpu_timing.h"
#include "gte_projection_ext.h"
#include "ws_scene.h"
#include "ws_tags.h"

namespace Tarnwheel::GTE {
namespace {

// Replays of native overlay code run with this set: registers as usual,
// nothing outside them.
int s_gte_replay_sandbox;
uint32_t s_gte_replay_saved_caller_ra;
// Return address ($ra) when the command was issued: a projection routine
// called from a sky-dome call site sees that site + 8 here.
uint32_t s_gte_caller_ra;
uint64_t s_gte_exec_count;

uint32_t s_geom_generation = 1;
// Speculative precision runs (nested): invalidations wait for the end of
// the outermost one.
uint32_t s_speculative_depth;
int s_speculative_timeline_invalidated;

int32_t s_h_scale_num = 1;
int32_t s_h_scale_den = 1;
int (*s_netplay_active)(void);
int s_geom_enabled;
GteProjectionPublication s_postfx_projection;
uint32_t s_gck_depth;
uint32_t s_gck_generation;
uint32_t s_gck_spec_depth;
int s_gck_spec_invalidated;

// Undefined function codes already reported, one bit per code.
uint64_t s_unknown_logged;

constexpr uint64_t bit(unsigned n) { return uint64_t{1} << n; }
constexpr uint64_t k_defined = bit(0x01) | bit(0x06) | bit(0x0C) | bit(0x10) | bit(0x11) | bit(0x12) |
                               bit(0x13) | bit(0x14) | bit(0x16) | bit(0x1B) | bit(0x1C) | bit(0x1E) |
                               bit(0x20) | bit(0x28) | bit(0x29) | bit(0x2A) | bit(0x2D) | bit(0x2E) |
                               bit(0x30) | bit(0x3D) | bit(0x3E) | bit(0x3F);

// Reciprocal seeds of the UNR division, by Newton iteration from 0x200.
constexpr std::array<uint8_t, 257> k_div_table = [] {
    std::array<uint8_t, 257> t{};
    for (uint32_t d = 0x8000; d <= 0xFF80; d += 0x80) {
        uint32_t x = 0x200;
        for (int i = 0; i < 4; ++i)
            x = (x * (0x80000u - (d >> 7) * x)) >> 18;
        t[(d >> 7) & 0xFF] = (uint8_t)(((x + 1) >> 1) - 0x101);
    }
    t[256] = t[255];
    return t;
}();

// Register index sets of the canonical backing store.
constexpr uint8_t k_data_zext[] = {7, 16, 17, 18, 19};
constexpr uint8_t k_data_sext[] = {1, 3, 5, 8, 9, 10, 11};
constexpr uint8_t k_ctrl_sext[] = {4, 12, 20, 26, 27, 29, 30};

constexpr uint32_t k_flag_error_mask = 0x7F87E000u;

inline int16_t gte_unpack_s16(uint32_t v) { return (int16_t)(uint16_t)v; }
inline uint32_t gte_pack_s16_pair(int16_t lo, int16_t hi) { return (uint16_t)lo | (uint32_t)(uint16_t)hi << 16; }
inline uint32_t gte_sign_extend_16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(uint16_t)v; }

inline uint32_t gte_cpu_lzcr(uint32_t v)
{
    if (v & 0x80000000u)
        v = ~v;
    return (uint32_t)std::countl_zero(v);
}

inline uint32_t gte_cpu_irgb_component(uint32_t word)
{
    const int v = gte_unpack_s16(word);
    if (v <= 0)
        return 0;
    return v < 4096 ? (uint32_t)(v >> 7) : 31;
}

inline uint32_t gte_cpu_pack_irgb(const uint32_t* d)
{
    return gte_cpu_irgb_component(d[9]) | gte_cpu_irgb_component(d[10]) << 5 | gte_cpu_irgb_component(d[11]) << 10;
}

inline uint32_t gte_irgb_clamp(int16_t ir)
{
    const int v = ir >> 7;
    return (uint32_t)(v < 0 ? 0 : v > 31 ? 31 : v);
}

inline uint32_t gte_state_pack_irgb(const GTEState* g)
{
    return gte_irgb_clamp(g->IR1) | gte_irgb_clamp(g->IR2) << 5 | gte_irgb_clamp(g->IR3) << 10;
}

inline uint32_t flag_from_write(uint32_t val)
{
    uint32_t f = val & 0x7FFFF000u;
    if (val & k_flag_error_mask)
        f |= 0x80000000u;
    return f;
}

void gte_cpu_canonicalize_backing(CPUState* cpu)
{
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    for (uint8_t r : k_data_zext)
        d[r] &= 0xFFFFu;
    for (uint8_t r : k_data_sext)
        d[r] = gte_sign_extend_16(d[r]);
    for (uint8_t r : k_ctrl_sext)
        c[r] = gte_sign_extend_16(c[r]);
    d[15] = d[14];
    d[28] = d[29] = gte_cpu_pack_irgb(d);
    d[31] = gte_cpu_lzcr(d[30]);
}

// Matrices sit in control registers as five words: four pairs, one single.
inline void unpack_matrix(int16_t (*m)[3], const uint32_t* c)
{
    int16_t* e = &m[0][0];
    for (int i = 0; i < 4; ++i) {
        e[2 * i] = gte_unpack_s16(c[i]);
        e[2 * i + 1] = gte_unpack_s16(c[i] >> 16);
    }
    e[8] = gte_unpack_s16(c[4]);
}

inline void pack_matrix(uint32_t* c, const int16_t (*m)[3])
{
    const int16_t* e = &m[0][0];
    for (int i = 0; i < 4; ++i)
        c[i] = gte_pack_s16_pair(e[2 * i], e[2 * i + 1]);
    c[4] = gte_sign_extend_16((uint16_t)e[8]);
}

// Rows unrolled so the register picks below fold to fixed fields.
#define GTE_ROWS _Pragma("GCC unroll 3")

inline int32_t& mac_ref(GTEState* g, int n) { return n == 1 ? g->MAC1 : n == 2 ? g->MAC2 : g->MAC3; }
inline int16_t& ir_ref(GTEState* g, int n) { return n == 1 ? g->IR1 : n == 2 ? g->IR2 : g->IR3; }

inline int gte_instr_sf(uint32_t cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
inline bool gte_instr_lm(uint32_t cmd) { return (cmd & (1u << 10)) != 0; }

// Every partial sum of a row is checked, then wrapped to 44 bits.
inline int64_t gte_mac44_stage(GTEState* g, int64_t value, int n)
{
    g->check_mac_overflow(value, n);
    return (int64_t)((uint64_t)value << 20) >> 20;
}

inline void gte_store_mac_ir(GTEState* g, int n, int64_t value, int shift, bool lm)
{
    const int32_t mac = (int32_t)(gte_mac44_stage(g, value, n) >> shift);
    mac_ref(g, n) = mac;
    ir_ref(g, n) = g->saturate_ir(mac, n, lm);
}

inline void light_transform(GTEState* g, const int16_t* v, int shift, bool lm)
{
    GTE_ROWS
    for (int n = 0; n < 3; ++n) {
        const int64_t s = gte_mac44_stage(g, (int64_t)g->L[n][0] * v[0] + (int64_t)g->L[n][1] * v[1], n + 1);
        gte_store_mac_ir(g, n + 1, s + (int64_t)g->L[n][2] * v[2], shift, lm);
    }
}

inline void light_color(GTEState* g, int shift, bool lm)
{
    const int64_t ir1 = g->IR1, ir2 = g->IR2, ir3 = g->IR3;
    GTE_ROWS
    for (int n = 0; n < 3; ++n) {
        int64_t s = gte_mac44_stage(g, (int64_t)g->BK[n] * 4096 + g->LC[n][0] * ir1, n + 1);
        s = gte_mac44_stage(g, s + g->LC[n][1] * ir2, n + 1);
        gte_store_mac_ir(g, n + 1, s + g->LC[n][2] * ir3, shift, lm);
    }
}

inline uint32_t rgbc_r(const GTEState* g) { return g->RGBC & 0xFF; }
inline uint32_t rgbc_g(const GTEState* g) { return (g->RGBC >> 8) & 0xFF; }
inline uint32_t rgbc_b(const GTEState* g) { return (g->RGBC >> 16) & 0xFF; }

// Bases R*IR1*16, G*IR2*16, B*IR3*16 of the colour commands.
inline void color_bases(const GTEState* g, int64_t* b)
{
    b[0] = (int64_t)rgbc_r(g) * g->IR1 * 16;
    b[1] = (int64_t)rgbc_g(g) * g->IR2 * 16;
    b[2] = (int64_t)rgbc_b(g) * g->IR3 * 16;
}

inline void color_multiply(GTEState* g, int shift, bool lm)
{
    int64_t b[3];
    color_bases(g, b);
    GTE_ROWS
    for (int n = 0; n < 3; ++n)
        gte_store_mac_ir(g, n + 1, b[n], shift, lm);
}

inline void push_rgb_from_mac(GTEState* g)
{
    g->push_rgb(g->saturate_color(g->MAC1 >> 4, 0), g->saturate_color(g->MAC2 >> 4, 1),
                g->saturate_color(g->MAC3 >> 4, 2));
}

// Interpolates from the bases toward the far colour by IR0.
inline void depth_cue_from_mac(GTEState* g, const int64_t* b, int shift, bool lm)
{
    GTE_ROWS
    for (int n = 0; n < 3; ++n)
        gte_store_mac_ir(g, n + 1, (int64_t)g->FC[n] * 4096 - b[n], shift, false);
    const int64_t ir[3] = {g->IR1, g->IR2, g->IR3};
    GTE_ROWS
    for (int n = 0; n < 3; ++n)
        gte_store_mac_ir(g, n + 1, b[n] + (int64_t)g->IR0 * ir[n], shift, lm);
}

void cmd_ncs(GTEState* g, const int16_t* v, int shift, bool lm)
{
    light_transform(g, v, shift, lm);
    light_color(g, shift, lm);
    push_rgb_from_mac(g);
}

void cmd_nccs(GTEState* g, const int16_t* v, int shift, bool lm)
{
    light_transform(g, v, shift, lm);
    light_color(g, shift, lm);
    color_multiply(g, shift, lm);
    push_rgb_from_mac(g);
}

void cmd_ncds(GTEState* g, const int16_t* v, int shift, bool lm)
{
    light_transform(g, v, shift, lm);
    light_color(g, shift, lm);
    int64_t b[3];
    color_bases(g, b);
    depth_cue_from_mac(g, b, shift, lm);
    push_rgb_from_mac(g);
}

void cmd_cc(GTEState* g, int shift, bool lm)
{
    light_color(g, shift, lm);
    color_multiply(g, shift, lm);
    push_rgb_from_mac(g);
}

void cmd_cdp(GTEState* g, int shift, bool lm)
{
    light_color(g, shift, lm);
    int64_t b[3];
    color_bases(g, b);
    depth_cue_from_mac(g, b, shift, lm);
    push_rgb_from_mac(g);
}

void cmd_dpcs(GTEState* g, uint32_t rgb, int shift, bool lm)
{
    const int64_t b[3] = {(int64_t)(rgb & 0xFF) << 16, (int64_t)((rgb >> 8) & 0xFF) << 16,
                          (int64_t)((rgb >> 16) & 0xFF) << 16};
    depth_cue_from_mac(g, b, shift, lm);
    push_rgb_from_mac(g);
}

void cmd_dpcl(GTEState* g, int shift, bool lm)
{
    int64_t b[3];
    color_bases(g, b);
    depth_cue_from_mac(g, b, shift, lm);
    push_rgb_from_mac(g);
}

void cmd_intpl(GTEState* g, int shift, bool lm)
{
    const int64_t b[3] = {(int64_t)g->IR1 * 4096, (int64_t)g->IR2 * 4096, (int64_t)g->IR3 * 4096};
    depth_cue_from_mac(g, b, shift, lm);
    push_rgb_from_mac(g);
}

// OP, SQR, GPF and GPL truncate to 32 bits without the 44-bit check.
void set_mac_ir_plain(GTEState* g, int64_t m1, int64_t m2, int64_t m3, int shift, bool lm)
{
    g->MAC1 = (int32_t)(m1 >> shift);
    g->MAC2 = (int32_t)(m2 >> shift);
    g->MAC3 = (int32_t)(m3 >> shift);
    g->IR1 = g->saturate_ir(g->MAC1, 1, lm);
    g->IR2 = g->saturate_ir(g->MAC2, 2, lm);
    g->IR3 = g->saturate_ir(g->MAC3, 3, lm);
}

void cmd_op(GTEState* g, int shift, bool lm)
{
    const int64_t d1 = g->RT[0][0], d2 = g->RT[1][1], d3 = g->RT[2][2];
    const int64_t ir1 = g->IR1, ir2 = g->IR2, ir3 = g->IR3;
    set_mac_ir_plain(g, d2 * ir3 - ir2 * d3, ir1 * d3 - d1 * ir3, d1 * ir2 - d2 * ir1, shift, lm);
}

void cmd_sqr(GTEState* g, int shift, bool lm)
{
    const int64_t ir1 = g->IR1, ir2 = g->IR2, ir3 = g->IR3;
    set_mac_ir_plain(g, ir1 * ir1, ir2 * ir2, ir3 * ir3, shift, lm);
}

void cmd_gpf(GTEState* g, int shift, bool lm)
{
    const int64_t ir0 = g->IR0;
    set_mac_ir_plain(g, ir0 * g->IR1, ir0 * g->IR2, ir0 * g->IR3, shift, lm);
    push_rgb_from_mac(g);
}

void cmd_gpl(GTEState* g, int shift, bool lm)
{
    const int64_t ir0 = g->IR0;
    const int64_t scale = int64_t{1} << shift;
    set_mac_ir_plain(g, (int64_t)g->MAC1 * scale + ir0 * g->IR1, (int64_t)g->MAC2 * scale + ir0 * g->IR2,
                     (int64_t)g->MAC3 * scale + ir0 * g->IR3, shift, lm);
    push_rgb_from_mac(g);
}

void cmd_avsz(GTEState* g, int16_t zsf, int64_t sum)
{
    const int64_t v = (int64_t)zsf * sum;
    g->check_mac0_overflow(v);
    g->MAC0 = (int32_t)v;
    // OTZ saturates from the whole product: MAC0 keeps only its low 32 bits,
    // whose sign can be the wrong one.
    g->OTZ = g->saturate_sz((int)(v >> 12));
}

void cmd_mvmva(GTEState* g, uint32_t cmd, int shift, bool lm)
{
    const uint32_t mx = (cmd >> 17) & 3, vv = (cmd >> 15) & 3, tv = (cmd >> 13) & 3;
    PGXPMvmva op{};
    op.mx = mx;
    op.vv = vv;
    op.tv = tv;
    op.shift = shift;
    switch (mx) {
    case 0: std::copy(&g->RT[0][0], &g->RT[0][0] + 9, &op.m[0][0]); break;
    case 1: std::copy(&g->L[0][0], &g->L[0][0] + 9, &op.m[0][0]); break;
    case 2: std::copy(&g->LC[0][0], &g->LC[0][0] + 9, &op.m[0][0]); break;
    default: {
        // The reserved matrix of the published hardware.
        const int16_t r16 = (int16_t)(rgbc_r(g) << 4);
        op.m[0][0] = (int16_t)-r16;
        op.m[0][1] = r16;
        op.m[0][2] = g->IR0;
        op.m[1][0] = op.m[1][1] = op.m[1][2] = g->RT[0][2];
        op.m[2][0] = op.m[2][1] = op.m[2][2] = g->RT[1][1];
        break;
    }
    }
    switch (vv) {
    case 0: std::copy(g->V0, g->V0 + 3, op.v); break;
    case 1: std::copy(g->V1, g->V1 + 3, op.v); break;
    case 2: std::copy(g->V2, g->V2 + 3, op.v); break;
    default: op.v[0] = g->IR1; op.v[1] = g->IR2; op.v[2] = g->IR3; break;
    }
    const int32_t* tvec = tv == 0 ? g->TR : tv == 1 ? g->BK : tv == 2 ? g->FC : nullptr;
    GTE_ROWS
    for (int n = 0; n < 3; ++n)
        op.t[n] = tvec ? (int64_t)tvec[n] * 4096 : 0;

    const int64_t vx = op.v[0], vy = op.v[1], vz = op.v[2];
    GTE_ROWS
    for (int n = 0; n < 3; ++n) {
        if (tv != 2) {
            int64_t s = gte_mac44_stage(g, op.t[n] + op.m[n][0] * vx, n + 1);
            s = gte_mac44_stage(g, s + op.m[n][1] * vy, n + 1);
            gte_store_mac_ir(g, n + 1, s + op.m[n][2] * vz, shift, lm);
        } else {
            // The far-colour fault: the first column only reaches the flags.
            const int64_t first = gte_mac44_stage(g, op.t[n] + op.m[n][0] * vx, n + 1);
            g->saturate_ir((int32_t)(first >> shift), n + 1, false);
            const int64_t s = gte_mac44_stage(g, op.m[n][1] * vy, n + 1);
            gte_store_mac_ir(g, n + 1, s + op.m[n][2] * vz, shift, lm);
        }
    }
    g->set_error_flag();
    if (s_gte_replay_sandbox)
        return;
    op.mac[0] = g->MAC1;
    op.mac[1] = g->MAC2;
    op.mac[2] = g->MAC3;
    op.ir[0] = g->IR1;
    op.ir[1] = g->IR2;
    op.ir[2] = g->IR3;
    op.flag = g->FLAG;
    pgxp_gte_mvmva(&op);
}

void log_undefined(uint32_t cmd)
{
    const uint32_t op = cmd & 0x3F;
    if (s_unknown_logged & bit(op))
        return;
    s_unknown_logged |= bit(op);
    std::fprintf(stderr, "tarnwheel: undefined GTE command 0x%08X (function 0x%02X) ignored\n", cmd, op);
    std::fflush(stderr);
}

}  // namespace

// ---- Working copy ----

void gte_import_cpu_state(GTEState* g, const CPUState* cpu)
{
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    int16_t* const vs[3] = {g->V0, g->V1, g->V2};
    for (int i = 0; i < 3; ++i) {
        vs[i][0] = gte_unpack_s16(d[2 * i]);
        vs[i][1] = gte_unpack_s16(d[2 * i] >> 16);
        vs[i][2] = gte_unpack_s16(d[2 * i + 1]);
    }
    g->RGBC = d[6];
    g->OTZ = (uint16_t)d[7];
    g->IR0 = gte_unpack_s16(d[8]);
    g->IR1 = gte_unpack_s16(d[9]);
    g->IR2 = gte_unpack_s16(d[10]);
    g->IR3 = gte_unpack_s16(d[11]);
    g->SXY[0] = (int32_t)d[12];
    g->SXY[1] = (int32_t)d[13];
    g->SXY[2] = (int32_t)d[14];
    g->SXY[3] = (int32_t)d[14];
    for (int i = 0; i < 4; ++i)
        g->SZ[i] = (uint16_t)d[16 + i];
    for (int i = 0; i < 3; ++i)
        g->RGB[i] = d[20 + i];
    g->RES1 = d[23];
    g->MAC0 = (int32_t)d[24];
    g->MAC1 = (int32_t)d[25];
    g->MAC2 = (int32_t)d[26];
    g->MAC3 = (int32_t)d[27];
    g->LZCS = (int32_t)d[30];
    g->LZCR = (int32_t)gte_cpu_lzcr(d[30]);

    unpack_matrix(g->RT, c + 0);
    unpack_matrix(g->L, c + 8);
    unpack_matrix(g->LC, c + 16);
    for (int i = 0; i < 3; ++i) {
        g->TR[i] = (int32_t)c[5 + i];
        g->BK[i] = (int32_t)c[13 + i];
        g->FC[i] = (int32_t)c[21 + i];
    }
    g->OFX = (int32_t)c[24];
    g->OFY = (int32_t)c[25];
    g->H = (uint16_t)c[26];
    g->DQA = gte_unpack_s16(c[27]);
    g->DQB = (int32_t)c[28];
    g->ZSF3 = gte_unpack_s16(c[29]);
    g->ZSF4 = gte_unpack_s16(c[30]);
    g->FLAG = c[31] & 0x7FFFF000u;
}

void gte_export_cpu_state(CPUState* cpu, const GTEState* g)
{
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    const int16_t* const vs[3] = {g->V0, g->V1, g->V2};
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = gte_pack_s16_pair(vs[i][0], vs[i][1]);
        d[2 * i + 1] = (uint32_t)(int32_t)vs[i][2];
    }
    d[6] = g->RGBC;
    d[7] = g->OTZ;
    d[8] = (uint32_t)(int32_t)g->IR0;
    d[9] = (uint32_t)(int32_t)g->IR1;
    d[10] = (uint32_t)(int32_t)g->IR2;
    d[11] = (uint32_t)(int32_t)g->IR3;
    for (int i = 0; i < 4; ++i) {
        d[12 + i] = (uint32_t)g->SXY[i];
        d[16 + i] = g->SZ[i];
    }
    for (int i = 0; i < 3; ++i)
        d[20 + i] = g->RGB[i];
    d[23] = g->RES1;
    d[24] = (uint32_t)g->MAC0;
    d[25] = (uint32_t)g->MAC1;
    d[26] = (uint32_t)g->MAC2;
    d[27] = (uint32_t)g->MAC3;
    d[28] = d[29] = gte_state_pack_irgb(g);
    d[30] = (uint32_t)g->LZCS;
    d[31] = (uint32_t)g->LZCR;

    pack_matrix(c + 0, g->RT);
    pack_matrix(c + 8, g->L);
    pack_matrix(c + 16, g->LC);
    for (int i = 0; i < 3; ++i) {
        c[5 + i] = (uint32_t)g->TR[i];
        c[13 + i] = (uint32_t)g->BK[i];
        c[21 + i] = (uint32_t)g->FC[i];
    }
    c[24] = (uint32_t)g->OFX;
    c[25] = (uint32_t)g->OFY;
    c[26] = gte_sign_extend_16(g->H);
    c[27] = (uint32_t)(int32_t)g->DQA;
    c[28] = (uint32_t)g->DQB;
    c[29] = (uint32_t)(int32_t)g->ZSF3;
    c[30] = (uint32_t)(int32_t)g->ZSF4;
    c[31] = g->FLAG;
}

// ---- State-level register moves ----

void gte_mtc2(GTEState* g, uint8_t reg, uint32_t value)
{
    switch (reg) {
    case 0: g->V0[0] = gte_unpack_s16(value); g->V0[1] = gte_unpack_s16(value >> 16); break;
    case 1: g->V0[2] = gte_unpack_s16(value); break;
    case 2: g->V1[0] = gte_unpack_s16(value); g->V1[1] = gte_unpack_s16(value >> 16); break;
    case 3: g->V1[2] = gte_unpack_s16(value); break;
    case 4: g->V2[0] = gte_unpack_s16(value); g->V2[1] = gte_unpack_s16(value >> 16); break;
    case 5: g->V2[2] = gte_unpack_s16(value); break;
    case 6: g->RGBC = value; break;
    case 7: g->OTZ = (uint16_t)value; break;
    case 8: g->IR0 = gte_unpack_s16(value); break;
    case 9: g->IR1 = gte_unpack_s16(value); break;
    case 10: g->IR2 = gte_unpack_s16(value); break;
    case 11: g->IR3 = gte_unpack_s16(value); break;
    case 12: g->SXY[0] = (int32_t)value; break;
    case 13: g->SXY[1] = (int32_t)value; break;
    case 14: g->SXY[2] = g->SXY[3] = (int32_t)value; break;
    case 15:
        g->SXY[0] = g->SXY[1];
        g->SXY[1] = g->SXY[2];
        g->SXY[2] = g->SXY[3] = (int32_t)value;
        break;
    case 16: case 17: case 18: case 19: g->SZ[reg - 16] = (uint16_t)value; break;
    case 20: case 21: case 22: g->RGB[reg - 20] = value; break;
    case 23: g->RES1 = value; break;
    case 24: g->MAC0 = (int32_t)value; break;
    case 25: g->MAC1 = (int32_t)value; break;
    case 26: g->MAC2 = (int32_t)value; break;
    case 27: g->MAC3 = (int32_t)value; break;
    case 28:
        g->IR1 = (int16_t)((value & 0x1F) << 7);
        g->IR2 = (int16_t)(((value >> 5) & 0x1F) << 7);
        g->IR3 = (int16_t)(((value >> 10) & 0x1F) << 7);
        break;
    case 30:
        g->LZCS = (int32_t)value;
        g->LZCR = (int32_t)gte_cpu_lzcr(value);
        break;
    default: break;  // 29, 31: read-only; 32 and up: no register
    }
}

uint32_t gte_mfc2(GTEState* g, uint8_t reg)
{
    switch (reg) {
    case 0: return gte_pack_s16_pair(g->V0[0], g->V0[1]);
    case 1: return (uint32_t)(int32_t)g->V0[2];
    case 2: return gte_pack_s16_pair(g->V1[0], g->V1[1]);
    case 3: return (uint32_t)(int32_t)g->V1[2];
    case 4: return gte_pack_s16_pair(g->V2[0], g->V2[1]);
    case 5: return (uint32_t)(int32_t)g->V2[2];
    case 6: return g->RGBC;
    case 7: return g->OTZ;
    case 8: return (uint32_t)(int32_t)g->IR0;
    case 9: return (uint32_t)(int32_t)g->IR1;
    case 10: return (uint32_t)(int32_t)g->IR2;
    case 11: return (uint32_t)(int32_t)g->IR3;
    case 12: case 13: case 14: case 15: return (uint32_t)g->SXY[reg - 12];
    case 16: case 17: case 18: case 19: return g->SZ[reg - 16];
    case 20: case 21: case 22: return g->RGB[reg - 20];
    case 23: return g->RES1;
    case 24: return (uint32_t)g->MAC0;
    case 25: return (uint32_t)g->MAC1;
    case 26: return (uint32_t)g->MAC2;
    case 27: return (uint32_t)g->MAC3;
    case 28: case 29: return gte_state_pack_irgb(g);
    case 30: return (uint32_t)g->LZCS;
    case 31: return gte_cpu_lzcr((uint32_t)g->LZCS);
    default: return 0;
    }
}

void gte_ctc2(GTEState* g, uint8_t reg, uint32_t value)
{
    const auto pair = [value](int16_t* e) {
        e[0] = gte_unpack_s16(value);
        e[1] = gte_unpack_s16(value >> 16);
    };
    switch (reg) {
    case 0: case 1: case 2: case 3: pair(&g->RT[0][0] + 2 * reg); break;
    case 4: g->RT[2][2] = gte_unpack_s16(value); break;
    case 5: case 6: case 7: g->TR[reg - 5] = (int32_t)value; break;
    case 8: case 9: case 10: case 11: pair(&g->L[0][0] + 2 * (reg - 8)); break;
    case 12: g->L[2][2] = gte_unpack_s16(value); break;
    case 13: case 14: case 15: g->BK[reg - 13] = (int32_t)value; break;
    case 16: case 17: case 18: case 19: pair(&g->LC[0][0] + 2 * (reg - 16)); break;
    case 20: g->LC[2][2] = gte_unpack_s16(value); break;
    case 21: case 22: case 23: g->FC[reg - 21] = (int32_t)value; break;
    case 24: g->OFX = (int32_t)value; break;
    case 25: g->OFY = (int32_t)value; break;
    case 26: g->H = (uint16_t)value; break;
    case 27: g->DQA = gte_unpack_s16(value); break;
    case 28: g->DQB = (int32_t)value; break;
    case 29: g->ZSF3 = gte_unpack_s16(value); break;
    case 30: g->ZSF4 = gte_unpack_s16(value); break;
    case 31: g->FLAG = flag_from_write(value); break;
    default: break;
    }
}

uint32_t gte_cfc2(GTEState* g, uint8_t reg)
{
    const auto pair = [](const int16_t* e) { return gte_pack_s16_pair(e[0], e[1]); };
    switch (reg) {
    case 0: case 1: case 2: case 3: return pair(&g->RT[0][0] + 2 * reg);
    case 4: return (uint32_t)(int32_t)g->RT[2][2];
    case 5: case 6: case 7: return (uint32_t)g->TR[reg - 5];
    case 8: case 9: case 10: case 11: return pair(&g->L[0][0] + 2 * (reg - 8));
    case 12: return (uint32_t)(int32_t)g->L[2][2];
    case 13: case 14: case 15: return (uint32_t)g->BK[reg - 13];
    case 16: case 17: case 18: case 19: return pair(&g->LC[0][0] + 2 * (reg - 16));
    case 20: return (uint32_t)(int32_t)g->LC[2][2];
    case 21: case 22: case 23: return (uint32_t)g->FC[reg - 21];
    case 24: return (uint32_t)g->OFX;
    case 25: return (uint32_t)g->OFY;
    case 26: return gte_sign_extend_16(g->H);
    case 27: return (uint32_t)(int32_t)g->DQA;
    case 28: return (uint32_t)g->DQB;
    case 29: return (uint32_t)(int32_t)g->ZSF3;
    case 30: return (uint32_t)(int32_t)g->ZSF4;
    case 31: return g->FLAG;
    default: return 0;
    }
}

// ---- Division and projection ----

const uint8_t* gte_div_table() { return k_div_table.data(); }

uint32_t gte_divide(uint32_t h, uint32_t sz3, uint32_t* flag)
{
    if (h >= 2 * sz3) {
        *flag |= 1u << 17;
        return 0x1FFFF;
    }
    const int z = std::countl_zero((uint16_t)sz3);
    const uint64_t n = (uint64_t)h << z;
    const int64_t d = (int64_t)(sz3 << z);
    const int64_t u = (int64_t)k_div_table[((d & 0x7FFF) + 0x40) >> 7] + 0x101;
    const int64_t d2 = 0x20000 + ((0x80 - d * u) >> 8);
    const uint64_t r = (uint64_t)((u * d2 + 0x80) >> 8);
    const uint64_t q = (n * r + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFF : (uint32_t)q;
}

int32_t gte_h_scaled(const GTEState* g)
{
    static bool warned;
    if (s_h_scale_num == s_h_scale_den)
        return g->H;
    if (g->H == 0)
        return 0;
    if (s_netplay_active && s_netplay_active()) {
        if (!warned) {
            warned = true;
            std::fputs("tarnwheel: fov_scale ignored while netplay is active\n", stderr);
        }
        return g->H;
    }
    const int64_t v = (int64_t)g->H * s_h_scale_num / s_h_scale_den;
    return v < 1 ? 1 : v > 0xFFFF ? 0xFFFF : (int32_t)v;
}

// The vertex just pushed, with its sub-pixel position, for the precision
// shadows: the GTE's own 16.16 position, or with projections preserved the
// exact quotient of the wide sums while it still agrees with the integer.
static void pgxp_note_projected(const GTEState* g, const int64_t* w, int64_t sx, int64_t sy, int shift, bool lm,
                                const GteXScale& xs, bool proj_override, int32_t hs)
{
    auto clamp = [](int64_t v) { return (int32_t)(v < -0x10000000 ? -0x10000000 : v > 0x0FFFFFFF ? 0x0FFFFFFF : v); };
    int32_t px = clamp(sx), py = clamp(sy);
    const uint32_t packed = (uint32_t)g->SXY[2];
    int kept = 0;
    if (!proj_override && pgxp_preserve_projection()) {
        int32_t ex, ey;
        const int r = pgxp_project_precise(w[0], w[1], w[2], shift, g->IR1, g->IR2, g->SZ[3], (uint32_t)hs, g->OFX,
                                           g->OFY, xs.num, xs.den, &ex, &ey);
        if (r == 2 || (r == 1 && pgxp_ppp_accept(ex, ey, packed))) {
            px = ex;
            py = ey;
            kept = r;
        }
    }
    pgxp_gte_push_sxy(px, py, (uint16_t)g->SZ[3], packed);
    if (kept == 2)
        pgxp_gte_mark_unclamped((uint32_t)(w[2] >> 12));
    if (!proj_override && pgxp_projection_tracking() && shift == 12 && !lm) {
        const double z = (double)(w[2] >> 12), h = hs;
        const double hx = (double)g->MAC1 * h * (double)xs.num / (double)xs.den;
        const PGXPProjection p{(float)(g->OFX / 65536.0 * z + hx), (float)(g->OFY / 65536.0 * z + g->MAC2 * h),
                               (float)z, (float)(h / 2)};
        pgxp_gte_set_projection(&p);
    }
}

// The render view's own projection of a camera-space point, for the
// precision shadows of the projective renderer.
static void pgxp_note_render_view(const GTEState* g, const int64_t* w, double k)
{
    const TarnModRenderView& pose = gte_ext_pose();
    const double cx = w[0] / 4096.0, cy = w[1] / 4096.0, cz = w[2] / 4096.0;
    const double fx = pose.fx_q16 / 65536.0 * k, fy = pose.fy_q16 / 65536.0 * k;
    const double ox = ((int64_t)g->OFX + pose.cx_delta_q16) / 65536.0;
    const double oy = ((int64_t)g->OFY + pose.cy_delta_q16) / 65536.0;
    const PGXPProjection p{(float)(ox * cz + cx * fx), (float)(oy * cz + cy * fy), (float)cz, 1.0f};
    pgxp_gte_set_projection(&p);
}

void gte_rtps_internal(GTEState* g, int16_t* V, bool setMac0, uint32_t instr)
{
    const int shift = gte_instr_sf(instr);
    const bool lm = gte_instr_lm(instr);
    const int64_t vx = V[0], vy = V[1], vz = V[2];
    const TarnModRenderView& pose = gte_ext_pose();
    const bool render_projective = pose.projection && gte_ext_render_projective();
    const bool precise_render = render_projective && pose.precise;
    const bool rotate = gte_ext_pose_rotate();
    const int32_t* view = gte_ext_render_view();
    const bool offset_view = !rotate && !precise_render;

    int64_t w[3];
    GTE_ROWS
    for (int n = 0; n < 3; ++n) {
        const int64_t tr = (int64_t)g->TR[n] + (offset_view ? view[n] : 0);
        int64_t s = gte_mac44_stage(g, tr * 4096 + g->RT[n][0] * vx, n + 1);
        s = gte_mac44_stage(g, s + g->RT[n][1] * vy, n + 1);
        w[n] = s + g->RT[n][2] * vz;
    }
    if (rotate || precise_render) {
        const int64_t w0[3] = {w[0], w[1], w[2]};
        for (int n = 0; n < 3; ++n) {
            if (precise_render) {
                double acc = 4096.0 * pose.translation_precise[n];
                for (int c = 0; c < 3; ++c)
                    acc += (double)w0[c] * pose.rotation[3 * n + c];
                w[n] = std::llround(acc);
            } else {
                int64_t acc = 0;
                for (int c = 0; c < 3; ++c)
                    acc += w0[c] * pose.rotation_q12[3 * n + c];
                w[n] = (acc >> 12) + (int64_t)view[n] * 4096;
            }
        }
    }
    GTE_ROWS
    for (int n = 0; n < 3; ++n)
        g->check_mac_overflow(w[n], n + 1);
    g->MAC1 = (int32_t)(w[0] >> shift);
    g->MAC2 = (int32_t)(w[1] >> shift);
    g->MAC3 = (int32_t)(w[2] >> shift);

    g->IR1 = g->saturate_ir(g->MAC1, 1, lm);
    g->IR2 = g->saturate_ir(g->MAC2, 2, lm);
    // IR3 flags from the unshifted depth but clamps its own value silently.
    g->saturate_ir((int)(w[2] >> 12), 3, false);
    const int ir3_lo = lm ? 0 : -0x8000;
    g->IR3 = (int16_t)(g->MAC3 < ir3_lo ? ir3_lo : g->MAC3 > 0x7FFF ? 0x7FFF : g->MAC3);

    g->push_sz((int)(w[2] >> 12));

    const bool sandbox = s_gte_replay_sandbox != 0;
    const int32_t hs = gte_h_scaled(g);
    const uint32_t q = gte_divide((uint32_t)hs, g->SZ[3], &g->FLAG);
    int64_t xterm = (int64_t)g->IR1 * q;
    GteXScale xs{1, 1, false, false};
    if (gte_ext_x_configured()) {
        xs = gte_ext_x_scale(g->SZ[3], sandbox, s_gte_caller_ra);
        if (xs.squash || xs.dome)
            xterm = xterm * xs.num / xs.den;
    }
    gte_ext_dome_probe_note(g->SZ[3], s_gte_caller_ra, sandbox);
    // A speculative re-run projects an extra view, not the picture's.
    if (!sandbox && s_speculative_depth == 0)
        s_postfx_projection.publish((int32_t)g->H, g->OFX, g->OFY);
    int64_t sx = (int64_t)g->OFX + xterm;
    int64_t sy = (int64_t)g->OFY + (int64_t)g->IR2 * q;
    const bool proj_override = pose.projection && g->SZ[3] != 0;
    if (proj_override) {
        int64_t qx = (int64_t)g->IR1 * pose.fx_q16 / g->SZ[3];
        int64_t qy = (int64_t)g->IR2 * pose.fy_q16 / g->SZ[3];
        if (pose.projection_h_ref) {
            qx = qx * hs / (int64_t)pose.projection_h_ref;
            qy = qy * hs / (int64_t)pose.projection_h_ref;
        }
        sx = (int64_t)g->OFX + pose.cx_delta_q16 + qx;
        sy = (int64_t)g->OFY + pose.cy_delta_q16 + qy;
    }
    const double k = pose.projection_h_ref ? (double)hs / pose.projection_h_ref : 1.0;
    if (render_projective && w[2] >= 0x1000 && shift == 12 && !lm) {
        sx = (int64_t)g->OFX + pose.cx_delta_q16 + std::llround((double)w[0] * pose.fx_q16 / (double)w[2] * k);
        sy = (int64_t)g->OFY + pose.cy_delta_q16 + std::llround((double)w[1] * pose.fy_q16 / (double)w[2] * k);
    }
    g->check_mac0_overflow(sx);
    g->check_mac0_overflow(sy);
    g->push_sxy(sx >> 16, sy >> 16);
    if (g_pgxp_active && !sandbox) {
        pgxp_note_projected(g, w, sx, sy, shift, lm, xs, proj_override, hs);
        if (render_projective && pgxp_projection_tracking() && shift == 12 && !lm)
            pgxp_note_render_view(g, w, k);
    }
    if (s_geom_enabled && !sandbox && s_speculative_depth == 0 && pgxp_position_fallback())
        geom_cache_note((uint32_t)g->SXY[2], sx, sy, s_geom_generation);

    if (setMac0) {
        const int64_t m0 = (int64_t)g->DQB + (int64_t)g->DQA * q;
        g->check_mac0_overflow(m0);
        g->MAC0 = (int32_t)m0;
        // IR0 comes from the whole sum, not from the 32 bits MAC0 keeps: a
        // sum past -2^31 saturates to 0, never wraps round to 0x1000.
        const int64_t ir0 = m0 >> 12;
        g->IR0 = g->saturate_ir0(ir0 < -0x8000 ? -0x8000 : ir0 > 0x7FFF ? 0x7FFF : (int)ir0);
    }
}

void gte_rtps(GTEState* g, uint32_t instr)
{
    g->FLAG = 0;
    gte_rtps_internal(g, g->V0, true, instr);
    g->set_error_flag();
}

void gte_rtpt(GTEState* g, uint32_t instr)
{
    g->FLAG = 0;
    gte_rtps_internal(g, g->V0, false, instr);
    gte_rtps_internal(g, g->V1, false, instr);
    gte_rtps_internal(g, g->V2, true, instr);
    g->set_error_flag();
}

// ---- Dispatch ----

bool gte_command_defined(uint32_t cmd) { return (k_defined >> (cmd & 0x3F)) & 1; }

bool gte_run_command(GTEState* g, uint32_t cmd)
{
    gte_nclip_zero_safe_clear();
    const int shift = gte_instr_sf(cmd);
    const bool lm = gte_instr_lm(cmd);
    const uint32_t op = cmd & 0x3F;
    switch (op) {
    case 0x01: gte_rtps(g, cmd); return true;
    case 0x06: gte_nclip(g, cmd); return true;
    case 0x30: gte_rtpt(g, cmd); return true;
    case 0x12: g->FLAG = 0; cmd_mvmva(g, cmd, shift, lm); return true;
    default: break;
    }
    if (!gte_command_defined(op))
        return false;
    g->FLAG = 0;
    switch (op) {
    case 0x0C: cmd_op(g, shift, lm); break;
    case 0x10: cmd_dpcs(g, g->RGBC, shift, lm); break;
    case 0x11: cmd_intpl(g, shift, lm); break;
    case 0x13: cmd_ncds(g, g->V0, shift, lm); break;
    case 0x14: cmd_cdp(g, shift, lm); break;
    case 0x16:
        cmd_ncds(g, g->V0, shift, lm);
        cmd_ncds(g, g->V1, shift, lm);
        cmd_ncds(g, g->V2, shift, lm);
        break;
    case 0x1B: cmd_nccs(g, g->V0, shift, lm); break;
    case 0x1C: cmd_cc(g, shift, lm); break;
    case 0x1E: cmd_ncs(g, g->V0, shift, lm); break;
    case 0x20:
        cmd_ncs(g, g->V0, shift, lm);
        cmd_ncs(g, g->V1, shift, lm);
        cmd_ncs(g, g->V2, shift, lm);
        break;
    case 0x28: cmd_sqr(g, shift, lm); break;
    case 0x29: cmd_dpcl(g, shift, lm); break;
    case 0x2A:
        // Each push shifts the FIFO, so RGB0 is the next original colour.
        for (int i = 0; i < 3; ++i)
            cmd_dpcs(g, g->RGB[0], shift, lm);
        break;
    case 0x2D: cmd_avsz(g, g->ZSF3, (int64_t)g->SZ[1] + g->SZ[2] + g->SZ[3]); break;
    case 0x2E: cmd_avsz(g, g->ZSF4, (int64_t)g->SZ[0] + g->SZ[1] + g->SZ[2] + g->SZ[3]); break;
    case 0x3D: cmd_gpf(g, shift, lm); break;
    case 0x3E: cmd_gpl(g, shift, lm); break;
    case 0x3F:
        cmd_nccs(g, g->V0, shift, lm);
        cmd_nccs(g, g->V1, shift, lm);
        cmd_nccs(g, g->V2, shift, lm);
        break;
    }
    g->set_error_flag();
    return true;
}

bool gte_precision_outside_sandbox() { return !s_gte_replay_sandbox && s_speculative_depth == 0; }

void gte_geom_generation_advance()
{
    gte_nclip_precision_invalidate();
    if (++s_geom_generation == 0) {
        geom_cache_zero();
        s_geom_generation = 1;
    }
}

}  // namespace Tarnwheel::GTE

using namespace Tarnwheel::GTE;

// ---- CPU-facing entry points ----

extern "C" uint32_t gte_read_data(CPUState* cpu, uint8_t reg)
{
    const uint32_t* d = cpu->gte_data;
    switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return gte_sign_extend_16(d[reg]);
    case 7: case 16: case 17: case 18: case 19: return d[reg] & 0xFFFFu;
    case 15: return d[14];
    case 28: case 29: return gte_cpu_pack_irgb(d);
    case 31: return gte_cpu_lzcr(d[30]);
    default: return reg < 32 ? d[reg] : 0;
    }
}

extern "C" void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t val)
{
    if (reg >= 32)
        return;
    gte_nclip_zero_safe_clear();
    gte_cpu_canonicalize_backing(cpu);
    uint32_t* d = cpu->gte_data;
    switch (reg) {
    case 1: case 3: case 5: case 8: d[reg] = gte_sign_extend_16(val); break;
    case 9: case 10: case 11:
        d[reg] = gte_sign_extend_16(val);
        d[28] = d[29] = gte_cpu_pack_irgb(d);
        break;
    case 7: case 16: case 17: case 18: case 19: d[reg] = val & 0xFFFFu; break;
    case 12: case 13:
        d[reg] = val;
        if (!s_gte_replay_sandbox)
            pgxp_gte_reg_written(reg, val);
        break;
    case 14:
        d[14] = d[15] = val;
        if (!s_gte_replay_sandbox)
            pgxp_gte_reg_written(14, val);
        break;
    case 15:
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = val;
        if (!s_gte_replay_sandbox)
            pgxp_gte_reg_written(15, val);
        break;
    case 28:
        d[9] = (val & 0x1F) << 7;
        d[10] = ((val >> 5) & 0x1F) << 7;
        d[11] = ((val >> 10) & 0x1F) << 7;
        d[28] = d[29] = val & 0x7FFFu;
        break;
    case 29: d[28] = d[29] = gte_cpu_pack_irgb(d); break;
    case 30:
        d[30] = val;
        d[31] = gte_cpu_lzcr(val);
        break;
    case 31: d[31] = gte_cpu_lzcr(d[30]); break;
    default: d[reg] = val; break;
    }
}

extern "C" uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg)
{
    switch (reg) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30: return gte_sign_extend_16(cpu->gte_ctrl[reg]);
    default: return reg < 32 ? cpu->gte_ctrl[reg] : 0;
    }
}

extern "C" void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t val)
{
    if (reg >= 32)
        return;
    gte_nclip_zero_safe_clear();
    gte_cpu_canonicalize_backing(cpu);
    uint32_t* c = cpu->gte_ctrl;
    switch (reg) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30: c[reg] = gte_sign_extend_16(val); break;
    case 31: c[31] = flag_from_write(val); break;
    default: c[reg] = val; break;
    }
}

extern "C" void gte_canonicalize_cpu_state(CPUState* cpu)
{
    gte_cpu_canonicalize_backing(cpu);
    gte_precision_timeline_invalidate();
}

extern "C" void gte_execute_impl(CPUState* cpu, uint32_t cmd, bool charge_latency)
{
    const uint32_t op = cmd & 0x3F;
    if (!gte_command_defined(op)) {
        // Unknown to the published hardware: report it once and go on with
        // the registers untouched rather than stop the game.
        log_undefined(cmd);
    } else {
        GTEState g{};
        gte_import_cpu_state(&g, cpu);
        s_gte_caller_ra = cpu->gpr[31];
        if (!s_gte_replay_sandbox) {
            if (op == 0x01)
                psx_ws_note_gte_project(1);
            else if (op == 0x30)
                psx_ws_note_gte_project(3);
        }
        gte_run_command(&g, cmd);
        if (gpu_ws_gte_sxy_tracking() && !s_gte_replay_sandbox && (op == 0x01 || op == 0x30)) {
            for (int i = op == 0x01 ? 2 : 0; i < 3; ++i)
                gpu_ws_note_gte_sxy((int16_t)(g.SXY[i] & 0xFFFF), (int16_t)((uint32_t)g.SXY[i] >> 16));
        }
        pgxp_gte_op_end(op);
        gte_export_cpu_state(cpu, &g);
    }
    if (charge_latency)
        psx_gte_set(cpu, psx_gte_cmd_latency(cmd));
}

extern "C" void gte_execute(CPUState* cpu, uint32_t cmd) { gte_execute_impl(cpu, cmd, true); }

extern "C" void psx_hle_gte_execute(CPUState* cpu, uint32_t cmd) { gte_execute_impl(cpu, cmd, false); }

extern "C" uint64_t gte_get_exec_count(void) { return s_gte_exec_count; }

extern "C" int gte_replay_side_effects_begin(void)
{
    if (s_gte_replay_sandbox)
        return 0;
    s_gte_replay_saved_caller_ra = s_gte_caller_ra;
    s_gte_replay_sandbox = 1;
    pgxp_suppress_begin();
    return 1;
}

extern "C" void gte_replay_side_effects_end(void)
{
    if (!s_gte_replay_sandbox)
        return;
    pgxp_suppress_end();
    s_gte_caller_ra = s_gte_replay_saved_caller_ra;
    s_gte_replay_sandbox = 0;
}

extern "C" void gte_precision_store_word(uint32_t addr, uint8_t reg)
{
    if (reg >= 12 && reg <= 15 && !s_gte_replay_sandbox)
        pgxp_store_gte_reg(addr, reg);
}

extern "C" void gte_precision_timeline_invalidate(void)
{
    pgxp_invalidate_all();
    if (s_speculative_depth == 0)
        gte_geom_generation_advance();
    else
        s_speculative_timeline_invalidated = 1;
}

extern "C" void gte_precision_speculative_begin(void)
{
    if (s_speculative_depth++ == 0)
        s_speculative_timeline_invalidated = 0;
    pgxp_suppress_begin();
}

extern "C" void gte_precision_speculative_end(void)
{
    if (s_speculative_depth == 0)
        return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        s_speculative_timeline_invalidated = 0;
        gte_geom_generation_advance();
    }
}

extern "C" uint32_t gte_precision_speculative_depth(void) { return s_speculative_depth; }

extern "C" void gte_precision_invalidate_word(uint32_t) {}

extern "C" void gte_precision_tracking_set(int enabled) { pgxp_set_enabled(enabled); }

extern "C" void gte_geometry_correction_set(int enabled)
{
    s_geom_enabled = enabled && geom_cache_ready() ? 1 : 0;
    geom_cache_reset_counters();
    pgxp_set_fallback_lookup([](uint32_t packed, int32_t* x16, int32_t* y16, int probe) {
        return s_geom_enabled ? geom_cache_lookup(packed, x16, y16, s_geom_generation, !probe) : 0;
    });
    gte_geom_generation_advance();
    pgxp_set_client(PGXP_CLIENT_GEOMETRY, s_geom_enabled);
}

extern "C" int gte_geometry_correction_enabled(void) { return s_geom_enabled; }

extern "C" int gte_precision_load_word(uint32_t addr, uint32_t packed, int32_t* x16, int32_t* y16, uint16_t* z)
{
    if (s_speculative_depth)
        return 0;
    return pgxp_load_precise_word(addr, packed, x16, y16, z);
}

// A render pass between begin and rollback leaves the precision state as
// it found it: PGXP's shadows through its own checkpoint, and the
// generation unless it wrapped meanwhile.
extern "C" void gte_precision_checkpoint_begin(void)
{
    pgxp_checkpoint_begin();
    if (s_gck_depth++ == 0) {
        s_gck_generation = s_geom_generation;
        s_gck_spec_depth = s_speculative_depth;
        s_gck_spec_invalidated = s_speculative_timeline_invalidated;
        geom_cache_checkpoint_begin();
    }
}

extern "C" void gte_precision_checkpoint_rollback(void)
{
    if (s_gck_depth > 0 && --s_gck_depth == 0) {
        const bool exact = geom_cache_checkpoint_rollback();
        s_speculative_depth = s_gck_spec_depth;
        s_speculative_timeline_invalidated = s_gck_spec_invalidated;
        if (exact && s_geom_generation >= s_gck_generation) {
            if (s_geom_generation != s_gck_generation)
                gte_nclip_precision_invalidate();
            s_geom_generation = s_gck_generation;
        } else {
            gte_geom_generation_advance();
        }
    }
    pgxp_checkpoint_rollback();
}

extern "C" uint32_t gte_precision_generation(void) { return s_geom_generation; }

extern "C" int gte_geometry_correction_lookup(uint32_t packed, int32_t* x16, int32_t* y16)
{
    return s_geom_enabled ? geom_cache_lookup(packed, x16, y16, s_geom_generation, true) : 0;
}

extern "C" int gte_geometry_correction_lookup_probe(uint32_t packed, int32_t* x16, int32_t* y16)
{
    return s_geom_enabled ? geom_cache_lookup(packed, x16, y16, s_geom_generation, false) : 0;
}

extern "C" void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                              uint32_t* miss_ambiguous)
{
    geom_cache_counters(lookups, hits, miss_unrecorded, miss_ambiguous);
}

extern "C" void gte_postfx_projection_enable(int enabled) { s_postfx_projection.enable(enabled != 0); }

extern "C" int gte_postfx_projection_read(GtePostfxProjection* out)
{
    return out && s_postfx_projection.read(*out) ? 1 : 0;
}

extern "C" void gte_set_fov_scale(int num, int den)
{
    if (num <= 0 || den <= 0)
        num = den = 1;
    s_h_scale_num = num;
    s_h_scale_den = den;
}

extern "C" void gte_get_fov_scale(int* num, int* den)
{
    if (num)
        *num = s_h_scale_num;
    if (den)
        *den = s_h_scale_den;
}

extern "C" void gte_set_netplay_query(int (*active)(void)) { s_netplay_active = active; }

// ---- High-level emulation ----

void psx_hle_gte_packet_load(GTEState& state, const CPUState& cpu) { gte_import_cpu_state(&state, &cpu); }

bool psx_hle_gte_packet_command(GTEState& state, uint32_t cmd)
{
    const uint32_t op = cmd & 0x3F;
    switch (op) {
    case 0x06: case 0x10: case 0x12: case 0x2A: case 0x2D: case 0x2E: break;
    default: return false;
    }
    gte_run_command(&state, cmd);
    pgxp_gte_op_end(op);
    return true;
}

void psx_hle_gte_packet_store(CPUState& cpu, const GTEState& state) { gte_export_cpu_state(&cpu, &state); }
