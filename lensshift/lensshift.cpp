// lensshift: refraction by a tiled grey-scale height map.
//
// Every destination pixel takes its colour from a source position shifted
// away from its own by displaceX / displaceY times how far the map, at that
// pixel, lies above or below the mean of the whole map buffer. Positions are
// optionally wrapped around the picture, then sampled bilinearly; positions
// still outside leave the destination pixel as it was. Then smoothPasses
// passes even out pixels that stand out from their upper, right-hand and
// lower neighbours.
#include "lensshift.h"

#include <math.h>
#include <bit>

#include "bilinear.h"
#include "fmod33.h"
#include "wrap.h"

namespace {

// Mean of all mapPitch * mapHeight bytes, the bytes of each row beyond
// mapWidth included. The sum is kept in 64 bits: the same as a 32-bit sum
// for maps up to 8,421,504 bytes, and still right beyond.
float map_mean(const uint8_t* map, int32_t count) {
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += map[i];
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
}

void displace(const RefractParams& p, float mean, int32_t queued) {
    const int16_t width = p.width, height = p.height, pitch = p.pitch;
    const float last_col = static_cast<float>(width - 1);
    const float last_row = static_cast<float>(height - 1);
    // The period is N - 1, not N, held in single precision; the upper loop
    // runs while s >= N - 0.5.
    const planefx::WrapAxis wrap_x = planefx::wrap_axis(width - 1, width - 0.5, true);
    const planefx::WrapAxis wrap_y = planefx::wrap_axis(height - 1, height - 0.5, true);

    planefx::SampleQueue queue =
        planefx::sample_queue(p.srcRed, p.srcGreen, p.srcBlue, p.dstRed, p.dstGreen, p.dstBlue, queued);

    for (int16_t y = 0; y < height; ++y) {
        const uint8_t* map_row = p.mapPlane + static_cast<int32_t>(y % p.mapHeight) * p.mapPitch;
        int16_t mx = 0;
        for (int16_t x = 0; x < width; ++x, ++mx) {
            if (mx == p.mapWidth) mx = 0;
            const float d = static_cast<float>(map_row[mx]) - mean;
            float sx = static_cast<float>(x) - p.displaceX * d;
            float sy = static_cast<float>(y) - p.displaceY * d;
            // A coordinate that is not a finite number is outside the picture.
            if (!isfinite(sx) || !isfinite(sy)) continue;
            // A column outside skips the pixel whatever the row's wrap
            // gives, so that is left out.
            if (p.wrap != 0 && !planefx::wrap_coordinate(wrap_x, sx)) continue;
            if (sx < 0.0f || sx > last_col) continue;
            if (p.wrap != 0 && !planefx::wrap_coordinate(wrap_y, sy)) continue;
            if (sy < 0.0f || sy > last_row) continue;

            const int32_t ix = static_cast<int32_t>(sx), iy = static_cast<int32_t>(sy);
            queue.push({iy * pitch + ix, sx < last_col ? 1 : 0, sy < last_row ? pitch : 0, planefx::fmod33(sx),
                        planefx::fmod33(sy), planefx::bilinear_plain_is_exact(sx, sy)},
                       static_cast<int32_t>(y) * pitch + x);
        }
    }
    queue.flush();
}

// True when the map shares a byte with a destination plane: a store can then
// change the map bytes of later pixels, so each pixel must be stored before
// the next one's map byte is read.
bool map_overlaps_destination(const RefractParams& p, int32_t map_bytes) {
    const uintptr_t bytes = static_cast<uintptr_t>(p.height - 1) * static_cast<uintptr_t>(p.pitch) + p.width;
    const uintptr_t map = reinterpret_cast<uintptr_t>(p.mapPlane);
    const uint8_t* const dst[3] = {p.dstRed, p.dstGreen, p.dstBlue};
    for (const uint8_t* d : dst) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(d);
        if (start < map + static_cast<uintptr_t>(map_bytes) && map < start + bytes) return true;
    }
    return false;
}

}  // namespace

namespace lensshift {

// Vectors of the smoothing: eight pixels side by side as 16-bit lanes, and
// halves of them as four 32-bit or single-precision lanes.
typedef int16_t Words __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));
typedef float Singles __attribute__((vector_size(16)));

// The smoothing's weighted mean n / d, truncated, in four lanes of single
// precision (SSE2 has no integer division, nor a 32-bit product). Exact
// for 0 <= n <= 255 * d and 130 <= d <= 1530: the quotient is below 256,
// where single precision resolves 2^-16, and it is either whole (and exact)
// or at least 1 / d >= 1 / 1530 away from both neighbouring whole numbers,
// so the rounded quotient truncates to the same integer. A test checks
// every such n and d (hence outside the anonymous namespace).
Ints smooth_quotient(Singles n, Singles d) { return __builtin_convertvector(n / d, Ints); }

}  // namespace lensshift

namespace {

using lensshift::Ints;
using lensshift::Singles;
using lensshift::Words;

template <class T>
inline T absdiff(T a, T b) {
    return a > b ? a - b : b - a;
}

// The smoothing rule for one pixel at `at`, stored at once. Both named
// differences of the channel sums must exceed 64.
void smooth_pixel(uint8_t* const planes[3], int32_t at, int32_t pitch) {
    const int32_t pos[4] = {at, at - pitch, at + 1, at + pitch};  // centre, up, right, down
    int32_t v[3][4];
    int32_t sum[4] = {0, 0, 0, 0};
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 4; ++i) {
            v[ch][i] = planes[ch][pos[i]];
            sum[i] += v[ch][i];
        }
    const int32_t d_up = absdiff(sum[1], sum[0]);
    const int32_t d_right = absdiff(sum[2], sum[0]);
    const int32_t d_down = absdiff(sum[3], sum[0]);
    int first, second;
    int32_t w_first, w_second;
    if (d_up > 64 && d_right > 64) {
        first = 1;
        second = 2;
        w_first = d_up;
        w_second = d_right;
    } else if (d_right > 64 && d_down > 64) {
        first = 2;
        second = 3;
        w_first = d_right;
        w_second = d_down;
    } else {
        return;
    }
    for (int ch = 0; ch < 3; ++ch) {
        const int32_t n = (v[ch][first] * w_first + v[ch][second] * w_second) / (w_first + w_second);
        planes[ch][at] = static_cast<uint8_t>((n + v[ch][0]) >> 1);
    }
}

typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef int16_t Words4 __attribute__((vector_size(8)));
typedef uint64_t Halves __attribute__((vector_size(16)));

inline Words load_words(const uint8_t* p) {
    Bytes8 b;
    __builtin_memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, Words);
}

inline void store_words(uint8_t* p, Words v) {
    const Bytes8 b = __builtin_convertvector(v, Bytes8);
    __builtin_memcpy(p, &b, sizeof b);
}

inline Singles low_singles(Words v) {
    return __builtin_convertvector(__builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), Ints), Singles);
}

inline Singles high_singles(Words v) {
    return __builtin_convertvector(__builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), Ints), Singles);
}

inline Words join_words(Ints low, Ints high) {
    return __builtin_shufflevector(__builtin_convertvector(low, Words4), __builtin_convertvector(high, Words4), 0, 1, 2,
                                   3, 4, 5, 6, 7);
}

// The same rule for the eight pixels from `at` on, formed from the bytes
// as they are and then stored. The products and their sum stay below 2^24,
// so in single precision they are exact.
void smooth_eight(uint8_t* const planes[3], int32_t at, int32_t pitch) {
    Words c[3], u[3], r[3], d[3];
    for (int ch = 0; ch < 3; ++ch) {
        c[ch] = load_words(planes[ch] + at);
        u[ch] = load_words(planes[ch] + at - pitch);
        r[ch] = load_words(planes[ch] + at + 1);
        d[ch] = load_words(planes[ch] + at + pitch);
    }
    const Words sum = c[0] + c[1] + c[2];
    const Words d_up = absdiff(u[0] + u[1] + u[2], sum);
    const Words d_right = absdiff(r[0] + r[1] + r[2], sum);
    const Words d_down = absdiff(d[0] + d[1] + d[2], sum);
    const Words up_right = (d_up > 64) & (d_right > 64);
    const Words apply = up_right | ((d_right > 64) & (d_down > 64));  // else right and down
    const Halves any = std::bit_cast<Halves>(apply);
    if ((any[0] | any[1]) == 0) return;  // the common case: nothing changes

    const Words w_first = up_right ? d_up : d_right;
    const Words w_second = up_right ? d_right : d_down;
    // 130 to 1530 where a rule applies; 1 (unused) elsewhere.
    const Words weights = apply ? w_first + w_second : Words{} + 1;
    const Singles w_first_half[2] = {low_singles(w_first), high_singles(w_first)};
    const Singles w_second_half[2] = {low_singles(w_second), high_singles(w_second)};
    const Singles weights_half[2] = {low_singles(weights), high_singles(weights)};
    for (int ch = 0; ch < 3; ++ch) {
        const Words first = up_right ? u[ch] : r[ch];
        const Words second = up_right ? r[ch] : d[ch];
        const Singles first_half[2] = {low_singles(first), high_singles(first)};
        const Singles second_half[2] = {low_singles(second), high_singles(second)};
        Ints n[2];
        for (int h = 0; h < 2; ++h)
            n[h] = lensshift::smooth_quotient(first_half[h] * w_first_half[h] + second_half[h] * w_second_half[h],
                                              weights_half[h]);
        // Lanes without a rule divided by 1: their quotients (cleared) go unused.
        const Words mean = join_words(n[0], n[1]) & apply;
        store_words(planes[ch] + at, apply ? (mean + c[ch]) >> 1 : c[ch]);
    }
}

// One smoothing pass, in place over the interior. The upper neighbour has
// already been smoothed in this pass, the right-hand and lower ones not yet;
// the left-hand neighbour is never read. So no pixel of a row depends on
// another's new value: eight pixels can be formed from the row above
// (done), their own and the one below (both untouched) before they are
// stored, and the next eight read none of them, as long as no two rows or
// planes share bytes (`apart`). The rest of a row goes one by one.
void smooth_pass(const RefractParams& p, bool apart) {
    const int32_t pitch = p.pitch;
    uint8_t* const planes[3] = {p.dstRed, p.dstGreen, p.dstBlue};
    for (int16_t y = 1; y < p.height - 1; ++y) {
        const int32_t row = static_cast<int32_t>(y) * pitch;
        int32_t x = 1;
        if (apart)
            for (; x + 8 <= p.width - 1; x += 8) smooth_eight(planes, row + x, pitch);
        for (; x < p.width - 1; ++x) smooth_pixel(planes, row + x, pitch);
    }
}

// True when the rows of the destination planes share no byte with each
// other: the planes are apart and a row ends before the next begins.
bool rows_apart(const RefractParams& p) {
    if (p.pitch < p.width) return false;
    const uintptr_t bytes = static_cast<uintptr_t>(p.height - 1) * static_cast<uintptr_t>(p.pitch) + p.width;
    const uintptr_t start[3] = {reinterpret_cast<uintptr_t>(p.dstRed), reinterpret_cast<uintptr_t>(p.dstGreen),
                                reinterpret_cast<uintptr_t>(p.dstBlue)};
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            if (start[a] < start[b] + bytes && start[b] < start[a] + bytes) return false;
    return true;
}

}  // namespace

void iRefract0(RefractParams* params) {
    // A copy: stores into the planes cannot then alias the block's fields,
    // so they stay in registers.
    const RefractParams p = *params;
    // Without at least one map sample the tiling means nothing (and its
    // modulo would divide by zero): leave everything as it is.
    const int32_t map_bytes = static_cast<int32_t>(p.mapPitch) * p.mapHeight;
    if (p.mapWidth < 1 || p.mapHeight < 1 || map_bytes <= 0) return;
    // With no pixels there is nothing to do; the mean would go unused.
    if (p.width <= 0 || p.height <= 0) return;

    displace(p, map_mean(p.mapPlane, map_bytes),
             map_overlaps_destination(p, map_bytes) ? 1 : planefx::SampleQueue::kSize);
    const bool apart = rows_apart(p);
    for (int pass = 0; pass < p.smoothPasses; ++pass) smooth_pass(p, apart);
}

float fmod33(float v) { return planefx::fmod33(v); }
