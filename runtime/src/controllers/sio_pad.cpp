// The controller side of serial port 0: each byte of a pad exchange is
// answered as a digital pad, an analog pad (with its configuration mode), a
// JogCon, a NeGcon, a mouse or a light gun, from the values the host set.
#include "sio_pad.h"

#include <cstring>

#include "machine/psx_clock.h"
#include "sio.h"
#include "sio_fields.h"
#include "sio_internal.h"

void (*g_sio_pad_read_hook)(uint16_t*, uint8_t*, uint8_t);
volatile int g_pad_legacy_cfg;

namespace {

enum PadState { PAD_IDLE = 0, PAD_WAIT_ACCESS = 1, PAD_SEND_RESPONSE = 2 };
constexpr uint64_t kMouseClickCycles = 8467200;

struct Pad {
    uint8_t device_kind;
    uint8_t type;
    uint8_t analog_device;
    uint8_t supports_config;
    uint8_t in_config;
    uint8_t locked;
    int8_t type_req;
    uint16_t buttons;
    uint8_t stick[4];
    uint8_t negcon[3];
    uint8_t rumble_map[6];
    uint8_t rumble_small, rumble_large;
    int8_t jogcon_last_steering;
    uint8_t jogcon_command, jogcon_strength;
    int16_t mouse_motion[2];
    uint8_t mouse_buttons, mouse_pressed;
    uint64_t mouse_press_cycle[2];
    uint8_t guncon[6];
    PSXResolvedDigitalPad history;
};

Pad s_pad[2];
uint8_t s_connected;  // bit n: pad n
uint64_t s_generation;

int pad_state;
int pad_active_logical;
uint8_t pad_mtap_addr = 1;
uint8_t pad_current_cmd;
uint8_t pad_response[34];
uint8_t pad_response_len, pad_response_idx;

bool valid(int slot) { return slot == 0 || slot == 1; }
bool connected(int slot) { return valid(slot) && (s_connected >> slot & 1); }

void history_reset(PSXResolvedDigitalPad& h, uint16_t word)
{
    const uint32_t gen = h.generation + 1 == 0 ? 1 : h.generation + 1;
    std::memset(&h, 0, sizeof h);
    h.held = (uint16_t)~word;
    h.generation = gen;
}

void history_record(PSXResolvedDigitalPad& h, uint16_t word)
{
    const uint32_t now = (uint16_t)~word;
    for (int b = 0; b < 16; ++b)
        if ((now >> b & 1) && !(h.held >> b & 1))
            ++h.press[b];
    h.held = now;
}

void mouse_reset(Pad& p)
{
    p.mouse_motion[0] = p.mouse_motion[1] = 0;
    p.mouse_buttons = p.mouse_pressed = 0;
    p.mouse_press_cycle[0] = p.mouse_press_cycle[1] = 0;
}

void guncon_reset(Pad& p)
{
    static const uint8_t kIdle[6] = {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00};
    std::memcpy(p.guncon, kIdle, 6);
}

void motors_off(Pad& p)
{
    p.rumble_small = p.rumble_large = 0;
}

uint8_t protocol_id(const Pad& p)
{
    if (p.device_kind == SIO_DEVICE_MOUSE) return 0x12;
    if (p.device_kind == SIO_DEVICE_GUNCON) return 0x63;
    if (p.in_config) return 0xF3;
    switch (p.type) {
    case SIO_PAD_JOGCON: return 0xE3;
    case SIO_PAD_NEGCON: return 0x23;
    case SIO_PAD_DUALSHOCK: return 0x73;
    default: return 0x41;
    }
}

bool is_device_swap(int a, int b) { return (a == SIO_PAD_NEGCON) != (b == SIO_PAD_NEGCON); }

void commit_type(Pad& p, int type)
{
    if (type != p.type) {
        history_reset(p.history, p.buttons);
        p.jogcon_last_steering = 0;
        p.jogcon_command = p.jogcon_strength = 0;
    }
    if (is_device_swap(p.type, type)) {
        p.in_config = p.locked = 0;
        std::memset(p.rumble_map, 0xFF, 6);
        motors_off(p);
    }
    if (type == SIO_PAD_DUALSHOCK || type == SIO_PAD_JOGCON)
        p.analog_device = (uint8_t)type;
    p.type = (uint8_t)type;
}

void power_on_pad(Pad& p)
{
    const uint8_t kind = p.device_kind;
    const PSXResolvedDigitalPad old = p.history;
    std::memset(&p, 0, sizeof p);
    p.device_kind = kind;
    p.analog_device = SIO_PAD_DUALSHOCK;
    p.supports_config = 1;
    p.type_req = -1;
    p.buttons = 0xFFFF;
    std::memset(p.stick, 0x80, 4);
    std::memset(p.rumble_map, 0xFF, 6);
    p.history = old;
    history_reset(p.history, 0xFFFF);
    mouse_reset(p);
    guncon_reset(p);
}

void apply_pending_requests()
{
    for (Pad& p : s_pad) {
        if (p.type_req == -2) {
            if (!p.locked)
                commit_type(p, p.type ^ 1);
            p.type_req = -1;
        } else if (p.type_req >= 0 && !p.in_config) {
            if (!p.locked || is_device_swap(p.type, p.type_req)) {
                commit_type(p, p.type_req);
                p.type_req = -1;
            }
        }
    }
}

void set_response(const uint8_t* bytes, int n)
{
    std::memcpy(pad_response, bytes, (size_t)n);
    pad_response_len = (uint8_t)n;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void build_poll(int r, Pad& p)
{
    uint16_t buttons = p.buttons;
    uint8_t st[4];
    std::memcpy(st, p.stick, 4);
    if (r == 0 && g_sio_pad_read_hook)
        g_sio_pad_read_hook(&buttons, st, p.type);
    uint8_t out[8] = {protocol_id(p), 0x5A, (uint8_t)buttons, (uint8_t)(buttons >> 8), 0, 0, 0, 0};
    if (p.type == SIO_PAD_JOGCON) {
        const int8_t s = (int8_t)(uint8_t)(st[0] - 128);
        out[4] = (uint8_t)s;
        out[5] = s < 0 ? 0xFF : 0x00;
        out[6] = (uint8_t)(p.jogcon_command << 4 | (s > p.jogcon_last_steering ? 1 : s < p.jogcon_last_steering ? 2 : 0));
        out[7] = 0;
        p.jogcon_last_steering = s;
        set_response(out, 8);
    } else if (p.type == SIO_PAD_DUALSHOCK || p.in_config) {
        out[4] = st[2];
        out[5] = st[3];
        out[6] = st[0];
        out[7] = st[1];
        set_response(out, 8);
    } else {
        set_response(out, 4);
    }
}

void build_mouse(Pad& p)
{
    uint8_t held = p.mouse_buttons;
    if (p.mouse_pressed) {
        const uint64_t now = psx_get_cycle_count();
        for (int b = 0; b < 2; ++b)
            if ((p.mouse_pressed >> b & 1) && now - p.mouse_press_cycle[b] < kMouseClickCycles)
                held |= (uint8_t)(1 << b);
        p.mouse_pressed = 0;
    }
    uint8_t btn = 0xF0;
    if (!(held & 1)) btn |= 0x08;
    if (!(held & 2)) btn |= 0x04;
    int d[2];
    for (int a = 0; a < 2; ++a) {
        d[a] = clamp(p.mouse_motion[a], -128, 127);
        p.mouse_motion[a] = (int16_t)(p.mouse_motion[a] - d[a]);
    }
    const uint8_t out[6] = {0x12, 0x5A, 0xFF, btn, (uint8_t)d[0], (uint8_t)d[1]};
    set_response(out, 6);
}

void build_negcon(const Pad& p)
{
    const uint8_t out[8] = {0x23, 0x5A, (uint8_t)p.buttons, (uint8_t)(p.buttons >> 8),
                            p.stick[0], p.negcon[0], p.negcon[1], p.negcon[2]};
    set_response(out, 8);
}

void reply(uint8_t b, bool ack)
{
    sio_rx_data = b;
    if (ack)
        sio_stat |= SIO_STAT_ACK;
}

void reject(uint8_t b)
{
    pad_exchange_clear();
    reply(b, false);
}

void accept()
{
    pad_state = PAD_SEND_RESPONSE;
    reply(pad_response[0], true);
}

void command(uint8_t cmd)
{
    pad_current_cmd = cmd;
    pad_response_idx = 1;
    const int r = pad_active_logical;
    if (!connected(r)) {
        reject(0xFF);
        return;
    }
    Pad& p = s_pad[r];
    if (p.device_kind == SIO_DEVICE_GUNCON || p.device_kind == SIO_DEVICE_MOUSE) {
        if (cmd != 0x42) {
            reject(0xFF);
            return;
        }
        if (p.device_kind == SIO_DEVICE_GUNCON) {
            uint8_t out[8] = {0x63, 0x5A};
            std::memcpy(out + 2, p.guncon, 6);
            set_response(out, 8);
        } else {
            build_mouse(p);
        }
        accept();
        return;
    }
    if (p.type == SIO_PAD_NEGCON) {
        build_negcon(p);
        if (cmd == 0x42)
            accept();
        else
            reject(0x23);
        return;
    }
    const bool cfg = p.supports_config, legacy = g_pad_legacy_cfg != 0, jog = p.type == SIO_PAD_JOGCON;
    const uint8_t id = protocol_id(p);
    auto table = [&](const uint8_t (&t)[8]) {
        set_response(t, 8);
        accept();
    };
    switch (cmd) {
    case 0x42:
        build_poll(r, p);
        accept();
        return;
    case 0x43:
        if (!cfg)
            break;
        if (legacy || p.in_config) {
            table({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
        } else {
            build_poll(r, p);
            accept();
        }
        return;
    case 0x44: case 0x45: case 0x46: case 0x47: case 0x4C: case 0x4D: case 0x4F:
        if (!cfg)
            break;
        if (legacy) {
            const bool analog = p.type != SIO_PAD_DIGITAL;
            switch (cmd) {
            case 0x45: table({0xF3, 0x5A, 0x03, (uint8_t)(analog ? 1 : 0), 0x01, 0x02, 0x01, 0x00}); return;
            case 0x46: table({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); return;
            case 0x47: table({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return;
            case 0x4C: table({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); return;
            case 0x4D: table({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return;
            default: break;  // 0x44, 0x4F: not answered in the legacy form
            }
            break;
        }
        if (p.in_config) {
            const bool analog = p.type != SIO_PAD_DIGITAL;
            switch (cmd) {
            case 0x45:
                if (jog)
                    table({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
                else
                    table({0xF3, 0x5A, 0x01, 0x02, (uint8_t)(analog ? 1 : 0), 0x02, 0x01, 0x00});
                return;
            case 0x46:
                if (jog)
                    table({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
                else
                    table({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
                return;
            case 0x47: table({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return;
            case 0x4C:
                if (jog)
                    table({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
                else
                    table({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
                return;
            case 0x4D: {
                uint8_t t[8] = {0xF3, 0x5A};
                std::memcpy(t + 2, p.rumble_map, 6);
                set_response(t, 8);
                accept();
                return;
            }
            default: table({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return;  // 0x44, 0x4F
            }
        }
        if (!jog && cmd != 0x4F) {
            reject(id);
            return;
        }
        break;
    default:
        break;
    }
    reject(!cfg && p.type == SIO_PAD_DIGITAL ? id : 0xFF);
}

void parameter_effects(Pad& p, uint8_t cmd, int h, uint8_t b)
{
    const bool legacy = g_pad_legacy_cfg != 0;
    if (p.type == SIO_PAD_JOGCON && h == 2) {
        if (cmd == 0x46 && b <= 1) {
            const uint8_t v[2][4] = {{0x01, 0x02, 0x00, 0x0A}, {0x01, 0x01, 0x01, 0x14}};
            std::memcpy(pad_response + 4, v[b], 4);
        } else if (cmd == 0x47 && b) {
            std::memset(pad_response + 4, 0, 4);
        } else if (cmd == 0x4C && b == 0) {
            pad_response[5] = 0x04;
        } else if (cmd == 0x4C && b == 1) {
            pad_response[4] = 0x03;
        }
    } else if (!legacy && h == 2 && b && (cmd == 0x46 || cmd == 0x47 || cmd == 0x4C)) {
        static const uint8_t k46[5] = {0x00, 0x01, 0x01, 0x01, 0x14}, k4c[5] = {0x00, 0x00, 0x07, 0x00, 0x00},
                             zero[5] = {};
        const uint8_t* v = (cmd == 0x46 && b == 1) ? k46 : (cmd == 0x4C && b == 1) ? k4c : zero;
        std::memcpy(pad_response + 3, v, 5);
    }
    if (cmd == 0x42 && p.type != SIO_PAD_NEGCON && h >= 2 && h <= 7) {
        const uint8_t m = p.rumble_map[h - 2];
        if (p.type == SIO_PAD_JOGCON && m == 0) {
            p.jogcon_command = b >> 4;
            p.jogcon_strength = b & 0x0F;
        } else if (m == 0) {
            p.rumble_small = b;
        } else if (m == 1) {
            p.rumble_large = b;
        }
    }
    if (cmd == 0x4D && h >= 2 && h <= 7)
        p.rumble_map[h - 2] = b;
    if (legacy)
        return;
    if (cmd == 0x43 && h == 2)
        p.in_config = b == 0x01;
    if (cmd == 0x44 && h == 2) {
        commit_type(p, b == 0x01 ? (int)p.analog_device : (int)SIO_PAD_DIGITAL);
        p.type_req = -1;
    }
    if (cmd == 0x44 && h == 3) {
        if (b == 0x03)
            p.locked = 1;
        else if (b == 0x02)
            p.locked = 0;
    }
}

}  // namespace

namespace {

// Each pad's saved fields, live first (see sio_fields.h).
template <class P, class O, class V>
void pad_fields(P& p, O& o, V v)
{
    v(p.type, o.analog);
    v(p.in_config, o.in_config);
    v(p.type_req, o.type_req);
    v(p.rumble_map, o.rumble_map);
    v(p.rumble_small, o.rumble_small);
    v(p.rumble_large, o.rumble_large);
    v(p.jogcon_last_steering, o.jogcon_last_steering);
    v(p.jogcon_command, o.jogcon_command);
    v(p.jogcon_strength, o.jogcon_strength);
    v(p.locked, o.locked);
    v(p.analog_device, o.analog_device);
    v(p.device_kind, o.device_kind);
    v(p.mouse_buttons, o.mouse_buttons);
    v(p.guncon, o.guncon);
    v(p.mouse_pressed, o.mouse_pressed);
    v(p.mouse_press_cycle, o.mouse_press_cycle);
    v(p.mouse_motion, o.mouse_motion);
}

// The exchange under way; the connected mask is masked on load only.
template <class S, class V>
void exchange_fields(S& s, V v)
{
    v(pad_response, s.pad_response);
    v(pad_response_len, s.pad_response_len);
    v(pad_response_idx, s.pad_response_idx);
    v(pad_current_cmd, s.pad_current_cmd);
}

}  // namespace

void pad_capture(SioSnapshot& s)
{
    for (int i = 0; i < 2; ++i)
        pad_fields(s_pad[i], s.pad[i], SioToSaved{});
    s.pad_connected = s_connected;
    s.pad_state = (uint32_t)pad_state;
    exchange_fields(s, SioToSaved{});
}

// Applied after the port fields, so selected_slot is the loaded one.
void pad_apply(const SioSnapshot& s)
{
    for (int i = 0; i < 2; ++i) {
        Pad& p = s_pad[i];
        if (!g_psx_render_pass_active)
            history_reset(p.history, p.buttons);
        pad_fields(p, s.pad[i], SioFromSaved{});
    }
    s_connected = s.pad_connected & 3;
    pad_state = (int)s.pad_state;
    pad_active_logical = selected_slot ^ sio_pads_swapped;
    exchange_fields(s, SioFromSaved{});
}

void pad_exchange_clear(void)
{
    pad_state = PAD_IDLE;
    pad_response_len = pad_response_idx = 0;
    pad_current_cmd = 0;
}

void pad_power_on(void)
{
    pad_exchange_clear();
    pad_active_logical = 0;
    for (Pad& p : s_pad)
        power_on_pad(p);
    s_connected = 0;
}

void pad_process_byte(uint8_t tx)
{
    if (pad_state == PAD_IDLE)
        apply_pending_requests();
    switch (pad_state) {
    case PAD_IDLE: {
        const int logical = selected_slot ^ sio_pads_swapped;
        if (tx == 0x01 && connected(logical)) {
            pad_active_logical = logical;
            pad_mtap_addr = 1;
            pad_state = PAD_WAIT_ACCESS;
            reply(0xFF, true);
        } else {
            reply(0xFF, false);
        }
        break;
    }
    case PAD_WAIT_ACCESS:
        command(tx);
        break;
    default: {
        const int r = valid(pad_active_logical) ? pad_active_logical : selected_slot;
        const int h = pad_response_idx;
        parameter_effects(s_pad[r], pad_current_cmd, h, tx);
        if (h < pad_response_len) {
            pad_response_idx = (uint8_t)(h + 1);
            const bool more = pad_response_idx < pad_response_len;
            const uint8_t b = pad_response[h];
            if (!more)
                pad_exchange_clear();
            reply(b, more);
        } else {
            reject(0xFF);
        }
        break;
    }
    }
    sio_stat |= SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_EMPTY;
}

extern "C" {

void sio_set_port_device(int slot, int kind)
{
    if (!valid(slot))
        return;
    const uint8_t k = (kind == SIO_DEVICE_MOUSE || kind == SIO_DEVICE_GUNCON) ? (uint8_t)kind : 0;
    Pad& p = s_pad[slot];
    if (k == p.device_kind)
        return;
    p.device_kind = k;
    mouse_reset(p);
    guncon_reset(p);
    p.in_config = p.locked = 0;
    p.type_req = -1;
    std::memset(p.rumble_map, 0xFF, 6);
    motors_off(p);
}

void sio_set_pad_connected(int slot, int on)
{
    if (!valid(slot))
        return;
    Pad& p = s_pad[slot];
    const bool was = connected(slot);
    if (on)
        s_connected |= (uint8_t)(1 << slot);
    else
        s_connected &= (uint8_t)~(1 << slot);
    if (was != (on != 0))
        history_reset(p.history, p.buttons);
    if (!on) {
        p.mouse_pressed = 0;
        p.mouse_press_cycle[0] = p.mouse_press_cycle[1] = 0;
        motors_off(p);
        p.jogcon_last_steering = 0;
        p.jogcon_command = p.jogcon_strength = 0;
    }
}

void sio_connect_pad(int slot)
{
    if (valid(slot))
        s_connected |= (uint8_t)(1 << slot);
}

void sio_set_pad_state_slot(int slot, uint16_t buttons)
{
    if (!valid(slot))
        return;
    history_record(s_pad[slot].history, buttons);
    s_pad[slot].buttons = buttons;
}

void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }

void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    if (!valid(slot))
        return;
    uint8_t* s = s_pad[slot].stick;
    s[0] = lx;
    s[1] = ly;
    s[2] = rx;
    s[3] = ry;
}

void sio_set_pad_negcon(int slot, uint8_t i, uint8_t ii, uint8_t l)
{
    if (!valid(slot))
        return;
    s_pad[slot].negcon[0] = i;
    s_pad[slot].negcon[1] = ii;
    s_pad[slot].negcon[2] = l;
}

void sio_set_pad_type(int slot, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    if (!valid(slot))
        return;
    if (type < 0 || type > 3)
        type = 0;
    Pad& p = s_pad[slot];
    if (type == SIO_PAD_JOGCON)
        p.supports_config = 1;
    if (type != p.type || p.type_req != -1)
        ++s_generation;
    commit_type(p, type);
    p.type_req = -1;
    sio_set_pad_sticks(slot, lx, ly, rx, ry);
}

void sio_set_pad_analog(int slot, int enabled, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    sio_set_pad_type(slot, enabled ? SIO_PAD_DUALSHOCK : SIO_PAD_DIGITAL, lx, ly, rx, ry);
}

void sio_request_pad_type(int slot, int type)
{
    if (!valid(slot))
        return;
    if (type < 0 || type > 3)
        type = 0;
    Pad& p = s_pad[slot];
    if (type == SIO_PAD_JOGCON)
        p.supports_config = 1;
    if (type != p.type && type != p.type_req)
        ++s_generation;
    p.type_req = (int8_t)(type == p.type ? -1 : type);
}

int sio_toggle_pad_mode(int slot)
{
    if (!connected(slot))
        return 0;
    Pad& p = s_pad[slot];
    if (!p.supports_config || p.locked || p.analog_device != SIO_PAD_DUALSHOCK ||
        (p.type != SIO_PAD_DIGITAL && p.type != SIO_PAD_DUALSHOCK))
        return 0;
    p.type_req = p.type_req == -2 ? -1 : -2;
    ++s_generation;
    return 1;
}

void sio_set_pad_config_capable(int slot, int capable)
{
    if (!valid(slot))
        return;
    Pad& p = s_pad[slot];
    p.supports_config = capable ? 1 : 0;
    if (!capable) {
        p.in_config = 0;
        motors_off(p);
    }
}

void sio_reset_dualshock(int slot)
{
    if (!valid(slot))
        return;
    Pad& p = s_pad[slot];
    p.analog_device = SIO_PAD_DUALSHOCK;
    p.in_config = p.locked = 0;
    motors_off(p);
    std::memset(p.rumble_map, 0xFF, 6);
    std::memset(p.negcon, 0, 3);
    p.jogcon_last_steering = 0;
    p.jogcon_command = p.jogcon_strength = 0;
    p.buttons = 0xFFFF;
    p.supports_config = 1;
    sio_set_pad_type(slot, SIO_PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
}

void sio_set_guncon_state(int slot, uint16_t buttons, uint16_t x, uint16_t y)
{
    if (!valid(slot) || s_pad[slot].device_kind != SIO_DEVICE_GUNCON)
        return;
    const uint16_t b = buttons | 0x9FF7;
    uint8_t* g = s_pad[slot].guncon;
    g[0] = (uint8_t)b;
    g[1] = (uint8_t)(b >> 8);
    g[2] = (uint8_t)x;
    g[3] = (uint8_t)(x >> 8);
    g[4] = (uint8_t)y;
    g[5] = (uint8_t)(y >> 8);
}

void sio_mouse_add_motion(int slot, int dx, int dy)
{
    if (!valid(slot) || s_pad[slot].device_kind != SIO_DEVICE_MOUSE)
        return;
    int16_t* m = s_pad[slot].mouse_motion;
    m[0] = (int16_t)clamp(m[0] + clamp(dx, -2048, 2048), -1024, 1024);
    m[1] = (int16_t)clamp(m[1] + clamp(dy, -2048, 2048), -1024, 1024);
}

void sio_set_mouse_buttons(int slot, int left, int right)
{
    if (!valid(slot) || s_pad[slot].device_kind != SIO_DEVICE_MOUSE)
        return;
    s_pad[slot].mouse_buttons = (uint8_t)((left ? 1 : 0) | (right ? 2 : 0));
}

void sio_mouse_latch_press(int slot, int left, int right)
{
    if (!connected(slot) || s_pad[slot].device_kind != SIO_DEVICE_MOUSE)
        return;
    Pad& p = s_pad[slot];
    const uint64_t now = psx_get_cycle_count();
    if (left) {
        p.mouse_pressed |= 1;
        p.mouse_press_cycle[0] = now;
    }
    if (right) {
        p.mouse_pressed |= 2;
        p.mouse_press_cycle[1] = now;
    }
}

void sio_mouse_clear_motion(int slot)
{
    if (valid(slot))
        s_pad[slot].mouse_motion[0] = s_pad[slot].mouse_motion[1] = 0;
}

void sio_mouse_clear_input(int slot)
{
    if (valid(slot))
        mouse_reset(s_pad[slot]);
}

void sio_set_legacy_cfg(int v)
{
    g_pad_legacy_cfg = v ? 1 : 0;
    s_pad[0].in_config = s_pad[1].in_config = 0;
}

void sio_netplay_canonicalize_session_pads(int)
{
    sio_set_multitap(0);
    sio_set_pads_swapped(0);
    pad_exchange_clear();
    selected_slot = 0;
    std::memset(pad_response, 0, sizeof pad_response);
    if (active_device == DEV_PAD)
        active_device = DEV_NONE;
    pad_mtap_addr = 1;
    for (int s = 0; s < 2; ++s) {
        Pad& p = s_pad[s];
        s_connected |= (uint8_t)(1 << s);
        p.device_kind = SIO_DEVICE_CONTROLLER;
        p.type = SIO_PAD_DIGITAL;
        std::memset(p.stick, 0x80, 4);
        p.buttons = 0xFFFF;
        p.supports_config = 1;
        p.in_config = p.locked = 0;
        p.analog_device = SIO_PAD_DUALSHOCK;
        p.type_req = -1;
        std::memset(p.rumble_map, 0xFF, 6);
        motors_off(p);
    }
}

int sio_get_pad_connected(int slot) { return connected(slot) ? 1 : 0; }
int sio_get_pad_analog(int slot) { return valid(slot) ? s_pad[slot].type : 0; }
uint16_t sio_get_pad_buttons(void) { return s_pad[0].buttons; }
int sio_get_pad_buttons_slot(int slot) { return valid(slot) ? s_pad[slot].buttons : 0xFFFF; }

void sio_get_pad_sticks(int slot, uint8_t* out)
{
    if (!out)
        return;
    if (valid(slot))
        std::memcpy(out, s_pad[slot].stick, 4);
    else
        std::memset(out, 0x80, 4);
}

void sio_get_pad_negcon(int slot, uint8_t* out)
{
    if (!out)
        return;
    if (valid(slot))
        std::memcpy(out, s_pad[slot].negcon, 3);
    else
        std::memset(out, 0, 3);
}

void sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor)
{
    const bool on = connected(slot);
    if (small_motor) *small_motor = on ? s_pad[slot].rumble_small : 0;
    if (large_motor) *large_motor = on ? s_pad[slot].rumble_large : 0;
}

void sio_get_pad_jogcon_motor(int slot, uint8_t* cmd, uint8_t* strength)
{
    const bool on = connected(slot) && s_pad[slot].type == SIO_PAD_JOGCON;
    if (cmd) *cmd = on ? s_pad[slot].jogcon_command : 0;
    if (strength) *strength = on ? s_pad[slot].jogcon_strength : 0;
}

int sio_get_pad_config_mode(int slot) { return valid(slot) ? s_pad[slot].in_config : 0; }
int sio_get_pad_mode_locked(int slot) { return valid(slot) ? s_pad[slot].locked : 0; }
int sio_get_pad_config_capable(int slot) { return valid(slot) ? s_pad[slot].supports_config : 0; }
int sio_get_port_device(int slot) { return valid(slot) ? s_pad[slot].device_kind : 0; }
int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }
uint64_t sio_pad_host_type_generation(void) { return s_generation; }

int sio_get_resolved_digital_pad(int slot, PSXResolvedDigitalPad* out)
{
    if (!connected(slot) || s_pad[slot].type != SIO_PAD_DIGITAL)
        return 0;
    if (out)
        *out = s_pad[slot].history;
    return 1;
}

}  // extern "C"
