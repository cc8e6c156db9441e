// SPU registers, sound RAM, transfers, key-on/off, the IRQ address match,
// the catch-up clock, the output ring and the CD audio input queue.
#include "media/spu.h"

#include <cstring>

#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "media/spu_internal.h"
#include "host/host_zero.h"

namespace spu_internal {
SpuCore g_spu;
uint8_t g_spu_ram[kRamBytes];
RenderCounters g_render;
}  // namespace spu_internal

extern "C" {
uint8_t g_spu_ram_page_written[SPU_RAM_PAGES];

void spu_ram_note_all_written(void) { std::memset(g_spu_ram_page_written, 1, sizeof g_spu_ram_page_written); }
}

using namespace spu_internal;

extern "C" uint64_t g_spu_render_blocks;
uint64_t g_spu_render_blocks;

namespace {

uint64_t s_clock;
int s_clock_valid;
int s_catching_up;
int (*s_output_suppressed)(void);
void (*s_pcm_overlay)(int16_t*, uint32_t);
int16_t s_block[2 * kBlockFrames];

int16_t s_out[2 * kOutFrames];
uint32_t s_out_head, s_out_count;
uint64_t s_out_drops;

int16_t s_cd_ring[2 * kCdRingFrames];
bool s_cd_ring_written;
uint32_t s_cd_read, s_cd_write, s_cd_count;
uint64_t s_cd_pushed, s_cd_overflow, s_cd_underflow;

void key_on(uint32_t mask)
{
    for (int v = 0; v < kGuestVoices; ++v) {
        if (!(mask & (1u << v)))
            continue;
        const uint32_t bank = g_spu.voices[v].pending_bank;
        start_voice(v, bank, g_spu.regs[v * 8 + 3], g_spu.regs[v * 8 + 7]);
        g_spu.endx_latch &= ~(1u << v);
        spu_event_record(SPU_EV_KEYON, v, g_spu.voices[v].cur_addr);
    }
}

void key_off(uint32_t mask)
{
    for (int v = 0; v < kGuestVoices; ++v) {
        if (!(mask & (1u << v)) || !g_spu.voices[v].active)
            continue;
        spu_event_record(SPU_EV_KEYOFF, v, g_spu.voices[v].cur_addr);
        release_voice(v);
    }
}

uint16_t sweep_read(uint16_t raw, const SweepEnv& sw) { return (uint16_t)chan_volume(raw, &sw); }

}  // namespace

namespace spu_internal {

void irq_match(uint32_t addr, uint32_t len)
{
    if (len == 0)
        return;
    const uint32_t a = addr & kRamMask;
    const uint32_t want = g_spu.regs[kIrqAddr];
    for (uint32_t unit = a / 8; unit <= (a + len - 1) / 8; ++unit) {
        if ((unit & 0xFFFFu) != want)
            continue;
        if (!g_spu.irq_flag) {
            g_spu.irq_flag = 1;
            psx_irq_raise(9, (int)(want * 8));
            spu_event_record(SPU_EV_IRQ, 255, want * 8);
        }
        return;
    }
}

void clear_voice(int idx)
{
    std::memset(&g_spu.voices[idx], 0, sizeof(SpuVoice));
}

void start_voice(int idx, uint32_t bank, uint16_t start_reg, uint16_t repeat_reg)
{
    clear_voice(idx);
    SpuVoice& v = g_spu.voices[idx];
    v.sample_bank = bank;
    v.active = 1;
    v.cur_addr = (uint32_t)(start_reg & 0xFFFEu) * 8;
    v.repeat_addr = (uint32_t)(repeat_reg & 0xFFFEu) * 8;
    v.sample_idx = 28;
    v.env_level = 0;
    v.adsr_divider = 0;
    v.adsr_phase = ADSR_ATTACK;
    ++g_spu.key_on_count;
}

void release_voice(int idx)
{
    g_spu.voices[idx].adsr_phase = ADSR_RELEASE;
    g_spu.voices[idx].adsr_divider = 0;
}

void clock_rebase(uint32_t phase)
{
    const uint64_t now = psx_get_cycle_count();
    const uint64_t back = phase % kCyclesPerFrame;
    s_clock = now >= back ? now - back : now;
    s_clock_valid = 1;
    spu_output_flush();
}

uint32_t clock_phase()
{
    const uint64_t now = psx_get_cycle_count();
    return s_clock_valid && now >= s_clock ? (uint32_t)(now - s_clock) : 0;
}

CdQueueInfo cd_queue_info() { return {s_cd_count, s_cd_pushed, s_cd_overflow, s_cd_underflow}; }

void cd_audio_reset_queue()
{
    // An untouched ring is still zero: clearing it would only fault in its pages.
    if (s_cd_ring_written)
        std::memset(s_cd_ring, 0, sizeof s_cd_ring);
    s_cd_ring_written = false;
    s_cd_read = s_cd_write = s_cd_count = 0;
    s_cd_pushed = s_cd_overflow = s_cd_underflow = 0;
}

void cd_note_underflow(int cd_on)
{
    if (cd_on && s_cd_pushed)
        ++s_cd_underflow;
}

}  // namespace spu_internal

extern "C" {

// ---------------------------------------------------------------- registers

void spu_write(uint32_t addr, uint32_t value)
{
    spu_catch_up();
    if (addr < 0x1F801C00u || addr > 0x1F801DFFu)
        return;
    const uint16_t v16 = (uint16_t)value;
    audio_trace_event(AUDIO_EV_REG_WRITE, addr, v16);
    const uint32_t i = ri(addr);
    g_spu.regs[i] = v16;
    if (i < 192) {
        const int voice = (int)(i / 8), r = (int)(i & 7);
        if (r == 0 || r == 1)
            sweep_env_write(&g_spu.sweep_voice[voice][r], v16);
        else if (r == 7)
            g_spu.voices[voice].repeat_addr = ((uint32_t)(v16 & 0xFFFEu) * 8) & kRamMask;
        return;
    }
    switch (i) {
    case kMainVolL: sweep_env_write(&g_spu.sweep_main[0], v16); break;
    case kMainVolR: sweep_env_write(&g_spu.sweep_main[1], v16); break;
    case kKonLo:
        g_spu.kon_latch = (g_spu.kon_latch & 0xFFFF0000u) | v16;
        key_on(v16);
        break;
    case kKonHi:
        g_spu.kon_latch = (g_spu.kon_latch & 0xFFFFu) | (uint32_t)v16 << 16;
        key_on((uint32_t)v16 << 16);
        break;
    case kKoffLo:
        g_spu.koff_latch = (g_spu.koff_latch & 0xFFFF0000u) | v16;
        key_off(v16);
        break;
    case kKoffHi:
        g_spu.koff_latch = (g_spu.koff_latch & 0xFFFFu) | (uint32_t)v16 << 16;
        key_off((uint32_t)v16 << 16);
        break;
    case kRevBase: g_spu.rev_cur = (uint32_t)v16 * 8; break;
    case kIrqAddr: irq_check(g_spu.transfer_addr, 2); break;
    case kTransferAddr:
        g_spu.transfer_addr = (uint32_t)v16 * 8;
        irq_check(g_spu.transfer_addr, 2);
        break;
    case kFifo:
        irq_check(g_spu.transfer_addr, 2);
        if (g_spu.transfer_addr + 1 < kRamBytes) {
            g_spu_ram[g_spu.transfer_addr] = (uint8_t)v16;
            g_spu_ram[g_spu.transfer_addr + 1] = (uint8_t)(v16 >> 8);
            spu_ram_page_written(g_spu.transfer_addr);
        }
        g_spu.transfer_addr = (g_spu.transfer_addr + 2) & kRamMask;
        break;
    case kSpuCnt:
        if (!(v16 & 0x40u))
            g_spu.irq_flag = 0;
        else
            irq_check(g_spu.transfer_addr, 2);
        break;
    default: break;
    }
}

uint32_t spu_read(uint32_t addr)
{
    spu_catch_up();
    if (addr >= 0x1F801C00u && addr <= 0x1F801DFFu) {
        const uint32_t i = ri(addr);
        const uint16_t stored = g_spu.regs[i];
        if (i == kSpuStat) {
            const uint16_t ctrl = g_spu.regs[kSpuCnt];
            return (uint32_t)((ctrl & 0x3Fu) | (g_spu.irq_flag ? 0x40u : 0u) | ((ctrl & 0x20u) << 2) |
                              (g_spu.capture_pos & 0x200u ? 0x800u : 0u));
        }
        if (i == kCurMainL || i == kCurMainR) {
            const int side = i == kCurMainR;
            return sweep_read(g_spu.regs[kMainVolL + side], g_spu.sweep_main[side]);
        }
        if (i < 192 && (i & 7) <= 1 && (stored & 0x8000u))
            return (uint16_t)g_spu.sweep_voice[i / 8][i & 7].level;
        if ((i == kMainVolL || i == kMainVolR) && (stored & 0x8000u))
            return (uint16_t)g_spu.sweep_main[i - kMainVolL].level;
        if (i < 192 && (i & 7) == 6)
            return g_spu.voices[i / 8].env_level;
        if (i == kEndxLo)
            return g_spu.endx_latch & 0xFFFFu;
        if (i == kEndxHi)
            return (g_spu.endx_latch >> 16) & 0xFFu;
        return stored;
    }
    if (addr >= 0x1F801E00u && addr <= 0x1F801E5Fu) {
        const uint32_t voice = (addr - 0x1F801E00u) / 4, side = (addr >> 1) & 1;
        return sweep_read(g_spu.regs[voice * 8 + side], g_spu.sweep_voice[voice][side]);
    }
    return 0;
}

uint32_t spu_ctrl_read(void) { return g_spu.regs[kSpuCnt]; }

int spu_irq_can_raise(void) { return (g_spu.regs[kSpuCnt] & 0x8040u) == 0x8040u && !g_spu.irq_flag; }

void spu_irq_check(uint32_t addr, uint32_t len) { irq_check(addr, len); }

// ---------------------------------------------------------------- sound RAM and transfers

void spu_dma_write(uint32_t word)
{
    spu_catch_up();
    const uint32_t a = g_spu.transfer_addr;
    irq_check(a, 4);
    if (a + 3 < kRamBytes) {
        for (int b = 0; b < 4; ++b)
            g_spu_ram[a + b] = (uint8_t)(word >> (8 * b));
        spu_ram_page_written(a);
    }
    g_spu.transfer_addr = (a + 4) & kRamMask;
}

uint32_t spu_dma_read(void)
{
    spu_catch_up();
    const uint32_t a = g_spu.transfer_addr;
    irq_check(a, 4);
    uint32_t w = 0;
    if (a + 3 <= kRamMask)
        for (int b = 0; b < 4; ++b)
            w |= (uint32_t)g_spu_ram[a + b] << (8 * b);
    g_spu.transfer_addr = (a + 4) & kRamMask;
    return w;
}

int spu_dma_ready(void) { return 1; }

uint8_t* spu_get_ram(void) { return g_spu_ram; }
uint8_t* spu_get_ram_ptr(void) { return g_spu_ram; }
uint32_t spu_get_ram_bytes(void) { return kRamBytes; }

uint32_t spu_ram_peek(uint32_t addr, void* out, uint32_t len)
{
    if (!out || addr > kRamMask)
        return 0;
    const uint32_t n = len < kRamBytes - addr ? len : kRamBytes - addr;
    std::memcpy(out, g_spu_ram + addr, n);
    return n;
}

// ---------------------------------------------------------------- reset

void spu_init(void)
{
    psx_devices_quiet_forget();
    banks_reset();
    host_zero_fill(g_spu_ram, sizeof g_spu_ram);
    spu_ram_note_all_written();
    std::memset(&g_spu, 0, sizeof g_spu);
    private_reset();
    event_reset();
    g_render = RenderCounters{};
    cd_audio_reset_queue();
    tap_reset();
    clock_rebase(0);
}

// ---------------------------------------------------------------- catch-up and output ring

void spu_catch_up(void)
{
    const uint64_t now = psx_get_cycle_count();
    if (!s_clock_valid) {
        s_clock = now;
        s_clock_valid = 1;
    }
    if (now < s_clock) {
        s_clock = now;
        return;
    }
    uint64_t frames = (now - s_clock) / kCyclesPerFrame;
    if (frames == 0 || s_catching_up)
        return;
    s_catching_up = 1;
    s_clock += frames * kCyclesPerFrame;
    const int keep = !(s_output_suppressed && s_output_suppressed());
    while (frames) {
        const uint32_t n = frames < kBlockFrames ? (uint32_t)frames : kBlockFrames;
        spu_render_block(s_block, (int)n);
        if (keep)
            spu_out_push(s_block, n);
        frames -= n;
    }
    s_catching_up = 0;
}

void spu_set_output_gate(int (*suppressed)(void)) { s_output_suppressed = suppressed; }
void spu_set_pcm_overlay(void (*callback)(int16_t*, uint32_t)) { s_pcm_overlay = callback; }

void spu_out_push(const int16_t* src, uint32_t frames)
{
    if (!src)
        return;
    for (uint32_t f = 0; f < frames; ++f) {
        if (s_out_count == kOutFrames) {
            s_out_head = (s_out_head + 1) & (kOutFrames - 1);
            --s_out_count;
            ++s_out_drops;
        }
        const uint32_t slot = (s_out_head + s_out_count) & (kOutFrames - 1);
        s_out[2 * slot] = src[2 * f];
        s_out[2 * slot + 1] = src[2 * f + 1];
        ++s_out_count;
    }
}

uint32_t spu_output_available(void) { return s_out_count; }

uint32_t spu_output_pop(int16_t* out_stereo, uint32_t max_frames)
{
    if (!out_stereo)
        return 0;
    const uint32_t n = s_out_count < max_frames ? s_out_count : max_frames;
    for (uint32_t f = 0; f < n; ++f) {
        const uint32_t slot = (s_out_head + f) & (kOutFrames - 1);
        out_stereo[2 * f] = s_out[2 * slot];
        out_stereo[2 * f + 1] = s_out[2 * slot + 1];
    }
    s_out_head = (s_out_head + n) & (kOutFrames - 1);
    s_out_count -= n;
    return n;
}

void spu_output_drop(uint32_t frames)
{
    const uint32_t n = s_out_count < frames ? s_out_count : frames;
    s_out_head = (s_out_head + n) & (kOutFrames - 1);
    s_out_count -= n;
}

uint64_t spu_output_overflow_drops(void) { return s_out_drops; }
void spu_output_flush(void) { s_out_head = s_out_count = 0; }

// ---------------------------------------------------------------- CD audio input

void spu_cd_audio_push(const int16_t* stereo, int frames)
{
    spu_catch_up();
    if (!stereo || frames <= 0)
        return;
    uint32_t n = (uint32_t)frames;
    if (n > kCdRingFrames) {
        s_cd_overflow += n - kCdRingFrames;
        stereo += 2 * (size_t)(n - kCdRingFrames);
        n = kCdRingFrames;
    }
    if (s_cd_count + n > kCdRingFrames) {
        const uint32_t drop = s_cd_count + n - kCdRingFrames;
        s_cd_read = (s_cd_read + drop) % kCdRingFrames;
        s_cd_count -= drop;
        s_cd_overflow += drop;
    }
    s_cd_ring_written = s_cd_ring_written || n;
    for (uint32_t f = 0; f < n; ++f) {
        s_cd_ring[2 * s_cd_write] = stereo[2 * f];
        s_cd_ring[2 * s_cd_write + 1] = stereo[2 * f + 1];
        s_cd_write = s_cd_write + 1 == kCdRingFrames ? 0 : s_cd_write + 1;
    }
    s_cd_count += n;
    s_cd_pushed += n;
    audio_trace_pcm(AUDIO_TAP_CD_IN, stereo, (int)n);
    audio_trace_event(AUDIO_EV_CD_PUSH, (uint32_t)psx_get_cycle_count(), s_cd_count);
}

void spu_cd_audio_reset(void)
{
    spu_catch_up();
    cd_audio_reset_queue();
}

int cd_audio_pop(int16_t* left, int16_t* right)
{
    if (s_cd_count == 0)
        return 0;
    *left = s_cd_ring[2 * s_cd_read];
    *right = s_cd_ring[2 * s_cd_read + 1];
    s_cd_read = s_cd_read + 1 == kCdRingFrames ? 0 : s_cd_read + 1;
    --s_cd_count;
    return 1;
}
}

// The CD section sees the queue through these.
namespace spu_internal {
uint32_t cd_snapshot_frames() { return s_cd_count; }
void cd_snapshot_copy_out(int16_t* dst)
{
    uint32_t pos = s_cd_read;
    for (uint32_t f = 0; f < s_cd_count; ++f) {
        dst[2 * f] = s_cd_ring[2 * pos];
        dst[2 * f + 1] = s_cd_ring[2 * pos + 1];
        pos = pos + 1 == kCdRingFrames ? 0 : pos + 1;
    }
}
void cd_snapshot_load(const uint8_t* frames, uint32_t n)
{
    s_cd_ring_written = s_cd_ring_written || n;
    for (uint32_t f = 0; f < n; ++f) {
        s_cd_ring[2 * f] = (int16_t)(frames[4 * f] | frames[4 * f + 1] << 8);
        s_cd_ring[2 * f + 1] = (int16_t)(frames[4 * f + 2] | frames[4 * f + 3] << 8);
    }
    s_cd_read = 0;
    s_cd_write = n % kCdRingFrames;
    s_cd_count = n;
}
void (*pcm_overlay())(int16_t*, uint32_t) { return s_pcm_overlay; }
}  // namespace spu_internal
