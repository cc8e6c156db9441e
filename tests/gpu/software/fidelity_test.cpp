// The console's documented drawing rules, with expected pixels worked out
// from them here: the 4 x 4 dither offsets added to 8-bit colours before
// the reduction to 5 bits (polygons that are shaded or modulated, and every
// line; never rectangles or fills), 8-bit interpolation, and the textured
// rectangle flips of GP0(E1h) bits 12 and 13. Then the specialised span
// paths against the general one on random primitive streams.
#include <random>
#include <string>

#include "gpu/gpu_snapshot.h"
#include "gpu/software/gpu_sw_internal.h"
#include "sw_fixture.h"

namespace {

class Fidelity : public SwRaster {};

// The documented offsets, row by row.
const int kOffsets[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

int sat(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
uint16_t grey15(int c5) { return (uint16_t)(c5 | c5 << 5 | c5 << 10); }
uint16_t dithered_grey(int c8, int x, int y) { return grey15(sat(c8 + kOffsets[y & 3][x & 3]) >> 3); }

void dither_on(int on) { SwRaster::gp0({0xE1000000u | (uint32_t)on << 9}); }

// Every line is dithered, and the offset saturates at both ends of the byte.
TEST_F(Fidelity, LinesAreDitheredByTheVramPosition)
{
    for (int c8 : {0x00, 0x10, 0x13, 0x7C, 0xFD}) {
        SetUp();
        dither_on(1);
        const uint32_t c = (uint32_t)c8 * 0x010101u;
        for (int y = 0; y < 4; ++y)
            gp0({0x40000000u | c, vtx(0, y), vtx(7, y)});
        for (int y = 0; y < 4; ++y)
            gp0({0x50000000u | c, vtx(8, y), c, vtx(15, y)});
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x)
                EXPECT_EQ(px(x, y), dithered_grey(c8, x, y)) << std::hex << c8 << std::dec << " at " << x << "," << y;
    }
}

// Gouraud polygons and modulated textured polygons are dithered; flat
// polygons, raw textures, rectangles and fills are not; neither is anything
// without E1 bit 9 or with the player's setting off.
TEST_F(Fidelity, DitherAppliesOnlyWhereTheConsoleDithers)
{
    const int c8 = 0x5A, t5 = 11;
    const uint32_t c = (uint32_t)c8 * 0x010101u;
    for (int mode = 0; mode < 3; ++mode) {
        SetUp();
        upload(512, 0, 16, 16, std::vector<uint16_t>(256, grey15(t5)));
        const bool dithers = mode == 0;
        dither_on(mode != 1);
        if (mode == 2)
            sw_set_video_dithering(0);
        const uint32_t tp = (uint32_t)tpage(8, 0, 0, 2) << 16;
        gp0({0x38000000u | c, vtx(0, 0), c, vtx(8, 0), c, vtx(0, 8), c, vtx(8, 8)});           // Gouraud quad
        gp0({0x28000000u | c, vtx(10, 0), vtx(18, 0), vtx(10, 8), vtx(18, 8)});                // flat quad
        gp0({0x24000000u | c, vtx(20, 0), 0u, vtx(36, 0), tp | 16u, vtx(20, 16), 16u << 8});  // modulated
        gp0({0x25000000u | c, vtx(40, 0), 0u, vtx(56, 0), tp | 16u, vtx(40, 16), 16u << 8});  // raw
        gp0({0xE1000000u | 8u | 2u << 7 | (mode != 1 ? 1u << 9 : 0u)});
        gp0({0x64000000u | c, vtx(60, 0), 0u, wh(8, 8)});  // modulated rectangle
        gp0({0x60000000u | c, vtx(70, 0), wh(8, 8)});
        gp0({0x02000000u | c, vtx(80, 0), wh(8, 8)});
        const int mod8 = t5 * c8 >> 4;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const char* what[] = {"dithered", "dither bit off", "setting off"};
                EXPECT_EQ(px(x, y), dithers ? dithered_grey(c8, x, y) : grey15(c8 >> 3)) << what[mode];
                EXPECT_EQ(px(10 + x, y), grey15(c8 >> 3)) << "flat polygon";
                EXPECT_EQ(px(20 + x, y), dithers ? dithered_grey(mod8, 20 + x, y) : grey15(mod8 >> 3))
                    << "modulated polygon, " << what[mode];
                EXPECT_EQ(px(40 + x, y), grey15(t5)) << "raw texture";
                EXPECT_EQ(px(60 + x, y), grey15(mod8 >> 3)) << "rectangle";
                EXPECT_EQ(px(70 + x, y), grey15(c8 >> 3)) << "flat rectangle";
                EXPECT_EQ(px(80 + x, y), grey15(c8 >> 3)) << "fill";
            }
    }
}

// Neutral modulation (0x80) is the texel itself without dithering and the
// dithered texel * 8 with it: the offset acts on the 8-bit value.
TEST_F(Fidelity, NeutralModulationIsDitheredToo)
{
    upload(512, 0, 16, 16, std::vector<uint16_t>(256, grey15(9)));
    dither_on(1);
    const uint32_t tp = (uint32_t)tpage(8, 0, 0, 2) << 16;
    gp0({0x24808080u, vtx(0, 0), 0u, vtx(16, 0), tp | 16u, vtx(0, 16), 16u << 8});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px(x, y), dithered_grey(9 * 8, x, y)) << x << "," << y;
}

// A hi-res pixel takes the offset of the VRAM pixel it belongs to.
TEST_F(Fidelity, HiresDitherFollowsTheVramPixel)
{
    sw_renderer_set_scale(2);
    dither_on(1);
    gp0({0x40000000u | 0x131313u, vtx(0, 1), vtx(7, 1)});
    std::vector<uint32_t> out(16 * 8);
    ASSERT_EQ(sw_render_display_hires(out.data(), 16 * 4, 0, 0, 8, 4), 16 * 8);
    for (int hx = 0; hx < 16; ++hx)
        for (int hy = 2; hy < 4; ++hy) {
            const uint16_t want = dithered_grey(0x13, hx / 2, 1);
            const uint32_t c = (uint32_t)(want & 31);
            EXPECT_EQ(out[(size_t)hy * 16 + hx] & 0xFF, c << 3 | c >> 2) << hx << "," << hy;
        }
}

// A vertical ramp from 0 to 255 over 256 rows: row y holds 255 * y / 256 in
// 8 bits, stepped from one half (so rounded to the nearest), and its pixel
// is that >> 3; 5-bit vertex colours would give 31 * y / 256, which is one
// step lower on many rows (33 is one).
TEST_F(Fidelity, ShadingWorksInEightBitsUntilTheWrite)
{
    gp0({0x30000000u, vtx(0, 0), 0x000000u, vtx(16, 0), 0xFFFFFFu, vtx(0, 256)});
    gp0({0x30000000u, vtx(16, 0), 0x000000u, vtx(32, 0), 0xFFFFFFu, vtx(16, 256)});
    int differs_from_five_bits = 0;
    for (int y = 0; y < 256; y += 3) {
        const int want = ((255 * y + 128) / 256) >> 3;
        EXPECT_EQ(px(0, y), grey15(want)) << "row " << y;
        differs_from_five_bits += want != 31 * y / 256;
    }
    EXPECT_GT(differs_from_five_bits, 0);
    EXPECT_EQ(px(0, 33), grey15(4));
    // A shaded line steps in 8 bits too: 0 to 255 over 256 points.
    gp0({0x50000000u, vtx(100, 300), 0xFFFFFFu, vtx(355, 300)});
    for (int k = 0; k < 256; k += 5)
        EXPECT_EQ(px(100 + k, 300), grey15(k >> 3)) << "point " << k;
}

// Gouraud colour along a row steps as the console steps it: the gradient in
// 12-bit fixed point truncated toward zero, from the left colour and one
// half, so a pixel shows the nearest 8-bit shade (truncation showed the one
// below). Quads of grey ramps, every row of both triangles, shaded alone
// and shaded over a texel of 16 (which modulates to the shade itself), in
// every span path; undithered, in 5 bits.
TEST_F(Fidelity, GouraudRowsStepFromOneHalf)
{
    struct Row {
        int w, c0, c1;
        std::vector<int> want5;
    } rows[] = {
        {2, 7, 8, {0, 1}},                        // 7.5 is 8
        {4, 0, 31, {0, 1, 2, 2}},                 // 0.5, 8.25, 16, 23.75
        {3, 0, 24, {0, 1, 2}},
        {16, 0, 255, {0, 2, 4, 6, 8, 10, 12, 14, 16, 17, 19, 21, 23, 25, 27, 29}},
        {10, 255, 0, {31, 28, 25, 22, 19, 16, 12, 9, 6, 3}},
    };
    for (int path : {0, 1, 2}) {
        for (int textured : {0, 1}) {
            for (const auto& r : rows) {
                SetUp();
                sw::g.general_spans = path == 0;
                sw::g.simd_wide = path != 2;
                const uint32_t a = (uint32_t)r.c0 * 0x010101u, b = (uint32_t)r.c1 * 0x010101u;
                const int x = 10, y = 10, h = 4;
                if (textured) {
                    upload(640, 0, 2, 1, {0x4210, 0x4210});
                    const uint32_t tp = (uint32_t)tpage(10, 0, 0, 2) << 16;
                    gp0({0x3C000000u | a, vtx(x, y), 0u, b, vtx(x + r.w, y), tp | 1u, a, vtx(x, y + h), 0u, b,
                         vtx(x + r.w, y + h), 1u});
                } else {
                    gp0({0x38000000u | a, vtx(x, y), b, vtx(x + r.w, y), a, vtx(x, y + h), b, vtx(x + r.w, y + h)});
                }
                for (int row = 0; row < h; ++row)
                    for (int k = 0; k < r.w; ++k)
                        ASSERT_EQ(px(x + k, y + row), grey15(r.want5[k]))
                            << r.c0 << " to " << r.c1 << " over " << r.w << ", column " << k << " row " << row
                            << " textured " << textured << " path " << path;
            }
        }
    }
    sw::g.general_spans = 0;
    sw::g.simd_wide = 1;
}

// Texel (u, v) of a 15-bit page holds u | v << 8 & 0x7FFF plus 1 so that
// none is transparent.
void numbered_page()
{
    std::vector<uint16_t> page(256 * 256);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u)
            page[(size_t)v * 256 + u] = (uint16_t)(((u | v << 8) & 0x7FFF) | 1);
    SwRaster::upload(512, 0, 256, 256, page);
}
uint16_t texel_at(int u, int v) { return (uint16_t)((((u & 255) | (v & 255) << 8) & 0x7FFF) | 1); }
uint32_t argb(uint16_t p)
{
    const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

// E1 bits 12 and 13 make rectangles step their texture coordinates down
// from the corner's (wrapping below 0); X-flipped, the first pixel already
// shows u + 1 (u, u - 1, ... follow), as the console draws; polygons never
// flip.
TEST_F(Fidelity, TexturedRectanglesFlipByTheDrawMode)
{
    struct Case {
        int fx, fy;
    } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& c : cases) {
        SetUp();
        numbered_page();
        gp0({0xE1000000u | 8u | 2u << 7 | (uint32_t)c.fx << 12 | (uint32_t)c.fy << 13});
        gp0({0x65000000u, vtx(10, 10), 4u | 3u << 8, wh(12, 9)});     // free size from (4, 3)
        gp0({0x7D000000u, vtx(40, 10), 200u | 100u << 8});            // 16 x 16 sprite
        gp0({0x6D000000u, vtx(70, 10), 7u | 8u << 8});                // dot
        for (int row = 0; row < 9; ++row)
            for (int col = 0; col < 12; ++col)
                EXPECT_EQ(px(10 + col, 10 + row), texel_at(c.fx ? 5 - col : 4 + col, c.fy ? 3 - row : 3 + row))
                    << c.fx << c.fy << " rect at " << col << "," << row;
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(px(40 + k, 10 + k), texel_at(c.fx ? 201 - k : 200 + k, c.fy ? 100 - k : 100 + k)) << "sprite";
        EXPECT_EQ(px(70, 10), texel_at(c.fx ? 8 : 7, 8));
        // A textured triangle takes its page from its own attribute: unflipped.
        const uint32_t tp = (uint32_t)tpage(8, 0, 0, 2) << 16;
        gp0({0x25000000u, vtx(100, 10), 0u, vtx(116, 10), tp | 16u, vtx(100, 26), 16u << 8});
        EXPECT_EQ(px(101, 11), texel_at(1, 1)) << "polygons never flip";
    }
}

// X-flipped rows of several widths and start texels: the console's first
// pixel shows u0 + 1, then u0, u0 - 1, ..., wrapping in the page; every
// span path agrees.
TEST_F(Fidelity, XFlippedRectangleRowsStartOneTexelOn)
{
    struct Row {
        int w, u0;
        int first[3];  // texels of pixels 0, 1, 2
    } rows[] = {
        {1, 7, {8, -1, -1}},     {3, 0, {1, 0, 255}},   {8, 255, {0, 255, 254}},
        {16, 100, {101, 100, 99}}, {33, 2, {3, 2, 1}},
    };
    for (int path : {0, 1, 2}) {
        for (const auto& r : rows) {
            SetUp();
            sw::g.general_spans = path == 0;
            sw::g.simd_wide = path != 2;
            numbered_page();
            gp0({0xE1000000u | 8u | 2u << 7 | 1u << 12});
            gp0({0x65000000u, vtx(10, 10), (uint32_t)r.u0 | 3u << 8, wh(r.w, 1)});
            for (int k = 0; k < r.w; ++k) {
                const int want = k < 3 ? r.first[k] : (r.u0 + 1 - k) & 255;
                ASSERT_EQ(px(10 + k, 10), texel_at(want, 3)) << "w " << r.w << " u0 " << r.u0 << " pixel " << k
                                                             << " path " << path;
            }
            EXPECT_EQ(px(10 + r.w, 10), 0) << "w " << r.w;
        }
    }
    sw::g.general_spans = 0;
    sw::g.simd_wide = 1;
}

// At scale 2 each texel of a flipped rectangle still covers a 2 x 2 block.
TEST_F(Fidelity, FlippedRectangleAtScaleTwo)
{
    sw_renderer_set_scale(2);
    numbered_page();
    gp0({0xE1000000u | 8u | 2u << 7 | 1u << 12});
    gp0({0x65000000u, vtx(0, 0), 5u, wh(4, 1)});
    std::vector<uint32_t> out(8 * 2);
    ASSERT_EQ(sw_render_display_hires(out.data(), 8 * 4, 0, 0, 4, 1), 16);
    std::vector<uint32_t> want(8 * 2);
    for (int hx = 0; hx < 8; ++hx)
        want[hx] = want[8 + hx] = argb(texel_at(6 - hx / 2, 0));
    EXPECT_EQ(out, want);
}

// A quad w pixels wide whose u runs from 0 at its left edge to 1 at its
// right: the console steps u by floor(4096 / w) in 1/4096 from half a step,
// so texel 1 starts at column ceil(2048 / floor(4096 / w)), on every row of
// both triangles, modulated or not, shaded or not, in every span path.
TEST_F(Fidelity, QuadTextureCoordinatesStepAsTheConsole)
{
    struct Row {
        int w, first1;  // width, first column showing texel 1
    } rows[] = {{2, 1}, {3, 2}, {4, 2}, {5, 3}, {7, 4}, {10, 6}, {64, 32}, {100, 52}, {255, 128}};
    const uint16_t t0 = 0x1111, t1 = 0x2222;
    for (int path : {0, 1, 2}) {
        for (int kind : {0, 1, 2}) {  // raw, modulated, shaded
            for (const auto& r : rows) {
                SetUp();
                sw::g.general_spans = path == 0;
                sw::g.simd_wide = path != 2;
                upload(640, 0, 2, 1, {t0, t1});
                const uint32_t tp = (uint32_t)tpage(10, 0, 0, 2) << 16;
                const int x = 10, y = 10, h = 4;
                if (kind == 2)
                    gp0({0x3C808080u, vtx(x, y), 0u, 0x808080u, vtx(x + r.w, y), tp | 1u, 0x808080u, vtx(x, y + h), 0u,
                         0x808080u, vtx(x + r.w, y + h), 1u});
                else
                    gp0({(kind ? 0x2C808080u : 0x2D000000u), vtx(x, y), 0u, vtx(x + r.w, y), tp | 1u, vtx(x, y + h), 0u,
                         vtx(x + r.w, y + h), 1u});
                for (int row = 0; row < h; ++row)
                    for (int k = 0; k < r.w; ++k)
                        ASSERT_EQ(px(x + k, y + row), k < r.first1 ? t0 : t1)
                            << "w " << r.w << " column " << k << " row " << row << " kind " << kind << " path " << path;
                EXPECT_EQ(px(x + r.w, y), 0) << "w " << r.w;
            }
        }
    }
    sw::g.general_spans = 0;
    sw::g.simd_wide = 1;
}

// Upscaled, the stepped plane samples each pixel where its native pixel
// would: a quad mapped one texel to a pixel still covers every texel with
// a whole s x s block.
TEST_F(Fidelity, SteppedTextureOnUpscaledTargetsKeepsWholeTexels)
{
    for (int scale : {2, 3, 4}) {
        SetUp();
        sw_renderer_set_scale(scale);
        numbered_page();
        const uint32_t tp = (uint32_t)tpage(8, 0, 0, 2) << 16;
        gp0({0x2D000000u, vtx(0, 0), 3u | 5u << 8, vtx(16, 0), tp | 19u | 5u << 8, vtx(0, 8), 3u | 13u << 8,
             vtx(16, 8), 19u | 13u << 8});
        const int w = 16 * scale, h = 8 * scale;
        std::vector<uint32_t> out((size_t)w * h);
        ASSERT_EQ(sw_render_display_hires(out.data(), w * 4, 0, 0, 16, 8), w * h);
        for (int hy = 0; hy < h; ++hy)
            for (int hx = 0; hx < w; ++hx)
                ASSERT_EQ(out[(size_t)hy * w + hx], argb(texel_at(3 + hx / scale, 5 + hy / scale)))
                    << "scale " << scale << " at " << hx << "," << hy;
    }
}

// The flips live in the drawing environment: a GPU snapshot carries them.
TEST_F(Fidelity, FlipsSurviveTheGpuSnapshot)
{
    gp0({0xE1000000u | 8u | 2u << 7 | 1u << 13});
    std::vector<uint8_t> snap(gpu_snapshot_bytes());
    ASSERT_EQ(gpu_snapshot_write(snap.data()), 1);
    EXPECT_EQ(snap.size(), 360u);
    gpu_init();
    draw_area(0, 0, 1023, 511);
    ASSERT_EQ(gpu_snapshot_read(snap.data(), snap.size()), 1);
    GpuDrawingEnvironment env{};
    gpu_get_drawing_environment(&env);
    EXPECT_EQ(env.rect_flip_x, 0u);
    EXPECT_EQ(env.rect_flip_y, 1u);
    numbered_page();
    gp0({0x65000000u, vtx(0, 0), 2u | 2u << 8, wh(1, 3)});
    EXPECT_EQ(px(0, 2), texel_at(2, 0));
}

// Draws `words` from the same random VRAM at `scale` through the general
// per-pixel path, the eight-pixel spans and the four-pixel ones; all three
// must leave the same VRAM and hi-res surface (read over the window of
// VRAM columns hx to hx + hw and rows 0 to hh).
template <class Draw>
void expect_draws_agree(const std::vector<uint16_t>& start, Draw&& draw, int scale, const char* what, int hx = 0,
                        int hw = 256, int hh = 256)
{
    std::vector<uint16_t> vram[3];
    std::vector<uint32_t> hires[3];
    for (int path = 0; path < 3; ++path) {
        gpu_init();
        sw_renderer_set_scale(scale);
        gr_vram_transfer_in(0, 0, 1024, 512, start.data());
        sw::g.general_spans = path == 0;
        sw::g.simd_wide = path != 2;
        draw();
        sw::g.general_spans = 0;
        sw::g.simd_wide = 1;
        vram[path].resize(start.size());
        gr_vram_transfer_out(0, 0, 1024, 512, vram[path].data());
        if (scale > 1) {
            hires[path].resize((size_t)hw * scale * hh * scale);
            sw_render_display_hires(hires[path].data(), hw * scale * 4, hx, 0, hw, hh);
        }
    }
    ASSERT_NE(vram[0], start) << what;
    ASSERT_EQ(vram[1], vram[0]) << "eight-pixel spans, " << what;
    ASSERT_EQ(hires[1], hires[0]) << "eight-pixel spans, " << what;
    ASSERT_EQ(vram[2], vram[0]) << "four-pixel spans, " << what;
    ASSERT_EQ(hires[2], hires[0]) << "four-pixel spans, " << what;
}

void expect_span_paths_agree(const std::vector<uint16_t>& start, const std::vector<uint32_t>& words, int scale,
                             const char* what, int hx = 0, int hw = 256, int hh = 256)
{
    expect_draws_agree(
        start,
        [&] {
            for (uint32_t w : words)
                gpu_write_gp0(w);
        },
        scale, what, hx, hw, hh);
}

// Triangles far larger than the target, up to the coordinate limit, whose
// few visible rows lie thousands of rows below their top vertex or beside
// a middle vertex far off the target: the edge walk's first rows and steps
// there, with the long and the short edge on either side, textured and
// Gouraud, at scale 1 and 2.
TEST_F(Fidelity, HugeTrianglesClippedToTheTargetMatchTheGeneralPath)
{
    std::mt19937 rng(20261221);
    auto r = [&](uint32_t n) { return (int)(rng() % n); };
    const std::vector<uint16_t> start = random_vram(rng);
    struct Case {
        const char* what;
        int far;  // how far vertices may lie off the target
    } cases[] = {{"hundreds", 900}, {"thousands", 9000}, {"at the limit", 65536}};
    for (const Case& c : cases)
        for (int scale : {1, 2}) {
            struct Tri {
                int x[3], y[3], u[3], v[3];
                uint32_t col[3];
                int kind;
            };
            std::vector<Tri> tris(24);
            for (auto& t : tris) {
                // One vertex near the target, the others anywhere out to c.far.
                for (int k = 0; k < 3; ++k) {
                    const bool near = k == (int)(rng() % 3);
                    t.x[k] = near ? r(300) : r(2 * c.far + 1) - c.far;
                    t.y[k] = near ? r(260) : r(2 * c.far + 1) - c.far;
                    t.u[k] = r(256), t.v[k] = r(256), t.col[k] = (uint32_t)rng() & 0xFFFFFF;
                }
                t.kind = r(3);
            }
            const std::string what = std::string(c.what) + ", scale " + std::to_string(scale);
            expect_draws_agree(
                start,
                [&] {
                    sw_set_draw_area(0, 0, 319, 259);
                    for (const Tri& t : tris) {
                        if (t.kind == 0)
                            sw_draw_gouraud_triangle(t.x[0], t.y[0], t.col[0], t.x[1], t.y[1], t.col[1], t.x[2], t.y[2],
                                                     t.col[2]);
                        else if (t.kind == 1)
                            sw_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                                      t.x[2], t.y[2], t.u[2], t.v[2], 32, 500, 5 | 1 << 7);
                        else
                            sw_draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.col[0], t.x[1], t.y[1],
                                                             t.u[1], t.v[1], t.col[1], t.x[2], t.y[2], t.u[2], t.v[2],
                                                             t.col[2], 32, 500, 6 | 2 << 7, 0);
                    }
                },
                scale, what.c_str(), 0, 320, 260);
        }
}

// Shapes where the span set-up has its edges: tiny and one-pixel-thin
// triangles, rows either side of 64 pixels, tall triangles whose middle
// vertex falls anywhere in a block of eight rows, quads, a draw area that
// clips the first rows and columns, and primitives over their own texture
// page or palette; each in every blend mode, with and without mask bits and
// dither, at scale 1 and 4.
TEST_F(Fidelity, SpanSetUpEdgesMatchTheGeneralPath)
{
    std::mt19937 rng(20261220);
    auto r = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    const std::vector<uint16_t> start = random_vram(rng);
    enum Shape { kTiny, kThin, kNear64, kTall, kQuad, kCount };
    const char* names[] = {"tiny", "thin", "rows near 64", "tall", "quads"};
    for (int scale : {1, 4})
        for (int shape = 0; shape < kCount; ++shape)
            for (int blend = 0; blend < 5; ++blend) {  // 4: opaque
                std::vector<uint32_t> w;
                for (int i = 0; i < 30; ++i) {
                    const bool own = i % 3 == 0;  // over its own page (0 or 1) or palette
                    const uint32_t page = (own ? r(2) : 2 + r(14)) | (uint32_t)(blend & 3) << 5 | r(3) << 7;
                    const int x = 20 + (int)r(120), y = 10 + (int)r(120);
                    // The palette under the primitive every third time.
                    const uint32_t clut = own ? ((uint32_t)x >> 4 | (uint32_t)y << 6) << 16 : (r(64) | r(512) << 6) << 16;
                    w.push_back(0xE1000000u | page | r(2) << 9);
                    w.push_back(0xE6000000u | r(4));
                    // A draw area whose corner lies inside the primitive half the time.
                    const uint32_t cx = r(2) ? (uint32_t)x + r(8) : 0, cy = r(2) ? (uint32_t)y + r(12) : 0;
                    w.push_back(0xE3000000u | cx | cy << 10);
                    w.push_back(0xE4000000u | 1023u | 511u << 10);
                    int dx[4], dy[4];
                    switch (shape) {
                    case kTiny:
                        for (int k = 0; k < 4; ++k)
                            dx[k] = (int)r(4), dy[k] = (int)r(4);
                        break;
                    case kThin: {
                        const int h = 10 + (int)r(90), lean = (int)r(40) - 20;
                        dx[0] = 0, dy[0] = 0, dx[1] = 1 + (int)r(2), dy[1] = (int)r(3);
                        dx[2] = lean, dy[2] = h, dx[3] = lean + 1, dy[3] = h + (int)r(2);
                        break;
                    }
                    case kNear64: {
                        const int wd = 60 + (int)r(10), h = 2 + (int)r(20);
                        dx[0] = 0, dy[0] = 0, dx[1] = wd, dy[1] = (int)r(3);
                        dx[2] = (int)r(5), dy[2] = h, dx[3] = wd + (int)r(5), dy[3] = h;
                        break;
                    }
                    case kTall: {
                        const int h = 9 + (int)r(60);
                        dx[0] = (int)r(30), dy[0] = 0, dx[1] = (int)r(40), dy[1] = (int)r((uint32_t)h + 1);
                        dx[2] = (int)r(30), dy[2] = h, dx[3] = 30 + (int)r(10), dy[3] = h - (int)r(8);
                        break;
                    }
                    default:
                        for (int k = 0; k < 4; ++k)
                            dx[k] = (k & 1) * (8 + (int)r(20)) + (int)r(3), dy[k] = (k >> 1) * (8 + (int)r(20)) + (int)r(3);
                        break;
                    }
                    auto v = [&](int k) { return vtx(x + dx[k], y + dy[k]); };
                    const uint32_t semi = blend < 4 ? 1u << 25 : 0, raw = r(4) == 0 ? 1u << 24 : 0;
                    const uint32_t col = r(3) == 0 ? 0x808080u : (uint32_t)rng() & 0xFFFFFF;
                    auto c = [&]() { return (uint32_t)rng() & 0xFFFFFF; };
                    const uint32_t tp = page << 16;
                    const bool quad = shape == kQuad || r(3) == 0;
                    switch (r(4)) {
                    case 0:  // Gouraud
                        if (quad)
                            w.insert(w.end(), {0x38000000u | semi | c(), v(0), c(), v(1), c(), v(2), c(), v(3)});
                        else
                            w.insert(w.end(), {0x30000000u | semi | c(), v(0), c(), v(1), c(), v(2)});
                        break;
                    case 1:  // textured, one modulation
                        if (quad)
                            w.insert(w.end(), {0x2C000000u | semi | raw | col, v(0), clut | r(65536), v(1),
                                               tp | r(65536), v(2), r(65536), v(3), r(65536)});
                        else
                            w.insert(w.end(), {0x24000000u | semi | raw | col, v(0), clut | r(65536), v(1),
                                               tp | r(65536), v(2), r(65536)});
                        break;
                    case 2:  // shaded textured
                        if (quad)
                            w.insert(w.end(), {0x3C000000u | semi | raw | c(), v(0), clut | r(65536), c(), v(1),
                                               tp | r(65536), c(), v(2), r(65536), c(), v(3), r(65536)});
                        else
                            w.insert(w.end(), {0x34000000u | semi | raw | c(), v(0), clut | r(65536), c(), v(1),
                                               tp | r(65536), c(), v(2), r(65536)});
                        break;
                    default:  // flat
                        w.insert(w.end(), {0x20000000u | semi | c(), v(0), v(1), v(2)});
                        break;
                    }
                }
                const std::string what = std::string(names[shape]) + ", blend " + std::to_string(blend) +
                                         ", scale " + std::to_string(scale);
                expect_span_paths_agree(start, w, scale, what.c_str());
            }
}

// Rows that end at the target's right edge, where a span's last group of
// pixels has no room for a whole register past it (on the last rows the
// next thing in memory is the end of VRAM): spans of 1 to 40 pixels there,
// in every depth, blend mode and write mode, at scale 1 and on the hi-res
// surface at scale 2. The whole right strip of VRAM and of the surface must
// be the same on every path.
TEST_F(Fidelity, SpansAtTheTargetEdgeMatchTheGeneralPath)
{
    std::mt19937 rng(20261221);
    auto r = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    const std::vector<uint16_t> start = random_vram(rng);
    for (int scale : {1, 2}) {
        std::vector<uint32_t> w;
        // Screen x = vertex x + 40, so rows run past column 1023.
        w.insert(w.end(), {0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u | 40u});
        for (int i = 0; i < 160; ++i) {
            const int blend = (int)r(5);  // 4: opaque
            const uint32_t page = r(16) | (uint32_t)(blend & 3) << 5 | r(3) << 7;
            w.push_back(0xE1000000u | page | r(2) << 9);
            w.push_back(0xE6000000u | r(4));
            // Rows from 1 to 40 pixels up to the edge; the bottom rows of VRAM a third of the time.
            const int x = 944 + (int)r(40), y = r(3) == 0 ? 480 + (int)r(32) : (int)r(480);
            const int h = 1 + (int)r(24);
            auto v = [&](int vx, int dy) { return vtx(vx, y + dy); };
            const uint32_t v0 = v(x, 0), v1 = v(1023, (int)r(3)), v2 = v(x + (int)r(4), h), v3 = v(1023, h + (int)r(2));
            const uint32_t semi = blend < 4 ? 1u << 25 : 0, raw = r(4) == 0 ? 1u << 24 : 0;
            const uint32_t col = r(3) == 0 ? 0x808080u : (uint32_t)rng() & 0xFFFFFF;
            const uint32_t clut = (r(64) | r(512) << 6) << 16, tp = page << 16;
            auto c = [&]() { return (uint32_t)rng() & 0xFFFFFF; };
            switch (r(4)) {
            case 0:
                w.insert(w.end(), {0x38000000u | semi | c(), v0, c(), v1, c(), v2, c(), v3});
                break;
            case 1:
                w.insert(w.end(), {0x2C000000u | semi | raw | col, v0, clut | r(65536), v1, tp | r(65536), v2,
                                   r(65536), v3, r(65536)});
                break;
            case 2:
                w.insert(w.end(), {0x3C000000u | semi | raw | c(), v0, clut | r(65536), c(), v1, tp | r(65536), c(),
                                   v2, r(65536), c(), v3, r(65536)});
                break;
            default:
                w.insert(w.end(), {0x24000000u | semi | raw | col, v0, clut | r(65536), v1, tp | r(65536), v2,
                                   r(65536)});
                break;
            }
        }
        // The right strip of VRAM and of the surface, every row.
        expect_span_paths_agree(start, w, scale, scale == 1 ? "scale 1" : "scale 2", 960, 64, 512);
    }
}

// Primitives that each differ from the one before in one input of the
// per-primitive set-up only (modulation, neutral or not, the raw bit,
// blending and its mode, mask bits, dither, colour depth, page, palette,
// texture window): set-up kept from the previous primitive of its kind
// shows as soon as it is stale. Quads (whose halves share the state) and
// triangles, at scale 1 and 2.
TEST_F(Fidelity, SetUpKeptAcrossPrimitivesFollowsEveryChange)
{
    std::mt19937 rng(20261221);
    auto r = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    const std::vector<uint16_t> start = random_vram(rng);
    for (int scale : {1, 2}) {
        std::vector<uint32_t> w = {0xE3000000u, 0xE4000000u | 1023u | 511u << 10};
        uint32_t page = 8 | 1u << 7, col = 0x808080, semi = 0, raw = 0, dither = 0, clut = 480u << 6, window = 0;
        const uint32_t kGray[4] = {0, 2, 3, 1};
        for (int i = 0; i < 130; ++i) {
            switch (i % 13) {
            case 0:
            case 1:
            case 2: col ^= (1 + r(255)) << (8 * (i % 13)); break;  // one channel
            case 3: col = col == 0x808080u ? (uint32_t)rng() & 0xFFFFFF : 0x808080u; break;
            case 4: raw ^= 1u << 24; break;
            case 5: semi ^= 1u << 25; break;
            case 6: page = (page & ~(3u << 5)) | ((page >> 5) + 1 + r(3)) % 4 << 5; break;
            case 7: w.push_back(0xE6000000u | kGray[(i / 13) & 3]); break;  // one bit at a time
            case 8: dither ^= 1u << 9; break;
            case 9: page = (page & ~(3u << 7)) | (((page >> 7) & 3) + 1 + r(2)) % 3 << 7; break;
            case 10: page = (page & ~31u) | (8 + r(8)) | r(2) << 4; break;
            case 11: clut = r(64) | (400 + r(100)) << 6; break;
            default: {  // one field of the window
                // The masks (never 0), then offsets in bits their mask keeps.
                const uint32_t f = 5 * ((i / 13) & 3), old = (window >> f) & 31;
                uint32_t now;
                if (f < 10) {
                    now = old ^ (1 + r(30));
                    now = now ? now : 31;
                } else {
                    const uint32_t mask = (window >> (f - 10)) & 31, flip = mask & (1 + r(31));
                    now = old ^ (flip ? flip : mask);
                }
                window = (window & ~(31u << f)) | now << f;
                w.push_back(0xE2000000u | window);
                break;
            }
            }
            w.push_back(0xE1000000u | page | dither);
            // Each kind of primitive after every change, each in a cell of
            // its own (left of the pages) so that no later one covers it.
            const uint32_t op = semi | raw, tp = page << 16, c = clut << 16;
            for (int k = 0; k < 3; ++k) {
                const int cell = 3 * i + k, x = cell % 16 * 32, y = cell / 16 * 20, s = 14 + (int)r(4);
                if (k == 0)
                    w.insert(w.end(), {0x2C000000u | op | col, vtx(x, y), c | 0x0000u, vtx(x + s, y + 1),
                                       tp | 0x0030u, vtx(x + 1, y + s), 0x3000u, vtx(x + s + 2, y + s + 1), 0x3030u});
                else if (k == 1)
                    w.insert(w.end(), {0x3C000000u | op | col, vtx(x, y), c | 0x0404u, (uint32_t)rng() & 0xFFFFFF,
                                       vtx(x + s, y + 1), tp | 0x0434u, (uint32_t)rng() & 0xFFFFFF, vtx(x + 2, y + s),
                                       0x3404u, (uint32_t)rng() & 0xFFFFFF, vtx(x + s, y + s), 0x3434u});
                else
                    w.insert(w.end(), {0x24000000u | op | col, vtx(x, y), c | 0x0808u, vtx(x + s, y + 1),
                                       tp | 0x0828u, vtx(x + 1, y + s), 0x2808u});
            }
        }
        expect_span_paths_agree(start, w, scale, scale == 1 ? "scale 1" : "scale 2");
    }
}

// Gouraud primitives whose colours differ little across them (long runs
// of one stored colour along a row, the undithered opaque rows shaded run
// by run) and more, in every mode that decides how a row is shaded: dither,
// blending, the mask bits, clipping at the drawing area, at scale 1 and 2.
TEST_F(Fidelity, SlowGradientsMatchTheGeneralPath)
{
    std::mt19937 rng(20261230);
    auto r = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    const uint32_t spreads[] = {0, 1, 3, 8, 20, 48, 120, 255};
    for (int round = 0; round < 16; ++round) {
        const int scale = round % 4 == 3 ? 2 : 1;
        const std::vector<uint16_t> start = random_vram(rng);
        std::vector<uint32_t> w;
        for (int i = 0; i < 40; ++i) {
            const uint32_t spread = spreads[r(8)];
            const uint32_t base[3] = {r(256), r(256), r(256)};
            auto colour = [&]() {
                uint32_t c = 0;
                for (int k = 0; k < 3; ++k) {
                    const int v = (int)base[k] + (int)r(2 * spread + 1) - (int)spread;
                    c |= (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v) << (8 * k);
                }
                return c;
            };
            const int mode = (int)r(8);
            w.push_back(0xE1000000u | (uint32_t)(mode & 1) << 9 | r(4) << 5);  // dither, blend mode
            w.push_back(0xE6000000u | (mode & 4 ? r(4) : 0u));                // mask bits
            if (r(4) == 0) {
                w.push_back(0xE3000000u | r(60) | r(60) << 10);
                w.push_back(0xE4000000u | (200 + r(120)) | (180 + r(80)) << 10);
            } else {
                w.push_back(0xE3000000u);
                w.push_back(0xE4000000u | 1023u | 511u << 10);
            }
            const uint32_t semi = mode & 2 ? 1u << 25 : 0;
            auto at = [&]() { return vtx((int)r(400) - 40, (int)r(320) - 30); };
            if (r(2)) {
                w.insert(w.end(), {0x30000000u | semi | colour(), at(), colour(), at(), colour(), at()});
            } else {
                // Wide quads: rows of up to the width of VRAM.
                const int x = (int)r(60), y = (int)r(60), qw = 60 + (int)r(960), qh = 8 + (int)r(150);
                w.insert(w.end(), {0x38000000u | semi | colour(), vtx(x, y), colour(), vtx(x + qw, y + (int)r(9)),
                                   colour(), vtx(x + (int)r(9), y + qh), colour(), vtx(x + qw, y + qh)});
            }
        }
        // A step or two of 5 bits across rows of 240 pixels and more, the
        // step's column drifting from row to row: runs ending anywhere,
        // with and without the mask bit set.
        for (int i = 0; i < 12; ++i) {
            const uint32_t l = r(240), steps = 1 + r(2), drift = r(17);
            const uint32_t lb = std::min(l + drift, 255u), rt = std::min(l + 8 * steps, 255u);
            auto grey = [](uint32_t c) { return c | c << 8 | c << 16; };
            const uint32_t left = grey(l), right = grey(rt), left_b = grey(lb);
            const int x = (int)r(40), y = (int)r(200), qw = 240 + (int)r(760);
            w.insert(w.end(), {0xE1000000u, 0xE6000000u | r(2), 0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
            w.insert(w.end(), {0x38000000u | left, vtx(x, y), right, vtx(x + qw, y), left_b, vtx(x, y + 120), right,
                               vtx(x + qw, y + 120)});
        }
        expect_span_paths_agree(start, w, scale, scale == 1 ? "scale 1" : "scale 2", 0, 400, 320);
    }
}

// Random primitive streams through the specialised span paths (the
// eight-pixel ones where the CPU has them, and the four-pixel ones) and
// through the general one must leave identical VRAM (and hi-res surfaces).
TEST_F(Fidelity, SpecialisedSpansMatchTheGeneralPath)
{
    std::mt19937 rng(20261219);
    auto r = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    for (int round = 0; round < 24; ++round) {
        // Every third round at scale 2, 3 or 4 (the hi-res surface).
        const int scale = round % 3 == 2 ? 2 + (round / 3) % 3 : 1;
        const std::vector<uint16_t> start = random_vram(rng);
        std::vector<uint32_t> words;
        auto put = [&](std::initializer_list<uint32_t> w) { words.insert(words.end(), w); };
        auto xy = [&]() { return vtx((int)r(300), (int)r(260)); };
        for (int i = 0; i < 60; ++i) {
            const uint32_t col = (uint32_t)rng() & 0xFFFFFF, semi = r(4) == 0 ? 1u << 25 : 0, raw = r(3) == 0 ? 1u << 24 : 0;
            const uint32_t page = r(16) | r(2) << 4 | r(4) << 5 | r(3) << 7;
            const uint32_t clut = (r(64) | r(512) << 6) << 16;
            const uint32_t uv = r(65536);
            switch (r(12)) {
            case 0:
                put({0xE1000000u | page | r(2) << 9 | r(2) << 12 | r(2) << 13});
                break;
            case 1:
                put({0xE2000000u | (r(3) == 0 ? r(1u << 20) : 0u)});
                put({0xE6000000u | r(4)});
                break;
            case 2:
                put({0x20000000u | semi | col, xy(), xy(), xy()});
                break;
            case 3:
                put({0x30000000u | semi | col, xy(), (uint32_t)rng() & 0xFFFFFF, xy(), (uint32_t)rng() & 0xFFFFFF, xy()});
                break;
            case 4:
            case 5:
                put({0x24000000u | semi | raw | col, xy(), clut | uv, xy(), page << 16 | r(65536), xy(), r(65536)});
                break;
            case 6:
                put({0x34000000u | semi | raw | col, xy(), clut | uv, (uint32_t)rng() & 0xFFFFFF, xy(),
                     page << 16 | r(65536), (uint32_t)rng() & 0xFFFFFF, xy(), r(65536)});
                break;
            case 7:
                put({0x2C000000u | semi | raw | (r(2) ? 0x808080u : col), xy(), clut | uv, xy(), page << 16 | r(65536),
                     xy(), r(65536), xy(), r(65536)});
                break;
            case 8:
                put({0x64000000u | semi | raw | (r(2) ? 0x808080u : col), xy(), clut | uv, wh((int)r(80), (int)r(80))});
                break;
            case 9:
                put({0x7C000000u | semi | raw | col, xy(), clut | uv});
                break;
            case 10:
                put({0x40000000u | semi | col, xy(), xy()});
                break;
            default:
                put({0x50000000u | semi | col, xy(), (uint32_t)rng() & 0xFFFFFF, xy()});
                break;
            }
        }
        // Sprite-shaped quads whose texture is stretched or mirrored go
        // through the scaled rectangles.
        for (int i = 0; i < 12; ++i) {
            const uint32_t col = (uint32_t)rng() & 0xFFFFFF, semi = r(4) == 0 ? 1u << 25 : 0, raw = r(3) == 0 ? 1u << 24 : 0;
            const uint32_t page = r(16) | r(2) << 4 | r(4) << 5 | r(3) << 7;
            const int x = (int)r(280), y = (int)r(240), w = 1 + (int)r(60), h = 1 + (int)r(60);
            const uint32_t ul = r(256), ur = r(256), vt = r(256), vb = r(256);
            put({0xE6000000u | r(4)});
            put({0x2C000000u | semi | raw | (r(2) ? 0x808080u : col), vtx(x, y), (r(64) | r(512) << 6) << 16 | vt << 8 | ul,
                 vtx(x + w, y), page << 16 | vt << 8 | ur, vtx(x, y + h), vb << 8 | ul, vtx(x + w, y + h),
                 vb << 8 | ur});
        }
        // Small primitives (rows of one to a dozen pixels, the short-row
        // paths), and primitives drawn over their own texture page (page 0
        // or 1 under them) in every blend mode, with and without dither.
        for (int i = 0; i < 40; ++i) {
            const uint32_t col = (uint32_t)rng() & 0xFFFFFF, semi = r(3) == 0 ? 1u << 25 : 0, raw = r(4) == 0 ? 1u << 24 : 0;
            const bool own = i % 2 == 1;
            const uint32_t page = (own ? r(2) : r(16)) | r(4) << 5 | r(3) << 7;
            const uint32_t clut = (r(64) | r(512) << 6) << 16;
            const int s = own ? 8 + (int)r(60) : 1 + (int)r(12);
            const int x = own ? (int)r(100) : (int)r(300), y = own ? (int)r(200) : (int)r(250);
            auto near = [&]() { return vtx(x + (int)r((uint32_t)s + 1), y + (int)r((uint32_t)s + 1)); };
            put({0xE1000000u | page | r(2) << 9});
            put({0xE6000000u | r(4)});
            switch (r(4)) {
            case 0:
                put({0x24000000u | semi | raw | col, near(), clut | r(65536), near(), page << 16 | r(65536), near(),
                     r(65536)});
                break;
            case 1:
                put({0x34000000u | semi | raw | col, near(), clut | r(65536), (uint32_t)rng() & 0xFFFFFF, near(),
                     page << 16 | r(65536), (uint32_t)rng() & 0xFFFFFF, near(), r(65536)});
                break;
            case 2:
                put({0x30000000u | semi | col, near(), (uint32_t)rng() & 0xFFFFFF, near(), (uint32_t)rng() & 0xFFFFFF,
                     near()});
                break;
            default:
                put({0x64000000u | semi | raw | (r(2) ? 0x808080u : col), vtx(x, y), clut | r(65536),
                     wh(1 + (int)r((uint32_t)s), 1 + (int)r((uint32_t)s))});
                break;
            }
        }
        // Perspective-weighted triangles come only through the rasteriser's
        // own entry points (the port sends them with texture correction).
        struct Persp {
            int v[12];
            uint32_t c[3];
            float q[3];
            uint16_t page;
            int shaded;
        };
        std::vector<Persp> persp(10);
        for (auto& pt : persp) {
            for (int k = 0; k < 12; k += 4)
                pt.v[k] = (int)r(300), pt.v[k + 1] = (int)r(260), pt.v[k + 2] = (int)r(256), pt.v[k + 3] = (int)r(256);
            for (auto& c : pt.c)
                c = (uint32_t)rng() & 0xFFFFFF;
            for (auto& q : pt.q)
                q = 0.05f + (float)r(1000) / 1000.0f;
            pt.page = (uint16_t)(r(16) | r(2) << 4 | r(3) << 7);
            pt.shaded = (int)r(2);
        }
        std::vector<uint16_t> vram[3];
        std::vector<uint32_t> hires[3];
        for (int general = 0; general < 3; ++general) {
            SetUp();
            sw_renderer_set_scale(scale);
            gr_vram_transfer_in(0, 0, 1024, 512, start.data());
            sw::g.general_spans = general == 1;
            sw::g.simd_wide = general != 2;
            for (uint32_t w : words)
                gpu_write_gp0(w);
            for (const auto& pt : persp) {
                const int* v = pt.v;
                sw_set_perspective_triangle(1, pt.q[0], pt.q[1], pt.q[2]);
                if (pt.shaded)
                    sw_draw_shaded_textured_triangle(v[0], v[1], v[2], v[3], pt.c[0], v[4], v[5], v[6], v[7], pt.c[1],
                                                     v[8], v[9], v[10], v[11], pt.c[2], 32, 500, pt.page, 0);
                else
                    sw_draw_textured_triangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                                              32, 500, pt.page);
            }
            sw::g.general_spans = 0;
            sw::g.simd_wide = 1;
            vram[general].resize(start.size());
            gr_vram_transfer_out(0, 0, 1024, 512, vram[general].data());
            if (scale > 1) {
                hires[general].resize((size_t)320 * scale * 260 * scale);
                sw_render_display_hires(hires[general].data(), 320 * scale * 4, 0, 0, 320, 260);
            }
        }
        ASSERT_EQ(vram[0], vram[1]) << "round " << round;
        ASSERT_EQ(hires[0], hires[1]) << "round " << round;
        ASSERT_EQ(vram[2], vram[1]) << "four-pixel spans, round " << round;
        ASSERT_EQ(hires[2], hires[1]) << "four-pixel spans, round " << round;
        EXPECT_NE(vram[0], start);
    }
}

}  // namespace
