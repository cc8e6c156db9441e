// The function lockstep window's arming and counters, and its report read
// by Python: the copied accesses around a divergence, and a buffer too
// small for all of them still giving a closed object.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "dynamic/ls_lockstep.h"
#include "dynamic/ls_shadow.h"
#include "machine/psx_irq_quiet.h"
#include "test_support.h"

namespace {

std::string func_json(int cap)
{
    std::string buf((size_t)cap, '\0');
    const int n = ls_get_func_json(buf.data(), cap);
    EXPECT_LT(n, cap);
    buf.resize((size_t)n);
    return buf;
}

int python(const std::string& json, const std::string& code)
{
    psx_test::TempDir dir;
    const std::string path = (dir.path() / "f.json").string(), script = (dir.path() / "c.py").string();
    std::ofstream(path) << json;
    std::ofstream(script) << "import json, sys\nf = json.load(open(sys.argv[1]))\n" << code << "\n";
    return std::system(("python3 '" + script + "' '" + path + "'").c_str());
}

struct Counts {
    int unhandled, conflict, disabled, irq;
};

Counts counts()
{
    const std::string j = func_json(8192);
    auto num = [&](const char* key) {
        const size_t at = j.find(std::string("\"") + key + "\":");
        return at == std::string::npos ? -1 : std::atoi(j.c_str() + at + std::strlen(key) + 3);
    };
    return {num("skipped_unhandled"), num("skipped_conflict"), num("skipped_disabled"), num("skipped_irq")};
}

}  // namespace

// One entry and exit per case, in a window of frames 10 to 20.
TEST(Lockstep, ArmingAndCounters)
{
    struct Case {
        const char* what;
        uint64_t frame;
        int in_exception;
        uint32_t enter, exit;
        bool armed;
        Counts want;  // after the case, counted from the start
    } cases[] = {
        {"below the window", 9, 0, 0x80100000u, 0x80100000u, false, {0, 0, 1, 0}},
        {"inside, no comparison", 10, 0, 0x80100000u, 0x80100000u, true, {1, 0, 1, 0}},
        {"last frame", 20, 0, 0x80100000u, 0x80100000u, true, {2, 0, 1, 0}},
        {"after it", 21, 0, 0x80100000u, 0x80100000u, false, {2, 0, 2, 0}},
        {"in an exception", 15, 1, 0x80100000u, 0x80100000u, false, {2, 0, 2, 1}},
        {"kernel area", 15, 0, 0x8000F000u, 0x8000F000u, false, {2, 0, 2, 1}},
        {"past RAM", 15, 0, 0x80200000u, 0x80200000u, false, {2, 0, 2, 1}},
        {"another entry leaves", 15, 0, 0x80100000u, 0x80100040u, true, {2, 1, 2, 1}},
    };
    ls_lockstep_reset_for_tests();
    CPUState cpu{};
    const int saved_exc = g_psx_irq_quiet.in_exception;
    ls_func_enter(0x80100000u, &cpu);  // no window: nothing counted
    EXPECT_FALSE(ls_func_armed_for(0x80100000u));
    ls_func_set_window(10, 20);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        s_frame_count = k.frame;
        g_psx_irq_quiet.in_exception = k.in_exception;
        ls_func_enter(k.enter, &cpu);
        g_psx_irq_quiet.in_exception = saved_exc;
        EXPECT_EQ(ls_func_armed_for(k.enter) != 0, k.armed);
        EXPECT_EQ((g_psx_debug_block_interest & PSX_DEBUG_BLOCK_LOCKSTEP) != 0, k.armed);
        ls_func_exit(k.exit, &cpu, 0);
        EXPECT_FALSE(ls_func_armed_for(k.enter));
        const Counts c = counts();
        EXPECT_EQ(c.unhandled, k.want.unhandled);
        EXPECT_EQ(c.conflict, k.want.conflict);
        EXPECT_EQ(c.disabled, k.want.disabled);
        EXPECT_EQ(c.irq, k.want.irq);
    }
    // A second entry while one is armed is a conflict.
    s_frame_count = 12;
    ls_func_enter(0x80100000u, &cpu);
    ls_func_enter(0x80100080u, &cpu);
    EXPECT_TRUE(ls_func_armed_for(0x80100000u));
    ls_func_exit(0x80100000u, &cpu, 0);
    EXPECT_EQ(counts().conflict, 2);
    s_frame_count = 0;
    ls_lockstep_reset_for_tests();
}

// 60 recorded stores, the replay diverging at the 41st: the report holds
// entries 16 to 59 with the divergence at 24; a 700-byte buffer holds a
// prefix of them and the object still closes. After it, nothing is armed.
TEST(Lockstep, ReportCopiesTheAccessesAroundTheDivergence)
{
    ls_lockstep_reset_for_tests();
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    for (uint32_t i = 0; i < 60; ++i)
        ls_write_hook(0x00120000u + 4 * i, 4, 0x1000u + i);
    uint32_t ops = 0;
    int exc = 0;
    ASSERT_EQ(ls_shadow_record_end(&ops, &exc), 1);
    ASSERT_EQ(ops, 60u);
    CPUState cpu{};
    s_frame_count = 3;
    ls_func_set_window(1, 5);
    ls_func_enter(0x80100000u, &cpu);
    ASSERT_TRUE(ls_func_armed_for(0x80100000u));
    LsFuncOutcome o{};
    o.recorded = o.replayed = 1;
    o.kind = "write_value";
    o.addr = 0x001200A0u;
    o.interp = 0x1028u;
    o.native = 0x1029u;
    o.reg = -1;
    o.trace_ops = 60;
    o.replay_ops = 41;
    o.steps = 1;
    o.div_idx = 40;
    ls_func_note_outcome(&o);
    ls_func_exit(0x80100000u, &cpu, 1);
    const char* const check =
        "t = f['trace']\n"
        "full = ['W4:%08X=%08X' % (0x120000 + 4 * i, 0x1000 + i) for i in range(16, 60)]\n"
        "assert f['found'] == 1 and f['kind'] == 'write_value' and f['frame'] == 3, f\n"
        "assert f['entry'] == '0x80100000' and f['addr'] == '0x001200A0' and f['reg'] == -1, f\n"
        "assert f['interp_expected'] == '0x00001028' and f['compiled_actual'] == '0x00001029', f\n"
        "assert (f['trace_ops'], f['replay_ops'], f['steps'], f['div_idx']) == (60, 41, 1, 24), f\n"
        "assert f['skipped_unhandled'] == 0 and f['segments_checked'] == 0 and f['window'] == [1, 5], f\n";
    EXPECT_EQ(python(func_json(8192), std::string(check) + "assert t == full, t\n"), 0) << func_json(8192);
    const std::string small = func_json(700);
    EXPECT_EQ(python(small, std::string(check) + "assert 0 < len(t) < len(full) and t == full[:len(t)], t\n"), 0)
        << small;
    // Found: the window no longer arms.
    ls_func_enter(0x80100000u, &cpu);
    EXPECT_FALSE(ls_func_armed_for(0x80100000u));
    s_frame_count = 0;
    ls_lockstep_reset_for_tests();
}

namespace {

// The exit disarms and leaves the shadow mode off, whatever the armed call
// left in it. An interrupt entered while the window is armed, with no
// recording running, makes the call's comparison count as skipped for it,
// not as a divergence; the next armed entry starts without the note.
TEST(Lockstep, ExitEndsTheModeAndAnInterruptSkipsTheCall)
{
    ls_lockstep_reset_for_tests();
    CPUState cpu{};
    s_frame_count = 3;
    ls_func_set_window(1, 5);
    ls_func_enter(0x80100000u, &cpu);
    ASSERT_TRUE(ls_func_armed_for(0x80100000u));
    g_ls_mode = 1;
    ls_func_exit(0x80100000u, &cpu, 0);
    EXPECT_EQ(g_ls_mode, 0);
    g_ls_mode = 0;
    ls_func_exit(0x80100000u, &cpu, 0);  // not armed: nothing more counts
    EXPECT_EQ(counts().unhandled, 1);

    LsFuncOutcome o{};
    o.recorded = o.replayed = 1;
    o.kind = "gpr";
    o.reg = 2;
    o.div_idx = -1;
    for (const bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "interrupt" : "none");
        ls_func_enter(0x80100000u, &cpu);
        ASSERT_TRUE(ls_func_armed_for(0x80100000u));
        if (interrupt)
            ls_note_exception_entry();
        ls_func_note_outcome(&o);
        ls_func_exit(0x80100000u, &cpu, 1);
        EXPECT_EQ(counts().irq, 1);
        EXPECT_EQ(python(func_json(8192), interrupt ? "assert f['found'] == 0, f" : "assert f['found'] == 1, f"), 0)
            << func_json(8192);
    }
    s_frame_count = 0;
    ls_lockstep_reset_for_tests();
}

}  // namespace
