// The session interface: the answers every subsystem relies on while no
// engine runs, an engine's answers while one does, and the pads written
// into the SIO.
#include <gtest/gtest.h>

#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "input/pad_sampling.h"
#include "states/psx_netplay.h"

namespace {

// Checks the netplay session calls in three settings: with no engine linked, with a small fake
// engine linked, and for the pad data a session hands to the SIO. The fake engine is a table of
// function pointers that psx_netplay_set_engine installs for the whole process, and its answers
// differ from the local ones so a test can tell who replied. The first test needs a process
// without an engine, so the second detaches its table before it ends. The last two tests cover how
// a PsxNetPad is cleaned up and how its bytes are spread over the SIO slots.
TEST(NetplaySession, AnswersOfALocalSession)
{
    ASSERT_FALSE(psx_netplay_engine_linked());
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    EXPECT_EQ(psx_netplay_start(&cfg), -1);
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_poll_admit(), 1) << "every frame is admitted";
    EXPECT_EQ(psx_netplay_request_save(1), 0) << "refused";
    EXPECT_EQ(psx_netplay_request_load(1), 0) << "refused";
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_EQ(psx_netplay_peer_disconnected(0), 0);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
    EXPECT_EQ(psx_netplay_host_profile_register(nullptr, nullptr), 0);
    // The text, tick and lead start with values that differ from the expected ones, so the checks
    // fail if the call leaves any of them unwritten.
    char stall[4] = "xxx";
    uint32_t tick = 9;
    int lead = 9;
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    EXPECT_STREQ(stall, "off");
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(lead, 0);
    char one[1] = {'x'};
    psx_netplay_admit_wait_info(one, 1, nullptr, nullptr);
    EXPECT_EQ(one[0], 0) << "a capacity of 1 leaves the empty text";
    // Pad bits are active low: 0 would mean every button held. The call returns 0 for "no live
    // pad" but must still store 0xFFFF, nothing pressed.
    uint16_t buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
    EXPECT_STREQ(psx_netplay_host_profile_status(), "host_profile_netplay_unavailable");
}

// s_admit stays 0 while the local answer is 1, so poll_admit shows whether the engine or the local
// session replied.
int s_starts, s_shutdowns, s_admit = 0;
// The first call fails with -3 and later calls succeed, which lets one test cover a failed start
// and a retry.
int start(const PsxNetplayConfig*) { return ++s_starts == 1 ? -3 : 0; }
void stop() { ++s_shutdowns; }
int admit() { return s_admit; }
int slot() { return 1; }

TEST(NetplaySession, ALinkedEngineAnswersWhileItRuns)
{
    // The table is static so it outlives the calls that use it. e{} leaves the entries not set
    // here null, and those must fall back to the local answer.
    static const PsxNetplayEngine engine = [] {
        PsxNetplayEngine e{};
        e.start = start;
        e.shutdown = stop;
        e.poll_admit = admit;
        e.local_slot = slot;
        return e;
    }();
    psx_netplay_set_engine(&engine);
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    EXPECT_EQ(psx_netplay_poll_admit(), 1) << "linked but not started: still the local answer";
    EXPECT_EQ(psx_netplay_start(&cfg), -3);
    EXPECT_EQ(psx_netplay_active(), 0) << "a failed start leaves nothing running";
    EXPECT_EQ(psx_netplay_start(&cfg), 0);
    EXPECT_EQ(psx_netplay_active(), 1);
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(psx_netplay_local_slot(), 1);
    EXPECT_EQ(psx_netplay_in_load_barrier(), 0) << "an entry the engine does not offer";
    psx_netplay_shutdown();
    // A second shutdown must not reach the engine, so s_shutdowns stays at 1.
    psx_netplay_shutdown();
    EXPECT_EQ(s_shutdowns, 1);
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    // Without this the table would stay installed and AnswersOfALocalSession would stop at its
    // first check if it ran later in the same process.
    psx_netplay_set_engine(nullptr);
}

TEST(NetplaySession, PadNormalisation)
{
    // Fields run buttons, lx, ly, rx, ry, analog kind, connected. Stick values 105 to 151, within
    // 23 of the centre 128, snap to 128, while 104 and 152 pass unchanged. Kind 3 applies this to
    // lx alone: 140 becomes 128 but 110, 120 and 130 stay.
    struct Case {
        PsxNetPad in;
        PsxNetPad out;
    } const cases[] = {
        {{0xFFF7, 10, 20, 30, 40, 7, 0}, {0xFFF7, 128, 128, 128, 128, 0, 1}},     // unknown kind: digital
        {{0xFFFF, 104, 105, 151, 152, 1, 0}, {0xFFFF, 104, 128, 128, 152, 1, 1}},  // the dead zone's edges
        {{0xFFFF, 140, 110, 120, 130, 3, 1}, {0xFFFF, 128, 110, 120, 130, 3, 1}},  // neGcon: only the twist
        {{0xFFFF, 128, 106, 0, 255, 2, 0}, {0xFFFF, 128, 128, 0, 255, 2, 1}},      // JogCon
    };
    for (const Case& c : cases) {
        PsxNetPad p = c.in;
        psx_netplay_normalize_pad(&p);
        EXPECT_EQ(p.buttons, c.out.buttons);
        EXPECT_EQ(p.lx, c.out.lx);
        EXPECT_EQ(p.ly, c.out.ly);
        EXPECT_EQ(p.rx, c.out.rx);
        EXPECT_EQ(p.ry, c.out.ry);
        EXPECT_EQ(p.analog, c.out.analog);
        EXPECT_EQ(p.connected, c.out.connected);
    }
    psx_netplay_normalize_pad(nullptr);
}

TEST(NetplaySession, PadsWrittenIntoTheSio)
{
    sio_init();
    // Set beforehand so the check further down can prove that applying a pad leaves the flag
    // alone.
    sio_set_pad_config_capable(1, 1);
    // For kind 3, lx stays a stick value, while rx, ry and ly become the I, II and L bytes and the
    // other stick bytes read as centred.
    PsxNetPad negcon{0xFFEF, 90, 11, 22, 33, 3, 1};
    psx_pad_apply_to_sio(1, negcon);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFEF);
    uint8_t sticks[4], neg[3];
    sio_get_pad_sticks(1, sticks);
    sio_get_pad_negcon(1, neg);
    EXPECT_EQ(sticks[0], 90);
    EXPECT_EQ(sticks[1], 128);
    EXPECT_EQ(sticks[2], 128);
    EXPECT_EQ(sticks[3], 128);
    EXPECT_EQ(neg[0], 22) << "I";
    EXPECT_EQ(neg[1], 33) << "II";
    EXPECT_EQ(neg[2], 11) << "L";
    EXPECT_EQ(sio_get_pad_config_capable(1), 1) << "no multitap: the pad keeps its configuration commands";

    PsxNetPad analog{0x7FFF, 1, 2, 3, 4, 1, 1};
    psx_pad_apply_to_sio(0, analog);
    sio_get_pad_sticks(0, sticks);
    sio_get_pad_negcon(0, neg);
    EXPECT_EQ(sticks[0], 1);
    EXPECT_EQ(sticks[3], 4);
    EXPECT_EQ(neg[0], 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x7FFF);

    const int before = sio_get_pad_buttons_slot(1);
    // 0x0000 holds every button down, so a write that landed in slot 0 or 1 by mistake would
    // change the values compared below.
    psx_pad_apply_to_sio(2, PsxNetPad{0x0000, 0, 0, 0, 0, 0, 1});
    psx_pad_update_input(-1, PsxNetPad{0x0000, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(sio_get_pad_buttons_slot(1), before) << "ports outside 0..1 do nothing";
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x7FFF);
}

}  // namespace
