// The netplay pages' logic without a window: the network settings file
// (read back by Python), the local address list, port texts, the service's
// error codes, the blocked-list push, joining, the host's start with its
// match settings and the retry of a refused mod commit, name cutting and
// UTF-8 decoding, and the launcher script's netplay commands.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_moderation.h"
#include "launcher_netplay_ports.h"
#include "launcher_netplay_script.h"
#include "launcher_script.h"
#include "lobby_settings.h"
#include "lobby_state.h"
#include "netplay_footer.h"
#include "netplay_join_modals.h"
#include "netplay_network.h"
#include "netplay_service.h"
#include "netplay_setup_modals.h"
#include "netplay_widgets.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using psx_test::TempDir;

// A service table whose slots record what the pages asked for.
struct Service {
    // The fields named result, and pending, seated and connected, are what the slots answer; a
    // test sets them before it calls a page. The counters start at 0, and delay, prediction,
    // rollback and ready at -1, so a value that was never sent does not look like a 0 that was.
    int connected = 1, set_blocks_calls = 0, cleared = 0, join_result = 0, start_result = 0, pending = 0;
    int delay = -1, prediction = -1, rollback = -1, ready = -1, commit_calls = 0, commit_ok = 0;
    int create_result = 0, chat_messages = 0, seated = 1, ice = 0;
    std::string last_error, automatch_error, blocks, joined_id, joined_bind, created_endpoint;
    std::vector<OstrelLauncherCNetplayLocalAddress> addresses;
    std::string local_ip, player_name;
    std::vector<OstrelLauncherCNetplayLobby> lobbies;
    std::vector<OstrelLauncherCNetplayMember> members;
};
// The slots are plain function pointers made from lambdas without captures, so what they record
// has to live at file scope. SetUp replaces the whole object, which keeps one test's records out
// of the next.
Service g_svc;

OstrelLauncherCNetplayCallbacks table()
{
    // Slots not assigned below stay null, and some tests rely on that: the automatch slots and
    // external_ip are absent until a test adds them.
    OstrelLauncherCNetplayCallbacks t{};
    t.connected = [](void*) { return g_svc.connected; };
    t.set_blocks = [](void*, const char* list) {
        ++g_svc.set_blocks_calls;
        g_svc.blocks = list;
        return 0;
    };
    t.last_error = [](void*) { return g_svc.last_error.c_str(); };
    t.clear_last_error = [](void*) {
        ++g_svc.cleared;
        g_svc.last_error.clear();
    };
    t.automatch_error = [](void*) { return g_svc.automatch_error.c_str(); };
    t.relay_via_ice_get = [](void*) { return g_svc.ice; };
    t.local_address_get = [](void*, int i, OstrelLauncherCNetplayLocalAddress* out) {
        // Index past the end answers 0, which is how a caller walking up from 0 learns that the
        // list is over.
        if (i < 0 || (size_t)i >= g_svc.addresses.size()) return 0;
        *out = g_svc.addresses[(size_t)i];
        return 1;
    };
    t.local_ip = [](void*, char* out, int cap) {
        snprintf(out, (size_t)cap, "%s", g_svc.local_ip.c_str());
        // The return value, not only the text, says whether there is an address; an empty local_ip
        // makes the service answer that it has none.
        return g_svc.local_ip.empty() ? 0 : 1;
    };
    t.list_get = [](void*, int i, OstrelLauncherCNetplayLobby* out) {
        if (i < 0 || (size_t)i >= g_svc.lobbies.size()) return 0;
        *out = g_svc.lobbies[(size_t)i];
        return 1;
    };
    t.join = [](void*, const char* id, const char*, const char* bind) {
        g_svc.joined_id = id;
        g_svc.joined_bind = bind;
        return g_svc.join_result;
    };
    t.create = [](void*, const char*, const char* endpoint, const char*, const OstrelLauncherCSettings*, int, int) {
        g_svc.created_endpoint = endpoint;
        return g_svc.create_result;
    };
    t.in_lobby = [](void*) { return g_svc.seated; };
    t.is_host = [](void*) { return 1; };
    t.member_count = [](void*) { return (int)g_svc.members.size(); };
    t.member_get = [](void*, int i, OstrelLauncherCNetplayMember* out) {
        if (i < 0 || (size_t)i >= g_svc.members.size()) return 0;
        *out = g_svc.members[(size_t)i];
        return 1;
    };
    t.lobby_max_slots = [](void*) { return 2; };
    t.rollback_set = [](void*, int on) { g_svc.rollback = on; };
    t.input_delay_set = [](void*, int f) { g_svc.delay = f; };
    t.input_prediction_set = [](void*, int f) { g_svc.prediction = f; };
    t.set_ready = [](void*, int r) { g_svc.ready = r; };
    t.request_start = [](void*, const OstrelLauncherCSettings*) { return g_svc.start_result; };
    t.launch_pending = [](void*) { return g_svc.pending; };
    t.fill_launch = [](void*, OstrelLauncherCNetplayLaunch* out) {
        out->enabled = 1;
        // 5 is a delay no test sends through input_delay_set, so finding it in the model shows
        // that the launch was filled from here and not from the lobby's own settings.
        out->input_delay = 5;
        return 1;
    };
    t.clear_launch_pending = [](void*) { g_svc.pending = 0; };
    t.chat_count = [](void*) { return g_svc.chat_messages; };
    t.set_player_name = [](void*, const char* name) { g_svc.player_name = name; };
    // One fixed name is refused, for players and lobbies alike, so a test brings about a refusal
    // just by typing "Refused".
    t.name_rejected = [](void*, const char* name) { return strcmp(name, "Refused") == 0 ? 1 : 0; };
    t.input_delay_get = [](void*) { return g_svc.delay; };
    t.input_prediction_get = [](void*) { return g_svc.prediction; };
    return t;
}

// The model is given a pointer to this table through the game info, so it must outlive the model.
// It also lets a test add slots after SetUp, as the automatch test does.
OstrelLauncherCNetplayCallbacks g_table;

int verify(const char*, OstrelLauncherCDiscVerify* out)
{
    out->verdict = 1;
    out->netplay_ok = 1;
    snprintf(out->serial, sizeof out->serial, "SLUS-00001");
    snprintf(out->disc_fp, sizeof out->disc_fp, "ab");
    return 1;
}

// A model over the recording table with a verified disc, in its own folder
// (the settings file is relative to the current folder).
class NetplayPages : public ::testing::Test {
protected:
    // The service and the table are renewed before the model is built over them, and the current
    // folder is changed before any settings are read or saved. The callbacks therefore never see
    // an earlier test's state, and relative paths land in this test's own folder.
    void SetUp() override
    {
        g_svc = Service();
        g_table = table();
        old_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
        disc_ = dir_ / "game.cue";
        psx_test::write_text(disc_, "FILE \"game.bin\" BINARY\n");
        OstrelLauncherCGameInfo g{};
        g.platform = "PLAYSTATION";
        g.disc_verify = verify;
        g.netplay_supported = 1;
        g.netplay = &g_table;
        m_ = std::make_unique<LauncherModel>();
        launcher_model_init(m_.get(), nullptr, &g, disc_.c_str());
        np_launch_retry();
    }
    void TearDown() override
    {
        launcher_model_release(m_.get());
        // The current folder belongs to the whole process, so it is put back for the tests that
        // follow, after the model has been released.
        fs::current_path(old_cwd_);
    }
    std::string python(const std::string& code)
    {
        // The code is put between double quotes for the shell, so it may hold none itself. That is
        // why the callers write single quotes, and chr(10) and chr(61) for the newline and the
        // equals sign.
        return psx_test::run_shell_output(std::string(PSX_PYTHON) + " -c \"" + code + "\"");
    }
    TempDir dir_;
    fs::path old_cwd_;
    std::string disc_;
    std::unique_ptr<LauncherModel> m_;
};

TEST_F(NetplayPages, SettingsFileRoundTripThroughPython)
{
    LauncherModel* m = m_.get();
    snprintf(m->netplay_lobby_url, sizeof m->netplay_lobby_url, "wss://lobby.example/ws");
    // Only the local address is set here, not netplay_host_ip, and it is what comes out as
    // preferred_ip. Loading goes the other way and fills both fields from that one line.
    snprintf(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, "192.168.1.9");
    snprintf(m->netplay_host_port, sizeof m->netplay_host_port, "7790");
    ASSERT_TRUE(np_save_network_settings(m));
    EXPECT_TRUE(fs::is_directory("saves/netplay"));
    // Each line is cut at its first "=" only. The count of 3 at the end proves that nothing but
    // the three expected keys was written.
    const std::string got = python(
        "d=dict(l.rstrip(chr(10)).split(chr(61),1) for l in open('saves/netplay/network settings'));"
        "print(d['lobby_url'],d['preferred_ip'],d['preferred_port'],len(d))");
    EXPECT_EQ(got, "wss://lobby.example/ws 192.168.1.9 7790 3\n");

    // A hand-edited file: spaces around "=" do not match, an empty value
    // and an unknown key change nothing, a later line wins, CR ends a line.
    psx_test::write_text("saves/netplay/network settings",
                         "lobby_url = wss://ignored\nlobby_url=\npreferred_port=1\npreferred_port=7801\r\n"
                         "colour=blue\nno equals sign\npreferred_ip=10.0.0.5\n");
    // The model is built anew so that no value from the save above is left to be mistaken for one
    // read from the edited file.
    launcher_model_release(m);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.netplay_supported = 1;
    g.netplay = &g_table;
    launcher_model_init(m, nullptr, &g, disc_.c_str());
    np_load_network_settings(m);
    EXPECT_STREQ(m->netplay_lobby_url, "");
    // Of the two port lines the later one counts, and its CR is gone: "7801", not "7801\r". The
    // address line comes after an unknown key and a line without "=", so neither of them stops the
    // reading.
    EXPECT_STREQ(m->netplay_host_port, "7801");
    EXPECT_STREQ(m->netplay_host_ip, "10.0.0.5");
    EXPECT_STREQ(m->netplay_host_local_ip, "10.0.0.5");
}

// A value holding a NUL is passed over, not taken as the text before it
// (which would be another lobby, address or port): the earlier line stands.
TEST_F(NetplayPages, SettingsValueHoldingANulIsPassedOver)
{
    LauncherModel* m = m_.get();
    // Octal escapes take at most three digits, so "78\0001" is 7, 8, a NUL and then the digit 1.
    // The address has its NUL at the very end, written out, in addition to the terminator the
    // compiler adds.
    static const char kUrl[] = "lobby_url=wss://b.example\0x", kIp[] = "preferred_ip=10.0.0.6\0",
                      kPort[] = "preferred_port=78\0001";
    // The line is a std::string built with an explicit length, sizeof less the added terminator.
    // Made from the bare pointer it would stop at the NUL, and the case would test nothing. The
    // first row has no NUL and shows that a later good line does win.
    const struct {
        std::string line;
        const char* url;
        const char* ip;
        const char* port;
    } cases[] = {
        {"lobby_url=wss://b.example", "wss://b.example", "10.0.0.5", "7801"},
        {std::string(kUrl, sizeof kUrl - 1), "wss://a.example", "10.0.0.5", "7801"},
        {std::string(kIp, sizeof kIp - 1), "wss://a.example", "10.0.0.5", "7801"},
        {std::string(kPort, sizeof kPort - 1), "wss://a.example", "10.0.0.5", "7801"},
    };
    ASSERT_TRUE(np_ensure_netplay_dir());
    for (const auto& c : cases) {
        // The three good lines come first in each case, so they also undo what the case before
        // left in the model. Whatever then differs from them was set by the last line.
        psx_test::write_text("saves/netplay/network settings",
                             "lobby_url=wss://a.example\npreferred_ip=10.0.0.5\npreferred_port=7801\n" + c.line + "\n");
        np_load_network_settings(m);
        EXPECT_STREQ(m->netplay_lobby_url, c.url) << testing::PrintToString(c.line);
        EXPECT_STREQ(m->netplay_host_ip, c.ip) << testing::PrintToString(c.line);
        EXPECT_STREQ(m->netplay_host_local_ip, c.ip) << testing::PrintToString(c.line);
        EXPECT_STREQ(m->netplay_host_port, c.port) << testing::PrintToString(c.line);
    }
}

// A value longer than its field is passed over rather than cut to another
// lobby, address or port; the longest the fields hold read back whole.
TEST_F(NetplayPages, SettingsValueLongerThanItsFieldIsPassedOver)
{
    LauncherModel* m = m_.get();
    // These are the longest texts that fit: 6 + 249 = 255 characters of URL, 63 of address and 15
    // of port, each with one more byte for the terminator. The port is 7790 behind eleven zeros,
    // so it is long and still a number in range.
    const std::string url255 = "wss://" + std::string(249, 'u'), ip63 = std::string(63, '1'), port15 = "000000000007790";
    // The rows stand in pairs around the limit: the longest text is taken, and one character more
    // leaves the earlier line standing. The far longer ones show that the rest of an overlong line
    // is not read as something else. The 400 digits also end in CR, which does not bring them
    // under the limit.
    const struct {
        std::string line;
        std::string url, ip, port;
    } cases[] = {
        {"lobby_url=" + url255, url255, "10.0.0.5", "7801"},
        {"lobby_url=" + url255 + "x", "wss://a.example", "10.0.0.5", "7801"},
        {"lobby_url=" + url255 + std::string(200, 'y'), "wss://a.example", "10.0.0.5", "7801"},
        {"preferred_ip=" + ip63, "wss://a.example", ip63, "7801"},
        {"preferred_ip=" + ip63 + "2", "wss://a.example", "10.0.0.5", "7801"},
        {"preferred_port=" + port15, "wss://a.example", "10.0.0.5", port15},
        {"preferred_port=" + port15 + "1", "wss://a.example", "10.0.0.5", "7801"},
        {"preferred_port=" + std::string(400, '7') + "\r", "wss://a.example", "10.0.0.5", "7801"},
    };
    ASSERT_TRUE(np_ensure_netplay_dir());
    for (const auto& c : cases) {
        psx_test::write_text("saves/netplay/network settings",
                             "lobby_url=wss://a.example\npreferred_ip=10.0.0.5\npreferred_port=7801\n" + c.line + "\n");
        np_load_network_settings(m);
        // The texts are compared as std::string, and a failure prints the length of the line
        // instead of its several hundred characters.
        EXPECT_EQ(m->netplay_lobby_url, c.url) << c.line.size();
        EXPECT_EQ(m->netplay_host_ip, c.ip) << c.line.size();
        EXPECT_EQ(m->netplay_host_local_ip, c.ip) << c.line.size();
        EXPECT_EQ(m->netplay_host_port, c.port) << c.line.size();
    }
    // What the fields hold at their fullest is written and read back as it was.
    snprintf(m->netplay_lobby_url, sizeof m->netplay_lobby_url, "%s", url255.c_str());
    snprintf(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, "%s", ip63.c_str());
    snprintf(m->netplay_host_port, sizeof m->netplay_host_port, "%s", port15.c_str());
    ASSERT_TRUE(np_save_network_settings(m));
    // The fields are spoiled between saving and loading, so values that match afterwards can only
    // have come from the file.
    snprintf(m->netplay_lobby_url, sizeof m->netplay_lobby_url, "x");
    m->netplay_host_ip[0] = m->netplay_host_local_ip[0] = m->netplay_host_port[0] = 0;
    np_load_network_settings(m);
    EXPECT_EQ(m->netplay_lobby_url, url255);
    EXPECT_EQ(m->netplay_host_ip, ip63);
    EXPECT_EQ(m->netplay_host_port, port15);
}

TEST_F(NetplayPages, SettingsFileFailuresAreSaid)
{
    LauncherModel* m = m_.get();
    // "saves" is a file: the folder cannot be made and the save says so.
    psx_test::write_text("saves", "x");
    // A plain file named "saves" stands where the folder should go, so the save fails before there
    // is any settings file to open.
    EXPECT_FALSE(np_save_network_settings(m));
    EXPECT_NE(std::string(m->netplay_status).find("Could not save saves/netplay/network settings"), std::string::npos)
        << m->netplay_status;
    // The blocking file has to go first, or the folders below could not be made.
    fs::remove("saves");
    // A folder where the file should be is refused when read, and the
    // defaults stay.
    fs::create_directories("saves/netplay/network settings");
    np_load_network_settings(m);
    // 7777 is the port a model has before any settings are read. The failed load must leave it
    // there and not blank it.
    EXPECT_STREQ(m->netplay_host_port, "7777");
    // The folder still stands under the file's name, so writing fails just as reading did.
    EXPECT_FALSE(np_save_network_settings(m));
}

TEST_F(NetplayPages, LocalAddresses)
{
    LauncherModel* m = m_.get();
    auto addr = [](const char* a, const char* l) {
        OstrelLauncherCNetplayLocalAddress r{};
        snprintf(r.address, sizeof r.address, "%s", a);
        snprintf(r.label, sizeof r.label, "%s", l);
        return r;
    };
    g_svc.addresses = {addr("192.168.1.4", "Wi-Fi"), addr("10.0.0.2", "Ethernet"), addr("192.168.1.4", "again"),
                       addr("172.16.0.9", "")};
    snprintf(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, "10.9.9.9");
    np_refresh_host_ip(m);
    ASSERT_EQ(m->netplay_local_address_count, 3);
    EXPECT_STREQ(m->netplay_host_ip, "192.168.1.4") << "a preferred address that is gone gives the first";
    EXPECT_STREQ(m->netplay_host_local_ip, "192.168.1.4");
    snprintf(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, "10.0.0.2");
    np_refresh_host_ip(m);
    EXPECT_STREQ(m->netplay_host_ip, "10.0.0.2");
    char shown[160];
    np_format_local_address(&m->netplay_local_addresses[2], shown, sizeof shown);
    // An entry without a label is shown as the bare address, with no empty brackets around or
    // after it.
    EXPECT_STREQ(shown, "172.16.0.9");

    // With no list at all the single local_ip answer is used and gets a label of its own. When
    // that is missing too, the address field holds the word "Unavailable", which is a text to show
    // and not an address.
    g_svc.addresses.clear();
    g_svc.local_ip = "192.168.0.7";
    np_refresh_host_ip(m);
    ASSERT_EQ(m->netplay_local_address_count, 1);
    np_format_local_address(&m->netplay_local_addresses[0], shown, sizeof shown);
    EXPECT_STREQ(shown, "Local network (192.168.0.7)");
    g_svc.local_ip.clear();
    np_refresh_host_ip(m);
    EXPECT_STREQ(m->netplay_host_ip, "Unavailable");
}

TEST(NetplayPorts, PortTexts)
{
    // Leading zeros are allowed, so "00080" counts as 80. A sign, a space, trailing letters and an
    // empty text are refused, as are 0 and 65536 on either side of the range.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"1", true},   {"65535", true}, {"00080", true}, {"0", false},
                 {"65536", false}, {"-1", false}, {" 80", false},  {"", false}, {"80a", false}};
    for (const auto& c : cases) EXPECT_EQ(np_valid_port(c.text), c.ok) << c.text;
}

TEST_F(NetplayPages, ServiceErrorCodes)
{
    LauncherModel* m = m_.get();
    // "cooldown" stands twice because the service's own automatch text, when there is one,
    // replaces the built-in wording. An unknown code is shown as it came, so an error the pages
    // have no words for is still visible.
    const struct {
        const char* code;
        int ice;
        const char* automatch;
        const char* status;
    } cases[] = {
        {"need_players", 0, "", "Need two players before starting."},
        {"cooldown", 0, "", "Matchmaking: Cooldown For Declining"},
        {"cooldown", 0, "Wait 30 s", "Matchmaking: Wait 30 s"},
        {"relay_unavailable", 1, "",
         "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
         "connected and remove any spectators."},
        {"host_slot_fixed", 0, "", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"what_is_this", 0, "", "Lobby error: what_is_this"},
    };
    for (const auto& c : cases) {
        m->netplay_status[0] = 0;
        g_svc.last_error = c.code;
        g_svc.ice = c.ice;
        g_svc.automatch_error = c.automatch;
        // The error is cleared once for each report. Without that the same message would be
        // written over the status line again at the next look.
        const int cleared = g_svc.cleared;
        np_ingest_last_error(m, &g_table);
        EXPECT_STREQ(m->netplay_status, c.status) << c.code;
        EXPECT_EQ(g_svc.cleared, cleared + 1) << c.code;
    }
    // A refused name is more than a message: the stored name is emptied and the name dialog opens
    // with the reason in it, so the player has to choose again.
    snprintf(m->s.netplay_player_name, sizeof m->s.netplay_player_name, "Bad");
    g_svc.last_error = "name_rejected";
    np_ingest_last_error(m, &g_table);
    EXPECT_STREQ(m->s.netplay_player_name, "");
    EXPECT_TRUE(m->netplay_name_modal_open);
    EXPECT_STREQ(m->netplay_name_error, "That name can't be used. Please pick another one.");
    // No error: nothing is cleared.
    const int cleared = g_svc.cleared;
    np_ingest_last_error(m, &g_table);
    EXPECT_EQ(g_svc.cleared, cleared);
}

TEST_F(NetplayPages, BlockedListIsSentOncePerConnection)
{
    LauncherModel* m = m_.get();
    ostrel_moderation_load(dir_.path().c_str());
    ASSERT_TRUE(ostrel_moderation_set("acct-1", "Rude", OSTREL_MOD_BLOCKED));
    // np_push_blocks is made to be called every frame, so five calls with an unchanged list may
    // reach the service once only.
    for (int frame = 0; frame < 5; ++frame) np_push_blocks(m);
    EXPECT_EQ(g_svc.set_blocks_calls, 1);
    EXPECT_EQ(g_svc.blocks, "acct-1");
    ASSERT_TRUE(ostrel_moderation_set("acct-2", "Ruder", OSTREL_MOD_BLOCKED));
    np_push_blocks(m);
    np_push_blocks(m);
    EXPECT_EQ(g_svc.set_blocks_calls, 2) << "a change is sent";
    g_svc.connected = 0;
    np_push_blocks(m);
    EXPECT_EQ(g_svc.set_blocks_calls, 2) << "nobody to tell between connections";
    // The list is the same as before the gap, yet it goes out again. What was sent is therefore
    // remembered per connection and not just compared by content.
    g_svc.connected = 1;
    np_push_blocks(m);
    EXPECT_EQ(g_svc.set_blocks_calls, 3) << "a new connection hears it again";
    // The moderation calls take no model, so their list is shared by the process. The two entries
    // are taken out again to keep them from being seen by later tests.
    ostrel_moderation_set("acct-1", "", OSTREL_MOD_NONE);
    ostrel_moderation_set("acct-2", "", OSTREL_MOD_NONE);
}

TEST_F(NetplayPages, JoiningTheSelectedLobby)
{
    LauncherModel* m = m_.get();
    OstrelLauncherCNetplayLobby lan{}, locked{};
    // The "lan:" prefix marks a room reached by address: what follows it becomes the host
    // endpoint, and the room counts as local. The zero slot count is replaced by at least 2 in the
    // model.
    snprintf(lan.lobby_id, sizeof lan.lobby_id, "lan:192.168.1.4:7777");
    lan.max_slots = 0;
    locked.has_password = 1;
    g_svc.lobbies = {lan, locked};
    // -1 means that nothing is selected, while 5 is past the two lobbies on offer, as when the
    // list shrinks after the click. The two get different messages.
    m->netplay_selected_lobby = -1;
    np_join_selected(m);
    EXPECT_STREQ(m->netplay_status, "Select a lobby from the server list.");
    m->netplay_selected_lobby = 5;
    np_join_selected(m);
    EXPECT_STREQ(m->netplay_status, "Selected lobby is no longer available.");
    m->netplay_selected_lobby = 1;
    np_join_selected(m);
    EXPECT_TRUE(m->netplay_password_modal_open);
    EXPECT_TRUE(g_svc.joined_id.empty()) << "a locked lobby asks for its password first";

    m->netplay_selected_lobby = 0;
    np_join_selected(m);
    EXPECT_EQ(g_svc.joined_id, "lan:192.168.1.4:7777");
    // Asking rfind to look at position 0 only makes this a test of the beginning. The port after
    // the colon is picked at run time and left open.
    EXPECT_EQ(g_svc.joined_bind.rfind("0.0.0.0:", 0), 0u) << g_svc.joined_bind;
    EXPECT_TRUE(m->netplay_local_room);
    EXPECT_STREQ(m->netplay_host_endpoint, "192.168.1.4:7777");
    EXPECT_GE(m->netplay_lobby_max_slots, 2);
    // -3 from the service has its own sentence. The earlier successful join does not get in the
    // way of a second attempt.
    g_svc.join_result = -3;
    np_join_selected(m);
    EXPECT_STREQ(m->netplay_status,
                 "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
}

OstrelLauncherCNetplayMember member(int slot, int host, int local, int rtt)
{
    OstrelLauncherCNetplayMember r{};
    r.slot = slot;
    // Slots count from 0 and shown names from 1, so slot 0 is "P1". Each member made here is
    // ready, so readiness does not hold up a start.
    snprintf(r.display_name, sizeof r.display_name, "P%d", slot + 1);
    r.ready = 1;
    r.is_host = host;
    r.is_local = local;
    r.latency_ms = rtt;
    return r;
}

int g_commit_calls = 0, g_commit_ok = 0;
int commit_netplay(void*, const char*)
{
    ++g_commit_calls;
    return g_commit_ok;
}
const char* mods_error(void*) { return "Lobby mod set is missing a package"; }

TEST_F(NetplayPages, HostStartSendsMatchSettingsAndRetriesARefusedCommit)
{
    LauncherModel* m = m_.get();
    // The host sits in slot 0 on this machine and the guest is 80 ms away. That round trip is what
    // the automatic delay below is worked out from.
    g_svc.members = {member(0, 1, 1, 0), member(1, 0, 0, 80)};
    m->netplay_rollback = 1;
    ASSERT_TRUE(np_lobby_start(m, &g_table));
    EXPECT_EQ(g_svc.rollback, 1);
    EXPECT_EQ(g_svc.delay, 7) << "80 ms with rollback";
    // In both starts the prediction lies 4 above the delay: 7 and 11 from the round trip, 9 and 13
    // when the delay is set by hand.
    EXPECT_EQ(g_svc.prediction, 11);
    EXPECT_EQ(g_svc.ready, 1);
    EXPECT_STREQ(m->netplay_status, "Starting match\xE2\x80\xA6");

    m->netplay_manual_input_delay = 1;
    m->netplay_lobby_input_delay = 9;
    ASSERT_TRUE(np_lobby_start(m, &g_table));
    EXPECT_EQ(g_svc.prediction, 13) << "a manual delay of 9 gives 13 whatever the round trip";

    // The service refuses although the lobby has two ready players, so the status has to come from
    // the answer to request_start.
    g_svc.start_result = -1;
    EXPECT_FALSE(np_lobby_start(m, &g_table));
    EXPECT_STREQ(m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");

    // A refused mod commit waits; the host's next Play tries it again.
    static OstrelLauncherCModProvider mods{};
    mods.commit_netplay = commit_netplay;
    mods.last_error = mods_error;
    m->mods = &mods;
    g_commit_calls = g_commit_ok = 0;
    g_svc.pending = 1;
    g_svc.start_result = 0;
    // The launch stays pending after a refusal, so each frame comes by here again. Trying the
    // commit just once in four frames keeps a failing provider from being called without pause.
    for (int frame = 0; frame < 4; ++frame) np_try_launch(m);
    EXPECT_EQ(g_commit_calls, 1);
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
    g_commit_ok = 1;
    // No np_try_launch follows this start, yet the commit count goes to 2 and the action is set:
    // the start itself takes up the launch that was still pending.
    ASSERT_TRUE(np_lobby_start(m, &g_table));
    EXPECT_EQ(g_commit_calls, 2) << "a new Play retries the commit";
    EXPECT_EQ(m->action, LNG_ACTION_LAUNCH);
    EXPECT_EQ(m->s.netplay_launch.input_delay, 5);
    // The pending mark is cleared with the launch, so later frames do not launch the same match
    // again.
    EXPECT_EQ(g_svc.pending, 0);
    m->mods = nullptr;
}

TEST(NetplayText, NamesAreCutOnCharacterBoundaries)
{
    // Room for five bytes and the terminator. "ab" and a three-byte star fill it exactly and are
    // kept whole. "abc" and the star need six, so the star is dropped altogether and not cut to
    // one or two stray bytes.
    char out[6];
    np_copy_utf8(out, sizeof out, "abcd\xC3\xA9");  // "abcdé" needs 6 bytes and a terminator
    EXPECT_STREQ(out, "abcd");
    np_copy_utf8(out, sizeof out, "ab\xE2\x98\x85");
    EXPECT_STREQ(out, "ab\xE2\x98\x85");
    np_copy_utf8(out, sizeof out, "abc\xE2\x98\x85");
    EXPECT_STREQ(out, "abc");
    // A null source counts as the empty text, and the old contents of the buffer must not remain.
    np_copy_utf8(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
}

TEST(NetplayText, Utf8Decoding)
{
    // A broken sequence gives U+FFFD and uses up one byte, so decoding goes on at the byte after
    // it and the "A" behind a lone lead byte is not lost. Good ones are put together from their
    // low bits: C3 A9 is 3 * 64 + 0x29 = 0xE9. The literals are split before "A" because a hex
    // escape would take it as another digit.
    const struct {
        const char* bytes;
        size_t len;
        unsigned cp;
        int n;
    } cases[] = {
        {"\xC3", 1, 0xFFFD, 1},         {"\xC3\xA9", 2, 0xE9, 2},        {"\xC3" "A", 2, 0xFFFD, 1},
        {"\xE2\x98\x85", 3, 0x2605, 3}, {"\xF0\x9F\xA5\xBE", 4, 0x1F97E, 4}, {"\xF0\x9F\xA5", 3, 0xFFFD, 1},
        {"\xE2\x98" "A", 3, 0xFFFD, 1}, {"\x80", 1, 0xFFFD, 1},           {"A", 1, 'A', 1},
    };
    for (const auto& c : cases) {
        unsigned cp = 0;
        EXPECT_EQ(emoji_utf8_decode(c.bytes, c.len, &cp), c.n) << c.bytes;
        EXPECT_EQ(cp, c.cp) << c.bytes;
    }
    unsigned cp = 1;
    // An empty input still answers 1, with code point 0, so a caller that steps by the result
    // never stands still.
    EXPECT_EQ(emoji_utf8_decode("", 0, &cp), 1);
    EXPECT_EQ(cp, 0u);
    char out[16];
    emoji_restore("a\xC3\xA9", out, sizeof out);
    EXPECT_STREQ(out, "a\xC3\xA9");
    // A size of 4 leaves three characters and the terminator.
    emoji_restore("abcdef", out, 4);
    EXPECT_STREQ(out, "abc");
}

TEST_F(NetplayPages, ScriptCommands)
{
    LauncherModel* m = m_.get();
    // The answers mean: 1 done or reached, 0 not yet, so ask again, and -1 not a valid command.
    // Counts and times outside their limits are refused at once, since a script waiting for them
    // would wait in vain. "wait-start" is valid but nothing has started, hence 0.
    const struct {
        const char* command;
        int result;
    } refused[] = {{"netplay:wait-chat=65", -1}, {"netplay:wait-chat=0", -1}, {"netplay:wait-players=5", -1},
                   {"netplay:wait-rtt=60001", -1}, {"netplay:wait-rtt=12x", -1}, {"netplay:dance", -1},
                   {"netplay:panel=chat", -1},    {"netplay:wait-start", 0}};
    for (const auto& c : refused) EXPECT_EQ(np_debug_lan_command(m, c.command), c.result) << c.command;

    g_svc.chat_messages = 3;
    // The wait is for at least that many messages: with three present, 3 is reached and 4 is still
    // open.
    EXPECT_EQ(np_debug_lan_command(m, "netplay:wait-chat=3"), 1);
    EXPECT_EQ(np_debug_lan_command(m, "netplay:wait-chat=4"), 0);
    g_svc.members = {member(0, 1, 1, 0), member(1, 0, 0, 0)};
    EXPECT_EQ(np_debug_lan_command(m, "netplay:wait-players=2"), 1);
    EXPECT_EQ(np_debug_lan_command(m, "netplay:wait-rtt=0"), 1) << "a peer at 0 ms is enough for 0";
    // The guest's round trip is 0 ms here, so a wait for 1 ms goes on.
    EXPECT_EQ(np_debug_lan_command(m, "netplay:wait-rtt=1"), 0);

    // The text before the comma is the host and the one after it the local address to bind. The
    // "lan:" prefix is added by the command and is not typed in the script.
    EXPECT_EQ(np_debug_lan_command(m, "netplay:join=192.168.1.4:7777,0.0.0.0:7778"), 1);
    EXPECT_EQ(g_svc.joined_id, "lan:192.168.1.4:7777");
    EXPECT_EQ(g_svc.joined_bind, "0.0.0.0:7778");
    EXPECT_STREQ(m->netplay_host_endpoint, "192.168.1.4:7777");
    EXPECT_EQ(m->netplay_mode, 1);
    // An empty host is refused, although the bind address after the comma is good.
    EXPECT_EQ(np_debug_lan_command(m, "netplay:join=,0.0.0.0:7778"), -1);

    // The port is looked up when the test runs, because a fixed number might be in use on the
    // machine. The search starts well away from the 43000s used by the test for a taken port.
    const int port = launcher_udp_find_free_port(42000, 200);
    ASSERT_GT(port, 0);
    const std::string host = "netplay:host=127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(np_debug_lan_command(m, host.c_str()), 1);
    EXPECT_EQ(g_svc.created_endpoint, "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(m->netplay_local_room);
    g_svc.create_result = -4;
    EXPECT_EQ(np_debug_lan_command(m, host.c_str()), -1);

    m->netplay_supported = 0;
    EXPECT_EQ(np_debug_lan_command(m, "netplay:wait-start"), -1) << "no service: every command is refused";
}

// A UDP socket of this process bound to 127.0.0.1:port.
struct HeldPort {
    int fd = -1;
    // A failed bind closes the socket and leaves fd at -1, so the test can see that the port is
    // not held, and the destructor has nothing to close.
    explicit HeldPort(int port)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~HeldPort()
    {
        if (fd >= 0) close(fd);
    }
};

TEST_F(NetplayPages, CreatingALobbyMovesOffATakenPort)
{
    LauncherModel* m = m_.get();
    // Two neighbouring ports must both be free: the first is then taken by the test itself, and
    // the second is the one the lobby is expected to move to. Without the second check, port + 1
    // could belong to another program and the expected endpoint would be wrong.
    int port = -1;
    for (int p = 43000; p < 43400 && port < 0; p += 2)
        if (launcher_udp_port_available(p) && launcher_udp_port_available(p + 1)) port = p;
    ASSERT_GT(port, 0);
    // The port is held only after the search, which needs it free, and stays held until the end of
    // the test.
    HeldPort held(port);
    ASSERT_GE(held.fd, 0);
    snprintf(m->netplay_host_ip, sizeof m->netplay_host_ip, "127.0.0.1");
    snprintf(m->netplay_host_port, sizeof m->netplay_host_port, "%d", port);
    snprintf(m->netplay_host_name, sizeof m->netplay_host_name, "Room");
    char why[160] = "";

    // LAN-only: the typed port is the port, so a taken one is refused.
    m->netplay_lan_only = 1;
    EXPECT_FALSE(np_create_lobby(m, why, sizeof why));
    EXPECT_EQ(std::string(why),
              "Port " + std::to_string(port) + " is already in use. Choose a different port for this LAN lobby.");
    // The refusal comes before the service is asked, so no endpoint reached it.
    EXPECT_TRUE(g_svc.created_endpoint.empty());

    // Online: the next free port is used and kept.
    m->netplay_lan_only = 0;
    g_svc.connected = 1;
    ASSERT_TRUE(np_create_lobby(m, why, sizeof why)) << why;
    EXPECT_EQ(g_svc.created_endpoint, "127.0.0.1:" + std::to_string(port + 1));
    // The port field follows the move, so what the player sees, what guests are given and what is
    // saved are the same number.
    EXPECT_EQ(std::string(m->netplay_host_port), std::to_string(port + 1));
    EXPECT_STREQ(m->netplay_host_endpoint, g_svc.created_endpoint.c_str());
    EXPECT_FALSE(m->netplay_local_room) << "an online lobby on a connected server is not a local room";
    // The new port is read from the file by Python, which shows that it was written and not just
    // changed in the model.
    const std::string saved = python(
        "print(dict(l.rstrip(chr(10)).split(chr(61),1) for l in open('saves/netplay/network settings'))"
        "['preferred_port'])");
    EXPECT_EQ(saved, std::to_string(port + 1) + "\n");

    // From here on the service refuses. -4 is explained as a lack of free ports, while a code
    // without a text of its own, -9, gets the general sentence.
    g_svc.create_result = -4;
    EXPECT_FALSE(np_create_lobby(m, why, sizeof why));
    EXPECT_NE(std::string(why).find("No free UDP port near"), std::string::npos) << why;
    g_svc.create_result = -9;
    EXPECT_FALSE(np_create_lobby(m, why, sizeof why));
    EXPECT_STREQ(why, "Could not create lobby.");
    // The create answer is still -9, but a refused name is reported in the name field's own error
    // text.
    snprintf(m->netplay_host_name, sizeof m->netplay_host_name, "Refused");
    EXPECT_FALSE(np_create_lobby(m, why, sizeof why));
    EXPECT_STREQ(m->netplay_host_name_error, "That lobby name can't be used. Please rename the lobby.");
}

TEST_F(NetplayPages, PlayerNameRenamesTheDefaultLobbyName)
{
    LauncherModel* m = m_.get();
    snprintf(m->s.netplay_player_name, sizeof m->s.netplay_player_name, "Ana");
    // The lobby name is exactly the player's name with "'s Lobby" behind it, which marks it as the
    // default one. Only then does it follow the new name.
    snprintf(m->netplay_host_name, sizeof m->netplay_host_name, "Ana's Lobby");
    snprintf(m->netplay_name_edit, sizeof m->netplay_name_edit, "Bia");
    m->netplay_name_modal_open = 1;
    ASSERT_TRUE(np_submit_player_name(m));
    EXPECT_STREQ(m->s.netplay_player_name, "Bia");
    EXPECT_STREQ(m->netplay_host_name, "Bia's Lobby");
    EXPECT_EQ(g_svc.player_name, "Bia");
    EXPECT_FALSE(m->netplay_name_modal_open);

    snprintf(m->netplay_host_name, sizeof m->netplay_host_name, "Friday games");
    snprintf(m->netplay_name_edit, sizeof m->netplay_name_edit, "Caio");
    ASSERT_TRUE(np_submit_player_name(m));
    EXPECT_STREQ(m->netplay_host_name, "Friday games") << "a name the user typed stays";

    // A refused name leaves the stored one, "Caio", in place and puts the reason into the dialog.
    snprintf(m->netplay_name_edit, sizeof m->netplay_name_edit, "Refused");
    m->netplay_name_modal_open = 1;
    EXPECT_FALSE(np_submit_player_name(m));
    EXPECT_STREQ(m->netplay_name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(m->s.netplay_player_name, "Caio");
}

TEST_F(NetplayPages, JoinDirectAndReportReasons)
{
    LauncherModel* m = m_.get();
    snprintf(m->netplay_direct_ip, sizeof m->netplay_direct_ip, "192.168.1.4");
    // Port 0 fails the port check, so the service is not asked. With 7777 the address and port are
    // joined into the same "lan:" form a listed room has.
    snprintf(m->netplay_direct_port, sizeof m->netplay_direct_port, "0");
    EXPECT_FALSE(np_join_direct(m));
    EXPECT_TRUE(g_svc.joined_id.empty()) << "port 0 is not joined";
    snprintf(m->netplay_direct_port, sizeof m->netplay_direct_port, "7777");
    ASSERT_TRUE(np_join_direct(m));
    EXPECT_EQ(g_svc.joined_id, "lan:192.168.1.4:7777");
    EXPECT_STREQ(m->netplay_host_endpoint, "192.168.1.4:7777");
    g_svc.join_result = -2;
    EXPECT_FALSE(np_join_direct(m));
    EXPECT_STREQ(m->netplay_status, "Incorrect password.");
    // Besides the codes with their own sentence there is a general one, and a positive number such
    // as 7 counts as a failure too: only 0 means joined.
    g_svc.join_result = 7;
    EXPECT_FALSE(np_join_direct(m));
    EXPECT_STREQ(m->netplay_status, "Could not join (lobby full, already started, or game/version mismatch).");

    // A reason number outside the list, too high or negative, falls back to "harassment", so a
    // report does not go out without a reason.
    EXPECT_STREQ(np_report_reason_id(9), "harassment");
    EXPECT_STREQ(np_report_reason_id(-1), "harassment");
    EXPECT_STREQ(np_report_reason_id(6), "other");
}

TEST(LobbySettings, EndpointSplit)
{
    // Without a colon the whole text is the address, and the port becomes 7777. A null endpoint is
    // treated like an empty one, and both outputs are still written.
    const struct {
        const char* endpoint;
        const char* ip;
        const char* port;
    } cases[] = {{"192.168.1.4:9000", "192.168.1.4", "9000"}, {"host-without-port", "host-without-port", "7777"},
                 {"", "", "7777"}, {nullptr, "", "7777"}};
    for (const auto& c : cases) {
        char ip[64], port[16];
        np_split_endpoint(c.endpoint, ip, sizeof ip, port, sizeof port);
        EXPECT_STREQ(ip, c.ip);
        EXPECT_STREQ(port, c.port);
    }
}

TEST_F(NetplayPages, GuestSeesTheHostsSettingsClamped)
{
    LauncherModel* m = m_.get();
    // Both values lie just outside what the lobby allows: a delay of 25 comes down to 20 and a
    // prediction of 1 goes up to 2, whatever the service says.
    g_svc.delay = 25;
    g_svc.prediction = 1;
    np_lobby_settings_sync(m, &g_table, false);
    EXPECT_EQ(m->netplay_lobby_input_delay, 20);
    EXPECT_EQ(m->netplay_lobby_input_prediction, 2);
    // The host takes the service's values once per opening, so its own
    // edits are not overwritten by the echo.
    g_lobby_settings_synced = false;
    g_svc.delay = 6;
    np_lobby_settings_sync(m, &g_table, true);
    EXPECT_EQ(m->netplay_lobby_input_delay, 6);
    m->netplay_lobby_input_delay = 9;
    np_lobby_settings_sync(m, &g_table, true);
    EXPECT_EQ(m->netplay_lobby_input_delay, 9);
    np_lobby_settings_sync(m, &g_table, false);
    EXPECT_EQ(m->netplay_lobby_input_delay, 6) << "a guest follows every frame";

    // No external_ip slot: "Unavailable", asked once.
    np_ensure_public_ip(m);
    EXPECT_STREQ(m->netplay_public_ip, "Unavailable");
    // A text no lookup would give: if the second call asked again, it would be replaced by
    // "Unavailable".
    snprintf(m->netplay_public_ip, sizeof m->netplay_public_ip, "kept");
    np_ensure_public_ip(m);
    EXPECT_STREQ(m->netplay_public_ip, "kept");
}

// Features A, B and C enabled, D off and the runtime's own settings
// package: the lobby header says "Mods: A +2 more".
int g_features = 0;
int feature_count(void*) { return 5; }
int feature_get(void*, int i, OstrelLauncherCModFeature* out)
{
    const char* names[5] = {"A", "D", "B", "Runtime", "C"};
    snprintf(out->name, sizeof out->name, "%s", names[i]);
    snprintf(out->id, sizeof out->id, "f%d", i);
    snprintf(out->package_id, sizeof out->package_id, "%s", i == 3 ? "psx.runtime.settings" : "pkg");
    // Feature 1, "D", stays off whatever the number. With 3 the enabled ones are A and B, giving
    // "A +1 more". With 5 C joins them, and the runtime's package is enabled too but not counted,
    // giving "A +2 more".
    out->enabled = i != 1 && i < g_features;
    return 1;
}

TEST_F(NetplayPages, LobbyModsSummary)
{
    LauncherModel* m = m_.get();
    char out[160];
    // Without a provider the answer is false. That differs from a provider with nothing enabled,
    // which is true with "Mods: vanilla match".
    EXPECT_FALSE(np_lobby_mods_summary(m, out, sizeof out)) << "no provider";
    static OstrelLauncherCModProvider mods{};
    mods.feature_count = feature_count;
    mods.feature_get = feature_get;
    m->mods = &mods;
    const struct {
        int enabled_up_to;
        const char* text;
    } cases[] = {{0, "Mods: vanilla match"}, {1, "Mods: A"}, {3, "Mods: A +1 more"}, {5, "Mods: A +2 more"}};
    for (const auto& c : cases) {
        g_features = c.enabled_up_to;
        ASSERT_TRUE(np_lobby_mods_summary(m, out, sizeof out));
        EXPECT_STREQ(out, c.text);
    }
    m->mods = nullptr;
}

// A launch taken while a test script runs is logged for the script's reader.
TEST_F(NetplayPages, ScriptedLaunchIsLogged)
{
    LauncherModel* m = m_.get();
    launcher_debug_install();
    // The script only has to be running while the launch is taken; the waiting keeps it active.
    launcher_debug_init_script("wait:5");
    ASSERT_TRUE(launcher_debug_active());
    g_svc.pending = 1;
    testing::internal::CaptureStderr();
    np_try_launch(m);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m->action, LNG_ACTION_LAUNCH);
    // The delay of 5 and enabled=1 come from fill_launch, which does not touch the slot, so the
    // slot is logged as 0.
    EXPECT_NE(err.find("[dbg] netplay-launch delay=5 slot=0 enabled=1\n"), std::string::npos) << err;
    launcher_debug_init_script("");
    m->action = LNG_ACTION_NONE;
    testing::internal::CaptureStderr();
    np_try_launch(m);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("netplay-launch"), std::string::npos)
        << "no script, no line";
}

int g_am_offered = 0, g_am_state = 0, g_am_pool = 0;
TEST_F(NetplayPages, AutomatchHints)
{
    LauncherModel* m = m_.get();
    // The table from SetUp has no automatch slots, and that counts as a build without support. A
    // build that has them but whose server does not offer it gets a different hint.
    EXPECT_STREQ(np_automatch_hint(m), "This build has no automatch support yet");
    g_table.automatch_available = [](void*) { return g_am_offered; };
    g_table.automatch_state = [](void*) { return g_am_state; };
    g_table.automatch_pool = [](void*) { return g_am_pool; };
    // The state decides first which hint applies; the pool count then tells a queue with others
    // waiting from an empty one. The slots read these numbers at each call, so a row takes effect
    // without building the model again.
    const struct {
        int offered, state, pool;
        const char* hint;
    } cases[] = {{0, 0, 0, "This lobby server does not offer automatch"},
                 {1, OSTREL_LAUNCHER_AUTOMATCH_FOUND, 0, "Answer the match offer to continue"},
                 {1, OSTREL_LAUNCHER_AUTOMATCH_IDLE, 3, "Queue for a match against anyone else waiting"},
                 {1, OSTREL_LAUNCHER_AUTOMATCH_QUEUED, 2, "Others are waiting in this queue - click to leave"},
                 {1, OSTREL_LAUNCHER_AUTOMATCH_QUEUED, 0, "Nobody else is waiting yet - click to leave"}};
    for (const auto& c : cases) {
        g_am_offered = c.offered;
        g_am_state = c.state;
        g_am_pool = c.pool;
        EXPECT_STREQ(np_automatch_hint(m), c.hint);
    }
    // The slots are still in the table here, so the missing netplay support alone must bring back
    // the first hint.
    m->netplay_supported = 0;
    EXPECT_STREQ(np_automatch_hint(m), "This build has no automatch support yet");
}

}  // namespace
