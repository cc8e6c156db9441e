// How many turns a tracked pass program may take without asking the turn's
// tests that rest on the counts and the clock alone
// (tracked_pass_turns_clear), against those tests asked turn by turn as
// the program's full turn asks them: never more than pass in a row, none
// when the first fails, at least the first when it passes, and all of
// them up to the end of the poll window the first starts in.
#include <gtest/gtest.h>

#include <random>

#include "dynamic/interp_ls_tracked_pass.h"

namespace {

using interp_blk::TrackedPassIo;

struct Shape {
    uint32_t n, w, steps, room, insns, maint;
    uint64_t cyc0, limit;
    uint32_t dcyc, turn_dc, out_batch;
    uint64_t margin;
};

TrackedPassIo io_of(const Shape& s)
{
    TrackedPassIo io{};
    io.n = s.n;
    io.limit = s.limit;
    io.dcyc = s.dcyc;
    io.turn_dc = s.turn_dc;
    io.out_batch = s.out_batch;
    io.margin = s.margin;
    return io;
}

LsLoop loop_of(const Shape& s)
{
    LsLoop lb{};
    lb.w = s.w;
    lb.steps = s.steps;
    lb.room = s.room;
    lb.insns = s.insns;
    lb.maint_left = s.maint;
    return lb;
}

// The full turn's tests of one turn, and what the turn moves.
bool turn_passes(const TrackedPassIo& io, LsLoop& lb, uint64_t& cyc0)
{
    uint64_t cyc = cyc0 + io.dcyc;
    const uint32_t w = lb.w + lb.steps;
    if (!lb.maint_left || w + io.n > lb.room || ((lb.insns + w) & 4095) == 0 || cyc + io.out_batch + 2 >= io.limit ||
        cyc + io.turn_dc + io.margin >= io.limit)
        return false;
    cyc += io.turn_dc;
    --lb.maint_left;
    lb.w = w;
    lb.steps = io.n + 1;
    cyc0 = cyc;
    return true;
}

uint32_t passing(const Shape& s, uint32_t cap)
{
    const TrackedPassIo io = io_of(s);
    LsLoop lb = loop_of(s);
    uint64_t cyc0 = s.cyc0;
    uint32_t run = 0;
    while (run < cap && turn_passes(io, lb, cyc0))
        ++run;
    return run;
}

// Whether the turn after k turns starts past the poll window the first
// one starts in (where the answer may stop short).
bool past_first_window(const Shape& s, uint32_t k)
{
    const uint64_t c0 = (uint32_t)(s.insns + s.w + s.steps);
    return c0 + (uint64_t)k * (s.n + 1) >= (c0 & ~4095ull) + 4096;
}

uint32_t expect_clear_holds(const Shape& s, const char* what)
{
    const TrackedPassIo io = io_of(s);
    const LsLoop lb = loop_of(s);
    const uint32_t got = interp_blk::tracked_pass_turns_clear(io, lb, s.cyc0);
    const uint32_t run = passing(s, got + 2);
    SCOPED_TRACE(testing::Message() << what << ": n " << s.n << " w " << s.w << " steps " << s.steps << " room "
                                    << s.room << " insns " << s.insns << " maint " << s.maint << " cyc0 " << s.cyc0
                                    << " limit " << s.limit << " dcyc " << s.dcyc << " turn_dc " << s.turn_dc
                                    << " out_batch " << s.out_batch << " margin " << s.margin << " clear " << got
                                    << " passing " << run);
    EXPECT_LE(got, run);
    if (run > 0) {
        EXPECT_GE(got, 1u);
    }
    // Short only where the poll window the turns start in ends.
    if (got < run) {
        EXPECT_TRUE(past_first_window(s, got)) << "short of the turns that pass";
    }
    return got;
}

TEST(TrackedPassTurnsClear, EachTestEndsTheTurnsWhereTheFullTurnWould)
{
    // n, w, steps, room, insns, maint, cyc0, limit, dcyc, turn_dc, out_batch, margin; want
    struct Case {
        Shape s;
        uint32_t want;
    };
    const Case cases[] = {
        {{14, 0, 0, 100000, 1, 100000, 0, 1000000000, 20, 3, 0, 40}, 4095 / 15},  // the poll window
        {{14, 0, 0, 100000, 1, 7, 0, 1000000000, 20, 3, 0, 40}, 7},               // the maintenance count
        {{14, 0, 0, 100000, 1, 0, 0, 1000000000, 20, 3, 0, 40}, 0},               // none left
        {{14, 10, 5, 200, 1, 1000, 0, 1000000000, 20, 3, 0, 40}, (200 - 14 - 15) / 15 + 1},  // the link's room
        {{14, 10, 5, 29, 1, 1000, 0, 1000000000, 20, 3, 0, 40}, 1},               // room for one, just
        {{14, 10, 5, 28, 1, 1000, 0, 1000000000, 20, 3, 0, 40}, 0},               // one short
        {{14, 0, 0, 100000, 4096, 1000, 0, 1000000000, 20, 3, 0, 40}, 0},         // on the poll window's edge
        {{14, 0, 0, 100000, 4096 - 15, 1000, 0, 1000000000, 20, 3, 0, 40}, 1},    // one turn before it
        {{14, 0, 0, 100000, 4096 - 16, 1000, 0, 1000000000, 20, 3, 0, 40}, 2},    // past it without meeting it
        {{14, 0, 0, 100000, 1, 1000, 1000, 1000 + 20 + 40 + 3 + 1, 20, 3, 0, 40}, 1},  // the soft limit, one turn
        {{14, 0, 0, 100000, 1, 1000, 1000, 1000 + 20 + 40 + 3, 20, 3, 0, 40}, 0},      // and none
        {{14, 0, 0, 100000, 1, 1000, 1000, 1000 + 20 + 50 + 2 + 1, 20, 3, 50, 0}, 1},  // the batch at the pass end
        {{14, 0, 0, 100000, 1, 1000, 1000, 1000 + 20 + 50 + 2, 20, 3, 50, 0}, 0},
        {{14, 0, 0, 100000, 1, 1000, 0, 20 + 40 + 3 + 23 * 9 + 1, 20, 3, 0, 40}, 10},  // the clock after turns
        {{14, 0, 0, 100000, 1, 1000, 0, 20 + 40 + 3 + 23 * 9, 20, 3, 0, 40}, 9},
        {{63, 7, 9, 0xFFFFFFF0u, 0xFFFFF000u, 0xFFFFFFFFu, 0, ~0ull - 1000, 1, 0, 0, 0}, (4095 - 16) / 64 + 1},  // the count's last window
    };
    for (const Case& c : cases) {
        const uint32_t got = expect_clear_holds(c.s, "table");
        EXPECT_EQ(got, c.want);
    }
}

TEST(TrackedPassTurnsClear, DrawnShapes)
{
    std::mt19937 rng(20270102);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int i = 0; i < 20000; ++i) {
        Shape s{};
        s.n = pick(1, 64);
        s.w = pick(0, 3000);
        s.steps = pick(0, 1) ? s.n + 1 : pick(0, 80);
        s.room = s.w + pick(0, 2000) - pick(0, 30);
        s.insns = pick(0, 3) == 0 ? 0xFFFFFFFFu - pick(0, 9000) : pick(0, 1u << 20);
        s.maint = pick(0, 2) == 0 ? pick(0, 5) : pick(0, 500);
        s.cyc0 = (uint64_t)pick(0, 1u << 30) << pick(0, 20);
        s.dcyc = pick(1, 400);
        s.turn_dc = pick(0, 8);
        s.out_batch = pick(0, 3) ? 0 : pick(0, 300);
        s.margin = pick(0, 600);
        s.limit = s.cyc0 + pick(0, 4) * (uint64_t)pick(0, 40000) + pick(0, 700);
        expect_clear_holds(s, "drawn");
        if (HasFailure())
            break;
    }
}

}  // namespace
