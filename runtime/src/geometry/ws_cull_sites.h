#pragma once
// Widescreen cull sites: the guest instructions that test projected x
// against the 4:3 screen, listed by the game description, and the widened
// value each kind of site uses in place of the instruction's own result.
// Every value function returns the vanilla result while the cull margin is
// 0 or less.
#include <cstdint>

extern "C" {
// Sorted address lists (stored physical, sorted, once each; at most 256).
int gpu_ws_set_cull_screen_x_sites(const uint32_t* sites, int n);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nbias, const uint32_t* slti, int nslti,
                                    const uint32_t* range, int nrange);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int n);
int gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int n);
int gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int n);
int gpu_ws_set_depth_cull_sites(const uint32_t* sites, int n);
int gpu_ws_set_plane_nx_sites(const uint32_t* sites, int n);
int gpu_ws_set_xclip_load_sites(const uint32_t* sites, int n);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int nbltz, const uint32_t* bgez, int nbgez,
                                  const uint32_t* keep, int nkeep);
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int n, uint32_t width);
int gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int n);

// Matched tables (address and expected instruction word).
// Returns 0 and prints one line when the count is outside 0..256.
int gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                   int count);
void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* expected, int count);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results, int n);
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                                 const int32_t* half_extents, int n);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count);
int gpu_ws_set_sxy_cull_sites(const uint32_t* vertices, const uint32_t* fold_addresses, const uint32_t* fold_expected,
                              const uint32_t* vertex_regs, const uint32_t* consumer_addresses,
                              const uint32_t* consumer_expected, int n);
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh);
void gpu_ws_set_auto_hooks(int cull_on, int backdrop_on);
// Guest loads of the game's split-viewport width (at most 16).
void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
// Native-wide NCLIP branches set by mods: BLEZ sites whose MAC0 of 0 may
// count as front-facing, and BLTZ/BGEZ/BLEZ/BGTZ sites that take the GTE's
// better sign. A bad table or site is refused with one line on stderr
// (result 0) and the tables stay as they were.
int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addresses, const uint32_t* expected, int count);
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* expected, int count);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t expected);
int psx_mod_set_native_wide_nclip_negated_site(uint32_t address, uint32_t expected, int negated);
// The widened outcome of a branch on mac0 at pc.
int psx_ws_nclip_branch(uint32_t pc, uint32_t instr, uint32_t mac0, int vanilla);
uint64_t gpu_ws_native_wide_nclip_rescues(void);
// Clears every table and counter (start of a session and tests).
void gpu_ws_cull_sites_reset(void);
// How many backdrop x store sites are set: they too need the exact step.
void psx_ws_note_backdrop_store_sites(int n);
// 1 while any site of any kind is configured: the interpreter's one test.
extern int g_psx_ws_sites_live;
extern int g_psx_ws_sxy_cull_n;

// Queries of the sorted lists.
int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instr);
uint32_t psx_ws_clip_edge_width(void);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_cull_imm_in(uint32_t imm, const uint32_t* set, int n);
int psx_ws_auto_cull_on(void);
int psx_ws_auto_backdrop_on(void);

// Value functions (m = psx_ws_x_margin() read on each call).
int psx_ws_cull_sltiu(uint32_t sx, uint32_t imm);
int psx_ws_cull_sltu_band(uint32_t sx, uint32_t bound);
int psx_ws_cull_slti(uint32_t sx, uint32_t imm);
int psx_ws_cull_slti_lower(uint32_t sx, uint32_t imm);
int psx_ws_cull_bltz(uint32_t v);
int psx_ws_cull_bgez(uint32_t v);
int psx_ws_cull_bgez_value(uint32_t v, int m);
int psx_ws_cull_vxrange(uint32_t x, uint32_t imm);
int psx_ws_cull_bltz_hi(uint32_t v);
int psx_ws_cull_bltz_hi_value(uint32_t v, int m);
int psx_ws_cull_bgez_hi(uint32_t v);
int psx_ws_cull_bgez_hi_value(uint32_t v, int m);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
uint32_t psx_ws_cull_lui_hi_value(uint32_t imm, int m);
uint32_t psx_ws_clip_edge_x(uint32_t v, uint32_t w);
uint32_t psx_ws_clip_edge_x_value(uint32_t v, uint32_t w, int m);
uint32_t psx_ws_xclip_bound(uint32_t vanilla);
uint32_t psx_ws_screen_x_bound(uint32_t v);
uint32_t psx_ws_player_x_bound(uint32_t v);
int32_t psx_ws_depth_bound(int32_t imm);
int32_t psx_ws_plane_nx(int32_t nx);

// Site functions of the matched tables.
int psx_ws_masked_reject_site(uint32_t pc, uint32_t instr, uint32_t flags, int vanilla);
int psx_ws_masked_reject_value(uint32_t flags, uint32_t mask, int m);
// A masked reject site's outcome at the current margin (overlay code asks
// this once it matched the site itself).
int psx_ws_masked_reject(uint32_t flags, uint32_t mask);
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t instr, uint32_t x, uint32_t width, uint32_t* out);
int psx_ws_cull_packed_x_value(uint32_t x, uint32_t width, int m);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t instr, uint32_t vanilla, uint32_t* out);
// A cull keep site's result: the vanilla one at a margin of 0 or less, else
// the site's forced one.
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t forced);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t instr, uint32_t rs_value, uint32_t rt_value, uint32_t* out);
int32_t psx_ws_cull_scale(int32_t bound, int32_t half_extent);
int psx_ws_angle_site(uint32_t pc, uint32_t instr, uint32_t* out);
uint32_t psx_ws_angle_widen(uint32_t vanilla);
int32_t psx_ws_widen_angle_q12(int32_t vanilla, int extent_pixels);
void psx_ws_angle_stats(uint64_t* calls, uint64_t* identity_43, uint32_t* max_vanilla, uint32_t* max_widened);
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t instr, uint32_t (*read_word)(uint32_t));
uint32_t psx_ws_cull_sxy_and(uint32_t acc, uint32_t sxy);
uint32_t psx_ws_sxy_and_value(uint32_t acc, uint32_t sxy, int m);

// Automatic screen-x cull detection over a window of code words.
int psx_ws_cull_scan(const uint32_t* words, int n, const uint32_t* wset, int nw, const uint32_t* hset, int nh);
int psx_ws_func_has_screen_cull(const uint32_t* words, int n);
int psx_ws_cull_bltz_here(const uint32_t* words, int n, int idx, const uint32_t* wset, int nw);
int psx_ws_cull_bltz_at(const uint32_t* words, int n, int idx);
}
