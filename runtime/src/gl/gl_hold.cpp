// The held picture of the OpenGL window.
//
// A pause screen shows the last drawn present again, without the overlays
// that were on it. Copying the window after every present costs a full
// window pass each frame for a picture that is seldom shown, so a plain
// VRAM present keeps only how it drew (a recipe) and draws it again into
// the hold texture when the hold is taken, or just before anything writes
// the VRAM it read. Writes that are noted only after they happened (the
// present-dirty marks) drop a kept recipe instead: the hold then shows
// nothing rather than a picture the present never showed. A present whose
// rectangle was written before the next one copies the window as before:
// the same content drawn into every frame would cost a redraw each frame.
#include "gl/gl_hold.h"

#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"

namespace {

GLuint s_tex, s_fbo;
int s_tw, s_th;
// 0 nothing held, 1 the texture holds it, 2 a recipe is kept.
int s_kind;
int s_w, s_h;
GlHoldRecipe s_recipe;
// The VRAM rectangle of the last plain present and whether a write met it.
int s_area_on, s_area_hit, s_ax0, s_ay0, s_ax1, s_ay1;
int s_lazy = 1;
GlHoldCounts s_counts;

int meets(int x0, int y0, int x1, int y1, int ax0, int ay0, int ax1, int ay1)
{
    return x0 <= ax1 && x1 >= ax0 && y0 <= ay1 && y1 >= ay0;
}

void drop_target()
{
    if (s_fbo)
        p_glDeleteFramebuffers(1, &s_fbo);
    if (s_tex)
        p_glDeleteTextures(1, &s_tex);
    s_tex = s_fbo = 0;
    s_tw = s_th = 0;
}

int ensure_target(int ww, int wh)
{
    if (s_tex && s_tw == ww && s_th == wh)
        return 1;
    drop_target();
    p_glGenTextures(1, &s_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_tex);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ww, wh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint draw_was = 0, read_was = 0;
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_was);
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_was);
    p_glGenFramebuffers(1, &s_fbo);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_tex, 0);
    const int ok = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, (GLuint)draw_was);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, (GLuint)read_was);
    if (!ok)
        return 0;
    s_tw = ww;
    s_th = wh;
    return 1;
}

void copy_window(int ww, int wh)
{
    if (!ensure_target(ww, wh)) {
        hold_invalidate();
        return;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fbo);
    p_glBlitFramebuffer(0, 0, ww, wh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_kind = 1;
    s_w = ww;
    s_h = wh;
    ++s_counts.copied;
}

// The kept recipe drawn into the hold texture as the present drew the
// window: the same letterbox, clear and program at the same size.
void draw_recipe()
{
    const GlHoldRecipe r = s_recipe;
    // The surface it read was replaced, or the context is gone.
    if (r.tex != s_hr_tex || !gl_make_ours_current() || !ensure_target(r.ww, r.wh)) {
        ++s_counts.dropped;
        hold_invalidate();
        return;
    }
    // Queued drawing meets none of the rectangle (every write is guarded
    // before it is queued), but goes out first as it does before a present.
    flush_batches(34);
    flush_cpu_upload();
    // The framebuffers bound go back as they were, without the present
    // thread's stand-in for framebuffer 0: this may run before a write,
    // before the frame has taken its slot.
    GLint draw_was = 0, read_was = 0;
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_was);
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_was);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_fbo);
    p_glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    p_glViewport(0, 0, r.ww, r.wh);
    if (r.clear) {
        p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        p_glClear(GL_COLOR_BUFFER_BIT);
    }
    present_hold_redraw(r);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, (GLuint)draw_was);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, (GLuint)read_was);
    s_kind = 1;
    s_w = r.ww;
    s_h = r.wh;
    ++s_counts.drawn;
}

}  // namespace

void hold_present_drawn(int ww, int wh, const GlHoldRecipe* recipe)
{
    if (ww <= 0 || wh <= 0)
        return;
    const int written = s_area_on && s_area_hit;
    s_area_on = recipe != nullptr;
    s_area_hit = 0;
    if (recipe) {
        s_ax0 = recipe->vx0, s_ay0 = recipe->vy0, s_ax1 = recipe->vx1, s_ay1 = recipe->vy1;
        // A new target is filled by a copy: the driver's first copy into
        // it (llvmpipe compiles code for the pair of formats) is paid at
        // the first present, not in a later one that has to copy.
        const int fresh = !s_tex || s_tw != ww || s_th != wh;
        if (s_lazy && !written && !fresh && recipe->ww == ww && recipe->wh == wh) {
            s_recipe = *recipe;
            s_kind = 2;
            s_w = ww;
            s_h = wh;
            ++s_counts.kept;
            return;
        }
    }
    copy_window(ww, wh);
}

void hold_guard(int x0, int y0, int x1, int y1)
{
    if (!s_area_on || !meets(x0, y0, x1, y1, s_ax0, s_ay0, s_ax1, s_ay1))
        return;
    s_area_hit = 1;
    if (s_kind == 2)
        draw_recipe();
}

void hold_written(int x0, int y0, int x1, int y1)
{
    if (s_kind != 2 || !meets(x0, y0, x1, y1, s_recipe.vx0, s_recipe.vy0, s_recipe.vx1, s_recipe.vy1))
        return;
    ++s_counts.dropped;
    hold_invalidate();
}

void hold_invalidate() { s_kind = s_w = s_h = 0; }

int hold_take(GLuint* tex, int* tw, int* th, int* w, int* h)
{
    if (s_kind == 2)
        draw_recipe();
    if (s_kind != 1 || s_w <= 0 || s_h <= 0)
        return 0;
    *tex = s_tex;
    *tw = s_tw;
    *th = s_th;
    *w = s_w;
    *h = s_h;
    return 1;
}

void hold_release()
{
    drop_target();
    hold_invalidate();
    s_area_on = s_area_hit = 0;
}

void hold_counts(GlHoldCounts* out) { *out = s_counts; }

int hold_lazy_set(int on)
{
    const int was = s_lazy;
    s_lazy = on ? 1 : 0;
    return was;
}
