// The wrap-around of the geometric effects, in bounded time.
//
// Both effects wrap a source coordinate s the same way, with their own
// constants (period P, limit T, and whether the upper test is >= or >):
//
//   while (s >= T)   s = single(s - P);      (or s > T)
//   while (k <= 0)   s = single(s + P);      k = low 16 bits of trunc(s),
//                                            saturated to int32, as int16
//
// Taken literally, the loops run for a time that grows with |s|, and for
// ever once a step no longer changes s. wrap_coordinate gives the literal
// result wherever the literal loops end, and false (skip the pixel) where
// they never end, after a number of operations bounded by the number of
// binades that s crosses:
//
// - Within one binade [2^e, 2^(e+1)) of |s| the rounded step is the same
//   every time, once a first step inside the binade has settled a possible
//   tie between two neighbours (ties round to an even last bit, and from an
//   even last bit the choice repeats). So a whole run of steps down to the
//   binade's floor is one multiplication; each binade's settled step is
//   found once per call. Steps that leave a binade are taken one at a time.
// - Below 2^24 a whole-number period steps exactly, so the count of steps
//   follows from one division.
// - The lower loop stops once the 16-bit reading of the integer part is 1
//   to 32767. Those readings form runs of 32767 integers in every 65536, and
//   a step is never more than 32768, so the first stopping value is the
//   first one above the next run's start; a step of exactly 32768 from a
//   multiple of 32768 never reaches one (the readings alternate 0, -32768).
//   At or below -2^31 the saturated reading is 0 and the loop goes on.
// - A step that leaves s unchanged would repeat for ever: false.
#pragma once

#include <bit>
#include <stdint.h>

#include "fmod33.h"

namespace planefx {

// Binades in which a step can stay inside: the period's own and the 25
// above it (from there on the period rounds to 0).
constexpr int kWrapBinades = 26;

struct WrapAxis {
    double period;   // the step of both loops, as the effect forms it
    double limit;    // the upper loop runs while s >= limit (inclusive) or s > limit
    double inverse;  // 1 / period
    bool inclusive;
    bool integral;   // a whole-number period: every step below 2^24 is exact
    bool usable;     // period > 0; otherwise no finite coordinate ever comes to rest in range
    int32_t firstBinade;              // biased exponent of the binade of entry 0
    double runStep[kWrapBinades];     // the settled step inside each binade (0: it vanishes)
    double runInverse[kWrapBinades];
    bool runTie[kWrapBinades];        // a step from an odd last bit takes the other neighbour
};

namespace wrap_detail {

inline bool above(const WrapAxis& a, double s) { return a.inclusive ? s >= a.limit : s > a.limit; }
inline float down(const WrapAxis& a, float s) { return static_cast<float>(static_cast<double>(s) - a.period); }
inline float up(const WrapAxis& a, float s) { return static_cast<float>(static_cast<double>(s) + a.period); }

}  // namespace wrap_detail

inline WrapAxis wrap_axis(double period, double limit, bool inclusive)
{
    WrapAxis a;
    a.period = period;
    a.limit = limit;
    a.inverse = 1.0 / period;
    a.inclusive = inclusive;
    a.usable = period > 0.0 && period < 32768.0;
    a.integral = a.usable && period == static_cast<double>(static_cast<int32_t>(period));
    a.firstBinade = 0;
    for (int i = 0; i < kWrapBinades; ++i) {
        a.runStep[i] = a.runInverse[i] = 0.0;
        a.runTie[i] = false;
    }
    if (!a.usable) return a;
    a.firstBinade = static_cast<int32_t>(std::bit_cast<uint32_t>(static_cast<float>(period)) >> 23);
    for (int i = 0; i < kWrapBinades && a.firstBinade + i < 255; ++i) {
        // The step from the binade's highest value with an even last bit is
        // the one that repeats; comparing it with the step from the highest
        // (odd) value shows a tie. Binades too narrow for a step inside keep
        // 0 and are never asked.
        const uint32_t bits = static_cast<uint32_t>(a.firstBinade + i) << 23;
        const double lo = std::bit_cast<float>(bits);
        const float even = std::bit_cast<float>(bits | 0x7FFFFEu);
        const float odd = std::bit_cast<float>(bits | 0x7FFFFFu);
        if (static_cast<double>(even) - lo < period) continue;
        a.runStep[i] = static_cast<double>(even) - wrap_detail::down(a, even);
        a.runTie[i] = static_cast<double>(odd) - wrap_detail::down(a, odd) != a.runStep[i];
        if (a.runStep[i] > 0.0) a.runInverse[i] = 1.0 / a.runStep[i];
    }
    return a;
}

// The lower loop's counter: the integer part's low 16 bits as a signed value.
inline int16_t wrap_counter(float s)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(trunc_sat_i32(s))));
}

namespace wrap_detail {

// The power of two at or below |s| (0 for zero and subnormals).
inline double binade_floor(float s)
{
    return std::bit_cast<float>(std::bit_cast<uint32_t>(s) & 0x7F800000u);
}

struct Run {
    double step;  // the settled step inside the binade of s (0: the period vanishes there)
    double inverse;
    bool tie;
};

inline Run run_in_binade(const WrapAxis& a, float s)
{
    const int32_t i = static_cast<int32_t>((std::bit_cast<uint32_t>(s) >> 23) & 0xFFu) - a.firstBinade;
    if (i < 0 || i >= kWrapBinades) return {0.0, 0.0, false};
    return {a.runStep[i], a.runInverse[i], a.runTie[i]};
}

// The first k >= 0 for which holds(k) is false, where holds is true up to
// some k and false from there on; estimate is a close guess of it.
template <class Holds>
inline int32_t first_failure(double estimate, Holds holds)
{
    int32_t k = 0;
    if (estimate > 0.0) k = estimate < 0x1p30 ? static_cast<int32_t>(estimate) : (1 << 30);
    while (k > 0 && !holds(k - 1)) --k;
    while (holds(k)) ++k;
    return k;
}

inline bool upper(const WrapAxis& a, float& s, int32_t& rounds)
{
    const double P = a.period;
    bool settled = false;  // s came from a step that stayed inside its binade
    while (above(a, s)) {
        ++rounds;
        double x = s;
        if (a.integral && x < 0x1p24) {
            const int32_t k = first_failure((x - a.limit) * a.inverse + 1.0,
                                            [&](int32_t k) { return above(a, x - k * P); });
            s = static_cast<float>(x - k * P);
            return true;
        }
        const double lo = binade_floor(s);
        bool inside = x - lo >= P;  // the next step stays in s's binade
        if (inside) {
            const Run r = run_in_binade(a, s);
            if (settled || !r.tie) {
                // Every step from here that stays inside is r.step. (The
                // run never meets the limit: it ends below lo + P, and the
                // limit minus the period is 0.5 or 1.1, below any binade
                // with room for a step; the test below only guards that.)
                if (r.step == 0.0) return false;
                const int32_t k = first_failure((x - lo - P) * r.inverse + 1.0,
                                                [&](int32_t k) { return x - k * r.step - lo >= P; });
                x -= k * r.step;
                s = static_cast<float>(x);
                if (!above(a, x)) return true;
                inside = false;
            }
        }
        const float t = down(a, s);
        if (!(t < s)) return false;  // the step no longer moves s
        s = t;
        settled = inside;
    }
    return true;
}

// For x < 0 with a counter <= 0 and |x| < 2^31: how many steps of `step`
// until the counter reads 1 to 32767 (INT32_MAX: not while the steps repeat).
inline int32_t steps_to_counter_stop(double x, double step, double inverse)
{
    const int32_t t = trunc_sat_i32(static_cast<float>(x));
    const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(-t) >> 16);
    if (m == 0) return INT32_MAX;  // the next stopping run starts at 1, beyond 0
    const double b = -65536.0 * m;  // the next stopping run is (b, b + 32767]
    if (step <= 32767.0)
        return first_failure((b - x) * inverse, [&](int32_t k) { return x + k * step <= b; });
    if (step == 32768.0) return t % 32768 == 0 ? INT32_MAX : 1;
    return 1;
}

inline bool lower(const WrapAxis& a, float& s, int32_t& rounds)
{
    const double P = a.period;
    bool settled = false;  // as in upper(); steps up from -s mirror those down from s
    while (wrap_counter(s) <= 0) {
        ++rounds;
        double x = s;
        if (!(x < 0.0)) {  // [0, 1): one or two steps reach 1 or more
            const float t = up(a, s);
            if (!(t > s)) return false;
            s = t;
            settled = false;
            continue;
        }
        if (a.integral && x > -0x1p24) {
            // Exact steps while s stays at or below 0.
            const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(-trunc_sat_i32(s)) >> 16);
            if (m > 0) {
                const double b = -65536.0 * m;
                const int32_t k = first_failure((b - x) * a.inverse + 1.0,
                                                [&](int32_t k) { return x + k * P <= b; });
                s = static_cast<float>(x + k * P);
                return true;
            }
            const int32_t k = first_failure(-x * a.inverse + 1.0, [&](int32_t k) { return x + k * P <= 0.0; });
            s = up(a, static_cast<float>(x + (k - 1) * P));  // the step over 0 may round
            settled = false;
            continue;
        }
        const double lo = binade_floor(s);
        bool inside = -x - lo >= P;
        if (inside) {
            const Run r = run_in_binade(a, s);
            if (settled || !r.tie) {
                if (r.step == 0.0) return false;
                int32_t k = first_failure((-x - lo - P) * r.inverse + 1.0,
                                          [&](int32_t k) { return -(x + k * r.step) - lo >= P; });
                if (lo < 0x1p31) {
                    const int32_t stop = steps_to_counter_stop(x, r.step, r.inverse);
                    if (stop < k) k = stop;
                }
                x += k * r.step;
                s = static_cast<float>(x);
                if (wrap_counter(s) > 0) return true;
                inside = false;
            }
        }
        const float t = up(a, s);
        if (!(t > s)) return false;
        s = t;
        settled = inside;
    }
    return true;
}

}  // namespace wrap_detail

// Wraps a finite coordinate s in place; false where the literal loops would
// never end (the pixel is then skipped). rounds, where given, counts the
// passes through the loops above, to show that they stay few.
inline bool wrap_coordinate(const WrapAxis& a, float& s, int32_t* rounds = nullptr)
{
    if (!a.usable) return false;
    if (!wrap_detail::above(a, s) && wrap_counter(s) > 0) return true;
    int32_t n = 0;
    const bool ok = wrap_detail::upper(a, s, n) && wrap_detail::lower(a, s, n);
    if (rounds) *rounds = n;
    return ok;
}

}  // namespace planefx
