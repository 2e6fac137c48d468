// The composition of one row, 32 pixels at a time in AVX2 lanes, for rows
// whose seven planes share no byte: the mode's test in byte lanes, then the
// blend in 16-bit lanes, the weighted sum and its quotient by 255 as the
// high half of the product with 0x8081, shifted by 7 (blend.h). Lanes are
// exact integers, so every byte is the plain path's; a pixel that fails the
// test is blended with weight 0, which gives B back.
#pragma once

#include "cpu.h"

#if PLANEFX_HAVE_AVX2

#include <immintrin.h>
#include <stdint.h>

#include "compose.h"
#include "mattemix.h"

namespace mattemix::avx2 {

PLANEFX_AVX2 inline __m256i load32(const uint8_t* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

// Bytes whose (f - lower) mod 256 is at most span: 0xff, others 0.
PLANEFX_AVX2 inline __m256i inside(__m256i f, uint8_t lower, uint8_t span) {
    const __m256i offset = _mm256_sub_epi8(f, _mm256_set1_epi8(char(lower)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(char(span))), offset);
}

// The weights of 32 pixels: alpha where the mode takes the pixel, else 0.
template <int Mode>
PLANEFX_AVX2 inline __m256i weights(__m256i a, __m256i r, __m256i g, __m256i b, const Keys& k) {
    if constexpr (Mode == MATTEMIX_MODE_PLAIN) {
        return a;
    } else if constexpr (Mode == MATTEMIX_MODE_KEY) {
        const __m256i key = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(r, _mm256_set1_epi8(char(k.r))),
                                                              _mm256_cmpeq_epi8(g, _mm256_set1_epi8(char(k.g)))),
                                             _mm256_cmpeq_epi8(b, _mm256_set1_epi8(char(k.b))));
        return _mm256_andnot_si256(key, a);
    } else {
        const __m256i in_r = inside(r, k.r, k.span_r), in_g = inside(g, k.g, k.span_g), in_b = inside(b, k.b, k.span_b);
        if constexpr (Mode == MATTEMIX_MODE_RANGE_OUTSIDE)
            return _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(in_r, in_g), in_b), a);
        else return _mm256_and_si256(_mm256_and_si256(_mm256_and_si256(in_r, in_g), in_b), a);
    }
}

// One channel of 32 pixels, blended in place. The weighted sum
// (255 - a) B + a F comes from one multiply-add of byte pairs: the weights
// (255 - a, a) as unsigned bytes against (B - 128, F - 128) as signed ones
// gives the sum less 128 x 255, within 16 bits (at most 255 x 128 either
// way), to which 32640 is added back. Pairing and packing work within each
// 128-bit half, so the order returns.
PLANEFX_AVX2 inline __m256i quotient16(__m256i pairs, __m256i weights) {
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(weights, pairs), _mm256_set1_epi16(32640));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(short(0x8081))), 7);
}

PLANEFX_AVX2 inline void blend32(uint8_t* back, __m256i fore, __m256i weights_low, __m256i weights_high) {
    const __m256i bias = _mm256_set1_epi8(char(0x80));
    const __m256i b = _mm256_xor_si256(load32(back), bias), f = _mm256_xor_si256(fore, bias);
    const __m256i low = quotient16(_mm256_unpacklo_epi8(b, f), weights_low);
    const __m256i high = quotient16(_mm256_unpackhi_epi8(b, f), weights_high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(back), _mm256_packus_epi16(low, high));
}

// Blends the first n - n % 32 pixels of a row; returns how many it did.
template <int Mode>
PLANEFX_AVX2 inline int blend_row(uint8_t* br, uint8_t* bg, uint8_t* bb, const uint8_t* fr, const uint8_t* fg,
                                  const uint8_t* fb, const uint8_t* a, int n, Keys k) {
    int x = 0;
    for (; n - x >= 32; x += 32) {
        const __m256i r = load32(fr + x), g = load32(fg + x), b = load32(fb + x);
        const __m256i w = weights<Mode>(load32(a + x), r, g, b, k);
        const __m256i rest = _mm256_sub_epi8(_mm256_set1_epi8(char(255)), w);
        const __m256i w_low = _mm256_unpacklo_epi8(rest, w), w_high = _mm256_unpackhi_epi8(rest, w);
        blend32(br + x, r, w_low, w_high);
        blend32(bg + x, g, w_low, w_high);
        blend32(bb + x, b, w_low, w_high);
    }
    return x;
}

}  // namespace mattemix::avx2

#endif
