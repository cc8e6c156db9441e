#pragma once
// MDEC: the motion decoder's ports at 0x1F801820/0x1F801824, DMA channels 0
// (input) and 1 (output), its save-state section and the queries that tell
// whether a video is playing.
#include <cstdint>

struct MDECDebugState {
    uint32_t command, expected_halfwords, input_count, output_size, output_pos, output_depth, output_signed,
        output_bit15, busy, input_full, enable_dma_in, enable_dma_out, last_status, decode_macroblocks,
        decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end, dma_in_words, dma_out_words,
        dma_read_underflows;
};

struct MDECDebugEvent {
    uint64_t seq;
    uint32_t frame, kind, value, command, input_count, expected_halfwords, output_size, output_pos, macroblocks,
        blocks, stop_reason, underruns;
};

extern "C" {
// Resets the device and checks the vector decoding paths against the
// scalar ones: 0 (with a line on stderr) when they differ, and decoding
// then uses the scalar paths.
int mdec_init(void);
// The same reset at session start, with the self-check (and its line on
// failure) left for the first decode.
void mdec_power_on(void);
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);

int mdec_dma_write_ready(void);
int mdec_dma_read_ready(void);
void mdec_dma_write_word(uint32_t value);
uint32_t mdec_dma_write_words(const uint8_t* src, uint32_t max_words);
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t max_words);
void mdec_debug_dma_in_start(uint32_t addr, uint32_t words);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);

// Save-state section: 340 bytes, the received parameters, the output.
uint32_t mdec_snapshot_bytes(void);
int mdec_snapshot_write(uint8_t* p);
int mdec_snapshot_validate(const uint8_t* p, uint32_t len);
// The longest section the reader takes: every input and output buffer full.
uint32_t mdec_snapshot_max_bytes(void);
int mdec_snapshot_read(const uint8_t* p, uint32_t len);

uint32_t mdec_get_decode_count(void);
// 1 when a colour decode ended within about within_frames frames.
int mdec_recently_active(uint32_t within_frames);
// Guest cycles since the last colour decode; all ones for none.
uint64_t mdec_color_age_cycles(void);
void mdec_debug_get_state(MDECDebugState* out);
// The debug event ring (4096 records; nothing records into it yet).
uint64_t mdec_debug_get_event_total(void);
uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MDECDebugEvent* out, uint32_t max_count);
void mdec_debug_clear(void);
}
