// The native-wide presentation description: the frame layout at 16:9 on a
// 320-wide display (53 extra columns each side, 426 wide) with its
// backdrop switches, and the x extent of each kind of command.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_scene.h"
#include "gpu/gpu.h"

namespace {

constexpr uint32_t vtx(int x, int y) { return (uint32_t)(y & 0x7FF) << 16 | (uint32_t)(x & 0x7FF); }

class WsPresentation : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpu_init();
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x08000001u);  // 320 wide
        gpu_ws_set_full_2d(1);
    }
    void TearDown() override
    {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_nw_textured_edges(0, 0);
    }
};

TEST_F(WsPresentation, LayoutOfTheWideFrame)
{
    struct Case {
        const char* name;
        int num, den, mode, native_x, native_width, phase, edges;
        PsxPresentationWideLayout want;
    };
    const Case cases[] = {
        {"16:9 native-wide", 16, 9, 2, 0, 320, 0, 0, {1, 0, 320, 426, 53, 0, 0, 0, 0, 0}},
        {"with both switches", 16, 9, 2, 320, 320, 1, 1, {1, 320, 320, 426, 53, 0, 0, 0, 1, 1}},
        {"squeezed mode", 16, 9, 1, 0, 320, 1, 1, {0, 0, 320, 0, 0, 0, 0, 0, 0, 0}},
        {"4:3", 4, 3, 2, 0, 320, 0, 0, {0, 0, 320, 0, 0, 0, 0, 0, 0, 0}},
        {"no native width", 16, 9, 2, 8, 0, 0, 0, {0, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"wider than 1024", 16, 9, 2, 0, 960, 0, 0, {0, 0, 960, 0, 0, 0, 0, 0, 0, 0}},
        {"just 1024", 16, 9, 2, 0, 918, 0, 0, {1, 0, 918, 1024, 53, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        gpu_ws_set_nw_phase_backdrop(c.phase);
        gpu_ws_set_nw_textured_edges(c.edges, 0);
        PsxPresentationWideLayout got;
        std::memset(&got, 0x5A, sizeof got);
        gpu_ws_presentation_layout(c.native_x, c.native_width, &got);
        const int* g = &got.active;
        const int* w = &c.want.active;
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(g[k], w[k]) << "field " << k;
    }
    gpu_ws_presentation_layout(0, 320, nullptr);  // nothing to fill
}

TEST(WsPresentationBounds, XExtentOfEachCommandKind)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int ok, left, width;
    };
    const Case cases[] = {
        {"flat triangle", {0x20000000u, vtx(30, 0), vtx(-10, 5), vtx(12, 9)}, 1, -10, 40},
        {"textured shaded quad",
         {0x3C000000u, vtx(5, 0), 0, 0, vtx(50, 0), 0, 0, vtx(5, 9), 0, 0, vtx(70, 9), 0},
         1, 5, 65},
        {"flat quad cut short", {0x28000000u, vtx(40, 0), vtx(60, 0)}, 1, 0, 60},
        {"shaded line", {0x50000000u, vtx(100, 0), 0, vtx(20, 3)}, 1, 20, 80},
        {"polyline", {0x48000000u, vtx(100, 0), vtx(20, 3), 0x55555555u}, 0, 0, 0},
        {"sized rectangle", {0x60000000u, vtx(-8, 4), 0x00100123u}, 1, -8, 0x123},
        {"textured rectangle", {0x64000000u, vtx(8, 4), 0, 0x00100405u}, 1, 8, 5},
        {"rectangle without its size", {0x60000000u, vtx(8, 4)}, 1, 8, 0},
        {"dot", {0x68000000u, vtx(7, 4)}, 1, 7, 1},
        {"8 x 8 sprite", {0x74000000u, vtx(7, 4), 0}, 1, 7, 8},
        {"16 x 16 tile", {0x78000000u, vtx(7, 4)}, 1, 7, 16},
        {"one word", {0x60000000u}, 0, 0, 0},
        {"fill", {0x02000000u, vtx(7, 4), 0x00100010u}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t left = 0, width = 0;
        EXPECT_EQ(ws_presentation_bounds(c.words.data(), (int)c.words.size(), &left, &width), c.ok);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(width, c.width);
    }
}

}  // namespace
