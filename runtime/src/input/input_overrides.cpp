// The host frame's input step over the pad sampling: an override word or
// the sampled seats into the ports, held pads, and how a port's device
// profile comes back when an override ends.
#include "input/input_overrides.h"

#include <cstdio>
#include <cstdlib>

#include "controllers/sio_pad.h"
#include "input/guncon_port.h"
#include "input/host_pad_queries.h"
#include "input/input_gate.h"
#include "input/local_mouse_host.h"
#include "input/mod_controller_source.h"
#include "input/mod_pad_reads.h"
#include "input/mouse_ports.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "input/start_button_trace.h"
#include "input/player_devices.h"

namespace {

// Set per port while an injected type or connected state has replaced the seat's own profile. It
// lets the restore run once when the injection ends instead of on every frame.
bool s_debug_profile_injected[2];
// Whether an override word drove port 2 at the last call, so its buttons can be released once when
// the words stop.
int s_was_driven;
uint64_t s_input_frame;
// The override words this frame's sample used, for the late sample.
int s_frame_override[2] = {-1, -1};

// Ports held down by PSX_HOLD_PADS. The words are active low, so 0xFFFF holds nothing.
struct Hold {
    bool parsed = false;
    int n = 0;
    unsigned w[2] = {0xFFFF, 0xFFFF};
} s_hold;

}  // namespace

void restore_input_override_profile(int slot)
{
    if (slot < 0 || slot > 1 || !s_debug_profile_injected[slot])
        return;
    assert_sio_pad_profile(slot, slot == 0 && dev_any_input_enabled());
    s_debug_profile_injected[slot] = false;
}

void apply_input_override_to_sio(int word)
{
    const int type_ovr = inject_pad_type_override();
    const int conn_ovr = inject_pad_connected_override(0);
    // With neither a type nor a connected state injected, a profile left by an earlier injection
    // is undone; otherwise the port is marked for a later restore.
    if (type_ovr < 0 && conn_ovr < 0)
        restore_input_override_profile(0);
    else
        s_debug_profile_injected[0] = true;
    sio_set_pad_state_slot(0, (uint16_t)word);
    uint8_t st[4] = {128, 128, 128, 128}, axis[4];
    const bool has_axis = inject_axis_override(axis) != 0;
    // An injected stick resting at exactly 128 on all axes counts as not live, which lets the
    // d-pad bits drive the stick further down.
    const bool stick_live = has_axis && (axis[0] != 128 || axis[1] != 128 || axis[2] != 128 || axis[3] != 128);
    if (has_axis)
        for (int i = 0; i < 4; ++i)
            st[i] = axis[i];
    // When the port has a live mode and no type is injected, that mode is used and no pad type is
    // requested below, so the override word doesn't undo it.
    const bool game_owned = live_pad_mode(0) && type_ovr < 0;
    const int mode = game_owned ? sampled_pad_mode(0)
                     : (g_players[0].kind == PLAYER_NONE && dev_any_input_enabled()) ? PAD_MODE_ANALOG
                                                                                       : effective_player_mode(g_players[0]);
    // Bits 0x10 to 0x80 are the d-pad and 0 means pressed: 0xFFEF masks to 0xE0, so a direction is
    // held.
    const bool dpad = (word & 0xF0) != 0xF0;
    const int eff = controller_policy_resolve_override_mode(0, 1, mode, (uint16_t)word, st, stick_live, dpad);
    const bool analog = eff == PAD_MODE_ANALOG;
    const bool shown_analog = type_ovr == 1 || type_ovr == 2 || analog;
    // In analog mode without a live stick, the d-pad also pushes the left stick to its ends: word
    // 0xFFEF gives st[1] = 0. With opposite directions held the later test wins, so 0x40 beats
    // 0x10 and 0x20 beats 0x80. The d-pad bits themselves stay pressed in the port.
    if (shown_analog && analog && !stick_live) {
        if (!(word & 0x10)) st[1] = 0;
        if (!(word & 0x40)) st[1] = 255;
        if (!(word & 0x80)) st[0] = 0;
        if (!(word & 0x20)) st[0] = 255;
    }
    // A pad shown as digital gets centred sticks even when an axis injection is present.
    if (!shown_analog)
        st[0] = st[1] = st[2] = st[3] = 128;
    sio_set_pad_sticks(0, st[0], st[1], st[2], st[3]);
    int type = g_players[0].steering_wheel ? SIO_PAD_JOGCON : shown_analog ? SIO_PAD_DUALSHOCK : SIO_PAD_DIGITAL;
    // An injected type of 0 to 2 replaces the one chosen above, the wheel's JogCon included, and
    // type 0 also makes the pad not config-capable.
    if (type_ovr >= 0 && type_ovr <= 2) {
        type = type_ovr;
        sio_set_pad_config_capable(0, type_ovr != 0);
    }
    if (!game_owned)
        sio_request_pad_type(0, type);
    if (conn_ovr == 0 || conn_ovr == 1)
        sio_set_pad_connected(0, conn_ovr);
}

void apply_input_override_port2(int word)
{
    if (word < 0) {
        restore_input_override_profile(1);
        // Only the first call after a driven one writes the released word. This keeps the last
        // override's buttons from sticking; later calls leave the port to the seat sampling.
        if (s_was_driven)
            sio_set_pad_state_slot(1, 0xFFFF);
        s_was_driven = 0;
        return;
    }
    s_was_driven = 1;
    // A word for an empty port plugs in a pad first, with analog off and sticks centred. A port
    // already connected keeps its mode.
    if (!sio_get_pad_connected(1)) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_analog(1, 0, 128, 128, 128, 128);
    }
    sio_set_pad_state_slot(1, (uint16_t)word);
    const int conn = inject_pad_connected_override(1);
    if (conn == 0 || conn == 1) {
        s_debug_profile_injected[1] = true;
        sio_set_pad_connected(1, conn);
    }
}

void env_pad_hold_apply()
{
    if (!s_hold.parsed) {
        s_hold.parsed = true;
        if (const char* v = std::getenv("PSX_HOLD_PADS")) {
            // Two hex words separated by a comma, one per port. "fff7" alone gives n = 1 and holds
            // bit 0x0008 on the first port; text that doesn't parse gives n = 0 and holds nothing.
            const int n = std::sscanf(v, "%x,%x", &s_hold.w[0], &s_hold.w[1]);
            s_hold.n = n > 0 ? n : 0;
            if (s_hold.n < 2)
                s_hold.w[1] = 0xFFFF;
            if (s_hold.n < 1)
                s_hold.w[0] = 0xFFFF;
            if (s_hold.n) {
                std::printf("tarnwheel: PSX_HOLD_PADS %d port(s)\n", s_hold.n);
                std::fflush(stdout);
            }
        }
    }
    // Repeated on every call because the sampling before it rewrites the ports. The second port is
    // also connected, the first is left as it is.
    for (int i = 0; i < s_hold.n && i < 2; ++i) {
        if (i == 1)
            sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(i, (uint16_t)s_hold.w[i]);
    }
}

void sample_pad_into_sio(int override_word)
{
    // An override word stands in for the whole sampling step: mouse ports, light guns and the
    // second seat are not sampled either.
    if (override_word >= 0) {
        apply_input_override_to_sio(override_word);
        return;
    }
    restore_input_override_profile(0);
    sample_mouse_ports();
    sample_guncon_ports();
    int n = g_offline_pad_count;
    // A mouse on either seat brings in both ports whatever the pad count says. The clamp then
    // keeps n at 1 or 2, so a count of 0 still samples the first port and 4 samples two.
    if (g_players[0].kind == PLAYER_MOUSE || g_players[1].kind == PLAYER_MOUSE)
        n = 2;
    n = n < 1 ? 1 : n > 2 ? 2 : n;
    const bool consumer = psx_start_consumer_enabled() != 0;
    const uint32_t sim = consumer ? psx_start_consumer_offline_frame() : 0;
    for (int s = 0; s < n; ++s) {
        PsxNetPad pad;
        // A slot that resolves to no pad is skipped, and its port keeps whatever it held before
        // this loop.
        if (!pad_ext_resolve(pad_ext_main_hooks(), s, &pad))
            continue;
        apply_pad_slot_to_sio(s, pad);
        if (consumer)
            psx_start_consumer_note(s, sim, pad.buttons);
        if (s == 0 && psx_start_bisect_enabled()) {
            const int cap = (pad.buttons & 0x0008) == 0;
            psx_start_bisect_log("offline", sim, netplay_sdl_start_held(0) ? 1 : 0, cap, cap,
                                 (sio_get_pad_buttons_slot(0) & 0x0008) == 0, 1, 0, 0);
        }
    }
}

void sample_headless_pad_into_sio(int override_word)
{
    if (override_word >= 0) {
        apply_input_override_to_sio(override_word);
        return;
    }
    restore_input_override_profile(0);
    PsxNetPad pad;
    if (pad_ext_resolve(pad_ext_headless_hooks(), 0, &pad))
        apply_pad_slot_to_sio(0, pad);
    else
        sio_set_pad_state_slot(0, 0xFFFF);
    // The second port is released on each headless frame without a first-port word. Its own
    // override and the held pads are applied afterwards, so they still get through.
    sio_set_pad_state_slot(1, 0xFFFF);
}

void psx_input_frame(int headless, int override_p1, int override_p2)
{
    // With external input off, the words are dropped before they are stored or used, so the late
    // sample cannot bring them back.
    if (!psx_input_external_enabled())
        override_p1 = override_p2 = -1;
    s_frame_override[0] = override_p1;
    s_frame_override[1] = override_p2;
    // Must precede the sampling, since host_pad_layer reads this flag to decide whether the
    // virtual pad exists.
    psx_input_set_headless(headless);
    mod_pad_reads_set_frame(++s_input_frame);
    if (override_p1 >= 0)
        mod_pad_reads_note_injected_frame(s_input_frame);
    mod_controller_source_begin_frame();
    if (headless)
        sample_headless_pad_into_sio(override_p1);
    else
        sample_pad_into_sio(override_p1);
    // Later steps win: the port 2 word goes over the sampled seat, and the held pads go over both.
    apply_input_override_port2(override_p2);
    env_pad_hold_apply();
    // Headless there are no motors; the trace still shows what the game asks.
    if (!headless || player_devices_rumble_trace())
        update_controller_rumble();
    // Before this frame's event drain.
    psx_local_mouse_begin(input_game_window(), local_mouse_live(override_p1) && !mouse_seat_configured());
}

void psx_input_late_sample()
{
    // Repeats only the port writes. The frame number, rumble and the mouse policy's frame start
    // are not run again.
    sample_pad_into_sio(s_frame_override[0]);
    apply_input_override_port2(s_frame_override[1]);
    env_pad_hold_apply();
}
