// The bridge's switch and recentre run where the GL context is, so the
// render thread's queued work finishes first. A render pass or an open
// OpenXR frame holds a switch back. While the native-surface mode is on,
// the swap hands each new window picture to the headset as a flat panel.
#include "vr_mod.h"

#include <cmath>

#include "diagnostics/diag_stamps.h"
#include "gl/gl_hd.h"
#include "gl/gl_render_pass.h"
#include "gl/gl_render_pass_diag.h"
#include "gl/gl_xr.h"
#include "machine/psx_clock.h"
#include "vr_bridge.h"
#include "vr_surface.h"

namespace {

uint64_t s_xr_begin_pair;
int s_native_surface_enabled;
double s_native_surface_distance, s_native_surface_width, s_native_surface_units;

int pass_open() { return g_psx_render_pass_active || gl_renderer_pass_open(); }

uint64_t shown_pair_id()
{
    GLRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    return d.valid ? d.pair_id : 0;
}

// The bridge's surfaces for the eye copy, placed from the eye poses and
// fields of view; the head is the mean of the two eye positions.
int surface_source(uint32_t eye, uint32_t id, GlXrSurfaceDraw* out)
{
    TarnModOpenXRSurface sf{};
    if (!psx_openxr_surface_get(id, &sf))
        return -1;
    PSXOpenXRStats st{};
    psx_openxr_stats(&st);
    const uint32_t e = eye & 1;
    const float head[3] = {(st.pose[0][0] + st.pose[1][0]) * 0.5f, (st.pose[0][1] + st.pose[1][1]) * 0.5f,
                           (st.pose[0][2] + st.pose[1][2]) * 0.5f};
    if (!xr_surface_vertices_head(&sf, st.pose[e], st.fov[e], head, out->vertices))
        return 0;
    out->rgba = sf.rgba;
    out->width_px = (int)sf.width_px;
    out->height_px = (int)sf.height_px;
    return 1;
}

// After a present, before its overlays: the window's picture as a flat
// panel in front of the headset, while the mode is on.
void openxr_present_native()
{
    int r[4], d[2];
    if (!s_native_surface_enabled || !gl_xr_native_pending(r, d) || pass_open())
        return;
    gl_xr_native_clear_pending();
    if (r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0 || r[0] + r[2] > d[0] || r[1] + r[3] > d[1])
        return;
    if (!psx_openxr_begin(512, 240, s_native_surface_units))
        return;
    if (!psx_openxr_quad(s_native_surface_distance, s_native_surface_width,
                         s_native_surface_width * r[3] / r[2])) {
        psx_openxr_end(0, nullptr);
        return;
    }
    psx_openxr_native_metadata(s_frame_count);
    PSXOpenXRStats st{};
    psx_openxr_stats(&st);
    gl_xr_set_swapchain_format(st.swapchain_format);
    psx_openxr_end(1, openxr_copy_native);
}

}  // namespace

extern "C" {

int psx_mod_openxr_enable(int enabled)
{
    gl_renderer_render_thread_sync("openxr_enable");
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    if (g_psx_render_pass_active || s.frame_open)
        return 0;
    return psx_openxr_enable(enabled);
}

void psx_mod_openxr_recenter(void)
{
    gl_renderer_render_thread_sync("openxr_recenter");
    psx_openxr_recenter();
}
}

extern "C" {

int psx_mod_openxr_quad(double distance, double width, double height)
{
    gl_renderer_render_thread_sync("openxr_quad");
    return pass_open() ? 0 : psx_openxr_quad(distance, width, height);
}

int psx_mod_openxr_surface(const TarnModOpenXRSurface* surface)
{
    gl_renderer_render_thread_sync("openxr_surface");
    return pass_open() ? 0 : psx_openxr_surface(surface);
}

int psx_mod_openxr_native_surface(double distance, double width, double units)
{
    gl_renderer_render_thread_sync("openxr_native_surface");
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    if (pass_open() || s.frame_open || !s.compiled || !std::isfinite(distance) || !std::isfinite(width) ||
        !std::isfinite(units))
        return 0;
    if (distance != 0 && (distance < 0.25 || distance > 20 || !(width > 0) || width > 10 || units < 1 || units > 65536))
        return 0;
    s_native_surface_enabled = distance != 0;
    gl_xr_native_clear_pending();
    gl_xr_set_native_present(s_native_surface_enabled ? openxr_present_native : nullptr);
    s_native_surface_distance = distance;
    s_native_surface_width = width;
    s_native_surface_units = units;
    return 1;
}

int psx_mod_openxr_native_surface_enabled(void) { return s_native_surface_enabled; }

int psx_mod_openxr_begin(int width, int height, double units)
{
    gl_renderer_render_thread_sync("openxr_begin");
    if (s_native_surface_enabled || pass_open() || gl_renderer_stereo_unavailable() || width <= 0 || height <= 0 ||
        width > 1024 || height > 512)
        return 0;
    s_xr_begin_pair = shown_pair_id();
    return psx_openxr_begin(width, height, units);
}

int psx_mod_openxr_view(uint32_t eye, TarnModRenderView* view)
{
    gl_renderer_render_thread_sync("openxr_view");
    return psx_openxr_view(eye, view);
}

int psx_mod_openxr_input(TarnModOpenXRInput* input)
{
    gl_renderer_render_thread_sync("openxr_input");
    return pass_open() ? 0 : psx_openxr_input(input);
}

int psx_mod_openxr_hands(TarnModOpenXRHands* hands)
{
    gl_renderer_render_thread_sync("openxr_hands");
    return psx_openxr_hands(hands);
}

int psx_mod_openxr_end(int rendered)
{
    gl_renderer_render_thread_sync("openxr_end");
    GLRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    const int fresh = rendered && d.valid && !pass_open() && d.pair_id != s_xr_begin_pair;
    if (fresh)
        psx_openxr_pair_metadata(d.pair_id, d.guest_cycle);
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    gl_xr_set_swapchain_format(s.swapchain_format);
    gl_xr_set_surface_source(surface_source);
    return psx_openxr_end(fresh, gl_openxr_copy_eye);
}
}
