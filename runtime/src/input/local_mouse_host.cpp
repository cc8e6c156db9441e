// The host layer of the local mouse policy.
//
// Time is SDL's millisecond tick as nanoseconds, and every event's own
// stamp is widened against it (host_mouse.h), so the policy's 250 ms window
// and its order checks compare stamps of one clock at one resolution.
// Player 1's key and mouse-button bindings that the policy took a press of
// (the capturing click, Escape) stay suppressed until released, and the
// events of a suppressed binding are consumed: the game never sees half a
// press. Without a policy only that bookkeeping runs.
#include "input/local_mouse_host.h"

#include <cstdio>

#include "controllers/psx_keybinds.h"
#include "host/host_mouse.h"
#include "input/input_gate.h"
#include "input/local_mouse_policy.h"

namespace {

using psx::MouseControl;

constexpr unsigned kEscape = 41, kLeftAlt = 226;
constexpr int kNoticeMs = 2000;

HostSdlWindow* window_;
psx::LocalMouseHost host_;

// Puts keys and mouse buttons in one code space: buttons become 512 plus their number, so button 1
// is 513. bookkeeping_only builds the same codes by hand, so the two must stay in step. 0 means
// the control has no code, and callers then skip the binding calls.
unsigned scancode(MouseControl c)
{
    switch (c) {
    case MouseControl::Left:
    case MouseControl::Middle:
    case MouseControl::Right:
    case MouseControl::X1:
    case MouseControl::X2: return 512u + (unsigned)c;
    case MouseControl::Escape: return kEscape;
    case MouseControl::LeftAlt: return kLeftAlt;
    default: return 0;
    }
}

bool capture(void*, bool on)
{
    // Without a window, letting go of the mouse counts as done and capturing it fails.
    if (!window_)
        return !on;
    return host_mouse_set_relative(on ? 1 : 0) != 0;
}

void suppress(void*, MouseControl c)
{
    if (const unsigned code = scancode(c))
        psx_keybinds_suppress_control(1, code);
}

void notice(void*, const char* text) { input_gate_notice(text, kNoticeMs); }

psx::LocalMousePolicy& state()
{
    // Built on first use, so a mod can install its policy before anything else here has run.
    static psx::LocalMousePolicy policy(psx::LocalMouseBackend{nullptr, capture, suppress, notice});
    return policy;
}

uint64_t now_ns() { return host_input_now_ns(); }

bool focus() { return host_sdl_window_focused(window_) != 0; }

// True when the policy's hold control is also bound, as main or alternate binding, to one of
// player 1's buttons.
bool conflict()
{
    const unsigned code = scancode(state().hold_control());
    if (!code)
        return false;
    for (int b = 0; b < PSX_KB_COUNT; ++b)
        if (psx_keybinds_get_button(1, b) == code || psx_keybinds_get_button_alt(1, b) == code)
            return true;
    return false;
}

// Refreshes focus and the binding conflict before the policy runs. The frame start, the events and
// the pad sample all pass through here first, so the policy doesn't decide on stale host state.
void update(uint64_t now)
{
    host_.focused = focus();
    host_.hold_conflict = conflict();
    state().update(now, host_);
}

bool control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat)
{
    const unsigned code = scancode(c);
    // Read before the release below, which ends the suppression. The release event of a suppressed
    // press is thus still consumed, and the policy is told of it either way.
    const bool suppressed = code && psx_keybinds_control_suppressed(1, code);
    if (!down && code)
        psx_keybinds_release_control(1, code);
    const bool consumed = state().control(t, now, c, down, repeat);
    return suppressed || consumed;
}

bool in_window(const HostInputEvent& ev) { return window_ && ev.window_id == host_sdl_window_id(window_); }

// Runs when no policy is installed and finishes suppressions that are still pending: the release
// ends one, and events of that binding are consumed until then. Other events pass through.
bool bookkeeping_only(const HostInputEvent& ev)
{
    unsigned code = 0;
    bool release = false;
    if ((ev.kind == HOST_EV_BUTTON_DOWN || ev.kind == HOST_EV_BUTTON_UP) && ev.button >= 1 && ev.button <= 5) {
        code = 512u + (unsigned)ev.button;
        release = ev.kind == HOST_EV_BUTTON_UP;
    } else if (ev.kind == HOST_EV_KEY_DOWN || ev.kind == HOST_EV_KEY_UP) {
        code = (unsigned)ev.scancode;
        release = ev.kind == HOST_EV_KEY_UP;
    }
    if (!code)
        return false;
    const bool suppressed = psx_keybinds_control_suppressed(1, code) != 0;
    if (release)
        psx_keybinds_release_control(1, code);
    return suppressed;
}

}  // namespace

extern "C" {

int psx_mod_set_local_mouse_policy(const TarnModMousePolicy* policy)
{
    if (state().install(policy))
        return 1;
    std::fprintf(stderr,
                 "tarnwheel: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                 "already registered)\n",
                 policy ? policy->struct_size : 0u, 32u);
    return 0;
}

int psx_mod_set_local_mouse_persistent_capture(int enabled)
{
    // Only 0 and 1 are accepted; a value such as 2 returns 0 and leaves the policy's setting
    // alone.
    if (enabled != 0 && enabled != 1)
        return 0;
    return state().persistent_capture(enabled != 0) ? 1 : 0;
}

int psx_mod_set_local_mouse_capture_across_transitions(int enabled)
{
    if (enabled != 0 && enabled != 1)
        return 0;
    return state().capture_across_transitions(enabled != 0) ? 1 : 0;
}

}  // extern "C"

void psx_local_mouse_begin(HostSdlWindow* window, bool live)
{
    psx::LocalMousePolicy& p = state();
    if (!p.installed())
        return;
    // Reset comes before window_ changes, so a capture call made during it still works against the
    // old window.
    if (window != window_)
        p.reset();
    window_ = window;
    host_.live = live;
    const uint64_t now = now_ns();
    update(now);
    const uint32_t mouse = host_mouse_global_buttons();
    p.sync_left(now, (mouse & HOST_MOUSE_LEFT) != 0);
    const MouseControl hold = p.hold_control();
    int n = 0;
    const uint8_t* keys = host_sdl_keyboard_state(&n);
    const bool alt_down = keys && (int)kLeftAlt < n && keys[kLeftAlt];
    // Catches a hold whose release event never arrived, for instance one let go while another
    // window had the input. If the polled state shows the control up, a release is fed in, which
    // also ends its binding's suppression.
    if ((hold == MouseControl::Right && !(mouse & HOST_MOUSE_RIGHT)) || (hold == MouseControl::LeftAlt && !alt_down))
        control(0, now, hold, false, false);
}

bool psx_local_mouse_event(const HostInputEvent& ev)
{
    psx::LocalMousePolicy& p = state();
    if (!p.installed())
        return bookkeeping_only(ev);
    const uint64_t now = now_ns();
    update(now);
    const uint64_t t = host_input_event_ns(ev.stamp_ms, now);
    switch (ev.kind) {
    case HOST_EV_FOCUS_LOST:
    case HOST_EV_WINDOW_HIDDEN:
    case HOST_EV_WINDOW_MINIMIZED:
        // Losing the game window resets the policy, but the event is not consumed, so others on
        // the drain still see it.
        if (in_window(ev))
            p.reset();
        return false;
    case HOST_EV_MOTION:
        if (in_window(ev) && ev.real_mouse)
            p.motion(t, now, ev.dx, ev.dy);
        return false;
    case HOST_EV_WHEEL:
        if (!in_window(ev))
            return false;
        // A flipped wheel reports both axes reversed, so they are negated to give the policy one
        // direction convention.
        return ev.flipped ? p.wheel(t, now, -ev.dx, -ev.dy) : p.wheel(t, now, ev.dx, ev.dy);
    case HOST_EV_BUTTON_DOWN:
    case HOST_EV_BUTTON_UP: {
        const bool down = ev.kind == HOST_EV_BUTTON_DOWN;
        // A press must land in the game window, but a release is taken from anywhere; otherwise a
        // button pressed inside and let go outside would stay down for the policy.
        if (!ev.real_mouse || ev.button < 1 || ev.button > 5 || (down && !in_window(ev)))
            return false;
        return control(t, now, (MouseControl)ev.button, down, false);
    }
    case HOST_EV_KEY_DOWN:
    case HOST_EV_KEY_UP: {
        // Only Escape and left Alt concern the policy; other keys are never consumed here.
        if (!in_window(ev) || (ev.scancode != (int)kEscape && ev.scancode != (int)kLeftAlt))
            return false;
        const MouseControl c = ev.scancode == (int)kEscape ? MouseControl::Escape : MouseControl::LeftAlt;
        return control(t, now, c, ev.kind == HOST_EV_KEY_DOWN, ev.repeat != 0);
    }
    default:
        return false;
    }
}

void psx_local_mouse_pad(bool connected, bool analog, uint16_t buttons, uint8_t& rx, uint8_t& ry)
{
    psx::LocalMousePolicy& p = state();
    if (!p.installed())
        return;
    host_.connected = connected;
    host_.analog = analog;
    // Any value off exactly 128 counts as the pad's own right stick being in use; no dead zone is
    // applied here.
    host_.native_right = rx != 128 || ry != 128;
    host_.start = !(buttons & 0x0008);
    host_.buttons = buttons;
    const uint64_t now = now_ns();
    // The pad fields are filled in first, so this update and the sample after it see the current
    // pad rather than the previous one.
    update(now);
    p.sample(now, rx, ry);
}

void psx_local_mouse_reset()
{
    state().reset();
    // Only these two fields are cleared; the others keep their last values until the next frame
    // start or pad sample sets them.
    host_.connected = host_.analog = false;
}

void psx_local_mouse_clear()
{
    state().clear();
    // Pad state, focus and the live flag return to their defaults along with the policy, so
    // nothing carries over to one installed later.
    host_ = psx::LocalMouseHost{};
    window_ = nullptr;
}

bool psx_local_mouse_installed() { return state().installed(); }

bool psx_local_mouse_captured() { return state().captured(); }
