// The determinism self-check over a model machine: one word of state that
// each frame folds the pad into, saved and loaded through the services.
// A machine that misbehaves on chosen passes shows what the check reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/host_audio_out.h"
#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/psx_selfcheck.h"

namespace {

struct Model {
    uint32_t value = 1;
    int loads = 0;
    int saves = 0;
    int idle_skip = 1;
    int frozen = 0;
    int netplay = 0;
    int savestate = 0;
    int depth24 = 0;
    // Noise added to the RAM digest from this load on (0: never).
    int noisy_from_load = 0;
    uint16_t pad = 0xFFFF;
    uint16_t applied = 0xFFFF;
    uint32_t check_pc = 0x80010000u;
};
Model m;
CPUState cpu;

int yes() { return 1; }
int idle_get() { return m.idle_skip; }
void idle_set(int v) { m.idle_skip = v; }
int netplay() { return m.netplay; }
int depth24() { return m.depth24; }
int savestate() { return m.savestate; }
int frozen() { return m.frozen; }
void freeze(int on) { m.frozen = on; }
int zero() { return 0; }
int save(const CPUState*, uint32_t, uint32_t, uint8_t** out, size_t* len)
{
    ++m.saves;
    *out = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(*out, &m.value, 4);
    *len = 4;
    return 1;
}
int load(const uint8_t* blob, size_t len, uint32_t, uint32_t, CPUState*)
{
    if (len != 4)
        return 0;
    std::memcpy(&m.value, blob, 4);
    ++m.loads;
    return 1;
}
void resync_timing(CPUState*, uint32_t) {}
void nothing() {}
void resume_at(uint32_t) {}
uint32_t csv() { return 100; }
uint64_t cycles() { return m.value; }
uint32_t pc_hint() { return m.check_pc; }
int dispatchable(uint32_t pc) { return pc != 0 && pc != 0x80000048u; }
uint32_t ram_bytes() { return 0x200000; }
void digests(const CPUState*, ScBoundary* out)
{
    out->core.ram = m.value + (m.noisy_from_load && m.loads >= m.noisy_from_load ? 1u : 0u);
    out->core.cpu = 7;
}
void apply_pad(int slot, const ScRow* row)
{
    if (slot == 0)
        m.applied = row->buttons;
}

const PsxSelfcheckServices kModel = {
    yes,       idle_get,     idle_set,      netplay,    yes,     depth24, savestate, frozen, freeze, zero, save, load,
    resync_timing, nothing,  resume_at,     nothing,    csv,     cycles,  pc_hint,   pc_hint, dispatchable, ram_bytes,
    digests,   apply_pad,    nullptr,       nullptr,
};

const char* const kVars[] = {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN",
                             "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME", "PSX_RB_SELFCHECK_MASH",
                             "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

class Selfcheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : kVars)
            unsetenv(v);
        psx_selfcheck_reset();
        m = Model{};
        cpu = CPUState{};
        cpu.pc = 0x80010000u;
        s_frame_count = 0;
        g_host_frames_run = 0;
        psx_selfcheck_set_services(&kModel);
    }
    void TearDown() override
    {
        psx_selfcheck_reset();
        for (const char* v : kVars)
            unsetenv(v);
    }

    void start(const char* span = "8", const char* extra_name = nullptr, const char* extra = nullptr)
    {
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv("PSX_RB_SELFCHECK_SPAN", span, 1);
        setenv("PSX_RB_SELFCHECK_INTERVAL", "120", 1);
        if (extra_name)
            setenv(extra_name, extra, 1);
        psx_selfcheck_init(&cpu, 1, 2);
    }

    // One host frame as the program runs it: the guest up to its VBlank
    // (a poll on the way), the frame counter, the pads, the check's frame
    // step and the load at the end. The pad and the state word are what
    // the guest sees.
    void frame()
    {
        psx_selfcheck_poll(&cpu, 0x80010000u);
        m.value = m.value * 2654435761u + m.applied;
        diag_frame_advance();
        if (!psx_selfcheck_replay_input()) {
            uint16_t w = m.pad;
            if (psx_selfcheck_mash_override(&w))
                m.pad = w;
            m.applied = m.pad;
            psx_selfcheck_note_pad(0, m.applied, 128, 128, 128, 128, 0);
        }
        psx_selfcheck_finish_frame(0);
        psx_selfcheck_flush_load();
    }

    std::string run(int frames)
    {
        testing::internal::CaptureStderr();
        for (int i = 0; i < frames; ++i)
            frame();
        return testing::internal::GetCapturedStderr();
    }
};

int count(const std::string& s, const std::string& what)
{
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(Selfcheck, SwitchValues)
{
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case& c : {Case{"0", false}, Case{"00", false}, Case{"", false}, Case{"1", true}, Case{"yes", true}}) {
        psx_selfcheck_reset();
        setenv("PSX_RB_SELFCHECK", c.value, 1);
        testing::internal::CaptureStderr();
        psx_selfcheck_init(&cpu, 1, 2);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_selfcheck_enabled(), c.on ? 1 : 0) << c.value;
        EXPECT_EQ(err.empty(), !c.on) << c.value << ": " << err;
    }
}

TEST_F(Selfcheck, SettingsAreClamped)
{
    struct Case {
        const char* name;
        const char* value;
        uint32_t interval, span, seed, rate;
    };
    const Case cases[] = {
        {"PSX_RB_SELFCHECK_SPAN", "200", 600, 120, 12648430, 75},
        {"PSX_RB_SELFCHECK_SPAN", "2", 600, 4, 12648430, 75},
        {"PSX_RB_SELFCHECK_INTERVAL", "abc", 120, 32, 12648430, 75},
        {"PSX_RB_SELFCHECK_INTERVAL", "5000000", 1000000, 32, 12648430, 75},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", 600, 32, 1, 75},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", 600, 32, 12648430, 1},
        {"PSX_RB_SELFCHECK_MASH_RATE", "", 600, 32, 12648430, 75},
    };
    for (const Case& c : cases) {
        psx_selfcheck_reset();
        for (const char* v : kVars)
            unsetenv(v);
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv(c.name, c.value, 1);
        testing::internal::CaptureStderr();
        psx_selfcheck_init(&cpu, 1, 2);
        (void)testing::internal::GetCapturedStderr();
        uint32_t interval, span, prime, rate, seed;
        int fault, mash;
        psx_selfcheck_settings(&interval, &span, &fault, &prime, &mash, &rate, &seed);
        EXPECT_EQ(interval, c.interval) << c.name << "=" << c.value;
        EXPECT_EQ(span, c.span) << c.name << "=" << c.value;
        EXPECT_EQ(seed, c.seed) << c.name << "=" << c.value;
        EXPECT_EQ(rate, c.rate) << c.name << "=" << c.value;
    }
}

TEST_F(Selfcheck, DeterministicMachinePassesEveryWindow)
{
    start();
    std::string err = run(899);
    EXPECT_EQ(m.saves, 0) << "a window before boundary 900";
    err += run(1100);
    EXPECT_EQ(psx_selfcheck_windows_failed(), 0u) << err;
    EXPECT_GE(psx_selfcheck_windows_passed(), 3u);
    EXPECT_EQ(count(err, " PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift 0/8"),
              (int)psx_selfcheck_windows_passed());
    EXPECT_EQ(count(err, "DIVERGE"), 0);
    // One priming pass and three counted ones per window.
    EXPECT_EQ(m.loads, 4 * (int)psx_selfcheck_windows_passed());
    EXPECT_NE(err.find("tarnwheel: selfcheck win#1 snap boundary=900 pc=0x80010000 bytes=4 span=8 csv=100 "),
              std::string::npos)
        << err;
}

TEST_F(Selfcheck, FrameCounterGoesBackOnlyWhereItIsTheTimeline)
{
    start();
    testing::internal::CaptureStderr();
    uint64_t last_run = 0, lowest_after_snap = ~0ull;
    for (int i = 0; i < 980; ++i) {
        frame();
        EXPECT_EQ(g_host_frames_run, last_run + 1);
        last_run = g_host_frames_run;
        if (psx_selfcheck_phase() == SC_REPLAY && s_frame_count < lowest_after_snap)
            lowest_after_snap = s_frame_count;
    }
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_selfcheck_windows_passed(), 1u);
    // Back to the snapshot's frame at each load, and after the window the
    // timeline has as many frames as were lived through, not re-run.
    EXPECT_EQ(lowest_after_snap, 900u);
    EXPECT_EQ(s_frame_count, 980u - 4u * 8u);
}

TEST_F(Selfcheck, FaultShowsAsOneColdMismatchInRamAtTheMiddle)
{
    start("8", "PSX_RB_SELFCHECK_FAULT", "1");
    const std::string err = run(1000);
    ASSERT_EQ(psx_selfcheck_windows_passed(), 1u) << err;
    EXPECT_EQ(count(err, " COLD "), 1) << err;
    EXPECT_NE(err.find("tarnwheel: selfcheck win#1 COLD idx=4 parts=ram raw_pc="), std::string::npos) << err;
    EXPECT_NE(err.find("tarnwheel: selfcheck win#1 fault injected idx=4\n"), std::string::npos);
    EXPECT_NE(err.find(" PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8;"), std::string::npos) << err;
}

TEST_F(Selfcheck, WarmDivergenceFailsWithALinePerFrame)
{
    start();
    // Loads 1 (priming), 2 (pass 1), 3 (pass 2): pass 3 runs after load 4.
    m.noisy_from_load = 4;
    const std::string err = run(1000);
    EXPECT_EQ(psx_selfcheck_windows_failed(), 1u) << err;
    EXPECT_EQ(count(err, " DIVERGE idx="), 8);
    EXPECT_EQ(count(err, "selfcheck win#1 idx="), 1) << "only the first divergence dumps registers";
    EXPECT_NE(err.find("replay#3 begin pc=0x80010000 span=8 post_load MISMATCH parts=ram "), std::string::npos);
    EXPECT_NE(err.find("win#1 FAIL warm-resim(#2vs#3) mismatched=8/8 first_idx=0; cold(#1vs#2) mismatched=0/8"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("DIVERGE idx=0 parts=ram "), std::string::npos);
}

TEST_F(Selfcheck, PrimingPasses)
{
    struct Case {
        const char* prime;
        int loads, done_lines;
        const char* first_line;
    };
    const Case cases[] = {
        {"0", 3, 0, "replay#1 begin"},
        {"2", 5, 1, "ambient-prime pass done (1 left)"},
    };
    for (const Case& c : cases) {
        SetUp();
        start("8", "PSX_RB_SELFCHECK_PRIME", c.prime);
        const std::string err = run(1000);
        EXPECT_EQ(m.loads, c.loads) << c.prime;
        EXPECT_EQ(count(err, "ambient-prime pass done"), c.done_lines) << c.prime;
        EXPECT_NE(err.find(c.first_line), std::string::npos) << c.prime << err;
        EXPECT_EQ(psx_selfcheck_windows_passed(), 1u) << c.prime;
    }
}

TEST_F(Selfcheck, WindowPutsBackIdleSkipAndOverlayFreeze)
{
    struct Case {
        int idle, frozen;
    };
    for (const Case& c : {Case{1, 0}, Case{-1, 0}, Case{0, 1}, Case{1, 1}}) {
        SetUp();
        m.idle_skip = c.idle;
        m.frozen = c.frozen;
        start();
        EXPECT_EQ(spu_output_suppressed(), 0) << "live frames are heard";
        std::string err = run(901);
        ASSERT_EQ(psx_selfcheck_phase(), SC_RECORD);
        EXPECT_EQ(spu_output_suppressed(), 1) << "a resimulated frame is not heard again";
        EXPECT_EQ(m.idle_skip, 0);
        EXPECT_EQ(m.frozen, 1);
        err += run(80);
        ASSERT_EQ(psx_selfcheck_windows_passed(), 1u) << err;
        EXPECT_EQ(m.idle_skip, c.idle) << "after a report";
        EXPECT_EQ(m.frozen, c.frozen) << "after a report";
        // A user's save state during the record cancels the next window.
        for (int i = 0; i < 200 && psx_selfcheck_phase() != SC_RECORD; ++i)
            err = run(1);
        ASSERT_EQ(psx_selfcheck_phase(), SC_RECORD) << err;
        m.savestate = 1;
        err = run(1);
        m.savestate = 0;
        EXPECT_NE(err.find("win#2 aborted (user savestate during record)"), std::string::npos) << err;
        EXPECT_EQ(m.idle_skip, c.idle) << "after a cancel";
        EXPECT_EQ(m.frozen, c.frozen) << "after a cancel";
    }
}

TEST_F(Selfcheck, NetplayStopsTheCheckAndThePollDoesNothing)
{
    m.idle_skip = 1;
    start();
    (void)run(900);
    ASSERT_EQ(psx_selfcheck_phase(), SC_SAVE_WAIT);
    m.netplay = 1;
    psx_selfcheck_poll(&cpu, 0x80010000u);
    EXPECT_EQ(m.saves, 0);
    EXPECT_EQ(psx_selfcheck_phase(), SC_SAVE_WAIT);
    const std::string err = run(1);
    EXPECT_NE(err.find("tarnwheel: selfcheck off (netplay active)\n"), std::string::npos);
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
    EXPECT_EQ(m.idle_skip, 1);
    EXPECT_EQ(m.frozen, 0);
}

TEST_F(Selfcheck, OnlySafeResumePcsAreSnapshotted)
{
    start();
    (void)run(900);
    ASSERT_EQ(psx_selfcheck_phase(), SC_SAVE_WAIT);
    // The poll's pc misaligned, the check pcs an exception vector, ra the
    // ROM's and pc past 2 MiB of RAM: nothing is taken.
    m.check_pc = 0x80000080u;
    CPUState c = cpu;
    c.gpr[31] = 0xBFC00180u;
    c.pc = 0x80200000u;
    psx_selfcheck_poll(&c, 0x80000002u);
    EXPECT_EQ(m.saves, 0);
    c.pc = 0x00000800u;  // below the kernel's first 4 KiB
    psx_selfcheck_poll(&c, 0x80000000u);
    EXPECT_EQ(m.saves, 0);
    EXPECT_EQ(psx_selfcheck_phase(), SC_SAVE_WAIT);
    c.pc = 0x80001000u;
    testing::internal::CaptureStderr();
    psx_selfcheck_poll(&c, 0x80000002u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.saves, 1);
    EXPECT_EQ(psx_selfcheck_phase(), SC_RECORD);
    EXPECT_NE(err.find(" pc=0x80001000 "), std::string::npos) << err;
    EXPECT_NE(err.find(" (picked)\n"), std::string::npos) << err;
}

TEST_F(Selfcheck, NoSafePcForTenFramesCancels)
{
    start();
    m.check_pc = 0;
    cpu.gpr[31] = 0;
    cpu.pc = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 912; ++i) {
        psx_selfcheck_poll(&cpu, 0);
        diag_frame_advance();
        psx_selfcheck_finish_frame(0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tarnwheel: selfcheck win#1 aborted (no BB-edge save opportunity)\n"), std::string::npos)
        << err;
    EXPECT_EQ(psx_selfcheck_phase(), SC_IDLE);
    EXPECT_EQ(m.frozen, 0);
}

TEST_F(Selfcheck, CompareSkipsCombinedModAndMeta)
{
    ScBoundary a{}, b{};
    b.core.core = 1;
    b.core.mod = 2;
    b.sio.meta = 3;
    b.rows[0].buttons = 0x1234;
    char names[128];
    EXPECT_EQ(psx_selfcheck_compare(&a, &b, names, sizeof names), 0);
    EXPECT_STREQ(names, "");
    b = a;
    b.core.cpu = b.core.ram = b.av = b.sio.pace = 9;
    EXPECT_EQ(psx_selfcheck_compare(&a, &b, names, sizeof names), 4);
    EXPECT_STREQ(names, "cpu,ram,av,sioT");
    char tiny[6];
    EXPECT_EQ(psx_selfcheck_compare(&a, &b, tiny, sizeof tiny), 4);
    EXPECT_STREQ(tiny, "cpu,r");
}

TEST_F(Selfcheck, MasherPressesAtMostOncePerFrameAndReplaysWhatItPressed)
{
    start("8", "PSX_RB_SELFCHECK_MASH", "1");
    uint16_t w1 = 0, w2 = 0;
    EXPECT_EQ(psx_selfcheck_mash_override(&w1), 1);
    EXPECT_EQ(psx_selfcheck_mash_override(&w2), 1);
    EXPECT_EQ(w1, w2) << "a second request of one boundary advances nothing";
    EXPECT_EQ(psx_selfcheck_mash_override(nullptr), 0);
    const std::string err = run(3000);
    EXPECT_EQ(psx_selfcheck_windows_failed(), 0u) << err;
    ASSERT_GE(psx_selfcheck_windows_passed(), 2u);
    EXPECT_EQ(count(err, " mash_edges="), (int)psx_selfcheck_windows_passed());
    EXPECT_EQ(err.find(" mash_edges=0\n"), std::string::npos);
}

TEST_F(Selfcheck, MasherStartBitRate)
{
    start("8", "PSX_RB_SELFCHECK_MASH", "1");
    // Count pressing steps through the masher alone, one boundary each.
    int pressing = 0, start_bit = 0;
    uint16_t prev = 0xFFFF;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 60000 && psx_selfcheck_phase() == SC_IDLE; ++i) {
        uint16_t w = 0;
        ASSERT_EQ(psx_selfcheck_mash_override(&w), 1);
        if (w != prev && w != 0xFFFF) {
            ++pressing;
            start_bit += (w & 0x0008) ? 0 : 1;
        }
        prev = w;
        psx_selfcheck_finish_frame(1);  // windows held back
    }
    (void)testing::internal::GetCapturedStderr();
    ASSERT_GT(pressing, 3000);
    const double rate = double(start_bit) / pressing;
    EXPECT_GT(rate, 0.05);
    EXPECT_LT(rate, 0.11);
}

}  // namespace
