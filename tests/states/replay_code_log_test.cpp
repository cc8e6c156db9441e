// The native code set and code log against a fake unit provider: parsing,
// the checks of a paced log, events replayed at their frames, the bounded
// wait for the local compiler, and the code set's digest against hashlib.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "replay_fake_host.h"
#include "test_support.h"

namespace {

using fake_host::Host;

// Gives each test a new fake host and a cleared match state. Tests steer the code through the
// host's callbacks and read the effects from its fields.
class ReplayCodeLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_host::install(&host);
        code_match_reset();
    }
    void TearDown() override
    {
        // The host is unregistered last because ending play and freeing the log still reach it:
        // the first resets its admit mode and schedule, the second removes its watch.
        code_play_end();
        code_log_free();
        replay_host_register(nullptr);
    }
    // Parses text (kept alive by the fixture) for a replay of frames.
    const char* parse(const std::string& text, uint32_t frames = 100)
    {
        // The parser gets a writable, zero-terminated buffer. The next parse replaces the text, so
        // results of an earlier one must not be used after it.
        buf.assign(text.begin(), text.end());
        buf.push_back(0);
        return code_log_parse(buf.data(), frames);
    }
    Host host;
    std::vector<char> buf;
};

TEST_F(ReplayCodeLog, ParsingRefusesWhatTheLogCannotHold)
{
    // A line is a frame, an operation and a unit, with "-" where the operation takes none. Frames
    // may not go backwards or past the replay's length, so 101 fails against the default of 100. K
    // is accepted straight after A, but not alone or with an R between them.
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"0 S a/b.so\n0 A -\n0 K -\n3 L c.dll\n5 R -\n7 C -\n", nullptr},
        {"0 A -\n0 A -\n", "capture schedule order"},
        {"0 A -\n0 R -\n0 K -\n", "capture input order"},
        {"0 K -\n", "capture input order"},
        {"0 I a.so\n0 A -\n", "capture schedule order"},
        {"4 C -\n", "capture without a schedule"},
        {"3 L a.so\n2 L b.so\n", "a frame number"},
        {"101 L a.so\n", "a frame number"},
        {"x L a.so\n", "a frame number"},
        {"3 L\n", "a frame number"},
        {"3 L a.so", "a line without its end"},
        {"0 S a.so\n1 S b.so\n", "a start unit after the start"},
        {"0 L a.so\n0 S b.so\n", "a start unit after the start"},
        {"3 L ../up.so\n", "a native code unit name"},
        {"3 L /abs/a.so\n", "a native code unit name"},
        {"3 L ./a.so\n", "a native code unit name"},
        {"3 L a//b.so\n", "a native code unit name"},
        {"3 L a/./b.so\n", "a native code unit name"},
        {"3 L a.sox\n", "a native code unit name"},
        {"3 L a b.so\n", "a native code unit name"},
        {"3 R x\n", "a capture or scan operation with a unit"},
        {"0 A x\n", "a capture or scan operation with a unit"},
        {"3 Q a.so\n", "an operation"},
    };
    for (const auto& c : cases) {
        const char* got = parse(c.text);
        // parse gives null for an accepted log. EXPECT_STREQ treats two nulls as equal and null as
        // different from any text, so one table serves both outcomes.
        EXPECT_STREQ(got, c.want) << c.text;
    }
}

TEST_F(ReplayCodeLog, APacedLogWithAutocaptureSetsItsSchedule)
{
    ASSERT_EQ(parse("0 S u/one.so\n0 A -\n0 K -\n"), nullptr);
    // Reports every unit as present, which is why missing_at_start stays 0 below.
    host.code_unit = [](const char*, int, int) { return 1; };
    code_play_admit();
    EXPECT_EQ(host.admit_mode, 1);
    EXPECT_EQ(host.schedule, 2);
    ASSERT_EQ(host.admitted.size(), 1u);
    EXPECT_EQ(host.admitted[0], "u/one.so");
    EXPECT_EQ(code_match_state()->log_events, 3);
    EXPECT_EQ(code_match_state()->missing_at_start, 0u);
    // Ending play has to put both host settings back to 0, or the replay's mode would outlast the
    // replay.
    code_play_end();
    EXPECT_EQ(host.admit_mode, 0);
    EXPECT_EQ(host.schedule, 0);
}

TEST_F(ReplayCodeLog, EventsOfOneFrameApplyInOrderWithOneRescan)
{
    ASSERT_EQ(parse("0 A -\n4 I a.so\n4 R -\n4 L b.dll\n4 I c.so\n9 L d.so\n"), nullptr);
    std::vector<std::string> asked;
    host.code_unit = [&asked](const char* u, int load, int wait) {
        asked.push_back(std::string(u) + (load ? "+load" : "") + (wait ? "+wait" : ""));
        return 1;
    };
    const char* why = nullptr;
    // Frame 3 lies between the events, so nothing is asked for, and that still counts as success.
    ASSERT_EQ(code_apply(3, &why), 1);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(code_apply(4, &why), 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"a.so+wait", "b.dll+load+wait", "c.so+wait"}));
    // Frame 4 holds three unit events and one R, yet the host rescans once. The lone L at frame 9
    // adds no rescan.
    EXPECT_EQ(host.rescans, 1);
    ASSERT_EQ(code_apply(9, &why), 1);
    EXPECT_EQ(asked.back(), "d.so+load+wait");
    EXPECT_EQ(host.rescans, 1);
}

TEST_F(ReplayCodeLog, AUnitThatFailsStopsWithItsReason)
{
    const struct {
        int result;
        const char* why;
    } cases[] = {
        {-1, "Replay stopped: a native code unit does not load"},
        {0, "Replay stopped: a native code unit is unavailable after local compilation"},
        {REPLAY_CODE_UNIT_WAIT_TIMED_OUT, "Replay stopped: the wait for a native code unit reached its limit"},
    };
    for (const auto& c : cases) {
        // Clears the unit name the case before left in unavailable, so the last check cannot pass
        // on an old value.
        code_match_reset();
        ASSERT_EQ(parse("2 L late.so\n"), nullptr);
        const int r = c.result;
        host.code_unit = [r](const char*, int, int) { return r; };
        const char* why = nullptr;
        EXPECT_EQ(code_apply(2, &why), 0);
        EXPECT_STREQ(why, c.why);
        EXPECT_STREQ(code_match_state()->unavailable, "late.so");
    }
}

TEST_F(ReplayCodeLog, MissingUnitsAfterACaptureAreRebuiltOnlyFromPowerOn)
{
    // have.so is there from the start, the capture comes at frame 3, and built.so is first needed
    // at frame 5, after that capture.
    const std::string log = "0 S have.so\n0 A -\n3 C -\n5 L built.so\n";
    host.code_unit = [](const char* u, int, int) { return std::strcmp(u, "have.so") == 0 ? 1 : 0; };
    ASSERT_EQ(parse(log), nullptr);
    // From power-on the missing built.so is accepted, because the capture at frame 3 comes before
    // its use and can still produce it.
    EXPECT_EQ(check_code_dependencies(1), nullptr);
    // The C event of a power-on replay then captures.
    const char* why = nullptr;
    host.code_unit = [](const char*, int, int) { return 1; };
    ASSERT_EQ(code_apply(3, &why), 1);
    EXPECT_EQ(host.captures, 1);

    code_play_end();
    code_match_reset();
    host.code_unit = [](const char* u, int, int) { return std::strcmp(u, "have.so") == 0 ? 1 : 0; };
    ASSERT_EQ(parse(log), nullptr);
    // The same log is refused for an anchored replay, and the missing unit is named.
    EXPECT_STREQ(check_code_dependencies(0), "this anchored replay needs its recorded native units in the cache");
    EXPECT_STREQ(code_match_state()->unavailable, "built.so");

    code_play_end();
    code_match_reset();
    // gone.so is needed at the start, before any capture could build it, so even a power-on replay
    // is refused. The callback set above still answers 0 for this name.
    ASSERT_EQ(parse("0 S gone.so\n0 A -\n3 C -\n"), nullptr);
    EXPECT_STREQ(check_code_dependencies(1), "a native unit from before the first capture is missing from the cache");
}

TEST_F(ReplayCodeLog, TheCodeSetDigestIsSha256OverTheSortedNames)
{
    // Given out of order on purpose: the text and the digest must both use the sorted names, each
    // followed by a newline.
    host.units = {"zeta/b.so", "alpha.dll", "m/c.so"};
    char text[REPLAY_CODE_SET_CAP + 1];
    ASSERT_EQ(code_set_text(text, sizeof text), 1);
    // Python's print ends the digest with a newline. That is why the expected text has none before
    // "unit=", and why the comparison of the bare digest adds one.
    const std::string want_digest =
        psx_test::run_shell_output("python3 -c \"import hashlib; "
                                   "print(hashlib.sha256(b'alpha.dll\\nm/c.so\\nzeta/b.so\\n').hexdigest())\"");
    EXPECT_EQ(std::string(text), "count=3\ndigest=" + want_digest + "unit=alpha.dll\nunit=m/c.so\nunit=zeta/b.so\n");
    // A SHA-256 digest is 64 hex digits, plus one byte for the terminating zero.
    char count[16], digest[65];
    code_set_values(text, count, sizeof count, digest, sizeof digest);
    EXPECT_STREQ(count, "3");
    EXPECT_EQ(std::string(digest) + "\n", want_digest);

    // A name outside printable ASCII keeps the count and digest only.
    host.units = {"a\x80.so"};
    ASSERT_EQ(code_set_text(text, sizeof text), 1);
    EXPECT_EQ(std::string(text).find("unit="), std::string::npos);
    // When the host cannot list its units there is no text at all, unlike the odd name above,
    // which only loses its unit lines.
    host.list_units = false;
    EXPECT_EQ(code_set_text(text, sizeof text), 0);
}

TEST_F(ReplayCodeLog, ARecordingLogsEventsAtTheFramesTheyHappenAt)
{
    // Static, so that the lambda passed to code_log_start can read it without a capture. It is set
    // to 0 by hand because it outlives a repeated test.
    static uint32_t frames;
    frames = 0;
    char set[REPLAY_CODE_SET_CAP + 1];
    host.units = {"start.so"};
    // Starting the log writes the units already present as S lines, then A and K, all at frame 0,
    // and installs the watch that the test calls below in the host's place.
    code_log_start(set, sizeof set, [] { return frames; });
    ASSERT_NE(host.watch, nullptr);
    frames = 12;
    host.watch('L', "late.so");
    host.watch('R', nullptr);
    code_log_commit();
    frames = 13;
    host.watch('C', nullptr);  // after the commit: not in the file
    size_t n = 0;
    const char* log = code_log_committed(&n);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(std::string(log, n), "0 S start.so\n0 A -\n0 K -\n12 L late.so\n12 R -\n");
    // A name that is not a unit name ends the log for good.
    host.watch('I', "../escape.so");
    EXPECT_EQ(code_log_full(), 1);
    // TearDown frees the log once more, so a second call has to be harmless.
    code_log_free();
    EXPECT_EQ(host.watch, nullptr);
}

// The wait polls while the compiler is busy and ends at its limit.
TEST(ReplayCodeWait, EndsWhenTheUnitComesTheCompilerIdlesOrTheLimitPasses)
{
    // The callbacks are plain functions without context, so the state they share is static and set
    // again for each case.
    static uint64_t now;
    static int polls;
    static int arrive_at;
    static bool busy_forever;
    auto clock = [] { return now; };
    // Sleeping only moves the fake clock, so even the case that runs to the limit takes no real
    // time.
    auto sleep = [](unsigned ms) { now += ms; };
    // The unit appears at the call numbered arrive_at. With 4, three polls fail, each followed by
    // a 5 ms sleep, and the fourth succeeds, which gives the 15 ms in the table.
    auto have = [](const char*) { return ++polls >= arrive_at ? 1 : 0; };
    auto busy = [] { return busy_forever ? 1 : 0; };
    const struct {
        int arrive;
        bool busy;
        int want;
        uint64_t waited;
    } cases[] = {
        {1, false, 1, 0},                                                  // already there
        {1000000, false, 0, 0},                                            // idle compiler: absent
        {4, true, 1, 15},                                                  // three sleeps of 5 ms
        {1000000, true, REPLAY_CODE_UNIT_WAIT_TIMED_OUT, REPLAY_CODE_WAIT_LIMIT_MS},  // never
    };
    for (const auto& c : cases) {
        // The clock does not start at 0, so a result that returned the time itself instead of the
        // difference would be noticed.
        now = 1000;
        polls = 0;
        arrive_at = c.arrive;
        busy_forever = c.busy;
        // A value no case expects, so the function must write waited even when it did not wait.
        uint64_t waited = 99;
        EXPECT_EQ(replay_code_wait_for("u.so", have, busy, clock, sleep, REPLAY_CODE_WAIT_LIMIT_MS, &waited), c.want);
        EXPECT_EQ(waited, c.waited);
    }
}

}  // namespace
