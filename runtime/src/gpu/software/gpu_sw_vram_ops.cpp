// The VRAM block operations of the software rasteriser: fills (no clip,
// mask or blending, wrapping at the edges), copies (each source row read
// whole before it is written), transfers in and out, single pixels, and
// the display read-out of VRAM and the hi-res surface.
#include "gpu_sw_rect_internal.h"

using namespace sw;

extern "C" {

// No clip, mask or blending: a fill sets the pixels as given, wrapping at
// the VRAM edges. Wrapping more than once sets the same pixels again, so
// the size is limited to one VRAM width and height.
void sw_fill_rect(int x, int y, int w, int h, uint16_t color)
{
    if (!g.vram || w <= 0 || h <= 0)
        return;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int x0 = x & 1023, y0 = y & 511;
    const int first = std::min(w, 1024 - x0);
    for (int row = 0; row < h; ++row) {
        uint16_t* p = g.vram + ((size_t)((y0 + row) & 511) << 10);
        fill_row(p + x0, first, color);
        fill_row(p, w - first, color);
    }
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
    if (g.hr)
        hr_fill_block(x0, y0, w, h, color);
}

// The source row is read whole before it is written, so overlap within a
// row copies correctly; rows go top to bottom.
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    if (!g.vram || w <= 0 || w > 1024 || h <= 0)
        return;
    h = std::min(h, 1 << 20);
    const int s = g.scale;
    uint16_t* hbuf = nullptr;
    if (g.hr)
        hbuf = static_cast<uint16_t*>(std::malloc((size_t)w * s * s * sizeof(uint16_t)));
    const uint16_t force = g.mask_set ? 0x8000 : 0;
    uint16_t row_buf[1024];
    for (int r = 0; r < h; ++r) {
        const int sy = (src_y + r) & 511, dy = (dst_y + r) & 511;
        const uint16_t* srow = g.vram + ((size_t)sy << 10);
        for (int col = 0; col < w; ++col)
            row_buf[col] = srow[(src_x + col) & 1023];
        if (hbuf) {
            for (int j = 0; j < s; ++j) {
                const uint16_t* hrow = g.hr + (size_t)((s * sy + j) % g.hr_h) * (size_t)g.hr_w;
                for (int col = 0; col < w; ++col) {
                    const int hx = ((src_x + col) & 1023) * s;
                    for (int i = 0; i < s; ++i)
                        hbuf[((size_t)j * w + col) * s + i] = hrow[(hx + i) % g.hr_w];
                }
            }
        }
        uint16_t* drow = g.vram + ((size_t)dy << 10);
        for (int col = 0; col < w; ++col) {
            const int dx = (dst_x + col) & 1023;
            if (g.mask_check && (drow[dx] & 0x8000))
                continue;
            drow[dx] = (uint16_t)(row_buf[col] | force);
            if (hbuf) {
                for (int j = 0; j < s; ++j) {
                    uint16_t* hrow = g.hr + (size_t)((s * dy + j) % g.hr_h) * (size_t)g.hr_w;
                    for (int i = 0; i < s; ++i)
                        hrow[(dx * s + i) % g.hr_w] = (uint16_t)(hbuf[((size_t)j * w + col) * s + i] | force);
                }
            }
        }
        gpu_vram_dirty_mark_row((uint32_t)dy);
    }
    std::free(hbuf);
}

void sw_vram_write(int x, int y, uint16_t pixel)
{
    if (!g.vram)
        return;
    g.vram[((size_t)(y & 511) << 10) | (size_t)(x & 1023)] = pixel;
    gpu_vram_dirty_mark_row((uint32_t)(y & 511));
    if (g.hr)
        hr_fill_block(x & 1023, y & 511, 1, 1, pixel);
}

uint16_t sw_vram_read(int x, int y) { return g.vram ? vram_get(x, y) : 0; }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data)
{
    if (!data || !g.vram || w <= 0 || h <= 0)
        return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g.vram, data, (size_t)1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        hr_rebuild_from_vram();
        return;
    }
    const int x0 = x & 1023, y0 = y & 511;
    if (!g.hr && x0 + w <= 1024 && y0 + h <= 512) {
        for (int row = 0; row < h; ++row)
            std::memcpy(g.vram + ((size_t)(y0 + row) << 10) + x0, data + (size_t)row * (size_t)w,
                        (size_t)w * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    const int s = g.scale;
    for (int row = 0; row < h; ++row) {
        const int vy = (y + row) & 511;
        uint16_t* vrow = g.vram + ((size_t)vy << 10);
        for (int col = 0; col < w; ++col) {
            const int vx = (x + col) & 1023;
            const uint16_t pix = data[(size_t)row * (size_t)w + (size_t)col];
            vrow[vx] = pix;
            if (g.hr) {
                for (int j = 0; j < s; ++j) {
                    uint16_t* hrow = g.hr + (size_t)((vy * s + j) % g.hr_h) * (size_t)g.hr_w;
                    for (int i = 0; i < s; ++i)
                        hrow[(vx * s + i) % g.hr_w] = pix;
                }
            }
        }
        gpu_vram_dirty_mark_row((uint32_t)vy);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* data)
{
    if (!data || !g.vram || w <= 0 || h <= 0)
        return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(data, g.vram, (size_t)1024 * 512 * sizeof(uint16_t));
        return;
    }
    const int x0 = x & 1023, y0 = y & 511;
    if (x0 + w > 1024 || y0 + h > 512) {
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                data[(size_t)row * (size_t)w + (size_t)col] = vram_get(x + col, y + row);
        return;
    }
    for (int row = 0; row < h; ++row)
        std::memcpy(data + (size_t)row * (size_t)w, g.vram + ((size_t)(y0 + row) << 10) + x0,
                    (size_t)w * sizeof(uint16_t));
}

int sw_render_display(uint32_t* out, int pitch, int disp_x, int disp_y, int disp_w, int disp_h)
{
    if (!g.vram || !out || disp_w <= 0 || disp_h <= 0)
        return 0;
    for (int row = 0; row < disp_h; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + (size_t)row * (size_t)pitch);
        const uint16_t* src = g.vram + ((size_t)((disp_y + row) & 511) << 10);
        for (int col = 0; col < disp_w; ++col)
            line[col] = rgb555_to_argb(src[(disp_x + col) & 1023]);
    }
    return disp_w * disp_h;
}

int sw_render_display_hires(uint32_t* out, int pitch, int disp_x, int disp_y, int disp_w, int disp_h)
{
    if (!g.hr)
        return sw_render_display(out, pitch, disp_x, disp_y, disp_w, disp_h);
    if (!out || disp_w <= 0 || disp_h <= 0)
        return 0;
    const int s = g.scale;
    const int ow = disp_w * s, oh = disp_h * s;
    for (int row = 0; row < oh; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + (size_t)row * (size_t)pitch);
        const int hy = (int)(((int64_t)disp_y * s + row) % g.hr_h + g.hr_h) % g.hr_h;
        const uint16_t* src = g.hr + (size_t)hy * (size_t)g.hr_w;
        for (int col = 0; col < ow; ++col) {
            const int hx = (int)(((int64_t)disp_x * s + col) % g.hr_w + g.hr_w) % g.hr_w;
            line[col] = rgb555_to_argb(src[hx]);
        }
    }
    return ow * oh;
}

}  // extern "C"
