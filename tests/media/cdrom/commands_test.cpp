// The command set: first and second responses, their interrupt types and
// when the second one comes; errors without a disc and with the lid open.
#include <cstdlib>

#include "cd_host.h"
#include "ostrel_image/image_reader.h"

using namespace cdt;

namespace {

struct CommandCase {
    const char* name;
    uint8_t cmd;
    std::vector<uint8_t> params;
    uint8_t first_type;
    Bytes first;
    uint8_t second_type;  // 0: none
    Bytes second;
    uint64_t second_after;  // cycles from the first interrupt to the second
};

class CdCommands : public CdMachine, public ::testing::WithParamInterface<CommandCase> {
protected:
    void SetUp() override
    {
        CdMachine::SetUp();
        insert(CD_FIXTURE_CUE);
    }
};

void issue(uint8_t cmd, const std::vector<uint8_t>& params)
{
    index(0);
    for (uint8_t p : params)
        wr(2, p);
    wr(1, cmd);
}

TEST_P(CdCommands, AnswersAsTheTableSays)
{
    const CommandCase& c = GetParam();
    const uint64_t t0 = now();
    issue(c.cmd, c.params);
    const Reply first = take(kInitAnswer + 100000);
    EXPECT_EQ(first.at, t0 + (c.cmd == 0x0A || c.cmd == 0x1E ? kInitAnswer : kAnswer));
    EXPECT_EQ(first.type, c.first_type);
    EXPECT_EQ(first.bytes, c.first);
    if (c.second_type) {
        const Reply second = take(c.second_after + 100000, 1);
        EXPECT_EQ(second.type, c.second_type);
        EXPECT_EQ(second.bytes, c.second);
        EXPECT_EQ(second.at - first.at, c.second_after);
    } else {
        run(200000);
        EXPECT_FALSE(line_raised()) << "no second response";
    }
}

// Disc in, motor on (status 0x02), nothing read yet.
const CommandCase kCases[] = {
    {"Getstat", 0x01, {}, 3, {0x02}, 0, {}, 0},
    {"SetlocValid", 0x02, {0x00, 0x02, 0x00}, 3, {0x02}, 0, {}, 0},
    {"SetlocBadFrame", 0x02, {0x00, 0x02, 0x75}, 5, {0x03, 0x10}, 0, {}, 0},
    {"SetlocBadSeconds", 0x02, {0x00, 0x5A, 0x00}, 5, {0x03, 0x10}, 0, {}, 0},
    {"SetlocBadNibble", 0x02, {0x0A, 0x02, 0x00}, 5, {0x03, 0x10}, 0, {}, 0},
    {"SetlocTwoParams", 0x02, {0x00, 0x02}, 3, {0x02}, 0, {}, 0},
    {"MotorOnWhileRunning", 0x07, {}, 5, {0x03, 0x20}, 0, {}, 0},
    {"Stop", 0x08, {}, 3, {0x02}, 2, {0x00}, 30000},
    {"PauseIdle", 0x09, {}, 3, {0x02}, 2, {0x02}, 5000},
    {"Init", 0x0A, {}, 3, {0x02}, 2, {0x02}, 0x20000},
    {"Mute", 0x0B, {}, 3, {0x02}, 0, {}, 0},
    {"Demute", 0x0C, {}, 3, {0x02}, 0, {}, 0},
    {"Setfilter", 0x0D, {0x01, 0x02}, 3, {0x02}, 0, {}, 0},
    {"Setmode", 0x0E, {0x80}, 3, {0x02}, 0, {}, 0},
    {"Getparam", 0x0F, {}, 3, {0x02, 0x00, 0x00, 0x00, 0x00}, 0, {}, 0},
    {"GetlocLBeforeAnyRead", 0x10, {}, 5, {0x03, 0x80}, 0, {}, 0},
    // At power-on the head rests at 00:01:68, in track 1's pause: index 00,
    // seven sectors to go.
    {"GetlocPAtStart", 0x11, {}, 3, {0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x68}, 0, {}, 0},
    {"GetTN", 0x13, {}, 3, {0x02, 0x01, 0x02}, 0, {}, 0},
    {"GetTDTrack1", 0x14, {0x01}, 3, {0x02, 0x00, 0x02}, 0, {}, 0},
    {"SeekLNear", 0x15, {}, 3, {0x42}, 2, {0x02}, 5000},
    {"SeekPNear", 0x16, {}, 3, {0x42}, 2, {0x02}, 5000},
    {"Test20", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}, 0, {}, 0},
    {"Test05", 0x19, {0x05}, 3, {0x00, 0x00}, 0, {}, 0},
    {"TestOther", 0x19, {0x04}, 3, {0x02}, 0, {}, 0},
    {"GetID", 0x1A, {}, 3, {0x02}, 2, {0x02, 0x00, 0x20, 0x00}, 33868},
    {"ReadTOC", 0x1E, {}, 3, {0x02}, 2, {0x02}, 30000000},
    {"PlayNoTrackOnData", 0x03, {}, 3, {0x82}, 0, {}, 0},
    {"Unknown00", 0x00, {}, 5, {0x03}, 0, {}, 0},
    {"Unknown04", 0x04, {}, 5, {0x03}, 0, {}, 0},
    {"Unknown12", 0x12, {}, 5, {0x03}, 0, {}, 0},
    {"Unknown1D", 0x1D, {}, 5, {0x03}, 0, {}, 0},
    {"Unknown1F", 0x1F, {}, 5, {0x03}, 0, {}, 0},
    {"UnknownFF", 0xFF, {}, 5, {0x03}, 0, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, CdCommands, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CdCommandState : public CdMachine {
protected:
    void SetUp() override
    {
        CdMachine::SetUp();
        insert(CD_FIXTURE_CUE);
    }
    Reply command(uint8_t cmd, std::initializer_list<uint8_t> params = {})
    {
        send(cmd, params);
        return take(kInitAnswer + 100000);
    }
};

TEST_F(CdCommandState, InvalidSetlocKeepsThePreviousTarget)
{
    command(0x02, {0x00, 0x03, 0x10});
    const int target = cdrom_get_setloc_lba();
    EXPECT_EQ(target, 75 + 10);
    for (auto p : {std::array<uint8_t, 3>{0x00, 0x5A, 0x00}, {0x00, 0x02, 0x75}, {0x00, 0x0A, 0x00}, {0xA0, 0, 0}}) {
        const Reply r = command(0x02, {p[0], p[1], p[2]});
        EXPECT_EQ(r.type, 5);
        EXPECT_EQ(cdrom_get_setloc_lba(), target);
    }
    command(0x02, {0x00, 0x04});
    EXPECT_EQ(cdrom_get_setloc_lba(), target) << "two parameters change nothing";
}

TEST_F(CdCommandState, MotorOnAfterStopRunsOnceThenRefuses)
{
    command(0x08);
    take();
    const Reply on = command(0x07);
    EXPECT_EQ(on.bytes, Bytes({0x00}));
    const Reply done = take();
    EXPECT_EQ(done.type, 2);
    EXPECT_EQ(done.bytes, Bytes({0x02}));
    const Reply again = command(0x07);
    EXPECT_EQ(again.type, 5);
    EXPECT_EQ(again.bytes, Bytes({0x03, 0x20}));
}

TEST_F(CdCommandState, NewCommandCancelsAnArmedSecondResponse)
{
    command(0x1A);  // GetID, second due 33868 cycles later
    EXPECT_EQ(command(0x01).bytes, Bytes({0x02}));
    run(200000);
    EXPECT_FALSE(line_raised());
    EXPECT_EQ(flag(), 0);
}

TEST_F(CdCommandState, GetTDLeadOutForAAAndZero)
{
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(CD_FIXTURE_CUE));
    const auto lead = msf(int(reader.GetSectorCount()));
    const auto t2 = msf(int(reader.TrackStartLBA(2)));
    EXPECT_EQ(command(0x14, {0xAA}).bytes, Bytes({0x02, lead[0], lead[1]}));
    EXPECT_EQ(command(0x14, {0x00}).bytes, Bytes({0x02, lead[0], lead[1]}));
    EXPECT_EQ(command(0x14).bytes, Bytes({0x02, lead[0], lead[1]}));
    EXPECT_EQ(command(0x14, {0x02}).bytes, Bytes({0x02, t2[0], t2[1]}));
}

// The drive idles at the target after a seek (motor on, 0x02: psx-spx,
// "CDROM - Seek Commands" and the status byte's bits).
TEST_F(CdCommandState, FarSeekTakesTheLongDelayAndLandsIdle)
{
    command(0x02, {0x00, 0x03, 0x00});  // LBA 75: far from the start
    const uint64_t t0 = now();
    send(0x15);
    const Reply first = take();
    EXPECT_EQ(first.bytes, Bytes({0x42}));
    const Reply second = take(3000000);
    EXPECT_EQ(second.at - t0, kRun + 1806336u + kPresent);
    EXPECT_EQ(second.type, 2);
    EXPECT_EQ(second.bytes, Bytes({0x02}));
    EXPECT_EQ(cdrom_data_read_active(), 0);
    const Reply p = command(0x11);
    EXPECT_EQ(p.bytes, Bytes({0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00}));
}

// GetlocP after SeekP, from subchannel Q's rules: in a track's pause
// (index 00) the time in the track counts down to zero at index 01; the
// lead-out is track AAh. The fixture's track 2 has its pause at LBA
// 110..259 and starts at 260.
TEST_F(CdCommandState, GetlocPFollowsTracksIndexesAndPauses)
{
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(CD_FIXTURE_CUE));
    ASSERT_EQ(reader.TrackStartLBA(2), 260u);
    const int lead = int(reader.GetSectorCount());
    const auto l = msf(lead);
    const struct {
        int lba;
        Bytes want;
    } cases[] = {
        {-25, {0x01, 0x00, 0x00, 0x00, 0x25, 0x00, 0x01, 0x50}},
        {0, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
        {100, {0x01, 0x01, 0x00, 0x01, 0x25, 0x00, 0x03, 0x25}},
        {110, {0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0x35}},
        {259, {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x34}},
        {260, {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x35}},
        {lead, {0xAA, 0x01, 0x00, 0x00, 0x00, l[0], l[1], l[2]}},
    };
    for (const auto& c : cases) {
        setloc(c.lba);
        send(0x16);
        take();
        ASSERT_EQ(take(3000000).type, 2) << "lba " << c.lba;
        EXPECT_EQ(command(0x11).bytes, c.want) << "lba " << c.lba;
    }
}

TEST_F(CdCommandState, GetlocLAfterASeekReportsTheTargetsHeader)
{
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(CD_FIXTURE_CUE));
    uint8_t raw[2352];
    ASSERT_TRUE(reader.ReadRawSector(20, raw));
    const auto m = msf(20);
    command(0x02, {m[0], m[1], m[2]});
    send(0x15);
    take();
    ASSERT_EQ(take(3000000).type, 2);
    const Reply l = command(0x10);
    EXPECT_EQ(l.type, 3);
    EXPECT_EQ(l.bytes, Bytes({m[0], m[1], m[2], 0x02, raw[16], raw[17], raw[18], raw[19]}));
}

// The lead-out's first sector can be reached (GetlocP then names track
// AAh); the one after it cannot.
TEST_F(CdCommandState, SeekToTheLeadOutStartLandsInTrackAA)
{
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(CD_FIXTURE_CUE));
    const int lead = int(reader.GetSectorCount());
    const auto m = msf(lead);
    command(0x02, {m[0], m[1], m[2]});
    send(0x15);
    EXPECT_EQ(take().bytes, Bytes({0x42}));
    const Reply second = take(3000000);
    EXPECT_EQ(second.type, 2);
    EXPECT_EQ(second.bytes, Bytes({0x02}));
    EXPECT_EQ(command(0x11).bytes, Bytes({0xAA, 0x01, 0x00, 0x00, 0x00, m[0], m[1], m[2]}));
    EXPECT_EQ(command(0x10).type, 5) << "the lead-out has no header";
}

TEST_F(CdCommandState, SeekPastTheLeadOutEndsWithASeekError)
{
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(CD_FIXTURE_CUE));
    const auto m = msf(int(reader.GetSectorCount()) + 1);
    command(0x02, {m[0], m[1], m[2]});
    send(0x15);
    EXPECT_EQ(take().bytes, Bytes({0x42}));
    const Reply second = take(3000000);
    EXPECT_EQ(second.type, 5);
    EXPECT_EQ(second.bytes, Bytes({0x06, 0x04}));
    EXPECT_EQ(command(0x10).type, 5) << "no header after a failed seek";
    EXPECT_EQ(command(0x01).bytes, Bytes({0x02})) << "motor still on, seek bit gone";
}

TEST_F(CdCommandState, GetlocPAfterInitReportsTheStartOfTrackOne)
{
    command(0x02, {0x00, 0x03, 0x00});
    command(0x06);
    take(3000000);
    send(0x0A);
    take();
    take(3000000);
    EXPECT_EQ(command(0x11).bytes, Bytes({0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}));
}

// Init does not forget the header of the last sector read.
TEST_F(CdCommandState, GetlocLAfterInitReportsTheLastSectorRead)
{
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(CD_FIXTURE_CUE));
    command(0x0E, {0x80});
    setloc(30);
    command(0x06);
    ASSERT_EQ(take(3000000).type, 1);
    command(0x09);
    ASSERT_EQ(take(5000000).type, 2);
    const int last = cdrom_get_delivered_lba();
    uint8_t raw[2352];
    ASSERT_TRUE(reader.ReadRawSector(uint32_t(last), raw));
    const auto m = msf(last);
    for (int i = 0; i < 2; ++i) {
        command(0x0A);
        ASSERT_EQ(take(3000000).type, 2);
        const Reply l = command(0x10);
        EXPECT_EQ(l.type, 3) << "init " << i;
        EXPECT_EQ(l.bytes, Bytes({m[0], m[1], m[2], 0x02, raw[16], raw[17], raw[18], raw[19]})) << "init " << i;
    }
}

TEST_F(CdCommandState, InitSetsTheModeTo20h)
{
    command(0x0E, {0xC8});
    command(0x0D, {0x01, 0x02});
    command(0x0A);
    take();
    EXPECT_EQ(command(0x0F).bytes, Bytes({0x02, 0x20, 0x00, 0x01, 0x02})) << "the filter stays";
}

// Pause taken while the read position is LBA 0, before the first sector.
TEST_F(CdCommandState, PauseDelayFollowsPositionAndSpeed)
{
    for (const auto& [mode, expect] : {std::pair<uint8_t, uint64_t>{0x80, 1124584}, {0x00, 2249168}}) {
        command(0x0E, {mode});
        command(0x02, {0x00, 0x02, 0x00});
        command(0x06);
        const uint64_t t0 = now();
        send(0x09);
        const Reply first = take();
        EXPECT_EQ(first.type, 3);
        const Reply second = take(3000000);
        EXPECT_EQ(second.type, 2);
        EXPECT_EQ(second.at - t0, kRun + expect + kPresent) << "mode " << int(mode);
        EXPECT_EQ(cdrom_data_read_active(), 0);
    }
}

TEST_F(CdCommandState, PlayWithoutTrackOnDataDiscShowsPlaying)
{
    command(0x03);
    EXPECT_EQ(command(0x01).bytes, Bytes({0x82}));
}

class CdNoDisc : public CdMachine {};

TEST_F(CdNoDisc, CommandsNeedingADiscFail)
{
    struct Case {
        uint8_t cmd;
        std::vector<uint8_t> params;
        uint8_t type;
        Bytes bytes;
    };
    const Case cases[] = {
        {0x01, {}, 3, {0x10}},
        {0x06, {}, 5, {0x11}},
        {0x1B, {}, 5, {0x11}},
        {0x03, {}, 5, {0x11}},
        {0x15, {}, 5, {0x15}},
        {0x16, {}, 5, {0x15}},
        {0x14, {0x01}, 5, {0x11, 0x80}},
        {0x13, {}, 3, {0x10, 0x01, 0x01}},
        {0x0A, {}, 3, {0x10}},
    };
    for (const Case& c : cases) {
        issue(c.cmd, c.params);
        const Reply r = take(100000);
        EXPECT_EQ(r.type, c.type) << "cmd " << int(c.cmd);
        EXPECT_EQ(r.bytes, c.bytes) << "cmd " << int(c.cmd);
        if (c.cmd == 0x0A)
            take(200000);
    }
    send(0x1A);
    EXPECT_EQ(take().bytes, Bytes({0x10}));
    const Reply id = take();
    EXPECT_EQ(id.type, 5);
    EXPECT_EQ(id.bytes, Bytes({0x18, 0x80}));
}

TEST_F(CdNoDisc, UnreadableImageLeavesNoDisc)
{
    insert("/nonexistent/disc.cue");
    EXPECT_EQ(cdrom_has_disc(), 0);
    send(0x01);
    EXPECT_EQ(take().bytes, Bytes({0x10}));
}

class CdLid : public CdCommandState {};

TEST_F(CdLid, OpenLidRaisesErrorRefusesReadsAndLatchesShellUntilSeen)
{
    debug_force_cd_reinsert();
    const Reply open = take();
    EXPECT_EQ(open.type, 5);
    EXPECT_EQ(open.bytes, Bytes({0x11, 0x08}));
    EXPECT_EQ(cdrom_has_disc(), 0);
    const Reply read = command(0x06);
    EXPECT_EQ(read.type, 5);
    EXPECT_EQ(read.bytes, Bytes({0x11}));
    run(67737600 + 20000);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(command(0x01).bytes, Bytes({0x12}));
    EXPECT_EQ(command(0x01).bytes, Bytes({0x02}));
}

TEST_F(CdLid, LidInterruptWaitsForAnOutstandingAcknowledge)
{
    send(0x01);
    ASSERT_NE(run_until_irq(kAnswer + 10000), 0u);
    drain_response();
    clear_line();
    debug_force_cd_reinsert();
    run(67737600 + 20000);
    EXPECT_EQ(cdrom_has_disc(), 0) << "the lid stays open until the game was told";
    ack();
    EXPECT_EQ(flag(), 5);
    index(0);
    EXPECT_EQ(drain_response(), Bytes({0x11, 0x08}));
    ASSERT_NE(run_until_irq(10000), 0u);
    ack();
    clear_line();
    run(67737600 + 20000);
    EXPECT_EQ(cdrom_has_disc(), 1);
}

}  // namespace
