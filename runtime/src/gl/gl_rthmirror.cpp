// The main thread's copy of the render thread's wide surfaces. While
// operations are recorded the real slots live on the render thread; the
// copy follows the recorded configuration, targets and clears with the
// same slot rule as the surfaces themselves (four slots, the GL size
// limit at the scale the main thread last gave), and is set from the real
// slots whenever the main thread gives the context back.
#include "gl/gl_rthmirror.h"

#include "gl/gl_internal.h"
#include "gl/gl_wide.h"

namespace {

int s_rthm_width, s_rthm_off;
int s_rthm_base[kWideSlots] = {-1, -1, -1, -1};
int s_rthm_cur;

void forget_bases()
{
    for (int& b : s_rthm_base)
        b = -1;
    s_rthm_cur = 0;
}

}  // namespace

void rthm_wide_configure(int wide_w, int offset)
{
    if (!s_raster_ok)
        return;
    if (wide_w <= 0 || wide_w != s_rthm_width)
        forget_bases();
    s_rthm_width = wide_w > 0 ? wide_w : 0;
    s_rthm_off = wide_w > 0 ? offset : 0;
}

void rthm_wide_set_target(int base_x) { s_rthm_cur = s_raster_ok ? rth_mirror_wide_for(base_x) : 0; }

void rthm_wide_disable_target() { s_rthm_cur = 0; }

int rth_mirror_wide_for(int base_x)
{
    if (s_rthm_width <= 0)
        return 0;
    for (int b : s_rthm_base)
        if (b == base_x)
            return 1;
    const long long S = rth_mirror_scale() > 0 ? rth_mirror_scale() : 1;
    if (s_gl_max_dim > 0 && ((long long)s_rthm_width * S > s_gl_max_dim || 512LL * S > s_gl_max_dim))
        return 0;
    for (int& b : s_rthm_base)
        if (b < 0) {
            b = base_x;
            return 1;
        }
    return 0;
}

int rth_mirror_wide_present_ok(int base_x)
{
    if (s_rthm_width <= 0)
        return 0;
    for (int b : s_rthm_base)
        if (b == base_x)
            return 1;
    return 0;
}

int rthm_wide_current() { return s_rthm_cur; }
int rthm_wide_width() { return s_rthm_width; }
int rthm_wide_offset() { return s_rthm_off; }

void rthm_wide_resync()
{
    s_rthm_width = g_wide_w > 0 ? g_wide_w : 0;
    s_rthm_off = g_wide_w > 0 ? g_wide_off : 0;
    for (int i = 0; i < kWideSlots; ++i) {
        const WideSlot& s = wide_slot(i);
        s_rthm_base[i] = s.fbo ? s.base : -1;
    }
    s_rthm_cur = g_wide_cur != 0;
}
