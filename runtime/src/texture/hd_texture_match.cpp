// Hash-list draw matching: is the VRAM a draw samples covered by exactly
// one tracked upload that the pack has a replacement for?
//
// The sampled texels become VRAM rectangles (a range that wraps inside the
// page gives two per axis, each laid onto VRAM with wrap-around: at most
// 16), the grid gives the candidate uploads, and only when one of them has
// a texture hash in the catalogue is the palette hashed. Candidates are
// tried oldest first with the key (upload hash, palette hash), and for a
// 4-bit or 8-bit texture the index key (upload hash, FFFFFFFF) when that
// misses; a candidate counts only when its surviving fragments cover every
// sampled rectangle. Two covering candidates, or an ambiguous key, give
// "ambiguous" and the draw keeps the game's texture. The common path uses
// fixed lists and allocates nothing.
#include <algorithm>
#include <cstring>

#include "texture/hd_texture_pack_internal.h"

using namespace hd_pack;

namespace {

struct RectList {
    Rect r[16];
    uint32_t count = 0;
    void add(const Rect& x)
    {
        if (count < 16)
            r[count++] = x;
    }
};

struct SerialList {
    uint64_t s[64];
    uint32_t count = 0;
    bool overflow = false;
};

uint32_t texels_per_word(uint8_t depth) { return 4u >> depth; }

void query_rect_list(const HdTextureDrawQuery& q, RectList& out)
{
    uint32_t ur[2][2], vr[2][2];
    uint32_t nu = 0, nv = 0;
    if (q.u_last >= q.u_first) {
        ur[nu][0] = q.u_first, ur[nu][1] = q.u_last, ++nu;
    } else {
        ur[nu][0] = q.u_first, ur[nu][1] = 255, ++nu;
        ur[nu][0] = 0, ur[nu][1] = q.u_last, ++nu;
    }
    if (q.v_last >= q.v_first) {
        vr[nv][0] = q.v_first, vr[nv][1] = q.v_last, ++nv;
    } else {
        vr[nv][0] = q.v_first, vr[nv][1] = 255, ++nv;
        vr[nv][0] = 0, vr[nv][1] = q.v_last, ++nv;
    }
    const uint32_t t = texels_per_word(q.depth);
    Fragment pieces[4];
    for (uint32_t j = 0; j < nv; ++j)
        for (uint32_t i = 0; i < nu; ++i) {
            const uint32_t ua = ur[i][0], ub = ur[i][1], va = vr[j][0], vb = vr[j][1];
            const uint32_t x = q.page_x + ua / t, y = q.page_y + va;
            const uint32_t w = ub / t - ua / t + 1, h = vb - va + 1;
            // physical_fragments without its vector: at most four pieces.
            const uint32_t px = x & 0x3FF, py = y & 0x1FF;
            const uint32_t fw = std::min(w, 1024 - px), fh = std::min(h, 512 - py);
            const uint32_t cols[2][2] = {{px, fw}, {0, w - fw}};
            const uint32_t rows[2][2] = {{py, fh}, {0, h - fh}};
            uint32_t n = 0;
            for (const auto& r : rows)
                for (const auto& c : cols)
                    if (c[1] && r[1])
                        pieces[n++] = Fragment{Rect{c[0], r[0], c[1], r[1]}, 0, 0};
            for (uint32_t k = 0; k < n; ++k)
                out.add(pieces[k].rect);
        }
}

void collect_fixed(const HdTexturePack* pack, const RectList& rl, SerialList& out)
{
    for (uint32_t i = 0; i < rl.count; ++i) {
        const Rect& r = rl.r[i];
        if (empty(r))
            continue;
        const uint32_t c0 = r.x / 32, c1 = std::min(31u, (r.x + r.width - 1) / 32);
        const uint32_t r0 = r.y / 32, r1 = std::min(15u, (r.y + r.height - 1) / 32);
        for (uint32_t row = r0; row <= r1; ++row)
            for (uint32_t col = c0; col <= c1; ++col)
                for (uint64_t s : pack->upload_index[col + 32 * row]) {
                    if (out.count < 64)
                        out.s[out.count++] = s;
                    else
                        out.overflow = true;
                }
    }
    std::sort(out.s, out.s + out.count);
    out.count = (uint32_t)(std::unique(out.s, out.s + out.count) - out.s);
}

// Rectangle minus rectangle into a fixed buffer; false when it would not fit.
bool cut_fixed(const Rect& r, const Rect& c, Rect* out, uint32_t& n, uint32_t cap)
{
    if (!intersects(r, c)) {
        if (n == cap)
            return false;
        out[n++] = r;
        return true;
    }
    const uint32_t left = std::max(r.x, c.x), right = std::min(r.x + r.width, c.x + c.width);
    const uint32_t top = std::max(r.y, c.y), bottom = std::min(r.y + r.height, c.y + c.height);
    const Rect pieces[4] = {
        {r.x, r.y, r.width, top - r.y},
        {r.x, bottom, r.width, r.y + r.height - bottom},
        {r.x, top, left - r.x, bottom - top},
        {right, top, r.x + r.width - right, bottom - top},
    };
    for (const Rect& p : pieces) {
        if (empty(p))
            continue;
        if (n == cap)
            return false;
        out[n++] = p;
    }
    return true;
}

// The same cut in growable lists, for remainders past the fixed buffer.
bool covered_grown(const Upload& u, const Rect& r)
{
    std::vector<Fragment> rem(1, Fragment{r, 0, 0}), next;
    for (const Fragment& f : u.fragments) {
        next.clear();
        for (const Fragment& piece : rem)
            subtract_fragment(piece, f.rect, next);
        rem.swap(next);
        if (rem.empty())
            return true;
    }
    return rem.empty();
}

bool covered_by_upload(const Upload& u, const RectList& rl)
{
    constexpr uint32_t kCap = 64;
    Rect a[kCap], b[kCap];
    for (uint32_t i = 0; i < rl.count; ++i) {
        Rect* rem = a;
        Rect* next = b;
        uint32_t n = 1;
        rem[0] = rl.r[i];
        bool spilled = false;
        for (const Fragment& f : u.fragments) {
            uint32_t m = 0;
            for (uint32_t k = 0; k < n && !spilled; ++k)
                spilled = !cut_fixed(rem[k], f.rect, next, m, kCap);
            if (spilled)
                break;
            std::swap(rem, next);
            n = m;
            if (n == 0)
                break;
        }
        if (spilled ? !covered_grown(u, rl.r[i]) : n != 0)
            return false;
    }
    return true;
}

void fill_entry(const EntryRecord& e, HdTexturePackEntry& out)
{
    out.texture_hash = e.texture_hash;
    out.palette_hash = e.palette_hash;
    out.replacement_path = e.replacement_path.c_str();
    out.logical_path = e.logical_path.c_str();
}

}  // namespace

int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* q, HdTextureMatch* out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
    if (!pack || !q || q->depth > 2 || !q->vram || q->vram_word_count < 1024u * 512u)
        return HD_TEXTURE_LOOKUP_ERROR;
    RectList rl;
    query_rect_list(*q, rl);
    if (rl.count == 0)
        return HD_TEXTURE_LOOKUP_ERROR;
    if (pack->indexed_in_pack == 0)
        return HD_TEXTURE_LOOKUP_NONE;  // no tracked texture has a replacement
    SerialList fixed;
    collect_fixed(pack, rl, fixed);
    std::vector<uint64_t> grown;
    const uint64_t* serials = fixed.s;
    size_t count = fixed.count;
    if (fixed.overflow) {
        upload_index_collect(pack, rl.r, rl.count, grown);
        serials = grown.data();
        count = grown.size();
    }
    if (count == 0)
        return HD_TEXTURE_LOOKUP_NONE;
    bool any = false;
    for (size_t i = 0; i < count && !any; ++i) {
        auto it = pack->upload_by_serial.find(serials[i]);
        any = it != pack->upload_by_serial.end() && pack->texture_hashes.count(it->second->hash);
    }
    if (!any)
        return HD_TEXTURE_LOOKUP_NONE;
    const uint32_t palette = hd_texture_hash_clut(q->vram, q->vram_word_count, q->clut_x, q->clut_y, q->depth);
    const Upload* chosen = nullptr;
    const EntryRecord* entry = nullptr;
    for (size_t i = 0; i < count; ++i) {
        auto it = pack->upload_by_serial.find(serials[i]);
        if (it == pack->upload_by_serial.end())
            continue;
        const Upload& u = *it->second;
        auto e = pack->entries.find(make_key(u.hash, palette));
        if (e == pack->entries.end() && q->depth != HD_TEXTURE_DEPTH_16BPP)
            e = pack->entries.find(make_key(u.hash, 0xFFFFFFFFu));
        if (e == pack->entries.end() || !covered_by_upload(u, rl))
            continue;
        if (e->second.ambiguous || chosen)
            return HD_TEXTURE_LOOKUP_AMBIGUOUS;
        chosen = &u;
        entry = &e->second;
    }
    if (!chosen)
        return HD_TEXTURE_LOOKUP_NONE;
    if (out) {
        fill_entry(*entry, out->entry);
        out->upload_serial = chosen->serial;
        out->upload_width_words = chosen->width;
        out->upload_height = chosen->height;
        const uint32_t t = texels_per_word(q->depth);
        const uint32_t x0 = (q->page_x + q->u_first / t) & 0x3FF, y0 = (q->page_y + q->v_first) & 0x1FF;
        for (const Fragment& f : chosen->fragments)
            if (contains_point(f.rect, x0, y0)) {
                out->source_word_x = (uint16_t)(f.source_x + x0 - f.rect.x);
                out->source_y = (uint16_t)(f.source_y + y0 - f.rect.y);
                break;
            }
    }
    return HD_TEXTURE_LOOKUP_FOUND;
}

int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_first, uint8_t u_last, uint8_t v_first, uint8_t v_last,
                               const uint16_t* vram, size_t vram_word_count, HdTextureMatch* out)
{
    const uint8_t depth = (uint8_t)((texpage >> 7) & 3);
    if (depth == 3) {
        if (out)
            std::memset(out, 0, sizeof *out);
        return HD_TEXTURE_LOOKUP_ERROR;
    }
    HdTextureDrawQuery q{};
    q.page_x = (uint16_t)((texpage & 0xF) * 64);
    q.page_y = (uint16_t)(((texpage >> 4) & 1) * 256);
    q.depth = depth;
    q.u_first = u_first, q.u_last = u_last, q.v_first = v_first, q.v_last = v_last;
    q.clut_x = clut_x, q.clut_y = clut_y;
    q.vram = vram;
    q.vram_word_count = vram_word_count;
    return hd_texture_pack_match(pack, &q, out);
}
