// The netplay hand-off: refusals and their ".status" lines, read back with
// Python's json, the checked addresses, and the variable cleared.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "launcher_netplay_handoff.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

// ok and why of a status file, as Python's json reads them.
std::string status_json(const std::string& path)
{
    // The path goes in as an argument, so its characters need no quoting inside the code. A status
    // without "why" prints ok, a space and an empty text, which is why the accepted row expects
    // "True " with a trailing space.
    const auto r = psx_test::run({PSX_PYTHON, "-c",
                                  "import json,sys; d=json.load(open(sys.argv[1])); "
                                  "print(d['ok'], d.get('why',''))",
                                  path});
    return r.status == 0 ? r.output : "python failed: " + r.output;
}

// The callbacks get nothing from the tests through their first argument, so the peer to hand out
// is set here before each call.
const char* g_peer = "127.0.0.1:7000";
int ingest(void*, const char* text, char* why, size_t cap)
{
    if (strcmp(text, "refuse") == 0) {
        // The reason holds a quote and a newline on purpose: read back through json, the quote
        // must be whole and the newline must have become a space.
        snprintf(why, cap, "bad \"record\"\nline");
        return 1;
    }
    return 0;
}
int fill(void*, OstrelLauncherCNetplayLaunch* out)
{
    // The launch is marked enabled before its address has been judged, so a refusal for a bad port
    // has to leave enabled at 0 again.
    out->enabled = 1;
    out->session_id = 77;
    out->local_slot = 1;
    snprintf(out->peer_hostport, sizeof out->peer_hostport, "%s", g_peer);
    return 1;
}

struct Case {
    const char* content;  // nullptr: a folder
    bool callbacks;
    const char* peer;
    int result;
    const char* status;  // nullptr: no status file
};

TEST(LauncherNetplayHandoff, Outcomes)
{
    const Case cases[] = {
        {"", true, "127.0.0.1:7000", 1, nullptr},
        {"record", false, "127.0.0.1:7000", 1,
         "False this build of the game cannot start a match it did not negotiate itself; update the game\n"},
        {"refuse", true, "127.0.0.1:7000", 1, "False bad \"record\" line\n"},
        {"record", true, "127.0.0.1:notaport", 1, "False the settled match names no valid host:port\n"},
        {"record", true, "127.0.0.1:70000", 1, "False the settled match names no valid host:port\n"},
        {"record", true, "host:7000", 0, "True \n"},
        {nullptr, true, "127.0.0.1:7000", 1, nullptr},
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps a status file written for one row from being found by
        // the next.
        TempDir dir;
        const std::string rec = dir / "match.rec";
        if (c.content)
            psx_test::write_text(rec, c.content);
        else
            std::filesystem::create_directories(rec);
        setenv("OSTREL_NETPLAY_LAUNCH", rec.c_str(), 1);
        OstrelLauncherCNetplayCallbacks np{};
        np.ingest_launch = ingest;
        np.fill_launch = fill;
        g_peer = c.peer;
        OstrelLauncherCGameInfo g{};
        g.netplay = c.callbacks ? &np : nullptr;
        OstrelLauncherCSettings io{};
        // "x" marks the buffer as untouched. An accepted match replaces it with the image path,
        // and a refused one must leave it alone.
        char rom[64] = "x";
        EXPECT_EQ(launcher_netplay_handoff(&g, &io, "/games/a.cue", rom, sizeof rom), c.result) << (c.content ? c.content : "(dir)");
        // The variable is expected to be set but empty after refusals as well as after the
        // accepted row, so the same record is not taken twice.
        EXPECT_STREQ(getenv("OSTREL_NETPLAY_LAUNCH"), "");
        const std::string status = rec + ".status";
        // The reason for the empty record contains the temporary path, so it cannot stand in the
        // table. That row has a null status there, and this branch must come before the null test
        // below.
        if (c.content && !*c.content) {
            // An empty record: the reason names it, ok is false.
            ASSERT_TRUE(std::filesystem::exists(status));
            EXPECT_EQ(status_json(status), "False the launch record " + rec + " is empty or too large\n");
        } else if (c.status) {
            EXPECT_EQ(status_json(status), c.status);
        } else {
            EXPECT_FALSE(std::filesystem::exists(status)) << "no status beside a folder";
        }
        if (c.result == 0) {
            EXPECT_EQ(io.netplay_launch.session_id, 77u);
            EXPECT_STREQ(rom, "/games/a.cue");
        } else {
            EXPECT_EQ(io.netplay_launch.enabled, 0);
            EXPECT_STREQ(rom, "x");
        }
    }
    unsetenv("OSTREL_NETPLAY_LAUNCH");
    // With the variable gone there is no hand-off at all: -1, told apart from 0 (accepted) and 1
    // (refused), and the null arguments do no harm.
    EXPECT_EQ(launcher_netplay_handoff(nullptr, nullptr, nullptr, nullptr, 0), -1);
}

std::string g_committed;
int g_commit_answer = 1;
int commit_netplay(void*, const char* image)
{
    g_committed = image;
    return g_commit_answer;
}

TEST(LauncherNetplayHandoff, ModsAreCommittedForTheMatch)
{
    for (int answer : {1, 0}) {
        TempDir dir;
        const std::string rec = dir / "match.rec";
        psx_test::write_text(rec, "record");
        setenv("OSTREL_NETPLAY_LAUNCH", rec.c_str(), 1);
        OstrelLauncherCNetplayCallbacks np{};
        np.ingest_launch = ingest;
        np.fill_launch = fill;
        g_peer = "127.0.0.1:7000";
        OstrelLauncherCModProvider mods{};
        mods.commit_netplay = commit_netplay;
        g_commit_answer = answer;
        // A value the hand-off would not pass, so a commit that was never called is told apart
        // from one called with the empty text.
        g_committed = "unset";
        OstrelLauncherCGameInfo g{};
        g.netplay = &np;
        g.mods = &mods;
        OstrelLauncherCSettings io{};
        char rom[64] = "x";
        // The image is null here. A commit answering 1 lets the match through as 0; one answering
        // 0 turns it into a refusal, 1, although the record and the address were good.
        EXPECT_EQ(launcher_netplay_handoff(&g, &io, nullptr, rom, sizeof rom), answer ? 0 : 1);
        EXPECT_EQ(g_committed, "") << "no image: the empty text";
        if (answer) {
            EXPECT_EQ(io.netplay_launch.session_id, 77u);
            EXPECT_STREQ(rom, "");
        } else {
            EXPECT_EQ(io.netplay_launch.enabled, 0);
            EXPECT_EQ(status_json(rec + ".status"), "False the game's mods could not be cleared for the match\n");
        }
    }
    unsetenv("OSTREL_NETPLAY_LAUNCH");
}

TEST(LauncherNetplayHandoff, HostPortTable)
{
    for (const char* ok : {"a:1", "127.0.0.1:65535", "[::1]:7777", "host.example:80"}) EXPECT_TRUE(launcher_hostport_valid(ok)) << ok;
    // Both ends of the port range are just missed here (0 and 65536), and the host part may not be
    // empty or hold a space or a slash.
    for (const char* bad : {"", ":80", "host:", "host:0", "host:65536", "host:8x", "ho st:80", "host", "a/b:80"})
        EXPECT_FALSE(launcher_hostport_valid(bad)) << bad;
}

}  // namespace
