// Steps of the real host frame (sdl_vblank_present) under SDL's dummy video
// driver: the mod frame hooks, a mod's disc request, the multitap offer,
// the late pad sample after the wall-clock wait (a virtual SDL gamepad and
// pushed key events, read back by a game's poll of the serial port), the
// audio sink while fast forward runs (the SPU rendering by guest time into
// SDL's disk audio driver), and the settings the in-game menu posts.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../input/sio_poll.h"
#include "bus/psx_mmio.h"
#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "dispatch/psx_fntrace.h"
#include "frame/dynres_host.h"
#include "frame/host_audio_out.h"
#include "frame/host_overlay.h"
#include "frame/host_frame.h"
#include "frame/host_pause.h"
#include "frame/host_shortcuts.h"
#include "frame/present_cadence.h"
#include "frame/sw_present.h"
#include "frame_fixture.h"
#include "host_input.h"
#include "host_sdl.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "media/audio_sync.h"
#include "media/cdrom.h"
#include "media/spu.h"
#include "mods/mod_frame_hooks.h"
#include "mods/mod_hook_dispatch.h"
#include "mods/mod_runtime.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "states/disc_tray.h"
#include "states/host_osd.h"
#include "test_support.h"
#include "replay_fake_host.h"

namespace {

using V = std::vector<uint8_t>;
constexpr double kNtscMs = 1000.0 / 59.94;
constexpr int kCyclesPerFrame = 564480;  // 33.8688 MHz / 60
constexpr uint64_t kSpuFramesPerFrame = 735;  // 44100 / 60

std::string g_trace;
void hook_a() { g_trace += 'a'; }
void hook_b() { g_trace += 'b'; }
void hook_late() { g_trace += 'l'; }
void hook_registers_late()
{
    g_trace += 'r';
    static bool once;
    if (!once) {
        once = true;
        mod_register_frame_hook(hook_late);
    }
}

void headless_events()
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(host_sdl_init(HOST_SDL_EVENTS), 1) << host_sdl_last_error();
    g_headless = true;
}

void open_window(uint32_t extra = 0)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The dummy driver's window never has focus; SDL drops gamepad input
    // without it unless told otherwise.
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    ASSERT_EQ(host_sdl_init(HOST_SDL_VIDEO | HOST_SDL_EVENTS | extra), 1) << host_sdl_last_error();
    g_headless = false;
    g_video_vsync = 0;
    g_guest_frame_period_ms = g_frame_period_ms = kNtscMs;
    frame_test::setup_bars();
    sdl_window = psx_sdl_create_window("frame-steps", 0, 0, 640, 480, 0);
    ASSERT_NE(sdl_window, nullptr) << host_sdl_last_error();
    ASSERT_EQ(ensure_sw_sdl_present(), 0) << host_sdl_last_error();
}

void close_window()
{
    sw_present_shutdown();
    host_sdl_destroy_window(sdl_window);
    sdl_window = nullptr;
}

// Hooks run once per frame in registration order, the same one twice when
// registered twice, never a null one, and one registered by a hook from the
// next frame on; a frame that ends at its event drain runs none.
TEST(FrameHooks, OncePerFrameInRegistrationOrder)
{
    headless_events();
    mod_frame_hooks_reset();
    mod_register_frame_hook(hook_a);
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook(hook_b);
    mod_register_frame_hook(hook_a);
    size_t n = 0;
    mod_frame_hooks(&n);
    EXPECT_EQ(n, 3u) << "the null hook is not listed";
    g_trace.clear();
    constexpr int kFrames = 40;
    for (int i = 0; i < kFrames; ++i)
        sdl_vblank_present();
    std::string want;
    for (int i = 0; i < kFrames; ++i)
        want += "aba";
    EXPECT_EQ(g_trace, want);

    mod_register_frame_hook(hook_registers_late);
    g_trace.clear();
    sdl_vblank_present();
    sdl_vblank_present();
    EXPECT_EQ(g_trace, "abar" "abarl");

    g_trace.clear();
    ASSERT_EQ(host_sdl_push_quit(), 0);
    sdl_vblank_present();
    EXPECT_EQ(g_host_quit_requested, 1);
    EXPECT_EQ(g_trace, "") << "hooks ran in a frame the quit ended";
    mod_frame_hooks_reset();
    g_host_quit_requested = 0;
    psx_clear_return_to_lobby();
    g_headless = false;
    host_sdl_quit();
}

struct DiscAsk {
    int disc = 0, ready = 0, calls = 0;
} g_ask;
std::string g_asked_as;
int disc_provider(int* ready)
{
    ++g_ask.calls;
    g_asked_as = mod_runtime_current_plugin() ? mod_runtime_current_plugin() : "";
    *ready = g_ask.ready;
    return g_ask.disc;
}

// A mod's disc request reaches the tray once per distinct request, only
// once the game has started and the request is ready; a change that fails
// shows the game-menu message.
TEST(FrameDiscRequest, TriedOncePerRequestAndAFailureIsShown)
{
    headless_events();
    host_osd_reset();
    const char* const roster[] = {"/nonexistent/disc1.cue", "/nonexistent/disc2.cue"};
    cdrom_disc_roster_set(roster, 2, 1);
    psx_disc_tray_reset_session();
    mod_frame_hooks_reset();
    // A provider counts only when a plug-in of a valid plan installs it
    // while it activates.
    TarnwheelV4::RuntimeMods& mods = TarnwheelV4::mod_runtime_state();
    mods = TarnwheelV4::RuntimeMods{};
    mods.initialized = true;
    mods.plan.ok = true;
    psx_mod_set_disc_request_provider(disc_provider);
    fntrace_restore_game_started(1);
    int ready = 1;
    EXPECT_EQ(mod_runtime_disc_request(&ready), 0) << "installed outside an activation";
    EXPECT_EQ(ready, 0);
    mods.activating = true;
    mods.current_plugin = "test.disc";
    psx_mod_set_disc_request_provider(disc_provider);
    mods.activating = false;
    mods.current_plugin.clear();
    g_ask = DiscAsk{2, 1, 0};
    const PsxDiscTrayEvent* ring = nullptr;
    const uint64_t log0 = psx_disc_tray_log(&ring);

    fntrace_restore_game_started(0);
    sdl_vblank_present();
    EXPECT_EQ(g_ask.calls, 0) << "asked before the game started";
    EXPECT_EQ(psx_disc_tray_log(&ring), log0);

    fntrace_restore_game_started(1);
    g_ask.ready = 0;
    sdl_vblank_present();
    EXPECT_EQ(g_ask.calls, 1);
    EXPECT_EQ(g_asked_as, "test.disc") << "asked as the plug-in that installed it";
    EXPECT_EQ(psx_disc_tray_log(&ring), log0) << "a request not ready changed the tray";

    g_ask = DiscAsk{1, 1, 0};
    sdl_vblank_present();
    EXPECT_EQ(psx_disc_tray_log(&ring), log0) << "the mounted disc was changed to";

    g_ask = DiscAsk{2, 1, 0};
    for (int i = 0; i < 5; ++i)
        sdl_vblank_present();
    EXPECT_EQ(g_ask.calls, 5);
    ASSERT_EQ(psx_disc_tray_log(&ring), log0 + 1) << "one attempt for one request";
    const PsxDiscTrayEvent& ev = ring[log0 % PSX_DISC_TRAY_LOG_SIZE];
    EXPECT_EQ(ev.origin, PSX_DISC_TRAY_ORIGIN_AUTO);
    EXPECT_EQ(ev.requested, 2);
    EXPECT_GT(ev.result, 0);
    ASSERT_NE(host_osd_message(), nullptr);
    EXPECT_STREQ(host_osd_message(), "Disc unavailable. Open game menu to choose another.");

    // A failed open leaves no disc mounted: asking for disc 1 again is a
    // new request and is tried once more.
    g_ask.disc = 1;
    sdl_vblank_present();
    sdl_vblank_present();
    ASSERT_EQ(psx_disc_tray_log(&ring), log0 + 2);
    EXPECT_EQ(ring[(log0 + 1) % PSX_DISC_TRAY_LOG_SIZE].requested, 1);

    mod_frame_hooks_reset();
    mods = TarnwheelV4::RuntimeMods{};
    cdrom_disc_roster_set(nullptr, 0, 0);
    fntrace_restore_game_started(0);
    g_headless = false;
    host_sdl_quit();
}

// With more than two offline pads the frame offers the multitap once the
// game has started; this console has none, so a game's poll still finds
// the plain pad in port 1 and nothing changes its configuration.
TEST(FrameMultitap, ThreePadsLeaveTheTwoPlainPorts)
{
    headless_events();
    psx_cycles_reset_for_boot();
    i_stat = i_mask = 0;
    for (const int started : {0, 1}) {
        sio_init();
        sio_set_pad_connected(0, 1);
        sio_set_pad_config_capable(0, 1);
        g_offline_pad_count = 3;
        fntrace_restore_game_started(started);
        for (int i = 0; i < 3; ++i)
            sdl_vblank_present();
        EXPECT_EQ(sio_get_multitap(), 0) << "started " << started;
        EXPECT_EQ(sio_get_pad_config_capable(0), 1) << "started " << started;
        EXPECT_EQ(sio_poll_port(0, 5), (V{0xFF, 0x41, 0x5A, 0xFF, 0xFF})) << "started " << started;
    }
    g_offline_pad_count = 2;
    fntrace_restore_game_started(0);
    g_headless = false;
    host_sdl_quit();
}

// The late pad sample: an input that changes after the frame sampled its
// pads (here inside a mod frame hook, before the wall-clock wait) reaches
// the port in the same frame with low-latency input on, and only at the
// next frame with it off.
SDL_Joystick* g_joy;
void press_cross_on_pad() { SDL_JoystickSetVirtualButton(g_joy, SDL_CONTROLLER_BUTTON_A, 1); }
void press_cross_key() { host_input_push_key(host_input_scancode_from_name("X"), 1); }

class LateSample : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        open_window(HOST_SDL_GAMEPAD);
        psx_cycles_reset_for_boot();
        i_stat = i_mask = 0;
        sio_init();
        host_input_keyboard_reset();
        set_default_controller_mapping();
        mod_frame_hooks_reset();
    }
    void TearDown() override
    {
        mod_frame_hooks_reset();
        close_controller();
        for (PlayerInput& p : g_players)
            p = PlayerInput{};
        if (g_joy)
            SDL_JoystickClose(g_joy);
        g_joy = nullptr;
        if (index_ >= 0)
            SDL_JoystickDetachVirtual(index_);
        close_window();
        host_sdl_quit();
        g_low_latency_input = 1;
    }
    void attach_pad()
    {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = 15;
        d.button_mask = (1u << 15) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = "Late Pad";
        index_ = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index_, 0) << SDL_GetError();
        g_joy = SDL_JoystickOpen(index_);
        ASSERT_NE(g_joy, nullptr);
    }
    // Frame 1 presses cross after the pads were sampled; what a game's
    // poll of port 1 reads after frame 1 and after frame 2.
    void run(void (*press)(void), V* after1, V* after2)
    {
        g_low_latency_input = GetParam() ? 1 : 0;
        sdl_vblank_present();  // starts the pacer; nothing held
        ASSERT_EQ(sio_poll_port(0, 5), (V{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
        mod_register_frame_hook(press);
        sdl_vblank_present();
        *after1 = sio_poll_port(0, 5);
        mod_frame_hooks_reset();
        sdl_vblank_present();
        *after2 = sio_poll_port(0, 5);
    }
    int index_ = -1;
};

const V kReleased{0xFF, 0x41, 0x5A, 0xFF, 0xFF};
const V kCross{0xFF, 0x41, 0x5A, 0xFF, 0xBF};

TEST_P(LateSample, GamepadPressAfterTheSampleReachesThePort)
{
    attach_pad();
    set_player_device(g_players[0], "gamepad", PAD_MODE_DIGITAL);
    refresh_player_devices();
    ASSERT_NE(g_players[0].handle, nullptr);
    V after1, after2;
    run(press_cross_on_pad, &after1, &after2);
    EXPECT_EQ(after1, GetParam() ? kCross : kReleased);
    EXPECT_EQ(after2, kCross);
}

TEST_P(LateSample, KeyPressAfterTheSampleReachesThePort)
{
    set_player_device(g_players[0], "keyboard", PAD_MODE_DIGITAL);
    present_players_to_sio(false);
    V after1, after2;
    run(press_cross_key, &after1, &after2);
    EXPECT_EQ(after1, GetParam() ? kCross : kReleased);
    EXPECT_EQ(after2, kCross);
}

// A replay recording takes the pads the frame sampled: a late sample would
// change them after they were written down, so while one records the late
// press waits for the next frame, low-latency input or not.
TEST_P(LateSample, NoLateSampleWhileAReplayRecords)
{
    fake_host::Host host;
    fake_host::install(&host);
    psx_test::TempDir dir;
    const std::string path = (dir.path() / "late.psxrpl").string();
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    set_player_device(g_players[0], "keyboard", PAD_MODE_DIGITAL);
    present_players_to_sio(false);
    V after1, after2;
    run(press_cross_key, &after1, &after2);
    EXPECT_EQ(replay_session_state(), REPLAY_RECORDING);
    EXPECT_EQ(after1, kReleased);
    EXPECT_EQ(after2, kCross);
    replay_session_shutdown();
    replay_host_register(nullptr);
}

INSTANTIATE_TEST_SUITE_P(LowLatency, LateSample, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

// Fast forward and the audio sink: the SPU renders 735 frames per guest
// frame of a 1 kHz CD tone; each host frame advances the guest by one
// frame. With audio sync on and fast forward above 1x the frame discards
// them all (none reaches the device) while frames run at the set factor;
// at 1x, or with audio sync off, the tone goes to SDL's disk device.
class FrameAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
        char err[256] = {};
        ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir.path() / "out.raw").c_str(), 1);
        open_window();
        spu_init();
        spu_write(0x1F801DA4u, 0xFFFF);
        spu_write(0x1F801DB0u, 0x7FFF);
        spu_write(0x1F801DB2u, 0x7FFF);
        spu_write(0x1F801D80u, 0x3FFF);
        spu_write(0x1F801D82u, 0x3FFF);
        spu_write(0x1F801DAAu, 0x8001);
        std::vector<int16_t> cd(2 * 44100 * 6);
        for (size_t i = 0; i < cd.size() / 2; ++i)
            cd[2 * i] = cd[2 * i + 1] = (int16_t)(i % 44 < 22 ? 12000 : -12000);
        spu_cd_audio_push(cd.data(), (int)(cd.size() / 2));
        host_audio_session_open(0, 70);
    }
    void TearDown() override
    {
        host_audio_session_close();
        close_window();
        host_sdl_quit();
        g_manual_turbo_latched = 0;
        psx_audio_sync_set_enabled(0);
        unsetenv("PSX_FAST_FORWARD_SPEED");
    }
    struct Result {
        uint64_t sunk;
        double frames_per_s;
        int sink_active;
    };
    Result run(int frames)
    {
        const uint64_t sunk0 = g_turbo_audio_sink_frames;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            psx_advance_cycles(kCyclesPerFrame);
            sdl_vblank_present();
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return {g_turbo_audio_sink_frames - sunk0, frames / s, g_turbo_audio_sink_active};
    }
    // Whether the device got any of the tone: the bridge sends silence
    // until it is fed.
    bool device_heard_tone()
    {
        host_audio_session_close();
        std::ifstream f(dir.path() / "out.raw", std::ios::binary);
        const std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t loud = 0;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            int16_t v;
            std::memcpy(&v, &raw[i], 2);
            loud += v > 6000 || v < -6000;
        }
        return loud > 1000;
    }
    psx_test::TempDir dir;
};

TEST_F(FrameAudio, FastForwardAboveOneSinksEveryFrameAtTheSetFactor)
{
    psx_audio_sync_set_enabled(1);
    setenv("PSX_FAST_FORWARD_SPEED", "2", 1);
    g_manual_turbo_latched = 1;
    constexpr int kFrames = 180;
    const Result r = run(kFrames);
    EXPECT_EQ(r.sink_active, 1);
    EXPECT_GE(r.sunk, kSpuFramesPerFrame * (kFrames - 1));
    EXPECT_LE(r.sunk, kSpuFramesPerFrame * kFrames);
    // Paced at half the guest period: never faster than 2x, and well above 1x.
    const double factor = r.frames_per_s * kNtscMs / 1000.0;
    EXPECT_LT(factor, 2.1);
    EXPECT_GT(factor, 1.5);
    const double sunk_per_s = (double)r.sunk * r.frames_per_s / kFrames;
    EXPECT_NEAR(sunk_per_s / 44100.0, factor, 0.05 * factor);
    EXPECT_FALSE(device_heard_tone());
}

TEST_F(FrameAudio, OneXOrAudioSyncOffSendsTheToneToTheDevice)
{
    struct Case {
        int sync;
        const char* speed;
    };
    // One case per process run would repeat the device set-up; the two
    // share it and the tone must be heard after both.
    for (const Case c : {Case{1, "1"}, Case{0, "2"}}) {
        psx_audio_sync_set_enabled(c.sync);
        setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        g_manual_turbo_latched = 1;
        const Result r = run(60);
        EXPECT_EQ(r.sink_active, 0) << "sync " << c.sync << " speed " << c.speed;
        // A host that falls a whole frame behind after an underrun may
        // discard a few frames to catch up; a sink would take them all.
        EXPECT_LT(r.sunk, kSpuFramesPerFrame * 60 / 10) << "sync " << c.sync << " speed " << c.speed;
    }
    EXPECT_TRUE(device_heard_tone());
}

// The in-game menu's settings posts: served at the next pause-service pass
// in posting order, a launcher post replaced by a later one, the mod
// selection saved once after a list, and with no sink taken and dropped.
struct SinkLog {
    std::vector<std::string> calls;
    PsxHostLauncherSettings launcher{};
} g_sink;
void sink_launcher(const PsxHostLauncherSettings* s)
{
    g_sink.launcher = *s;
    g_sink.calls.push_back("launcher");
}
void sink_feature(const char* p, const char* f, int on)
{
    g_sink.calls.push_back(std::string("feature ") + p + "/" + f + (on ? " on" : " off"));
}
void sink_option(const char* p, const char* f, const char* o, const char* v)
{
    g_sink.calls.push_back(std::string("option ") + p + "/" + f + "." + o + "=" + v);
}
void sink_save() { g_sink.calls.push_back("save"); }

TEST(MenuSettingsPosts, ServedInOrderOnceAndDroppedWithoutASink)
{
    host_pause_reset();
    psx_host_menu_set_enabled(1);
    const HostMenuSettingsSink sink{sink_launcher, sink_feature, sink_option, sink_save};
    host_pause_set_settings_sink(&sink);
    g_sink = SinkLog{};

    std::thread poster([] {
        PsxHostLauncherSettings a{};
        a.volume = 40;
        psx_host_menu_post_launcher(&a);
        PsxHostLauncherSettings b{};
        b.volume = 75;
        b.player_src[0] = 2;
        std::memset(b.player_gamepad_guid[0], 'f', sizeof b.player_gamepad_guid[0]);  // no terminator
        psx_host_menu_post_launcher(&b);
        EXPECT_TRUE(psx_host_menu_post_mod_setting("pk.a", "hud", "", "true"));
        EXPECT_TRUE(psx_host_menu_post_mod_setting("pk.a", "hud", "scale", "2"));
        EXPECT_TRUE(psx_host_menu_post_mod_setting("pk.b", "fast", nullptr, "false"));
    });
    poster.join();
    host_pause_service();
    EXPECT_EQ(g_sink.calls,
              (std::vector<std::string>{"launcher", "feature pk.a/hud on", "option pk.a/hud.scale=2",
                                        "feature pk.b/fast off", "save"}));
    EXPECT_EQ(g_sink.launcher.volume, 75) << "the later post replaces the earlier";
    EXPECT_EQ(std::strlen(g_sink.launcher.player_gamepad_guid[0]), 63u);

    g_sink.calls.clear();
    host_pause_service();
    EXPECT_TRUE(g_sink.calls.empty()) << "a post was served twice";

    // A mod id may be 96 bytes long; one byte more is refused in every place.
    const std::string id96(96, 'x'), long_id(97, 'x'), value255(255, 'v'), long_value(256, 'v');
    EXPECT_TRUE(psx_host_menu_post_mod_setting(id96.c_str(), id96.c_str(), id96.c_str(), value255.c_str()));
    EXPECT_FALSE(psx_host_menu_post_mod_setting(long_id.c_str(), "hud", "", "true"));
    EXPECT_FALSE(psx_host_menu_post_mod_setting("pk.a", long_id.c_str(), "", "true"));
    EXPECT_FALSE(psx_host_menu_post_mod_setting("pk.a", "hud", long_id.c_str(), "1"));
    EXPECT_FALSE(psx_host_menu_post_mod_setting("pk.a", "hud", "scale", long_value.c_str()));
    EXPECT_FALSE(psx_host_menu_post_mod_setting("pk.a", "", "", "true"));
    EXPECT_FALSE(psx_host_menu_post_mod_setting("", "hud", "", "true"));
    EXPECT_FALSE(psx_host_menu_post_mod_setting(nullptr, "hud", "", "true"));
    host_pause_service();
    EXPECT_EQ(g_sink.calls,
              (std::vector<std::string>{"option " + id96 + "/" + id96 + "." + id96 + "=" + value255, "save"}));
    g_sink.calls.clear();
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(psx_host_menu_post_mod_setting("pk.a", "hud", "n", "1"));
    EXPECT_FALSE(psx_host_menu_post_mod_setting("pk.a", "hud", "n", "1")) << "the list has no bound";

    host_pause_set_settings_sink(nullptr);
    host_pause_service();  // taken and dropped
    host_pause_set_settings_sink(&sink);
    host_pause_service();
    EXPECT_TRUE(g_sink.calls.empty()) << "posts lingered past a pass without a sink";
    host_pause_set_settings_sink(nullptr);
    host_pause_reset();
}

// Leaving a pause is a break in the picture's history: dynamic resolution
// holds, and the presentation reset the loop runs drops a pending fade-in.
TEST(FramePause, LeavingAPauseHoldsDynamicResolutionAndDropsTheFadeIn)
{
    headless_events();
    host_pause_reset();
    // A hard mute that ends leaves a fade-in to play.
    sdl_audio_update(1, 0);
    for (int i = 0; i < 9; ++i)
        sdl_audio_update(0, 0);
    ASSERT_GT(host_audio_fadein_left(), 0);
    g_dynres.hold_request_s = 0;
    host_pause_set_resync(present_session_reset);
    ASSERT_GE(psx_host_pause_push("test"), 0);
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        psx_host_pause_pop();
    });
    host_pause_loop();
    release.join();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(g_dynres.hold_request_s, 2.0);
    EXPECT_EQ(host_audio_fadein_left(), 0);
    host_pause_set_resync(nullptr);
    host_pause_reset();
    g_headless = false;
}

}  // namespace
