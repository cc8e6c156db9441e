// How many ways round a page chain's lane may take without asking the
// tests that rest on its words and maintenance count alone
// (lane_turns_clear), against those tests asked turn by turn: never more
// than pass in a row, none when the first fails, and at least the first
// when it passes (its poll window not the last of the count's range).

#include <gtest/gtest.h>

#include <random>

#include "dynamic/interp_lane.h"
#include "machine/psx_irq_quiet.h"

namespace {

struct Shape {
    uint32_t insns0, w, fm, room_end, room, bl, cbl;
};

// The lane's own tests of one way round, w words and fm maintenance in:
// at its start (the poll window, the room's end, the period) and at its
// return (the period, the link's room).
bool turn_passes(const Shape& s, uint32_t w, uint32_t fm)
{
    const uint32_t count0 = s.insns0 + w;
    const uint32_t poll_end = (count0 | 4095u) + 1;
    const uint32_t turn_end = s.room_end - count0 < poll_end - count0 ? s.room_end : poll_end;
    const uint32_t after = count0 + s.bl - 1;
    const bool start = after < turn_end && after + (s.cbl - 2) <= turn_end && (fm + 1) % PSX_IRQ_MAINTENANCE_PERIOD;
    const bool back = (fm + 2) % PSX_IRQ_MAINTENANCE_PERIOD && w + s.bl - 1 + s.cbl - 2 + 1 < s.room;
    return start && back;
}

// Ways round passing in a row from the shape's start (at most cap).
uint32_t passing(const Shape& s, uint32_t cap)
{
    const uint32_t step = s.bl + s.cbl - 2;
    uint32_t n = 0;
    while (n < cap && turn_passes(s, s.w + n * step, s.fm + 2 * n))
        ++n;
    return n;
}

void expect_clear_holds(const Shape& s, const char* what)
{
    const uint32_t got = interp_blk::lane_turns_clear(s.insns0, s.w, s.fm, s.room_end, s.room, s.bl, s.cbl);
    const uint32_t cap = got + 2;
    const uint32_t run = passing(s, cap);
    SCOPED_TRACE(testing::Message() << what << ": insns0 " << s.insns0 << " w " << s.w << " fm " << s.fm
                                    << " room_end " << s.room_end << " room " << s.room << " bl " << s.bl << " cbl "
                                    << s.cbl << " clear " << got << " passing " << run);
    EXPECT_LE(got, run);
    const bool last_window = ((s.insns0 + s.w) | 4095u) == 0xFFFFFFFFu;
    if (run > 0 && !last_window) {
        EXPECT_GE(got, 1u);
    }
}

TEST(LaneTurnsClear, NeverMoreThanPassInARow)
{
    constexpr uint32_t P = PSX_IRQ_MAINTENANCE_PERIOD;
    // insns0, w, fm, room_end, room, bl, cbl
    const Shape cases[] = {
        {0, 0, 0, 100000, 100000, 4, 3},            // the poll window ends first
        {0, 0, 0, 200, 100000, 4, 3},               // the room's end first
        {0, 0, 0, 100000, 60, 4, 3},                // the link's room first
        {0, 0, P - 9, 100000, 100000, 4, 3},        // the period first
        {0, 0, P - 3, 100000, 100000, 4, 3},        // the period at the return
        {0, 0, P - 2, 100000, 100000, 4, 3},        // and at the start
        {0, 0, P - 1, 100000, 100000, 4, 3},        // and at the start
        {4090, 0, 0, 100000, 100000, 4, 3},         // no room left in the window
        {4000, 50, 7, 4100, 100000, 2, 2},          // the room's end inside the window
        {100, 40, 5, 90, 100000, 5, 6},             // the room's end already passed
        {0xFFFFF000u, 0, 0, 0xFFFFFFF0u, 1000, 3, 4},  // the count's last window
        {7, 3, 1, 4096, 11, 3, 3},                  // the link's room at its edge
        {0, 3, 0, 100000, 3 + 4 + 3 - 2, 4, 3},     // the link's room one short
        {0, 3, 0, 100000, 3 + 4 + 3 - 1, 4, 3},     // and just enough
    };
    for (const Shape& s : cases)
        expect_clear_holds(s, "table");
    // A short clear where many pass would stall the lane on the slow tests.
    const uint32_t at_start = interp_blk::lane_turns_clear(0, 0, 0, 100000, 100000, 4, 3);
    EXPECT_EQ(at_start, passing(Shape{0, 0, 0, 100000, 100000, 4, 3}, 100000));
}

TEST(LaneTurnsClear, DrawnShapes)
{
    constexpr uint32_t P = PSX_IRQ_MAINTENANCE_PERIOD;
    std::mt19937 rng(20270101);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int i = 0; i < 20000; ++i) {
        Shape s{};
        s.insns0 = pick(0, 3) == 0 ? 0xFFFFFFFFu - pick(0, 9000) : pick(0, 1u << 20);
        s.w = pick(0, 5000);
        s.fm = pick(0, 1) ? P * pick(0, 5) - pick(0, 40) : pick(0, 0xFFFFFFFFu);
        const uint32_t count0 = s.insns0 + s.w;
        s.room_end = pick(0, 7) == 0 ? pick(0, 0xFFFFFFFFu) : count0 + pick(0, 5000) - pick(0, 20);
        s.room = s.w + pick(0, 3000);
        s.bl = pick(2, 40);
        s.cbl = pick(2, 40);
        expect_clear_holds(s, "drawn");
        if (HasFailure())
            break;
    }
}

}  // namespace
