// Matching is one pass over a chained index of the previous frame by the
// low 12 bits of the key; a pair matches when it moved rigidly (every
// vertex within one pixel of the first vertex's move) and within 8 pixels
// of the camera's move per axis. Units then vote: a strict majority of a
// unit's members decides its motion; without one the unit takes the
// velocity of the nearest unit of the same texture last frame.
#include "morvane_world.h"

#include <cstdlib>
#include <cstring>

QzRec s_rec[2][QZ_MAX_RECS];
uint32_t s_nrec[2];
int s_cur;
int s_collect;
int s_rec_over;
uint32_t s_apply_i;
uint32_t s_tag_addr, s_tag_bytes;
float s_emit_mx, s_emit_my;
int s_fail;

namespace {

// The previous records' match fields, sorted by bucket so that a bucket's
// candidates are read in one run rather than chased through the records.
struct Cand {
    uint32_t key;
    int16_t x0, y0;
    int32_t n;
    int32_t j;
};
Cand s_cand[QZ_MAX_RECS];
uint32_t s_cand_start[QZ_HASH_BUCKETS + 1];
uint16_t s_prev_bucket[QZ_MAX_RECS];
static_assert(QZ_HASH_BUCKETS == 1 << 14, "bucket() keeps the top 14 bits");

uint32_t bucket(uint32_t key, int cx, int cy)
{
    return ((key * 0x9E3779B1u) ^ ((uint32_t)cx * 0x85EBCA77u) ^ ((uint32_t)cy * 0xC2B2AE3Du)) >> 18;
}

bool adjacent(const QzRec& a, const QzRec& b)
{
    return a.addr == b.addr || a.addr + a.bytes == b.addr || b.addr + b.bytes == a.addr;
}

bool splits(const QzRec& prev, const QzRec& cur)
{
    return !prev.tex || !cur.tex || prev.clut != cur.clut || prev.tpage != cur.tpage || !adjacent(prev, cur);
}

}  // namespace

void qz_collect_begin(void)
{
    s_cur ^= 1;
    s_nrec[s_cur] = 0;
    s_rec_over = 0;
    s_collect = 1;
}

void qz_collect_end(void) { s_collect = 0; }

void qz_build_begin(void) { s_apply_i = 0; }

int qz_build_consistent(void) { return s_apply_i == s_nrec[s_cur]; }

void qz_world_reset(void)
{
    s_nrec[0] = s_nrec[1] = 0;
    s_cur = 0;
    s_collect = 0;
    s_rec_over = 0;
    s_apply_i = 0;
}

void qz_world_rec(uint32_t key, int tex, uint32_t clut, uint32_t tpage, int n, const int* ix, const int* iy,
                  double* dx, double* dy)
{
    if (s_collect) {
        if (s_nrec[s_cur] >= QZ_MAX_RECS) {
            s_rec_over = 1;
            return;
        }
        QzRec& r = s_rec[s_cur][s_nrec[s_cur]++];
        std::memset(&r, 0, sizeof r);
        r.key = key;
        r.addr = s_tag_addr;
        r.bytes = (uint16_t)s_tag_bytes;
        r.clut = (uint16_t)clut;
        r.tpage = (uint16_t)tpage;
        r.tex = (uint8_t)(tex ? 1 : 0);
        r.n = (uint8_t)(n < 1 ? 1 : n > 4 ? 4 : n);
        for (int k = 0; k < r.n; ++k) {
            r.x[k] = (int16_t)ix[k];
            r.y[k] = (int16_t)iy[k];
        }
        return;
    }
    if (s_apply_i >= s_nrec[s_cur]) {
        s_fail = 1;
        *dx = *dy = 0;
        return;
    }
    const QzRec& r = s_rec[s_cur][s_apply_i++];
    *dx = -0.5 * r.mx;
    *dy = -0.5 * r.my;
    s_emit_mx = r.mx;
    s_emit_my = r.my;
}

int qz_match(int cam_x, int cam_y, int prev_usable)
{
    QzRec* cur = s_rec[s_cur];
    const QzRec* prev = s_rec[s_cur ^ 1];
    const int nc = (int)s_nrec[s_cur];
    const int np = prev_usable ? (int)s_nrec[s_cur ^ 1] : 0;

    // The previous records by key and by the 16-pixel cell of their first
    // vertex: a pair can only match within 8 pixels of the camera's move,
    // so at most 2 x 2 cells hold every candidate. Among the candidates the
    // cheapest wins and, at equal cost, the later previous record, just as
    // a walk of all records of the key from the last back would choose.
    // The winner does not depend on the order candidates are seen in.
    std::memset(s_cand_start, 0, sizeof s_cand_start);
    for (int j = 0; j < np; ++j) {
        const uint32_t b = bucket(prev[j].key, prev[j].x[0] >> 4, prev[j].y[0] >> 4);
        s_prev_bucket[j] = (uint16_t)b;
        ++s_cand_start[b + 1];
    }
    for (int b = 0; b < QZ_HASH_BUCKETS; ++b)
        s_cand_start[b + 1] += s_cand_start[b];
    {
        static uint32_t fill[QZ_HASH_BUCKETS];
        std::memcpy(fill, s_cand_start, sizeof fill);
        for (int j = 0; j < np; ++j) {
            Cand& e = s_cand[fill[s_prev_bucket[j]]++];
            e.key = prev[j].key;
            e.x0 = prev[j].x[0];
            e.y0 = prev[j].y[0];
            e.n = prev[j].n;
            e.j = j;
        }
    }

    for (int i = 0; i < nc; ++i) {
        QzRec& c = cur[i];
        int mx = cam_x, my = cam_y, best = 0x40000000, best_j = -1;
        c.matched = 0;
        const int tx = c.x[0] - cam_x, ty = c.y[0] - cam_y;
        const int cx0 = (tx - 8) >> 4, cx1 = (tx + 8) >> 4, cy0 = (ty - 8) >> 4, cy1 = (ty + 8) >> 4;
        for (int cy = cy0; cy <= cy1; ++cy) {
            for (int cx = cx0; cx <= cx1; ++cx) {
                const uint32_t b = bucket(c.key, cx, cy);
                for (uint32_t e = s_cand_start[b], end = s_cand_start[b + 1]; e < end; ++e) {
                    const Cand& q = s_cand[e];
                    if (q.key != c.key || q.n != c.n)
                        continue;
                    const int j = q.j;
                    const int dx = c.x[0] - q.x0, dy = c.y[0] - q.y0;
                    const int rx = std::abs(dx - cam_x), ry = std::abs(dy - cam_y);
                    if (rx > 8 || ry > 8 || rx + ry > best || (rx + ry == best && j <= best_j))
                        continue;
                    const QzRec& p = prev[j];
                    bool rigid = true;
                    for (int k = 1; k < c.n && rigid; ++k)
                        rigid = std::abs(c.x[k] - p.x[k] - dx) <= 1 && std::abs(c.y[k] - p.y[k] - dy) <= 1;
                    if (!rigid)
                        continue;
                    best = rx + ry;
                    best_j = j;
                    mx = dx;
                    my = dy;
                    c.matched = 1;
                }
            }
        }
        c.mx = (int16_t)mx;
        c.my = (int16_t)my;
    }

    int g0 = 0;
    for (int i = 1; i <= nc; ++i) {
        if (i < nc && !splits(cur[i - 1], cur[i]))
            continue;
        const int n = i - g0;
        if (n > 1) {
            int bc = 0, bx = 0, by = 0;
            for (int k = g0; k < i && 2 * bc <= n; ++k) {
                if (!cur[k].matched)
                    continue;
                int c = 0;
                for (int q = k; q < i; ++q)
                    c += cur[q].matched && cur[q].mx == cur[k].mx && cur[q].my == cur[k].my;
                if (c > bc) {
                    bc = c;
                    bx = cur[k].mx;
                    by = cur[k].my;
                }
            }
            int has_v = 0;
            if (2 * bc > n) {
                has_v = 1;
            } else {
                int bd = 33;
                bx = by = 0;
                const QzRec& g = cur[g0];
                for (int j = 0; j < np; ++j) {
                    const QzRec& p = prev[j];
                    if (!p.has_v || !p.tex || p.clut != g.clut || p.tpage != g.tpage)
                        continue;
                    const int d = std::abs(p.x[0] + p.vx + cam_x - g.x[0]) + std::abs(p.y[0] + p.vy + cam_y - g.y[0]);
                    if (d < bd) {
                        bd = d;
                        bx = p.vx + cam_x;
                        by = p.vy + cam_y;
                    }
                }
                if (bd > 32) {
                    bx = cam_x;
                    by = cam_y;
                }
            }
            for (int k = g0; k < i; ++k) {
                cur[k].mx = (int16_t)bx;
                cur[k].my = (int16_t)by;
                cur[k].has_v = (uint8_t)has_v;
                cur[k].vx = (int16_t)(bx - cam_x);
                cur[k].vy = (int16_t)(by - cam_y);
            }
        } else if (cur[g0].tex && cur[g0].matched) {
            cur[g0].has_v = 1;
            cur[g0].vx = (int16_t)(cur[g0].mx - cam_x);
            cur[g0].vy = (int16_t)(cur[g0].my - cam_y);
        }
        g0 = i;
    }

    int moved = 0;
    for (int i = 0; i < nc; ++i)
        moved += cur[i].mx != cam_x || cur[i].my != cam_y;
    return moved;
}
