// Widescreen cull sites in interpreted code: cross-built cull idioms (an
// SLTI against 320, a BLTZ off the left edge, an AND fold of packed screen
// words) run through the interpreter with their sites configured. With
// 16:9 on a 320-wide display (margin 53) each verdict flips exactly at the
// widened edge; with widescreen off, or the code at a matched site
// changed, the game's own verdict stands.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diff_layout.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_scene.h"
#include "gpu/gpu.h"
#include "interp_fixture.h"

namespace {

using namespace interp_test;

constexpr uint32_t kSentinel = 0x001F0000u;
constexpr uint32_t kGuestSp = 0x001FFF00u;

std::vector<uint8_t> read_blob(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

enum Label { SLTI_ENTRY, SLTI_SITE, BLTZ_ENTRY, BLTZ_SITE, SXY_ENTRY, SXY_FOLD0, SXY_FOLD1, SXY_FOLD2, SXY_CONSUMER };

class WsSites : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        const std::vector<uint8_t> blob = read_blob(PSX_WS_SITES_BLOB);
        ASSERT_GE(blob.size(), 48u) << "blob missing: " << PSX_WS_SITES_BLOB;
        for (size_t i = 0; i < blob.size(); ++i)
            psx_write_byte_raw(DIFF_BLOB_BASE + (uint32_t)i, blob[i]);
        ASSERT_EQ(peek(DIFF_BLOB_BASE), (uint32_t)DIFF_MAGIC);
        for (int i = 0; i < 9; ++i)
            label_[i] = peek(DIFF_BLOB_BASE + 8 + 4 * (uint32_t)i);
        gpu_init();
        gpu_reset_state(1);
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x08000001u);  // 320 wide
        gpu_ws_cull_sites_reset();
    }
    void TearDown() override
    {
        gpu_ws_cull_sites_reset();
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        InterpMachine::TearDown();
    }
    static void widescreen(bool on)
    {
        gpu_ws_configure(on ? 16 : 4, on ? 9 : 3, 0, 0, on ? 1 : 0);
        gpu_ws_set_full_2d(on);
    }
    uint32_t call(Label entry, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0)
    {
        cpu.gpr[mips::a0] = a0;
        cpu.gpr[mips::a1] = a1;
        cpu.gpr[mips::a2] = a2;
        cpu.gpr[mips::a3] = a2;
        cpu.gpr[mips::v0] = 0xDEADBEEFu;
        cpu.gpr[29] = kGuestSp;
        cpu.gpr[31] = kSentinel;
        EXPECT_GT(run(label_[entry], kSentinel), 0);
        return cpu.gpr[mips::v0];
    }
    static uint32_t kseg0(uint32_t a) { return a | 0x80000000u; }
    uint32_t label_[9] = {};
};

uint32_t sxy(int x, int y) { return (uint16_t)x | (uint32_t)(uint16_t)y << 16; }

}  // namespace

TEST_F(WsSites, SltiAgainst320FlipsAtTheMargin)
{
    const uint32_t site = kseg0(label_[SLTI_SITE]);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, &site, 1, nullptr, 0);
    ASSERT_EQ(g_psx_ws_sites_live, 1);
    struct Case {
        bool wide;
        int32_t x;
        uint32_t v0;
    } cases[] = {{false, 319, 1}, {false, 320, 0}, {false, 372, 0}, {true, 319, 1},
                 {true, 372, 1},  {true, 373, 0},  {true, -500, 1}};
    for (const Case& c : cases) {
        widescreen(c.wide);
        ASSERT_EQ(psx_ws_x_margin(), c.wide ? 53 : 0);
        EXPECT_EQ(call(SLTI_ENTRY, (uint32_t)c.x), c.v0) << "wide " << c.wide << " x " << c.x;
    }
}

TEST_F(WsSites, BltzOffTheLeftEdgeFlipsAtTheMargin)
{
    const uint32_t site = kseg0(label_[BLTZ_SITE]);
    gpu_ws_set_branch_cull_sites(&site, 1, nullptr, 0, nullptr, 0);
    struct Case {
        bool wide;
        int32_t x;
        uint32_t v0;
    } cases[] = {{false, 0, 0}, {false, -1, 1}, {false, -53, 1}, {true, -1, 0},
                 {true, -53, 0}, {true, -54, 1}, {true, 400, 0}};
    for (const Case& c : cases) {
        widescreen(c.wide);
        EXPECT_EQ(call(BLTZ_ENTRY, (uint32_t)c.x), c.v0) << "wide " << c.wide << " x " << c.x;
    }
}

TEST_F(WsSites, SxyAndFoldKeepsAPolygonWithAVertexInsideTheMargin)
{
    const uint32_t vertices = 3;
    const uint32_t fold_a[4] = {kseg0(label_[SXY_FOLD0]), kseg0(label_[SXY_FOLD1]), kseg0(label_[SXY_FOLD2]), 0};
    const uint32_t fold_e[4] = {peek(label_[SXY_FOLD0]), peek(label_[SXY_FOLD1]), peek(label_[SXY_FOLD2]), 0};
    const uint32_t regs[4] = {mips::a0, mips::a1, mips::a2, 0};
    const uint32_t consumer = kseg0(label_[SXY_CONSUMER]), consumer_word = peek(label_[SXY_CONSUMER]);
    ASSERT_EQ(gpu_ws_set_sxy_cull_sites(&vertices, fold_a, fold_e, regs, &consumer, &consumer_word, 1), 1);
    struct Case {
        bool wide;
        int x0, x1, x2;
        uint32_t v0;
    } cases[] = {
        {false, -10, -20, -53, 0x8000}, {false, -10, 5, -60, 0}, {true, -54, -60, -100, 0x8000},
        {true, -54, -53, -100, 0},      {true, -10, -20, -30, 0}, {true, -54, -54, -54, 0x8000},
    };
    for (const Case& c : cases) {
        widescreen(c.wide);
        EXPECT_EQ(call(SXY_ENTRY, sxy(c.x0, 10), sxy(c.x1, 20), sxy(c.x2, 30)), c.v0)
            << "wide " << c.wide << " x " << c.x0 << "," << c.x1 << "," << c.x2;
    }
    // A sibling fold overwritten by the game: no longer a site.
    widescreen(true);
    poke(label_[SXY_FOLD2], fold_e[2] ^ 0x00010000u);  // and t0, t0, a3
    EXPECT_EQ(call(SXY_ENTRY, sxy(-54, 10), sxy(-53, 20), sxy(-100, 30)) & 0x8000u, 0x8000u);
}

TEST_F(WsSites, AMatchedSiteStopsWhenItsWordChanges)
{
    // A cull-keep site forces the SLTI's result while widened, only while
    // the instruction it was made for is there.
    const uint32_t site = kseg0(label_[SLTI_SITE]);
    const uint32_t word = peek(label_[SLTI_SITE]);
    const uint32_t result = 1;
    gpu_ws_set_cull_keep_sites(&site, &word, &result, 1);
    widescreen(true);
    EXPECT_EQ(call(SLTI_ENTRY, 1000), 1u);
    widescreen(false);
    EXPECT_EQ(call(SLTI_ENTRY, 1000), 0u);
    widescreen(true);
    poke(label_[SLTI_SITE], word + 1);  // slti v0, a0, 321
    EXPECT_EQ(call(SLTI_ENTRY, 1000), 0u);
    poke(label_[SLTI_SITE], word);
}
