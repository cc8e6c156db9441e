// The projective-rendering switch of render passes and its PGXP scope.
#include "gpu_render_projective.h"

#include "geometry/pgxp.h"
#include "geometry/ws_projective.h"
#include "gl/gl_hd.h"
#include "gpu_render_backend.h"
#include "gpu.h"
#include "machine/psx_clock.h"

namespace {

// The wish of a mod, kept across passes, whereas s_render_scope is 1 only between a successful
// begin and its end.
int s_render_projective;
int s_render_scope;
PGXPProjectiveScope s_render_pgxp_scope;

}  // namespace

extern "C" void psx_mod_set_render_projective(int enabled)
{
    s_render_projective = enabled != 0;
    gpu_projection_tracking_rederive();
}

extern "C" void gpu_projection_tracking_rederive(void)
{
    // Derived from both switches, so turning one off leaves tracking on while the other still
    // needs it.
    pgxp_set_projection_tracking(s_render_projective || gpu_native_wide_projection_correction());
}

extern "C" int gpu_render_projective_begin(void)
{
    // Scopes do not nest: a second begin leaves the open one alone, and a single end closes it.
    if (!s_render_projective || s_render_scope)
        return 1;
    if (!pgxp_projective_scope_begin(&s_render_pgxp_scope))
        return 0;
    s_render_scope = 1;
    return 1;
}

extern "C" void gpu_render_projective_end(void)
{
    // Tests the scope and not the switch, so a scope still closes when the switch went off during
    // the pass.
    if (s_render_scope)
        pgxp_projective_scope_end(&s_render_pgxp_scope);
    s_render_scope = 0;
}

extern "C" int gpu_render_projective_enabled(void)
{
    return s_render_projective && s_render_scope && g_psx_render_pass_active ? 1 : 0;
}

extern "C" int psx_mod_texture_banks_supported(void)
{
    return gr_backend() == GR_BACKEND_OPENGL && gl_renderer_texture_banks_supported() ? 1 : 0;
}
