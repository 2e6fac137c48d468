// A fused multiply-add from integer arithmetic only: x * y + z rounded once,
// to nearest with ties to even, as IEEE 754 defines fma.
//
// The geometric effects need fma of doubles. The C libraries of Linux give
// it correctly rounded but as a library call; MinGW-w64's (libmingwex) is
// not fused at all (45479 of 200000 random products and sums wrong on
// 64-bit Windows, 42 on 32-bit). So the modules carry this one. Only 64-bit
// integer operations are used, so it gives the same bits on every target.
//
// The exact product of the two 53-bit significands has at most 106 bits.
// Product and z are placed in a 128-bit frame with their leading bits at
// bit 124 or 125, so that a carry out of the sum still fits. The smaller
// term is shifted down to the larger one's exponent; bits shifted out of
// the frame are OR-ed into its lowest bit (a sticky bit). A shift loses
// bits only beyond the term's low zero bits (20 for the product, 73 for z),
// which leaves it below 2^106 against the other term's 2^124 or more: the
// sum keeps its leading bits near the top, and the sticky bit stays far
// below the place where the sum is rounded. Where the sum cancels leading
// bits, nothing was lost. Rounding the sum once then gives the fused
// result.
#pragma once

#include <bit>
#include <stdint.h>

#include "bit_cast.h"

namespace planefx {

namespace exact_fma_detail {

struct U128 {
    uint64_t hi, lo;
};

inline U128 multiply(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu)};
}

inline U128 shift_left(U128 v, int d) {  // 0 <= d < 128
    if (d == 0) return v;
    if (d >= 64) return {v.lo << (d - 64), 0};
    return {(v.hi << d) | (v.lo >> (64 - d)), v.lo << d};
}

// v / 2^d rounded down, with every bit shifted out OR-ed into bit 0.
inline U128 shift_right_sticky(U128 v, int d) {  // d >= 0
    if (d == 0) return v;
    if (d >= 128) return {0, (v.hi | v.lo) != 0 ? 1u : 0u};
    if (d >= 64) {
        const uint64_t lost = v.lo | (d > 64 ? v.hi << (128 - d) : 0);
        return {0, (d > 64 ? v.hi >> (d - 64) : v.hi) | (lost != 0 ? 1u : 0u)};
    }
    const uint64_t lost = v.lo << (64 - d);
    return {v.hi >> d, ((v.lo >> d) | (v.hi << (64 - d))) | (lost != 0 ? 1u : 0u)};
}

inline bool less(U128 a, U128 b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
inline U128 add(U128 a, U128 b) { return {a.hi + b.hi + (a.lo + b.lo < a.lo ? 1u : 0u), a.lo + b.lo}; }
inline U128 subtract(U128 a, U128 b) { return {a.hi - b.hi - (a.lo < b.lo ? 1u : 0u), a.lo - b.lo}; }
inline int bit_length(U128 v) { return v.hi != 0 ? 128 - std::countl_zero(v.hi) : 64 - std::countl_zero(v.lo); }

// A finite nonzero double as significand * 2^exponent, the significand
// in [2^52, 2^53) (subnormals normalised).
struct Parts {
    uint64_t significand;
    int exponent;
    bool negative;
};

inline Parts parts(double v) {
    const uint64_t bits = planefx::bit_cast<uint64_t>(v);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t m = bits & 0xFFFFFFFFFFFFFu;
    int e = biased - 1075;
    if (biased == 0) {
        const int shift = std::countl_zero(m) - 11;
        m <<= shift;
        e = -1074 - shift;
    } else {
        m |= uint64_t{1} << 52;
    }
    return {m, e, (bits >> 63) != 0};
}

}  // namespace exact_fma_detail

inline double exact_fma(double x, double y, double z) {
    using namespace exact_fma_detail;
    const double inf = __builtin_huge_val();
    if (!__builtin_isfinite(x) || !__builtin_isfinite(y)) return x * y + z;  // infinite or NaN, as fma's
    if (!__builtin_isfinite(z)) return z;                                    // a finite product leaves z as it is
    if (x == 0.0 || y == 0.0) return x * y + z;                              // an exact product: one rounding
    if (z == 0.0) return x * y;                                              // the product alone, rounded once

    const Parts px = parts(x), py = parts(y), pz = parts(z);
    // The terms in the frame: the product (in [2^104, 2^106)) moved up by
    // 20 places, z (in [2^52, 2^53)) by 73.
    U128 big = shift_left(multiply(px.significand, py.significand), 20);
    int exponent = px.exponent + py.exponent - 20;
    bool negative = px.negative != py.negative;
    U128 small = shift_left(U128{0, pz.significand}, 73);
    int small_exponent = pz.exponent - 73;
    bool small_negative = pz.negative;
    if (small_exponent > exponent) {
        const U128 t = big;
        big = small;
        small = t;
        const int te = exponent;
        exponent = small_exponent;
        small_exponent = te;
        const bool tn = negative;
        negative = small_negative;
        small_negative = tn;
    }
    small = shift_right_sticky(small, exponent - small_exponent);

    U128 sum;
    if (negative == small_negative) {
        sum = add(big, small);
    } else if (less(big, small)) {
        sum = subtract(small, big);
        negative = small_negative;
    } else {
        sum = subtract(big, small);
    }
    if (sum.hi == 0 && sum.lo == 0) return 0.0;  // exact cancellation gives +0

    // sum * 2^exponent to 53 bits: drop `shift` places, fewer below the
    // smallest subnormal's exponent.
    int shift = bit_length(sum) - 53;
    if (exponent + shift < -1074) shift = -1074 - exponent;
    uint64_t m;
    if (shift <= 0) {
        m = shift_left(sum, -shift).lo;  // fits: the result needs no rounding
    } else {
        // Two more places: the first dropped bit and, sticky, all the rest.
        const uint64_t q = shift >= 2 ? shift_right_sticky(sum, shift - 2).lo : sum.lo << 1;
        m = q >> 2;
        const bool half = (q & 2) != 0, rest = (q & 1) != 0;
        if (half && (rest || (m & 1) != 0)) ++m;
    }
    int e = exponent + shift;
    if (m == uint64_t{1} << 53) {
        m >>= 1;
        ++e;
    }
    // m * 2^e with m below 2^53, and e = -1074 where m is below 2^52: the
    // biased exponent field is e + 1074 plus the leading bit of m.
    if (e + 1074 + static_cast<int>(m >> 52) >= 2047) return negative ? -inf : inf;
    const uint64_t bits = (static_cast<uint64_t>(e + 1074) << 52) + m;
    return planefx::bit_cast<double>(bits | (negative ? uint64_t{1} << 63 : 0u));
}

// The fused multiply-add the modules use: the processor's instruction where
// the build may assume it, this one otherwise (the C libraries' fma is a
// library call, and MinGW-w64's is not even fused). Both round once, so the
// bits are the same.
inline double fused_multiply_add(double x, double y, double z) {
#if defined(__FMA__)
    return __builtin_fma(x, y, z);
#else
    return exact_fma(x, y, z);
#endif
}

}  // namespace planefx
