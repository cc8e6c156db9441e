// Wedge classification and the freeze dump budget, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/freeze_dump_policy.h"

namespace {

// count samples, frames spread evenly from 0 to frames, markers fixed
// unless moving.
std::vector<FreezeWedgeSample> window(uint64_t frames, uint64_t reentries, bool moving, uint32_t count = 20)
{
    // The spread divides by count - 1, so the newest sample holds the full totals: 10 frames over
    // 20 samples run from 1000 to exactly 1010. A single sample divides by 1 instead of 0.
    std::vector<FreezeWedgeSample> w(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t span = count > 1 ? count - 1 : 1;
        w[i].frame_count = 1000 + frames * i / span;
        w[i].exc_reentry = 5000 + reentries * i / span;
        // This is the one marker that moves: with moving set it steps from 70000 to 70019 over 20
        // samples, while the function and the store address stay fixed. Cases that need another
        // marker to move edit the returned vector.
        w[i].dirty_ram_insns = moving ? 70000 + i : 70000;
        w[i].current_func = 0x80010000u;
        w[i].last_store_pc = 0x80010040u;
    }
    return w;
}

// Both stubs below leave their last argument here, because the classifier takes a plain function
// pointer with no context to carry it.
int s_mdec_asked;
int mdec_on(uint32_t within)
{
    s_mdec_asked = (int)within;
    return 1;
}
int mdec_off(uint32_t within)
{
    s_mdec_asked = (int)within;
    return 0;
}

TEST(FreezeWedge, ClassificationTable)
{
    // A null mdec stands for no movie question to ask, and FREEZE_DIVERSITY_UNKNOWN for no profile
    // to judge by.
    struct Case {
        const char* what;
        std::vector<FreezeWedgeSample> w;
        uint32_t diversity;
        int (*mdec)(uint32_t);
        uint32_t want;
    };
    // The counter goes from 1000 down to 3. An unsigned subtraction would wrap to a huge frame
    // count, so the case wants it counted as 0 frames, which is a hard freeze.
    auto reset = window(10, 0, false);
    reset.back().frame_count = 3;  // a counter reset: newest below oldest
    // Sample 7 lies inside the window and both ends still agree, so comparing only the oldest with
    // the newest would miss this change.
    auto only_store_moves = window(10, 0, false);
    only_store_moves[7].last_store_pc = 0x80010044u;
    // Index 19 is the newest of the 20 samples, so a comparison that stops one short would call
    // this a spin.
    auto only_fn_moves = window(10, 0, false);
    only_fn_moves[19].current_func = 0x80020000u;
    // The rows sit on both sides of each limit. 200010 re-entries over 10 frames are 20,001 a
    // frame and a storm, while 200000 are exactly 20,000 and not. The markers move in that second
    // row, so it can't fall through to a spin instead. Nine frames are slow even with moving
    // markers, and ten go on to the spin checks.
    const std::vector<Case> cases = {
        {"no frame in the window", window(0, 0, true), FREEZE_DIVERSITY_UNKNOWN, nullptr, FREEZE_WEDGE_HARD},
        {"counter reset counts 0 frames", reset, FREEZE_DIVERSITY_UNKNOWN, nullptr, FREEZE_WEDGE_HARD},
        {"20,001 re-entries a frame", window(10, 200010, true), FREEZE_DIVERSITY_UNKNOWN, nullptr,
         FREEZE_WEDGE_REENTRY_STORM},
        {"20,000 re-entries a frame is not a storm", window(10, 200000, true), FREEZE_DIVERSITY_UNKNOWN, nullptr,
         FREEZE_WEDGE_NONE},
        {"9 frames are slow whatever the markers", window(9, 0, true), FREEZE_DIVERSITY_UNKNOWN, nullptr,
         FREEZE_WEDGE_SLOW_FRAMES},
        {"10 frames, markers still, no sample", window(10, 0, false), FREEZE_DIVERSITY_UNKNOWN, nullptr,
         FREEZE_WEDGE_SPIN},
        {"10 frames, markers still, MDEC quiet", window(10, 0, false), FREEZE_DIVERSITY_UNKNOWN, mdec_off,
         FREEZE_WEDGE_SPIN},
        {"a movie decoding", window(10, 0, false), FREEZE_DIVERSITY_UNKNOWN, mdec_on, FREEZE_WEDGE_NONE},
        {"diversity 8 is still a spin", window(10, 0, false), 8, nullptr, FREEZE_WEDGE_SPIN},
        {"diversity 9 is not", window(10, 0, false), 9, nullptr, FREEZE_WEDGE_NONE},
        {"the interpreter runs", window(10, 0, true), FREEZE_DIVERSITY_UNKNOWN, nullptr, FREEZE_WEDGE_NONE},
        {"one store moves", only_store_moves, FREEZE_DIVERSITY_UNKNOWN, nullptr, FREEZE_WEDGE_NONE},
        {"the newest function moves", only_fn_moves, FREEZE_DIVERSITY_UNKNOWN, nullptr, FREEZE_WEDGE_NONE},
        {"one sample", window(0, 0, false, 1), FREEZE_DIVERSITY_UNKNOWN, nullptr, FREEZE_WEDGE_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(freeze_wedge_classify(c.w.data(), (uint32_t)c.w.size(), c.diversity, c.mdec), c.want) << c.what;
    // A null window is no evidence of a wedge, even with a count of 20.
    EXPECT_EQ(freeze_wedge_classify(nullptr, 20, FREEZE_DIVERSITY_UNKNOWN, nullptr), FREEZE_WEDGE_NONE);
    // The movie question covers the window's frames and one more.
    const auto w = window(12, 0, false);
    // The call is made for what mdec_off stores, so its result is dropped. The window has 12
    // frames and still markers: enough frames not to be slow, and no movement to end the checks
    // before the movie question. The stub must therefore be asked about 12 + 1 = 13.
    freeze_wedge_classify(w.data(), 20, FREEZE_DIVERSITY_UNKNOWN, mdec_off);
    EXPECT_EQ(s_mdec_asked, 13);
}

TEST(FreezeWedge, KindNamesAndPriorities)
{
    // Kinds 0 and 7 lie just outside the named range 1 to 6 and share one fallback name.
    const std::vector<std::pair<uint32_t, std::string>> names = {
        {0, "unknown"}, {1, "hard_freeze"}, {2, "reentry_storm"}, {3, "slow_frames"},
        {4, "fatal"}, {5, "spin_freeze"}, {6, "requested"}, {7, "unknown"}};
    for (const auto& [kind, name] : names)
        EXPECT_EQ(freeze_wedge_kind_name(kind), name) << kind;
    // The index is the kind. A hard freeze (1) ranks highest with 4, then the storm, slow frames
    // and the spin (5) with 1. Kinds 4, 6 and those without a name rank 0.
    const uint32_t want[] = {0, 4, 3, 2, 0, 1, 0, 0};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(wedge_priority(k), want[k]) << k;
}

struct Profile {
    std::vector<uint32_t> fn;
    std::vector<int> exc;
    uint64_t first;  // the sequence number of fn[0]
};
Profile s_profile;
int get_sample(uint64_t seq, uint32_t* fn, int* in_exc)
{
    // The lower bound is tested first, because seq - first would wrap for a smaller seq. Returning
    // 0 tells the caller that this sample isn't held.
    if (seq < s_profile.first || seq - s_profile.first >= s_profile.fn.size())
        return 0;
    *fn = s_profile.fn[seq - s_profile.first];
    *in_exc = s_profile.exc[seq - s_profile.first];
    return 1;
}

TEST(FreezeWedge, DiversityTable)
{
    // lo is included and hi is not. oldest is the lowest sequence number still kept.
    struct Case {
        const char* what;
        std::vector<uint32_t> fn;
        std::vector<int> exc;
        uint64_t lo, hi, oldest;
        uint32_t want;
    };
    // The samples are numbered from 100. In the last row lo 50 is raised to 102, so only samples
    // 102 and 103 are read, and functions 3 and 4 give 2. Eleven different functions give 9, as
    // counting ends once the limit of 8 is passed.
    const std::vector<Case> cases = {
        {"no sample", {}, {}, 100, 120, 0, FREEZE_DIVERSITY_UNKNOWN},
        {"one function", {7, 7, 7}, {0, 0, 0}, 100, 103, 0, 1},
        {"hi is not included", {1, 2, 3}, {0, 0, 0}, 100, 102, 0, 2},
        {"samples in an exception are skipped", {1, 2, 3, 4}, {0, 1, 1, 0}, 100, 104, 0, 2},
        {"only exception samples", {1, 2}, {1, 1}, 100, 102, 0, FREEZE_DIVERSITY_UNKNOWN},
        {"stops past 8", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, std::vector<int>(11, 0), 100, 111, 0, 9},
        {"lo raised to the oldest kept", {1, 2, 3, 4}, {0, 0, 0, 0}, 50, 104, 102, 2},
    };
    for (const Case& c : cases) {
        // The profile must be in place before the call, since get_sample reads it from the shared
        // variable.
        s_profile = {c.fn, c.exc, 100};
        EXPECT_EQ(freeze_window_fn_diversity(c.lo, c.hi, c.oldest, get_sample), c.want) << c.what;
    }
    // Adding returns 0 while the set holds at most eight values and 1 from the ninth on. The count
    // stays at 9 when a tenth value arrives.
    FreezeDistinct set{};
    for (uint32_t v = 1; v <= 8; ++v)
        EXPECT_EQ(freeze_distinct_add(&set, v), 0);
    EXPECT_EQ(freeze_distinct_add(&set, 3), 0) << "already held";
    EXPECT_EQ(freeze_distinct_add(&set, 9), 1);
    EXPECT_EQ(freeze_distinct_add(&set, 10), 1);
    EXPECT_EQ(set.count, 9u) << "a full set takes nothing more";
}

// Feeds kinds tick by tick; each tick asked to dump is answered with the
// next result of `written` (1 when it runs out). Returns the ticks that
// dumped (index) and their kinds.
struct Fed {
    std::vector<std::pair<int, uint32_t>> dumps;
};
Fed feed(FreezeDumpPolicy& p, const std::vector<std::pair<uint32_t, int>>& spans, std::vector<int> written = {},
         int fatal = 0)
{
    Fed r;
    // The tick runs on across spans, so a dump's index counts from the start of the whole feed.
    int tick = 0;
    size_t next = 0;
    for (const auto& [kind, n] : spans)
        for (int i = 0; i < n; ++i, ++tick)
            if (freeze_dump_policy_observe(&p, kind, fatal)) {
                // The dump is noted before its result is recorded, so failed attempts are in the
                // list too.
                r.dumps.push_back({tick, kind});
                freeze_dump_policy_record_result(&p, next < written.size() ? written[next++] : 1);
            }
    return r;
}

TEST(FreezeDumpPolicy, BudgetTable)
{
    using Dumps = std::vector<std::pair<int, uint32_t>>;
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, int>> spans;
        std::vector<int> written;
        Dumps want;
        uint32_t automatic, failed, suppressed;
    };
    // Kinds 2, 3 and 5 share the ordinary slot, and kind 1 has one of its own. In the refill row,
    // 10 wedged and 600 healthy ticks put the next dump at tick 610. The later episodes of kinds 2
    // and 5 find the single refill spent and count as 2 suppressed events. A failed write is tried
    // again on the next tick, three times at most, and only then is the slot used up.
    const std::vector<Case> cases = {
        {"one dump per episode", {{5, 30}}, {}, {{0, 5}}, 1, 0, 0},
        {"a second ordinary episode is suppressed", {{5, 10}, {0, 20}, {3, 5}}, {}, {{0, 5}}, 1, 0, 1},
        {"19 healthy ticks do not end an episode", {{5, 10}, {0, 19}, {3, 5}}, {}, {{0, 5}}, 1, 0, 0},
        {"60 healthy seconds refill the slot once",
         {{5, 10}, {0, 600}, {3, 5}, {0, 600}, {2, 5}, {0, 600}, {5, 3}},
         {},
         {{0, 5}, {610, 3}},
         2, 0, 2},
        {"slow frames turning into a hard freeze dump twice", {{3, 5}, {1, 10}}, {}, {{0, 3}, {5, 1}}, 2, 0, 0},
        {"a hard freeze turning into a spin dumps once", {{1, 5}, {5, 40}}, {}, {{0, 1}}, 1, 0, 0},
        {"the slots are separate", {{5, 5}, {0, 20}, {1, 5}}, {}, {{0, 5}, {25, 1}}, 2, 0, 0},
        {"three failures consume the slot", {{1, 6}}, {0, 0, 0}, {{0, 1}, {1, 1}, {2, 1}}, 0, 3, 1},
        {"a success on the second try", {{1, 6}}, {0, 1}, {{0, 1}, {1, 1}}, 1, 1, 0},
        {"kinds 4, 6 and unknown kinds change nothing", {{4, 3}, {6, 3}, {9, 3}}, {}, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A zeroed policy is the starting state. Each case needs a new one, because spent slots
        // and refills stay in it.
        FreezeDumpPolicy p{};
        const Fed r = feed(p, c.spans, c.written);
        EXPECT_EQ(r.dumps, c.want) << c.what;
        EXPECT_EQ(p.automatic_dumps, c.automatic) << c.what;
        EXPECT_EQ(p.failed_dumps, c.failed) << c.what;
        EXPECT_EQ(p.suppressed_events, c.suppressed) << c.what;
        // Every dump that was asked for has been answered, so none may be left pending.
        EXPECT_EQ(p.pending_kind, 0u) << c.what;
    }
}

TEST(FreezeDumpPolicy, NeverMoreThanFourAutomaticDumps)
{
    FreezeDumpPolicy p{};
    std::vector<std::pair<uint32_t, int>> spans;
    // Twenty episodes alternate between the spin and the hard freeze, so both slots are used. The
    // 650 healthy ticks after each exceed the 600 that earn a refill, which leaves the cap as the
    // only limit: two slots, each with its first dump and one refill, make 4.
    for (int i = 0; i < 20; ++i) {
        spans.push_back({(uint32_t)(i % 2 ? 1 : 5), 3});
        spans.push_back({0, 650});
    }
    feed(p, spans);
    EXPECT_EQ(p.automatic_dumps, 4u);
    EXPECT_EQ(p.ordinary_refills + p.hard_refills, 2u);
}

TEST(FreezeDumpPolicy, NothingDuringAFatalHaltOrWithoutAPolicy)
{
    FreezeDumpPolicy p{};
    // The last argument marks a fatal halt on every tick. No episode may open either, which the
    // next check shows.
    EXPECT_EQ(feed(p, {{1, 30}}, {}, 1).dumps.size(), 0u);
    EXPECT_EQ(p.in_wedge, 0);
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
    freeze_dump_policy_record_result(nullptr, 1);
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(p.automatic_dumps, 0u) << "no pending dump, nothing recorded";
}

TEST(FreezeDumpPolicy, RefillTable)
{
    struct Case {
        int consumed;
        uint32_t failed, refills;
        int want_consumed;
        uint32_t want_failed, want_refills;
    };
    // A used slot is refilled once and its failures are cleared. The second row has had its refill
    // and the third was never used, so both keep their values.
    const Case cases[] = {{1, 2, 0, 0, 0, 1}, {1, 2, 1, 1, 2, 1}, {0, 1, 0, 0, 1, 0}};
    for (const Case& c : cases) {
        int consumed = c.consumed;
        uint32_t failed = c.failed, refills = c.refills;
        refill_slot(&consumed, &failed, &refills);
        EXPECT_EQ(consumed, c.want_consumed);
        EXPECT_EQ(failed, c.want_failed);
        EXPECT_EQ(refills, c.want_refills);
    }
}

TEST(FreezeDumpPolicy, PathTable)
{
    char out[128];
    ASSERT_EQ(freeze_dump_format_path(out, sizeof out, "psx-runtime", 42, 0), 1);
    EXPECT_STREQ(out, "psx_freeze_dump_psx-runtime_42_0.json");
    // The length is 37 without the terminator, so a buffer of 37 is refused and one of 38 is just
    // enough.
    const size_t len = std::strlen("psx_freeze_dump_psx-runtime_42_0.json");
    EXPECT_EQ(freeze_dump_format_path(out, len, "psx-runtime", 42, 0), 0) << "no room for the terminator";
    EXPECT_EQ(freeze_dump_format_path(out, len + 1, "psx-runtime", 42, 0), 1);
    EXPECT_EQ(freeze_dump_format_path(out, 0, "psx-runtime", 42, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(nullptr, 128, "psx-runtime", 42, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(out, 128, nullptr, 42, 0), 0);
    // The process number is printed as signed and the sequence number as unsigned, so -7 and
    // 4294967295 must both come out as they went in.
    ASSERT_EQ(freeze_dump_format_path(out, sizeof out, "b", -7, 4294967295u), 1);
    EXPECT_STREQ(out, "psx_freeze_dump_b_-7_4294967295.json");
}

}  // namespace
