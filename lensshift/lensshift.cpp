// lensshift: refraction by a tiled grey-scale height map.
//
// Every destination pixel takes its colour from a source position shifted
// away from its own by displaceX / displaceY times how far the map, at that
// pixel, lies above or below the mean of the whole map buffer. Positions are
// optionally wrapped around the picture, then sampled bilinearly; positions
// still outside leave the destination pixel as it was. Then smoothPasses
// passes even out pixels that stand out from their upper, right-hand and
// lower neighbours.
//
// Two paths give the same bytes: the plain one, pixel by pixel, and on
// processors with AVX2 and FMA one that forms eight pixels of the
// displacement and sixteen of a smoothing pass at a time, wherever the
// planes are apart (see refract).
#include "lensshift.h"

#include "bands.h"

#include <math.h>

#include <bit>

#include "avx2.h"
#include "bilinear.h"
#include "fmod33.h"
#include "overlap.h"
#include "wrap.h"

namespace {

// The wrap over N pixels: the period is N - 1, not N, held in single
// precision; the upper loop runs while s >= N - 0.5.
planefx::WrapAxis refraction_wrap(int16_t n) { return planefx::wrap_axis(n - 1, n - 0.5, true); }

// The mean's sum of all mapPitch * mapHeight bytes, the bytes of each row
// beyond mapWidth included. It is kept in 64 bits: the same as a 32-bit sum
// for maps up to 8,421,504 bytes, and still right beyond.
int64_t map_sum(const uint8_t* map, int32_t count) {
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += map[i];
    return sum;
}

float mean_of_sum(int64_t sum, int32_t count) {
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
}

// Rows y0 <= y < y1.
void displace(const RefractParams& p, float mean, int32_t queued, int16_t y0, int16_t y1) {
    const int16_t width = p.width, height = p.height, pitch = p.pitch;
    const float last_col = static_cast<float>(width - 1);
    const float last_row = static_cast<float>(height - 1);
    const planefx::WrapAxis wrap_x = refraction_wrap(width);
    const planefx::WrapAxis wrap_y = refraction_wrap(height);
    const planefx::SourceBounds bounds = {&wrap_x, &wrap_y, p.wrap != 0, last_col, last_row};

    planefx::SampleQueue queue =
        planefx::sample_queue(p.srcRed, p.srcGreen, p.srcBlue, p.dstRed, p.dstGreen, p.dstBlue, queued);

    for (int16_t y = y0; y < y1; ++y) {
        const uint8_t* map_row = p.mapPlane + static_cast<int32_t>(y % p.mapHeight) * p.mapPitch;
        int16_t mx = 0;
        for (int16_t x = 0; x < width; ++x, ++mx) {
            if (mx == p.mapWidth) mx = 0;
            const float d = static_cast<float>(map_row[mx]) - mean;
            float sx = static_cast<float>(x) - p.displaceX * d;
            float sy = static_cast<float>(y) - p.displaceY * d;
            if (!planefx::wrap_and_bound(bounds, sx, sy)) continue;

            const int32_t ix = static_cast<int32_t>(sx), iy = static_cast<int32_t>(sy);
            queue.push({iy * pitch + ix, sx < last_col ? 1 : 0, sy < last_row ? pitch : 0, planefx::fmod33(sx),
                        planefx::fmod33(sy), planefx::bilinear_plain_is_exact(sx, sy)},
                       static_cast<int32_t>(y) * pitch + x);
        }
    }
    queue.flush();
}

}  // namespace

namespace lensshift {

typedef int32_t Ints __attribute__((vector_size(16)));
typedef float Singles __attribute__((vector_size(16)));

// The smoothing's weighted mean n / d, truncated, in lanes of single
// precision (SSE2 has no integer division, nor a 32-bit product). Exact
// for 0 <= n <= 255 * d and 130 <= d <= 1530: the quotient is below 256,
// where single precision resolves 2^-16, and it is either whole (and exact)
// or at least 1 / d >= 1 / 1530 away from both neighbouring whole numbers,
// so the rounded quotient truncates to the same integer. A test checks
// every such n and d (hence outside the anonymous namespace); each lane of
// a wider vector divides the same way.
Ints smooth_quotient(Singles n, Singles d) { return __builtin_convertvector(n / d, Ints); }

}  // namespace lensshift

namespace {

template <class T>
inline T absdiff(T a, T b) {
    return a > b ? a - b : b - a;
}

// How far the sum of a pixel's three channels must differ from a
// neighbour's, in both neighbours of a pair, for the smoothing to even the
// pixel out.
constexpr int16_t kSmoothingThreshold = 64;

// The smoothing rule for one pixel at `at`, stored at once. Both named
// differences of the channel sums must exceed kSmoothingThreshold.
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
    if (d_up > kSmoothingThreshold && d_right > kSmoothingThreshold) {
        first = 1;
        second = 2;
        w_first = d_up;
        w_second = d_right;
    } else if (d_right > kSmoothingThreshold && d_down > kSmoothingThreshold) {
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

// The vectors of the smoothing for N pixels side by side (8 for SSE2, 16
// for AVX2): the pixels as 16-bit lanes, and halves of them as 32-bit or
// single-precision lanes.
template <int N>
struct SmoothingLanes;

template <>
struct SmoothingLanes<8> {
    typedef uint8_t Bytes __attribute__((vector_size(8)));
    typedef int16_t Words __attribute__((vector_size(16)));
    typedef int16_t HalfWords __attribute__((vector_size(8)));
    typedef int32_t Ints __attribute__((vector_size(16)));
    typedef float Singles __attribute__((vector_size(16)));
    typedef uint64_t Quads __attribute__((vector_size(16)));
};

template <>
struct SmoothingLanes<16> {
    typedef uint8_t Bytes __attribute__((vector_size(16)));
    typedef int16_t Words __attribute__((vector_size(32)));
    typedef int16_t HalfWords __attribute__((vector_size(16)));
    typedef int32_t Ints __attribute__((vector_size(32)));
    typedef float Singles __attribute__((vector_size(32)));
    typedef uint64_t Quads __attribute__((vector_size(32)));
};

// The rule for N pixels side by side. Vectors go in and out of the helpers
// by reference: a 32-byte vector passed by value to a function compiled
// without AVX would change the calling convention, which the compilers
// refuse (or warn of) even where the call is inlined.
template <int N>
struct Smoothing {
    using Bytes = typename SmoothingLanes<N>::Bytes;
    using Words = typename SmoothingLanes<N>::Words;
    using HalfWords = typename SmoothingLanes<N>::HalfWords;
    using Ints = typename SmoothingLanes<N>::Ints;
    using Singles = typename SmoothingLanes<N>::Singles;
    using Quads = typename SmoothingLanes<N>::Quads;

    // Interleaved with zero bytes, which is how both compilers come to a
    // single widening load.
    [[gnu::always_inline]] static void load(Words& v, const uint8_t* p) {
        Bytes b;
        __builtin_memcpy(&b, p, sizeof b);
        const Bytes zero = {};
        if constexpr (N == 8) {
            const auto w = __builtin_shufflevector(b, zero, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
            __builtin_memcpy(&v, &w, sizeof v);
        } else {
            const auto w = __builtin_shufflevector(b, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23, 8,
                                                   24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
            __builtin_memcpy(&v, &w, sizeof v);
        }
    }
    [[gnu::always_inline]] static void store(uint8_t* p, const Words& v) {
        const Bytes b = __builtin_convertvector(v, Bytes);
        __builtin_memcpy(p, &b, sizeof b);
    }
    // Sums of three samples differ by less than 2^15: the difference and its magnitude fit.
    [[gnu::always_inline]] static void absdiff(Words& d, const Words& a, const Words& b) {
        const Words t = a - b;
        d = t < 0 ? -t : t;
    }
    // The lower and the upper half of the lanes, as singles. Every lane
    // that comes here (a sample, a weight) is 0 or more, so widening with
    // zeros is exact; written so, it is one instruction with both compilers.
    [[gnu::always_inline]] static void halves(Singles (&h)[2], const Words& v) {
        Words wide[2];
        if constexpr (N == 8) {
            wide[0] = __builtin_shufflevector(v, Words{}, 0, 8, 1, 9, 2, 10, 3, 11);
            wide[1] = __builtin_shufflevector(v, Words{}, 4, 12, 5, 13, 6, 14, 7, 15);
        } else {
            HalfWords part[2];
            __builtin_memcpy(&part, &v, sizeof part);
            const HalfWords zero = {};
            wide[0] = __builtin_shufflevector(part[0], zero, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
            wide[1] = __builtin_shufflevector(part[1], zero, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
        }
        for (int i = 0; i < 2; ++i) {
            Ints lanes;
            __builtin_memcpy(&lanes, &wide[i], sizeof lanes);
            h[i] = __builtin_convertvector(lanes, Singles);
        }
    }
    [[gnu::always_inline]] static void join(Words& v, const Ints (&h)[2]) {
        const HalfWords lo = __builtin_convertvector(h[0], HalfWords), hi = __builtin_convertvector(h[1], HalfWords);
        if constexpr (N == 8) v = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
        else v = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    [[gnu::always_inline]] static bool none(const Words& v) {
        Quads q;
        __builtin_memcpy(&q, &v, sizeof q);
        if constexpr (N == 8) return (q[0] | q[1]) == 0;
        else return (q[0] | q[1] | q[2] | q[3]) == 0;
    }
    [[gnu::always_inline]] static void quotient(Ints& q, const Singles& n, const Singles& d) {
        if constexpr (N == 8) q = lensshift::smooth_quotient(n, d);
        else q = __builtin_convertvector(n / d, Ints);
    }

    // The rule for the N pixels from `at` on, formed from the bytes as they
    // are and then stored. The products and their sum stay below 2^24, so
    // in single precision they are exact.
    [[gnu::always_inline]] static void pixels(uint8_t* const planes[3], int32_t at, int32_t pitch) {
        Words c[3], u[3], r[3], d[3];
        for (int ch = 0; ch < 3; ++ch) {
            load(c[ch], planes[ch] + at);
            load(r[ch], planes[ch] + at + 1);
        }
        const Words sum = c[0] + c[1] + c[2];
        Words d_up, d_right, d_down;
        absdiff(d_right, r[0] + r[1] + r[2], sum);
        // Both rules need the right-hand difference: the AVX2 rows look no
        // further where no pixel has it.
        if constexpr (N == 16)
            if (none(d_right > kSmoothingThreshold)) return;
        for (int ch = 0; ch < 3; ++ch) {
            load(u[ch], planes[ch] + at - pitch);
            load(d[ch], planes[ch] + at + pitch);
        }
        absdiff(d_up, u[0] + u[1] + u[2], sum);
        absdiff(d_down, d[0] + d[1] + d[2], sum);
        const Words up_right = (d_up > kSmoothingThreshold) & (d_right > kSmoothingThreshold);
        const Words apply =
            up_right | ((d_right > kSmoothingThreshold) & (d_down > kSmoothingThreshold));  // else right and down
        if (none(apply)) return;  // the common case: nothing changes

        const Words w_first = up_right ? d_up : d_right;
        const Words w_second = up_right ? d_right : d_down;
        // 130 to 1530 where a rule applies; 1 (unused) elsewhere.
        const Words weights = apply ? w_first + w_second : Words{} + 1;
        Singles w_first_half[2], w_second_half[2], weights_half[2];
        halves(w_first_half, w_first);
        halves(w_second_half, w_second);
        halves(weights_half, weights);
        for (int ch = 0; ch < 3; ++ch) {
            Singles first_half[2], second_half[2];
            halves(first_half, up_right ? u[ch] : r[ch]);
            halves(second_half, up_right ? r[ch] : d[ch]);
            Ints n[2];
            for (int h = 0; h < 2; ++h)
                quotient(n[h], first_half[h] * w_first_half[h] + second_half[h] * w_second_half[h], weights_half[h]);
            // Lanes without a rule divided by 1: their quotients (cleared) go unused.
            Words mean;
            join(mean, n);
            store(planes[ch] + at, apply ? ((mean & apply) + c[ch]) >> 1 : c[ch]);
        }
    }

    // One pass over row y of the interior. The upper neighbour has already
    // been smoothed in this pass, the right-hand and lower ones not yet; the
    // left-hand neighbour is never read. So no pixel of a row depends on
    // another's new value: N pixels can be formed from the row above
    // (done), their own and the one below (both untouched) before they are
    // stored, and the next N read none of them, as long as no two rows or
    // planes share bytes (`apart`). The rest of a row goes one by one.
    [[gnu::always_inline]] static void row(const RefractParams& p, int16_t y, bool apart) {
        const int32_t pitch = p.pitch;
        uint8_t* const planes[3] = {p.dstRed, p.dstGreen, p.dstBlue};
        const int32_t at = static_cast<int32_t>(y) * pitch;
        int32_t x = 1;
        if (apart) {
            for (; x + N <= p.width - 1; x += N) pixels(planes, at + x, pitch);
            if constexpr (N == 16)
                if (x + 8 <= p.width - 1) {
                    Smoothing<8>::pixels(planes, at + x, pitch);
                    x += 8;
                }
        }
        for (; x < p.width - 1; ++x) smooth_pixel(planes, at + x, pitch);
    }
};

void smooth_passes(const RefractParams& p, bool apart) {
    for (int pass = 0; pass < p.smoothPasses; ++pass)
        for (int16_t y = 1; y < p.height - 1; ++y) Smoothing<8>::row(p, y, apart);
}

#if PLANEFX_HAVE_AVX2
// The smoothing passes interleaved with the displacement: once row r is
// displaced, pass k smooths row r - k, k = 1, 2, ... in turn. Pass k then
// finds row y - 1 smoothed by pass k already (one row earlier) and rows y
// and y + 1 by pass k - 1 (one row earlier, and just now) but not yet by
// pass k: what the passes give one after the other. Meanwhile the rows
// stay in the caches from one pass to the next.
PLANEFX_AVX2 void smooth_behind_avx2(const RefractParams& p, int32_t r) {
    for (int32_t k = 1; k <= p.smoothPasses; ++k) {
        const int32_t y = r - k;
        if (y < 1) break;  // and so for the passes after
        if (y <= p.height - 2) Smoothing<16>::row(p, static_cast<int16_t>(y), true);
    }
}

PLANEFX_AVX2 int64_t map_sum_avx2(const uint8_t* map, int32_t count) {
    // Sums of absolute differences from zero: four 64-bit sums of eight
    // bytes each per 32 bytes.
    __m256i sums = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + i));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
    }
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + map_sum(map + i, count - i);
}

// The displacement pass over rows y0 <= y < y1, eight pixels of a row at a
// time, and with `smooth` the smoothing passes behind it (then y0 is 0 and
// y1 the height): each lane does what displace() does for its pixel (see
// common/avx2.h), and only the pixels that it writes are stored. The planes
// are apart, so the order of the pixels' reads and stores does not show.
PLANEFX_AVX2 void displace_avx2(const RefractParams& p, float mean, int16_t y0, int16_t y1, bool smooth) {
    namespace avx2 = planefx::avx2;
    const int16_t width = p.width, height = p.height;
    const int32_t pitch = p.pitch;
    const planefx::WrapAxis wrap_x = refraction_wrap(width);
    const planefx::WrapAxis wrap_y = refraction_wrap(height);
    const int32_t plane_bytes = static_cast<int32_t>(planefx::plane_span(p.srcRed, width, pitch, height).bytes);
    const avx2::Source source = {
        {p.srcRed, p.srcGreen, p.srcBlue}, pitch, plane_bytes, height - 1, static_cast<float>(width - 1),
        static_cast<float>(height - 1)};
    const avx2::LaneBounds bounds =
        avx2::lane_bounds({&wrap_x, &wrap_y, p.wrap != 0, source.last_col, source.last_row});
    uint8_t* const dst[3] = {p.dstRed, p.dstGreen, p.dstBlue};

    const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 mean_v = _mm256_set1_ps(mean), factor_x = _mm256_set1_ps(p.displaceX),
                 factor_y = _mm256_set1_ps(p.displaceY);
    const __m256 width_v = _mm256_set1_ps(static_cast<float>(width));
    constexpr int32_t kChunk = 8 * avx2::Run::kGroups;
    const avx2::InsideKit kit = avx2::inside_kit(source);
    avx2::InsideRun inside;
    avx2::Run run;
    for (int16_t y = y0; y < y1; ++y) {
        const uint8_t* map_row = p.mapPlane + static_cast<int32_t>(y % p.mapHeight) * p.mapPitch;
        const __m256 y_v = _mm256_set1_ps(static_cast<float>(y));
        const int32_t row = static_cast<int32_t>(y) * pitch;
        int32_t mx = 0;  // the map column of x
        for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
            const int32_t x1 = x0 + kChunk < width ? x0 + kChunk : width;
            for (int32_t x = x0; x < x1; x += 8) {
                __m128i m;
                if (mx + 8 <= p.mapWidth) {
                    m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(map_row + mx));
                    mx += 8;
                } else {
                    // The map's row ends among these columns and starts again.
                    alignas(16) uint8_t tile[16] = {};
                    for (int i = 0; i < 8; ++i, ++mx) {
                        if (mx == p.mapWidth) mx = 0;
                        tile[i] = map_row[mx];
                    }
                    m = _mm_load_si128(reinterpret_cast<const __m128i*>(tile));
                }
                if (mx == p.mapWidth) mx = 0;
                const __m256 d = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(m)), mean_v);
                const __m256 x_v = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), lane);
                __m256 sx = _mm256_sub_ps(x_v, _mm256_mul_ps(factor_x, d));
                __m256 sy = _mm256_sub_ps(y_v, _mm256_mul_ps(factor_y, d));
                if (x + 8 <= width && avx2::inside(kit, sx, sy)) {
                    inside.add(kit, (x - x0) / 8, sx, sy);
                    continue;
                }
                const __m256 ok = avx2::wrap_and_bound_lanes(bounds, sx, sy, _mm256_cmp_ps(x_v, width_v, _CMP_LT_OQ));
                run.add(source, (x - x0) / 8, sx, sy, ok);
            }
            uint8_t* const at[3] = {dst[0] + row + x0, dst[1] + row + x0, dst[2] + row + x0};
            inside.store<false>(kit, at);
            run.store<false>(source, at);
        }
        if (smooth) smooth_behind_avx2(p, y);
    }
    if (smooth)
        for (int32_t r = height; r <= height - 2 + p.smoothPasses; ++r) smooth_behind_avx2(p, r);
}

// The passes one after another, each over the whole picture.
PLANEFX_AVX2 void smooth_passes_avx2(const RefractParams& p) {
    for (int pass = 0; pass < p.smoothPasses; ++pass)
        for (int16_t y = 1; y < p.height - 1; ++y) Smoothing<16>::row(p, y, true);
}

#endif

// How the block's planes lie, which tells the paths that may run.
struct Layout {
    // Rows of the destinations apart: a row ends before the next begins,
    // and no two planes share a byte.
    bool rows_apart;
    // The map shares no byte with a destination.
    bool map_apart;
    // The vector paths also need the sources and the map apart from the
    // destinations (a store then changes no byte a later pixel reads), and
    // four bytes in a plane for the sampler's reads.
    bool vector;
};

Layout layout(const RefractParams& p, planefx::Isa isa) {
    using planefx::Span;
    const Span dst[3] = {planefx::plane_span(p.dstRed, p.width, p.pitch, p.height),
                         planefx::plane_span(p.dstGreen, p.width, p.pitch, p.height),
                         planefx::plane_span(p.dstBlue, p.width, p.pitch, p.height)};
    const Span map = {reinterpret_cast<uintptr_t>(p.mapPlane),
                      static_cast<uintptr_t>(static_cast<int32_t>(p.mapPitch) * p.mapHeight)};
    Layout l;
    l.rows_apart = p.pitch >= p.width && planefx::destinations_apart(dst, nullptr, 0);
    l.map_apart =
        !planefx::share_bytes(map, dst[0]) && !planefx::share_bytes(map, dst[1]) && !planefx::share_bytes(map, dst[2]);
    l.vector = false;
#if PLANEFX_HAVE_AVX2
    const Span src[4] = {planefx::plane_span(p.srcRed, p.width, p.pitch, p.height),
                         planefx::plane_span(p.srcGreen, p.width, p.pitch, p.height),
                         planefx::plane_span(p.srcBlue, p.width, p.pitch, p.height), map};
    l.vector =
        isa == planefx::Isa::kAvx2Fma && l.rows_apart && planefx::destinations_apart(dst, src, 4) && src[0].bytes >= 4;
#endif
    (void)isa;
    return l;
}

}  // namespace

namespace lensshift {

bool has_work(const RefractParams& p) {
    // Without at least one map sample the tiling means nothing (and its
    // modulo would divide by zero); with no pixels the mean would go unused.
    const int32_t map_bytes = static_cast<int32_t>(p.mapPitch) * p.mapHeight;
    return p.mapWidth >= 1 && p.mapHeight >= 1 && map_bytes > 0 && p.width > 0 && p.height > 0;
}

float map_mean(const RefractParams& p, planefx::Isa isa) {
    const int32_t map_bytes = static_cast<int32_t>(p.mapPitch) * p.mapHeight;
#if PLANEFX_HAVE_AVX2
    if (isa == planefx::Isa::kAvx2Fma) return mean_of_sum(map_sum_avx2(p.mapPlane, map_bytes), map_bytes);
#endif
    (void)isa;
    return mean_of_sum(map_sum(p.mapPlane, map_bytes), map_bytes);
}

void displace_rows(const RefractParams& p, float mean, int16_t first, int16_t end, planefx::Isa isa) {
    if (!has_work(p)) return;
    const Layout l = layout(p, isa);
#if PLANEFX_HAVE_AVX2
    if (l.vector) {
        displace_avx2(p, mean, first, end, false);
        return;
    }
#endif
    // A map that shares bytes with a destination is changed by the stores:
    // each pixel is then stored before the next one's map byte is read.
    displace(p, mean, l.map_apart ? planefx::SampleQueue::kSize : 1, first, end);
}

void smooth(const RefractParams& p, planefx::Isa isa) {
    if (!has_work(p)) return;
    const Layout l = layout(p, isa);
#if PLANEFX_HAVE_AVX2
    if (l.vector) {
        smooth_passes_avx2(p);
        return;
    }
#endif
    smooth_passes(p, l.rows_apart);
}

void refract(const RefractParams& p, planefx::Isa isa) {
    if (!has_work(p)) return;
    const Layout l = layout(p, isa);
    const float mean = map_mean(p, l.vector ? isa : planefx::Isa::kBaseline);
#if PLANEFX_HAVE_AVX2
    if (l.vector) {
        displace_avx2(p, mean, 0, p.height, true);
        return;
    }
#endif
    displace(p, mean, l.map_apart ? planefx::SampleQueue::kSize : 1, 0, p.height);
    smooth_passes(p, l.rows_apart);
}

}  // namespace lensshift

void iRefract0(RefractParams* params) {
    // A copy: stores into the planes cannot then alias the block's fields,
    // so they stay in registers.
    const RefractParams p = *params;
    lensshift::refract(p, planefx::best_isa());
}

float fmod33(float v) { return planefx::fmod33(v); }
