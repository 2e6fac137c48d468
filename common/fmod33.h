// The fractional part used by both geometric effects, and the saturating
// float-to-int truncation that it (and the wrap's 16-bit counter) rests on.
// Header-only: each module compiles its own hidden copy; lensshift also
// exports fmod33 under its C name.
#pragma once

#include <stdint.h>

namespace planefx {

// v truncated toward zero to a signed 32-bit integer, saturating at the
// limits of the type. A raw cast of an out-of-range float is undefined, so
// the limits are tested first. NaN gives 0; no caller depends on it.
inline int32_t trunc_sat_i32(float v) {
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v >= -2147483648.0f) return static_cast<int32_t>(v);
    if (v < -2147483648.0f) return INT32_MIN;
    return 0;
}

// v minus its integer part read as an unsigned 32-bit value. Only arguments
// in [0, 2^24) reach it from the effects' sampling, where it is the exact
// fractional part; the other rows of its table follow from the unsigned read.
inline float fmod33(float v) {
    uint32_t u;
    if (v >= 2147483648.0f) u = static_cast<uint32_t>(trunc_sat_i32(v - 2147483648.0f)) + 2147483648u;
    else u = static_cast<uint32_t>(trunc_sat_i32(v));
    return v - static_cast<float>(u);
}

}  // namespace planefx
