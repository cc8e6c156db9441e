// Input extras against real SDL and the SIO port's protocol: the rumble a
// game's motor bytes and a mod's request give an SDL virtual controller
// (its rumble callback, and SDL's own expiry of the 100 ms effect), the
// shared input core's binding test against the virtual controller's every
// button and axis, the wheel's forces from a JogCon's motor bytes through a
// recording backend, invalid mod records turned neutral with their
// rate-limited line, and the local mouse policy's gates and clocks.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "frame/host_frame.h"
#include "host_input.h"
#include "host_sdl.h"
#include "input/host_pad_queries.h"
#include "input/input_overrides.h"
#include "input/jogcon_ffb.h"
#include "input/local_mouse_policy.h"
#include "input/mod_controller_source.h"
#include "input/mod_pad_transform.h"
#include "input/pad_external_input.h"
#include "input/player_devices.h"
#include "bus/psx_mmio.h"
#include "machine/psx_clock.h"
#include "ostrel_input.h"

namespace {

using V = std::vector<uint8_t>;

// One exchange on port `port` as a game sends it: the address byte, then tx.
V exchange(int port, const V& tx)
{
    V out;
    // The port number goes into bit 13, so port 0 writes 0x0003 and port 1 writes 0x2003.
    sio_write(0x1F80104Au, 0x0003u | (uint32_t)port << 13);
    // Runs once more than tx has bytes, since the address byte goes first. The returned vector is
    // therefore one longer than tx, with the answer to tx[i] at index i + 1.
    for (size_t i = 0; i <= tx.size(); ++i) {
        sio_write(0x1F801040u, i == 0 ? 0x01 : tx[i - 1]);
        // The emulated clock moves only when told to, so time has to be advanced before the answer
        // is read: 1258 units for each byte.
        sio_advance(1088 + 170);
        out.push_back((uint8_t)sio_read(0x1F801040u));
    }
    // Clears the control register and lets time pass, so that the next exchange starts as a
    // separate one.
    sio_write(0x1F80104Au, 0);
    sio_advance(2000);
    return out;
}

// The game's setup of an analog pad with both motors (small: byte 2, large:
// byte 3 of a poll) or of a JogCon's motor byte.
void map_motors(int port, uint8_t small_map, uint8_t large_map)
{
    // The order matters: the first 0x43 command enters the pad's configuration mode, where 0x44
    // and 0x4D are accepted, and the last one leaves it again so that normal polls work.
    exchange(port, {0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    exchange(port, {0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    exchange(port, {0x4D, 0x00, small_map, large_map, 0xFF, 0xFF, 0xFF, 0xFF});
    exchange(port, {0x43, 0x00, 0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A});
}

// One call of the virtual controller's rumble callback, with the time it came so that the length
// of an effect can be measured.
struct Rumble {
    uint16_t low, high;
    std::chrono::steady_clock::time_point at;
};
// Shared by the rumble tests and emptied by SetUp. Tests also clear it just before a step, so that
// its size counts the commands of that step alone.
std::vector<Rumble> s_rumbles;

int record_rumble(void*, Uint16 low, Uint16 high)
{
    s_rumbles.push_back({low, high, std::chrono::steady_clock::now()});
    // Zero tells SDL that the rumble was accepted.
    return 0;
}

// Brings up real SDL and resets the global state of clock, SIO and players around each test. A
// test that needs a controller calls attach_pad(); the others run without one.
class Extras : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but TearDown still runs, so TearDown has to
        // cope with a setup that stopped halfway.
        ASSERT_EQ(host_sdl_init(HOST_SDL_GAMEPAD | HOST_SDL_EVENTS), 1) << host_sdl_last_error();
        psx_cycles_reset_for_boot();
        i_stat = i_mask = 0;
        sio_init();
        set_default_controller_mapping();
        s_rumbles.clear();
        player_devices_set_rumble_mixer_maker(oi_haptics_create);
    }
    void TearDown() override
    {
        // Goes from users to provider: the players' controller handles, the player records, this
        // fixture's joystick handle, then the virtual device, and SDL itself last.
        close_controller();
        for (PlayerInput& p : g_players)
            p = PlayerInput{};
        if (joy_)
            SDL_JoystickClose(joy_);
        // Still -1 when the test attached no controller, and then there is nothing to detach.
        if (index_ >= 0)
            SDL_JoystickDetachVirtual(index_);
        player_devices_set_rumble_mixer_maker(oi_haptics_create);
        host_sdl_quit();
        g_host_quit_requested = 0;
    }
    void attach_pad()
    {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = 15;
        // One bit for each of the 15 buttons, 0x7FFF. The axis mask below does the same for the
        // six controller axes, 0x3F.
        d.button_mask = (1u << 15) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = "Test Pad";
        d.Rumble = record_rumble;
        index_ = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index_, 0) << SDL_GetError();
        // The fixture's own handle, separate from the one the player opens. Tests use it to set
        // the buttons and axes that the player then reads.
        joy_ = SDL_JoystickOpen(index_);
        ASSERT_NE(joy_, nullptr);
        set_player_device(g_players[0], "gamepad", PAD_MODE_ANALOG);
        // Opens the device chosen in the line above; until then the player has no handle.
        refresh_player_devices();
        ASSERT_NE(g_players[0].handle, nullptr);
    }
    // Values set on a virtual joystick become visible to readers only once SDL has updated, so
    // tests call this between setting and checking.
    void pump() { ASSERT_TRUE(host_frame_drain_events()); }

    int index_ = -1;
    SDL_Joystick* joy_ = nullptr;
};

TEST_F(Extras, AGamesMotorBytesReachTheControllerAndSdlEndsTheEffectAfter100Ms)
{
    attach_pad();
    // The small motor listens to the first data byte of a poll and the large one to the second,
    // matching the order of small and large in the steps.
    map_motors(0, 0x00, 0x01);
    // The large motor's byte is scaled by 257 to 16 bits, so 0x80 gives 32896 and 0xFF gives
    // 65535. The small motor is on or off: 0x01 and 0xFF both give 0xFFFF, 0x00 gives 0.
    struct {
        uint8_t small, large;
        uint16_t low, high;
    } const steps[] = {{0x01, 0x80, 0x80 * 257, 0xFFFF}, {0x00, 0xC0, 0xC0 * 257, 0}, {0xFF, 0xFF, 0xFFFF, 0xFFFF}};
    for (const auto& st : steps) {
        exchange(0, {0x42, 0x00, st.small, st.large, 0xFF, 0xFF, 0xFF, 0xFF});
        // Cleared after the exchange and before the update, so that what gets recorded is the
        // command of this one frame.
        s_rumbles.clear();
        update_controller_rumble();
        ASSERT_EQ(s_rumbles.size(), 1u) << "one command reaches the controller";
        EXPECT_EQ(s_rumbles[0].low, st.low);
        EXPECT_EQ(s_rumbles[0].high, st.high);
        // No further frame: SDL stops the motors when the effect's time runs out.
        const auto start = s_rumbles[0].at;
        // Gives up after a second so that an effect that never ends fails the size check below and
        // does not hang. update_controller_rumble() is not called here, so the stop can come only
        // from SDL.
        while (s_rumbles.size() < 2 && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000)) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(s_rumbles.size(), 2u) << "the effect never ended";
        // OR-ing the two values gives 0 only when both motors are off.
        EXPECT_EQ(s_rumbles[1].low | s_rumbles[1].high, 0);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s_rumbles[1].at - start).count();
        // Not an exact 100, as timers and sleeps are coarse: a few milliseconds early or a late
        // wake-up on a busy machine still passes.
        EXPECT_GE(ms, 95) << "the effect lasts 100 ms";
        EXPECT_LE(ms, 250);
    }
    // The game turns the motors off: one stop, then nothing.
    exchange(0, {0x42, 0x00, 0x01, 0x40, 0xFF, 0xFF, 0xFF, 0xFF});
    // Sends a running rumble first. Without it the zero bytes that follow would change nothing and
    // there would be no stop to count.
    update_controller_rumble();
    exchange(0, {0x42, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    s_rumbles.clear();
    update_controller_rumble();
    update_controller_rumble();
    ASSERT_EQ(s_rumbles.size(), 1u);
    EXPECT_EQ(s_rumbles[0].low | s_rumbles[0].high, 0);
}

TEST_F(Extras, AModRequestLivesEightFramesOfTheFrameClock)
{
    attach_pad();
    oi_haptics* mixer = player_devices_rumble_mixer();
    ASSERT_NE(mixer, nullptr);
    // The request is dated with the current frame count, and its life of 8 frames is measured from
    // here.
    const uint32_t stamp = g_rumble_vblank;
    oi_haptics_set(mixer, 0, 1, 0x1234, 0xFFFF, OI_HAPTIC_FRAME32, stamp, 8);
    int on_frames = 0;
    // Each update moves the frame clock on by one, so the twelve rounds see ages 1 to 12: the
    // request is live at 1 to 7 and over from 8.
    for (int f = 0; f < 12; ++f) {
        s_rumbles.clear();
        update_controller_rumble();
        // Unsigned subtraction gives the right age even if the counter wraps between the two
        // readings.
        const uint32_t age = g_rumble_vblank - stamp;
        if (age < 8) {
            ++on_frames;
            EXPECT_EQ(g_players[0].rumble_low, 0x1234) << "frame " << age;
        } else {
            EXPECT_EQ(g_players[0].rumble_low, 0) << "frame " << age;
        }
        // Commands go out on changes only: the start at age 1 and the stop at age 8. Between them
        // the player's value stays 0x1234 but nothing new is sent.
        if (age == 1) {
            ASSERT_EQ(s_rumbles.size(), 1u);
            EXPECT_EQ(s_rumbles[0].low, 0x1234);
            EXPECT_EQ(s_rumbles[0].high, 0xFFFF);
        } else if (age == 8) {
            ASSERT_EQ(s_rumbles.size(), 1u) << "one stop when the request runs out";
            EXPECT_EQ(s_rumbles[0].low | s_rumbles[0].high, 0);
        } else {
            EXPECT_TRUE(s_rumbles.empty()) << "frame " << age;
        }
    }
    EXPECT_EQ(on_frames, 7) << "frames 1 to 7 after the one it was asked in";
}

TEST_F(Extras, AClosedGamepadIsReleasedFromTheMixerWithOneStop)
{
    attach_pad();
    map_motors(0, 0x00, 0x01);
    exchange(0, {0x42, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    update_controller_rumble();
    ASSERT_EQ(s_rumbles.size(), 1u);
    s_rumbles.clear();
    // The motors are running at full strength here, so closing has something to stop. The callback
    // can record that stop only while the device is still open.
    close_player(g_players[0]);
    ASSERT_EQ(s_rumbles.size(), 1u) << "the stop goes out before the handle closes";
    EXPECT_EQ(s_rumbles[0].low | s_rumbles[0].high, 0);
    s_rumbles.clear();
    update_controller_rumble();
    EXPECT_TRUE(s_rumbles.empty()) << "nothing is sent to a closed gamepad";
}

TEST_F(Extras, BindingCodesAgreeWithTheVirtualControllerForEveryButtonAndAxis)
{
    attach_pad();
    HostGamepad* h = g_players[0].handle;
    // Stick and trigger values must pass this to count as held. The test moves axes by 20000, well
    // beyond it.
    const int32_t dz = 8000;
    // Scans the whole range of codes and not just the expected one, so a button or axis that also
    // answers to a second code is caught. Codes 1 to 32 are buttons; 100 to 111 are six axes with
    // two directions each.
    auto held_codes = [&] {
        std::vector<uint32_t> held;
        for (uint32_t code = 1; code <= 32; ++code)
            if (psx_pad_binding_held(h, code, dz))
                held.push_back(code);
        for (uint32_t code = 100; code <= 111; ++code)
            if (psx_pad_binding_held(h, code, dz))
                held.push_back(code);
        return held;
    };
    // Sticks rest at 0, triggers at their lowest raw value (SDL maps a
    // trigger's raw range onto 0..32767).
    auto rest = [](int a) { return (Sint16)(a >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? -32768 : 0); };
    // A virtual axis starts at 0, which for a trigger is half pressed, so the resting values have
    // to be set before the first check.
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
        SDL_JoystickSetVirtualAxis(joy_, a, rest(a));
    pump();
    EXPECT_TRUE(held_codes().empty());
    for (int b = 0; b < 15; ++b) {
        SDL_JoystickSetVirtualButton(joy_, b, 1);
        pump();
        // Button codes start at 1, so button 0 has code 1 and button 14 has code 15.
        EXPECT_EQ(held_codes(), std::vector<uint32_t>{(uint32_t)b + 1}) << "button " << b;
        // This release becomes visible at the next pump, together with the next button's press.
        // The pump after the loop does it for the last button.
        SDL_JoystickSetVirtualButton(joy_, b, 0);
    }
    pump();
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
        for (int sign : {-1, 1}) {
            const bool trigger = a >= SDL_CONTROLLER_AXIS_TRIGGERLEFT;
            SDL_JoystickSetVirtualAxis(joy_, a, (Sint16)(sign * 20000));
            pump();
            // The expected code is worked out from what SDL reports, not from the raw value. A
            // trigger set to -20000 reads about 6384, which is under 8000, so no code is expected
            // for it.
            const int16_t v = (int16_t)SDL_GameControllerGetAxis(SDL_GameControllerFromInstanceID(g_players[0].instance),
                                                                 (SDL_GameControllerAxis)a);
            std::vector<uint32_t> want;
            // An axis has an even code for its negative side and the odd one after it for the
            // positive: axis 1 at -20000 gives 102, at 20000 gives 103.
            if (v > dz)
                want.push_back(100 + 2 * a + 1);
            else if (v < -dz)
                want.push_back(100 + 2 * a);
            EXPECT_EQ(held_codes(), want) << "axis " << a << " at " << v;
            // Guards against an empty expectation matching an empty answer: only a trigger on its
            // low side may yield no code.
            if (!trigger || sign > 0) {
                EXPECT_FALSE(want.empty()) << "axis " << a;
            }
            SDL_JoystickSetVirtualAxis(joy_, a, rest(a));
        }
    }
    // A chord needs every button of its mask.
    SDL_JoystickSetVirtualButton(joy_, 0, 1);
    pump();
    // Chord codes are 1000 plus a button mask, so 1003 needs buttons 0 and 1, and just button 0 is
    // down at this point.
    EXPECT_FALSE(psx_pad_binding_held(h, 1000 + 0b11, dz));
    SDL_JoystickSetVirtualButton(joy_, 1, 1);
    pump();
    EXPECT_TRUE(psx_pad_binding_held(h, 1000 + 0b11, dz));
}

// What one play command asked for, copied out of the backend call so that a test can compare it
// later.
struct Play {
    int16_t constant;
    uint16_t spring;
    uint32_t ms;
};
struct Recorder {
    std::vector<Play> plays;
    int stops = 0;
};
// The context is the Recorder that the backend was built with, which has to outlive it. Fields are
// copied, so the force record is needed only during the call.
void rec_play(void* ctx, const PsxJogconFfb* f, uint32_t ms)
{
    static_cast<Recorder*>(ctx)->plays.push_back({f->constant, f->spring, ms});
}
void rec_stop(void* ctx) { ++static_cast<Recorder*>(ctx)->stops; }

TEST_F(Extras, AJogconsMotorBytesBecomeForcesReArmedEvery120MsAndStopOnce)
{
    sio_set_pad_connected(0, 1);
    // The port must be a JogCon before its motor byte is mapped, as the commands in map_motors go
    // to whatever pad is connected.
    sio_set_pad_type(0, SIO_PAD_JOGCON, 128, 128, 128, 128);
    map_motors(0, 0x00, 0xFF);
    g_jogcon_ffb = true;
    PlayerInput p;
    Recorder rec;
    const PsxJogconFfbBackend backend{&rec, rec_play, rec_stop};
    // The low four bits are the strength in fifteenths of 32767: 1 gives 2184, 8 gives 17475 and
    // 15 gives 32767. The upper bits choose the kind: 0x1 a positive force, 0x2 a negative one,
    // 0x3 and 0xF a spring. Inverting flips the sign of the constant force.
    struct {
        uint8_t motor;
        int invert;
        int16_t constant;
        uint16_t spring;
    } const cases[] = {
        {0x1F, 0, 32767, 0}, {0x11, 0, 2184, 0}, {0x2F, 0, -32767, 0}, {0x1F, 1, -32767, 0},
        {0x38, 0, 0, 17475}, {0xF1, 0, 0, 2184},
    };
    for (const auto& c : cases) {
        g_jogcon_ffb_invert = c.invert;
        rec.plays.clear();
        exchange(0, {0x42, 0x00, c.motor, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        // One poll from the game and then three updates: the last motor byte stays in force and
        // the effect is renewed each time, so it cannot run out while the game holds it.
        for (int f = 0; f < 3; ++f)
            update_jogcon_ffb_with(0, p, false, backend);
        ASSERT_EQ(rec.plays.size(), 3u) << "every frame re-arms the effect";
        for (const Play& pl : rec.plays) {
            EXPECT_EQ(pl.constant, c.constant) << std::hex << (int)c.motor;
            EXPECT_EQ(pl.spring, c.spring) << std::hex << (int)c.motor;
            EXPECT_EQ(pl.ms, 120u);
        }
    }
    g_jogcon_ffb_invert = 0;
    EXPECT_EQ(rec.stops, 0);
    for (uint8_t off : {0x00, 0x10, 0x05}) {  // no command, no strength, or both
        rec.plays.clear();
        // Starts a force first, because a stop is sent only when one is active. That also accounts
        // for the single play counted below.
        exchange(0, {0x42, 0x00, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        update_jogcon_ffb_with(0, p, false, backend);
        // Taken while the force is on, so the check counts the stops of this value alone; the
        // second update after the stop must add none.
        const int stops = rec.stops;
        exchange(0, {0x42, 0x00, off, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        update_jogcon_ffb_with(0, p, false, backend);
        update_jogcon_ffb_with(0, p, false, backend);
        EXPECT_EQ(rec.stops, stops + 1) << "one stop for " << (int)off;
        EXPECT_EQ(rec.plays.size(), 1u);
    }
    // The setting off: no force whatever the game sends.
    g_jogcon_ffb = false;
    rec.plays.clear();
    exchange(0, {0x42, 0x00, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    update_jogcon_ffb_with(0, p, false, backend);
    EXPECT_TRUE(rec.plays.empty());
}

// The source callback has no context argument, so the test passes the record it should return
// through this global.
TarnModControllerState s_bad_state;
int bad_source(TarnModControllerState* st)
{
    *st = s_bad_state;
    return 1;
}

int s_transform_calls;
int wrong_type(const TarnModPadFrame*, TarnModPadOutput* o)
{
    ++s_transform_calls;
    // Breaks the contract on purpose while returning 1, so the caller has to check the type itself
    // and cannot rely on the return value.
    o->type = PSX_MOD_PAD_DUALSHOCK;  // not among the allowed
    return 1;
}

size_t count_lines(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // Resumes one character after each hit, so matches are counted wherever they start.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(Extras, AnInvalidModRecordBecomesANeutralPadLoggedFirstAndEvery600th)
{
    set_player_device(g_players[0], "keyboard", PAD_MODE_ANALOG);
    present_players_to_sio(false);
    // Each record breaks one rule only, with the right size being 28. Their buttons and sticks are
    // 0, while neutral is 0xFFFF and 128, so the checks below can tell a replaced record from one
    // passed through.
    struct {
        TarnModControllerState state;
        const char* why;
    } const bad[] = {
        {{27, 0x0000, 0, 0, 0, 0, 1}, "a wrong size"},
        {{28, 0x10000, 0, 0, 0, 0, 1}, "buttons past 16 bits"},
        {{28, 0x0000, 256, 0, 0, 0, 1}, "a stick past 255"},
        {{28, 0x0000, 0, 0, 0, 0, 2}, "analog not 0 or 1"},
    };
    for (const auto& b : bad) {
        s_bad_state = b.state;
        ASSERT_EQ(psx_mod_set_controller_source(0, bad_source), 1);
        testing::internal::CaptureStderr();
        // 601 rounds are the fewest that show both lines: the first bad record and the one 600
        // later are logged, the 599 between them are silent.
        for (int f = 0; f < 601; ++f) {
            // Comes before the resolve in each round, as it starts the frame whose source record
            // is then used.
            mod_controller_source_begin_frame();
            PsxNetPad pad;
            ASSERT_EQ(pad_ext_resolve(pad_ext_main_hooks(), 0, &pad), 1);
            if (f == 0 || f == 600) {
                EXPECT_EQ(pad.buttons, 0xFFFF) << b.why;
                EXPECT_EQ(pad.lx, 128) << b.why;
                EXPECT_EQ(pad.rx, 128) << b.why;
            }
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_lines(err, "tarnwheel: mod controller source (player 0) returned an invalid state"), 2u)
            << b.why << ":\n" << err;
        // The count starts again at 1 for each newly set source, since this text is expected for
        // all four records.
        EXPECT_NE(err.find("delivering neutral (1 so far)"), std::string::npos) << b.why;
        EXPECT_NE(err.find("delivering neutral (601 so far)"), std::string::npos) << b.why;
        // Removing the source takes effect over two frames: the next sample is still delivered,
        // marked as released, and the one after it returns 0.
        psx_mod_set_controller_source(0, nullptr);
        mod_controller_source_begin_frame();
        TarnModControllerState st;
        int released = 0;
        ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
        EXPECT_EQ(released, 1) << "one release frame after the source goes";
        mod_controller_source_begin_frame();
        EXPECT_EQ(mod_controller_source_sample(0, &st, &released), 0);
    }
    // A transform that returns a type it did not allow.
    const TarnModPadTransform negcon_only{24, 0x8, 3, wrong_type};
    // Type 3 is allowed by bit 3 of the mask, 0x8, so the registration is accepted and only the
    // type returned later is wrong.
    ASSERT_EQ(psx_mod_set_pad_transform(0, &negcon_only), 1);
    testing::internal::CaptureStderr();
    for (int f = 0; f < 601; ++f) {
        PsxNetPad pad;
        ASSERT_EQ(pad_ext_resolve(pad_ext_main_hooks(), 0, &pad), 1);
        EXPECT_EQ(pad.buttons, 0xFFFF);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(err, "tarnwheel: mod pad transform (player 0) returned an invalid frame"), 2u) << err;
    EXPECT_NE(err.find("(601 so far)"), std::string::npos);
    // The callback is still asked in each frame after a bad result; an invalid frame does not
    // unregister it.
    EXPECT_EQ(s_transform_calls, 601);
    testing::internal::CaptureStderr();
    const TarnModPadTransform refused{24, 0x3, 2, wrong_type};
    // The initial type 2 would need bit 2 of the mask, but 0x3 holds bits 0 and 1 only. Size and
    // callback are in order, as the line printed shows.
    EXPECT_EQ(psx_mod_set_pad_transform(0, &refused), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarnwheel: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
              "allowed_types 0x3, initial_type 2\n");
    // The transform that was accepted is global state and would otherwise stay active for player 0
    // in later tests.
    mod_pad_transform_reset();
}

// The local mouse policy with a backend that records what it is asked.
struct Backend {
    // Setting capture_ok to false makes the backend refuse a capture; captured mirrors the last
    // state it granted.
    bool capture_ok = true, captured = false;
    std::vector<std::string> notices;
};
bool b_capture(void* c, bool on)
{
    auto* b = static_cast<Backend*>(c);
    // Only turning capture on can be refused. Letting go always succeeds.
    if (on && !b->capture_ok)
        return false;
    b->captured = on;
    return true;
}
void b_suppress(void*, psx::MouseControl) {}
void b_notice(void* c, const char* t) { static_cast<Backend*>(c)->notices.push_back(t); }

std::vector<uint32_t> s_events;
void policy_event(const TarnModMouseEvent* e) { s_events.push_back(e->type); }
// Accepts whatever it is asked about, so a refused capture in these tests comes from the policy's
// own gates.
int policy_eligible(uint32_t) { return 1; }
void policy_sample(uint64_t, TarnModMouseOutput* o)
{
    // Only the right stick is overridden, with values away from the centre of 128 so that the
    // effect shows.
    o->override_right = 1;
    o->rx = 200;
    o->ry = 10;
}

// One millisecond in the policy's time stamps, which are therefore in nanoseconds.
constexpr uint64_t kMs = 1000000;

TEST(LocalMousePolicy, CapturesOnAValidClickAndResetsOnStaleOrOutOfOrderInput)
{
    Backend b;
    psx::LocalMousePolicy p({&b, b_capture, b_suppress, b_notice});
    const TarnModMousePolicy pol{32, PSX_MOD_MOUSE_HOLD_RIGHT, policy_eligible, policy_event, policy_sample};
    s_events.clear();
    ASSERT_TRUE(p.install(&pol));
    EXPECT_FALSE(p.install(&pol)) << "only one policy";
    psx::LocalMouseHost host;
    host.live = host.focused = host.connected = host.analog = true;
    host.start = true;
    // Starts well above 0 because stamps are unsigned and the test subtracts up to 251 ms from the
    // current time.
    uint64_t now = 1000 * kMs;
    // The policy sees the host's state only through update(), so each change to host needs one
    // before the next click.
    p.update(now, host);
    EXPECT_FALSE(p.control(now, now, psx::MouseControl::Left, true, false)) << "Start held: no capture";
    // Ends the refused press, so that the next one counts as a new click.
    p.control(now, now, psx::MouseControl::Left, false, false);
    host.start = false;
    host.native_right = true;
    p.update(now, host);
    EXPECT_FALSE(p.control(now, now, psx::MouseControl::Left, true, false)) << "the pad's own stick is off centre";
    p.control(now, now, psx::MouseControl::Left, false, false);
    host.native_right = false;
    p.update(now += 16 * kMs, host);
    s_events.clear();
    // The stamp is 5 ms old but still later than the release before it, 16 ms back, so the click
    // is in order and is accepted.
    EXPECT_TRUE(p.control(now - 5 * kMs, now, psx::MouseControl::Left, true, false));
    EXPECT_TRUE(p.captured() && b.captured);
    EXPECT_EQ(s_events, std::vector<uint32_t>{PSX_MOD_MOUSE_ACQUIRED});
    uint8_t rx = 128, ry = 128;
    p.sample(now, rx, ry);
    EXPECT_EQ(rx, 200);
    EXPECT_EQ(ry, 10);
    s_events.clear();
    p.motion(now - 2 * kMs, now, 3, 4);
    EXPECT_EQ(s_events, std::vector<uint32_t>{PSX_MOD_MOUSE_MOTION});
    // Later than the click at 5 ms back but earlier than the motion accepted at 2 ms back, so it
    // is out of order even though it is recent.
    p.motion(now - 3 * kMs, now, 3, 4);
    EXPECT_FALSE(p.captured()) << "a stamp before the last accepted one resets";
    EXPECT_FALSE(b.captured);
    EXPECT_EQ(s_events.back(), (uint32_t)PSX_MOD_MOUSE_RESET);
    // Capture again, then a motion stamped 251 ms before now.
    p.control(now, now, psx::MouseControl::Left, false, false);
    // After a reset the button has to be released and a new frame begun before another click can
    // capture.
    p.update(now += 16 * kMs, host);
    ASSERT_TRUE(p.control(now, now, psx::MouseControl::Left, true, false));
    ASSERT_TRUE(p.captured());
    // A gap of 200 ms is within the 250 ms allowed between frames, so the capture survives this
    // update and the motion is what ends it.
    p.update(now += 200 * kMs, host);
    p.motion(now - 251 * kMs, now, 1, 0);
    EXPECT_FALSE(p.captured());
    // Escape while captured is consumed and releases; while not, it passes.
    p.control(now, now, psx::MouseControl::Left, false, false);
    p.update(now += 16 * kMs, host);
    ASSERT_TRUE(p.control(now, now, psx::MouseControl::Left, true, false));
    EXPECT_TRUE(p.control(now, now, psx::MouseControl::Escape, true, false));
    EXPECT_FALSE(p.captured());
    EXPECT_FALSE(p.control(now, now, psx::MouseControl::Escape, true, false));
    // Frames more than 250 ms apart end a capture.
    p.control(now, now, psx::MouseControl::Left, false, false);
    p.update(now += 16 * kMs, host);
    ASSERT_TRUE(p.control(now, now, psx::MouseControl::Left, true, false));
    // 251 ms since the last update is just over the limit, and update() itself ends the capture
    // without any input event.
    p.update(now += 251 * kMs, host);
    EXPECT_FALSE(p.captured());
}

TEST(LocalMousePolicy, ARefusedCaptureIsNoticedOnceAndAnOrderedReleaseFencesOlderClicks)
{
    Backend b;
    b.capture_ok = false;
    psx::LocalMousePolicy p({&b, b_capture, b_suppress, b_notice});
    const TarnModMousePolicy pol{32, PSX_MOD_MOUSE_HOLD_NONE, policy_eligible, policy_event, policy_sample};
    ASSERT_TRUE(p.install(&pol));
    psx::LocalMouseHost host;
    host.live = host.focused = host.connected = host.analog = true;
    uint64_t now = 5000 * kMs;
    for (int i = 0; i < 3; ++i) {
        p.update(now += 16 * kMs, host);
        // The click counts as used even though the capture failed, so it does not also reach the
        // game's own controls.
        EXPECT_TRUE(p.control(now, now, psx::MouseControl::Left, true, false)) << "the press is consumed";
        p.control(now, now, psx::MouseControl::Left, false, false);
    }
    // Three failed attempts leave one notice: the policy remembers that it has already reported
    // the failure.
    EXPECT_EQ(b.notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
    b.capture_ok = true;
    p.update(now += 16 * kMs, host);
    ASSERT_TRUE(p.control(now, now, psx::MouseControl::Left, true, false));
    // Stamped 10 ms after the click. The clock then moves on by 20 ms, so the release arrives 10
    // ms late but in order.
    const uint64_t release = now + 10 * kMs;
    p.update(now += 20 * kMs, host);
    EXPECT_TRUE(p.control(release, now, psx::MouseControl::Left, false, false)) << "the capturing press's release";
    EXPECT_FALSE(p.captured());
    p.update(now += 16 * kMs, host);
    // The click is stamped 1 ms before the release and is only 27 ms old on arrival, far from the
    // 250 ms limit, so it is its order that gets it refused.
    EXPECT_FALSE(p.control(release - kMs, now, psx::MouseControl::Left, true, false))
        << "a click stamped before the release is refused";
    EXPECT_FALSE(p.captured());
}

}  // namespace
