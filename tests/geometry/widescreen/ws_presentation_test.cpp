// The native-wide presentation description: the frame layout at 16:9 on a
// 320-wide display (53 extra columns each side, 426 wide) with its
// backdrop switches, and the x extent of each kind of command.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_bg2d_refill.h"
#include "geometry/ws_hud.h"
#include "geometry/ws_screen_tags.h"
#include "geometry/ws_tags.h"
#include "geometry/ws_scene.h"
#include "gpu/gpu.h"
#include "psx_memory.h"
#include "ws_support.h"

namespace {

// Packs a GPU vertex word with x in bits 0 to 10 and y in bits 16 to 26. The masks keep a negative
// coordinate as 11-bit two's complement, so x = -10 becomes 0x7F6 and does not spill into the y
// half.
constexpr uint32_t vtx(int x, int y) { return (uint32_t)(y & 0x7FF) << 16 | (uint32_t)(x & 0x7FF); }

// Gives the tests a GPU with the display enabled at 320 wide. The 53-column expectations in the
// tests built on it depend on that width.
class WsPresentation : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpu_init();
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x08000001u);  // 320 wide
        gpu_ws_set_full_2d(1);
    }
    // These settings sit behind free functions and outlive the fixture object, so they go back to
    // 4:3 with the switches off before another test runs.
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
    // The margin comes from the 320-wide display: 320 * 4 / 3 gives 426, and (426 - 320) / 2 gives
    // 53 a side. It does not scale with the native width passed in, so 918 + 2 * 53 = 1024 is
    // still accepted, while 960 + 106 = 1066 is over the limit. An inactive layout still reports
    // the native x and width it was given, with the remaining fields zero even when both switches
    // are on.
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
        // A junk fill makes a field that the call leaves unwritten fail the comparison instead of
        // passing as a lucky zero.
        std::memset(&got, 0x5A, sizeof got);
        gpu_ws_presentation_layout(c.native_x, c.native_width, &got);
        // Reads the layout as ten consecutive ints starting at active, which has to be the first
        // of them. A field added, removed or retyped in the struct means changing the count in the
        // loop and the initialisers in the table.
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
    // Left is the smallest x and width the distance to the largest: 30, -10 and 12 give -10 and
    // 40. Corners missing from a cut-short quad count as x 0, hence 0 and 60 from vertices at 40
    // and 60. A rectangle's width is masked to 10 bits, so 0x405 becomes 5, and a missing size
    // word gives width 0 but still succeeds. Polylines, fills and single words are refused.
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
        // Both start at zero because the refused cases expect zero, whether or not the call writes
        // its outputs.
        int32_t left = 0, width = 0;
        EXPECT_EQ(ws_presentation_bounds(c.words.data(), (int)c.words.size(), &left, &width), c.ok);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(width, c.width);
    }
}

// The record of one command for a renderer that places the guest's
// primitives itself, at 16:9 native-wide on a 320-wide display (53 extra
// columns): roles, anchor tags, the HUD thirds and the cases that get
// nothing. Each case tags a fresh packet in guest RAM (header at prim, the
// command after it).
class WsPresentationPrimitive : public WsPresentation {
protected:
    // Clears the HUD switches, the packet range and the host arena that this fixture's tests may
    // set, then lets the base class restore the aspect ratio and the backdrop switches.
    void TearDown() override
    {
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_hud_tag_rects(0);
        gpu_ws_set_nw_left_hud_packet_range(0, 0);
        gpu_ws_bg2d_set_host_arena(0, 0);
        WsPresentation::TearDown();
    }
};

// Bits that a case can combine. The edge and anchor bits go through two different tagging calls,
// each taking side -1 or +1; if both sides of a pair were set, the left one would win.
enum Tag : unsigned {
    kEdgeLeft = 1,
    kEdgeRight = 2,
    kAnchorLeft = 4,
    kAnchorRight = 8,
    kWorld = 16,
    kBackground = 32,
    kSprite = 64,
};

TEST_F(WsPresentationPrimitive, ShiftsAndTagsOfEachCase)
{
    const std::vector<uint32_t> rect10 = {0x64808080u, vtx(10, 100), 0, 0x00080014u};  // x 10, 20 wide
    const std::vector<uint32_t> rect150 = {0x64808080u, vtx(150, 100), 0, 0x00080014u};
    const std::vector<uint32_t> rect290 = {0x64808080u, vtx(290, 100), 0, 0x00080014u};
    const std::vector<uint32_t> quad290 = {0x2C808080u, vtx(290, 10), 0, vtx(310, 10), 0x001C0000u,
                                           vtx(290, 20), 0, vtx(310, 20), 0};
    const std::vector<uint32_t> fill = {0x02000000u, vtx(0, 0), 0x00100010u};
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        unsigned tags;
        int corners, left_range, tag_rects, sprite_anchor, host_arena;
        PsxPresentationWidePrimitive want;
    };
    // A rectangle takes its edge tag before its anchor tag, and a polygon the reverse. An edge tag
    // also sets cancel_view_shift; an anchor tag or the thirds rule does not. With a sprite anchor
    // configured, a polygon's edge tag is ignored but a rectangle's still counts. The thirds go by
    // centre: x 10, 150 and 290 at 20 wide have centres 20, 160 and 300, giving -53, 0 and 53. A
    // host arena takes the shift from a world rectangle but not from a world polygon.
    const Case cases[] = {
        {"HUD rectangle, edge +1", rect10, kEdgeRight, 0, 0, 0, 0, 0, {53, 1, 0, 0, 0}},
        {"polygon, anchor tag -1", quad290, kAnchorLeft, 0, 0, 0, 0, 0, {-53, 0, 0, 0, 0}},
        {"polygon, anchor tag +1", quad290, kAnchorRight, 0, 0, 0, 0, 0, {53, 0, 0, 0, 0}},
        {"rectangle, edge before anchor", rect10, kEdgeLeft | kAnchorRight, 0, 0, 0, 0, 0, {-53, 1, 0, 0, 0}},
        {"polygon, anchor before edge", quad290, kEdgeLeft | kAnchorRight, 0, 0, 0, 0, 0, {53, 0, 0, 0, 0}},
        {"polygon, edge -1", quad290, kEdgeLeft, 0, 0, 0, 0, 0, {-53, 1, 0, 0, 0}},
        {"polygon, edge, sprite anchor set", quad290, kEdgeLeft, 0, 0, 0, 1, 0, {0, 0, 0, 0, 0}},
        {"rectangle, edge, sprite anchor set", rect10, kEdgeLeft, 0, 0, 0, 1, 0, {-53, 1, 0, 0, 0}},
        {"untagged, corners off", rect10, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
        {"corners, left third", rect10, 0, 1, 0, 0, 0, 0, {-53, 0, 0, 0, 0}},
        {"corners, middle third", rect150, 0, 1, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
        {"corners, right third", rect290, 0, 1, 0, 0, 0, 0, {53, 0, 0, 0, 0}},
        {"corners, polygon in the right third", quad290, 0, 1, 0, 0, 0, 0, {53, 0, 0, 0, 0}},
        {"left-HUD range", rect10, 0, 0, 1, 0, 0, 0, {-53, 0, 0, 0, 0}},
        {"corners, sprite-tagged rectangle", rect10, kSprite, 1, 0, 0, 1, 0, {0, 0, 1, 0, 0}},
        {"corners, sprite-tagged, tag rectangles on", rect10, kSprite, 1, 0, 1, 1, 0, {-53, 0, 1, 0, 0}},
        {"world rectangle", rect10, kWorld | kEdgeLeft, 0, 0, 0, 0, 0, {-53, 1, 0, 1, 0}},
        {"world rectangle, host arena", rect10, kWorld | kEdgeLeft, 1, 0, 0, 0, 1, {0, 0, 0, 1, 0}},
        {"world polygon, host arena", quad290, kWorld | kEdgeLeft, 0, 0, 0, 0, 1, {-53, 1, 0, 1, 0}},
        {"background", rect150, kBackground, 0, 0, 0, 0, 0, {0, 0, 0, 0, 1}},
        {"fill", fill, kEdgeLeft, 1, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
    };
    gpu_ws_configure(16, 9, 0, 0, 2);
    // The shifts in the table are written for a 53-column margin, so the test stops here if the
    // configuration yields another value.
    ASSERT_EQ(ws_nw_configured_offset(), 53);
    uint32_t prim = 0x80010000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own 64-byte slot, so tags left by an earlier case cannot match. The
        // longest packet, a header and nine command words, takes 40 bytes.
        prim += 0x40;
        for (size_t k = 0; k < c.words.size(); ++k)
            psx_write_word_raw(prim + 4 + 4 * (uint32_t)k, c.words[k]);
        // Every switch is written for every case, zeros included, so that no setting carries over
        // from the case before.
        gpu_ws_configure(16, 9, c.sprite_anchor ? 0x80012000u : 0, 0, 2);
        gpu_ws_set_nw_hud_corners(c.corners);
        gpu_ws_set_nw_hud_tag_rects(c.tag_rects);
        // The range spans just this case's slot, from prim up to prim + 0x40, or is empty when the
        // case does not use it.
        gpu_ws_set_nw_left_hud_packet_range(c.left_range ? prim : 0, c.left_range ? prim + 0x40 : 0);
        gpu_ws_bg2d_set_host_arena(c.host_arena ? 0x80100000u : 0, c.host_arena ? 0x1000u : 0);
        if (c.tags & (kEdgeLeft | kEdgeRight))
            gpu_ws_tag_hud_primitive(prim, (c.tags & kEdgeLeft) ? -1 : 1);
        if (c.tags & kWorld)
            gpu_ws_tag_world_primitive(prim, 1);
        if (c.tags & (kAnchorLeft | kAnchorRight))
            gpu_ws_tag_hud_prim(prim, (c.tags & kAnchorLeft) ? -1 : 1);
        if (c.tags & kBackground)
            gpu_ws_tag_background_prim(prim);
        if (c.tags & kSprite) {
            CPUState cpu{};
            // Register 4 is a0, the first argument in the MIPS calling convention, and here it
            // carries the packet address.
            cpu.gpr[4] = prim;
            psx_ws_sprite_tag(&cpu);
        }
        PsxPresentationWidePrimitive got;
        std::memset(&got, 0x5A, sizeof got);
        // Tags are recorded under the packet header at prim, but the query takes the address of
        // the first command word, 4 bytes further on. Passing prim here would look up the wrong
        // packet.
        gpu_ws_presentation_primitive(prim + 4, c.words.data(), (int)c.words.size(), &got);
        EXPECT_EQ(got.hud_delta, c.want.hud_delta);
        EXPECT_EQ(got.cancel_view_shift, c.want.cancel_view_shift);
        EXPECT_EQ(got.tagged, c.want.tagged);
        EXPECT_EQ(got.world, c.want.world);
        EXPECT_EQ(got.background, c.want.background);
    }
    // Nothing for a command cut short, an unaligned or unknown source, no
    // words, or widescreen at 4:3.
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_nw_hud_corners(1);
    // The command word of the slot after the last case: 0x40 to the next header, plus 4 to step
    // over it.
    const uint32_t at = prim + 0x44;  // an untagged packet
    // Corners are on and rect10 lies in the left third, so an accepted query would give -53. A
    // zero therefore shows that the query was refused.
    struct Refusal {
        const char* name;
        uint32_t source;
        const uint32_t* words;
        int available;
    } refusals[] = {
        {"unaligned", at + 2, rect10.data(), 4},
        {"unknown source", 0xFFFFFFFFu, rect10.data(), 4},
        {"no words", at, nullptr, 4},
        {"none available", at, rect10.data(), 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Starts with nonzero fields, so a refusal has to clear the record and not just return
        // early.
        PsxPresentationWidePrimitive got{7, 1, 1, 1, 1};
        gpu_ws_presentation_primitive(r.source, r.words, r.available, &got);
        EXPECT_EQ(got.hud_delta, 0);
        EXPECT_EQ(got.cancel_view_shift + got.tagged + got.world + got.background, 0);
    }
    PsxPresentationWidePrimitive got{};
    // Without the size word the x of 290 alone would already fall in the right third, so the zero
    // shows that an incomplete command is not placed at all. The same packet with all four words
    // moves by 53.
    gpu_ws_presentation_primitive(at, rect290.data(), 3, &got);
    EXPECT_EQ(got.hud_delta, 0) << "cut short: no bounds";
    gpu_ws_presentation_primitive(at, rect290.data(), 4, &got);
    EXPECT_EQ(got.hud_delta, 53);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_presentation_primitive(at, rect290.data(), 4, &got);
    EXPECT_EQ(got.hud_delta, 0) << "native-wide not configured";
    gpu_ws_presentation_primitive(at, rect290.data(), 4, nullptr);  // nothing to fill
}

// The thirds rule for every x of a 24-wide element across and beyond the
// display, against Python's integer arithmetic.
TEST_F(WsPresentationPrimitive, HudThirdsFollowTheElementsCentre)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_nw_hud_corners(1);
    std::string got;
    for (int x = -40; x <= 360; ++x) {
        // An untextured rectangle whose size word 0x00080018 makes it 24 wide and 8 high, complete
        // in three words.
        const std::vector<uint32_t> w = {0x60FFFFFFu, vtx(x, 50), 0x00080018u};
        PsxPresentationWidePrimitive p{};
        // No test here tags a packet at this address, so the thirds rule alone decides the shift.
        gpu_ws_presentation_primitive(0x80011000u, w.data(), 3, &p);
        got += std::to_string(p.hud_delta) + "\n";
    }
    int status = 0;
    // Works in sixths to stay in integers: 6 * x + 3 * 24 is six times the centre, compared with
    // six times 320 / 3 and 640 / 3. The shift is -53 up to x = 94 (636 < 640), 0 from 95 to 201,
    // and 53 from 202 (1284 > 1280).
    const std::string want = ws_test::run_python(
        "for x in range(-40, 361):\n"
        "    c = 6 * x + 3 * 24\n"
        "    print(-53 if c < 2 * 320 else 53 if c > 4 * 320 else 0)\n",
        &status);
    // Checked first, so that a Python run that failed is not reported as a mismatch in the thirds.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(got, want);
}

}  // namespace
