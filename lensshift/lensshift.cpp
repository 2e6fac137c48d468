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

#include "bilinear.h"
#include "fmod33.h"
#include "wrap.h"

namespace {

using planefx::BilinearTap;

// Mean of all mapPitch * mapHeight bytes, the bytes of each row beyond
// mapWidth included. The sum is kept in 64 bits: the same as a 32-bit sum
// for maps up to 8,421,504 bytes, and still right beyond.
float map_mean(const uint8_t* map, int32_t count)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += map[i];
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
}

void displace(const RefractParams& p, float mean)
{
    const int16_t width = p.width, height = p.height, pitch = p.pitch;
    const float lastCol = static_cast<float>(width - 1);
    const float lastRow = static_cast<float>(height - 1);
    // The period is N - 1, not N, held in single precision; the upper loop
    // runs while s >= N - 0.5.
    const planefx::WrapAxis wrapX = planefx::wrap_axis(width - 1, width - 0.5, true);
    const planefx::WrapAxis wrapY = planefx::wrap_axis(height - 1, height - 0.5, true);

    for (int16_t y = 0; y < height; ++y) {
        const uint8_t* mapRow = p.mapPlane + static_cast<int32_t>(y % p.mapHeight) * p.mapPitch;
        int16_t mx = 0;
        for (int16_t x = 0; x < width; ++x, ++mx) {
            if (mx == p.mapWidth) mx = 0;
            const float d = static_cast<float>(mapRow[mx]) - mean;
            float sx = static_cast<float>(x) - p.displaceX * d;
            float sy = static_cast<float>(y) - p.displaceY * d;
            // A coordinate that is not a finite number is outside the picture.
            if (!isfinite(sx) || !isfinite(sy)) continue;
            if (p.wrap != 0 && !(planefx::wrap_coordinate(wrapX, sx) && planefx::wrap_coordinate(wrapY, sy)))
                continue;
            if (sx < 0.0f || sx > lastCol || sy < 0.0f || sy > lastRow) continue;

            const int32_t ix = static_cast<int32_t>(sx), iy = static_cast<int32_t>(sy);
            const BilinearTap tap{iy * pitch + ix, sx < lastCol ? 1 : 0, sy < lastRow ? pitch : 0,
                                  planefx::fmod33(sx), planefx::fmod33(sy),
                                  planefx::bilinear_plain_is_exact(sx, sy)};
            const int32_t at = static_cast<int32_t>(y) * pitch + x;
            p.dstRed[at] = planefx::bilinear_sample(p.srcRed, tap);
            p.dstGreen[at] = planefx::bilinear_sample(p.srcGreen, tap);
            p.dstBlue[at] = planefx::bilinear_sample(p.srcBlue, tap);
        }
    }
}

inline int32_t absdiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// One smoothing pass, in place over the interior. The upper neighbour has
// already been smoothed in this pass, the right-hand and lower ones not yet;
// the left-hand neighbour is never read. Both named differences of the
// channel sums must exceed 64.
void smooth_pass(const RefractParams& p)
{
    const int32_t pitch = p.pitch;
    uint8_t* const planes[3] = {p.dstRed, p.dstGreen, p.dstBlue};
    for (int16_t y = 1; y < p.height - 1; ++y) {
        for (int16_t x = 1; x < p.width - 1; ++x) {
            const int32_t c = static_cast<int32_t>(y) * pitch + x;
            const int32_t at[4] = {c, c - pitch, c + 1, c + pitch};  // centre, up, right, down
            int32_t v[3][4];
            int32_t sum[4] = {0, 0, 0, 0};
            for (int ch = 0; ch < 3; ++ch)
                for (int i = 0; i < 4; ++i) {
                    v[ch][i] = planes[ch][at[i]];
                    sum[i] += v[ch][i];
                }
            const int32_t dUp = absdiff(sum[1], sum[0]);
            const int32_t dRight = absdiff(sum[2], sum[0]);
            const int32_t dDown = absdiff(sum[3], sum[0]);
            int first, second;
            int32_t wFirst, wSecond;
            if (dUp > 64 && dRight > 64) {
                first = 1; second = 2; wFirst = dUp; wSecond = dRight;
            } else if (dRight > 64 && dDown > 64) {
                first = 2; second = 3; wFirst = dRight; wSecond = dDown;
            } else {
                continue;
            }
            for (int ch = 0; ch < 3; ++ch) {
                const int32_t n = (v[ch][first] * wFirst + v[ch][second] * wSecond) / (wFirst + wSecond);
                planes[ch][c] = static_cast<uint8_t>((n + v[ch][0]) >> 1);
            }
        }
    }
}

}  // namespace

void iRefract0(RefractParams* params)
{
    // A copy: stores into the planes cannot then alias the block's fields,
    // so they stay in registers.
    const RefractParams p = *params;
    // Without at least one map sample the tiling means nothing (and its
    // modulo would divide by zero): leave everything as it is.
    const int32_t mapBytes = static_cast<int32_t>(p.mapPitch) * p.mapHeight;
    if (p.mapWidth < 1 || p.mapHeight < 1 || mapBytes <= 0) return;
    // With no pixels there is nothing to do; the mean would go unused.
    if (p.width <= 0 || p.height <= 0) return;

    displace(p, map_mean(p.mapPlane, mapBytes));
    for (int pass = 0; pass < p.smoothPasses; ++pass) smooth_pass(p);
}

float fmod33(float v) { return planefx::fmod33(v); }
