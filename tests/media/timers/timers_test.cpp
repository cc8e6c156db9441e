// Root counters and video timing: register behaviour, every clock source and
// mode, interrupts on their exact cycle, bulk advance against a tick-by-tick
// model, and the save-state section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dynamic/event_ring.h"
#include "machine_fixture.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "bus/psx_mmio.h"
#include "media/psx_video_timing.h"
#include "media/timers.h"

namespace {

constexpr uint32_t COUNT(int t) { return 0x1F801100u + 0x10u * t; }
constexpr uint32_t MODE(int t) { return COUNT(t) + 4; }
constexpr uint32_t TARGET(int t) { return COUNT(t) + 8; }

constexpr uint32_t SYNC_EN = 1u << 0;
constexpr uint32_t RESET_AT_TARGET = 1u << 3;
constexpr uint32_t IRQ_TARGET = 1u << 4;
constexpr uint32_t IRQ_WRAP = 1u << 5;
constexpr uint32_t REPEAT = 1u << 6;
constexpr uint32_t TOGGLE = 1u << 7;
constexpr uint32_t LINE_IDLE = 1u << 10;
constexpr uint32_t HIT_TARGET = 1u << 11;
constexpr uint32_t HIT_WRAP = 1u << 12;
constexpr uint32_t SRC(uint32_t s) { return s << 8; }
constexpr uint32_t LINE_BIT(int t) { return 1u << (4 + t); }

class Timers : public ::testing::Test {
protected:
    void SetUp() override
    {
        timers_init();
        psx_cycles_reset_for_boot();
        i_stat = 0;
        i_mask = 0;
        psx_video_timing_set_pal(0);
        psx_video_timing_set_display_range(0x200, 0xC00, 0x10, 0x100);
    }
    void TearDown() override
    {
        psx_video_timing_set_pal(0);
        psx_video_timing_set_display_range(0x200, 0xC00, 0x10, 0x100);
        interrupts_set_cycles_since_vblank(0);
    }

    static void setup(int t, uint32_t mode, uint32_t target)
    {
        timers_write(TARGET(t), target);
        timers_write(MODE(t), mode);
    }
    // The counters and the VBlank edge's count moved together, as the
    // guest clock moves them.
    static void clock(uint32_t n)
    {
        const uint32_t since = interrupts_get_cycles_since_vblank();
        timers_advance(n);
        interrupts_set_cycles_since_vblank(since + n);
    }
    static uint32_t counter(int t) { return timers_read(COUNT(t)); }
    // The mode without the read side effect.
    static uint32_t mode(int t)
    {
        uint32_t m = 0;
        timers_get_debug(t, nullptr, nullptr, &m, nullptr);
        return m;
    }
    // Reads the mode register (clearing its sticky bits) and returns them.
    static uint32_t mode_bits_read(int t) { return timers_read(MODE(t)) & (HIT_TARGET | HIT_WRAP); }
    static uint64_t fired(int t)
    {
        uint64_t n = 0;
        timers_get_debug(t, nullptr, nullptr, nullptr, &n);
        return n;
    }
};

TEST_F(Timers, RepeatingTargetInterrupt)
{
    setup(0, RESET_AT_TARGET | IRQ_TARGET | REPEAT | SRC(0), 100);
    timers_advance(99);
    EXPECT_EQ(i_stat, 0u);
    timers_advance(1);
    EXPECT_EQ(counter(0), 0u);
    EXPECT_TRUE(mode(0) & HIT_TARGET);
    EXPECT_EQ(i_stat, LINE_BIT(0));
    EXPECT_EQ(timers_cycles_to_irq(LINE_BIT(0)), 100u);
    EXPECT_EQ(timers_cycles_to_irq(LINE_BIT(1) | LINE_BIT(2)), 0xFFFFFFFFu) << "its line not in the mask";
    i_stat = 0;
    timers_advance(100);
    EXPECT_EQ(i_stat, LINE_BIT(0)) << "repeats";
}

// The event ring's tail, each event as "KIND detail aux".
std::vector<std::string> ring_tail(int n)
{
    std::vector<char> buf(size_t(n) * 256 + 512);
    event_ring_dump_json(buf.data(), buf.size(), n);
    std::vector<std::string> out;
    for (const char* p = std::strstr(buf.data(), "\"kind\":\""); p; p = std::strstr(p + 1, "\"kind\":\"")) {
        char kind[32] = {};
        unsigned detail = 0, aux = 0;
        std::sscanf(p, "\"kind\":\"%31[A-Z_]\"", kind);
        const char* d = std::strstr(p, "\"detail\":");
        if (!d || std::sscanf(d, "\"detail\":%u,\"aux\":\"0x%X\"", &detail, &aux) != 2)
            break;
        out.push_back(std::string(kind) + " " + std::to_string(detail) + " " + std::to_string(aux));
    }
    return out;
}

// A mode write enqueues the counter (source 24 + t) with its target; each
// interrupt that fires dequeues it with the count it fired at; a one-shot
// counter past its interrupt records nothing more. The ring hears them
// through the hook the session registers; without it nothing is recorded.
TEST_F(Timers, EventRingRecordsModeWritesAndInterrupts)
{
    event_ring_clear();
    timers_set_event_hook(event_ring_record_aux);
    setup(0, IRQ_TARGET | REPEAT | SRC(0), 100);
    setup(2, IRQ_TARGET, 50);
    timers_advance(50);
    timers_advance(50);
    timers_advance(0x10000);
    EXPECT_EQ(ring_tail(16), (std::vector<std::string>{"ENQ 24 100", "ENQ 26 50", "DEQ 26 50", "DEQ 24 100",
                                                       "DEQ 24 100"}));

    timers_set_event_hook(nullptr);
    event_ring_clear();
    setup(1, IRQ_TARGET, 10);
    timers_advance(10);
    EXPECT_NE(i_stat & LINE_BIT(1), 0u);
    EXPECT_TRUE(ring_tail(16).empty());
}

TEST_F(Timers, OneShotFiresOnce)
{
    setup(0, RESET_AT_TARGET | IRQ_TARGET | SRC(0), 100);
    timers_advance(100);
    EXPECT_EQ(i_stat, LINE_BIT(0));
    i_stat = 0;
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    timers_advance(100);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_TRUE(mode(0) & HIT_TARGET) << "the target is still reached";
    timers_write(MODE(0), RESET_AT_TARGET | IRQ_TARGET);  // a mode write re-arms it
    timers_advance(100);
    EXPECT_EQ(i_stat, LINE_BIT(0));
}

TEST_F(Timers, ToggleModeRaisesEveryOtherCrossing)
{
    setup(1, RESET_AT_TARGET | IRQ_TARGET | REPEAT | TOGGLE, 10);
    EXPECT_TRUE(mode(1) & LINE_IDLE);
    for (int crossing = 1; crossing <= 6; ++crossing) {
        i_stat = 0;
        timers_advance(10);
        EXPECT_EQ(i_stat != 0, crossing % 2 == 1) << crossing;
        EXPECT_EQ((mode(1) & LINE_IDLE) != 0, crossing % 2 == 0) << crossing;
    }
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(Timers, PulseModeLeavesTheLineIdle)
{
    setup(0, RESET_AT_TARGET | IRQ_TARGET | REPEAT, 5);
    timers_advance(5);
    EXPECT_EQ(i_stat, LINE_BIT(0));
    EXPECT_TRUE(mode(0) & LINE_IDLE);
}

TEST_F(Timers, SystemClockOverEightKeepsTheRemainder)
{
    setup(2, SRC(2), 0);
    timers_advance(7);
    EXPECT_EQ(counter(2), 0u);
    uint16_t c[3], tg[3];
    uint32_t m[3], frac[3];
    int32_t line[3];
    timers_get_snapshot(c, m, tg, line, frac);
    EXPECT_EQ(frac[2], 7u);
    timers_advance(1);
    EXPECT_EQ(counter(2), 1u);
    timers_advance(8 * 1000 + 3);
    EXPECT_EQ(counter(2), 1001u);
}

TEST_F(Timers, ClockSources)
{
    struct Case {
        int t;
        uint32_t src;
        uint32_t cycles_per_tick;
    } cases[] = {
        {0, 0, 1}, {0, 1, 5}, {0, 2, 1}, {0, 3, 5},          // dot clock: system clock / 5
        {1, 0, 1}, {1, 1, 2146}, {1, 2, 1}, {1, 3, 2146},    // horizontal blank, NTSC
        {2, 0, 1}, {2, 1, 1}, {2, 2, 8}, {2, 3, 8},
    };
    for (const Case& c : cases) {
        timers_init();
        interrupts_set_cycles_since_vblank(0);  // a line's blank opens now
        setup(c.t, SRC(c.src), 0);
        clock(c.cycles_per_tick * 7 - 1);
        EXPECT_EQ(counter(c.t), 6u) << c.t << " src " << c.src;
        clock(1);
        EXPECT_EQ(counter(c.t), 7u) << c.t << " src " << c.src;
    }
}

TEST_F(Timers, HorizontalBlankFollowsTheVideoStandard)
{
    setup(1, SRC(1), 0);
    timers_advance(2146 * 2);
    EXPECT_EQ(counter(1), 2u);
    ASSERT_EQ(psx_video_timing_set_pal(1), 1);
    timers_advance(2157 * 3);
    EXPECT_EQ(counter(1), 5u) << "the next call uses the PAL line length";
    setup(1, SRC(1) | IRQ_TARGET, 4);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 4u * 2157);
}

// Counter 1 on the horizontal blank ticks where each line's blank opens
// (psx-spx, Timers and GP1(06h)): X2 places the blank's start, the lines
// are counted from the VBlank edge, and a frame has as many ticks as lines.
TEST_F(Timers, LineTicksFallOnTheBlankStarts)
{
    struct Case {
        const char* what;
        int pal;
        uint32_t x1, x2;
        uint32_t since;  // where in the frame the mode is written
    };
    const Case cases[] = {
        {"reset ranges, mid-line", 0, 0x200, 0xC00, 1000},
        {"reset ranges, on a blank start", 0, 0x200, 0xC00, 5 * 2146},
        {"320 wide from 260h, before the line's blank", 0, 0x260, 0xC60, 2146 * 7 + 10},
        {"320 wide from 260h, after it", 0, 0x260, 0xC60, 2146 * 7 + 100},
        {"shown to A60h: blank late in the line", 0, 0x260, 0xA60, 2146 * 100 + 50},
        {"PAL, mid-line", 1, 0x260, 0xC60, 2157 * 3 + 1500},
        {"in the last, short line of the frame", 0, 0x200, 0xC00, 263 * 2146 + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timers_init();
        psx_video_timing_set_pal(c.pal);
        psx_video_timing_set_display_range(c.x1, c.x2, 0x10, 0x100);
        const uint32_t L = g_psx_hblank_cycles, F = g_psx_vblank_cycles, lines = g_psx_lines_per_frame;
        const uint32_t clocks = c.pal ? 3406 : 3413;
        const uint32_t start = (uint32_t)((uint64_t)((c.x2 + clocks - 0xC00) % clocks) * L / clocks);
        // The next blank start after since, in a frame of `lines` lines.
        uint32_t next = (c.since / L) * L + start;
        if (next <= c.since)
            next += L;
        if (next / L >= lines)
            next = F + start;
        const uint32_t first = next - c.since;

        interrupts_set_cycles_since_vblank(c.since);
        setup(1, SRC(1) | IRQ_TARGET, 3);
        EXPECT_EQ(timers_cycles_to_irq(LINE_BIT(1)), first + 2 * L) << "the third tick";
        clock(first - 1);
        EXPECT_EQ(counter(1), 0u);
        clock(1);
        EXPECT_EQ(counter(1), 1u) << "the first blank start";
        clock(2 * L);
        EXPECT_EQ(counter(1), 3u);
        EXPECT_NE(i_stat & LINE_BIT(1), 0u);
        i_stat = 0;

        setup(1, SRC(1), 0);
        clock(F);
        EXPECT_EQ(counter(1), lines) << "one tick per line of a frame";
    }
}

TEST_F(Timers, Timer2ResetAtTargetShowsTheTargetThenHoldsZero)
{
    setup(2, RESET_AT_TARGET, 5);
    std::vector<uint32_t> seq;
    for (int i = 0; i < 9; ++i) {
        timers_advance(1);
        seq.push_back(counter(2));
    }
    EXPECT_EQ(seq, (std::vector<uint32_t>{1, 2, 3, 4, 5, 0, 0, 1, 2}));
    // The other counters reset at once.
    setup(0, RESET_AT_TARGET, 5);
    timers_advance(5);
    EXPECT_EQ(counter(0), 0u);
}

TEST_F(Timers, Timer2SynchronisationModes)
{
    struct Case {
        uint32_t sync;
        bool counts;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const Case& c : cases) {
        setup(2, SYNC_EN | c.sync << 1 | IRQ_TARGET | REPEAT, 10);
        timers_advance(50);
        EXPECT_EQ(counter(2) != 0 || (i_stat & LINE_BIT(2)), c.counts) << c.sync;
        EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu) == 0xFFFFFFFFu, !c.counts) << c.sync;
        i_stat = 0;
    }
}

// The blanks from the display ranges (psx-spx, GP1(06h)/GP1(07h), GPU
// Timings): shown from X1 to X2 of a line's 3413 video clocks (PAL 3406),
// blank elsewhere, no width an endless blank; blank from line Y2 to line Y1
// of the next frame. A Y2 up to 15 lines past the last line ends the display
// with the frame (blank from line 0); one further past is much too large: no
// blank and no VBlank interrupt. Lines are counted from the reset range's
// end of display (X2 = C00h).
TEST_F(Timers, BlanksFollowTheDisplayRanges)
{
    struct Case {
        const char* what;
        int pal;
        uint32_t x1, x2, y1, y2;
        PsxBlankSpan h, v;
        int irq = 1;
    };
    constexpr uint32_t L = 2146, F = 564480, PL = 2157;
    const Case cases[] = {
        {"reset ranges", 0, 0x200, 0xC00, 0x10, 0x100, {0, 853 * L / 3413}, {0, 23 * L}},
        {"320 wide from 260h", 0, 0x260, 0xC60, 0x10, 0x100, {96 * L / 3413, 853 * L / 3413}, {0, 23 * L}},
        {"2048 clocks shown", 0, 0x260, 0xA60, 40, 200, {2997 * L / 3413, 1365 * L / 3413}, {0, 103 * L}},
        {"X2 past the line", 0, 0x260, 0xFFF, 0x10, 0x100, {341 * L / 3413, 608 * L / 3413}, {0, 23 * L}},
        {"no width", 0, 0x260, 0x260, 0x10, 0x100, {0, L}, {0, 23 * L}},
        {"X2 before X1", 0, 0x800, 0x260, 0x10, 0x100, {0, L}, {0, 23 * L}},
        {"the whole line shown", 0, 0, 0xFFF, 0x10, 0x100, {0, 0}, {0, 23 * L}},
        {"Y1 after Y2", 0, 0x200, 0xC00, 200, 100, {0, 853 * L / 3413}, {0, 100 * L}},
        {"no height", 0, 0x200, 0xC00, 100, 100, {0, 853 * L / 3413}, {0, F}},
        {"Y1 past the last line", 0, 0x200, 0xC00, 300, 100, {0, 853 * L / 3413}, {0, F}},
        {"Y2 on the line after the last", 0, 0x200, 0xC00, 0x10, 263, {0, 853 * L / 3413}, {0, 16 * L}},
        {"Y2 a line past the frame", 0, 0x200, 0xC00, 24, 264, {0, 853 * L / 3413}, {0, 24 * L}},
        {"Y2 15 lines past the frame", 0, 0x200, 0xC00, 0x10, 263 + 15, {0, 853 * L / 3413}, {0, 16 * L}},
        {"Y2 past the frame, Y1 0: all shown", 0, 0x200, 0xC00, 0, 264, {0, 853 * L / 3413}, {0, 0}},
        {"Y2 16 lines past the frame", 0, 0x200, 0xC00, 0x10, 263 + 16, {0, 853 * L / 3413}, {0, 0}, 0},
        {"Y2 far past the last line", 0, 0x200, 0xC00, 0x10, 0x3FF, {0, 853 * L / 3413}, {0, 0}, 0},
        {"PAL, Y2 15 lines past the frame", 1, 0x200, 0xC00, 0x10, 314 + 15, {0, 846 * PL / 3406}, {0, 16 * PL}},
        {"PAL, Y2 16 lines past the frame", 1, 0x200, 0xC00, 0x10, 314 + 16, {0, 846 * PL / 3406}, {0, 0}, 0},
        {"PAL, reset ranges", 1, 0x200, 0xC00, 0x10, 0x100, {0, 846 * PL / 3406}, {0, 74 * PL}},
        {"PAL, 288 lines about A3h", 1, 0x260, 0xC60, 0xA3 - 144, 0xA3 + 144, {96 * PL / 3406, 846 * PL / 3406},
         {0, 26 * PL}},
    };
    for (const Case& c : cases) {
        psx_video_timing_set_pal(c.pal);
        psx_video_timing_set_display_range(c.x1, c.x2, c.y1, c.y2);
        const PsxBlankSpan h = psx_video_timing_hblank(), v = psx_video_timing_vblank();
        EXPECT_EQ(h.start, c.h.start) << c.what;
        EXPECT_EQ(h.length, c.h.length) << c.what;
        EXPECT_EQ(v.start, c.v.start) << c.what;
        EXPECT_EQ(v.length, c.v.length) << c.what;
        EXPECT_EQ(psx_video_timing_vblank_irq(), c.irq) << c.what;
    }
}

// Counter 0 pauses in the blank the ranges give; with no width it never
// counts and counter 1 on the line clock stands still.
TEST_F(Timers, SynchronisedCountersUseTheRangedBlanks)
{
    constexpr uint32_t L = 2146, kBlank = 1365 * L / 3413, kStart = 2997 * L / 3413;
    // The clock moves the counters and the VBlank edge's count together.
    auto advance = [](uint32_t n) {
        const uint32_t since = interrupts_get_cycles_since_vblank();
        timers_advance(n);
        interrupts_set_cycles_since_vblank(since + n);
    };
    psx_video_timing_set_display_range(0x260, 0xA60, 40, 200);
    interrupts_set_cycles_since_vblank(kStart + 10);
    setup(0, SYNC_EN | (2u << 1), 0);  // counts only inside the blank
    advance(kBlank - 10);
    EXPECT_EQ(counter(0), kBlank - 10);
    advance(L - kBlank - 1);
    EXPECT_EQ(counter(0), kBlank - 10) << "held outside";
    advance(6);
    EXPECT_EQ(counter(0), 5u) << "reset as the next blank opens";

    interrupts_set_cycles_since_vblank(0);
    setup(1, SYNC_EN | (2u << 1) | SRC(1), 0);  // lines inside the vertical blank
    advance(150 * L);
    EXPECT_EQ(counter(1), 103u) << "263 - 200 + 40 lines";

    psx_video_timing_set_display_range(0x260, 0x260, 40, 200);
    setup(0, SYNC_EN, 0);  // pauses in the blank: here all the time
    setup(1, SRC(1) | IRQ_TARGET, 1);
    advance(10 * L);
    EXPECT_EQ(counter(0), 0u);
    EXPECT_EQ(counter(1), 0u) << "an endless blank gives no line clock";
    EXPECT_EQ(timers_cycles_to_irq(LINE_BIT(1)), 0xFFFFFFFFu) << "nor an interrupt to plan";
}

// The guest's GP1(07h) moves the VBlank edge to the new Y2: a blank already
// open stays open until Y1, so Y2 moved down inside it holds the edge past a
// whole frame; outside it the beam meets the new line within the frame.
TEST_F(Timers, WrittenY2MovesTheVBlankEdge)
{
    constexpr int32_t L = 2146, F = 564480;
    struct Case {
        const char* what;
        uint32_t from_y2, to_y2;
        int32_t since, want;
    };
    const Case cases[] = {
        {"in the blank, 20 lines up", 256, 236, 1000, 1000 + 20 * L},
        {"in the blank, 6 lines down", 256, 262, 1000, 1000 - 6 * L},
        {"shown, 6 lines down", 256, 262, 100 * L, 94 * L},
        {"shown, 100 lines up past the beam", 256, 156, 200 * L, 300 * L - F},
        {"from past the last line, 56 lines down", 200, 256, 1000, 1000 - 56 * L + F},
        {"the same line", 256, 256, 5000, 5000},
        {"shown, Y2 a line past the frame: the edge to line 0", 256, 264, 100 * L, 356 * L - F},
    };
    for (const Case& c : cases) {
        psx_video_timing_set_display_range(0x200, 0xC00, 0x10, c.from_y2);
        if (c.from_y2 == 200 && c.to_y2 == 256)
            psx_video_timing_write_display_range(0x200, 0xC00, 0x10, 300);  // no blank; edge left at 200
        interrupts_set_cycles_since_vblank((uint32_t)c.since);
        psx_video_timing_write_display_range(0x200, 0xC00, 0x10, c.to_y2);
        EXPECT_EQ((int32_t)interrupts_get_cycles_since_vblank(), c.want) << c.what;
        const uint32_t to_edge = (uint32_t)(F - c.want);
        EXPECT_EQ(interrupts_cycles_to_vblank(), to_edge) << c.what;
    }
    // Past the last line nothing moves; a state load only records the range.
    interrupts_set_cycles_since_vblank(7000);
    psx_video_timing_write_display_range(0x200, 0xC00, 0x10, 0x3FF);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 7000u);
    psx_video_timing_set_display_range(0x200, 0xC00, 0x10, 100);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 7000u);
}


// Counters 0 and 1 follow the horizontal and the vertical blank (psx-spx,
// Timers): a line of 2146 cycles opens with 536 cycles of horizontal blank
// (853 of its 3413 video clocks), a frame of 564480 cycles with 23 lines of
// vertical blank (263 lines, 240 shown), both counted from the VBlank edge.
TEST_F(Timers, BlankSynchronisationModes)
{
    constexpr uint32_t kLine = 2146, kHblank = 536, kFrame = 564480, kVblank = 23 * 2146;
    struct Step {
        uint32_t cycles;
        uint32_t counter;
    };
    struct Case {
        const char* what;
        int t;
        uint32_t sync;
        uint32_t phase;  // cycles after the VBlank edge at the mode write
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"h: pause during the blank", 0, 0, 0, {{kHblank, 0}, {kLine - kHblank, kLine - kHblank}, {kLine, 2 * (kLine - kHblank)}}},
        {"h: reset at the blank", 0, 1, 100, {{kLine - 100 - 1, kLine - 101}, {1, 0}, {kLine + 50, 50}}},
        {"h: reset at the blank, pause outside", 0, 2, 0, {{300, 300}, {kLine - 301, kHblank}, {301, 300}, {1000, kHblank}}},
        {"h: wait for the blank, then free", 0, 3, 600, {{kLine - 600, 0}, {100, 100}, {kLine, kLine + 100}}},
        {"v: pause during the blank", 1, 0, 0, {{kVblank, 0}, {1000, 1000}, {kFrame - kVblank - 1000, (kFrame - kVblank) & 0xFFFF}}},
        {"v: reset at the blank", 1, 1, 60000, {{kFrame - 60000 - 5, (kFrame - 60005) & 0xFFFF}, {15, 10}}},
        {"v: reset at the blank, pause outside", 1, 2, 0, {{100, 100}, {60000, kVblank}, {kFrame - 60100 + 7, 7}}},
        {"v: wait for the blank, then free", 1, 3, 60000, {{1000, 0}, {kFrame - 61000 + 5, 5}, {kVblank, 5 + kVblank}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timers_init();
        interrupts_set_cycles_since_vblank(c.phase);
        setup(c.t, SYNC_EN | c.sync << 1, 0);
        uint32_t since = c.phase;
        for (const Step& st : c.steps) {
            // Split oddly, so that no span lines up with a blank edge.
            for (uint32_t left = st.cycles; left > 0;) {
                const uint32_t n = left < 777 ? left : 777;
                timers_advance(n);
                since = (since + n) % kFrame;
                interrupts_set_cycles_since_vblank(since);
                left -= n;
            }
            EXPECT_EQ(counter(c.t), st.counter) << "at phase " << since;
        }
    }
    // Timer 1 on the line clock pauses for the 23 blank lines of a frame.
    timers_init();
    interrupts_set_cycles_since_vblank(0);
    setup(1, SYNC_EN | SRC(1), 0);
    for (uint32_t since = 0; since < kFrame; since += 1000) {
        timers_advance(1000);
        interrupts_set_cycles_since_vblank(since + 1000);
    }
    EXPECT_NEAR((int)counter(1), 263 - 23, 1);
}

// Counter 0 synchronises to the blank starts of the frame's whole lines,
// the ones counter 1 ticks on: 263 a frame in NTSC and 314 in PAL (psx-spx,
// GPU Timings), none in the few cycles past the last whole line.
TEST_F(Timers, CounterZeroSeesTheBlankStartsOfTheFrameLines)
{
    struct Case {
        const char* what;
        int pal;
        uint32_t x1, x2;
    };
    const Case cases[] = {
        {"NTSC, reset ranges: the blank opens each line", 0, 0x200, 0xC00},
        {"NTSC, 320 wide from 260h", 0, 0x260, 0xC60},
        {"PAL, reset ranges", 1, 0x200, 0xC00},
        {"PAL, 320 wide from 260h", 1, 0x260, 0xC60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_video_timing_set_pal(c.pal);
        psx_video_timing_set_display_range(c.x1, c.x2, 0x10, 0x100);
        const uint32_t F = g_psx_vblank_cycles, lines = c.pal ? 314 : 263;
        const PsxBlankSpan h = psx_video_timing_hblank();
        ASSERT_GT(F % g_psx_hblank_cycles, h.start) << "the frame's short last line holds a blank start";
        // One frame's worth of cycles from the first blank start on.
        auto run_frame = [&](uint32_t mode) {
            timers_init();
            interrupts_set_cycles_since_vblank(h.start);
            setup(0, mode, 8);
            const uint64_t before = fired(0);
            for (uint32_t done = 0; done < F;) {
                const uint32_t n = std::min(F - done, 1777u);
                timers_advance(n);
                done += n;
                interrupts_set_cycles_since_vblank((h.start + done) % F);
            }
            return fired(0) - before;
        };
        // Reset at each blank start, then up to the target once.
        EXPECT_EQ(run_frame(SYNC_EN | 1u << 1 | IRQ_TARGET | REPEAT), lines) << "blank starts a frame";
        // Paused in every blank of the frame, and only there.
        run_frame(SYNC_EN);
        EXPECT_EQ(counter(0), (F - lines * h.length) & 0xFFFFu) << "cycles outside the blanks";
    }
}

// The interrupt of a counter that pauses in the blank falls on its exact
// cycle when the clock steps by the horizon the counter gives.
TEST_F(Timers, SynchronisedInterruptHorizon)
{
    interrupts_set_cycles_since_vblank(0);
    setup(0, SYNC_EN | IRQ_TARGET, 10);  // paused for the 536 blank cycles
    uint32_t elapsed = 0;
    const uint64_t f0 = fired(0);
    while (fired(0) == f0 && elapsed < 10000) {
        const uint32_t h = timers_cycles_to_irq(0xFFFFFFFFu);
        ASSERT_GT(h, 0u);
        ASSERT_NE(h, 0xFFFFFFFFu);
        timers_advance(h);
        elapsed += h;
        interrupts_set_cycles_since_vblank(elapsed);
    }
    EXPECT_EQ(elapsed, 536u + 10u);
}

TEST_F(Timers, RegisterAccess)
{
    timers_write(MODE(0), 0xFFFF);
    EXPECT_EQ(mode(0), 0x7FFu) << "bits 10-12 are not writable; the line reads idle";
    setup(1, 0, 3);
    timers_advance(3);
    timers_write(COUNT(1), 0xFFFE);
    timers_advance(2);  // wraps
    EXPECT_EQ(timers_read(MODE(1)) & (HIT_TARGET | HIT_WRAP), HIT_TARGET | HIT_WRAP);
    EXPECT_EQ(timers_read(MODE(1)) & (HIT_TARGET | HIT_WRAP), 0u) << "the read cleared them";
    timers_write(TARGET(1), 0x12345);
    EXPECT_EQ(timers_read(TARGET(1)), 0x2345u);
    EXPECT_EQ(counter(1), 0u) << "a target write leaves the counter";
    timers_write(COUNT(1), 0x10007);
    EXPECT_EQ(counter(1), 7u);
    EXPECT_EQ(timers_read(COUNT(1) + 0xC), 0u);
    EXPECT_EQ(timers_read(0x1F801130u), 0u);
    EXPECT_EQ(timers_read(0x1F8010FCu), 0u);
    timers_write(0x1F801130u, 5);  // ignored
    // The bus routes halfwords of the counter registers here.
    EXPECT_EQ(psx_read_half(COUNT(1)), 7u);
    psx_write_half(TARGET(2), 0xBEEF);
    EXPECT_EQ(timers_read(TARGET(2)), 0xBEEFu);
}

TEST_F(Timers, ModeWriteRestartsTheCounter)
{
    setup(2, SRC(2) | IRQ_TARGET, 3);
    timers_advance(20);  // two ticks and a remainder of 4
    EXPECT_EQ(counter(2), 2u);
    timers_write(MODE(2), SRC(2) | IRQ_TARGET);
    EXPECT_EQ(counter(2), 0u);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 24u) << "the remainder went with the restart";
}

TEST_F(Timers, TargetZeroIsReachedAtTheWrap)
{
    const uint64_t start = fired(0);
    setup(0, IRQ_TARGET | REPEAT, 0);
    timers_write(COUNT(0), 0xFFF0);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x10u);
    timers_advance(0x10);
    EXPECT_EQ(fired(0), start + 1);
    EXPECT_TRUE(mode(0) & HIT_TARGET);

    const uint64_t f0 = fired(0);
    setup(0, IRQ_TARGET | IRQ_WRAP | REPEAT, 0);
    timers_write(COUNT(0), 0xFFFF);
    timers_advance(1);
    EXPECT_EQ(fired(0), f0 + 2) << "both interrupts on the same step";

    const uint64_t f1 = fired(0);
    setup(0, IRQ_TARGET | IRQ_WRAP, 0);  // one-shot
    timers_write(COUNT(0), 0xFFFF);
    timers_advance(1);
    EXPECT_EQ(fired(0), f1 + 1) << "only the first";
}

TEST_F(Timers, WrapInterruptHorizonHonoursResetAtTarget)
{
    // Reset at a target below the wrap: the counter never wraps.
    setup(0, RESET_AT_TARGET | IRQ_WRAP | REPEAT, 100);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    // Without the reset it wraps after 0x10000 ticks.
    setup(0, IRQ_WRAP | REPEAT, 100);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x10000u);
    setup(0, IRQ_WRAP | REPEAT | SRC(1), 100);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x10000u * 5);
}

TEST_F(Timers, TickStepsAWholeFrame)
{
    setup(0, SRC(1), 0);  // dot clock: does not move
    setup(1, SRC(1), 0);  // horizontal blank: one tick per line
    setup(2, SRC(2), 0);  // system clock / 8
    timers_tick(1000);
    EXPECT_EQ(counter(0), 0u);
    EXPECT_EQ(counter(1), 263u);
    EXPECT_EQ(counter(2), 125u);
    setup(0, 0, 0);
    timers_tick(-5);
    EXPECT_EQ(counter(0), 0u);
    EXPECT_EQ(counter(1), 526u) << "lines still tick";
}

// A tick-by-tick model of one counter, written from the register rules.
struct Model {
    int t;
    uint32_t mode, target, counter = 0, frac = 0, wait = 0, hits = 0;
    uint64_t pos = 0;  // cycles from the VBlank edge; the reset ranges' blanks open each line
    bool done = false;
    int line = 0;
    uint64_t fires = 0;

    uint32_t divisor() const
    {
        const uint32_t src = (mode >> 8) & 3;
        if (t == 0)
            return (src & 1) ? 5 : 1;
        if (t == 1)
            return (src & 1) ? g_psx_hblank_cycles : 1;
        return (src & 2) ? 8 : 1;
    }
    void fire()
    {
        if (!(mode & REPEAT) && done)
            return;
        done = true;
        ++fires;
        if (mode & TOGGLE)
            line ^= 1;
    }
    void tick()
    {
        if (wait) {  // timer 2 holding 0 after its target
            counter = 0;
            --wait;
            return;
        }
        const bool wraps = counter == 0xFFFF;
        counter = (counter + 1) & 0xFFFF;
        if (counter == target) {
            hits |= HIT_TARGET;
            if (mode & IRQ_TARGET)
                fire();
            if (mode & RESET_AT_TARGET) {
                if (t == 2 && !(mode & SRC(2)) && target != 0)
                    wait = 2;
                else
                    counter = 0;
            }
        }
        if (wraps) {
            hits |= HIT_WRAP;
            if (mode & IRQ_WRAP)
                fire();
        }
    }
    void cycle()
    {
        ++pos;
        if (t == 1 && (mode & SRC(1))) {
            const uint64_t in = pos % g_psx_vblank_cycles;
            if (in % g_psx_hblank_cycles == 0 && in / g_psx_hblank_cycles < g_psx_lines_per_frame)
                tick();
            return;
        }
        if (++frac < divisor())
            return;
        frac = 0;
        tick();
    }
};

TEST_F(Timers, BulkAdvanceMatchesATickByTickModel)
{
    std::mt19937 rng(0x7117u);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        timers_init();
        interrupts_set_cycles_since_vblank(0);
        const int t = (int)(rng() % 3);
        uint32_t cfg = (rng() & (RESET_AT_TARGET | IRQ_TARGET | IRQ_WRAP | REPEAT | TOGGLE)) | SRC(rng() & 3);
        if (t == 1 && round % 4 != 1)
            cfg &= ~SRC(1);  // most timer 1 runs stay off the long line clock
        const uint32_t target = rng() % 4 == 0 ? 0 : rng() % 40;
        const uint32_t start = rng() % 2 ? 0xFFFF - rng() % 30 : rng() % 30;
        setup(t, cfg, target);
        timers_write(COUNT(t), start);
        Model m{t, cfg, target};
        m.counter = start;

        const uint64_t f0 = fired(t);
        uint64_t model_cycle = 0;
        const uint64_t span = t == 1 && (cfg & SRC(1)) ? 2146ull * 80 : 4000;
        while (model_cycle < span) {
            // Where the counter says its next interrupt falls...
            const uint32_t predicted = timers_cycles_to_irq(0xFFFFFFFFu);
            const uint32_t chunk = 1 + rng() % 97;
            // ...the model agrees, one cycle at a time.
            const uint64_t fires_before = m.fires;
            uint64_t first_fire = 0;
            for (uint32_t i = 1; i <= chunk; ++i) {
                m.cycle();
                if (!first_fire && m.fires != fires_before)
                    first_fire = i;
            }
            model_cycle += chunk;
            clock(chunk);
            ASSERT_EQ(counter(t), m.counter) << "cycle " << model_cycle;
            ASSERT_EQ(fired(t) - f0, m.fires) << "cycle " << model_cycle;
            ASSERT_EQ(mode_bits_read(t), m.hits) << "cycle " << model_cycle;
            m.hits = 0;
            ASSERT_EQ((mode(t) & LINE_IDLE) == 0, (m.mode & TOGGLE) && m.line) << "cycle " << model_cycle;
            if (first_fire) {
                ASSERT_EQ(predicted, first_fire) << "cycle " << model_cycle;
            } else if (predicted != 0xFFFFFFFFu) {
                ASSERT_GT(predicted, chunk) << "cycle " << model_cycle;
            }
        }
    }
}

// Counters that follow the blanks or the line clock are left alone over
// spans between two blank edges or line ticks; read, after each of many
// short spans, they must show what a step through every span shows. A write
// to counter 2's target (its value unchanged, no interrupt enabled) makes
// the counters forget what they found and step every span in the
// reference run. The display ranges, the standard and the VBlank count's
// place change between spans too.
TEST_F(Timers, SpansBetweenBlankEdgesAndLineTicksMatchSteppingThem)
{
    struct Seen {
        uint32_t c0, c1, bits0, bits1;
        uint64_t f0, f1;
        uint32_t irq;
        bool operator==(const Seen&) const = default;
    };
    auto run = [&](bool reference, uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<Seen> seen;
        SetUp();
        const uint64_t base0 = fired(0), base1 = fired(1);
        interrupts_set_cycles_since_vblank(rng() % 400000);
        for (int round = 0; round < 24; ++round) {
            for (int t = 0; t < 2; ++t) {
                const uint32_t cfg = SYNC_EN * (rng() % 4 != 0) | (rng() & 3) << 1 | SRC(rng() & 3) |
                                     (rng() & (RESET_AT_TARGET | IRQ_TARGET | IRQ_WRAP | REPEAT | TOGGLE));
                setup(t, cfg, rng() % 3 == 0 ? 0 : rng() % 600);
            }
            setup(2, 0, 77);
            for (int step = 0; step < 400; ++step) {
                const uint32_t what = rng() % 40;
                if (what == 0) {
                    const uint32_t x1 = 0x200 + rng() % 0x200, y1 = 0x10 + rng() % 40;
                    psx_video_timing_set_display_range(x1, x1 + rng() % 0xA00, y1, y1 + 100 + rng() % 150);
                } else if (what == 1) {
                    psx_video_timing_set_pal((int)(rng() & 1));
                } else if (what == 2) {
                    // The VBlank edge moved (a loaded state), with the mode
                    // written again as a state's counters are.
                    interrupts_set_cycles_since_vblank(rng() % 600000);
                    timers_write(TARGET(2), 77);
                } else if (what < 12) {
                    // The VBlank edge: its count starts again, a frame on.
                    const uint32_t since = interrupts_get_cycles_since_vblank();
                    if (since >= g_psx_vblank_cycles)
                        interrupts_set_cycles_since_vblank(since - g_psx_vblank_cycles);
                }
                if (reference)
                    timers_write(TARGET(2), 77);
                clock(1 + (rng() % 8 == 0 ? rng() % 5000 : rng() % 60));
                Seen s{};
                s.c0 = counter(0);
                s.c1 = counter(1);
                s.bits0 = mode_bits_read(0);
                s.bits1 = mode_bits_read(1);
                s.f0 = fired(0) - base0;
                s.f1 = fired(1) - base1;
                s.irq = timers_cycles_to_irq(0xFFFFFFFFu);
                seen.push_back(s);
            }
        }
        return seen;
    };
    for (uint32_t seed : {1u, 2u, 3u, 0x5EEDu}) {
        SCOPED_TRACE(seed);
        const std::vector<Seen> stepped = run(true, seed), left = run(false, seed);
        ASSERT_EQ(stepped.size(), left.size());
        for (size_t i = 0; i < stepped.size(); ++i)
            ASSERT_TRUE(stepped[i] == left[i]) << "span " << i << ": counter 0 " << stepped[i].c0 << " vs " << left[i].c0
                                               << ", counter 1 " << stepped[i].c1 << " vs " << left[i].c1
                                               << ", flags " << stepped[i].bits0 << "/" << stepped[i].bits1 << " vs "
                                               << left[i].bits0 << "/" << left[i].bits1 << ", fired "
                                               << stepped[i].f0 << "/" << stepped[i].f1 << " vs " << left[i].f0 << "/"
                                               << left[i].f1 << ", next interrupt " << stepped[i].irq << " vs "
                                               << left[i].irq;
    }
}

TEST_F(Timers, InterruptLandsOnItsExactCycleThroughTheClock)
{
    struct Case {
        int t;
        uint32_t mode, target;
        bool pal;
        uint64_t at;
    } cases[] = {
        {1, SRC(1) | IRQ_TARGET, 3, false, 3ull * 2146},  // from the line's start; see below
        {1, SRC(1) | IRQ_TARGET, 3, true, 3ull * 2157},
        {0, SRC(1) | IRQ_TARGET, 10, false, 50},
        {2, SRC(2) | IRQ_WRAP, 0x200, false, 0x10000ull * 8},
        {0, IRQ_TARGET, 0x4100, false, 0x4100},  // beyond one 16,384-cycle service step
    };
    for (const Case& c : cases) {
        SetUp();
        psx_video_timing_set_pal(c.pal);
        psx_advance_cycles(123);
        psx_write_word(TARGET(c.t), c.target);
        psx_write_word(MODE(c.t), c.mode);  // through the bus: devices brought up to now first
        const uint64_t t0 = psx_cycle_count;
        // Counter 1 counts the blanks that open each line (the reset
        // ranges' open at its start), however far into a line its mode
        // was written.
        const uint64_t at = c.t == 1 ? c.at - interrupts_get_cycles_since_vblank() % g_psx_hblank_cycles : c.at;
        uint64_t seen = 0;
        // Step the guest clock a cycle at a time, as charges arrive.
        while (!(i_stat & LINE_BIT(c.t)) && psx_cycle_count - t0 < at + 10)
            psx_advance_cycles(1);
        seen = psx_cycle_count - t0;
        EXPECT_EQ(seen, at) << c.t << " mode " << std::hex << c.mode;
    }
}

// The clock keeps the counters' next interrupt between its services; a
// register write that moves it must be honoured on its exact cycle.
TEST_F(Timers, RegisterWriteMovesTheNextInterrupt)
{
    struct Case {
        const char* name;
        uint32_t reg;     // written after 0x800 cycles of counting
        uint32_t value;
        uint64_t after;   // cycles from that write to the interrupt
    } cases[] = {
        {"target pulled in", TARGET(0), 0x0C00, 0x0C00 - 0x800},
        {"target pushed out", TARGET(0), 0x2000, 0x2000 - 0x800},
        {"counter moved on", COUNT(0), 0x2F00, 0x100},
        {"mode rewritten", MODE(0), IRQ_TARGET | REPEAT, 0x3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        psx_advance_cycles(77);
        psx_write_word(TARGET(0), 0x3000);
        psx_write_word(MODE(0), IRQ_TARGET | REPEAT);
        const uint64_t t0 = psx_cycle_count;
        while (psx_cycle_count - t0 < 0x800)
            psx_advance_cycles(1);  // services on the way plan against target 0x3000
        ASSERT_EQ(i_stat & LINE_BIT(0), 0u);
        psx_write_word(c.reg, c.value);
        const uint64_t t1 = psx_cycle_count;
        while (!(i_stat & LINE_BIT(0)) && psx_cycle_count - t1 < 0x4000)
            psx_advance_cycles(1);
        EXPECT_EQ(psx_cycle_count - t1, c.after);
    }
}

TEST_F(Timers, VideoTiming)
{
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
    const uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(5), 1);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1) << "no change, no new generation";
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(psx_video_timing_generation(), gen + 2);
}

TEST_F(Timers, SnapshotSection)
{
    setup(0, SRC(1) | IRQ_TARGET | RESET_AT_TARGET | REPEAT | TOGGLE, 7);
    setup(1, SRC(1) | IRQ_WRAP, 0);
    setup(2, RESET_AT_TARGET | IRQ_TARGET, 3);
    timers_advance(2146 * 2 + 36);  // timer 2 in its hold at 0, timers 0 and 1 mid-divider
    uint8_t sec[48];
    ASSERT_EQ(timers_snapshot_bytes(), 48u);
    ASSERT_EQ(timers_snapshot_write(sec, sizeof sec), 1);
    EXPECT_EQ(timers_snapshot_write(sec, 47), 0) << "does not fit";
    const uint32_t next = timers_cycles_to_irq(0xFFFFFFFFu);
    uint16_t c[3], tg[3];
    uint32_t m[3], frac[3];
    int32_t line[3];
    timers_get_snapshot(c, m, tg, line, frac);
    EXPECT_EQ((m[2] >> 17) & 3, 2u) << "the hold is in the packed mode word";
    EXPECT_EQ((m[2] >> 16) & 1, 1u) << "so is the one-shot mark";
    EXPECT_EQ(frac[0], 3u);
    auto trajectory = [] {
        std::vector<uint32_t> v;
        const uint64_t base = fired(0) + fired(1) + fired(2);
        for (int i = 0; i < 300; ++i) {
            timers_advance(13);
            v.push_back(counter(0) | counter(1) << 16);
            v.push_back(counter(2) | mode(0) << 16);
            v.push_back((uint32_t)(fired(0) + fired(1) + fired(2) - base));
        }
        return v;
    };
    const std::vector<uint32_t> after = trajectory();

    uint8_t big[49] = {};
    std::memcpy(big, sec, 48);
    EXPECT_EQ(timers_snapshot_read(sec, 47), 0);
    EXPECT_EQ(timers_snapshot_read(big, 49), 0);
    timers_init();
    ASSERT_EQ(timers_snapshot_read(sec, 48), 1);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), next) << "dividers and holds came back";
    EXPECT_EQ(trajectory(), after);
}

// A counter released from sync mode 3 by a blank stays free across a save
// and restore; one still waiting keeps waiting.
TEST_F(Timers, SnapshotKeepsTheSyncModeThreeRelease)
{
    interrupts_set_cycles_since_vblank(0);  // in the horizontal blank
    setup(0, SYNC_EN | 3u << 1, 0);
    timers_advance(10);
    interrupts_set_cycles_since_vblank(600);  // in the vertical blank, past the horizontal one
    setup(1, SYNC_EN | 3u << 1, 0);
    timers_advance(100);
    ASSERT_EQ(counter(0), 110u);
    uint8_t sec[48];
    ASSERT_EQ(timers_snapshot_write(sec, sizeof sec), 1);
    timers_init();
    ASSERT_EQ(timers_snapshot_read(sec, 48), 1);
    interrupts_set_cycles_since_vblank(1000);  // outside the horizontal blank
    timers_advance(50);
    EXPECT_EQ(counter(0), 160u) << "released: runs outside the blank";
    EXPECT_EQ(counter(1), 150u) << "released by the vertical blank it was written in";
    interrupts_set_cycles_since_vblank(100000);
    setup(1, SYNC_EN | 3u << 1, 0);
    ASSERT_EQ(timers_snapshot_write(sec, sizeof sec), 1);
    timers_init();
    ASSERT_EQ(timers_snapshot_read(sec, 48), 1);
    timers_advance(500);
    EXPECT_EQ(counter(1), 0u) << "still waiting for a blank";
}

// A remainder no running counter can hold is refused, and nothing changes:
// on the system clock it was never reduced, so the counter's interrupt fell
// due on every cycle.
TEST_F(Timers, SnapshotOutOfRangeIsRefused)
{
    setup(0, SRC(1) | IRQ_TARGET | REPEAT, 7);  // dot clock, divisor 5
    setup(1, IRQ_WRAP, 0);                      // system clock
    setup(2, SRC(2) | IRQ_TARGET, 3);           // system clock / 8
    timers_advance(1234);
    uint8_t good[48];
    ASSERT_EQ(timers_snapshot_write(good, sizeof good), 1);
    const uint32_t next = timers_cycles_to_irq(0xFFFFFFFFu);
    auto put32 = [](uint8_t* s, int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = (uint8_t)(v >> (8 * i));
    };
    struct Case {
        const char* what;
        int at;
        uint32_t value;
    } cases[] = {
        {"system-clock counter 1 with a remainder", 36 + 4, 1},
        {"system-clock counter 1 remainder 0xFFFFFFFF", 36 + 4, 0xFFFFFFFFu},
        {"dot-clock remainder of 5", 36, 5},
        {"clock/8 remainder of 8", 36 + 8, 8},
        {"interrupt line level 2", 24 + 4, 2},
        {"reset hold of 3", 6 + 8, (SRC(2) | IRQ_TARGET | LINE_IDLE) | 3u << 17},
        {"reset hold on counter 0", 6, (SRC(1) | IRQ_TARGET | REPEAT | LINE_IDLE) | 1u << 17},
        {"mode bit 13", 6 + 4, IRQ_WRAP | LINE_IDLE | 1u << 13},
    };
    for (const Case& c : cases) {
        uint8_t s[48];
        std::memcpy(s, good, sizeof s);
        put32(s, c.at, c.value);
        timers_init();
        setup(1, SRC(1), 0);
        uint8_t before[48];
        ASSERT_EQ(timers_snapshot_write(before, sizeof before), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(timers_snapshot_read(s, 48), 0) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[state] root-counter snapshot refused: counter "), std::string::npos) << c.what;
        uint8_t after[48];
        ASSERT_EQ(timers_snapshot_write(after, sizeof after), 1);
        EXPECT_EQ(std::memcmp(before, after, 48), 0) << c.what << ": nothing changed";
    }
    // A remainder of 4 on the dot clock and 2156 on the PAL line are reachable.
    uint8_t s[48];
    std::memcpy(s, good, sizeof s);
    put32(s, 36, 4);
    EXPECT_EQ(timers_snapshot_read(s, 48), 1);
    put32(s, 6 + 4, SRC(1) | LINE_IDLE);
    put32(s, 36 + 4, 2156);
    EXPECT_EQ(timers_snapshot_read(s, 48), 1);
    ASSERT_EQ(timers_snapshot_read(good, 48), 1);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), next);
}

}  // namespace
