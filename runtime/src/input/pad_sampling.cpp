// Pad sampling into SIO: the capture of one seat (its devices, or the host
// pad layer of headless runs), sticks and triggers to pad bytes, digital or analog presentation (with a mod's
// presentation policy), and the hand-over to the ports.
#include "input/pad_sampling.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controllers/sio.h"
#include "controllers/psx_keybinds.h"
#include "controllers/sio_pad.h"
#include "host_input.h"
#include "input/input_injection.h"

// Turns a seat's keyboard, gamepad or host-layer input into a PsxNetPad and writes finished pads
// to SIO. capture_pad_slot_view chooses the devices, settles the presentation mode through the
// policy functions, and only then gathers the final buttons, because the mode decides whether
// stick directions count as presses. Button words are active low, so sources merge by AND starting
// from 0xFFFF; stick bytes rest at 128. apply_pad_slot_to_sio passes the pad on, with a pad type
// request only for ports that are not live.
int controller_anti_deadzone;
int g_offline_pad_count = 2;
// One bit per gamepad button id, not per pad bit; a set bit hides that button from player 1's
// mapping.
uint32_t g_p1_claimed_buttons;

namespace {

// While this is 0, keyboard input is accepted without a focus check.
int s_game_window_open;

// Zero or a negative setting selects the shared default, so a seat cannot ask for no deadzone by
// storing 0.
int deadzone_or_default(int d) { return d > 0 ? d : controller_deadzone; }

// Gamepads the developer-input queries open stay open.
std::vector<std::pair<int32_t, HostGamepad*>> s_dev_pads;

// Fills guid on each call, then looks for an open handle by joystick id, first among the players
// and then in s_dev_pads, so a pad is not opened twice. A failed open returns null and is not
// stored, so the next call tries again.
HostGamepad* dev_pad_at(int index, char* guid, int cap)
{
    const int32_t id = host_input_joystick_id(index);
    host_input_joystick_guid(index, guid, cap);
    for (PlayerInput& p : g_players)
        if (p.handle && p.instance == id)
            return p.handle;
    for (auto& [inst, h] : s_dev_pads)
        if (inst == id)
            return h;
    HostGamepad* h = host_input_gamepad_open(index);
    if (h)
        s_dev_pads.emplace_back(id, h);
    return h;
}

const ControllerMap& map_for_guid(const char* guid)
{
    const auto it = controller_maps_by_guid.find(guid);
    return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

bool entry_pressed(const PsxButtonMap& e, HostGamepad* h, int deadzone)
{
    for (const ControllerSource& s : e.sources)
        if (controller_source_pressed_h(h, s, deadzone))
            return true;
    return false;
}

// Used for both sticks despite its name. The four entries from base are up, down, left and right,
// and each must have exactly one source, on the expected axis and sign. One extra or swapped
// binding makes it false, and the stick is then read as four on/off directions.
bool analog_left_stick(const ControllerMap& m, int base, int ax, int ay)
{
    using K = ControllerSource::Kind;
    auto single = [&](int i, K k, int id) {
        const auto& s = m[i].sources;
        return s.size() == 1 && s[0].kind == k && s[0].id == id;
    };
    return single(base, K::AxisNegative, ay) && single(base + 1, K::AxisPositive, ay) &&
           single(base + 2, K::AxisNegative, ax) && single(base + 3, K::AxisPositive, ax);
}

// On a NeGcon the last three bytes are pressures, where 128 would read as half pressed, so they
// rest at 0; lx is steering and stays centred.
void neutral(PsxNetPad* out, uint8_t type)
{
    out->buttons = 0xFFFF;
    out->lx = out->ly = out->rx = out->ry = 128;
    if (type == SIO_PAD_NEGCON)
        out->ly = out->rx = out->ry = 0;
}

}  // namespace

void psx_input_set_game_window_open(int open) { s_game_window_open = open ? 1 : 0; }

bool host_hotkey_input_focused() { return !s_game_window_open || host_input_keyboard_focused(); }

uint16_t pad_from_keyboard(int player)
{
    if (!host_hotkey_input_focused())
        return 0xFFFF;
    return psx_keybinds_pad_word(host_input_keyboard_state(), player);
}

int clamp_axis_setting(int v) { return v < 0 ? 0 : v > 32767 ? 32767 : v; }

// Shifts the signed range up and keeps the high byte: -32768 gives 0, 0 gives 128 and 32767 gives
// 255.
uint8_t signed_axis_to_byte(int v)
{
    const int b = (v + 32768) >> 8;
    return (uint8_t)(b < 0 ? 0 : b > 255 ? 255 : b);
}

// Adding 16383, half the divisor, rounds to nearest: 16384 gives 4194303 / 32767 = 128. A negative
// reading counts as released.
uint8_t psx_trigger_axis_to_u8(int v)
{
    if (v <= 0)
        return 0;
    if (v >= 32767)
        return 255;
    return (uint8_t)((v * 255 + 16383) / 32767);
}

// Applies the deadzone to the length of the stick vector rather than to each axis, which keeps the
// direction. With deadzone 8000, anti 0 and x 20000, travel is 12000 / 24767 = 0.485, the scaled
// value is 15876 and the byte is 190.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti, uint8_t* ox, uint8_t* oy)
{
    const double m = std::sqrt((double)x * x + (double)y * y);
    deadzone = clamp_axis_setting(deadzone);
    anti = clamp_axis_setting(anti);
    // A deadzone of 32767 would make the divisor below zero, so it means the stick is always
    // centred.
    if (deadzone == 32767 || m <= deadzone || m == 0) {
        *ox = *oy = 128;
        return;
    }
    // A diagonal can be longer than 32767, so the length is capped. A full corner gives travel 1
    // and about 23170 on each axis, which is byte 218.
    double travel = (std::min(m, 32767.0) - deadzone) / (32767.0 - deadzone);
    travel = travel < 0 ? 0 : travel > 1 ? 1 : travel;
    // anti is the output length just past the deadzone, and the rest of the travel is spread from
    // there to 32767. Dividing by m turns that length into a factor for both axes.
    const double scale = (anti + travel * (32767.0 - anti)) / m;
    auto conv = [&](int c) {
        double v = std::round(c * scale);  // half away from zero
        v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
        return signed_axis_to_byte((int)v);
    };
    *ox = conv(x);
    *oy = conv(y);
}

void axes_to_pad_pair(int vx, int vy, uint8_t* obx, uint8_t* oby, int deadzone_raw)
{
    psx_stick_to_dualshock(vx, vy, deadzone_or_default(deadzone_raw), controller_anti_deadzone, obx, oby);
}

// Axes 0 to 3 are the two sticks. 4 and 5 are the triggers, which stay usable as buttons when
// sticks are suppressed.
bool source_is_stick_axis(const ControllerSource& s)
{
    return (s.kind == ControllerSource::AxisPositive || s.kind == ControllerSource::AxisNegative) && s.id >= 0 &&
           s.id <= 3;
}

// The comparison is strict, so an axis exactly at the deadzone is not pressed. Ids outside the
// accepted ranges, and unknown kinds, read as released.
bool controller_source_pressed_h(HostGamepad* h, const ControllerSource& s, int deadzone_raw)
{
    if (!h)
        return false;
    const int dz = deadzone_or_default(deadzone_raw);
    switch (s.kind) {
    case ControllerSource::Button:
        return s.id >= 0 && s.id <= 31 && host_input_gamepad_button(h, s.id);
    case ControllerSource::AxisPositive:
        return s.id >= 0 && s.id <= 5 && host_input_gamepad_axis(h, s.id) > dz;
    case ControllerSource::AxisNegative:
        return s.id >= 0 && s.id <= 5 && host_input_gamepad_axis(h, s.id) < -dz;
    default:
        return false;
    }
}

// suppress is for pads whose sticks are presented as sticks: stick axes then press nothing and
// fold bits are ignored, so one movement is not reported twice.
uint16_t controller_pad_buttons(const ControllerMap& map, HostGamepad* h, bool suppress, int deadzone_raw,
                                uint32_t claimed)
{
    if (!h)
        return 0xFFFF;
    uint16_t w = 0xFFFF;
    for (const PsxButtonMap& e : map) {
        for (const ControllerSource& s : e.sources) {
            if (suppress && source_is_stick_axis(s))
                continue;
            // The id range is tested before the shift, which would be undefined for an id of 32 or
            // more. Skipping a claimed button still lets another source of the same entry press
            // it.
            if (s.kind == ControllerSource::Button && s.id >= 0 && s.id <= 31 && (claimed >> s.id & 1))
                continue;
            if (!controller_source_pressed_h(h, s, deadzone_raw))
                continue;
            if (e.bit)
                w &= (uint16_t)~e.bit;
            if (!suppress && e.fold_bit)
                w &= (uint16_t)~e.fold_bit;
            // One pressed source is enough for an entry; the others could only clear the same
            // bits.
            break;
        }
    }
    return w;
}

// player counts from 1, unlike the seat index. Claimed buttons are withheld from player 1 alone.
uint16_t pad_buttons_for(const PlayerInput& p, int player, bool suppress)
{
    if (p.kind == PLAYER_KEYBOARD)
        return pad_from_keyboard(player);
    if (p.kind == PLAYER_GAMEPAD)
        return controller_pad_buttons(controller_map_for(p), p.handle, suppress, p.deadzone,
                                      player == 1 ? g_p1_claimed_buttons : 0);
    return 0xFFFF;
}

void pad_sticks_for(const PlayerInput& p, int player, uint8_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 128;
    if (p.kind == PLAYER_KEYBOARD) {
        if (host_hotkey_input_focused())
            psx_keybinds_sticks(host_input_keyboard_state(), player, out);
        return;
    }
    if (p.kind != PLAYER_GAMEPAD || !p.handle)
        return;
    const ControllerMap& m = controller_map_for(p);
    for (int side = 0; side < 2; ++side) {
        // Map entries 16 to 19 belong to the left stick and 20 to 23 to the right, each in the
        // order up, down, left, right. The axis ids are 0 and 1, then 2 and 3.
        const int base = 16 + side * 4, ax = side * 2, ay = side * 2 + 1;
        uint8_t* bx = &out[side * 2];
        uint8_t* by = &out[side * 2 + 1];
        if (analog_left_stick(m, base, ax, ay)) {
            axes_to_pad_pair(host_input_gamepad_axis(p.handle, ax), host_input_gamepad_axis(p.handle, ay), bx, by,
                             p.deadzone);
            continue;
        }
        // Bindings that are not a plain stick give full deflection or none. The later test wins,
        // so left with right gives 255 and up with down gives 255.
        if (entry_pressed(m[base + 2], p.handle, p.deadzone)) *bx = 0;
        if (entry_pressed(m[base + 3], p.handle, p.deadzone)) *bx = 255;
        if (entry_pressed(m[base], p.handle, p.deadzone)) *by = 0;
        if (entry_pressed(m[base + 1], p.handle, p.deadzone)) *by = 255;
    }
}

bool dev_any_input_enabled()
{
    // The environment is read on the first call only; a later change has no effect in the same
    // run.
    static int on = -1;
    if (on < 0) {
        const char* v = std::getenv("PSX_DEV_INPUT");
        std::string t = v ? v : "";
        t.erase(0, t.find_first_not_of(" \t\r\n"));
        // For a blank value the search returns npos, and adding 1 wraps to 0, so the string stays
        // empty and the result is off.
        t.erase(t.find_last_not_of(" \t\r\n") + 1);
        for (char& c : t)
            c = (char)std::tolower((unsigned char)c);
        on = (t == "1" || t == "true" || t == "yes" || t == "on") ? 1 : 0;
    }
    return on == 1;
}

uint16_t dev_all_controllers_buttons(bool suppress)
{
    uint16_t w = 0xFFFF;
    for (int i = 0; i < host_input_num_joysticks(); ++i) {
        if (!host_input_is_gamepad(i))
            continue;
        char guid[40];
        if (HostGamepad* h = dev_pad_at(i, guid, sizeof guid))
            w &= controller_pad_buttons(map_for_guid(guid), h, suppress, controller_deadzone, 0);
    }
    return w;
}

// st is both input and output: only a stick outside its deadzone replaces a pair, so idle pads
// keep what the caller had. If several pads move the same stick, the last one wins.
void dev_any_controller_sticks(uint8_t st[4])
{
    for (int i = 0; i < host_input_num_joysticks(); ++i) {
        if (!host_input_is_gamepad(i))
            continue;
        char guid[40];
        HostGamepad* h = dev_pad_at(i, guid, sizeof guid);
        if (!h)
            continue;
        for (int side = 0; side < 2; ++side) {
            uint8_t x, y;
            axes_to_pad_pair(host_input_gamepad_axis(h, side * 2), host_input_gamepad_axis(h, side * 2 + 1), &x, &y,
                             controller_deadzone);
            // Both axes are replaced together, so x and y never come from different pads.
            if (x != 128 || y != 128) {
                st[side * 2] = x;
                st[side * 2 + 1] = y;
            }
        }
    }
}

bool controller_stick_active(HostGamepad* h, int deadzone)
{
    if (!h)
        return false;
    const double x = host_input_gamepad_axis(h, 0), y = host_input_gamepad_axis(h, 1);
    return std::sqrt(x * x + y * y) > deadzone_or_default(deadzone);
}

// The d-pad is the four bits 0xF0, and a cleared one means pressed: 0xFFEF masks to 0xE0, which is
// active. Suppression keeps a stick bound to the d-pad from counting here.
bool controller_mapped_dpad_active(const PlayerInput& p, HostGamepad* h, int deadzone)
{
    return h && (controller_pad_buttons(controller_map_for(p), h, true, deadzone, 0) & 0xF0) != 0xF0;
}

// A seat with its own gamepad is judged by that pad alone; the other pads are looked at only for
// other kinds of seat.
bool controller_policy_stick_active(const PlayerInput& p, const PadSources& src)
{
    if (src.device && p.kind == PLAYER_GAMEPAD)
        return controller_stick_active(p.handle, p.deadzone);
    if (src.all_pads)
        for (int i = 0; i < host_input_num_joysticks(); ++i) {
            char guid[40];
            if (host_input_is_gamepad(i) && controller_stick_active(dev_pad_at(i, guid, sizeof guid), controller_deadzone))
                return true;
        }
    return false;
}

bool controller_policy_dpad_active(const PlayerInput& p, int player, const PadSources& src)
{
    if (src.device && p.kind == PLAYER_GAMEPAD)
        return controller_mapped_dpad_active(p, p.handle, p.deadzone);
    // With all_pads set the answer comes from the gamepads alone, and the key bindings below are
    // not consulted.
    if (src.all_pads) {
        for (int i = 0; i < host_input_num_joysticks(); ++i) {
            char guid[40];
            HostGamepad* h = host_input_is_gamepad(i) ? dev_pad_at(i, guid, sizeof guid) : nullptr;
            if (h && (controller_pad_buttons(map_for_guid(guid), h, true, controller_deadzone, 0) & 0xF0) != 0xF0)
                return true;
        }
        return false;
    }
    return src.keybinds && host_hotkey_input_focused() &&
           psx_keybinds_dpad_active(host_input_keyboard_state(), player);
}

int controller_policy_resolve_override_mode(int slot, int player, int configured_mode, uint16_t buttons,
                                            const uint8_t st[4], bool stick_live, bool dpad_live)
{
    const ModControllerPresentationPolicy& pol = g_mod_controller_policy[slot & 1];
    if (!pol.callback)
        return configured_mode;
    // The callback knows two modes, 2 for digital and 1 for anything else, so a configured NeGcon
    // reaches it as 1. Its reply is returned unconverted as the mode.
    const uint32_t reduced = configured_mode == PAD_MODE_DIGITAL ? 2 : 1;
    const TarnModControllerInput in{48, (uint32_t)player, (uint32_t)slot, reduced, reduced, stick_live ? 1u : 0u,
                                    dpad_live ? 1u : 0u, buttons, st[0], st[1], st[2], st[3]};
    const uint32_t r = pol.callback(&in);
    // Any other reply is logged and the configured mode stays in force, so a faulty callback
    // cannot put an unknown mode into the pad.
    if (r == 1 || r == 2)
        return (int)r;
    std::fprintf(stderr, "tarnwheel: mod controller policy returned invalid mode %u (player %u)\n", r,
                 (unsigned)player);
    return configured_mode;
}

int controller_policy_resolve_mode(int slot, int player, int configured_mode, const PadSources& src,
                                   const PlayerInput& p, uint16_t buttons, const uint8_t st[4])
{
    // Returns early so that the device polling in the arguments below happens only when a policy
    // is there to use it.
    if (!g_mod_controller_policy[slot & 1].callback)
        return configured_mode;
    return controller_policy_resolve_override_mode(slot, player, configured_mode, buttons, st,
                                                   controller_policy_stick_active(p, src),
                                                   controller_policy_dpad_active(p, player, src));
}

// The key bindings are on for every seat, so keyboard presses also reach a gamepad seat.
PadSources pad_sources_for(const PlayerInput& p, bool dev_here)
{
    return PadSources{p.kind != PLAYER_NONE, true, dev_here};
}

// Reads the mode back from SIO instead of the settings. A pad in configuration mode counts as
// analog even if its type does not say so.
int sampled_pad_mode(int s)
{
    return (sio_get_pad_analog(s) == SIO_PAD_DUALSHOCK || sio_get_pad_config_mode(s)) ? PAD_MODE_ANALOG
                                                                                       : PAD_MODE_DIGITAL;
}

int capture_host_layer_pad(PsxNetPad* out, bool guarded, bool host_view, int slot)
{
    if (slot < 0 || slot > 1)
        slot = 0;
    uint16_t word = 0xFFFF;
    uint8_t st[4] = {128, 128, 128, 128};
    host_pad_layer(&word, st, nullptr, nullptr);
    const int mode = live_pad_mode(slot) ? sampled_pad_mode(slot) : effective_player_mode_for_sio(g_players[0], slot);
    const bool digital = mode == PAD_MODE_DIGITAL;
    // Claimed buttons are released before the fold, so a d-pad press made by the stick is not
    // removed by a claim.
    uint16_t buttons = host_layer_release_claimed(word, g_p1_claimed_buttons);
    // Host view skips the fold, because its caller wants the stick and the d-pad as they were
    // held.
    if (digital && !host_view)
        buttons = psx_fold_left_stick_to_dpad(buttons, st[0], st[1], 3277);
    *out = PsxNetPad{};
    out->buttons = buttons;
    if (!digital || host_view) {
        out->lx = st[0];
        out->ly = st[1];
        out->rx = st[2];
        out->ry = st[3];
    }
    out->analog = digital ? 0 : 1;
    out->connected = 1;
    // The guard clears the input but keeps analog and connected, so the pad does not seem to be
    // swapped or unplugged.
    if (guarded) {
        out->buttons = 0xFFFF;
        out->lx = out->ly = out->rx = out->ry = 128;
    }
    return 1;
}

uint8_t pad_sio_type(const PlayerInput& p, int eff_mode)
{
    // A steering wheel overrides the resolved mode.
    if (p.steering_wheel)
        return SIO_PAD_JOGCON;
    if (eff_mode == PAD_MODE_NEGCON)
        return SIO_PAD_NEGCON;
    return eff_mode == PAD_MODE_ANALOG ? SIO_PAD_DUALSHOCK : SIO_PAD_DIGITAL;
}

// Fills the three pressure bytes and leaves st[0], the steering, alone. A set bit means the button
// is up: L then rests at 0, and the other two follow their trigger's travel. A pressed button
// gives the full 255 whatever the trigger reads.
void pad_negcon_axes(const PlayerInput& p, uint16_t buttons, uint8_t st[4])
{
    const int l = p.handle ? host_input_gamepad_axis(p.handle, 4) : 0;
    const int r = p.handle ? host_input_gamepad_axis(p.handle, 5) : 0;
    st[1] = (buttons & 0x0400) ? 0 : 255;
    st[2] = (buttons & 0x4000) ? psx_trigger_axis_to_u8(r) : 255;
    st[3] = (buttons & 0x8000) ? psx_trigger_axis_to_u8(l) : 255;
}

int capture_pad_slot(int s, PsxNetPad* out, bool guarded) { return capture_pad_slot_view(s, out, guarded, false); }

int capture_pad_slot_view(int s, PsxNetPad* out, bool guarded, bool host_view)
{
    *out = PsxNetPad{};
    if (s < 0 || s > 1)
        return 0;
    // The host layer replaces player 1's own devices entirely; they are not merged.
    if (s == 0 && host_pad_layer_active())
        return capture_host_layer_pad(out, guarded, host_view, 0);
    const PlayerInput& p = g_players[s];
    const int player = s + 1;
    const bool dev_here = dev_any_input_enabled() && s == 0;
    // Mouse and GunCon seats have no pad to report, even with developer input on. An empty seat 0
    // still goes on when developer input is enabled.
    if ((p.kind == PLAYER_NONE && !dev_here) || p.kind == PLAYER_MOUSE || p.kind == PLAYER_GUNCON)
        return 0;
    const PadSources src = pad_sources_for(p, dev_here);
    const int mode = live_pad_mode(s) ? sampled_pad_mode(s) : effective_player_mode_for_sio(p, s);
    uint8_t st[4] = {128, 128, 128, 128};
    // Sticks are read before the final mode is known because a policy callback receives them; a
    // digital result centres them again below.
    if (mode == PAD_MODE_ANALOG || mode == PAD_MODE_NEGCON || p.steering_wheel || g_mod_controller_policy[s].callback ||
        host_view)
        pad_sticks_for(p, player, st);
    // Sampled with sticks suppressed, so the policy sees real button presses and not stick
    // directions turned into d-pad bits.
    const uint16_t policy_word = src.device ? pad_buttons_for(p, player, true) : 0xFFFF;
    const int eff = controller_policy_resolve_mode(s, player, mode, src, p, policy_word, st);
    const bool eff_analog = eff == PAD_MODE_ANALOG || eff == PAD_MODE_NEGCON;
    const uint8_t type = pad_sio_type(p, eff);
    out->analog = type;
    out->connected = 1;
    // Comes after the type is settled, so a guarded pad keeps its type and rests in that type's
    // own neutral position.
    if (guarded) {
        neutral(out, type);
        return 1;
    }
    const bool suppress = eff_analog || p.steering_wheel || host_view;
    // Sampled again because suppression now depends on the resolved mode, which the policy may
    // have changed.
    uint16_t buttons = src.device ? pad_buttons_for(p, player, suppress) : 0xFFFF;
    if (src.keybinds)
        buttons &= pad_from_keyboard(player);
    if (src.all_pads)
        buttons &= dev_all_controllers_buttons(suppress);
    // The order sets the priority: bound keys are laid over the seat's own sticks, then any
    // developer pad that is off centre replaces the pair.
    if (eff_analog || host_view) {
        if (src.keybinds && host_hotkey_input_focused())
            psx_keybinds_sticks(host_input_keyboard_state(), player, st);
        if (src.all_pads)
            dev_any_controller_sticks(st);
    }
    if (!eff_analog && !p.steering_wheel && !host_view)
        st[0] = st[1] = st[2] = st[3] = 128;
    // Must follow the button merge, since it turns the final presses into pressures and overwrites
    // st[1] to st[3].
    if (type == SIO_PAD_NEGCON)
        pad_negcon_axes(p, buttons, st);
    out->buttons = buttons;
    out->lx = st[0];
    out->ly = st[1];
    out->rx = st[2];
    out->ry = st[3];
    return 1;
}

void psx_pad_update_input(int port, const PsxNetPad& pad)
{
    if (port < 0 || port > 1)
        return;
    sio_set_pad_state_slot(port, pad.buttons);
    // Here rx, ry and ly hold pressures, so they go to the NeGcon call and the unused stick axes
    // are centred.
    if (pad.analog == SIO_PAD_NEGCON) {
        sio_set_pad_sticks(port, pad.lx, 128, 128, 128);
        sio_set_pad_negcon(port, pad.rx, pad.ry, pad.ly);
    } else {
        sio_set_pad_sticks(port, pad.lx, pad.ly, pad.rx, pad.ry);
        // Clears pressures that an earlier NeGcon pad may have left on this port.
        sio_set_pad_negcon(port, 0, 0, 0);
    }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad& pad)
{
    if (port < 0 || port > 1)
        return;
    // A multitap without analog pads takes no configuration commands.
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog())
        sio_set_pad_config_capable(port, 0);
    psx_pad_update_input(port, pad);
    // The new input is written before the type is requested. Types above 3 are requested as 0.
    sio_request_pad_type(port, pad.analog > 3 ? 0 : pad.analog);
}

void apply_pad_slot_to_sio(int s, const PsxNetPad& pad)
{
    // A live port gets new input but no type request, which matches the capture: there the mode is
    // read back from SIO, not imposed on it.
    if (live_pad_mode(s))
        psx_pad_update_input(s, pad);
    else
        psx_pad_apply_to_sio(s, pad);
}
