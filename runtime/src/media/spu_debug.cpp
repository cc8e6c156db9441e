// SPU introspection records and the voice event ring. Reading never changes
// the SPU and never catches it up.
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "media/spu.h"
#include "media/spu_internal.h"

using namespace spu_internal;

namespace {

SpuEvent s_events[SPU_EVENT_RING];
uint32_t s_event_idx;
uint64_t s_event_seq;

uint32_t pair(uint32_t lo, uint32_t hi) { return g_spu.regs[lo] | (uint32_t)g_spu.regs[hi] << 16; }

uint32_t active_mask()
{
    uint32_t m = 0;
    for (int v = 0; v < kGuestVoices; ++v)
        if (g_spu.voices[v].active)
            m |= 1u << v;
    return m;
}

void fill_voice(int idx, SpuVoiceState* out)
{
    const SpuVoice& v = g_spu.voices[idx];
    out->active = v.active;
    out->vol_ctrl_l = voice_reg(idx, 0);
    out->vol_ctrl_r = voice_reg(idx, 1);
    out->pitch = voice_reg(idx, 2);
    out->start_lo = voice_reg(idx, 3);
    out->adsr_lo = voice_reg(idx, 4);
    out->adsr_hi = voice_reg(idx, 5);
    out->loop_lo = voice_reg(idx, 7);
    out->cur_addr = v.cur_addr;
    out->repeat_addr = v.repeat_addr;
    out->last_flags = v.flags;
    out->sample_idx = (uint8_t)v.sample_idx;
    out->phase = (uint16_t)v.phase;
    out->env_level = v.env_level;
    out->adsr_phase = v.adsr_phase;
    out->vol_cur_l = chan_volume(out->vol_ctrl_l, &g_spu.sweep_voice[idx][0]);
    out->vol_cur_r = chan_volume(out->vol_ctrl_r, &g_spu.sweep_voice[idx][1]);
    out->sample_bank = v.sample_bank;
    out->pending_bank = v.pending_bank;
    if (idx < kGuestVoices)
        out->mode = (uint8_t)(((pair(kNonLo, kNonHi) >> idx) & 1) | (((pair(kEonLo, kEonHi) >> idx) & 1) << 1));
    else
        out->mode = g_spu.private_modes[idx - kGuestVoices];
}

}  // namespace

namespace spu_internal {
void event_reset() { spu_event_reset(); }
}  // namespace spu_internal

extern "C" {

void spu_debug_info(SpuDebugInfo* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->ctrl = g_spu.regs[kSpuCnt];
    out->active_mask = active_mask();
    out->main_l = (int16_t)(chan_volume(g_spu.regs[kMainVolL], &g_spu.sweep_main[0]) / 2);
    out->main_r = (int16_t)(chan_volume(g_spu.regs[kMainVolR], &g_spu.sweep_main[1]) / 2);
    out->cd_l = (int16_t)g_spu.regs[kCdVolL];
    out->cd_r = (int16_t)g_spu.regs[kCdVolR];
    out->key_on_count = g_spu.key_on_count;
    out->render_frames = g_render.render_frames;
    out->nonzero_frames = g_render.nonzero_frames;
    out->last_peak = g_render.last_peak;
    out->peak = g_render.peak;
    const CdQueueInfo cd = cd_queue_info();
    out->cd_frames = cd.frames;
    out->cd_push_frames = cd.pushed;
    out->cd_overflow_frames = cd.overflow;
    out->cd_underflow_frames = cd.underflow;
}

void spu_get_global_state(SpuGlobalState* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->ctrl = g_spu.regs[kSpuCnt];
    out->main_vol_l = g_spu.regs[kMainVolL];
    out->main_vol_r = g_spu.regs[kMainVolR];
    out->kon_latch = g_spu.kon_latch & 0xFFFFFFu;
    out->koff_latch = g_spu.koff_latch & 0xFFFFFFu;
    out->pmon = pair(kPmonLo, kPmonHi);
    out->non = pair(kNonLo, kNonHi);
    out->eon = pair(kEonLo, kEonHi);
    out->endx = g_spu.endx_latch & 0xFFFFFFu;
    out->active_mask = active_mask();
    out->irq_flag = g_spu.irq_flag;
    out->reverb_on = (g_spu.regs[kSpuCnt] >> 7) & 1;
    out->irq_addr = (uint32_t)g_spu.regs[kIrqAddr] * 8;
    out->reverb_mbase = (uint32_t)g_spu.regs[kRevBase] * 8;
    out->reverb_cur = g_spu.rev_cur;
    out->capture_pos = g_spu.capture_pos;
    out->noise_lfsr = g_spu.noise_lfsr;
    for (int v = 0; v < kGuestVoices; ++v) {
        if (g_spu.regs[v * 8] & 0x8000u)
            out->sweep_l_mask |= 1u << v;
        if (g_spu.regs[v * 8 + 1] & 0x8000u)
            out->sweep_r_mask |= 1u << v;
    }
    out->sweep_main = ((g_spu.regs[kMainVolL] >> 15) & 1) | (((g_spu.regs[kMainVolR] >> 15) & 1) << 1);
}

void spu_get_voice_state(int idx, SpuVoiceState* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    if (idx >= 0 && idx < kGuestVoices)
        fill_voice(idx, out);
}

void spu_get_mix_voice_state(int idx, SpuVoiceState* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    if (idx >= 0 && idx < kAllVoices)
        fill_voice(idx, out);
}

int spu_get_private_voice_state(unsigned slot, SpuVoiceState* out)
{
    if (!out)
        return 0;
    std::memset(out, 0, sizeof *out);
    if (slot > 23)
        return 0;
    fill_voice(kGuestVoices + (int)slot, out);
    return 1;
}

void spu_event_record(uint8_t kind, int voice, uint32_t addr)
{
    SpuEvent& e = s_events[s_event_idx % SPU_EVENT_RING];
    e.seq = s_event_seq++;
    e.frame = (uint32_t)s_frame_count;
    e.kind = kind;
    e.voice = (uint8_t)voice;
    e.addr = addr;
    if (voice >= 0 && voice < kAllVoices) {
        e.pitch = voice_reg(voice, 2);
        e.adsr_lo = voice_reg(voice, 4);
        e.adsr_hi = voice_reg(voice, 5);
        e.vol_l = voice_reg(voice, 0);
        e.vol_r = voice_reg(voice, 1);
    } else {
        e.pitch = e.adsr_lo = e.adsr_hi = e.vol_l = e.vol_r = 0;
    }
    ++s_event_idx;
}

uint64_t spu_event_total(void) { return s_event_seq; }

uint32_t spu_event_get(SpuEvent* out, uint32_t max_count)
{
    if (!out || max_count == 0)
        return 0;
    const uint64_t held = s_event_seq < SPU_EVENT_RING ? s_event_seq : SPU_EVENT_RING;
    const uint32_t n = (uint32_t)(held < max_count ? held : max_count);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = s_events[(s_event_idx - n + i) % SPU_EVENT_RING];
    return n;
}

void spu_event_reset(void)
{
    // Only the slots written since the last reset hold anything; clearing the
    // whole 32 MiB ring would cost every start several milliseconds.
    const uint64_t used = s_event_seq < SPU_EVENT_RING ? s_event_seq : SPU_EVENT_RING;
    std::memset(s_events, 0, sizeof(SpuEvent) * (size_t)used);
    s_event_idx = 0;
    s_event_seq = 0;
}
}
