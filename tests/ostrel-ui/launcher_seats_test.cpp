// The players' seats: the port types a seat is offered and why one is
// refused, what choosing a type or a source does to the seat, the source
// labels, the player tabs over a port mask, and the Transfer Pak files the
// host's inspection refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_paks.h"
#include "launcher_model_seats.h"
#include "launcher_profiles.h"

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

}  // namespace
