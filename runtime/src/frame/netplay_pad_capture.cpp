// The netplay captures of the local pad.
#include "frame/netplay_pad_capture.h"
#include "input/start_button_trace.h"
#include "netplay/psx_netplay_rb.h"

#include "controllers/sio_pad.h"
#include "host_input.h"
#include "input/input_injection.h"
#include "input/mod_pad_transform.h"
#include "input/pad_external_input.h"
#include "input/player_devices.h"
#include "states/psx_netplay.h"

namespace {

// Analog and connected are set again after the value-initialisation, so whatever defaults the type
// carries, a capture that gives up early leaves a pad that reads as absent.
void neutral(PsxNetPad* out)
{
    *out = PsxNetPad{};
    out->analog = 0;
    out->connected = 0;
}

bool is_analog_mode(int mode) { return mode == PAD_MODE_ANALOG || mode == PAD_MODE_NEGCON; }

}  // namespace

// The pad is cleared first, so each return of 0 before a device is read leaves a neutral pad and
// lets capture_local_human_pad try the other seat.
int capture_pad_slot_exclusive(int s, PsxNetPad* out, int present_sio_slot)
{
    neutral(out);
    if (s < 0 || s > 1)
        return 0;
    // The host layer stands in for seat 0 ahead of the player's own device, so even a seat set to
    // none can give a pad here.
    if (s == 0 && host_pad_layer_active())
        return capture_host_layer_pad(out, false, false, present_sio_slot);
    const PlayerInput& p = g_players[s];
    if (p.kind == PLAYER_NONE || p.kind == PLAYER_MOUSE || p.kind == PLAYER_GUNCON)
        return 0;
    const int slot = present_sio_slot >= 0 ? present_sio_slot : s;
    const int mode = effective_player_mode_for_sio(p, slot);
    uint8_t st[4] = {128, 128, 128, 128};
    // The sticks are read before the final mode is known, because the controller policy is given
    // them when it resolves that mode; 128 is the centre.
    if (is_analog_mode(mode) || p.steering_wheel || g_mod_controller_policy[s & 1].callback)
        pad_sticks_for(p, s + 1, st);
    const PadSources sources = pad_sources_for(p, false);
    const int eff = controller_policy_resolve_mode(s, s + 1, mode, sources, p, pad_buttons_for(p, s + 1, true), st);
    const bool eff_analog = is_analog_mode(eff);
    const uint8_t type = pad_sio_type(p, eff);
    // The buttons are read a second time because the resolved mode, not the one passed to the
    // policy, decides the last argument.
    const uint16_t buttons = pad_buttons_for(p, s + 1, eff_analog || p.steering_wheel);
    // A policy may have turned an analog pad digital, so stick values read above must not leak
    // into the packet.
    if (!eff_analog && !p.steering_wheel)
        st[0] = st[1] = st[2] = st[3] = 128;
    // Runs after the centring and after the final button read, since it works from both the
    // buttons and the axes.
    if (type == SIO_PAD_NEGCON)
        pad_negcon_axes(p, buttons, st);
    out->buttons = buttons;
    out->lx = st[0];
    out->ly = st[1];
    out->rx = st[2];
    out->ry = st[3];
    // The field named analog carries the pad's SIO type, not a flag.
    out->analog = type;
    out->connected = 1;
    return 1;
}

int capture_local_human_pad(PsxNetPad* out)
{
    int idx = psx_netplay_input_player();
    if (idx < 0 || idx > 1)
        idx = 0;
    // The device index and the port can differ: player 0's device may be shown at port 1 when the
    // local slot is 1. Without a slot the device's own index is used.
    const int seat = psx_netplay_local_slot();
    const int present = seat >= 0 ? seat : idx;
    int card = idx, fallback = 0;
    if (!capture_pad_slot_exclusive(idx, out, present)) {
        card = 1 - idx;
        fallback = 1;
        if (!capture_pad_slot_exclusive(card, out, present)) {
            // With both seats empty the returned seat goes back to the input player's, while
            // fallback stays 1 for the trace.
            card = idx;
            *out = PsxNetPad{};
            out->analog = SIO_PAD_DUALSHOCK;
        }
    }
    out->connected = 1;
    psx_netplay_normalize_pad(out);
    // Buttons are active low: 0xFFF7 has bit 0x0008 clear, so Start is held. This reads the device
    // again, so the trace can set it beside the captured word.
    const bool start_held = (pad_buttons_for(g_players[card], card + 1, true) & 0x0008) == 0;
    psx_netplay_pad_trace_dev(card, fallback, start_held ? 1 : 0, out->buttons);
    if (psx_start_bisect_enabled())
        psx_start_bisect_log("cap", psx_netplay_sim_tick(), start_held ? 1 : 0, (out->buttons & 0x0008) == 0, -1, -1,
                             0, psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
    return card;
}

void capture_override_pad(int override_word, PsxNetPad* out)
{
    const uint16_t word = uint16_t(override_word);
    uint8_t st[4] = {128, 128, 128, 128};
    // The four d-pad bits are active low, so one cleared bit is enough: 0xFFEF & 0xF0 gives 0xE0,
    // a live d-pad.
    const bool dpad_live = (word & 0xF0) != 0xF0;
    const PlayerInput& p = g_players[0];
    const int mode = p.kind == PLAYER_NONE && dev_any_input_enabled() ? PAD_MODE_ANALOG : effective_player_mode(p);
    const int eff = controller_policy_resolve_override_mode(0, 1, mode, word, st, false, dpad_live);
    // Unlike is_analog_mode this leaves out the neGcon, so the d-pad does not steer its axes.
    const bool analog = eff == PAD_MODE_ANALOG;
    if (analog) {
        // Down and right win over up and left.
        if (!(word & 0x10)) st[1] = 0;
        if (!(word & 0x40)) st[1] = 255;
        if (!(word & 0x80)) st[0] = 0;
        if (!(word & 0x20)) st[0] = 255;
    }
    *out = PsxNetPad{};
    out->buttons = word;
    out->lx = st[0];
    out->ly = st[1];
    out->rx = st[2];
    out->ry = st[3];
    // A steering wheel is reported as a JogCon whatever mode was resolved.
    out->analog = p.steering_wheel ? SIO_PAD_JOGCON : eff == PAD_MODE_NEGCON ? SIO_PAD_NEGCON
                  : analog                                               ? SIO_PAD_DUALSHOCK
                                                                         : SIO_PAD_DIGITAL;
    out->connected = 1;
}

void netplay_transform_local_pad(PsxNetPad* pad, int override_active)
{
    const int slot = psx_netplay_local_slot();
    if (!pad || psx_netplay_is_spectator() || slot < 0 || slot > 1)
        return;
    TarnModPadFrame frame{};
    frame.struct_size = sizeof frame;
    frame.player = unsigned(slot);
    frame.buttons = pad->buttons;
    frame.lx = pad->lx;
    frame.ly = pad->ly;
    frame.rx = pad->rx;
    frame.ry = pad->ry;
    frame.type = pad->analog;
    // An override word does not come from a device, so the host's extra inputs stay zero for it.
    if (!override_active) {
        const int who = psx_netplay_input_player();
        pad_ext_host_extras(who < 0 ? 0 : who, &frame.host_flags, &frame.host_lt, &frame.host_rt);
    }
    // The unchanged pad goes along in output form; when the transform reports 0 the caller's pad
    // is left as it was.
    TarnModPadOutput stock{};
    stock.struct_size = sizeof stock;
    stock.buttons = pad->buttons;
    stock.type = pad->analog;
    stock.lx = pad->lx;
    stock.ly = pad->ly;
    stock.rx = pad->rx;
    stock.ry = pad->ry;
    TarnModPadOutput out{};
    if (!mod_pad_transform_run(unsigned(slot), &frame, &stock, &out))
        return;
    pad->buttons = uint16_t(out.buttons);
    pad->analog = uint8_t(out.type);
    if (out.type == SIO_PAD_NEGCON) {
        pad->lx = uint8_t(out.lx);
        pad->ly = uint8_t(out.negcon_l);
        pad->rx = uint8_t(out.negcon_i);
        pad->ry = uint8_t(out.negcon_ii);
    } else if (out.type == SIO_PAD_DUALSHOCK || out.type == SIO_PAD_JOGCON) {
        pad->lx = uint8_t(out.lx);
        pad->ly = uint8_t(out.ly);
        pad->rx = uint8_t(out.rx);
        pad->ry = uint8_t(out.ry);
    } else {
        // Other types send no axes; centring them drops stick values left from the type before the
        // transform.
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
    }
}
