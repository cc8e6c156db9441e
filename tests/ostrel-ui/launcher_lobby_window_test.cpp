// The netplay lobby inside the real launcher window on a private Xvfb with
// Mesa's llvmpipe, over a stand-in netplay service whose lobby sits behind
// a UDP socket on 127.0.0.1: the seats drawn, a row dragged by the mouse
// onto another seat reaching the service as move_member(from, to), PLAY
// enabled only by the start rule and its click reaching the service, and
// without the service the lobby saying netplay is unavailable.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "game_pages.h"
#include "launcher_backend.h"
#include "launcher_entry.h"
#include "launcher_model.h"
#include "launcher_script.h"
#include "launcher_test_display.h"
#include "lobby_page.h"
#include "netplay_pages.h"
#include "netplay_loopback_fake.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

launcher_test::Display* g_display;

// What the lobby drew on the last frame of a run.
struct Seen {
    int view = -1;
    bool rom_popup = false, settings_popup = false;
    LobbyPageGeometry geometry{};
    NetplayPageGeometry list{};
    int frames_drawn = 0, list_frames = 0, mode_on_first_frame = -1;
};
Seen g_seen;

void frame_hook(void*, void* model, void*, unsigned phase)
{
    LauncherModel* m = static_cast<LauncherModel*>(model);
    if (!m) return;
    // A run that asks for it starts in LAN mode, as the mode page's card
    // would leave it.
    if (phase == 0 && g_seen.mode_on_first_frame >= 0) {
        m->netplay_mode = g_seen.mode_on_first_frame;
        g_seen.mode_on_first_frame = -1;
    }
    if (phase != 1) return;
    if (g_netplay_geometry.drawn) {
        g_seen.list = g_netplay_geometry;
        ++g_seen.list_frames;
    }
    g_netplay_geometry.drawn = false;
    g_seen.view = m->view;
    auto shown = [](const char* title) {
        ImGuiWindow* w = ImGui::FindWindowByName(title);
        return w && (w->Active || w->WasActive);
    };
    g_seen.rom_popup = shown("Game ROM needed");
    g_seen.settings_popup = shown("Lobby Settings");
    if (g_lobby_geometry.drawn) {
        g_seen.geometry = g_lobby_geometry;
        ++g_seen.frames_drawn;
    }
    g_lobby_geometry.drawn = false;
}

int verify(const char*, OstrelLauncherCDiscVerify* out)
{
    out->verdict = 1;
    out->netplay_ok = 1;
    snprintf(out->serial, sizeof out->serial, "SLUS-00001");
    snprintf(out->disc_fp, sizeof out->disc_fp, "ab");
    return 1;
}

OstrelLauncherCNetplayMember member(int slot, const char* name, int ready, int host, int local, int rtt)
{
    OstrelLauncherCNetplayMember m{};
    m.slot = slot;
    snprintf(m.display_name, sizeof m.display_name, "%s", name);
    m.ready = ready;
    m.is_host = host;
    m.is_local = local;
    m.latency_ms = rtt;
    return m;
}

int run_launcher(const std::string& script, const std::string& config, const std::string& disc,
                 const OstrelLauncherCNetplayCallbacks* np, int lan_mode = -1)
{
    launcher_debug_init_script("");
    setenv("LNG_SCRIPT", script.c_str(), 1);
    setenv("LNG_TEST_HIDDEN", "1", 1);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.theme = "psx";
    g.config_path = config.c_str();
    g.disc_verify = verify;
    g.netplay_supported = np ? 1 : 0;
    g.netplay = np;
    OstrelLauncherCSettings io{};
    snprintf(io.netplay_player_name, sizeof io.netplay_player_name, "Tester");
    char out[1024] = "";
    g_seen = Seen();
    g_seen.mode_on_first_frame = lan_mode;
    return ostrel_launcher_run_window("lobby-check", &io, &g, nullptr, disc.c_str(), out, sizeof out);
}

std::string at(float x, float y) { return std::to_string((int)x) + "," + std::to_string((int)y); }

// Which drawn row holds a wire slot (-1 for none).
int row_of(const LobbyPageGeometry& g, int wire)
{
    for (int i = 0; i < g.rows; ++i)
        if (g.row_wire[i] == wire) return i;
    return -1;
}

class LobbyWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!g_display) g_display = new launcher_test::Display();
    }
    void SetUp() override
    {
        ASSERT_FALSE(g_display->name().empty()) << "Xvfb did not start";
        launcher_test::use_display(*g_display);
        launcher_debug_install();
        ostrel_launcher_set_host_frame_hook(frame_hook, nullptr);
        game_pages_install();
        disc_ = dir_ / "game.cue";
        psx_test::write_text(disc_, "FILE \"game.bin\" BINARY\n");
        config_ = dir_ / "config.ini";
    }
    void TearDown() override
    {
        game_pages_uninstall();
        ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
        unsetenv("LNG_SCRIPT");
        unsetenv("LNG_TEST_HIDDEN");
    }
    TempDir dir_;
    std::string disc_, config_;
};

// The host and a ready guest in a four-seat room: the router opens the
// lobby by itself, four seat rows are drawn and PLAY is enabled. Dragging
// the guest's handle onto seat P4 asks the service to move wire slot 1 to
// wire slot 3, and the next frames show the guest there. A click on PLAY
// reaches the service as one start request.
TEST_F(LobbyWindow, SeatsDragMoveAndPlay)
{
    np_fake::Lobby lobby;
    lobby.max_slots = 4;
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 1, 0, 0, 40)};
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);

    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np), 1);
    EXPECT_EQ(g_seen.view, LNG_VIEW_LOBBY) << "a seated player is shown the lobby";
    const LobbyPageGeometry first = g_seen.geometry;
    ASSERT_GT(g_seen.frames_drawn, 0);
    EXPECT_FALSE(first.unavailable);
    ASSERT_EQ(first.rows, 4) << "one row per seat of the room";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(first.row_wire[i], i);
    ASSERT_TRUE(first.play_drawn) << "the host has PLAY";
    EXPECT_TRUE(first.play_enabled) << "two seated and ready players may start";
    EXPECT_TRUE(np_fake::moves().empty());

    const int from = row_of(first, 1), to = row_of(first, 3);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    const float hx = first.row_min[from].x + 14;
    const float fy = (first.row_min[from].y + first.row_max[from].y) / 2;
    const float ty = (first.row_min[to].y + first.row_max[to].y) / 2;
    const std::string drag = "wait:3;mouse-move:" + at(hx, fy) + ";wait:1;mouse-down:" + at(hx, fy) +
                             ";wait:1;mouse-move:" + at(hx, fy + 12) + ";wait:1;mouse-move:" + at(hx, ty) +
                             ";wait:2;mouse-up:" + at(hx, ty) + ";wait:3;quit";
    EXPECT_EQ(run_launcher(drag, config_, disc_, np), 1);
    EXPECT_EQ(np_fake::moves(), (std::vector<std::pair<int, int>>{{1, 3}})) << "the drop became move_member(1, 3)";
    EXPECT_EQ(np_fake::starts(), 0) << "a drag starts nothing";

    const LobbyPageGeometry after = g_seen.geometry;
    ASSERT_TRUE(after.play_drawn);
    const float px = (after.play_min.x + after.play_max.x) / 2, py = (after.play_min.y + after.play_max.y) / 2;
    EXPECT_EQ(run_launcher("wait:3;mouse-move:" + at(px, py) + ";wait:1;click:" + at(px, py) + ";wait:3;quit",
                           config_, disc_, np),
              1);
    EXPECT_EQ(np_fake::starts(), 1) << "PLAY sent the start request";
    np_fake::stop();
}

// A guest who has not picked their copy of the game keeps PLAY disabled,
// and a click on it sends nothing.
TEST_F(LobbyWindow, PlayStaysDisabledUntilEveryoneIsReady)
{
    np_fake::Lobby lobby;
    lobby.max_slots = 2;
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 0, 0, 0, 40)};
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np), 1);
    const LobbyPageGeometry g = g_seen.geometry;
    ASSERT_TRUE(g.play_drawn);
    EXPECT_FALSE(g.play_enabled);
    EXPECT_EQ(g.rows, 2);
    const float px = (g.play_min.x + g.play_max.x) / 2, py = (g.play_min.y + g.play_max.y) / 2;
    EXPECT_EQ(run_launcher("wait:3;mouse-move:" + at(px, py) + ";wait:1;click:" + at(px, py) + ";wait:3;quit",
                           config_, disc_, np),
              1);
    EXPECT_EQ(np_fake::starts(), 0);
    np_fake::stop();
}

// Without a netplay service the lobby view draws the unavailable line and
// no seats; its picture is a valid PNG and differs from the seated lobby's.
TEST_F(LobbyWindow, WithoutTheServiceTheLobbyIsUnavailable)
{
    const std::string none = dir_ / "none.png", seated = dir_ / "seated.png";
    EXPECT_EQ(run_launcher("view:lobby;wait:3;shot:" + none + ";quit", config_, disc_, nullptr), 1);
    EXPECT_EQ(g_seen.view, LNG_VIEW_LOBBY);
    ASSERT_GT(g_seen.frames_drawn, 0);
    EXPECT_TRUE(g_seen.geometry.unavailable);
    EXPECT_EQ(g_seen.geometry.rows, 0);
    EXPECT_FALSE(g_seen.geometry.play_drawn);
    const auto check = psx_test::run({"pngcheck", none});
    EXPECT_EQ(check.status, 0) << check.output;

    np_fake::Lobby lobby;
    lobby.members = {member(0, "Host", 1, 1, 1, 0)};
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;shot:" + seated + ";quit", config_, disc_, np), 1);
    np_fake::stop();
    EXPECT_FALSE(g_seen.geometry.unavailable);
    const auto a = psx_test::read_file(none), b = psx_test::read_file(seated);
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
}

// A guest whose copy of the game is missing is asked for it at once and
// has no PLAY; the host's Settings button opens the lobby settings.
TEST_F(LobbyWindow, GuestWithoutTheGameIsAskedAndHostOpensSettings)
{
    np_fake::Lobby lobby;
    lobby.max_slots = 2;
    lobby.is_host = 0;
    lobby.members = {member(0, "Host", 1, 1, 0, 30), member(1, "Guest", 0, 0, 1, 0)};
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:4;quit", config_, dir_ / "missing.cue", np), 1);
    EXPECT_EQ(g_seen.view, LNG_VIEW_LOBBY);
    EXPECT_TRUE(g_seen.rom_popup) << "the missing game image is asked for";
    EXPECT_FALSE(g_seen.geometry.play_drawn) << "a guest has no PLAY";
    EXPECT_FALSE(g_seen.settings_popup);
    np_fake::stop();

    lobby.is_host = 1;
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 1, 0, 0, 30)};
    np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np), 1);
    EXPECT_FALSE(g_seen.rom_popup);
    const LobbyPageGeometry g = g_seen.geometry;
    const float sx = (g.settings_min.x + g.settings_max.x) / 2, sy = (g.settings_min.y + g.settings_max.y) / 2;
    EXPECT_EQ(run_launcher("wait:3;mouse-move:" + at(sx, sy) + ";wait:1;click:" + at(sx, sy) + ";wait:3;quit",
                           config_, disc_, np),
              1);
    EXPECT_TRUE(g_seen.settings_popup) << "Settings opened the lobby settings";
    EXPECT_EQ(np_fake::starts(), 0);
    np_fake::stop();
}

// The netplay page lists the service's lobbies; a click on a row's Join
// reaches the service with the lobby's id and a free local bind address,
// and once the service seats the player the lobby page takes over.
TEST_F(LobbyWindow, JoinFromTheLobbyListOpensTheLobby)
{
    np_fake::Lobby lobby;
    lobby.in_lobby = 0;
    lobby.max_slots = 2;
    lobby.is_host = 0;
    lobby.members = {member(0, "Host", 1, 1, 0, 25), member(1, "Tester", 1, 0, 1, 0)};
    OstrelLauncherCNetplayLobby a{}, b{};
    snprintf(a.lobby_id, sizeof a.lobby_id, "lan:127.0.0.1:7801");
    snprintf(a.name, sizeof a.name, "First room");
    a.player_count = 1;
    a.max_slots = 2;
    snprintf(b.lobby_id, sizeof b.lobby_id, "lan:127.0.0.1:7802");
    snprintf(b.name, sizeof b.name, "Second room");
    b.player_count = 1;
    b.max_slots = 2;
    lobby.lobbies = {a, b};
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);

    EXPECT_EQ(run_launcher("view:netplay;wait:3;quit", config_, disc_, np, 1), 1);
    EXPECT_EQ(g_seen.view, LNG_VIEW_NETPLAY);
    ASSERT_GT(g_seen.list_frames, 0);
    EXPECT_FALSE(g_seen.list.unavailable);
    ASSERT_EQ(g_seen.list.rows, 2) << "one Join per listed lobby";
    EXPECT_TRUE(np_fake::joins().empty());

    const NetplayPageGeometry list = g_seen.list;
    const float jx = (list.join_min[1].x + list.join_max[1].x) / 2, jy = (list.join_min[1].y + list.join_max[1].y) / 2;
    EXPECT_EQ(run_launcher("view:netplay;wait:3;mouse-move:" + at(jx, jy) + ";wait:1;click:" + at(jx, jy) +
                               ";wait:4;quit",
                           config_, disc_, np, 1),
              1);
    const auto joins = np_fake::joins();
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].first, "lan:127.0.0.1:7802");
    EXPECT_EQ(joins[0].second.rfind("0.0.0.0:", 0), 0u) << joins[0].second;
    EXPECT_EQ(g_seen.view, LNG_VIEW_LOBBY) << "the seated player sees the lobby";
    EXPECT_EQ(g_seen.geometry.rows, 2);
    np_fake::stop();
}

// Without a netplay service the netplay page says netplay is unavailable.
TEST_F(LobbyWindow, WithoutTheServiceTheNetplayPageIsUnavailable)
{
    EXPECT_EQ(run_launcher("view:netplay;wait:3;quit", config_, disc_, nullptr, 1), 1);
    EXPECT_EQ(g_seen.view, LNG_VIEW_NETPLAY);
    ASSERT_GT(g_seen.list_frames, 0);
    EXPECT_TRUE(g_seen.list.unavailable);
    EXPECT_EQ(g_seen.list.rows, 0);
}

}  // namespace
