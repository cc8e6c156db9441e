// Stereo pair statistics. Main thread.
#include "render_stereo.h"

#include "render_pass.h"

namespace {

RenderStereoStats fresh_stats()
{
    RenderStereoStats s{};
    s.last_eye = -1;
    return s;
}

RenderStereoStats s_stereo = fresh_stats();
int s_pair_busy;

}  // namespace

extern "C" {

void render_stereo_get_stats(RenderStereoStats* out)
{
    if (out)
        *out = s_stereo;
}

uint32_t psx_mod_render_stereo_status(void)
{
    return s_pair_busy ? PSX_MOD_RENDER_PASS_BUSY : transaction_status(1);
}

void render_stereo_reset_session(void)
{
    s_stereo = fresh_stats();
    s_pair_busy = 0;
}
}
