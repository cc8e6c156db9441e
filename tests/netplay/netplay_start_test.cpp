// The start-up after the engine starts, against an engine in this process:
// its host-profile registry runs a real gate against a second gate that
// stands for the peer, its transport is a pump that trades their packets,
// and the clock is one the test drives. The session host records the
// soft exits instead of ending the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "controllers/memcard.h"
#include "dynamic/code_provider.h"
#include "frame/frame_reports.h"
#include "frame/host_frame.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "frame/sw_present.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/gpu_render_backend.h"
#include "host_sdl.h"
#include "input/player_devices.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "netplay/host_facts.h"
#include "netplay/host_gate.h"
#include "netplay/mod_netplay_profile.h"
#include "psx_bios_registry.h"
#include "psx_scheduler.h"
#include "startup/netplay_session.h"
#include "startup/launcher_verify.h"
#include "startup/netplay_startup.h"
#include "startup/session_hooks.h"

namespace {

// Netplay timing is read once per process; these tests run with it on.
[[maybe_unused]] const int s_timing_env = setenv("PSX_NETPLAY_TIMING", "1", 1);

// The title's catalog: one profile for this host.
PSXHostProfileRule s_rules[1];
// catalog_provider copies this into the rule at every call, and each start asks for the catalog
// again, so a test can change it after registration and the next start sees the new flags.
uint32_t s_rule_flags;
int catalog_provider(const TarnModNetplayHostStartup* startup, PSXHostProfileCatalog* out)
{
    // Without the hash of the running executable there is nothing to tie the profile to, so the
    // provider reports no catalog instead of an unbound one.
    if (!startup || !startup->actual_executable_sha256)
        return 0;
    PSXHostProfileRule& r = s_rules[0];
    r = PSXHostProfileRule{};
    psx_host_profile_name_set(r.profile, "tarnwheel-enhanced");
    r.revision = 1;
    r.priority = 1;
    r.flags = s_rule_flags;
    std::memset(r.qualification, 0x42, 32);
    r.implementation_count = 1;
    // The second field is a bit mask of architectures. With the x64 bit alone set, and SSE2 and
    // the enhanced backend named beside it, the tests that expect a start need a build and a CPU
    // that match all three.
    r.implementations[0] = PSXHostImplementation{PSX_HOST_BACKEND_ENHANCED, 1u << PSX_HOST_ARCH_X64, PSX_HOST_SSE2};
    *out = PSXHostProfileCatalog{s_rules, 1};
    return 1;
}

// The whole state of the fake engine. The e_ callbacks below read and write it because they are
// plain function pointers without a context argument, so SetUp has to rebuild it before each run.
struct Engine {
    NpHostGate local, peer;
    bool registered = false;
    int start_rc = 0;
    // Compared with pumps by >=, so 0 means the link is up at once, and a value such as 1 << 30
    // keeps it down for longer than any barrier limit.
    int running_after = 0;  // pumps before the link is up
    int admit_after = -1;   // pumps before a tick is admitted (-1: never)
    int admit_every = 0;    // then one pump in this many admits (0: every one)
    int pumps = 0;
    bool disconnect = false;
    // A time on the test clock, not a duration. The clock starts at 1000, so 1000 here means the
    // digests have differed since the start, and 0 means no mismatch.
    uint32_t mismatch_since = 0;
    bool desync = false;
    uint32_t sim_tick = 0;
    std::vector<PsxNetPad> staged;
    // The copy of the config that e_start received. It starts zeroed, so enabled still being 0
    // after a start proves that the engine was not reached.
    PsxNetplayConfig started{};
} s_e;

// Milliseconds of fake time, moved on by e_wait and h_sleep alone. Limits of 90 s therefore run
// out at once in real time, and elapsed time is s_now - 1000.
uint32_t s_now = 1000;
// -1 stands for no exit asked for, since 0 is a code that the tests expect from a real soft exit.
int s_exits = -1, s_shutdowns = 0, s_teardowns = 0;

// Builds both ends of the agreement from the same capabilities, catalog and session bytes. The two
// gates differ just in slot (0 here, 1 for the peer) and nonce, so their offers can match. Any
// failed step returns 0, which refuses the registration.
int e_register(const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog)
{
    uint8_t session[32], nonce[16] = {}, peer_nonce[16];
    std::memset(session, 0x5E, sizeof session);
    std::memset(peer_nonce, 0x99, sizeof peer_nonce);
    if (!psx_host_session_nonce(nonce))
        return 0;
    s_e.registered = np_host_gate_init(&s_e.local, caps, catalog, 0b11, 0, session, nonce) &&
                     np_host_gate_init(&s_e.peer, caps, catalog, 0b11, 1, session, peer_nonce);
    return s_e.registered;
}
void e_clear() { s_e.registered = false; }
int e_start(const PsxNetplayConfig* cfg)
{
    // Recorded before the result is returned, so a test that makes the start fail through start_rc
    // can still see which config arrived.
    s_e.started = *cfg;
    return s_e.start_rc;
}
// One pump is a full exchange: the local packet goes to the peer first, then the peer's packet
// comes back. The peer builds its answer after noting ours, so it can already reflect it. The
// count goes up first, so the first call sees pumps at 1.
void e_pump()
{
    ++s_e.pumps;
    NpHostPacket a, b;
    if (np_host_gate_packet(&s_e.local, &a))
        np_host_gate_note(&s_e.peer, &a, a.slot);
    if (np_host_gate_packet(&s_e.peer, &b))
        np_host_gate_note(&s_e.local, &b, b.slot);
}
int e_running() { return s_e.pumps >= s_e.running_after; }
int e_admit()
{
    // Three conditions must hold together: the countdown is over, the gates have agreed, and the
    // pump count falls on the chosen step. With admit_every at 3, pumps 3, 6 and 9 admit and those
    // between are held. The <= 0 test also keeps the modulo from dividing by zero.
    return s_e.admit_after >= 0 && s_e.pumps >= s_e.admit_after && np_host_gate_ready(&s_e.local) &&
           (s_e.admit_every <= 0 || s_e.pumps % s_e.admit_every == 0);
}
// Asks for a sample at every poll, so the size of staged counts how many times the barrier went
// round.
int e_needs_sample() { return 1; }
void e_stage(const PsxNetPad* p) { s_e.staged.push_back(*p); }
int e_disconnected(uint32_t) { return s_e.disconnect; }
uint32_t e_mismatch() { return s_e.mismatch_since; }
// The three outputs are written even when no desync is reported; the return value alone says
// whether they count.
int e_desync(uint32_t* t, uint32_t* l, uint32_t* r)
{
    *t = 7;
    *l = 0x11;
    *r = 0x22;
    return s_e.desync;
}
// Ignores the requested wait and moves the clock a fixed 250 ms. That step is the resolution of
// every time limit below: a limit of 20000 ms is noticed somewhere from 20000 to 20250.
void e_wait(uint32_t) { s_now += 250; }
uint32_t e_tick() { return s_e.sim_tick; }
int e_failed() { return s_e.local.error != 0; }
int e_ready() { return np_host_gate_ready(&s_e.local); }
// There is no selection until the local gate has sealed its match. Before that it returns 0 and
// leaves *out as it was.
int e_selection(PSXHostSelection* out)
{
    if (!s_e.local.match.sealed)
        return 0;
    *out = s_e.local.match.selected;
    return 1;
}

PsxNetplayEngine engine()
{
    // Value-initialised, so a callback not set here stays null. local_slot is one of these, and
    // the viewport test fills it in for itself.
    PsxNetplayEngine e{};
    e.start = e_start;
    e.is_running = e_running;
    e.poll_admit = e_admit;
    e.pump = e_pump;
    e.peer_disconnected = e_disconnected;
    e.needs_local_sample = e_needs_sample;
    e.stage_local = e_stage;
    e.input_desync = e_desync;
    e.boot_mismatch_since_ms = e_mismatch;
    e.sim_tick = e_tick;
    e.wait_recv = e_wait;
    e.host_profile_register = e_register;
    e.host_profile_clear = e_clear;
    e.host_profile_failed = e_failed;
    e.host_profile_ready = e_ready;
    e.host_profile_selection = e_selection;
    return e;
}

uint32_t h_now() { return s_now; }
void h_sleep(uint32_t ms) { s_now += ms; }
int h_events() { return 0; }
// A device pad with a button held (bit 3 clear, as 0xFFFF is all released) and the first stick off
// centre. A plain headless session must not use it, so finding 0xFFFF among the staged pads shows
// that the neutral pad was sent instead.
int h_pad(int, PsxNetPad* out)
{
    *out = PsxNetPad{0xFFF7, 110, 200, 128, 128, 1, 0};
    return 1;
}
void h_shutdown() { ++s_shutdowns; }
// Returns to its caller, unlike a real exit, so the start code runs on past it and hands back a
// result that the test can check.
void h_exit(int code) { s_exits = code; }
void h_teardown() { ++s_teardowns; }

class NetplayStart : public ::testing::Test {
protected:
    // SetUp registers this by address, so a test body can still change a callback before it calls
    // start(). It also means the pointer must be withdrawn before the fixture dies, which TearDown
    // does.
    PsxNetplayEngine e = engine();
    NetplaySessionHost host{h_now, h_sleep, h_events, h_pad, h_shutdown, h_exit, h_teardown};
    PsxNetplayConfig cfg{};
    NetplayEngineStartFacts facts{};

    // Puts every shared global back to a known state. BarrierLimitsUnderTheTestClock calls this
    // again for each of its cases, so it must work on state left by an earlier run and not just on
    // a fresh process.
    void SetUp() override
    {
        // Destroys the engine state and builds it again at the same address. The destructor call
        // comes first so that the staged vector frees its memory; the placement new then restores
        // each default member value.
        s_e.~Engine();
        new (&s_e) Engine();
        s_now = 1000;
        s_rule_flags = PSX_HOST_PROFILE_OBSERVER;
        s_exits = -1;
        s_shutdowns = s_teardowns = 0;
        netplay_session_reset();
        psx_clear_return_to_lobby();
        g_netplay_from_lobby = false;
        psx_mod_netplay_reset_for_test();
        // Has to follow the reset above, which drops any registered provider. Without a provider
        // each start would be refused for want of a catalog.
        ASSERT_EQ(psx_mod_register_vanilla_host_profiles(catalog_provider), 1);
        psx_netplay_set_engine(&e);
        netplay_session_set_host(&host);
        psx_netplay_config_defaults(&cfg);
        cfg.enabled = 1;
        // These facts let a start through. ProfileAndEngineFailuresEndTheStart takes the BIOS and
        // the backend away in turn to reach the refusal that belongs to each.
        facts.builtin_bios = &OpenBIOS_psx_bios_backend;
        facts.initialized_backends = psx_host_compiled_backend();
        facts.plain_headless = 1;
    }
    // Lifts the overlay seal and clears the guest cycle count, since both are process-wide and a
    // nonzero count would refuse the next start. The shutdown comes while the engine is still
    // registered, and the engine and host pointers are cleared after it.
    void TearDown() override
    {
        code_provider_session_end_interpreted();
        psx_cycle_count = 0;
        psx_netplay_shutdown();
        psx_netplay_set_engine(nullptr);
        netplay_session_set_host(nullptr);
        psx_mod_netplay_reset_for_test();
        psx_clear_return_to_lobby();
        g_netplay_from_lobby = false;
        g_netplay_vsync_forced_off = 0;
    }
    // Runs the start with both output streams captured. The result is -1 when the guest may go on,
    // 1 when the start is refused, and 0 when the session has ended or gone back to the lobby.
    int start(std::string* err_out = nullptr)
    {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int rc = netplay_start_engine(cfg, facts, 0);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        if (err_out)
            *err_out = err;
        return rc;
    }
    // Output of the latest start() only; each call overwrites both, so check them before starting
    // again.
    std::string err, out;
};

TEST_F(NetplayStart, AgreementThenAdmittedTickThenLockstep)
{
    // The link comes up at pump 3 and the first tick is admitted at pump 5 at the earliest, so the
    // start has to pass through both phases of the barrier instead of falling straight through.
    s_e.running_after = 3;
    s_e.admit_after = 5;
    EXPECT_EQ(start(), -1) << err;
    EXPECT_EQ(s_e.started.host_profile_required, 1) << "the engine starts with the profile required";
    ASSERT_TRUE(psx_netplay_active());
    // The identity is read from the gate because the test does not know it beforehand. 32 bytes
    // make 64 digits plus a terminator, hence 65; each snprintf writes two digits and a zero that
    // the next one overwrites.
    char hex[65] = {};
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", s_e.local.match.selected.identity[i]);
    // The zero cycle and tick counts in this line matter most: they show that the agreement was
    // settled before the guest ran at all.
    EXPECT_NE(err.find(std::string("tarnwheel: host profile settled profile=tarnwheel-enhanced revision=1 "
                                   "selected_sha256=") + hex + " cycles=0 sim_tick=0 before-enter-guest=1"),
              std::string::npos)
        << err;
    // catalog_provider fills the qualification with 32 bytes of 0x42, which print as "42" repeated
    // 32 times.
    std::string qual;
    for (int i = 0; i < 32; ++i)
        qual += "42";
    EXPECT_NE(err.find("tarnwheel: host offer profile=tarnwheel-enhanced revision=1 backend=2 qualification_sha256=" +
                       qual),
              std::string::npos)
        << err;
    EXPECT_NE(out.find("tarnwheel: netplay lockstep armed (sim_tick=0, vsync off)"), std::string::npos) << out;
    EXPECT_EQ(g_netplay_vsync_forced_off, 1);
    // An assert rather than an expect, because back() on an empty vector is undefined and the
    // checks below depend on it.
    ASSERT_FALSE(s_e.staged.empty());
    // Plain headless: the pad staged is released, centred, analog.
    EXPECT_EQ(s_e.staged.back().buttons, 0xFFFF);
    EXPECT_EQ(s_e.staged.back().analog, 1);
    EXPECT_EQ(s_e.staged.back().connected, 1);
}

// Each step repairs the previous fault and brings in the next, so every refusal has a single
// cause. The order of the steps matters: a fault left in place would hide the ones after it.
TEST_F(NetplayStart, ProfileAndEngineFailuresEndTheStart)
{
    psx_mod_netplay_reset_for_test();
    EXPECT_EQ(start(), 1);
    EXPECT_STREQ(netplay_start_failure_record(), "This title has no qualified host simulation catalog.");
    EXPECT_NE(err.find("tarnwheel: netplay refused: This title has no qualified host simulation catalog."),
              std::string::npos);
    EXPECT_EQ(s_e.started.enabled, 0) << "the engine never started";

    ASSERT_EQ(psx_mod_register_vanilla_host_profiles(catalog_provider), 1);
    facts.builtin_bios = nullptr;
    EXPECT_EQ(start(), 1);
    EXPECT_STREQ(netplay_start_failure_record(), "Native BIOS modules are not qualified for this host profile.");

    facts.builtin_bios = &OpenBIOS_psx_bios_backend;
    facts.initialized_backends = 0;
    EXPECT_EQ(start(), 1);
    EXPECT_STREQ(netplay_start_failure_record(), "The simulation backend has not initialized.");

    facts.initialized_backends = psx_host_compiled_backend();
    // Needs both halves: the session is a spectator's and the rule has lost its observer flag. The
    // provider is asked again at this start, so no new registration is needed.
    cfg.spectator = 1;
    s_rule_flags = 0;
    EXPECT_EQ(start(), 1);
    EXPECT_STREQ(netplay_start_failure_record(),
                 "No qualified simulation profile matches this CPU, backend and session route.")
        << "a spectator may run only a profile for observers";

    cfg.spectator = 0;
    // The engine's own code has to show up in the log line, while the failure record keeps to the
    // sentence meant for the player.
    s_e.start_rc = -3;
    EXPECT_EQ(start(), 1);
    EXPECT_STREQ(netplay_start_failure_record(), "Netplay could not start its connection on 127.0.0.1:7777.");
    EXPECT_NE(err.find("tarnwheel: netplay start failed (-3) — Netplay could not start its connection on "
                       "127.0.0.1:7777. (slot=0 bind=127.0.0.1:7777 peer=)"),
              std::string::npos)
        << err;
    EXPECT_FALSE(psx_netplay_active());
}

// A match runs interpreted overlay code only: the seal is taken before
// the first guest cycle or the start is refused, and it is lifted again by
// any later refusal and by the return to the lobby.
TEST_F(NetplayStart, TheOverlaySessionIsSealedBeforeGameplay)
{
    const char* kUnsealed = "The interpreted overlay session could not be sealed before gameplay.";
    psx_cycle_count = 1000;  // the guest has run already
    EXPECT_EQ(start(), 1);
    EXPECT_STREQ(netplay_start_failure_record(), kUnsealed);
    EXPECT_NE(err.find(std::string("tarnwheel: netplay refused: ") + kUnsealed), std::string::npos) << err;
    EXPECT_EQ(code_provider_session_interpreted_sealed(), 0);
    EXPECT_EQ(s_e.started.enabled, 0) << "the engine never started";
    // Back to zero, or the starts below would all stop at the seal and their own reasons would not
    // be reached.
    psx_cycle_count = 0;

    // Picks a refusal that comes after the seal is taken, so that there is a seal to lift when the
    // start fails.
    cfg.spectator = 1;
    s_rule_flags = 0;
    EXPECT_EQ(start(), 1);
    EXPECT_STREQ(netplay_start_failure_record(),
                 "No qualified simulation profile matches this CPU, backend and session route.");
    EXPECT_EQ(code_provider_session_interpreted_sealed(), 0) << "a later refusal lifts the seal";

    cfg.spectator = 0;
    s_rule_flags = PSX_HOST_PROFILE_OBSERVER;
    // Admits from the first pump at which the gates agree, so this start succeeds and the seal can
    // be seen to stay on.
    s_e.admit_after = 0;
    ASSERT_EQ(start(), -1) << err;
    EXPECT_EQ(code_provider_session_interpreted_sealed(), 1) << "sealed for the match";
    psx_netplay_shutdown();

    // The same kind of engine failure gives 1 outside a lobby, but here the session is torn down
    // and the result is 0.
    g_netplay_from_lobby = true;
    s_e.start_rc = -4;
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(s_teardowns, 1);
    EXPECT_EQ(code_provider_session_interpreted_sealed(), 0) << "the lobby return lifts the seal";
}

// A failure in a lobby match must leave the process alive. The teardown hook runs once, h_exit is
// not called, and the reason is kept in g_netplay_exit_reason_text in a wording without the bind
// address.
TEST_F(NetplayStart, AStartFailureInALobbyMatchReturnsToTheLobby)
{
    g_netplay_from_lobby = true;
    s_e.start_rc = -4;
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(s_teardowns, 1);
    EXPECT_EQ(s_exits, -1) << "the lobby stays: no process exit";
    EXPECT_EQ(g_netplay_exit_reason_text, "Netplay could not start the online connection.");
    EXPECT_NE(out.find("tarnwheel: netplay ended (netplay_host_profile_start_failed) — returning to lobby"),
              std::string::npos)
        << out;
}

// Runs the barrier into each of its ways of ending and measures how long it held out. None of
// these matches comes from a lobby, so each must end through the soft exit with code 0.
TEST_F(NetplayStart, BarrierLimitsUnderTheTestClock)
{
    struct Case {
        const char* what;
        void (*arrange)();
        // An empty string checks nothing here, as find("") gives 0 on any text. The disconnect
        // cases use it because their check is the reason that follows.
        const char* line;
        const char* reason;
        // Bounds on the fake time spent. The upper one adds a single 250 ms step of e_wait; the
        // disconnect cases allow 0, so they must end before the first wait.
        uint32_t min_ms, max_ms;
    } const cases[] = {
        {"the link never comes up", [] { s_e.running_after = 1 << 30; },
         "tarnwheel: netplay link stall timeout sim=0 stall=off lead=0 — returning to lobby",
         "The match ended: could not connect to the other player in time.", 90000, 90250},
        {"running without progress", [] {},
         "tarnwheel: netplay admit stall timeout sim=0 stall=off lead=0 — returning to lobby",
         "The match ended: the players' games stopped running in step.", 20000, 20250},
        {"the peer goes silent", [] { s_e.disconnect = true; }, "",
         "The match ended: the other player left or stopped responding.", 0, 0},
        {"the peer goes silent while the boot digests differ",
         [] {
             s_e.disconnect = true;
             s_e.mismatch_since = 1000;
         },
         "", "The match ended: the players' consoles started differently (different BIOS image or boot settings).", 0,
         0},
        {"a boot digest mismatch held 3 s", [] { s_e.mismatch_since = 1000; },
         "tarnwheel: netplay boot digest mismatch held 3000 ms — returning to lobby",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings).", 3000,
         3250},
    };
    for (const Case& c : cases) {
        // gtest calls SetUp and TearDown once around the whole body, so the loop calls them itself
        // to give each case a fresh engine, clock and exit count. The first pass therefore sets up
        // twice and the last tears down twice.
        SetUp();
        c.arrange();
        EXPECT_EQ(start(), 0) << c.what << "\n" << err;
        EXPECT_EQ(s_exits, 0) << c.what << ": the process ends with 0";
        EXPECT_EQ(s_shutdowns, 1) << c.what;
        EXPECT_NE(err.find(c.line), std::string::npos) << c.what << "\n" << err;
        EXPECT_NE(err.find(std::string("tarnwheel: ") + c.reason), std::string::npos) << c.what << "\n" << err;
        EXPECT_EQ(g_netplay_exit_reason_text, c.reason) << c.what;
        EXPECT_GE(s_now - 1000, c.min_ms) << c.what;
        EXPECT_LE(s_now - 1000, c.max_ms) << c.what;
        EXPECT_FALSE(psx_netplay_active()) << c.what;
        TearDown();
    }
}

TEST_F(NetplayStart, AnInputDesyncIsLoggedOnce)
{
    s_e.desync = true;
    // Keeps the link down, so the start stays at the barrier until the 90 s limit. At 250 ms a
    // wait that is up to 360 waits with the desync still reported, which gives a repeated log line
    // plenty of chances to appear.
    s_e.running_after = 1 << 30;
    EXPECT_EQ(start(), 0);
    const std::string line = "tarnwheel: netplay INPUT desync tick=7 local=00000011 remote=00000022 — stalled";
    const size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "logged once, not at every retry";
}

TEST_F(NetplayStart, SettlementMustComeBeforeAnyGuestTick)
{
    s_e.admit_after = 0;
    // The engine claims that three ticks have run although the gates agree and admit at once. The
    // refusal must come from the tick count alone.
    s_e.sim_tick = 3;
    EXPECT_EQ(start(), 1);
    EXPECT_NE(err.find("tarnwheel: netplay refused: The host simulation agreement was reached after guest execution."),
              std::string::npos)
        << err;
}

// Once the match runs, the host frame of every VBlank waits at the barrier
// until the engine admits the next tick, staging the local pad each time
// the engine asks; a frame outside a running match, or with a return to
// the lobby asked for, never waits.
TEST_F(NetplayStart, EveryVblankWaitsForTheEnginesAdmit)
{
    s_e.admit_after = 0;
    ASSERT_EQ(start(), -1) << err;
    ASSERT_TRUE(psx_netplay_active());
    // Both variables must be set before host_sdl_init, since SDL picks its video driver when it
    // starts. The dummy driver lets the test run on a machine without a display.
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(host_sdl_init(HOST_SDL_EVENTS), 1) << host_sdl_last_error();
    g_headless = true;
    session_register_hooks();
    // Set after the start, so the slower pace applies just to the frames presented below.
    s_e.admit_every = 3;
    testing::internal::CaptureStderr();
    // This first frame brings the pump count to a multiple of three. From there every frame costs
    // the same: after pump 3, pumps 4 and 5 are held and pump 6 admits. Without it the exact
    // counts below could be off by one or two.
    sdl_vblank_present();
    EXPECT_EQ(s_e.pumps % 3, 0) << "the frame ended on an admitted pump";
    int pumps = s_e.pumps;
    size_t staged = s_e.staged.size();
    const uint32_t now = s_now;
    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i)
        sdl_vblank_present();
    EXPECT_EQ(s_e.pumps - pumps, 3 * kFrames) << "each frame held for three pumps";
    EXPECT_EQ(s_e.staged.size() - staged, size_t(3 * kFrames)) << "a sample staged at each wait";
    // Of three pumps per frame the last admits and needs no wait, which leaves two waits of 250
    // ms: 2 * 250 * 12 = 6000 ms.
    EXPECT_EQ(s_now - now, uint32_t(2 * 250 * kFrames)) << "two waits for data per frame";
    EXPECT_EQ(s_e.staged.back().buttons, 0xFFFF);

    pumps = s_e.pumps;
    psx_request_return_to_lobby();
    sdl_vblank_present();
    EXPECT_EQ(s_e.pumps, pumps) << "no barrier once the lobby return is asked for";
    // Cleared so that the next check rests on the missing match and not on a request still
    // pending.
    psx_clear_return_to_lobby();

    psx_netplay_shutdown();
    sdl_vblank_present();
    sdl_vblank_present();
    EXPECT_EQ(s_e.pumps, pumps) << "no barrier without a running match";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_exits, -1) << "nothing ended the match on the way";
    g_headless = false;
    host_sdl_quit();
}

// With netplay timing on, each admit counts one frame with its time at
// the barrier, and the guest time between admits is added; the FPS readout
// takes the totals.
TEST_F(NetplayStart, AdmitsAreTimedForTheFpsReadout)
{
    s_e.admit_after = 0;
    ASSERT_EQ(start(), -1) << err;
    uint64_t frames = 0, guest = 0, admit = 0;
    // Empties the totals of what the start added, so the counts after the loop belong to the loop
    // alone.
    netplay_timing_take(&frames, &guest, &admit);
    EXPECT_GE(frames, 1u) << "the start's own admit";
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        // A real sleep, as the timing is not taken from the test clock. sleep_for waits at least
        // the time given, so three of them guarantee the 6000000 ns checked below, while the upper
        // end is left open.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        netplay_barrier_admit(-1);
    }
    testing::internal::GetCapturedStderr();
    netplay_timing_take(&frames, &guest, &admit);
    EXPECT_EQ(frames, 3u);
    EXPECT_GE(guest, 3u * 2000000u) << "the sleeps between admits are guest time (ns ticks)";
    EXPECT_GT(admit, 0u);
    netplay_timing_take(&frames, &guest, &admit);
    EXPECT_EQ(frames, 0u) << "taken and zeroed";
    EXPECT_EQ(guest, 0u);
    psx_netplay_shutdown();
}

TEST_F(NetplayStart, LocalViewportOnTheLocalPortAtTheStart)
{
    // Set after SetUp has registered e. A lambda without captures converts to the plain function
    // pointer that the field needs. Slot 1 is used because 0 is also what a session without an
    // engine reports.
    e.local_slot = [] { return 1; };
    g_netplay_local_viewport = 1;
    g_netplay_local_viewport_aspect = 2;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    s_e.admit_after = 0;
    ASSERT_EQ(start(), -1) << err;
    int port = -1;
    EXPECT_EQ(gpu_ws_netplay_local_viewport(&port), 1);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(g_video_aspect_num, 21);
    EXPECT_EQ(g_video_aspect_den, 9);
    psx_netplay_shutdown();
    // Called with netplay off to switch the viewport off again. The globals after it are put back
    // by hand because TearDown does not touch them.
    apply_netplay_local_viewport_aspect(false);
    EXPECT_EQ(gpu_ws_netplay_local_viewport(&port), 0);
    g_netplay_local_viewport = 0;
    g_netplay_local_viewport_aspect = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
}

// Checks what each aspect code does to the screen shape without any engine. Codes 1 and 2 force
// 16:9 and 21:9, code 3 gives 16:9 that may widen to 21:9, and code 4 goes by the current shape.
// Codes 0 and 5, a viewport value of 2, and an offline session change nothing.
TEST(NetplayLocalViewport, AspectByCode)
{
    // Code 4 compares ratios exactly rather than by the numbers as written: 7:3 counts as 21:9
    // because 7 * 9 = 3 * 21, whereas 64:27 is slightly wider (576 against 567) and falls back to
    // 16:9, as 4:3 does.
    struct Case {
        bool netplay;
        int viewport, aspect, num, den;
        int on, want_num, want_den;
        bool adaptive;
    } const cases[] = {
        {true, 1, 1, 4, 3, 1, 16, 9, false},   {true, 1, 2, 4, 3, 1, 21, 9, false},
        {true, 1, 3, 4, 3, 1, 16, 9, true},    {true, 1, 4, 21, 9, 1, 21, 9, false},
        {true, 1, 4, 16, 9, 1, 16, 9, false},  {true, 1, 4, 4, 3, 1, 16, 9, false},
        {true, 1, 4, 7, 3, 1, 21, 9, false},   {true, 1, 4, 64, 27, 1, 16, 9, false},
        {true, 1, 0, 4, 3, 0, 4, 3, false},
        {true, 0, 2, 4, 3, 0, 4, 3, false},    {false, 1, 2, 4, 3, 0, 4, 3, false},
        {true, 1, 5, 4, 3, 0, 4, 3, false},    {true, 2, 1, 4, 3, 0, 4, 3, false},
    };
    for (const Case& c : cases) {
        // Starts each case from the opposite of what is expected: viewport on, at port 1. A row
        // with on = 0 then proves that the call switched it off, and a row with on = 1 proves that
        // it moved the port to 0.
        gpu_ws_set_netplay_local_viewport(1, 1);
        g_ws_adaptive_view = false;
        g_netplay_local_viewport = c.viewport;
        g_netplay_local_viewport_aspect = c.aspect;
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        apply_netplay_local_viewport_aspect(c.netplay);
        int port = -1;
        const std::string what = std::to_string(c.netplay) + " viewport " + std::to_string(c.viewport) +
                                 " aspect " + std::to_string(c.aspect) + " at " + std::to_string(c.num) + ":" +
                                 std::to_string(c.den);
        EXPECT_EQ(gpu_ws_netplay_local_viewport(&port), c.on) << what;
        if (c.on)
            EXPECT_EQ(port, 0) << what << ": the local port of a session with no engine running";
        EXPECT_EQ(g_video_aspect_num, c.want_num) << what;
        EXPECT_EQ(g_video_aspect_den, c.want_den) << what;
        EXPECT_EQ(g_ws_adaptive_view, c.adaptive) << what;
        // The limits are checked for the adaptive row alone. The loop does not reset them, so
        // later rows may still hold the values that row left.
        if (c.adaptive) {
            EXPECT_EQ(g_ws_adaptive_max_num, 21) << what;
            EXPECT_EQ(g_ws_adaptive_max_den, 9) << what;
        }
    }
    gpu_ws_set_netplay_local_viewport(0, 0);
    g_ws_adaptive_view = false;
    g_netplay_local_viewport = 0;
    g_netplay_local_viewport_aspect = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
}

// A title profile that needs retained texture banks: a match refuses any
// renderer but OpenGL, and a back end that cannot hold the banks; offline
// sessions and titles without the need go on.
TEST(NetplayRendererNeeds, RetainedTextureBanks)
{
    static TarnModNetplayProfile banks{};
    banks.plugin_id = "plug";
    banks.compatibility_id = "compat-1";
    banks.rollback_supported = banks.savestates_supported = 1;
    banks.requires_retained_texture_banks = 1;
    // Copied after the fields above are filled in, so the two profiles differ in the texture bank
    // need and nothing else.
    static TarnModNetplayProfile plain = banks;
    plain.requires_retained_texture_banks = 0;
    const std::string renderer_line =
        "tarnwheel: this title's netplay profile requires OpenGL retained textures; select the OpenGL renderer\n";
    const std::string banks_line =
        "tarnwheel: this title's netplay profile requires OpenGL retained texture banks; the backend is "
        "unavailable\n";
    struct Case {
        const TarnModNetplayProfile* profile;
        bool netplay;
        // Value 1 is the one renderer that the profile with banks accepts; 0 and 2 are both
        // refused. An rc of 1 means refused and -1 means go on.
        int renderer;
        int rc;
    } const cases[] = {
        {&banks, true, 0, 1},   {&banks, true, 2, 1},   {&banks, true, 1, -1}, {&banks, false, 0, -1},
        {&plain, true, 0, -1},  {nullptr, true, 2, -1},
    };
    gr_set_backend(GR_BACKEND_SOFTWARE);
    for (const Case& c : cases) {
        // Drops the profile of the previous row; the nullptr row depends on this to run with none
        // registered.
        psx_mod_netplay_reset_for_test();
        if (c.profile)
            ASSERT_EQ(psx_mod_register_netplay_profile(c.profile), 1);
        const std::string what = std::string(c.profile == &banks ? "banks" : c.profile ? "plain" : "none") +
                                 (c.netplay ? " netplay" : " offline") + " renderer " + std::to_string(c.renderer);
        testing::internal::CaptureStderr();
        EXPECT_EQ(netplay_renderer_check(c.netplay, c.renderer), c.rc) << what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.rc == 1 ? renderer_line : "") << what;
        // The software back end holds no banks.
        const int banks_rc = c.netplay && c.profile == &banks ? 1 : -1;
        testing::internal::CaptureStderr();
        // The row with renderer 1 passes the first check and still fails here. Choosing OpenGL is
        // not enough: the back end in use must really hold the banks, and the software one set
        // above does not.
        EXPECT_EQ(netplay_texture_banks_check(c.netplay), banks_rc) << what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), banks_rc == 1 ? banks_line : "") << what;
    }
    psx_mod_netplay_reset_for_test();
}

// A card extension codec (extended memory cards) has no netplay form: a
// match stops with its line and reason; offline, or with no codec, the
// start goes on.
TEST(NetplayCardExtension, AMatchRefusesExtendedMemoryCards)
{
    // Stubs that touch no card data, since the test turns on whether a codec is registered. They
    // have no captures, so they convert to plain function pointers.
    const MemcardExtensionLoad load = [](int, const uint8_t*, const uint8_t*, uint32_t) { return 1; };
    const MemcardExtensionSave save = [](int, const uint8_t*, uint8_t*, uint32_t) { return 0; };
    const std::string reason = "selected mod uses extended memory cards, which are unsupported in netplay";
    const struct {
        bool codec, netplay, go_on;
    } cases[] = {{true, true, false}, {true, false, true}, {false, true, true}, {false, false, true}};
    for (const auto& c : cases) {
        memcard_set_extension_codec(c.codec ? load : nullptr, c.codec ? save : nullptr);
        // A marker value: if the check wrote a reason on a start that may go on, the comparison
        // below would show it.
        std::string why = "untouched";
        testing::internal::CaptureStderr();
        EXPECT_EQ(netplay_card_extension_check(c.netplay, &why), c.go_on) << c.codec << c.netplay;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.go_on ? "" : "tarnwheel: " + reason + "\n");
        EXPECT_EQ(why, c.go_on ? "untouched" : reason);
    }
    memcard_set_extension_codec(nullptr, nullptr);
}

TEST(NetplayStartValues, SeatSlotsAndTheCycleScaleInTheFingerprint)
{
    // Scale 1 without a batch profile is the normal speed and gives no tag at all. Otherwise the
    // scale fills the low digits and the batch profile adds 0x00800000, so scale 3 with batch 1
    // ends in 800003.
    EXPECT_EQ(psx_gcs_session_profile(1, 0), 0u);
    EXPECT_EQ(psx_gcs_session_profile(2, 0), 0x6C000002u);
    EXPECT_EQ(psx_gcs_session_profile(3, 1), 0x6C800003u);

    // No disc here, as after a verification earlier in the process.
    g_session_netplay_disc_ok = true;
    g_session_disc_fp = "verified";
    StartValues v;
    v.game_players = 4;
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    cfg.slot_count = 1;
    cfg.local_slot = 1;
    // Fills the field with a value that must not survive. The expected text is 56 digits of
    // placeholder plus 8 digits of tag, 64 in all, so every f has to be replaced.
    std::memset(cfg.content_fingerprint, 'f', 64);
    g_players[0].kind = PLAYER_NONE;
    g_players[1].kind = PLAYER_GAMEPAD;
    // Scale 2 yields the tag 0x6C000002 checked above, which is where the last eight digits of the
    // fingerprint come from.
    psx_guest_cycle_scale_set(2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(netplay_session_checks(cfg, {}, v), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cfg.input_player, 1) << "the local slot's port has the only device";
    EXPECT_EQ(cfg.slot_count, 2) << "the title's 4 players, then at most 2";
    EXPECT_EQ(std::string(cfg.content_fingerprint),
              "5461726e776865656c206e6574706c617920636f6e74656e74000000" "6c000002")
        << "the placeholder, its last digits the scale's tag";
    EXPECT_NE(out.find("tarnwheel: netplay requires guest_cycle_scale 2, batch profile 0 on every peer"),
              std::string::npos);

    // Now both ports have a device. The answer changes to port 0 although the local slot is still
    // 1, so the slot does not decide which device plays.
    g_players[0].kind = PLAYER_KEYBOARD;
    // Clears the fingerprint, slot count and input player left by the first half, which would
    // otherwise pass for results of the second.
    psx_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    cfg.local_slot = 1;
    // With scale 1 the tag is 0, so nothing is written to the fingerprint. It also leaves the
    // process-wide scale at 1 for the tests that run after this one.
    psx_guest_cycle_scale_set(1);
    ASSERT_EQ(netplay_session_checks(cfg, {}, v), -1);
    EXPECT_EQ(cfg.input_player, 0) << "port 0 has a device";
    EXPECT_STREQ(cfg.content_fingerprint, "") << "no scale: no fingerprint without a mod plan";
}

}  // namespace
