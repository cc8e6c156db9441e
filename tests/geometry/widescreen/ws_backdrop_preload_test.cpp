// The backdrop preload: window columns widened by the share the reveal
// adds (checked against Python's integer ceiling over a grid), bounded to
// 0..0x7FFF, by the margin mode in force, and only with the automatic
// preload configured in native-wide; asks from outside the interpreter
// leave a ring entry. Backdrop x sites and the stretched x.
#include <sstream>

#include "geometry/ws_backdrop_preload.h"
#include "geometry/ws_backdrop_ring.h"
#include "ws_support.h"

using namespace ws_test;

namespace {

// Test fixture for the preload queries. The tests change process-wide settings through the gpu_ws
// and psx_ws calls, so TearDown puts back neutral values before the base class undoes its own
// set-up; a test added here that touches another global has to reset it there as well.
class WsPreload : public WsLayer {
protected:
    void TearDown() override
    {
        gpu_ws_set_auto_hooks(0, 0);
        gpu_ws_set_adaptive_backdrop_preload(0);
        psx_ws_set_backdrop_sites(nullptr, 0);
        g_ws_bd_from_interp = 0;
        WsLayer::TearDown();
    }
    // Serialises the ring into one static buffer, then copies it into a string, so a snapshot
    // taken earlier survives the next call. A result of zero or less gives an empty string.
    static std::string ring()
    {
        static char buf[65536];
        const int n = psx_ws_backdrop_ring_json(buf, (int)sizeof buf);
        return std::string(buf, n > 0 ? (size_t)n : 0);
    }
};

}  // namespace

TEST_F(WsPreload, ColumnsMatchPythonsCeiling)
{
    // One loop builds both the tuple list for Python and the C++ answers, so both sides see the
    // cases in the same order and the two outputs can be compared as text.
    std::ostringstream cases;
    std::string mine;
    // The grid covers zero and negative inputs, which must give 0, and products past the cap:
    // 100000 * 300 / 1 is far above 0x3FFF.
    for (int w : {-5, 0, 1, 7, 40, 41, 80, 999, 100000})
        for (int r : {-1, 0, 1, 53, 107, 300})
            for (int n : {-320, 0, 1, 256, 320, 640}) {
                cases << "(" << w << "," << r << "," << n << "),";
                mine += std::to_string(psx_ws_backdrop_columns(w, r, n)) + "\n";
            }
    int status = 0;
    const std::string out = run_python(
        "import math\n"
        "for w, r, n in [" + cases.str() + "]:\n"
        "    print(0 if min(w, r, n) <= 0 else min(math.ceil(w * r / n) if w * r < 2**52 else -(-w * r // n), 0x3FFF))\n",
        &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(mine, out);
    // 40 * 53 / 320 = 6.625, rounded up to 7; the tests below reuse this 7.
    EXPECT_EQ(psx_ws_backdrop_columns(40, 53, 320), 7);
}

TEST_F(WsPreload, BoundClampsToTheColumnRange)
{
    EXPECT_EQ(psx_ws_backdrop_bound(3, 0, 7), 0u);
    EXPECT_EQ(psx_ws_backdrop_bound(0x7FFA, 1, 7), 0x7FFFu);
    EXPECT_EQ(psx_ws_backdrop_bound(20, 0, 7), 13u);
    EXPECT_EQ(psx_ws_backdrop_bound(20, 1, 7), 27u);
    EXPECT_EQ(psx_ws_backdrop_bound(0xFFFFFFF0u, 1, 7), 0u) << "a negative start stays at 0";
    // Adding 7 here passes the signed 32-bit maximum; the result must still be the upper limit,
    // not a wrapped negative value clamped to 0.
    EXPECT_EQ(psx_ws_backdrop_bound(0x7FFFFFFFu, 1, 7), 0x7FFFu);
}

TEST_F(WsPreload, ValueFollowsTheMarginModeOnlyWithThePreloadOn)
{
    struct Row {
        int mode, auto_on, margin;
        uint32_t orig;
        int is_end, cols;
        uint32_t want;
    };
    const Row rows[] = {
        {2, 1, -2, 20, 1, 40, 27},   // adaptive: ceil(40 * 53 / 320) = 7
        {2, 1, -2, 20, 0, 40, 13},
        {2, 1, -2, 20, 1, -40, 27},  // the width's sign does not matter
        {2, 1, -2, 3, 0, 40, 0},     // clamped at 0
        {2, 1, -7, 20, 1, 40, 27},   // other negative margins widen as adaptive
        {2, 1, 3, 20, 1, 40, 23},    // widen-cols: by the margin itself
        {2, 1, 3, 20, 0, 40, 17},
        {2, 1, 0, 20, 1, 40, 20},    // off
        {2, 0, -2, 20, 1, 40, 20},   // preload not configured
        {1, 1, -2, 20, 1, 40, 20},   // not native-wide
        {0, 1, -2, 20, 1, 40, 20},
    };
    for (const Row& r : rows) {
        wide(r.mode);
        gpu_ws_set_auto_hooks(0, r.auto_on);
        g_ws_bd_margin = r.margin;
        // Raised before each ask, so the check after it proves the flag is cleared even in rows
        // where the value comes back unchanged.
        g_ws_bd_from_interp = 1;
        EXPECT_EQ(psx_ws_backdrop_value(r.orig, r.is_end, r.cols), r.want)
            << "mode " << r.mode << " auto " << r.auto_on << " margin " << r.margin << " orig " << r.orig
            << " end " << r.is_end;
        EXPECT_EQ(g_ws_bd_from_interp, 0) << "the flag is cleared by every ask";
    }
}

TEST_F(WsPreload, AnAskFromOutsideTheInterpreterIsNoted)
{
    wide(2);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    EXPECT_EQ(g_ws_bd_margin, -2);
    EXPECT_STREQ(psx_ws_backdrop_margin_mode(g_ws_bd_margin), "adaptive");
    const std::string before = ring();
    g_ws_bd_from_interp = 1;
    // This ask uses up the flag, so the next one counts as coming from outside and is the one that
    // must appear in the ring, with 30 - 7 = 23 as its result.
    psx_ws_backdrop_value(20, 1, 40);
    EXPECT_EQ(ring(), before) << "the interpreter notes its own entry";
    psx_ws_backdrop_value(30, 0, 40);
    const std::string after = ring();
    EXPECT_NE(after.find("{\"f\":"), std::string::npos);
    EXPECT_NE(after.find("\"pc\":\"00000000\",\"k\":1,\"wc\":40,\"o\":30,\"fin\":23,"), std::string::npos) << after;
    gpu_ws_set_adaptive_backdrop_preload(0);
    EXPECT_EQ(g_ws_bd_margin, 0);
}

TEST_F(WsPreload, BackdropSitesAndTheStretchedX)
{
    // Eighteen sites are offered: the value 16 is the sixteenth and last one kept, 17 the first
    // one dropped. The first two use different segment bits to show that only the physical address
    // counts.
    const uint32_t sites[18] = {0x80012340u, 0xA0012350u, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    psx_ws_set_backdrop_sites(sites, 18);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x00012340u), 1) << "physical compare";
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80012350u), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(16), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(17), 0) << "16 kept";
    // A null list empties the table even with a non-zero count.
    psx_ws_set_backdrop_sites(nullptr, 3);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x00012340u), 0);

    EXPECT_EQ(psx_ws_backdrop_x(100), 100) << "widescreen off";
    wide(2);  // 320 wide, 53 extra columns a side: 160 + e * 426 / 320
    EXPECT_EQ(psx_ws_backdrop_x(160), 160);
    // e is the distance from the centre, 160: here -160 * 426 / 320 = -213.
    EXPECT_EQ(psx_ws_backdrop_x(0), 160 - 213);
    EXPECT_EQ(psx_ws_backdrop_x(320), 160 + 213);
    EXPECT_EQ(psx_ws_backdrop_x(161), 161) << "1.33 rounds to 1";
    EXPECT_EQ(psx_ws_backdrop_x(162), 163) << "2.66 rounds to 3";
    EXPECT_EQ(psx_ws_backdrop_x(0xFFFF), psx_ws_backdrop_x(-1)) << "a signed 16-bit x";
    wide(1);  // squeezed about the centre by 3/4
    // 160 - 160 * 3 / 4 = 40, and on the other side 160 + 120 = 280.
    EXPECT_EQ(psx_ws_backdrop_x(0), 40);
    EXPECT_EQ(psx_ws_backdrop_x(320), 280);
}
