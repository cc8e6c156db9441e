#pragma once
// NCLIP: the console's exact result, the in-place corrections (PGXP culling,
// the VR render pass), and notes about the last two NCLIPs from which the
// code emulating a branch on MAC0 can ask for a better sign.
#include <cstdint>

struct CPUState;

struct GteNclipFuncStat {
    uint32_t func;  // routine entry (key)
    uint32_t nclips;
    uint32_t disagree;
    uint32_t saturated;
    uint32_t last_frame;
};

struct GteNclipSiteStat {
    uint32_t pc;  // branch site (key)
    uint32_t evals;
    uint32_t flips;
    uint32_t fallbacks;
    uint32_t last_frame;
};

extern "C" {
// The sign (-1, 0, 1) a branch on native_mac0 at guest pc should use: the
// sub-pixel sign while native_mac0 is still the last NCLIP's result.
int32_t gte_nclip_exact_sign(int32_t native_mac0, uint32_t pc);
// 1 when a native MAC0 of 0 should count as front-facing: the precise
// triangle faces forward and lies well inside the screen.
int gte_nclip_zero_positive(int32_t native_mac0, uint32_t pc);
// The better sign of the last (or the NCLIP before the last) for a branch
// on native_mac0 in the native-wide picture: from the camera-space
// projections, or from the sub-pixel vertices when a vertex was clamped at
// the screen limit with its precise position beyond it; 0 when there is
// nothing better than the console's sign.
int gte_nclip_native_wide_sign(int32_t native_mac0, int* sign);
int gte_nclip_native_wide_previous_sign(int32_t native_mac0, int* sign);
// For mod code: whether the triangle in SXY0-SXY2 can be clipped
// projectively, and the projective sign of a quad whose first three
// vertices lie nearer than their near planes, from its fourth vertex.
int psx_mod_projected_triangle_clipping_supported(const CPUState* cpu);
int psx_mod_extend_nclip_for_quad_vertex(const CPUState* cpu, uint32_t vertex);

void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(GteNclipFuncStat* out, int max);
int gte_nclip_site_stats(GteNclipSiteStat* out, int max);
// Clears both tables and their overflow counts; the three totals stay.
void gte_nclip_stats_reset(void);
// Entries that found no free slot since the last reset.
void gte_nclip_stats_dropped(uint32_t* funcs, uint32_t* sites);

// Hooks the upper layers register at start; unset means "no".
// Whether an overlay shadow-diff run is active (no correction then).
void gte_nclip_set_shadow_diff_query(int (*active)(void));
// Whether the renderer can clip triangles projectively.
void gte_nclip_set_projective_clipping_query(int (*supported)(void));
// Named counters of the VR render pass.
void gte_nclip_set_counter_hook(void (*add)(const char* name, uint64_t delta));
}
