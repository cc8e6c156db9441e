// The bridge's switch and recentre run where the GL context is, so the
// render thread's queued work finishes first. A render pass or an open
// OpenXR frame holds a switch back.
#include "vr_mod.h"

#include "gl/gl_hd.h"
#include "machine/psx_clock.h"
#include "vr_bridge.h"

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
