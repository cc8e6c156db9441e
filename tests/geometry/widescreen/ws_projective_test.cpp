// Native-wide projection correction and the corners of projective drawing:
// which clamped vertices get their precise x back (at 16:9, native-wide,
// 53 extra columns), and the homogeneous corners a textured polygon hands
// the OpenGL renderer, against Python's arithmetic on the same float32
// projections.
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/pgxp.h"
#include "geometry/ws_projective.h"
#include "gl/gl_pgxp.h"
#include "ws_support.h"

using namespace ws_test;

namespace {

// Scales pixels to 16.16 fixed point, so 1100.5 becomes 72122368. The cast truncates toward zero,
// which loses nothing here because the fractions used are halves and quarters.
constexpr int32_t px16(double pixels) { return (int32_t)(pixels * 65536.0); }
// The casts to uint16_t keep a negative x from spreading its sign bits over y: packed(-1024, -7)
// is 0xFFF9FC00.
constexpr uint32_t packed(int x, int y) { return (uint32_t)(uint16_t)y << 16 | (uint16_t)x; }

// The GTE's last projected vertex stored to addr: screen word, precise
// position, depth, and its homogeneous projection when given.
void store_vertex(uint32_t addr, uint32_t word, int32_t x16, int32_t y16, uint16_t z, const PGXPProjection* p)
{
    // The steps run in hardware order: the vertex enters the screen FIFO, its projection is
    // attached, and register 14, the FIFO's newest entry, is written to memory. Lookups by addr
    // depend on that final store.
    pgxp_gte_push_sxy(x16, y16, z, word);
    if (p)
        pgxp_gte_set_projection(p);
    pgxp_store_gte_reg(addr, 14);
}

// Starts each test in native-wide 16:9 with the correction switch on and ends it with the switch
// off and no PGXP session. A 320-wide picture widened by 4/3 is about 426 wide, and 53 is half of
// that gain.
class WsProjective : public WsLayer {
protected:
    void SetUp() override
    {
        WsLayer::SetUp();
        // PGXP has to be off before the switch is set; otherwise the last assertion could not show
        // that the switch turned it on.
        pgxp_session_end();
        ASSERT_EQ(pgxp_enabled(), 0);
        wide(2);
        ASSERT_EQ(ws_nw_offset(), 53);
        psx_mod_set_native_wide_projection_correction(1);
        ASSERT_EQ(pgxp_projection_tracking(), 1) << "the switch tracks projections";
        ASSERT_EQ(pgxp_enabled(), 1) << "and runs PGXP";
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so the switch does not stay on
    // for later tests.
    void TearDown() override
    {
        psx_mod_set_native_wide_projection_correction(0);
        pgxp_session_end();
        WsLayer::TearDown();
    }
};

}  // namespace

TEST_F(WsProjective, OnlyVerticesClampedShortOfTheirPreciseXAreCorrected)
{
    // The want field serves twice: it is the expected return value and the expected rise of the
    // correction counter.
    struct Case {
        const char* name;
        int raw_x, raw_y;
        double precise_x;
        int precise_y;
        uint16_t z;
        int want;
    };
    // The two edges differ. On the right, 1023.5 still lies in column 1023 and is left alone,
    // while 1024.0 is corrected; on the left, exactly -1024.0 equals the clamped value and is left
    // alone. The remaining refusals each spoil one condition of the first case.
    const Case cases[] = {
        {"clamped right, precise 1100.5", 1023, 40, 1100.5, 40, 300, 1},
        {"clamped right, precise 1023.5", 1023, 40, 1023.5, 40, 300, 0},
        {"clamped right, precise 1024.0", 1023, 40, 1024.0, 40, 300, 1},
        {"clamped left, precise -1100.25", -1024, -7, -1100.25, -7, 300, 1},
        {"clamped left, precise -1024.0", -1024, -7, -1024.0, -7, 300, 0},
        {"not clamped", 1000, 40, 1100.5, 40, 300, 0},
        {"another row", 1023, 40, 1100.5, 41, 300, 0},
        {"no depth", 1023, 40, 1100.5, 40, 0, 0},
        {"past 4096 columns", 1023, 40, 4096.0, 40, 300, 0},
    };
    uint32_t addr = 0x80020000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh word for each case, so a vertex stored by an earlier case cannot answer.
        addr += 4;
        const uint32_t word = packed(c.raw_x, c.raw_y);
        // 0x0FFFFFFF is 1/65536 of a pixel under 4096, and even that is expected to be refused.
        const int32_t x16 = c.precise_x >= 4096.0 ? 0x0FFFFFFF : px16(c.precise_x);
        store_vertex(addr, word, x16, c.precise_y * 65536, c.z, nullptr);
        uint64_t before = 0, after = 0;
        gpu_ws_native_wide_projection_correction(&before);
        // A marker value: on refusal the output must still hold it.
        int32_t got = 12345;
        EXPECT_EQ(native_wide_projection_x(addr, word, c.raw_x, c.raw_y, &got), c.want);
        gpu_ws_native_wide_projection_correction(&after);
        EXPECT_EQ(after - before, (uint64_t)c.want);
        EXPECT_EQ(got, c.want ? x16 : 12345);
    }
    // The same stored vertex without the switch, without widescreen, from
    // another word or without a source gives nothing.
    const uint32_t a = 0x80021000u, word = packed(1023, 40);
    store_vertex(a, word, px16(1100.5), 40 * 65536, 300, nullptr);
    int32_t got = 0;
    // This success is the baseline: the refusals after it are checked against a vertex known to be
    // correctable.
    ASSERT_EQ(native_wide_projection_x(a, word, 1023, 40, &got), 1);
    EXPECT_EQ(native_wide_projection_x(0xFFFFFFFFu, word, 1023, 40, &got), 0);
    // Adding 1 alters the x half of the word while the coordinates passed stay the same, so the
    // mismatch with the stored word is what refuses it.
    EXPECT_EQ(native_wide_projection_x(a, word + 1, 1023, 40, &got), 0);
    psx_mod_set_native_wide_projection_correction(0);
    EXPECT_EQ(pgxp_enabled(), 0) << "no other user of PGXP";
    EXPECT_EQ(native_wide_projection_x(a, word, 1023, 40, &got), 0);
    uint64_t n = 99;
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&n), 0);
    EXPECT_EQ(n, 0u) << "setting the switch restarts the count";
    // Back on before the change to 4:3, so the switch being off cannot explain the last refusal.
    psx_mod_set_native_wide_projection_correction(1);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(native_wide_projection_x(a, word, 1023, 40, &got), 0) << "no extra columns";
}

// Software rendering never draws projectively, whatever the switch says.
TEST_F(WsProjective, ProjectiveDrawingNeedsTheOpenGlRenderer)
{
    // The fixture has already set native-wide mode and the correction switch, so neither being off
    // explains these zeros.
    EXPECT_EQ(gpu_ws_projective_enabled(), 0);
    EXPECT_EQ(gpu_ws_projective_clipping_supported(), 0);
    EXPECT_EQ(native_wide_projective_draw(), 0);
}

// Each textured polygon kind, corners in front of and behind the near
// plane, clamped and at -1023 inside or beyond the limit: the corners and
// the clipping verdict as Python computes them from the stored float32
// projections, under a drawing offset of (-7, 12).
TEST_F(WsProjective, CornersAreTheStoredProjectionsUnderTheDrawingOffset)
{
    // px and py are screen positions multiplied by z: the first corner holds 3075, 6150 and 300,
    // which divides back to (10.25, 20.5). A z below near_z puts the corner behind the near plane.
    struct Corner {
        int x, y;
        float px, py, z, near_z;
    };
    struct Case {
        const char* name;
        uint32_t op;
        std::vector<Corner> corners;
    };
    // The expected clip verdicts are 0, 1, 1, 1, 0, 1. For x -1023 the stored projection decides:
    // -1500 * 300 = -450000 lies below -1023 * 300 = -306900 and clips, while -1022.5 * 300 =
    // -306750 does not.
    const Case cases[] = {
        {"flat triangle, inside", 0x24,
         {{10, 20, 10.25f * 300, 20.5f * 300, 300, 100}, {200, 30, 200.0f * 310, 30.0f * 310, 310, 100},
          {50, 180, 50.5f * 290, 180.0f * 290, 290, 100}}},
        {"flat triangle, clamped right", 0x25,
         {{1023, 20, 1100.5f * 300, 20.0f * 300, 300, 100}, {200, 30, 200.0f * 300, 30.0f * 300, 300, 100},
          {50, 180, 50.0f * 300, 180.0f * 300, 300, 100}}},
        {"shaded triangle, one behind the near plane", 0x34,
         {{10, 20, 10.0f * 80, 20.0f * 80, 80, 100}, {200, 30, 200.0f * 300, 30.0f * 300, 300, 100},
          {50, 180, 50.0f * 300, 180.0f * 300, 300, 100}}},
        {"flat quad, x -1023 beyond the limit", 0x2C,
         {{-1023, 20, -1500.0f * 300, 20.0f * 300, 300, 100}, {200, 20, 200.0f * 300, 20.0f * 300, 300, 100},
          {-1023, 90, -1022.5f * 300, 90.0f * 300, 300, 100}, {200, 90, 200.0f * 300, 90.0f * 300, 300, 100}}},
        {"shaded quad, x -1023 inside the limit", 0x3E,
         {{-1023, 20, -1022.5f * 300, 20.0f * 300, 300, 100}, {200, 20, 200.0f * 300, 20.0f * 300, 300, 100},
          {10, 90, 10.0f * 300, 90.0f * 300, 300, 100}, {200, 90, 200.0f * 300, 90.0f * 300, 300, 100}}},
        {"shaded quad, y -1023 beyond the limit", 0x3C,
         {{10, -1023, 10.0f * 300, -1200.0f * 300, 300, 100}, {200, 20, 200.0f * 300, 20.0f * 300, 300, 100},
          {10, 90, 10.0f * 300, 90.0f * 300, 300, 100}, {200, 90, 200.0f * 300, 90.0f * 300, 300, 100}}},
    };
    std::ostringstream py;
    // Seventeen digits carry each float exactly through the text, so Python starts from the same
    // values.
    py << std::setprecision(17);
    // The offset is multiplied by z because it is added before the divide: 3075 - 7 * 300 = 975,
    // and 975 / 300 = 3.25, which is 10.25 - 7. Shaded corners take their colour from the word
    // before the position, flat ones from the command word.
    py << "import struct\n"
          "f = lambda v: struct.unpack('<f', struct.pack('<f', v))[0]\n"
          "def corners(op, words, cs):\n"
          "    shaded = op & 0x10\n"
          "    stride = 3 if shaded else 2\n"
          "    clip = 0\n"
          "    for i, (x, y, px, py, z, nz) in enumerate(cs):\n"
          "        k = stride * i + 1\n"
          "        px, py, z, nz = f(px), f(py), f(z), f(nz)\n"
          "        if z < nz or x in (-1024, 1023) or y in (-1024, 1023) or (x == -1023 and px < -1023.0 * z) \\\n"
          "           or (y == -1023 and py < -1023.0 * z):\n"
          "            clip = 1\n"
          "        c = words[k - 1] if shaded else words[0]\n"
          "        vals = [px + -7 * z, py + 12 * z, z, words[k + 1] & 0xFF, (words[k + 1] >> 8) & 0xFF,\n"
          "                (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0]\n"
          "        print(' '.join(repr(float(v)) for v in vals))\n"
          "    print('clip', clip)\n";
    std::vector<std::vector<uint32_t>> all_words;
    uint32_t base = 0x80030000u;
    for (const Case& c : cases) {
        const bool shaded = c.op & 0x10;
        const int stride = shaded ? 3 : 2, n = (int)c.corners.size();
        // The first colour shares the command word, hence one word less when shaded: 7 words for a
        // flat triangle, 9 for a shaded one, 12 for a shaded quad.
        std::vector<uint32_t> w((size_t)(1 + stride * n - (shaded ? 1 : 0)), 0);
        w[0] = c.op << 24 | 0x405060u;
        for (int i = 0; i < n; ++i) {
            const int k = stride * i + 1;
            if (shaded && i > 0)
                w[(size_t)k - 1] = 0x102030u * (uint32_t)(i + 1);
            w[(size_t)k] = packed(c.corners[(size_t)i].x, c.corners[(size_t)i].y);
            // The upper halves of the first two texture words carry palette and page bits, which
            // must not leak into u and v.
            w[(size_t)k + 1] = (uint32_t)(0x11 * (i + 1)) | (uint32_t)(0x0F * (i + 2)) << 8 | (i == 0 ? 0x7FC0u << 16 : 0) |
                               (i == 1 ? 0x001Cu << 16 : 0);
        }
        py << "corners(" << c.op << ", [";
        for (uint32_t v : w)
            py << v << ",";
        py << "], [";
        for (const Corner& k : c.corners)
            py << "(" << k.x << "," << k.y << "," << k.px << "," << k.py << "," << k.z << "," << k.near_z << "),";
        py << "])\n";
        all_words.push_back(w);
    }
    int status = 0;
    std::istringstream want(run_python(py.str(), &status));
    // Without this check a failed Python run would show up as wrong corners.
    ASSERT_EQ(status, 0);
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const Case& c = cases[ci];
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t>& w = all_words[ci];
        const int stride = (c.op & 0x10) ? 3 : 2, n = (int)c.corners.size();
        // 256 bytes apart, and the longest packet takes 48, so the polygons' stored vertices never
        // overlap.
        base += 0x100;
        for (int i = 0; i < n; ++i) {
            const Corner& k = c.corners[(size_t)i];
            const PGXPProjection p{k.px, k.py, k.z, k.near_z};
            // Each vertex is stored at the address of its own position word within the packet;
            // corner 2 of a shaded polygon is word 7, at base + 28.
            store_vertex(base + 4u * (uint32_t)(stride * i + 1), w[(size_t)(stride * i + 1)], k.x * 65536,
                         k.y * 65536, (uint16_t)k.z, &p);
        }
        PSXProjectedVertex v[4];
        int clip = 0, missing = -1;
        ASSERT_EQ(ws_projective_corners(w.data(), base, -7, 12, v, &clip, &missing), n);
        for (int i = 0; i < n; ++i) {
            // Python's output is one stream for all the polygons, so each pass must read eight
            // values per corner and then the clip line to stay in step.
            double e[8];
            for (double& d : e)
                want >> d;
            const double got[8] = {v[i].x, v[i].y, v[i].z, v[i].u, v[i].v, v[i].r, v[i].g, v[i].b};
            for (int j = 0; j < 8; ++j)
                EXPECT_EQ(got[j], e[j]) << "corner " << i << " field " << j;
        }
        std::string tag;
        int want_clip = -1;
        want >> tag >> want_clip;
        EXPECT_EQ(clip, want_clip);
        // A corner whose projection is missing (here the last one's, by
        // another word) gives up at that corner.
        std::vector<uint32_t> changed = w;
        // Flips the lowest bit of the last corner's y, so its word no longer matches the stored
        // one while the earlier corners still do.
        changed[(size_t)(stride * (n - 1) + 1)] ^= 0x10000u;
        missing = -1;
        EXPECT_EQ(ws_projective_corners(changed.data(), base, 0, 0, v, &clip, &missing), 0);
        EXPECT_EQ(missing, n - 1);
    }
}
