// Sub-pixel vertices from an interpreted program reach the renderer: RTPT
// projects three vertices, SWC2 stores the screen words into a GPU packet in
// RAM, and the packet sent from there hands the renderer the precise
// positions (moved with the draw offset) before the triangle draw.
#include <cmath>

#include "../../gpu/port/recording_table.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_stats.h"
#include "interp_fixture.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr uint32_t kNode = kData;  // linked-list node header, packet after it
constexpr int kH = 200;
constexpr int kOfx = 160, kOfy = 120;
constexpr int kDrawOffsetX = 5;
// Depths and positions chosen so no projection lands on a whole pixel, and
// each lies less than half a pixel from its integer position (the default
// tolerance of the vertex query).
constexpr int16_t kV[3][3] = {{101, 38, 300}, {-49, 70, 450}, {22, -90, 700}};

class PreciseTriangle : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        gr_record_set_stop_hook(nullptr);
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gr_backend_table_replace(rec::table());
        gpu_set_power_on_video_mode(0);
        gpu_init();
        pgxp_session_end();
        pgxp_set_enabled(1);
        // The exact quotient of the projection, not the GTE's divider.
        pgxp_set_preserve_projection(1);
    }
    void TearDown() override
    {
        gte_geometry_correction_set(0);
        pgxp_set_preserve_projection(0);
        pgxp_session_end();
        gr_backend_table_replace(&SW_BACKEND);
        InterpMachine::TearDown();
    }

    static void li(Asm& a, Reg r, uint32_t v) { a.w(lui(r, v >> 16)).w(ori(r, r, v & 0xFFFF)); }

    // The program: identity rotation, no translation, screen offset and H,
    // three vertices, RTPT, and SWC2 of SXY0-SXY2 into the packet.
    void run_program()
    {
        cpu.cop0[PSX_COP0_SR] = 0x40000000u;  // CU2
        Asm a(kCode);
        const uint32_t ctrl[][2] = {{0, 0x1000}, {1, 0}, {2, 0x1000}, {3, 0}, {4, 0x1000}, {5, 0}, {6, 0}, {7, 0},
                                    {24, (uint32_t)kOfx << 16}, {25, (uint32_t)kOfy << 16}, {26, kH}};
        for (const auto& c : ctrl) {
            li(a, t0, c[1]);
            a.w(ctc2(t0, c[0])).nop();
        }
        for (uint32_t i = 0; i < 3; ++i) {
            li(a, t0, (uint32_t)(uint16_t)kV[i][0] | (uint32_t)(uint16_t)kV[i][1] << 16);
            a.w(mtc2(t0, 2 * i)).nop();
            li(a, t0, (uint32_t)(uint16_t)kV[i][2]);
            a.w(mtc2(t0, 2 * i + 1)).nop();
        }
        a.w(cop2(0x0080030)).nop();  // RTPT, sf = 1
        li(a, s0, kNode);
        for (uint32_t i = 0; i < 3; ++i)
            a.w(swc2(12 + i, (int32_t)(8 + 4 * i), s0)).nop();
        const uint32_t end = a.base() + 4 * (uint32_t)a.words().size();
        load(a);
        poke(kNode + 4, 0x20FFFFFFu);  // flat triangle, white
        ASSERT_GT(run(kCode, end), 0);
    }

    // The packet as the DMA linked list hands it to the GPU, from RAM.
    void submit_packet()
    {
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
        gpu_write_gp0(0xE5000000u | (uint32_t)kDrawOffsetX);
        rec::clear();
        uint32_t words[4];
        for (uint32_t i = 0; i < 4; ++i)
            words[i] = peek(kNode + 4 + 4 * i);
        gpu_submit_gp0_node(kNode & 0x1FFFFFFFu, 4, words);
    }

    static double projected(int axis, int i)
    {
        const double off = axis == 0 ? kOfx : kOfy;
        return off + (double)kV[i][axis] * kH / kV[i][2];
    }
};

}  // namespace

TEST_F(PreciseTriangle, InterpretedProjectionReachesTheRenderer)
{
    gte_geometry_correction_set(1);
    ASSERT_TRUE(gte_geometry_correction_enabled());
    run_program();
    submit_packet();
    const auto precise = rec::only("set_precise_triangle");
    ASSERT_FALSE(precise.empty());
    // The line is "set_precise_triangle 1 x0 y0 x1 y1 x2 y2".
    long long v[7] = {};
    ASSERT_EQ(std::sscanf(precise.back().c_str(), "set_precise_triangle %lld %lld %lld %lld %lld %lld %lld", &v[0],
                          &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]),
              7)
        << precise.back();
    EXPECT_EQ(v[0], 1);
    for (int i = 0; i < 3; ++i) {
        const double want_x = (projected(0, i) + kDrawOffsetX) * 65536.0;
        const double want_y = projected(1, i) * 65536.0;
        EXPECT_NEAR((double)v[1 + 2 * i], want_x, 1.0) << "vertex " << i;
        EXPECT_NEAR((double)v[2 + 2 * i], want_y, 1.0) << "vertex " << i;
        EXPECT_NE(v[1 + 2 * i] & 0xFFFF, 0) << "vertex " << i << " carries a fraction";
    }
    // The hint comes right before the draw it qualifies, which has the
    // console's integer positions.
    ASSERT_GE(rec::log.size(), 2u);
    const auto draws = rec::draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].rfind("draw_flat_triangle", 0), 0u) << draws[0];
    long long x0 = 0;
    ASSERT_EQ(std::sscanf(draws[0].c_str(), "draw_flat_triangle %lld", &x0), 1);
    EXPECT_EQ(x0, (long long)std::floor(projected(0, 0)) + kDrawOffsetX);
    // The precision statistics keep the triangle: its packet, opcode and
    // per vertex the word, the integer and the precise position drawn.
    const PGXPTriRecord* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t n = pgxp_tri_ring(&ring, &cap);
    ASSERT_GT(n, 0u);
    const PGXPTriRecord& t = ring[(n - 1) % cap];
    EXPECT_EQ(t.src_addr, (kNode + 4) & 0x1FFFFFFFu);  // the command word, after the list header
    EXPECT_EQ(t.op, 0x20);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.src[i], 1) << "vertex " << i;
        EXPECT_EQ(t.vidx[i], 1 + i) << "vertex " << i;
        EXPECT_EQ(t.word[i], peek(kNode + 8 + 4 * i)) << "vertex " << i;
        EXPECT_EQ(t.raw_x[i], (int16_t)(peek(kNode + 8 + 4 * i) & 0xFFFF)) << "vertex " << i;
        EXPECT_EQ(t.x16[i], v[1 + 2 * i]) << "vertex " << i;
        EXPECT_EQ(t.y16[i], v[2 + 2 * i]) << "vertex " << i;
    }
}

TEST_F(PreciseTriangle, WithoutGeometryCorrectionTheTriangleStaysInteger)
{
    gte_geometry_correction_set(0);
    run_program();
    submit_packet();
    const auto precise = rec::only("set_precise_triangle");
    ASSERT_FALSE(precise.empty());
    EXPECT_EQ(precise.back(), rec::call("set_precise_triangle", 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(rec::draws().size(), 1u);
}
