// Interpreter diagnostics: the per-frame site counters, the cross-probe's
// watch list, trip and JSON, and the call/return ring's window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "dispatch/psx_fntrace.h"
#include "dynamic/interp_diag.h"
#include "dynamic/interp_watch.h"
#include "test_support.h"

namespace {

class InterpDiag : public ::testing::Test {
protected:
    void SetUp() override
    {
        dirty_ram_diag_reset();
        frame_ = s_frame_count;
    }
    void TearDown() override
    {
        dirty_ram_diag_reset();
        s_frame_count = frame_;
    }
    std::string py_json(const std::string& text, const std::string& expr)
    {
        psx_test::TempDir d;
        psx_test::write_text(d / "x.json", text);
        std::string out =
            psx_test::run({PSX_PYTHON3, "-c", "import json,sys;d=json.load(open(sys.argv[1]));print(" + expr + ")",
                           d / "x.json"})
                .output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    uint64_t frame_ = 0;
};

TEST_F(InterpDiag, SiteCountsPerFrame)
{
    const int hits[] = {2, 2, 5};
    for (int f = 0; f < 3; ++f) {
        s_frame_count = 40 + f;
        for (int i = 0; i < hits[f]; ++i)
            site_note(&g_site_dd954);
    }
    EXPECT_EQ(g_site_dd954.seq, 2u);
    EXPECT_EQ(g_site_dd954.maxf, 2u);
    EXPECT_EQ(g_site_dd954.cur, 5u);
    char buf[4096];
    const size_t n = dirty_ram_re954_json(buf, sizeof buf);
    ASSERT_LT(n, sizeof buf);
    const std::string text = "{" + std::string(buf, n).substr(0, n - 2) + "}";  // the writer leaves ",\n"
    EXPECT_EQ(py_json(text, "d['dispatch_8001A954']['max_per_frame'],d['dispatch_8001A954']['cur_count'],"
                            "[h['f'] for h in d['dispatch_8001A954']['history']],d['dispatch_80046264']['history']"),
              "2 5 [40, 41] []");
}

TEST_F(InterpDiag, WatchSpecStopsAtTheFirstWordThatIsNoNumber)
{
    dirty_ram_xprobe_watch_set("0x80010000, 3000000000;nope 7");
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 2);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(dirty_ram_xprobe_watch_get(0, &a), 1);
    ASSERT_EQ(dirty_ram_xprobe_watch_get(1, &b), 1);
    EXPECT_EQ(a, 0x00010000u);
    EXPECT_EQ(b, 3000000000u & 0x1FFFFFFFu);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(2, &a), 0);
    EXPECT_EQ(dirty_ram_xprobe_watched(0xA0010000u), 1);
}

TEST_F(InterpDiag, FourthWatchedCallInAFrameTripsAtThreeAndTheJsonParses)
{
    CPUState cpu{};
    dirty_ram_xprobe_watch_set("0x80010000");
    dirty_ram_xprobe_arm(3, 0, 0);
    s_frame_count = 7;
    for (int i = 0; i < 3; ++i)
        dirty_ram_xprobe_call_note(&cpu, 0x80010000u, 0x80020008u, i & 1);
    dirty_ram_xprobe_call_note(&cpu, 0x80030000u, 0x80020008u, 0);  // not watched: no crossing
    char buf[65536];
    const size_t n = dirty_ram_xprobe_json(buf, sizeof buf);
    ASSERT_LT(n, sizeof buf);
    EXPECT_EQ(py_json(std::string(buf, n), "d['tripped'],len(d['watched']),d['watched'][0]['op'],"
                                           "d['watched'][1]['site'],d['summary'][-1]['cr'],len(d['detail'])"),
              "0 3 RES 21 3 3");
    EXPECT_DEATH(dirty_ram_xprobe_call_note(&cpu, 0x80010000u, 0x80020008u, 0),
                 "xprobe: interp<->compiled boundary onset trip");
}

TEST_F(InterpDiag, CallRetOutsideItsWindowRecordsNothing)
{
    CPUState cpu{};
    g_callret_lo = 0x80010000u;
    g_callret_hi = 0x80020000u;
    EXPECT_EQ(callret_begin(&cpu, 0x80020000u, 0x80030000u), 0xFFFFFFFFu);
    const CallRetEnt before = g_callret_ring[0];
    callret_end(0xFFFFFFFFu, &cpu, CRES_NL_RET);
    EXPECT_EQ(g_callret_seq, 0u);
    EXPECT_EQ(g_callret_ring[0].path, before.path);
    cpu.gpr[29] = 0x801FFF00u;
    const uint32_t i = callret_begin(&cpu, 0x80010010u, 0x80030000u);
    ASSERT_EQ(i, 0u);
    cpu.gpr[2] = 9;
    cpu.pc = 0x80010018u;
    callret_end(i, &cpu, CRES_NL_RET);
    EXPECT_EQ(g_callret_ring[0].sp_b, 0x801FFF00u);
    EXPECT_EQ(g_callret_ring[0].v0_a, 9u);
    EXPECT_EQ(g_callret_ring[0].pc_a, 0x80010018u);
    EXPECT_EQ(g_callret_ring[0].path, (uint32_t)CRES_NL_RET);
}

// The marker writer fills the log's one entry until the n-th dispatch of
// the freeze address freezes the log; the kind is stored plus 200.
TEST_F(InterpDiag, LogMarkerStopsAtTheFreeze)
{
    const int frozen = g_insn_log_frozen;
    g_insn_log_frozen = 0;
    s_frame_count = 0x100000007ull;
    const uint64_t seq = g_dirty_ram_insn_log_seq;
    const struct {
        uint32_t addr, tag;
        uint8_t kind, stored;
    } cases[] = {{0x80010000u, 7, 0, 200}, {0x801FFFFCu, 0xFFFFFFFFu, 55, 255}, {0x00000040u, 1, 56, 0},
                 {0x1F800000u, 2, 100, 44}};
    uint64_t n = 0;
    for (const auto& c : cases) {
        g_dirty_ram_insn_log.sp = 0x1234;  // a field the marker does not set
        dirty_ram_log_marker(c.addr, c.tag, c.kind);
        ++n;
        EXPECT_EQ(g_dirty_ram_insn_log.seq, seq + n);
        EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + n);
        EXPECT_EQ(g_dirty_ram_insn_log.pc, c.addr);
        EXPECT_EQ(g_dirty_ram_insn_log.tag, c.tag);
        EXPECT_EQ(g_dirty_ram_insn_log.frame, 7u) << "the frame's low 32 bits";
        EXPECT_EQ(g_dirty_ram_insn_log.kind, c.stored);
        EXPECT_EQ(g_dirty_ram_insn_log.sp, 0u);
    }
    g_insn_freeze_addr = 0x00010000u;
    g_insn_freeze_nth = 2;
    g_insn_freeze_count = 0;
    interp_watch_note_dispatch(0x80010000u);
    dirty_ram_log_marker(0x80020000u, 3, 1);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + n + 1) << "not frozen before the second dispatch";
    interp_watch_note_dispatch(0x80010004u);  // another address: not counted
    interp_watch_note_dispatch(0xA0010000u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    dirty_ram_log_marker(0x80030000u, 4, 1);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + n + 1);
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80020000u) << "a frozen log keeps its entry";
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_insn_log_frozen = frozen;
}

}  // namespace
