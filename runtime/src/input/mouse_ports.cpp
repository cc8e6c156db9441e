// Console mice from SDL's relative mouse mode.
//
// Capture follows mouse_capture_requested() every frame: a relative mode
// SDL refuses stays off and is asked for again next frame, with one line
// the first time (and again only after it once worked). Turning capture
// off drops what the ports had not sent yet, so motion from before a menu
// does not arrive after it; turning it on drops the motion SDL summed
// while the pointer was free. Motion is scaled by the sensitivity and
// truncated toward zero, the remainder carried per axis.
#include "input/mouse_ports.h"

#include <cmath>
#include <cstdio>

#include "controllers/sio_pad.h"
#include "host/host_mouse.h"
#include "input/host_pad_queries.h"
#include "input/input_gate.h"
#include "input/pad_external_input.h"
#include "input/player_devices.h"
#include "machine/psx_clock.h"
#include "host_sdl.h"

bool g_mouse_capture_wanted = true;
bool g_mouse_captured;
double g_mouse_sensitivity = 1.0;
double g_mouse_frac[2];

namespace {

bool s_refusal_logged;

bool mouse_port(int s) { return g_players[s].kind == PLAYER_MOUSE; }

void clear_ports()
{
    for (int s = 0; s < 2; ++s)
        if (mouse_port(s))
            sio_mouse_clear_input(s);
}

}  // namespace

bool mouse_seat_configured() { return mouse_port(0) || mouse_port(1); }

bool mouse_capture_requested()
{
    HostSdlWindow* w = input_game_window();
    return !input_headless() && !input_gate_netplay() && mouse_seat_configured() && g_mouse_capture_wanted && w &&
           host_sdl_window_input_focus(w) && !input_gate_savestate_menu_open() && !input_gate_ui_capture() &&
           !input_gate_runtime_menu_open() && !input_gate_rewind_open();
}

void mouse_set_relative(bool on)
{
    if (on == g_mouse_captured || !input_game_window())
        return;
    if (!on)
        clear_ports();
    if (host_mouse_set_relative(on ? 1 : 0)) {
        g_mouse_captured = on;
        if (on) {
            s_refusal_logged = false;
            // SDL has summed the motion since the last sample, made while
            // the pointer was free: none of it is the captured mouse's.
            host_mouse_take_relative(nullptr, nullptr);
        }
        return;
    }
    if (on && !s_refusal_logged) {
        s_refusal_logged = true;
        std::fprintf(stderr, "tarnwheel runtime: mouse capture refused by SDL (%s); asking again each frame\n",
                     host_sdl_last_error());
    }
}

void mouse_capture_sync() { mouse_set_relative(mouse_capture_requested()); }

void mouse_capture_toggle(const char* label)
{
    if (!mouse_seat_configured())
        return;
    g_mouse_capture_wanted = !g_mouse_capture_wanted;
    mouse_capture_sync();
    char text[80];
    std::snprintf(text, sizeof text, g_mouse_capture_wanted ? "Mouse captured (%.31s releases)" : "Mouse released (%.31s captures)",
                  label ? label : "");
    input_gate_notice(text, 1500);
}

void latch_mouse_button_down(const HostInputEvent& ev)
{
    if (ev.kind != HOST_EV_BUTTON_DOWN || (ev.button != 1 && ev.button != 3) || !g_mouse_captured ||
        !ev.real_mouse || ev.window_id != host_sdl_window_id(input_game_window()) || !mouse_capture_requested() ||
        savestate_input_guard_active())
        return;
    for (int s = 0; s < 2; ++s)
        if (mouse_port(s))
            sio_mouse_latch_press(s, ev.button == 1, ev.button == 3);
}

void mouse_ports_feed(int raw_dx, int raw_dy, bool left, bool right)
{
    const int raw[2] = {raw_dx, raw_dy};
    int move[2];
    for (int a = 0; a < 2; ++a) {
        const double v = raw[a] * g_mouse_sensitivity + g_mouse_frac[a];
        const double whole = std::trunc(v);
        move[a] = (int)whole;
        g_mouse_frac[a] = v - whole;
    }
    for (int s = 0; s < 2; ++s) {
        if (!mouse_port(s))
            continue;
        sio_mouse_add_motion(s, move[0], move[1]);
        sio_set_mouse_buttons(s, left, right);
    }
}

void sample_mouse_ports()
{
    if (input_headless() || !mouse_seat_configured())
        return;
    mouse_capture_sync();
    int dx = 0, dy = 0;
    const uint32_t buttons = host_mouse_take_relative(&dx, &dy);
    if (g_mouse_captured && mouse_capture_requested()) {
        mouse_ports_feed(dx, dy, (buttons & HOST_MOUSE_LEFT) != 0, (buttons & HOST_MOUSE_RIGHT) != 0);
        return;
    }
    g_mouse_frac[0] = g_mouse_frac[1] = 0;
    clear_ports();
}

bool local_mouse_live(int override_word)
{
    const InputGateHooks& h = input_gate_hooks();
    auto ask = [](int (*fn)(void)) { return fn && fn() ? 1 : 0; };
    const PadExtGate gate{override_word >= 0 ? 1 : 0,
                          input_headless() ? 1 : 0,
                          ask(h.netplay_active),
                          ask(h.netplay_resimulating),
                          ask(h.selfcheck_locked),
                          ask(h.selfcheck_resimulating),
                          g_psx_render_pass_active ? 1 : 0,
                          input_gate_savestate_menu_open() ? 1 : 0,
                          input_gate_rewind_open() ? 1 : 0,
                          savestate_input_guard_active() ? 1 : 0,
                          input_gate_ui_capture() ? 1 : 0};
    return pad_ext_live(&gate);
}
