// The renderer's side of a render pass. Backups are GPU-to-GPU blits of
// the pass rectangle only; framebuffers are re-made only when their size
// changes and the CPU buffers only grow. A journaled write outside the
// rectangle saves that area of both GL surfaces here and of the CPU copy
// through the registered hooks. Main thread, with the context borrowed
// from the render thread when that runs.
#include "gl/gl_render_pass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_depth24.h"
#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_render_pass_diag.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_render_backend.h"

// Runs a render pass as a transaction over a rectangle of VRAM: beginning one saves the pixels and
// the books, and ending it puts them back, optionally keeping the drawn colour. While the pass is
// open, draws and uploads go through pass_guard_write, which lets them through, journals the
// target area first, or refuses them. Restoring undoes the journal and then the rectangle, so both
// must have been taken after queued work was flushed. These variables describe the open pass for
// the whole renderer; the kind is 1 for stereo, 2 for a local view, 3 for a local pair, and 0 when
// none is open.
int s_pass_active, s_pass_local, s_pass_kind, s_pass_x, s_pass_y, s_pass_w, s_pass_h;

namespace {

constexpr int kJournalMax = 64;

struct ColorFbo {
    GLuint tex, rb, fbo;
    int w, h;
};

// The rectangle is in VRAM pixels, while hr and wide hold scale times as many in each direction.
// valid covers the whole set, books included, so it may be 1 only when every part comes from the
// same moment. wide_src is the framebuffer the wide copy came from, or 0 if none was taken.
struct PassBackup {
    int valid;
    int x, y, w, h, scale;
    GLuint wide_src;
    ColorFbo hr, raw, wide;
    uint16_t* cpu;
    size_t cpu_cap;
    GlCohBook coh;
    GlPresentBook present;
};

// Only the first s_pj_n entries are live. The framebuffers of the others stay allocated so that a
// later entry of the same size can use them again.
struct PassJournal {
    ColorFbo hr, raw;
};

PassBackup s_pb;
uint64_t s_pb_reused;
PassJournal s_pj[kJournalMax];
int s_pj_n;
uint64_t s_pj_total;
const GlPassJournalHooks* s_pj_hooks;

// Below zero means the environment has not been read yet; s_pass_force_refuse uses the same
// convention.
int s_pass_verify = -1;
uint8_t *s_pv_hr, *s_pv_hr_after;
uint16_t *s_pv_raw, *s_pv_raw_after;
size_t s_pv_hr_cap, s_pv_raw_cap, s_pv_hr_after_cap, s_pv_raw_after_cap;
uint64_t s_pv_cpu_hash;
// Result of the last restore. It stays 1 when nothing was compared.
int s_pv_ok = 1;

GLRenderPassBeginDiag s_pass_begin_diag;
uint32_t s_pass_leaks;
int s_refusals_said;  // the first few refusals are named on stderr
uint64_t s_local_commits;
uint32_t s_pass_allocs;
int s_pass_force_refuse = -1;

void borrow_context(const char* what)
{
    if (rth_owns_context())
        gl_renderer_render_thread_sync(what);
}

// Only the first character counts: unset, empty, "0" and "01" all mean off, "1" and "yes" mean on.
// The answer is kept, so later changes to the environment have no effect.
int verify_on()
{
    if (s_pass_verify < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_pass_verify = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_pass_verify;
}

// A value already set through gl_renderer_pass_force_refuse wins, because the environment is read
// only while the setting is still negative.
void pass_refusal_init()
{
    if (s_pass_force_refuse >= 0)
        return;
    const char* v = std::getenv("PSX_RENDER_PASS_REFUSE");
    s_pass_force_refuse = v && v[0] && v[0] != '0' ? 1 : 0;
    if (s_pass_force_refuse)
        std::fprintf(stderr, "tarnwheel: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
}

// Keeps the pointer and not a copy, so the reason must be a string that outlives the call, such as
// a literal. The 0 lets transaction_begin refuse and return in one statement.
int pass_begin_refuse(const char* reason)
{
    s_pass_begin_diag.reason = reason;
    return 0;
}

int no_presenter(int display_24)
{
    return !s_ctx || !s_raster_ok || !s_hr_fbo || display_24;
}

// 0 means a pass of this kind may begin, 1 that there is no usable surface or the display is
// 24-bit, 2 that another mode is in the way or refusal is forced. Kind 1 needs dual CPU authority
// off, kind 2 needs it on, and kind 3 accepts either.
uint32_t unavailable(int kind)
{
    pass_refusal_init();
    const int d24 = kind == 1 ? ctx_depth24() : gpu_display_is_depth24();
    if (no_presenter(d24))
        return 1;
    const int dual = gl_renderer_cpu_auth_dual();
    const int busy = kind == 1   ? dual || hd_native_authority() || hiw_on() || g_wide_w > 0
                     : kind == 2 ? !dual || hiw_on()
                                 : hd_native_authority() || hiw_on();
    return busy || s_pass_force_refuse > 0 ? 2 : 0;
}

void flush_all()
{
    flush_batches(40);
    flush_cpu_upload();
}

// Reads the pass rectangle of both surfaces; a buffer that cannot grow is
// left null and not read.
void pass_verify_read(uint8_t** hr, size_t* hr_cap, uint16_t** raw, size_t* raw_cap)
{
    hiw_flush_queue();
    const int S = s_hr_scale;
    // hr_need counts bytes but raw_need counts 16-bit pixels, hence the extra factor of 2 in its
    // malloc. For 320x240 at scale 2 they are 640 * 480 * 4 = 1228800 bytes and 76800 pixels.
    const size_t hr_need = (size_t)s_pass_w * S * s_pass_h * S * 4, raw_need = (size_t)s_pass_w * s_pass_h;
    // The old contents are about to be overwritten, so free and malloc avoid the copy realloc
    // could make. A failed malloc records capacity 0, which makes the next call try again.
    if (*hr_cap < hr_need) {
        std::free(*hr);
        *hr = (uint8_t*)std::malloc(hr_need);
        *hr_cap = *hr ? hr_need : 0;
    }
    if (*raw_cap < raw_need) {
        std::free(*raw);
        *raw = (uint16_t*)std::malloc(raw_need * 2);
        *raw_cap = *raw ? raw_need : 0;
    }
    // Rows must be packed tightly to match the buffer sizes. With alignment 4, a raw row 3 pixels
    // wide would take 8 bytes instead of 6 and the read would run past the end.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (*hr) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glReadPixels(s_pass_x * S, s_pass_y * S, s_pass_w * S, s_pass_h * S, GL_RGBA, GL_UNSIGNED_BYTE, *hr);
    }
    if (*raw) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
        if (!s_gl_es) {
            p_glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *raw);
        } else {
            // GLES guarantees only four-component 32-bit reads from an unsigned integer surface,
            // so each row goes through this buffer. It is large enough because a pass is at most
            // 1024 pixels wide.
            uint32_t row[1024 * 4];
            // The first row waits for the queued drawing; nothing is queued after it.
            for (int r = 0; r < s_pass_h; ++r) {
                (r == 0 ? p_glReadPixels : p_glReadPixels_raw)(s_pass_x, s_pass_y + r, s_pass_w, 1, GL_RGBA_INTEGER,
                                                                GL_UNSIGNED_INT, row);
                // Each pixel arrives as four values and the 16-bit one is in red, so pixel 5 is
                // taken from row[20].
                for (int i = 0; i < s_pass_w; ++i)
                    (*raw)[(size_t)r * s_pass_w + i] = (uint16_t)row[i * 4];
            }
        }
    }
    // Back to the GL default of 4 for other readers.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Covers the whole CPU copy, 131072 words of 8 bytes = 1024 * 512 * 2, so a change left outside
// the pass rectangle shows up too. A missing copy hashes to 0.
uint64_t pass_cpu_vram_hash()
{
    if (!s_vram)
        return 0;
    uint64_t h = 0x14650fb0739d0383ull;
    const uint8_t* p = (const uint8_t*)s_vram;
    for (size_t i = 0; i < 131072; ++i) {
        uint64_t w;
        std::memcpy(&w, p + i * 8, 8);
        h = (h ^ w) * 0x100000001b3ull;
    }
    return h;
}

// with_rb must stay the same for a given ColorFbo: when the size already matches, the existing
// framebuffer is returned without checking whether it has a stencil buffer.
int make_surface_fbo(ColorFbo& f, int with_rb, int w, int h, GLint internal, GLenum fmt, GLenum type)
{
    return pass_make_color_fbo(&f.tex, with_rb ? &f.rb : nullptr, &f.fbo, &f.w, &f.h, w, h, internal, fmt, type);
}

void free_surface_fbo(ColorFbo& f) { pass_free_color_fbo(&f.tex, &f.rb, &f.fbo, &f.w, &f.h); }

const GLbitfield kColorStencil = GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

// Journal entry rectangles, kept beside the GL copies.
int s_pj_x[kJournalMax], s_pj_y[kJournalMax];

// Runs from newest to oldest because entries may overlap. If entry 0 saved a pixel as A and entry
// 1 saved it later as B, writing B and then A ends with the value from before the pass.
void pass_journal_rollback()
{
    const int S = s_hr_scale;
    for (int i = s_pj_n - 1; i >= 0; --i) {
        const PassJournal& e = s_pj[i];
        pass_blit(e.hr.fbo, s_hr_fbo, 0, 0, s_pj_x[i] * S, s_pj_y[i] * S, e.hr.w, e.hr.h, kColorStencil);
        pass_blit(e.raw.fbo, s_raw_fbo, 0, 0, s_pj_x[i], s_pj_y[i], e.raw.w, e.raw.h, GL_COLOR_BUFFER_BIT);
    }
    s_pj_n = 0;
    if (s_pj_hooks && s_pj_hooks->rollback && s_vram)
        s_pj_hooks->rollback(s_vram);
}

// Saves one area, already clipped by the caller, before it is written. Returning 0 means nothing
// was recorded, and pass_guard_write then refuses the write.
int journal_add(int x, int y, int w, int h)
{
    if (s_pj_n >= kJournalMax || !s_pj_hooks || !s_pj_hooks->add || !s_vram)
        return 0;
    // What is still queued belongs before the copy.
    flush_all();
    const int S = s_hr_scale;
    PassJournal& e = s_pj[s_pj_n];
    if (!make_surface_fbo(e.hr, 1, w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE) ||
        !make_surface_fbo(e.raw, 0, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT))
        return 0;
    // The hook is the last step that can refuse. Once it has accepted the area, the GL entry is
    // always recorded as well, so the two journals hold the same areas.
    if (s_pj_hooks->add(s_vram, x, y, w, h) < 0)
        return 0;
    pass_blit(s_hr_fbo, e.hr.fbo, x * S, y * S, 0, 0, w * S, h * S, kColorStencil);
    pass_blit(s_raw_fbo, e.raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    s_pj_x[s_pj_n] = x;
    s_pj_y[s_pj_n] = y;
    ++s_pj_n;
    ++s_pj_total;
    return 1;
}

// An upload about to be written into the CPU copy: each part of it (it
// wraps at the edges) is journaled now, while the copy still holds the old
// pixels. A refusal here is refused again, and counted, when the upload
// reaches the renderer.
void upload_guard(int x, int y, int w, int h)
{
    // Splits each axis at the VRAM edge. An upload at x = 1000 with width 50 becomes 24 pixels at
    // 1000 and 26 at 0; one that doesn't wrap leaves a second part of width 0, which is skipped.
    const int w0 = x + w > 1024 ? 1024 - x : w, h0 = y + h > 512 ? 512 - y : h;
    const int xs[2] = {x, 0}, ws[2] = {w0, w - w0}, ys[2] = {y, 0}, hs[2] = {h0, h - h0};
    // Up to four parts when both axes wrap. The null label keeps a refusal off stderr, and the
    // decrement cancels the count pass_guard_write has just made.
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k)
            if (ws[i] > 0 && hs[k] > 0 && !pass_guard_write(nullptr, xs[i], ys[k], ws[i], hs[k]))
                --s_pass_leaks;
}

// Returns 1 with the pass open, or 0 with the reason in s_pass_begin_diag and no new pass open.
// Everything that can fail comes before s_pass_active is set, so a refusal needs no undoing.
int transaction_begin(int x, int y, int w, int h, int reuse_backup, int kind)
{
    borrow_context("render pass begin");
    const int local = kind == 2 || (kind == 3 && gl_renderer_cpu_auth_dual());
    s_pass_begin_diag = GLRenderPassBeginDiag{};
    if (kind < 1 || kind > 3)
        return pass_begin_refuse("transaction_kind");
    // The order of the tests matters: local can also be true for kind 3, which has to be asked
    // about with its own status call.
    const uint32_t st = kind == 3 ? gl_renderer_local_pair_unavailable()
                        : local   ? gl_renderer_local_view_unavailable()
                                  : gl_renderer_stereo_unavailable();
    s_pass_begin_diag.status = st;
    s_pass_begin_diag.active = s_pass_active;
    s_pass_begin_diag.hr_scale = s_hr_scale;
    s_pass_begin_diag.out_scale = s_out_scale;
    s_pass_begin_diag.source_path = 0;
    if (st)
        return pass_begin_refuse("gl_status");
    if (s_pass_active)
        return pass_begin_refuse("gl_active");
    // Compares against 1024 - w instead of adding x + w, which could overflow for huge arguments.
    // With w = 320, x = 704 is accepted and 705 refused.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x > 1024 - w || y > 512 - h)
        return pass_begin_refuse("rect_range");
    const int S = s_hr_scale;
    s_pass_begin_diag.requested_w = s_pass_begin_diag.capture_w = w * S;
    s_pass_begin_diag.requested_h = s_pass_begin_diag.capture_h = h * S;
    // Drawing queued before the pass must be in the backup. Left in the queue, it would run inside
    // the pass and be lost at the restore.
    flush_all();
    // Verified, the CPU copy is compared by hash: a VRAM read inside the
    // pass would otherwise refresh stale parts of it and look like a
    // change.
    if (verify_on() && !s_pass_active)
        ensure_cpu();
    if (kind == 1 || kind == 3)
        stereo_stage_rect(x, y, w, h);

    const GLuint wide = g_wide_w >= 1 ? pass_wide_fbo_for(x) : 0;
    // Reuse skips the books and the CPU copy along with the blits, so by asking for it the caller
    // vouches that nothing has changed since the last full restore. The scale and the wide source
    // must match too, or the copies would have the wrong size or origin.
    if (reuse_backup && s_pb.valid && s_pb.x == x && s_pb.y == y && s_pb.w == w && s_pb.h == h && s_pb.scale == S &&
        s_pb.wide_src == wide) {
        ++s_pb_reused;
    } else {
        // Cleared before any part is overwritten, so that a failure halfway can't leave a mixture
        // that a later begin would reuse.
        s_pb.valid = 0;
        // Names the allocation being tried. After a success it still names the last one attempted.
        s_pass_begin_diag.resource = "backup_hr";
        if (!make_surface_fbo(s_pb.hr, 1, w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
            return pass_begin_refuse("backup_hr");
        s_pass_begin_diag.resource = "backup_raw";
        if (!make_surface_fbo(s_pb.raw, 0, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT))
            return pass_begin_refuse("backup_raw");
        pass_blit(s_hr_fbo, s_pb.hr.fbo, x * S, y * S, 0, 0, w * S, h * S, kColorStencil);
        pass_blit(s_raw_fbo, s_pb.raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
        s_pb.wide_src = 0;
        if (wide) {
            s_pass_begin_diag.resource = "backup_wide";
            if (!make_surface_fbo(s_pb.wide, 1, g_wide_w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
                return pass_begin_refuse("backup_wide");
            // The wide surface is saved across its full width from column 0; only the rows follow
            // the pass rectangle.
            pass_blit(wide, s_pb.wide.fbo, 0, y * S, 0, 0, g_wide_w * S, h * S, kColorStencil);
            s_pb.wide_src = wide;
        }
        const size_t need = (size_t)w * h;
        if (s_pb.cpu_cap < need) {
            std::free(s_pb.cpu);
            s_pb.cpu = (uint16_t*)std::malloc(need * 2);
            s_pb.cpu_cap = s_pb.cpu ? need : 0;
            if (!s_pb.cpu)
                return pass_begin_refuse("backup_cpu");
        }
        // The backup is packed at w pixels per row while VRAM rows are 1024 apart, so each row is
        // copied separately.
        if (s_vram)
            for (int r = 0; r < h; ++r)
                std::memcpy(s_pb.cpu + (size_t)r * w, s_vram + (size_t)(y + r) * 1024 + x, (size_t)w * 2);
        coh_book_save(&s_pb.coh);
        present_book_save(&s_pb.present);
        s_pb.x = x;
        s_pb.y = y;
        s_pb.w = w;
        s_pb.h = h;
        s_pb.scale = S;
        s_pb.valid = 1;
    }
    // Set before the verify snapshot, because pass_verify_read takes its rectangle from these
    // variables.
    s_pass_x = x;
    s_pass_y = y;
    s_pass_w = w;
    s_pass_h = h;
    if (verify_on()) {
        pass_verify_read(&s_pv_hr, &s_pv_hr_cap, &s_pv_raw, &s_pv_raw_cap);
        s_pv_cpu_hash = pass_cpu_vram_hash();
    }
    // The journal must be empty before the pass counts as active, otherwise the restore would
    // write back areas from an earlier pass.
    s_pj_n = 0;
    if (s_pj_hooks && s_pj_hooks->clear)
        s_pj_hooks->clear();
    s_pass_active = 1;
    s_pass_local = local;
    s_pass_kind = kind;
    gr_set_upload_guard(upload_guard);
    return 1;
}

// Shared edges count as inside: against a 64-pixel span starting at 0, a write of width 64 at 0
// fits and one of width 65 does not.
int inside(int x, int y, int w, int h, int px, int py, int pw, int ph)
{
    return x >= px && y >= py && x + w <= px + pw && y + h <= py + ph;
}

}  // namespace

// Gives a complete framebuffer of exactly this size, doing nothing if the current one already
// fits. After a failure the stored size is 0, so the next request frees the leftovers and tries
// again.
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cur_w, int* cur_h, int w, int h, GLint internal,
                        GLenum fmt, GLenum type)
{
    if (*fbo && *cur_w == w && *cur_h == h)
        return 1;
    // Drains errors left by earlier calls, so that gl_error below can only come from this
    // allocation.
    s_pass_begin_diag.gl_error_before = pass_gl_errors();
    s_pass_begin_diag.gl_error = 0;
    s_pass_begin_diag.fbo_status = 0;
    pass_free_color_fbo(tex, rb, fbo, cur_w, cur_h);
    ++s_pass_allocs;
    p_glGenTextures(1, tex);
    p_glBindTexture(GL_TEXTURE_2D, *tex);
    // The default minifying filter expects mipmaps, which are not made here, and integer textures
    // can only be sampled with nearest filtering.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, fmt, type, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    if (rb) {
        p_glGenRenderbuffers(1, rb);
        p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    if (rb)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
    const GLenum st = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_pass_begin_diag.fbo_status = st;
    s_pass_begin_diag.gl_error = pass_gl_errors();
    // Both are checked because running out of memory is reported as a GL error, not necessarily
    // through the framebuffer status.
    if (st == GL_FRAMEBUFFER_COMPLETE && !s_pass_begin_diag.gl_error) {
        *cur_w = w;
        *cur_h = h;
        return 1;
    }
    *cur_w = *cur_h = 0;
    return 0;
}

// Without a context the names are only forgotten, since no GL call can be made. rb may be null for
// surfaces without a stencil buffer.
void pass_free_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* w, int* h)
{
    if (s_ctx) {
        if (*fbo)
            p_glDeleteFramebuffers(1, fbo);
        if (*tex)
            p_glDeleteTextures(1, tex);
        if (rb && *rb)
            p_glDeleteRenderbuffers(1, rb);
    }
    *fbo = *tex = 0;
    if (rb)
        *rb = 0;
    *w = *h = 0;
}

// Coordinates are in the pixels of the surfaces themselves, so callers multiply by the scale for
// hr. Nearest filtering is required for stencil and integer blits, and source and destination have
// the same size anyway.
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask)
{
    hiw_flush_queue();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    // A blit is clipped by the scissor of the destination, which could cut off part of a backup or
    // a restore. The test is left off afterwards.
    glcap_disable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void pass_capture_into(GLuint dst_fbo, GLuint source, int x, int y, int w, int h)
{
    const int S = s_hr_scale;
    pass_blit(source, dst_fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT);
}

// glGetError reports one error at a time, so this reads until none is left and returns the first.
// The limit of 64 ends the loop if the driver keeps reporting one.
uint32_t pass_gl_errors()
{
    uint32_t first = 0;
    for (int i = 0; i < 64; ++i) {
        const GLenum e = p_glGetError();
        if (e == GL_NO_ERROR)
            break;
        if (!first)
            first = e;
    }
    return first;
}

GLuint pass_wide_fbo_for(int base_x)
{
    if (g_wide_w <= 0)
        return 0;
    const int i = wide_index_existing(base_x);
    return i >= 0 ? wide_slot(i).fbo : 0;
}

// With keep_color the colour of the hr and wide surfaces stays as drawn, while stencil, raw
// surface, CPU copy and books still go back. Without an open pass it does nothing.
void transaction_restore_ex(int keep_color)
{
    if (!s_pass_active)
        return;
    const int S = s_pb.scale, x = s_pass_x, y = s_pass_y, w = s_pass_w, h = s_pass_h;
    gr_set_upload_guard(nullptr);
    // Must come before the backup is written back: an entry that overlaps the rectangle may hold
    // pixels drawn during the pass, and the backup has to have the last word there.
    pass_journal_rollback();
    pass_blit(s_pb.hr.fbo, s_hr_fbo, 0, 0, x * S, y * S, w * S, h * S,
              keep_color ? GL_STENCIL_BUFFER_BIT : kColorStencil);
    pass_blit(s_pb.raw.fbo, s_raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
    // The wide copy goes back only if its source is still the framebuffer that serves this x;
    // otherwise it is dropped.
    if (s_pb.wide_src && s_pb.wide_src == pass_wide_fbo_for(x)) {
        pass_blit(s_pb.wide.fbo, s_pb.wide_src, 0, 0, 0, y * S, g_wide_w * S, h * S,
                  keep_color ? GL_STENCIL_BUFFER_BIT : kColorStencil);
        wst_add(wide_index(s_pb.wide_src), 0, y, g_wide_w, y + h);
    }
    if (s_vram && s_pb.cpu)
        for (int r = 0; r < h; ++r)
            std::memcpy(s_vram + (size_t)(y + r) * 1024 + x, s_pb.cpu + (size_t)r * w, (size_t)w * 2);
    coh_book_restore(&s_pb.coh);
    present_book_restore(&s_pb.present);
    s_pass_active = s_pass_local = s_pass_kind = 0;
    // After a full restore the surfaces equal the backup, so the next begin may reuse it. Kept
    // colour makes them differ.
    s_pb.valid = !keep_color;
    if (keep_color) {
        // The corners are inclusive, so x = 0 with w = 320 marks columns 0 to 319. Kept colour is
        // meant to differ from the snapshot, so no comparison follows.
        present_dirty_mark(x, y, x + w - 1, y + h - 1);
        s_pv_ok = 1;
        return;
    }
    if (verify_on()) {
        pass_verify_read(&s_pv_hr_after, &s_pv_hr_after_cap, &s_pv_raw_after, &s_pv_raw_after_cap);
        const size_t hr_bytes = (size_t)w * S * h * S * 4, raw_bytes = (size_t)w * h * 2;
        // A buffer that could not be allocated counts as a failed check, because nothing was
        // compared.
        s_pv_ok = s_pv_hr && s_pv_hr_after && s_pv_raw && s_pv_raw_after &&
                  std::memcmp(s_pv_hr, s_pv_hr_after, hr_bytes) == 0 &&
                  std::memcmp(s_pv_raw, s_pv_raw_after, raw_bytes) == 0 && pass_cpu_vram_hash() == s_pv_cpu_hash;
    }
}

void transaction_restore() { transaction_restore_ex(0); }

// Returns 1 if the write may go ahead and 0 if the caller must drop it. Outside a pass, and for
// empty rectangles, the answer is 1.
int pass_guard_write(const char* what, int x, int y, int w, int h)
{
    if (!s_pass_active || w <= 0 || h <= 0)
        return 1;
    int cx = x, cy = y, cw = w, ch = h;
    // 0 allows the write, 1 allows it once the area is journaled, and 2 refuses it. The policy
    // hook may also change the rectangle to be journaled.
    int r = 2;
    if (s_pj_hooks && s_pj_hooks->policy) {
        r = s_pj_hooks->policy(s_pass_x, s_pass_y, s_pass_w, s_pass_h, s_pj_n < kJournalMax, &cx, &cy, &cw, &ch);
    } else {
        // Moving the left edge to 0 also takes the hidden part off the width: x = -10 with width
        // 30 becomes 0 with width 20.
        if (cx < 0) {
            cw += cx;
            cx = 0;
        }
        if (cy < 0) {
            ch += cy;
            cy = 0;
        }
        cw = cw > 1024 - cx ? 1024 - cx : cw;
        ch = ch > 512 - cy ? 512 - cy : ch;
        // Without a policy nothing is journaled, so a write is either inside the pass, or empty
        // after clipping, or refused.
        r = cw <= 0 || ch <= 0 || inside(cx, cy, cw, ch, s_pass_x, s_pass_y, s_pass_w, s_pass_h) ? 0 : 2;
    }
    if (r == 0)
        return 1;
    if (r == 1 && journal_add(cx, cy, cw, ch))
        return 1;
    // Also reached when journaling was asked for but failed. Each refusal is counted, even once
    // stderr has had its eight lines.
    ++s_pass_leaks;
    if (what && s_refusals_said < 8) {
        ++s_refusals_said;
        std::fprintf(stderr, "tarnwheel: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", what, x, y, w, h,
                     s_pass_x, s_pass_y, s_pass_w, s_pass_h);
    }
    return 0;
}

// Checks the bounding box of a primitive. n must be at least 1, since the first vertex seeds the
// box.
int pass_guard_prim(const int* xs, const int* ys, int n, int extra_w, int extra_h)
{
    if (!s_pass_active)
        return 1;
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 0; i < n; ++i) {
        // Each vertex counts both with and without the drawing offset, so the box covers either
        // reading. Vertices from 10 to 20 with an offset of 100 give 10 to 120.
        const int ax[2] = {xs[i], xs[i] + s_off_x}, ay[2] = {ys[i], ys[i] + s_off_y};
        for (int k = 0; k < 2; ++k) {
            x0 = ax[k] < x0 ? ax[k] : x0;
            x1 = ax[k] > x1 ? ax[k] : x1;
            y0 = ay[k] < y0 ? ay[k] : y0;
            y1 = ay[k] > y1 ? ay[k] : y1;
        }
    }
    x1 += extra_w;
    y1 += extra_h;
    // Nothing is drawn outside the drawing area.
    x0 = x0 < s_area_x1 ? s_area_x1 : x0;
    y0 = y0 < s_area_y1 ? s_area_y1 : y0;
    x1 = x1 > s_area_x2 ? s_area_x2 : x1;
    y1 = y1 > s_area_y2 ? s_area_y2 : y1;
    if (x1 < x0 || y1 < y0)
        return 1;
    // The limits are inclusive, hence the + 1: columns 10 to 19 are 10 wide.
    return pass_guard_write("draw", x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

extern "C" {

// Only the pointer is kept, so the table must outlive its use here. Null, or a table with some
// entries null, is accepted; without add nothing can be journaled.
void gl_renderer_pass_set_journal_hooks(const GlPassJournalHooks* hooks) { s_pj_hooks = hooks; }

uint32_t gl_renderer_stereo_unavailable(void)
{
    borrow_context("stereo status");
    return unavailable(1);
}

uint32_t gl_renderer_local_view_unavailable(void) { return unavailable(2); }

uint32_t gl_renderer_local_pair_unavailable(void)
{
    borrow_context("local pair status");
    return unavailable(3);
}

uint32_t gl_renderer_pass_unavailable(void) { return 1; }
int gl_renderer_pass_ready(void) { return 0; }
int gl_renderer_pass_begin(void) { return 0; }

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse) { return transaction_begin(x, y, w, h, reuse, 1); }

int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse)
{
    borrow_context("local pair begin");
    // Brings the CPU copy up to date before the begin saves it, but only when the begin has a
    // chance of succeeding.
    if (!s_pass_active && gl_renderer_local_pair_unavailable() == 0)
        ensure_cpu();
    return transaction_begin(x, y, w, h, reuse, 3);
}

// Passes 0 for reuse, so a local view takes a fresh backup each time.
int gl_renderer_local_view_begin(int x, int y, int w, int h) { return transaction_begin(x, y, w, h, 0, 2); }

int gl_renderer_local_view_end(int keep)
{
    borrow_context("local view end");
    if (!s_pass_active || !s_pass_local)
        return 0;
    // Queued drawing has to land before the restore. Later it would draw over restored pixels, or
    // be missing from the colour that is kept.
    flush_all();
    transaction_restore_ex(keep);
    if (keep)
        ++s_local_commits;
    return 1;
}

int gl_renderer_pass_open(void) { return s_pass_active; }

// Describes the last begin attempt, but the allocation fields can be newer, because a journal
// entry made during the pass writes them too.
void gl_renderer_pass_begin_diag(GLRenderPassBeginDiag* out)
{
    if (out)
        *out = s_pass_begin_diag;
}

// A running total that a new pass does not reset; compare two readings to get the figure for one
// pass.
uint32_t gl_renderer_pass_leaks(void) { return s_pass_leaks; }
int gl_renderer_pass_verify_vram(void) { return s_pv_ok; }
uint32_t gl_renderer_pass_allocs(void) { return s_pass_allocs; }
uint64_t gl_renderer_pass_journaled(void) { return s_pj_total; }
uint64_t gl_renderer_pass_backups_reused(void) { return s_pb_reused; }

// Overrides the environment in both directions, so 0 also lifts a refusal set there.
int gl_renderer_pass_force_refuse(int on)
{
    s_pass_force_refuse = on ? 1 : 0;
    return s_pass_force_refuse;
}

int gl_renderer_pass_forced_refusal(void)
{
    pass_refusal_init();
    return s_pass_force_refuse > 0;
}

}  // extern "C"

// Makes the next begin take a fresh backup even if its caller asks for reuse.
void pass_backup_forget() { s_pb.valid = 0; }

// Frees the pass framebuffers with the renderer's resources.
void pass_resources_release()
{
    free_surface_fbo(s_pb.hr);
    free_surface_fbo(s_pb.raw);
    free_surface_fbo(s_pb.wide);
    // Goes through all the entries and not just the live ones, because framebuffers from earlier
    // passes are still held beyond s_pj_n.
    for (PassJournal& e : s_pj) {
        free_surface_fbo(e.hr);
        free_surface_fbo(e.raw);
    }
    s_pb.valid = 0;
    s_pj_n = 0;
    // An open pass is dropped without a restore, as its backup is gone; a later
    // transaction_restore_ex then returns at once.
    s_pass_active = s_pass_local = s_pass_kind = 0;
    stereo_resources_release();
    xr_resources_release();
}
