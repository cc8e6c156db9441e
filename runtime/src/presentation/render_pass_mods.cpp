// The render-pass entries of the mod interface. The pose a mod sets is
// checked here, since the GTE trusts it.
#include "render_pass_mods.h"

#include <cmath>

#include "diagnostics/frame_trace.h"
#include "gl/gl_stereo.h"
#include "dynamic/interp_precise.h"
#include "machine/psx_clock.h"

namespace {

bool pose_ok(const TarnModRenderView* v)
{
    // The order matters: null first, then the size, and only then the other fields, which a
    // smaller struct would not contain.
    if (!v || v->struct_size < 176 || v->projection > 1 || v->precise > 1 || v->projection_h_ref > 0xFFFFu)
        return false;
    // Q12 fixed point: 4096 is 1.0, so each matrix entry must lie within -1 to 1.
    for (int32_t r : v->rotation_q12)
        if (r < -4096 || r > 4096)
            return false;
    for (int32_t t : v->translation)
        if (t < -65536 || t > 65536)
            return false;
    // Focal lengths are checked only for projection 1, where zero or negative values are refused.
    // With projection 0 their content does not matter.
    if (v->projection == 1 && (v->fx_q16 <= 0 || v->fy_q16 <= 0))
        return false;
    if (v->precise == 1) {
        for (double r : v->rotation)
            if (!std::isfinite(r) || std::fabs(r) > 1.001)
                return false;
        for (double t : v->translation_precise)
            if (!std::isfinite(t) || std::fabs(t) > 65536.0)
                return false;
    }
    return true;
}

}  // namespace

extern "C" int psx_mod_render_local_view(CPUState* cpu, const TarnModRenderPass* rect, TarnModRenderPassFn fn,
                                         void* user)
{
    // Counted before the checks, so refused calls appear among the attempts too.
    render_pass_note_local_attempt();
    if (!rect || rect->struct_size < 16 || (uint32_t)rect->x + rect->w > 1024 || (uint32_t)rect->y + rect->h > 512) {
        render_pass_note_argument_refused();
        return pass_refuse("arguments", transaction_status(2));
    }
    // The transaction gets a copy cut down to the 16-byte form with alpha 0, whatever larger
    // struct the caller passed; the caller's rectangle stays unchanged. Eye -2 selects the local
    // view.
    TarnModRenderPass p = *rect;
    p.struct_size = 16;
    p.alpha_q16 = 0;
    return render_transaction(cpu, &p, fn, user, -2);
}

extern "C" uint32_t psx_mod_render_local_view_status(void) { return transaction_status(2); }

extern "C" uint32_t psx_mod_render_pass_status(void) { return transaction_status(0); }

extern "C" int psx_mod_set_render_pass_flip(int mode)
{
    // Only the two modes are known; the flip itself is retired.
    return mode == PSX_MOD_RENDER_PASS_FLIP_PENDING || mode == PSX_MOD_RENDER_PASS_FLIP_SHOWN ? 1 : 0;
}

extern "C" int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z)
{
    if (!g_psx_render_pass_active)
        return 0;
    const int32_t xyz[3] = {x, y, z};
    gte_render_view_set(xyz);
    return 1;
}

extern "C" int psx_mod_render_view(const TarnModRenderView* view)
{
    // A refused pose changes nothing: the view set earlier in the pass stays in force.
    if (!g_psx_render_pass_active || !pose_ok(view))
        return 0;
    gte_render_pose_set(view);
    return 1;
}

extern "C" int psx_mod_run_guest_span(CPUState* cpu, uint32_t start_pc, uint32_t stop_pc)
{
    if (!g_psx_render_pass_active || !cpu)
        return 0;
    // The instruction limit ends a span whose stop_pc is never reached. That case is noted in the
    // statistics as well and answers 0.
    const int reached = dirty_ram_run_span(cpu, start_pc, stop_pc, PSX_MOD_GUEST_SPAN_MAX_INSNS) ? 1 : 0;
    render_pass_note_span(reached);
    return reached;
}

extern "C" void psx_mod_frame_trace_note(const char* tag)
{
    // Besides recording the tag, each note flags the frame as a scene transition.
    psx_frame_trace_note(tag);
    psx_frame_trace_flag(PSX_FRAME_TRACE_SCENE_TRANSITION);
}

extern "C" int psx_mod_render_pass(CPUState*, const TarnModRenderPass*, TarnModRenderPassFn, void*) { return 0; }

// The alpha_q16 array is left unwritten, so a caller must go by the returned count of 0.
extern "C" uint32_t psx_mod_render_pass_plan(uint32_t, uint32_t, uint32_t*, uint32_t) { return 0; }

extern "C" uint32_t psx_mod_render_pass_frame(CPUState*, const TarnModRenderPassFrame*, TarnModRenderPassFn, void*)
{
    return 0;
}

extern "C" int psx_mod_activate_render_pass_rate(const char*, const char*, const char*, int) { return 0; }

extern "C" int psx_mod_set_stereo_presentation(int mode)
{
    if (mode < 0 || mode > 1)
        return 0;
    return gl_renderer_stereo_set_presentation(mode);
}

extern "C" int psx_mod_set_local_pair_presentation(int enabled)
{
    // Any nonzero value selects the native layout; the wide one is set only through the next
    // entry.
    return gl_renderer_local_pair_set_presentation(enabled ? GL_LOCAL_PAIR_NATIVE : GL_LOCAL_PAIR_OFF);
}

extern "C" int psx_mod_set_local_pair_wide_presentation(void)
{
    return gl_renderer_local_pair_set_presentation(GL_LOCAL_PAIR_WIDE);
}
