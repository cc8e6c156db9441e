#pragma once
// What a mod may read of the local pad: player 1's press-preserving digital
// word (every press shows for at least one frame, and a release between two
// presses shows too) and a player's stick bytes.
#include <cstdint>

#include "controllers/sio_pad.h"

struct TarnModDigitalPadReader {
    uint32_t struct_size;  // 152
    uint32_t generation, held, valid;
    uint64_t frame;
    uint32_t last_press[16];
    uint32_t pending[16];
};

void digital_pad_reader_reset(TarnModDigitalPadReader* r);
// 1 with out set to this frame's held word (active high); 0 when the
// reader (re)synchronised and the caller keeps its legacy word.
int digital_pad_reader_read(TarnModDigitalPadReader* r, const PSXResolvedDigitalPad* s, uint64_t frame,
                            uint32_t legacy, uint32_t* out);

// The host frame marks a frame whose pad came from an override word.
void mod_pad_reads_note_injected_frame(uint64_t frame);
void mod_pad_reads_set_frame(uint64_t frame);

extern "C" {
int psx_mod_read_local_pad_sticks(unsigned player, uint8_t out[4]);
int psx_mod_local_input_available(int player_valid, int connected, int netplay_active, int resimulating);
int psx_mod_read_digital_pad(unsigned player, TarnModDigitalPadReader* reader, uint32_t legacy_buttons,
                             uint32_t* buttons);
}
