// The players' seats: the port types a seat is offered and why one is
// refused, what choosing a type or a source does to the seat, the source
// labels, the player tabs over a port mask, and the Transfer Pak files the
// host's inspection refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_paks.h"
#include "launcher_model_seats.h"
#include "launcher_model_settings.h"
#include "launcher_profiles.h"
#include "test_support.h"

namespace {

std::unique_ptr<LauncherModel> model(const char* platform)
{
    OstrelLauncherCGameInfo g{};
    g.platform = platform;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    return m;
}

std::vector<std::string> type_labels(const LauncherModel* m)
{
    LauncherPortType t[LAUNCHER_PORT_TYPES_MAX];
    const int n = launcher_model_port_types(m, t, LAUNCHER_PORT_TYPES_MAX);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(t[i].label);
    return out;
}

std::string text(const char* s) { return s ? s : "(none)"; }

// A PSX game with both pointer devices: the types in order, the mouse held
// by one seat refuses pointer types for the others, and choosing a pad
// type again puts the seat back on the keyboard.
TEST(LauncherSeats, PsxPortTypesAndThePointerHolder)
{
    auto m = model("PLAYSTATION");
    LauncherModel* p = m.get();
    ASSERT_STREQ(p->profile->id, "psx");
    p->pad_mode_supported = p->pad_mode_selectable = 1;
    p->has_native_mouse = p->has_native_guncon = p->has_native_negcon = 1;
    p->player_count = 2;
    p->s.player_src[0] = p->s.player_src[1] = 1;
    EXPECT_EQ(type_labels(p), (std::vector<std::string>{"Auto (DualShock)", "NeGcon", "PS1 Mouse", "GunCon"}));
    EXPECT_EQ(launcher_model_port_types(p, nullptr, 0), 4);

    launcher_model_set_port_type(p, 0, 2);
    EXPECT_EQ(p->s.player_src[0], 3);
    EXPECT_EQ(p->port_pointer_type[0], 3);
    EXPECT_EQ(launcher_model_port_type_index(p, 0), 2);
    EXPECT_STREQ(launcher_model_port_type_label(p, 0), "PS1 Mouse");
    EXPECT_EQ(text(launcher_model_port_type_unavailable(p, 1, 3)), "Player 1's PS1 Mouse already uses the mouse.");
    EXPECT_EQ(text(launcher_model_port_type_unavailable(p, 1, 0)), "(none)");
    EXPECT_EQ(text(launcher_model_port_type_unavailable(p, 1, 9)), "Not offered for this game.");
    EXPECT_FALSE(launcher_model_pointer_free_for(p, 1));
    launcher_model_set_port_type(p, 1, 3);
    EXPECT_EQ(p->s.player_src[1], 1) << "a refused type changes nothing";

    launcher_model_set_port_type(p, 0, 1);
    EXPECT_EQ(p->s.player_src[0], 1);
    EXPECT_EQ(p->port_pointer_type[0], 0);
    EXPECT_EQ(p->s.pad_mode[0], 3);
    EXPECT_TRUE(launcher_model_pointer_free_for(p, 1));
    // Without the game's mouse the pointer kinds fall back to None.
    p->has_native_mouse = 0;
    launcher_model_set_source(p, 1, 3, 0, nullptr, nullptr);
    EXPECT_EQ(p->s.player_src[1], 0);
}

// The two-mode list (no mode table): a keyboard seat shows and keeps the
// D-Pad, and the analog mode is refused for it with the reason.
TEST(LauncherSeats, KeyboardSeatHasNoAnalogMode)
{
    auto m = model("SUPER NINTENDO");
    LauncherModel* p = m.get();
    ASSERT_STREQ(p->profile->id, "snes");
    p->pad_mode_supported = p->pad_mode_selectable = 1;
    p->s.player_src[0] = 1;
    p->s.pad_mode[0] = 1;
    EXPECT_EQ(type_labels(p), (std::vector<std::string>{"Analog", "D-Pad"}));
    EXPECT_EQ(launcher_model_port_type_index(p, 0), 1);
    EXPECT_EQ(text(launcher_model_port_type_unavailable(p, 0, 0)), "A keyboard has no analog sticks.");
    launcher_model_set_pad_mode(p, 0, 1);
    EXPECT_EQ(p->s.pad_mode[0], 1) << "left alone";
    launcher_model_set_source(p, 0, 2, 5, "Pad", "guid-a");
    EXPECT_EQ(p->s.pad_mode[0], 1) << "a gamepad seat gets the analog mode";
    launcher_model_set_source(p, 0, 1, 0, nullptr, nullptr);
    EXPECT_EQ(p->s.pad_mode[0], 2) << "a keyboard seat gets the D-Pad";
}

// Sources: one SNES pad drives one seat; the pad fields follow the kind;
// the labels fall back from the pad name to the GUID to the kind's name.
TEST(LauncherSeats, SourcesAndTheirLabels)
{
    auto m = model("SUPER NINTENDO");
    LauncherModel* p = m.get();
    launcher_model_set_source(p, 0, 2, 7, "Left Pad", "guid-a");
    EXPECT_EQ(p->player_pad_id[0], 7u);
    EXPECT_EQ(p->s.player_gamepad_instance[0], 8u);
    EXPECT_STREQ(launcher_model_player_src_label(p, 0), "Left Pad");
    launcher_model_set_source(p, 1, 2, 7, "Left Pad", "guid-a");
    EXPECT_EQ(p->s.player_src[0], 0) << "the pad moved to seat 2";
    EXPECT_EQ(p->s.player_gamepad_instance[0], 0u);
    EXPECT_STREQ(launcher_model_player_src_label(p, 0), "None");
    launcher_model_set_source(p, 2, 2, 3, nullptr, "guid-c");
    EXPECT_STREQ(p->player_pad_name[2], "Gamepad");
    EXPECT_STREQ(launcher_model_player_src_label(p, 2), "guid-c");
    launcher_model_set_source(p, 2, 1, 0, nullptr, nullptr);
    EXPECT_STREQ(p->s.player_gamepad_guid[2], "");
    EXPECT_EQ(p->player_pad_id[2], 0u);
    EXPECT_STREQ(launcher_model_player_src_label(p, 2), "Keyboard");
    p->has_mouse_controls = 1;
    launcher_model_set_mouse_source(p, 1);
    EXPECT_STREQ(launcher_model_player_src_label(p, 0), "Keyboard + Mouse");
    launcher_model_set_deadzone(p, 0, 140);
    EXPECT_EQ(p->s.deadzone[0], 100);

    // The pointer sources are both the host mouse; one this game cannot
    // take counts as none.
    auto ps = model("PLAYSTATION");
    LauncherModel* q = ps.get();
    q->has_native_mouse = q->has_native_guncon = 1;
    for (int src : {3, 4}) {
        q->s.player_src[1] = src;
        EXPECT_STREQ(launcher_model_player_src_label(q, 1), "Mouse") << src;
    }
    q->has_native_guncon = 0;
    EXPECT_STREQ(launcher_model_player_src_label(q, 1), "None");
    launcher_model_deadzone_delta(p, 0, -130);
    EXPECT_EQ(p->s.deadzone[0], 0);
}

// Tabs over a port mask, none for one seat or a locked device; Configure
// opens the controller view for that seat.
TEST(LauncherSeats, PlayerTabsAndPorts)
{
    auto m = model("PLAYSTATION");
    LauncherModel* p = m.get();
    p->controller_port_mask = 0x0A;
    EXPECT_EQ(launcher_model_player_tabs(p), 2);
    EXPECT_EQ(launcher_model_controller_port(p, 0), 1);
    EXPECT_EQ(launcher_model_controller_port(p, 1), 3);
    EXPECT_EQ(launcher_model_controller_port(p, 2), -1);
    EXPECT_EQ(launcher_model_controller_port(p, -1), -1);
    launcher_model_set_player_tab(p, 6);
    EXPECT_EQ(launcher_model_player_tab(p), 1);
    p->lock_device = 1;
    EXPECT_EQ(launcher_model_player_tabs(p), 0);
    EXPECT_EQ(launcher_model_player_tab(p), 0);
    p->lock_device = 0;
    p->controller_port_mask = 0;
    p->player_count = 1;
    EXPECT_EQ(launcher_model_player_tabs(p), 0);
    EXPECT_EQ(launcher_model_controller_port(p, 0), 0);
    launcher_model_open_config(p, 11);
    EXPECT_EQ(p->cfg_player, 7);
    EXPECT_EQ(p->view, LNG_VIEW_CONTROLLER);
}

// A one-player game with the PS1 Mouse shows a second seat for it; moving
// the mouse to port 1 trades the two seats' sources, pads and deadzones.
TEST(LauncherSeats, MousePairTradesTheSeats)
{
    auto m = model("PLAYSTATION");
    LauncherModel* p = m.get();
    p->has_native_mouse = 1;
    p->player_count = 1;
    launcher_model_set_source(p, 0, 2, 4, "Pad", "guid-a");
    p->s.deadzone[0] = 12;
    EXPECT_EQ(launcher_model_mouse_pair_port(p), 0);
    launcher_model_set_source(p, 1, 3, 0, nullptr, nullptr);
    EXPECT_EQ(launcher_model_visible_player_count(p), 2);
    EXPECT_EQ(launcher_model_mouse_pair_port(p), 2);
    launcher_model_set_mouse_pair_port(p, 2);
    EXPECT_EQ(p->s.player_src[1], 3) << "already there: nothing";
    launcher_model_set_mouse_pair_port(p, 1);
    EXPECT_EQ(launcher_model_mouse_pair_port(p), 1);
    EXPECT_EQ(p->s.player_src[1], 2);
    EXPECT_STREQ(p->s.player_gamepad_guid[1], "guid-a");
    EXPECT_EQ(p->player_pad_id[1], 4u);
    EXPECT_EQ(p->s.deadzone[1], 12);
    EXPECT_EQ(p->port_pointer_type[0], 3);
    p->player_count = 2;
    EXPECT_EQ(launcher_model_mouse_pair_port(p), 0) << "two players: no pairing";
}

int g_refuse_rom = 0;
int inspect(const char* rom, const char* save, OstrelLauncherCTpak* out)
{
    out->valid = 1;
    snprintf(out->cart_label, sizeof out->cart_label, "%s", "POCKET");
    out->rom_refused = g_refuse_rom && strstr(rom, "bad") != nullptr;
    out->save_refused = save && strstr(save, "bad") != nullptr;
    return 1;
}

// A cartridge or save the host refuses is not taken and its reason stays
// for the card; clearing empties both files.
TEST(LauncherSeats, TransferPakFilesTheHostRefuses)
{
    auto m = model("NINTENDO 64");
    LauncherModel* p = m.get();
    ASSERT_STREQ(p->profile->id, "n64");
    p->tpak_slots = 2;
    p->tpak_inspect_cb = inspect;
    ASSERT_GE(launcher_model_pak_ports(p), 1);
    g_refuse_rom = 1;
    launcher_model_set_tpak_rom(p, 0, "/carts/good.gb");
    EXPECT_STREQ(p->s.tpak_rom_path[0], "/carts/good.gb");
    EXPECT_EQ(launcher_model_n64_pak_kind(p, 0), 1);
    launcher_model_set_tpak_rom(p, 0, "/carts/bad.gb");
    EXPECT_STREQ(p->s.tpak_rom_path[0], "/carts/good.gb");
    EXPECT_STREQ(p->tpak_refusal[0], "This file cannot be used here.");
    launcher_model_set_tpak_save(p, 0, "/saves/bad.sav");
    EXPECT_STREQ(p->s.tpak_save_path[0], "");
    launcher_model_set_tpak_save(p, 0, "/saves/good.sav");
    EXPECT_STREQ(p->s.tpak_save_path[0], "/saves/good.sav");
    EXPECT_STREQ(p->tpak_refusal[0], "");
    launcher_model_clear_tpak(p, 0);
    EXPECT_STREQ(p->s.tpak_rom_path[0], "");
    EXPECT_STREQ(p->s.tpak_save_path[0], "");
    EXPECT_EQ(launcher_model_n64_pak_kind(p, 0), 0);
    launcher_model_set_n64_pak_kind(p, 0, 1);
    EXPECT_EQ(launcher_model_n64_pak_kind(p, 0), 1);
    launcher_model_set_tpak_rom(p, 9, "/carts/good.gb");
    EXPECT_EQ(launcher_model_n64_pak_kind(p, 9), 0) << "a port outside the pak ports is ignored";
}

LauncherPad pad(uint32_t id, const char* name, const char* guid, const char* identity)
{
    LauncherPad p{};
    p.id = id;
    snprintf(p.name, sizeof p.name, "%s", name);
    snprintf(p.guid, sizeof p.guid, "%s", guid);
    snprintf(p.identity, sizeof p.identity, "%s", identity);
    return p;
}

// Seats shown: the paired mouse adds a seat in either port, the multitap
// being off limits a PSX game to two, the count stays within 1..8.
TEST(LauncherSeats, VisiblePlayerCountTable)
{
    const struct {
        const char* platform;
        int players, native_mouse, src0, src1, multitap, want;
    } cases[] = {
        {"PLAYSTATION", 1, 1, 2, 3, 0, 2}, {"PLAYSTATION", 1, 1, 3, 2, 0, 2}, {"PLAYSTATION", 1, 0, 2, 3, 0, 1},
        {"PLAYSTATION", 1, 1, 2, 0, 0, 1}, {"PLAYSTATION", 4, 0, 1, 1, 0, 2}, {"PLAYSTATION", 4, 0, 1, 1, 1, 4},
        {"PLAYSTATION", 2, 0, 1, 1, 0, 2}, {"PLAYSTATION", 3, 0, 1, 1, 0, 2}, {"SUPER NINTENDO", 4, 0, 1, 1, 0, 4},
        {"PLAYSTATION", 0, 0, 1, 1, 0, 1}, {"PLAYSTATION", 12, 0, 1, 1, 1, 8}, {"SUPER NINTENDO", 12, 0, 1, 1, 0, 8},
    };
    for (const auto& c : cases) {
        auto m = model(c.platform);
        m->player_count = c.players;
        m->has_native_mouse = c.native_mouse;
        m->s.player_src[0] = c.src0;
        m->s.player_src[1] = c.src1;
        m->s.multitap_enabled = c.multitap;
        EXPECT_EQ(launcher_model_visible_player_count(m.get()), c.want)
            << c.platform << " players " << c.players << " mouse " << c.native_mouse << " src " << c.src0 << "/"
            << c.src1 << " multitap " << c.multitap;
    }
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);

    // Turning the multitap off moves a configured third seat to the last shown.
    auto m = model("PLAYSTATION");
    m->player_count = 4;
    m->s.multitap_enabled = 0;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
    m->cfg_player = 3;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    EXPECT_EQ(m->cfg_player, 1);
}

// The source cycle: None, Keyboard, Gamepad and round, values outside
// counted as the nearest end, the pad left alone; a pointer port toggles
// its device. Keyboard and gamepad take their default pad modes.
TEST(LauncherSeats, CycleSourceTable)
{
    const struct {
        int from, want;
    } steps[] = {{0, 1}, {1, 2}, {2, 0}, {7, 0}, {-3, 1}};
    for (const auto& c : steps) {
        auto m = model("PLAYSTATION 2");
        ASSERT_STREQ(m->profile->id, "ps2");
        m->pad_mode_supported = m->pad_mode_selectable = 1;
        m->player_pad_id[0] = 6;
        m->s.player_gamepad_instance[0] = 7;
        snprintf(m->s.player_gamepad_guid[0], sizeof m->s.player_gamepad_guid[0], "%s", "guid-kept");
        m->s.player_src[0] = c.from;
        m->s.pad_mode[0] = 0;
        launcher_model_cycle_player_src(m.get(), 0);
        EXPECT_EQ(m->s.player_src[0], c.want) << "from " << c.from;
        EXPECT_EQ(m->player_pad_id[0], 6u) << "from " << c.from;
        EXPECT_EQ(m->s.player_gamepad_instance[0], 7u) << "from " << c.from;
        EXPECT_STREQ(m->s.player_gamepad_guid[0], "guid-kept") << "from " << c.from;
        EXPECT_EQ(m->s.pad_mode[0], c.want == 1 ? 2 : c.want == 2 ? 1 : 0) << "from " << c.from;
    }
    auto m = model("PLAYSTATION");
    m->has_native_guncon = 1;
    m->player_count = 2;
    launcher_model_set_source(m.get(), 1, 4, 0, nullptr, nullptr);
    launcher_model_cycle_player_src(m.get(), 1);
    EXPECT_EQ(m->s.player_src[1], 0);
    EXPECT_EQ(m->port_pointer_type[1], 4) << "the port keeps its GunCon";
    launcher_model_cycle_player_src(m.get(), 1);
    EXPECT_EQ(m->s.player_src[1], 4);
    m->has_native_guncon = 0;
    launcher_model_cycle_player_src(m.get(), 1);
    EXPECT_EQ(m->s.player_src[1], 0) << "a GunCon the game no longer offers counts as a gamepad end";
    launcher_model_cycle_player_src(nullptr, 0);
    launcher_model_cycle_player_src(m.get(), 8);
}

// Player 1's source under mouse pairing: choosing the mouse moves the pad
// to the free seat, a pad choice takes the mouse out of port 2 and frees
// seat 2 of the same pad; without pairing it is the plain setter.
TEST(LauncherSeats, PrimarySourceAndTheMousePair)
{
    auto m = model("PLAYSTATION");
    LauncherModel* p = m.get();
    p->has_native_mouse = 1;
    p->player_count = 1;
    EXPECT_EQ(launcher_model_mouse_pair_available(p), 1);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(p), -1);
    launcher_model_set_source(p, 0, 2, 4, "Pad", "guid-a");
    launcher_model_set_primary_source(p, 3, 0, nullptr, nullptr);
    EXPECT_EQ(p->s.player_src[0], 3);
    EXPECT_EQ(p->s.player_src[1], 2) << "the pad moved to the empty seat";
    EXPECT_STREQ(p->s.player_gamepad_guid[1], "guid-a");
    EXPECT_EQ(launcher_model_mouse_pair_port(p), 1);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(p), 1);
    launcher_model_set_primary_source(p, 3, 0, nullptr, nullptr);
    EXPECT_EQ(p->s.player_src[1], 2) << "already paired: nothing";
    launcher_model_set_primary_source(p, 2, 9, "Other", "guid-b");
    EXPECT_EQ(p->s.player_src[0], 2);
    EXPECT_EQ(p->s.player_src[1], 2) << "another pad leaves seat 2 alone";
    launcher_model_set_primary_source(p, 2, 4, "Pad", "guid-a");
    EXPECT_EQ(p->s.player_src[1], 0) << "the same pad leaves seat 2";
    EXPECT_STREQ(p->s.player_gamepad_guid[0], "guid-a");

    // The mouse in port 2, then a keyboard for player 1: the mouse goes.
    launcher_model_set_source(p, 1, 3, 0, nullptr, nullptr);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(p), 0);
    launcher_model_set_primary_source(p, 1, 0, nullptr, nullptr);
    EXPECT_EQ(p->s.player_src[0], 1);
    EXPECT_EQ(p->s.player_src[1], 0);
    // Seat 1 busy: the mouse replaces player 1's keyboard, no trade.
    launcher_model_set_source(p, 1, 2, 5, "Held", "guid-c");
    launcher_model_set_primary_source(p, 3, 0, nullptr, nullptr);
    EXPECT_EQ(p->s.player_src[0], 3);
    EXPECT_STREQ(p->s.player_gamepad_guid[1], "guid-c");

    // Two players: no pairing, the plain setter of seat 0.
    auto two = model("PLAYSTATION");
    two->has_native_mouse = 1;
    two->player_count = 2;
    EXPECT_EQ(launcher_model_mouse_pair_available(two.get()), 0);
    launcher_model_set_source(two.get(), 1, 2, 4, "Pad", "guid-a");
    launcher_model_set_primary_source(two.get(), 2, 4, "Pad", "guid-a");
    EXPECT_EQ(two->s.player_src[0], 2);
    EXPECT_EQ(two->s.player_src[1], 2);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(two.get()), -1);
}

// Finding a stored choice among the pads connected now.
TEST(LauncherSeats, ResolveTable)
{
    const LauncherPad pads[9] = {pad(5, "Pad", "guid-a", "ident-x"), pad(7, "Pad", "guid-a", "ident-y"),
                                 pad(9, "Other", "guid-b", ""),      pad(1, "A", "g1", ""),
                                 pad(2, "B", "g2", ""),              pad(3, "C", "g3", ""),
                                 pad(4, "D", "g4", ""),              pad(11, "E", "g5", ""),
                                 pad(12, "Ninth", "g9", "ident-9")};
    const struct {
        const char *guid, *identity;
        uint32_t instance;
        int count, want;
    } cases[] = {
        {"guid-a", "ident-x", 6, 3, 0},  {"guid-a", "ident-y", 6, 3, 1}, {"", "", 8, 3, 1},
        {"", "", 99, 3, -1},             {"guid-a", "manual", 99, 3, -1}, {"guid-b", "manual", 10, 3, 2},
        {"guid-a", "", 0, 3, -1},        {"guid-b", "", 0, 3, 2},        {"", "ident-y", 0, 3, 1},
        {"", "", 0, 3, -1},              {"", "", 0, 1, 0},              {"guid-a", "ident-z", 0, 3, -1},
        {"g9", "ident-9", 13, 9, -1},    {"g5", "", 0, 9, 7},            {"guid-a", "ident-x", 6, -1, -1},
        {"guid-a", "manual", 0, 3, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcher_input_resolve(pads, c.count, c.guid, c.identity, c.instance), c.want)
            << c.guid << " / " << c.identity << " / " << c.instance << " over " << c.count;
    EXPECT_EQ(launcher_input_resolve(nullptr, 3, "guid-a", "", 0), -1);

    char label[64];
    const LauncherPad named[3] = {pad(1, "Pad", "g", ""), pad(2, "", "g", ""), pad(3, "Pad", "g", "")};
    launcher_input_pad_label(named, 3, 2, label, sizeof label);
    EXPECT_STREQ(label, "Pad (2)");
    launcher_input_pad_label(named, 3, 1, label, sizeof label);
    EXPECT_STREQ(label, "Gamepad");
}

// The Wii's seats found again among the pads of this frame.
TEST(LauncherSeats, SyncPhysicalSources)
{
    auto m = model("NINTENDO WII");
    LauncherModel* p = m.get();
    ASSERT_STREQ(p->profile->id, "wii");
    p->player_count = 4;
    LauncherPad pads[3] = {pad(5, "Pad", "guid-a", "ident-x"), pad(7, "Pad", "guid-a", "ident-y"),
                           pad(9, "Solo", "guid-b", "")};
    launcher_model_set_physical_source(p, 0, &pads[0]);
    EXPECT_EQ(p->s.player_src[0], 2);
    EXPECT_STREQ(p->s.player_gamepad_identity[0], "ident-x");
    EXPECT_EQ(p->s.player_gamepad_instance[0], 6u);
    launcher_model_set_physical_source(p, 2, &pads[2]);
    EXPECT_STREQ(p->s.player_gamepad_identity[2], "manual") << "no identity: only the instance finds it";
    // Seat 2 remembers only the GUID that both Pads share; seat 4 is set to
    // the first Pad as well.
    launcher_model_set_source(p, 1, 2, 0, nullptr, "guid-a");
    p->s.player_gamepad_instance[1] = 0;
    launcher_model_set_source(p, 3, 2, 0, "Stored name", "guid-a");
    p->s.player_gamepad_instance[3] = 6;
    snprintf(p->s.player_gamepad_identity[3], sizeof p->s.player_gamepad_identity[3], "%s", "ident-x");

    launcher_model_sync_physical_sources(p, pads, 3);
    EXPECT_EQ(p->player_pad_id[0], 5u);
    EXPECT_STREQ(p->player_pad_name[0], "Pad (1)");
    EXPECT_STREQ(p->s.player_gamepad_name[0], "Pad");
    EXPECT_STREQ(p->player_pad_name[1], "Gamepad (choose device)") << "two Pads share the GUID";
    EXPECT_EQ(p->player_pad_id[1], 0u);
    EXPECT_EQ(p->player_pad_id[2], 9u);
    EXPECT_STREQ(p->player_pad_name[2], "Solo");
    EXPECT_EQ(p->player_pad_id[3], 0u) << "seat 1 holds that pad already";
    EXPECT_STREQ(p->player_pad_name[3], "Stored name");

    // The manual seat's pad comes back under a new instance: unresolved.
    LauncherPad later[2] = {pads[0], pad(30, "Solo", "guid-b", "")};
    launcher_model_sync_physical_sources(p, later, 2);
    EXPECT_EQ(p->player_pad_id[2], 0u);
    EXPECT_STREQ(p->player_pad_name[2], "Solo") << "the stored name stays as the label";
    EXPECT_EQ(p->player_pad_id[0], 5u);
    EXPECT_STREQ(p->player_pad_name[0], "Pad") << "one Pad left: no number";

    // A seat without identity or instance whose GUID is unique takes its
    // pad and learns the pad's identity.
    launcher_model_set_source(p, 1, 0, 0, nullptr, nullptr);
    launcher_model_set_source(p, 3, 0, 0, nullptr, nullptr);
    auto fresh = model("NINTENDO WII");
    fresh->player_count = 2;
    launcher_model_set_source(fresh.get(), 1, 2, 0, nullptr, "guid-a");
    fresh->s.player_gamepad_instance[1] = 0;
    launcher_model_sync_physical_sources(fresh.get(), later, 2);
    EXPECT_EQ(fresh->player_pad_id[1], 5u);
    EXPECT_EQ(fresh->s.player_gamepad_instance[1], 6u);
    EXPECT_STREQ(fresh->s.player_gamepad_identity[1], "ident-x");

    // Ignored: no pads, or more than eight.
    fresh->player_pad_id[1] = 77;
    launcher_model_sync_physical_sources(fresh.get(), nullptr, 2);
    launcher_model_sync_physical_sources(fresh.get(), later, 9);
    EXPECT_EQ(fresh->player_pad_id[1], 77u);
}

// The Transfer Pak readability check on real files: only a regular file
// that yields a byte counts; a FIFO is refused without blocking, a device
// even though it reads.
TEST(LauncherSeats, TransferPakFileReadableTable)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir / "cart.gb", "GB");
    psx_test::write_text(dir / "empty.gb", "");
    psx_test::write_text(dir / "locked.gb", "GB");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink(dir / "cart.gb", dir / "link.gb");
    ASSERT_EQ(chmod((dir / "locked.gb").c_str(), 0), 0);
    const struct {
        std::string path;
        bool want;
    } cases[] = {
        {dir / "cart.gb", true},   {dir / "link.gb", true},  {dir / "empty.gb", false}, {dir / "folder", false},
        {dir / "fifo", false},     {dir / "missing", false}, {"", false},
        {"/dev/zero", false},  // a device yields bytes but is no cartridge file
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_model_tpak_file_readable(c.path.c_str()), c.want) << c.path;
    EXPECT_FALSE(launcher_model_tpak_file_readable(nullptr));

    // The unreadable file, checked as an unprivileged user when the test
    // runs as root (root reads any file).
    const std::string locked = dir / "locked.gb";
    if (geteuid() != 0) {
        EXPECT_FALSE(launcher_model_tpak_file_readable(locked.c_str()));
    } else {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string cart = dir / "cart.gb";
        ASSERT_EQ(chmod(cart.c_str(), 0644), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
            const bool locked_readable = launcher_model_tpak_file_readable(locked.c_str());
            const bool cart_readable = launcher_model_tpak_file_readable(cart.c_str());
            _exit(locked_readable ? 1 : cart_readable ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the locked file counted as readable; 2: the open one did not";
    }
}

// Readability follows the files on a refresh, and the launch gate with it;
// a disabled port and a session are left alone. The switch flips the
// tri-state pak between on and off.
TEST(LauncherSeats, TransferPakRefreshAndSwitch)
{
    psx_test::TempDir dir;
    const std::string cart = dir / "cart.gb", save = dir / "cart.sav";
    psx_test::write_text(cart, "GB");
    auto m = model("NINTENDO 64");
    LauncherModel* p = m.get();
    p->tpak_slots = 2;
    p->require_tpak_files = 1;
    launcher_model_set_tpak_rom(p, 0, cart.c_str());
    EXPECT_EQ(p->tpak_rom_readable[0], 1);
    EXPECT_EQ(p->tpak_save_readable[0], 1) << "no save chosen yet";
    EXPECT_EQ(launcher_model_tpak_blocking_port(p), -1);
    launcher_model_set_tpak_save(p, 0, save.c_str());
    EXPECT_EQ(p->tpak_save_readable[0], 0);
    EXPECT_EQ(launcher_model_tpak_blocking_port(p), 0);
    psx_test::write_text(save, "S");
    launcher_model_refresh_tpak_files(p);
    EXPECT_EQ(p->tpak_save_readable[0], 1);
    EXPECT_EQ(launcher_model_tpak_blocking_port(p), -1);

    psx_test::write_text(cart, "");
    p->in_session = 1;
    launcher_model_refresh_tpak_files(p);
    EXPECT_EQ(p->tpak_rom_readable[0], 1) << "not refreshed in a session";
    p->in_session = 0;
    launcher_model_refresh_tpak_files(p);
    EXPECT_EQ(p->tpak_rom_readable[0], 0) << "an emptied cartridge";
    EXPECT_EQ(launcher_model_tpak_blocking_port(p), 0);

    // The stored 0 counts as on while a cartridge is set; the switch turns
    // it off (-1) and on (1); a port switched off is not refreshed.
    p->s.tpak_enabled[0] = 0;
    EXPECT_TRUE(launcher_model_tpak_enabled(p, 0));
    launcher_model_toggle_tpak(p, 0);
    EXPECT_EQ(p->s.tpak_enabled[0], -1);
    EXPECT_EQ(launcher_model_tpak_blocking_port(p), -1);
    psx_test::write_text(cart, "GB");
    launcher_model_refresh_tpak_files(p);
    EXPECT_EQ(p->tpak_rom_readable[0], 0);
    launcher_model_toggle_tpak(p, 0);
    EXPECT_EQ(p->s.tpak_enabled[0], 1);
    launcher_model_refresh_tpak_files(p);
    EXPECT_EQ(p->tpak_rom_readable[0], 1);
    launcher_model_toggle_tpak(p, 7);
    p->require_tpak_files = 0;
    psx_test::write_text(cart, "");
    launcher_model_refresh_tpak_files(p);
    EXPECT_EQ(p->tpak_rom_readable[0], 1) << "files not required: no refresh";
}

// An N64 host's kind table replaces the Transfer Pak switch while it is
// installed; without one the options fall back to the Transfer Pak alone.
TEST(LauncherSeats, N64PakKindTable)
{
    auto m = model("NINTENDO 64");
    LauncherModel* p = m.get();
    p->tpak_slots = 2;
    EXPECT_EQ(launcher_model_n64_pak_options(), 1u);
    int choices[4] = {1, 2, 0, 0};
    ostrel_launcher_set_n64_pak_options(3, choices);
    EXPECT_EQ(launcher_model_n64_pak_options(), 3u);
    EXPECT_EQ(launcher_model_n64_pak_kind(p, 0), 1);
    EXPECT_EQ(launcher_model_n64_pak_kind(p, 1), 2);
    EXPECT_TRUE(launcher_model_tpak_enabled(p, 0));
    EXPECT_FALSE(launcher_model_tpak_enabled(p, 1)) << "a Rumble Pak is no Transfer Pak";
    launcher_model_set_n64_pak_kind(p, 1, 1);
    EXPECT_EQ(choices[1], 1);
    launcher_model_set_n64_pak_kind(p, 0, 0);
    EXPECT_EQ(choices[0], 0);
    EXPECT_EQ(p->s.tpak_enabled[0], 0) << "the table, not the settings, holds the kind";
    launcher_model_set_n64_pak_kind(p, 3, 2);
    EXPECT_EQ(choices[3], 0) << "beyond the pak ports";
    ostrel_launcher_set_n64_pak_options(3, nullptr);
    EXPECT_EQ(launcher_model_n64_pak_options(), 1u);
    launcher_model_set_n64_pak_kind(p, 1, 1);
    EXPECT_EQ(p->s.tpak_enabled[1], 1);
    EXPECT_EQ(choices[1], 1) << "no longer written";
}

}  // namespace
