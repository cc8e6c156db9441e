#pragma once
// Eight pixels at a time with AVX2 (only called where the CPU has it): the
// colour stage of a textured or shaded span in 16-bit lanes, the dither
// offsets of a row and the pixel writes. Every step is the integer
// arithmetic of the per-pixel helpers in gpu_sw_internal.h, so the pixels
// come out the same bits.
#include <immintrin.h>

#include <cstring>

#include "gpu_sw_internal.h"

namespace sw {

inline bool cpu_has_avx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The dither offsets of eight pixels from column x on, for every row & 3
// and column & 3 of a native target.
struct Dither8Table {
    alignas(16) int16_t d[4][4][8];
    constexpr Dither8Table() : d{}
    {
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 8; ++i)
                    d[r][k][i] = kDither[r][(k + i) & 3];
    }
};
inline constexpr Dither8Table kDither8{};

// The offsets along one target row, eight at a time: at scale s the row's
// four offsets repeat every 4 * s pixels.
struct DitherRow8 {
    alignas(16) int16_t ext[24];
    const int16_t* fixed = nullptr;
    int period = 4, k = 0;
    // `on`: the span dithers (else nothing is set up).
    DitherRow8(const RTarget& t, int y, int x0, bool on)
    {
        const int s = t.s > 1 ? t.s : 1;
        if (!on)
            return;
        if (s == 1) {
            fixed = kDither8.d[y & 3][x0 & 3];
            return;
        }
        const int8_t* row = dither_row(t, y);
        period = 4 * s;
        for (int i = 0, c = 0, sub = 0; i < period + 8; ++i) {
            ext[i] = row[c];
            if (++sub == s)
                sub = 0, c = (c + 1) & 3;
        }
        k = x0 % period;
        if (k < 0)
            k += period;
        if (period == 8)  // eight pixels later the offsets are the same again
            fixed = ext + k;
    }
    [[gnu::target("avx2")]] __m128i next()
    {
        if (fixed)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(fixed));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ext + k));
        k = (k + 8) % period;
        return d;
    }
};

// Eight 32-bit lanes to eight 16-bit lanes, in order (values within 16 bits
// signed, or saturated there).
[[gnu::target("avx2")]] inline __m128i pack8(__m256i v)
{
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08));
}

// One 5-bit channel times 8-bit factors (128 = unchanged), dithered by d,
// reduced to 5 bits: reduce8 of modulate8.
template <bool DITHER>
[[gnu::target("avx2")]] inline __m128i modulate_chan8(__m128i c5, __m128i m, __m128i d)
{
    __m128i c = _mm_srli_epi16(_mm_mullo_epi16(c5, m), 4);  // at most 31 * 255 >> 4
    if constexpr (DITHER)
        c = _mm_max_epi16(_mm_add_epi16(c, d), _mm_setzero_si128());
    return _mm_srli_epi16(_mm_min_epi16(c, _mm_set1_epi16(255)), 3);
}

// 8-bit channels (0..255) dithered and reduced to a 15-bit colour: reduce8.
template <bool DITHER>
[[gnu::target("avx2")]] inline __m128i reduce8x8(__m128i r, __m128i g_, __m128i b, __m128i d)
{
    auto one = [&](__m128i c) {
        if constexpr (DITHER)
            c = _mm_max_epi16(_mm_add_epi16(c, d), _mm_setzero_si128());
        return _mm_srli_epi16(_mm_min_epi16(c, _mm_set1_epi16(255)), 3);
    };
    return _mm_or_si128(one(r), _mm_or_si128(_mm_slli_epi16(one(g_), 5), _mm_slli_epi16(one(b), 10)));
}

// KIND 0 the texel itself, else the texel modulated by mr, mg, mb.
template <int KIND, bool DITHER>
[[gnu::target("avx2")]] inline __m128i texel_colour8(__m128i t, __m128i mr, __m128i mg, __m128i mb, __m128i d)
{
    if constexpr (KIND == 0) {
        return _mm_and_si128(t, _mm_set1_epi16(0x7FFF));
    } else {
        const __m128i m31 = _mm_set1_epi16(31);
        const __m128i r = modulate_chan8<DITHER>(_mm_and_si128(t, m31), mr, d);
        const __m128i gg = modulate_chan8<DITHER>(_mm_and_si128(_mm_srli_epi16(t, 5), m31), mg, d);
        const __m128i b = modulate_chan8<DITHER>(_mm_and_si128(_mm_srli_epi16(t, 10), m31), mb, d);
        return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(gg, 5), _mm_slli_epi16(b, 10)));
    }
}

// blend_pixels of eight pixels.
[[gnu::target("avx2")]] inline __m128i blend8(__m128i back, __m128i front, int mode)
{
    const __m128i m31 = _mm_set1_epi16(31), zero = _mm_setzero_si128();
    __m128i out = zero;
    for (int sh = 0; sh <= 10; sh += 5) {
        const __m128i b = _mm_and_si128(_mm_srli_epi16(back, sh), m31);
        const __m128i f = _mm_and_si128(_mm_srli_epi16(front, sh), m31);
        __m128i c;
        switch (mode) {
        case 0:
            c = _mm_srli_epi16(_mm_add_epi16(b, f), 1);
            break;
        case 1:
            c = _mm_min_epi16(_mm_add_epi16(b, f), m31);
            break;
        case 2:
            c = _mm_max_epi16(_mm_sub_epi16(b, f), zero);
            break;
        default:
            c = _mm_min_epi16(_mm_add_epi16(b, _mm_srli_epi16(f, 2)), m31);
            break;
        }
        out = _mm_or_si128(out, _mm_slli_epi16(c, sh));
    }
    return out;
}

// The lanes below n (0..8).
struct LaneMasks {
    alignas(16) int16_t m[9][8];
    constexpr LaneMasks() : m{}
    {
        for (int n = 0; n <= 8; ++n)
            for (int i = 0; i < 8; ++i)
                m[n][i] = i < n ? -1 : 0;
    }
};
inline constexpr LaneMasks kLanes{};
[[gnu::target("avx2")]] inline __m128i lanes_below(int n)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kLanes.m[n]));
}

// The first n (1..8) pixels at p, read and written without touching the
// pixels after them. With `room` (eight pixels addressable at p) all eight
// are read and written back, the ones after the n unchanged.
[[gnu::target("avx2")]] inline __m128i load_n(const uint16_t* p, int n, bool room = false)
{
    if (n == 8 || room)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    alignas(16) uint16_t tmp[8] = {};
    std::memcpy(tmp, p, (size_t)n * 2);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
}
[[gnu::target("avx2")]] inline void store_n(uint16_t* p, int n, __m128i v, bool room = false)
{
    if (n == 8 || room) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        return;
    }
    alignas(16) uint16_t tmp[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
    std::memcpy(p, tmp, (size_t)n * 2);
}

// What a textured span's writes need, decided once per primitive.
struct Writes8 {
    __m128i force;
    int mask_check, semi_enabled, semi_mode;
};
[[gnu::target("avx2")]] inline Writes8 writes8_now(const FastTex& ft)
{
    return {_mm_set1_epi16((short)ft.force), g.mask_check, g.semi_enabled, ft.semi_mode};
}

// write_textured of n (1..8) pixels whose colour without blending is
// `colour`, only in the lanes of `only` (all by default); true when any was
// written. Transparent texels (0) leave their pixel; PLAIN: no mask check
// and no blending.
// `room`: eight pixels are addressable at p (see load_n).
template <bool PLAIN>
[[gnu::target("avx2")]] inline bool write_textured8(uint16_t* p, int n, bool room, __m128i t, __m128i colour,
                                                    const Writes8& w, __m128i only = _mm_set1_epi16(-1))
{
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16((short)0x8000);
    if constexpr (PLAIN) {
        // Eight opaque texels replace the eight pixels: no need to read them.
        const __m128i clear = _mm_cmpeq_epi16(t, zero);
        if (n == 8 && _mm_testc_si128(only, _mm_set1_epi16(-1)) && _mm_testz_si128(clear, clear)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                             _mm_or_si128(_mm_or_si128(colour, _mm_and_si128(t, top)), w.force));
            return true;
        }
    }
    const __m128i back = load_n(p, n, room);
    if (n < 8)
        only = _mm_and_si128(only, lanes_below(n));
    __m128i drawn = _mm_andnot_si128(_mm_cmpeq_epi16(t, zero), only);
    if constexpr (!PLAIN) {
        if (w.mask_check)
            drawn = _mm_and_si128(drawn, _mm_cmpeq_epi16(_mm_and_si128(back, top), zero));
        if (w.semi_enabled) {
            const __m128i semi = _mm_cmpeq_epi16(_mm_and_si128(t, top), top);
            colour = _mm_blendv_epi8(colour, blend8(back, colour, w.semi_mode), semi);
        }
    }
    const __m128i out = _mm_or_si128(_mm_or_si128(colour, _mm_and_si128(t, top)), w.force);
    store_n(p, n, _mm_blendv_epi8(back, out, drawn), room);
    return !_mm_testz_si128(drawn, drawn);
}

// Sixteen pixels (two groups of eight) at a time, 256-bit lanes: the same
// integer steps as the eight-lane helpers above, lane for lane.
template <bool DITHER>
[[gnu::target("avx2")]] inline __m256i modulate_chan16(__m256i c5, __m256i m, __m256i d)
{
    __m256i c = _mm256_srli_epi16(_mm256_mullo_epi16(c5, m), 4);
    if constexpr (DITHER)
        c = _mm256_max_epi16(_mm256_add_epi16(c, d), _mm256_setzero_si256());
    return _mm256_srli_epi16(_mm256_min_epi16(c, _mm256_set1_epi16(255)), 3);
}

template <int KIND, bool DITHER>
[[gnu::target("avx2")]] inline __m256i texel_colour16(__m256i t, __m256i mr, __m256i mg, __m256i mb, __m256i d)
{
    if constexpr (KIND == 0) {
        return _mm256_and_si256(t, _mm256_set1_epi16(0x7FFF));
    } else {
        const __m256i m31 = _mm256_set1_epi16(31);
        const __m256i r = modulate_chan16<DITHER>(_mm256_and_si256(t, m31), mr, d);
        const __m256i gg = modulate_chan16<DITHER>(_mm256_and_si256(_mm256_srli_epi16(t, 5), m31), mg, d);
        const __m256i b = modulate_chan16<DITHER>(_mm256_and_si256(_mm256_srli_epi16(t, 10), m31), mb, d);
        return _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi16(gg, 5), _mm256_slli_epi16(b, 10)));
    }
}

[[gnu::target("avx2")]] inline __m256i blend16(__m256i back, __m256i front, int mode)
{
    const __m256i m31 = _mm256_set1_epi16(31), zero = _mm256_setzero_si256();
    __m256i out = zero;
    for (int sh = 0; sh <= 10; sh += 5) {
        const __m256i b = _mm256_and_si256(_mm256_srli_epi16(back, sh), m31);
        const __m256i f = _mm256_and_si256(_mm256_srli_epi16(front, sh), m31);
        __m256i c;
        switch (mode) {
        case 0:
            c = _mm256_srli_epi16(_mm256_add_epi16(b, f), 1);
            break;
        case 1:
            c = _mm256_min_epi16(_mm256_add_epi16(b, f), m31);
            break;
        case 2:
            c = _mm256_max_epi16(_mm256_sub_epi16(b, f), zero);
            break;
        default:
            c = _mm256_min_epi16(_mm256_add_epi16(b, _mm256_srli_epi16(f, 2)), m31);
            break;
        }
        out = _mm256_or_si256(out, _mm256_slli_epi16(c, sh));
    }
    return out;
}

// write_textured8 of the first n (1..16) of sixteen pixels at p, all
// sixteen addressable (the ones after the n read and written back
// unchanged); force is w.force in both halves.
template <bool PLAIN>
[[gnu::target("avx2")]] inline bool write_textured16(uint16_t* p, int n, __m256i t, __m256i colour, const Writes8& w,
                                                     __m256i force)
{
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16((short)0x8000);
    const __m256i clear = _mm256_cmpeq_epi16(t, zero);
    if constexpr (PLAIN) {
        if (n == 16 && _mm256_testz_si256(clear, clear)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                                _mm256_or_si256(_mm256_or_si256(colour, _mm256_and_si256(t, top)), force));
            return true;
        }
    }
    const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i only = _mm256_cmpgt_epi16(_mm256_set1_epi16((short)n),
                                            _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m256i drawn = _mm256_andnot_si256(clear, only);
    if constexpr (!PLAIN) {
        if (w.mask_check)
            drawn = _mm256_and_si256(drawn, _mm256_cmpeq_epi16(_mm256_and_si256(back, top), zero));
        if (w.semi_enabled) {
            const __m256i semi = _mm256_cmpeq_epi16(_mm256_and_si256(t, top), top);
            colour = _mm256_blendv_epi8(colour, blend16(back, colour, w.semi_mode), semi);
        }
    }
    const __m256i out = _mm256_or_si256(_mm256_or_si256(colour, _mm256_and_si256(t, top)), force);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(back, out, drawn));
    return !_mm256_testz_si256(drawn, drawn);
}

// The lane mask of lane i alone.
[[gnu::target("avx2")]] inline __m128i lane8(int i)
{
    return _mm_cmpeq_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16((short)i));
}

// write_opaque of n (1..8) pixels of an untextured colour; `room` as for
// write_textured8.
template <bool PLAIN>
[[gnu::target("avx2")]] inline bool write_opaque8(uint16_t* p, int n, bool room, __m128i colour, const Writes8& w)
{
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16((short)0x8000);
    if constexpr (PLAIN) {
        if (n == 8 || !room) {
            store_n(p, n, _mm_or_si128(colour, w.force));
            return true;
        }
    }
    const __m128i back = load_n(p, n, room);
    __m128i drawn = lanes_below(n);
    if constexpr (!PLAIN) {
        if (w.mask_check)
            drawn = _mm_and_si128(drawn, _mm_cmpeq_epi16(_mm_and_si128(back, top), zero));
        if (w.semi_enabled)
            colour = blend8(back, colour, w.semi_mode);
    }
    store_n(p, n, _mm_blendv_epi8(back, _mm_or_si128(colour, w.force), drawn), room);
    return !_mm_testz_si128(drawn, drawn);
}

}  // namespace sw
