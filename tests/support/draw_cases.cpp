// The drawing cases: VRAM backgrounds, triangles, sprites, lines, blends,
// masks and texture windows, each small enough to read a difference from.
#include "draw_cases.h"

#include <cstring>

namespace draw_cases {

// Channels are packed unmasked, five bits each with red lowest, so each argument must stay in
// 0..31 or it spills into its neighbour. rgb(31, 16, 5) gives 31 | 512 | 5120 = 0x161F. Any
// nonzero stp sets bit 15.
uint16_t rgb(int r, int g, int b, int stp) { return (uint16_t)(r | g << 5 | b << 10 | (stp ? 0x8000 : 0)); }

// Background: a pattern of every channel value, a few with the mask bit.
void pattern(uint16_t* v)
{
    // v must hold the full 1024 x 512 halfwords. Bit 15 goes by 4 x 4 blocks, on where the block
    // column plus block row divides by 3, which makes diagonal stripes. Pixel (4, 0) has channels
    // 28, 4 and 12 in block sum 1, so it is 0x309C with the bit clear.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            v[y * 1024 + x] = (uint16_t)(((x * 7 + y * 3) & 31) | ((x + y * 5) & 31) << 5 | ((x * 3 + y) & 31) << 10 |
                                         (((x / 4 + y / 4) % 3 == 0) ? 0x8000 : 0));
}

// Textures in the page at (640, 0): 4-bit indices and 8-bit indices, a
// 15-bit page at (768, 256), palettes on rows 480 and 481; a few
// transparent (0) and STP texels among them.
void textures(uint16_t* v)
{
    // The pattern covers all of VRAM, so it must come before the pages and palettes that replace
    // parts of it. Cases that start from this background keep their drawing coordinates left of
    // column 640 and above row 480, so no draw overwrites the texels or palettes that a later one
    // reads.
    pattern(v);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) {
            // Four texels share a halfword, the leftmost in the low bits. Stepping by 5 modulo 16
            // visits every index in 16 texels. For x = 1, y = 0 the indices are 4, 9, 14 and 3,
            // packed as 0x3E94.
            uint16_t w = 0;
            for (int k = 0; k < 4; ++k)
                w |= (uint16_t)(((x * 4 + k + y) * 5 % 16) << (k * 4));
            v[y * 1024 + 640 + x] = w;                                        // 4-bit page 10
            // a is the even texel and b the odd one to its right. Their row factors differ, so the
            // two columns drift apart down the page. At x = 1, y = 1 they are 5 and 10.
            const int a = (x * 2 + y * 3) & 255, b = (x * 2 + 1 + y * 7) & 255;
            // The left texel takes the low byte, so 5 and 10 are stored as 0x0A05.
            v[y * 1024 + 704 + x] = (uint16_t)(a | b << 8);                    // 8-bit page 11
            // An 8-bit page is 128 halfwords wide, so its texels 128..255 lie here. The swapped
            // bytes keep the right half from being a copy of the left.
            v[y * 1024 + 768 + x] = (uint16_t)(b | a << 8);
        }
    for (int y = 256; y < 512; ++y)
        for (int x = 0; x < 256; ++x) {
            // STP is set on every fifth diagonal, which gives the blend cases both blended and
            // opaque texels from one page.
            uint16_t t = rgb((x * 3) & 31, (y * 5) & 31, (x + y) & 31, (x + y) % 5 == 0);
            // This must come after the colour is built, because the whole halfword has to be 0 to
            // be transparent. Texel (0, 0) would otherwise be 0x8000, which is black with STP and
            // is drawn.
            if ((x * 7 + y) % 23 == 0)
                t = 0;
            v[y * 1024 + 768 + x] = t;  // 15-bit page 28 (768, 256)
        }
    // The 256 entries serve as one 8-bit palette or as sixteen 4-bit ones side by side.
    for (int i = 0; i < 256; ++i) {
        uint16_t c = rgb((i * 11) & 31, (i * 5 + 3) & 31, (i * 3 + 7) & 31, i % 3 == 0);
        // Clearing c also drops its STP bit, as at i = 21, which divides by both 3 and 7.
        if (i % 7 == 0)
            c = 0;
        v[480 * 1024 + i] = c;
        // 0x0421 is the lowest bit of each channel, so the two palettes differ slightly at every
        // index. An entry that is 0 in row 480 becomes 0x0421 here, so the same index is
        // transparent with one palette and drawn with the other.
        v[481 * 1024 + i] = (uint16_t)(c ^ 0x0421);
    }
}

// Gouraud triangles of several sizes and slopes, both windings, vertex
// colours at the ends of the range, a one-pixel sliver with a steep
// gradient, and a degenerate (collinear) one that draws nothing.
namespace {

// Colours are 24-bit, eight bits a channel, unlike the 15-bit values from rgb() that the flat
// rectangles and fills take.
struct ShadedTri {
    int x0, y0;
    uint32_t c0;
    int x1, y1;
    uint32_t c1;
    int x2, y2;
    uint32_t c2;
};
// The first entry climbs from 0 to 255 over 128 rows, about two levels a row, so a rounding
// difference shows as a shifted band. The entry with two vertices on one point has zero area, like
// the collinear one, so a gradient divided by the area must cope with zero.
const ShadedTri kShaded[] = {
    {70, 10, 0x000000, 86, 10, 0x000000, 70, 138, 0xFFFFFF},      // the vertical ramp of 0..255
    {10, 150, 0xFF0000, 310, 170, 0x00FF00, 60, 420, 0x0000FF},   // large
    {400, 20, 0x102030, 403, 22, 0xF0E0D0, 401, 25, 0x808080},    // tiny
    {500, 30, 0x00FFFF, 505, 400, 0xFF00FF, 503, 31, 0xFFFF00},   // steep sliver
    {600, 300, 0x7F7F7F, 980, 301, 0x000000, 990, 303, 0xFFFFFF}, // flat sliver, wide gradient
    {700, 100, 0x123456, 640, 40, 0xABCDEF, 760, 60, 0x654321},   // clockwise
    {800, 200, 0xFF8000, 800, 200, 0x0080FF, 850, 260, 0x80FF00}, // two vertices on one point
    {820, 10, 0xFFFFFF, 860, 50, 0x000000, 900, 90, 0x808080},    // collinear
    {100, 450, 0x010203, 1020, 460, 0xFCFDFE, 120, 511, 0x7F8081},// across most of VRAM
};

// Sets no state of its own, so the same triangles run under whatever dither, blend and mask bits
// the caller has chosen.
void draw_shaded(const GpuRenderBackend& b)
{
    for (const ShadedTri& t : kShaded)
        b.draw_gouraud_triangle(t.x0, t.y0, t.c0, t.x1, t.y1, t.c1, t.x2, t.y2, t.c2);
    // A quad's two halves share an edge and a plane base.
    b.draw_gouraud_triangle(300, 440, 0x204080, 360, 440, 0xC0A060, 300, 500, 0x10F010);
    // The edge from (360, 440) to (300, 500) repeats the first half's positions and colours
    // exactly, so both halves agree along it. The fourth colour is off the first half's plane,
    // which would put 0xB0 in the top channel at that corner, not 0x0F, so the gradient changes
    // across the edge.
    b.draw_gouraud_triangle(360, 440, 0xC0A060, 300, 500, 0x10F010, 360, 500, 0x0F0F0F);
}

// Textured triangles of several sizes and slopes, both windings, spans of
// the whole texture over a few pixels and over many, u falling along x,
// a one-pixel sliver, degenerate ones, a quad's halves (upright and turned)
// and one past the left edge of VRAM; shades at the ends of the range.
struct TexTri {
    // Each array is indexed by vertex. u and v count texels within the page, 0..255, and c is read
    // only when draw_textured is asked for shading.
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
};
// The quad halves are separate rows, so their two common vertices must keep the same position, u,
// v and colour in both. The row at 64 texels a pixel spans u 0..255 over 4 pixels, so a tiny error
// in position picks another texel.
const TexTri kTexTris[] = {
    {{10, 300, 40}, {10, 30, 200}, {0, 255, 30}, {0, 20, 255}, {0x000000, 0xFFFFFF, 0x8040C0}},   // large
    {{320, 323, 321}, {10, 12, 15}, {5, 9, 6}, {5, 6, 10}, {0x102030, 0xF0E0D0, 0x808080}},        // tiny
    {{340, 345, 343}, {10, 200, 11}, {0, 255, 10}, {0, 255, 0}, {0x00FFFF, 0xFF00FF, 0xFFFF00}},  // steep sliver
    {{10, 600, 610}, {230, 231, 233}, {0, 255, 128}, {0, 0, 255}, {0x7F7F7F, 0x000000, 0xFFFFFF}},// flat sliver
    {{500, 440, 560}, {100, 40, 60}, {200, 10, 100}, {10, 40, 200}, {0x123456, 0xABCDEF, 0x654321}}, // clockwise
    {{400, 400, 450}, {250, 250, 300}, {0, 50, 100}, {0, 50, 0}, {0xFF8000, 0x0080FF, 0x80FF00}}, // shared point
    {{420, 460, 500}, {10, 50, 90}, {0, 40, 80}, {0, 40, 80}, {0xFFFFFF, 0x000000, 0x808080}},     // collinear
    {{200, 260, 200}, {250, 250, 310}, {255, 195, 255}, {255, 255, 195}, {0x202020, 0xE0E0E0, 0x80FF80}}, // falling u
    {{100, 104, 100}, {400, 400, 404}, {0, 255, 0}, {0, 0, 255}, {0xFFFFFF, 0x808080, 0x000000}},  // 64 texels a pixel
    {{300, 360, 300}, {400, 400, 460}, {10, 70, 10}, {10, 10, 70}, {0x204080, 0xC0A060, 0x10F010}},
    {{360, 300, 360}, {400, 460, 460}, {70, 10, 70}, {10, 70, 70}, {0xC0A060, 0x10F010, 0x0F0F0F}},
    {{450, 520, 430}, {350, 370, 420}, {0, 100, 0}, {0, 0, 100}, {0x808080, 0xFF0000, 0x00FF00}},
    {{520, 430, 500}, {370, 420, 440}, {100, 0, 100}, {0, 100, 100}, {0xFF0000, 0x00FF00, 0x0000FF}},
    {{-20, 30, -10}, {300, 310, 360}, {0, 50, 0}, {0, 0, 50}, {0x405060, 0x605040, 0xFFFFFF}},      // past the left edge
};

// Every triangle of the table on one page, flat (the modulation colour) or
// shaded (the vertex colours, raw or not).
void draw_textured(const GpuRenderBackend& b, uint16_t page, uint16_t clut_y, bool shaded, int raw = 0)
{
    for (const TexTri& t : kTexTris) {
        // raw and the table's colours reach only the shaded call. The flat call takes neither, so
        // its colour and raw mode come from set_color_modulation, which the caller sets first. The
        // palette x is 0 in both.
        if (shaded)
            b.draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                            t.c[1], t.x[2], t.y[2], t.u[2], t.v[2], t.c[2], 0, clut_y, page, raw);
        else
            b.draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                     t.u[2], t.v[2], 0, clut_y, page);
    }
}

// Lines: flat, steep and diagonal, drawn both ways, a point, one past the
// right edge of VRAM and one longer than the drawing area is wide.
struct Line {
    int x0, y0;
    uint32_t c0;
    int x1, y1;
    uint32_t c1;
};
// The reversed flat and steep lines sit a few pixels from their partners, so both directions stay
// visible in one picture. The widest line covers 1000 columns and 20 rows, one row every 50
// columns, where an error in the y step builds up the furthest.
const Line kLines[] = {
    {10, 60, 0x000000, 200, 60, 0xFFFFFF},     // flat
    {200, 64, 0xFF0000, 10, 64, 0x0000FF},     // flat, right to left
    {220, 20, 0x00FF00, 224, 200, 0xFF00FF},   // steep
    {230, 200, 0x808080, 234, 20, 0x102030},   // steep, upwards
    {250, 20, 0x123456, 400, 170, 0xFEDCBA},   // diagonal
    {410, 170, 0xF0F0F0, 260, 20, 0x0F0F0F},   // diagonal, backwards
    {420, 30, 0x7F7F7F, 640, 90, 0x808080},    // shallow
    {450, 100, 0xABCDEF, 450, 100, 0x000000},  // a point
    {1000, 300, 0xFF8000, 1060, 320, 0x0080FF},// past the right edge
    {10, 480, 0x204060, 1010, 500, 0xC0E0FF},  // the width of VRAM
};

void draw_mono_lines(const GpuRenderBackend& b)
{
    // One colour per line is made from the table's two. The ends differ in every row, so the
    // result is never black: 0x808080 ^ 0x102030 gives 0x90A0B0.
    for (const Line& l : kLines)
        b.draw_line(l.x0, l.y0, l.x1, l.y1, l.c0 ^ l.c1);
}

void draw_shaded_lines(const GpuRenderBackend& b)
{
    // The point entry has zero length and two different colours, so a colour step divided by the
    // length must cope with zero.
    for (const Line& l : kLines)
        b.draw_shaded_line(l.x0, l.y0, l.c0, l.x1, l.y1, l.c1);
}

}  // namespace

std::vector<DiffCase> cases()
{
    // Each entry holds a name, the background painter and the draws to run on it. The draws set
    // only what they need and restore nothing, so every case counts on starting from default
    // state: "4-bit sprite" expects no texture window although the case before it sets one.
    std::vector<DiffCase> c;
    // The rectangle runs past both edges: columns 1000..1099 wrap to 0..75 and rows 500..519 to
    // 0..7.
    c.push_back({"wrapping fill", pattern, [](const GpuRenderBackend& b) { b.fill_rect(1000, 500, 100, 20, 0x7C1F); }});
    c.push_back({"fill ignores mask check", pattern, [](const GpuRenderBackend& b) {
                     // The first argument sets the mask bit on written pixels and the second
                     // protects pixels that already have it. A fill obeys neither, so the striped
                     // pixels in the area must be overwritten and bit 15 must stay clear.
                     b.set_mask_bits(1, 1);
                     b.fill_rect(16, 16, 64, 32, rgb(3, 9, 27));
                 }});
    c.push_back({"overlapping copies", pattern, [](const GpuRenderBackend& b) {
                     // The two copies shift in opposite directions, by (4, 2) and (-10, -4). A
                     // backend that copies in place with one fixed scan order would read pixels it
                     // had already overwritten in one of them.
                     b.copy_rect(10, 10, 14, 12, 64, 32);
                     b.copy_rect(200, 100, 190, 96, 40, 40);
                 }});
    c.push_back({"copy with mask check and set", pattern, [](const GpuRenderBackend& b) {
                     // Unlike a fill, a copy obeys both bits: masked destination pixels survive
                     // and the written ones gain bit 15. The rectangles overlap here as well.
                     b.set_mask_bits(1, 1);
                     b.copy_rect(300, 10, 320, 20, 48, 40);
                 }});
    c.push_back({"4-bit sprite with texture window", textures, [](const GpuRenderBackend& b) {
                     // Four 5-bit fields: mask x, mask y, offset x, offset y, in units of 8
                     // texels. The masked bits of a coordinate are replaced by the offset's, so
                     // the first texel (8, 4) is read from (16, 44).
                     b.set_texture_window(0x3 | 0x7 << 5 | 0x2 << 10 | 0x5 << 15);
                     b.draw_textured_rect(20, 300, 64, 48, 8, 4, 0, 480, kPage4);
                 }});
    c.push_back({"4-bit sprite", textures,
                 [](const GpuRenderBackend& b) { b.draw_textured_rect(100, 300, 60, 40, 5, 9, 16, 481, kPage4); }});
    c.push_back({"8-bit triangle with texture window", textures, [](const GpuRenderBackend& b) {
                     // Mask 1 with offset 1 forces bit 3 of u on, and mask 3 with offset 0 clears
                     // bits 3 and 4 of v. u = 0 reads 8 and v = 30 reads 6.
                     b.set_texture_window(0x1 | 0x3 << 5 | 0x1 << 10 | 0x0 << 15);
                     b.draw_textured_triangle(200, 300, 0, 0, 240, 300, 40, 0, 200, 330, 0, 30, 0, 480, kPage8);
                 }});
    c.push_back({"8-bit sprite modulated", textures, [](const GpuRenderBackend& b) {
                     // 128 leaves a texel unchanged, so 200 and 150 brighten and 90 darkens. A
                     // channel of 31 at 200 would reach 48 and must clamp to 31.
                     b.set_color_modulation(200, 90, 150, 0);
                     b.draw_textured_rect(300, 300, 50, 40, 30, 7, 0, 481, kPage8);
                 }});
    c.push_back({"15-bit sprite raw", textures, [](const GpuRenderBackend& b) {
                     // With the last argument set, the texel is drawn as it is. A backend that
                     // still applied the 30s would darken it to under a quarter.
                     b.set_color_modulation(30, 30, 30, 1);
                     b.draw_textured_rect(400, 300, 70, 50, 3, 11, 0, 0, kPage15);
                 }});
    c.push_back({"scaled sprites, stretched, shrunk and turned", textures, [](const GpuRenderBackend& b) {
                     // Texels 0..30 over 90 pixels make three pixels a texel across, and 20 over
                     // 50 make two and a half down.
                     b.draw_textured_rect_scaled(20, 380, 90, 50, 0, 0, 30, 20, 0, 480, kPage8);
                     b.draw_textured_rect_scaled(120, 380, 40, 30, 10, 5, 200, 120, 0, 0, kPage15);
                     b.set_color_modulation(90, 200, 150, 0);
                     // The second corner is below the first in both u and v, so the sprite is read
                     // backwards without the page's flip bits.
                     b.draw_textured_rect_scaled(170, 380, 70, 60, 60, 50, 5, 8, 0, 481, kPage4);
                 }});
    // Flipped by the page's bits, a scaled sprite's span runs the other
    // way from its first texel (u0 + 1 across X), in every depth.
    c.push_back({"scaled sprites flipped and turned, every depth", textures, [](const GpuRenderBackend& b) {
                     struct Sprite {
                         int w, h, u0, v0, u1, v1;
                         uint16_t flip;
                     };
                     static const Sprite kSprites[] = {
                         {50, 40, 10, 20, 60, 50, 0x1000},  // flipped across
                         {50, 40, 10, 20, 60, 50, 0x2000},  // flipped down
                         {70, 33, 40, 60, 5, 10, 0x3000},   // turned and flipped
                         {45, 45, 0, 0, 45, 45, 0x1000},    // one to one, flipped
                     };
                     // pages and cluts are paired by index. The 15-bit page needs no palette,
                     // hence its 0.
                     const uint16_t pages[3] = {kPage4, kPage8, kPage15};
                     const uint16_t cluts[3] = {480, 481, 0};
                     int y = 20;
                     for (const Sprite& s : kSprites) {
                         for (int d = 0; d < 3; ++d)
                             b.draw_textured_rect_scaled(20 + d * 100, y, s.w, s.h, s.u0, s.v0, s.u1, s.v1, 0,
                                                         cluts[d], (uint16_t)(pages[d] | s.flip));
                         // Rows start at 20, 64, 108 and 145, and columns are 100 apart for
                         // sprites at most 70 wide, so no sprite covers another.
                         y += s.h + 4;
                     }
                 }});
    c.push_back({"scaled sprite shrunk unevenly and flipped down", textures, [](const GpuRenderBackend& b) {
                     // 245 texels over 37 pixels and 191 over 23 give fractional steps, about 6.6
                     // and 8.3, so the rounding of each sample shows.
                     b.draw_textured_rect_scaled(20, 200, 37, 23, 5, 9, 250, 200, 0, 481, kPage8 | 0x2000);
                 }});
    c.push_back({"scaled sprites shrunk unevenly, flipped across and both ways", textures,
                 [](const GpuRenderBackend& b) {
                     b.draw_textured_rect_scaled(20, 240, 41, 19, 3, 7, 230, 250, 0, 481, kPage8 | 0x1000);
                     b.draw_textured_rect_scaled(80, 240, 29, 31, 250, 2, 11, 190, 0, 481, kPage8 | 0x3000);
                     b.draw_textured_rect_scaled(140, 240, 53, 17, 0, 0, 63, 44, 0, 0, kPage15 | 0x3000);
                 }});
    c.push_back({"15-bit sprite flipped", textures, [](const GpuRenderBackend& b) {
                     b.draw_textured_rect(480, 300, 40, 30, 60, 40, 0, 0, kPage15 | 0x1000 | 0x2000);
                 }});
    for (int mode = 0; mode < 4; ++mode) {
        // mode is captured by value because the draws run after the loop, and cases() itself, have
        // ended. All four modes share this name, so looking it up matches every one of them.
        c.push_back({"blend mode, sprite", textures, [mode](const GpuRenderBackend& b) {
                         b.set_semi_transparency(1, mode);
                         // Only texels with STP blend and the others are drawn opaque, so one
                         // sprite covers both paths.
                         b.draw_textured_rect(40, 40, 80, 60, 0, 0, 0, 0, kPage15);
                         b.set_color_modulation(100, 160, 220, 0);
                         b.draw_textured_rect(140, 40, 60, 50, 20, 5, 0, 480, kPage8);
                     }});
        c.push_back({"blend mode, untextured", pattern, [mode](const GpuRenderBackend& b) {
                         b.set_semi_transparency(1, mode);
                         // Without a texture every pixel blends. Red at 31 pushes the additive
                         // mode to its upper clamp and the subtractive mode to 0.
                         b.draw_flat_rect(300, 40, 64, 48, rgb(31, 16, 5));
                         b.draw_flat_triangle(400, 40, 440, 40, 400, 70, rgb(7, 31, 20));
                     }});
    }
    c.push_back({"mask check", textures, [](const GpuRenderBackend& b) {
                     b.set_mask_bits(0, 1);
                     b.draw_flat_rect(30, 200, 64, 40, rgb(31, 0, 0));
                     b.draw_textured_rect(120, 200, 64, 40, 0, 0, 0, 0, kPage15);
                     // The mask check stays on, so the last sprite must skip masked pixels and add
                     // to the rest.
                     b.set_semi_transparency(1, 1);
                     b.draw_textured_rect(200, 200, 64, 40, 10, 10, 0, 0, kPage15);
                 }});
    c.push_back({"mask set", textures, [](const GpuRenderBackend& b) {
                     b.set_mask_bits(1, 0);
                     b.draw_flat_rect(300, 200, 40, 30, rgb(0, 31, 0));
                     b.draw_textured_rect(360, 200, 64, 40, 0, 0, 0, 480, kPage8);
                     b.set_mask_bits(0, 1);
                     // The blue rectangle covers columns 320..399 and meets both shapes just
                     // drawn. Their pixels now carry the mask bit and must stay, so blue belongs
                     // in the gap at columns 340..359 and wherever the sprite had transparent
                     // texels, on unmasked pixels.
                     b.draw_flat_rect(320, 210, 80, 20, rgb(0, 0, 31));
                 }});
    c.push_back({"dither off", pattern, [](const GpuRenderBackend& b) {
                     b.draw_gouraud_triangle(40, 120, 0x8A6B4C, 100, 120, 0x8A6B4C, 40, 160, 0x8A6B4C);
                 }});
    c.push_back({"dither on", textures, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     // Equal vertex colours leave dithering as the only source of variation. The
                     // channels 138, 107 and 76 leave 2, 3 and 4 over a multiple of 8, so offsets
                     // of -4..3 drop the first two from 17 to 16 and 13 to 12 in places, while the
                     // third stays 9.
                     b.draw_gouraud_triangle(40, 120, 0x8A6B4C, 100, 120, 0x8A6B4C, 40, 160, 0x8A6B4C);
                     b.draw_shaded_textured_triangle(120, 120, 0, 0, 0x707590, 180, 120, 60, 0, 0x707590, 120, 160, 0,
                                                     40, 0x707590, 0, 481, kPage8, 0);
                 }});
    // One texel a pixel keeps u and v exact at every scale, so the shading
    // alone decides: it must read back as the console's.
    c.push_back({"shaded textured triangles, one texel a pixel", textures, [](const GpuRenderBackend& b) {
                     b.draw_shaded_textured_triangle(20, 200, 0, 0, 0x000000, 120, 200, 100, 0, 0xF08040, 20, 300, 0,
                                                     100, 0x40C0FF, 0, 0, kPage15, 0);
                     b.set_dither(1);
                     // Here the right angle is at the bottom right, with u and v still rising one
                     // texel a pixel, so the other edges are tested under dither.
                     b.draw_shaded_textured_triangle(250, 300, 100, 100, 0xFFFFFF, 150, 300, 0, 100, 0x102030, 250,
                                                     200, 100, 0, 0x80FF00, 0, 481, kPage8, 0);
                 }});
    c.push_back({"shaded triangles", pattern, draw_shaded});
    c.push_back({"dithered shaded triangles", pattern, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     draw_shaded(b);
                 }});
    c.push_back({"dithered shaded triangles, semi-transparent and masked", pattern, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     b.set_semi_transparency(1, 1);
                     // With set and check both on, the first triangle to write a pixel protects
                     // it, so later overlapping ones must leave it alone.
                     b.set_mask_bits(1, 1);
                     draw_shaded(b);
                 }});
    c.push_back({"dithered mono lines", pattern, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     // Four rows of 16 pixels cover the 4 x 4 dither matrix in full. 0x13 is 19,
                     // which becomes 1 or 2 in five bits depending on the offset.
                     for (int y = 0; y < 4; ++y)
                         b.draw_line(10, 10 + y, 25, 10 + y, 0x131313);
                     b.draw_line(40, 10, 40, 30, 0x6B6B6B);
                 }});
    // The cases that call draw_textured pass 1 as a fourth field, and the others leave it at its
    // default.
    c.push_back({"textured triangles, 4-bit", textures,
                 [](const GpuRenderBackend& b) { draw_textured(b, kPage4, 480, false); }, 1});
    c.push_back({"textured triangles, 8-bit modulated", textures, [](const GpuRenderBackend& b) {
                     b.set_color_modulation(200, 90, 150, 0);
                     draw_textured(b, kPage8, 481, false);
                 }, 1});
    c.push_back({"textured triangles, 15-bit raw", textures, [](const GpuRenderBackend& b) {
                     b.set_color_modulation(30, 30, 30, 1);
                     draw_textured(b, kPage15, 0, false);
                 }, 1});
    c.push_back({"shaded textured triangles, 8-bit and raw 15-bit", textures, [](const GpuRenderBackend& b) {
                     draw_textured(b, kPage8, 480, true);
                     // This pass lands on the same pixels as the one before, which stays visible
                     // only where the 15-bit texel is 0.
                     draw_textured(b, kPage15, 0, true, 1);
                 }, 1});
    c.push_back({"dithered shaded textured triangles, 4-bit and 15-bit", textures, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     draw_textured(b, kPage4, 481, true);
                     draw_textured(b, kPage15, 0, true);
                 }, 1});
    c.push_back({"textured triangles wrapping in texture windows", textures, [](const GpuRenderBackend& b) {
                     // Mask 0x1F keeps three bits of u, so 255 reads 47. Bit 0 of the y offset is
                     // outside mask 0x1E and is ignored, so v = 100 reads 20.
                     b.set_texture_window(0x1F | 0x1E << 5 | 0x5 << 10 | 0x3 << 15);
                     draw_textured(b, kPage8, 480, true);
                     // Here u keeps its low six bits and lands in 128..191, a wider repeat than
                     // above: 255 reads 191.
                     b.set_texture_window(0x18 | 0x07 << 5 | 0x10 << 10 | 0x02 << 15);
                     draw_textured(b, kPage4, 481, false);
                 }, 1});
    static const char* const kBlendTexNames[4] = {"blend mode 0, textured triangles", "blend mode 1, textured triangles",
                                                  "blend mode 2, textured triangles", "blend mode 3, textured triangles"};
    for (int mode = 0; mode < 4; ++mode)
        c.push_back({kBlendTexNames[mode], textures, [mode](const GpuRenderBackend& b) {
                         b.set_semi_transparency(1, mode);
                         draw_textured(b, kPage15, 0, true);
                         b.set_dither(1);
                         draw_textured(b, kPage8, 481, false);
                     }, 1});
    // The target keeps more bits than the console: blends over blends must
    // not carry them into the 5-bit channels.
    c.push_back({"blends over blends", textures, [](const GpuRenderBackend& b) {
                     // A quarter of a 5-bit 3 truncates to 0, so three such blends add nothing on
                     // the console, while a target that kept 0.75 each time would have gained 2.
                     // The shifting rectangles below stack these errors to different depths.
                     const int modes[16] = {0, 0, 3, 0, 1, 3, 3, 0, 2, 0, 3, 0, 0, 3, 1, 0};
                     for (int i = 0; i < 16; ++i) {
                         b.set_semi_transparency(1, modes[i]);
                         b.draw_flat_rect(20 + i * 3, 20 + i * 2, 80, 60, rgb((i * 7) & 31, (i * 13) & 31, 31 - i));
                         b.draw_textured_rect(30 + i * 2, 25 + i * 3, 70, 50, i * 5, i * 7, 0, 480, kPage8);
                         b.draw_textured_rect(40 + i, 30 + i, 60, 40, i * 9, i * 3, 0, 0, kPage15);
                     }
                 }});
    c.push_back({"textured triangles, mask set and check", textures, [](const GpuRenderBackend& b) {
                     b.set_mask_bits(1, 1);
                     draw_textured(b, kPage4, 480, true);
                     // The first pass marked every pixel it drew, so this subtractive pass can
                     // only reach unmasked background, including what showed through the
                     // transparent palette indices 0, 7 and 14.
                     b.set_mask_bits(0, 1);
                     b.set_semi_transparency(1, 2);
                     draw_textured(b, kPage15, 0, false);
                 }, 1});
    c.push_back({"mono lines of every slope, both ways", pattern, draw_mono_lines});
    c.push_back({"shaded lines of every slope, both ways", pattern, draw_shaded_lines});
    c.push_back({"dithered shaded lines, semi-transparent and masked", pattern, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     b.set_semi_transparency(1, 1);
                     b.set_mask_bits(1, 1);
                     draw_shaded_lines(b);
                 }});
    c.push_back({"upload then draw over it", pattern, [](const GpuRenderBackend& b) {
                     // The buffer ends with this function, so the backend must be done with the
                     // pointer by then. i * 37 peaks at 18907, below 0x8000, so bit 15 comes only
                     // from the OR, on every fourth pixel.
                     std::vector<uint16_t> px(32 * 16);
                     for (size_t i = 0; i < px.size(); ++i)
                         px[i] = (uint16_t)(i * 37 | ((i & 3) == 0 ? 0x8000 : 0));
                     // The upload crosses both edges, wrapping to columns 0..17 and rows 0..8.
                     b.vram_transfer_in(1010, 505, 32, 16, px.data());
                     b.set_mask_bits(0, 1);
                     // This ends exactly at the corner of VRAM and must leave uploaded columns
                     // 1010, 1014, 1018 and 1022 untouched where it overlaps them.
                     b.draw_flat_rect(1000, 500, 24, 12, rgb(9, 9, 9));
                 }});
    c.push_back({"drawing area clips", pattern, [](const GpuRenderBackend& b) {
                     b.set_draw_area(50, 50, 80, 70);
                     // The rectangle starts 10 pixels left of and above the drawing area, so those
                     // parts must not be drawn.
                     b.draw_flat_rect(40, 40, 60, 60, rgb(1, 2, 3));
                 }});
    return c;
}

bool listed(const std::vector<const char*>& names, const char* name)
{
    // The match is exact and case-sensitive, and an empty list matches nothing. The entries must
    // not be null, since strcmp reads them.
    for (const char* n : names)
        if (std::strcmp(n, name) == 0)
            return true;
    return false;
}

std::vector<std::string> unknown_names(const std::vector<const char*>& names)
{
    std::vector<std::string> out;
    // The table is built once, outside the loop, because cases() makes every entry anew on each
    // call.
    const std::vector<DiffCase> all = cases();
    for (const char* n : names) {
        bool found = false;
        for (const DiffCase& c : all)
            found = found || std::strcmp(c.name, n) == 0;
        // Unknown names come back in the order given, and one given twice is reported twice. An
        // empty result means every name matched a case.
        if (!found)
            out.push_back(n);
    }
    return out;
}

}  // namespace draw_cases
