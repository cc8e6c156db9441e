// The disc tray over a two-disc set: results of every kind of request, what
// a change asks of rewind, the slot menu and the host, the 32-event log,
// the once-per-request automatic change, and that after a change the drive
// reads the second disc's file as isoinfo extracts it.
#include "cd_host.h"
#include "machine/psx_clock.h"
#include "machine/psx_run_flags.h"
#include "ostrel_image/image_reader.h"
#include "states/disc_tray.h"
#include "states/savestate_scope.h"
#include "test_support.h"

using namespace cdt;

namespace {

struct Record {
    int drops = 0, slot_refreshes = 0, hook_calls = 0, hook_disc = 0;
    std::string hook_path;
};
Record g_rec;

int record_drop()
{
    ++g_rec.drops;
    return 5;
}
void record_slots() { ++g_rec.slot_refreshes; }
void record_hook(void* context, int disc, const char* path)
{
    EXPECT_EQ(context, &g_rec);
    ++g_rec.hook_calls;
    g_rec.hook_disc = disc;
    g_rec.hook_path = path ? path : "";
}

const char* const kSet[] = {TRAY_DISC1_CUE, TRAY_DISC2_CUE};
const char* const kBrokenSet[] = {TRAY_DISC1_CUE, "/nonexistent/tray_disc2.cue"};

class DiscTray : public CdMachine {
protected:
    void SetUp() override
    {
        CdMachine::SetUp();
        CdromHooks hooks{};
        hooks.disc_scope = savestate_set_disc_scope;
        cdrom_set_hooks(&hooks);
        const PsxDiscTrayServices services{record_drop, record_slots};
        psx_disc_tray_set_services(&services);
        psx_disc_tray_set_host_hook(record_hook, &g_rec);
        psx_disc_tray_reset_session();
        g_rec = Record{};
        mount(kSet, 2);
    }
    void TearDown() override
    {
        g_psx_netplay_running = 0;
        psx_disc_tray_set_services(nullptr);
        psx_disc_tray_set_host_hook(nullptr, nullptr);
        cdrom_disc_roster_set(nullptr, 0, 0);
        cdrom_set_hooks(nullptr);
        CdMachine::TearDown();
    }
    void mount(const char* const* roster, int count)
    {
        insert(roster[0]);
        cdrom_disc_roster_set(roster, count, 1);
    }
    const PsxDiscTrayEvent& last()
    {
        const PsxDiscTrayEvent* ring = nullptr;
        const uint64_t total = psx_disc_tray_log(&ring);
        EXPECT_GT(total, 0u);
        return ring[(total - 1) % PSX_DISC_TRAY_LOG_SIZE];
    }
};

Bytes isoinfo_file(const char* iso, const char* path)
{
    const std::string out =
        psx_test::run_shell_output(std::string(PSX_ISOINFO) + " -i '" + iso + "' -x '" + path + ";1'");
    return Bytes(out.begin(), out.end());
}

}  // namespace

TEST_F(DiscTray, RequestsGiveTheirResultsAndEachIsLogged)
{
    struct Case {
        const char* name;
        int roster;  // discs in the roster
        bool netplay;
        int disc, origin;
        int result, from, to;
        bool dropped;
    };
    const Case cases[] = {
        {"disc of a single-disc game", 1, false, 2, PSX_DISC_TRAY_ORIGIN_MENU, PSX_DISC_TRAY_ERR_NO_ROSTER, 0, 0, false},
        {"re-insert in a single-disc game", 1, false, 0, PSX_DISC_TRAY_ORIGIN_HOTKEY_REINSERT, PSX_DISC_TRAY_OK, 0, 0,
         false},
        {"past the set", 2, false, 3, PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT, PSX_DISC_TRAY_ERR_RANGE, 1, 1, false},
        {"below zero", 2, false, -1, PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT, PSX_DISC_TRAY_ERR_RANGE, 1, 1, false},
        {"change in netplay", 2, true, 2, PSX_DISC_TRAY_ORIGIN_MENU, PSX_DISC_TRAY_ERR_NETPLAY, 1, 1, false},
        {"re-insert in netplay", 2, true, 0, PSX_DISC_TRAY_ORIGIN_DEBUG_REINSERT, PSX_DISC_TRAY_ERR_NETPLAY, 1, 1,
         false},
        {"the mounted disc again", 2, false, 1, PSX_DISC_TRAY_ORIGIN_DEBUG_MENU, PSX_DISC_TRAY_OK, 1, 1, false},
        {"the other disc", 2, false, 2, PSX_DISC_TRAY_ORIGIN_MENU, PSX_DISC_TRAY_OK, 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mount(kSet, c.roster);
        g_psx_netplay_running = c.netplay;
        g_rec = Record{};
        const uint64_t before = psx_disc_tray_log(nullptr);
        const uint64_t cycle = psx_get_cycle_count();
        EXPECT_EQ(psx_disc_tray_cycle(c.disc, c.origin), c.result) << psx_disc_tray_result_name(c.result);
        g_psx_netplay_running = 0;
        ASSERT_EQ(psx_disc_tray_log(nullptr), before + 1);
        const PsxDiscTrayEvent& e = last();
        EXPECT_EQ(e.seq, before);
        EXPECT_EQ(e.cycle, cycle);
        EXPECT_EQ(e.origin, c.origin);
        EXPECT_EQ(e.requested, c.disc);
        EXPECT_EQ(e.from_disc, c.from);
        EXPECT_EQ(e.to_disc, c.to);
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(e.rewind_dropped, c.dropped ? 5 : 0);
        EXPECT_EQ(g_rec.drops, c.dropped ? 1 : 0);
        // Only a change to another disc reaches the host.
        EXPECT_EQ(g_rec.hook_calls, c.to != c.from ? 1 : 0);
    }
    EXPECT_EQ(g_rec.hook_disc, 2);
    EXPECT_EQ(g_rec.hook_path, TRAY_DISC2_CUE);
    EXPECT_EQ(g_rec.slot_refreshes, 1);
    EXPECT_EQ(savestate_disc_scope(), 2);
}

TEST_F(DiscTray, ReinsertOpensTheLidOfTheCurrentDisc)
{
    mount(kSet, 1);
    ASSERT_EQ(psx_disc_tray_cycle(0, PSX_DISC_TRAY_ORIGIN_HOTKEY_REINSERT), PSX_DISC_TRAY_OK);
    const Reply lid = take(200000);
    EXPECT_EQ(lid.type, 5);
    EXPECT_EQ(lid.bytes, Bytes({0x11, 0x08}));
}

TEST_F(DiscTray, FailedOpenStillDropsRewindAndLeavesNoDisc)
{
    mount(kBrokenSet, 2);
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_TRAY_ORIGIN_MENU), PSX_DISC_TRAY_ERR_OPEN_FAILED);
    EXPECT_STREQ(psx_disc_tray_result_name(last().result), "open_failed");
    EXPECT_EQ(last().to_disc, 0);
    EXPECT_EQ(last().rewind_dropped, 5);
    EXPECT_EQ(g_rec.hook_calls, 0);
    EXPECT_EQ(g_rec.slot_refreshes, 0);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
}

TEST_F(DiscTray, LogKeepsTheLast32Events)
{
    const uint64_t base = psx_disc_tray_log(nullptr);
    for (int i = 0; i < 40; ++i)
        psx_disc_tray_cycle(3 + i, PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT);
    const PsxDiscTrayEvent* ring = nullptr;
    const uint64_t total = psx_disc_tray_log(&ring);
    ASSERT_EQ(total, base + 40);
    for (uint64_t s = total - PSX_DISC_TRAY_LOG_SIZE; s < total; ++s) {
        const PsxDiscTrayEvent& e = ring[s % PSX_DISC_TRAY_LOG_SIZE];
        EXPECT_EQ(e.seq, s);
        EXPECT_EQ(e.requested, int(3 + (s - base)));
    }
}

TEST_F(DiscTray, AutomaticChangeTriesOncePerDistinctRequest)
{
    mount(kBrokenSet, 2);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1) << "not ready";
    EXPECT_EQ(psx_disc_tray_auto_poll(0, 1), -1);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1) << "already mounted";
    const uint64_t before = psx_disc_tray_log(nullptr);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_ERR_OPEN_FAILED);
    for (int frame = 0; frame < 10; ++frame)
        EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1);
    EXPECT_EQ(psx_disc_tray_log(nullptr), before + 1);
    EXPECT_EQ(last().origin, PSX_DISC_TRAY_ORIGIN_AUTO);
    // Another request, then disc 2 again: each gets its attempt.
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), PSX_DISC_TRAY_OK);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_ERR_OPEN_FAILED);
    // A new session forgets what was tried.
    psx_disc_tray_reset_session();
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_ERR_OPEN_FAILED);
}

TEST_F(DiscTray, NamesOfResultsAndOrigins)
{
    const char* results[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed", "unknown"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(psx_disc_tray_result_name(i), results[i]);
    EXPECT_STREQ(psx_disc_tray_result_name(-1), "unknown");
    const char* origins[] = {"unknown", "menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                             "auto", "unknown"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(psx_disc_tray_origin_name(i), origins[i]);
}

// After the change and the lid's close, the game's reads come from the
// second disc: its file, read through the ports, is what isoinfo extracts.
TEST_F(DiscTray, AfterAChangeTheDriveReadsTheSecondDiscsFile)
{
    ASSERT_EQ(psx_disc_tray_cycle(2, PSX_DISC_TRAY_ORIGIN_MENU), PSX_DISC_TRAY_OK);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);
    EXPECT_STREQ(psx_disc_tray_disc_path(2), TRAY_DISC2_CUE);
    EXPECT_EQ(take(200000).type, 5) << "the lid opens";
    run(67737600);
    command(0x01);
    EXPECT_EQ(command(0x01).bytes, Bytes({0x02})) << "closed, motor on";

    ostrel_image::ImageReader reader;
    ostrel_image::ISOFileEntry file;
    ASSERT_TRUE(reader.Open(TRAY_DISC2_ISO));
    ASSERT_TRUE(reader.FindFile("DATA/DISC.BIN", file));
    const Bytes want = isoinfo_file(TRAY_DISC2_ISO, "/DATA/DISC.BIN");
    ASSERT_EQ(want.size(), 11234u);
    ASSERT_EQ(file.size, want.size());

    command(0x0E, {0x80});
    setloc(int(file.lba));
    ASSERT_EQ(command(0x06).type, 3);
    Bytes got;
    const int sectors = int((file.size + 2047) / 2048);
    for (int i = 0; i < sectors; ++i) {
        ASSERT_EQ(take(3000000).type, 1);
        index(0);
        wr(3, 0x80);
        const Bytes s = read_fifo_bytes(2048);
        wr(3, 0x00);
        got.insert(got.end(), s.begin(), s.end());
    }
    command(0x09);
    take(3000000);
    got.resize(want.size());
    EXPECT_TRUE(got == want) << "the second disc's file differs";
    // The first disc's file of the same name is other bytes.
    EXPECT_FALSE(got == isoinfo_file(TRAY_DISC1_ISO, "/DATA/DISC.BIN"));
}

// A two-disc game played through swaps the discs many times: each change,
// with its lid cycle, gives back the image it closed, and the drive holds
// no more descriptors, threads or memory than after the first few.
TEST_F(DiscTray, SwappingDiscsWithoutEndHoldsNothing)
{
    auto round = [&](int i) {
        const int disc = 2 - (i & 1);
        if (psx_disc_tray_cycle(disc, PSX_DISC_TRAY_ORIGIN_MENU) != PSX_DISC_TRAY_OK ||
            psx_disc_tray_mounted_disc() != disc)
            return false;
        if (take(200000).type != 5)
            return false;
        run(67737600);
        command(0x01);
        return command(0x01).bytes == Bytes({0x02});
    };
    EXPECT_EQ(psx_test::repeat_holds_nothing(4, 200, round), "");
}
