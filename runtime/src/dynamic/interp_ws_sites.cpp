// Widescreen cull sites in interpreted code. While any site table is set
// (g_psx_ws_sites_live) every interpreted instruction takes the exact step
// and asks here first. At a site the widened value of its kind (geometry/
// ws_cull_sites, ws_wide_cone) replaces the vanilla result:
//  - ALU sites: the value is computed from the operands before the
//    instruction runs and written over its destination after it ran;
//  - load sites (plane normals, x-clip bounds, clip edges, the split
//    viewport's width): the loaded value is replaced after the load,
//    before the load-delay slot takes it;
//  - branch sites: the widened outcome is computed first and the word run
//    becomes BEQ $0,$0 (taken) or BNE $0,$0 (not taken) with the same
//    offset, so the delay slot and the load-delay model stay as they are.
// A recognised backdrop window column comes first (while the preload is
// on); then checks run in a fixed order per instruction and the first that
// applies wins. With the cull margin at 0 every value is the vanilla one.
#include "interp_ws_sites.h"

#include "cpu_state.h"
#include "geometry/ws_backdrop_preload.h"
#include "geometry/ws_backdrop_ring.h"
#include "geometry/ws_wide_cone.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_scene.h"
#include "interp_ws_detect.h"

namespace {

inline uint32_t sext16(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(uint16_t)w; }

uint32_t read_code_word(uint32_t phys) { return phys > 0x7FFFFFu ? 0xFFFFFFFFu : ws_peek_word(phys); }

void set_fix(WsInterpFix* fix, uint32_t reg, uint32_t value)
{
    if (reg == 0)
        return;
    fix->kind = 1;
    fix->reg = reg;
    fix->value = value;
}

uint32_t branch_word(uint32_t word, bool taken) { return ((taken ? 4u : 5u) << 26) | (word & 0xFFFFu); }

// The widened outcome of a conditional branch, or the vanilla one.
bool branch_outcome(const CPUState* cpu, uint32_t pc, uint32_t word, bool* changed)
{
    const uint32_t* r = cpu->gpr;
    const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    const uint32_t a = r[rs], b = r[rt];
    bool taken;
    switch (op) {
    case 1: taken = rt & 1 ? (int32_t)a >= 0 : (int32_t)a < 0; break;
    case 4: taken = a == b; break;
    case 5: taken = a != b; break;
    case 6: taken = (int32_t)a <= 0; break;
    default: taken = (int32_t)a > 0; break;
    }
    const bool vanilla = taken;
    if (op == 1 && rt == 0) {
        if (psx_ws_is_cull_bltz_site(pc))
            taken = psx_ws_cull_bltz(a);
        else if (psx_ws_is_cull_screen_x_site(pc))
            taken = psx_ws_cull_bltz_hi(a);
        else if (psx_ws_auto_cull_on() && ws_cull_bltz_site(pc))
            taken = psx_ws_cull_bltz(a);
    } else if (op == 1 && rt == 1) {
        if (psx_ws_is_cull_bgez_site(pc))
            taken = psx_ws_cull_bgez(a);
        else if (psx_ws_is_cull_screen_x_site(pc))
            taken = psx_ws_cull_bgez_hi(a);
    }
    if (taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() > 0)
        taken = false;
    if (op == 5 || op == 1)
        taken = psx_ws_masked_reject_site(pc, word, a, taken) != 0;
    if (op == 6 || op == 7 || op == 1)
        taken = psx_ws_nclip_branch(pc, word, a, taken) != 0;
    *changed = taken != vanilla;
    return taken;
}

// A backdrop window's start or end column (ADDU, OR, ADDI, ADDIU that the
// detector recognised): the preload's value replaces the result, and the
// decision goes to the ring with the loop's state. Guest memory is peeked,
// never read through the bus. An ADDI runs as ADDIU, since its result is
// replaced anyway and must not trap. Returns the word to run, or 0 when pc
// is no window column.
uint32_t backdrop_column(const CPUState* cpu, uint32_t pc, uint32_t word, WsInterpFix* fix)
{
    const uint32_t op = word >> 26, f = word & 63;
    const bool alu = op == 0 && (f == 0x21 || f == 0x25);
    if (!alu && op != 8 && op != 9)
        return 0;
    int cols = 0;
    const int kind = ws_backdrop_site_kind(pc, &cols);
    if (kind == WS_BD_NONE)
        return 0;
    const uint32_t* r = cpu->gpr;
    const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    const uint32_t dest = alu ? rd : rt;
    const uint32_t source = alu ? (rt ? r[rt] : r[rs]) : r[rs] + sext16(word);
    g_ws_bd_from_interp = 1;
    const uint32_t result = psx_ws_backdrop_value(source, kind == WS_BD_END, cols);
    set_fix(fix, dest, result);
    const int extent = (int16_t)(uint16_t)r[23];
    const int camx = (int16_t)(uint16_t)(ws_peek_word(0x1F800174u) >> 16);
    const int count = ws_peek_byte(r[16] + 3);
    const uint32_t base = r[20];
    psx_ws_backdrop_ring_note(pc, kind, cols, source, result, extent, camx, count, base, r[16]);
    if (extent > 0 && extent <= 256) {
        const uint32_t last = ws_peek_word(base + 4u * (uint32_t)extent);
        g_ws_backdrop_lo = base;
        g_ws_backdrop_hi = base + last + 0x400u;
    }
    return op == 8 ? (9u << 26) | (word & 0x03FFFFFFu) : word;
}

}  // namespace

extern "C" {

uint32_t psx_ws_interp_before(const CPUState* cpu, uint32_t pc, uint32_t word, WsInterpFix* fix)
{
    fix->kind = 0;
    if (psx_ws_backdrop_preload()) {
        const uint32_t w = backdrop_column(cpu, pc, word, fix);
        if (w)
            return w;
    }
    const uint32_t* r = cpu->gpr;
    const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    const uint32_t imm = word & 0xFFFFu, simm = sext16(word);
    const uint32_t a = r[rs], b = r[rt];
    uint32_t v = 0;
    switch (op) {
    case 0: {
        const uint32_t f = word & 63;
        if ((f == 0x22 || f == 0x23) && rs == 0 && psx_ws_is_cull_negsub_site(pc)) {
            set_fix(fix, rd, (uint32_t)(-(int64_t)(int32_t)b - psx_ws_x_margin()));
        } else if (f == 0x24 && g_psx_ws_sxy_cull_n) {
            const uint32_t vr = psx_ws_sxy_cull_vertex_reg(pc, word, read_code_word);
            if (vr)
                set_fix(fix, rd, psx_ws_cull_sxy_and(vr == rs ? b : a, r[vr]));
        } else if (f == 0x2A) {
            const uint32_t vanilla = (int32_t)a < (int32_t)b;
            if (psx_ws_cull_scale_site(pc, word, a, b, &v) || psx_ws_aspect_cone_site(cpu, pc, word, vanilla, &v) ||
                psx_ws_cull_keep_site(pc, word, vanilla, &v))
                set_fix(fix, rd, v);
        } else if (f == 0x2B) {
            const uint32_t vanilla = a < b;
            if (psx_ws_cull_packed_x_site(pc, word, a, b, &v) || psx_ws_cull_scale_site(pc, word, a, b, &v) ||
                psx_ws_cull_keep_site(pc, word, vanilla, &v))
                set_fix(fix, rd, v);
            else if (psx_ws_is_cull_screen_x_site(pc))
                set_fix(fix, rd, (uint32_t)psx_ws_cull_sltu_band(a, b));
        }
        return word;
    }
    case 1: case 4: case 5: case 6: case 7: {
        // Linking forms keep their own execution.
        if (op == 1 && (rt & 0x1E) == 0x10)
            return word;
        bool changed = false;
        const bool taken = branch_outcome(cpu, pc, word, &changed);
        return changed ? branch_word(word, taken) : word;
    }
    case 8: case 9:
        if (psx_ws_angle_site(pc, word, &v))
            set_fix(fix, rt, v);
        else if (op == 9 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word))
            set_fix(fix, rt, psx_ws_screen_x_bound(simm));
        else if (psx_ws_is_cull_bias_lower_site(pc))
            set_fix(fix, rt, a + simm - (uint32_t)psx_ws_activation_margin());
        else if (psx_ws_is_cull_bias_site(pc))
            set_fix(fix, rt, a + simm + (uint32_t)psx_ws_activation_margin());
        return word;
    case 10: {
        const uint32_t vanilla = (int32_t)a < (int32_t)simm;
        if (psx_ws_aspect_cone_site(cpu, pc, word, vanilla, &v) || psx_ws_cull_keep_site(pc, word, vanilla, &v))
            set_fix(fix, rt, v);
        else if (psx_ws_is_cull_depth_site(pc))
            set_fix(fix, rt, (int32_t)a < psx_ws_depth_bound((int32_t)simm));
        else if (imm == 0 && psx_ws_is_cull_screen_x_site(pc))
            set_fix(fix, rt, (uint32_t)psx_ws_cull_bltz_hi(a));
        else if (psx_ws_is_cull_slti_lower_site(pc))
            set_fix(fix, rt, (uint32_t)psx_ws_cull_slti_lower(a, imm));
        else if (psx_ws_is_cull_slti_site(pc) ||
                 (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc)))
            set_fix(fix, rt, (uint32_t)psx_ws_cull_slti(a, simm));
        return word;
    }
    case 11: {
        const uint32_t vanilla = a < simm;
        if (psx_ws_cull_keep_site(pc, word, vanilla, &v))
            set_fix(fix, rt, v);
        else if (psx_ws_is_cull_depth_site(pc))
            set_fix(fix, rt, (int32_t)a < psx_ws_depth_bound((int32_t)simm));
        else if (psx_ws_is_cull_vxrange_site(pc))
            set_fix(fix, rt, (uint32_t)psx_ws_cull_vxrange(a, imm));
        else if (psx_ws_is_cull_range_site(pc))
            set_fix(fix, rt, a < simm + 2u * (uint32_t)psx_ws_activation_margin());
        else if (psx_ws_is_cull_screen_x_site(pc) ||
                 (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc)))
            set_fix(fix, rt, (uint32_t)psx_ws_cull_sltiu(a, simm));
        return word;
    }
    case 13:
        if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word))
            set_fix(fix, rt, psx_ws_screen_x_bound(imm));
        return word;
    case 15:
        if (psx_ws_is_signed_x_bound_site(pc, word))
            set_fix(fix, rt, psx_ws_player_x_bound(imm << 16));
        else if (psx_ws_is_cull_screen_x_site(pc))
            set_fix(fix, rt, psx_ws_cull_lui_hi(imm));
        return word;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: {
        uint32_t kind = 0;
        if (psx_ws_is_local_viewport_width_site(pc))
            kind = 4;
        else if (op == 35 && psx_ws_is_cull_plane_nx_site(pc))
            kind = 1;
        else if (op == 35 && psx_ws_is_cull_xclip_load_site(pc))
            kind = 2;
        else if ((op == 33 || op == 35 || op == 37) && psx_ws_is_cull_clip_edge_x_load_site(pc))
            kind = 3;
        if (kind && rt) {
            fix->kind = 2;
            fix->reg = rt;
            fix->load_kind = kind;
        }
        return word;
    }
    default: return word;
    }
}

void psx_ws_interp_after(CPUState* cpu, const WsInterpFix* fix)
{
    if (fix->kind == 1) {
        cpu->gpr[fix->reg] = fix->value;
    } else if (fix->kind == 2) {
        const uint32_t v = cpu->gpr[fix->reg];
        cpu->gpr[fix->reg] = fix->load_kind == 1   ? (uint32_t)psx_ws_plane_nx((int32_t)v)
                             : fix->load_kind == 2 ? psx_ws_xclip_bound(v)
                             : fix->load_kind == 3 ? psx_ws_clip_edge_x(v, psx_ws_clip_edge_width())
                                                   : psx_ws_local_viewport_width(v);
    }
    cpu->gpr[0] = 0;
}
}
