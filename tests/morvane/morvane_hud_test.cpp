// The HUD pass over ordering tables in guest RAM: panels grouped by
// touching boxes and anchored to the edge they sit near in native-wide
// output, the size limits, smooth and lit tagging, and the group report.
#include <gtest/gtest.h>

#include <string>

#include "cpu_state.h"
#include "geometry/ws_scene.h"
#include "gpu/gpu.h"
#include "mods/mod_commands.h"
#include "morvane_hud.h"
#include "morvane_remaster.h"
#include "ot_builder.h"

using namespace ot_test;

namespace {

// Packs a GP0 size word with height in the high half and width in the low half: wh(52, 30) is
// 0x001E0034. Both must fit in 16 bits and w must not be negative, or its sign bits would
// overwrite the height.
uint32_t wh(int w, int h) { return (uint32_t)h << 16 | (uint32_t)w; }

// Each test starts with every feature flag off, wide output configured and an empty report, then
// switches on only the features it examines.
class MorvaneHud : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpu_set_power_on_video_mode(0);
        gpu_init();
        // The drawing area becomes 0..319 by 0..239 and the drawing offset zero, so packet
        // coordinates are screen coordinates until a test sends its own 0xE5 word.
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
        gpu_write_gp0(0xE5000000u);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);  // no 4:3 frames foreseen: the wide output stands
        s_hud_enabled = s_hud_smooth = s_light = s_enabled = 0;
        // The narrow-output test relies on this: it expects an empty report after a pass that
        // writes none.
        qz_hud_report_set("");
    }
    void TearDown() override
    {
        // These settings are global and outlive the fixture; left in place, they would give later
        // tests in the same process wide output.
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        s_hud_enabled = s_hud_smooth = s_light = 0;
        qz_hud_clear();
    }
    // A sized rectangle spanning x0..x1, y0..y1; its command address.
    static uint32_t panel(Ot& ot, int x0, int y0, int x1, int y1)
    {
        // The node address is that of the link word, so the command sits 4 bytes on. Edges are
        // looked up by that command address. The far corner is exclusive: 8..60 by 200..230 is
        // sent as 52 x 30.
        return ot.node({0x60FFFFFFu, vtx(x0, y0), wh(x1 - x0, y1 - y0)}) + 4;
    }
    static std::string report()
    {
        char r[QZ_HUD_REPORT];
        qz_hud_report_copy(r, sizeof r);
        return r;
    }
};

TEST_F(MorvaneHud, PanelsAnchorToTheEdgeTheySitNear)
{
    ASSERT_GT(ws_nw_extra(), 0) << "native-wide output is configured";
    s_hud_enabled = 1;
    Ot ot;
    const uint32_t left = panel(ot, 8, 200, 60, 230);
    const uint32_t right = panel(ot, 250, 200, 312, 230);
    const uint32_t centre = panel(ot, 100, 200, 220, 230);
    const uint64_t before = psx_mod_counter_get("morvane.hud.anchored");
    qz_hud_run(QZ_OT_MAIN);
    EXPECT_EQ(qz_hud_edge_of(left), -1);
    EXPECT_EQ(qz_hud_edge_of(right), 1);
    EXPECT_EQ(qz_hud_edge_of(centre), 0);
    // Two panels are anchored but the counter rises by one, so it counts passes and not panels.
    EXPECT_EQ(psx_mod_counter_get("morvane.hud.anchored"), before + 1);
    // Groups appear in list order, unanchored ones included, each with its box first and its edge
    // last.
    EXPECT_EQ(report(), "8,200,60,230:1:-1 250,200,312,230:1:1 100,200,220,230:1:0 ");
    // The second main table is scanned too; another table is not.
    qz_hud_run(QZ_OT_MAIN + 40);
    // The edge found by the previous pass no longer answers, while the report keeps that pass's
    // text.
    EXPECT_EQ(qz_hud_edge_of(left), 0);
    EXPECT_EQ(report(), "8,200,60,230:1:-1 250,200,312,230:1:1 100,200,220,230:1:0 ") << "left unchanged";
}

TEST_F(MorvaneHud, SizeLimitsAndTouchingBoxes)
{
    s_hud_enabled = 1;
    struct Row {
        const char* what;
        int a[4], b[4];  // two boxes (b unused when its width is 0)
        int edge_a, edge_b;
    } rows[] = {
        {"39 wide", {8, 200, 47, 230}, {0, 0, 0, 0}, 0, 0},
        {"40 wide", {8, 200, 48, 230}, {0, 0, 0, 0}, -1, 0},
        {"23 high", {8, 200, 60, 223}, {0, 0, 0, 0}, 0, 0},
        {"left of centre but not near the edge", {90, 200, 150, 230}, {0, 0, 0, 0}, 0, 0},
        {"right of centre but not near the edge", {150, 200, 230, 230}, {0, 0, 0, 0}, 0, 0},
        {"300 wide", {8, 200, 308, 230}, {0, 0, 0, 0}, 0, 0},
        {"edges 1 apart join", {0, 200, 25, 230}, {26, 200, 60, 230}, -1, -1},
        {"edges 2 apart stay apart", {0, 200, 25, 230}, {27, 200, 60, 230}, 0, 0},
        {"a 300-wide box joins nothing", {0, 10, 300, 40}, {10, 10, 60, 40}, 0, -1},
    };
    // The joining rows depend on the 40-pixel minimum. Boxes 0..25 and 26..60 are each too narrow,
    // but joined they span 60 and anchor left; with a gap of 2 both stay at 0. In the last row,
    // joining would make a group 300 wide, which is not anchored, so the -1 of the inner box shows
    // that it stood alone.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Ot ot;
        const uint32_t a = panel(ot, r.a[0], r.a[1], r.a[2], r.a[3]);
        // r.b[2] is the right edge of the second box, so a box ending at x 0 would count as
        // absent.
        const uint32_t b = r.b[2] ? panel(ot, r.b[0], r.b[1], r.b[2], r.b[3]) : 0;
        qz_hud_run(QZ_OT_MAIN);
        EXPECT_EQ(qz_hud_edge_of(a), r.edge_a);
        if (b) {
            EXPECT_EQ(qz_hud_edge_of(b), r.edge_b);
        }
    }
}

TEST_F(MorvaneHud, PolygonBoxesAndTheDrawingOffset)
{
    s_hud_enabled = 1;
    Ot ot;
    // A shaded textured quad: colour words before later vertices, texture
    // words after each; its box is 250..300 x 180..220 after the offset.
    const uint32_t q = ot.node({0xE5000000u | 10u | 20u << 11, 0x3C808080u, vtx(240, 160), 0, 0x808080u,
                                vtx(290, 160), 0, 0x808080u, vtx(240, 200), 0, 0x808080u, vtx(290, 200), 0}) + 8;
    qz_hud_run(QZ_OT_MAIN);
    // Must stop the test on failure, since record 0 is read next.
    ASSERT_EQ(qz_hud_count(), 1);
    const QzHud& h = qz_hud_records()[0];
    EXPECT_EQ(h.p, q);
    // 240 + 10 and 160 + 20. A colour or texture word misread as a vertex would show here: a zero
    // word would pull the corner to (10, 20).
    EXPECT_EQ(h.x0, 250);
    EXPECT_EQ(h.y0, 180);
    EXPECT_EQ(h.x1, 300);
    EXPECT_EQ(h.y1, 220);
    EXPECT_EQ(qz_hud_edge_of(q), 1);
}

TEST_F(MorvaneHud, NarrowOutputAnchorsNothingButSmoothStillTags)
{
    // Undoes the fixture's 16:9 setting, leaving no extra columns to shift a panel into.
    gpu_ws_configure(4, 3, 0, 0, 0);
    ASSERT_EQ(ws_nw_extra(), 0);
    s_hud_enabled = 1;
    s_hud_smooth = 1;
    Ot ot;
    const uint32_t left = panel(ot, 8, 200, 60, 230);
    const uint64_t smooth = psx_mod_counter_get("morvane.hudsmooth.tagged");
    qz_hud_run(QZ_OT_MAIN);
    EXPECT_EQ(qz_hud_edge_of(left), 0);
    EXPECT_EQ(psx_mod_counter_get("morvane.hudsmooth.tagged"), smooth + 1);
    EXPECT_EQ(report(), "") << "a pass that is not wide leaves the report";
}

TEST_F(MorvaneHud, WorldPrimitivesAreLitNeverHud)
{
    s_light = 1;
    Ot ot;
    panel(ot, 8, 200, 60, 230);
    ot.enter_world();
    ot.node({0x20FFFFFFu, vtx(0, 0), vtx(10, 0), vtx(0, 10), 0x40FFFFFFu, vtx(0, 0), vtx(5, 5),
             0x68FFFFFFu, vtx(3, 3), 0xE1000000u});
    ot.node({0x7C808080u, vtx(20, 20), 0});
    ot.leave_world();
    panel(ot, 250, 200, 312, 230);
    const uint64_t lit = psx_mod_counter_get("morvane.light.tagged");
    qz_hud_run(QZ_OT_MAIN);
    // Three drawing commands in the first world packet and one in the second; the 0xE1 word only
    // sets drawing state and adds nothing.
    EXPECT_EQ(psx_mod_counter_get("morvane.light.tagged"), lit + 4);
    // Screen panels are recorded even though only lighting is switched on here.
    EXPECT_EQ(qz_hud_count(), 2) << "the two screen panels only";
}

// Up to four features hook the submit (only those of the plan are
// installed); whatever order the runtime picks, one entry runs the HUD pass
// once (counted here by what each pass adds).
TEST_F(MorvaneHud, OneEntryRunsTheHudPassOnce)
{
    Ot ot;
    panel(ot, 8, 200, 60, 230);
    ot.enter_world();
    ot.node({0x68FFFFFFu, vtx(3, 3), 0x68FFFFFFu, vtx(4, 4)});
    ot.leave_world();
    CPUState cpu{};
    // Register 4 is a0, the first argument in the MIPS calling convention, and carries the table
    // address.
    cpu.gpr[4] = QZ_OT_MAIN;
    struct Row {
        int fps60, hud, smooth, light;
    } rows[] = {{1, 1, 1, 1}, {0, 1, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0},
                {1, 1, 0, 0}};
    typedef void (*Hook)(CPUState*, uint32_t);
    const Hook forward[] = {qz_drawot_entry, qz_hud_entry, qz_hudsmooth_entry, qz_light_entry};
    const Hook backward[] = {qz_light_entry, qz_hudsmooth_entry, qz_hud_entry, qz_drawot_entry};
    for (const Row& r : rows) {
        // Reversing the order changes which installed hook comes first, so no feature can rely on
        // another's hook having run before it.
        for (const Hook* order : {forward, backward}) {
            SCOPED_TRACE(testing::Message() << r.fps60 << r.hud << r.smooth << r.light);
            s_enabled = r.fps60, s_hud_enabled = r.hud, s_hud_smooth = r.smooth, s_light = r.light;
            // The counters only accumulate across rows, so each check compares against a value
            // read just before the hooks run.
            const uint64_t smooth = psx_mod_counter_get("morvane.hudsmooth.tagged");
            const uint64_t lit = psx_mod_counter_get("morvane.light.tagged");
            const uint64_t anchored = psx_mod_counter_get("morvane.hud.anchored");
            for (int k = 0; k < 4; ++k) {
                const Hook h = order[k];
                const bool installed = (h == qz_drawot_entry && r.fps60) || (h == qz_hud_entry && r.hud) ||
                                       (h == qz_hudsmooth_entry && r.smooth) || (h == qz_light_entry && r.light);
                if (installed)
                    h(&cpu, QZ_GSDRAWOT);
            }
            EXPECT_EQ(psx_mod_counter_get("morvane.hudsmooth.tagged") - smooth, (uint64_t)r.smooth);
            // The table holds two world rectangles, so a second pass in the same submit would give
            // 4 instead of 2.
            EXPECT_EQ(psx_mod_counter_get("morvane.light.tagged") - lit, r.light ? 2u : 0u);
            EXPECT_EQ(psx_mod_counter_get("morvane.hud.anchored") - anchored, (uint64_t)r.hud);
        }
    }
}

}  // namespace
