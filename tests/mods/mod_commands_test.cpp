// The mods' command registry and named counters: name limits, the table's
// size, replacement, the reply's capacity, a command that registers
// another while it runs (the lock is not held), and counters that share a
// slot by text, keep the VBlank of their last change and overflow without
// losing a delta.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mod_commands.h"
#include "mods/mod_vblanks.h"

namespace {

// Returns 7, which neither other's 8 nor the registry's own 1, 0 and -1 can be mistaken for. The
// text goes through snprintf, so a cap of 1 leaves only the terminator.
int echo(const char* args, char* reply, int cap)
{
    std::snprintf(reply, (size_t)cap, "echo:%s", args);
    return 7;
}
int other(const char*, char* reply, int cap)
{
    std::snprintf(reply, (size_t)cap, "other");
    return 8;
}
// Passes the inner registration's result on as its own, so running this command gives 1 only if
// the registry accepted a name while a command was running.
int registers_inside(const char*, char*, int) { return psx_mod_register_command("made.inside", echo); }

struct ModCommands : ::testing::Test {
    void SetUp() override { psx_mod_commands_reset(); }
    void TearDown() override { psx_mod_commands_reset(); }
};

TEST_F(ModCommands, RegistryLimitsAndRuns)
{
    EXPECT_EQ(psx_mod_register_command(std::string(63, 'n').c_str(), echo), 1);
    EXPECT_EQ(psx_mod_register_command(std::string(64, 'n').c_str(), echo), 0);
    EXPECT_EQ(psx_mod_register_command("", echo), 0);
    EXPECT_EQ(psx_mod_register_command(nullptr, echo), 0);
    EXPECT_EQ(psx_mod_register_command("x", nullptr), 0);
    // The 63-letter name above already holds one place, so c1 to c15 bring the table to 16 names.
    for (int i = 1; i < 16; ++i)
        ASSERT_EQ(psx_mod_register_command(("c" + std::to_string(i)).c_str(), echo), 1) << i;
    EXPECT_EQ(psx_mod_register_command("c17", echo), 0) << "the 17th name";
    // Replacing needs no free place, so it succeeds although the table is full. Running c3 below
    // must then give 8, not 7.
    EXPECT_EQ(psx_mod_register_command("c3", other), 1) << "a name again replaces";

    char reply[64] = "stale";
    EXPECT_EQ(psx_mod_run_command("c3", "a", reply, sizeof reply), 8);
    EXPECT_STREQ(reply, "other");
    EXPECT_EQ(psx_mod_run_command("c4", nullptr, reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:") << "no arguments read as empty";
    EXPECT_EQ(psx_mod_run_command("nothing", "a", reply, sizeof reply), -1);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(psx_mod_run_command(nullptr, "a", reply, sizeof reply), -1);
    // Room for the terminator only: the 'z' must become 0, while the 7 shows that the command was
    // run.
    char one[1] = {'z'};
    EXPECT_EQ(psx_mod_run_command("c4", "long text", one, 1), 7) << "the command still runs";
    EXPECT_EQ(one[0], 0);
    // With a cap of 0 not even a terminator fits, and the call gives -1 instead of the command's
    // 7.
    EXPECT_EQ(psx_mod_run_command("c4", "a", reply, 0), -1);

    psx_mod_commands_reset();
    ASSERT_EQ(psx_mod_register_command("outer", registers_inside), 1);
    EXPECT_EQ(psx_mod_run_command("outer", "", reply, sizeof reply), 1) << "registered from inside a command";
    EXPECT_EQ(psx_mod_run_command("made.inside", "q", reply, sizeof reply), 7);
}

TEST_F(ModCommands, CountersShareByTextAndOverflow)
{
    // Two arrays have two addresses, which equal string literals need not have, so only a
    // comparison by text can join them.
    char a[] = "same.name", b[] = "same.name";
    // Taken as a base because the VBlank count need not start at 0 here.
    const uint64_t v0 = mod_runtime_vblanks();
    psx_mod_counter_add(a, 2);
    mod_hooks_count_vblank();
    psx_mod_counter_add(b, 3);
    psx_mod_counter_add("", 100);
    psx_mod_counter_add(nullptr, 100);
    const char* names[200];
    uint64_t counts[200], last[200], overflow = 99;
    // One slot: the empty and null names get none, and their 200 does not reach the overflow
    // either.
    ASSERT_EQ(psx_mod_counters_snapshot(names, counts, last, 200, &overflow), 1);
    EXPECT_STREQ(names[0], "same.name");
    EXPECT_EQ(counts[0], 5u);
    EXPECT_EQ(last[0], v0 + 1) << "the VBlank of the last change";
    EXPECT_EQ(overflow, 0u);

    // Static, so the names' text outlives the loop and the test body.
    static std::string keep[130];
    // 127 new names join same.name, which makes 128 and fills the table.
    for (int i = 1; i < 128; ++i) {
        keep[i] = "counter." + std::to_string(i);
        psx_mod_counter_add(keep[i].c_str(), 1);
    }
    psx_mod_counter_add("the.129th", 4);
    psx_mod_counter_add(std::string(96, 'l').c_str(), 5);
    EXPECT_EQ(psx_mod_counters_snapshot(names, counts, last, 200, &overflow), 128);
    // Neither late name gets a slot, so their deltas are summed here: 4 + 5 = 9.
    EXPECT_EQ(overflow, 9u) << "no delta lost";
    // The result is the number of counters held, not the number written; only three entries are
    // filled.
    EXPECT_EQ(psx_mod_counters_snapshot(names, counts, last, 3, nullptr), 128) << "more than the cap";
    EXPECT_STREQ(names[2], "counter.2");
    psx_mod_counter_add("counter.5", 10);
    EXPECT_EQ(psx_mod_counter_get("counter.5"), 11u) << "a full table still counts its names";
    EXPECT_EQ(psx_mod_counter_get("the.129th"), 0u);
}

}  // namespace
