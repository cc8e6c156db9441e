#pragma once
// SPU: 24 voices of ADPCM from 512 KiB of sound RAM, mixed with CD audio and
// reverb into a 44,100 Hz stereo output ring. Rendered lazily: every access
// first renders the whole output frames (768 guest cycles each) that are due.
#include <cstdint>

#include "media/audio_trace.h"

extern "C" {

// ---------------------------------------------------------------- registers, sound RAM, transfers
void spu_init(void);
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value);
// DMA channel 4: one word into or out of sound RAM at the transfer address.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);
// SPUCNT as stored, without catching up.
uint32_t spu_ctrl_read(void);
// 1 when SPUCNT has the SPU on (bit 15) and its interrupt enabled (bit 6)
// and the interrupt flag is not already set.
int spu_irq_can_raise(void);
uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
// Which 4 KiB pages of sound RAM were written since the state writer last
// looked (see machine/ram_pages_written.h): set by every writer of sound RAM.
#define SPU_RAM_PAGES 128
extern uint8_t g_spu_ram_page_written[SPU_RAM_PAGES];
void spu_ram_note_all_written(void);
static inline void spu_ram_page_written(uint32_t a) { g_spu_ram_page_written[(a >> 12) & (SPU_RAM_PAGES - 1)] = 1; }
uint32_t spu_ram_peek(uint32_t addr, void* out, uint32_t len);
void spu_irq_check(uint32_t addr, uint32_t len);

// ---------------------------------------------------------------- rendering and the output ring
extern uint64_t g_spu_render_blocks;
void spu_catch_up(void);
void spu_render_block(int16_t* out_stereo, int frames);
// Tests: render every block one frame at a time, voices in turn within each frame.
void spu_debug_force_frame_order(int on);
// Tests: voices step one sample at a time through the plain decode and
// interpolation, the reference the fast voice loop must equal.
void spu_debug_reference_voices(int on);
// Blocks rendered voice by voice, and those rendered again frame by frame
// because a voice read sound RAM the mixer writes during the block.
void spu_debug_voice_order_stats(uint64_t* by_voice, uint64_t* redone);
void spu_out_push(const int16_t* src, uint32_t frames);
uint32_t spu_output_available(void);
uint32_t spu_output_pop(int16_t* out_stereo, uint32_t max_frames);
void spu_output_drop(uint32_t frames);
uint64_t spu_output_overflow_drops(void);
void spu_output_flush(void);
void spu_set_output_gate(int (*suppressed)(void));
void spu_set_pcm_overlay(void (*callback)(int16_t*, uint32_t));

// ---------------------------------------------------------------- CD audio input
void spu_cd_audio_push(const int16_t* stereo, int frames);
void spu_cd_audio_reset(void);
int cd_audio_pop(int16_t* left, int16_t* right);

// ---------------------------------------------------------------- save-state sections (9 and 21)
uint32_t spu_snapshot_bytes(void);
uint32_t spu_snapshot_bytes_v1(void);
int spu_snapshot_len_ok(uint32_t len);
void spu_snapshot_write(uint8_t* p);
// 1 when taken; 0 refuses the section and leaves the SPU as it was.
int spu_snapshot_read(const uint8_t* p, uint32_t len);
// 1 when spu_snapshot_read would take the section; changes nothing.
int spu_snapshot_validate(const uint8_t* p, uint32_t len);
// The longest section any accepted layout has.
uint32_t spu_snapshot_max_bytes(void);
uint32_t spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(uint8_t* p);
int spu_cd_snapshot_read(const uint8_t* p, uint32_t len);
int spu_cd_snapshot_validate(const uint8_t* p, uint32_t len);
// A section with the whole CD-audio ring in it.
uint32_t spu_cd_snapshot_max_bytes(void);
struct SpuSnapPartDigests {
    uint32_t regs, voices, tail;
};
void spu_snapshot_part_digests(SpuSnapPartDigests* out);

// ---------------------------------------------------------------- sample banks and private voices
int spu_register_sample_bank(uint32_t bank, const void* adpcm, uint32_t bytes);
int spu_bind_next_voice_bank(unsigned voice, uint32_t bank);
uint32_t spu_sample_bank_epoch(void);
int spu_private_voice_play(unsigned slot, uint32_t bank, const uint16_t* regs, unsigned mode);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(unsigned slot, uint16_t left, uint16_t right);
int spu_private_voice_claim(uint64_t owner, uint32_t mask);
int spu_private_voice_release(uint64_t owner, uint32_t mask);
uint64_t spu_private_voice_owner(unsigned slot);
int spu_private_voice_play_owned(uint64_t owner, unsigned slot, uint32_t bank, const uint16_t* regs,
                                 unsigned mode);
int spu_private_voice_stop_owned(uint64_t owner, uint32_t mask);
int spu_private_voice_volume_owned(uint64_t owner, unsigned slot, uint16_t left, uint16_t right);
uint32_t spu_private_voice_active(void);

// ---------------------------------------------------------------- introspection and the event ring
struct SpuDebugInfo {
    uint32_t ctrl;
    uint32_t active_mask;
    int16_t main_l, main_r;
    int16_t cd_l, cd_r;
    uint32_t key_on_count;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    int32_t last_peak;
    int32_t peak;
    uint32_t cd_frames;
    uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};
struct SpuGlobalState {
    uint16_t ctrl, main_vol_l, main_vol_r;
    uint32_t kon_latch, koff_latch;
    uint32_t pmon, non, eon;
    uint32_t endx;
    uint32_t active_mask;
    uint16_t irq_flag, reverb_on;
    uint32_t irq_addr, reverb_mbase, reverb_cur, capture_pos;
    uint16_t noise_lfsr, noise_pad;
    uint32_t sweep_l_mask, sweep_r_mask, sweep_main;
};
struct SpuVoiceState {
    int active;
    uint16_t vol_ctrl_l, vol_ctrl_r, pitch, start_lo, adsr_lo, adsr_hi, loop_lo;
    uint32_t cur_addr, repeat_addr;
    uint8_t last_flags;
    uint8_t sample_idx;
    uint16_t phase;
    uint16_t env_level;
    uint8_t adsr_phase;
    int16_t vol_cur_l, vol_cur_r;
    uint32_t sample_bank, pending_bank;
    uint8_t mode;
};
enum { SPU_EV_KEYON = 1, SPU_EV_KEYOFF = 2, SPU_EV_END_STOP = 3, SPU_EV_END_LOOP = 4, SPU_EV_IRQ = 5 };
struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;
    uint8_t voice;
    uint16_t pitch;
    uint32_t addr;
    uint16_t adsr_lo, adsr_hi, vol_l, vol_r;
};
constexpr uint32_t SPU_EVENT_RING = 1u << 20;
void spu_debug_info(SpuDebugInfo* out);
void spu_get_global_state(SpuGlobalState* out);
void spu_get_voice_state(int idx, SpuVoiceState* out);
void spu_get_mix_voice_state(int idx, SpuVoiceState* out);
int spu_get_private_voice_state(unsigned slot, SpuVoiceState* out);
void spu_event_record(uint8_t kind, int voice, uint32_t addr);
uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent* out, uint32_t max_count);
void spu_event_reset(void);

// ---------------------------------------------------------------- shadow taps (read by the shadow mix)
struct SpuShadowVoiceTap {
    int16_t s[4];
    float frac;
    uint16_t env;
    int16_t vol_l, vol_r;
    uint8_t active;
};
struct SpuShadowFrameTap {
    SpuShadowVoiceTap voice[48];
    int16_t main_l, main_r;
    int enabled;
};
const SpuShadowFrameTap* spu_shadow_tap_buffer(void);
uint32_t spu_shadow_tap_count(void);
}
