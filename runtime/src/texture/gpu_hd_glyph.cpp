// HD glyph redraw.
//
// A placement counts only while VRAM still shows its glyph: at least 80 %
// of the ink texels in the first colour index and 90 % of the glyph's
// texels non-zero, checked on every use. Placements are indexed by a grid
// of 64 x 16 texel cells holding their origins, so a draw looks only at the
// cells around it. At most 8192 are kept: a new position beyond that first
// drops those VRAM no longer shows, and all of them when none went.
#include "texture/gpu_hd_glyph.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "texture/duck_texture_names.h"

namespace {

// One glyph, both bitmaps stored row by row, one byte per pixel: native is w x h, hd is w * scale
// x draw_h * scale. A scale of 0 marks an id that was never defined, which is how the gaps left by
// growing glyph_defs are told apart.
struct GlyphDef {
    uint8_t w = 0, h = 0, draw_h = 0, scale = 0;
    std::vector<uint8_t> native, hd;
};

// x counts 4-bit texels across the whole of VRAM (0..4095, four to a word) and y is a line
// (0..511). index[n - 1] is the palette entry for HD pixels of value n. The id may have no
// definition yet; such a placement is simply not drawn.
struct GlyphPlace {
    uint16_t id, x, y;
    uint8_t index[3];
};

constexpr size_t kPlacesMax = 8192;
constexpr uint64_t kGlyphTag = 0x474C595000000000ull;
constexpr uint32_t kGlyphMagic = 0x48594C47;  // "GLYH"
constexpr uint32_t kSideMax = 8192;
constexpr size_t kBytesMax = 0x4000000;

std::vector<GlyphDef> glyph_defs;
std::unordered_map<uint32_t, GlyphPlace> glyph_places;
// 64 columns by 32 rows of cells, each holding keys of glyph_places. Map and grid must change
// together under glyph_mutex: compose looks up each grid key with at(), which throws for a key the
// map lacks.
std::vector<uint32_t> glyph_grid[2048];
std::mutex glyph_mutex;
// Copy of glyph_places.size() that can be read without the mutex; every change to the map has to
// refresh it.
std::atomic<uint64_t> glyph_live{0};
const uint16_t* s_vram;

uint32_t glyph_key(uint32_t x, uint32_t y) { return x + y * 4096; }
// Texel (130, 40) falls in column 2, row 2, so cell 2 + 2 * 64 = 130.
uint32_t cell_of(uint32_t x, uint32_t y) { return x / 64 + (y / 16) * 64; }

unsigned glyph_nibble(const uint16_t* vram, uint32_t x, uint32_t y)
{
    // The leftmost texel sits in the lowest nibble: x = 5 reads word 1 shifted right by 4. Both
    // coordinates wrap at the VRAM edges.
    return (vram[(size_t)(y & 511) * 1024 + ((x / 4) & 1023)] >> (4 * (x & 3))) & 15;
}

// Takes a key out of the grid only; the caller erases it from the map.
void glyph_unlink(uint32_t key)
{
    std::vector<uint32_t>& cell = glyph_grid[cell_of(key % 4096, key / 4096)];
    cell.erase(std::remove(cell.begin(), cell.end(), key), cell.end());
}

// Compares the glyph's native bitmap with what VRAM holds now. Background texels (0) are ignored,
// value 1 is the ink. The thresholds avoid division: with 10 ink texels 8 must match (8 * 5 >= 10
// * 4), and of 20 non-zero ones 18 must be lit. A glyph without ink never passes.
bool glyph_verified(const uint16_t* vram, const GlyphPlace& p)
{
    if (p.id >= glyph_defs.size() || glyph_defs[p.id].scale == 0)
        return false;
    const GlyphDef& d = glyph_defs[p.id];
    uint32_t all = 0, lit = 0, ink = 0, ink_ok = 0;
    for (uint32_t y = 0; y < d.h; ++y)
        for (uint32_t x = 0; x < d.w; ++x) {
            const uint8_t b = d.native[y * d.w + x];
            if (!b)
                continue;
            const unsigned n = glyph_nibble(vram, p.x + x, p.y + y);
            ++all;
            lit += n != 0;
            if (b == 1) {
                ++ink;
                ink_ok += n == (p.index[0] & 15u);
            }
        }
    return ink >= 1 && ink_ok * 5 >= ink * 4 && lit * 10 >= all * 9;
}

// The caller holds glyph_mutex, which is not recursive. Definitions stay.
void clear_locked()
{
    glyph_places.clear();
    for (std::vector<uint32_t>& cell : glyph_grid)
        cell.clear();
    glyph_live.store(0, std::memory_order_relaxed);
}

// Clips to the image, because a glyph may start left of or above the draw and give negative
// positions.
void paint(HdComposition& c, int x, int y, uint16_t word)
{
    if (x < 0 || y < 0 || (uint32_t)x >= c.width || (uint32_t)y >= c.height)
        return;
    hd_compose_colour(word, c.rgba.data() + ((size_t)y * c.width + (size_t)x) * 4);
}

}  // namespace

extern "C" {

int gpu_hd_glyph_define(uint16_t id, uint8_t w, uint8_t h, uint8_t draw_h, uint8_t scale, const uint8_t* native,
                        const uint8_t* hd)
{
    if (!w || !h || draw_h < h || !scale || scale > 8 || !native || !hd || w > 32 || draw_h > 32)
        return 0;
    try {
        // The bitmaps are copied before the lock is taken, so running out of memory here leaves
        // the table as it was. Defining an id again replaces its glyph.
        GlyphDef d;
        d.w = w, d.h = h, d.draw_h = draw_h, d.scale = scale;
        d.native.assign(native, native + (size_t)w * h);
        d.hd.assign(hd, hd + (size_t)w * scale * draw_h * scale);
        std::lock_guard<std::mutex> lock(glyph_mutex);
        if (glyph_defs.size() <= id)
            glyph_defs.resize((size_t)id + 1);
        glyph_defs[id] = std::move(d);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void gpu_hd_glyph_place(uint16_t id, uint16_t texel_x, uint16_t y, uint8_t index1, uint8_t index2, uint8_t index3)
{
    if (texel_x > 4095 || y > 511)
        return;
    std::lock_guard<std::mutex> lock(glyph_mutex);
    try {
        const uint32_t key = glyph_key(texel_x, y);
        // Replacing a position already held does not grow the table, so it never prunes.
        if (glyph_places.size() > kPlacesMax - 1 && !glyph_places.count(key)) {
            for (auto it = glyph_places.begin(); it != glyph_places.end();) {
                // With no VRAM bound nothing can be verified, and every placement is dropped.
                if (s_vram && glyph_verified(s_vram, it->second)) {
                    ++it;
                } else {
                    glyph_unlink(it->first);
                    it = glyph_places.erase(it);
                }
            }
            if (glyph_places.size() > kPlacesMax - 1)
                clear_locked();
        }
        const GlyphPlace p{id, texel_x, y, {index1, index2, index3}};
        auto [it, fresh] = glyph_places.insert_or_assign(key, p);
        (void)it;
        // Only a new key enters the grid. Adding it again on replacement would make a draw pick up
        // the same glyph twice.
        if (fresh)
            glyph_grid[cell_of(texel_x, y)].push_back(key);
    } catch (const std::bad_alloc&) {
    }
    glyph_live.store(glyph_places.size(), std::memory_order_relaxed);
}

void gpu_hd_glyph_clear(void)
{
    std::lock_guard<std::mutex> lock(glyph_mutex);
    clear_locked();
}

}  // extern "C"

uint64_t gpu_hd_glyph_live(void) { return glyph_live.load(std::memory_order_relaxed); }

size_t gpu_hd_glyph_count(void)
{
    std::lock_guard<std::mutex> lock(glyph_mutex);
    return glyph_places.size();
}

void gpu_hd_glyph_bind_vram(const uint16_t* vram)
{
    std::lock_guard<std::mutex> lock(glyph_mutex);
    // Only the pointer is kept, so the buffer has to outlive its use here or be unbound with null.
    s_vram = vram;
}

std::shared_ptr<const HdComposition> gpu_hd_glyph_compose(const HdTextureDrawQuery& q)
{
    if (q.depth != 0 || !q.vram || q.vram_word_count < 0x80000)
        return nullptr;
    std::lock_guard<std::mutex> lock(glyph_mutex);
    // Page x is in words and u in texels, so the draw is converted to absolute texels: page 64
    // with u 10..20 gives 266..276.
    const int qx0 = q.page_x * 4 + q.u_first, qx1 = q.page_x * 4 + q.u_last;
    const int qy0 = q.page_y + q.v_first, qy1 = q.page_y + q.v_last;
    std::vector<GlyphPlace> kept;
    for (int row = std::max(0, (qy0 - 15) / 16); row <= std::min(31, qy1 / 16); ++row)
        for (int col = std::max(0, (qx0 - 15) / 64); col <= std::min(63, qx1 / 64); ++col)
            for (uint32_t key : glyph_grid[col + row * 64]) {
                const GlyphPlace& p = glyph_places.at(key);
                if (p.id >= glyph_defs.size() || !glyph_defs[p.id].scale)
                    continue;
                const GlyphDef& d = glyph_defs[p.id];
                // The rectangle overlap is tested first, since verification reads VRAM for each
                // non-zero texel of the glyph.
                if (qx0 < p.x + d.w && qx1 >= p.x && qy0 < p.y + d.h && qy1 >= p.y && glyph_verified(q.vram, p))
                    kept.push_back(p);
            }
    if (kept.empty())
        return nullptr;
    // Cell order depends on when glyphs were placed. Sorting gives the same set the same
    // signature, and fixes which glyph paints last where two overlap.
    std::sort(kept.begin(), kept.end(),
              [](const GlyphPlace& a, const GlyphPlace& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    const uint32_t s = glyph_defs[kept[0].id].scale;
    uint16_t palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = q.vram[(size_t)(q.clut_y & 511) * 1024 + ((q.clut_x + i) & 1023)];
    std::vector<uint64_t> sig;
    sig.push_back(kGlyphTag);
    sig.push_back(q.page_x + ((uint64_t)q.page_y << 16));
    sig.push_back(q.u_first + ((uint64_t)q.v_first << 8) + ((uint64_t)q.u_last << 16) + ((uint64_t)q.v_last << 24));
    // The hash works on whole words: u 5..14 spans words 1..3, so the width is 14 / 4 - 5 / 4 + 1
    // = 3.
    sig.push_back(duck_texture_hash_rect(q.vram, 0x80000, (uint16_t)(q.page_x + q.u_first / 4),
                                         (uint16_t)(q.page_y + q.v_first), (uint16_t)(q.u_last / 4 - q.u_first / 4 + 1),
                                         (uint16_t)(q.v_last - q.v_first + 1)));
    sig.push_back(duck_texture_hash_words_le(palette, 16));
    for (const GlyphPlace& p : kept)
        sig.push_back(p.id + ((uint64_t)p.x << 16) + ((uint64_t)p.y << 32) + ((uint64_t)(p.index[0] & 15) << 48) +
                      ((uint64_t)(p.index[1] & 15) << 52) + ((uint64_t)(p.index[2] & 15) << 56));
    if (std::shared_ptr<HdComposition> hit = hd_compose_find(sig, 1))
        return hit;
    const uint32_t nw = (uint32_t)q.u_last - q.u_first + 1, nh = (uint32_t)q.v_last - q.v_first + 1;
    // 64-bit sizes keep the limit test below from overflowing.
    const uint64_t W = (uint64_t)nw * s, H = (uint64_t)nh * s;
    if (W > kSideMax || H > kSideMax || W * H * 4 > kBytesMax)
        return nullptr;
    const std::shared_ptr<HdComposition> c = hd_compose_create(sig, (uint32_t)W, (uint32_t)H, 1);
    HdComposition& img = *c;
    const int p = 4;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // Nearest-neighbour enlargement: each native texel becomes an s x s block.
            const unsigned u = x / s + q.u_first, v = y / s + q.v_first;
            const uint16_t w = q.vram[(size_t)((v + q.page_y) & 511) * 1024 + ((q.page_x + u / p) & 1023)];
            hd_compose_colour(palette[(w >> ((u & 3) * 4)) & 15], img.rgba.data() + ((size_t)y * W + x) * 4);
        }
    // Erases all native glyphs with palette entry 0 before any HD pixel is painted. Done glyph by
    // glyph, the erasing of one could wipe HD pixels of its neighbour.
    for (const GlyphPlace& g : kept) {
        const GlyphDef& d = glyph_defs[g.id];
        for (uint32_t cy = 0; cy < d.h; ++cy)
            for (uint32_t cx = 0; cx < d.w; ++cx) {
                if (!d.native[cy * d.w + cx])
                    continue;
                const int ox = ((int)g.x + (int)cx - qx0) * (int)s, oy = ((int)g.y + (int)cy - qy0) * (int)s;
                for (uint32_t j = 0; j < s; ++j)
                    for (uint32_t i = 0; i < s; ++i)
                        paint(img, ox + (int)i, oy + (int)j, palette[0]);
            }
    }
    // Value 3 goes first and value 1 last across all glyphs, so where glyphs overlap the first
    // colour ends on top.
    for (int pass = 3; pass >= 1; --pass)
        for (const GlyphPlace& g : kept) {
            const GlyphDef& d = glyph_defs[g.id];
            const uint16_t colour = palette[g.index[pass - 1] & 15];
            const uint32_t hw = (uint32_t)d.w * d.scale, hh = (uint32_t)d.draw_h * d.scale;
            const int bx = ((int)g.x - qx0) * (int)s, by = ((int)g.y - qy0) * (int)s;
            for (uint32_t hy = 0; hy < hh; ++hy)
                for (uint32_t hx = 0; hx < hw; ++hx)
                    if (d.hd[hy * hw + hx] == pass)
                        paint(img, bx + (int)hx, by + (int)hy, colour);
        }
    // Published only once fully painted, so a lookup cannot return a half-built image.
    hd_compose_publish(c);
    return c;
}

// Each record is id, x and y as little-endian 16-bit values, then the three indices; 12 placements
// take 8 + 12 * 9 = 116 bytes. Running out of memory throws to the caller.
void gpu_hd_glyph_records_save(std::vector<uint8_t>& out)
{
    std::lock_guard<std::mutex> lock(glyph_mutex);
    out.assign(8, 0);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = (uint8_t)(v >> (8 * i));
    };
    put32(0, kGlyphMagic);
    put32(4, (uint32_t)glyph_places.size());
    out.reserve(8 + 9 * glyph_places.size());
    for (const auto& [key, p] : glyph_places) {
        (void)key;
        for (uint16_t v : {p.id, p.x, p.y}) {
            out.push_back((uint8_t)v);
            out.push_back((uint8_t)(v >> 8));
        }
        out.insert(out.end(), p.index, p.index + 3);
    }
}

// The old placements go first, even when the block is then rejected. No lock is held here because
// clear and place each take it themselves. Positions out of range are dropped by place, and VRAM
// is checked only when a draw uses the glyph.
void gpu_hd_glyph_records_load(const uint8_t* data, size_t size)
{
    gpu_hd_glyph_clear();
    const auto get32 = [&](size_t at) { return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | (uint32_t)data[at + 3] << 24; };
    if (!data || size < 8 || get32(0) != kGlyphMagic)
        return;
    const uint32_t count = get32(4);
    if (count > kPlacesMax || size - 8 < (size_t)count * 9)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = data + 8 + 9 * (size_t)i;
        gpu_hd_glyph_place((uint16_t)(r[0] | r[1] << 8), (uint16_t)(r[2] | r[3] << 8), (uint16_t)(r[4] | r[5] << 8),
                           r[6], r[7], r[8]);
    }
}
