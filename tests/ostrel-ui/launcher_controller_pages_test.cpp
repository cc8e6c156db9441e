// The controller pages' ImGui pieces on the launcher's own GL context,
// driven by mouse input and read back: player tabs, the keyboard-profile
// row, shortcuts and hotkeys, source lists, the view's panels, host-owned
// input, fixed controllers, the Transfer Pak card, the camera panel and the
// motion meter.
#include "launcher_pages_fixture.h"

// Tabs per row: the preferred count, halved (never to 3) until the widest
// label fits, and at least one.
TEST(PlayerTabs, RowsShrinkFromFourToTwoToOne)
{
    struct Case {
        int count, row_len;
        float width, widest;
        int want;
    } const cases[] = {
        {4, 4, 400, 97, 4}, {4, 4, 400, 98, 2}, {4, 4, 400, 120, 2}, {4, 4, 400, 199, 1},
        {3, 4, 300, 96, 3}, {3, 4, 300, 99, 2}, {0, 4, 300, 10, 1}, {6, 4, 1000, 50, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oui_tabs_per_row(c.count, c.row_len, c.width, 4, c.widest), c.want)
            << c.count << " tabs of " << c.widest << " in " << c.width;
}

// The tab row: the index is clamped, cut to 8 tabs and stepped with
// wrap; a click returns the clicked tab while the old one stays lit for
// that frame; a second row starts the gap below the first.
TEST_F(Pages, PlayerTabsStepClickAndWrap)
{
    OuiPlayerTabsLook look{};
    look.tab = IM_COL32(200, 0, 0, 255);
    look.tab_hovered = IM_COL32(0, 0, 200, 255);
    look.tab_selected = IM_COL32(0, 200, 0, 255);
    look.border = look.tab_selected;
    look.text = look.text_selected = IM_COL32(255, 255, 255, 255);
    look.accent = look.tab_selected;
    look.dot_on = look.dot_off = IM_COL32(255, 255, 0, 255);
    look.height = 34;
    look.gap = 4;
    look.rounding = 0;
    const char* const labels[12] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9", "P10", "P11", "P12"};
    int r = -1;
    auto row = [&](int count, int selected, int step) {
        return [&r, &look, &labels, count, selected, step] {
            r = oui_tab_rows("t", count, selected, labels, nullptr, 400, look, 4, step, nullptr, nullptr);
        };
    };
    struct Case {
        int count, selected, step, want;
    } const cases[] = {{0, 2, 1, 0}, {12, 10, 0, 7}, {4, 3, 1, 0}, {4, 0, -1, 3}, {4, -3, 0, 0}, {12, 7, 1, 0}};
    for (const Case& c : cases) {
        frame(row(c.count, c.selected, c.step));
        EXPECT_EQ(r, c.want) << c.count << " tabs, " << c.selected << " stepped " << c.step;
    }
    // Four tabs of 97 in 400 (gap 4): tab 2 spans x 202..299.
    const ImVec2 at(250, 17);
    frame(row(4, 0, 0), at, false);
    frame(row(4, 0, 0), at, true);
    frame(row(4, 0, 0), at, false);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(pixel(10, 30), (std::vector<int>{0, 200, 0, 255})) << "tab 0 keeps the highlight this frame";
    // Eight tabs wrap into two rows of four; with a gap of 10 the second
    // row's top is 10 below the first row's bottom (not the item spacing).
    look.gap = 10;
    frame(row(8, 0, 0));
    EXPECT_EQ(pixel(150, 33), (std::vector<int>{200, 0, 0, 255}));
    EXPECT_NE(pixel(150, 42), (std::vector<int>{200, 0, 0, 255})) << "the gap between rows";
    EXPECT_EQ(pixel(150, 45), (std::vector<int>{200, 0, 0, 255}));
}

// The keyboard profile row of player 1: the keys in use name the profile
// that holds them (Default at first), and the line follows each change of
// the keys on the next frame.
TEST_F(Pages, KeyboardProfileRowFollowsTheKeys)
{
    TempDir t;
    const std::string home = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", t.path().c_str(), 1);
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->s.player_src[0] = 1;
    launcher_binds_load(m.get(), (t / "config.ini").c_str(), (t / "keybinds.ini").c_str());
    auto row = [&] { draw_kb_profile_row(m.get(), th, 0); };
    EXPECT_NE(texts(row).find("Keys in use: Default"), std::string::npos) << texts(row);
    launcher_binds_set_button_slot(m.get(), 1, 6, 0, 13 /* J */);
    ASSERT_EQ(launcher_binds_kb_profile_save_as(m.get(), 1, "Couch", 0), OUI_KBP_OK);
    launcher_binds_set_button_slot(m.get(), 1, 5, 0, 14 /* K */);
    EXPECT_NE(texts(row).find("Keys in use: not saved as a profile"), std::string::npos) << texts(row);
    launcher_binds_set_button_slot(m.get(), 1, 5, 0, 0);
    launcher_binds_reset_player(m.get(), 1);
    ASSERT_EQ(launcher_binds_kb_profile_load(m.get(), 1, "Couch"), OUI_KBP_OK);
    EXPECT_NE(texts(row).find("Keys in use: Couch"), std::string::npos) << texts(row);

    EXPECT_TRUE(kb_profile_same_name("couch", "COUCH"));
    EXPECT_FALSE(kb_profile_same_name("couch", "couch "));
    if (home.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", home.c_str(), 1);
}

// The shortcut panel of the controller view: the PSX keyboard player sees
// no controller column and why; a key-disabled action turns the panel into
// the full editor with "See Hotkeys" and its reset; no actions, nothing.
TEST_F(Pages, ShortcutPanelColumnsAndEditor)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    static const char* const kActions[2] = {"Rewind", "Fast-forward"};
    m->assist_binding_labels = kActions;
    m->assist_binding_count = 2;
    m->s.player_src[0] = 1;
    m->s.assist_key_bind[0] = 21; /* R */
    m->s.assist_pad_bind[1] = 1;
    auto panel = [&] { draw_controller_assist_shortcuts(m.get(), th); };
    std::string shown = texts(panel);
    EXPECT_NE(shown.find("HOST SHORTCUTS"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[ R ]"), std::string::npos) << shown;
    EXPECT_NE(shown.find("set Player 1's input source to a gamepad."), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Controller"), shown.find("Controller shortcuts hidden")) << "no controller column";
    m->s.player_src[0] = 2;
    EXPECT_NE(texts(panel).find("Player 1's gamepad is not connected."), std::string::npos);

    m->assist_key_disabled_mask = 2;
    shown = texts(panel);
    EXPECT_NE(shown.find("See Hotkeys"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Reset Host Shortcuts"), std::string::npos) << shown;
    m->assist_binding_count = 0;
    EXPECT_EQ(texts(panel), "");
}

// The hotkeys card lists the PSX profile's hotkeys only, with the keys the
// bindings hold; a capture replaces that hotkey's key text on its button.
TEST_F(Pages, HotkeysCardShowsTheVisibleKeys)
{
    TempDir t;
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_binds_load(m.get(), (t / "config.ini").c_str(), (t / "keybinds.ini").c_str());
    auto card = [&] { draw_hotkeys_controls(m.get(), th); };
    std::string shown = texts(card);
    for (const char* key : {"Alt+Return", "Keypad +", "F8", "Shift+F5"})
        EXPECT_NE(shown.find(key), std::string::npos) << key << " in " << shown;
    EXPECT_EQ(shown.find("Ctrl+R"), std::string::npos) << "Reset is not a PSX hotkey";
    launcher_model_begin_hk_capture(m.get(), 0);
    EXPECT_EQ(texts(card).find("Alt+Return"), std::string::npos);
    EXPECT_STREQ(launcher_hotkey_name(19), "Quick load");
}

namespace {

std::unique_ptr<LauncherModel> psx_model(const TempDir& t)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_binds_load(m.get(), (t / "config.ini").c_str(), (t / "keybinds.ini").c_str());
    return m;
}

}  // namespace

// The source list of a seat: the mouse pairs with the keyboard on port 0
// only, a pointer port lists the mouse alone, and a pad remembered in
// input.ini but unplugged is offered as "(disconnected)".
TEST_F(Pages, SourceListsPerPort)
{
    TempDir t;
    psx_test::write_text(t / "input.ini", "[gamepads]\n030000005e0400008e02000014010000 = Couch Pad\n");
    auto m = psx_model(t);
    m->has_mouse_controls = 1;
    m->s.player_src[0] = m->s.player_src[1] = 1;
    auto list = [&](int p) { return texts([&] { draw_source_selectables(m.get(), p); }); };
    const std::string port0 = list(0), port1 = list(1);
    EXPECT_LT(port0.find("None"), port0.find("Keyboard + Mouse")) << port0;
    EXPECT_NE(port0.find("Couch Pad (disconnected)"), std::string::npos) << port0;
    EXPECT_EQ(port1.find("Keyboard + Mouse"), std::string::npos) << port1;
    EXPECT_NE(port1.find("Keyboard"), std::string::npos) << port1;
    m->has_native_mouse = 1;
    launcher_model_set_source(m.get(), 1, 3, 0, nullptr, nullptr);
    const std::string mouse = list(1);
    EXPECT_NE(mouse.find("A PS1 Mouse is driven by the mouse only."), std::string::npos) << mouse;
    EXPECT_EQ(mouse.find("Keyboard"), std::string::npos) << mouse;
}

// Which panels the configuration view draws: the binding panel goes with
// hide_rebind, the motion panel is player 1's only.
TEST_F(Pages, ConfigViewPanelsFollowTheFlags)
{
    TempDir t;
    auto m = psx_model(t);
    m->s.player_src[0] = m->s.player_src[1] = 1;
    m->has_gyro_controls = 1;
    auto view = [&] { draw_controller_config_view(m.get(), th); };
    std::string shown = texts(view);
    EXPECT_NE(shown.find("KEYBOARD BINDINGS - PLAYER 1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("No gyro controller detected"), std::string::npos) << shown;
    m->cfg_player = 1;
    shown = texts(view);
    EXPECT_NE(shown.find("KEYBOARD BINDINGS - PLAYER 2"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("No gyro controller detected"), std::string::npos) << shown;
    m->hide_rebind = 1;
    EXPECT_EQ(texts(view).find("BINDINGS"), std::string::npos);
}

namespace {

struct FakeHost {
    OstrelLauncherCHostInput held{};
    bool accept = true;
    int offers = 0;
};

void fake_get(void* ctx, OstrelLauncherCHostInput* out) { *out = static_cast<FakeHost*>(ctx)->held; }

int fake_set(void* ctx, const OstrelLauncherCHostInput* in)
{
    FakeHost* h = static_cast<FakeHost*>(ctx);
    ++h->offers;
    if (h->accept) h->held = *in;
    return h->accept ? 1 : 0;
}

}  // namespace

// A host that owns player 1's input: its legacy keyboard value is offered
// back as 1, port 0 lists only the host's choices, a choice it takes goes
// to the model as well, a refused one changes neither, and the controller
// view shows only the host's panel.
TEST_F(Pages, HostOwnedInputForPlayerOne)
{
    TempDir t;
    auto m = psx_model(t);
    FakeHost host;
    host.held.source = 0;
    OstrelLauncherCHostControls controls{};
    controls.ctx = &host;
    controls.get_input = fake_get;
    controls.set_input = fake_set;
    controls.input_help = "Pads are the host's.";
    ostrel_launcher_set_host_controls(&controls);
    EXPECT_STREQ(host_source_label(), "Keyboard");
    EXPECT_EQ(host.held.source, 1) << "0 is offered back as the keyboard";
    const std::string port0 = texts([&] { draw_source_selectables(m.get(), 0); });
    EXPECT_NE(port0.find("(no gamepad connected)"), std::string::npos) << port0;
    EXPECT_EQ(port0.find("Couch"), std::string::npos);
    m->s.player_src[0] = 1;
    host_choose_source(m.get(), 3);
    EXPECT_EQ(host.held.source, 3);
    EXPECT_EQ(m->s.player_src[0], 0);
    EXPECT_FALSE(host_selected_pad_live());
    host.accept = false;
    host_choose_source(m.get(), 1);
    EXPECT_EQ(host.held.source, 3);
    EXPECT_EQ(m->s.player_src[0], 0);
    const std::string view = texts([&] { draw_controller_config_view(m.get(), th); });
    EXPECT_NE(view.find("Gameplay controller"), std::string::npos) << view;
    EXPECT_NE(view.find("Pads are the host's."), std::string::npos) << view;
    EXPECT_EQ(view.find("BINDINGS"), std::string::npos) << view;
    ostrel_launcher_set_host_controls(nullptr);
    EXPECT_FALSE(host_input_available());
}

namespace {

struct FakeDevice {
    bool running = false;
    std::vector<std::pair<int, int>> calls;  // action, choice
};

int fake_test(void* ctx, int action, int choice, OstrelLauncherCDeviceTest* out)
{
    FakeDevice* d = static_cast<FakeDevice*>(ctx);
    d->calls.push_back({action, choice});
    out->running = d->running;
    out->level = 3.0f;
    snprintf(out->level_label, sizeof out->level_label, "%s", "level -12 dB");
    return 1;
}

}  // namespace

// A device fixed to port 1 replaces that port's player card: its choice and
// boost are held within range, its test is polled with the choice, and the
// shell stops the test whenever the dashboard does not show that port.
TEST_F(Pages, FixedControllerCardAndItsTest)
{
    TempDir t;
    static const char* const kChoices[2] = {"Mic A", "Mic B"};
    FakeDevice device;
    int choice = 5, gain = 45;
    OstrelLauncherCFixedController fixed{};
    fixed.port = 0;
    fixed.name = "Voice Unit";
    fixed.choices = kChoices;
    fixed.choice_count = 2;
    fixed.selected_choice = &choice;
    fixed.input_gain_db = &gain;
    fixed.test_context = &device;
    fixed.test_input = fake_test;
    auto m = psx_model(t);
    m->fixed_controller = &fixed;
    m->player_count = 1;
    const std::string shown = texts([&] { draw_controllers_row(m.get(), th); });
    EXPECT_NE(shown.find("Test microphone"), std::string::npos) << shown;
    EXPECT_NE(shown.find("level -12 dB"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Configure"), std::string::npos) << "no player card beside it";
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(gain, 30);
    ASSERT_FALSE(device.calls.empty());
    EXPECT_EQ(device.calls.back(), std::make_pair(0, 1));
    device.running = true;
    EXPECT_NE(texts([&] { draw_controllers_row(m.get(), th); }).find("Stop microphone test"), std::string::npos);

    device.calls.clear();
    m->view = LNG_VIEW_DASHBOARD;
    fixed_controller_stop_hidden_test(m.get());
    EXPECT_TRUE(device.calls.empty()) << "the dashboard shows its port";
    m->view = LNG_VIEW_CONTROLLER;
    fixed_controller_stop_hidden_test(m.get());
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls[0], std::make_pair(2, 1));
    fixed.name = "";
    EXPECT_EQ(launcher_model_fixed_controller(m.get(), 0), nullptr) << "a device without a name is not shown";
}

namespace {

const char* g_cart_label = "OTHER";

int fake_inspect(const char*, const char*, OstrelLauncherCTpak* out)
{
    out->valid = 1;
    snprintf(out->cart_label, sizeof out->cart_label, "%s", g_cart_label);
    return 1;
}

int fake_library_get(void*, int index, char* label, int label_cap, char* path, int path_cap, int* verified)
{
    if (index < 0 || index > 1) return 0;
    snprintf(label, (size_t)label_cap, "%s", index == 0 ? "POCKET RED" : "POCKET BLUE");
    snprintf(path, (size_t)path_cap, "%s", index == 0 ? "/carts/red.gb" : "");
    *verified = index == 0;
    return 1;
}

}  // namespace

// The Transfer Pak card over a host's cartridge list: a loaded file that no
// entry names reads "No Cartridge" and keeps its path (drawing changes no
// setting); one whose label starts an entry's is shown by its label.
TEST_F(Pages, TransferPakCardOverACartridgeLibrary)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "NINTENDO 64";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    ASSERT_STREQ(m->profile->id, "n64");
    m->tpak_slots = 1;
    m->tpak_inspect_cb = fake_inspect;
    OstrelLauncherCCartridgeLibrary lib{};
    lib.count = 2;
    lib.get = fake_library_get;
    m->cartridge_library = &lib;
    ASSERT_GE(launcher_model_pak_ports(m.get()), 1);
    g_cart_label = "OTHER";
    launcher_model_set_tpak_rom(m.get(), 0, "/carts/other.gb");
    auto card = [&] { pak_body_transfer(m.get(), th, 0); };
    std::string shown = texts(card);
    EXPECT_NE(shown.find("No Cartridge"), std::string::npos) << shown;
    EXPECT_STREQ(m->s.tpak_rom_path[0], "/carts/other.gb") << "drawing kept the user's file";
    EXPECT_EQ(launcher_model_n64_pak_kind(m.get(), 0), 1);
    g_cart_label = "POCKET";
    launcher_model_set_tpak_rom(m.get(), 0, "/carts/pocket.gb");
    shown = texts(card);
    EXPECT_NE(shown.find("POCKET"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("No Cartridge"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Battery save"), std::string::npos) << shown;
}

namespace {

std::vector<OstrelLauncherCModFeature> g_features;

int features_count(void*) { return (int)g_features.size(); }

int features_get(void*, int i, OstrelLauncherCModFeature* out)
{
    if (i < 0 || i >= (int)g_features.size()) return 0;
    *out = g_features[(size_t)i];
    return 1;
}

OstrelLauncherCModFeature feature(int enabled, int camera)
{
    OstrelLauncherCModFeature f{};
    f.enabled = enabled;
    f.camera_controls = camera;
    return f;
}

}  // namespace

// The 3D camera keys show for player 1 only, and only while an enabled mod
// feature offers them.
TEST_F(Pages, CameraPanelNeedsAnEnabledCameraFeature)
{
    TempDir t;
    auto m = psx_model(t);
    OstrelLauncherCModProvider mods{};
    mods.feature_count = features_count;
    mods.feature_get = features_get;
    m->mods = &mods;
    g_features = {feature(1, 0), feature(0, 1)};
    EXPECT_FALSE(enabled_camera_controls(m.get()));
    auto view = [&] { draw_controller_config_view(m.get(), th); };
    EXPECT_EQ(texts(view).find("Voxel mod is running"), std::string::npos);
    g_features.push_back(feature(1, 1));
    EXPECT_TRUE(enabled_camera_controls(m.get()));
    const std::string shown = texts(view);
    EXPECT_NE(shown.find("Voxel mod is running"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Toggle Voxel 3D"), std::string::npos) << shown;
    m->cfg_player = 1;
    EXPECT_EQ(texts(view).find("Voxel mod is running"), std::string::npos);
    m->mods = nullptr;
    EXPECT_FALSE(enabled_camera_controls(m.get()));
}

// The motion meter reads the pads the shell's frame hook polls: a virtual
// controller without a gyro on player 1 is named as having none, and with
// no pad at all the meter says none was found.
TEST_F(Pages, MotionMeterNamesThePadWithoutGyro)
{
    TempDir t;
    auto m = psx_model(t);
    m->has_gyro_controls = 1;
    controller_input_install();
    const LauncherInputHooks* hooks = launcher_backend_input_hooks();
    ASSERT_NE(hooks, nullptr);
    auto view = [&] { draw_controller_config_view(m.get(), th); };
    m->s.player_src[0] = 2;
    hooks->frame(m.get());
    EXPECT_NE(texts(view).find("No gyro controller detected"), std::string::npos);

    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = "Flat Pad";
    const int index = SDL_JoystickAttachVirtualEx(&d);
    ASSERT_GE(index, 0) << SDL_GetError();
    hooks->frame(m.get());
    ASSERT_EQ(controller_pad_count(), 1);
    EXPECT_STREQ(m->s.player_gamepad_guid[0], controller_pads()[0].guid) << "the PSX sync gave player 1 the pad";
    const std::string shown = texts(view);
    EXPECT_NE(shown.find("Selected controller has no gyro sensor"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Output +0 / 1536"), std::string::npos) << shown;
    hooks->end();
    SDL_JoystickDetachVirtual(index);
    controller_input_uninstall();
}
