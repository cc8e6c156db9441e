// Backdrop classes of executed rectangles and the stretch they get in the
// wide surface: a table of phase, switch and debug-gate cases, each drawn
// from a made texture, and the wide pictures checked pixel by pixel by a
// numpy model of the stretch about the native centre (backdrop_model.py).
#include "sw_fixture.h"

#include <fstream>

#include "diagnostics/diag_stamps.h"
#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_dbg_gate.h"
#include "gl/gl_wide_debug.h"
#include "gpu/gpu_internal.h"

namespace {

constexpr int kWideW = 428, kOff = 54, kTexX = 512, kTex = 64;

struct Case {
    const char* name;
    int phase_switch;  // native-wide phase backdrop
    int stretch_on, pct;
    int dbg_mode;
    int shaded_first;  // a shaded polygon opens the frame's 3D phase first
    int new_frame;     // the frame counter moves on before the rectangle
    int stretched;     // expected: drawn stretched about the centre
};

const Case kCases[] = {
    {"backdrop phase", 1, 1, 0, 0, 0, 0, 1},
    {"after the first shaded polygon", 1, 1, 0, 0, 1, 0, 0},
    {"next frame opens a new phase", 1, 1, 0, 0, 0, 1, 1},
    {"phase switch off", 0, 1, 0, 0, 0, 0, 0},
    {"stretch switched off", 1, 0, 0, 0, 0, 0, 0},
    {"stretch at 150 percent", 1, 1, 150, 0, 0, 0, 1},
    {"debug gate: every command", 0, 1, 0, 7, 1, 0, 1},
    {"debug gate: textured", 0, 1, 0, 6, 1, 0, 1},
    {"debug gate: untextured only", 1, 1, 0, 8, 0, 0, 0},
    {"debug gate: tagged only", 1, 1, 0, 4, 0, 0, 0},
};

class Backdrop : public SwRaster {
protected:
    void SetUp() override
    {
        SwRaster::SetUp();
        restore();
    }
    void TearDown() override
    {
        restore();
        SwRaster::TearDown();
    }
    static void restore()
    {
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_nw_textured_edges(0, 0);
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        g_dbg_mode = 0;
        psx_ws_dbg_gate_frame_snapshot();
        ++s_frame_count;
    }
};

// One case's picture: the case, the texture and the whole wide surface.
void write_case(std::ofstream& f, const Case& c, int x, int y, int w, int h, const std::vector<uint16_t>& tex,
                const std::vector<uint32_t>& wide)
{
    const int32_t head[10] = {c.stretched, c.pct, x, y, w, h, kWideW, kOff, kTex, (int32_t)wide.size()};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    f.write(reinterpret_cast<const char*>(tex.data()), (std::streamsize)(tex.size() * 2));
    f.write(reinterpret_cast<const char*>(wide.data()), (std::streamsize)(wide.size() * 4));
}

}  // namespace

TEST_F(Backdrop, RectanglesStretchByTheirClassAsNumpyModelsIt)
{
    std::mt19937 rng(86);
    std::vector<uint16_t> tex((size_t)kTex * kTex);
    for (auto& t : tex)
        t = (uint16_t)(1 + rng() % 0x7FFE);  // never 0: no transparent texels
    const std::string path = temp_path("backdrop_cases.bin");
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(f.good());
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        sw_wide_configure(0, 0);
        sw_wide_configure(kWideW, kOff);
        sw_wide_set_target(0);
        upload(kTexX, 0, kTex, kTex, tex);
        draw_mode(kTexX / 64, 0, 0, 2);
        ++s_frame_count;
        gpu_ws_set_nw_phase_backdrop(c.phase_switch);
        g_ws_bd_stretch_on = c.stretch_on;
        g_ws_bd_stretch_pct = c.pct;
        g_dbg_mode = c.dbg_mode;
        if (c.shaded_first) {
            // A tiny shaded triangle far below the picture the model reads.
            gp0({0x30000010u, vtx(0, 500), 0x00000010u, vtx(1, 500), 0x00000010u, vtx(0, 501)});
        }
        if (c.new_frame)
            ++s_frame_count;
        sw_wide_configure(0, 0);  // the picture starts empty
        sw_wide_configure(kWideW, kOff);
        sw_wide_set_target(0);
        const int x = 20 + 37 * n % 90, y = 30, w = kTex, h = 40;
        gp0({0x65000000u, vtx(x, y), 0, wh(w, h)});
        int ow = 0, oh = 0;
        std::vector<uint32_t> wide((size_t)kWideW * 512);
        ASSERT_EQ(sw_wide_dump_full(wide.data(), (int)wide.size(), &ow, &oh, 0), kWideW * 512);
        write_case(f, c, x, y, w, h, tex, wide);
        ++n;
    }
    f.close();
    int status = 0;
    const std::string out =
        run_command(std::string(PSX_NUMPY_PYTHON) + " " + PSX_SW_TEST_DIR + "/backdrop_model.py " + path, &status);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("cases " + std::to_string(n) + " ok"), std::string::npos) << out;
}

// The debug gate counts what it passed per frame and publishes at the
// present; the backdrop source range follows the commands asked about.
TEST_F(Backdrop, DebugGateCountsAndSourceRange)
{
    sw_wide_configure(kWideW, kOff);
    sw_wide_set_target(0);
    g_dbg_mode = 6;  // textured
    ++s_frame_count;
    gp0({0x65000000u, vtx(0, 0), 0, wh(8, 8)});
    gp0({0x65000000u, vtx(10, 0), 0, wh(8, 8)});
    gp0({0x60000000u, vtx(20, 0), wh(8, 8)});  // untextured: asked, not passed
    EXPECT_EQ(g_dbg_match_n, 0) << "published only at the snapshot";
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 2);
    EXPECT_EQ(g_dbg_match_tagged, 0);
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 0) << "a frame without commands";

    // Commands with a known source address widen the frame's range.
    const uint32_t saved_src = gpu_core::gp0_cmd_source_addr, saved0 = gpu_core::gp0_cmd_buf[0];
    ++s_frame_count;
    gpu_core::gp0_cmd_buf[0] = 0x65000000u;
    for (uint32_t a : {0x00012340u, 0x00011000u, 0x00013000u}) {
        gpu_core::gp0_cmd_source_addr = a;
        psx_ws_prim_in_backdrop();
    }
    EXPECT_EQ(g_bdg_src_lo, 0x00011000u);
    EXPECT_EQ(g_bdg_src_hi, 0x00013000u);
    ++s_frame_count;
    gpu_core::gp0_cmd_source_addr = 0x00020000u;
    psx_ws_prim_in_backdrop();
    EXPECT_EQ(g_bdg_src_lo, 0x00020000u) << "a new frame starts a new range";
    EXPECT_EQ(g_bdg_src_hi, 0x00020000u);
    gpu_core::gp0_cmd_source_addr = saved_src;
    gpu_core::gp0_cmd_buf[0] = saved0;
}

// The class on explicit inputs, by opcode, phase, switches and roles.
TEST(BackdropClass, DecisionTable)
{
    struct Row {
        int active, phase_sw, edges, background, world, tagged, phase_over;
        uint32_t op;
        int want;
    };
    const Row rows[] = {
        {1, 1, 0, 0, 0, 0, 0, 0x64, 1},  // textured rectangle in the backdrop phase
        {1, 1, 0, 0, 0, 0, 1, 0x64, 0},  // phase over
        {1, 0, 0, 0, 0, 0, 0, 0x64, 0},  // phase switch off, untagged
        {1, 0, 0, 0, 0, 1, 0, 0x64, 1},  // tagged in the phase
        {1, 0, 0, 0, 0, 1, 1, 0x64, 0},  // tagged after it
        {1, 1, 0, 0, 0, 0, 0, 0x40, 0},  // lines never
        {1, 1, 0, 0, 0, 0, 0, 0x5F, 0},
        {1, 1, 0, 1, 0, 0, 0, 0x40, 0},  // not even background-tagged ones
        {1, 0, 0, 1, 0, 0, 1, 0x2C, 1},  // explicit background wins over the phase
        {1, 1, 0, 1, 1, 0, 0, 0x2C, 1},  // and over the world role
        {1, 1, 0, 0, 1, 0, 0, 0x2C, 0},  // world geometry
        {1, 0, 1, 0, 0, 0, 1, 0x2C, 2},  // textured edge: textured polygon
        {1, 0, 1, 0, 0, 0, 1, 0x3C, 2},
        {1, 0, 1, 0, 0, 0, 1, 0x28, 0},  // untextured polygon
        {1, 0, 1, 0, 0, 0, 1, 0x64, 0},  // rectangles are no edges
        {1, 1, 1, 0, 0, 0, 0, 0x64, 1},
        {0, 1, 1, 1, 0, 1, 0, 0x64, 0},  // inactive layout
    };
    for (const Row& r : rows) {
        PsxPresentationWideLayout view{};
        view.active = r.active;
        view.phase_backdrop = r.phase_sw;
        view.textured_edges = r.edges;
        PsxPresentationWidePrimitive prim{};
        prim.background = (uint8_t)r.background;
        prim.world = (uint8_t)r.world;
        prim.tagged = (uint8_t)r.tagged;
        EXPECT_EQ(psx_presentation_wide_backdrop(&view, &prim, r.phase_over, r.op), r.want)
            << "op " << std::hex << r.op << std::dec << " phase_sw " << r.phase_sw << " edges " << r.edges
            << " bg " << r.background << " world " << r.world << " tagged " << r.tagged << " over "
            << r.phase_over;
    }
    PsxPresentationWidePrimitive prim{};
    EXPECT_EQ(psx_presentation_wide_backdrop(nullptr, &prim, 0, 0x64), 0);
    PsxPresentationWideLayout view{};
    view.active = 1;
    EXPECT_EQ(psx_presentation_wide_backdrop(&view, nullptr, 0, 0x64), 0);
}

// The phase lasts until the frame's first shaded polygon, whatever came
// before it, and starts again with the next frame.
TEST(BackdropClass, PhaseEndsAtTheFirstShadedPolygon)
{
    ++s_frame_count;
    for (uint32_t op : {0x02u, 0x20u, 0x24u, 0x2Cu, 0x40u, 0x50u, 0x64u, 0xE1u})
        ws_bg_phase_note(op);
    EXPECT_EQ(ws_bg_phase_over(), 0);
    ws_bg_phase_note(0x38);
    EXPECT_EQ(ws_bg_phase_over(), 1);
    ws_bg_phase_note(0x64);
    EXPECT_EQ(ws_bg_phase_over(), 1);
    ++s_frame_count;
    EXPECT_EQ(ws_bg_phase_over(), 0);
    ws_bg_phase_note(0x3F);
    EXPECT_EQ(ws_bg_phase_over(), 1);
    ++s_frame_count;
}
