#pragma once
// Projection extensions of RTPS and RTPT: the widescreen squash of
// projected X, the sky-dome exemption and expansion for far geometry, the
// render pose of extra views and its projection override.
#include <cstdint>

// The render view of a render pass or VR eye; struct_size 0: no pose.
struct TarnModRenderView {
    uint32_t struct_size;
    int32_t rotation_q12[9];
    int32_t translation[3];
    uint32_t projection;
    uint32_t projection_h_ref;
    int32_t fx_q16, fy_q16;
    int32_t cx_delta_q16, cy_delta_q16;
    uint32_t precise;
    double rotation[9];
    double translation_precise[3];
};

extern "C" {
// Squash ratio from the display aspect: 16:9 gives 3:4; 4:3, or either
// value 0 or less, gives 1:1.
void gte_set_display_aspect(int num, int den);
void gte_get_display_squash(int32_t* num, int32_t* den);
void gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int t);
int gte_ws_get_far_threshold(void);
void gte_ws_get_sz_stats(int* mn, int* mx, unsigned* n, unsigned* far_n);
void gte_ws_set_dome_expand(int on, int aspect_num, int aspect_den);
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);
void gte_dome_probe(int on, int thr);
int gte_dome_probe_dump(uint32_t* funcs, uint32_t* counts, int32_t* maxsz, int cap);
void gte_render_pose_set(const TarnModRenderView* view);
void gte_render_pose_get(TarnModRenderView* view);
void gte_render_view_set(const int32_t* xyz);
void gte_render_view_get(int32_t* xyz);
// Whether the GPU draws the render view's own projection; the renderer
// registers it, and without it projective rendering is off.
void gte_set_projective_query(int (*enabled)(void));
}

namespace Tarnwheel::GTE {

// The horizontal factor of one projected vertex and whether the squash or
// the dome expansion gave it.
struct GteXScale {
    int64_t num, den;
    bool squash, dome;
};

// Whether any squash or dome expansion is configured (the common case of
// neither costs one test per vertex).
bool gte_ext_x_configured();
GteXScale gte_ext_x_scale(uint16_t sz3, bool sandbox, uint32_t caller_ra);
// Records which routine projects far vertices while the probe is on.
void gte_ext_dome_probe_note(int32_t sz, uint32_t caller_ra, bool sandbox);
const TarnModRenderView& gte_ext_pose();
bool gte_ext_pose_rotate();
const int32_t* gte_ext_render_view();
bool gte_ext_render_projective();

}  // namespace Tarnwheel::GTE
