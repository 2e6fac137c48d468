// The eight-lane pieces of the geometric effects' AVX2 paths: the wrap of
// eight coordinates, the bilinear sample of eight source positions and the
// stores of the lanes that were written. Each lane computes what the plain
// path computes for its pixel, operation for operation and at the same
// precision, so the bytes are the same:
//
// - single-precision lanes for single-precision steps, double-precision
//   lanes for double ones, conversions where the plain path converts (each
//   rounds to nearest, the mode both paths run under);
// - the bilinear sample's fused multiply-adds as FMA instructions, which
//   round once as fma() does (the plain path's shortcut without them is
//   exact where it is taken, so it gives the fused result too);
// - truncations as truncating conversions, of values inside their range.
//
// Lanes that the plain path skips are marked out of a lane mask; they still
// compute (at another lane's position) but are never stored.
#pragma once

#include "cpu.h"

#if PLANEFX_HAVE_AVX2

#include <immintrin.h>
#include <stdint.h>

#include <bit>
#include <type_traits>

#include "bit_cast.h"
#include "wrap.h"

namespace planefx::avx2 {

// A lane mask as bits (lane i in bit i) and as all-ones or zero lanes.
PLANEFX_AVX2 inline uint32_t bits_of(__m256 mask) { return static_cast<uint32_t>(_mm256_movemask_ps(mask)); }

PLANEFX_AVX2 inline __m256 mask_of(uint32_t bits) {
    const __m256i lane_bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(bits)), lane_bit);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane_bit));
}

PLANEFX_AVX2 inline __m256 finite(__m256 s) {
    const __m256 magnitude = _mm256_and_ps(s, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    return _mm256_cmp_ps(magnitude, _mm256_set1_ps(__builtin_inff()), _CMP_LT_OQ);
}

// The wrap of one axis, eight lanes at a time. The coordinates that
// wrap_coordinate leaves alone at once, 1 <= s < 32768 and not above the
// limit, are picked out in the lanes, and so are those near the picture
// that one step of either loop brings there (s from the limit to a period
// above it, s below 1 down to a period below it): each step is the loops'
// own, s - P or s + P in double precision, rounded to single. The others
// (from far away) take wrap_coordinate one lane at a time.
//
// Coordinates of magnitude `vanish` or more are skipped at once. There the
// singles lie more than four periods apart, even just below a power of two,
// and s - P and s + P, formed in double precision (within 2^-53 |s| of the
// exact values), lie less than half that spacing from s and round back to
// s: the upper loop never ends for a positive s, and the lower one never
// ends for a negative s, unless its counter is positive at once and s stays
// negative. Either way the pixel is skipped.
struct LaneWrap {
    const WrapAxis* axis;
    float below;   // the in-range coordinates are those in [1, below)
    float vanish;  // a power of two
};

// The upper loop's test is monotonic in s, so the coordinates not above the
// limit are those below the least single that is: the single nearest the
// limit, moved up while it is not above it (at most one step; the limit is
// positive for every size of 1 or more).
inline LaneWrap lane_wrap(const WrapAxis& axis) {
    float first_above = static_cast<float>(axis.limit);
    while (!wrap_detail::above(axis, first_above))
        first_above = planefx::bit_cast<float>(planefx::bit_cast<uint32_t>(first_above) + 1u);
    // An axis without a usable period skips every coordinate: none is in
    // range, so all take wrap_coordinate, which says so.
    const float below = !axis.usable ? 1.0f : first_above < 32768.0f ? first_above : 32768.0f;
    float vanish = 1.0f;
    while (axis.usable && vanish * 0x1p-23f <= 8.0 * axis.period) vanish *= 2.0f;
    return {&axis, below, vanish};
}

// single(s + d) of each lane, the sum in double precision.
PLANEFX_AVX2 inline __m256 add_in_double(__m256 s, __m256d d) {
    const __m128 low = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(s)), d));
    const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(s, 1)), d));
    return _mm256_set_m128(high, low);
}

// wrap_coordinate compiled into the AVX2 code, not called from it: a call
// from there into code built for the baseline clears the upper halves of
// the vector registers first and reloads them after.
[[gnu::flatten]] PLANEFX_AVX2 inline bool wrap_lane(const WrapAxis& axis, float& s) { return wrap_coordinate(axis, s); }

// Lanes with lo <= v < hi.
PLANEFX_AVX2 inline __m256 within(__m256 v, __m256 lo, __m256 hi) {
    return _mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GE_OQ), _mm256_cmp_ps(v, hi, _CMP_LT_OQ));
}

// Wraps the lanes of s that `ok` marks and returns `ok` without the lanes
// whose wrap never ends.
PLANEFX_AVX2 inline __m256 wrap_lanes(const LaneWrap& w, __m256& s, __m256 ok) {
    const __m256 one = _mm256_set1_ps(1.0f), below = _mm256_set1_ps(w.below);
    __m256 done = within(s, one, below);
    uint32_t far = bits_of(_mm256_andnot_ps(done, ok));
    if (far == 0) return ok;
    // No coordinate comes to rest without a usable period.
    if (!w.axis->usable) return _mm256_setzero_ps();
    const __m256 magnitude = _mm256_and_ps(s, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    ok = _mm256_andnot_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(w.vanish), _CMP_GE_OQ), ok);
    far = bits_of(_mm256_andnot_ps(done, ok));
    if (far == 0) return ok;
    // Above the limit, one step down that ends in range stops both loops;
    // below 1 (and above -32768, where the counter is the integer part),
    // one step up that ends at 1 to 32767 stops the lower one.
    const __m256 down = add_in_double(s, _mm256_set1_pd(-w.axis->period));
    const __m256 up = add_in_double(s, _mm256_set1_pd(w.axis->period));
    // Usable, `below` is the least single above the limit.
    const __m256 from_above = _mm256_and_ps(_mm256_cmp_ps(s, below, _CMP_GE_OQ), within(down, one, below));
    const __m256 from_below =
        _mm256_and_ps(within(s, _mm256_set1_ps(-32767.0f), one), within(up, one, _mm256_set1_ps(32768.0f)));
    s = _mm256_blendv_ps(_mm256_blendv_ps(s, up, from_below), down, from_above);
    done = _mm256_or_ps(done, _mm256_or_ps(from_above, from_below));
    far = bits_of(_mm256_andnot_ps(done, ok));
    if (far == 0) return ok;
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, s);
    uint32_t kept = bits_of(ok);
    for (; far != 0; far &= far - 1) {
        const int i = std::countr_zero(far);
        if (!wrap_lane(*w.axis, lanes[i])) kept &= ~(1u << i);
    }
    s = _mm256_load_ps(lanes);
    return mask_of(kept);
}

// wrap_and_bound (wrap.h) for eight positions: the lanes of `ok` that are
// to be sampled, their coordinates wrapped in place. Each lane takes the
// plain test's steps in the plain test's order.
struct LaneBounds {
    LaneWrap x, y;
    bool wrap;
    float last_col;
    float row_limit;
};

inline LaneBounds lane_bounds(const SourceBounds& b) {
    return {lane_wrap(*b.x), lane_wrap(*b.y), b.wrap, b.last_col, b.row_limit};
}

[[gnu::always_inline]] PLANEFX_AVX2 inline __m256 wrap_and_bound_lanes(const LaneBounds& b, __m256& sx, __m256& sy,
                                                                       __m256 ok) {
    const __m256 zero = _mm256_setzero_ps();
    ok = _mm256_and_ps(ok, _mm256_and_ps(finite(sx), finite(sy)));
    if (b.wrap) ok = wrap_lanes(b.x, sx, ok);
    ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(sx, zero, _CMP_GE_OQ),
                                         _mm256_cmp_ps(sx, _mm256_set1_ps(b.last_col), _CMP_LE_OQ)));
    if (b.wrap) ok = wrap_lanes(b.y, sy, ok);
    return _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(sy, zero, _CMP_GE_OQ),
                                           _mm256_cmp_ps(sy, _mm256_set1_ps(b.row_limit), _CMP_LE_OQ)));
}

// The source planes as the sampler reads them.
struct Source {
    const uint8_t* plane[3];
    int32_t pitch;
    int32_t bytes;    // what each plane holds: (height - 1) * pitch + width, at least 4
    int32_t max_row;  // the lowest row read: height - 1
    float last_col;   // width - 1
    float last_row;   // height - 1
};

// Where eight source positions are read: TL at `column` of `top_row`, TR
// one column on where `right`, else TL itself; BL and BR on the row below
// where `lower`, else on the same row. fx and fy are fmod33 of the
// position, its exact fractional part here.
struct Taps {
    __m256i column, top_row, bottom_row;
    __m256i right;  // all ones where TR is the next column
    __m256i lower;  // all ones where the lower row is the next row
    __m256 fx, fy;
};

PLANEFX_AVX2 inline void taps_of(const Source& g, __m256 sx, __m256 sy, Taps& t) {
    t.column = _mm256_cvttps_epi32(sx);
    const __m256i ty = _mm256_cvttps_epi32(sy);
    t.top_row = _mm256_min_epi32(ty, _mm256_set1_epi32(g.max_row));
    t.fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(t.column));
    t.fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(ty));
    t.right = _mm256_castps_si256(_mm256_cmp_ps(sx, _mm256_set1_ps(g.last_col), _CMP_LT_OQ));
    t.lower = _mm256_castps_si256(_mm256_cmp_ps(sy, _mm256_set1_ps(g.last_row), _CMP_LT_OQ));
    t.bottom_row = _mm256_sub_epi32(t.top_row, t.lower);  // all ones is -1
}

// The four samples of each lane in one plane, as 32-bit lanes.
struct Corners {
    __m256i tl, tr, bl, br;
};

// The same as 16-bit pairs, TL and TR (BL and BR) side by side in each
// 32-bit lane.
struct CornerPairs {
    __m256i top, bottom;
};

// Eight 32-bit lanes of a and of b (each 0 to 255, or all ones) as bytes:
// a's in the low half, b's in the high half.
PLANEFX_AVX2 inline __m128i bytes_of(__m256i a, __m256i b) {
    const __m256i words = _mm256_packs_epi32(a, b);          // a0-3 b0-3 | a4-7 b4-7
    const __m256i bytes = _mm256_packs_epi16(words, words);  // a0-3 b0-3 a0-3 b0-3 | a4-7 b4-7 ...
    return _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
}

// Most often the eight positions lie close together (a smooth map, the
// inner rings of the polar effect): their samples then come from a window of 16
// columns and 4 rows, read whole and spread over the lanes by byte
// shuffles, which is much cheaper than a gather per lane. The window starts
// at the least column and top row of the first and the last lane (the
// lanes mostly run in order); it serves when every lane's TL and TR lie in
// its columns, its TL in the first three rows and its BL on the row below,
// and the window lies inside the plane.
struct Window {
    int32_t at;       // offset of the window's top-left byte
    __m128i pick;     // per lane, TL's byte in a window row (low half) and TR's (high half)
    __m128i down[2];  // per lane, all ones where TL lies below window row 0, and below row 1
};

PLANEFX_AVX2 inline bool window_of(const Source& g, const Taps& t, Window& w) {
    const __m256i last_lane = _mm256_set1_epi32(7);
    const __m256i first_column = _mm256_min_epi32(_mm256_broadcastd_epi32(_mm256_castsi256_si128(t.column)),
                                                  _mm256_permutevar8x32_epi32(t.column, last_lane));
    const __m256i first_row = _mm256_min_epi32(_mm256_broadcastd_epi32(_mm256_castsi256_si128(t.top_row)),
                                               _mm256_permutevar8x32_epi32(t.top_row, last_lane));
    const __m256i column = _mm256_sub_epi32(t.column, first_column);
    const __m256i right_column = _mm256_sub_epi32(column, t.right);  // all ones is -1
    const __m256i row = _mm256_sub_epi32(t.top_row, first_row);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i outside = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(zero, column), _mm256_cmpgt_epi32(right_column, _mm256_set1_epi32(15))),
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(zero, row), _mm256_cmpgt_epi32(row, _mm256_set1_epi32(2))),
                        _mm256_xor_si256(t.lower, _mm256_set1_epi32(-1))));
    if (!_mm256_testz_si256(outside, outside)) return false;
    const int32_t first_x = _mm_cvtsi128_si32(_mm256_castsi256_si128(first_column));
    const int32_t first_y = _mm_cvtsi128_si32(_mm256_castsi256_si128(first_row));
    w.at = first_y * g.pitch + first_x;
    if ((first_y + 3) * g.pitch + first_x + 16 > g.bytes) return false;
    w.pick = bytes_of(column, right_column);
    const __m128i rows = bytes_of(row, row);
    w.down[0] = _mm_cmpgt_epi8(rows, _mm_setzero_si128());
    w.down[1] = _mm_cmpgt_epi8(rows, _mm_set1_epi8(1));
    return true;
}

PLANEFX_AVX2 inline __m128i window_row(const uint8_t* p, const Window& w) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), w.pick);
}

// Each lane's picked bytes of its top row and of the row below.
PLANEFX_AVX2 inline void window_rows(const Window& w, const uint8_t* plane, int32_t pitch, __m128i& top,
                                     __m128i& bottom) {
    const uint8_t* p = plane + w.at;
    const __m128i r0 = window_row(p, w), r1 = window_row(p + pitch, w), r2 = window_row(p + 2 * pitch, w),
                  r3 = window_row(p + 3 * pitch, w);
    top = _mm_blendv_epi8(_mm_blendv_epi8(r0, r1, w.down[0]), r2, w.down[1]);
    bottom = _mm_blendv_epi8(_mm_blendv_epi8(r1, r2, w.down[0]), r3, w.down[1]);
}

PLANEFX_AVX2 inline void corners_from_window(const Window& w, const uint8_t* plane, int32_t pitch, Corners& k) {
    __m128i top, bottom;
    window_rows(w, plane, pitch, top, bottom);
    k.tl = _mm256_cvtepu8_epi32(top);
    k.tr = _mm256_cvtepu8_epi32(_mm_srli_si128(top, 8));
    k.bl = _mm256_cvtepu8_epi32(bottom);
    k.br = _mm256_cvtepu8_epi32(_mm_srli_si128(bottom, 8));
}

// The same rows with the bytes picked in pairs (TL, TR per lane).
PLANEFX_AVX2 inline void pairs_from_window(const Window& w, const uint8_t* plane, int32_t pitch, CornerPairs& k) {
    __m128i top, bottom;
    window_rows(w, plane, pitch, top, bottom);
    k.top = _mm256_cvtepu8_epi16(top);
    k.bottom = _mm256_cvtepu8_epi16(bottom);
}

// Anywhere else, a gather per lane and row: four bytes from each row's
// offset, its sample and the next one first; an offset in the plane's last
// three bytes reads the last four instead and shifts its own bytes down.
struct Scatter {
    __m256i top_at, bottom_at, top_shift, bottom_shift, right;
};

PLANEFX_AVX2 inline void scatter_of(const Source& g, const Taps& t, Scatter& s) {
    const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(t.top_row, _mm256_set1_epi32(g.pitch)), t.column);
    const __m256i bottom = _mm256_add_epi32(top, _mm256_and_si256(t.lower, _mm256_set1_epi32(g.pitch)));
    const __m256i last = _mm256_set1_epi32(g.bytes - 4);
    s.top_at = _mm256_min_epi32(top, last);
    s.bottom_at = _mm256_min_epi32(bottom, last);
    s.top_shift = _mm256_slli_epi32(_mm256_sub_epi32(top, s.top_at), 3);
    s.bottom_shift = _mm256_slli_epi32(_mm256_sub_epi32(bottom, s.bottom_at), 3);
    s.right = t.right;
}

PLANEFX_AVX2 inline void corners_from_scatter(const Scatter& s, const uint8_t* plane, Corners& k) {
    const int* base = reinterpret_cast<const int*>(plane);
    const __m256i top = _mm256_srlv_epi32(_mm256_i32gather_epi32(base, s.top_at, 1), s.top_shift);
    const __m256i bottom = _mm256_srlv_epi32(_mm256_i32gather_epi32(base, s.bottom_at, 1), s.bottom_shift);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    k.tl = _mm256_and_si256(top, byte);
    k.bl = _mm256_and_si256(bottom, byte);
    k.tr = _mm256_blendv_epi8(k.tl, _mm256_and_si256(_mm256_srli_epi32(top, 8), byte), s.right);
    k.br = _mm256_blendv_epi8(k.bl, _mm256_and_si256(_mm256_srli_epi32(bottom, 8), byte), s.right);
}

PLANEFX_AVX2 inline __m256d low_half(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
PLANEFX_AVX2 inline __m256d high_half(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
PLANEFX_AVX2 inline __m256d low_half(__m256i v) { return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)); }
PLANEFX_AVX2 inline __m256d high_half(__m256i v) { return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)); }

// The sample as the rule computes it, in double-precision lanes:
//   top = fma(1 - fx, TL, single(fx * TR)), bottom = fma(1 - fx, BL,
//   single(fx * BR)), v = fma(1 - fy, top, fy * bottom), truncated.
struct Fused {
    __m256 fx;
    __m256d ax[2], ay[2], fy[2];  // 1 - fx, 1 - fy and fy of the lower and the upper four lanes
};

PLANEFX_AVX2 inline void fused_of(const Taps& t, Fused& f) {
    const __m256d one = _mm256_set1_pd(1.0);
    f.fx = t.fx;
    f.fy[0] = low_half(t.fy);
    f.fy[1] = high_half(t.fy);
    f.ax[0] = _mm256_sub_pd(one, low_half(t.fx));
    f.ax[1] = _mm256_sub_pd(one, high_half(t.fx));
    f.ay[0] = _mm256_sub_pd(one, f.fy[0]);
    f.ay[1] = _mm256_sub_pd(one, f.fy[1]);
}

PLANEFX_AVX2 inline __m256i fused_sample(const Fused& f, const Corners& k) {
    const __m256 tr = _mm256_mul_ps(f.fx, _mm256_cvtepi32_ps(k.tr));
    const __m256 br = _mm256_mul_ps(f.fx, _mm256_cvtepi32_ps(k.br));
    __m128i v[2];
    for (int h = 0; h < 2; ++h) {
        const __m256d top =
            _mm256_fmadd_pd(f.ax[h], h ? high_half(k.tl) : low_half(k.tl), h ? high_half(tr) : low_half(tr));
        const __m256d bottom =
            _mm256_fmadd_pd(f.ax[h], h ? high_half(k.bl) : low_half(k.bl), h ? high_half(br) : low_half(br));
        v[h] = _mm256_cvttpd_epi32(_mm256_fmadd_pd(f.ay[h], top, _mm256_mul_pd(f.fy[h], bottom)));
    }
    return _mm256_set_m128i(v[1], v[0]);
}

// The same sample in integers, exact where both coordinates are at least 2:
// there fx = X 2^-22 and fy = Y 2^-22 with whole X, Y < 2^22 (sx and sy,
// at least 2, are multiples of 2^-22, and so are their fractional parts),
// and every step of the rule is exact but the two products in single
// precision:
//   top = T 2^-22 with T = (2^22 - X) TL + single(X TR), below 2^30 (the
//     product X TR is whole and below 2^30, and rounding it to single keeps
//     it whole); bottom = B 2^-22 likewise;
//   fy * bottom = Y B 2^-44 and (1 - fy) top = (2^22 - Y) T 2^-44 are
//     whole multiples of 2^-44 below 2^52, and so is their sum S 2^-44,
//     S = 2^22 T + Y (B - T), which the fused multiply-add returns exactly.
// So the byte is floor(S / 2^44) = floor((T + floor(Y (B - T) / 2^22)) /
// 2^22), the inner floor from a 64-bit product.
struct Exact {
    __m256 x;          // X as a single, exact
    __m256i x_rest;    // 2^22 - X
    __m256i y, y_odd;  // Y, and Y of the odd lanes in the even ones
};

PLANEFX_AVX2 inline void exact_from(__m256 x, __m256i y, Exact& e) {
    e.x = x;
    e.x_rest = _mm256_sub_epi32(_mm256_set1_epi32(1 << 22), _mm256_cvttps_epi32(x));
    e.y = y;
    e.y_odd = _mm256_srli_epi64(y, 32);
}

// X as a single and Y, where both coordinates of every lane are at least 2.
PLANEFX_AVX2 inline bool exact_parts(__m256 sx, __m256 sy, const Taps& t, __m256& x, __m256i& y) {
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 both = _mm256_and_ps(_mm256_cmp_ps(sx, two, _CMP_GE_OQ), _mm256_cmp_ps(sy, two, _CMP_GE_OQ));
    if (_mm256_movemask_ps(both) != 0xFF) return false;
    const __m256 scale = _mm256_set1_ps(0x1p22f);
    x = _mm256_mul_ps(t.fx, scale);
    y = _mm256_cvttps_epi32(_mm256_mul_ps(t.fy, scale));
    return true;
}

PLANEFX_AVX2 inline bool exact_of(__m256 sx, __m256 sy, const Taps& t, Exact& e) {
    __m256 x;
    __m256i y;
    if (!exact_parts(sx, sy, t, x, y)) return false;
    exact_from(x, y, e);
    return true;
}

// The last steps of the integer sample, with top = T 2^-s and bottom =
// B 2^-s exact: floor((T + floor(Y (B - T) / 2^22)) / 2^s), the product
// Y (B - T) in 64 bits, the even lanes' and the odd lanes' apart; bits 22 to
// 53 of each are floor(Y (B - T) / 2^22) in 32 bits.
template <int kShift>
PLANEFX_AVX2 inline __m256i integer_rows(__m256i y, __m256i y_odd, __m256i top, __m256i bottom) {
    const __m256i d = _mm256_sub_epi32(bottom, top);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(y, d), 22);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(y_odd, _mm256_srli_epi64(d, 32)), 10);
    return _mm256_srli_epi32(_mm256_add_epi32(top, _mm256_blend_epi32(even, odd, 0xAA)), kShift);
}

PLANEFX_AVX2 inline __m256i exact_sample(const Exact& e, const Corners& k) {
    const __m256i tr = _mm256_cvttps_epi32(_mm256_mul_ps(e.x, _mm256_cvtepi32_ps(k.tr)));
    const __m256i br = _mm256_cvttps_epi32(_mm256_mul_ps(e.x, _mm256_cvtepi32_ps(k.br)));
    const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(e.x_rest, k.tl), tr);
    const __m256i bottom = _mm256_add_epi32(_mm256_mullo_epi32(e.x_rest, k.bl), br);
    return integer_rows<22>(e.y, e.y_odd, top, bottom);
}

// Where every column is at least 512 as well, fx = X 2^-14 with whole
// X < 2^14, and the products X TR are below 2^22, exact in single
// precision: T = (2^14 - X) TL + X TR, below 2^22, is one multiply-add of
// 16-bit pairs, TL and TR side by side in each 32-bit lane (the window's
// bytes picked in pairs) against 2^14 - X and X. The rest is as above but
// for the last shift: the byte is floor((T + floor(Y (B - T) / 2^22)) /
// 2^14), top and bottom being T 2^-14 and B 2^-14.
struct Coarse {
    __m256i weights;   // per lane 2^14 - X in the low 16 bits, X in the high ones
    __m256i y, y_odd;  // as in Exact
};

PLANEFX_AVX2 inline void coarse_from(__m256 x, __m256i y, Coarse& c) {
    // x is X 2^8 here (X 2^-14 = fx = x 2^-22).
    const __m256i whole = _mm256_cvttps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(0x1p-8f)));
    c.weights = _mm256_or_si256(_mm256_slli_epi32(whole, 16), _mm256_sub_epi32(_mm256_set1_epi32(1 << 14), whole));
    c.y = y;
    c.y_odd = _mm256_srli_epi64(y, 32);
}

PLANEFX_AVX2 inline __m256i coarse_sample(const Coarse& c, const CornerPairs& k) {
    return integer_rows<14>(c.y, c.y_odd, _mm256_madd_epi16(k.top, c.weights), _mm256_madd_epi16(k.bottom, c.weights));
}

// The three planes' samples (32-bit lanes of 0 to 255) as each plane's
// eight bytes in the low half of out[plane].
PLANEFX_AVX2 inline void pack_planes(const __m256i (&v)[3], __m128i out[3]) {
    const __m256i words = _mm256_packus_epi32(v[0], v[1]);   // r0-3 g0-3 | r4-7 g4-7
    const __m256i blue = _mm256_packus_epi32(v[2], v[2]);    // b0-3 b0-3 | b4-7 b4-7
    const __m256i bytes = _mm256_packus_epi16(words, blue);  // r0-3 g0-3 b0-3 b0-3 | r4-7 g4-7 b4-7 b4-7
    const __m256i planar = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    out[0] = _mm256_castsi256_si128(planar);
    out[1] = _mm_unpackhi_epi64(out[0], out[0]);
    out[2] = _mm256_extracti128_si256(planar, 1);
}

// Groups inside the picture
//
// Most groups have all eight positions well inside the picture: 2 <= sx <
// last column and 2 <= sy < last row - 3. Either effect's wrap leaves such
// a position alone (both coordinates are at least 1 and below the limit,
// which lies above the last column and row), the bounds test admits it, TR
// lies one column on and BL one row down, and a window of 16 bytes from
// its column on, on any of the four rows from its row on, lies inside the
// plane where rows are 16 bytes apart or more (the last row is not among
// them). Such a group is sampled here in one go: the weights once for the
// three planes, the samples as 16-bit pairs (TL in the low half of each
// 32-bit lane, TR in the high one) from a window or a gather, and the
// sample in integers (see Exact) in the cheapest form that the group's
// least column allows.

// Vectors that the group's steps use, made once per call. Made from
// literals inside the loops instead, many would be made anew there for every
// group (three instructions each); as values the compilers cannot see
// through, they stay in registers or come from the stack.
struct InsideKit {
    const uint8_t* plane[3];
    int32_t pitch;
    __m256 two, last_col, row_limit;  // inside: two <= sx < last_col, two <= sy < row_limit
    __m256 scale14, scale16, scale22;
    __m256i last_lane, fifteen, three, one, pick_base, pitch_v, minus_plus, low_half;
    __m256i one14, one22;
};

template <class T>
PLANEFX_AVX2 inline T opaque(T v) {
    __asm__("" : "+x"(v));
    return v;
}

PLANEFX_AVX2 inline InsideKit inside_kit(const Source& g) {
    InsideKit k;
    for (int c = 0; c < 3; ++c) k.plane[c] = g.plane[c];
    k.pitch = g.pitch;
    k.two = opaque(_mm256_set1_ps(2.0f));
    k.last_col = opaque(_mm256_set1_ps(g.last_col));
    // Rows closer together leave no group inside: no sy is below 0.
    k.row_limit = opaque(_mm256_set1_ps(g.pitch >= 16 ? g.last_row - 3.0f : 0.0f));
    k.scale14 = opaque(_mm256_set1_ps(0x1p14f));
    k.scale16 = opaque(_mm256_set1_ps(0x1p16f));
    k.scale22 = opaque(_mm256_set1_ps(0x1p22f));
    k.last_lane = opaque(_mm256_set1_epi32(7));
    k.fifteen = opaque(_mm256_set1_epi32(15));
    k.three = opaque(_mm256_set1_epi32(3));
    k.one = opaque(_mm256_set1_epi32(1));
    // x and x + 1 in bytes 0 and 2; bytes 1 and 3 with the top bit set pick nothing.
    k.pick_base = opaque(_mm256_set1_epi32(static_cast<int32_t>(0x80018000u)));
    k.pitch_v = opaque(_mm256_set1_epi32(g.pitch));
    k.minus_plus = opaque(_mm256_set1_epi32(0x0001FFFF));  // the 16-bit pair (-1, 1)
    k.low_half = opaque(_mm256_set1_epi32(0xFFFF));
    k.one14 = opaque(_mm256_set1_epi32(1 << 14));
    k.one22 = opaque(_mm256_set1_epi32(1 << 22));
    return k;
}

PLANEFX_AVX2 inline bool inside(const InsideKit& k, __m256 sx, __m256 sy) {
    const __m256 columns =
        _mm256_and_ps(_mm256_cmp_ps(sx, k.two, _CMP_GE_OQ), _mm256_cmp_ps(sx, k.last_col, _CMP_LT_OQ));
    const __m256 rows = _mm256_and_ps(_mm256_cmp_ps(sy, k.two, _CMP_GE_OQ), _mm256_cmp_ps(sy, k.row_limit, _CMP_LT_OQ));
    return _mm256_movemask_ps(_mm256_and_ps(columns, rows)) == 0xFF;
}

// The weights of a group inside, for all three planes. With X and Y as in
// Exact (fx = X 2^-22, fy = Y 2^-22) the byte is floor((T + floor(Y (B -
// T) / 2^22)) / 2^s), top = T 2^-s and bottom = B 2^-s being exact (see
// integer_rows), and T takes one of three forms (B likewise):
// - every column at least 512, s = 14: T = (2^14 - X') TL + X' TR with
//   X' = X 2^-8, as in Coarse;
// - every column at least 128, s = 16: fx is a multiple of 2^-16 there,
//   so X' = X 2^-6 is whole and below 2^16, fx TR = X' TR 2^-16 has at
//   most 24 bits and is a single already, and T = 2^16 TL + X' (TR - TL)
//   is below 2^24: the rule's top, exactly;
// - else s = 22 and T is Exact's, the product rounded to single.
enum InsideForm { kInside14, kInside16, kInside22 };

struct InsideWeights {
    __m256i x;        // s = 14: 2^14 - X' in the low 16 bits and X' in the high ones; s = 16: X'; s = 22: 2^22 - X
    __m256 x_single;  // s = 22: X
    __m256i y, y_odd;
};

template <int kForm>
PLANEFX_AVX2 inline __m256i inside_row(const InsideKit& k, const InsideWeights& w, __m256i pairs) {
    if constexpr (kForm == kInside14) {
        return _mm256_madd_epi16(pairs, w.x);
    } else if constexpr (kForm == kInside16) {
        // TR - TL as the pair's multiply-add with (-1, 1); TL moved up over TR.
        const __m256i difference = _mm256_madd_epi16(pairs, k.minus_plus);
        return _mm256_add_epi32(_mm256_slli_epi32(pairs, 16), _mm256_mullo_epi32(w.x, difference));
    } else {
        const __m256i tl = _mm256_and_si256(pairs, k.low_half);
        const __m256 tr = _mm256_cvtepi32_ps(_mm256_srli_epi32(pairs, 16));
        return _mm256_add_epi32(_mm256_mullo_epi32(w.x, tl), _mm256_cvttps_epi32(_mm256_mul_ps(w.x_single, tr)));
    }
}

template <int kForm>
PLANEFX_AVX2 inline void inside_samples(const InsideKit& k, const InsideWeights& w, const __m256i (&top)[3],
                                        const __m256i (&bottom)[3], __m256i (&v)[3]) {
    constexpr int kShift = kForm == kInside14 ? 14 : kForm == kInside16 ? 16 : 22;
    for (int c = 0; c < 3; ++c)
        v[c] = integer_rows<kShift>(w.y, w.y_odd, inside_row<kForm>(k, w, top[c]), inside_row<kForm>(k, w, bottom[c]));
}

// What the first of the two passes over a run of groups inside (see
// InsideRun) leaves for the second: the weights, and where the samples are
// read. Most often a window (as Window, but with the bytes picked in
// pairs, and of 3 rows where the lanes' top rows span no more than 2);
// anywhere else, each lane's TL and TR on each row as one 16-bit load (TR
// is at most the last column): on these processors eight scalar loads cost
// less than a gather.
struct InsideGroup {
    __m256i x;        // s = 14: 2^14 - X' in the low 16 bits, X' in the high ones; s = 16: X'; s = 22: X as a single
    __m256i y;        // Y
    __m256i pick;     // window: per 32-bit lane, TL's byte of a window row, none, TR's, none; else each lane's TL
    __m256i down[2];  // window: all ones where the lane's top row lies below window row 0, and below row 1
    int32_t at;       // window: the offset of its top-left byte
    int8_t rows;      // window: 3 or 4; else 0
    int8_t form;      // InsideForm
};

PLANEFX_AVX2 inline bool pair_window(const InsideKit& k, __m256i column, __m256i row, InsideGroup& g, int32_t& first) {
    const __m256i first_column = _mm256_min_epi32(_mm256_broadcastd_epi32(_mm256_castsi256_si128(column)),
                                                  _mm256_permutevar8x32_epi32(column, k.last_lane));
    const __m256i first_row = _mm256_min_epi32(_mm256_broadcastd_epi32(_mm256_castsi256_si128(row)),
                                               _mm256_permutevar8x32_epi32(row, k.last_lane));
    const __m256i x = _mm256_sub_epi32(column, first_column);
    const __m256i y = _mm256_sub_epi32(row, first_row);
    // x from 0 to 14 (TR at x + 1 in the window's 16 bytes), y from 0 to 2,
    // as unsigned values.
    const __m256i outside = _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(x, k.fifteen), k.fifteen),
                                            _mm256_cmpeq_epi32(_mm256_min_epu32(y, k.three), k.three));
    if (!_mm256_testz_si256(outside, outside)) return false;
    g.down[0] = _mm256_cmpgt_epi32(y, _mm256_setzero_si256());
    g.down[1] = _mm256_cmpgt_epi32(y, k.one);
    g.rows = _mm256_testz_si256(g.down[1], g.down[1]) ? 3 : 4;
    first = _mm_cvtsi128_si32(_mm256_castsi256_si128(first_column));
    g.at = _mm_cvtsi128_si32(_mm256_castsi256_si128(first_row)) * k.pitch + first;
    g.pick = _mm256_add_epi32(_mm256_add_epi32(x, _mm256_slli_epi32(x, 16)), k.pick_base);
    return true;
}

// The first pass for a group inside (see inside()).
[[gnu::always_inline]] PLANEFX_AVX2 inline void prepare_inside(const InsideKit& k, __m256 sx, __m256 sy,
                                                               InsideGroup& g) {
    const __m256i column = _mm256_cvttps_epi32(sx), row = _mm256_cvttps_epi32(sy);
    // The least column: the window's first, where there is a window.
    int32_t least;
    if (!pair_window(k, column, row, g, least)) {
        g.rows = 0;
        g.pick = _mm256_add_epi32(_mm256_mullo_epi32(row, k.pitch_v), column);
        least = _mm256_movemask_ps(_mm256_cmp_ps(sx, _mm256_set1_ps(512.0f), _CMP_GE_OQ)) == 0xFF   ? 512
                : _mm256_movemask_ps(_mm256_cmp_ps(sx, _mm256_set1_ps(128.0f), _CMP_GE_OQ)) == 0xFF ? 128
                                                                                                    : 0;
    }
    const __m256 fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(column));
    const __m256 fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(row));
    g.y = _mm256_cvttps_epi32(_mm256_mul_ps(fy, k.scale22));
    if (least >= 512) {
        const __m256i x = _mm256_cvttps_epi32(_mm256_mul_ps(fx, k.scale14));
        g.x = _mm256_or_si256(_mm256_slli_epi32(x, 16), _mm256_sub_epi32(k.one14, x));
        g.form = kInside14;
    } else if (least >= 128) {
        g.x = _mm256_cvttps_epi32(_mm256_mul_ps(fx, k.scale16));
        g.form = kInside16;
    } else {
        g.x = _mm256_castps_si256(_mm256_mul_ps(fx, k.scale22));
        g.form = kInside22;
    }
}

PLANEFX_AVX2 inline __m256i window_row(const uint8_t* p, __m256i pick) {
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), pick);
}

// The pairs of the three planes from the window; the fourth row only where
// a lane's top row is the window's third.
PLANEFX_AVX2 inline void window_pairs(const InsideKit& k, const InsideGroup& g, __m256i (&top)[3],
                                      __m256i (&bottom)[3]) {
    for (int c = 0; c < 3; ++c) {
        const uint8_t* p = k.plane[c] + g.at;
        const __m256i r0 = window_row(p, g.pick), r1 = window_row(p + k.pitch, g.pick),
                      r2 = window_row(p + 2 * k.pitch, g.pick);
        top[c] = _mm256_blendv_epi8(r0, r1, g.down[0]);
        bottom[c] = _mm256_blendv_epi8(r1, r2, g.down[0]);
        if (g.rows == 4) {
            top[c] = _mm256_blendv_epi8(top[c], r2, g.down[1]);
            bottom[c] = _mm256_blendv_epi8(bottom[c], window_row(p + 3 * k.pitch, g.pick), g.down[1]);
        }
    }
}

// The pairs of the three planes, 16 bits at a time, stored side by side and widened.
PLANEFX_AVX2 inline void scalar_pairs(const InsideKit& k, const InsideGroup& g, __m256i (&top)[3],
                                      __m256i (&bottom)[3]) {
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), g.pick);
    alignas(16) uint8_t pairs[6][16];
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c) {
            __builtin_memcpy(&pairs[2 * c][2 * i], k.plane[c] + at[i], 2);
            __builtin_memcpy(&pairs[2 * c + 1][2 * i], k.plane[c] + at[i] + k.pitch, 2);
        }
    for (int c = 0; c < 3; ++c) {
        top[c] = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs[2 * c])));
        bottom[c] = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs[2 * c + 1])));
    }
}

// The second pass for a group inside: its samples, as 32-bit lanes of 0 to 255.
[[gnu::always_inline]] PLANEFX_AVX2 inline void sample_inside(const InsideKit& k, const InsideGroup& g,
                                                              __m256i (&v)[3]) {
    __m256i top[3], bottom[3];
    if (g.rows != 0) window_pairs(k, g, top, bottom);
    else scalar_pairs(k, g, top, bottom);
    InsideWeights w;
    w.y = g.y;
    w.y_odd = _mm256_srli_epi64(g.y, 32);
    if (g.form == kInside14) {
        w.x = g.x;
        inside_samples<kInside14>(k, w, top, bottom, v);
    } else if (g.form == kInside16) {
        w.x = g.x;
        inside_samples<kInside16>(k, w, top, bottom, v);
    } else {
        w.x_single = _mm256_castsi256_ps(g.x);
        w.x = _mm256_sub_epi32(k.one22, _mm256_cvttps_epi32(w.x_single));
        inside_samples<kInside22>(k, w, top, bottom, v);
    }
}

// Stores the three planes' eight samples (32-bit lanes of 0 to 255), lane
// i at at[plane][i], or at at[plane][-i] for a row stored backward.
template <bool kBackward>
PLANEFX_AVX2 inline void store_planes(const __m256i (&v)[3], uint8_t* const (&at)[3]) {
    const __m256i words = _mm256_packus_epi32(v[0], v[1]);  // r0-3 g0-3 | r4-7 g4-7
    const __m256i blue = _mm256_packus_epi32(v[2], v[2]);   // b0-3 b0-3 | b4-7 b4-7
    __m256i bytes = _mm256_packus_epi16(words, blue);       // r0-3 g0-3 b0-3 b0-3 | r4-7 g4-7 b4-7 b4-7
    __m256i planar;
    if constexpr (kBackward) {
        // Each group of four backward, then the upper four before the lower.
        bytes = _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                                            1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
        planar = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(4, 0, 5, 1, 6, 2, 7, 3));
    } else {
        planar = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    const int first = kBackward ? -7 : 0;
    const __m128i red_green = _mm256_castsi256_si128(planar);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at[0] + first), red_green);
    // The upper half moved down for an unaligned 8-byte store (a store of
    // it as a double would need 8-byte alignment).
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at[1] + first), _mm_unpackhi_epi64(red_green, red_green));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at[2] + first), _mm256_extracti128_si256(planar, 1));
}

// The groups inside of a run of up to kGroups groups, in two passes as in
// Run: the first works out each group's weights and where it reads, the
// second reads, computes and stores. Apart, a group's chain of dependent
// steps is short enough for the processor to overlap several groups; in one
// pass it would wait for each group's reads in turn.
struct InsideRun {
    static constexpr int kGroups = 32;
    InsideGroup group[kGroups];
    uint32_t pending = 0;  // group i in bit i

    [[gnu::always_inline]] PLANEFX_AVX2 void add(const InsideKit& k, int i, __m256 sx, __m256 sy) {
        prepare_inside(k, sx, sy, group[i]);
        pending |= 1u << i;
    }

    // Stores group i's lane j at at[plane][8 i + j], or at at[plane][-(8 i +
    // j)] for a row stored from its end backward.
    template <bool kBackward>
    [[gnu::always_inline]] PLANEFX_AVX2 void store(const InsideKit& k, uint8_t* const (&at)[3]) {
        for (; pending != 0; pending &= pending - 1) {
            const int i = std::countr_zero(pending);
            __m256i v[3];
            sample_inside(k, group[i], v);
            const int32_t step = kBackward ? -8 * i : 8 * i;
            uint8_t* const to[3] = {at[0] + step, at[1] + step, at[2] + step};
            store_planes<kBackward>(v, to);
        }
    }
};

// The three planes' samples, fetched and computed as the template says.
template <bool kWindow, bool kExact>
[[gnu::always_inline]] PLANEFX_AVX2 inline void planes8(const Source& g, const Window& w, const Scatter& s,
                                                        const Exact& e, const Fused& f, __m128i out[3]) {
    __m256i v[3];
    for (int c = 0; c < 3; ++c) {
        Corners k;
        if constexpr (kWindow) corners_from_window(w, g.plane[c], g.pitch, k);
        else corners_from_scatter(s, g.plane[c], k);
        if constexpr (kExact) v[c] = exact_sample(e, k);
        else v[c] = fused_sample(f, k);
    }
    pack_planes(v, out);
}

// Lanes outside `ok` take the position of the first one inside (there is
// one), so that every lane reads inside the planes and the lanes lie as
// close together as the pixels do.
PLANEFX_AVX2 inline void fill_lanes(__m256& sx, __m256& sy, __m256 ok) {
    const uint32_t in = bits_of(ok);
    if (in == 0xFFu) return;
    const __m256i first = _mm256_set1_epi32(std::countr_zero(in));
    sx = _mm256_blendv_ps(_mm256_permutevar8x32_ps(sx, first), sx, ok);
    sy = _mm256_blendv_ps(_mm256_permutevar8x32_ps(sy, first), sy, ok);
}

// The bilinear samples of eight source positions that the bounds test
// admitted (0 <= sx <= last column, 0 <= sy, rows past max_row read
// max_row), one plane's eight bytes in the low half of each of `out`; at
// least one lane is in `ok`.
[[gnu::always_inline]] PLANEFX_AVX2 inline void sample8(const Source& g, __m256 sx, __m256 sy, __m256 ok,
                                                        __m128i out[3]) {
    fill_lanes(sx, sy, ok);
    Taps t;
    taps_of(g, sx, sy, t);
    Window w;
    Scatter s;
    Exact e;
    Fused f;
    const bool window = window_of(g, t, w);
    if (!window) scatter_of(g, t, s);
    const bool exact = exact_of(sx, sy, t, e);
    if (!exact) fused_of(t, f);
    if (window) {
        if (exact) planes8<true, true>(g, w, s, e, f, out);
        else planes8<true, false>(g, w, s, e, f, out);
    } else {
        if (exact) planes8<false, true>(g, w, s, e, f, out);
        else planes8<false, false>(g, w, s, e, f, out);
    }
}

// Stores the lanes that `bits` marks of the eight bytes in v, lane i at
// dst[i]; the other bytes keep what they hold.
PLANEFX_AVX2 inline void store_lanes(uint8_t* dst, __m128i v, uint32_t bits) {
    if (bits == 0xFFu) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
        return;
    }
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    for (; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        dst[i] = lanes[i];
    }
}

// The same with lane i at last[-i] (a row stored from its end backward).
PLANEFX_AVX2 inline void store_lanes_reversed(uint8_t* last, __m128i v, uint32_t bits) {
    const __m128i reversed = _mm_shuffle_epi8(v, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15));
    bits = ((bits & 0xF0u) >> 4) | ((bits & 0x0Fu) << 4);
    bits = ((bits & 0xCCu) >> 2) | ((bits & 0x33u) << 2);
    bits = ((bits & 0xAAu) >> 1) | ((bits & 0x55u) << 1);
    store_lanes(last - 7, reversed, bits);
}

// The samples of a run of up to kGroups groups of eight pixels, in two
// passes: the first takes each group's positions and works out where it
// reads, the second reads and computes. Apart, each pass's groups depend on
// nothing of the group before, so the processor overlaps them; in one pass
// a group's reads would wait for its positions, and the next group could
// not start in the meantime. Groups that the window or the integer path do
// not serve keep their positions for sample8.
struct Run {
    static constexpr int kGroups = 32;
    struct Prepared {
        __m256 x;
        __m256i y;
        __m128i pick, down[2];
        int32_t at;
    };
    Prepared prepared[kGroups];
    __m256 sx[kGroups], sy[kGroups], ok[kGroups];
    uint32_t written[kGroups];  // the lanes to store
    uint32_t pending = 0;       // the groups with lanes to store, group i in bit i
    bool fast[kGroups];
    bool coarse[kGroups];  // fast, and every column at least 512

    [[gnu::always_inline]] PLANEFX_AVX2 void add(const Source& g, int i, __m256 x, __m256 y, __m256 in) {
        written[i] = bits_of(in);
        if (written[i] == 0) return;
        pending |= 1u << i;
        fill_lanes(x, y, in);
        Taps t;
        taps_of(g, x, y, t);
        Window w;
        Prepared& p = prepared[i];
        fast[i] = window_of(g, t, w) && exact_parts(x, y, t, p.x, p.y);
        if (fast[i]) {
            coarse[i] = _mm256_movemask_ps(_mm256_cmp_ps(x, _mm256_set1_ps(512.0f), _CMP_GE_OQ)) == 0xFF;
            if (coarse[i]) {
                // TL and TR side by side, and the rows' masks with them.
                p.pick = _mm_unpacklo_epi8(w.pick, _mm_srli_si128(w.pick, 8));
                p.down[0] = _mm_unpacklo_epi8(w.down[0], w.down[0]);
                p.down[1] = _mm_unpacklo_epi8(w.down[1], w.down[1]);
            } else {
                p.pick = w.pick;
                p.down[0] = w.down[0];
                p.down[1] = w.down[1];
            }
            p.at = w.at;
        } else {
            sx[i] = x;
            sy[i] = y;
            ok[i] = in;
        }
    }

    [[gnu::always_inline]] PLANEFX_AVX2 void sample(const Source& g, int i, __m128i out[3]) const {
        if (!fast[i]) {
            sample8(g, sx[i], sy[i], ok[i], out);
            return;
        }
        const Prepared& p = prepared[i];
        Window w;
        w.at = p.at;
        w.pick = p.pick;
        w.down[0] = p.down[0];
        w.down[1] = p.down[1];
        __m256i v[3];
        if (coarse[i]) window_samples<Coarse, CornerPairs>(g, w, p, v);
        else window_samples<Exact, Corners>(g, w, p, v);
        pack_planes(v, out);
    }

    template <class Arithmetic, class Samples>
    [[gnu::always_inline]] PLANEFX_AVX2 static void window_samples(const Source& g, const Window& w, const Prepared& p,
                                                                   __m256i (&v)[3]) {
        Arithmetic e;
        if constexpr (std::is_same_v<Arithmetic, Coarse>) coarse_from(p.x, p.y, e);
        else exact_from(p.x, p.y, e);
        for (int c = 0; c < 3; ++c) {
            Samples k;
            if constexpr (std::is_same_v<Arithmetic, Coarse>) {
                pairs_from_window(w, g.plane[c], g.pitch, k);
                v[c] = coarse_sample(e, k);
            } else {
                corners_from_window(w, g.plane[c], g.pitch, k);
                v[c] = exact_sample(e, k);
            }
        }
    }

    // Samples the groups added since the last store and stores the lanes to
    // be written, lane j of group i at at[plane][8 i + j], or at
    // at[plane][-(8 i + j)] for a row stored from its end backward.
    template <bool kBackward>
    [[gnu::always_inline]] PLANEFX_AVX2 void store(const Source& g, uint8_t* const (&at)[3]) {
        for (; pending != 0; pending &= pending - 1) {
            const int i = std::countr_zero(pending);
            __m128i samples[3];
            sample(g, i, samples);
            for (int c = 0; c < 3; ++c) {
                if constexpr (kBackward) store_lanes_reversed(at[c] - 8 * i, samples[c], written[i]);
                else store_lanes(at[c] + 8 * i, samples[c], written[i]);
            }
        }
    }
};

}  // namespace planefx::avx2

#endif
