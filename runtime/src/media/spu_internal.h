#pragma once
// State shared by the SPU's units (registers, voices, mixer, save-state
// sections, private voices, introspection). Only the SPU units include it.
#include <cstdint>

namespace spu_internal {

constexpr uint32_t kRamBytes = 0x80000;
constexpr uint32_t kRamMask = 0x7FFFF;
constexpr int kGuestVoices = 24;
constexpr int kAllVoices = 48;
constexpr uint32_t kBanks = 32;
constexpr uint32_t kCyclesPerFrame = 768;
constexpr uint32_t kCdRingFrames = 352800;
constexpr uint32_t kOutFrames = 16384;
constexpr uint32_t kBlockFrames = 2048;

// Register indices ((addr - 0x1F801C00) / 2).
constexpr uint32_t ri(uint32_t addr) { return (addr - 0x1F801C00u) / 2; }
constexpr uint32_t kMainVolL = ri(0x1F801D80u), kMainVolR = ri(0x1F801D82u);
constexpr uint32_t kRevVolL = ri(0x1F801D84u), kRevVolR = ri(0x1F801D86u);
constexpr uint32_t kKonLo = ri(0x1F801D88u), kKonHi = ri(0x1F801D8Au);
constexpr uint32_t kKoffLo = ri(0x1F801D8Cu), kKoffHi = ri(0x1F801D8Eu);
constexpr uint32_t kPmonLo = ri(0x1F801D90u), kPmonHi = ri(0x1F801D92u);
constexpr uint32_t kNonLo = ri(0x1F801D94u), kNonHi = ri(0x1F801D96u);
constexpr uint32_t kEonLo = ri(0x1F801D98u), kEonHi = ri(0x1F801D9Au);
constexpr uint32_t kEndxLo = ri(0x1F801D9Cu), kEndxHi = ri(0x1F801D9Eu);
constexpr uint32_t kRevBase = ri(0x1F801DA2u), kIrqAddr = ri(0x1F801DA4u);
constexpr uint32_t kTransferAddr = ri(0x1F801DA6u), kFifo = ri(0x1F801DA8u);
constexpr uint32_t kSpuCnt = ri(0x1F801DAAu), kSpuStat = ri(0x1F801DAEu);
constexpr uint32_t kCdVolL = ri(0x1F801DB0u), kCdVolR = ri(0x1F801DB2u);
constexpr uint32_t kCurMainL = ri(0x1F801DB8u), kCurMainR = ri(0x1F801DBAu);

enum : uint8_t { ADSR_ATTACK = 0, ADSR_DECAY = 1, ADSR_SUSTAIN = 2, ADSR_RELEASE = 3 };

struct SpuVoice {
    int32_t active;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    uint32_t sample_bank;
    uint32_t pending_bank;
    // The previous block's last three samples, then the current block's 28:
    // the four interpolation taps at sample i are window[i..i+3].
    int16_t window[31];
    int32_t sample_idx;
    uint32_t phase;
    int16_t hist1, hist2;
    uint8_t flags;
    uint16_t env_level;
    uint32_t adsr_divider;
    uint8_t adsr_phase;
};

struct SweepEnv {
    int16_t level;
    uint32_t divider;
};

// Everything a save state carries, plus the private voice bookkeeping.
struct SpuCore {
    uint16_t regs[256];
    SpuVoice voices[kAllVoices];
    SweepEnv sweep_voice[kAllVoices][2];
    SweepEnv sweep_main[2];
    uint32_t transfer_addr, key_on_count, endx_latch, kon_latch, koff_latch;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
    uint32_t capture_pos;
    uint16_t private_regs[kGuestVoices][8];
    uint8_t private_modes[kGuestVoices];
    uint64_t private_owners[kGuestVoices];
    int private_enabled;
};

struct SampleBank {
    uint8_t* data;
    uint32_t bytes;
};

extern SpuCore g_spu;
extern uint8_t g_spu_ram[kRamBytes];
extern SampleBank g_banks[kBanks];

// CD audio queue counters (the mixer and the introspection read them).
struct CdQueueInfo {
    uint32_t frames;
    uint64_t pushed, overflow, underflow;
};
CdQueueInfo cd_queue_info();
void cd_audio_reset_queue();
// The mixer found the queue empty; counted only while CD audio is on and
// some was pushed since the last reset.
void cd_note_underflow(int cd_on);
uint32_t cd_snapshot_frames();
void cd_snapshot_copy_out(int16_t* dst);
void cd_snapshot_load(const uint8_t* frames, uint32_t n);
void (*pcm_overlay())(int16_t*, uint32_t);

// Render counters.
struct RenderCounters {
    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;
};
extern RenderCounters g_render;

// Clock of the last rendered frame; set by the reset and by a state load.
void clock_rebase(uint32_t phase);
uint32_t clock_phase();

inline uint16_t voice_reg(int voice, int reg)
{
    return voice < kGuestVoices ? g_spu.regs[voice * 8 + reg] : g_spu.private_regs[voice - kGuestVoices][reg];
}
void irq_match(uint32_t addr, uint32_t len);
// The match only runs while SPUCNT has the SPU and its interrupt enabled.
inline void irq_check(uint32_t addr, uint32_t len)
{
    if ((g_spu.regs[kSpuCnt] & 0x8040u) == 0x8040u)
        irq_match(addr, len);
}
void sweep_env_write(SweepEnv* sw, uint16_t raw);
void sweep_env_step(SweepEnv* sw, uint16_t raw);
inline int16_t volume_reg_decode(uint16_t raw) { return (int16_t)(uint16_t)(raw * 2); }
inline int16_t chan_volume(uint16_t raw, const SweepEnv* sw) { return (raw & 0x8000u) ? sw->level : volume_reg_decode(raw); }
int voice_needs_clock(int idx);
int16_t voice_next_sample(int idx, int16_t previous_sample);
// One frame of the voice stage: steps every voice's sweeps, then (with
// run_voices) its sample, and sums the outputs.
struct FrameMix {
    int32_t dry_l, dry_r, send_l, send_r;
    int16_t v1, v3;
};
void mix_voices(int count, int run_voices, uint32_t eon, FrameMix* m);
// One voice over a run of frames: its sweeps, then (with run_voice) its
// samples, added into the interleaved dry and reverb-send sums. prev_out
// holds the previous voice's outputs (pitch modulation), noise_at the noise
// value of each frame.
void voice_span(int idx, int frames, int run_voice, int rev, const int16_t* prev_out, const uint16_t* noise_at,
                int16_t* out, int32_t* dry, int32_t* send);
// Voice-by-voice rendering of a block: voice events are held and recorded
// in frame order at the end; a voice reading sound RAM below written_below or
// from written_from on (written by the mixer during the block) marks a conflict.
void voice_order_begin(uint32_t written_below, uint32_t written_from);
int voice_order_conflict();
void voice_order_abandon();
void voice_order_end();
void noise_clock(uint16_t ctrl);
void clear_voice(int idx);
void start_voice(int idx, uint32_t bank, uint16_t start_reg, uint16_t repeat_reg);
void release_voice(int idx);

// Event ring (kinds as in spu.h).
void event_reset();
void private_reset();
void banks_reset();

// Shadow tap of the mixer.
extern int g_tap_on;
extern uint32_t g_tap_frame;
void tap_voice(int idx, const SpuVoice& v, int audible);
void tap_voice_volumes(int idx, int16_t vol_l, int16_t vol_r);
// The mixer's output stage back to the start: no tap, and the shadow mix it
// feeds starts its proof again.
void tap_reset();

inline int16_t clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace spu_internal
