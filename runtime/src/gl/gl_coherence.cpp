// CPU/GPU VRAM coherence of the OpenGL renderer.
//
// The CPU copy (the GPU core's VRAM array) is what the emulated console
// reads: GPUREAD, VRAM-to-CPU transfers, save states, the display read-out.
// The GPU copy is the high-resolution target plus the raw 16-bit texture
// that textured draws sample. While the GPU copy is the authority, CPU
// writes queue rectangles (at most 16, merged) that are uploaded before the
// next GPU work; GPU draws grow the pack rectangle (target to raw texture,
// run lazily when a draw samples it) and the CPU-dirty rectangle, read back
// only when the CPU copy is about to be read. GL errors are checked after
// each upload, pack and read-back: a failed read-back leaves the CPU copy
// as it was and is counted, never handing on garbage.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_hiw.h"
#include "gl/gl_depth24.h"
#include "gl/gl_internal.h"
#include "gl/gl_hold.h"
#include "gl/gl_renderer.h"
#include "texture/gpu_hd_textures.h"

// Keeps two copies of VRAM in step by noting rectangles and moving pixels late. CPU writes enter
// through up_add and leave in flush_cpu_upload, which fills both the raw texture and the scaled
// target; draws enter through mark_prim_dirty and leave through pack_flush, then ensure_cpu.
// Reading raw words back follows one order: flush the batches, upload queued CPU writes, pack,
// read. Skipping a step yields stale words or lets them overwrite newer CPU ones. A tile bitmap,
// fed mostly by coh_record, tells the display side what changed.
int s_gpu_dirty;
// Each is a single inclusive bounding box, so two distant draws also mark everything between them.
DirtyRect s_cpu_dirty, s_pack_dirty, s_stencil_stale;
// Goes up whenever the raw texture's words change, once per uploaded rectangle and once per pack,
// so a holder of derived data can compare epochs.
uint64_t s_pgpu_raw_epoch = 1;
uint64_t s_probe_dirty_marks;

namespace {

// Pending CPU-to-GPU rectangles; only the first s_up_nrects entries are meaningful.
DirtyRect s_up_rects[16];
int s_up_nrects;
// One bit per 16 x 16 tile: 32 rows of 64 columns cover 1024 x 512, with bit 0 the leftmost
// column.
uint64_t s_present_dirty[32];
int s_cpu_auth_dual, s_hd_native_authority;
int s_netplay_active;
// The length is a power of two so that the running sequence number can be masked into a slot.
GlCohEvent s_coh_ring[65536];
uint64_t s_coh_seq;
uint32_t s_coh_frame;
// Slot 0 counts upload flushes, slot 1 the rectangles in them and slot 2 their pixels at 1x.
uint64_t s_rt_up_diag[6];
uint64_t s_gl_errors;
uint16_t* s_peek_buf;
int s_peek_w, s_peek_h;

// Corners are inclusive. Returns false when nothing of the rectangle lies inside VRAM, and the
// caller must then ignore the clamped values.
bool clamp_rect(int* x0, int* y0, int* x1, int* y1)
{
    if (*x0 < 0)
        *x0 = 0;
    if (*y0 < 0)
        *y0 = 0;
    if (*x1 > 1023)
        *x1 = 1023;
    if (*y1 > 511)
        *y1 = 511;
    return *x1 >= *x0 && *y1 >= *y0;
}

// Channels are shifted, not stretched, so 31 becomes 248 and the top five bits give back the exact
// value. The mask bit becomes alpha 0 or 255: 0x801F turns into 0xFF0000F8.
uint32_t conv_1555_to_rgba8(uint16_t p)
{
    const uint32_t r = (uint32_t)(p & 31) << 3, g = (uint32_t)((p >> 5) & 31) << 3,
                   b = (uint32_t)((p >> 10) & 31) << 3, a = (p & 0x8000) ? 255u : 0u;
    return r | g << 8 | b << 16 | a << 24;
}

// Sets or clears every tile the rectangle touches, even partly. Clearing a rectangle that is not
// aligned to 16 therefore also forgets changes in the rest of its edge tiles.
void present_dirty_rect(int x0, int y0, int x1, int y1, int set)
{
    if (!clamp_rect(&x0, &y0, &x1, &y1))
        return;
    const int c0 = x0 / 16, c1 = x1 / 16;
    // For x 40 to 100, c0 is 2 and c1 is 6, giving five bits shifted by two, 0x7C. The full width
    // is a case of its own because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int r = y0 / 16; r <= y1 / 16; ++r)
        s_present_dirty[r] = set ? (s_present_dirty[r] | mask) : (s_present_dirty[r] & ~mask);
    if (set) {
        ++s_probe_dirty_marks;
        hold_written(x0, y0, x1, y1);
    }
}

// Works at tile grain, so it can answer yes for a change that lies near the rectangle but outside
// it.
int present_dirty_test(int x0, int y0, int x1, int y1)
{
    if (!clamp_rect(&x0, &y0, &x1, &y1))
        return 0;
    const int c0 = x0 / 16, c1 = x1 / 16;
    const uint64_t mask = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int r = y0 / 16; r <= y1 / 16; ++r)
        if (s_present_dirty[r] & mask)
            return 1;
    return 0;
}

// Reads rows of the raw framebuffer (bound for reading) as 16-bit words,
// packed at the given row length; ES reads integer texels as 32-bit RGBA.
int read_raw(int x, int y, int w, int h, uint16_t* out, int row_len)
{
    // Returns 0 without touching out when the context cannot be made current; callers count this
    // as a failed read.
    if (!gl_make_ours_current())
        return 0;
    if (!s_gl_es) {
        p_glPixelStorei(GL_PACK_ROW_LENGTH, row_len == w ? 0 : row_len);
        // With the default alignment of 4, rows of an odd number of 16-bit words would be padded:
        // 3 words are 6 bytes but would take 8. The defaults are put back afterwards because other
        // reads rely on them.
        p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
        p_glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
        p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return 1;
    }
    // Room for one row: four channels of four bytes per pixel, of which only the first channel
    // carries the word.
    uint32_t* tmp = static_cast<uint32_t*>(std::malloc((size_t)w * 4 * 4));
    if (!tmp)
        return 0;
    // The first row waits for the queued drawing; nothing is queued after it.
    for (int row = 0; row < h; ++row) {
        (row == 0 ? p_glReadPixels : p_glReadPixels_raw)(x, y + row, w, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, tmp);
        for (int i = 0; i < w; ++i)
            out[(size_t)row * row_len + i] = (uint16_t)tmp[i * 4];
    }
    std::free(tmp);
    return 1;
}

}  // namespace

// Returns 1 when no error was pending. A failed check counts once, however many errors were
// queued.
int gl_check_errors(const char* what)
{
    GLenum e = p_glGetError();
    if (e == GL_NO_ERROR)
        return 1;
    ++s_gl_errors;
    std::printf("tarnwheel: GL error 0x%X after %s\n", (unsigned)e, what);
    // Drains the remaining errors so that a later check does not blame them on its own step. The
    // bound keeps a context that reports errors without end from hanging here.
    for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {
    }
    return 0;
}

// Only the flag is reset; the old corners stay behind, so they must not be read while set is 0.
void rect_clear(DirtyRect* r) { r->set = 0; }

// Grows the box to cover both rectangles: x 0 to 9 joined with 100 to 109 becomes 0 to 109. A
// rectangle wholly outside VRAM changes nothing.
void rect_add(DirtyRect* r, int x0, int y0, int x1, int y1)
{
    if (!clamp_rect(&x0, &y0, &x1, &y1))
        return;
    if (!r->set) {
        *r = DirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    if (x0 < r->x0)
        r->x0 = x0;
    if (y0 < r->y0)
        r->y0 = y0;
    if (x1 > r->x1)
        r->x1 = x1;
    if (y1 > r->y1)
        r->y1 = y1;
}

// Both rectangles are inclusive, so sharing a single edge pixel counts as a hit. An unset
// rectangle meets nothing.
int rect_intersects(const DirtyRect* r, int x0, int y0, int x1, int y1)
{
    return r->set && x0 <= r->x1 && x1 >= r->x0 && y0 <= r->y1 && y1 >= r->y0;
}

// While any of these holds, draws do not mark the CPU copy stale and ensure_cpu drops the
// read-back instead of doing it.
int cpu_vram_authoritative() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }
int hd_native_authority() { return s_hd_native_authority; }
void hd_native_authority_set(int on) { s_hd_native_authority = on != 0; }

void present_dirty_clear(int x0, int y0, int x1, int y1) { present_dirty_rect(x0, y0, x1, y1, 0); }
void present_dirty_mark(int x0, int y0, int x1, int y1) { present_dirty_rect(x0, y0, x1, y1, 1); }

// Saves the bookkeeping only, no pixels. A restore makes sense only if the GPU and CPU contents
// again match what the book describes.
void coh_book_save(GlCohBook* out)
{
    out->cpu_dirty = s_cpu_dirty;
    out->pack_dirty = s_pack_dirty;
    std::memcpy(out->up, s_up_rects, sizeof out->up);
    out->up_n = s_up_nrects;
    out->gpu_dirty = s_gpu_dirty;
    out->stencil_valid = s_stencil_valid;
    std::memcpy(out->present_dirty, s_present_dirty, sizeof out->present_dirty);
}

void coh_book_restore(const GlCohBook* in)
{
    s_cpu_dirty = in->cpu_dirty;
    s_pack_dirty = in->pack_dirty;
    std::memcpy(s_up_rects, in->up, sizeof s_up_rects);
    s_up_nrects = in->up_n;
    s_gpu_dirty = in->gpu_dirty;
    s_stencil_valid = in->stencil_valid;
    std::memcpy(s_present_dirty, in->present_dirty, sizeof s_present_dirty);
}
// Forgets queued CPU writes without uploading them, so the GPU copy keeps its older pixels there
// until something else queues them.
void up_drop_all() { s_up_nrects = 0; }

int present_dirty_any(int x0, int y0, int x1, int y1) { return present_dirty_test(x0, y0, x1, y1); }

// hold_written is called by hand because this fills the rows directly and bypasses
// present_dirty_rect, which would otherwise report the write.
void present_dirty_all()
{
    hold_written(0, 0, 1023, 511);
    for (uint64_t& row : s_present_dirty)
        row = ~0ull;
}

// Logs one event, overwriting the oldest once the ring is full. In this file kind 1 is an upload,
// 5 a draw, 6 a pack, 7 a read-back, 10 a peek and 11 a VRAM comparison.
void coh_record(int kind, int x0, int y0, int x1, int y1)
{
    GlCohEvent& e = s_coh_ring[s_coh_seq & 65535];
    e.frame = s_coh_frame;
    e.kind = (uint8_t)kind;
    e.x0 = (int16_t)x0;
    e.y0 = (int16_t)y0;
    e.x1 = (int16_t)x1;
    e.y1 = (int16_t)y1;
    ++s_coh_seq;
    // These kinds also mark the display tiles. Packs, read-backs and peeks do not, since they move
    // pixels between copies without changing the picture.
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5)
        present_dirty_rect(x0, y0, x1, y1, 1);
}

// Queues a rectangle, joining it to an existing one only where the union is exact, so no pixel the
// CPU did not write gets uploaded over a newer GPU draw.
void up_add(int x0, int y0, int x1, int y1)
{
    if (!clamp_rect(&x0, &y0, &x1, &y1))
        return;
    for (int i = 0; i < s_up_nrects; ++i) {
        DirtyRect& r = s_up_rects[i];
        if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1)
            return;
        // The new rectangle swallows this entry and takes its slot. Other entries it also covers
        // stay queued, which costs a repeated upload of the same CPU words but does no harm to the
        // result.
        if (x0 <= r.x0 && x1 >= r.x1 && y0 <= r.y0 && y1 >= r.y1) {
            r = DirtyRect{x0, y0, x1, y1, 1};
            return;
        }
        // Same rows, and overlapping or touching: x 0 to 63 followed by 64 to 127 passes since 63
        // + 1 >= 64, and the entry becomes 0 to 127. The next test does the same for columns.
        if (y0 == r.y0 && y1 == r.y1 && r.x1 + 1 >= x0 && x1 >= r.x0 - 1) {
            r.x0 = x0 < r.x0 ? x0 : r.x0;
            r.x1 = x1 > r.x1 ? x1 : r.x1;
            return;
        }
        if (x0 == r.x0 && x1 == r.x1 && r.y1 + 1 >= y0 && y1 >= r.y0 - 1) {
            r.y0 = y0 < r.y0 ? y0 : r.y0;
            r.y1 = y1 > r.y1 ? y1 : r.y1;
            return;
        }
    }
    if (s_up_nrects == 16) {
        if (s_raster_ok && s_ctx) {
            flush_cpu_upload();
        } else {
            // Without a usable context nothing can be uploaded yet, so the full list collapses
            // into one box around all entries and the new rectangle.
            DirtyRect b = s_up_rects[0];
            for (int i = 1; i < 16; ++i)
                rect_add(&b, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
            rect_add(&b, x0, y0, x1, y1);
            s_up_rects[0] = b;
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = DirtyRect{x0, y0, x1, y1, 1};
}

// Takes a transfer as position and size and splits it where it wraps round the VRAM edges, into at
// most four rectangles. Empty sizes queue nothing.
void up_add_transfer(int x, int y, int w, int h)
{
    w = w > 1024 ? 1024 : w;
    h = h > 512 ? 512 : h;
    if (w <= 0 || h <= 0)
        return;
    x &= 1023;
    y &= 511;
    // w1 and h1 are the parts before the edge. With x 1000 and w 100, w1 is 24: the first piece
    // covers columns 1000 to 1023 and the wrapped one 0 to 75.
    const int w1 = (x + w > 1024) ? 1024 - x : w, h1 = (y + h > 512) ? 512 - y : h;
    up_add(x, y, x + w1 - 1, y + h1 - 1);
    if (w1 < w)
        up_add(0, y, w - w1 - 1, y + h1 - 1);
    if (h1 < h)
        up_add(x, 0, x + w1 - 1, h - h1 - 1);
    if (w1 < w && h1 < h)
        up_add(0, 0, w - w1 - 1, h - h1 - 1);
}

// Sends each queued rectangle to two textures, as RGBA8 for the blit and as raw words for
// sampling, then draws the RGBA8 version into the target at its scale.
void flush_cpu_upload()
{
    if (!gl_make_ours_current())
        return;
    if (!s_raster_ok || s_up_nrects == 0 || !s_vram)
        return;
    // Batched draws were issued before these words arrive, so they must run while the textures
    // still hold the old contents.
    flush_batches(20);
    DirtyRect list[16];
    const int n = s_up_nrects;
    // Works from a private copy and empties the queue first, so rectangles added from here on wait
    // for the next flush instead of being lost when this one ends.
    std::memcpy(list, s_up_rects, sizeof(DirtyRect) * (size_t)n);
    s_up_nrects = 0;
    ++s_rt_up_diag[0];
    s_rt_up_diag[1] += (uint64_t)n;
    p_glActiveTexture(GL_TEXTURE0);
    for (int i = 0; i < n; ++i) {
        const DirtyRect& r = list[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        s_rt_up_diag[2] += (uint64_t)w * (uint64_t)h;
        coh_record(1, r.x0, r.y0, r.x1, r.y1);
        // Converted rows are packed tightly at width w in s_conv, which each rectangle reuses.
        // ensure_cpu borrows the same buffer, so nothing may be kept there between calls.
        for (int yy = 0; yy < h; ++yy) {
            const uint16_t* src = s_vram + (size_t)(r.y0 + yy) * 1024 + r.x0;
            uint32_t* dst = s_conv + (size_t)yy * w;
            for (int xx = 0; xx < w; ++xx)
                dst[xx] = conv_1555_to_rgba8(src[xx]);
        }
        p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        // The raw words are taken straight from the CPU array, whose rows are 1024 words apart
        // whatever the width of the rectangle.
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                          s_vram + (size_t)r.y0 * 1024 + r.x0);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        ++s_pgpu_raw_epoch;
    }
    const int S = s_hr_scale;
    hr_begin(0);
    glcap_enable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
    p_glUniform1f(s_u.blit_src_div, (float)S);
    p_glUniform2f(s_u.blit_src_off, 0.0f, 0.0f);
    p_glUniform1i(s_u.blit_maskset, 0);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    for (int i = 0; i < n; ++i) {
        const DirtyRect& r = list[i];
        // The inclusive corners become exclusive edges, hence the + 1; without it the last column
        // and row would be left undrawn.
        const float x0 = (float)r.x0, y0 = (float)r.y0, x1 = (float)(r.x1 + 1), y1 = (float)(r.y1 + 1);
        const float q[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
        p_glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        p_glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
        // Two passes over the same quad, because one draw can write only one stencil reference:
        // the first leaves stencil 0, the second 1, so that the stencil follows the mask bit of
        // the uploaded words.
        plain_stencil(0);
        p_glUniform1i(s_u.blit_stp_pass, 1);
        p_glDrawArrays(GL_TRIANGLES, 0, 6);
        plain_stencil(1);
        p_glUniform1i(s_u.blit_stp_pass, 2);
        p_glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    p_glBindVertexArray(0);
    glcap_disable(GL_STENCIL_TEST);
    hr_end();
    hiw_mirror_uploads(list, n);
    (void)gl_check_errors("upload");
}

// Brings the raw texture up to date with the target over the dirty box, and does nothing if the
// box is unset. Batches not yet drawn are not included, so callers flush them first.
void pack_flush()
{
    if (!gl_make_ours_current())
        return;
    if (!s_raster_ok || !s_pack_dirty.set)
        return;
    hiw_flush_queue();  // queued batches sample the raw words as they were
    const DirtyRect r = s_pack_dirty;
    rect_clear(&s_pack_dirty);
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    // In this mode the raw words come from the CPU array rather than from the target, so sampling
    // sees the native pixels.
    if (s_hd_native_authority) {
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER,
                          GL_UNSIGNED_SHORT, s_vram + (size_t)r.y0 * 1024 + r.x0);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    } else {
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
        p_glViewport(0, 0, 1024, 512);
        glcap_enable(GL_SCISSOR_TEST);
        // The draw is one triangle without vertex buffers; the scissor is what confines it to the
        // dirty box.
        p_glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
        glcap_disable(GL_BLEND);
        glcap_disable(GL_STENCIL_TEST);
        p_glUseProgram(s_pack_prog);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_hr_tex);
        p_glBindVertexArray(s_empty_vao);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
        p_glBindVertexArray(0);
        p_glUseProgram(0);
        glcap_disable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ++s_pgpu_raw_epoch;
    (void)gl_check_errors("pack");
}

// Called before a textured draw: packs only if its texture page or its palette overlaps the dirty
// box. A negative tpage_x skips the page test.
void flush_pack_if_sampling(int tpage_x, int tpage_y, int depth, int clut_x, int clut_y)
{
    if (!s_pack_dirty.set)
        return;
    if (tpage_x >= 0) {
        // Page width in 16-bit words for 256 texels: four texels to a word at depth 0, two at
        // depth 1, one above. A page at 960 of depth 1 ends at 1087, so its wrapped part is
        // columns 0 to 63.
        const int cols = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        // A page past column 1023 wraps to column 0.
        const bool hit = rect_intersects(&s_pack_dirty, tpage_x, tpage_y, tpage_x + cols - 1, tpage_y + 255) ||
                         (tpage_x + cols > 1024 &&
                          rect_intersects(&s_pack_dirty, 0, tpage_y, tpage_x + cols - 1025, tpage_y + 255));
        if (hit) {
            // The batches go first, as the pack reads the target and would miss draws still
            // waiting in them.
            flush_batches(21);
            pack_flush();
            return;
        }
    }
    // Only the two indexed depths have a palette: 16 or 256 words on a single row. One at column
    // 1008 with 256 entries also covers columns 0 to 239 after the wrap.
    if (depth <= 1) {
        const int n = depth == 0 ? 16 : 256;
        const int cx = clut_x & 1023, cy = clut_y & 511;
        if (rect_intersects(&s_pack_dirty, cx, cy, cx + n - 1, cy) ||
            (cx + n > 1024 && rect_intersects(&s_pack_dirty, 0, cy, cx + n - 1025, cy))) {
            flush_batches(22);
            pack_flush();
        }
    }
}

// Takes the bounding box of the vertices, which may exceed the pixels drawn, and clips it to the
// drawing area. n must be at least 1, since the first vertex is read unconditionally.
void mark_prim_dirty(const int* xs, const int* ys, int n, int textured)
{
    gl_perf_count_prim(-1);
    (void)textured;
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < n; ++i) {
        x0 = xs[i] < x0 ? xs[i] : x0;
        x1 = xs[i] > x1 ? xs[i] : x1;
        y0 = ys[i] < y0 ? ys[i] : y0;
        y1 = ys[i] > y1 ? ys[i] : y1;
    }
    x0 = x0 < s_area_x1 ? s_area_x1 : x0;
    y0 = y0 < s_area_y1 ? s_area_y1 : y0;
    x1 = x1 > s_area_x2 ? s_area_x2 : x1;
    y1 = y1 > s_area_y2 ? s_area_y2 : y1;
    // Entirely outside the drawing area: no pixel can change, so nothing is marked or logged.
    if (x1 < x0 || y1 < y0)
        return;
    rect_add(&s_pack_dirty, x0, y0, x1, y1);
    if (s_out_scale > 1)
        rect_add(&s_stencil_stale, x0, y0, x1, y1);
    // When the CPU copy is the authority it already holds the draw, and marking it would ask for a
    // needless read-back.
    if (!cpu_vram_authoritative()) {
        rect_add(&s_cpu_dirty, x0, y0, x1, y1);
        s_gpu_dirty = 1;
    }
    coh_record(5, x0, y0, x1, y1);
}

// Makes the CPU copy current, at no cost when no draw has happened since the last call.
void ensure_cpu()
{
    if (!gl_make_ours_current())
        return;
    if (!s_raster_ok || !s_gpu_dirty || !s_ctx || !s_vram)
        return;
    if (cpu_vram_authoritative()) {
        // The software raster drew every primitive into the CPU copy too.
        s_gpu_dirty = 0;
        rect_clear(&s_cpu_dirty);
        return;
    }
    flush_batches(23);
    // Pending CPU writes must reach the GPU before the read-back, or the copy below would replace
    // them in s_vram with older pixels.
    flush_cpu_upload();
    pack_flush();
    // Chosen after the flushes, so it covers everything they added. Without a recorded box all of
    // VRAM is read.
    DirtyRect r = s_cpu_dirty.set ? s_cpu_dirty : DirtyRect{0, 0, 1023, 511, 1};
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    // Read into scratch memory first; s_vram is touched only once the read and the error check
    // have both succeeded.
    uint16_t* tmp = reinterpret_cast<uint16_t*>(s_conv);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    const int read = read_raw(r.x0, r.y0, w, h, tmp, w);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!read)
        ++s_gl_errors;
    if (!read || !gl_check_errors("read-back")) {
        return;  // the CPU copy stays as it was; the dirty state stays for a retry
    }
    for (int yy = 0; yy < h; ++yy)
        std::memcpy(s_vram + (size_t)(r.y0 + yy) * 1024 + r.x0, tmp + (size_t)yy * w, (size_t)w * 2);
    s_gpu_dirty = 0;
    rect_clear(&s_cpu_dirty);
    coh_record(7, r.x0, r.y0, r.x1, r.y1);
}

// Starts from the CPU copy as the truth: all of it is queued for upload, nothing is owed back, and
// every display tile counts as changed.
void gl_coherence_start()
{
    s_up_nrects = 0;
    rect_clear(&s_pack_dirty);
    rect_clear(&s_stencil_stale);
    rect_clear(&s_cpu_dirty);
    s_gpu_dirty = 0;
    up_add(0, 0, 1023, 511);
    for (uint64_t& row : s_present_dirty)
        row = ~0ull;
}

// Queues nothing, unlike the start. It also frees the peek buffer, so pointers from
// gl_renderer_deferred_peek_result end here.
void gl_coherence_reset()
{
    s_up_nrects = 0;
    s_gpu_dirty = 0;
    rect_clear(&s_cpu_dirty);
    rect_clear(&s_pack_dirty);
    rect_clear(&s_stencil_stale);
    std::free(s_peek_buf);
    s_peek_buf = nullptr;
    s_peek_w = s_peek_h = 0;
}

extern "C" {

void gl_renderer_flush_cpu_uploads(void)
{
    gl_renderer_render_thread_sync("flush_cpu_uploads");
    if (!s_raster_ok)
        return;
    flush_batches(24);
    flush_cpu_upload();
}

void gl_renderer_sync_cpu(void)
{
    gl_renderer_render_thread_sync("sync_cpu");
    ensure_cpu();
}

// Copies a rectangle of raw words, tightly packed, into out. Returns 1 on success and 0 on a bad
// argument or a failed read.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out)
{
    gl_renderer_render_thread_sync("fbo_peek");
    // Comparing x with 1024 - w rather than adding x and w keeps huge values from overflowing.
    if (!s_raster_ok || !s_ctx || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x > 1024 - w || y > 512 - h)
        return 0;
    // Draws still in the batches belong to what the peek must see.
    flush_batches(25);
    flush_cpu_upload();
    // Marks the rectangle dirty on purpose, so the pack surely runs and refreshes it even if no
    // draw had touched it.
    rect_add(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(10, x, y, x + w - 1, y + h - 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    const int read = read_raw(x, y, w, h, out, w);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return read && gl_check_errors("peek");
}

int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out)
{
    gl_renderer_render_thread_sync("fbo_peek_deferred");
    // No render thread records in this build: the peek runs now, into a
    // buffer the renderer owns, and is copied out before returning.
    if (!s_raster_ok || !s_ctx || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x > 1024 - w || y > 512 - h)
        return 0;
    // The buffer grows when the last recorded size is too small. If the allocation fails, the old
    // buffer and its size stay valid.
    if (s_peek_w * s_peek_h < w * h) {
        uint16_t* b = static_cast<uint16_t*>(std::realloc(s_peek_buf, (size_t)w * h * 2));
        if (!b)
            return 0;
        s_peek_buf = b;
    }
    s_peek_w = w;
    s_peek_h = h;
    if (!gl_renderer_fbo_peek(x, y, w, h, s_peek_buf))
        return 0;
    std::memcpy(out, s_peek_buf, (size_t)w * h * 2);
    return 1;
}

// The pointer remains owned by the renderer and is valid until the next deferred peek or the
// reset. It is null if no peek has allocated a buffer.
const uint16_t* gl_renderer_deferred_peek_result(int* w, int* h)
{
    if (w)
        *w = s_peek_w;
    if (h)
        *h = s_peek_h;
    return s_peek_buf;
}

// Compares the whole packed GPU copy with the CPU copy. Returns 0 on failure, otherwise one more
// than the number of samples, so 1 means success without samples. Each output may be null.
int gl_renderer_vram_diff(uint32_t* count, int bbox[4], int samples[8][2], uint16_t samples_px[8][2])
{
    gl_renderer_render_thread_sync("vram_diff");
    if (!s_raster_ok || !s_ctx || !s_vram)
        return 0;
    uint16_t* buf = static_cast<uint16_t*>(std::malloc(1024u * 512u * 2u));
    if (!buf)
        return 0;
    flush_batches(26);
    flush_cpu_upload();
    rect_add(&s_pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    coh_record(11, 0, 0, 1023, 511);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    const int read = read_raw(0, 0, 1024, 512, buf, 1024);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!read || !gl_check_errors("vram_diff")) {
        std::free(buf);
        return 0;
    }
    uint32_t n = 0;
    int held = 0;
    // Starts inverted so the first difference sets all four edges. With no difference the caller
    // receives 1024, 512, -1, -1.
    int bx0 = 1024, by0 = 512, bx1 = -1, by1 = -1;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t g = buf[y * 1024 + x], c = s_vram[y * 1024 + x];
            if (g == c)
                continue;
            ++n;
            // Spreads up to eight samples over the differences by taking the 1st, 978th, 1955th
            // and so on, rather than eight neighbours. The GPU word comes first in samples_px,
            // then the CPU word.
            if (held < 8 && n % 977 == 1) {
                if (samples) {
                    samples[held][0] = x;
                    samples[held][1] = y;
                }
                if (samples_px) {
                    samples_px[held][0] = g;
                    samples_px[held][1] = c;
                }
                ++held;
            }
            bx0 = x < bx0 ? x : bx0;
            by0 = y < by0 ? y : by0;
            bx1 = x > bx1 ? x : bx1;
            by1 = y > by1 ? y : by1;
        }
    std::free(buf);
    if (count)
        *count = n;
    if (bbox) {
        bbox[0] = bx0;
        bbox[1] = by0;
        bbox[2] = bx1;
        bbox[3] = by1;
    }
    return held + 1;
}

void gl_renderer_set_cpu_auth_dual(int on)
{
    gl_renderer_render_thread_sync("set_cpu_auth_dual");
    s_cpu_auth_dual = on != 0;
    // Switching on cancels any read-back still owed. A caller that needs earlier GPU draws in the
    // CPU copy must call gl_renderer_sync_cpu beforehand.
    if (s_cpu_auth_dual) {
        s_gpu_dirty = 0;
        rect_clear(&s_cpu_dirty);
    }
}

int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }

void gl_renderer_set_netplay_active(int on)
{
    gl_renderer_render_thread_sync("netplay");
    s_netplay_active = on != 0;
}

int gl_coherence_netplay_active() { return s_netplay_active; }

// The CPU array has just been replaced, so it is pushed whole to the GPU, and read-backs owed from
// before the load are dropped.
void gl_renderer_restage_vram_after_savestate(void)
{
    gl_renderer_render_thread_sync("restage_vram_after_savestate");
    gpu_hd_textures_restage();
    if (s_raster_ok && s_vram) {
        // The full upload queued below covers whatever was pending.
        s_up_nrects = 0;
        depth24_hold_drop();
        up_add_transfer(0, 0, 1024, 512);
        flush_cpu_upload();
        depth24_hold_resume();
        // Draws of the replaced VRAM must not be read back over it.
        rect_clear(&s_pack_dirty);
        if (!cpu_vram_authoritative()) {
            s_gpu_dirty = 0;
            rect_clear(&s_cpu_dirty);
        }
    }
    if (cpu_vram_authoritative()) {
        s_gpu_dirty = 0;
        rect_clear(&s_cpu_dirty);
    }
}

int gl_renderer_present_rect_dirty(int disp_x, int disp_y, int w, int h)
{
    gl_renderer_render_thread_sync("present_rect_dirty");
    if (!s_raster_ok || w <= 0 || h <= 0)
        return 0;
    return present_dirty_test(disp_x, disp_y, disp_x + w - 1, disp_y + h - 1);
}

uint64_t gl_renderer_coh_total(void) { return s_coh_seq; }

// Fetches an event by its running number while it is still in the ring. With 70000 recorded,
// numbers 4464 to 69999 can be read.
int gl_renderer_coh_get(uint64_t seq, GlCohEvent* out)
{
    if (seq >= s_coh_seq || s_coh_seq - seq > 65536 || !out)
        return 0;
    *out = s_coh_ring[seq & 65535];
    return 1;
}

// Reads the scaled target as ARGB into the caller's memory, bypassing the raw texture, so no pack
// is needed. Returns the pixel count, or 0 on failure.
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int pitch_bytes, int cap_px, int* ow, int* oh)
{
    gl_renderer_render_thread_sync("read_display_argb");
    if (!gl_make_ours_current())
        return 0;
    if (!s_raster_ok || !s_ctx || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x > 1024 - w || y > 512 - h)
        return 0;
    const int S = s_out_scale, W = w * S, H = h * S;
    // The area is computed in 64 bits. The pitch must be a multiple of 4 because GL takes the row
    // length in pixels.
    if ((long long)cap_px < (long long)W * H || pitch_bytes < 4 * W || pitch_bytes % 4)
        return 0;
    flush_batches(27);
    flush_cpu_upload();
    // With the window on the tile holding the columns answers; without
    // one the 1x surface does, each pixel repeated S x S.
    GLuint src = s_hr_fbo;
    int rx = x * S, rs = S;
    if (s_hiw) {
        const HiwTile* t = hiw_ensure(x, x + w);
        if (t) {
            src = t->fbo;
            rx = (x - t->x0) * S;
        } else {
            // No tile is available: read the ordinary target at its own scale and enlarge the
            // result further down.
            rs = s_hr_scale;
            rx = x * rs;
        }
    }
    const int RW = w * rs, RH = h * rs;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, pitch_bytes / 4);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (s_gl_es) {
        p_glReadPixels(rx, y * rs, RW, RH, GL_RGBA, GL_UNSIGNED_BYTE, out);
        for (int r = 0; r < RH; ++r)
            for (int i = 0; i < RW; ++i) {
                uint32_t& p = out[(size_t)r * (pitch_bytes / 4) + i];
                // ES reads RGBA here, so red and blue change places while alpha and green stay:
                // 0xFF0000F8 becomes 0xFFF80000.
                p = (p & 0xFF00FF00u) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF);
            }
    } else {
        p_glReadPixels(rx, y * rs, RW, RH, GL_BGRA, GL_UNSIGNED_BYTE, out);
    }
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!gl_check_errors("display read"))
        return 0;
    // Enlarges in place by k. Running from the last pixel to the first is essential: each source
    // lies at or before its destination, so it is read before being overwritten.
    if (rs != S) {
        const int k = S / rs, row = pitch_bytes / 4;
        for (int r = H - 1; r >= 0; --r)
            for (int i = W - 1; i >= 0; --i)
                out[(size_t)r * row + i] = out[(size_t)(r / k) * row + i / k];
    }
    // The target's alpha holds the mask bit, which would make most of the picture transparent, so
    // it is forced opaque.
    for (int r = 0; r < H; ++r)
        for (int i = 0; i < W; ++i)
            out[(size_t)r * (pitch_bytes / 4) + i] |= 0xFF000000u;
    if (ow)
        *ow = W;
    if (oh)
        *oh = H;
    return W * H;
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int cap_px, int* ow, int* oh)
{
    gl_renderer_render_thread_sync("read_display_hires");
    return gl_read_display_argb(x, y, w, h, out, 4 * w * s_out_scale, cap_px, ow, oh);
}

uint64_t gl_renderer_gl_error_count(void) { return s_gl_errors; }

// Each output may be null. pending gets the number of queued rectangles and the box around them,
// or all zeros when the queue is empty.
void gl_renderer_diag(int* gpu_dirty, int pending[5], int pack[5])
{
    if (gpu_dirty)
        *gpu_dirty = s_gpu_dirty;
    if (pending) {
        std::memset(pending, 0, sizeof(int) * 5);
        pending[0] = s_up_nrects;
        if (s_up_nrects) {
            DirtyRect b = s_up_rects[0];
            for (int i = 1; i < s_up_nrects; ++i)
                rect_add(&b, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
            pending[1] = b.x0;
            pending[2] = b.y0;
            pending[3] = b.x1;
            pending[4] = b.y1;
        }
    }
    if (pack) {
        pack[0] = s_pack_dirty.set;
        pack[1] = s_pack_dirty.x0;
        pack[2] = s_pack_dirty.y0;
        pack[3] = s_pack_dirty.x1;
        pack[4] = s_pack_dirty.y1;
        // A cleared rectangle keeps its old corners, so they are blanked rather than reported as
        // live.
        if (!s_pack_dirty.set)
            pack[1] = pack[2] = pack[3] = pack[4] = 0;
    }
}

void gl_renderer_runtime_diag(uint64_t out[6])
{
    for (int i = 0; i < 6; ++i)
        out[i] = s_rt_up_diag[i];
}

}  // extern "C"
