// Widescreen cull sites. A game culls against its own 4:3 screen (x against
// 0 and 320, the sign of packed screen words, clip flags, scaled bounds,
// view angles); in a widened picture those tests drop what is now visible
// at the sides. The game description lists the instructions that perform
// them; the interpreter looks each instruction's address up here and, at a
// site, uses the value function of its kind instead of the vanilla result.
//
// Address lists are kept physical (address & 0x1FFFFFFF), sorted, once each,
// for binary search. Matched tables also carry the instruction word that
// must be at the site, so a site stops applying when the code there
// changes. Everything is keyed to the cull margin m = psx_ws_x_margin():
// m <= 0 gives the vanilla result everywhere. Main thread only.
#include "ws_cull_sites.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gte.h"
#include "gte_nclip.h"
#include "ws_scene.h"

namespace {

// Decides what a guest compare, branch or load at a listed address yields once the picture is
// wider than 4:3. Setters copy site tables into file-level arrays and refresh one flag telling
// whether anything is installed; lookups then match a program counter, for matched tables together
// with the instruction word, and value functions compute the widened result. Many value functions
// have a variant taking the margin as an argument, which the hooked form calls with the current
// one. NCLIP branches go further and ask the GTE code for a sign. The scanners near the end
// recognise screen tests from instruction words alone.
constexpr int kCap = 256;
// Drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340 and match the same
// site.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// The first n entries are strictly ascending; explicit_site's binary search depends on it.
struct SortedList {
    uint32_t a[kCap];
    int n;
};

enum ListKind {
    L_SCREEN_X,
    L_BIAS,
    L_BIAS_LOWER,
    L_SLTI,
    L_SLTI_LOWER,
    L_RANGE,
    L_NEGSUB,
    L_VXRANGE,
    L_DEPTH,
    L_PLANE_NX,
    L_XCLIP_LOAD,
    L_BLTZ,
    L_BGEZ,
    L_BRANCH_KEEP,
    L_CLIP_EDGE,
    L_COUNT
};

SortedList s_lists[L_COUNT];
uint32_t s_clip_edge_width = 320;

struct WsMaskedRejectSite {
    uint32_t address, expected, mask;
};
struct WsPackedXSite {
    uint32_t address, expected;
};
struct WsCullKeepSite {
    uint32_t address, expected, result;
};
// operand selects the compare input to scale, 0 for rs and 1 for rt. half_extent is the divisor of
// the scaling, and a value of zero or less leaves the bound alone.
struct WsCullScaleSite {
    uint32_t address, expected, operand;
    int32_t half_extent;
};
struct WsAngleSite {
    uint32_t address, expected;
};
// Only the first `vertices` entries of the fold arrays are meaningful; for a triangle the fourth
// stays zero.
struct WsSxyCullSite {
    uint32_t vertices;
    uint32_t fold_address[4], fold_expected[4], vertex_reg[4];
    uint32_t consumer_address, consumer_expected;
};

WsMaskedRejectSite s_masked[kCap];
int s_masked_n;
WsPackedXSite s_packed[kCap];
int s_packed_n;
WsCullKeepSite s_keep[kCap];
int s_keep_n;
WsCullScaleSite s_scale[kCap];
int s_scale_n;
WsAngleSite s_angle[kCap];
int s_angle_n;
uint32_t s_signed_addr[64], s_signed_expected[64];
int s_signed_n;
WsSxyCullSite s_sxy[64];

uint64_t s_angle_calls, s_angle_43;
uint32_t s_angle_max_vanilla, s_angle_max_widened;

uint32_t s_w_imms[8] = {320, 321};
int s_w_n = 2;
uint32_t s_h_imms[8] = {224, 241};
int s_h_n = 2;
int s_auto_cull, s_auto_backdrop;
int s_backdrop_store_n;  // backdrop x store sites (ws_backdrop_preload)
uint32_t s_lv_width_sites[16];
int s_lv_width_n;
WsMaskedRejectSite s_nclip_zero[kCap];
int s_nclip_zero_n;
WsMaskedRejectSite s_nclip[kCap];
// Parallel to s_nclip by index, which is why nclip_site_index returns an index and not a pointer.
uint8_t s_nclip_previous[kCap], s_nclip_negated[kCap];
int s_nclip_n;
uint64_t s_nclip_rescues;

// Returns false so that a caller can log and fail in one statement; in the int setters this
// becomes 0.
bool refuse_nclip(const char* why)
{
    std::fprintf(stderr, "tarnwheel: native-wide NCLIP sites refused: %s\n", why);
    return false;
}

// Checks the whole table before its callers store anything, so a refused table leaves the
// installed one intact.
bool nclip_tables_ok(const uint32_t* addresses, const uint32_t* expected, int count, bool zero_sites)
{
    if (count < 0 || count > kCap)
        return refuse_nclip("the count is outside 0..256");
    if (count > 0 && (!addresses || !expected))
        return refuse_nclip("a site list is missing");
    for (int i = 0; i < count; ++i) {
        const uint32_t w = expected[i], op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
        if (addresses[i] & 3)
            return refuse_nclip("a site address is not word aligned");
        // Opcode 6 is BLEZ, 7 is BGTZ, and 1 with rt 0 or 1 is BLTZ or BGEZ. 0x18400003 has op 6,
        // rs 2, rt 0 and passes both forms. Zero sites also demand rs != 0, since BLEZ of register
        // zero is always taken and tests nothing.
        const bool ok = zero_sites ? op == 6 && rt == 0 && rs != 0
                                   : (op == 1 && rt <= 1) || ((op == 6 || op == 7) && rt == 0);
        if (!ok)
            return refuse_nclip(zero_sites ? "an expected word is not a BLEZ of a register"
                                           : "an expected word is not a BLTZ, BGEZ, BLEZ or BGTZ");
    }
    return true;
}

int nclip_site_index(uint32_t address, uint32_t expected)
{
    const uint32_t p = address & kPhys;
    for (int i = 0; i < s_nclip_n; ++i)
        if (s_nclip[i].address == p && s_nclip[i].expected == expected)
            return i;
    return -1;
}

int clamp_count(int n, int cap) { return n < 0 ? 0 : n > cap ? cap : n; }

int margin() { return psx_ws_x_margin(); }

// Has to run after a site count or auto switch changes, or the flag goes stale. The counts are
// simply ORed together, as it only matters whether one of them is nonzero.
void refresh_live()
{
    int any = s_masked_n | s_packed_n | s_keep_n | s_scale_n | s_angle_n | s_signed_n | g_psx_ws_sxy_cull_n |
              s_auto_cull | s_auto_backdrop | s_lv_width_n | s_nclip_zero_n | s_nclip_n | s_backdrop_store_n;
    for (const SortedList& l : s_lists)
        any |= l.n;
    g_psx_ws_sites_live = any ? 1 : 0;
}

// A negative count or null source leaves the list as it was and returns its present size, while a
// count of 0 with a valid pointer empties it.
int explicit_store(SortedList* dst, const uint32_t* src, int n, const char* key)
{
    if (n < 0 || !src) {
        refresh_live();
        return dst->n;
    }
    if (n > kCap) {
        if (key)
            std::fprintf(stderr,
                         "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay "
                         "vanilla in interpreted code\n",
                         key, n, kCap);
        // The cut happens before sorting and removal of duplicates, so the first 256 entries in
        // the caller's order survive and repeated addresses use up places.
        n = kCap;
    }
    for (int i = 0; i < n; ++i)
        dst->a[i] = src[i] & kPhys;
    std::sort(dst->a, dst->a + n);
    // Duplicates are removed after masking: 0x80010004, 0x00010004 and 0x80010000 end up as two
    // entries.
    dst->n = (int)(std::unique(dst->a, dst->a + n) - dst->a);
    refresh_live();
    return dst->n;
}

int explicit_site(ListKind k, uint32_t pc)
{
    const SortedList& l = s_lists[k];
    if (!l.n)
        return 0;
    const uint32_t p = pc & kPhys;
    const uint32_t* it = std::lower_bound(l.a, l.a + l.n, p);
    return it != l.a + l.n && *it == p;
}

template <class T>
const T* find_matched(const T* table, int n, uint32_t pc, uint32_t instr)
{
    // A linear search, as these tables keep the caller's order. If an address and word are listed
    // twice, the earlier entry wins.
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < n; ++i)
        if (table[i].address == p && table[i].expected == instr)
            return &table[i];
    return nullptr;
}

inline int32_t lo_s16(uint32_t v) { return (int16_t)(uint16_t)v; }

}  // namespace

extern "C" {

int g_psx_ws_sites_live;
int g_psx_ws_sxy_cull_n;

int gpu_ws_set_cull_screen_x_sites(const uint32_t* s, int n) { return explicit_store(&s_lists[L_SCREEN_X], s, n, "screen_x_sites"); }

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nbias, const uint32_t* slti, int nslti,
                                    const uint32_t* range, int nrange)
{
    explicit_store(&s_lists[L_BIAS], bias, nbias, "bias_sites");
    explicit_store(&s_lists[L_SLTI], slti, nslti, "slti_sites");
    explicit_store(&s_lists[L_RANGE], range, nrange, "range_sites");
}

int gpu_ws_set_slti_lower_cull_sites(const uint32_t* s, int n) { return explicit_store(&s_lists[L_SLTI_LOWER], s, n, "slti_lower_sites"); }
int gpu_ws_set_negsub_cull_sites(const uint32_t* s, int n) { return explicit_store(&s_lists[L_NEGSUB], s, n, "negsub_sites"); }
int gpu_ws_set_vxrange_cull_sites(const uint32_t* s, int n) { return explicit_store(&s_lists[L_VXRANGE], s, n, "vxrange_sites"); }
int gpu_ws_set_depth_cull_sites(const uint32_t* s, int n) { return explicit_store(&s_lists[L_DEPTH], s, n, "depth_sites"); }
int gpu_ws_set_plane_nx_sites(const uint32_t* s, int n) { return explicit_store(&s_lists[L_PLANE_NX], s, n, "plane_nx_sites"); }
int gpu_ws_set_xclip_load_sites(const uint32_t* s, int n) { return explicit_store(&s_lists[L_XCLIP_LOAD], s, n, "xclip_load_sites"); }

void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int nbltz, const uint32_t* bgez, int nbgez,
                                  const uint32_t* keep, int nkeep)
{
    explicit_store(&s_lists[L_BLTZ], bltz, nbltz, "bltz_sites");
    explicit_store(&s_lists[L_BGEZ], bgez, nbgez, "bgez_sites");
    explicit_store(&s_lists[L_BRANCH_KEEP], keep, nkeep, "branch_keep_sites");
}

int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* s, int n, uint32_t width)
{
    // The width is replaced even when the site list is missing and the old list stays; 0 selects
    // 320.
    s_clip_edge_width = width ? width : 320;
    return explicit_store(&s_lists[L_CLIP_EDGE], s, n, "clip_edge_x_load_sites");
}

int gpu_ws_set_bias_lower_cull_sites(const uint32_t* s, int n)
{
    // Clamping first makes a negative count 0, which empties the list when the pointer is valid,
    // where the sibling setters would keep theirs. The count can then no longer exceed the cap, so
    // no key is needed for the message.
    return explicit_store(&s_lists[L_BIAS_LOWER], s, clamp_count(n, kCap), nullptr);
}

int gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                   int count)
{
    // A bad table from a mod or a game description is refused; the game
    // goes on with the sites it had.
    if (count < 0 || count > kCap || (count > 0 && (!addresses || !expected || !masks))) {
        std::fprintf(stderr, "tarnwheel: invalid masked reject site count %d\n", count);
        return 0;
    }
    for (int i = 0; i < count; ++i)
        s_masked[i] = WsMaskedRejectSite{addresses[i] & kPhys, expected[i], masks[i]};
    s_masked_n = count;
    refresh_live();
    return 1;
}

void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* expected, int count)
{
    // A missing array or negative count empties the table, and sites past the cap are dropped
    // without a message. The keep, scale, angle and signed-bound setters follow the same rule, the
    // last with a cap of 64.
    const int n = addresses && expected ? clamp_count(count, kCap) : 0;
    for (int i = 0; i < n; ++i)
        s_packed[i] = WsPackedXSite{addresses[i] & kPhys, expected[i]};
    s_packed_n = n;
    refresh_live();
}

void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results, int count)
{
    const int n = addresses && expected && results ? clamp_count(count, kCap) : 0;
    // The result is reduced to 0 or 1 because it takes the place of a comparison's result.
    for (int i = 0; i < n; ++i)
        s_keep[i] = WsCullKeepSite{addresses[i] & kPhys, expected[i], results[i] ? 1u : 0u};
    s_keep_n = n;
    refresh_live();
}

void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                                 const int32_t* half_extents, int count)
{
    const int n = addresses && expected && operands && half_extents ? clamp_count(count, kCap) : 0;
    for (int i = 0; i < n; ++i)
        s_scale[i] = WsCullScaleSite{addresses[i] & kPhys, expected[i], operands[i] ? 1u : 0u, half_extents[i]};
    s_scale_n = n;
    refresh_live();
}

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int count)
{
    const int n = addresses && expected ? clamp_count(count, kCap) : 0;
    for (int i = 0; i < n; ++i)
        s_angle[i] = WsAngleSite{addresses[i] & kPhys, expected[i]};
    s_angle_n = n;
    // The statistics start again with each new table, so they describe the installed sites only.
    s_angle_calls = s_angle_43 = 0;
    s_angle_max_vanilla = s_angle_max_widened = 0;
    refresh_live();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count)
{
    const int n = addresses && expected ? clamp_count(count, 64) : 0;
    for (int i = 0; i < n; ++i) {
        s_signed_addr[i] = addresses[i] & kPhys;
        s_signed_expected[i] = expected[i];
    }
    s_signed_n = n;
    refresh_live();
}

int gpu_ws_set_sxy_cull_sites(const uint32_t* vertices, const uint32_t* fold_addresses, const uint32_t* fold_expected,
                              const uint32_t* vertex_regs, const uint32_t* consumer_addresses,
                              const uint32_t* consumer_expected, int n)
{
    int kept = 0;
    const int in = vertices && fold_addresses && fold_expected && vertex_regs && consumer_addresses && consumer_expected
                       ? clamp_count(n, 64)
                       : 0;
    for (int i = 0; i < in; ++i) {
        const uint32_t v = vertices[i];
        // Sites with another vertex count are skipped and the rest close up, so the returned count
        // can be smaller than n.
        if (v != 3 && v != 4)
            continue;
        WsSxyCullSite& s = s_sxy[kept++];
        s = WsSxyCullSite{};
        s.vertices = v;
        for (uint32_t k = 0; k < v; ++k) {
            // The fold arrays use four places per site even for triangles: vertex 1 of site 2 is
            // at index 9, also when site 0 has three vertices. The index is i, the input position,
            // not kept.
            s.fold_address[k] = fold_addresses[4 * i + k] & kPhys;
            s.fold_expected[k] = fold_expected[4 * i + k];
            s.vertex_reg[k] = vertex_regs[4 * i + k] & 31;
        }
        s.consumer_address = consumer_addresses[i] & kPhys;
        s.consumer_expected = consumer_expected[i];
    }
    g_psx_ws_sxy_cull_n = kept;
    refresh_live();
    return kept;
}

// An empty or missing list keeps the present constants, and more than eight are cut to eight. The
// constants are not part of the live flag, so setting them alone turns nothing on.
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh)
{
    if (w && nw > 0) {
        s_w_n = nw > 8 ? 8 : nw;
        std::copy(w, w + s_w_n, s_w_imms);
    }
    if (h && nh > 0) {
        s_h_n = nh > 8 ? 8 : nh;
        std::copy(h, h + s_h_n, s_h_imms);
    }
}

void gpu_ws_set_auto_hooks(int cull_on, int backdrop_on)
{
    s_auto_cull = cull_on != 0;
    s_auto_backdrop = backdrop_on != 0;
    refresh_live();
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count)
{
    const int n = !sites || count < 0 ? 0 : count > 16 ? 16 : count;
    for (int i = 0; i < n; ++i)
        s_lv_width_sites[i] = sites[i] & kPhys;
    s_lv_width_n = n;
    refresh_live();
}

int psx_ws_is_local_viewport_width_site(uint32_t pc)
{
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < s_lv_width_n; ++i)
        if (s_lv_width_sites[i] == p)
            return 1;
    return 0;
}

// Takes just the count, so that the live flag covers these sites too.
void psx_ws_note_backdrop_store_sites(int n)
{
    s_backdrop_store_n = n;
    refresh_live();
}

void gpu_ws_cull_sites_reset(void)
{
    // Setting the counts to zero is enough, as lookups stop at the count and never read the old
    // entries behind it.
    for (SortedList& l : s_lists)
        l.n = 0;
    s_clip_edge_width = 320;
    s_masked_n = s_packed_n = s_keep_n = s_scale_n = s_angle_n = s_signed_n = 0;
    g_psx_ws_sxy_cull_n = 0;
    s_angle_calls = s_angle_43 = 0;
    s_angle_max_vanilla = s_angle_max_widened = 0;
    s_w_imms[0] = 320;
    s_w_imms[1] = 321;
    s_w_n = 2;
    s_h_imms[0] = 224;
    s_h_imms[1] = 241;
    s_h_n = 2;
    s_auto_cull = s_auto_backdrop = 0;
    s_lv_width_n = 0;
    s_nclip_zero_n = s_nclip_n = 0;
    s_nclip_rescues = 0;
    refresh_live();
}

int psx_ws_is_cull_screen_x_site(uint32_t pc) { return explicit_site(L_SCREEN_X, pc); }
int psx_ws_is_cull_bias_site(uint32_t pc) { return explicit_site(L_BIAS, pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return explicit_site(L_BIAS_LOWER, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return explicit_site(L_SLTI, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return explicit_site(L_SLTI_LOWER, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return explicit_site(L_RANGE, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return explicit_site(L_NEGSUB, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return explicit_site(L_VXRANGE, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return explicit_site(L_DEPTH, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return explicit_site(L_PLANE_NX, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return explicit_site(L_XCLIP_LOAD, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return explicit_site(L_BLTZ, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return explicit_site(L_BGEZ, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return explicit_site(L_BRANCH_KEEP, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return explicit_site(L_CLIP_EDGE, pc); }

int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instr)
{
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < s_signed_n; ++i)
        if (s_signed_addr[i] == p && s_signed_expected[i] == instr)
            return 1;
    return 0;
}

uint32_t psx_ws_clip_edge_width(void) { return s_clip_edge_width; }

int psx_ws_cull_imm_in(uint32_t imm, const uint32_t* set, int n)
{
    for (int i = 0; i < n; ++i)
        if (set[i] == imm)
            return 1;
    return 0;
}

int psx_ws_is_cull_w_imm(uint32_t imm) { return psx_ws_cull_imm_in(imm, s_w_imms, s_w_n); }
int psx_ws_auto_cull_on(void) { return s_auto_cull; }
int psx_ws_auto_backdrop_on(void) { return s_auto_backdrop; }

// ---- value functions ----

int psx_ws_cull_sltiu(uint32_t sx, uint32_t imm)
{
    // Shifting by m turns the one unsigned compare into the range -m to imm + m - 1. With m = 53
    // and imm = 320, x = -32 gives 21 < 426 and passes; x = -60 gives -7, which wraps to a huge
    // value and fails; x = 373 gives 426 and fails.
    const uint32_t m = (uint32_t)margin();
    return (uint32_t)lo_s16(sx) + m < imm + 2 * m;
}

int psx_ws_cull_sltu_band(uint32_t sx, uint32_t bound)
{
    const int m = margin();
    if (m <= 0)
        return sx < bound;
    const int32_t s = lo_s16(sx);
    // Widens to the left only: with m = 53 and bound 320, x is accepted from -212 to 319. The
    // compare is signed, as negative x would otherwise look huge.
    return s >= -4 * m && s < (int32_t)bound;
}

// Computed in 64 bits so that adding the margin cannot overflow. With m = 53 an immediate of 320
// acts as 373.
int psx_ws_cull_slti(uint32_t sx, uint32_t imm) { return (int64_t)(int32_t)sx < (int64_t)(int32_t)imm + margin(); }

// The lower bound moves the other way, and its immediate is sign-extended from 16 bits first:
// 0xFFF0 is -16 and becomes -69 with m = 53.
int psx_ws_cull_slti_lower(uint32_t sx, uint32_t imm) { return (int64_t)(int32_t)sx < (int64_t)lo_s16(imm) - margin(); }

// The branch is taken only beyond the left margin: with m = 53, x = -40 no longer counts as off
// screen, while -54 does.
int psx_ws_cull_bltz(uint32_t v) { return (int64_t)(int32_t)v < -(int64_t)margin(); }

int psx_ws_cull_bgez_value(uint32_t v, int m) { return (int64_t)(int32_t)v >= -(int64_t)(m > 0 ? m : 0); }
int psx_ws_cull_bgez(uint32_t v) { return psx_ws_cull_bgez_value(v, margin()); }

int psx_ws_cull_vxrange(uint32_t x, uint32_t imm)
{
    const int m = margin();
    // The sum is cut to 16 bits, so an x left of the margin wraps high and fails. With m = 53 and
    // imm = 320, x = -20 gives 33 < 426, but x = -60 gives 65529.
    return (int64_t)((x + (uint32_t)m) & 0xFFFFu) < (int64_t)lo_s16(imm) + 2 * (int64_t)m;
}

// Here x sits in the upper half, so the margin is scaled by 65536. With m = 53 the limit is
// 0xFFCB0000, and x = -53 is kept whatever the lower half holds.
int psx_ws_cull_bltz_hi_value(uint32_t v, int m) { return (int64_t)(int32_t)v < -(int64_t)(m > 0 ? m : 0) * 65536; }
int psx_ws_cull_bltz_hi(uint32_t v) { return psx_ws_cull_bltz_hi_value(v, margin()); }
// Defined as the complement of the BLTZ form, so the two can never disagree on the same value and
// margin.
int psx_ws_cull_bgez_hi_value(uint32_t v, int m) { return !psx_ws_cull_bltz_hi_value(v, m); }
int psx_ws_cull_bgez_hi(uint32_t v) { return psx_ws_cull_bgez_hi_value(v, margin()); }

uint32_t psx_ws_cull_lui_hi_value(uint32_t imm, int m)
{
    imm &= 0xFFFFu;
    if (m <= 0)
        return imm << 16;
    // Zero gives no direction to move in and stays zero. Other immediates move away from it: with
    // m = 53, 0x0140 becomes 0x0175 (320 to 373) and 0xFFF0 becomes 0xFFBB (-16 to -69).
    if (imm == 0)
        return 0;
    if (imm & 0x8000u)
        return (imm - (uint32_t)m) << 16;
    return (imm + (uint32_t)m) << 16;
}
uint32_t psx_ws_cull_lui_hi(uint32_t imm) { return psx_ws_cull_lui_hi_value(imm, margin()); }

uint32_t psx_ws_clip_edge_x_value(uint32_t v, uint32_t w, int m)
{
    if (m <= 0)
        return v;
    // Only values exactly on a screen edge move, 0 to -m and w to w + m. Other values, such as an
    // inner clip window's edge, pass through unchanged.
    if (v == 0)
        return (uint32_t)-m;
    if (v == w)
        return w + (uint32_t)m;
    return v;
}
uint32_t psx_ws_clip_edge_x(uint32_t v, uint32_t w) { return psx_ws_clip_edge_x_value(v, w, margin()); }

// The largest signed value, which no signed x can exceed, takes the place of the right-hand limit.
uint32_t psx_ws_xclip_bound(uint32_t vanilla) { return margin() > 0 ? 0x7FFFFFFFu : vanilla; }

uint32_t psx_ws_screen_x_bound(uint32_t v)
{
    const int32_t s = (int32_t)v;
    const int m = margin();
    // A bound moves away from zero on its own side: with m = 53, -160 becomes -213 and 160 becomes
    // 213.
    return s < 0 ? (uint32_t)(s - m) : s == 0 ? 0 : (uint32_t)(s + m);
}

uint32_t psx_ws_player_x_bound(uint32_t v)
{
    const int m320 = psx_ws_x_margin_320();
    if (m320 <= 0)
        return v;
    // Scales by the widened width over 320 instead of adding the margin: with m320 = 53, 160 * 426
    // / 320 is 213. The product is taken in 64 bits and the quotient truncates toward zero.
    return (uint32_t)(int32_t)((int64_t)(int32_t)v * (2 * m320 + 320) / 320);
}

// Rounds to nearest with halves away from zero, the same on both sides: 7 / 2 gives 4 and -7 / 2
// gives -4. d must be positive.
static int32_t div_round_away(int64_t n, int64_t d)
{
    return (int32_t)(n < 0 ? -((d / 2 - n) / d) : (n + d / 2) / d);
}

int32_t psx_ws_depth_bound(int32_t imm)
{
    if (margin() <= 0 || ws_cfg_den() <= 0)
        return imm;
    // Multiplies by the configured aspect ratio relative to 4:3: at 16:9 a bound of 100 becomes
    // 4800 / 36, rounded to 133.
    return div_round_away((int64_t)imm * 3 * ws_cfg_num(), 4 * (int64_t)ws_cfg_den());
}

int32_t psx_ws_plane_nx(int32_t nx)
{
    if (margin() <= 0)
        return nx;
    // The inverse ratio of the depth bound: at 16:9 an nx of 4096 shrinks to 3072, which tilts a
    // side plane outward.
    int64_t n = (int64_t)nx * 4 * ws_cfg_den(), d = 3 * (int64_t)ws_cfg_num();
    int src = 0, wide = 0;
    // When a local viewport layout is reported, its own source and wide widths replace the display
    // ratio.
    if (ws_local_viewport_layout(nullptr, &src, &wide, nullptr)) {
        n = (int64_t)nx * src;
        d = wide;
    }
    return d > 0 ? div_round_away(n, d) : nx;
}

// ---- matched tables ----

int psx_ws_masked_reject_value(uint32_t flags, uint32_t mask, int m) { return m <= 0 ? flags != 0 : (flags & mask) != 0; }

int psx_ws_masked_reject(uint32_t flags, uint32_t mask) { return psx_ws_masked_reject_value(flags, mask, margin()); }

int psx_ws_masked_reject_site(uint32_t pc, uint32_t instr, uint32_t flags, int vanilla)
{
    const int m = margin();
    if (m <= 0)
        return vanilla;
    // Needs both address and word to match, otherwise the vanilla result stands. The site's mask
    // then picks the flags that still reject: with mask 4, flags 1 no longer reject but flags 5
    // do.
    const WsMaskedRejectSite* s = find_matched(s_masked, s_masked_n, pc, instr);
    return s ? psx_ws_masked_reject_value(flags, s->mask, m) : vanilla;
}

int psx_ws_cull_packed_x_value(uint32_t x, uint32_t width, int m)
{
    // The widened test applies only when both operands are plain packed words: low halves zero and
    // a width of 1 to 1024. Anything else gets the ordinary unsigned compare.
    if (m <= 0 || (x & 0xFFFFu) || (width & 0xFFFFu) || width == 0 || (width >> 16) > 1024)
        return x < width;
    const int64_t sx = (int16_t)(x >> 16);
    // For x = 0xFFE00000 (-32), width = 0x01400000 (320) and m = 53, 21 lies within 0 to 425 and
    // passes, where the unsigned compare would fail.
    return sx + m >= 0 && sx + m < 2 * (int64_t)m + (width >> 16);
}

int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t instr, uint32_t x, uint32_t width, uint32_t* out)
{
    // The return value tells whether the site matched, and the compare result goes to out. A match
    // returns 1 at zero margin too, as the value function then yields the vanilla result itself.
    if (!find_matched(s_packed, s_packed_n, pc, instr))
        return 0;
    if (out)
        *out = (uint32_t)psx_ws_cull_packed_x_value(x, width, margin());
    return 1;
}

int psx_ws_cull_keep_site(uint32_t pc, uint32_t instr, uint32_t vanilla, uint32_t* out)
{
    const WsCullKeepSite* s = find_matched(s_keep, s_keep_n, pc, instr);
    if (!s)
        return 0;
    if (out)
        *out = psx_ws_cull_keep_result(vanilla, s->result);
    return 1;
}

// The forced result holds only while there is a margin, so a 4:3 picture keeps the game's own
// decision.
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t forced) { return margin() <= 0 ? vanilla : forced; }

int32_t psx_ws_cull_scale(int32_t bound, int32_t half_extent)
{
    const int m320 = psx_ws_x_margin_320();
    if (m320 <= 0 || half_extent <= 0)
        return bound;
    // Grows the bound as the half extent grows: 1000 with half extent 160 and m320 = 53 becomes
    // 1000 * 213 / 160 = 1331. The clamp keeps a large bound from wrapping when it returns to 32
    // bits.
    const int64_t v = (int64_t)bound * (half_extent + m320) / half_extent;
    return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t instr, uint32_t rs_value, uint32_t rt_value, uint32_t* out)
{
    const WsCullScaleSite* s = find_matched(s_scale, s_scale_n, pc, instr);
    if (!s)
        return 0;
    if (s->operand)
        rt_value = (uint32_t)psx_ws_cull_scale((int32_t)rt_value, s->half_extent);
    else
        rs_value = (uint32_t)psx_ws_cull_scale((int32_t)rs_value, s->half_extent);
    // Function code 0x2A is SLT and compares signed; other words at a site compare unsigned, as
    // SLTU does.
    if (out)
        *out = (instr & 63) == 0x2A ? (int32_t)rs_value < (int32_t)rt_value : rs_value < rt_value;
    return 1;
}

int32_t psx_ws_widen_angle_q12(int32_t vanilla, int extent_pixels)
{
    if (extent_pixels <= 0)
        return vanilla;
    if (vanilla == 0)
        return 0;
    // 4096 units make a full turn, so 1024 is a right angle, where the tangent has no finite
    // value; from there on the result is held at 1023.
    if (vanilla >= 1024)
        return 1023;
    const double two_pi = 2.0 * M_PI;
    // The tangent is scaled, not the angle, because screen distance grows with the tangent. For
    // 512 (45 degrees) and 53 extra pixels the tangent becomes 1.33125, whose angle rounds to 604.
    const double t = std::tan(vanilla * two_pi / 4096.0) * (160.0 + extent_pixels) / 160.0;
    const long a = std::lround(4096.0 * std::atan(t) / two_pi);
    return (int32_t)(a < 1 ? 1 : a > 1023 ? 1023 : a);
}

uint32_t psx_ws_angle_widen(uint32_t vanilla)
{
    ++s_angle_calls;
    const int m320 = psx_ws_x_margin_320();
    // Calls without a margin are counted apart and do not touch the maxima.
    if (m320 <= 0) {
        ++s_angle_43;
        return vanilla;
    }
    const int32_t w = psx_ws_widen_angle_q12((int32_t)vanilla, m320);
    s_angle_max_vanilla = std::max(s_angle_max_vanilla, vanilla);
    s_angle_max_widened = std::max(s_angle_max_widened, (uint32_t)w);
    return (uint32_t)w;
}

int psx_ws_angle_site(uint32_t pc, uint32_t instr, uint32_t* out)
{
    if (!find_matched(s_angle, s_angle_n, pc, instr))
        return 0;
    // The vanilla angle is the sign-extended low half of the instruction word itself; no register
    // is consulted.
    const uint32_t v = psx_ws_angle_widen((uint32_t)lo_s16(instr));
    if (out)
        *out = v;
    return 1;
}

void psx_ws_angle_stats(uint64_t* calls, uint64_t* identity_43, uint32_t* max_vanilla, uint32_t* max_widened)
{
    if (calls)
        *calls = s_angle_calls;
    if (identity_43)
        *identity_43 = s_angle_43;
    if (max_vanilla)
        *max_vanilla = s_angle_max_vanilla;
    if (max_widened)
        *max_widened = s_angle_max_widened;
}

// Returns the register holding the vertex folded at pc, or 0 when no site applies, so a site whose
// register is 0 reads as no match.
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t instr, uint32_t (*read_word)(uint32_t))
{
    const uint32_t p = pc & kPhys;
    for (int i = 0; i < g_psx_ws_sxy_cull_n; ++i) {
        const WsSxyCullSite& s = s_sxy[i];
        int k = -1;
        for (uint32_t j = 0; j < s.vertices; ++j)
            if (s.fold_address[j] == p && s.fold_expected[j] == instr)
                k = (int)j;
        if (k < 0)
            continue;
        // The instruction at pc is already matched by its word; the consumer and the other folds
        // are read back from memory, so a partly replaced sequence is left alone. The search goes
        // on, as a later site may share the address.
        if (read_word(s.consumer_address) != s.consumer_expected)
            continue;
        bool ok = true;
        for (uint32_t j = 0; j < s.vertices && ok; ++j)
            if ((int)j != k && read_word(s.fold_address[j]) != s.fold_expected[j])
                ok = false;
        if (ok)
            return s.vertex_reg[k];
    }
    return 0;
}

uint32_t psx_ws_sxy_and_value(uint32_t acc, uint32_t sxy, int m)
{
    uint32_t r = acc & sxy;
    // ANDing the vertices leaves bit 15 set only if every x is negative. Clearing it for an x of
    // -m or more means one vertex inside the margin saves the primitive: with m = 53, x = -32
    // clears it and x = -100 does not. Later ANDs cannot set it again, and the y half is
    // untouched.
    if (m > 0 && (r & 0x8000u) && lo_s16(sxy) >= -m)
        r &= ~0x8000u;
    return r;
}

uint32_t psx_ws_cull_sxy_and(uint32_t acc, uint32_t sxy) { return psx_ws_sxy_and_value(acc, sxy, margin()); }

// ---- automatic detection ----

int psx_ws_cull_scan(const uint32_t* words, int n, const uint32_t* wset, int nw, const uint32_t* hset, int nh)
{
    bool x = false, y = false;
    for (int i = 0; i < n; ++i) {
        const uint32_t op = words[i] >> 26;
        // Opcodes 10 and 11 are SLTI and SLTIU, the compares that carry a screen size as
        // immediate.
        if (op != 10 && op != 11)
            continue;
        const uint32_t imm = words[i] & 0xFFFFu;
        // One width and one height compare are needed, in either order. An immediate present in
        // both sets counts as a width.
        if (psx_ws_cull_imm_in(imm, wset, nw))
            x = true;
        else if (psx_ws_cull_imm_in(imm, hset, nh))
            y = true;
        if (x && y)
            return 1;
    }
    return 0;
}

int psx_ws_func_has_screen_cull(const uint32_t* words, int n) { return psx_ws_cull_scan(words, n, s_w_imms, s_w_n, s_h_imms, s_h_n); }

int psx_ws_cull_bltz_here(const uint32_t* words, int n, int idx, const uint32_t* wset, int nw)
{
    if (idx < 0 || idx >= n)
        return 0;
    const uint32_t b = words[idx];
    // Opcode 1 with rt 0 is BLTZ.
    if ((b >> 26) != 1 || ((b >> 16) & 31) != 0)
        return 0;
    auto slt_w = [&](int j) {
        if (j < 0 || j >= n)
            return false;
        const uint32_t op = words[j] >> 26;
        return (op == 10 || op == 11) && psx_ws_cull_imm_in(words[j] & 0xFFFFu, wset, nw);
    };
    // The simple form: the delay slot right after the branch already compares against a screen
    // width.
    if (slt_w(idx + 1))
        return 1;
    if (idx == 0)
        return 0;
    const uint32_t a = words[idx - 1];
    const uint32_t brs = (b >> 21) & 31;
    // The second form tests an object's right edge first: an ADDU of two registers just before
    // must produce the register the branch tests.
    if ((a >> 26) != 0 || (a & 63) != 0x21 || ((a >> 11) & 31) != brs)
        return 0;
    const uint32_t ars = (a >> 21) & 31, art = (a >> 16) & 31;
    for (int j = idx + 1; j <= idx + 4 && j < n; ++j) {
        const uint32_t w = words[j];
        // Then, within four words after the branch, a SUBU (0x23) of the same registers in the
        // same order gives the left edge, with a width compare one or two words later. This is the
        // pattern x + half < 0 followed by x - half < 320.
        if ((w >> 26) == 0 && (w & 63) == 0x23 && ((w >> 21) & 31) == ars && ((w >> 16) & 31) == art &&
            (slt_w(j + 1) || slt_w(j + 2)))
            return 1;
    }
    return 0;
}

int psx_ws_cull_bltz_at(const uint32_t* words, int n, int idx) { return psx_ws_cull_bltz_here(words, n, idx, s_w_imms, s_w_n); }

int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addresses, const uint32_t* expected, int count)
{
    if (!nclip_tables_ok(addresses, expected, count, true))
        return 0;
    for (int i = 0; i < count; ++i)
        s_nclip_zero[i] = WsMaskedRejectSite{addresses[i] & kPhys, expected[i], 0};
    s_nclip_zero_n = count;
    refresh_live();
    return 1;
}

int psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* expected, int count)
{
    if (!nclip_tables_ok(addresses, expected, count, false))
        return 0;
    for (int i = 0; i < count; ++i) {
        s_nclip[i] = WsMaskedRejectSite{addresses[i] & kPhys, expected[i], 0};
        // Installing a table clears both flags of its sites, so the previous and negated setters
        // must be called afterwards.
        s_nclip_previous[i] = s_nclip_negated[i] = 0;
    }
    s_nclip_n = count;
    s_nclip_rescues = 0;
    refresh_live();
    return 1;
}

int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t expected)
{
    const int i = nclip_site_index(address, expected);
    if (i < 0)
        return refuse_nclip("no NCLIP site has that address and word");
    s_nclip_previous[i] = 1;
    return 1;
}

int psx_mod_set_native_wide_nclip_negated_site(uint32_t address, uint32_t expected, int negated)
{
    const int i = nclip_site_index(address, expected);
    if (i < 0)
        return refuse_nclip("no NCLIP site has that address and word");
    s_nclip_negated[i] = negated ? 1 : 0;
    return 1;
}

int psx_ws_nclip_branch(uint32_t pc, uint32_t instr, uint32_t mac0, int vanilla)
{
    if (margin() <= 0 || !gpu_ws_precise_nclip_enabled())
        return vanilla;
    if (find_matched(s_nclip_zero, s_nclip_zero_n, pc, instr)) {
        // A zero site steps in only when the guest saw exactly 0 and the GTE code reports a
        // positive area. Returning 0 leaves the BLEZ untaken, so the polygon is not dropped.
        if (mac0 == 0 && gte_nclip_zero_positive(0, pc)) {
            ++s_nclip_rescues;
            return 0;
        }
        return vanilla;
    }
    const int i = nclip_site_index(pc, instr);
    if (i < 0)
        return vanilla;
    // At a negated site the guest tests -MAC0, so the negation is undone before asking for the
    // sign and applied again to the answer, which then suits the branch as written.
    const int32_t v = s_nclip_negated[i] ? -(int32_t)mac0 : (int32_t)mac0;
    int sign = 0;
    const int got = s_nclip_previous[i] ? gte_nclip_native_wide_previous_sign(v, &sign)
                                        : gte_nclip_native_wide_sign(v, &sign);
    if (!got)
        return vanilla;
    if (s_nclip_negated[i])
        sign = -sign;
    const uint32_t op = instr >> 26;
    // For opcode 1, bit 16 separates BGEZ (1) from BLTZ (0). A sign of 1 leaves BLEZ and BLTZ
    // untaken and takes BGTZ and BGEZ.
    const int taken = op == 6 ? sign <= 0 : op == 7 ? sign > 0 : (instr >> 16) & 1 ? sign >= 0 : sign < 0;
    // Counts only branches whose outcome differs from the guest's, in either direction.
    if (taken != (vanilla != 0))
        ++s_nclip_rescues;
    return taken;
}

uint64_t gpu_ws_native_wide_nclip_rescues(void) { return s_nclip_rescues; }
}
