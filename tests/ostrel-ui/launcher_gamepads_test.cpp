// The launcher's gamepads and binding capture against SDL2's own virtual
// game controllers: listing by name, the "(disconnected)" and " (2)"
// labels of the source list, held buttons and the rest test, the capture
// thresholds and PSX rules fed with the events SDL itself produces, Map
// All's order, labels equal to SDL's names, and the hotkey and
// fast-forward rules.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/host_keymap.h"
#include "launcher_assist.h"
#include "launcher_bind_labels.h"
#include "launcher_binds.h"
#include "launcher_capture.h"
#include "launcher_gamepads.h"
#include "launcher_model.h"
#include "launcher_model_seats.h"
#include "launcher_pad_sources.h"
#include "launcher_profiles.h"
#include "launcher_snes_pads.h"
#include "oui_n64_binds.h"
#include "oui_nes_binds.h"
#include "oui_pad_binds.h"
#include "oui_psx_binds.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

// Linear search over the launcher's profile table by its string id. The result points into that
// table, or is null when no id matches.
const SystemProfile* profile_id(const char* id)
{
    for (int i = 0; i < launcher_system_profile_count(); ++i)
        if (!strcmp(launcher_system_profile_at(i)->id, id)) return launcher_system_profile_at(i);
    return nullptr;
}

// Gives a test its own SDL session, a zeroed model on the psx profile and a temporary folder for
// the settings files. Tests change the virtual pads through joy(), then call poll() or frame() to
// let the launcher see them; pads_ and n_ hold the result of the latest poll.
class LauncherPads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
        m_ = std::make_unique<LauncherModel>();
        // Tests rely on the zeroed state: no capture running, empty pad names and GUIDs, and the
        // first profile and player values set just below.
        memset(m_.get(), 0, sizeof *m_);
        m_->profile = profile_id("psx");
        ASSERT_NE(m_->profile, nullptr);
        m_->player_count = 2;
        m_->assist_binding_count = 4;
        // A source of 1 is the keyboard and 2 a gamepad. Both seats start on the keyboard, so a
        // test that wants pad input must move a seat over first.
        m_->s.player_src[0] = m_->s.player_src[1] = 1;
        // Neither file exists yet in the new folder, so the model comes up with the default
        // bindings that later checks compare against, such as "Down" in slot 1.
        launcher_binds_load(m_.get(), (dir_ / "config.ini").c_str(), (dir_ / "keybinds.ini").c_str());
    }
    void TearDown() override
    {
        // The launcher lets go of its pads while SDL and the virtual devices still exist; after
        // SDL_Quit its controller handles would be dead.
        launcher_input_shutdown();
        // detach() leaves a null behind for a pad already unplugged by the test, which keeps its
        // handle from being closed twice.
        for (auto& j : joys_)
            if (j.second) SDL_JoystickClose(j.second);
        for (auto& j : joys_) SDL_JoystickDetachVirtual(j.first);
        SDL_Quit();
    }
    // A virtual game controller with SDL2's 21 buttons and 6 axes; returns
    // its device index.
    int attach(const char* name = "Tarn Test Pad")
    {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        // One bit for each button: with 21 buttons the mask is 0x1FFFFF, and the six axes give
        // 0x3F. With no gaps in the masks, the raw virtual button and axis numbers equal SDL's
        // controller numbers, so tests can pass SDL_CONTROLLER_BUTTON_A straight to the virtual
        // setters.
        d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr);
        // Tests name a pad by its place in this list, the order of attaching; the device index
        // beside it is what SDL needs to detach it.
        joys_.push_back({index, j});
        return index;
    }
    // Unplugs pad k in the middle of a test. The launcher notices at the next poll(), not here.
    void detach(size_t k)
    {
        SDL_JoystickClose(joys_[k].second);
        joys_[k].second = nullptr;
        SDL_JoystickDetachVirtual(joys_[k].first);
    }
    SDL_Joystick* joy(size_t k) { return joys_[k].second; }
    // Pumps SDL first so that plugging and unplugging is known before the launcher lists its pads.
    // Entries of pads_ at n_ and above hold nothing usable.
    int poll()
    {
        SDL_PumpEvents();
        n_ = launcher_input_poll(pads_, LAUNCHER_MAX_PADS, 0);
        return n_;
    }
    // What the shell does each frame while a capture runs: the poll, then
    // every SDL event offered to the filter first.
    void frame()
    {
        poll();
        launcher_capture_frame(m_.get(), pads_, n_);
        // Empties the whole queue, whether or not a capture wants the events. A frame() run after
        // a control is released therefore also keeps that movement from leaking into the next
        // capture.
        SDL_Event e;
        while (SDL_PollEvent(&e)) try_capture(m_.get(), &e);
    }
    // Puts zero-based player p on pad k of the last poll, so poll() must have listed that pad
    // already.
    void seat_on_pad(int p, int k)
    {
        m_->s.player_src[p] = 2;
        snprintf(m_->s.player_gamepad_guid[p], sizeof m_->s.player_gamepad_guid[p], "%s", pads_[k].guid);
        // Stored as the id plus one, which keeps a pad with id 0 distinct from the zeroed field of
        // a seat without a pad.
        m_->s.player_gamepad_instance[p] = pads_[k].id + 1;
        snprintf(m_->player_pad_name[p], sizeof m_->player_pad_name[p], "%s", pads_[k].name);
    }

    TempDir dir_;
    std::unique_ptr<LauncherModel> m_;
    std::vector<std::pair<int, SDL_Joystick*>> joys_;
    LauncherPad pads_[LAUNCHER_MAX_PADS];
    int n_ = 0;
};

TEST_F(LauncherPads, ListedByNameWithHeldButtonsAndRest)
{
    attach();
    ASSERT_EQ(poll(), 1);
    EXPECT_STREQ(pads_[0].name, "Tarn Test Pad");
    // SDL's GUID is 16 bytes, written as 32 hex digits.
    EXPECT_EQ(strlen(pads_[0].guid), 32u);
    // A virtual pad has no device path and no serial: no identity.
    EXPECT_STREQ(pads_[0].identity, "");
    const uint32_t id = pads_[0].id;
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);

    SDL_JoystickSetVirtualButton(joy(0), SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(joy(0), SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
    SDL_JoystickSetVirtualButton(joy(0), SDL_CONTROLLER_BUTTON_PADDLE4, 1);
    // The virtual setters only store the new state; this update carries it into the controller
    // that the mask and the rest test read.
    SDL_GameControllerUpdate();
    // Bit positions are SDL's button numbers: A is 0, d-pad right 14 and paddle 4 is 19, so the
    // expected mask is 0x84001.
    EXPECT_EQ(launcher_input_gamepad_button_mask(id),
              (1u << SDL_CONTROLLER_BUTTON_A) | (1u << SDL_CONTROLLER_BUTTON_DPAD_RIGHT) |
                  (1u << SDL_CONTROLLER_BUTTON_PADDLE4));
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
    // With any button still down the pad would not be at rest, and the axis cases below could not
    // tell a stick's effect from a button's.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joy(0), b, 0);
    SDL_GameControllerUpdate();
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);

    // Rest ends at a deflection of 8000 on either side of centre: 7999 and -7999 still count as
    // rest, 8000 and -8000 do not. Both axes of both sticks are covered.
    struct {
        int axis, value, rest;
    } cases[] = {{SDL_CONTROLLER_AXIS_LEFTX, 7999, 1},  {SDL_CONTROLLER_AXIS_LEFTX, 9000, 0},
                 {SDL_CONTROLLER_AXIS_LEFTY, -7999, 1}, {SDL_CONTROLLER_AXIS_LEFTY, -8000, 0},
                 {SDL_CONTROLLER_AXIS_RIGHTX, 8000, 0}, {SDL_CONTROLLER_AXIS_RIGHTY, -9000, 0}};
    for (const auto& c : cases) {
        SDL_JoystickSetVirtualAxis(joy(0), c.axis, (Sint16)c.value);
        SDL_GameControllerUpdate();
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.rest) << c.axis << " at " << c.value;
        // Centred again after its check, so that one case's deflection cannot decide the next
        // one's answer.
        SDL_JoystickSetVirtualAxis(joy(0), c.axis, 0);
        SDL_GameControllerUpdate();
    }
    // An id with no open pad reads as nothing held and at rest. Code that waits for a pad to be
    // let go is thus not stuck when the pad disappears; the unplugged pad below gives the same
    // answer.
    EXPECT_EQ(launcher_input_gamepad_button_mask(id + 100), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id + 100), 1);

    // Unplugged: the next poll closes its slot.
    detach(0);
    EXPECT_EQ(poll(), 0);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
}

TEST_F(LauncherPads, RememberedPadShowsDisconnected)
{
    attach();
    ASSERT_EQ(poll(), 1);
    m_->s.player_src[0] = 2;
    // The seat asks for a gamepad but names none, so preparing the launch gives it the one pad
    // present and records its GUID. That record is what the list can still show after the unplug.
    launcher_binds_prepare_psx_launch(m_.get(), pads_, n_);
    EXPECT_STREQ(m_->s.player_gamepad_guid[0], pads_[0].guid);
    LauncherPadOption opts[LAUNCHER_PAD_OPTIONS_MAX];
    char label[96];
    ASSERT_EQ(launcher_pad_options_build(m_.get(), 1, pads_, n_, opts, LAUNCHER_PAD_OPTIONS_MAX), 1);
    launcher_pad_option_label(&opts[0], label, sizeof label);
    EXPECT_STREQ(label, "Tarn Test Pad");
    EXPECT_TRUE(launcher_pad_option_held_by(m_.get(), 0, &opts[0]));

    detach(0);
    ASSERT_EQ(poll(), 0);
    // The poll found no pads, so this single option can come only from the remembered seat. Its
    // live flag is false and the label gains the suffix.
    ASSERT_EQ(launcher_pad_options_build(m_.get(), 1, pads_, n_, opts, LAUNCHER_PAD_OPTIONS_MAX), 1);
    launcher_pad_option_label(&opts[0], label, sizeof label);
    EXPECT_STREQ(label, "Tarn Test Pad (disconnected)");
    EXPECT_FALSE(opts[0].live);
}

TEST_F(LauncherPads, SecondIdenticalPadIsNumbered)
{
    attach();
    attach();
    ASSERT_EQ(poll(), 2);
    // With equal GUIDs and equal names, nothing but the position in the list tells the two apart,
    // which is why the second needs a number.
    ASSERT_STREQ(pads_[0].guid, pads_[1].guid);
    m_->profile = profile_id("snes");
    ASSERT_NE(m_->profile, nullptr);
    LauncherPadOption opts[LAUNCHER_PAD_OPTIONS_MAX];
    ASSERT_EQ(launcher_pad_options_build(m_.get(), 0, pads_, n_, opts, LAUNCHER_PAD_OPTIONS_MAX), 2);
    EXPECT_STREQ(opts[0].name, "Tarn Test Pad");
    EXPECT_STREQ(opts[1].name, "Tarn Test Pad (2)");
    char label[96];
    // The index is zero-based, so 1 is the second pad. The single label and the option list must
    // number it alike.
    launcher_input_pad_label(pads_, n_, 1, label, sizeof label);
    EXPECT_STREQ(label, "Tarn Test Pad (2)");
}

TEST_F(LauncherPads, CaptureThresholdsAndPsxRules)
{
    attach();
    ASSERT_EQ(poll(), 1);
    seat_on_pad(0, 0);
    // Slots in the psx binding table: 16 is a stick direction, 6 a face button and 0 a d-pad
    // direction, one for each of the three capture rules tested here.
    const int ls_up = 16, cross = 6, up = 0;
    launcher_model_begin_pad_capture(m_.get(), ls_up);
    // One short of the limit: 19999 leaves the capture waiting with the default "lefty-" in place,
    // while 20000 binds. The direction taken is the one moved, so a slot for stick up accepts
    // "leftx+".
    SDL_JoystickSetVirtualAxis(joy(0), SDL_CONTROLLER_AXIS_LEFTX, 19999);
    frame();
    EXPECT_TRUE(m_->capturing);
    EXPECT_STREQ(m_->pad_binds[0][ls_up], "lefty-");
    SDL_JoystickSetVirtualAxis(joy(0), SDL_CONTROLLER_AXIS_LEFTX, 20000);
    frame();
    EXPECT_FALSE(m_->capturing);
    EXPECT_STREQ(m_->pad_binds[0][ls_up], "leftx+");
    // Back to centre with a frame of its own, so the return movement is consumed before the next
    // capture begins.
    SDL_JoystickSetVirtualAxis(joy(0), SDL_CONTROLLER_AXIS_LEFTX, 0);
    frame();

    // A stick never binds a button input; a trigger does.
    launcher_model_begin_pad_capture(m_.get(), cross);
    // Far beyond the 20000 limit, so the refusal comes from the kind of input and not from its
    // strength.
    SDL_JoystickSetVirtualAxis(joy(0), SDL_CONTROLLER_AXIS_LEFTY, -32000);
    frame();
    EXPECT_TRUE(m_->capturing);
    SDL_JoystickSetVirtualAxis(joy(0), SDL_CONTROLLER_AXIS_LEFTY, 0);
    SDL_JoystickSetVirtualAxis(joy(0), SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    frame();
    EXPECT_FALSE(m_->capturing);
    EXPECT_STREQ(m_->pad_binds[0][cross], "lefttrigger+");
    SDL_JoystickSetVirtualAxis(joy(0), SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    frame();

    // Up takes only the d-pad's Up.
    launcher_model_begin_pad_capture(m_.get(), up);
    // Two ways to be wrong for Up: a d-pad button of another direction, and a button that is not
    // on the d-pad. Neither binds nor ends the capture, and the release does not either.
    for (int b : {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_A}) {
        SDL_JoystickSetVirtualButton(joy(0), b, 1);
        frame();
        SDL_JoystickSetVirtualButton(joy(0), b, 0);
        frame();
        EXPECT_TRUE(m_->capturing) << b;
    }
    SDL_JoystickSetVirtualButton(joy(0), SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    frame();
    EXPECT_FALSE(m_->capturing);
    EXPECT_STREQ(m_->pad_binds[0][up], "dpup");
    // What capture wrote is what input.ini holds for that pad.
    oui_psx_pad_binds_init(launcher_binds_pad_path());
    launcher_binds_refresh(m_.get());
    EXPECT_STREQ(m_->pad_binds[0][ls_up], "leftx+");
}

TEST_F(LauncherPads, PadFromAnotherSeatIsIgnored)
{
    attach();
    attach("Other Pad");
    ASSERT_EQ(poll(), 2);
    seat_on_pad(0, 0);
    launcher_model_begin_pad_capture(m_.get(), 6);
    // Both pads press the same button, so the seat's pad is the only difference between the
    // ignored press and the one that binds.
    SDL_JoystickSetVirtualButton(joy(1), SDL_CONTROLLER_BUTTON_B, 1);
    frame();
    EXPECT_TRUE(m_->capturing);
    SDL_JoystickSetVirtualButton(joy(0), SDL_CONTROLLER_BUTTON_B, 1);
    frame();
    EXPECT_FALSE(m_->capturing);
    EXPECT_STREQ(m_->pad_binds[0][6], "b");
}

// Builds a key press without going through SDL's queue. No modifier is set; a test of a key
// combination fills in keysym.mod itself.
SDL_Event key_down(SDL_Scancode sc, bool repeat = false)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    return e;
}

TEST_F(LauncherPads, MapAllWalksThePsxOrderAndRepeatsDoNotBind)
{
    // A permutation of 0 to 23, so the walk visits every slot once. It does not follow slot
    // numbers: after 0 to 3 it jumps to 16.
    const int order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
    EXPECT_EQ(memcmp(order, kPsxGamepadBindOrder, sizeof order), 0);
    LauncherModel* m = m_.get();
    launcher_model_begin_map_all(m);
    ASSERT_TRUE(m->map_all_active);
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(m->capturing) << i;
        EXPECT_EQ(m->capture_btn, order[i]) << i;
        // Step i presses scan code A + i, which runs from A to X: 24 different keys, none of them
        // Escape or Backspace, which have meanings of their own during a capture. Step 4, for
        // example, puts E in slot 16.
        const SDL_Event e = key_down((SDL_Scancode)(SDL_SCANCODE_A + i));
        EXPECT_TRUE(try_capture(m, &e));
        if (i == 0) {
            // The key still held repeats: nothing more is bound.
            const SDL_Event r = key_down((SDL_Scancode)(SDL_SCANCODE_A), true);
            // The repeat is swallowed but does not advance the walk: slot order[1] still waits and
            // shows its default "Down". Without this, holding a key a little too long would fill
            // several slots.
            EXPECT_TRUE(try_capture(m, &r));
            EXPECT_EQ(m->capture_btn, order[1]);
            EXPECT_STREQ(m->binds[0][order[1]], "Down");
        }
    }
    // The walk ends by itself after the last slot; nobody has to cancel it.
    EXPECT_FALSE(m->map_all_active);
    EXPECT_FALSE(m->capturing);
    const std::string kb = launcher_binds_keybinds_path();
    for (int i = 0; i < 24; ++i) {
        // Checked in the key file's store as well as in the model, since a label alone would not
        // prove that the binding was saved. The player number is zero-based here.
        EXPECT_EQ(oui_psx_binds_get(kb.c_str(), 0, order[i]), SDL_SCANCODE_A + i) << i;
        EXPECT_STREQ(m->binds[0][order[i]], SDL_GetScancodeName((SDL_Scancode)(SDL_SCANCODE_A + i))) << i;
    }
}

TEST_F(LauncherPads, EscapeBackspaceAndTheWindowDuringCapture)
{
    LauncherModel* m = m_.get();
    launcher_model_begin_map_all(m);
    // Backspace clears the slot being asked for and counts as its answer, so Map All goes on to
    // slot 1.
    const SDL_Event bs = key_down(SDL_SCANCODE_BACKSPACE);
    EXPECT_TRUE(try_capture(m, &bs));
    EXPECT_STREQ(m->binds[0][0], "(unbound)");
    EXPECT_EQ(m->capture_btn, 1);
    // Quit, close and resize reach the shell while the capture goes on.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // A false result leaves the event to the shell. If the capture swallowed these, the window
    // could not be closed or follow a resize while waiting for a key.
    EXPECT_FALSE(try_capture(m, &quit));
    for (Uint8 w : {SDL_WINDOWEVENT_CLOSE, SDL_WINDOWEVENT_RESIZED, SDL_WINDOWEVENT_SIZE_CHANGED}) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = w;
        EXPECT_FALSE(try_capture(m, &e)) << (int)w;
    }
    EXPECT_TRUE(m->capturing);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    // Other events are claimed during a capture, so the page beneath does not react to the mouse.
    // The same event is passed on once the capture is over, as the last check shows.
    EXPECT_TRUE(try_capture(m, &motion));
    const SDL_Event esc = key_down(SDL_SCANCODE_ESCAPE);
    // Escape ends the whole walk, not just the current step, and slot 1 keeps the binding it had.
    EXPECT_TRUE(try_capture(m, &esc));
    EXPECT_FALSE(m->capturing);
    EXPECT_FALSE(m->map_all_active);
    EXPECT_STREQ(m->binds[0][1], "Down");
    EXPECT_FALSE(try_capture(m, &motion));
}

// The runtime takes a KeyMap value holding a NUL for no key and keeps the
// action's default; the launcher shows that default, not the text before
// the NUL.
TEST_F(LauncherPads, HotkeyValuesHoldingANulShowTheDefault)
{
    LauncherModel* m = m_.get();
    const std::string cfg = launcher_binds_config_path();
    // The later Turbo line counts even when it cannot be read: W followed by a Q holding a NUL
    // gives the default Tab, not W. A section heading with a NUL in it is not KeyMap, so the W
    // below it is ignored and Q stands.
    const struct {
        std::string lines;
        const char* turbo;
        // The assist key is a single scan code and cannot express a combination, so Ctrl+Tab shows
        // as the hotkey but leaves 0 here.
        int assist_turbo;
    } cases[] = {
        {"Turbo = Ctrl+Tab\n", "Ctrl+Tab", 0},
        {"Turbo = Q\n", "Q", SDL_SCANCODE_Q},
        {psx_test::bytes("Turbo = Q\0x\n"), "Tab", SDL_SCANCODE_TAB},
        {psx_test::bytes("Turbo = Q\0\r\n"), "Tab", SDL_SCANCODE_TAB},
        {psx_test::bytes("Turbo = None\0\n"), "Tab", SDL_SCANCODE_TAB},
        {psx_test::bytes("Turbo = W\nTurbo = Q\0\n"), "Tab", SDL_SCANCODE_TAB},
        {psx_test::bytes("Turbo = Q\n[KeyMap\0x]\nTurbo = W\n"), "Q", SDL_SCANCODE_Q},
    };
    for (const auto& c : cases) {
        psx_test::write_text(cfg, "[KeyMap]\n" + c.lines);
        launcher_binds_load(m, cfg.c_str(), launcher_binds_keybinds_path());
        EXPECT_STREQ(m->hotkeys[LNG_HK_TURBO], c.turbo) << testing::PrintToString(c.lines);
        EXPECT_EQ(m->s.assist_key_bind[2], c.assist_turbo) << testing::PrintToString(c.lines);
    }
}

// The runtime's first Turbo key as a scan code, 0 for none.
int runtime_turbo(const std::string& cfg)
{
    // Messages the loader prints about values such as "Bogus" are caught and dropped. The capture
    // must be closed before the function returns, or the next call could not start one.
    testing::internal::CaptureStderr();
    host_keymap_load(cfg.c_str());
    testing::internal::GetCapturedStderr();
    const HostKeyAction* a = host_keymap_action(HOST_KEYMAP_TURBO);
    // The first binding is read only if there is one; an action with no key has a count of 0.
    return a->count ? a->binds[0].scancode : 0;
}

// The launcher reads a KeyMap value as the runtime does: whole, '#' being
// a key of its own and no comment, and a value the runtime reads no key
// from shows the default the runtime keeps. What the launcher writes, the
// runtime reads, into a section given twice too.
TEST_F(LauncherPads, KeyMapValuesReadAsTheRuntimeReadsThem)
{
    LauncherModel* m = m_.get();
    const std::string cfg = launcher_binds_config_path();
    // Values are matched whole: "Q # quick" names no key and falls back to Tab, while "Keypad #"
    // and "#" are real key names. Cases with an edit test writing too, and the last has two KeyMap
    // sections that differ in letter case and disagree on the key.
    const struct {
        const char* label;
        std::string text;
        void (*edit)(LauncherModel*);
        const char* turbo;
        int scancode;  // the assist key and the runtime's first key alike
    } cases[] = {
        {"a key named with '#'", "[KeyMap]\nTurbo = Keypad #\n", nullptr, "Keypad #", SDL_SCANCODE_KP_HASH},
        {"the '#' key", "[KeyMap]\nTurbo = #\n", nullptr, "#", SDL_SCANCODE_NONUSHASH},
        {"a note after the key", "[KeyMap]\nTurbo = Q # quick\n", nullptr, "Tab", SDL_SCANCODE_TAB},
        {"no key's name", "[KeyMap]\nTurbo = Bogus\n", nullptr, "Tab", SDL_SCANCODE_TAB},
        {"an empty value", "[KeyMap]\nTurbo =\n", nullptr, "Tab", SDL_SCANCODE_TAB},
        {"a plain key", "[KeyMap]\nTurbo = Q\n", nullptr, "Q", SDL_SCANCODE_Q},
        {"Keypad # saved as the hotkey", "[KeyMap]\nTurbo = Q\n",
         [](LauncherModel* lm) { launcher_binds_set_hotkey(lm, LNG_HK_TURBO, SDLK_KP_HASH, 0); }, "Keypad #",
         SDL_SCANCODE_KP_HASH},
        {"Keypad # saved as the assist key", "",
         [](LauncherModel* lm) { launcher_binds_set_assist_key(lm, 2, SDL_SCANCODE_KP_HASH); }, "Keypad #",
         SDL_SCANCODE_KP_HASH},
        {"saved where KeyMap is given twice", "[KeyMap]\nTurbo = Q\n[Video]\n[keymap]\nTurbo = W\n",
         [](LauncherModel* lm) { launcher_binds_set_hotkey(lm, LNG_HK_TURBO, SDLK_F2, 0); }, "F2", SDL_SCANCODE_F2},
    };
    for (const auto& c : cases) {
        psx_test::write_text(cfg, c.text);
        launcher_binds_load(m, cfg.c_str(), launcher_binds_keybinds_path());
        if (c.edit) {
            c.edit(m);
            // Loading again makes the checks below see what was written to the file, not what the
            // edit left in the model.
            launcher_binds_load(m, cfg.c_str(), launcher_binds_keybinds_path());
        }
        EXPECT_STREQ(m->hotkeys[LNG_HK_TURBO], c.turbo) << c.label;
        EXPECT_EQ(m->s.assist_key_bind[2], c.scancode) << c.label;
        // The same file goes through the runtime's own loader, so a difference between the two
        // readers fails here even if the launcher agrees with itself.
        EXPECT_EQ(runtime_turbo(cfg), c.scancode) << c.label;
    }
}

TEST_F(LauncherPads, HotkeysKeepToKeyMap)
{
    LauncherModel* m = m_.get();
    const std::string cfg = launcher_binds_config_path();
    // The section name and "none" are in lower case and Turbo is indented, and all are still
    // understood. Actions without a line, such as quick load, keep their defaults.
    psx_test::write_text(cfg, "# mine\n[Video]\nScale = 2\n\n[keymap]\n  Turbo = Ctrl+Tab\nRewind = none\n");
    launcher_binds_load(m, cfg.c_str(), launcher_binds_keybinds_path());
    EXPECT_STREQ(m->hotkeys[LNG_HK_TURBO], "Ctrl+Tab");
    EXPECT_STREQ(m->hotkeys[LNG_HK_REWIND], "(unbound)");
    EXPECT_STREQ(m->hotkeys[LNG_HK_QUICK_LOAD], "Shift+F5");
    EXPECT_EQ(m->s.assist_key_bind[2], 0);
    EXPECT_EQ(m->s.assist_key_bind[1], SDL_SCANCODE_F7);

    launcher_model_begin_hk_capture(m, LNG_HK_QUICK_SAVE);
    SDL_Event shift = key_down(SDL_SCANCODE_LSHIFT);
    shift.key.keysym.mod = KMOD_LSHIFT;
    // A modifier alone is claimed but does not finish the capture, otherwise no combination could
    // be entered. The F6 that follows carries the Shift in its own mod field and completes
    // "Shift+F6".
    EXPECT_TRUE(try_capture(m, &shift));
    EXPECT_TRUE(m->hk_capturing);
    SDL_Event f6 = key_down(SDL_SCANCODE_F6);
    f6.key.keysym.sym = SDLK_F6;
    f6.key.keysym.mod = KMOD_LSHIFT;
    EXPECT_TRUE(try_capture(m, &f6));
    EXPECT_FALSE(m->hk_capturing);
    EXPECT_STREQ(m->hotkeys[LNG_HK_QUICK_SAVE], "Shift+F6");
    // A key of 0 unbinds the action. It is written out as "None", because a missing line would
    // bring the default back.
    launcher_binds_set_hotkey(m, LNG_HK_FULLSCREEN, 0, 0);
    EXPECT_STREQ(m->hotkeys[LNG_HK_FULLSCREEN], "(unbound)");
    const auto d = psx_test::read_file(cfg);
    const std::string text(d.begin(), d.end());
    EXPECT_NE(text.find("QuickSave = Shift+F6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Fullscreen = None\n"), std::string::npos) << text;
    // Searching backwards from position 0 can match only at the start, so this asks that the
    // user's comment and the Video section are still there untouched.
    EXPECT_EQ(text.rfind("# mine\n[Video]\nScale = 2\n", 0), 0u);
}

TEST_F(LauncherPads, NesStoreBehindTheModel)
{
    LauncherModel* m = m_.get();
    m->profile = profile_id("nes");
    ASSERT_NE(m->profile, nullptr);
    const std::string kb = dir_ / "nes.ini";
    // Gives just one key and one zapper switch. The rest must come from defaults: the second
    // player's keys, the crosshair and the camera keys.
    psx_test::write_text(kb, "[player1]\na = J\n[zapper]\nmouse = false\n");
    launcher_binds_load(m, launcher_binds_config_path(), kb.c_str());
    EXPECT_STREQ(m->binds[0][4], "J");
    EXPECT_STREQ(m->binds[1][0], "W");
    EXPECT_FALSE(m->zapper_mouse);
    EXPECT_TRUE(m->zapper_crosshair);
    EXPECT_STREQ(m->camera_binds[0], "Keypad 8");
    // The launcher's setters count players from 1 while the model's arrays and the stores count
    // from 0, so player 1 is row 0.
    launcher_binds_set_button(m, 1, 5, SDL_SCANCODE_M);
    EXPECT_STREQ(m->binds[0][5], "M");
    // Camera keys have their own capture flag but end through the same try_capture as the buttons.
    launcher_model_begin_camera_capture(m, 11);
    const SDL_Event k = key_down(SDL_SCANCODE_F2);
    EXPECT_TRUE(try_capture(m, &k));
    EXPECT_FALSE(m->camera_capturing);
    EXPECT_STREQ(m->camera_binds[11], "F2");
    oui_nes_binds_init(kb.c_str());
    EXPECT_EQ(oui_nes_binds_get(kb.c_str(), 0, 5), SDL_SCANCODE_M);
    EXPECT_EQ(oui_nes_camera_bind_get(kb.c_str(), 11), SDL_SCANCODE_F2);
}

TEST_F(LauncherPads, N64KeyboardLabelsAreEveryPlayers)
{
    LauncherModel* m = m_.get();
    m->profile = profile_id("n64");
    ASSERT_NE(m->profile, nullptr);
    launcher_binds_load(m, launcher_binds_config_path(), (dir_ / "input.cfg").c_str());
    EXPECT_STREQ(m->binds[0][0], "X");
    // Set through player 3, yet all eight rows show it and the store returns it at player index 0:
    // the keyboard binding is shared.
    launcher_binds_set_button(m, 3, 0, SDL_SCANCODE_V);
    for (int p = 0; p < 8; ++p) EXPECT_STREQ(m->binds[p][0], "V") << p;
    int type = 0, id = 0;
    oui_n64_binds_init((dir_ / "input.cfg").c_str());
    oui_n64_binds_get((dir_ / "input.cfg").c_str(), 0, 0, 0, &type, &id);
    EXPECT_EQ(id, SDL_SCANCODE_V);
}

TEST_F(LauncherPads, SnesKeysGoThroughTheHostTable)
{
    LauncherModel* m = m_.get();
    m->profile = profile_id("snes");
    ASSERT_NE(m->profile, nullptr);
    const std::string kb = dir_ / "snes_keys.ini";
    launcher_binds_load(m, launcher_binds_config_path(), kb.c_str());
    // Shown in the console's order: up, down, left, right, a, b, ...
    EXPECT_STREQ(m->binds[0][0], "Up");
    EXPECT_STREQ(m->binds[0][4], "X");
    EXPECT_STREQ(m->binds[0][11], "Right Shift");
    launcher_binds_set_button(m, 1, 4, SDL_SCANCODE_J);
    EXPECT_STREQ(m->binds[0][4], "J");
    const auto d = psx_test::read_file(kb);
    // In the file "a" comes directly under the section heading, though the model shows it as slot
    // 4. The two orders differ and are mapped on the way.
    EXPECT_NE(std::string(d.begin(), d.end()).find("[player1]\na       = J\n"), std::string::npos);
    launcher_binds_reset_player(m, 1);
    EXPECT_STREQ(m->binds[0][4], "X");
}

TEST_F(LauncherPads, PadSeatsProfilesAndNames)
{
    LauncherModel* m = m_.get();
    attach("Pad One");
    attach("Pad Two");
    ASSERT_EQ(poll(), 2);
    // Two identical virtual pads share a GUID; give the second its own.
    snprintf(pads_[1].guid, sizeof pads_[1].guid, "%s", "03000000aaaa0000bbbb000011110000");
    m->s.player_src[0] = m->s.player_src[1] = 2;
    // Neither seat names a pad yet, so they are filled in order: the first seat takes the first
    // pad, the second the other.
    launcher_binds_sync_psx_pad_sources(m, pads_, n_);
    EXPECT_STREQ(m->s.player_gamepad_guid[0], pads_[0].guid);
    EXPECT_STREQ(m->s.player_gamepad_guid[1], pads_[1].guid);
    EXPECT_STREQ(m->player_pad_name[1], "Pad Two");

    // With one pad, both seats end on it before a launch.
    LauncherModel* m2 = m;
    // Clearing both GUIDs makes the seats look unassigned again. The count of 1 passed next hides
    // the second pad, although it is still plugged in.
    m2->s.player_gamepad_guid[0][0] = m2->s.player_gamepad_guid[1][0] = 0;
    launcher_binds_prepare_psx_launch(m2, pads_, 1);
    EXPECT_STREQ(m2->s.player_gamepad_guid[0], pads_[0].guid);
    EXPECT_STREQ(m2->s.player_gamepad_guid[1], pads_[0].guid);

    // A name the user gave survives the pad's own name.
    launcher_binds_rename_psx_gamepad(m, 1, "Couch");
    // An empty label forces the sync to fill it in again. It must find the stored "Couch", not
    // take "Pad One" from the device.
    m->player_pad_name[0][0] = 0;
    launcher_binds_sync_psx_pad_sources(m, pads_, 1);
    EXPECT_STREQ(m->player_pad_name[0], "Couch");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(pads_[0].guid), 1);

    // Deleting the profile both seats share puts both on the keyboard.
    launcher_binds_delete_psx_gamepad(m, 1);
    EXPECT_EQ(m->s.player_src[0], 1);
    EXPECT_EQ(m->s.player_src[1], 1);
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);

    char name[64];
    // A long GUID is cut to its last eight digits after an ellipsis, a short one is shown whole,
    // and an empty one leaves just the word.
    launcher_binds_fallback_pad_name("030000005e0400008e02000014010000", name, sizeof name);
    // The literal is split because a hex escape takes every hex digit that follows: joined, the
    // digits 14010000 would become part of the ellipsis's last byte.
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "14010000");
    launcher_binds_fallback_pad_name("abc", name, sizeof name);
    EXPECT_STREQ(name, "Controller abc");
    launcher_binds_fallback_pad_name("", name, sizeof name);
    EXPECT_STREQ(name, "Controller");
}

TEST_F(LauncherPads, ResettingAPadPlayerKeepsTheirKeys)
{
    LauncherModel* m = m_.get();
    attach();
    ASSERT_EQ(poll(), 1);
    const std::string kb = launcher_binds_keybinds_path();
    launcher_binds_set_button_slot(m, 1, 6, 0, SDL_SCANCODE_K);
    // The same key as an alternate takes it from the primary at once.
    launcher_binds_set_button_slot(m, 1, 6, 1, SDL_SCANCODE_K);
    EXPECT_STREQ(m->binds[0][6], "(unbound)");
    EXPECT_STREQ(m->binds_alt[0][6], "K");
    seat_on_pad(0, 0);
    // The kind argument 1 says that the number is an SDL button; the SNES test below passes 2 for
    // an axis.
    launcher_binds_set_pad_button(m, 1, 6, 1, SDL_CONTROLLER_BUTTON_Y, 1);
    EXPECT_STREQ(m->pad_binds[0][6], "y");
    // The seat is on a pad at this point, so the reset puts slot 6 of the pad back to "a" and
    // leaves the keyboard's alternate K alone.
    launcher_binds_reset_player(m, 1);
    EXPECT_STREQ(m->pad_binds[0][6], "a");
    EXPECT_EQ(oui_psx_binds_get_slot(kb.c_str(), 0, 6, 1), SDL_SCANCODE_K);
}

TEST_F(LauncherPads, SnesGamepadMapInConfig)
{
    LauncherModel* m = m_.get();
    m->profile = profile_id("snes");
    const std::string cfg = launcher_binds_config_path();
    // Windows line ends, a ";" comment and a note after the values. Unlike a KeyMap value, this
    // list ends at the "#".
    psx_test::write_text(cfg, "; mine\r\n[GamepadMap]\r\nControls = DpadUp, DpadDown, Y, X # four\r\nOther = 1\r\n");
    launcher_binds_load(m, cfg.c_str(), (dir_ / "keys.ini").c_str());
    // Four tokens given, the other eight are the defaults.
    EXPECT_STREQ(m->pad_binds[0][2], "Y");
    // The file's order is not the model's: slot 4 is the file's seventh entry, "B" by default, and
    // slot 8 the eleventh, "Lb", shown as "L1".
    EXPECT_STREQ(m->pad_binds[0][3], "X");
    EXPECT_STREQ(m->pad_binds[0][4], "B");
    EXPECT_STREQ(m->pad_binds[0][8], "L1");
    // The right trigger on r: "R2" at file position 11; a stick axis binds nothing.
    launcher_binds_set_pad_button(m, 1, 9, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    EXPECT_STREQ(m->pad_binds[0][9], "R2");
    const auto before = psx_test::read_file(cfg);
    // The refused axis must leave the file byte for byte as it was, so the contents from before
    // the call serve for both this check and the ones below.
    launcher_binds_set_pad_button(m, 1, 9, 2, SDL_CONTROLLER_AXIS_LEFTX, 1);
    EXPECT_EQ(psx_test::read_file(cfg), before);
    const std::string text(before.begin(), before.end());
    // The short list is written back with all twelve entries and the new R2 last. The line end
    // stays CRLF and the neighbouring key survives.
    EXPECT_NE(text.find("Controls = DpadUp, DpadDown, Y, X, Back, Start, B, A, Y, X, Lb, R2\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Other = 1\r\n"), std::string::npos);
    EXPECT_STREQ(snes_gamepad_label("lb"), "L1");
    EXPECT_STREQ(snes_gamepad_label(""), "(unbound)");
}

TEST(LauncherLabels, EqualSdlNames)
{
    // SDL returns an empty string for a scan code without a name, where the launcher shows
    // "(unbound)". Codes above SDL's 512 are mouse buttons, 512 + n for button n, so 517 is
    // "Mouse5".
    for (int c = 1; c < SDL_NUM_SCANCODES; ++c) {
        const char* n = SDL_GetScancodeName((SDL_Scancode)c);
        EXPECT_STREQ(settings_key_label(c), n && *n ? n : "(unbound)") << c;
    }
    EXPECT_STREQ(settings_key_label(0), "(unbound)");
    EXPECT_STREQ(settings_key_label(513), "Mouse1");
    EXPECT_STREQ(settings_key_label(517), "Mouse5");
    const struct {
        const char *sdl, *ours;
    } words[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                 {"rightshoulder", "r1"}};
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
        // Starts from SDL's own name and swaps in the five words the launcher uses instead, so the
        // other buttons must match SDL exactly.
        std::string want = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)b);
        for (const auto& w : words)
            if (want == w.sdl) want = w.ours;
        EXPECT_EQ(settings_pad_button_label(b), want) << b;
    }
    char out[96];
    // One number encodes any pad binding. Buttons are 1 + b, so back (4) is 5. Axes are 100 + 2a
    // for minus and 101 + 2a for plus: lefty (1) minus is 102, the right trigger (5) plus is 111.
    // From 1000 on, the rest is a button mask: 3 has bits 0 and 1 set, giving "a + b", and an
    // empty mask is unbound.
    settings_pad_label(1 + SDL_CONTROLLER_BUTTON_BACK, out, sizeof out);
    EXPECT_STREQ(out, "select");
    settings_pad_label(100 + 2 * SDL_CONTROLLER_AXIS_LEFTY, out, sizeof out);
    EXPECT_STREQ(out, "lefty-");
    settings_pad_label(101 + 2 * SDL_CONTROLLER_AXIS_TRIGGERRIGHT, out, sizeof out);
    EXPECT_STREQ(out, "righttrigger+");
    settings_pad_label(1000 + 3, out, sizeof out);
    EXPECT_STREQ(out, "a + b");
    settings_pad_label(1000, out, sizeof out);
    EXPECT_STREQ(out, "(unbound)");
}

TEST(LauncherAssist, FastForwardStaysInRange)
{
    auto m = std::make_unique<LauncherModel>();
    memset(m.get(), 0, sizeof *m);
    m->assist_fast_forward_min = 10;
    m->assist_fast_forward_max = 50;
    m->assist_fast_forward_divisor = 10;
    // The stored value is speed times the divisor 10, rounded and held between 10 and 50: 7.3
    // gives 73 and is cut to 50, 0.4 gives 4 and is raised to 10, and 2.25 gives 22.5 and becomes
    // 23. A clamped speed still counts as accepted.
    const struct {
        float speed;
        int stored;
    } cases[] = {{7.3f, 50}, {0.4f, 10}, {2.25f, 23}, {3.0f, 30}};
    for (const auto& c : cases) {
        EXPECT_TRUE(assist_fast_forward_set_speed(m.get(), c.speed));
        EXPECT_EQ(m->s.assist_fast_forward_multiplier, c.stored) << c.speed;
    }
    // NaN has no place in the range and is refused, leaving the 30 from the last case.
    EXPECT_FALSE(assist_fast_forward_set_speed(m.get(), NAN));
    EXPECT_EQ(m->s.assist_fast_forward_multiplier, 30);
    // Presets obey the limit too: 5 would store 50 but stops at the new maximum of 40, while 2
    // fits and stores 20.
    m->assist_fast_forward_max = 40;
    assist_fast_forward_preset(m.get(), 5);
    EXPECT_EQ(m->s.assist_fast_forward_multiplier, 40);
    assist_fast_forward_preset(m.get(), 2);
    EXPECT_EQ(m->s.assist_fast_forward_multiplier, 20);
}

}  // namespace
