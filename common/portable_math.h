// sin, cos, atan, log, exp, pow and sqrt of doubles from plain double and
// integer arithmetic only, so that they give the same bits on every target
// (with SSE2 or 64-bit arithmetic and no contraction, as all modules are
// built), correctly rounded (to nearest, ties to even) for every argument.
// Every module takes its mathematics from here, on every platform, and
// imports no mathematical function: a correctly rounded result is unique, so
// a picture does not depend on the C library that happens to be at hand.
// (glibc's results are one unit in the last place off in about one call in
// a thousand, differ between x86-64 and i386 and with the processor's fused
// multiply-add; MinGW-w64's sin and cos lose almost all accuracy beyond a
// few thousand radians, its pow is off by up to 6 units for integer powers
// of integers, msvcrt's atan by one in 6% of small arguments.)
//
// How: three steps, each taken only where the one before cannot decide.
//
// 1. A quick step in plain double arithmetic (sin, cos, exp, log, atan):
//    the argument reduced, a table entry in double-double near it and a
//    short series, to about 2^-66 (kQuickBound). Where that leaves no doubt
//    which way the result rounds, which is for all but about one call in
//    300, the step returns it. sin and cos also take this step in vector
//    lanes (sin_or_cos_lanes).
// 2. Double-double arithmetic (a value carried as the unrounded sum of two
//    doubles) throughout, to about 2^-100 (kBound, 2^-80, far above the
//    measured error), decides all but about one call in 2^26:
//    - exp: x = k ln 2 + r; e^(r / 2^8) - 1 by its series, squared back 8
//      times; the result is that times 2^k, rounded once also when
//      subnormal.
//    - log: x = 2^e m with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(s)
//      with s = (m - 1) / (m + 1), |s| < 0.172.
//    - pow: exp(y log |x|) with the product in double-double, after the
//      special cases of C99's Annex F; x^(1/2) and x^-1 as the square root
//      and the quotient, and integer powers whose exact value fits 64 bits
//      rounded from that value (they can lie exactly halfway between two
//      doubles).
//    - atan: arguments above 1 through pi/2 - atan(1 / x); then atan(x) =
//      atan(c) + atan((x - c) / (1 + x c)) with c the nearest k / 16.
//    - sin, cos: x = k pi/2 + r with |r| <= pi/4 from the exact product of
//      x with 256 bits of 2/pi (Payne and Hanek), so even the largest
//      arguments keep all their bits; then the series of sin r or cos r by
//      k mod 4.
// 3. The exact finish (namespace exact): 320-bit fixed-point arithmetic,
//    good to about 2^-300, for the results that lie within 2^-80 of a
//    midpoint between two doubles. The hardest cases the published searches
//    list for exp, log, sin, cos and atan lie about 2^-100 to 2^-120 from a
//    midpoint; the finish tells apart anything beyond about 2^-210, so these
//    functions round correctly for every double. pow can meet a midpoint
//    exactly (x^(3/2) of a square); a result that agrees with a midpoint to
//    160 places beyond the last bit is taken to be one and rounded to even.
//
// sqrt is the processor's instruction, which IEEE 754 makes correctly
// rounded.
#pragma once

#include <bit>
#include <stdint.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bit_cast.h"

namespace planefx::portable_math {

namespace detail {

// hi + lo, with |lo| at most half a unit in the last place of hi.
struct DD {
    double hi, lo;
};

constexpr DD fast_two_sum(double a, double b) {  // |a| >= |b| or a == 0
    const double s = a + b;
    return {s, b - (s - a)};
}
constexpr DD two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
// a = hi + lo with 26 significant bits in each (|a| < 2^996).
constexpr DD split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}
constexpr DD two_product(double a, double b) {
    const double p = a * b;
    const DD x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}
constexpr DD add(DD a, DD b) {
    DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    s = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(s.hi, s.lo + t.lo);
}
constexpr DD add(DD a, double b) {
    const DD s = two_sum(a.hi, b);
    return fast_two_sum(s.hi, s.lo + a.lo);
}
constexpr DD neg(DD a) { return {-a.hi, -a.lo}; }
constexpr DD mul(DD a, DD b) {
    const DD p = two_product(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}
constexpr DD mul(DD a, double b) {
    const DD p = two_product(a.hi, b);
    return fast_two_sum(p.hi, p.lo + a.lo * b);
}
constexpr DD div(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = add(a, neg(mul(b, q1)));
    const double q2 = r.hi / b.hi;
    r = add(r, neg(mul(b, q2)));
    return add(fast_two_sum(q1, q2), r.hi / b.hi);
}
constexpr DD div(DD a, double b) { return div(a, DD{b, 0.0}); }

// Coefficients of the series, in double-double, worked out by the compiler
// with the operations above.
template <int N>
struct Coefficients {
    DD c[N];
};
// (-1)^n / (2n + 1)! and (-1)^n / (2n)!: sin and cos.
template <int N>
constexpr Coefficients<N> sine_series(int first) {
    Coefficients<N> t{};
    DD term = {1.0, 0.0};
    for (int k = 1; k <= first; ++k) term = div(term, static_cast<double>(k));
    for (int n = 0; n < N; ++n) {
        t.c[n] = term;
        term = neg(div(term, static_cast<double>((2 * n + first + 1) * (2 * n + first + 2))));
    }
    return t;
}
constexpr Coefficients<15> kSin = sine_series<15>(1);
constexpr Coefficients<15> kCos = sine_series<15>(0);
// 1 / (2n + 1): atanh and (with alternating signs) atan.
constexpr Coefficients<23> kOddReciprocals = [] {
    Coefficients<23> t{};
    for (int n = 0; n < 23; ++n) t.c[n] = div(DD{1.0, 0.0}, static_cast<double>(2 * n + 1));
    return t;
}();
// 1 / n!: e^r - 1.
constexpr Coefficients<12> kInverseFactorials = [] {
    Coefficients<12> t{};
    DD term = {1.0, 0.0};
    for (int n = 0; n < 12; ++n) {
        t.c[n] = term;
        term = div(term, static_cast<double>(n + 1));
    }
    return t;
}();

// c[0] + c[1] x + ... + c[n-1] x^(n-1) by Horner's rule, the terms from
// c[plain] on in plain double precision (each series below keeps there
// only terms too small to need more); `alternate` negates the odd ones.
constexpr DD polynomial(const DD* c, int n, int plain, DD x, bool alternate = false) {
    auto coefficient = [&](int k) { return alternate && k % 2 ? neg(c[k]) : c[k]; };
    double tail = coefficient(n - 1).hi;
    for (int k = n - 2; k >= plain; --k) tail = tail * x.hi + coefficient(k).hi;
    DD sum = {tail, 0.0};
    for (int k = plain - 1; k >= 0; --k) sum = add(mul(sum, x), coefficient(k));
    return sum;
}

constexpr uint64_t bits(double v) { return planefx::bit_cast<uint64_t>(v); }
constexpr double from_bits(uint64_t b) { return planefx::bit_cast<double>(b); }
inline bool is_nan(double v) { return v != v; }
inline bool is_finite(double v) { return v - v == 0.0; }
constexpr double magnitude(double v) { return from_bits(bits(v) & 0x7FFFFFFFFFFFFFFFu); }
// 2^k for -1022 <= k <= 1023.
inline double power_of_two(int k) { return from_bits(static_cast<uint64_t>(k + 1023) << 52); }
// The integer nearest to v (ties to even); at 2^52 and beyond every double
// is one.
constexpr double nearest_integer(double v) {
    if (!(magnitude(v) < 0x1p52)) return v;
    return v >= 0.0 ? (v + 0x1p52) - 0x1p52 : (v - 0x1p52) + 0x1p52;
}

constexpr DD kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// The processor's own NaN for an invalid operation (0 / 0 at run time), as
// the C libraries return it (on x86 it has the sign bit set).
inline double invalid(double x) {
    const double zero = x - x;  // NaN itself for an infinite x
    return zero / zero;
}

// The processor's square root, correctly rounded, never a library call
// (a plain sqrt is one for negative arguments, for errno's sake).
inline double square_root(double x) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x)));
#else
    return __builtin_sqrt(x);
#endif
}

// v 2^k, exact while the result is a normal number or v 2^k a multiple of
// 2^-1074.
inline double scale(double v, int k) {
    for (; k > 1023; k -= 1023) v *= 0x1p1023;
    for (; k < -1022; k += 1022) v *= 0x1p-1022;
    return v * power_of_two(k);
}

// The relative error bound of every double-double result below: the
// measured errors stay under 2^-92 (tests/toolchains/maths_test.cpp checks
// that they stay under 2^-88).
// The integer nearest to v (|v| < 2^51) without a branch: v + 1.5 2^52
// rounds it into the last places (and its low bits are the integer's).
constexpr double kRoundingShift = 0x1.8p52;

constexpr double kBound = 0x1p-80;
// The relative error bound of the quick first steps in double arithmetic
// (sin, cos, exp, log and atan): their measured errors stay below 2^-65.
constexpr double kQuickBound = 0x1p-62;

// v rounded to nearest into `rounded`, and whether every value within
// |v| kBound of it rounds the same way; if not, the exact finish decides.
// (v.lo + e is rounded by at most 2^-106 |v|, far below e.)
inline bool rounds_clearly(DD v, double& rounded) {
    const double e = magnitude(v.hi) * kBound;
    rounded = v.hi + (v.lo + e);
    return rounded == v.hi + (v.lo - e);
}
// The same for an error bound e of v's own.
inline bool rounds_clearly(DD v, double e, double& rounded) {
    rounded = v.hi + (v.lo + e);
    return rounded == v.hi + (v.lo - e);
}

// ---- exp ---------------------------------------------------------------

// e^x = m 2^k for |x| <= 746, m in double-double within [0.7, 1.42].
struct Scaled {
    DD m;
    int k;
};

inline Scaled exp_scaled(DD x) {
    const double k = nearest_integer(x.hi * 0x1.71547652b82fep0);  // x / ln 2
    // r = x - k ln 2 (k ln 2 in double-double is exact to about 2^-97)
    DD r = add(add(x, neg(two_product(k, kLn2.hi))), neg(two_product(k, kLn2.lo)));
    r = {r.hi * 0x1p-8, r.lo * 0x1p-8};
    // e^r - 1 = r (1/1! + r/2! + ... + r^10/11!), |r| < 2^-9; the terms
    // from r^6 on, below 2^-57 r, in plain double precision.
    DD p = mul(r, polynomial(kInverseFactorials.c + 1, 11, 5, r));
    // (1 + p)^2 - 1 = 2p + p^2, eight times.
    for (int i = 0; i < 8; ++i) p = add(DD{2.0 * p.hi, 2.0 * p.lo}, mul(p, p));
    return {add(p, 1.0), static_cast<int>(k)};
}

// m 2^k rounded once into `rounded` (m as from exp_scaled; the result
// below 2^1024), and whether the error bound of m leaves no doubt of it.
inline bool scale_rounded(DD m, int k, double& rounded) {
    if (k > 1023) {
        const bool clear = rounds_clearly(m, rounded);
        rounded = rounded * power_of_two(1023) * power_of_two(k - 1023);  // overflows as it should
        return clear;
    }
    if (k >= -1021) {  // normal: exact scaling of the rounded m
        const bool clear = rounds_clearly(m, rounded);
        rounded *= power_of_two(k);
        return clear;
    }
    if (k < -1080) {
        rounded = 0.0;
        return true;
    }
    // Subnormal: the count n of units 2^-1074 nearest to m 2^(k + 1074) =
    // H + L, from the integer nearest to H and the sign of L at a tie.
    const double s = power_of_two(k + 1074);
    const double h = m.hi * s, l = m.lo * s;  // h < 1.42 * 2^52
    double n = nearest_integer(h);
    const double f = h - n;  // exact
    if (f == 0.5 && l > 0.0) n += 1.0;
    if (f == -0.5 && l < 0.0) n -= 1.0;
    rounded = from_bits(static_cast<uint64_t>(n));
    // Clear when f + L, the distance from n before the correction, stays
    // within 1/2 by more than the error bound (in units, h kBound).
    return 0.5 - magnitude(f + l) > h * kBound + 0x1p-40;
}

// ---- exp, the quick first step ------------------------------------------
//
// Most arguments, in plain double arithmetic to about 2^-66: e^x =
// 2^(k/64) e^r with k the integer nearest to 64 x / ln 2 (Cody and Waite's
// ln 2 / 64 in two parts), |r| <= ln 2 / 128; 2^(j/64) for j = k mod 64
// from a table in double-double, e^r - 1 by its series in double, and only
// the leading product of the table entry and r exactly. For |x| < 707,
// whose results are normal numbers.
struct PowerTable {
    DD of[64];
};
constexpr PowerTable kSixtyFourthPowersOfTwo = [] {
    PowerTable t{};
    for (int j = 0; j < 64; ++j) {
        // e^(j ln 2 / 64) = 1 + (e^r - 1) for r = j ln 2 / 64 / 2^6, squared six times.
        DD r = mul(kLn2, j / 4096.0);
        DD p = mul(r, polynomial(kInverseFactorials.c + 1, 11, 11, r));
        for (int i = 0; i < 6; ++i) p = add(DD{2.0 * p.hi, 2.0 * p.lo}, mul(p, p));
        t.of[j] = add(p, 1.0);
    }
    return t;
}();

// ln 2 / 64 in two parts, the first of 36 bits: k times it is exact for
// |k| < 2^17.
constexpr double kLn2Over64First = 0x1.62e42fefap-7, kLn2Over64Second = 0x1.cf79abc9e3b3ap-46;

// e^(x + x_lo) = v 2^scale for |x| < 707 (|x_lo| <= 2^-52 |x|, taken to
// its term x_lo r; what it leaves, below |x| 2^-69, pow's bound allows),
// v to about 2^-66 (kQuickBound) beside that.
template <bool kFused>
[[gnu::always_inline]] inline DD exp_quick_dd(double x, int& scale, double x_lo = 0.0) {
    const double shifted = x * 0x1.71547652b82fep+6 + kRoundingShift;  // 64 x / ln 2
    const double k = shifted - kRoundingShift;
    const int64_t whole = static_cast<int64_t>(bits(shifted) - bits(kRoundingShift));  // k
    scale = static_cast<int>(whole >> 6);
    const DD T = kSixtyFourthPowersOfTwo.of[whole & 63];
    const double t = x - k * kLn2Over64First;  // exact
    const DD r = two_sum(t, -(k * kLn2Over64Second));
    const double y = r.hi;
    const double p =
        (y * y) * (0.5 + y * (1.0 / 6 + y * (1.0 / 24 + y * (1.0 / 120 + y * (1.0 / 720 + y * (1.0 / 5040))))));
    double q, e;  // T.hi y exactly, as q + e
    if constexpr (kFused) {
        q = T.hi * y;
        e = __builtin_fma(T.hi, y, -q);
    } else {
        const DD Ts = split(T.hi), ys = split(y);
        q = Ts.hi * ys.hi;
        e = Ts.hi * ys.lo + Ts.lo * y;
    }
    const DD lead = fast_two_sum(T.hi, q);
    const double rest = ((lead.lo + e) + (T.lo + T.lo * y)) + T.hi * ((r.lo + (x_lo + x_lo * y)) + p);
    return fast_two_sum(lead.hi, rest);
}

inline bool exp_quick(double x, double& rounded) {
    int scale;
#if defined(__FMA__)
    const DD v = exp_quick_dd<true>(x, scale);
#else
    const DD v = exp_quick_dd<false>(x, scale);
#endif
    const bool clear = rounds_clearly(v, v.hi * kQuickBound, rounded);
    rounded *= power_of_two(scale);
    return clear;
}

// ---- log ---------------------------------------------------------------

// x = 2^e m with m in [sqrt(1/2), sqrt(2)), for finite x > 0.
constexpr double split_exponent(double x, int& e) {
    e = 0;
    if (x < 0x1p-1022) {  // subnormal: scale up first
        x *= 0x1p54;
        e = -54;
    }
    const uint64_t b = bits(x);
    e += static_cast<int>(b >> 52) - 1023;
    double m = from_bits((b & 0xFFFFFFFFFFFFFu) | 0x3FF0000000000000u);  // [1, 2)
    if (m > 0x1.6a09e667f3bcdp0) {                                       // above sqrt(2)
        m *= 0.5;
        ++e;
    }
    return m;
}

// log x for finite x > 0.
constexpr DD log_dd(double x) {
    int e;
    const double m = split_exponent(x, e);
    // s = (m - 1) / (m + 1); m - 1 is exact.
    const DD s = div(DD{m - 1.0, 0.0}, two_sum(m, 1.0));
    const DD s2 = mul(s, s);
    // atanh s / s = 1 + s^2/3 + s^4/5 + ...; s^2 < 0.0295, 23 terms, those
    // from s^20 on (below 2^-55) in plain double precision.
    const DD q = polynomial(kOddReciprocals.c, 23, 10, s2);
    const DD log_m = mul(mul(s, q), 2.0);
    const double ed = e;
    return add(add(two_product(ed, kLn2.hi), two_product(ed, kLn2.lo)), log_m);
}

// y log x in double-double, for x > 0 and |y| < 2^64.
inline DD y_log_x(double x, double y) {
    const DD lx = log_dd(x);
    return add(two_product(y, lx.hi), y * lx.lo);
}

// ---- log, the quick first step ------------------------------------------
//
// Most arguments, in plain double arithmetic to about 2^-66: x = 2^e m
// (m in [sqrt(1/2), sqrt(2))), c = 1 + i/64 nearest to m and r a double
// near 1/c; then log x = e ln 2 - log r + log(1 + z) with z = m r - 1,
// exact as a double-double and |z| < 2^-6.4; -log r from a table in
// double-double, log(1 + z) by its series, its first two terms exactly.
struct LogTable {
    double reciprocal[47];  // r for i = -19 to 27
    DD minus_log[47];
};
constexpr LogTable kLogOfSixtyFourths = [] {
    LogTable t{};
    for (int i = -19; i <= 27; ++i) {
        const double r = 1.0 / (1.0 + i / 64.0);
        t.reciprocal[i + 19] = r;
        t.minus_log[i + 19] = neg(log_dd(r));
    }
    return t;
}();

// ln 2 in two parts, the first of 42 bits: e times it is exact for |e| <
// 2^11.
constexpr double kLn2First = 0x1.62e42fefa38p-1, kLn2Second = 0x1.ef35793c7673p-45;

// log x for finite x > 0, to about 2^-66 (kQuickBound).
template <bool kFused>
[[gnu::always_inline]] inline DD log_quick_dd(double x) {
    int e;
    const double m = split_exponent(x, e);
    const int i =
        static_cast<int>(static_cast<int64_t>(bits((m - 1.0) * 64.0 + kRoundingShift) - bits(kRoundingShift)));
    const double r = kLogOfSixtyFourths.reciprocal[i + 19];
    const DD T = kLogOfSixtyFourths.minus_log[i + 19];
    DD p;  // m r exactly
    if constexpr (kFused) {
        p.hi = m * r;
        p.lo = __builtin_fma(m, r, -p.hi);
    } else {
        p = two_product(m, r);
    }
    const DD z = two_sum(p.hi - 1.0, p.lo);  // p.hi - 1 is exact
    DD square;                               // z.hi^2 exactly
    if constexpr (kFused) {
        square.hi = z.hi * z.hi;
        square.lo = __builtin_fma(z.hi, z.hi, -square.hi);
    } else {
        square = two_product(z.hi, z.hi);
    }
    const double y = z.hi;
    // log(1 + z) - z + z^2/2 = z^3 (1/3 - z/4 + ... - z^8/11), below 2^-68 from there.
    const double tail =
        (y * square.hi) *
        (1.0 / 3 +
         y * (-0.25 + y * (0.2 + y * (-1.0 / 6 + y * (1.0 / 7 + y * (-0.125 + y * (1.0 / 9 + y * (-0.1 + y / 11))))))));
    const double ed = e;
    const DD a = two_sum(ed * kLn2First, T.hi);  // the product is exact
    const DD b = two_sum(a.hi, y);
    const DD c = two_sum(b.hi, -0.5 * square.hi);
    const double rest =
        ((a.lo + b.lo) + (c.lo + T.lo)) + ((ed * kLn2Second + z.lo) + ((tail - 0.5 * square.lo) - y * z.lo));
    return fast_two_sum(c.hi, rest);
}

inline bool log_quick(double x, double& rounded) {
#if defined(__FMA__)
    const DD v = log_quick_dd<true>(x);
#else
    const DD v = log_quick_dd<false>(x);
#endif
    return rounds_clearly(v, magnitude(v.hi) * kQuickBound, rounded);
}

// The error bound of pow's quick step relative to |v| (|y log x| + 1.5):
// the measured errors stay below 2^-67 of that (maths_test checks 2^-66).
constexpr double kPowQuickBound = 0x1p-64;

// x^y = e^(y log x) for x > 0 from the quick steps of log and exp: the
// error of log x carries over into y log x in proportion, so the bound
// grows with it. For |y log x| < 707.
inline bool pow_quick(double x, double y, double& rounded) {
    const DD l = log_quick_dd<false>(x);
    const DD t = add(two_product(y, l.hi), y * l.lo);
    if (!(magnitude(t.hi) < 707.0)) return false;
    int scale;
    const DD v = exp_quick_dd<false>(t.hi, scale, t.lo);
    const bool clear = rounds_clearly(v, v.hi * kPowQuickBound * (magnitude(t.hi) + 1.5), rounded);
    rounded *= power_of_two(scale);
    return clear;
}

// ---- atan --------------------------------------------------------------

// atan(k / 16) for k = 0 to 16.
constexpr DD kAtanOfSixteenths[17] = {
    {0.0, 0.0},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.0657e94db30dp-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

// atan t for 0 <= t <= 1.
constexpr DD atan_unit(DD t) {
    const double c = nearest_integer(t.hi * 16.0) * 0.0625;
    // u = (t - c) / (1 + t c), |u| <= 1/32.
    const DD u = div(add(t, -c), add(mul(t, c), 1.0));
    const DD u2 = mul(u, u);
    // atan u / u = 1 - u^2/3 + u^4/5 - ...; u^2 < 2^-10, 12 terms, those
    // from u^10 on (below 2^-53) in plain double precision.
    const DD q = polynomial(kOddReciprocals.c, 12, 5, u2, true);
    return add(kAtanOfSixteenths[static_cast<int>(c * 16.0)], mul(u, q));
}

// ---- atan, the quick first step -----------------------------------------
//
// Most arguments, in plain double arithmetic to about 2^-66: t = |x| or,
// above 1, 1/|x| as a double-double (atan |x| = pi/2 - atan t); c = j/64
// nearest to t, atan c from a table in double-double, and atan t = atan c
// + atan u with u = (t - c) / (1 + t c), |u| <= 2^-7, a double-double
// quotient, whose series from u^3 on is summed in double.
struct AtanTable {
    DD of[65];
};
constexpr AtanTable kAtanOfSixtyFourths = [] {
    AtanTable t{};
    for (int j = 0; j <= 64; ++j) t.of[j] = atan_unit(DD{j / 64.0, 0.0});
    return t;
}();

// atan x for 2^-27 <= |x| <= 2^60.
inline DD atan_quick_dd(double x) {
    const double a = magnitude(x);
    DD t = {a, 0.0};
    if (a > 1.0) {  // 1/a, and the remainder of 1 - (1/a) a over a
        t.hi = 1.0 / a;
        const DD p = two_product(t.hi, a);
        t.lo = ((1.0 - p.hi) - p.lo) / a;  // 1 - p.hi is exact
    }
    const int j = static_cast<int>(bits(t.hi * 64.0 + kRoundingShift) - bits(kRoundingShift));
    const double c = j * 0.015625;
    const DD n = two_sum(t.hi - c, t.lo);                          // t.hi - c is exact
    const DD den = add(add(two_product(t.hi, c), c * t.lo), 1.0);  // 1 + t c
    const double u_hi = n.hi / den.hi;
    const DD q = two_product(u_hi, den.hi);
    const double u_lo = (((n.hi - q.hi) - q.lo) + (n.lo - u_hi * den.lo)) / den.hi;
    const double u2 = u_hi * u_hi;
    // atan u - u = u^3 (-1/3 + u^2/5 - ... - u^8/11), below 2^-70 from there.
    const double tail = (u_hi * u2) * (-1.0 / 3 + u2 * (0.2 + u2 * (-1.0 / 7 + u2 * (1.0 / 9 + u2 * (-1.0 / 11)))));
    const DD A = kAtanOfSixtyFourths.of[j];
    const DD s = two_sum(A.hi, u_hi);
    DD v = fast_two_sum(s.hi, (s.lo + A.lo) + (u_lo + tail));
    if (a > 1.0) v = add(kHalfPi, neg(v));
    return x < 0.0 ? neg(v) : v;
}

inline bool atan_quick(double x, double& rounded) {
    const DD v = atan_quick_dd(x);
    return rounds_clearly(v, magnitude(v.hi) * kQuickBound, rounded);
}

// ---- sin and cos -------------------------------------------------------

// The bits of 2/pi after the binary point, 64 to a word, most significant
// first.
constexpr uint64_t kTwoOverPi[24] = {
    0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041, 0xfe5163abdebbc561, 0xb7246e3a424dd2e0,
    0x06492eea09d1921c, 0xfe1deb1cb129a73e, 0xe88235f52ebb4484, 0xe99c7026b45f7e41, 0x3991d639835339f4,
    0x9c845f8bbdf9283b, 0x1ff897ffde05980f, 0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d,
    0x7527bac7ebe5f17b, 0x3d0739f78a5292ea, 0x6bfb5fb11f8d5d08, 0x56033046fc7b6bab, 0xf0cfbc209af4361d,
    0xa9e391615ee61b08, 0x6599855f14a06840, 0x8dffd8804d732731, 0x06061556ca73a8c9,
};

// 64 bits of 2/pi from bit `position` on (0 is the first bit after the
// point; bits before the point are 0), the first one most significant.
inline uint64_t two_over_pi_bits(int position) {
    const int word = position >= 0 ? position / 64 : -((63 - position) / 64);
    const int shift = position - 64 * word;
    const uint64_t a = word >= 0 ? kTwoOverPi[word] : 0, b = word + 1 >= 0 ? kTwoOverPi[word + 1] : 0;
    return shift == 0 ? a : (a << shift) | (b >> (64 - shift));
}

// hi:lo = a * b.
inline void multiply(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
}

// x = k pi/2 + r for finite x >= pi/4: r (|r| <= pi/4) and k mod 4.
inline DD reduce_half_pi(double x, int& quadrant) {
    // x = m 2^e. Bits of 2/pi before position e - 2 only add multiples of
    // 4 to x 2/pi; the 256 from there on give x 2/pi = m W 2^-254, modulo 4,
    // to within 2^-201.
    const uint64_t b = bits(x);
    const uint64_t m = (b & 0xFFFFFFFFFFFFFu) | (uint64_t{1} << 52);
    const int e = static_cast<int>(b >> 52) - 1075;
    uint64_t w[4];
    for (int i = 0; i < 4; ++i) w[i] = two_over_pi_bits(e - 2 + 64 * i);
    // p = m W, five words, p[0] most significant.
    uint64_t p[5] = {0, 0, 0, 0, 0};
    for (int i = 3; i >= 0; --i) {
        uint64_t hi, lo;
        multiply(m, w[i], hi, lo);
        p[i + 1] += lo;
        const uint64_t carry = p[i + 1] < lo ? 1u : 0u;
        p[i] += hi + carry;  // no further carry: m < 2^53 leaves room
    }
    // Bits 254 and 255 of p (the top two of p[1]) count quarter turns; the
    // 254 below them are the fraction f of a quarter turn.
    quadrant = static_cast<int>(p[1] >> 62);
    uint64_t f[4] = {p[1] & 0x3FFFFFFFFFFFFFFFu, p[2], p[3], p[4]};
    const bool negative = (f[0] >> 61) != 0;
    if (negative) {
        // f >= 1/2: take f - 1 and one quarter turn more. 2^254 - f is the
        // two's complement of f, kept to 254 bits.
        quadrant = (quadrant + 1) & 3;
        uint64_t carry = 1;
        for (int i = 3; i >= 0; --i) {
            f[i] = ~f[i] + carry;
            carry = carry && f[i] == 0 ? 1u : 0u;
        }
        f[0] &= 0x3FFFFFFFFFFFFFFFu;
    }
    // Move f up by `lead` places so that its leading bit is the top of
    // f[0]; then f = (f[0] f[1] ...) 2^-(254 + lead - 192) and its first 106
    // bits are two exact doubles.
    int lead = 0;
    while (f[0] == 0) {
        if (lead >= 256) return {0.0, 0.0};
        f[0] = f[1];
        f[1] = f[2];
        f[2] = f[3];
        f[3] = 0;
        lead += 64;
    }
    const int top = std::countl_zero(f[0]);
    if (top > 0) {
        f[0] = (f[0] << top) | (f[1] >> (64 - top));
        f[1] = (f[1] << top) | (f[2] >> (64 - top));
    }
    lead += top;
    const double hi = static_cast<double>(f[0] >> 11) * power_of_two(-51 - lead);
    const double lo = static_cast<double>(((f[0] & 0x7FF) << 42) | (f[1] >> 22)) * power_of_two(-104 - lead);
    const DD r = mul(fast_two_sum(hi, lo), kHalfPi);
    return negative ? neg(r) : r;
}

// sin r and cos r for |r| <= pi/4 by their series (r^2 < 0.62, 15 terms;
// those below 2^-54 in plain double precision).
constexpr DD sin_small(DD r) { return mul(r, polynomial(kSin.c, 15, 8, mul(r, r))); }
constexpr DD cos_small(DD r) { return polynomial(kCos.c, 15, 9, mul(r, r)); }

// sin x (cosine = false) or cos x of finite x with |x| >= 2^-27.
inline DD sin_or_cos_dd(double x, bool cosine) {
    const double a = magnitude(x);
    const bool negative = x < 0.0;
    int quadrant = 0;
    const DD r = a <= 0.785 ? DD{a, 0.0} : reduce_half_pi(a, quadrant);
    // sin(r + k pi/2) is sin r, cos r, -sin r, -cos r for k = 0 to 3; cos
    // is sin a quarter turn further.
    if (cosine) quadrant = (quadrant + 1) & 3;
    const DD v = quadrant & 1 ? cos_small(r) : sin_small(r);
    const bool flip = (quadrant >= 2) != (negative && !cosine);
    return flip ? neg(v) : v;
}

// ---- sin and cos, the quick first step --------------------------------
//
// Most arguments are settled in plain double arithmetic, to about 2^-66:
// x = k pi/2 + r (Cody and Waite's pi/2 in three parts below 2^22, the
// reduction above from there on), |r| = a + b with a = j/64 from a table
// of sin a and cos a in double-double, |b| <= 1/128, and
//   sin(a + b) = sin a cos b + cos a sin b,
//   cos(a + b) = cos a cos b - sin a sin b,
// where only the leading term and the product of the leading halves of
// cos a (or sin a) and b need more than double precision. What this step
// cannot round with certainty (about one call in 2^8) goes on to the
// double-double functions above.

struct SinCosTable {
    DD sin[52], cos[52];
};
constexpr SinCosTable kSinCosOfSixtyFourths = [] {
    SinCosTable t{};
    for (int j = 0; j < 52; ++j) {
        t.sin[j] = sin_small(DD{j / 64.0, 0.0});
        t.cos[j] = cos_small(DD{j / 64.0, 0.0});
    }
    return t;
}();

// pi/2 in three parts, the first two of 30 bits: k times either is exact
// for k < 2^23.
constexpr double kHalfPi1 = 0x1.921fb54p0, kHalfPi2 = 0x1.10b46118p-30, kHalfPi3 = 0x1.313198a2e037p-61;

// x = k pi/2 + r for 0 <= x < 2^22: r = hi + lo (|lo| < 2^-37, not
// normalised) to within 2^-88, and k mod 4.
inline DD reduce_quick(double x, int& quadrant) {
    const double shifted = x * 0x1.45f306dc9c883p-1 + kRoundingShift;  // x 2/pi
    const double k = shifted - kRoundingShift;
    quadrant = static_cast<int>(bits(shifted) & 3);
    const double t = x - k * kHalfPi1;  // exact, and so is k kHalfPi2
    const DD u = two_sum(t, -(k * kHalfPi2));
    return {u.hi, u.lo - k * kHalfPi3};
}

// The absolute error bound of sin's and cos's quick step for results near
// zero (the reduction's error), beside kQuickBound |v|: the measured errors
// stay below 2^-65 |v| + 2^-90 (maths_test checks 2^-64 |v| + 2^-86).
constexpr double kQuickAbsolute = 0x1p-84;

// sin x (cosine = false) or cos x of finite x with |x| >= 2^-27, to about
// 2^-66 (see kQuickBound). kFused: with the processor's fused multiply-add
// for the one exact product (where the build may assume one; the bound
// holds either way, and what the step rounds is the correctly rounded
// value, so the results are the same).
template <bool kFused>
[[gnu::always_inline]] inline DD sin_or_cos_quick_dd(double x, bool cosine) {
    const double a = magnitude(x);
    int quadrant = 0;
    const DD r = __builtin_expect(a < 0x1p22, 1) ? reduce_quick(a, quadrant) : reduce_half_pi(a, quadrant);
    if (cosine) quadrant = (quadrant + 1) & 3;
    const bool odd = quadrant & 1;  // cos r rather than sin r
    // f(|r|) = A cos b + B sin b with (A, B) = (sin a, cos a) for sin and
    // (cos a, -sin a) for cos, for |r.hi| = a + b; the low part of r adds
    // f'(a + b) r.lo, with f'(a + b) = B cos b - A sin b.
    const bool r_negative = r.hi < 0.0;
    const double m = magnitude(r.hi), m_lo = r_negative ? -r.lo : r.lo;
    const int j = static_cast<int>(bits(m * 64.0 + kRoundingShift) & 63);
    const double b = m - j * 0.015625;  // exact, |b| <= 1/128
    const DD A = odd ? kSinCosOfSixtyFourths.cos[j] : kSinCosOfSixtyFourths.sin[j];
    const DD B = odd ? neg(kSinCosOfSixtyFourths.sin[j]) : kSinCosOfSixtyFourths.cos[j];
    const double b2 = b * b;
    const double cos_b_less_1 = b2 * (-0.5 + b2 * (1.0 / 24 + b2 * (-1.0 / 720)));
    const double sin_b_less_b = (b * b2) * (-1.0 / 6 + b2 * (1.0 / 120 + b2 * (-1.0 / 5040)));
    // B.hi b exactly, as p + e.
    double p, e;
    if constexpr (kFused) {
        p = B.hi * b;
        e = __builtin_fma(B.hi, b, -p);
    } else {
        const DD Bs = split(B.hi), bs = split(b);
        p = Bs.hi * bs.hi;  // exact
        e = Bs.hi * bs.lo + Bs.lo * b;
    }
    const DD lead = two_sum(A.hi, p);
    const double slope = (B.hi + B.hi * cos_b_less_1) - (A.hi * b + A.hi * sin_b_less_b);
    const double rest =
        ((lead.lo + e) + (A.lo + B.lo * b)) + ((A.hi * cos_b_less_1 + B.hi * sin_b_less_b) + slope * m_lo);
    const DD v = fast_two_sum(lead.hi, rest);
    const bool flip = ((quadrant >= 2) != (x < 0.0 && !cosine)) != (r_negative && !odd);
    return flip ? neg(v) : v;
}

// The quick step into `rounded`, and whether it rounds with certainty.
inline bool sin_or_cos_quick(double x, bool cosine, double& rounded) {
#if defined(__FMA__)
    const DD v = sin_or_cos_quick_dd<true>(x, cosine);
#else
    const DD v = sin_or_cos_quick_dd<false>(x, cosine);
#endif
    return rounds_clearly(v, magnitude(v.hi) * kQuickBound + kQuickAbsolute, rounded);
}

// atan x of x that is not NaN, with 2^-27 <= |x|.
inline DD atan_dd(double x) {
    const double a = magnitude(x);
    DD v;
    if (a > 0x1p60) v = add(kHalfPi, neg(div(DD{1.0, 0.0}, a)));  // atan(1/a) = 1/a to 2^-120
    else if (a > 1.0) v = add(kHalfPi, neg(atan_unit(div(DD{1.0, 0.0}, a))));
    else v = atan_unit(DD{a, 0.0});
    return x < 0.0 ? neg(v) : v;
}

// x^n (x > 0, n >= 2) correctly rounded from the exact value, where the odd
// part of x raised to n fits 64 bits and the result is a normal number.
inline bool integer_power(double x, int n, double& result) {
    const uint64_t b = bits(x);
    uint64_t odd = b & 0xFFFFFFFFFFFFFu;
    int e = -1074;
    if (b >> 52) {
        odd |= uint64_t{1} << 52;
        e = static_cast<int>(b >> 52) - 1075;
    }
    const int zeros = std::countr_zero(odd);
    odd >>= zeros;
    e += zeros;
    uint64_t v = 1;
    for (int i = 0; i < n; ++i) {
        uint64_t hi, lo;
        multiply(v, odd, hi, lo);
        if (hi != 0) return false;
        v = lo;
    }
    // v 2^(e n) to 53 bits, ties to even.
    const int length = 64 - std::countl_zero(v);
    const int drop = length > 53 ? length - 53 : 0;
    uint64_t q = v >> drop;
    if (drop > 0) {
        const uint64_t rest = v & ((uint64_t{1} << drop) - 1), half = uint64_t{1} << (drop - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }
    const int exponent = e * n + drop;
    const int top = exponent + 63 - std::countl_zero(q);
    if (top < -1022 || top > 1023) return false;
    result = scale(static_cast<double>(q), exponent);
    return true;
}

}  // namespace detail

// ---- The exact finish ----------------------------------------------------
//
// The functions once more, for the arguments whose double-double result
// cannot be rounded with certainty: in fixed point with 320 bits after the
// point, where each operation is off by at most 2^-320, and by series long
// enough that their remainders stay below that too. Slow (some thousand
// multiplications of 64-bit words), and taken about once in 2^26 calls.
namespace exact {

constexpr int kWords = 6;
constexpr int kFractionBits = 64 * (kWords - 1);

// The two's complement integer of its words (w[0] the least significant)
// times 2^-320: the top word is the integer part.
struct Fixed {
    uint64_t w[kWords];
};

constexpr Fixed kOne = {{0, 0, 0, 0, 0, 1}};
// ln 2 and pi/2, truncated.
constexpr Fixed kLn2 = {
    {0xe7b876206debac98, 0x8a0d175b8baafa2b, 0x40f343267298b62d, 0xc9e3b39803f2f6af, 0xb17217f7d1cf79ab, 0}};
constexpr Fixed kHalfPi = {
    {0xa29410f31c6809bb, 0x04177d4c76273644, 0x52049c1114cf98e8, 0x898cc51701b839a2, 0x921fb54442d18469, 1}};

inline bool is_negative(const Fixed& a) { return a.w[kWords - 1] >> 63; }

inline Fixed add(const Fixed& a, const Fixed& b) {
    Fixed r;
    uint64_t carry = 0;
    for (int i = 0; i < kWords; ++i) {
        const uint64_t s = a.w[i] + carry;
        const uint64_t c = s < carry;
        r.w[i] = s + b.w[i];
        carry = c + (r.w[i] < s);
    }
    return r;
}

inline Fixed neg(const Fixed& a) {
    Fixed r;
    uint64_t carry = 1;
    for (int i = 0; i < kWords; ++i) {
        r.w[i] = ~a.w[i] + carry;
        carry = carry && r.w[i] == 0;
    }
    return r;
}

inline Fixed sub(const Fixed& a, const Fixed& b) { return add(a, neg(b)); }
inline Fixed magnitude(const Fixed& a) { return is_negative(a) ? neg(a) : a; }
inline Fixed with_sign(const Fixed& m, bool negative) { return negative ? neg(m) : m; }

// a b, truncated toward zero.
inline Fixed mul(const Fixed& a, const Fixed& b) {
    const Fixed x = magnitude(a), y = magnitude(b);
    uint64_t p[2 * kWords] = {};
    for (int i = 0; i < kWords; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < kWords; ++j) {
            uint64_t hi, lo;
            detail::multiply(x.w[i], y.w[j], hi, lo);
            const uint64_t t = p[i + j] + lo;
            hi += t < lo;
            p[i + j] = t + carry;
            hi += p[i + j] < carry;  // hi + both carries fits: the sum is below 2^128
            carry = hi;
        }
        p[i + kWords] = carry;
    }
    Fixed r;
    for (int k = 0; k < kWords; ++k) r.w[k] = p[k + kWords - 1];
    return with_sign(r, is_negative(a) != is_negative(b));
}

// a n, exact while it fits.
inline Fixed mul(const Fixed& a, uint64_t n) {
    const Fixed x = magnitude(a);
    Fixed r;
    uint64_t carry = 0;
    for (int i = 0; i < kWords; ++i) {
        uint64_t hi, lo;
        detail::multiply(x.w[i], n, hi, lo);
        r.w[i] = lo + carry;
        carry = hi + (r.w[i] < carry);
    }
    return with_sign(r, is_negative(a));
}

// a / d for 0 < d < 2^32, truncated toward zero.
inline Fixed div(const Fixed& a, uint32_t d) {
    Fixed r = magnitude(a);
    uint64_t rest = 0;
    for (int i = kWords - 1; i >= 0; --i) {
        uint64_t q = 0;
        for (int half = 1; half >= 0; --half) {
            const uint64_t n = rest << 32 | ((r.w[i] >> (32 * half)) & 0xFFFFFFFFu);
            q = q << 32 | n / d;
            rest = n % d;
        }
        r.w[i] = q;
    }
    return with_sign(r, is_negative(a));
}

// a 2^k for |k| < 64, truncated toward zero.
inline Fixed shift(const Fixed& a, int k) {
    const Fixed x = magnitude(a);
    Fixed r;
    for (int i = 0; i < kWords; ++i) {
        if (k >= 0) r.w[i] = k == 0 ? x.w[i] : x.w[i] << k | (i > 0 ? x.w[i - 1] >> (64 - k) : 0);
        else r.w[i] = x.w[i] >> -k | (i + 1 < kWords ? x.w[i + 1] << (64 + k) : 0);
    }
    return with_sign(r, is_negative(a));
}

// v exactly (|v| < 2^62; bits below 2^-320 are dropped).
inline Fixed from_double(double v) {
    Fixed r = {};
    const uint64_t b = detail::bits(v);
    const int biased = static_cast<int>(b >> 52 & 0x7FF);
    if (biased == 0) return r;  // zero, or a subnormal far below 2^-320
    const uint64_t m = (b & 0xFFFFFFFFFFFFFu) | (uint64_t{1} << 52);
    const int at = biased - 1075 + kFractionBits;  // where m's lowest bit goes
    if (at >= 0) {
        const int word = at / 64, bit = at % 64;
        r.w[word] = m << bit;
        if (bit > 0 && word + 1 < kWords) r.w[word + 1] = m >> (64 - bit);
    } else if (at > -64) {
        r.w[0] = m >> -at;
    }
    return with_sign(r, b >> 63);
}

inline Fixed from_dd(detail::DD v) { return add(from_double(v.hi), from_double(v.lo)); }

// a to within about one unit in the last place.
inline double approximate(const Fixed& a) {
    const Fixed x = magnitude(a);
    double v = 0.0;
    for (int i = 0; i < kWords; ++i) v += static_cast<double>(x.w[i]) * detail::power_of_two(64 * i - kFractionBits);
    return is_negative(a) ? -v : v;
}

// a as a double-double, to within about 2^-104 of it.
inline detail::DD to_dd(const Fixed& a) {
    const double hi = approximate(a);
    return detail::fast_two_sum(hi, approximate(sub(a, from_double(hi))));
}

inline int bit(const Fixed& m, int i) { return i < 0 ? 0 : static_cast<int>(m.w[i / 64] >> (i % 64) & 1); }

// a 2^k rounded to nearest, subnormal or overflowing as it comes. Bits
// that agree with a midpoint for 160 places beyond the last place are taken
// for the midpoint itself (pow's exact cases), which rounds to even.
inline double round(const Fixed& a, int k) {
    const bool negative = is_negative(a);
    const Fixed m = magnitude(a);
    int top = -1;
    for (int i = kWords - 1; i >= 0 && top < 0; --i)
        if (m.w[i]) top = 64 * i + 63 - std::countl_zero(m.w[i]);
    const double sign = negative ? -1.0 : 1.0;
    if (top < 0) return sign * 0.0;
    const int exponent = top - kFractionBits + k;  // of the leading bit
    if (exponent > 1023) return sign * __builtin_inf();
    const int keep = exponent >= -1022 ? 53 : exponent + 1075;  // bits the result keeps
    if (keep < 0) return sign * 0.0;
    uint64_t q = 0;
    for (int i = top; i > top - keep; --i) q = q << 1 | static_cast<uint64_t>(bit(m, i));
    const int at = top - keep;  // the first bit rounded away
    const int first = bit(m, at);
    bool midpoint = true;
    for (int i = at - 1; i >= at - 160 && midpoint; --i) midpoint = bit(m, i) != first;
    q += midpoint ? q & 1 : static_cast<uint64_t>(first);
    return sign * detail::scale(static_cast<double>(q), exponent - keep + 1);
}

// e^r for |r| <= 0.36: 60 terms of its series leave less than 2^-340.
inline Fixed exp_small(const Fixed& r) {
    Fixed s = kOne;
    for (uint32_t n = 60; n >= 1; --n) s = add(kOne, div(mul(s, r), n));
    return s;
}

// e^t rounded (|t| <= 746).
inline double exp_rounded(const Fixed& t) {
    const double k = detail::nearest_integer(approximate(t) * 0x1.71547652b82fep0);  // t / ln 2
    const Fixed k_ln2 = mul(kLn2, static_cast<uint64_t>(k < 0 ? -k : k));
    const Fixed r = k < 0 ? add(t, k_ln2) : sub(t, k_ln2);
    return round(exp_small(r), static_cast<int>(k));
}

// sin r and cos r for |r| <= pi/2: 42 terms leave less than 2^-390.
inline Fixed sin_series(const Fixed& r) {
    const Fixed r2 = mul(r, r);
    Fixed s = kOne;
    for (uint32_t n = 42; n >= 1; --n) s = sub(kOne, div(mul(s, r2), (2 * n) * (2 * n + 1)));
    return mul(r, s);
}
inline Fixed cos_series(const Fixed& r) {
    const Fixed r2 = mul(r, r);
    Fixed s = kOne;
    for (uint32_t n = 42; n >= 1; --n) s = sub(kOne, div(mul(s, r2), (2 * n - 1) * (2 * n)));
    return s;
}

// log m for m in [sqrt(1/2), sqrt(2)), by Newton's steps y - 1 + m e^-y
// from the double-double logarithm: each squares the error, 2^-100 to
// 2^-200 and to the precision's end.
inline Fixed log_mantissa(double m) {
    Fixed y = from_dd(detail::log_dd(m));
    const Fixed fm = from_double(m);
    for (int step = 0; step < 2; ++step) y = add(sub(y, kOne), mul(fm, exp_small(neg(y))));
    return y;
}

// log x for finite x > 0.
inline Fixed log_fixed(double x) {
    int e;
    const double m = detail::split_exponent(x, e);
    const Fixed e_ln2 = mul(kLn2, static_cast<uint64_t>(e < 0 ? -e : e));
    return add(e < 0 ? neg(e_ln2) : e_ln2, log_mantissa(m));
}

[[gnu::noinline, gnu::cold]] inline double exp(double x) { return exp_rounded(from_double(x)); }

[[gnu::noinline, gnu::cold]] inline double log(double x) { return round(log_fixed(x), 0); }

// x^y for x > 0 and |y log x| <= 746 (the special cases handled).
[[gnu::noinline, gnu::cold]] inline double pow(double x, double y) {
    // y log x: log x times y's 53-bit integer significand, then scaled by
    // y's exponent (|log x| < 745, so the product stays below 2^63).
    const uint64_t b = detail::bits(y);
    const uint64_t significand = (b & 0xFFFFFFFFFFFFFu) | (uint64_t{1} << 52);
    int e = static_cast<int>(b >> 52 & 0x7FF) - 1075;
    Fixed t = mul(log_fixed(x), significand);
    for (; e > 0; e -= 32) t = shift(t, e < 32 ? e : 32);
    for (; e < 0; e += 32) t = shift(t, e > -32 ? e : -32);
    return exp_rounded(b >> 63 ? neg(t) : t);
}

// x = k pi/2 + r for finite x > 0.785: r (|r| <= pi/4) and k mod 4, as
// detail::reduce_half_pi finds them but from 448 bits of 2/pi, which leave
// the fraction of a quarter turn exact to 2^-390.
inline Fixed reduce_half_pi(double x, int& quadrant) {
    constexpr int kParts = 7;
    const uint64_t b = detail::bits(x);
    const uint64_t m = (b & 0xFFFFFFFFFFFFFu) | (uint64_t{1} << 52);
    const int e = static_cast<int>(b >> 52) - 1075;
    uint64_t p[kParts + 1] = {};
    for (int i = kParts - 1; i >= 0; --i) {
        uint64_t hi, lo;
        detail::multiply(m, detail::two_over_pi_bits(e - 2 + 64 * i), hi, lo);
        p[i + 1] += lo;
        p[i] += hi + (p[i + 1] < lo);
    }
    // The top two bits of p[1] count quarter turns; the fraction follows.
    quadrant = static_cast<int>(p[1] >> 62);
    Fixed f = {};
    for (int i = 0; i < kWords - 1; ++i) f.w[kWords - 2 - i] = p[i + 1] << 2 | p[i + 2] >> 62;
    if (f.w[kWords - 2] >> 63) {  // half a quarter turn or more: one more, less a whole one
        f = sub(f, kOne);
        quadrant = (quadrant + 1) & 3;
    }
    return mul(f, kHalfPi);
}

// sin x (cosine = false) or cos x of finite x with |x| >= 2^-27.
[[gnu::noinline, gnu::cold]] inline double sin_or_cos(double x, bool cosine) {
    const double a = detail::magnitude(x);
    int quadrant = 0;
    const Fixed r = a <= 0.785 ? from_double(a) : reduce_half_pi(a, quadrant);
    if (cosine) quadrant = (quadrant + 1) & 3;
    const Fixed v = quadrant & 1 ? cos_series(r) : sin_series(r);
    const bool flip = (quadrant >= 2) != (x < 0.0 && !cosine);
    return round(flip ? neg(v) : v, 0);
}

// atan x for 2^-27 <= |x| (not NaN), from its double-double approximation
// y: Newton's steps for sin y - |x| cos y = 0, whose second derivative
// vanishes at the root, with the derivative there, sqrt(1 + x^2), in
// double-double. Each step multiplies the error by about 2^-100.
[[gnu::noinline, gnu::cold]] inline double atan(double x, detail::DD approximation) {
    const double a = detail::magnitude(x);
    if (a > 0x1p60) return x < 0.0 ? -detail::kHalfPi.hi : detail::kHalfPi.hi;  // never this near a midpoint
    const detail::DD square = detail::add(detail::two_product(a, a), 1.0);
    const double root = detail::square_root(square.hi);
    const detail::DD slope = detail::add(
        detail::DD{root, 0.0}, detail::add(square, detail::neg(detail::two_product(root, root))).hi / (2.0 * root));
    Fixed y = from_dd(x < 0.0 ? detail::neg(approximation) : approximation);
    const Fixed fa = from_double(a);
    for (int step = 0; step < 2; ++step) {
        const Fixed residual = sub(sin_series(y), mul(fa, cos_series(y)));
        y = sub(y, from_dd(detail::div(to_dd(residual), slope)));
    }
    return round(x < 0.0 ? neg(y) : y, 0);
}

}  // namespace exact

inline double exp(double x) {
    using namespace detail;
    double quick;
    if (__builtin_expect(magnitude(x) < 707.0, 1) && exp_quick(x, quick)) return quick;
    if (is_nan(x)) return x + x;
    if (x > 710.0) return __builtin_inf();
    if (x < -746.0) return 0.0;
    const Scaled s = exp_scaled(DD{x, 0.0});
    double v;
    return scale_rounded(s.m, s.k, v) ? v : exact::exp(x);
}

inline double log(double x) {
    using namespace detail;
    double quick;
    if (__builtin_expect(x > 0.0 && x < __builtin_inf(), 1) && log_quick(x, quick)) return quick;
    if (is_nan(x)) return x + x;
    if (x < 0.0) return invalid(x);
    if (x == 0.0) return -__builtin_inf();
    if (!is_finite(x)) return x;
    double v;
    return rounds_clearly(log_dd(x), v) ? v : exact::log(x);
}

inline double atan(double x) {
    using namespace detail;
    if (is_nan(x)) return x + x;
    if (magnitude(x) < 0x1p-27) return x;  // within half a unit of x
    double quick;
    if (__builtin_expect(magnitude(x) <= 0x1p60, 1) && atan_quick(x, quick)) return quick;
    const DD approximation = atan_dd(x);
    double v;
    return rounds_clearly(approximation, v) ? v : exact::atan(x, approximation);
}

namespace detail {
// What the quick step leaves: non-finite, tiny and huge arguments, and
// those it cannot round (through the double-double step and the exact
// finish), out of its way.
[[gnu::noinline]] inline double sin_or_cos_rest(double x, bool cosine) {
    if (!is_finite(x)) return x - x;
    if (magnitude(x) < 0x1p-27) return cosine ? 1.0 : x;  // within half a unit of 1 or x
    double v;
    if (magnitude(x) >= 0x1p22 && sin_or_cos_quick(x, cosine, v)) return v;
    return rounds_clearly(sin_or_cos_dd(x, cosine), v) ? v : exact::sin_or_cos(x, cosine);
}

// The entries of kSinCosOfSixtyFourths as the lanes take them, A and B of
// sin_or_cos_quick_dd by entry: j for an even quadrant, 52 + j for an odd
// one, so that each lane loads its four parts without a choice.
struct SinCosLanes {
    double a_hi[104], a_lo[104], b_hi[104], b_lo[104];
};
constexpr SinCosLanes kSinCosLanes = [] {
    SinCosLanes t{};
    for (int j = 0; j < 52; ++j) {
        const DD s = kSinCosOfSixtyFourths.sin[j], c = kSinCosOfSixtyFourths.cos[j];
        t.a_hi[j] = s.hi, t.a_lo[j] = s.lo, t.b_hi[j] = c.hi, t.b_lo[j] = c.lo;
        t.a_hi[52 + j] = c.hi, t.a_lo[52 + j] = c.lo, t.b_hi[52 + j] = -s.hi, t.b_lo[52 + j] = -s.lo;
    }
    return t;
}();

inline double sin_or_cos(double x, bool cosine) {
    const double a = magnitude(x);
    double v;
    if (__builtin_expect(a >= 0x1p-27 && a < 0x1p22, 1) && sin_or_cos_quick(x, cosine, v)) return v;
    return sin_or_cos_rest(x, cosine);
}
// sin x or cos x of W arguments at once, in vector lanes V of W doubles
// with masks M of W 64-bit integers (GCC's vector extensions): the quick
// step, operation for operation as sin_or_cos_quick_dd<false> takes it,
// and the scalar functions for the lanes it does not settle (arguments
// below 2^-27 or from 2^22 on, non-finite ones, and those it cannot round).
// Each result is the scalar function's.
template <class V, class M>
[[gnu::always_inline]] inline void sin_or_cos_lanes(const double* in, double* out, bool cosine) {
    constexpr int W = sizeof(V) / sizeof(double);
    const M sign_bit = M{} + static_cast<int64_t>(uint64_t{1} << 63);
    const M shift_bits = M{} + static_cast<int64_t>(bits(kRoundingShift));
    V x;
    __builtin_memcpy(&x, in, sizeof x);
    const V a = (V)((M)x & ~sign_bit);
    const M usable = (a >= V{} + 0x1p-27) & (a < V{} + 0x1p22);  // false for NaN
    // reduce_quick
    const V shifted = a * 0x1.45f306dc9c883p-1 + kRoundingShift;
    const V k = shifted - kRoundingShift;
    const M quadrant = ((M)shifted & 3) + (cosine ? 1 : 0);
    const V t = a - k * kHalfPi1;
    const V c = -(k * kHalfPi2);
    const V s = t + c, cc = s - t;
    const V r_hi = s, r_lo = ((t - (s - cc)) + (c - cc)) - k * kHalfPi3;
    // the table entry and b
    const M r_negative = r_hi < V{};
    const V m = (V)((M)r_hi & ~sign_bit), m_lo = (V)((M)r_lo ^ (r_negative & sign_bit));
    const M j = (M)(m * 64.0 + kRoundingShift) & 63 & usable;  // entry 0 for the lanes left to the scalar path
    const V b = m - ((V)(shift_bits + j) - kRoundingShift) * 0.015625;
    const M odd = (quadrant & 1) != M{};
    const M entry = j + (odd & 52);
    V A_hi, A_lo, B_hi, B_lo;
    for (int i = 0; i < W; ++i) {
        const int index = static_cast<int>(entry[i]);
        A_hi[i] = kSinCosLanes.a_hi[index];
        A_lo[i] = kSinCosLanes.a_lo[index];
        B_hi[i] = kSinCosLanes.b_hi[index];
        B_lo[i] = kSinCosLanes.b_lo[index];
    }
    const V b2 = b * b;
    const V cos_b_less_1 = b2 * (-0.5 + b2 * (1.0 / 24 + b2 * (-1.0 / 720)));
    const V sin_b_less_b = (b * b2) * (-1.0 / 6 + b2 * (1.0 / 120 + b2 * (-1.0 / 5040)));
    // split
    const V B_c = 134217729.0 * B_hi, b_c = 134217729.0 * b;
    const V Bs_hi = B_c - (B_c - B_hi), bs_hi = b_c - (b_c - b);
    const V Bs_lo = B_hi - Bs_hi, bs_lo = b - bs_hi;
    const V p = Bs_hi * bs_hi, e = Bs_hi * bs_lo + Bs_lo * b;
    // two_sum(A.hi, p)
    const V lead_hi = A_hi + p, pp = lead_hi - A_hi;
    const V lead_lo = (A_hi - (lead_hi - pp)) + (p - pp);
    const V slope = (B_hi + B_hi * cos_b_less_1) - (A_hi * b + A_hi * sin_b_less_b);
    const V rest = ((lead_lo + e) + (A_lo + B_lo * b)) + ((A_hi * cos_b_less_1 + B_hi * sin_b_less_b) + slope * m_lo);
    // fast_two_sum, and the sign
    const V v_hi = lead_hi + rest, v_lo = rest - (v_hi - lead_hi);
    const M x_negative = cosine ? M{} : (x < V{});
    const M flip = (((quadrant & 2) != M{}) ^ x_negative) ^ (r_negative & ~odd);
    const V f_hi = (V)((M)v_hi ^ (flip & sign_bit)), f_lo = (V)((M)v_lo ^ (flip & sign_bit));
    // rounds_clearly
    const V error = (V)((M)f_hi & ~sign_bit) * kQuickBound + kQuickAbsolute;
    const V up = f_hi + (f_lo + error), down = f_hi + (f_lo - error);
    const M settled = usable & (up == down);
    __builtin_memcpy(out, &up, sizeof up);
    int64_t unsettled = 0;  // one test for all lanes: nearly always none
    for (int i = 0; i < W; ++i) unsettled |= ~settled[i];
    if (unsettled)
        for (int i = 0; i < W; ++i)
            if (!settled[i]) out[i] = sin_or_cos(in[i], cosine);
}
}  // namespace detail

inline double sin(double x) { return detail::sin_or_cos(x, false); }
inline double cos(double x) { return detail::sin_or_cos(x, true); }

// The processor's square root.
inline double sqrt(double x) { return detail::square_root(x); }

inline double pow(double x, double y) {
    using namespace detail;
    // The special cases, as C99's Annex F gives them.
    if (y == 0.0 || x == 1.0) return 1.0;
    const double ay = magnitude(y);
    const bool y_integer = ay >= 0x1p53 || nearest_integer(ay) == ay;  // false for NaN
    const bool y_odd = y_integer && ay < 0x1p53 && static_cast<uint64_t>(ay) % 2 == 1;
    // A NaN comes back quieted, with the sign the C libraries give it: x's
    // where both are NaN; for a NaN x, that of x * x, negated for an odd y.
    if (is_nan(x)) {
        const double q = x * x;
        return is_nan(y) || !(bits(x) >> 63 && y_odd) ? q : -q;
    }
    if (is_nan(y)) return y + y;
    if (x == 0.0) {
        const bool keep_sign = y_odd && bits(x) >> 63;
        const double v = y < 0.0 ? __builtin_inf() : 0.0;
        return keep_sign ? -v : v;
    }
    if (!is_finite(y)) {
        const double ax = magnitude(x);
        if (ax == 1.0) return 1.0;
        return (ax < 1.0) == (y < 0.0) ? y * y : 0.0;  // +inf or +0
    }
    if (!is_finite(x)) {
        const double v = y < 0.0 ? 0.0 : x * x;  // +0 or +inf
        return x < 0.0 && y_odd ? -v : v;
    }
    bool negate = false;
    if (x < 0.0) {
        if (!y_integer) return invalid(x);
        negate = y_odd;
        x = -x;
        if (x == 1.0) return negate ? -1.0 : 1.0;
    }
    // x^(1/2) and x^-1 are a square root and a quotient, which the
    // processor rounds correctly (and both can lie within 2^-106 of a
    // rounding boundary, as for x just below 1).
    if (y == 0.5) return square_root(x);
    if (y == -1.0) return negate ? -1.0 / x : 1.0 / x;
    // Integer powers that fit 64 bits are rounded from their exact value:
    // they may lie exactly halfway between two doubles, where the
    // approximation below cannot tell which way to round.
    if (y_integer && y >= 2.0 && y <= 64.0) {
        double power;
        if (integer_power(x, static_cast<int>(y), power)) return negate ? -power : power;
    }
    if (ay < 0x1p64) {
        double quick;
        if (pow_quick(x, y, quick)) return negate ? -quick : quick;
    }
    // |y log x| beyond 746 overflows or underflows whatever the rounding;
    // so does any |y| of 2^64 or more (|log x| >= 2^-53 for x != 1).
    const DD lx = log_dd(x);
    const double guess = y * lx.hi;
    double v;
    if (ay >= 0x1p64 || guess > 746.0 || guess < -746.0) {
        v = guess > 0.0 ? __builtin_inf() : 0.0;
    } else {
        const DD t = y_log_x(x, y);
        if (t.hi > 710.0) v = __builtin_inf();
        else if (t.hi < -746.0) v = 0.0;
        else {
            const Scaled s = exp_scaled(t);
            if (!scale_rounded(s.m, s.k, v)) v = exact::pow(x, y);
        }
    }
    return negate ? -v : v;
}

}  // namespace planefx::portable_math
