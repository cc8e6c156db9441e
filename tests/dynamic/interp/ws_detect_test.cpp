// Recognising widescreen sites in interpreted code: the backdrop column
// window (camera x / 80 through the 0x66666667 multiply, then a start and an
// end column), screen-cull functions and their BLTZ branches; cached
// verdicts follow a rewritten word.
#include <vector>

#include "dynamic/interp_ws_detect.h"
#include "geometry/ws_cull_sites.h"
#include "interp_fixture.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr uint32_t kAt = 0x00104000u;

constexpr uint32_t nop() { return NOP; }
constexpr uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t slti(Reg rt, Reg rs, int32_t imm) { return i_type(10, rs, rt, (uint32_t)imm); }
constexpr uint32_t bltz(Reg rs, int32_t off) { return i_type(1, rs, 0, (uint32_t)off); }
constexpr uint32_t beq(Reg rs, Reg rt, int32_t off) { return i_type(4, rs, rt, (uint32_t)off); }

// The backdrop idiom; end_cols is the end column's offset.
std::vector<uint32_t> backdrop_code(uint32_t camera_addr_lo, int32_t end_cols, bool jal_between, Reg magic)
{
    std::vector<uint32_t> w = {lui(magic, 0x6666), ori(magic, magic, 0x6667)};
    if (jal_between)
        w.push_back(jal(0x00108000u));
    w.push_back(nop());
    w.push_back(lui(t2, 0x1F80));
    w.push_back(lh(t1, (int32_t)camera_addr_lo, t2));
    w.push_back(nop());
    w.push_back(mult(t1, magic));
    w.push_back(mfhi(t3));
    w.push_back(sra(t4, t3, 5));
    w.push_back(addu(t5, t4, zero));
    w.push_back(addiu(t6, t4, end_cols));
    w.push_back(jr(ra));
    w.push_back(nop());
    return w;
}

int index_of(const std::vector<uint32_t>& w, uint32_t word)
{
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i] == word)
            return (int)i;
    return -1;
}

class WsDetect : public InterpMachine {};

}  // namespace

TEST_F(WsDetect, BackdropWindowGivesStartAndEndColumns)
{
    const std::vector<uint32_t> w = backdrop_code(0x176, 21, false, t0);
    WsBackdropSite sites[4];
    ASSERT_EQ(psx_ws_find_backdrop_windows(w.data(), (int)w.size(), kAt, sites, 4), 2);
    const uint32_t start_pc = kAt + 4 * (uint32_t)index_of(w, addu(t5, t4, zero));
    const uint32_t end_pc = kAt + 4 * (uint32_t)index_of(w, addiu(t6, t4, 21));
    EXPECT_EQ(sites[0].pc, start_pc);
    EXPECT_EQ(sites[0].kind, WS_BD_START);
    EXPECT_EQ(sites[0].window_cols, 21);
    EXPECT_EQ(sites[1].pc, end_pc);
    EXPECT_EQ(sites[1].kind, WS_BD_END);
    EXPECT_EQ(sites[1].window_cols, 21);

    // Another half-word than the camera x: nothing.
    const std::vector<uint32_t> other = backdrop_code(0x174, 21, false, t0);
    EXPECT_EQ(psx_ws_find_backdrop_windows(other.data(), (int)other.size(), kAt, sites, 4), 0);
    // A call between the constant and the multiply clobbers r8, not r16.
    const std::vector<uint32_t> call_t0 = backdrop_code(0x176, 21, true, t0);
    EXPECT_EQ(psx_ws_find_backdrop_windows(call_t0.data(), (int)call_t0.size(), kAt, sites, 4), 0);
    const std::vector<uint32_t> call_s0 = backdrop_code(0x176, 21, true, s0);
    EXPECT_EQ(psx_ws_find_backdrop_windows(call_s0.data(), (int)call_s0.size(), kAt, sites, 4), 2);
}

TEST_F(WsDetect, CachedBackdropVerdictFollowsTheWord)
{
    std::vector<uint32_t> w = backdrop_code(0x176, 21, false, t0);
    load(kAt, w);
    const uint32_t start_pc = 0x80000000u | (kAt + 4 * (uint32_t)index_of(w, addu(t5, t4, zero)));
    const uint32_t end_pc = 0x80000000u | (kAt + 4 * (uint32_t)index_of(w, addiu(t6, t4, 21)));
    int cols = 0;
    EXPECT_EQ(ws_backdrop_site_kind(start_pc, &cols), WS_BD_START);
    EXPECT_EQ(cols, 21);
    EXPECT_EQ(ws_backdrop_site_kind(end_pc, &cols), WS_BD_END);
    EXPECT_EQ(cols, 21);
    poke(end_pc, addiu(t6, t4, 30));
    EXPECT_EQ(ws_backdrop_site_kind(end_pc, &cols), WS_BD_END);
    EXPECT_EQ(cols, 30);
    poke(end_pc, addiu(t6, t7, 30));
    EXPECT_EQ(ws_backdrop_site_kind(end_pc, &cols), WS_BD_NONE);
    EXPECT_EQ(cols, 0);
}

TEST_F(WsDetect, ScreenCullFunctionAndItsBltz)
{
    // x against 320 and y against 224 mark a cull function; the BLTZ before
    // the width test is one of its cull branches.
    load(kAt, {lh(t0, 0, a0), nop(), bltz(t0, 6), slti(t1, t0, 320), beq(t1, zero, 4), nop(), lh(t2, 2, a0), nop(),
               slti(t3, t2, 224), jr(ra), nop()});
    const uint32_t bltz_pc = 0x80000000u | (kAt + 8);
    const uint32_t slti_pc = 0x80000000u | (kAt + 12);
    EXPECT_EQ(ws_cull_site(slti_pc), 1);
    EXPECT_EQ(ws_cull_bltz_site(bltz_pc), 1);
    EXPECT_EQ(ws_cull_bltz_site(slti_pc), 0);
    // The height test rewritten: no longer a cull function.
    poke(kAt + 32, slti(t3, t2, 200));
    EXPECT_EQ(ws_cull_site(kAt + 32), 0);
    poke(slti_pc, slti(t1, t0, 300));
    EXPECT_EQ(ws_cull_site(slti_pc), 0);
}
