// Local pad reads for mods.
//
// The press-preserving reader turns SIO's per-button press counters into
// one held word per host frame: a button held last frame stays held only
// while SIO still holds it and no press is pending (a pending press forces
// one released frame first); a button not held becomes held when a press
// is pending (consuming it) or SIO holds it. A gap of frames, a new press
// history, or more presses than it can show (over 4 per button) make it
// start over from the caller's legacy word.
#include "input/mod_pad_reads.h"

#include <cstring>

#include "input/input_gate.h"
#include "input/local_mouse_host.h"
#include "input/mod_controller_source.h"
#include "input/mod_pad_transform.h"
#include "input/mouse_ports.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "controllers/psx_keybinds.h"
#include "host_input.h"

namespace {

constexpr uint32_t kReaderSize = 152;
constexpr uint32_t kMaxPending = 4;
uint64_t s_frame;
uint64_t s_injected_frame = ~0ull;

}  // namespace

void mod_pad_reads_note_injected_frame(uint64_t frame) { s_injected_frame = frame; }
void mod_pad_reads_set_frame(uint64_t frame) { s_frame = frame; }

void digital_pad_reader_reset(TarnModDigitalPadReader* r)
{
    if (!r)
        return;
    std::memset(r, 0, sizeof *r);
    r->struct_size = kReaderSize;
}

int digital_pad_reader_read(TarnModDigitalPadReader* r, const PSXResolvedDigitalPad* s, uint64_t frame,
                            uint32_t legacy, uint32_t* out)
{
    if (!r || !s || !out || r->struct_size != kReaderSize)
        return 0;
    if (r->valid && r->generation == s->generation && (frame == r->frame || frame == r->frame + 1)) {
        if (frame == r->frame) {
            *out = r->held;
            return 1;
        }
        bool consistent = true;
        uint32_t delta[16];
        for (int i = 0; i < 16; ++i) {
            delta[i] = s->press[i] - r->last_press[i];
            if (delta[i] > kMaxPending || delta[i] + r->pending[i] > kMaxPending)
                consistent = false;
        }
        if (consistent) {
            uint32_t held = 0;
            for (int i = 0; i < 16; ++i) {
                r->pending[i] += delta[i];
                r->last_press[i] = s->press[i];
                const uint32_t bit = 1u << i;
                const bool sio_holds = (s->held & bit) != 0;
                if (r->held & bit) {
                    if (sio_holds && !r->pending[i])
                        held |= bit;
                } else if (r->pending[i]) {
                    --r->pending[i];
                    held |= bit;
                } else if (sio_holds) {
                    held |= bit;
                }
            }
            r->held = held;
            r->frame = frame;
            *out = held;
            return 1;
        }
    }
    digital_pad_reader_reset(r);
    r->generation = s->generation;
    r->frame = frame;
    r->held = legacy;
    r->valid = 1;
    std::memcpy(r->last_press, s->press, sizeof r->last_press);
    return 0;
}

extern "C" {

int psx_mod_local_input_available(int player_valid, int connected, int netplay_active, int resimulating)
{
    return player_valid && connected && !netplay_active && !resimulating ? 1 : 0;
}

int psx_mod_read_local_pad_sticks(unsigned player, uint8_t out[4])
{
    if (!out)
        return 0;
    out[0] = out[1] = out[2] = out[3] = 128;
    if (player >= 2 || input_gate_netplay())
        return 0;
    const PlayerInput& seat = g_players[player];
    const bool dev = player == 0 && dev_any_input_enabled();
    const bool attached = seat.kind == PLAYER_KEYBOARD || (seat.kind == PLAYER_GAMEPAD && seat.handle);
    if (!attached && !dev)
        return 0;
    if (attached) {
        pad_sticks_for(seat, (int)player + 1, out);
        return 1;
    }
    if (host_hotkey_input_focused())
        psx_keybinds_sticks(host_input_keyboard_state(), (int)player + 1, out);
    dev_any_controller_sticks(out);
    return 1;
}

int psx_mod_read_digital_pad(unsigned player, TarnModDigitalPadReader* reader, uint32_t legacy, uint32_t* buttons)
{
    if (!reader || reader->struct_size != kReaderSize || !buttons)
        return 0;
    const bool usable = s_injected_frame != s_frame && player == 0 && g_offline_pad_count == 1 &&
                        local_mouse_live(-1) && !psx_local_mouse_installed() && !mod_controller_source_present(0) &&
                        mod_pad_transform_initial_type(0) < 0 && !g_mod_controller_policy[0].callback &&
                        g_mod_controller_mode_override[0] == -1;
    PSXResolvedDigitalPad resolved;
    if (!usable || !sio_get_resolved_digital_pad(0, &resolved)) {
        digital_pad_reader_reset(reader);
        return 0;
    }
    return digital_pad_reader_read(reader, &resolved, s_frame, legacy, buttons);
}

}  // extern "C"
