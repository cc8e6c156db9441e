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
#include "launcher_drawn_text.h"
#include "launcher_entry.h"
#include "launcher_i18n.h"
#include "launcher_model.h"
#include "launcher_pick.h"
#include "launcher_script.h"
#include "launcher_test_display.h"
#include "lobby_mods_popup.h"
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
    bool rom_popup = false, settings_popup = false, mods_popup = false, files_popup = false;
    LobbyPageGeometry geometry{};
    NetplayPageGeometry list{};
    int frames_drawn = 0, list_frames = 0, mode_on_first_frame = -1;
    int room_tab = -1;
    // The last frame's drawn glyphs, and the picker then open.
    std::string text;
    std::vector<launcher_test::DrawnGlyph> glyphs;
    std::string picker_title, picker_directory;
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
    g_seen.room_tab = m->netplay_room_tab;
    g_seen.text = launcher_test::drawn_glyphs(&g_seen.glyphs);
    g_seen.picker_title = g_picker.active ? g_picker.title : "";
    g_seen.picker_directory = g_picker.active ? g_picker.directory : "";
    auto shown = [](const char* title) {
        ImGuiWindow* w = ImGui::FindWindowByName(title);
        return w && (w->Active || w->WasActive);
    };
    g_seen.rom_popup = shown("Game ROM needed");
    g_seen.settings_popup = shown("Lobby Settings");
    g_seen.mods_popup = shown("Lobby Mods");
    g_seen.files_popup = shown("Mod files needed");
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

int g_num_players = 0;
const OstrelLauncherCCartridgeLibrary* g_cartridges = nullptr;

int run_launcher(const std::string& script, const std::string& config, const std::string& disc,
                 const OstrelLauncherCNetplayCallbacks* np, int lan_mode = -1,
                 const OstrelLauncherCModProvider* mods = nullptr)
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
    g.mods = mods;
    g.num_players = g_num_players;
    g.cartridge_library = g_cartridges;
    OstrelLauncherCSettings io{};
    snprintf(io.netplay_player_name, sizeof io.netplay_player_name, "Tester");
    char out[1024] = "";
    g_seen = Seen();
    g_seen.mode_on_first_frame = lan_mode;
    return ostrel_launcher_run_window("lobby-check", &io, &g, nullptr, disc.c_str(), out, sizeof out);
}

// An in-process mod provider: its features, the files they need, and the
// switches the lobby dialog made.
struct FakeFile {
    std::string package, feature, id, label;
    int required, verified;
};
struct FakeMods {
    std::vector<OstrelLauncherCModFeature> features;
    std::vector<FakeFile> files;
    std::vector<std::pair<std::string, int>> enables;
};
FakeMods g_mods;

OstrelLauncherCModFeature feature(const char* package, const char* id, const char* name)
{
    OstrelLauncherCModFeature f{};
    snprintf(f.package_id, sizeof f.package_id, "%s", package);
    snprintf(f.id, sizeof f.id, "%s", id);
    snprintf(f.name, sizeof f.name, "%s", name);
    return f;
}

int fm_count(void*) { return (int)g_mods.features.size(); }
int fm_get(void*, int i, OstrelLauncherCModFeature* out)
{
    if (i < 0 || (size_t)i >= g_mods.features.size()) return 0;
    *out = g_mods.features[(size_t)i];
    return 1;
}
int fm_enable(void*, const char* package, const char* id, int on)
{
    g_mods.enables.emplace_back(std::string(package) + "/" + id, on);
    for (auto& f : g_mods.features)
        if (std::string(f.package_id) == package && std::string(f.id) == id) f.enabled = on;
    return 1;
}
std::vector<const FakeFile*> fm_files(const char* package, const char* feature)
{
    std::vector<const FakeFile*> out;
    for (const FakeFile& f : g_mods.files)
        if (f.package == package && f.feature == feature) out.push_back(&f);
    return out;
}
int fm_res_count(void*, const char* package, const char* feature) { return (int)fm_files(package, feature).size(); }
int fm_res_get(void*, const char* package, const char* feature, int i, OstrelLauncherCModResource* out)
{
    const auto list = fm_files(package, feature);
    if (i < 0 || (size_t)i >= list.size()) return 0;
    snprintf(out->id, sizeof out->id, "%s", list[(size_t)i]->id.c_str());
    snprintf(out->label, sizeof out->label, "%s", list[(size_t)i]->label.c_str());
    out->required = list[(size_t)i]->required;
    out->verified = list[(size_t)i]->verified;
    return 1;
}
int fm_set_path(void*, const char*, const char*, const char*, const char*) { return 1; }

OstrelLauncherCModProvider fake_mods()
{
    OstrelLauncherCModProvider p{};
    p.feature_count = fm_count;
    p.feature_get = fm_get;
    p.feature_enable_version = OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION;
    p.feature_enable = fm_enable;
    p.feature_resource_count = fm_res_count;
    p.feature_resource_get = fm_res_get;
    p.feature_resource_set_path = fm_set_path;
    return p;
}

OstrelLauncherCNetplayLobbyMod lobby_mod(const char* id, const char* name, int installed, const char* features)
{
    OstrelLauncherCNetplayLobbyMod mod{};
    snprintf(mod.id, sizeof mod.id, "%s", id);
    snprintf(mod.name, sizeof mod.name, "%s", name);
    snprintf(mod.version, sizeof mod.version, "1.0");
    mod.installed = installed;
    snprintf(mod.features, sizeof mod.features, "%s", features);
    return mod;
}

ImVec2 mid(ImVec2 a, ImVec2 b) { return ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2); }

std::string at(float x, float y) { return std::to_string((int)x) + "," + std::to_string((int)y); }
std::string at(ImVec2 p) { return at(p.x, p.y); }
std::string click(ImVec2 p) { return "mouse-move:" + at(p) + ";wait:1;click:" + at(p) + ";wait:3;"; }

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
        launcher_i18n_set_language("en");
        launcher_debug_install();
        ostrel_launcher_set_host_frame_hook(frame_hook, nullptr);
        game_pages_install();
        disc_ = dir_ / "game.cue";
        psx_test::write_text(disc_, "FILE \"game.bin\" BINARY\n");
        config_ = dir_ / "config.ini";
    }
    void TearDown() override
    {
        g_num_players = 0;
        g_cartridges = nullptr;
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

// A guest's View Mods opens "Lobby Mods" with one row per lobby mod; with
// two missing the bulk button reads "Download All" and reaches the service
// as one download; a row's arrow asks for that mod alone. Without the
// service's download slot the dialog offers no bulk button.
TEST_F(LobbyWindow, GuestModsDialogDownloadsFromTheHost)
{
    g_mods = FakeMods();
    const OstrelLauncherCModProvider mods = fake_mods();
    np_fake::Lobby lobby;
    lobby.max_slots = 2;
    lobby.is_host = 0;
    lobby.members = {member(0, "Host", 1, 1, 0, 30), member(1, "Guest", 1, 0, 1, 0)};
    lobby.mod_slots = true;
    lobby.mods = {lobby_mod("cam", "Free camera", 0, "free"), lobby_mod("hud", "Big HUD", 0, "hud")};
    lobby.mods_missing = 2;
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, true);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np, -1, &mods), 1);
    ASSERT_TRUE(g_seen.geometry.mods_button_drawn) << "a launcher with mods has View Mods";
    EXPECT_FALSE(g_seen.mods_popup);
    const ImVec2 button = mid(g_seen.geometry.mods_min, g_seen.geometry.mods_max);

    EXPECT_EQ(run_launcher("wait:3;" + click(button) + "quit", config_, disc_, np, -1, &mods), 1);
    ASSERT_TRUE(g_seen.mods_popup) << "View Mods opened the dialog";
    EXPECT_EQ(g_seen.geometry.mod_rows, 2);
    EXPECT_STREQ(g_seen.geometry.bulk_label, "Download All");
    const ImVec2 bulk = mid(g_seen.geometry.bulk_min, g_seen.geometry.bulk_max);
    const ImVec2 get = mid(g_seen.geometry.first_get_min, g_seen.geometry.first_get_max);
    EXPECT_EQ(np_fake::mod_calls().downloads, 0);

    EXPECT_EQ(run_launcher("wait:3;" + click(button) + click(bulk) + click(get) + "quit", config_, disc_, np, -1, &mods),
              1);
    const np_fake::ModCalls calls = np_fake::mod_calls();
    EXPECT_EQ(calls.downloads, 1) << "Download All asked the service once";
    EXPECT_EQ(calls.download_one, std::vector<int>{0}) << "the first row's arrow asked for mod 0";
    EXPECT_TRUE(g_seen.mods_popup) << "the dialog stays open while downloading";
    np_fake::stop();

    // One missing mod: the button reads "Download".
    lobby.mods[1].installed = 1;
    lobby.mods_missing = 1;
    np = np_fake::start(lobby, true);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;" + click(button) + "quit", config_, disc_, np, -1, &mods), 1);
    ASSERT_TRUE(g_seen.mods_popup);
    EXPECT_STREQ(g_seen.geometry.bulk_label, "Download");
    np_fake::stop();

    // While a transfer runs the bulk button gives way to its progress; at
    // exactly 100 it is back.
    for (const auto& [progress, label] : std::vector<std::pair<int, const char*>>{{0, ""}, {99, ""}, {100, "Download"}}) {
        lobby.xfer_progress = progress;
        np = np_fake::start(lobby, true);
        ASSERT_NE(np, nullptr);
        EXPECT_EQ(run_launcher("wait:3;" + click(button) + "quit", config_, disc_, np, -1, &mods), 1);
        ASSERT_TRUE(g_seen.mods_popup);
        EXPECT_STREQ(g_seen.geometry.bulk_label, label) << "progress " << progress;
        np_fake::stop();
    }
    lobby.xfer_progress = -1;

    // A service that does not say it can download offers no bulk button.
    np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;" + click(button) + click(bulk) + "quit", config_, disc_, np, -1, &mods), 1);
    ASSERT_TRUE(g_seen.mods_popup);
    EXPECT_STREQ(g_seen.geometry.bulk_label, "");
    EXPECT_EQ(np_fake::mod_calls().downloads, 0);
    np_fake::stop();

    // An installed mod whose package the provider keeps out of lists has
    // no row; the same mod from a provider that lists it has one.
    g_mods.features = {feature("hud", "big", "Big HUD")};
    g_mods.features[0].hidden = 1;
    OstrelLauncherCModProvider hiding = fake_mods();
    hiding.hide_hidden_features = 1;
    np = np_fake::start(lobby, true);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;" + click(button) + "quit", config_, disc_, np, -1, &hiding), 1);
    ASSERT_TRUE(g_seen.mods_popup);
    EXPECT_EQ(g_seen.geometry.mod_rows, 1) << "the kept-out package has no row";
    EXPECT_EQ(run_launcher("wait:3;" + click(button) + "quit", config_, disc_, np, -1, &mods), 1);
    EXPECT_EQ(g_seen.geometry.mod_rows, 2);
    np_fake::stop();
}

// The host's Mods opens "Lobby Mods" with the provider's features; ticking
// one switches it on in the provider and pushes the match caps to the
// service.
TEST_F(LobbyWindow, HostModsDialogSwitchesAFeature)
{
    g_mods = FakeMods();
    g_mods.features = {feature("cam", "free", "Free camera"), feature("hud", "big", "Big HUD")};
    const OstrelLauncherCModProvider mods = fake_mods();
    np_fake::Lobby lobby;
    lobby.max_slots = 2;
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 1, 0, 0, 30)};
    lobby.mod_slots = true;
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, true);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np, -1, &mods), 1);
    ASSERT_TRUE(g_seen.geometry.mods_button_drawn);
    const ImVec2 button = mid(g_seen.geometry.mods_min, g_seen.geometry.mods_max);
    EXPECT_EQ(run_launcher("wait:3;" + click(button) + "quit", config_, disc_, np, -1, &mods), 1);
    ASSERT_TRUE(g_seen.mods_popup);
    EXPECT_EQ(g_seen.geometry.feature_rows, 2);
    EXPECT_EQ(g_seen.geometry.mod_rows, 0) << "the host sees its own features, not the guest's list";
    const ImVec2 box = mid(g_seen.geometry.first_enable_min, g_seen.geometry.first_enable_max);
    EXPECT_TRUE(g_mods.enables.empty());
    EXPECT_EQ(run_launcher("wait:3;" + click(button) + click(box) + "quit", config_, disc_, np, -1, &mods), 1);
    EXPECT_EQ(g_mods.enables, (std::vector<std::pair<std::string, int>>{{"cam/free", 1}}));
    EXPECT_EQ(np_fake::mod_calls().push_caps, 1) << "the changed mod set went to the service";
    EXPECT_EQ(np_fake::starts(), 0);
    np_fake::stop();
}

// "Mod files needed" opens by itself when an installed lobby mod needs a
// file this machine has not selected; Later closes it and it stays closed
// while the set does not grow; a further missing file opens it again.
TEST_F(LobbyWindow, ModFilesDialogOpensByItselfAndLaterHoldsIt)
{
    g_mods = FakeMods();
    g_mods.features = {feature("cam", "free", "Free camera")};
    g_mods.files = {{"cam", "free", "bios", "Console BIOS", 1, 0}, {"cam", "free", "music", "Soundtrack", 1, 0},
                    {"cam", "free", "font", "Arcade font", 1, 1}, {"cam", "hud", "pack", "HUD pack", 1, 0}};
    const OstrelLauncherCModProvider mods = fake_mods();
    np_fake::Lobby lobby;
    lobby.max_slots = 2;
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 1, 0, 0, 30)};
    lobby.mod_slots = true;
    lobby.mods = {lobby_mod("cam", "Camera", 1, "free")};
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, true);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:4;quit", config_, disc_, np, -1, &mods), 1);
    ASSERT_TRUE(g_seen.files_popup) << "the missing files are asked for at once";
    EXPECT_EQ(g_seen.geometry.file_rows, 2) << "the verified font is not asked for";
    EXPECT_FALSE(g_seen.geometry.play_enabled) << "PLAY waits for the files";
    const ImVec2 later = mid(g_seen.geometry.later_min, g_seen.geometry.later_max);

    EXPECT_EQ(run_launcher("wait:3;" + click(later) + "wait:4;quit", config_, disc_, np, -1, &mods), 1);
    EXPECT_FALSE(g_seen.files_popup) << "Later closed it";
    // The same set in a later frame, and a smaller one, keep it closed.
    EXPECT_EQ(run_launcher("wait:4;quit", config_, disc_, np, -1, &mods), 1);
    EXPECT_FALSE(g_seen.files_popup);
    g_mods.files[1].verified = 1;
    EXPECT_EQ(run_launcher("wait:4;quit", config_, disc_, np, -1, &mods), 1);
    EXPECT_FALSE(g_seen.files_popup) << "a shrinking set does not reopen it";
    np_fake::stop();

    // The host enables a second feature needing another file: it reopens.
    lobby.mods = {lobby_mod("cam", "Camera", 1, "free,hud")};
    np = np_fake::start(lobby, true);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:4;quit", config_, disc_, np, -1, &mods), 1);
    EXPECT_TRUE(g_seen.files_popup) << "a growing set reopens it";
    EXPECT_EQ(g_seen.geometry.file_rows, 2);
    np_fake::stop();
}

// In a four-player game the host's Lobby Settings carry the multitap
// analog switch, showing the service's value; a click sends the new value
// to the service and keeps it in the settings. Two-player games have none.
TEST_F(LobbyWindow, HostSettingsCarryTheMultitapAnalogSwitch)
{
    np_fake::Lobby lobby;
    lobby.max_slots = 4;
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 1, 0, 0, 30)};
    lobby.multitap_slots = true;
    lobby.multitap_analog = 1;
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np), 1);
    const ImVec2 settings = mid(g_seen.geometry.settings_min, g_seen.geometry.settings_max);
    EXPECT_EQ(run_launcher("wait:3;" + click(settings) + "quit", config_, disc_, np), 1);
    ASSERT_TRUE(g_seen.settings_popup);
    EXPECT_FALSE(g_seen.geometry.multitap_drawn) << "a two-player game has no multitap";

    g_num_players = 4;
    EXPECT_EQ(run_launcher("wait:3;" + click(settings) + "quit", config_, disc_, np), 1);
    ASSERT_TRUE(g_seen.settings_popup);
    ASSERT_TRUE(g_seen.geometry.multitap_drawn);
    EXPECT_TRUE(g_seen.geometry.multitap_on) << "the service's value is shown";
    const ImVec2 box = g_seen.geometry.multitap_min;
    const ImVec2 tick(box.x + 8, (box.y + g_seen.geometry.multitap_max.y) / 2);
    EXPECT_EQ(run_launcher("wait:3;" + click(settings) + click(tick) + "quit", config_, disc_, np), 1);
    EXPECT_EQ(np_fake::mod_calls().multitap_sets, 1);
    EXPECT_EQ(np_fake::multitap_analog(), 0) << "the click turned it off at the service";
    EXPECT_FALSE(g_seen.geometry.multitap_on);
    np_fake::stop();
}

// A host's cartridge library that asks for a tabbed room: the side column
// shows "Cartridges" and "Chat" tabs, the first selected; a click on the
// second selects the chat. Without the library there are no tabs.
int cart_get(void*, int index, char* label, int label_cap, char* path, int path_cap, int* verified)
{
    if (index != 0) return 0;
    snprintf(label, (size_t)label_cap, "%s", "Red cartridge");
    snprintf(path, (size_t)path_cap, "%s", "");
    *verified = 0;
    return 1;
}

TEST_F(LobbyWindow, TabbedRoomSwitchesBetweenCartridgesAndChat)
{
    np_fake::Lobby lobby;
    lobby.max_slots = 2;
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 1, 0, 0, 30)};
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np), 1);
    EXPECT_FALSE(g_seen.geometry.side_tabs_drawn) << "no library, no tabs";

    OstrelLauncherCCartridgeLibrary lib{};
    lib.tabbed_room = 1;
    lib.count = 1;
    lib.get = cart_get;
    g_cartridges = &lib;
    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np), 1);
    ASSERT_TRUE(g_seen.geometry.side_tabs_drawn);
    EXPECT_EQ(g_seen.room_tab, 0) << "Cartridges first";
    const LobbyPageGeometry g = g_seen.geometry;
    const ImVec2 chat(g.side_tabs_min.x + 0.75f * (g.side_tabs_max.x - g.side_tabs_min.x),
                      (g.side_tabs_min.y + g.side_tabs_max.y) / 2);
    ASSERT_GT(g.side_tabs_max.y, g.side_tabs_min.y);
    EXPECT_EQ(run_launcher("wait:3;" + click(chat) + "quit", config_, disc_, np), 1);
    EXPECT_EQ(g_seen.room_tab, 1) << "the click chose the chat tab";
    np_fake::stop();
}

// A mod whose own download failed says so in its row and offers its
// download again; a click on it asks the service for that mod once more.
// The other missing mod still reads "not installed".
TEST_F(LobbyWindow, AFailedModDownloadSaysSoAndOffersItAgain)
{
    g_mods = FakeMods();
    const OstrelLauncherCModProvider mods = fake_mods();
    np_fake::Lobby lobby;
    lobby.max_slots = 2;
    lobby.is_host = 0;
    lobby.members = {member(0, "Host", 1, 1, 0, 30), member(1, "Guest", 1, 0, 1, 0)};
    lobby.mod_slots = true;
    lobby.mods = {lobby_mod("cam", "Free camera", 0, "free"), lobby_mod("hud", "Big HUD", 0, "hud")};
    lobby.mods_missing = 2;
    const std::string failed = launcher_test::squeezed("download failed");
    const std::string absent = launcher_test::squeezed("not installed");
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    struct Case {
        std::vector<int> progress;
        size_t failed, absent;
    } cases[] = {
        {{-2, -1}, 1, 1},
        {{-1, -2}, 1, 1},
        {{-1, 100}, 0, 2},
        {{-2, -2}, 2, 0},
    };
    for (const Case& c : cases) {
        lobby.progress_one = c.progress;
        const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, true);
        ASSERT_NE(np, nullptr);
        EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np, -1, &mods), 1);
        ASSERT_TRUE(g_seen.geometry.mods_button_drawn);
        const ImVec2 button = mid(g_seen.geometry.mods_min, g_seen.geometry.mods_max);
        EXPECT_EQ(run_launcher("wait:3;" + click(button) + "quit", config_, disc_, np, -1, &mods), 1);
        ASSERT_TRUE(g_seen.mods_popup);
        ASSERT_EQ(g_seen.geometry.mod_rows, 2);
        EXPECT_EQ(count(g_seen.text, failed), c.failed) << c.progress[0] << "," << c.progress[1] << "\n" << g_seen.text;
        EXPECT_EQ(count(g_seen.text, absent), c.absent) << c.progress[0] << "," << c.progress[1];
        if (c.progress[0] == -2) {
            // The failed first row's button is there again and asks anew.
            const ImVec2 get = mid(g_seen.geometry.first_get_min, g_seen.geometry.first_get_max);
            EXPECT_EQ(run_launcher("wait:3;" + click(button) + click(get) + "quit", config_, disc_, np, -1, &mods), 1);
            EXPECT_EQ(np_fake::mod_calls().download_one, std::vector<int>{0});
        }
        np_fake::stop();
    }
}

// The host's cartridge library in a room: the player's own cartridge is a
// combo that reaches the host's choice slot, the chosen cartridge asks for
// its battery save through the file picker, and the chosen file reaches
// the host's save slot. A tabbed room words the save as the Transfer Pak
// cartridge save; an import note stands in for the whole choice.
struct FakeCartridges {
    int choice = 0;
    std::string save;
    std::vector<int> choices;
    std::vector<std::string> saves;
};
FakeCartridges g_carts;

int carts_get(void*, int index, char* label, int label_cap, char* path, int path_cap, int* verified)
{
    static const char* const names[2] = {"Red cartridge", "Blue cartridge"};
    if (index < 0 || index > 1) return 0;
    snprintf(label, (size_t)label_cap, "%s", names[index]);
    snprintf(path, (size_t)path_cap, "%s", "");
    *verified = index == 0;
    return 1;
}
int carts_choice_get(void*) { return g_carts.choice; }
void carts_choice_set(void*, int choice)
{
    g_carts.choices.push_back(choice);
    g_carts.choice = choice;
}
const char* carts_save_get(void*) { return g_carts.save.empty() ? nullptr : g_carts.save.c_str(); }
int carts_save_set(void*, const char* path)
{
    g_carts.saves.emplace_back(path);
    g_carts.save = path;
    return 1;
}
const char* carts_import_note(void*) { return "Your save comes from the imported card."; }

OstrelLauncherCCartridgeLibrary cartridges(int tabbed)
{
    OstrelLauncherCCartridgeLibrary lib{};
    lib.count = 2;
    lib.get = carts_get;
    lib.choice_get = carts_choice_get;
    lib.choice_set = carts_choice_set;
    lib.save_get = carts_save_get;
    lib.save_set = carts_save_set;
    lib.room_notice = "Saves stay with each player.";
    lib.tabbed_room = tabbed;
    return lib;
}

// The last drawing of text in the frame (a popup draws after the page).
std::string click_on_last(const std::vector<launcher_test::DrawnGlyph>& glyphs, const char* text)
{
    const std::string want = launcher_test::squeezed(text);
    std::string all;
    for (const auto& g : glyphs) all += g.c;
    const size_t i = all.rfind(want);
    if (i == std::string::npos) return "";
    return "click:" + at(glyphs[i].centre) + ";";
}

TEST_F(LobbyWindow, RoomCartridgeAndSaveReachTheLibrary)
{
    np_fake::Lobby lobby;
    lobby.max_slots = 2;
    lobby.members = {member(0, "Host", 1, 1, 1, 0), member(1, "Guest", 1, 0, 0, 30)};
    const OstrelLauncherCNetplayCallbacks* np = np_fake::start(lobby, false);
    ASSERT_NE(np, nullptr);
    g_carts = FakeCartridges();
    OstrelLauncherCCartridgeLibrary lib = cartridges(0);
    g_cartridges = &lib;
    const auto shown = [](const char* t) { return g_seen.text.find(launcher_test::squeezed(t)) != std::string::npos; };

    // No cartridge yet: the combo says so and no save is asked for.
    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np), 1);
    EXPECT_TRUE(shown("My game")) << g_seen.text;
    EXPECT_TRUE(shown("No cartridge"));
    EXPECT_FALSE(shown("Select my save"));
    EXPECT_TRUE(shown("Cartridge saves are updated only when you disconnect."));
    EXPECT_TRUE(shown("Saves stay with each player."));
    const std::string combo = launcher_test::click_on(g_seen.glyphs, "No cartridge");
    ASSERT_FALSE(combo.empty());

    // The open combo lists "No cartridge" and both entries; picking the
    // second entry hands the host choice 2.
    EXPECT_EQ(run_launcher("wait:3;" + combo + ";wait:3;quit", config_, disc_, np), 1);
    const std::string blue = click_on_last(g_seen.glyphs, "Blue cartridge");
    ASSERT_FALSE(blue.empty()) << g_seen.text;
    EXPECT_TRUE(g_carts.choices.empty()) << "opening the combo chooses nothing";
    EXPECT_EQ(run_launcher("wait:3;" + combo + ";wait:3;" + blue + "wait:3;quit", config_, disc_, np), 1);
    EXPECT_EQ(g_carts.choices, std::vector<int>{2});
    EXPECT_TRUE(shown("My save: Select a battery save")) << g_seen.text;
    const std::string select = launcher_test::click_on(g_seen.glyphs, "Select my save");
    ASSERT_FALSE(select.empty()) << g_seen.text;

    // "No cartridge" in the open combo hands the host choice 0.
    g_carts.choices.clear();
    EXPECT_EQ(run_launcher("wait:3;" + combo + ";wait:3;quit", config_, disc_, np), 1);
    const std::string none = click_on_last(g_seen.glyphs, "No cartridge");
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(run_launcher("wait:3;" + combo + ";wait:3;" + none + "wait:3;quit", config_, disc_, np), 1);
    EXPECT_EQ(g_carts.choices, std::vector<int>{0});
    EXPECT_FALSE(shown("Select my save"));
    g_carts.choice = 2;

    // The save button asks for the battery save; the file named in the
    // picker reaches the host's save slot and the line shows it.
    EXPECT_EQ(run_launcher("wait:3;" + select + ";wait:3;quit", config_, disc_, np), 1);
    EXPECT_EQ(g_seen.picker_title, "Select your battery save");
    ASSERT_FALSE(g_seen.picker_directory.empty());
    const std::string red = g_seen.picker_directory + "/red.sav";
    psx_test::write_text(red, std::string(32768, '\0'));
    const std::string use = launcher_test::click_on(g_seen.glyphs, "Use selected file");
    ASSERT_FALSE(use.empty()) << g_seen.text;
    EXPECT_TRUE(g_carts.saves.empty());
    EXPECT_EQ(run_launcher("wait:3;" + select + ";wait:3;text:red.sav;wait:2;" + use + ";wait:3;quit", config_, disc_,
                           np),
              1);
    ASSERT_EQ(g_carts.saves.size(), 1u);
    EXPECT_EQ(g_carts.saves[0], red);
    EXPECT_TRUE(shown("My save:"));
    EXPECT_TRUE(shown("red.sav")) << g_seen.text;

    // A tabbed room words it as the Transfer Pak save, in its Cartridges tab.
    g_carts.save.clear();
    lib = cartridges(1);
    // Tall enough for the side column under the seats.
    const std::string tall = "size:936x1100;wait:2;";
    EXPECT_EQ(run_launcher(tall + "wait:3;quit", config_, disc_, np), 1);
    EXPECT_TRUE(shown("My Transfer Pak cartridge save")) << g_seen.text;
    EXPECT_TRUE(shown("Select your Game Boy cartridge's battery save"));
    EXPECT_FALSE(shown("My save:"));
    const std::string pak = launcher_test::click_on(g_seen.glyphs, "Select Transfer Pak save");
    ASSERT_FALSE(pak.empty());
    EXPECT_EQ(run_launcher(tall + "wait:3;" + pak + ";wait:3;quit", config_, disc_, np), 1);
    EXPECT_EQ(g_seen.picker_title, "Select your Transfer Pak cartridge save");

    // An import note stands in for the choice: no combo, the note instead.
    lib = cartridges(0);
    lib.import_note = carts_import_note;
    EXPECT_EQ(run_launcher("wait:3;quit", config_, disc_, np), 1);
    EXPECT_TRUE(shown("My game and save"));
    EXPECT_TRUE(shown("Your save comes from the imported card."));
    EXPECT_TRUE(shown("Saves stay with each player."));
    EXPECT_FALSE(shown("My save:"));
    EXPECT_FALSE(shown("Select my save"));
    np_fake::stop();
}

// The key rule behind the dialog: it opens when the set grows or first
// appears, never when it shrinks or is swapped for one of the same size.
TEST(LobbyFilesKey, OpensOnlyWhenTheSetGrows)
{
    struct Case {
        const char* seen;
        const char* key;
        bool opens;
    } cases[] = {
        {"", "", false},
        {"", "a/f/r;", true},
        {"a/f/r;", "a/f/r;", false},
        {"a/f/r;", "a/f/r;a/f/s;", true},
        {"a/f/r;a/f/s;a/f/t;", "a/f/r;a/f/t;", false},
        {"a/f/r;a/f/t;", "a/f/r;a/f/t;b/g/u;", true},
        {"a/f/r;", "b/ggggggg/rrrrrr;", false},
        {"a/f/r;", "", false},
    };
    for (const Case& c : cases) {
        std::string seen = c.seen;
        EXPECT_EQ(lobby_files_key_opens(&seen, c.key), c.opens) << "'" << c.seen << "' -> '" << c.key << "'";
        EXPECT_EQ(seen, c.key);
    }
}

}  // namespace
