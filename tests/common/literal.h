// The pieces both geometric effects (lensshift, ringunwrap) are built from,
// transcribed one operation at a time for differential tests: the wrap
// loops, stepped one period at a time (with a cap on the steps), fmod33 and
// the bilinear sample. Every single-precision step rounds to single where
// it happens and every double-precision one is written in double; nothing
// is taken in bulk. Slow on purpose.
#pragma once

#include <cmath>
#include <cstdint>

namespace literal {

// Truncation toward zero to int32, saturating at the limits.
inline int32_t trunc_i32(float v) {
    const double d = v;
    if (std::isnan(d)) return 0;
    if (d >= 2147483648.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// The lower wrap loop's k: only the low 16 bits count, read as signed.
inline int k16(float s) {
    const int low = static_cast<int>(static_cast<uint32_t>(trunc_i32(s)) & 0xFFFFu);
    return low >= 32768 ? low - 65536 : low;
}

// v minus its integer part u, in single precision, where u is read as an
// unsigned 32-bit value: (v - 2^31) truncated (saturating) plus 2^31 from
// 2^31 up, else v truncated (saturating) with its 32 bits read as unsigned.
inline float fmod33(float v) {
    uint32_t u;
    if (v >= 2147483648.0f) u = static_cast<uint32_t>(trunc_i32(v - 2147483648.0f)) + 2147483648u;
    else u = static_cast<uint32_t>(trunc_i32(v));
    return static_cast<float>(static_cast<double>(v) - static_cast<double>(static_cast<float>(u)));
}

enum class End { kDone, kNever, kCapped };

struct Wrapped {
    End end;
    float s;
    long steps;
};

// The two loops of a wrap: while s is above the limit, s = single(s - P);
// then, while k16(s) <= 0 (tested before the first step too),
// s = single(s + P). kNever: a step left s unchanged, so the loop would
// repeat it for ever; kCapped: still going after `cap` steps.
//
// lensshift's wrap over N pixels: the period P = N - 1 in single precision,
// above the limit meaning s >= N - 0.5 (compared in double precision).
inline Wrapped wrap_refraction(float s, int N, long cap) {
    const float P = static_cast<float>(N - 1);
    long steps = 0;
    while (static_cast<double>(s) >= N - 0.5) {
        const float t = s - P;
        if (t == s) return {End::kNever, s, steps};
        s = t;
        if (++steps > cap) return {End::kCapped, s, steps};
    }
    while (k16(s) <= 0) {
        const float t = s + P;
        if (t == s) return {End::kNever, s, steps};
        s = t;
        if (++steps > cap) return {End::kCapped, s, steps};
    }
    return {End::kDone, s, steps};
}

// ringunwrap's: the period N - 1.2 formed in double precision (each step
// adds or subtracts it in double, then rounds to single), above the limit
// meaning s > N - 0.1 (strictly, in double precision).
inline Wrapped wrap_polar(float s, int N, long cap) {
    long steps = 0;
    while (static_cast<double>(s) > N - 0.1) {
        const float t = static_cast<float>(static_cast<double>(s) - (N - 1.2));
        if (t == s) return {End::kNever, s, steps};
        s = t;
        if (++steps > cap) return {End::kCapped, s, steps};
    }
    while (k16(s) <= 0) {
        const float t = static_cast<float>(static_cast<double>(s) + (N - 1.2));
        if (t == s) return {End::kNever, s, steps};
        s = t;
        if (++steps > cap) return {End::kCapped, s, steps};
    }
    return {End::kDone, s, steps};
}

// The bilinear sample of one plane from TL, TR (columns ix and ix_right of
// row iy) and BL, BR (the same columns of row iy_lower):
//   top = fma(1 - fx, TL, single(fx * TR)), 1 - fx in double precision,
//   bottom = fma(1 - fx, BL, single(fx * BR)),
//   v = fma(1 - fy, top, fy * bottom), 1 - fy and fy * bottom in double,
// truncated to a byte.
inline uint8_t bilinear(const uint8_t* plane, int pitch, int ix, int ix_right, int iy, int iy_lower, float fx,
                        float fy) {
    const int TL = plane[iy * pitch + ix], TR = plane[iy * pitch + ix_right];
    const int BL = plane[iy_lower * pitch + ix], BR = plane[iy_lower * pitch + ix_right];
    const double top = std::fma(1.0 - static_cast<double>(fx), TL, static_cast<double>(fx * static_cast<float>(TR)));
    const double bottom = std::fma(1.0 - static_cast<double>(fx), BL, static_cast<double>(fx * static_cast<float>(BR)));
    const double v = std::fma(1.0 - static_cast<double>(fy), top, static_cast<double>(fy) * bottom);
    return static_cast<uint8_t>(static_cast<int>(v));
}

}  // namespace literal
