// Where the images of a stereo or local pair live: each eye is copied out
// of the hi-res surface at the end of its pass into the staged slot, and a
// complete pair is published by flipping the staged slot with the shown
// one. A local pair may wait in a third slot under a lease. Without a GL
// surface to copy from (the software renderer) a published pair is only
// its id, cycle, size and views. Main thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl/gl_internal.h"
#include "gl/gl_render_pass.h"
#include "gl/gl_render_pass_diag.h"
#include "gl/gl_renderer.h"
#include "gl/gl_stereo.h"
#include "gl/gl_wide.h"
#include "gpu/gpu_render_backend.h"
#include "host/host_new_file.h"
#include "machine/psx_clock.h"
#include "png_writer.h"

namespace {

// One slot of a pair: a texture and framebuffer per eye, with their scaled pixel sizes in tw and
// th, while x, y, w, h and image_w are unscaled. Bit e of mask is set once eye e has been copied,
// so 3 means complete. Slots are swapped as whole structs, and each GL name must sit in just one
// slot, because free_pair deletes whatever names its slot holds.
struct StereoPair {
    GLuint tex[2], fbo[2];
    int tw[2], th[2];
    int x, y, w, h;
    // Set from eye 0: the unscaled picture width when it differs from the pass width, else 0.
    int image_w;
    uint32_t mask;
    uint64_t id, cycle;
    int32_t view[2][3];
};

// The shown slot is the one at s_stereo_current; the other is staged.
StereoPair s_stereo_pair[2];
int s_stereo_current;
StereoPair s_stereo_parked;
// 0 means nothing is parked, so 0 is never handed out as a lease.
uint64_t s_stereo_parked_lease;
uint64_t s_stereo_parked_next = 1;
int s_stereo_valid;

int s_stereo_mode, s_local_pair_wide, s_local_pair_canvas;
uint64_t s_stereo_presents;

// Scratch target for the stage readback, kept between calls and freed with the slots.
GLuint s_capture_read_tex, s_capture_read_fbo;
int s_capture_read_w, s_capture_read_h;

// Published metadata when no images are kept (software renderer).
GLRenderStereoDiag s_meta;

// The roles swap when s_stereo_current flips: a reference taken from staged() before the flip
// names the shown slot after it.
StereoPair& staged() { return s_stereo_pair[s_stereo_current ^ 1]; }
StereoPair& shown() { return s_stereo_pair[s_stereo_current]; }

void borrow_context(const char* what)
{
    if (rth_owns_context())
        gl_renderer_render_thread_sync(what);
}

// The pair's images come from the GL surfaces only while OpenGL draws.
int images_kept() { return s_ctx && s_raster_ok && gr_backend() == GR_BACKEND_OPENGL; }

// Read and draw bindings are saved separately because they may differ. The order of the four
// values must match put_back_fbo_state.
void borrow_read_fbo_state(GLint saved[4])
{
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved[0]);
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved[1]);
    saved[2] = p_glIsEnabled(GL_SCISSOR_TEST);
    saved[3] = p_glIsEnabled(GL_FRAMEBUFFER_SRGB);
}

void put_back_fbo_state(const GLint saved[4])
{
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)saved[0]);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)saved[1]);
    if (saved[2])
        p_glEnable(GL_SCISSOR_TEST);
    else
        p_glDisable(GL_SCISSOR_TEST);
    if (saved[3])
        p_glEnable(GL_FRAMEBUFFER_SRGB);
    else
        p_glDisable(GL_FRAMEBUFFER_SRGB);
}

// One eye's texture as RGB rows as stored; null when memory is short.
uint8_t* eye_rgb(const StereoPair& p, int eye)
{
    const int w = p.tw[eye], h = p.th[eye];
    uint8_t* buf = (uint8_t*)std::malloc((size_t)w * h * 3);
    if (!buf)
        return nullptr;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[eye]);
    // Rows are packed tightly to fit w * 3 bytes each. With an alignment of 4, a width of 5 would
    // take 16 bytes a row instead of 15 and run past the buffer.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, buf);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return buf;
}

int write_png(const char* dir, const char* leaf, const uint8_t* rgb, int w, int h)
{
    HostNewFile f;
    std::string why;
    if (!host_new_file_in(dir, leaf, 1, &f, why)) {
        std::fprintf(stderr, "tarnwheel: stereo dump %s/%s refused: %s\n", dir, leaf, why.c_str());
        return 0;
    }
    int ok = png_write_rgb(f.stream, rgb, (uint32_t)w, (uint32_t)h) != 0;
    // A full disk may show only when buffered bytes are flushed, so the stream is checked while
    // the file can still be discarded.
    ok = ok && std::fflush(f.stream) == 0 && !std::ferror(f.stream);
    if (!ok) {
        host_new_file_discard(&f);
        return 0;
    }
    return host_new_file_close(&f) == 0;
}

// Runs from publish_staged after the flip and does nothing unless a dump is armed with a folder
// name. Each buffer is only tried when the one before it was had, and free accepts null, so a
// single exit releases whatever was allocated.
void stereo_dump(const StereoPair& p)
{
    char dir[GL_STEREO_DUMP_DIR_MAX + 1];
    if (gl_renderer_stereo_dump_pending(dir, sizeof dir) <= 0 || !dir[0])
        return;
    uint8_t* l = eye_rgb(p, 0);
    uint8_t* r = l ? eye_rgb(p, 1) : nullptr;
    // Eye 0's size serves for both eyes, since publish_staged refuses a pair whose sizes differ.
    const int w = p.tw[0], h = p.th[0];
    uint8_t* sbs = r ? (uint8_t*)std::malloc((size_t)w * 2 * h * 3) : nullptr;
    if (sbs) {
        char leaf[64];
        const unsigned long long id = (unsigned long long)p.id;
        std::snprintf(leaf, sizeof leaf, "p%06llu_left.png", id);
        write_png(dir, leaf, l, w, h);
        std::snprintf(leaf, sizeof leaf, "p%06llu_right.png", id);
        write_png(dir, leaf, r, w, h);
        // A joined row is 2 * w pixels of 3 bytes. For w = 320 it takes 1920 bytes, with the left
        // eye at byte 0 and the right eye at byte 960.
        for (int y = 0; y < h; ++y) {
            std::memcpy(sbs + (size_t)y * w * 6, l + (size_t)y * w * 3, (size_t)w * 3);
            std::memcpy(sbs + (size_t)y * w * 6 + (size_t)w * 3, r + (size_t)y * w * 3, (size_t)w * 3);
        }
        std::snprintf(leaf, sizeof leaf, "p%06llu_sbs.png", id);
        write_png(dir, leaf, sbs, w * 2, h);
        GLRenderStereoCapture c{};
        c.pair_id = p.id;
        c.guest_cycle = p.cycle;
        c.width = (uint32_t)w;
        c.height = (uint32_t)h;
        std::memcpy(c.view_offset, p.view, sizeof c.view_offset);
        gl_renderer_stereo_note_capture(&c);
    }
    std::free(sbs);
    std::free(r);
    std::free(l);
}

int same_size(const StereoPair& p) { return p.tw[0] == p.tw[1] && p.th[0] == p.th[1]; }

// Makes the staged pair the shown one. An incomplete or uneven pair is refused with nothing
// changed, so the earlier pair stays on show.
int publish_staged(uint64_t id, uint64_t cycle, const int32_t view[2][3])
{
    StereoPair& st = staged();
    if (st.mask != 3 || !same_size(st))
        return 0;
    // A newer pair replaces a waiting one: its lease dies here, and a later parked publish with it
    // returns 0.
    s_stereo_parked_lease = 0;
    s_stereo_parked.mask = 0;
    st.id = id;
    st.cycle = cycle;
    std::memcpy(st.view, view, sizeof st.view);
    // Flipped only once the id, cycle and views are in place. The old shown slot becomes the
    // staged one with its mask still set, so the stage must be reset before new eyes are copied,
    // or an old eye would count towards the next pair.
    s_stereo_current ^= 1;
    s_stereo_valid = 1;
    stereo_dump(shown());
    return 1;
}

void free_pair(StereoPair& p)
{
    for (int e = 0; e < 2; ++e) {
        // These targets have no renderbuffer; the zero only fills the parameter.
        GLuint rb = 0;
        pass_free_color_fbo(&p.tex[e], &rb, &p.fbo[e], &p.tw[e], &p.th[e]);
    }
    p.mask = 0;
}

}  // namespace

// Call this after the previous publish, since the flip changes which slot is staged. A parked
// publish later checks the image size against this rectangle.
void stereo_stage_rect(int x, int y, int w, int h)
{
    StereoPair& st = staged();
    st.x = x;
    st.y = y;
    st.w = w;
    st.h = h;
}

// Forgets every pair and lease but keeps the textures and framebuffers, so the next copy can reuse
// them.
void stereo_invalidate()
{
    s_stereo_valid = 0;
    s_stereo_pair[0].mask = s_stereo_pair[1].mask = 0;
    s_stereo_parked.mask = 0;
    s_stereo_parked_lease = 0;
    s_meta = GLRenderStereoDiag{};
}

namespace {
GlStereoPresentHooks s_present_hooks;
}

void gl_stereo_set_present_hooks(const GlStereoPresentHooks* hooks)
{
    s_present_hooks = hooks ? *hooks : GlStereoPresentHooks{};
}

void stereo_shown_pair(GlShownPair* out)
{
    const StereoPair& p = shown();
    *out = GlShownPair{};
    for (int e = 0; e < 2; ++e) {
        out->tex[e] = p.tex[e];
        out->tw[e] = p.tw[e];
        out->th[e] = p.th[e];
    }
    out->x = p.x, out->y = p.y, out->w = p.w, out->h = p.h, out->image_w = p.image_w;
    out->cycle = p.cycle;
    out->mode = s_stereo_mode;
    // Both eye bits are required as well as the flag.
    out->valid = s_stereo_valid && (p.mask & 3u) == 3u;
    out->available = s_stereo_mode == 2 ? !gl_renderer_local_pair_unavailable() : !gl_renderer_stereo_unavailable();
    out->pass_open = g_psx_render_pass_active || gl_renderer_pass_open();
}

void stereo_note_presented() { ++s_stereo_presents; }

int stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t vblank_cycles)
{
    // With no hook installed, every pair counts as fresh.
    return s_present_hooks.fresh ? s_present_hooks.fresh(pair_cycle, now_cycle, vblank_cycles) : 1;
}

int stereo_xr_session_running() { return s_present_hooks.xr_session_running && s_present_hooks.xr_session_running(); }

// Lends the shown eye's GL names; the slot still owns them, and after the next publish that slot
// is the one new eyes are copied into. Only the low bit of eye counts, so 2 means eye 0. On 0 the
// outputs are left untouched.
int stereo_shown_eye(int eye, GLuint* fbo, GLuint* tex, int* w, int* h)
{
    const StereoPair& p = shown();
    const int e = eye & 1;
    if (!s_stereo_valid || !p.fbo[e])
        return 0;
    *fbo = p.fbo[e];
    *tex = p.tex[e];
    *w = p.tw[e];
    *h = p.th[e];
    return 1;
}

void stereo_resources_release()
{
    if (s_capture_read_fbo || s_capture_read_tex) {
        GLuint rb = 0;
        pass_free_color_fbo(&s_capture_read_tex, &rb, &s_capture_read_fbo, &s_capture_read_w, &s_capture_read_h);
    }
    free_pair(s_stereo_pair[0]);
    free_pair(s_stereo_pair[1]);
    free_pair(s_stereo_parked);
    // Last, so that no valid flag or mask outlives the deleted images.
    stereo_invalidate();
}

extern "C" {

int gl_renderer_stereo_end(int eye, int keep)
{
    borrow_context("stereo end");
    if (!s_pass_active)
        return 0;
    // Queued draws and uploads must reach the surface before it is copied, or the eye would lack
    // them.
    flush_batches(41);
    flush_cpu_upload();
    const int S = s_hr_scale;
    GLuint source = s_hr_fbo;
    int cx = s_pass_x, cw = s_pass_w;
    // The wide surface's side margins are what makes the picture wider
    // than 4:3.
    const GLuint wide = pass_wide_fbo_for(s_pass_x);
    // The wide surface is used only for a wide local pair whose pass is narrower than that
    // surface; otherwise the eye comes from the normal hi-res one.
    if (s_pass_kind == 3 && s_local_pair_wide && g_wide_off > 0 && s_pass_w < g_wide_w && wide) {
        // With g_wide_w = 426 and g_wide_off = 53, the middle part is 426 - 106 = 320 wide.
        const int native = g_wide_w - 2 * g_wide_off;
        if (wide_center_is_canonical() && native > 0) {
            // The middle of the picture is taken from the normal surface and laid between the
            // margins, so that the copy below finds the whole picture in one source.
            pass_blit(s_hr_fbo, wide, s_pass_x * S, s_pass_y * S, g_wide_off * S, s_pass_y * S, s_pass_w * S,
                      s_pass_h * S, GL_COLOR_BUFFER_BIT);
            wst_add(wide_index(wide), g_wide_off, s_pass_y, g_wide_off + s_pass_w, s_pass_y + s_pass_h);
        }
        source = wide;
        cx = 0;
        cw = g_wide_w;
    }
    StereoPair& st = staged();
    const int e = eye & 1;
    // Dropping the eye counts as success; keeping it must earn the 1 below.
    int ok = !keep;
    if (keep) {
        // Eye 0 sets the picture width for the pair and so must come first; eye 1 is refused if
        // its width differs.
        if (e == 0)
            st.image_w = cw != s_pass_w ? cw : 0;
        const int left_w = st.image_w ? st.image_w : s_pass_w;
        const uint64_t pixels = (uint64_t)cw * S * (uint64_t)s_pass_h * S;
        // Limits an eye to 16,777,216 pixels, counted in 64 bits so the product cannot overflow an
        // int. A 320 x 240 pass at scale 8 gives 4,915,200 and passes; at scale 16 it gives
        // 19,660,800 and is refused.
        if ((e == 0 || cw == left_w) && pixels * 16 <= 268435456ull) {
            if (pass_make_color_fbo(&st.tex[e], nullptr, &st.fbo[e], &st.tw[e], &st.th[e], cw * S, s_pass_h * S,
                                    GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
                // Clears errors left by earlier calls, so the check after the copy sees only its
                // own.
                pass_gl_errors();
                pass_capture_into(st.fbo[e], source, cx, s_pass_y, cw, s_pass_h);
                if (pass_gl_errors() == 0) {
                    st.mask |= 1u << e;
                    ok = 1;
                }
            }
        }
    }
    // Reached whether or not the copy worked, so a failed eye still ends the pass.
    transaction_restore();
    return ok;
}

void gl_renderer_stereo_stage_reset(void) { staged().mask = 0; }

int gl_renderer_stereo_publish(uint64_t id, uint64_t cycle, const int32_t view[2][3], uint32_t w, uint32_t h)
{
    if (!view || !w || !h)
        return 0;
    // With images, the size comes from the textures, and w and h are only checked for zero.
    if (images_kept()) {
        borrow_context("stereo publish");
        return publish_staged(id, cycle, view);
    }
    s_stereo_valid = 1;
    s_meta.valid = 1;
    s_meta.pair_id = id;
    s_meta.guest_cycle = cycle;
    s_meta.width = w;
    s_meta.height = h;
    s_stereo_parked_lease = 0;
    char dir[8];
    // Only the sign of the answer matters here, as no image is written; the capture record alone
    // is noted.
    if (gl_renderer_stereo_dump_pending(dir, sizeof dir) > 0) {
        GLRenderStereoCapture c{};
        c.pair_id = id;
        c.guest_cycle = cycle;
        c.width = w;
        c.height = h;
        std::memcpy(c.view_offset, view, sizeof c.view_offset);
        gl_renderer_stereo_note_capture(&c);
    }
    return 1;
}

// Sets the complete staged pair aside so another can be staged meanwhile, and returns the lease
// that publishes or cancels it. Returns 0 while a lease is out, during a pass, or when the staged
// pair is incomplete. Without images, only the lease is handed out.
uint64_t gl_renderer_stereo_stage_park(void)
{
    if (s_stereo_parked_lease || s_pass_active)
        return 0;
    if (images_kept()) {
        StereoPair& st = staged();
        if (st.mask != 3 || !same_size(st))
            return 0;
        // A full swap rather than a copy: the staged slot takes over the parked slot's old
        // textures, so no GL name ends up in two slots.
        const StereoPair t = st;
        st = s_stereo_parked;
        s_stereo_parked = t;
        st.mask = 0;
    }
    // Skips 0 should the counter ever wrap.
    if (s_stereo_parked_next == 0)
        s_stereo_parked_next = 1;
    s_stereo_parked_lease = s_stereo_parked_next++;
    return s_stereo_parked_lease;
}

int gl_renderer_stereo_parked_publish(uint64_t lease, uint64_t id, uint64_t cycle, const int32_t view[2][3],
                                      uint32_t w, uint32_t h)
{
    if (!lease || lease != s_stereo_parked_lease || s_pass_active)
        return 0;
    if (!images_kept()) {
        s_stereo_parked_lease = 0;
        return gl_renderer_stereo_publish(id, cycle, view, w, h);
    }
    borrow_context("stereo parked publish");
    const StereoPair& p = s_stereo_parked;
    const int S = s_hr_scale;
    // The scale may have changed since parking. A 320-wide pair parked at scale 4 is 1280 pixels
    // wide and no longer fits at scale 2, where 640 is expected. This refusal leaves the lease
    // alive, so the caller can still cancel it.
    if (p.mask != 3 || p.tw[0] != (p.image_w ? p.image_w : p.w) * S || p.th[0] != p.h * S)
        return 0;
    // Swaps the parked pair back into the stage. Eyes staged in the meantime move to the parked
    // slot and are dropped by clearing its mask.
    StereoPair& st = staged();
    const StereoPair t = st;
    st = s_stereo_parked;
    s_stereo_parked = t;
    s_stereo_parked_lease = 0;
    s_stereo_parked.mask = 0;
    return publish_staged(id, cycle, view);
}

void gl_renderer_stereo_parked_cancel(uint64_t lease)
{
    // An outdated lease changes nothing, so a late cancel cannot drop a pair parked after it.
    if (lease && lease == s_stereo_parked_lease) {
        s_stereo_parked_lease = 0;
        s_stereo_parked.mask = 0;
    }
}

// The caller's buffer must hold w * 2h * 4 bytes, which is 614,400 for 320 x 240. The GL state
// saved here is put back even when the scratch target cannot be made.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* rgba)
{
    if (!rgba || w < 1 || w > 1024 || h < 1 || h > 512 || staged().mask != 3 || !s_ctx)
        return 0;
    borrow_context("stereo readback");
    GLint saved[4];
    borrow_read_fbo_state(saved);
    GLint tex2d = 0, align = 4, pbo = 0, row = 0, skip_px = 0, skip_rows = 0;
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex2d);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pbo);
    p_glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
    p_glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_px);
    p_glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
    const int ok = pass_make_color_fbo(&s_capture_read_tex, nullptr, &s_capture_read_fbo, &s_capture_read_w,
                                       &s_capture_read_h, w, 2 * h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    if (ok) {
        // Scissoring would clip the blits, and sRGB conversion could change the stored values.
        p_glDisable(GL_SCISSOR_TEST);
        p_glDisable(GL_FRAMEBUFFER_SRGB);
        const StereoPair& st = staged();
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_capture_read_fbo);
        for (int e = 0; e < 2; ++e) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, st.fbo[e]);
            // With h = 240, eye 0 fills rows 0 to 239 and eye 1 rows 240 to 479.
            p_glBlitFramebuffer(0, 0, st.tw[e], st.th[e], 0, e * h, w, (e + 1) * h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_capture_read_fbo);
        // While a pack buffer is bound, GL takes the rgba pointer as an offset into that buffer
        // instead of as memory.
        p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        p_glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        p_glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        p_glReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)pbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, align);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, row);
    p_glPixelStorei(GL_PACK_SKIP_PIXELS, skip_px);
    p_glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
    p_glBindTexture(GL_TEXTURE_2D, (GLuint)tex2d);
    put_back_fbo_state(saved);
    return ok;
}

int gl_renderer_stereo_set_presentation(int mode)
{
    if (mode < 0 || mode > 1)
        return 0;
    // Pairs made for the wide layout are dropped on leaving it; other mode changes here keep the
    // shown pair.
    if (s_local_pair_wide)
        stereo_invalidate();
    s_local_pair_wide = 0;
    s_stereo_mode = mode;
    s_local_pair_canvas = 0;
    return 1;
}

int gl_renderer_local_pair_set_presentation(int layout)
{
    if (layout < 0 || layout > 2)
        return 0;
    const int mode = layout ? 2 : 0, wide = layout == 2;
    // Only a real change drops the pairs, so setting the same layout again does not blank the
    // picture.
    if (mode != s_stereo_mode || wide != s_local_pair_wide)
        stereo_invalidate();
    s_stereo_mode = mode;
    s_local_pair_wide = wide;
    s_local_pair_canvas = layout != 0;
    return 1;
}

int gl_renderer_local_pair_presentation_active(void) { return s_local_pair_canvas; }
int gl_renderer_stereo_presentation_mode(void) { return s_stereo_mode; }

void gl_renderer_stereo_reset(void)
{
    stereo_invalidate();
    s_stereo_mode = 0;
    s_local_pair_wide = 0;
    s_local_pair_canvas = 0;
    gl_renderer_stereo_dump_arm(nullptr, 0);
    gl_renderer_stereo_clear_records();
    s_stereo_presents = 0;
}

void gl_renderer_stereo_diag(GLRenderStereoDiag* out)
{
    if (!out)
        return;
    if (!images_kept()) {
        *out = s_meta;
        out->staged_mask = staged().mask;
        out->mode = (uint32_t)s_stereo_mode;
        out->presents = s_stereo_presents;
        return;
    }
    const StereoPair& p = shown();
    *out = GLRenderStereoDiag{};
    out->valid = (uint32_t)s_stereo_valid;
    out->mode = (uint32_t)s_stereo_mode;
    out->staged_mask = staged().mask;
    if (s_stereo_valid) {
        out->pair_id = p.id;
        out->guest_cycle = p.cycle;
        // Scaled texture pixels of eye 0, whereas the path without images reports the size given
        // to publish.
        out->width = (uint32_t)p.tw[0];
        out->height = (uint32_t)p.th[0];
    }
    out->presents = s_stereo_presents;
}

}  // extern "C"
