// The refraction effect transcribed plainly, pixel by pixel, for
// differential tests against the module.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "lensshift.h"
#include "literal.h"

namespace literal {

// Averages all mapPitch * mapHeight bytes, so any padding after a row's mapWidth counts too. The
// sum is an integer and the quotient is rounded to single once, at the end. The count must not be
// zero; refraction() checks that before calling.
inline float refraction_map_mean(const RefractParams& p) {
    const int count = p.mapPitch * p.mapHeight;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += p.mapPlane[i];
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
}

// kSkipped leaves the destination bytes as they were.
enum class Pixel { kWritten, kSkipped, kUnknown };

// The displacement pass at (x, y); kUnknown when a wrap loop ran past `cap`.
// With `store`, each channel's sample is also stored there, at the pixel,
// before the next channel's source is read: a destination plane may be the
// source of a later channel.
inline Pixel refraction_pixel(const RefractParams& p, float mean, int x, int y, long cap, uint8_t out[3],
                              uint8_t* const* store = nullptr) {
    // The map repeats across the picture. The column wraps at mapWidth, so padding bytes are never
    // sampled here although they weigh in the mean.
    const int m = p.mapPlane[(y % p.mapHeight) * p.mapPitch + x % p.mapWidth];
    const float d = static_cast<float>(m - static_cast<double>(mean));
    // The product is rounded to single before the subtraction, and the difference is rounded
    // again; merging the steps could change the last bit. With mean 100, m = 101 and displaceX =
    // 0.5, d is 1 and pixel x = 10 samples 9.5.
    float sx = static_cast<float>(x - static_cast<double>(static_cast<float>(static_cast<double>(p.displaceX) * d)));
    float sy = static_cast<float>(y - static_cast<double>(static_cast<float>(static_cast<double>(p.displaceY) * d)));
    if (!std::isfinite(sx) || !std::isfinite(sy)) return Pixel::kSkipped;
    if (p.wrap != 0) {
        const Wrapped wx = wrap_refraction(sx, p.width, cap);
        if (wx.end == End::kCapped) return Pixel::kUnknown;
        if (wx.end == End::kNever) return Pixel::kSkipped;
        const Wrapped wy = wrap_refraction(sy, p.height, cap);
        if (wy.end == End::kCapped) return Pixel::kUnknown;
        if (wy.end == End::kNever) return Pixel::kSkipped;
        sx = wx.s;
        sy = wy.s;
    }
    const float fx = fmod33(sx), fy = fmod33(sy);
    const float last_col = static_cast<float>(p.width - 1), last_row = static_cast<float>(p.height - 1);
    if (sx < 0 || sx > last_col || sy < 0 || sy > last_row) return Pixel::kSkipped;
    const int ix = trunc_i32(sx), iy = trunc_i32(sy);
    // On the last column or row the neighbour is the pixel itself, so nothing past the picture is
    // read: at width 64, sx = 62.5 uses columns 62 and 63, sx = 63 uses 63 twice.
    const int ix_right = sx < last_col ? ix + 1 : ix;
    const int iy_lower = sy < last_row ? iy + 1 : iy;
    const uint8_t* src[3] = {p.srcRed, p.srcGreen, p.srcBlue};
    for (int c = 0; c < 3; ++c) {
        out[c] = bilinear(src[c], p.pitch, ix, ix_right, iy, iy_lower, fx, fy);
        if (store) store[c][y * p.pitch + x] = out[c];
    }
    return Pixel::kWritten;
}

// Works in place, in row order: the upper neighbour already carries this pass's result, while the
// right and lower ones do not yet. Border pixels stay unchanged, so a picture under 3 pixels wide
// or high is left alone.
inline void refraction_smooth_pass(const RefractParams& p) {
    uint8_t* dst[3] = {p.dstRed, p.dstGreen, p.dstBlue};
    auto at = [&](int c, int x, int y) -> uint8_t& { return dst[c][y * p.pitch + x]; };
    for (int y = 1; y <= p.height - 2; ++y)
        for (int x = 1; x <= p.width - 2; ++x) {
            int centre[3], up[3], right[3], down[3];
            for (int c = 0; c < 3; ++c) {
                centre[c] = at(c, x, y);
                up[c] = at(c, x, y - 1);
                right[c] = at(c, x + 1, y);
                down[c] = at(c, x, y + 1);
            }
            const int sum_centre = centre[0] + centre[1] + centre[2];
            const int d_up = std::abs(up[0] + up[1] + up[2] - sum_centre);
            const int d_right = std::abs(right[0] + right[1] + right[2] - sum_centre);
            const int d_down = std::abs(down[0] + down[1] + down[2] - sum_centre);
            // Each neighbour is weighted by its difference, and the divisor is at least 130. With
            // channels all 100 at the centre, 130 above and 160 to the right, the differences are
            // 90 and 180, the weighted mean is 150 and the result 125.
            if (d_up > 64 && d_right > 64) {
                for (int c = 0; c < 3; ++c)
                    at(c, x, y) =
                        static_cast<uint8_t>(((up[c] * d_up + right[c] * d_right) / (d_up + d_right) + centre[c]) / 2);
            } else if (d_right > 64 && d_down > 64) {
                for (int c = 0; c < 3; ++c)
                    at(c, x, y) = static_cast<uint8_t>(
                        ((right[c] * d_right + down[c] * d_down) / (d_right + d_down) + centre[c]) / 2);
            }
        }
}

// The whole effect into p's destination planes. False (planes part done)
// when some wrap loop ran past `cap`.
inline bool refraction(const RefractParams& p, long cap) {
    // An empty map would divide by zero in the mean or the remainders; the planes stay untouched
    // and the call counts as done.
    if (p.mapWidth < 1 || p.mapHeight < 1 || p.mapPitch * p.mapHeight <= 0) return true;
    if (p.width <= 0 || p.height <= 0) return true;
    const float mean = refraction_map_mean(p);
    uint8_t* dst[3] = {p.dstRed, p.dstGreen, p.dstBlue};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint8_t v[3];
            if (refraction_pixel(p, mean, x, y, cap, v, dst) == Pixel::kUnknown) return false;
        }
    for (int pass = 0; pass < p.smoothPasses; ++pass) refraction_smooth_pass(p);
    return true;
}

}  // namespace literal
