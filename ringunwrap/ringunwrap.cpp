// ringunwrap: unrolls a picture around its centre into a rectangle.
//
// Column x of the result stands for an angle (W - 1 columns make a full
// turn), row y for a distance from the centre. Each result pixel samples the
// source bilinearly at that angle and distance and lands turned by half a
// turn: result (x, y) is stored at destination column W - 1 - x of row
// H - 1 - y. Source positions can wrap around the picture; positions still
// outside leave the destination pixel as it was.
#include "ringunwrap.h"

#include "bands.h"

#include <math.h>

#include "avx2.h"
#include "bilinear.h"
#include "fmod33.h"
#include "overlap.h"
#include "portable_math.h"
#include "wrap.h"

namespace {

struct Frame {
    int16_t width, height, pitch;
    float radius_scale, angle_step, angle_offset, radius_offset;
    float cx, cy, last_col, last_row;
    // Rows are admitted up to H (a row in (H - 1, H] samples the last row),
    // columns only up to W - 1. The wrap tables stay where they were built:
    // a copy would be a block move of 864 bytes each, which compilers may
    // make a call to memcpy.
    planefx::SourceBounds bounds;
};

// The sines and cosines depend only on the column, the distance only on the
// row; columns are taken in blocks whose angles fit on the stack.
constexpr int kColumnBlock = 512;
#if PLANEFX_HAVE_AVX2
// The AVX2 path takes narrower blocks: the sector of the picture that a
// block's rows sample is then small enough to stay in the caches from one
// row to the next, which its gathers need more than the plain path's reads.
constexpr int kVectorColumnBlock = 128;
#endif

// The angles of result columns x0 <= x < x1, as sines and cosines.
void column_angles(const Frame& f, int16_t x0, int16_t x1, double sines[], double cosines[]) {
    for (int16_t x = x0; x < x1; ++x) {
        const float theta = (static_cast<float>(x) + f.angle_offset) / f.angle_step;
        // Correctly rounded, so the same on every platform.
        sines[x - x0] = planefx::portable_math::sin(static_cast<double>(theta));
        cosines[x - x0] = planefx::portable_math::cos(static_cast<double>(theta));
    }
}

// The distance of result row y; negative distances fold to their magnitude.
float row_distance(const Frame& f, int16_t y) {
    const float rho = f.radius_scale * (static_cast<float>(y) + f.radius_offset);
    return rho < 0.0f ? 0.0f - rho : rho;
}

// Result rows y0 <= y < y1 over result columns x0 <= x < x1.
void unwrap_block(const Polar2CartesianParams& p, const Frame& f, int16_t x0, int16_t x1, int16_t y0, int16_t y1) {
    double sines[kColumnBlock], cosines[kColumnBlock];
    column_angles(f, x0, x1, sines, cosines);
    const int32_t pitch = f.pitch;
    // The positions depend on no plane's bytes, so samples can wait in the
    // queue even where planes overlap: they are still read in order.
    planefx::SampleQueue queue = planefx::sample_queue(p.srcRed, p.srcGreen, p.srcBlue, p.dstRed, p.dstGreen, p.dstBlue,
                                                       planefx::SampleQueue::kSize);
    for (int16_t y = y0; y < y1; ++y) {
        const float rho = row_distance(f, y);
        const int32_t row_start = static_cast<int32_t>(f.height - 1 - y) * pitch + (f.width - 1);
        for (int16_t x = x0; x < x1; ++x) {
            float sx = planefx::fma_to_single(rho, sines[x - x0], f.cx);
            float sy = planefx::fma_to_single(rho, cosines[x - x0], f.cy);
            if (!planefx::wrap_and_bound(f.bounds, sx, sy)) continue;

            const int32_t ix = static_cast<int32_t>(sx);
            int32_t iy = static_cast<int32_t>(sy);
            if (iy > f.height - 1) iy = f.height - 1;
            queue.push({iy * pitch + ix, sx < f.last_col ? 1 : 0, sy < f.last_row ? pitch : 0, planefx::fmod33(sx),
                        planefx::fmod33(sy), planefx::bilinear_plain_is_exact(sx, sy)},
                       row_start - x);
        }
    }
    queue.flush();
}

#if PLANEFX_HAVE_AVX2

// Result rows y0 <= y < y1 over result columns x0 <= x < x1, eight pixels
// of a row at a time: each lane does what unwrap_block does for its pixel (see
// common/avx2.h), and only the pixels that it writes are stored.
PLANEFX_AVX2 void unwrap_block_avx2(const Polar2CartesianParams& p, const Frame& f, int16_t x0, int16_t x1, int16_t y0,
                                    int16_t y1) {
    namespace avx2 = planefx::avx2;
    // Whole groups of eight; the angles past x1 (never stored) are 0.
    alignas(32) double sines[kVectorColumnBlock], cosines[kVectorColumnBlock];
    column_angles(f, x0, x1, sines, cosines);
    for (int32_t i = x1 - x0; i % 8 != 0; ++i) sines[i] = cosines[i] = 0.0;

    const int32_t pitch = f.pitch;
    const avx2::LaneBounds bounds = avx2::lane_bounds(f.bounds);
    const avx2::Source source = {{p.srcRed, p.srcGreen, p.srcBlue},
                                 pitch,
                                 static_cast<int32_t>(planefx::plane_span(p.srcRed, f.width, pitch, f.height).bytes),
                                 f.height - 1,
                                 f.last_col,
                                 f.last_row};
    uint8_t* const dst[3] = {p.dstRed, p.dstGreen, p.dstBlue};
    const __m256d cx = _mm256_set1_pd(f.cx), cy = _mm256_set1_pd(f.cy);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const avx2::InsideKit kit = avx2::inside_kit(source);
    avx2::InsideRun inside;
    avx2::Run run;
    static_assert(kVectorColumnBlock <= 8 * avx2::Run::kGroups, "a block's row is one run");
    for (int16_t y = y0; y < y1; ++y) {
        const __m256d rho = _mm256_set1_pd(row_distance(f, y));
        for (int32_t x = x0; x < x1; x += 8) {
            const int32_t i = x - x0;
            // single(fma(rho, sin, cx)): the fused result, rounded once to single.
            const __m128 sx_low = _mm256_cvtpd_ps(_mm256_fmadd_pd(rho, _mm256_load_pd(sines + i), cx));
            const __m128 sx_high = _mm256_cvtpd_ps(_mm256_fmadd_pd(rho, _mm256_load_pd(sines + i + 4), cx));
            const __m128 sy_low = _mm256_cvtpd_ps(_mm256_fmadd_pd(rho, _mm256_load_pd(cosines + i), cy));
            const __m128 sy_high = _mm256_cvtpd_ps(_mm256_fmadd_pd(rho, _mm256_load_pd(cosines + i + 4), cy));
            __m256 sx = _mm256_set_m128(sx_high, sx_low), sy = _mm256_set_m128(sy_high, sy_low);
            if (x + 8 <= x1 && avx2::inside(kit, sx, sy)) {
                inside.add(kit, i / 8, sx, sy);
                continue;
            }
            const __m256i column = _mm256_add_epi32(_mm256_set1_epi32(x), lane);
            const __m256 ok = avx2::wrap_and_bound_lanes(
                bounds, sx, sy, _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(x1), column)));
            run.add(source, i / 8, sx, sy, ok);
        }
        // Result column x lands at destination column W - 1 - x of row H - 1 - y.
        const int32_t end = (f.height - 1 - y) * pitch + (f.width - 1) - x0;
        uint8_t* const at[3] = {dst[0] + end, dst[1] + end, dst[2] + end};
        inside.store<true>(kit, at);
        run.store<true>(source, at);
    }
}

#endif

}  // namespace

namespace ringunwrap {

void unwrap_rows(const Polar2CartesianParams& p, int16_t first, int16_t end, planefx::Isa isa) {
    const int16_t W = p.width, H = p.height;
    if (W <= 0 || H <= 0) return;

    Frame f;
    f.width = W;
    f.height = H;
    f.pitch = p.pitch;
    // A zoom of 0 (of either sign) counts as 1.
    const float k = p.zoom == 0.0f ? 1.0f : static_cast<float>(1.0 / static_cast<double>(p.zoom));
    f.radius_scale = static_cast<float>(static_cast<double>(k) * 0.8);
    // W - 1 columns span a full turn; 2 pi is taken as 6.283185307179586.
    f.angle_step = static_cast<float>(static_cast<double>(static_cast<float>(W - 1)) / 6.283185307179586);
    f.angle_offset = p.angleOffset;
    f.radius_offset = p.radiusOffset;
    f.cx = static_cast<float>(static_cast<double>(static_cast<float>(W) / 2.0f) - 0.5);
    f.cy = static_cast<float>(static_cast<double>(static_cast<float>(H) / 2.0f) - 0.5);
    f.last_col = static_cast<float>(W - 1);
    f.last_row = static_cast<float>(H - 1);
    // The period is N - 1.2 in double precision and the upper loop runs
    // while s > N - 0.1 (strictly).
    const planefx::WrapAxis wrap_x = planefx::wrap_axis(W - 1.2, W - 0.1, false);
    const planefx::WrapAxis wrap_y = planefx::wrap_axis(H - 1.2, H - 0.1, false);
    f.bounds = {&wrap_x, &wrap_y, p.wrap != 0, f.last_col, f.last_row + 1.0f};

    // When no destination shares a byte with another plane, the order in
    // which result pixels are computed cannot show in the result.
    using planefx::Span;
    const Span dst[3] = {planefx::plane_span(p.dstRed, W, p.pitch, H), planefx::plane_span(p.dstGreen, W, p.pitch, H),
                         planefx::plane_span(p.dstBlue, W, p.pitch, H)};
    const Span src[3] = {planefx::plane_span(p.srcRed, W, p.pitch, H), planefx::plane_span(p.srcGreen, W, p.pitch, H),
                         planefx::plane_span(p.srcBlue, W, p.pitch, H)};
    const bool apart = planefx::destinations_apart(dst, src, 3);
#if PLANEFX_HAVE_AVX2
    // The vector path also needs rows apart and four bytes in a plane for
    // the sampler's reads.
    if (isa == planefx::Isa::kAvx2Fma && apart && p.pitch >= W && src[0].bytes >= 4) {
        for (int32_t x0 = 0; x0 < W; x0 += kVectorColumnBlock) {
            const int32_t x1 = x0 + kVectorColumnBlock < W ? x0 + kVectorColumnBlock : W;
            unwrap_block_avx2(p, f, static_cast<int16_t>(x0), static_cast<int16_t>(x1), first, end);
        }
        return;
    }
#endif
    (void)isa;
    if (apart) {
        for (int32_t x0 = 0; x0 < W; x0 += kColumnBlock) {
            const int32_t x1 = x0 + kColumnBlock < W ? x0 + kColumnBlock : W;
            unwrap_block(p, f, static_cast<int16_t>(x0), static_cast<int16_t>(x1), first, end);
        }
    } else {
        // Overlapping planes: every result pixel read after the stores of the
        // one before, row after row.
        for (int16_t y = first; y < end; ++y)
            for (int32_t x0 = 0; x0 < W; x0 += kColumnBlock) {
                const int32_t x1 = x0 + kColumnBlock < W ? x0 + kColumnBlock : W;
                unwrap_block(p, f, static_cast<int16_t>(x0), static_cast<int16_t>(x1), y, static_cast<int16_t>(y + 1));
            }
    }
}

void unwrap(const Polar2CartesianParams& p, planefx::Isa isa) { unwrap_rows(p, 0, p.height, isa); }

}  // namespace ringunwrap

void iPolar2Cartesian0(Polar2CartesianParams* params) {
    const Polar2CartesianParams p = *params;  // see lensshift: keeps fields in registers
    ringunwrap::unwrap(p, planefx::best_isa());
}
