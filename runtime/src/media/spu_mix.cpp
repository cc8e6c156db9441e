// SPU frame mixer: voices, CD input, capture buffers, noise, the half-rate
// reverb and the main volume, one 44,100 Hz frame at a time.
#include <cstring>

#include "media/spu.h"
#include "media/spu_internal.h"
#include "media/spu_shadow.h"

using namespace spu_internal;

namespace spu_internal {
int g_tap_on;
uint32_t g_tap_frame;

void tap_reset()
{
    spu_shadow_reset();
    g_tap_on = 0;
    g_tap_frame = 0;
}
}  // namespace spu_internal

namespace {

SpuShadowFrameTap s_taps[kBlockFrames];
uint32_t s_tap_count;
int16_t s_voice_sums[2 * kBlockFrames];
int16_t s_silence[2 * kBlockFrames];

// Voice-by-voice rendering of a block: per-frame sums and the taps it needs.
int32_t s_dry[2 * kBlockFrames], s_send[2 * kBlockFrames];
int16_t s_vout[2][kBlockFrames], s_v1[kBlockFrames], s_v3[kBlockFrames];
uint16_t s_noise_at[kBlockFrames];
int s_force_frame_order;
uint64_t s_blocks_by_voice, s_blocks_redone;
SpuCore s_block_start;

// Renders every voice over the whole block at once. Only taken when nothing
// inside the block depends on the order of voices within a frame: no sound
// RAM interrupt can match (it would be raised by whichever access comes first)
// and no shadow tap is recorded.
int render_voices_by_voice(int frames, int count, int run_voices, uint32_t eon, uint16_t ctrl)
{
    std::memcpy(&s_block_start, &g_spu, sizeof(SpuCore));
    std::memset(s_dry, 0, sizeof(int32_t) * 2 * (size_t)frames);
    std::memset(s_send, 0, sizeof(int32_t) * 2 * (size_t)frames);
    // The noise generator clocks after the voices of each frame.
    for (int f = 0; f < frames; ++f) {
        s_noise_at[f] = g_spu.noise_lfsr;
        noise_clock(ctrl);
    }
    std::memset(s_vout[1], 0, sizeof(int16_t) * (size_t)frames);
    // The capture buffers take the first 4 KiB each frame; the reverb area when its writes are on.
    voice_order_begin(0x1000, (ctrl & 0x80u) ? (uint32_t)g_spu.regs[kRevBase] * 8 : kRamBytes);
    for (int v = 0; v < count; ++v) {
        int16_t* prev = s_vout[(v + 1) & 1];
        int16_t* cur = s_vout[v & 1];
        const int rev = v < kGuestVoices ? (eon >> v) & 1 : (g_spu.private_modes[v - kGuestVoices] >> 1) & 1;
        voice_span(v, frames, run_voices, rev, prev, s_noise_at, cur, s_dry, s_send);
        if (voice_order_conflict()) {
            voice_order_abandon();
            std::memcpy(&g_spu, &s_block_start, sizeof(SpuCore));
            ++s_blocks_redone;
            return 0;
        }
        if (v == 1)
            std::memcpy(s_v1, cur, sizeof(int16_t) * (size_t)frames);
        else if (v == 3)
            std::memcpy(s_v3, cur, sizeof(int16_t) * (size_t)frames);
    }
    voice_order_end();
    ++s_blocks_by_voice;
    return 1;
}

enum : uint32_t {
    dAPF1 = 0xDC0, dAPF2 = 0xDC2, vIIR = 0xDC4, vCOMB1 = 0xDC6, vCOMB2 = 0xDC8, vCOMB3 = 0xDCA, vCOMB4 = 0xDCC,
    vWALL = 0xDCE, vAPF1 = 0xDD0, vAPF2 = 0xDD2, mLSAME = 0xDD4, mRSAME = 0xDD6, mLCOMB1 = 0xDD8,
    mRCOMB1 = 0xDDA, mLCOMB2 = 0xDDC, mRCOMB2 = 0xDDE, dLSAME = 0xDE0, dRSAME = 0xDE2, mLDIFF = 0xDE4,
    mRDIFF = 0xDE6, mLCOMB3 = 0xDE8, mRCOMB3 = 0xDEA, mLCOMB4 = 0xDEC, mRCOMB4 = 0xDEE, dLDIFF = 0xDF0,
    dRDIFF = 0xDF2, mLAPF1 = 0xDF4, mRAPF1 = 0xDF6, mLAPF2 = 0xDF8, mRAPF2 = 0xDFA, vLIN = 0xDFC, vRIN = 0xDFE,
    vLOUT = 0xD84, vROUT = 0xD86,
};

// One reverb step's view of the registers (0xD80 on) and of the work area:
// local copies, which the byte stores into sound RAM cannot alias.
struct RevStep {
    uint16_t r[64];
    int64_t base, size, cur_rel;
    int irq, wren;
};

inline uint16_t rr(const RevStep& c, uint32_t off) { return c.r[(off - 0xD80u) / 2]; }
inline int16_t rv(const RevStep& c, uint32_t off) { return (int16_t)rr(c, off); }
inline int32_t rev_mul(int16_t vol, int32_t s) { return ((int32_t)vol * s) >> 15; }
inline uint32_t rev_mbase() { return (uint32_t)g_spu.regs[kRevBase] * 8; }

inline uint32_t rev_ea(const RevStep& c, uint32_t reg_off, int32_t bias)
{
    const int64_t size = c.size;
    int64_t rel = c.cur_rel + (int64_t)rr(c, reg_off) * 8 + bias;
    // Most accesses land inside the area or just past one end.
    if (rel >= size)
        rel = rel - size < size ? rel - size : rel % size;
    else if (rel < 0)
        rel = rel + size >= 0 ? rel + size : rel % size + size;
    return (uint32_t)(c.base + rel) & 0x7FFFEu;
}

inline int16_t rev_read(const RevStep& c, uint32_t reg_off, int32_t bias)
{
    const uint32_t a = rev_ea(c, reg_off, bias);
    if (c.irq)
        irq_match(a, 2);
    return (int16_t)(g_spu_ram[a] | g_spu_ram[a + 1] << 8);
}

inline void rev_write(const RevStep& c, uint32_t reg_off, int32_t v)
{
    if (!c.wren)
        return;
    const uint32_t a = rev_ea(c, reg_off, 0);
    if (c.irq)
        irq_match(a, 2);
    const uint16_t s = (uint16_t)clamp16(v);
    g_spu_ram[a] = (uint8_t)s;
    g_spu_ram[a + 1] = (uint8_t)(s >> 8);
    spu_ram_page_written(a);
}

inline int32_t all_pass(const RevStep& c, int32_t x, uint32_t m, uint32_t d, uint32_t vol)
{
    const int32_t bias = -(int32_t)rr(c, d) * 8;
    x -= rev_mul(rv(c, vol), rev_read(c, m, bias));
    rev_write(c, m, x);
    return rev_mul(rv(c, vol), clamp16(x)) + rev_read(c, m, bias);
}

void reverb_step(int32_t in_l, int32_t in_r, int wren)
{
    RevStep c;
    std::memcpy(c.r, &g_spu.regs[(0xD80u - 0xC00u) / 2], sizeof c.r);
    c.base = rev_mbase();
    c.size = (int64_t)kRamBytes - c.base;
    c.cur_rel = (int64_t)g_spu.rev_cur - c.base;
    // Nothing in a step writes SPUCNT, so the interrupt's enable holds for all of it.
    c.irq = (g_spu.regs[kSpuCnt] & 0x8040u) == 0x8040u;
    c.wren = wren;
    const int32_t lin = rev_mul(rv(c, vLIN), in_l), rin = rev_mul(rv(c, vRIN), in_r);
    const int16_t iir = rv(c, vIIR), wall = rv(c, vWALL);
    int32_t x = rev_read(c, mLSAME, -2);
    rev_write(c, mLSAME, x + rev_mul(iir, lin + rev_mul(wall, rev_read(c, dLSAME, 0)) - x));
    x = rev_read(c, mRSAME, -2);
    rev_write(c, mRSAME, x + rev_mul(iir, rin + rev_mul(wall, rev_read(c, dRSAME, 0)) - x));
    x = rev_read(c, mLDIFF, -2);
    rev_write(c, mLDIFF, x + rev_mul(iir, lin + rev_mul(wall, rev_read(c, dRDIFF, 0)) - x));
    x = rev_read(c, mRDIFF, -2);
    rev_write(c, mRDIFF, x + rev_mul(iir, rin + rev_mul(wall, rev_read(c, dLDIFF, 0)) - x));
    int32_t lout = rev_mul(rv(c, vCOMB1), rev_read(c, mLCOMB1, 0)) + rev_mul(rv(c, vCOMB2), rev_read(c, mLCOMB2, 0)) +
                   rev_mul(rv(c, vCOMB3), rev_read(c, mLCOMB3, 0)) + rev_mul(rv(c, vCOMB4), rev_read(c, mLCOMB4, 0));
    int32_t rout = rev_mul(rv(c, vCOMB1), rev_read(c, mRCOMB1, 0)) + rev_mul(rv(c, vCOMB2), rev_read(c, mRCOMB2, 0)) +
                   rev_mul(rv(c, vCOMB3), rev_read(c, mRCOMB3, 0)) + rev_mul(rv(c, vCOMB4), rev_read(c, mRCOMB4, 0));
    lout = all_pass(c, lout, mLAPF1, dAPF1, vAPF1);
    rout = all_pass(c, rout, mRAPF1, dAPF1, vAPF1);
    lout = all_pass(c, lout, mLAPF2, dAPF2, vAPF2);
    rout = all_pass(c, rout, mRAPF2, dAPF2, vAPF2);
    g_spu.rev_out_l = rev_mul(rv(c, vLOUT), clamp16(lout));
    g_spu.rev_out_r = rev_mul(rv(c, vROUT), clamp16(rout));
    g_spu.rev_cur = (g_spu.rev_cur + 2) & 0x7FFFEu;
    if (g_spu.rev_cur < rev_mbase())
        g_spu.rev_cur = rev_mbase();
}

void capture_write(uint32_t base, int16_t s)
{
    const uint32_t a = base + g_spu.capture_pos;
    irq_check(a, 2);
    g_spu_ram[a] = (uint8_t)s;
    g_spu_ram[a + 1] = (uint8_t)((uint16_t)s >> 8);
    spu_ram_page_written(a);
}

}  // namespace

namespace spu_internal {

void tap_voice(int idx, const SpuVoice& v, int audible)
{
    if (g_tap_frame >= kBlockFrames)
        return;
    SpuShadowVoiceTap& t = s_taps[g_tap_frame].voice[idx];
    auto at = [&](int j) { return v.window[3 + (j < 0 ? 0 : j > 27 ? 27 : j)]; };
    t.s[0] = at(v.sample_idx - 1);
    t.s[1] = at(v.sample_idx);
    t.s[2] = at(v.sample_idx + 1);
    t.s[3] = at(v.sample_idx + 2);
    t.frac = (float)v.phase / 4096.0f;
    t.env = v.env_level;
    t.active = (uint8_t)audible;
}

void tap_voice_volumes(int idx, int16_t vol_l, int16_t vol_r)
{
    if (g_tap_frame >= kBlockFrames)
        return;
    s_taps[g_tap_frame].voice[idx].vol_l = (int16_t)(vol_l / 2);
    s_taps[g_tap_frame].voice[idx].vol_r = (int16_t)(vol_r / 2);
}

}  // namespace spu_internal

extern "C" {

void spu_debug_force_frame_order(int on) { s_force_frame_order = on; }

void spu_debug_voice_order_stats(uint64_t* by_voice, uint64_t* redone)
{
    if (by_voice)
        *by_voice = s_blocks_by_voice;
    if (redone)
        *redone = s_blocks_redone;
}

const SpuShadowFrameTap* spu_shadow_tap_buffer(void) { return s_taps; }
uint32_t spu_shadow_tap_count(void) { return s_tap_count; }

void spu_render_block(int16_t* out, int frames)
{
    if (!out || frames <= 0)
        return;
    ++g_spu_render_blocks;
    const uint16_t ctrl = g_spu.regs[kSpuCnt];
    const int enabled = (ctrl & 0x8000u) != 0;
    const int cd_on = ctrl & 1;
    const int cd_reverb = (ctrl & 5u) == 5u;
    const int wren = (ctrl >> 7) & 1;
    const int16_t cd_vol_l = (int16_t)g_spu.regs[kCdVolL], cd_vol_r = (int16_t)g_spu.regs[kCdVolR];
    const uint32_t eon = g_spu.regs[kEonLo] | (uint32_t)g_spu.regs[kEonHi] << 16;
    const int count = g_spu.private_enabled ? kAllVoices : kGuestVoices;
    int any_clock = 0;
    if (enabled)
        for (int v = 0; v < count && !any_clock; ++v)
            any_clock = voice_needs_clock(v);
    g_tap_on = spu_shadow_enabled() ? 1 : 0;
    g_tap_frame = 0;
    s_tap_count = 0;
    if (g_tap_on)
        std::memset(s_taps, 0, sizeof(SpuShadowFrameTap) * (size_t)(frames < (int)kBlockFrames ? frames : kBlockFrames));
    const int voices_stage = any_clock || g_tap_on;
    const int by_voice = enabled && !g_tap_on && !s_force_frame_order && frames <= (int)kBlockFrames &&
                         (ctrl & 0x8040u) != 0x8040u && render_voices_by_voice(frames, count, voices_stage, eon, ctrl);
    int32_t block_peak = 0;
    for (int f = 0; f < frames; ++f) {
        const int16_t main_l = chan_volume(g_spu.regs[kMainVolL], &g_spu.sweep_main[0]);
        const int16_t main_r = chan_volume(g_spu.regs[kMainVolR], &g_spu.sweep_main[1]);
        int16_t out_l = 0, out_r = 0;
        if (enabled) {
            sweep_env_step(&g_spu.sweep_main[0], g_spu.regs[kMainVolL]);
            sweep_env_step(&g_spu.sweep_main[1], g_spu.regs[kMainVolR]);
            FrameMix m{0, 0, 0, 0, 0, 0};
            if (by_voice) {
                if (voices_stage)
                    m = FrameMix{s_dry[2 * f], s_dry[2 * f + 1], s_send[2 * f], s_send[2 * f + 1], s_v1[f], s_v3[f]};
            } else {
                mix_voices(count, voices_stage, eon, &m);
            }
            int32_t dry_l = m.dry_l, dry_r = m.dry_r, send_l = m.send_l, send_r = m.send_r;
            const int16_t v1 = m.v1, v3 = m.v3;
            if (voices_stage) {
                if (f < (int)kBlockFrames) {
                    s_voice_sums[2 * f] = clamp16(dry_l);
                    s_voice_sums[2 * f + 1] = clamp16(dry_r);
                }
            } else if (f < (int)kBlockFrames) {
                s_voice_sums[2 * f] = s_voice_sums[2 * f + 1] = 0;
            }
            int16_t cd_l = 0, cd_r = 0;
            if (!cd_audio_pop(&cd_l, &cd_r))
                cd_note_underflow(cd_on);
            if (cd_on) {
                const int32_t l = ((int32_t)cd_l * cd_vol_l) >> 15, r = ((int32_t)cd_r * cd_vol_r) >> 15;
                dry_l += l;
                dry_r += r;
                if (cd_reverb) {
                    send_l += l;
                    send_r += r;
                }
            }
            capture_write(0x000, cd_l);
            capture_write(0x400, cd_r);
            capture_write(0x800, v1);
            capture_write(0xC00, v3);
            g_spu.capture_pos = (g_spu.capture_pos + 2) & 0x3FFu;
            if (!by_voice)
                noise_clock(ctrl);
            int32_t wet_l, wet_r;
            if (g_spu.rev_phase == 0) {
                g_spu.rev_in_hold_l = send_l;
                g_spu.rev_in_hold_r = send_r;
                wet_l = g_spu.rev_out_l;
                wet_r = g_spu.rev_out_r;
                g_spu.rev_phase = 1;
            } else {
                const int32_t prev_l = g_spu.rev_out_l, prev_r = g_spu.rev_out_r;
                reverb_step(clamp16((g_spu.rev_in_hold_l + send_l) >> 1), clamp16((g_spu.rev_in_hold_r + send_r) >> 1),
                            wren);
                wet_l = (prev_l + g_spu.rev_out_l) >> 1;
                wet_r = (prev_r + g_spu.rev_out_r) >> 1;
                g_spu.rev_phase = 0;
            }
            out_l = clamp16(((int32_t)clamp16(dry_l + wet_l) * main_l) >> 15);
            out_r = clamp16(((int32_t)clamp16(dry_r + wet_r) * main_r) >> 15);
        }
        out[2 * f] = out_l;
        out[2 * f + 1] = out_r;
        const int32_t al = out_l < 0 ? -(int32_t)out_l : out_l, ar = out_r < 0 ? -(int32_t)out_r : out_r;
        const int32_t peak = al > ar ? al : ar;
        if (peak)
            ++g_render.nonzero_frames;
        if (peak > block_peak)
            block_peak = peak;
        if (g_tap_on && g_tap_frame < kBlockFrames) {
            SpuShadowFrameTap& t = s_taps[g_tap_frame];
            t.main_l = (int16_t)(main_l / 2);
            t.main_r = (int16_t)(main_r / 2);
            t.enabled = enabled;
            ++g_tap_frame;
            s_tap_count = g_tap_frame;
        }
    }
    if (enabled) {
        const int held = frames < (int)kBlockFrames ? frames : (int)kBlockFrames;
        audio_trace_pcm(AUDIO_TAP_VOICES, s_voice_sums, held);
        for (int rest = frames - held; rest > 0; rest -= (int)kBlockFrames)
            audio_trace_pcm(AUDIO_TAP_VOICES, s_silence, rest < (int)kBlockFrames ? rest : (int)kBlockFrames);
    }
    g_render.render_frames += (uint64_t)frames;
    g_render.last_peak = block_peak;
    if (block_peak > g_render.peak)
        g_render.peak = block_peak;
    spu_shadow_process(out, frames);
    if (void (*overlay)(int16_t*, uint32_t) = pcm_overlay())
        overlay(out, (uint32_t)frames);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, out, frames);
}
}
