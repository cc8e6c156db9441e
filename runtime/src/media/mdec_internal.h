#pragma once
// The MDEC's state, shared by the port unit (mdec.cpp) and the decoder
// (mdec_decode.cpp). Private to media/.
#include <cstdint>

struct MDECState {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint16_t* input;
    uint32_t input_cap;
    uint8_t* output;
    uint32_t output_size, output_pos, output_cap;
    uint8_t y_quant[64], uv_quant[64];
    int16_t scale[64];
    uint8_t output_bit15, output_signed, output_depth, current_block, busy, input_full, enable_dma_in,
        enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end;
    uint32_t dma_in_words, dma_out_words, dma_read_underflows;
};

extern MDECState mdec;
extern uint64_t mdec_last_color_decode_cycle;

// Grows the output buffer to hold need bytes; 0 when it cannot or need is
// past the most unread output held (8 MiB).
int mdec_output_reserve(uint32_t need);

// A decode command decodes each macroblock (each block in greyscale) as
// soon as its last halfword is in. begin: the command word has arrived;
// feed: more parameters did, 1 when that produced output; execute: the
// last one did, and what remains is decoded to the end of the input.
void mdec_decode_begin(void);
int mdec_decode_feed(void);
void mdec_execute_decode(void);
// Where the next macroblock's input ends, in halfwords, once it is all in;
// 0 before that.
uint32_t mdec_decode_macroblock_end(void);
// After a state load: the search for the next macroblock restarts at
// decode_input_pos.
void mdec_decode_rescan(void);
// The block the decoder is receiving, as the status register numbers it.
int mdec_decode_incoming_block(void);
// Runs the vector paths' self-check when mdec_power_on left it for the
// first decode.
void mdec_settle_vector_paths();

// Scalar and vector forms, exposed for the start-up self-checks and tests.
void mdec_idct_scalar(int16_t block[64], const int16_t scale[64]);
void mdec_idct_sse2(int16_t block[64], const int16_t scale[64]);
uint8_t* mdec_emit_rgb_pixel(uint8_t* out, int y, int cr, int cb, uint8_t depth, uint8_t bit15, uint8_t sign);
void mdec_encode_row24_sse2(const int16_t* by, const int16_t* cb4, const int16_t* cr4, uint8_t rgb_xor,
                            uint8_t* out);
void mdec_encode_row24_scalar(const int16_t* by, const int16_t* cb4, const int16_t* cr4, uint8_t sign,
                              uint8_t* out);
// px_xor: 0x8000 for bit 15 set, with 0x4210 for signed output.
void mdec_encode_row15_sse2(const int16_t* by, const int16_t* cb4, const int16_t* cr4, uint16_t px_xor,
                            uint8_t* out);
void mdec_encode_row15_scalar(const int16_t* by, const int16_t* cb4, const int16_t* cr4, uint8_t bit15,
                              uint8_t sign, uint8_t* out);
// Both self-checks; the first mismatch is described in why. 1 when both pass.
int mdec_self_check(char* why, int why_cap);
// 1 while the vector forms are in use; a failed self-check turns them off.
void mdec_use_vector_paths(int on);
