// Bilinear sampling shared by the refraction and polar-to-Cartesian effects:
// two single-precision products, double-precision fused multiply-adds and a
// final truncation, in exactly this order, decide the result byte.
#pragma once

#include <math.h>
#include <stdint.h>

namespace planefx {

// Where one sample is read: the offset of the top-left sample, the step to
// the right-hand column (1, or 0 on the last column) and to the lower row
// (the pitch, or 0 on the last row), and the fractions fx and fy.
struct BilinearTap {
    int32_t topLeft;
    int32_t right;
    int32_t down;
    float fx;
    float fy;
    bool plain;  // see bilinear_plain_is_exact
};

// True when plain double products and sums give the same bits as the fused
// multiply-adds, so the library call can be left out. For a source position
// (sx, sy) with 2 <= sx, sy < 2^24 the fractions are multiples of 2^-22
// (they are exact differences of sx and its integer part), so with
// fx = X * 2^-22 and fy = Y * 2^-22:
//   (1 - fx) * TL and single(fx * TR) are multiples of 2^-22 below 2^9, so
//   top = (1 - fx) * TL + single(fx * TR) needs at most 31 bits: the product
//   and the sum are exact and equal the fused result (same for bottom);
//   (1 - fy) * top is a multiple of 2^-44 below 2^9, at most 53 bits: exact,
//   so adding fy * bottom rounds once, as the fused multiply-add does.
// Nearer the picture's top or left edge the fractions can carry more bits.
inline bool bilinear_plain_is_exact(float sx, float sy)
{
    return sx >= 2.0f && sy >= 2.0f;
}

inline uint8_t bilinear_sample(const uint8_t* plane, const BilinearTap& t)
{
    const uint8_t* p = plane + t.topLeft;
    const double tl = p[0], bl = p[t.down];
    const double tr = static_cast<double>(t.fx * static_cast<float>(p[t.right]));
    const double br = static_cast<double>(t.fx * static_cast<float>(p[t.down + t.right]));
    const double ax = 1.0 - static_cast<double>(t.fx);
    const double ay = 1.0 - static_cast<double>(t.fy);
    double v;
    if (t.plain) {
        const double top = ax * tl + tr;
        const double bottom = ax * bl + br;
        v = ay * top + static_cast<double>(t.fy) * bottom;
    } else {
        const double top = fma(ax, tl, tr);
        const double bottom = fma(ax, bl, br);
        v = fma(ay, top, static_cast<double>(t.fy) * bottom);
    }
    // v lies in [0, 256): truncation is all that is needed.
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// single(fma(a, b, c)) without the library call where it can be avoided:
// the plain product and sum differ from the fused result by less than
// 2^-51 * (|a*b| + |a*b + c|), so when both ends of twice that interval
// round to the same single, so does the fused result. Otherwise (rare, and
// always for non-finite values) the fused multiply-add decides.
inline float fma_to_single(double a, double b, double c)
{
    const double p = a * b;
    const double r = p + c;
    const double e = (fabs(p) + fabs(r)) * 0x1p-50;
    const float lo = static_cast<float>(r - e);
    if (lo == static_cast<float>(r + e)) return lo;
    return static_cast<float>(fma(a, b, c));
}

}  // namespace planefx
