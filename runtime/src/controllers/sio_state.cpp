// Serial port 0's save-state section. A section is parsed into a copy and
// checked before anything is applied, so a crafted or cut state can neither
// index outside the port's buffers nor leave the port half loaded.
#include "sio_state.h"

#include <cstring>
#include <initializer_list>

#include "pst_wire.h"
#include "sio_internal.h"

namespace {

constexpr uint32_t kFull = 655;

void emit_card(PstW* w, const SioCardSnap& c, bool with_slot, int32_t slot, int& ok)
{
    ok &= pst_w_u32(w, c.state);
    if (with_slot) {
        ok &= pst_w_i32(w, slot);
    }
    ok &= pst_w_u8(w, c.cmd);
    ok &= pst_w_u16(w, c.sector);
    ok &= pst_w_u8(w, c.sector_msb);
    ok &= pst_w_u8(w, c.sector_lsb);
    ok &= pst_w_bytes(w, c.data, 128);
    ok &= pst_w_i32(w, c.data_idx);
    ok &= pst_w_u8(w, c.checksum);
    ok &= pst_w_u8(w, c.flag);
}

int emit(PstW* w, const SioSnapshot& s)
{
    int ok = 1;
    ok &= pst_w_u8(w, s.tx_data);
    ok &= pst_w_u8(w, s.rx_data);
    for (uint16_t v : {s.stat, s.mode, s.ctrl, s.baud, s.sio1_mode, s.sio1_ctrl, s.sio1_baud})
        ok &= pst_w_u16(w, v);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, p.analog);
    ok &= pst_w_u8(w, s.pad_connected);
    ok &= pst_w_u32(w, s.pad_state);
    ok &= pst_w_i32(w, s.selected_slot);
    ok &= pst_w_bytes(w, s.pad_response, 8);
    ok &= pst_w_u8(w, s.pad_response_len);
    ok &= pst_w_u8(w, s.pad_response_idx);
    ok &= pst_w_u8(w, s.pad_current_cmd);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, p.in_config);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_i16(w, p.type_req);
    emit_card(w, s.card, true, s.mc_slot, ok);
    emit_card(w, s.saved[0], false, 0, ok);
    emit_card(w, s.saved[1], false, 0, ok);
    ok &= pst_w_u32(w, s.active_device);
    ok &= pst_w_i32(w, s.timing_active);
    ok &= pst_w_i32(w, s.shift_active);
    ok &= pst_w_u8(w, s.shift_byte);
    ok &= pst_w_i32(w, s.shift_remaining);
    ok &= pst_w_i32(w, s.tx_buffered);
    ok &= pst_w_u8(w, s.tx_buffer);
    for (int32_t v : {s.shift_ack_irq_en, s.tx_buffer_ack_irq_en, s.pending_ack, s.ack_remaining, s.pending_ack_irq_en})
        ok &= pst_w_i32(w, v);
    ok &= pst_w_u32(w, s.bus_owner);
    ok &= pst_w_u32(w, s.bus_byte_index);
    for (int32_t v : {s.irq_pending, s.irq_countdown, s.ack_visible_reads})
        ok &= pst_w_i32(w, v);
    for (uint8_t v : {s.irq_src, s.irq_slot, s.irq_delay, s.irq_mc_state})
        ok &= pst_w_u8(w, v);
    ok &= pst_w_u32(w, s.irq_byte_seq);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_bytes(w, p.rumble_map, 6);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, p.rumble_small);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, p.rumble_large);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, (uint8_t)p.jogcon_last_steering);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, p.jogcon_command);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, p.locked);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, p.analog_device);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, p.device_kind);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_u8(w, p.mouse_buttons);
    for (const SioPadSnap& p : s.pad)
        ok &= pst_w_bytes(w, p.guncon, 6);
    for (const SioPadSnap& p : s.pad) {
        ok &= pst_w_u8(w, p.mouse_pressed);
        ok &= pst_w_u64(w, p.mouse_press_cycle[0]);
        ok &= pst_w_u64(w, p.mouse_press_cycle[1]);
        ok &= pst_w_i16(w, p.mouse_motion[0]);
        ok &= pst_w_i16(w, p.mouse_motion[1]);
    }
    ok &= pst_w_bytes(w, s.pad_response + 8, 26);
    return ok;
}

SioSnapshot capture()
{
    SioSnapshot s{};
    sio_port_capture(s);
    pad_capture(s);
    card_capture(s);
    return s;
}

bool read_card(PstR* r, SioCardSnap& c, bool with_slot, int32_t* slot)
{
    bool ok = pst_r_u32(r, &c.state);
    if (with_slot)
        ok = ok && pst_r_i32(r, slot);
    return ok && pst_r_u8(r, &c.cmd) && pst_r_u16(r, &c.sector) && pst_r_u8(r, &c.sector_msb) &&
           pst_r_u8(r, &c.sector_lsb) && pst_r_bytes(r, c.data, 128) && pst_r_i32(r, &c.data_idx) &&
           pst_r_u8(r, &c.checksum) && pst_r_u8(r, &c.flag);
}

void mode_defaults(SioSnapshot& s)
{
    for (SioPadSnap& p : s.pad) {
        p.locked = 0;
        p.analog_device = p.analog == 2 ? 2 : 1;
    }
}

void jogcon_off(SioSnapshot& s)
{
    for (SioPadSnap& p : s.pad)
        p.jogcon_last_steering = 0, p.jogcon_command = 0, p.jogcon_strength = 0;
}

// The parse, into s; false when the bytes run out or do not end the section.
bool parse(PstR* r, uint32_t len, SioSnapshot& s)
{
    for (SioPadSnap& p : s.pad) {
        p.mouse_motion[0] = p.mouse_motion[1] = 0;
        p.mouse_buttons = p.mouse_pressed = 0;
        p.mouse_press_cycle[0] = p.mouse_press_cycle[1] = 0;
        static const uint8_t kIdle[6] = {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00};
        std::memcpy(p.guncon, kIdle, 6);
    }
    bool ok = pst_r_u8(r, &s.tx_data) && pst_r_u8(r, &s.rx_data);
    for (uint16_t* v : {&s.stat, &s.mode, &s.ctrl, &s.baud, &s.sio1_mode, &s.sio1_ctrl, &s.sio1_baud})
        ok = ok && pst_r_u16(r, v);
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_u8(r, &p.analog);
    ok = ok && pst_r_u8(r, &s.pad_connected) && pst_r_u32(r, &s.pad_state) && pst_r_i32(r, &s.selected_slot) &&
         pst_r_bytes(r, s.pad_response, 8) && pst_r_u8(r, &s.pad_response_len) &&
         pst_r_u8(r, &s.pad_response_idx) && pst_r_u8(r, &s.pad_current_cmd);
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_u8(r, &p.in_config);
    if (!ok)
        return false;
    if (s.pad_response_len > (len == kFull ? 34 : 8))
        s.pad_state = s.pad_response_len = s.pad_response_idx = s.pad_current_cmd = 0;
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_i16(r, &p.type_req);
    ok = ok && read_card(r, s.card, true, &s.mc_slot) && read_card(r, s.saved[0], false, nullptr) &&
         read_card(r, s.saved[1], false, nullptr) && pst_r_u32(r, &s.active_device);
    ok = ok && pst_r_i32(r, &s.timing_active) && pst_r_i32(r, &s.shift_active) && pst_r_u8(r, &s.shift_byte) &&
         pst_r_i32(r, &s.shift_remaining) && pst_r_i32(r, &s.tx_buffered) && pst_r_u8(r, &s.tx_buffer);
    for (int32_t* v : {&s.shift_ack_irq_en, &s.tx_buffer_ack_irq_en, &s.pending_ack, &s.ack_remaining,
                       &s.pending_ack_irq_en})
        ok = ok && pst_r_i32(r, v);
    ok = ok && pst_r_u32(r, &s.bus_owner) && pst_r_u32(r, &s.bus_byte_index);
    for (int32_t* v : {&s.irq_pending, &s.irq_countdown, &s.ack_visible_reads})
        ok = ok && pst_r_i32(r, v);
    for (uint8_t* v : {&s.irq_src, &s.irq_slot, &s.irq_delay, &s.irq_mc_state})
        ok = ok && pst_r_u8(r, v);
    ok = ok && pst_r_u32(r, &s.irq_byte_seq);
    if (!ok)
        return false;
    if (len == kFull - 108) {
        for (SioPadSnap& p : s.pad) {
            std::memset(p.rumble_map, 0xFF, 6);
            p.rumble_map[0] = 0;
            p.rumble_map[1] = 1;
            p.rumble_small = p.rumble_large = 0;
        }
        jogcon_off(s);
        mode_defaults(s);
        return true;
    }
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_bytes(r, p.rumble_map, 6);
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_u8(r, &p.rumble_small);
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_u8(r, &p.rumble_large);
    if (!ok)
        return false;
    if (len == kFull - 92) {
        jogcon_off(s);
        mode_defaults(s);
        return true;
    }
    for (SioPadSnap& p : s.pad) {
        uint8_t v = 0;
        ok = ok && pst_r_u8(r, &v);
        p.jogcon_last_steering = (int8_t)v;
    }
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_u8(r, &p.jogcon_command);
    if (!ok)
        return false;
    if (len == kFull - 88) {
        mode_defaults(s);
        return true;
    }
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_u8(r, &p.locked);
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_u8(r, &p.analog_device);
    if (!ok)
        return false;
    for (SioPadSnap& p : s.pad) {
        p.locked = p.locked ? 1 : 0;
        p.analog_device = p.analog_device == 2 ? 2 : 1;
    }
    if (len == kFull - 84)
        return true;
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_u8(r, &p.device_kind);
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_u8(r, &p.mouse_buttons);
    for (SioPadSnap& p : s.pad)
        ok = ok && pst_r_bytes(r, p.guncon, 6);
    for (SioPadSnap& p : s.pad) {
        if (p.device_kind != 1 && p.device_kind != 3)
            p.device_kind = 0;
        ok = ok && pst_r_u8(r, &p.mouse_pressed) && pst_r_u64(r, &p.mouse_press_cycle[0]) &&
             pst_r_u64(r, &p.mouse_press_cycle[1]) && pst_r_i16(r, &p.mouse_motion[0]) &&
             pst_r_i16(r, &p.mouse_motion[1]);
    }
    ok = ok && pst_r_bytes(r, s.pad_response + 8, 26);
    return ok && r->p == r->end;
}

bool card_ok(const SioCardSnap& c) { return c.state <= 22 && c.data_idx >= 0 && c.data_idx <= 128; }

// Values the port uses as states or indices must be ones it can reach.
bool sane(const SioSnapshot& s)
{
    for (const SioPadSnap& p : s.pad)
        if (p.analog > 3 || p.type_req < -2 || p.type_req > 3 || p.in_config > 1)
            return false;
    return s.pad_state <= 2 && (s.selected_slot == 0 || s.selected_slot == 1) && s.pad_response_idx <= 34 &&
           card_ok(s.card) && card_ok(s.saved[0]) && card_ok(s.saved[1]) && (s.mc_slot == 0 || s.mc_slot == 1) &&
           s.active_device <= 2 && s.bus_owner <= 3;
}

}  // namespace

extern "C" {

uint32_t sio_snapshot_bytes(void)
{
    PstW w;
    pst_w_init(&w, nullptr, 0);
    emit(&w, capture());
    return (uint32_t)w.written;
}

void sio_snapshot_write(uint8_t* p)
{
    if (!p)
        return;
    PstW w;
    pst_w_init(&w, p, kFull);
    emit(&w, capture());
}

}  // extern "C"

namespace {

bool layout_length(const uint8_t* p, uint32_t len)
{
    const uint32_t n = sio_snapshot_bytes();
    return p && (len == n || len == n - 84 || len == n - 88 || len == n - 92 || len == n - 108);
}

// The section over the port's own state (older layouts leave the later
// parts as they are); true when it reads whole and every value is one the
// port can reach.
bool parse_section(const uint8_t* p, uint32_t len, SioSnapshot& s)
{
    if (!layout_length(p, len))
        return false;
    s = capture();
    PstR r;
    pst_r_init(&r, p, len);
    return parse(&r, len, s) && sane(s);
}

}  // namespace

extern "C" {

int sio_snapshot_validate(const uint8_t* p, uint32_t len)
{
    SioSnapshot s;
    return parse_section(p, len, s) ? 1 : 0;
}

int sio_snapshot_read(const uint8_t* p, uint32_t len)
{
    SioSnapshot s;
    if (!parse_section(p, len, s))
        return 0;
    sio_port_apply(s);
    pad_apply(s);
    card_apply(s);
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5])
{
    if (!out)
        return;
    const uint32_t ends[5] = {16, 44, 481, 539, sio_snapshot_bytes()};
    std::memcpy(out, ends, sizeof ends);
}

}  // extern "C"
