#include "frame/host_events.h"

#include <cstdio>

#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "frame/fps_readout.h"
#include "frame/host_overlay.h"
#include "frame/host_shortcuts.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "frame/savestate_menu_host.h"
#include "host/host_keymap.h"
#include "host_input.h"
#include "host/host_mouse.h"
#include "input/host_pad_queries.h"
#include "input/local_mouse_host.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "machine/psx_crash.h"
#include "psx_host_time.h"
#include "psx_scheduler.h"
#include "states/disc_tray.h"
#include "states/host_osd.h"
#include "states/psx_netplay.h"
#include "states/rewind.h"
#include "states/runtime_menu.h"
#include "states/savestate_slots.h"

extern "C" {
bool g_controller_ports_swapped;
int g_fullscreen;
PsxWindowFullscreen g_window_fullscreen = psx_window_fullscreen_initial();
uint64_t g_valve_echo_last_held_ms;
}

namespace {

constexpr int kMisc1 = 15;
constexpr uint64_t kEchoWindowMs = 150;

struct Hook {
    HostEventHookFn fn;
    void* ctx;
};
Hook s_hooks[HOST_EVENT_HOOKS_MAX];
int s_hook_count;
HostEventSessionHooks s_session;
uint64_t s_last_retry_ms;
int s_chord_was;
int s_savestate_was;
int s_rewind_was;

uint64_t now_ms() { return psx_host_mono_ms(); }

bool matches(int action, const HostSdlEvent& e)
{
    return host_keymap_match_event(action, e.keycode, e.scancode, e.mod) != 0;
}

bool p1_physical_valve_pad()
{
    const PlayerInput& p = g_players[0];
    if (p.kind != PLAYER_GAMEPAD || !p.handle)
        return false;
    uint16_t vendor = 0, product = 0;
    host_input_gamepad_ids(p.handle, &vendor, &product);
    return psx_controller_is_physical_valve_pad(vendor, product);
}

bool mouse_seat_configured()
{
    return g_players[0].kind == PLAYER_MOUSE || g_players[1].kind == PLAYER_MOUSE;
}

void disc_reinsert()
{
    const int rc = psx_disc_tray_cycle(0, PSX_DISC_TRAY_ORIGIN_HOTKEY_REINSERT);
    host_osd_push(rc == PSX_DISC_TRAY_OK ? "CD reinsert" : "Disc changes are unavailable in this game mode.", 1500);
}

void quick_slot(bool save, bool load)
{
    if (save && load) {
        host_osd_push("Quick save/load bindings conflict", 2000);
        return;
    }
    savestate_submit_slot(SAVESTATE_QUICK_SLOT, save ? 1 : 0);
}

void scanlines_toggle()
{
    if (!s_session.toggle_scanlines)
        return;
    char msg[32];
    std::snprintf(msg, sizeof msg, "Scanlines %s", s_session.toggle_scanlines() ? "on" : "off");
    host_osd_push(msg, 1200);
}

void pad_removed(int32_t instance)
{
    if (instance >= 0 && (instance == g_players[0].instance || instance == g_players[1].instance)) {
        close_controller();
        refresh_player_devices();
    }
}

void misc1_pressed(int32_t instance)
{
    if (!host_hotkey_input_focused())
        return;
    for (int slot = 0; slot < 2; ++slot)
        if (g_players[slot].kind == PLAYER_GAMEPAD && g_players[slot].handle && g_players[slot].instance == instance)
            toggle_live_pad_mode(slot);
}

}  // namespace

extern "C" {

int host_events_add_hook(HostEventHookFn fn, void* ctx)
{
    if (!fn || s_hook_count >= HOST_EVENT_HOOKS_MAX)
        return 0;
    for (int i = 0; i < s_hook_count; ++i)
        if (s_hooks[i].fn == fn && s_hooks[i].ctx == ctx)
            return 0;
    s_hooks[s_hook_count++] = Hook{fn, ctx};
    return 1;
}

void host_events_remove_hook(HostEventHookFn fn, void* ctx)
{
    for (int i = 0; i < s_hook_count; ++i)
        if (s_hooks[i].fn == fn && s_hooks[i].ctx == ctx) {
            for (int j = i + 1; j < s_hook_count; ++j)
                s_hooks[j - 1] = s_hooks[j];
            --s_hook_count;
            return;
        }
}

int host_events_dispatch_hooks(const HostSdlEvent* event)
{
    // The input layer's turn first (the mouse ports' clicks, the local
    // mouse policy), then the units registered here.
    if (event && event->native && host_input_take_sdl_event(event->native))
        return 1;
    for (int i = 0; event && i < s_hook_count; ++i)
        if (s_hooks[i].fn(event, s_hooks[i].ctx))
            return 1;
    return 0;
}

void host_events_set_session_hooks(const HostEventSessionHooks* hooks)
{
    s_session = hooks ? *hooks : HostEventSessionHooks{};
}

bool psx_steam_desktop_echo_active(bool p1_physical_valve_pad, bool pad_input_held, uint64_t now_ms,
                                   uint64_t last_held_ms, uint64_t window_ms)
{
    if (!p1_physical_valve_pad)
        return false;
    if (pad_input_held)
        return true;
    return last_held_ms != 0 && now_ms >= last_held_ms && now_ms - last_held_ms <= window_ms;
}

bool steam_desktop_echo_guard(void)
{
    const bool valve = p1_physical_valve_pad();
    const uint64_t now = now_ms();
    const bool held = valve && p1_valve_pad_input_held(g_players[0].handle, g_players[0].deadzone);
    if (held)
        g_valve_echo_last_held_ms = now ? now : 1;
    return psx_steam_desktop_echo_active(valve, held, now, g_valve_echo_last_held_ms, kEchoWindowMs);
}

bool steam_desktop_echo_event(const HostSdlEvent* e)
{
    if (!e || (e->type != HOST_SDL_EV_KEY_DOWN && e->type != HOST_SDL_EV_MOUSE_BUTTON_DOWN))
        return false;
    return steam_desktop_echo_guard();
}

void host_events_quit(const char* origin)
{
    psx_crash_trace_set_exit_origin(origin);
    g_host_quit_requested = 1;
    psx_request_return_to_lobby();
}

void toggle_live_pad_mode(int slot)
{
    if (slot < 0 || slot > 1 || !live_pad_mode(slot) || !sio_get_pad_connected(slot) || savestate_menu_open ||
        psx_rewind_is_open() || psx_runtime_menu_is_open() || savestate_input_guard_active())
        return;
    const int analog_now = sio_get_pad_analog(slot);
    if (!sio_toggle_pad_mode(slot)) {
        host_osd_push("Controller mode is locked by the game", 1500);
        return;
    }
    host_osd_push(analog_now ? "Digital mode requested" : "Analog mode requested", 1500);
}

int controller_port_swap_available(void)
{
    if (psx_netplay_active() || sio_get_multitap())
        return 0;
    if (s_session.mod_controller_source_present &&
        (s_session.mod_controller_source_present(0) || s_session.mod_controller_source_present(1)))
        return 0;
    return 1;
}

void controller_port_swap_sync(void)
{
    sio_set_pads_swapped(g_controller_ports_swapped && controller_port_swap_available() ? 1 : 0);
}

void controller_port_swap_toggle(void)
{
    if (!controller_port_swap_available()) {
        host_osd_push(psx_netplay_active() ? "Port swap is unavailable during netplay"
                                           : "Port swap is unavailable with this input setup",
                      1800);
        return;
    }
    g_controller_ports_swapped = !g_controller_ports_swapped;
    controller_port_swap_sync();
    savestate_input_guard_arm();
    host_osd_push(g_controller_ports_swapped ? "Controller 1 is in console port 2" : "Controller 1 is in console port 1",
                  1800);
}

void host_fullscreen_toggle(void)
{
    if (!sdl_window)
        return;
    // The key toggles between a window and the configured mode (borderless
    // when the settings chose a window).
    const int target = g_window_fullscreen.mode ? 0 : (g_fullscreen ? g_fullscreen : 1);
    if (psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, target) != 0) {
        host_osd_push("Fullscreen change failed", 1500);
        return;
    }
    apply_present_cadence();
    if (s_session.log_present_cadence)
        s_session.log_present_cadence();
    host_osd_push(target ? "Fullscreen" : "Windowed", 1500);
}

void recover_disconnected_controllers(void)
{
    const uint64_t now = now_ms();
    for (int slot = 0; slot < 2; ++slot) {
        PlayerInput& p = g_players[slot];
        const bool open = p.handle != nullptr;
        const bool attached = open && host_input_gamepad_attached(p.handle);
        if (!psx_controller_recovery_needed(p.kind == PLAYER_GAMEPAD, open, attached, now, s_last_retry_ms))
            continue;
        if (open)
            std::fprintf(stderr, "tarnwheel input: detached controller slot=%d instance=%d; recovering\n", slot + 1,
                         (int)p.instance);
        s_last_retry_ms = now;
        refresh_player_devices();
        return;
    }
}

int host_events_handle_key(const HostSdlEvent* ep)
{
    if (!ep || ep->type != HOST_SDL_EV_KEY_DOWN)
        return 0;
    const HostSdlEvent& e = *ep;
    const bool fresh = !e.repeat;
    if (fresh && matches(HOST_KEYMAP_ANALOG_MODE, e) && host_hotkey_input_focused()) {
        toggle_live_pad_mode(0);
        return 1;
    }
    if (fresh && matches(HOST_KEYMAP_OPEN_LAUNCHER, e) && !savestate_menu_open && !psx_rewind_is_open() &&
        psx_runtime_menu_open())
        return 1;
    if (fresh && matches(HOST_KEYMAP_MOUSE_CAPTURE, e) && mouse_seat_configured() && !psx_netplay_active() &&
        s_session.mouse_capture_toggle) {
        s_session.mouse_capture_toggle();
        return 1;
    }
    if (e.keycode == HOST_KEY_ESCAPE && psx_netplay_active()) {
        // The netplay soft exit; this build's shell is never active.
        host_events_quit("netplay_escape");
        return 1;
    }
    if (fresh && matches(HOST_KEYMAP_REWIND, e)) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
        return 1;
    }
    if (fresh && matches(HOST_KEYMAP_SAVE_STATE_MENU, e)) {
        psx_local_mouse_reset();
        savestate_menu_toggle((uint32_t)e.keycode);
        return 1;
    }
    if (fresh && matches(HOST_KEYMAP_SWAP_CONTROLLER_PORTS, e)) {
        controller_port_swap_toggle();
        return 1;
    }
    if ((e.keycode == 'c' || e.scancode == HOST_SCAN_C) && (e.mod & HOST_MOD_CTRL)) {
        disc_reinsert();
        return 1;
    }
    const bool save = matches(HOST_KEYMAP_QUICK_SAVE, e), load = matches(HOST_KEYMAP_QUICK_LOAD, e);
    if (fresh && (save || load)) {
        quick_slot(save, load);
        return 1;
    }
    if (fresh && matches(HOST_KEYMAP_TURBO_TOGGLE, e)) {
        fast_forward_toggle_flip();
        return 1;
    }
    if (fresh && matches(HOST_KEYMAP_CAPTURE_MARK, e)) {
        host_osd_push("Capture mark needs a debug-tools build", 2000);
        return 1;
    }
    if (fresh && matches(HOST_KEYMAP_DISPLAY_PERF, e)) {
        fps_telemetry_toggle();
        return 1;
    }
    if (fresh && matches(HOST_KEYMAP_SCANLINES, e)) {
        scanlines_toggle();
        return 1;
    }
    if (matches(HOST_KEYMAP_VOLUME_UP, e)) {
        host_volume_adjust(5);
        return 1;
    }
    if (matches(HOST_KEYMAP_VOLUME_DOWN, e)) {
        host_volume_adjust(-5);
        return 1;
    }
    if (fresh && matches(HOST_KEYMAP_FULLSCREEN, e)) {
        host_fullscreen_toggle();
        return 1;
    }
    return 0;
}

bool host_events_handle(const HostSdlEvent* e)
{
    if (!e)
        return true;
    if (steam_desktop_echo_event(e) || host_events_dispatch_hooks(e) || psx_host_input_sink_dispatch(e))
        return true;
    switch (e->type) {
    case HOST_SDL_EV_QUIT:
        host_events_quit("sdl_window_close");
        return false;
    case HOST_SDL_EV_PAD_ADDED:
        refresh_player_devices();
        break;
    case HOST_SDL_EV_PAD_REMOVED:
        pad_removed(e->which);
        break;
    case HOST_SDL_EV_PAD_BUTTON_DOWN:
        if (e->button == kMisc1)
            misc1_pressed(e->which);
        break;
    case HOST_SDL_EV_KEY_DOWN:
        host_events_handle_key(e);
        break;
    case HOST_SDL_EV_KEY_UP:
        // The key that opened the save-state menu may be let go before
        // the menu's own loop drains events.
        savestate_menu_key_up((uint32_t)e->keycode);
        break;
    default:
        break;
    }
    return !g_host_quit_requested;
}

bool drain_host_events(void)
{
    if (g_host_quit_requested)
        return false;
    HostSdlEvent e;
    while (host_sdl_poll_event(&e))
        if (!host_events_handle(&e))
            return false;
    return !g_host_quit_requested;
}

void runtime_menu_poll_toggle(void)
{
    const int down = runtime_menu_chord_down();
    const int rising = down && !s_chord_was;
    s_chord_was = down;
    if (rising && host_hotkey_input_focused() && !savestate_menu_open && !psx_rewind_is_open())
        psx_runtime_menu_open();
}

void runtime_menu_chord_latch_now(void) { s_chord_was = runtime_menu_chord_down(); }

void savestate_menu_poll_toggle_buttons(void)
{
    const int down = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    const int rising = down && !s_savestate_was;
    s_savestate_was = down;
    if (rising && !psx_rewind_is_open())
        savestate_menu_toggle(0);
}

void rewind_poll_toggle_buttons(void)
{
    const int down = hotkey_shortcut_down(0, g_hotkey_pad_rewind);
    const int rising = down && !s_rewind_was;
    s_rewind_was = down;
    if (rising && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
}

void host_events_reset(void)
{
    s_chord_was = s_savestate_was = s_rewind_was = 0;
    s_hook_count = 0;
    s_session = HostEventSessionHooks{};
    s_last_retry_ms = 0;
    g_controller_ports_swapped = false;
    g_valve_echo_last_held_ms = 0;
}
}
