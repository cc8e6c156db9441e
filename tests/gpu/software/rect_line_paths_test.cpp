// Rectangles, sprites, lines and fills through the specialised paths (the
// eight-pixel ones where the CPU has them, and the four-pixel ones) and
// through the general one must leave identical VRAM and hi-res surfaces.
// Each stream is aimed at one family of cases so a mismatch names it.
#include <functional>
#include <random>

#include "gpu/software/gpu_sw_internal.h"
#include "sw_fixture.h"

namespace {

class RectLinePaths : public SwRaster {};

using Rng = std::mt19937;
using Stream = std::function<void(Rng&, std::vector<uint32_t>&)>;

const auto vtx = SwRaster::vtx;
const auto wh = SwRaster::wh;

uint32_t pick(Rng& rng, uint32_t n) { return (uint32_t)(rng() % n); }
// Any 24-bit colour.
uint32_t rgb24(Rng& rng) { return (uint32_t)rng() & 0xFFFFFFu; }

// Draw mode, texture window, mask bits, drawing area and offset at random,
// flips included.
void random_env(Rng& rng, std::vector<uint32_t>& w, bool own_page)
{
    const uint32_t page_x = own_page ? pick(rng, 2) : pick(rng, 16), page_y = own_page ? 0 : pick(rng, 2);
    const uint32_t page = page_x | page_y << 4 | pick(rng, 4) << 5 | pick(rng, 3) << 7;
    w.push_back(0xE1000000u | page | pick(rng, 2) << 9 | pick(rng, 2) << 12 | pick(rng, 2) << 13);
    w.push_back(0xE2000000u | (pick(rng, 4) == 0 ? pick(rng, 1u << 20) : 0u));
    w.push_back(0xE6000000u | pick(rng, 4));
    // Now and then a smaller drawing area and an offset.
    const bool area = pick(rng, 4) == 0;
    const uint32_t l = area ? pick(rng, 200) : 0, t = area ? pick(rng, 150) : 0;
    const uint32_t r = area ? l + pick(rng, 300) : 1023, b = area ? t + pick(rng, 200) : 511;
    w.insert(w.end(), {0xE3000000u | l | t << 10, 0xE4000000u | r | b << 10,
                       0xE5000000u | (area ? pick(rng, 64) | pick(rng, 64) << 11 : 0u)});
}

uint32_t colour(Rng& rng)
{
    const uint32_t c = rng() & 0xFFFFFF;
    return pick(rng, 2) ? 0x808080u : c;
}

// Textured rectangles of every width 1-40 (and wider), the fixed sizes,
// dots, raw and modulated, semi-transparent or not, U near the page's wrap.
void rects(Rng& rng, std::vector<uint32_t>& w)
{
    for (int i = 0; i < 90; ++i) {
        if (i % 6 == 0)
            random_env(rng, w, false);
        const uint32_t semi = pick(rng, 3) == 0 ? 1u << 25 : 0, raw = pick(rng, 3) == 0 ? 1u << 24 : 0;
        const uint32_t xy = vtx((int)pick(rng, 400) - 20, (int)pick(rng, 300) - 10);
        const uint32_t u = pick(rng, 3) == 0 ? 200 + pick(rng, 56) : pick(rng, 256);
        const uint32_t cuv = (pick(rng, 64) | pick(rng, 512) << 6) << 16 | pick(rng, 256) << 8 | u;
        const uint32_t op = semi | raw | colour(rng);
        switch (pick(rng, 5)) {
        case 0:
        case 1:
            w.insert(w.end(), {0x64000000u | op, xy, cuv, wh(1 + (int)pick(rng, 40), 1 + (int)pick(rng, 20))});
            break;
        case 2:
            w.insert(w.end(), {0x64000000u | op, xy, cuv, wh(41 + (int)pick(rng, 300), 1 + (int)pick(rng, 6))});
            break;
        case 3:
            w.insert(w.end(), {(pick(rng, 2) ? 0x7C000000u : 0x74000000u) | op, xy, cuv});
            break;
        default:
            w.insert(w.end(), {0x6C000000u | op, xy, cuv});
            break;
        }
    }
}

// Sprite-shaped quads whose texture is stretched, shrunk or mirrored (the
// scaled rectangles), some wider than 256 pixels.
void stretched(Rng& rng, std::vector<uint32_t>& w)
{
    for (int i = 0; i < 40; ++i) {
        if (i % 4 == 0)
            random_env(rng, w, i % 8 == 4);
        const uint32_t semi = pick(rng, 3) == 0 ? 1u << 25 : 0, raw = pick(rng, 3) == 0 ? 1u << 24 : 0;
        const uint32_t page = pick(rng, 16) | pick(rng, 2) << 4 | pick(rng, 4) << 5 | pick(rng, 3) << 7;
        const int x = (int)pick(rng, 300) - 10, y = (int)pick(rng, 260) - 10;
        const int wd = 1 + (int)(pick(rng, 4) == 0 ? pick(rng, 400) : pick(rng, 60)), ht = 1 + (int)pick(rng, 50);
        const uint32_t ul = pick(rng, 256), ur = pick(rng, 256), vt = pick(rng, 256), vb = pick(rng, 256);
        const uint32_t clut = (pick(rng, 64) | pick(rng, 512) << 6) << 16;
        w.insert(w.end(), {0x2C000000u | semi | raw | colour(rng), vtx(x, y), clut | vt << 8 | ul, vtx(x + wd, y),
                           page << 16 | vt << 8 | ur, vtx(x, y + ht), vb << 8 | ul, vtx(x + wd, y + ht), vb << 8 | ur});
    }
}

// Rectangles drawn over their own texture page (page 0 or 1 under them)
// and over their own palette.
void self_reads(Rng& rng, std::vector<uint32_t>& w)
{
    // 8-bit page 0 under a rectangle whose U wraps at column 16: each row
    // reads the row above, where the wrapped half wrote those texels.
    w.insert(w.end(), {0xE1000000u | 1u << 7, 0xE2000000u, 0xE6000000u, 0xE3000000u, 0xE4000000u | 1023u | 511u << 10,
                       0xE5000000u, 0x65000000u, vtx(100, 20), (uint32_t)(20 - 1) << 8 | 240u, wh(40, 8)});
    for (int i = 0; i < 60; ++i) {
        if (i % 4 == 0)
            random_env(rng, w, true);
        const uint32_t semi = pick(rng, 2) ? 1u << 25 : 0, raw = pick(rng, 3) == 0 ? 1u << 24 : 0;
        const int x = (int)pick(rng, 120), y = (int)pick(rng, 250);
        // The palette at the rectangle's own rows, or anywhere.
        const uint32_t cy = pick(rng, 2) ? (uint32_t)(y + (int)pick(rng, 8)) : pick(rng, 512);
        const uint32_t cuv = ((uint32_t)x / 16 | cy << 6) << 16 | pick(rng, 65536);
        w.insert(w.end(), {0x64000000u | semi | raw | colour(rng), vtx(x, y), cuv,
                           wh(1 + (int)pick(rng, 40), 1 + (int)pick(rng, 30))});
    }
}

// Flat rectangles, dots and the fixed sizes, and fills that wrap VRAM.
void flat_and_fills(Rng& rng, std::vector<uint32_t>& w)
{
    for (int i = 0; i < 60; ++i) {
        if (i % 5 == 0)
            random_env(rng, w, false);
        const uint32_t semi = pick(rng, 3) == 0 ? 1u << 25 : 0;
        const uint32_t xy = vtx((int)pick(rng, 400) - 20, (int)pick(rng, 300) - 10);
        switch (pick(rng, 4)) {
        case 0:
            w.insert(w.end(), {0x60000000u | semi | rgb24(rng), xy, wh(1 + (int)pick(rng, 70), 1 + (int)pick(rng, 40))});
            break;
        case 1:
            w.insert(w.end(), {(pick(rng, 2) ? 0x68000000u : 0x70000000u) | semi | rgb24(rng), xy});
            break;
        case 2:
            w.insert(w.end(), {0x02000000u | rgb24(rng), vtx((int)pick(rng, 1024), (int)pick(rng, 512)),
                               wh((int)pick(rng, 1100), (int)pick(rng, 600))});
            break;
        default:
            w.insert(w.end(), {0x78000000u | semi | rgb24(rng), xy});
            break;
        }
    }
}

// Lines of every octant (and the axes), short and long, flat and shaded,
// with and without dithering, blending and mask bits, and polylines.
void lines(Rng& rng, std::vector<uint32_t>& w)
{
    for (int i = 0; i < 120; ++i) {
        if (i % 8 == 0)
            random_env(rng, w, false);
        const uint32_t semi = pick(rng, 3) == 0 ? 1u << 25 : 0;
        const int x0 = (int)pick(rng, 500) - 50, y0 = (int)pick(rng, 400) - 50;
        const int len = pick(rng, 3) == 0 ? 1 + (int)pick(rng, 6) : (int)pick(rng, 600);
        const int oct = i % 8, a = len, b = (int)pick(rng, (uint32_t)len + 1);
        const int dx = (oct & 1 ? a : b) * (oct & 2 ? -1 : 1), dy = (oct & 1 ? b : a) * (oct & 4 ? -1 : 1);
        const uint32_t p0 = vtx(x0, y0), p1 = vtx(x0 + dx, y0 + dy);
        switch (pick(rng, 4)) {
        case 0:
            w.insert(w.end(), {0x40000000u | semi | rgb24(rng), p0, p1});
            break;
        case 1:
        case 2:
            w.insert(w.end(), {0x50000000u | semi | rgb24(rng), p0, rgb24(rng), p1});
            break;
        default:
            w.insert(w.end(), {0x58000000u | semi | rgb24(rng), p0, rgb24(rng), p1, rgb24(rng),
                               vtx(x0 + dy, y0 - dx), 0x55555555u});
            break;
        }
    }
}

// Sprites and rectangles after changes of exactly one set-up input each
// (a modulation channel, neutral or not, the raw bit, blending and its
// mode, each mask bit, depth, page, palette, a texture-window field, each
// flip, the drawing area, a write over the palette in use): set-up kept
// from the sprite before shows as soon as it is stale. Each sprite has a
// cell of its own, left of the pages.
void one_change_sprites(Rng& rng, std::vector<uint32_t>& w)
{
    uint32_t page = 8 | 1u << 7, col = 0x808080, semi = 0, raw = 0, clut = 480u << 6, window = 0, mask = 0;
    const uint32_t kGray[4] = {0, 2, 3, 1};
    w.insert(w.end(), {0xE2000000u, 0xE6000000u});
    for (int i = 0; i < 96; ++i) {
        switch (i % 16) {
        case 0:
        case 1:
        case 2: col ^= (1 + pick(rng, 255)) << (8 * (i % 16)); break;  // one channel
        case 3: col = (i / 16) % 2 ? rgb24(rng) : 0x808080u; break;  // the raw bit then meets both
        case 4: raw ^= 1u << 24; break;
        case 5: semi ^= 1u << 25; break;
        case 6: page = (page & ~(3u << 5)) | ((page >> 5 & 3) + 1 + pick(rng, 3)) % 4 << 5; break;
        case 7:
            mask = kGray[(i / 16) & 3];  // one bit at a time
            w.push_back(0xE6000000u | mask);
            break;
        case 8: page = (page & ~(3u << 7)) | (((page >> 7) & 3) + 1 + pick(rng, 2)) % 3 << 7; break;
        case 9: page = (page & ~31u) | (8 + pick(rng, 8)) | pick(rng, 2) << 4; break;
        case 10: clut = pick(rng, 64) | (400 + pick(rng, 100)) << 6; break;
        case 11: page ^= 1u << (12 + (i / 16) % 2); break;  // one flip
        case 12: {
            // One texture-window field: a mask (never 0 while set) or an
            // offset within it, and now and then no window at all.
            const uint32_t f = 5 * ((i / 16) & 3), old = (window >> f) & 31;
            uint32_t now = old ^ (1 + pick(rng, 30));
            window = (i / 16) % 3 == 2 ? 0u : (window & ~(31u << f)) | (now ? now : 31u) << f;
            w.push_back(0xE2000000u | window);
            break;
        }
        case 13:
            // The palette in use rewritten in VRAM (the GPU's palette cache
            // keeps the old colours until another palette is named).
            w.insert(w.end(), {0x02000000u | rgb24(rng), (clut >> 6) << 16 | (clut & 63) << 4, 1u << 16 | 16u});
            break;
        case 14: {
            const bool small = pick(rng, 2) != 0;
            w.insert(w.end(), {0xE3000000u | (small ? 40u | 30u << 10 : 0u),
                               0xE4000000u | (small ? 300u | 200u << 10 : 1023u | 511u << 10)});
            break;
        }
        default: break;  // nothing changes: the kept set-up serves again
        }
        w.push_back(0xE1000000u | page);
        for (int k = 0; k < 3; ++k) {
            const int cell = 3 * i + k, x = cell % 24 * 20, y = cell / 24 * 20;
            const uint32_t op = semi | raw | col, cuv = clut << 16 | pick(rng, 240) << 8 | pick(rng, 240);
            if (k == 0)
                w.insert(w.end(), {0x7C000000u | op, vtx(x, y), cuv});
            else if (k == 1)
                w.insert(w.end(), {0x74000000u | op, vtx(x + 4, y + 4), cuv});
            else
                w.insert(w.end(), {0x64000000u | op, vtx(x, y), cuv, wh(8 + (int)pick(rng, 11), 5 + (int)pick(rng, 12))});
        }
    }
}

void check_stream(const char* what, const Stream& make)
{
    Rng rng(0x5EC7u + (uint32_t)std::hash<std::string>{}(what));
    for (int round = 0; round < 10; ++round) {
        // The last two rounds at scale 3, whose texels widen by another path.
        const int scale = round >= 8 ? 3 : round % 4 == 3 ? 4 : round % 4 == 2 ? 2 : 1;
        const std::vector<uint16_t> start = SwRaster::random_vram(rng);
        std::vector<uint32_t> words;
        make(rng, words);
        std::vector<uint16_t> vram[3];
        std::vector<uint32_t> hires[3], wide[3];
        std::vector<uint64_t> dirty[3];
        // Odd rounds also draw into a wide surface beside VRAM.
        const bool with_wide = round % 2 == 1;
        for (int general = 0; general < 3; ++general) {
            SwRaster::reset_renderer_modes();
            gpu_init();
            SwRaster::gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
            sw_renderer_set_scale(scale);
            if (with_wide) {
                sw_wide_configure(428, 54);
                sw_wide_set_target(0);
            }
            gr_vram_transfer_in(0, 0, 1024, 512, start.data());
            // The rows each path marks as changed must agree too.
            gpu_vram_dirty_set_tracking(1);
            gpu_vram_dirty_clear();
            sw::g.general_spans = general == 1;
            sw::g.simd_wide = general != 2;
            for (uint32_t w : words)
                gpu_write_gp0(w);
            sw::g.general_spans = 0;
            sw::g.simd_wide = 1;
            const uint64_t* rows = gpu_vram_dirty_mask();
            dirty[general].assign(rows, rows + 8);
            gpu_vram_dirty_set_tracking(0);
            vram[general].resize(start.size());
            gr_vram_transfer_out(0, 0, 1024, 512, vram[general].data());
            if (scale > 1) {
                hires[general].resize((size_t)420 * scale * 320 * scale);
                sw_render_display_hires(hires[general].data(), 420 * scale * 4, 0, 0, 420, 320);
            }
            if (with_wide) {
                wide[general].resize((size_t)428 * 512 * scale * scale);
                int ow = 0, oh = 0;
                ASSERT_GT(sw_wide_dump_full(wide[general].data(), (int)wide[general].size(), &ow, &oh, 0), 0);
            }
            SwRaster::reset_renderer_modes();
        }
        ASSERT_EQ(wide[0], wide[1]) << what << ", wide surface, round " << round;
        ASSERT_EQ(wide[2], wide[1]) << what << ", wide surface, four-pixel spans, round " << round;
        ASSERT_EQ(vram[0], vram[1]) << what << ", round " << round << ", scale " << scale;
        ASSERT_EQ(dirty[0], dirty[1]) << what << ", rows marked, round " << round;
        ASSERT_EQ(dirty[2], dirty[1]) << what << ", rows marked, four-pixel spans, round " << round;
        ASSERT_EQ(hires[0], hires[1]) << what << ", round " << round << ", scale " << scale;
        ASSERT_EQ(vram[2], vram[1]) << what << ", four-pixel spans, round " << round;
        ASSERT_EQ(hires[2], hires[1]) << what << ", four-pixel spans, round " << round;
        EXPECT_NE(vram[0], start) << what;
    }
}

TEST_F(RectLinePaths, SpecialisedPathsMatchTheGeneralOne)
{
    const struct {
        const char* what;
        Stream make;
    } streams[] = {
        {"textured rectangles", rects},
        {"rectangles over their own page or palette", self_reads},
        {"stretched sprites", stretched},
        {"flat rectangles and fills", flat_and_fills},
        {"lines", lines},
    };
    for (const auto& s : streams)
        check_stream(s.what, s.make);
}

TEST_F(RectLinePaths, SpriteSetUpKeptAcrossSpritesFollowsEveryChange)
{
    check_stream("sprites after one change each", one_change_sprites);
}

}  // namespace

namespace {

// One primitive over black VRAM: the rows marked as changed are exactly
// the rows with a changed pixel, on every path.
TEST_F(RectLinePaths, MarkedRowsAreTheRowsDrawn)
{
    const struct {
        const char* what;
        std::vector<uint32_t> words;
    } cases[] = {
        {"flat line down", {0x40FFFFFFu, vtx(10, 10), vtx(30, 90)}},
        {"flat line up", {0x40FFFFFFu, vtx(300, 200), vtx(10, 150)}},
        {"horizontal line", {0x40FFFFFFu, vtx(5, 77), vtx(600, 77)}},
        {"line leaving the area", {0xE4000000u | 200u | 100u << 10, 0x40FFFFFFu, vtx(50, 20), vtx(250, 180)}},
        {"shaded line", {0x50FFFFFFu, vtx(40, 300), 0x80FF80u, vtx(41, 200)}},
        {"textured rectangle", {0xE1000000u | 16u | 2u << 7, 0x65000000u, vtx(20, 30), 0u, wh(17, 9)}},
        {"wrapped sprite", {0xE1000000u | 16u | 1u << 7, 0x7D000000u, vtx(100, 200), (256u << 6) << 16 | 250u}},
        // Rows short and past the quotient table (over 64 pixels), cut by
        // the draw area's right edge.
        {"textured triangle",
         {0xE4000000u | 150u | 255u << 10, 0x24808080u, vtx(20, 30), 0u, vtx(200, 40), (0x110u << 16) | 0x40u,
          vtx(60, 110), 0x6020u}},
        {"shaded textured quad",
         {0x3C8080FFu, vtx(200, 60), 0u, 0x8040FFu, vtx(260, 61), (0x110u << 16) | 0x40u, 0x20FFFFu, vtx(199, 100),
          0x4000u, 0xFF80FFu, vtx(262, 103), 0x4040u}},
    };
    std::vector<uint16_t> page((size_t)256 * 256);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = (uint16_t)(i * 40503u) | 1;  // no transparent texel
    for (const auto& c : cases)
        for (int general = 0; general < 3; ++general) {
            SetUp();
            upload(0, 256, 256, 256, page);  // palettes and texels below the drawing
            gpu_vram_dirty_set_tracking(1);
            gpu_vram_dirty_clear();
            sw::g.general_spans = general == 1;
            sw::g.simd_wide = general != 2;
            for (uint32_t w : c.words)
                gpu_write_gp0(w);
            sw::g.general_spans = 0;
            sw::g.simd_wide = 1;
            const uint64_t* rows = gpu_vram_dirty_mask();
            int drawn_rows = 0;
            for (int y = 0; y < 256; ++y) {
                bool changed = false;
                for (int x = 0; x < 1024 && !changed; ++x)
                    changed = px(x, y) != 0;
                drawn_rows += changed;
                EXPECT_EQ((rows[y >> 6] >> (y & 63)) & 1, changed ? 1u : 0u)
                    << c.what << ", row " << y << ", path " << general;
            }
            EXPECT_GT(drawn_rows, 0) << c.what;
            gpu_vram_dirty_set_tracking(0);
        }
}

}  // namespace

namespace {

// Rectangles, fills and lines cover whole s x s blocks of the hi-res
// surface, so over VRAM that does not change under them (texture pages and
// palettes below row 256, drawing above it) the hi-res surface stays VRAM
// enlarged pixel by pixel, on every path. Fills and rectangles wrap the
// edges of VRAM.
TEST_F(RectLinePaths, HiresSurfaceStaysVramEnlarged)
{
    Rng rng(0xB10C5u);
    for (int scale : {2, 3, 4})
        for (int general = 0; general < 2; ++general) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", general path " << general);
            const std::vector<uint16_t> start = random_vram(rng);
            std::vector<uint32_t> words;
            for (int i = 0; i < 160; ++i) {
                if (i % 8 == 0) {
                    // Pages and palettes in the lower half only.
                    const uint32_t page = pick(rng, 16) | 1u << 4 | pick(rng, 4) << 5 | pick(rng, 3) << 7;
                    words.push_back(0xE1000000u | page | pick(rng, 2) << 9 | pick(rng, 2) << 12 | pick(rng, 2) << 13);
                    words.push_back(0xE2000000u | (pick(rng, 4) == 0 ? pick(rng, 1u << 20) : 0u));
                    words.push_back(0xE6000000u | pick(rng, 4));
                    const bool area = pick(rng, 3) == 0;
                    const uint32_t l = area ? pick(rng, 500) : 0, t = area ? pick(rng, 120) : 0;
                    const uint32_t r = area ? l + pick(rng, 500) : 1023, b = area ? t + pick(rng, 130) : 511;
                    words.insert(words.end(), {0xE3000000u | l | t << 10, 0xE4000000u | r | b << 10, 0xE5000000u});
                }
                const uint32_t semi = pick(rng, 3) == 0 ? 1u << 25 : 0, raw = pick(rng, 3) == 0 ? 1u << 24 : 0;
                const int x = (int)pick(rng, 1100) - 40, y = (int)pick(rng, 210) - 10;
                const uint32_t cuv = (pick(rng, 64) | (256 + pick(rng, 256)) << 6) << 16 | pick(rng, 65536);
                switch (pick(rng, 6)) {
                case 0:
                case 1:
                    words.insert(words.end(), {0x64000000u | semi | raw | colour(rng), vtx(x, y), cuv,
                                               wh(1 + (int)pick(rng, 280), 1 + (int)pick(rng, 40))});
                    break;
                case 2:
                    words.insert(words.end(), {(pick(rng, 2) ? 0x7C000000u : 0x74000000u) | semi | raw | colour(rng),
                                               vtx(x, y), cuv});
                    break;
                case 3:
                    words.insert(words.end(), {0x60000000u | semi | rgb24(rng), vtx(x, y),
                                               wh(1 + (int)pick(rng, 90), 1 + (int)pick(rng, 40))});
                    break;
                case 4:
                    words.insert(words.end(), {0x02000000u | rgb24(rng), vtx((int)pick(rng, 1024), (int)pick(rng, 512)),
                                               wh((int)pick(rng, 1100), (int)pick(rng, 600))});
                    break;
                default:
                    words.insert(words.end(), {0x50000000u | semi | rgb24(rng), vtx(x, y), rgb24(rng),
                                               vtx((int)pick(rng, 1024), (int)pick(rng, 250))});
                    break;
                }
            }
            SetUp();
            sw_renderer_set_scale(scale);
            gr_vram_transfer_in(0, 0, 1024, 512, start.data());
            sw::g.general_spans = general;
            for (uint32_t w : words)
                gpu_write_gp0(w);
            sw::g.general_spans = 0;
            std::vector<uint16_t> vram(start.size());
            gr_vram_transfer_out(0, 0, 1024, 512, vram.data());
            EXPECT_NE(vram, start);
            const int hw = 1024 * scale, hh = 512 * scale;
            std::vector<uint32_t> hires((size_t)hw * hh);
            ASSERT_GT(sw_render_display_hires(hires.data(), hw * 4, 0, 0, 1024, 512), 0);
            int bad = 0;
            for (int hy = 0; hy < hh && bad < 5; ++hy)
                for (int hx = 0; hx < hw && bad < 5; ++hx) {
                    const uint32_t want = sw::rgb555_to_argb(vram[(size_t)(hy / scale) * 1024 + hx / scale]);
                    if (hires[(size_t)hy * hw + hx] != want) {
                        ++bad;
                        ADD_FAILURE() << "hi-res pixel " << hx << "," << hy;
                    }
                }
        }
}

}  // namespace
