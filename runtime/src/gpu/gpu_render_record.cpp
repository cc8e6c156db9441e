// The GPU call recorder. A copy of the software table is made active in
// which each recordable field that is set points to a function here; it
// writes its record (code byte, then 32-bit little-endian arguments) and
// calls the real field with the same arguments. State changes and draws
// are written before the call, the five read-backs (display read-outs,
// pixel read, block read, draw area) after it, so their records hold what
// was read. The stream is fully buffered with 1 MiB; a short write sets
// g_failed and writing goes on, the failure being reported by the stop.
// The start and end records carry the software renderer's state blob
// (sw_state_save), which refuses while wide surfaces exist, so no
// recording starts then.
#include "gpu_render_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "gpu_render_backend.h"
#include "host/host_new_file.h"
#include "software/gpu_sw_renderer.h"

namespace {

// Owns the output file from a successful start until the stop closes it or a failed start discards
// it.
HostNewFile g_out;
// Borrowed from g_out.stream. Non-null means a recording is open, and put_bytes drops everything
// while it is null.
FILE* g_file;
int g_failed;
// One counter for each record code. They are zeroed once a start has its file, and they stay
// readable after the stop.
uint64_t g_counts[GR_RECORD_CODES];
// The table that was active at the start. Each recording function forwards through it, and the
// stop makes it active again, so it must be set before g_recording is put in use.
const GpuRenderBackend* g_real;
GpuRenderBackend g_recording;
std::string g_refusal;

constexpr char kMagic[8] = {'P', 'S', 'X', 'G', 'R', 'R', '1', 0};
constexpr size_t kBuffer = 0x100000;

// All output passes through here. A short write only marks the recording as failed, so the
// forwarded renderer calls go on undisturbed.
void put_bytes(const void* p, size_t n)
{
    if (!g_file || n == 0)
        return;
    if (std::fwrite(p, 1, n, g_file) != n)
        g_failed = 1;
}

// Starts a record. The code indexes g_counts unchecked, so a new code must stay below
// GR_RECORD_CODES. The count goes up even when the write failed.
void put_op(int code)
{
    const uint8_t c = (uint8_t)code;
    put_bytes(&c, 1);
    ++g_counts[code];
}

void put_ints(std::initializer_list<uint32_t> v)
{
    // Room for 20 values, with no bounds check in the loop. The longest list is the 19 values of
    // rec_draw_shaded_textured_triangle (76 bytes), so a longer record needs a larger array.
    uint8_t b[4 * 20];
    size_t n = 0;
    for (uint32_t x : v) {
        // Shifts fix the byte order whatever the host's is: 0x12345678 is written as 78 56 34 12.
        b[n] = (uint8_t)x, b[n + 1] = (uint8_t)(x >> 8), b[n + 2] = (uint8_t)(x >> 16), b[n + 3] = (uint8_t)(x >> 24);
        n += 4;
    }
    put_bytes(b, n);
}

// Keeps the exact bit pattern instead of converting the value: 1.0f becomes 0x3F800000. The memcpy
// avoids reading a float through an integer pointer, which the language does not allow.
uint32_t float_bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Row by row, as 16-bit little-endian words, in pieces of a stack buffer.
void put_pixels(const uint16_t* px, int w, int h)
{
    // An empty or negative size writes no pixels, though the record before it still holds w and h
    // as given. A reader has to apply the same rule to find the next record.
    if (w <= 0 || h <= 0 || !px)
        return;
    uint8_t b[2048];
    // Widened before multiplying, so that large sizes do not overflow int.
    const size_t total = (size_t)w * (size_t)h;
    for (size_t i = 0; i < total;) {
        size_t n = 0;
        // The inner loop advances i as well, filling up to 1024 pixels a piece. A 64x32 block is
        // 2048 pixels and goes out as two full pieces of 2048 bytes.
        for (; n + 2 <= sizeof b && i < total; ++i, n += 2)
            b[n] = (uint8_t)px[i], b[n + 1] = (uint8_t)(px[i] >> 8);
        put_bytes(b, n);
    }
}

// The length and the blob; false (nothing written) when no state is made.
bool put_state()
{
    const size_t size = sw_state_size();
    uint8_t* blob = size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
    // The length field has 32 bits, so a larger state is refused rather than cut. A size of 0 or a
    // failed allocation leaves blob null and ends the same way.
    const bool made = blob && size <= 0xFFFFFFFFu && sw_state_save(blob, size);
    if (made) {
        put_ints({(uint32_t)size});
        put_bytes(blob, size);
    }
    std::free(blob);
    return made;
}

// Braced lists refuse an implicit int to uint32_t conversion, hence this short cast. Negative
// values keep their two's complement bits: -1 is stored as FF FF FF FF and reads back as -1 when
// taken as signed.
uint32_t u(int v) { return (uint32_t)v; }

// ---- The recording functions, in table order ----

void rec_init(uint16_t* vram)
{
    // Code 29 has no arguments and is shared by init, wide_clear, wide_clear_margins and
    // wide_feedback_rect, so the stream tells that one of them ran but not which. The VRAM pointer
    // is left out, as an address means nothing outside this process.
    put_op(29);
    g_real->init(vram);
}

void rec_set_scale(int scale)
{
    put_op(1), put_ints({u(scale)});
    g_real->set_scale(scale);
}

void rec_set_texture_filter(int bilinear)
{
    put_op(2), put_ints({u(bilinear)});
    g_real->set_texture_filter(bilinear);
}

void rec_set_semi_transparency(int enabled, int mode)
{
    put_op(3), put_ints({u(enabled), u(mode)});
    g_real->set_semi_transparency(enabled, mode);
}

void rec_set_mask_bits(int set_bit, int check_bit)
{
    put_op(4), put_ints({u(set_bit), u(check_bit)});
    g_real->set_mask_bits(set_bit, check_bit);
}

void rec_set_texture_window(uint32_t raw)
{
    put_op(5), put_ints({raw});
    g_real->set_texture_window(raw);
}

void rec_set_color_modulation(int r, int g, int b, int raw_texture)
{
    put_op(6), put_ints({u(r), u(g), u(b), u(raw_texture)});
    g_real->set_color_modulation(r, g, b, raw_texture);
}

void rec_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    put_op(7), put_ints({u(enabled), u(x0), u(y0), u(x1), u(y1), u(x2), u(y2)});
    g_real->set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
}

void rec_set_perspective_triangle(int enabled, float q0, float q1, float q2)
{
    // The three floats travel as raw bits, so a reader must copy them back into floats and not
    // convert them from integers.
    put_op(8), put_ints({u(enabled), float_bits(q0), float_bits(q1), float_bits(q2)});
    g_real->set_perspective_triangle(enabled, q0, q1, q2);
}

void rec_fill_rect(int x, int y, int w, int h, uint16_t color)
{
    // The 16-bit colour is widened to a full 32-bit argument like the rest, which makes this
    // record 1 + 5 * 4 = 21 bytes long.
    put_op(9), put_ints({u(x), u(y), u(w), u(h), color});
    g_real->fill_rect(x, y, w, h, color);
}

void rec_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    put_op(10), put_ints({u(sx), u(sy), u(dx), u(dy), u(w), u(h)});
    g_real->copy_rect(sx, sy, dx, dy, w, h);
}

void rec_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color)
{
    put_op(11), put_ints({u(x0), u(y0), u(x1), u(y1), u(x2), u(y2), color});
    g_real->draw_flat_triangle(x0, y0, x1, y1, x2, y2, color);
}

void rec_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2)
{
    put_op(12), put_ints({u(x0), u(y0), c0, u(x1), u(y1), c1, u(x2), u(y2), c2});
    g_real->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void rec_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    put_op(13);
    // Values follow the parameter order, vertex by vertex, then palette and page. Record lengths
    // are not stored, so a reader knows them only from the code: 15 values here, 61 bytes with the
    // code byte.
    put_ints({u(x0), u(y0), u(u0), u(v0), u(x1), u(y1), u(u1), u(v1), u(x2), u(y2), u(u2), u(v2), clut_x, clut_y,
              texpage});
    g_real->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
}

void rec_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw_texture)
{
    put_op(14);
    put_ints({u(x0), u(y0), u(u0), u(v0), c0, u(x1), u(y1), u(u1), u(v1), c1, u(x2), u(y2), u(u2), u(v2), c2, clut_x,
              clut_y, texpage, u(raw_texture)});
    g_real->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                          texpage, raw_texture);
}

void rec_draw_flat_rect(int x, int y, int w, int h, uint16_t color)
{
    put_op(15), put_ints({u(x), u(y), u(w), u(h), color});
    g_real->draw_flat_rect(x, y, w, h, color);
}

// The texture coordinates are named tu and tv because a parameter called u would hide the u()
// helper.
void rec_draw_textured_rect(int x, int y, int w, int h, int tu, int tv, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage)
{
    put_op(16), put_ints({u(x), u(y), u(w), u(h), u(tu), u(tv), clut_x, clut_y, texpage});
    g_real->draw_textured_rect(x, y, w, h, tu, tv, clut_x, clut_y, texpage);
}

void rec_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage)
{
    put_op(17), put_ints({u(x), u(y), u(w), u(h), u(u0), u(v0), u(u1), u(v1), clut_x, clut_y, texpage});
    g_real->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void rec_draw_line(int x0, int y0, int x1, int y1, uint32_t color)
{
    put_op(18), put_ints({u(x0), u(y0), u(x1), u(y1), color});
    g_real->draw_line(x0, y0, x1, y1, color);
}

void rec_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
{
    put_op(19), put_ints({u(x0), u(y0), c0, u(x1), u(y1), c1});
    g_real->draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// The output pixels stay out of the file: only the request and its result.
int rec_render_display(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    const int r = g_real->render_display(out, pitch, x, y, w, h);
    // The result is known only after the real call and goes last, behind the five request values.
    put_op(20), put_ints({u(pitch), u(x), u(y), u(w), u(h), u(r)});
    return r;
}

int rec_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    const int r = g_real->render_display_hires(out, pitch, x, y, w, h);
    put_op(21), put_ints({u(pitch), u(x), u(y), u(w), u(h), u(r)});
    return r;
}

void rec_vram_write(int x, int y, uint16_t pixel)
{
    put_op(22), put_ints({u(x), u(y), pixel});
    g_real->vram_write(x, y, pixel);
}

uint16_t rec_vram_read(int x, int y)
{
    const uint16_t p = g_real->vram_read(x, y);
    put_op(23), put_ints({u(x), u(y), p});
    return p;
}

void rec_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data)
{
    put_op(24), put_ints({u(x), u(y), u(w), u(h)});
    // The pixels follow the four values without a length of their own, since w and h give it. A
    // 2x2 block takes 1 + 16 + 8 = 25 bytes. The data is read as tightly packed rows of w pixels.
    put_pixels(data, w, h);
    g_real->vram_transfer_in(x, y, w, h, data);
}

void rec_vram_transfer_out(int x, int y, int w, int h, uint16_t* data)
{
    g_real->vram_transfer_out(x, y, w, h, data);
    put_op(25), put_ints({u(x), u(y), u(w), u(h)});
    // The buffer holds the block only once the real call has filled it. The layout matches that of
    // code 24.
    put_pixels(data, w, h);
}

void rec_set_draw_area(int x1, int y1, int x2, int y2)
{
    put_op(26), put_ints({u(x1), u(y1), u(x2), u(y2)});
    g_real->set_draw_area(x1, y1, x2, y2);
}

void rec_get_draw_area(int* x1, int* y1, int* x2, int* y2)
{
    g_real->get_draw_area(x1, y1, x2, y2);
    // A null pointer from the caller is recorded as 0, which looks the same in the file as a
    // coordinate that really is 0.
    put_op(27), put_ints({u(x1 ? *x1 : 0), u(y1 ? *y1 : 0), u(x2 ? *x2 : 0), u(y2 ? *y2 : 0)});
}

void rec_set_draw_offset(int x, int y)
{
    put_op(28), put_ints({u(x), u(y)});
    g_real->set_draw_offset(x, y);
}

void rec_wide_configure(int wide_w, int offset)
{
    put_op(30), put_ints({u(wide_w), u(offset)});
    g_real->wide_configure(wide_w, offset);
}

void rec_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    put_op(31), put_ints({u(enabled), u(shift), u(pad_left), u(pad_right)});
    g_real->wide_set_view(enabled, shift, pad_left, pad_right);
}

void rec_wide_set_target(int base_x)
{
    put_op(32), put_ints({u(base_x)});
    g_real->wide_set_target(base_x);
}

void rec_wide_disable_target(void)
{
    put_op(33);
    g_real->wide_disable_target();
}

void rec_wide_clear(int base_x, int y, int h, uint16_t color)
{
    put_op(29);
    g_real->wide_clear(base_x, y, h, color);
}

void rec_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides)
{
    put_op(29);
    g_real->wide_clear_margins(base_x, y, h, color, sides);
}

void rec_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                            int raw, int semi)
{
    put_op(29);
    g_real->wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi);
}

// Replaces a field by its recording function only where the real one is set.
template <class F>
void swap_in(F& field, F rec)
{
    if (field)
        field = rec;
}

void build_recording_table()
{
    GpuRenderBackend& t = g_recording;
    // The full copy comes first because swap_in tests the copied fields. Fields without a line
    // below keep the real pointer: calls such as set_dither or clear_cache reach the renderer
    // directly and leave no record.
    t = *g_real;
    swap_in(t.init, rec_init);
    swap_in(t.set_scale, rec_set_scale);
    swap_in(t.set_texture_filter, rec_set_texture_filter);
    swap_in(t.set_semi_transparency, rec_set_semi_transparency);
    swap_in(t.set_mask_bits, rec_set_mask_bits);
    swap_in(t.set_texture_window, rec_set_texture_window);
    swap_in(t.set_color_modulation, rec_set_color_modulation);
    swap_in(t.set_precise_triangle, rec_set_precise_triangle);
    swap_in(t.set_perspective_triangle, rec_set_perspective_triangle);
    swap_in(t.fill_rect, rec_fill_rect);
    swap_in(t.copy_rect, rec_copy_rect);
    swap_in(t.draw_flat_triangle, rec_draw_flat_triangle);
    swap_in(t.draw_gouraud_triangle, rec_draw_gouraud_triangle);
    swap_in(t.draw_textured_triangle, rec_draw_textured_triangle);
    swap_in(t.draw_shaded_textured_triangle, rec_draw_shaded_textured_triangle);
    swap_in(t.draw_flat_rect, rec_draw_flat_rect);
    swap_in(t.draw_textured_rect, rec_draw_textured_rect);
    swap_in(t.draw_textured_rect_scaled, rec_draw_textured_rect_scaled);
    swap_in(t.draw_line, rec_draw_line);
    swap_in(t.draw_shaded_line, rec_draw_shaded_line);
    swap_in(t.render_display, rec_render_display);
    swap_in(t.render_display_hires, rec_render_display_hires);
    swap_in(t.vram_write, rec_vram_write);
    swap_in(t.vram_read, rec_vram_read);
    swap_in(t.vram_transfer_in, rec_vram_transfer_in);
    swap_in(t.vram_transfer_out, rec_vram_transfer_out);
    swap_in(t.set_draw_area, rec_set_draw_area);
    swap_in(t.get_draw_area, rec_get_draw_area);
    swap_in(t.set_draw_offset, rec_set_draw_offset);
    swap_in(t.wide_configure, rec_wide_configure);
    swap_in(t.wide_set_view, rec_wide_set_view);
    swap_in(t.wide_set_target, rec_wide_set_target);
    swap_in(t.wide_disable_target, rec_wide_disable_target);
    swap_in(t.wide_clear, rec_wide_clear);
    swap_in(t.wide_clear_margins, rec_wide_clear_margins);
    swap_in(t.wide_feedback_rect, rec_wide_feedback_rect);
}

}  // namespace

extern "C" {

// Returns 1 once recording runs, or 0 with the reason in g_refusal. The active table is replaced
// only after the header and start state are written, so a refused start leaves the renderer's
// table as it was.
int gr_record_start(const char* path)
{
    if (g_file) {
        g_refusal = "a recording is already open";
        return 0;
    }
    if (!gr_backend_is_software()) {
        g_refusal = "the renderer is not the software renderer";
        return 0;
    }
    std::string why;
    if (!host_new_file_in(GR_RECORD_FOLDER, path, 1, &g_out, why)) {
        g_refusal = why;
        return 0;
    }
    g_file = g_out.stream;
    // The C library allows setvbuf only before any other operation on the stream, so this must
    // stay ahead of the first put_bytes. With a null buffer the library allocates its own.
    std::setvbuf(g_file, nullptr, _IOFBF, kBuffer);
    g_failed = 0;
    std::memset(g_counts, 0, sizeof g_counts);
    // The file opens with 8 magic bytes, the 32-bit value 1, the 32-bit state length and the state
    // itself, so the first record lies at offset 16 plus that length.
    put_bytes(kMagic, sizeof kMagic);
    put_ints({1u});
    // Saved before the recording table goes in, so the state is the one that the first recorded
    // call acts on.
    const bool made = put_state();
    if (!made || g_failed) {
        g_refusal = made ? "the start of the file cannot be written" : "the software renderer gives no state (wide surfaces?)";
        // Cleared before the discard so that gr_record_active reports 0 and nothing more goes to
        // the stream.
        g_file = nullptr;
        host_new_file_discard(&g_out);
        return 0;
    }
    g_refusal.clear();
    // The order matters: build_recording_table copies from g_real, and the copy must be complete
    // before it becomes active.
    g_real = gr_backend_table();
    build_recording_table();
    gr_backend_table_replace(&g_recording);
    gr_record_set_stop_hook(gr_record_stop);
    return 1;
}

// Returns 1 only for a complete file: end state made, no short write on the way, and a clean
// close. With no recording open it does nothing and returns 0, so a second stop is harmless.
int gr_record_stop(void)
{
    if (!g_file)
        return 0;
    // The real table returns first, so no call can add a record behind the end record.
    gr_backend_table_replace(g_real);
    gr_record_set_stop_hook(nullptr);
    // Code 0 ends the records and is followed by the final state in the same length-and-blob form
    // as at the start. When no state can be made, the code stands alone and the stop returns 0.
    put_op(0);
    const bool made = put_state();
    g_file = nullptr;
    // Buffered bytes may reach the disk only now, so a full disk can first show up here. That is
    // why the close result counts as well as g_failed.
    const bool closed = host_new_file_close(&g_out) == 0;
    return made && closed && !g_failed ? 1 : 0;
}

int gr_record_active(void) { return g_file != nullptr; }

// A code out of range gives 0 instead of reading past the array.
uint64_t gr_record_count(int code) { return code >= 0 && code < GR_RECORD_CODES ? g_counts[code] : 0; }

// Empty after a successful start. The pointer belongs to g_refusal, so copy the text before the
// next gr_record_start, which may change it.
const char* gr_record_refusal(void) { return g_refusal.c_str(); }

}  // extern "C"
