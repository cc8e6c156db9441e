// Netplay helpers of the launcher: UDP port probes against a socket held by
// a Python process, endpoint port texts, the moderation file read back by
// Python's configparser, and the match delay tables.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_moderation.h"
#include "launcher_netplay_ports.h"
#include "launcher_model.h"
#include "lobby_delay.h"
#include "lobby_state.h"
#include "netplay_loopback_fake.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using psx_test::TempDir;

// A Python process holding a UDP socket on 127.0.0.1:port until killed.
struct PythonSocket {
    // Holds -1 whenever there is no child left to signal or reap, which is the state the
    // destructor tests for.
    pid_t pid = -1;
    // The constructor reports failure through this flag and does not throw, so a test has to check
    // it before relying on the port being held.
    bool ready = false;
    PythonSocket(const TempDir& dir, int port)
    {
        // The script creates this file after bind has succeeded. If bind raises, Python exits
        // before reaching open, so the file's existence proves the port is held.
        const std::string flag = dir / "bound";
        // The text is built before fork, which leaves the child nothing to do but exec. The 120
        // second sleep outlasts the 60 second wait below and also ends an orphaned child if the
        // test process dies without running the destructor.
        const std::string code = "import socket,time\n"
                                 "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                 "s.bind(('127.0.0.1'," + std::to_string(port) + "))\n"
                                 "open('" + flag + "','w').close()\n"
                                 "time.sleep(120)\n";
        pid = fork();
        if (pid == 0) {
            execl(PSX_PYTHON, PSX_PYTHON, "-c", code.c_str(), (char*)nullptr);
            // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from
            // the test process, which exit would run and flush a second time.
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The assignment inside the condition keeps the last check in ready, so it is true after
        // the loop exactly when the flag file was seen.
        while (!(ready = fs::exists(flag)) && std::chrono::steady_clock::now() < deadline) {
            int st = 0;
            // With WNOHANG the call returns 0 while the child runs and its pid once it has exited.
            // That exit also reaps it, so pid is reset and the destructor cannot signal a number
            // the system may have given to another process.
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~PythonSocket()
    {
        // The guard matters because kill with -1 would signal every process this user is allowed
        // to signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Waiting here reaps the child and means its socket is closed before the destructor
            // returns, so code after the scope finds the port released.
            waitpid(pid, nullptr, 0);
        }
    }
};

// Uses real ports: 7777 has to be free for Python to take, and 7778 has to be free for the
// expected search results.
TEST(NetplayPorts, PortHeldByAnotherProgramIsSkipped)
{
    TempDir dir;
    {
        PythonSocket held(dir, 7777);
        ASSERT_TRUE(held.ready) << "Python could not bind 127.0.0.1:7777";
        EXPECT_EQ(launcher_udp_port_available(7777), 0);
        // The second argument is how many ports to try, counting the first. From 7777 the first
        // candidate is held, so the next one is returned.
        EXPECT_EQ(launcher_udp_find_free_port(7777, 32), 7778);
        EXPECT_EQ(launcher_udp_find_free_port(0, 0), 7778) << "out-of-range inputs mean 7777 and 32";
        // A count of 1 covers just the held port, so the search ends without a result.
        EXPECT_EQ(launcher_udp_find_free_port(7777, 1), -1);
    }
    // Whether 65535 is free depends on the machine, so the expected value comes from the probe
    // itself. With 32 tries allowed, the search would pass the last valid port if it had no upper
    // bound.
    EXPECT_EQ(launcher_udp_find_free_port(65535, 32), launcher_udp_port_available(65535) ? 65535 : -1)
        << "the search stops below 65536";
    char out[32];
    ASSERT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), 0);
    EXPECT_EQ(std::string(out).rfind("0.0.0.0:", 0), 0u);
    EXPECT_GE(atoi(out + 8), 7778);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(out, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
}

TEST(NetplayPorts, EndpointTexts)
{
    // The number after the last colon counts, which is why the bracketed IPv6 form yields 9000. A
    // missing, zero, too large or partly numeric port falls back to 7777, as do empty and null
    // texts.
    struct { const char* in; int port; } reads[] = {
        {"10.0.0.2:9000", 9000}, {"host:", 7777}, {"host:70000", 7777}, {"[::1]:9000", 9000},
        {"", 7777}, {nullptr, 7777}, {"host:0", 7777}, {"host:12a", 7777}, {"plain", 7777},
    };
    // A null char pointer must not be streamed into the failure message, so a word stands in for
    // it.
    for (const auto& r : reads) EXPECT_EQ(launcher_endpoint_port(r.in), r.port) << (r.in ? r.in : "null");

    // The port replaces what follows the last colon, so "a:b:7" keeps "a:b". Without a colon it is
    // appended, and an empty host becomes 0.0.0.0.
    struct { const char* in; int port; const char* out; } writes[] = {
        {":1234", 5555, "0.0.0.0:5555"}, {"lanhost", 6000, "lanhost:6000"}, {"a:b:7", 8000, "a:b:8000"},
    };
    for (const auto& w : writes) {
        // The function edits its argument in place, so each text is copied into a writable buffer
        // first.
        char buf[96];
        snprintf(buf, sizeof buf, "%s", w.in);
        ASSERT_EQ(launcher_endpoint_set_port(buf, sizeof buf, w.port), 0) << w.in;
        EXPECT_STREQ(buf, w.out);
    }
    char small[8] = "hh:1";
    EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 12345), -1) << "hh:12345 needs 9 bytes with its end";
    // A refused change leaves the old text whole; nothing is cut to fit.
    EXPECT_STREQ(small, "hh:1");
    EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 1234), 0);
    // Seven characters and the end fill the 8 bytes exactly, so this is the largest text that
    // fits.
    EXPECT_STREQ(small, "hh:1234");
    // The passed size is what limits the write, not the real array: "hh:80" needs 6 bytes and 3
    // are declared.
    EXPECT_EQ(launcher_endpoint_set_port(small, 3, 80), -1);
    EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 0), -1);
}

// The moderation list is state shared by the whole process, so each moderation test begins by
// loading its own empty or prepared folder. The load also decides where later changes are written.
TEST(Moderation, FileReadByConfigparser)
{
    TempDir dir;
    ostrel_moderation_load(dir.path().c_str());
    EXPECT_EQ(ostrel_moderation_count(), 0);
    // A set returns 1 when accepted and 0 when refused. There is no explicit save before the file
    // is read below, so each accepted change has to reach the disk by itself.
    ASSERT_EQ(ostrel_moderation_set("acct-1", "Alice", OSTREL_MOD_BLOCKED), 1);
    ASSERT_EQ(ostrel_moderation_set("acct-2", "Bob", OSTREL_MOD_IGNORED), 1);
    ASSERT_EQ(ostrel_moderation_set("acct-3", "Cy", OSTREL_MOD_BLOCKED), 1);
    ASSERT_EQ(ostrel_moderation_set("acct-1", "", OSTREL_MOD_IGNORED), 1);  // one entry per account; name kept
    EXPECT_EQ(ostrel_moderation_count(), 3);
    EXPECT_TRUE(ostrel_moderation_is_ignored("acct-1"));
    EXPECT_FALSE(ostrel_moderation_is_blocked("acct-1"));
    EXPECT_TRUE(ostrel_moderation_is_ignored("acct-3")) << "blocked counts as ignored";
    // Texts that would break the file's lines are refused and change nothing.
    for (const char* bad : {"x\ny", "x=y", "[blocked]", "x\r"}) {
        EXPECT_EQ(ostrel_moderation_set(bad, "n", OSTREL_MOD_BLOCKED), 0) << bad;
        EXPECT_EQ(ostrel_moderation_set("acct-9", bad, OSTREL_MOD_BLOCKED), 0) << bad;
    }
    EXPECT_EQ(ostrel_moderation_count(), 3);

    // The parser's defaults are switched off where they would alter the texts: it would also split
    // on ":", expand "%" in values and lower-case the keys.
    const std::string script = "import configparser,sys\n"
                               "c=configparser.ConfigParser(delimiters=('=',),interpolation=None)\n"
                               "c.optionxform=str\n"
                               "c.read(sys.argv[1])\n"
                               "for s in c.sections():\n"
                               "  for k,v in c[s].items(): print(s,k,v)\n";
    const auto r = psx_test::run({PSX_PYTHON, "-c", script, dir / "moderation.ini"});
    ASSERT_EQ(r.status, 0) << r.output;
    // configparser lists sections and keys in file order, so this fixes the layout too: ignored
    // before blocked, and acct-1 moved out of the blocked section by its second set.
    EXPECT_EQ(r.output, "ignored acct-1 Alice\nignored acct-2 Bob\nblocked acct-3 Cy\n");

    // Loading again replaces the list in memory with what the file holds, so the checks below
    // cover the way back from disk.
    ostrel_moderation_load(dir.path().c_str());
    EXPECT_EQ(ostrel_moderation_count(), 3);
    char acct[40], name[64];
    OstrelModLevel level;
    ASSERT_EQ(ostrel_moderation_get(0, acct, sizeof acct, name, sizeof name, &level), 1);
    EXPECT_STREQ(acct, "acct-1");
    EXPECT_STREQ(name, "Alice");
    // Setting the level to none removes the entry. Since acct-3 fills slot 0, an index obtained
    // before a removal may name another account afterwards.
    ASSERT_EQ(ostrel_moderation_set("acct-1", nullptr, OSTREL_MOD_NONE), 1);  // the last moves into its place
    // The name may be left out by passing null with size 0.
    ASSERT_EQ(ostrel_moderation_get(0, acct, sizeof acct, nullptr, 0, &level), 1);
    EXPECT_STREQ(acct, "acct-3");
}

TEST(Moderation, HandWrittenFileAndBlockedList)
{
    TempDir dir;
    {
        std::ofstream f(dir / "moderation.ini");
        // Three entries survive: a, bb and c. The section name is case-sensitive, so "[Ignored]"
        // and its key are dropped; blanks around keys are trimmed; "bb" counts without "="; and
        // the 40-character key is too long to keep.
        f << "  # note\n[Ignored]\nskipped = x\n[blocked]\n a = A \nbb\n" << std::string(40, 'k') << " = long\n"
          << "[ignored]\nc=C\n";
    }
    ostrel_moderation_load(dir.path().c_str());
    EXPECT_EQ(ostrel_moderation_count(), 3);
    EXPECT_EQ(ostrel_moderation_level("skipped"), OSTREL_MOD_NONE);
    EXPECT_EQ(ostrel_moderation_level("a"), OSTREL_MOD_BLOCKED);
    EXPECT_EQ(ostrel_moderation_level("bb"), OSTREL_MOD_BLOCKED);
    EXPECT_EQ(ostrel_moderation_level("c"), OSTREL_MOD_IGNORED);
    char out[4];
    // The result is the full length of "a;bb", whatever the buffer holds, so a caller can detect a
    // cut list. Only whole accounts are written: 4 bytes could hold "a;b", but the text stops at
    // "a" and names no wrong account.
    EXPECT_EQ(ostrel_moderation_blocked_list(out, sizeof out), 4u);
    EXPECT_STREQ(out, "a");
    char all[16];
    EXPECT_EQ(ostrel_moderation_blocked_list(all, sizeof all), 4u);
    EXPECT_STREQ(all, "a;bb");

    // A folder under the file's own name makes both reading and writing fail, without depending on
    // permissions.
    fs::remove(dir / "moderation.ini");
    fs::create_directory(dir / "moderation.ini");
    ostrel_moderation_load(dir.path().c_str());
    EXPECT_EQ(ostrel_moderation_count(), 0) << "a folder is not read";
    EXPECT_EQ(ostrel_moderation_save(), -1) << "a write failure is reported";
}

TEST(LobbyDelay, Tables)
{
    // Neighbouring rows sit on both sides of a step, such as 49 and 50 or 79 and 80. A negative
    // round trip gives the smallest delay, and 10 frames is the cap.
    struct { int rtt, frames; } rb[] = {{-5, 4}, {49, 4}, {50, 5}, {79, 5}, {80, 7}, {119, 7}, {120, 8}, {199, 9},
                                      {200, 10}, {100000, 10}};
    for (const auto& c : rb) EXPECT_EQ(np_rb_delay_frames_from_rtt_ms(c.rtt), c.frames) << c.rtt;
    // The rows fit the round trip in 60ths of a second, rounded up, plus 3, held between 4 and 20.
    // For example 84 ms is 5.04 frames, so 6 + 3 = 9, while 267 ms is 16.02 frames, so 17 + 3 =
    // 20.
    struct { int rtt, frames; } sync[] = {{-1, 4}, {0, 4}, {16, 4}, {17, 5}, {33, 5}, {34, 6}, {50, 6}, {84, 9},
                                        {100, 9}, {184, 15}, {200, 15}, {251, 19}, {266, 19}, {267, 20}, {1000000, 20}};
    for (const auto& c : sync) {
        // Two functions compute the synchronous delay, and both have to give the same frames for
        // every row.
        EXPECT_EQ(launcher_delay_sync_frames_from_rtt_ms(c.rtt), c.frames) << c.rtt;
        EXPECT_EQ(np_delay_frames_from_rtt_ms(c.rtt), c.frames) << c.rtt;
    }
    // These rows fit the second argument plus 4, held between 6 and 16: 0 gives the floor of 6, 9
    // gives 13, 12 gives 16 and 40 is capped. A 500 ms round trip does not lift the floor.
    EXPECT_EQ(np_rb_prediction_frames_from_rtt_ms(500, 0), 6);
    EXPECT_EQ(np_rb_prediction_frames_from_rtt_ms(0, 9), 13);
    EXPECT_EQ(np_rb_prediction_frames_from_rtt_ms(0, 12), 16);
    EXPECT_EQ(np_rb_prediction_frames_from_rtt_ms(0, 40), 16);
}

OstrelLauncherCNetplayMember member(int slot, const char* name, int ready, int host, int local, int rtt)
{
    // Zero-initialised, so fields without a parameter, such as is_spectator and the mod file
    // reports, start at 0 and are set by the tests that need them.
    OstrelLauncherCNetplayMember m{};
    m.slot = slot;
    snprintf(m.display_name, sizeof m.display_name, "%s", name);
    m.ready = ready;
    m.is_host = host;
    m.is_local = local;
    m.latency_ms = rtt;
    return m;
}

// The lobby over a service whose lobby sits behind a socket on 127.0.0.1.
TEST(Lobby, SnapshotStartRuleAndSeatMovesOverLoopback)
{
    TempDir dir;
    const std::string disc = dir / "game.cue";
    // The cue names a bin file that does not exist. That is enough here because the verify
    // callback below accepts the disc without reading it.
    psx_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.disc_verify = [](const char*, OstrelLauncherCDiscVerify* out) {
        out->verdict = 1;
        out->netplay_ok = 1;
        snprintf(out->serial, sizeof out->serial, "SLUS-00001");
        snprintf(out->disc_fp, sizeof out->disc_fp, "ab");
        return 1;
    };
    np_fake::Lobby lobby;
    lobby.max_slots = 4;
    lobby.spectators = 2;
    // Spectator slots are numbered from 8, so the member at slot 8 shows up as spectator seat 0 in
    // the snapshot.
    lobby.spectator_base = 8;
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 0, 0, 0, 80),
                     member(8, "Watcher", 1, 0, 0, 140)};
    lobby.members[2].is_spectator = 1;
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    // The service has to be in the game info before the model is initialised, since the model
    // takes it from there.
    g.netplay_supported = 1;
    g.netplay = np;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, disc.c_str());
    ASSERT_EQ(np_cb(m.get()), np);
    ASSERT_TRUE(launcher_model_can_launch(m.get())) << lm_launch_blocker(m.get());

    LobbySnapshot s;
    np_lobby_snapshot(m.get(), np, &s);
    EXPECT_TRUE(s.is_host);
    EXPECT_EQ(s.max_slots, 4);
    // The watcher is left out of this count until it is moved onto a player seat further down.
    EXPECT_EQ(s.seated_players, 2);
    EXPECT_EQ(s.spectator_seats, 2);
    EXPECT_TRUE(s.spec_occupied[0]);
    EXPECT_EQ(s.peers_not_ready, 1);
    EXPECT_STREQ(s.not_ready_names, "Guest");
    EXPECT_FALSE(np_lobby_can_start(&s)) << "the guest is not ready";
    EXPECT_EQ(np_lobby_max_peer_rtt_ms(m.get(), np), 140) << "spectators count, the local player does not";

    // The guest readies up on the server's side.
    np_fake::stop();
    lobby.members[1].ready = 1;
    np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    // The model is not initialised again, so it has to be handed the service returned by the new
    // start.
    m->netplay = np;
    np_lobby_snapshot(m.get(), np, &s);
    EXPECT_TRUE(np_lobby_can_start(&s));

    // The host drags the guest from P2 to P4, then the watcher onto P3.
    EXPECT_TRUE(np_lobby_drop_seat(m.get(), np, &s, 1, 3, "P", 4));
    // Slots count from 0 and labels from 1, so slot 2 is shown as P3.
    EXPECT_TRUE(np_lobby_drop_seat(m.get(), np, &s, 8, 2, "P", 3));
    EXPECT_EQ(np_fake::moves(), (std::vector<std::pair<int, int>>{{1, 3}, {8, 2}}));
    // A snapshot is a copy, so the moves become visible after it is taken again.
    np_lobby_snapshot(m.get(), np, &s);
    EXPECT_TRUE(s.occupied[3]);
    EXPECT_FALSE(s.occupied[1]);
    // Host, guest and the former watcher, who counts as a player from now on.
    EXPECT_EQ(s.seated_players, 3);
    EXPECT_FALSE(np_lobby_mods_can_download(np)) << "a service without the slot refuses downloads";
    np_fake::stop();

    // A refused move is said; a guest cannot move anybody.
    lobby.move_result = -1;
    // Passing true gives the service the download slot, whose absence was checked above.
    np = np_fake::start(lobby, true);
    ASSERT_NE(np, nullptr);
    m->netplay = np;
    // The restarted service seats the guest at slot 1 again, which is why the next drop starts
    // from there.
    np_lobby_snapshot(m.get(), np, &s);
    EXPECT_FALSE(np_lobby_drop_seat(m.get(), np, &s, 1, 2, "P", 3));
    EXPECT_STREQ(m->netplay_status, "Could not move Guest to P3.");
    EXPECT_TRUE(np_lobby_mods_can_download(np));
    // Changing the snapshot alone is enough: the host check uses it and stops the drop before the
    // service is asked.
    s.is_host = false;
    EXPECT_FALSE(np_lobby_drop_seat(m.get(), np, &s, 1, 2, "P", 3));
    // The list began empty with the new start, and neither the refused move nor the guest's
    // attempt was recorded.
    EXPECT_TRUE(np_fake::moves().empty());
    np_fake::stop();
    // The model still holds the callbacks pointer; the supported flag by itself makes np_cb return
    // null.
    m->netplay_supported = 0;
    EXPECT_EQ(np_cb(m.get()), nullptr) << "no service: the pages draw unavailable";
    launcher_model_release(m.get());
}

// The callbacks below ignore their context pointer, so they report through these globals, which
// the test resets before use.
int g_fill_calls = 0, g_clear_calls = 0, g_commit_calls = 0, g_commit_ok = 0;
// Reports a pending launch on every call, so each frame has something to act on and repeated
// commits would show in the count.
int fill_launch(void*, OstrelLauncherCNetplayLaunch* out)
{
    ++g_fill_calls;
    out->enabled = 1;
    out->local_slot = 1;
    out->input_delay = 6;
    snprintf(out->peer_hostport, sizeof out->peer_hostport, "127.0.0.1:7778");
    return 1;
}
void clear_pending(void*) { ++g_clear_calls; }
int commit_netplay(void*, const char*)
{
    ++g_commit_calls;
    return g_commit_ok;
}
const char* mods_error(void*) { return "Lobby mod set is missing a package"; }

TEST(Lobby, RefusedModCommitIsNotRetriedEveryFrame)
{
    TempDir dir;
    const std::string disc = dir / "game.cue";
    psx_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.disc_verify = [](const char*, OstrelLauncherCDiscVerify* out) {
        out->verdict = 1;
        out->netplay_ok = 1;
        return 1;
    };
    static OstrelLauncherCNetplayCallbacks np{};
    np.fill_launch = fill_launch;
    np.clear_launch_pending = clear_pending;
    g.netplay_supported = 1;
    g.netplay = &np;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, disc.c_str());
    ASSERT_TRUE(launcher_model_can_launch(m.get())) << lm_launch_blocker(m.get());
    static OstrelLauncherCModProvider mods{};
    mods.commit_netplay = commit_netplay;
    mods.last_error = mods_error;
    // The provider is attached after the launch check, so that check ran without mods and the
    // commit is the one thing left to refuse.
    m->mods = &mods;
    g_fill_calls = g_clear_calls = g_commit_calls = g_commit_ok = 0;
    // Takes no model, so the remembered refusal lives outside it. Clearing it first keeps an
    // earlier attempt from suppressing the first commit here.
    np_launch_retry();
    for (int frame = 0; frame < 5; ++frame) np_try_launch(m.get());
    EXPECT_EQ(g_commit_calls, 1) << "one refusal, not one per frame";
    EXPECT_STREQ(m->netplay_status, "Cannot start: Lobby mod set is missing a package");
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
    EXPECT_EQ(g_clear_calls, 0) << "the launch stays pending";

    g_commit_ok = 1;
    // Lifts the remembered refusal; the five frames above show that further tries do not commit
    // again on their own.
    np_launch_retry();
    np_try_launch(m.get());
    // The counters were not reset, so this is the earlier refusal plus one accepted commit.
    EXPECT_EQ(g_commit_calls, 2);
    EXPECT_EQ(m->action, LNG_ACTION_LAUNCH);
    EXPECT_EQ(g_clear_calls, 1);
    // The values written by fill_launch have to arrive in the model's own launch settings.
    EXPECT_EQ(m->s.netplay_launch.input_delay, 6);
    EXPECT_STREQ(m->s.netplay_launch.peer_hostport, "127.0.0.1:7778");
    launcher_model_release(m.get());
}

// A mod provider whose features need files: (package, feature) -> resources.
struct FakeResource {
    const char* package;
    const char* feature;
    const char* id;
    const char* label;
    // A file counts as missing on this machine when it is required and not verified.
    int required, verified;
};
// The BIOS label appears under three features to exercise the merging of equal labels. Notes is
// optional, the font is already verified, and tex/opt has no required file at all.
const FakeResource kResources[] = {
    {"cam", "free", "bios", "Console BIOS", 1, 0},
    {"cam", "free", "notes", "Notes", 0, 0},
    {"cam", "free", "music", "Soundtrack", 1, 0},
    {"cam", "hud", "bios", "Console BIOS", 1, 0},
    {"cam", "hud", "font", "Arcade font", 1, 1},
    {"tex", "hd", "pack", "Texture pack", 1, 0},
    {"tex", "hd", "bios", "Console BIOS", 1, 0},
    {"tex", "opt", "extra", "Extra", 0, 0},
};
// The pointers refer to the static table and stay valid. An unknown package or feature gives an
// empty list, and count and get share this filter, so their indexes agree.
std::vector<const FakeResource*> resources_of(const char* package, const char* feature)
{
    std::vector<const FakeResource*> out;
    for (const FakeResource& r : kResources)
        if (strcmp(r.package, package) == 0 && strcmp(r.feature, feature) == 0) out.push_back(&r);
    return out;
}
int res_count(void*, const char* package, const char* feature) { return (int)resources_of(package, feature).size(); }
int res_get(void*, const char* package, const char* feature, int index, OstrelLauncherCModResource* out)
{
    const auto list = resources_of(package, feature);
    // An index outside the list returns 0 and leaves the output untouched.
    if (index < 0 || (size_t)index >= list.size()) return 0;
    snprintf(out->id, sizeof out->id, "%s", list[(size_t)index]->id);
    snprintf(out->label, sizeof out->label, "%s", list[(size_t)index]->label);
    out->required = list[(size_t)index]->required;
    out->verified = list[(size_t)index]->verified;
    return 1;
}

OstrelLauncherCModProvider resource_provider()
{
    // Slots not set here stay null, so code using this provider has to cope with the rest being
    // absent.
    OstrelLauncherCModProvider p{};
    p.feature_resource_count = res_count;
    p.feature_resource_get = res_get;
    return p;
}

OstrelLauncherCNetplayLobbyMod lobby_mod(const char* id, const char* name, int installed, const char* features)
{
    OstrelLauncherCNetplayLobbyMod mod{};
    snprintf(mod.id, sizeof mod.id, "%s", id);
    snprintf(mod.name, sizeof mod.name, "%s", name);
    snprintf(mod.version, sizeof mod.version, "1.0");
    mod.installed = installed;
    // A lobby mod lists its features separated by commas, unlike the "package/feature;" pairs a
    // member reports.
    snprintf(mod.features, sizeof mod.features, "%s", features);
    return mod;
}

// The labels of a member's missing files, from its "package/feature;..."
// list, against a provider's required resources.
TEST(LobbyFiles, LabelsOfMissingFiles)
{
    // No initialisation is needed, as the lookup depends on nothing but the provider pointer.
    LauncherModel m{};
    OstrelLauncherCModProvider p = resource_provider();
    m.mods = &p;
    struct Case {
        const char* pairs;
        const char* labels;
    } cases[] = {
        {"", ""},
        {"cam/free", "Console BIOS, Soundtrack"},           // optional Notes is left out
        {"cam/free;cam/hud", "Console BIOS, Soundtrack, Arcade font"},  // one BIOS, first place kept
        {"cam/hud;cam/free", "Console BIOS, Arcade font, Soundtrack"},
        {"tex/opt", "opt"},                                  // no required resource: the feature id
        {"cam/none;tex/opt", "none, opt"},
        {"cam/none;cam/none", "none"},
        {"broken;;cam/hud;", "Console BIOS, Arcade font"},   // entries without "/" and empty ones skipped
        {"cam/sub/part", "sub/part"},                        // the feature is what follows the first "/"
        {"tex/hd;cam/free", "Texture pack, Console BIOS, Soundtrack"},
    };
    // For "cam/free;cam/hud" the first pair adds Console BIOS and Soundtrack, the second BIOS is
    // dropped, and Arcade font follows. The font is listed although it is verified here, because
    // that flag describes this machine and the pairs describe another player's.
    for (const Case& c : cases) EXPECT_EQ(lobby_files_labels(&m, c.pairs), c.labels) << c.pairs;
    EXPECT_EQ(lobby_files_labels(&m, nullptr), "");

    // Without the resource slots every entry is its feature id.
    OstrelLauncherCModProvider bare{};
    m.mods = &bare;
    // Repeated feature ids are merged as labels are, so the second "free" disappears.
    EXPECT_EQ(lobby_files_labels(&m, "cam/free;tex/hd;cam/free"), "free, hd");
    m.mods = nullptr;
    EXPECT_EQ(lobby_files_labels(&m, "cam/free"), "free");
}

// The files this machine lacks for the lobby's installed mods, read over
// the loopback service: one per label, in lobby mod, feature and resource
// order; uninstalled mods, verified and optional files do not count.
TEST(LobbyFiles, LocalMissingFilesOverLoopback)
{
    TempDir dir;
    const std::string disc = dir / "game.cue";
    psx_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.disc_verify = [](const char*, OstrelLauncherCDiscVerify* out) {
        out->verdict = 1;
        out->netplay_ok = 1;
        return 1;
    };
    struct Case {
        std::vector<OstrelLauncherCNetplayLobbyMod> mods;
        std::vector<std::string> expect;  // package/feature/resource (mod name)
    } cases[] = {
        {{}, {}},
        {{lobby_mod("cam", "Camera", 1, "free")}, {"cam/free/bios (Camera)", "cam/free/music (Camera)"}},
        {{lobby_mod("cam", "Camera", 1, "hud,free")}, {"cam/hud/bios (Camera)", "cam/free/music (Camera)"}},
        {{lobby_mod("cam", "Camera", 0, "free")}, {}},
        {{lobby_mod("cam", "Camera", 1, ",,hud,")}, {"cam/hud/bios (Camera)"}},
        {{lobby_mod("tex", "Textures", 1, "hd"), lobby_mod("cam", "Camera", 1, "free")},
         {"tex/hd/pack (Textures)", "tex/hd/bios (Textures)", "cam/free/music (Camera)"}},
        {{lobby_mod("tex", "Textures", 0, "hd"), lobby_mod("cam", "Camera", 1, "hud"),
          lobby_mod("tex", "Textures", 1, "opt")},
         {"cam/hud/bios (Camera)"}},
    };
    OstrelLauncherCModProvider p = resource_provider();
    for (const Case& c : cases) {
        np_fake::Lobby lobby;
        // Makes the service offer its list of lobby mods; the end of this test shows the result
        // without it.
        lobby.mod_slots = true;
        lobby.mods = c.mods;
        // Everybody is ready, so missing files are the one thing that can hold back the start
        // below.
        lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 1, 0, 0, 20)};
        const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
        ASSERT_NE(np, nullptr);
        g.netplay_supported = 1;
        g.netplay = np;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &g, disc.c_str());
        m->mods = &p;
        std::vector<std::string> got;
        // For "hud,free" the hud BIOS comes first and its font is verified; then the free BIOS is
        // dropped as a repeated label, Notes is optional, and Soundtrack remains. In the same way
        // the first mod listed claims a BIOS shared by two mods.
        for (const LobbyMissingFile& f : lobby_local_missing_files(m.get(), np))
            got.push_back(f.package_id + "/" + f.feature_id + "/" + f.resource.id + " (" + f.mod_name + ")");
        EXPECT_EQ(got, c.expect) << c.mods.size() << " lobby mods";

        // The snapshot counts them and the start rule waits for them.
        LobbySnapshot s;
        np_lobby_snapshot(m.get(), np, &s);
        EXPECT_EQ(s.local_missing_files, (int)c.expect.size());
        std::string labels;
        for (const LobbyMissingFile& f : lobby_local_missing_files(m.get(), np))
            labels += (labels.empty() ? "" : ", ") + std::string(f.resource.label);
        // The snapshot's text has to equal the labels of the same list joined in the same order.
        EXPECT_EQ(s.local_missing_labels, labels);
        EXPECT_EQ(np_lobby_can_start(&s), c.expect.empty()) << lm_launch_blocker(m.get());

        // Without the provider's resource slots nothing is missing.
        OstrelLauncherCModProvider bare{};
        m->mods = &bare;
        EXPECT_TRUE(lobby_local_missing_files(m.get(), np).empty());
        m->mods = &p;
        np_fake::stop();
        launcher_model_release(m.get());
    }

    // A service without the lobby mod slots has nothing missing.
    np_fake::Lobby lobby;
    // The mod is installed and lacks files, but mod_slots keeps its default, so the launcher has
    // no list to check.
    lobby.mods = {lobby_mod("cam", "Camera", 1, "free")};
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    LauncherModel m{};
    m.mods = &p;
    EXPECT_TRUE(lobby_local_missing_files(&m, np).empty());
    np_fake::stop();
}

// A guest lacking files is listed by name with the labels of what it lacks.
TEST(LobbyFiles, PeerMissingFilesNamedWithLabels)
{
    TempDir dir;
    const std::string disc = dir / "game.cue";
    psx_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.disc_verify = [](const char*, OstrelLauncherCDiscVerify* out) {
        out->verdict = 1;
        out->netplay_ok = 1;
        return 1;
    };
    np_fake::Lobby lobby;
    // All three are ready, so a refused start can be put down to the missing files.
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Ann", 1, 0, 0, 20), member(2, "Bo", 1, 0, 0, 30)};
    for (int i = 1; i < 3; ++i) {
        // In this lobby a member's index equals its slot, so 1 and 2 are the two guests. Both
        // fields are needed along with the list of pairs set below.
        lobby.members[(size_t)i].mod_readiness_valid = 1;
        lobby.members[(size_t)i].mod_files_missing = 1;
    }
    snprintf(lobby.members[1].mod_files_what, sizeof lobby.members[1].mod_files_what, "cam/free;cam/hud");
    snprintf(lobby.members[2].mod_files_what, sizeof lobby.members[2].mod_files_what, "tex/opt");
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    g.netplay_supported = 1;
    g.netplay = np;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, disc.c_str());
    // Supplies the labels; without its resource slots the feature ids would be shown.
    OstrelLauncherCModProvider p = resource_provider();
    m->mods = &p;
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), np, &s);
    EXPECT_EQ(s.peers_missing_files, 2);
    // Ann's two pairs share one BIOS, so it is named once. Bo's feature has no required file, so
    // its id stands in for a label.
    EXPECT_STREQ(s.missing_files_names, "Ann (Console BIOS, Soundtrack, Arcade font), Bo (opt)");
    EXPECT_FALSE(np_lobby_can_start(&s));
    np_fake::stop();
    launcher_model_release(m.get());
}

}  // namespace
