// The texture draw query. Every coordinate of each axis is mapped through
// the texture window, not only the two ends: a window can fold a range so
// that its smallest and largest texels lie inside it.
#include "texture/hd_texture_query.h"

int hd_texture_window_coord(int p, int mask, int offset) { return (p & ~(mask * 8)) | ((offset & mask) * 8); }

namespace {

void axis_range(int lo, int hi, int mask, int offset, int& first, int& last)
{
    if (mask == 0) {  // the window leaves this axis as it is
        first = lo, last = hi;
        return;
    }
    for (int p = lo; p <= hi; ++p) {
        const int m = hd_texture_window_coord(p, mask, offset);
        first = m < first ? m : first;
        last = m > last ? m : last;
    }
}

}  // namespace

bool hd_texture_make_query(const uint16_t* vram, uint16_t texpage, uint16_t cx, uint16_t cy, const int* limits,
                           uint32_t window, HdTextureDrawQuery* q)
{
    if (!vram || !limits || !q)
        return false;
    const int depth = (texpage >> 7) & 3;
    if (depth == 3)
        return false;
    const int u_min = limits[0], v_min = limits[1], u_max = limits[2], v_max = limits[3];
    if (u_min < 0 || v_min < 0 || u_max > 255 || v_max > 255 || u_max < u_min || v_max < v_min)
        return false;
    const int mx = (int)(window & 31), my = (int)((window >> 5) & 31);
    const int ox = (int)((window >> 10) & 31), oy = (int)((window >> 15) & 31);
    int uf = 255, ul = 0, vf = 255, vl = 0;
    axis_range(u_min, u_max, mx, ox, uf, ul);
    axis_range(v_min, v_max, my, oy, vf, vl);
    q->page_x = (uint16_t)((texpage & 15) * 64);
    q->page_y = (uint16_t)((texpage & 16) ? 256 : 0);
    q->depth = (uint8_t)depth;
    q->u_first = (uint8_t)uf;
    q->u_last = (uint8_t)ul;
    q->v_first = (uint8_t)vf;
    q->v_last = (uint8_t)vl;
    q->clut_x = cx;
    q->clut_y = cy;
    q->vram = vram;
    q->vram_word_count = 0x80000;
    return true;
}
