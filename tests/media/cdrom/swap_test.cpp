// Disc swaps through the lid: the lid interrupt waits for the game's
// acknowledge, one Getstat reports the closed shell, a swap mounts the
// roster's other image, and the quiet swap of a state load can be undone.
#include "cd_host.h"
#include "ostrel_image/image_reader.h"
#include "states/savestate_scope.h"

using namespace cdt;

namespace {

uint32_t sectors_of(const char* path)
{
    ostrel_image::ImageReader reader;
    EXPECT_TRUE(reader.Open(path));
    return reader.GetSectorCount();
}

class CdSwap : public CdMachine {
protected:
    void SetUp() override
    {
        CdMachine::SetUp();
        // The scope reaches the save-state layer through the drive's hook,
        // which the session registers.
        CdromHooks hooks{};
        hooks.disc_scope = savestate_set_disc_scope;
        cdrom_set_hooks(&hooks);
        insert(CD_FIXTURE_CUE);
        const char* roster[] = {CD_FIXTURE_CUE, CD_AUDIO_CUE};
        cdrom_disc_roster_set(roster, 2, 1);
    }
    void TearDown() override
    {
        cdrom_disc_roster_set(nullptr, 0, 0);
        cdrom_set_hooks(nullptr);
        CdMachine::TearDown();
    }
};

TEST_F(CdSwap, SwapOpensTheLidAndMountsTheOtherDisc)
{
    ASSERT_NE(sectors_of(CD_FIXTURE_CUE), sectors_of(CD_AUDIO_CUE));
    ASSERT_EQ(cdrom_disc_select(2), 1);
    const Reply lid = take(200000);
    EXPECT_EQ(lid.type, 5);
    EXPECT_EQ(lid.bytes, Bytes({0x11, 0x08}));
    EXPECT_EQ(cdrom_has_disc(), 0) << "no disc while the lid is open";
    EXPECT_EQ(command(0x06).type, 5);
    run(67737600);
    EXPECT_EQ(command(0x01).bytes, Bytes({0x12})) << "closed, the shell bit seen once";
    EXPECT_EQ(command(0x01).bytes, Bytes({0x02}));
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(cdrom_mounted_sector_count(), sectors_of(CD_AUDIO_CUE));
    EXPECT_EQ(savestate_disc_scope(), 2) << "slots filed under the second disc";
}

// The scope is the disc's place in the roster unless the program set gives
// it a positive number of its own; a roster of one disc files unscoped.
TEST_F(CdSwap, SwapSetsTheSaveStateScopeFromTheRosterAndItsTokens)
{
    const int tokens[] = {3, 0};
    cdrom_disc_scope_tokens_set(tokens, 2);
    struct Case {
        int roster, select, scope;
    } cases[] = {{2, 1, 3}, {2, 2, 2}, {1, 1, 0}};
    for (const Case& c : cases) {
        const char* roster[] = {CD_FIXTURE_CUE, CD_AUDIO_CUE};
        cdrom_disc_roster_set(roster, c.roster, 1);
        savestate_set_disc_scope(7);
        ASSERT_EQ(cdrom_disc_select(c.select), 1);
        EXPECT_EQ(savestate_disc_scope(), c.scope) << "roster " << c.roster << ", disc " << c.select;
    }
    cdrom_disc_scope_tokens_set(nullptr, 0);
    savestate_set_disc_scope(7);
    EXPECT_EQ(cdrom_disc_select(3), 0);
    EXPECT_EQ(savestate_disc_scope(), 7) << "a refused swap leaves the scope";
}

TEST_F(CdSwap, LidInterruptWaitsForTheAcknowledgeAndTheLidStaysOpenTillThen)
{
    send(0x01);
    ASSERT_NE(run_until_irq(100000), 0u);
    clear_line();  // INT3 left unacknowledged
    ASSERT_EQ(cdrom_disc_select(2), 1);
    run(67737600 + 1000000);
    EXPECT_EQ(flag(), 3) << "still the Getstat answer";
    EXPECT_EQ(cdrom_has_disc(), 0) << "the lid did not close before the game was told";
    drain_response();
    ack();
    const Reply lid = take(200000);
    EXPECT_EQ(lid.bytes, Bytes({0x11, 0x08}));
    run(67737600);
    EXPECT_EQ(cdrom_has_disc(), 1);
}

TEST_F(CdSwap, UnreadablePathLeavesNoDisc)
{
    const char* roster[] = {CD_FIXTURE_CUE, "/nonexistent/disc.cue"};
    cdrom_disc_roster_set(roster, 2, 1);
    EXPECT_EQ(cdrom_disc_select(2), 0);
    take(200000);
    run(67737600);
    EXPECT_EQ(command(0x01).bytes[0] & 0x12, 0x10) << "shell bit, no motor";
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_EQ(cdrom_disc_select(3), 0) << "no such entry";
}

TEST_F(CdSwap, RosterKeepsEightAndSkipsOverlongPaths)
{
    const std::string longest(1024, 'x');
    const char* nine[] = {"a", "b", longest.c_str(), "c", "d", "e", "f", "g", "h", "i"};
    cdrom_disc_roster_set(nine, 10, 8);
    EXPECT_EQ(cdrom_disc_roster_count(), 8);
    EXPECT_STREQ(cdrom_disc_roster_path(3), "c") << "the 1024-byte path takes no slot";
    EXPECT_STREQ(cdrom_disc_roster_path(8), "h");
    EXPECT_EQ(cdrom_disc_roster_path(9), nullptr);
    EXPECT_EQ(cdrom_disc_selected(), 8);
}

TEST_F(CdSwap, QuietSwapForAStateLoadIsKeptOrUndone)
{
    ASSERT_EQ(cdrom_disc_restore_begin(2), 1);
    EXPECT_EQ(cdrom_disc_restore_begin(2), 0) << "one at a time";
    EXPECT_EQ(cdrom_mounted_sector_count(), sectors_of(CD_AUDIO_CUE));
    cdrom_disc_restore_end(0);
    EXPECT_EQ(cdrom_mounted_sector_count(), sectors_of(CD_FIXTURE_CUE));
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(run_until_irq(1000000), 0u) << "no lid activity";
    EXPECT_EQ(cdrom_has_disc(), 1);

    ASSERT_EQ(cdrom_disc_restore_begin(2), 1);
    cdrom_disc_restore_end(1);
    EXPECT_EQ(cdrom_mounted_sector_count(), sectors_of(CD_AUDIO_CUE));
    EXPECT_EQ(cdrom_disc_selected(), 2);
}

}  // namespace
