// SPU voice pipeline: ADPCM block decoding, pitch with modulation, the
// 4-point Gaussian interpolation, ADSR, volume sweeps and the noise
// generator. Integer-only; nothing here allocates.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/spu.h"
#include "media/spu_internal.h"
#include "spu_gauss.h"

using namespace spu_internal;

namespace {

// The console's ADPCM prediction filters, in 1/64 units.
constexpr int32_t kFilter[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
// Plays as the end of a bank voice whose read falls outside its data.
constexpr uint8_t kSilentEnd[16] = {0x00, 0x01};

inline __attribute__((always_inline)) void calc_vc_delta(uint8_t zs, uint8_t speed, int log_mode, int dec_mode, int inv_increment, int16_t current,
                   int32_t* out_increment, int32_t* out_divinco)
{
    int32_t increment = 7 - (speed & 3);
    if (inv_increment)
        increment = ~increment;
    int32_t divinco = 0x8000;
    if (speed < 44)
        increment = (int32_t)((uint32_t)increment << ((47 - speed) / 4));
    if (speed >= 48)
        divinco >>= (speed - 44) / 4;
    if (log_mode) {
        if (dec_mode) {
            increment = ((int32_t)current * increment) >> 15;
        } else if ((current & 0x7FFF) >= 0x6000) {
            if (speed < 40) {
                increment >>= 2;
            } else if (speed < 44) {
                increment >>= 1;
                divinco >>= 1;
            } else {
                divinco >>= 2;
            }
        }
    }
    if (divinco == 0 && speed < zs)
        divinco = 1;
    *out_increment = increment;
    *out_divinco = divinco;
}

// While a block renders voice by voice, the mixer still writes the capture
// buffers and the reverb area frame by frame: a voice that reads either
// would see different bytes, so the block is rendered again frame by frame.
int s_by_voice;
int s_reference;
int s_order_conflict;
uint32_t s_written_below, s_written_from;

void decode_block(int idx, SpuVoice* v)
{
    uint32_t addr = v->cur_addr & kRamMask;
    if (addr + 16 > kRamBytes)
        addr = 0;
    const uint8_t* blk;
    if (v->sample_bank == 0) {
        if (s_by_voice && (addr < s_written_below || addr + 16 > s_written_from))
            s_order_conflict = 1;
        irq_check(addr, 16);
        blk = g_spu_ram + addr;
    } else {
        const SampleBank* b = v->sample_bank < kBanks ? &g_banks[v->sample_bank] : nullptr;
        blk = (b && b->data && b->bytes >= 16 && addr <= b->bytes - 16) ? b->data + addr : kSilentEnd;
    }
    int shift = blk[0] & 0x0F;
    if (shift > 12)
        shift = 12;
    int filter = blk[0] >> 4;
    if (filter > 4)
        filter = 0;
    const int32_t f0 = kFilter[filter][0], f1 = kFilter[filter][1];
    v->window[0] = v->window[28];
    v->window[1] = v->window[29];
    v->window[2] = v->window[30];
    int32_t h1 = v->hist1, h2 = v->hist2;
    // A nibble at the top of a word shifted down by 16 + shift is its value << 12 >> shift.
    const int down = 16 + shift;
    int16_t* out = v->window + 3;
    if (s_reference) {
        for (int n = 0; n < 28; ++n) {
            const int32_t nib = (blk[2 + n / 2] >> (n & 1) * 4) & 0xF;
            const int32_t x = (int32_t)((uint32_t)nib << 28) >> 16 >> shift;
            out[n] = clamp16(x + ((h1 * f0 + h2 * f1 + 32) >> 6));
            h2 = h1;
            h1 = out[n];
        }
    } else {
        for (int b = 0; b < 14; ++b) {
            const uint32_t byte = blk[2 + b];
            // x + (p >> 6) is (p + x * 64) >> 6, so only the product with h1
            // is on the chain from one sample to the next; clamping is rare,
            // and a branch keeps it off that chain too.
            const int32_t lo = (int32_t)(byte << 28) >> down, hi = (int32_t)((byte >> 4) << 28) >> down;
            int32_t s = (h1 * f0 + (h2 * f1 + 32 + lo * 64)) >> 6;
            if (__builtin_expect((uint32_t)(s + 32768) > 0xFFFFu, 0))
                s = clamp16(s);
            h2 = h1;
            h1 = s;
            s = (h1 * f0 + (h2 * f1 + 32 + hi * 64)) >> 6;
            if (__builtin_expect((uint32_t)(s + 32768) > 0xFFFFu, 0))
                s = clamp16(s);
            h2 = h1;
            h1 = s;
            out[2 * b] = (int16_t)h2;
            out[2 * b + 1] = (int16_t)h1;
        }
    }
    v->hist1 = (int16_t)h1;
    v->hist2 = (int16_t)h2;
    const uint8_t flags = blk[1];
    if (flags & 4) {
        v->repeat_addr = addr;
        if (idx < kGuestVoices)
            g_spu.regs[idx * 8 + 7] = (uint16_t)(addr / 8);
    }
    v->flags = flags;
    v->sample_idx = 0;
    v->cur_addr = (addr + 16) & kRamMask;
    if ((flags & 1) && idx < kGuestVoices)
        g_spu.endx_latch |= 1u << idx;
}

}  // namespace

namespace {
inline __attribute__((always_inline)) int16_t gauss4(const int16_t* previous, const int16_t* samples, int i,
                                                     uint32_t phase)
{
    const int k = (int)((phase >> 4) & 0xFF);
    auto s = [&](int j) -> int32_t { return j >= 0 ? samples[j] : previous[j + 3]; };
    const int32_t out = spu_gauss_table[255 - k] * s(i - 3) + spu_gauss_table[511 - k] * s(i - 2) +
                        spu_gauss_table[256 + k] * s(i - 1) + spu_gauss_table[k] * s(i);
    return (int16_t)(out >> 15);
}
}  // namespace

extern "C" int16_t spu_gaussian_interpolate(const int16_t* previous, const int16_t* samples, int i, uint32_t phase)
{
    return gauss4(previous, samples, i, phase);
}

namespace {

// A sweep's step for its working level, remembered until the level moves.
struct SweepDelta {
    int32_t key = -1;
    int32_t inc = 0, divinco = 0;
};

inline __attribute__((always_inline)) void sweep_step(SweepEnv* sw, uint16_t raw, SweepDelta* d)
{
    const int neg = (raw >> 12) & 1, dec = (raw >> 13) & 1;
    int32_t working = neg ? -(int32_t)sw->level : sw->level;
    working = working < 0 ? 0 : working > 0x7FFF ? 0x7FFF : working;
    if (working != d->key) {
        calc_vc_delta(127, raw & 0x7F, (raw >> 14) & 1, dec, dec, (int16_t)working, &d->inc, &d->divinco);
        d->key = working;
    }
    sw->divider += (uint32_t)d->divinco;
    if (!(sw->divider & 0x8000u))
        return;
    sw->divider = 0;
    working += d->inc;
    working = working < 0 ? 0 : working > 0x7FFF ? 0x7FFF : working;
    sw->level = (int16_t)(neg ? -working : working);
}

// A sweep over frames, each level after its frame's step into levels. Once
// a step leaves the level where it was, every later one does too: only the
// divider moves then.
void sweep_run(SweepEnv* sw, uint16_t raw, int frames, int16_t* levels)
{
    SweepEnv e = *sw;
    SweepDelta d;
    const int neg = (raw >> 12) & 1;
    int f = 0;
    while (f < frames) {
        const int16_t before = e.level;
        sweep_step(&e, raw, &d);
        levels[f++] = e.level;
        if (e.level != before)
            continue;
        int32_t w = neg ? -(int32_t)e.level : e.level;
        w = w < 0 ? 0 : w > 0x7FFF ? 0x7FFF : w;
        if (w != d.key)
            continue;
        int32_t nw = w + d.inc;
        nw = nw < 0 ? 0 : nw > 0x7FFF ? 0x7FFF : nw;
        if ((int16_t)(neg ? -nw : nw) != e.level)
            continue;
        std::fill_n(levels + f, frames - f, e.level);
        const uint32_t n = (uint32_t)(frames - f), step = (uint32_t)d.divinco;
        uint32_t div = e.divider;
        f = frames;
        if (step == 0 || step > 0x8000u || div >= 0x8000u) {
            for (uint32_t i = 0; i < n; ++i) {
                div += step;
                if (div & 0x8000u)
                    div = 0;
            }
        } else {
            // The divider climbs by step and drops to 0 on reaching 0x8000.
            const uint32_t first = (0x8000u - div + step - 1) / step, period = (0x8000u + step - 1) / step;
            div = n < first ? div + n * step : (n - first) % period * step;
        }
        e.divider = div;
    }
    *sw = e;
}

}  // namespace

namespace spu_internal {

void sweep_env_write(SweepEnv* sw, uint16_t raw)
{
    if (!(raw & 0x8000u))
        sw->level = volume_reg_decode(raw);
    sw->divider = 0;
}

void sweep_env_step(SweepEnv* sw, uint16_t raw)
{
    if (!(raw & 0x8000u))
        return;
    SweepDelta d;
    sweep_step(sw, raw, &d);
}

}  // namespace spu_internal

namespace {

inline int needs_clock(int idx)
{
    const SpuVoice& v = g_spu.voices[idx];
    return v.active || (idx < kGuestVoices && (g_spu.regs[idx * 8 + 2] != 0 || v.sample_idx > 27));
}

// Voice events raised while a block renders voice by voice wait here, so the
// ring receives them in frame order, as when frames render one at a time.
struct DeferredEvent {
    uint32_t frame;
    uint8_t kind, voice;
    uint32_t addr;
};
constexpr uint32_t kDeferCap = 16384;
DeferredEvent s_defer[kDeferCap];
uint32_t s_defer_count;
uint32_t s_defer_frame;

inline void voice_event(uint8_t kind, int idx, uint32_t addr)
{
    if (!s_by_voice) {
        spu_event_record(kind, idx, addr);
        return;
    }
    if (s_defer_count == kDeferCap) {
        // Cannot happen within one block; keep the order of what was kept.
        return;
    }
    s_defer[s_defer_count++] = DeferredEvent{s_defer_frame, kind, (uint8_t)idx, addr};
}

// What stays fixed while a block renders: registers do not change inside one.
struct VoiceSetup {
    uint32_t raw_adsr;
    uint16_t pitch;
    int pmon, noise;
};

inline VoiceSetup voice_setup(int idx)
{
    VoiceSetup s;
    s.raw_adsr = voice_reg(idx, 4) | (uint32_t)voice_reg(idx, 5) << 16;
    s.pitch = voice_reg(idx, 2);
    if (idx < kGuestVoices) {
        const uint32_t pmon = g_spu.regs[kPmonLo] | (uint32_t)g_spu.regs[kPmonHi] << 16;
        s.pmon = idx >= 1 && ((pmon >> idx) & 1);
        s.noise = ((g_spu.regs[kNonLo] | (uint32_t)g_spu.regs[kNonHi] << 16) >> idx) & 1;
    } else {
        s.pmon = 0;
        s.noise = g_spu.private_modes[idx - kGuestVoices] & 1;
    }
    return s;
}

inline uint32_t pitch_step(const VoiceSetup& su, int16_t previous_sample)
{
    uint32_t step = su.pitch;
    if (su.pmon)
        step = (uint16_t)(((int32_t)(int16_t)step * ((int32_t)previous_sample + 0x8000)) >> 15);
    return step > 0x3FFF ? 0x4000 : step;
}

// The Gaussian taps of each phase in window order, so one position reads
// one row and four neighbouring samples.
struct GaussRows {
    int16_t c[256][4];
};
constexpr GaussRows make_gauss_rows()
{
    GaussRows g{};
    for (int k = 0; k < 256; ++k) {
        g.c[k][0] = spu_gauss_table[255 - k];
        g.c[k][1] = spu_gauss_table[511 - k];
        g.c[k][2] = spu_gauss_table[256 + k];
        g.c[k][3] = spu_gauss_table[k];
    }
    return g;
}
alignas(8) constexpr GaussRows kGaussRows = make_gauss_rows();

// The four-tap interpolation at a position of the window. The taps are far
// below 0x8000, so the paired products of the vector path cannot overflow.
inline __attribute__((always_inline)) int32_t interpolate(const SpuVoice* v, int32_t i, uint32_t phase)
{
    const int16_t* c = kGaussRows.c[(phase >> 4) & 0xFF];
    const int16_t* s = v->window + i;
#if defined(__SSE2__)
    const __m128i p = _mm_madd_epi16(_mm_loadl_epi64((const __m128i*)c), _mm_loadl_epi64((const __m128i*)s));
    return (int16_t)(_mm_cvtsi128_si32(_mm_add_epi32(p, _mm_shuffle_epi32(p, 1))) >> 15);
#else
    return (int16_t)((c[0] * s[0] + c[1] * s[1] + c[2] * s[2] + c[3] * s[3]) >> 15);
#endif
}

// The envelope's step for a phase and level (the key remembers which).
void adsr_params(uint32_t raw, uint8_t aph, uint16_t env, int32_t* inc, int32_t* divinco, uint16_t* reset,
                 uint32_t* key)
{
    uint8_t zs, speed;
    int log_mode, dec;
    switch (aph) {
    case ADSR_ATTACK:
        zs = 127, speed = (raw >> 8) & 0x7F, log_mode = (raw >> 15) & 1, dec = 0, *reset = 0x7FFF;
        break;
    case ADSR_DECAY: zs = 124, speed = (uint8_t)(((raw >> 4) & 0xF) * 4), log_mode = 1, dec = 1, *reset = 0; break;
    case ADSR_SUSTAIN:
        zs = 127, speed = (raw >> 22) & 0x7F, log_mode = (raw >> 31) & 1, dec = (raw >> 30) & 1;
        *reset = dec ? 0 : 0x7FFF;
        break;
    default:
        zs = 124, speed = (uint8_t)(((raw >> 16) & 0x1F) * 4), log_mode = (raw >> 21) & 1, dec = 1, *reset = 0;
        break;
    }
    calc_vc_delta(zs, speed, log_mode, dec, dec, (int16_t)env, inc, divinco);
    *key = (uint32_t)aph << 16 | env;
}

// The envelope level after a step of inc: a rise that wraps past 0x7FFF in
// the attack, or any result with bit 15 set, takes the phase's limit.
inline uint16_t adsr_stepped_level(uint8_t aph, uint16_t old, int32_t inc, uint16_t reset)
{
    const uint16_t level = (uint16_t)(old + inc);
    if (aph == ADSR_ATTACK)
        return ((level & 0x8000u) && !(old & 0x8000u)) ? reset : level;
    return (level & 0x8000u) ? reset : level;
}

// The envelope's step for its phase and level, remembered until either changes.
struct AdsrCache {
    uint32_t key = ~0u;
    int32_t inc = 0, divinco = 0;
    uint16_t reset = 0;
};

inline __attribute__((always_inline)) void adsr_step(const VoiceSetup& su, SpuVoice* v, AdsrCache* c)
{
    const uint32_t raw = su.raw_adsr;
    if (v->adsr_phase == ADSR_ATTACK && v->env_level == 0x7FFF)
        v->adsr_phase = ADSR_DECAY;
    if (((uint32_t)v->adsr_phase << 16 | v->env_level) != c->key)
        adsr_params(raw, v->adsr_phase, v->env_level, &c->inc, &c->divinco, &c->reset, &c->key);
    v->adsr_divider += (uint32_t)c->divinco;
    if (!(v->adsr_divider & 0x8000u))
        return;
    v->adsr_divider = 0;
    const uint16_t level = adsr_stepped_level(v->adsr_phase, v->env_level, c->inc, c->reset);
    v->env_level = level;
    if (v->adsr_phase == ADSR_DECAY && level < (uint32_t)((raw & 0xF) + 1) * 2048)
        v->adsr_phase = ADSR_SUSTAIN;
}

// The end of a block's 28 samples: the loop flags, then the next block.
void block_boundary(int idx, SpuVoice* v)
{
    const int32_t remainder = v->sample_idx - 28;
    if (v->flags & 1) {
        v->cur_addr = v->repeat_addr & kRamMask;
        if (v->flags & 2) {
            if (v->active)
                voice_event(SPU_EV_END_LOOP, idx, v->repeat_addr);
        } else {
            if (v->active)
                voice_event(SPU_EV_END_STOP, idx, v->repeat_addr);
            v->adsr_phase = ADSR_RELEASE;
            v->adsr_divider = 0;
            v->env_level = 0;
        }
    }
    decode_block(idx, v);
    v->sample_idx = remainder;
}

int16_t s_vol[2][kBlockFrames];


// A voice's samples at their volumes into the dry and reverb-send sums, after
// its samples are made: the loop runs without the voice's branches.
template <int kRev>
inline __attribute__((always_inline)) void mix_span(const int16_t* __restrict out, const int16_t* __restrict vl,
                                                    const int16_t* __restrict vr, int frames, int32_t* __restrict dry,
                                                    int32_t* __restrict send)
{
    for (int f = 0; f < frames; ++f) {
        const int32_t l = ((int32_t)out[f] * vl[f]) >> 15, r = ((int32_t)out[f] * vr[f]) >> 15;
        dry[2 * f] += l;
        dry[2 * f + 1] += r;
        if (kRev) {
            send[2 * f] += l;
            send[2 * f + 1] += r;
        }
    }
}

// The same at fixed volumes; send is null for a voice without reverb.
void mix_fixed(const int16_t* __restrict out, int32_t vol_l, int32_t vol_r, int frames, int32_t* __restrict dry,
               int32_t* __restrict send)
{
    for (int f = 0; f < frames; ++f) {
        dry[2 * f] += ((int32_t)out[f] * vol_l) >> 15;
        dry[2 * f + 1] += ((int32_t)out[f] * vol_r) >> 15;
    }
    if (send)
        for (int f = 0; f < frames; ++f) {
            send[2 * f] += ((int32_t)out[f] * vol_l) >> 15;
            send[2 * f + 1] += ((int32_t)out[f] * vol_r) >> 15;
        }
}

// The voice loop without shadow taps: the voice's moving fields live in
// locals (the mix sums would otherwise alias them) and go back to the voice
// around each block boundary.
void voice_span_fast(int idx, SpuVoice* v, const VoiceSetup& su, int frames, uint16_t raw_l, uint16_t raw_r,
                     SweepEnv* sw, int rev, const int16_t* prev_out, const uint16_t* noise_at, int16_t* out,
                     int32_t* dry, int32_t* send)
{
    const int sweeps = ((raw_l | raw_r) & 0x8000u) != 0;
    if (sweeps)
        for (int c = 0; c < 2; ++c) {
            const uint16_t raw = c ? raw_r : raw_l;
            int16_t* vol = s_vol[c];
            if (raw & 0x8000u) {
                sweep_run(&sw[c], raw, frames, vol);
            } else {
                std::fill_n(vol, frames, volume_reg_decode(raw));
            }
        }
    const int16_t* vl = s_vol[0];
    const int16_t* vr = s_vol[1];
    const int clock_free = idx < kGuestVoices && su.pitch != 0;
    const uint32_t fixed_step = pitch_step(su, 0);
    const uint32_t raw = su.raw_adsr;
    const uint32_t sustain_below = ((raw & 0xF) + 1) * 2048;
    int32_t active = v->active, sidx = v->sample_idx;
    uint32_t phase = v->phase, div = v->adsr_divider;
    uint16_t env = v->env_level;
    uint8_t aph = v->adsr_phase;
    uint32_t key = ~0u;
    int32_t inc = 0, divinco = 0;
    uint16_t reset = 0;
    int f = 0;
    for (; f < frames; ++f) {
        if (!active && !clock_free && sidx <= 27)
            break;
        if (sidx >= 28) {
            v->active = active, v->sample_idx = sidx, v->phase = phase, v->adsr_divider = div;
            v->env_level = env, v->adsr_phase = aph;
            s_defer_frame = (uint32_t)f;
            block_boundary(idx, v);
            if (s_order_conflict)
                return;
            sidx = v->sample_idx, div = v->adsr_divider, env = v->env_level, aph = v->adsr_phase;
        }
        int32_t src = 0;
        if (active) {
            if (su.noise) {
                src = (int16_t)noise_at[f];
            } else {
                src = interpolate(v, sidx, phase);
            }
        }
        // The envelope never exceeds 0x7FFF, so the product fits 16 bits.
        const int16_t smp = (int16_t)((src * (int32_t)env) >> 15);
        if (active) {
            if (aph == ADSR_ATTACK && env == 0x7FFF)
                aph = ADSR_DECAY;
            if (((uint32_t)aph << 16 | env) != key)
                adsr_params(raw, aph, env, &inc, &divinco, &reset, &key);
            div += (uint32_t)divinco;
            if (div & 0x8000u) {
                div = 0;
                env = adsr_stepped_level(aph, env, inc, reset);
                if (aph == ADSR_DECAY && env < sustain_below)
                    aph = ADSR_SUSTAIN;
            }
        }
        if (aph == ADSR_RELEASE && env == 0)
            active = 0;
        phase += su.pmon ? pitch_step(su, prev_out[f]) : fixed_step;
        sidx += (int32_t)(phase >> 12);
        phase &= 0xFFF;
        out[f] = smp;
        // The frames before the next block boundary and the next envelope
        // step change nothing but the sample position: run them plainly.
        if (su.pmon || !fixed_step || !(active || clock_free) || f + 1 >= frames)
            continue;
        int32_t m = frames - (f + 1);
        const uint32_t to_boundary = (uint32_t)(28 - sidx) * 4096u - phase;
        const uint32_t mb = (to_boundary + fixed_step - 1) / fixed_step;
        if ((uint32_t)m > mb)
            m = (int32_t)mb;
        if (active) {
            if ((aph == ADSR_ATTACK && env == 0x7FFF) || div >= 0x8000u)
                continue;
            if (((uint32_t)aph << 16 | env) != key)
                adsr_params(raw, aph, env, &inc, &divinco, &reset, &key);
            if (divinco > 0) {
                const uint32_t ma = (0x8000u - div + (uint32_t)divinco - 1) / (uint32_t)divinco - 1;
                if ((uint32_t)m > ma)
                    m = (int32_t)ma;
            }
        }
        if (m <= 0)
            continue;
        if (!active) {
            const uint32_t total = phase + (uint32_t)m * fixed_step;
            sidx += (int32_t)(total >> 12);
            phase = total & 0xFFF;
            for (int g = f + 1; g <= f + m; ++g)
                out[g] = 0;
            f += m;
            continue;
        }
        div += (uint32_t)m * (uint32_t)divinco;
        for (int g = f + 1; g <= f + m; ++g) {
            int32_t src2;
            if (su.noise) {
                src2 = (int16_t)noise_at[g];
            } else {
                src2 = interpolate(v, sidx, phase);
            }
            const int16_t o = (int16_t)((src2 * (int32_t)env) >> 15);
            phase += fixed_step;
            sidx += (int32_t)(phase >> 12);
            phase &= 0xFFF;
            out[g] = o;
        }
        f += m;
    }
    const int heard = f;
    for (int g = f; g < frames; ++g)
        out[g] = 0;
    v->active = active, v->sample_idx = sidx, v->phase = phase, v->adsr_divider = div;
    v->env_level = env, v->adsr_phase = aph;
    if (!sweeps)
        mix_fixed(out, volume_reg_decode(raw_l), volume_reg_decode(raw_r), heard, dry, rev ? send : nullptr);
    else if (rev)
        mix_span<1>(out, vl, vr, heard, dry, send);
    else
        mix_span<0>(out, vl, vr, heard, dry, send);
}

inline __attribute__((always_inline)) int16_t voice_step(int idx, SpuVoice* v, const VoiceSetup& su, AdsrCache* c,
                                                         int16_t previous_sample, uint16_t noise_value)
{
    const int audible = v->active;
    if (v->sample_idx >= 28)
        block_boundary(idx, v);
    int32_t src = 0;
    if (audible)
        src = su.noise ? (int16_t)noise_value : gauss4(v->window, v->window + 3, v->sample_idx, v->phase);
    const int16_t out = clamp16((src * (int32_t)v->env_level) >> 15);
    if (g_tap_on)
        tap_voice(idx, *v, audible);
    if (audible)
        adsr_step(su, v, c);
    if (v->adsr_phase == ADSR_RELEASE && v->env_level == 0)
        v->active = 0;
    v->phase += pitch_step(su, previous_sample);
    v->sample_idx += (int32_t)(v->phase >> 12);
    v->phase &= 0xFFF;
    return out;
}

}  // namespace

extern "C" void spu_debug_reference_voices(int on) { s_reference = on; }

namespace spu_internal {

int voice_needs_clock(int idx) { return needs_clock(idx); }

int16_t voice_next_sample(int idx, int16_t previous_sample)
{
    if (!needs_clock(idx))
        return 0;
    AdsrCache c;
    return voice_step(idx, &g_spu.voices[idx], voice_setup(idx), &c, previous_sample, g_spu.noise_lfsr);
}

void voice_span(int idx, int frames, int run_voice, int rev, const int16_t* prev_out, const uint16_t* noise_at,
                int16_t* out, int32_t* dry, int32_t* send)
{
    const uint16_t raw_l = voice_reg(idx, 0), raw_r = voice_reg(idx, 1);
    SweepEnv* sw = g_spu.sweep_voice[idx];
    const int sweep_l = (raw_l & 0x8000u) != 0, sweep_r = (raw_r & 0x8000u) != 0;
    // A voice that needs no clock stays so until a register changes: only its sweeps move.
    if (!run_voice || !needs_clock(idx)) {
        if (!(g_tap_on && run_voice) && !s_reference && frames <= (int)kBlockFrames) {
            for (int c = 0; c < 2; ++c)
                if ((c ? sweep_r : sweep_l))
                    sweep_run(&sw[c], c ? raw_r : raw_l, frames, s_vol[c]);
        } else if (sweep_l || sweep_r)
            for (int f = 0; f < frames; ++f) {
                if (sweep_l)
                    sweep_env_step(&sw[0], raw_l);
                if (sweep_r)
                    sweep_env_step(&sw[1], raw_r);
                if (g_tap_on && run_voice)
                    tap_voice_volumes(idx, chan_volume(raw_l, &sw[0]), chan_volume(raw_r, &sw[1]));
            }
        else if (g_tap_on && run_voice)
            tap_voice_volumes(idx, chan_volume(raw_l, &sw[0]), chan_volume(raw_r, &sw[1]));
        std::memset(out, 0, sizeof(int16_t) * (size_t)frames);
        return;
    }
    SpuVoice* v = &g_spu.voices[idx];
    const VoiceSetup su = voice_setup(idx);
    if (!g_tap_on && !s_reference) {
        voice_span_fast(idx, v, su, frames, raw_l, raw_r, sw, rev, prev_out, noise_at, out, dry, send);
        return;
    }
    AdsrCache cache;
    for (int f = 0; f < frames; ++f) {
        if (s_order_conflict)
            return;
        if (sweep_l)
            sweep_env_step(&sw[0], raw_l);
        if (sweep_r)
            sweep_env_step(&sw[1], raw_r);
        s_defer_frame = (uint32_t)f;
        const int16_t s = needs_clock(idx) ? voice_step(idx, v, su, &cache, prev_out[f], noise_at[f]) : 0;
        out[f] = s;
        const int16_t vl = chan_volume(raw_l, &sw[0]), vr = chan_volume(raw_r, &sw[1]);
        if (g_tap_on)
            tap_voice_volumes(idx, vl, vr);
        if (s) {
            const int32_t l = ((int32_t)s * vl) >> 15, r = ((int32_t)s * vr) >> 15;
            dry[2 * f] += l;
            dry[2 * f + 1] += r;
            if (rev) {
                send[2 * f] += l;
                send[2 * f + 1] += r;
            }
        }
    }
}

void voice_order_begin(uint32_t written_below, uint32_t written_from)
{
    s_by_voice = 1;
    s_order_conflict = 0;
    s_written_below = written_below;
    s_written_from = written_from;
    s_defer_count = 0;
}

int voice_order_conflict() { return s_order_conflict; }

void voice_order_abandon()
{
    s_by_voice = 0;
    s_order_conflict = 0;
    s_defer_count = 0;
}

void voice_order_end()
{
    s_by_voice = 0;
    // Voices rendered in turn: a stable sort by frame gives frame, then voice order.
    std::stable_sort(s_defer, s_defer + s_defer_count,
                     [](const DeferredEvent& a, const DeferredEvent& b) { return a.frame < b.frame; });
    for (uint32_t i = 0; i < s_defer_count; ++i)
        spu_event_record(s_defer[i].kind, s_defer[i].voice, s_defer[i].addr);
    s_defer_count = 0;
}

void mix_voices(int count, int run_voices, uint32_t eon, FrameMix* m)
{
    int16_t prev = 0;
    int32_t dry[2], send[2];
    for (int v = 0; v < count; ++v) {
        dry[0] = dry[1] = send[0] = send[1] = 0;
        const int rev = v < kGuestVoices ? (eon >> v) & 1 : (g_spu.private_modes[v - kGuestVoices] >> 1) & 1;
        int16_t s;
        voice_span(v, 1, run_voices, rev, &prev, &g_spu.noise_lfsr, &s, dry, send);
        if (!run_voices)
            continue;
        prev = s;
        m->dry_l += dry[0];
        m->dry_r += dry[1];
        m->send_l += send[0];
        m->send_r += send[1];
        if (v == 1)
            m->v1 = s;
        else if (v == 3)
            m->v3 = s;
    }
}

void noise_clock(uint16_t ctrl)
{
    const uint32_t shift = (ctrl >> 10) & 0xF;
    const uint32_t step = shift == 15 ? 4 : ((ctrl >> 8) & 3) + 4;
    const uint32_t q = 1u << shift;
    const uint32_t p = ((uint32_t)g_spu.noise_timer & 0x3FFFu & ~(q - 1)) + q;
    const uint32_t count = (((uint32_t)g_spu.noise_timer >> 14) & 7) + (p >> 14) * step;
    g_spu.noise_timer = (int32_t)((p & 0x3FFFu) | ((count & 7) << 14));
    if (count >= 8) {
        const uint16_t n = g_spu.noise_lfsr;
        const uint16_t bit = 1 ^ ((n >> 15) & 1) ^ ((n >> 12) & 1) ^ ((n >> 11) & 1) ^ ((n >> 10) & 1);
        g_spu.noise_lfsr = (uint16_t)((n << 1) | bit);
    }
}

}  // namespace spu_internal
