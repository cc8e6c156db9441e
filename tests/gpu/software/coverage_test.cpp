// Which pixels triangles and quads cover, worked out by hand from the edge
// rules: top-left inclusive, bottom row and right end exclusive.
#include <algorithm>
#include <map>

#include "sw_fixture.h"

namespace {

class Coverage : public SwRaster {};

// Covered x range of each row of a block, [first, last].
std::map<int, std::pair<int, int>> rows_of(const std::vector<std::pair<int, int>>& pixels)
{
    std::map<int, std::pair<int, int>> rows;
    for (auto [x, y] : pixels) {
        auto it = rows.find(y);
        if (it == rows.end())
            rows[y] = {x, x};
        else
            it->second = {std::min(it->second.first, x), std::max(it->second.second, x)};
    }
    return rows;
}

TEST_F(Coverage, SmallRightTriangleCoversTenPixelsInEveryVertexOrder)
{
    const int P[3][2] = {{0, 0}, {4, 0}, {0, 4}};
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int o = 0; o < 6; ++o) {
        SetUp();
        // At (100, 50) through the drawing offset, so negative neighbours show.
        gp0({0xE5000000u | 100u | 50u << 11});
        const int* a = P[orders[o][0]];
        const int* b = P[orders[o][1]];
        const int* c = P[orders[o][2]];
        gp0({0x20FFFFFFu, vtx(a[0], a[1]), vtx(b[0], b[1]), vtx(c[0], c[1])});
        const auto pixels = drawn(90, 40, 20, 20);
        EXPECT_EQ(pixels.size(), 10u) << "order " << o;
        const auto rows = rows_of(pixels);
        const std::map<int, std::pair<int, int>> want = {
            {50, {100, 103}}, {51, {100, 102}}, {52, {100, 101}}, {53, {100, 100}}};
        EXPECT_EQ(rows, want) << "order " << o;
    }
}

// Edges at half pixels: a pixel is covered when its x lies in
// [left edge, right edge) with both ends rounded up.
TEST_F(Coverage, FractionalEdgesRoundUpAtBothEnds)
{
    struct Case {
        int v[6];
        std::map<int, std::pair<int, int>> rows;
    } cases[] = {
        // Right edge at 1.5 on row 1: pixels 0 and 1.
        {{0, 0, 3, 0, 0, 2}, {{0, {0, 2}}, {1, {0, 1}}}},
        // Left edge at 1.5, right edge at 3.5 on row 1: pixels 2 and 3.
        {{0, 0, 4, 0, 3, 2}, {{0, {0, 3}}, {1, {2, 3}}}},
        // A point-down triangle: rows shrink from both sides.
        {{0, 0, 6, 0, 3, 4}, {{0, {0, 5}}, {1, {1, 5}}, {2, {2, 4}}, {3, {3, 3}}}},
    };
    for (const auto& c : cases) {
        SetUp();
        gp0({0x20FFFFFFu, vtx(c.v[0], c.v[1]), vtx(c.v[2], c.v[3]), vtx(c.v[4], c.v[5])});
        EXPECT_EQ(rows_of(drawn(0, 0, 16, 16)), c.rows) << c.v[2] << "," << c.v[4] << "," << c.v[5];
    }
}

// Each quad is drawn additively in colour 1 on black: a pixel of 2 was
// drawn twice, and a convex quad must cover one run per row.
TEST_F(Coverage, QuadHalvesShareTheirEdgeWithoutSeamOrOverlap)
{
    const int quads[][8] = {
        {10, 10, 50, 14, 8, 60, 47, 55},    // leaning diagonal
        {100, 20, 140, 20, 96, 90, 160, 91},
        {200, 5, 260, 30, 190, 40, 230, 100},
        {300, 10, 301, 80, 360, 11, 361, 81},  // steep and thin
        {20, 150, 120, 151, 21, 152, 119, 153},  // flat and wide
    };
    draw_mode(0, 0, 1, 0);
    for (const auto& q : quads) {
        gp0({0x2A000008u, vtx(q[0], q[1]), vtx(q[2], q[3]), vtx(q[4], q[5]), vtx(q[6], q[7])});
        const int x0 = std::min({q[0], q[2], q[4], q[6]}) - 2, y0 = std::min({q[1], q[3], q[5], q[7]}) - 2;
        const int x1 = std::max({q[0], q[2], q[4], q[6]}) + 2, y1 = std::max({q[1], q[3], q[5], q[7]}) + 2;
        const auto pixels = drawn(x0, y0, x1 - x0, y1 - y0);
        ASSERT_FALSE(pixels.empty());
        for (auto [x, y] : pixels)
            ASSERT_EQ(px(x, y), 1u) << "quad at " << q[0] << "," << q[1] << " pixel " << x << "," << y;
        for (auto [y, run] : rows_of(pixels))
            for (int x = run.first; x <= run.second; ++x)
                ASSERT_EQ(px(x, y), 1u) << "gap at " << x << "," << y;
    }
}

// A fan of triangles around one centre: every pixel is drawn at most once.
TEST_F(Coverage, TriangleFanDrawsNoPixelTwice)
{
    const int cx = 200, cy = 200;
    const int rim[][2] = {{260, 200}, {242, 242}, {200, 262}, {157, 243}, {139, 199}, {158, 157}, {201, 138},
                          {243, 158}};
    draw_mode(0, 0, 1, 0);
    for (int k = 0; k < 8; ++k) {
        const auto& a = rim[k];
        const auto& b = rim[(k + 1) % 8];
        gp0({0x22000008u, vtx(cx, cy), vtx(a[0], a[1]), vtx(b[0], b[1])});
    }
    const auto pixels = drawn(130, 130, 140, 140);
    EXPECT_GT(pixels.size(), 10000u);
    for (auto [x, y] : pixels)
        ASSERT_EQ(px(x, y), 1u) << x << "," << y;
    for (auto [y, run] : rows_of(pixels))
        for (int x = run.first; x <= run.second; ++x)
            ASSERT_EQ(px(x, y), 1u) << "gap at " << x << "," << y;
}

// An axis-aligned opaque quad goes out as two triangles and covers exactly
// its w x h pixels; a semi-transparent one goes out as a rectangle.
TEST_F(Coverage, AxisAlignedQuadCoversItsWidthTimesHeight)
{
    for (uint32_t op : {0x28u, 0x2Au}) {
        SetUp();
        gp0({op << 24 | 0x0000F8u, vtx(40, 30), vtx(48, 30), vtx(40, 36), vtx(48, 36)});
        const auto pixels = drawn(30, 20, 30, 30);
        EXPECT_EQ(pixels.size(), 48u) << std::hex << op;
        EXPECT_EQ(rows_of(pixels).begin()->second, std::make_pair(40, 47));
    }
}

TEST_F(Coverage, DegenerateTrianglesDrawNothing)
{
    struct Case {
        const char* what;
        int v[6];
    } cases[] = {
        {"one row", {10, 10, 20, 10, 30, 10}},
        {"one column", {10, 10, 10, 20, 10, 30}},
        {"diagonal", {0, 0, 2, 2, 4, 4}},
        {"one point", {7, 7, 7, 7, 7, 7}},
    };
    draw_mode(0, 0, 0, 2);
    upload(0, 0, 8, 8, std::vector<uint16_t>(64, 0x7FFF));
    for (const auto& c : cases) {
        SetUp();
        gp0({0x20FFFFFFu, vtx(c.v[0] + 100, c.v[1]), vtx(c.v[2] + 100, c.v[3]), vtx(c.v[4] + 100, c.v[5])});
        EXPECT_TRUE(drawn(90, 0, 60, 40).empty()) << "flat " << c.what;
        upload(0, 0, 8, 8, std::vector<uint16_t>(64, 0x7FFF));
        gp0({0x25808080u, vtx(c.v[0] + 100, c.v[1]), clut(0, 0) << 16, vtx(c.v[2] + 100, c.v[3]),
             (uint32_t)tpage(0, 0, 0, 2) << 16 | 0x0404u, vtx(c.v[4] + 100, c.v[5]), 0x0707u});
        EXPECT_TRUE(drawn(90, 0, 60, 40).empty()) << "textured " << c.what;
    }
}

// The drawing area clips every kind of primitive to its inclusive corners.
TEST_F(Coverage, DrawAreaClipsAtItsInclusiveEdges)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        size_t pixels;
    } cases[] = {
        // A triangle larger than the area fills the area exactly.
        {"triangle", {0x20FFFFFFu, vtx(0, 0), vtx(300, 0), vtx(0, 300)}, 11 * 11},
        // A rectangle from x 18, 5 wide: columns 18..20 of the area survive.
        {"rectangle", {0x60FFFFFFu, vtx(18, 12), wh(5, 2)}, 3 * 2},
        {"rectangle above", {0x60FFFFFFu, vtx(12, 8), wh(2, 4)}, 2 * 2},
        // A line across the whole area draws its 11 points inside.
        {"line", {0x40FFFFFFu, vtx(0, 15), vtx(40, 15)}, 11},
        {"vertical line", {0x40FFFFFFu, vtx(10, 0), vtx(10, 40)}, 11},
        {"one pixel", {0x68FFFFFFu, vtx(20, 20)}, 1},
        {"pixel outside", {0x68FFFFFFu, vtx(21, 20)}, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        draw_area(10, 10, 20, 20);
        for (uint32_t w : c.words)
            gpu_write_gp0(w);
        const auto pixels = drawn(0, 0, 64, 64);
        EXPECT_EQ(pixels.size(), c.pixels) << c.what;
        for (auto [x, y] : pixels)
            EXPECT_TRUE(x >= 10 && x <= 20 && y >= 10 && y <= 20) << c.what << " at " << x << "," << y;
    }
}

// Row 0 runs from vertex colour 248 to 0 over four pixels, in 8 bits and
// reduced at the write: 248, 186, 124, 62 give 31, 23, 15, 7; the last row
// is one pixel wide and takes the long edge's colour.
TEST_F(Coverage, GouraudInterpolatesAndTruncatesPerChannel)
{
    gp0({0x300000F8u, vtx(0, 0), 0x00000000u, vtx(4, 0), 0x00000000u, vtx(0, 4)});
    EXPECT_EQ(px(0, 0), 31u);
    EXPECT_EQ(px(1, 0), 23u);
    EXPECT_EQ(px(2, 0), 15u);
    EXPECT_EQ(px(3, 0), 7u);
    EXPECT_EQ(px(0, 3), 7u);
    EXPECT_EQ(px(4, 0), 0u);
    // Green and blue go the other way in their own bits.
    SetUp();
    gp0({0x30000000u, vtx(0, 0), 0x00F8F800u, vtx(4, 0), 0x00000000u, vtx(0, 4)});
    EXPECT_EQ(px(1, 0), (uint16_t)(7 << 5 | 7 << 10));
}

// With the player's dithering turned off the dither bit changes nothing.
TEST_F(Coverage, DitherBitChangesNothingWithDitheringTurnedOff)
{
    std::vector<uint16_t> image[2];
    for (int dither = 0; dither < 2; ++dither) {
        SetUp();
        sw_set_video_dithering(0);
        draw_mode(0, 0, 0, 0, dither);
        gp0({0x300000F8u, vtx(0, 0), 0x0000F800u, vtx(60, 5), 0x00F80000u, vtx(10, 50)});
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                image[dither].push_back(px(x, y));
    }
    sw_set_video_dithering(1);
    EXPECT_EQ(image[0], image[1]);
    EXPECT_NE(std::count(image[0].begin(), image[0].end(), 0), (long)image[0].size());
}

}  // namespace

// A triangle with any coordinate beyond +-65536 (x, y, u or v of any
// vertex) is dropped whole; at the limit it is still drawn.
TEST_F(Coverage, TrianglesBeyondTheCoordinateLimitAreDropped)
{
    const int limit = 1 << 16;
    for (int vert = 0; vert < 3; ++vert)
        for (int field = 0; field < 4; ++field)
            for (int value : {limit + 1, -limit - 1, limit, -limit}) {
                gpu_init();
                upload(512, 0, 16, 16, std::vector<uint16_t>(256, 0x7FFF));  // the 15-bit page at x 512
                int c[3][4] = {{10, 10, 0, 0}, {30, 10, 8, 0}, {10, 30, 0, 8}};
                const bool kept = value == limit || value == -limit;
                // At the limit a position moves the triangle away; keep it
                // on screen by moving the texture coordinates only.
                if (kept && field < 2)
                    continue;
                c[vert][field] = value;
                sw_draw_textured_triangle(c[0][0], c[0][1], c[0][2], c[0][3], c[1][0], c[1][1], c[1][2], c[1][3],
                                          c[2][0], c[2][1], c[2][2], c[2][3], 0, 480, 8 | 2 << 7);
                // Flat and Gouraud triangles take the same test on x and y.
                if (field < 2) {
                    sw_draw_flat_triangle(c[0][0], c[0][1], c[1][0], c[1][1], c[2][0], c[2][1], 0x1234);
                    sw_draw_gouraud_triangle(c[0][0], c[0][1], 0xFF, c[1][0], c[1][1], 0xFF00, c[2][0], c[2][1], 0xFF0000);
                }
                EXPECT_EQ(drawn(0, 0, 64, 64).empty(), !kept) << "vertex " << vert << " field " << field << " " << value;
            }
}
