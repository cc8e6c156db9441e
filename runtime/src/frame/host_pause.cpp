/*
 * Holds the game in one of four loops while a menu, the rewind browser or the host pause stack is
 * active, and serves what the overlay menu has asked for. The posting functions only record a
 * request, in an atomic or under s_mu; host_pause_service later takes it and acts through the
 * stored hooks and sink. The loops share one frame: loop_enter, passes that drain events and then
 * sleep, loop_exit. host_pause_loop also runs the service on each pass, since the pause it waits
 * on may be one that only the service pops. A quit, from the window or from a served exit, ends
 * the loops through session_ending.
 */
#include "frame/host_pause.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "debug/debug_server_hooks.h"
#include "diagnostics/freeze_heartbeat.h"
#include "frame/dynres_host.h"
#include "frame/host_audio_out.h"
#include "frame/host_events.h"
#include "frame/present_surface.h"
#include "frame/host_overlay.h"
#include "frame/host_shortcuts.h"
#include "frame/savestate_menu_host.h"
#include "frame/sw_present.h"
#include "frame/vk_window_present.h"
#include "host/host_keymap.h"
#include "host_input.h"
#include "host_platform.h"
#include "host_sdl.h"
#include "input/host_pad_queries.h"
#include "input/local_mouse_host.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "machine/psx_crash.h"
#include "machine/starvation_ring.h"
#include "psx_host_time.h"
#include "states/disc_tray.h"
#include "states/host_osd.h"
#include "states/rewind.h"
#include "states/runtime_menu.h"

namespace {

std::atomic<int> s_menu_enabled{0};
// A level, not a one-shot request: the service reads it without clearing it, so it stays set until
// 0 is stored.
std::atomic<int> s_pause_wanted{0};
// This cell and the next three hold 0 when nothing is posted. The service empties them with
// exchange(0), so a post is served once, and a second post made before that replaces the first.
std::atomic<int> s_disc_req{0};
std::atomic<int> s_state_req{0};
std::atomic<int> s_reload_req{0};
std::atomic<int> s_exit_req{0};
// Guards the video and launcher posts with their pending flags, and the mod list.
std::mutex s_mu;
PsxHostVideoSettings s_video_post;
bool s_video_pending;
PsxHostLauncherSettings s_launcher_post;
bool s_launcher_pending;
struct ModSettingPost {
    std::string package, feature, option, value;
};
std::vector<ModSettingPost> s_mod_posts;
HostMenuSettingsSink s_settings_sink;
constexpr size_t kModIdMax = 96, kModValueMax = 255, kModPostsMax = 256;
// True while the service owns one push on the host pause stack. It keeps push and pop paired, so a
// pause held by someone else is not popped from here.
bool s_holds_overlay_pause;
// The exit already carried out, as opposed to s_exit_req, which is still waiting to be served.
int s_taken_exit;
int s_argc;
char** s_argv;
HostPauseSessionHooks s_hooks;
void (*s_resync)(void);
unsigned s_sleep_ms = 8;
uint64_t s_passes;
uint64_t s_pass_start_ns;

constexpr uint16_t kPadLeft = 0x0080, kPadRight = 0x0020, kPadCross = 0x4000, kPadCircle = 0x2000;
constexpr uint16_t kPadSelect = 0x0001, kPadR3 = 0x0004;

uint32_t now_ms() { return (uint32_t)psx_host_mono_ms(); }

const PsxMenuProvider* s_attached;

// An attached provider wins over the registered one; the result may be null, so callers test it.
const PsxMenuProvider* provider() { return s_attached ? s_attached : psx_menu_provider(); }

// Without a provider, or without its is_open callback, the overlay counts as closed.
bool overlay_open()
{
    const PsxMenuProvider* p = provider();
    return p && p->is_open && p->is_open(p->ctx);
}

void provider_set_open(int open)
{
    const PsxMenuProvider* p = provider();
    if (p && p->set_open)
        p->set_open(p->ctx, open);
}

bool session_ending() { return g_host_quit_requested != 0; }

void loop_enter(bool pause_audio)
{
    // The first pass_sleep measures from here, so the first pass gets a full period too.
    s_pass_start_ns = host_clock_ns();
    // A hold is not a wedge.
    freeze_heartbeat_set_paused(1);
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
    if (pause_audio)
        host_audio_set_paused(1);
}

// The key or button that closed the menu must not reach the game; after a
// long hold the picture, pacing and audio start again as after a load.
void loop_exit(bool resync)
{
    // These two steps come before the early return because the loops that leave the audio alone
    // need them as well.
    freeze_heartbeat_set_paused(0);
    savestate_input_guard_arm();
    if (!resync)
        return;
    // Undoes the audio pause of loop_enter. A loop must pass the same value to loop_enter and
    // loop_exit, or the device stays paused after the hold.
    host_audio_set_paused(0);
    if (s_resync)
        s_resync();
    g_audio_cycle_resync = 1;
    // The frame history is broken, as after a state load.
    dynres_request_hold(2.0);
}

// One pass every period (1 ms headless), whatever the pass cost: the
// rest of the period is slept, at least a tenth of it.
void pass_sleep(unsigned period_ms)
{
    // With a period of 8 ms, a pass that took 3 ms sleeps the remaining 5 ms. One that took 7.5 ms
    // has 0.5 ms left, less than a tenth of the period, so it sleeps 0.8 ms, as does one that took
    // 20 ms.
    const uint64_t period = (uint64_t)period_ms * 1000000u, now = host_clock_ns();
    const uint64_t due = s_pass_start_ns + period;
    uint64_t wait = now < due ? due - now : 0;
    // A wait above the period arises only if the clock reads earlier than the pass start; it is
    // cut to a tenth as well, so the loop does not stall.
    if (wait < period / 10 || wait > period)
        wait = period / 10;
    psx_host_sleep_micros((unsigned)(wait / 1000));
    // The next pass is timed from the end of the sleep, so an overlong pass is not made up for by
    // shorter ones.
    s_pass_start_ns = host_clock_ns();
}

void pass_end(bool present)
{
    if (present)
        rewind_pause_present();
    // Beaten on each pass because no guest code runs during a hold to show progress.
    starvation_watchdog_heartbeat();
    ++s_passes;
    pass_sleep(g_headless ? 1u : s_sleep_ms);
}

// Quit and pad events every hold loop handles alike; true when taken.
bool common_event(const HostSdlEvent& e)
{
    switch (e.type) {
    case HOST_SDL_EV_QUIT:
        host_events_quit("sdl_window_close");
        return true;
    case HOST_SDL_EV_PAD_ADDED:
        refresh_player_devices();
        return true;
    case HOST_SDL_EV_PAD_REMOVED:
        close_controller();
        refresh_player_devices();
        return true;
    default:
        return false;
    }
}

// Records the kind of exit before asking for the quit, so that whoever reacts to the quit already
// finds it through host_menu_take_exit.
void stop_session(int how, const char* origin)
{
    s_taken_exit = how;
    host_events_quit(origin);
}

void serve_exit(int how)
{
    if (how == HOST_MENU_EXIT_LAUNCHER) {
        // Only the way back to the launcher gives up the overlay's pause and closes the menu here;
        // the other exits leave both as they are.
        s_pause_wanted.store(0);
        if (s_holds_overlay_pause) {
            psx_host_pause_pop();
            s_holds_overlay_pause = false;
        }
        provider_set_open(0);
        std::printf("tarnwheel: in-game menu -> relaunch to the launcher\n");
        std::fflush(stdout);
        stop_session(how, "menu_to_launcher");
    } else if (how == HOST_MENU_EXIT_RELAUNCH) {
        std::printf("tarnwheel: in-game menu -> relaunch into the game\n");
        std::fflush(stdout);
        stop_session(how, "menu_relaunch");
    } else {
        // An unknown kind, say 7, ends as a plain quit, and host_menu_take_exit then reports
        // HOST_MENU_EXIT_QUIT.
        stop_session(HOST_MENU_EXIT_QUIT, "menu_quit");
    }
}

// The 6 pad buttons the runtime menu reads, as SDL codes, and their inputs.
struct MenuButton {
    int code;
    int input;
};
// The index is shared with held[] in runtime_menu_host_loop, so a change of length must be made
// there too.
constexpr MenuButton kMenuButtons[6] = {{1, PSX_MENU_BACK},  {11, PSX_MENU_UP},    {12, PSX_MENU_DOWN},
                                        {13, PSX_MENU_LEFT}, {14, PSX_MENU_RIGHT}, {0, PSX_MENU_ACCEPT}};

// Returns -1 for a key the menu does not use; the caller passes on only values of 0 and above.
int menu_input_for_key(int32_t key)
{
    switch (key) {
    case HOST_KEY_ESCAPE:
    case HOST_KEY_BACKSPACE:
        return PSX_MENU_BACK;
    case HOST_KEY_UP:
        return PSX_MENU_UP;
    case HOST_KEY_DOWN:
        return PSX_MENU_DOWN;
    case HOST_KEY_LEFT:
        return PSX_MENU_LEFT;
    case HOST_KEY_RIGHT:
        return PSX_MENU_RIGHT;
    case HOST_KEY_RETURN:
    case HOST_KEY_SPACE:
        return PSX_MENU_ACCEPT;
    default:
        return -1;
    }
}

}  // namespace

extern "C" {

void psx_host_menu_set_enabled(int on) { s_menu_enabled.store(on ? 1 : 0); }
// Keeps the pointer itself, so the provider must stay alive until another one or null is set.
void psx_host_menu_set_attached(const PsxMenuProvider* provider) { s_attached = provider; }
int psx_host_menu_enabled(void) { return s_menu_enabled.load(); }
void psx_host_menu_post_pause(int wanted) { s_pause_wanted.store(wanted ? 1 : 0); }
// A number of 0 or below stores 0, which also withdraws a disc request not yet served.
void psx_host_menu_post_disc(int disc) { s_disc_req.store(disc > 0 ? disc : 0); }

void psx_host_menu_post_state(int slot, int save)
{
    // The slot is stored plus one so that slot 0 differs from no request, and bit 0x100 marks a
    // save. Saving to slot 3 stores 0x104, which the service splits into slot 3 and save 1. Slot
    // 254 is the last that fits: 255 would become 0x100 and run into the save bit.
    if (slot >= 0 && slot <= 254)
        s_state_req.store((slot + 1) | (save ? 0x100 : 0));
}

void psx_host_menu_post_reload(void) { s_reload_req.store(1); }
void psx_host_menu_post_exit(int how) { s_exit_req.store(how > 0 ? how : HOST_MENU_EXIT_QUIT); }

void psx_host_menu_post_video(const PsxHostVideoSettings* settings)
{
    if (!settings)
        return;
    std::lock_guard<std::mutex> lock(s_mu);
    s_video_post = *settings;
    s_video_pending = true;
}

void psx_host_menu_post_launcher(const PsxHostLauncherSettings* settings)
{
    if (!settings)
        return;
    std::lock_guard<std::mutex> lock(s_mu);
    s_launcher_post = *settings;
    // guid is a reference to a 64-byte array, so sizeof gives 64 and byte 63 becomes the
    // terminator. An unterminated GUID from the poster can then still be read as a C string.
    for (auto& guid : s_launcher_post.player_gamepad_guid)
        guid[sizeof guid - 1] = 0;
    s_launcher_pending = true;
}

bool psx_host_menu_post_mod_setting(const char* package, const char* feature, const char* option,
                                    const char* value)
{
    // Null is turned into an empty string first, because strlen and std::string below must not be
    // given null.
    if (!option)
        option = "";
    if (!value)
        value = "";
    if (!package || !*package || !feature || !*feature || std::strlen(package) > kModIdMax ||
        std::strlen(feature) > kModIdMax || std::strlen(option) > kModIdMax || std::strlen(value) > kModValueMax)
        return false;
    std::lock_guard<std::mutex> lock(s_mu);
    // Only posts not yet served count towards the limit, since the service takes the whole list at
    // once.
    if (s_mod_posts.size() >= kModPostsMax)
        return false;
    // The entry holds its own copies of the strings, so the caller may free its buffers on return.
    s_mod_posts.push_back({package, feature, option, value});
    return true;
}

void host_pause_set_settings_sink(const HostMenuSettingsSink* sink)
{
    // The table is copied, so the caller's struct may go away; null restores the empty sink.
    s_settings_sink = sink ? *sink : HostMenuSettingsSink{};
}

void psx_host_menu_set_args(int argc, char** argv)
{
    // Only the pointers are kept, so argv must outlive a later psx_host_menu_args.
    s_argc = argc;
    s_argv = argv;
}

void psx_host_menu_args(int* argc, char*** argv)
{
    if (argc)
        *argc = s_argc;
    if (argv)
        *argv = s_argv;
}

int psx_host_menu_pause_held(void) { return s_holds_overlay_pause ? 1 : 0; }

void psx_host_menu_release(void)
{
    s_pause_wanted.store(0);
    // A second call finds the flag false and pops nothing.
    if (s_holds_overlay_pause) {
        psx_host_pause_pop();
        s_holds_overlay_pause = false;
    }
    s_exit_req.store(0);
}

int host_menu_take_exit(void)
{
    const int how = s_taken_exit;
    s_taken_exit = HOST_MENU_EXIT_NONE;
    return how;
}

void host_pause_set_session_hooks(const HostPauseSessionHooks* hooks)
{
    s_hooks = hooks ? *hooks : HostPauseSessionHooks{};
}

void host_pause_service(void)
{
    // Posts made while the menu is disabled are not dropped by this return; they wait for a later
    // call that gets past it.
    if (!psx_host_menu_enabled() || session_ending())
        return;
    if (s_hooks.refresh_snapshot)
        s_hooks.refresh_snapshot();
    if (s_hooks.session_service)
        s_hooks.session_service();
    if (const int disc = s_disc_req.exchange(0)) {
        const int rc = psx_disc_tray_cycle(disc, PSX_DISC_TRAY_ORIGIN_MENU);
        if (rc != PSX_DISC_TRAY_OK) {
            host_osd_push("Disc unavailable. Check files and choose again.", 5000);
            // Reopens the menu before overlay_open is read below, so input capture and a wanted
            // pause already follow the reopened menu in this call.
            provider_set_open(1);
        }
        std::printf("tarnwheel: in-game menu disc %d -> %d\n", disc, rc);
        std::fflush(stdout);
    }
    const bool open = overlay_open();
    psx_host_set_ui_capture(open ? 1 : 0);
    // The overlay must also be open: a wanted pause left behind by a closed menu would otherwise
    // hold the game with nothing on screen to end it.
    const bool wanted = s_pause_wanted.load() && open;
    // If the push is refused the flag stays false, and the next call tries again.
    if (wanted && !s_holds_overlay_pause)
        s_holds_overlay_pause = psx_host_pause_push("overlay") != 0;
    else if (!wanted && s_holds_overlay_pause) {
        psx_host_pause_pop();
        s_holds_overlay_pause = false;
    }
    PsxHostVideoSettings video{};
    PsxHostLauncherSettings launcher{};
    std::vector<ModSettingPost> mods;
    bool have_video = false, have_launcher = false;
    {
        // The posts are only moved out under the lock and applied after it is released. A callback
        // may therefore post again without deadlock, and the drawing thread does not wait for slow
        // work.
        std::lock_guard<std::mutex> lock(s_mu);
        if (s_video_pending) {
            video = s_video_post;
            have_video = true;
            s_video_pending = false;
        }
        if (s_launcher_pending) {
            launcher = s_launcher_post;
            have_launcher = true;
            s_launcher_pending = false;
        }
        // Swapping with an empty vector takes the posts in their order and leaves the shared list
        // empty.
        mods.swap(s_mod_posts);
    }
    if (have_video && s_hooks.apply_video_live)
        s_hooks.apply_video_live(&video);
    if (have_launcher && s_settings_sink.apply_launcher)
        s_settings_sink.apply_launcher(&launcher);
    for (const ModSettingPost& m : mods) {
        // An empty option means the feature itself. Only the exact text "true" switches it on; "1"
        // or "True" switches it off.
        if (m.option.empty()) {
            if (s_settings_sink.set_feature)
                s_settings_sink.set_feature(m.package.c_str(), m.feature.c_str(), m.value == "true" ? 1 : 0);
        } else if (s_settings_sink.set_option) {
            s_settings_sink.set_option(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
        }
    }
    // Runs once for the batch, so twenty posts served together cause one save, not twenty.
    if (!mods.empty() && s_settings_sink.save_selection)
        s_settings_sink.save_selection();
    if (const int st = s_state_req.exchange(0))
        savestate_submit_slot((st & 0xFF) - 1, (st & 0x100) ? 1 : 0);
    if (s_reload_req.exchange(0) && s_hooks.reload_bindings)
        s_hooks.reload_bindings();
    // Refreshed a second time so that the snapshot can show the effect of the requests just
    // served.
    if (s_hooks.refresh_snapshot)
        s_hooks.refresh_snapshot();
    // Comes last so that settings and other requests posted along with the exit are served before
    // the session stops.
    if (const int how = s_exit_req.exchange(0))
        serve_exit(how);
}

void rewind_poll_nav(uint32_t now)
{
    // The pad word is active low: a clear bit means pressed. 0xFFFF and a centred stick therefore
    // read as nothing held, should the call below leave them untouched.
    uint16_t word = 0xFFFF;
    int stick_x = 0;
    savestate_menu_host_pad(&word, &stick_x);
    // Without focus keys is null and the key lambda reports each key as up, so typing in another
    // window does not steer the browser.
    const uint8_t* keys = host_hotkey_input_focused() ? host_input_keyboard_state() : nullptr;
    const auto key = [&](int sc) { return keys && keys[sc]; };
    const auto pad = [&](uint16_t bit) { return !(word & bit); };
    const int left = pad(kPadLeft) || stick_x < -16000 || key(HOST_SCAN_LEFT);
    const int right = pad(kPadRight) || stick_x > 16000 || key(HOST_SCAN_RIGHT);
    const int accept = pad(kPadCross) || key(HOST_SCAN_RETURN) || key(HOST_SCAN_SPACE);
    const int cancel = pad(kPadCircle) || pad(kPadSelect) || pad(kPadR3) || key(HOST_SCAN_ESCAPE) ||
                       key(HOST_SCAN_BACKSPACE);
    // These are levels, not presses: nothing is remembered here between calls, and the time goes
    // along with them.
    psx_rewind_nav_held(left, right, accept, cancel, now);
}

void rewind_pause_present(void)
{
    psx_rewind_present_tick(now_ms());
    // The window shows the held picture through OpenGL, Vulkan or the 2D
    // renderer.
    if (sdl_renderer || g_gl_window_present || g_vk_window_present)
        software_present_hold();
}

bool host_pause_event(const void* event)
{
    const HostSdlEvent* e = static_cast<const HostSdlEvent*>(event);
    // The order matters: an event taken as an echo does not reach the overlay's input sink.
    return steam_desktop_echo_event(e) || psx_host_input_sink_dispatch(e);
}

void host_pause_loop(void)
{
    if (psx_host_pause_depth() <= 0 || session_ending())
        return;
    loop_enter(true);
    while (psx_host_pause_depth() > 0 && !session_ending()) {
        debug_server_poll();
        HostSdlEvent e;
        while (!g_headless && host_sdl_poll_event(&e)) {
            (void)host_events_dispatch_hooks(&e);
            if (host_pause_event(&e))
                continue;
            common_event(e);
        }
        // An unpause posted by the overlay is served here. Without this call a pause that the
        // service pushed would not be popped from inside the loop.
        host_pause_service();
        pass_end(!g_headless);
    }
    loop_exit(true);
}

void runtime_menu_host_loop(void)
{
    if (!psx_runtime_menu_is_open() || session_ending())
        return;
    loop_enter(true);
    int held[6];
    // Starts from the buttons already down, so the press that opened the menu is not taken as its
    // first input. The chord state below is seeded for the same reason.
    for (int i = 0; i < 6; ++i)
        held[i] = p1_host_button_down(nullptr, kMenuButtons[i].code);
    int chord_was = runtime_menu_chord_down();
    while (psx_runtime_menu_is_open() && !session_ending()) {
        HostSdlEvent e;
        while (!g_headless && psx_runtime_menu_is_open() && host_sdl_poll_event(&e)) {
            // Closes the menu but does not consume the event; common_event then turns it into the
            // session's quit.
            if (e.type == HOST_SDL_EV_QUIT)
                psx_runtime_menu_close();
            if (common_event(e))
                continue;
            if (e.type != HOST_SDL_EV_KEY_DOWN)
                continue;
            // Repeats are left out so that holding down the key that opened the menu does not
            // close it again.
            if (!e.repeat && host_keymap_match_event(HOST_KEYMAP_OPEN_LAUNCHER, e.keycode, e.scancode, e.mod)) {
                psx_runtime_menu_close();
                continue;
            }
            const int input = menu_input_for_key(e.keycode);
            if (input >= 0)
                psx_runtime_menu_input(input, e.repeat);
        }
        // An event may have closed the menu or ended the session, so the pad is not read for it
        // any more.
        if (session_ending() || !psx_runtime_menu_is_open())
            break;
        const int chord = runtime_menu_chord_down();
        if (chord && !chord_was) {
            chord_was = chord;
            psx_runtime_menu_close();
            break;
        }
        chord_was = chord;
        for (int i = 0; i < 6; ++i) {
            const int down = p1_host_button_down(nullptr, kMenuButtons[i].code);
            // Only the change from up to down counts: a button held for three passes sends one
            // input. Repeats come from the keyboard alone, through e.repeat.
            if (down && !held[i])
                psx_runtime_menu_input(kMenuButtons[i].input, 0);
            held[i] = down;
        }
        pass_end(!g_headless);
    }
    runtime_menu_chord_latch_now();
    loop_exit(true);
}

void savestate_menu_host_pause_loop(void)
{
    if (!savestate_menu_open || session_ending())
        return;
    // The audio is left running, so loop_exit(false) at the end skips the resynchronisation too.
    loop_enter(false);
    while (savestate_menu_open && !session_ending()) {
        HostSdlEvent e;
        // Stops as soon as the menu closes, leaving the remaining events in the queue instead of
        // feeding them to a closed menu.
        while (savestate_menu_open && host_sdl_poll_event(&e)) {
            (void)host_events_dispatch_hooks(&e);
            if (common_event(e))
                continue;
            // Repeats and key releases are passed on here, unlike in the other loops.
            if (e.type == HOST_SDL_EV_KEY_DOWN)
                savestate_menu_handle_key((uint32_t)e.keycode, e.scancode, e.mod, e.repeat);
            else if (e.type == HOST_SDL_EV_KEY_UP)
                savestate_menu_key_up((uint32_t)e.keycode);
        }
        if (session_ending())
            break;
        savestate_menu_poll_nav(now_ms());
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        ++s_passes;
        pass_sleep(s_sleep_ms);
    }
    loop_exit(false);
}

void rewind_host_pause_loop(void)
{
    if (!psx_rewind_is_open() || session_ending())
        return;
    loop_enter(false);
    while (psx_rewind_is_open() && !session_ending()) {
        // Headless, no window events are drained; the debug server is polled instead, and the
        // continue tests again whether the browser is still open.
        if (g_headless) {
            debug_server_poll();
            rewind_poll_nav(now_ms());
            pass_end(false);
            continue;
        }
        HostSdlEvent e;
        while (psx_rewind_is_open() && host_sdl_poll_event(&e)) {
            (void)host_events_dispatch_hooks(&e);
            if (common_event(e))
                continue;
            // The rewind key closes the browser again. Repeats are ignored, or holding the key
            // that opened it would toggle it shut.
            if (e.type == HOST_SDL_EV_KEY_DOWN && !e.repeat &&
                host_keymap_match_event(HOST_KEYMAP_REWIND, e.keycode, e.scancode, e.mod))
                psx_rewind_toggle();
        }
        if (session_ending() || !psx_rewind_is_open())
            break;
        rewind_poll_nav(now_ms());
        pass_end(true);
    }
    loop_exit(false);
}

void host_pause_set_resync(void (*resync)(void)) { s_resync = resync; }

uint64_t host_pause_passes(void) { return s_passes; }

// Takes effect at the next sleep; 0 makes windowed passes run without one.
void host_pause_set_sleep_ms(unsigned ms) { s_sleep_ms = ms; }

void host_pause_reset(void)
{
    s_menu_enabled.store(0);
    s_attached = nullptr;
    s_pause_wanted.store(0);
    s_disc_req.store(0);
    s_state_req.store(0);
    s_reload_req.store(0);
    s_exit_req.store(0);
    {
        std::lock_guard<std::mutex> lock(s_mu);
        s_video_pending = false;
        s_launcher_pending = false;
        s_mod_posts.clear();
    }
    s_holds_overlay_pause = false;
    s_settings_sink = HostMenuSettingsSink{};
    s_taken_exit = HOST_MENU_EXIT_NONE;
    s_hooks = HostPauseSessionHooks{};
    s_sleep_ms = 8;
}
}
