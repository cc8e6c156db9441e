// The OpenGL renderer as the transaction's renderer: kind by eye (stereo
// eyes 0 and 1, local-pair eyes 2 and 3, the local view -2) and the CPU
// journal of the write guard, whose rules are the render-pass policy's.
#include "render_pass_gl.h"

#include "gl/gl_render_pass.h"
#include "gpu/gpu_render_backend.h"
#include "gl/gl_stereo.h"
#include "render_pass.h"
#include "render_pass_checkpoint.h"
#include "render_pass_policy.h"
#include "render_stereo.h"
#include "vr_bridge.h"

namespace {

// VRAM rectangles saved from the CPU-side copy: j_policy consults them, j_add appends, and
// j_rollback or j_clear empties the list. The row buffers outlive a pass and go only when the
// renderer is detached.
RenderPassJournal s_pj_cpu;
// While another renderer draws (a live switch away from OpenGL) the pass
// keeps to the CPU-side VRAM, as without a renderer.
int s_cpu_side;
// Set by gl_begin on the CPU-side path: a real hash with verification enabled, otherwise 0.
// gl_verify compares against it, so its answer there has meaning only if verification was on at
// the start.
uint64_t s_cpu_vram_before;

int gl_drawing() { return gr_backend() == GR_BACKEND_OPENGL; }

uint32_t gl_available(int kind)
{
    // 0 means nothing stands in the way. It is also the answer while another renderer draws,
    // because gl_begin then takes the CPU-side path and needs no OpenGL resources.
    if (!gl_drawing())
        return 0;
    switch (kind) {
    case 1:
        return gl_renderer_stereo_unavailable();
    case 2:
        return gl_renderer_local_view_unavailable();
    case 3:
        return gl_renderer_local_pair_unavailable();
    default:
        return gl_renderer_pass_unavailable();
    }
}

int gl_begin(int eye, int x, int y, int w, int h, int reuse, GLRenderPassBeginDiag* diag)
{
    // Decided once per pass: gl_end and gl_verify follow this flag instead of asking for the
    // backend again, so a pass ends on the path it began on.
    s_cpu_side = !gl_drawing();
    if (s_cpu_side) {
        s_cpu_vram_before = render_pass_verification_enabled() ? render_pass_vram_hash() : 0;
        return 1;
    }
    const int kind = transaction_kind(eye);
    const int ok = kind == 1   ? gl_renderer_stereo_begin(x, y, w, h, reuse)
                   : kind == 3 ? gl_renderer_local_pair_begin(x, y, w, h, reuse)
                   : kind == 2 ? gl_renderer_local_view_begin(x, y, w, h)
                               : gl_renderer_pass_begin();
    if (!ok && diag) {
        gl_renderer_pass_begin_diag(diag);
        if (!diag->reason)
            diag->reason = "transaction_kind";
    }
    return ok;
}

int gl_end(int eye, uint32_t, int keep)
{
    if (s_cpu_side)
        return 1;
    if (transaction_kind(eye) == 2)
        return gl_renderer_local_view_end(keep);
    // Local-pair eyes share the two stereo stages: eye 2 ends stage 0 and eye 3 ends stage 1.
    return gl_renderer_stereo_end(eye & 1, keep);
}

uint64_t gl_leaks() { return gl_renderer_pass_leaks(); }

int gl_verify()
{
    if (s_cpu_side)
        return render_pass_vram_hash() == s_cpu_vram_before;
    return gl_renderer_pass_verify_vram();
}

const RenderPassRenderer kGl = {gl_available, gl_begin, gl_end, gl_leaks, gl_verify};

int j_policy(int px, int py, int pw, int ph, int can_journal, int* x, int* y, int* w, int* h)
{
    return render_pass_vram_policy(&s_pj_cpu, px, py, pw, ph, 1024, 512, can_journal, x, y, w, h);
}

int j_add(const uint16_t* vram, int x, int y, int w, int h)
{
    return render_pass_journal_add(&s_pj_cpu, vram, 1024, x, y, w, h);
}

void j_rollback(uint16_t* vram) { render_pass_journal_rollback(&s_pj_cpu, vram, 1024); }

// Drops the saved rectangles without copying them back, so the writes they covered stay in VRAM.
void j_clear() { s_pj_cpu.n = 0; }

const GlPassJournalHooks kJournal = {j_policy, j_add, j_rollback, j_clear};

int xr_running() { return psx_openxr_session_active(); }

const GlStereoPresentHooks kPresent = {render_pass_stereo_pair_fresh, xr_running};

}  // namespace

extern "C" void render_pass_gl_attach(int on)
{
    // Renderer and hooks are detached before the journal is freed, so none of these pointers still
    // leads to the buffers.
    render_pass_set_renderer(on ? &kGl : nullptr);
    gl_renderer_pass_set_journal_hooks(on ? &kJournal : nullptr);
    gl_stereo_set_present_hooks(on ? &kPresent : nullptr);
    if (!on)
        render_pass_journal_free(&s_pj_cpu);
}
