// Widescreen cull sites in interpreted code: cross-built cull idioms (an
// SLTI against 320, a BLTZ off the left edge, an AND fold of packed screen
// words) run through the interpreter with their sites configured. With
// 16:9 on a 320-wide display (margin 53) each verdict flips exactly at the
// widened edge; with widescreen off, or the code at a matched site
// changed, the game's own verdict stands. A backdrop's column window found
// by the detector widens by the native-wide reveal.
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug_request.h"
#include "diff_layout.h"
#include "geometry/pgxp.h"
#include "geometry/ws_backdrop_preload.h"
#include "geometry/ws_backdrop_ring.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_scene.h"
#include "gpu/gpu.h"
#include "interp_fixture.h"
#include "dynamic/interp_ws_detect.h"
#include "psx_memory.h"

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

namespace {

enum BdLabel { BD_ENTRY = 10, BD_START = 11, BD_END = 12 };

class WsBackdropPreload : public WsSites {
protected:
    void SetUp() override
    {
        WsSites::SetUp();
        for (int i = 0; i < 3; ++i)
            bd_[i] = peek(DIFF_BLOB_BASE + 8 + 4 * (uint32_t)(BD_ENTRY + i));
        ASSERT_NE(bd_[0], 0u);
    }
    void TearDown() override
    {
        gpu_ws_set_auto_hooks(0, 0);
        gpu_ws_set_adaptive_backdrop_preload(0);
        WsSites::TearDown();
    }
    static void camera_x(int16_t x)
    {
        psx_write_half(0x1F800176u, (uint16_t)x);
        ASSERT_EQ((int16_t)(psx_read_word_raw(0x1F800174u) >> 16), x);
    }
    // The window for camera x: start and end column as the code left them.
    std::pair<uint32_t, uint32_t> window(int16_t x)
    {
        camera_x(x);
        cpu.gpr[29] = kGuestSp;
        cpu.gpr[31] = kSentinel;
        EXPECT_GT(run(bd_[0], kSentinel), 0);
        return {cpu.gpr[mips::v0], cpu.gpr[mips::v1]};
    }
    uint32_t bd_[3] = {};
};

}  // namespace

// 16:9 native-wide on 320 columns reveals 53 pixels a side: a 21-column
// window widens by ceil(21 * 53 / 320) = 4 columns each way.
TEST_F(WsBackdropPreload, WindowColumnsWidenByTheRevealOnlyWithThePreloadOn)
{
    ASSERT_EQ(ws_backdrop_site_kind(bd_[1], nullptr), 1) << "start found";
    int cols = 0;
    ASSERT_EQ(ws_backdrop_site_kind(bd_[2], &cols), 2) << "end found";
    ASSERT_EQ(cols, 21);
    struct Row {
        int mode, auto_on, margin;
        int16_t cam;
        uint32_t start, end;
    };
    const Row rows[] = {
        {0, 1, -2, 800, 10, 31},   // widescreen off
        {2, 0, 0, 800, 10, 31},    // preload not configured
        {2, 1, -2, 800, 6, 35},    // adaptive
        {2, 1, -2, 160, 0, 27},    // the start stops at column 0
        {2, 1, -2, 8000, 96, 125},
        {2, 1, 0, 800, 10, 31},    // margin off
        {2, 1, 3, 800, 7, 34},     // three columns each way
        {1, 1, -2, 800, 10, 31},   // squeezed mode: no preload
    };
    for (const Row& r : rows) {
        gpu_ws_configure(r.mode ? 16 : 4, r.mode ? 9 : 3, 0, 0, r.mode);
        gpu_ws_set_full_2d(r.mode != 0);
        gpu_ws_set_auto_hooks(0, r.auto_on);
        gpu_ws_set_adaptive_backdrop_preload(r.auto_on);
        if (r.margin != -2)
            g_ws_bd_margin = r.margin;
        const auto got = window(r.cam);
        EXPECT_EQ(got.first, r.start) << "mode " << r.mode << " auto " << r.auto_on << " margin " << r.margin
                                      << " camera " << r.cam;
        EXPECT_EQ(got.second, r.end) << "mode " << r.mode << " auto " << r.auto_on << " margin " << r.margin
                                     << " camera " << r.cam;
    }
}

// Each widened column leaves a ring entry with the loop's state, read back
// through the debug command and parsed by Python's json; the display-list
// range follows the extent in s7 and the base in s4.
TEST_F(WsBackdropPreload, RingEntriesAndTheDisplayListRange)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    const uint32_t base = 0x80030000u, list = 0x80031000u;
    psx_write_word_raw(base + 4 * 3, 0x240);  // last entry of a 3-entry extent
    psx_write_word_raw(list, 0x0B000000u);    // byte at s0 + 3: count 11
    cpu.gpr[23] = 0xABCD0003u;                // extent 3 (low half)
    cpu.gpr[20] = base;
    cpu.gpr[16] = list;
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
    window(800);
    EXPECT_EQ(g_ws_backdrop_lo, base);
    EXPECT_EQ(g_ws_backdrop_hi, base + 0x240 + 0x400);
    char pcs[64];
    std::snprintf(pcs, sizeof pcs, "('%08x', '%08x')", bd_[1] & 0x1FFFFFFFu, bd_[2] & 0x1FFFFFFFu);
    debug_test::expect_py(debug_test::run(R"({"cmd":"ws_backdrop_ring","id":7})"),
                          std::string("start, end = ") + pcs + "\n" +
                              "assert r['id'] == 7 and r['ok'] is True, r\n"
                              "e = r['ents'][-2:]\n"
                              "assert r['n'] == len(r['ents']) and r['seq'] >= 2, r\n"
                              "want = [dict(pc=start, k=1, wc=21, o=10, fin=6), dict(pc=end, k=2, wc=21, o=31, fin=35)]\n"
                              "for got, w in zip(e, want):\n"
                              "    for k, v in w.items():\n"
                              "        assert got[k] == v, (k, got, w)\n"
                              "    assert got['ext'] == 3 and got['cam'] == 800 and got['cnt'] == 11, got\n"
                              "    assert got['base'] == '%08x' % 0x80030000 and got['dl'] == '%08x' % 0x80031000, got\n");
    // Widescreen off: the code keeps its own window and notes nothing.
    gpu_ws_configure(4, 3, 0, 0, 0);
    const std::string before = debug_test::run(R"({"cmd":"ws_backdrop_ring","id":8})");
    EXPECT_EQ(window(800), (std::pair<uint32_t, uint32_t>{10, 31}));
    EXPECT_EQ(debug_test::run(R"({"cmd":"ws_backdrop_ring","id":8})"), before);
}

namespace {

enum BdxLabel { BDX_ENTRY = 14, BDX_SITE = 15, BDX_DELAY_ENTRY = 16, BDX_DELAY_SITE = 17 };

class WsBackdropStore : public WsSites {
protected:
    void SetUp() override
    {
        WsSites::SetUp();
        for (int i = 0; i < 4; ++i)
            bdx_[i] = peek(DIFF_BLOB_BASE + 8 + 4 * (uint32_t)(BDX_ENTRY + i));
        ASSERT_NE(bdx_[0], 0u);
    }
    void TearDown() override
    {
        psx_ws_set_backdrop_sites(nullptr, 0);
        pgxp_session_end();
        WsSites::TearDown();
    }
    uint32_t bdx_[4] = {};
};

constexpr uint32_t kOut = 0x00100000u, kIn = 0x00100010u;

// 16:9 on a 320-wide display squeezes x about the centre by 3/4, halves
// rounded away from zero.
int16_t squeezed(int x) { return (int16_t)(160 + (int)std::round((x - 160) * 0.75)); }

}  // namespace

// An SH at a backdrop site stores the squeezed x, also of a value just
// loaded; the next SH, at no site, stores the register as it is. The
// precision hooks see what was stored.
TEST_F(WsBackdropStore, AnSHAtASiteStoresTheWidenedX)
{
    const uint32_t sites[2] = {kseg0(bdx_[1]), kseg0(bdx_[3])};
    psx_ws_set_backdrop_sites(sites, 2);
    ASSERT_EQ(g_psx_ws_sites_live, 1) << "the sites need the exact step";
    pgxp_set_enabled(1);
    struct Case {
        bool wide, delay;
        int x;
    } cases[] = {{false, false, 0}, {true, false, 0},   {true, false, 300}, {true, false, -200},
                 {true, false, 161}, {true, true, 0},   {true, true, 300},  {false, true, 40}};
    for (const Case& c : cases) {
        widescreen(c.wide);
        psx_write_word_raw(kOut, 0xAAAAAAAAu);
        psx_write_half(kIn, (uint16_t)(int16_t)(c.x + 7));
        cpu.gpr[mips::a0] = (uint32_t)c.x;
        cpu.gpr[mips::a1] = kseg0(kOut);
        cpu.gpr[mips::a2] = kseg0(kIn);
        cpu.gpr[29] = kGuestSp;
        cpu.gpr[31] = kSentinel;
        EXPECT_GT(run(bdx_[c.delay ? 2 : 0], kSentinel), 0);
        const int x = c.delay ? c.x + 7 : c.x;
        const int16_t want = c.wide ? squeezed(x) : (int16_t)x;
        const uint32_t word = psx_read_word_raw(kOut);
        EXPECT_EQ((int16_t)(word & 0xFFFF), want) << "wide " << c.wide << " delay " << c.delay << " x " << c.x;
        // (A later half store to an exact word keeps only its own half.)
        if (!c.delay)
            EXPECT_EQ(pgxp_word_shadow(kseg0(kOut))->value & 0xFFFF, (uint32_t)(uint16_t)want)
                << "the store hook saw another value, x " << c.x;
        const uint32_t high = c.delay ? (uint32_t)(uint16_t)(int16_t)x : 0xAAAAu;
        EXPECT_EQ(word >> 16, high) << "the SH at no site, x " << c.x;
    }
    psx_ws_set_backdrop_sites(nullptr, 0);
    widescreen(true);
    psx_write_word_raw(kOut, 0);
    cpu.gpr[mips::a0] = 0;
    cpu.gpr[mips::a1] = kseg0(kOut);
    cpu.gpr[31] = kSentinel;
    EXPECT_GT(run(bdx_[0], kSentinel), 0);
    EXPECT_EQ(psx_read_word_raw(kOut), 0u) << "no sites: the game's own value";
}
