// Real SDL input through the seats into the SIO port: a virtual SDL
// joystick presents as a gamepad, synthetic key events press keyboard
// bindings, and a game's poll reads the expected button bytes. Events go
// through the host frame's own drain, as in a windowed run.
#include <SDL.h>
#include <gtest/gtest.h>

#include "controllers/sio_pad.h"
#include "frame/host_frame.h"
#include "host_input.h"
#include "host_sdl.h"
#include "input/input_overrides.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "machine/psx_clock.h"
#include "bus/psx_mmio.h"
#include "sio_poll.h"

namespace {

using V = std::vector<uint8_t>;

class SdlPad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(host_sdl_init(HOST_SDL_GAMEPAD | HOST_SDL_EVENTS), 1) << host_sdl_last_error();
        psx_cycles_reset_for_boot();
        i_stat = i_mask = 0;
        sio_init();
        host_input_keyboard_reset();
        set_default_controller_mapping();  // what load_input_config starts from
    }
    void TearDown() override
    {
        close_controller();
        for (PlayerInput& p : g_players)
            p = PlayerInput{};
        if (joy_)
            SDL_JoystickClose(joy_);
        if (index_ >= 0)
            SDL_JoystickDetachVirtual(index_);
        host_sdl_quit();
        g_host_quit_requested = 0;
    }
    // A virtual gamepad with every standard button and axis.
    void attach_pad(bool open = true)
    {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = 15;
        d.button_mask = (1u << 15) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = "Test Pad";
        index_ = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index_, 0) << SDL_GetError();
        ASSERT_TRUE(SDL_IsGameController(index_));
        if (!open)
            return;
        joy_ = SDL_JoystickOpen(index_);
        ASSERT_NE(joy_, nullptr);
    }
    void settle() { ASSERT_TRUE(host_frame_drain_events()); }
    // What a windowed frame does for input: the pads are sampled, then the
    // host events are drained (a change shows at the next frame's sample).
    void frame()
    {
        psx_input_frame(0, -1, -1);
        settle();
    }

    int index_ = -1;
    SDL_Joystick* joy_ = nullptr;
};

TEST_F(SdlPad, DigitalSeatFoldsTheLeftStickIntoTheDpad)
{
    attach_pad();
    set_player_device(g_players[0], "gamepad", PAD_MODE_DIGITAL);
    refresh_player_devices();
    ASSERT_NE(g_players[0].handle, nullptr);
    SDL_JoystickSetVirtualButton(joy_, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(joy_, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
    SDL_JoystickSetVirtualAxis(joy_, SDL_CONTROLLER_AXIS_LEFTY, -32767);
    settle();
    sample_pad_into_sio(-1);
    // cross 0x4000, up 0x0010 (from the stick), right 0x0020
    EXPECT_EQ(sio_poll_port(0, 5), (V{0xFF, 0x41, 0x5A, 0xCF, 0xBF}));
    EXPECT_EQ(sio_poll_port(1, 2), (V{0xFF, 0xFF})) << "seat 2 has no device";
}

TEST_F(SdlPad, AnalogSeatSendsSticksAndSuppressesStickButtons)
{
    attach_pad();
    set_player_device(g_players[0], "gamepad", PAD_MODE_ANALOG_HOLD);
    refresh_player_devices();
    ASSERT_NE(g_players[0].handle, nullptr);
    SDL_JoystickSetVirtualAxis(joy_, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickSetVirtualAxis(joy_, SDL_CONTROLLER_AXIS_LEFTY, -32767);
    SDL_JoystickSetVirtualAxis(joy_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    SDL_JoystickSetVirtualButton(joy_, SDL_CONTROLLER_BUTTON_START, 1);
    settle();
    sample_pad_into_sio(-1);
    // start 0x0008, R2 0x0200 from the trigger; the stick presses no D-pad.
    const V r = sio_poll_port(0);
    EXPECT_EQ(V(r.begin(), r.begin() + 5), (V{0xFF, 0x73, 0x5A, 0xF7, 0xFD}));
    EXPECT_EQ(r[5], 128);  // rx
    EXPECT_EQ(r[6], 128);  // ry
    EXPECT_EQ(r[7], 218);  // lx and ly: the full up-right diagonal, limited to the circle
    EXPECT_EQ(r[8], 37);
}

TEST_F(SdlPad, KeyboardSeatFollowsSyntheticKeyEvents)
{
    set_player_device(g_players[0], "keyboard", PAD_MODE_DIGITAL);
    present_players_to_sio(false);
    ASSERT_EQ(host_input_push_key(host_input_scancode_from_name("X"), 1), 1);
    ASSERT_EQ(host_input_push_key(host_input_scancode_from_name("Return"), 1), 1);
    settle();
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_poll_port(0, 5), (V{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
    ASSERT_EQ(host_input_push_key(host_input_scancode_from_name("X"), 0), 1);
    settle();
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_poll_port(0, 5), (V{0xFF, 0x41, 0x5A, 0xF7, 0xFF}));
}

TEST_F(SdlPad, KeyboardSeatAdoptsAFreeGamepadAndKeepsItsKeys)
{
    attach_pad();
    set_player_device(g_players[0], "keyboard", PAD_MODE_DIGITAL);
    refresh_player_devices();
    EXPECT_EQ(g_players[0].kind, PLAYER_GAMEPAD);
    EXPECT_TRUE(g_players[0].adopted_pad);
    SDL_JoystickSetVirtualButton(joy_, SDL_CONTROLLER_BUTTON_B, 1);
    host_input_push_key(host_input_scancode_from_name("X"), 1);
    settle();
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_poll_port(0, 5)[4], 0x9F) << "circle from the pad, cross from the keyboard";
}

// Nothing is plugged in at the start; the pad arrives and leaves while the
// game runs, and its seat follows through the frame's event drain.
TEST_F(SdlPad, PadPluggedInDuringTheRunTakesItsSeatAndLeavesIt)
{
    set_player_device(g_players[0], "gamepad", PAD_MODE_DIGITAL);
    refresh_player_devices();
    ASSERT_EQ(g_players[0].handle, nullptr);
    frame();
    attach_pad(false);
    frame();
    ASSERT_NE(g_players[0].handle, nullptr) << "the arrival reopened the seats";
    joy_ = SDL_JoystickOpen(index_);
    ASSERT_NE(joy_, nullptr);
    SDL_JoystickSetVirtualButton(joy_, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(joy_, SDL_CONTROLLER_BUTTON_START, 1);
    frame();
    frame();
    EXPECT_EQ(sio_poll_port(0, 5), (V{0xFF, 0x41, 0x5A, 0xF7, 0xBF})) << "cross and start from the pad";

    SDL_JoystickClose(joy_);
    joy_ = nullptr;
    ASSERT_EQ(SDL_JoystickDetachVirtual(index_), 0);
    index_ = -1;
    frame();
    EXPECT_EQ(g_players[0].handle, nullptr) << "the removal closed the seat's pad";
    frame();
    EXPECT_EQ(sio_poll_port(0, 5), (V{0xFF, 0x41, 0x5A, 0xFF, 0xFF})) << "nothing held once it is gone";
}

// Key events reach the pad through the same drain that ends the run.
TEST_F(SdlPad, KeysHeldAcrossFramesAndAQuitInTheSameDrain)
{
    set_player_device(g_players[0], "keyboard", PAD_MODE_DIGITAL);
    present_players_to_sio(false);
    const int square = host_input_scancode_from_name("Z"), select = host_input_scancode_from_name("Right Shift");
    ASSERT_EQ(host_input_push_key(square, 1), 1);
    frame();
    ASSERT_EQ(host_input_push_key(select, 1), 1);
    frame();
    frame();
    EXPECT_EQ(sio_poll_port(0, 5), (V{0xFF, 0x41, 0x5A, 0xFE, 0x7F})) << "square and select, both still held";
    ASSERT_EQ(host_input_push_key(square, 0), 1);
    ASSERT_EQ(host_sdl_push_quit(), 0);
    EXPECT_FALSE(host_frame_drain_events()) << "the quit ends the session";
    psx_input_frame(0, -1, -1);
    EXPECT_EQ(sio_poll_port(0, 5), (V{0xFF, 0x41, 0x5A, 0xFE, 0xFF})) << "the release before the quit counts";
}

TEST_F(SdlPad, InjectedInputStaysOffUntilEnabled)
{
    set_player_device(g_players[0], "keyboard", PAD_MODE_DIGITAL);
    present_players_to_sio(false);
    EXPECT_EQ(psx_debug_push_host_key("X", 1, 0), 0);
    psx_input_frame(0, 0xBFFF, -1);
    EXPECT_EQ(sio_poll_port(0, 5)[4], 0xFF) << "an override word is ignored while external input is off";
    psx_input_set_external_enabled(1);
    psx_input_frame(0, 0xBFFF, -1);
    EXPECT_EQ(sio_poll_port(0, 5)[4], 0xBF);
    EXPECT_EQ(psx_debug_push_host_key("X", 1, 0), 1);
    psx_input_set_external_enabled(0);
}

}  // namespace
