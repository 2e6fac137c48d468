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
// they never end, after a few operations per group of binades (below) that
// s crosses. Steps down from |s| and up from -|s| mirror each other
// (rounding to nearest is symmetric), so one table serves both loops:
//
// - A step whose result lies in the binade [2^e, 2^(e+1)) rounds the period
//   to that binade's grid, so it is the same every time, once a tie between
//   two neighbours has been settled (ties round to an even last bit, and
//   from an even last bit the choice repeats). Only a starting value with
//   an odd last bit needs one step to settle: a value coming down from the
//   binade above lies on the coarser grid, so it is even on the finer one.
// - Neighbouring binades whose grids round the period alike form a group.
//   From anywhere above a group's floor down to it every step is that one
//   settled step, so the number of steps is one exact division; the step
//   that leaves the group is the first of the next group's run.
// - The quotients are floors of n / R, n < 2^50 and R whole multiples of the
//   finer grid: a product with the reciprocal rounded up is at least n / R
//   and exceeds it by less than n / R * 2^-51, which cannot close the gap
//   of at least 1 / R to the next whole number.
// - Below 2^24 a whole-number period steps exactly, so the count of steps
//   to the limit follows from one such division.
// - The lower loop stops once the 16-bit reading of the integer part is 1
//   to 32767. Those readings form runs of 32767 integers in every 65536, and
//   a step is never more than 32768, so the first stopping value is the
//   first one above the next run's start; a step of exactly 32768 from a
//   multiple of 32768 never reaches one (the readings alternate 0, -32768).
//   At or below -2^31 the saturated reading is 0 and the loop goes on, so
//   no group spans 2^31.
// - The few steps at the bottom, in binades too narrow for a step inside,
//   are taken one at a time, as is any step from where the period vanishes
//   (it either leaves the binade's lowest value for the finer grid below or
//   leaves s unchanged: false, it would repeat for ever).
#pragma once

#include <math.h>
#include <stdint.h>

#include "bit_cast.h"
#include "fmod33.h"

namespace planefx {

// Binades in which a step can stay inside: the period's own and the 25
// above it (from there on the period rounds to 0).
constexpr int kWrapBinades = 26;

enum WrapKind : uint8_t {
    kWrapSingle,  // too narrow for a step inside (or, for the upper loop, too near the limit): one step at a time
    kWrapRun,     // a whole run through the binade's group
    kWrapExact,   // whole-number period below 2^24: every step exact, down to the limit
    kWrapVanish,  // the settled step is 0: the loop never ends
};

// What the steps do from a coordinate in one binade.
struct WrapBinade {
    double start;    // one more step stays in the group while |s| >= start
    double step;     // the group's settled step
    double inverse;  // 1 / step, rounded up: see the quotients above
    int8_t next;     // the binade under the group's floor
    uint8_t kind;
    bool tie;  // a step from an odd last bit takes the other neighbour
};

struct WrapAxis {
    double period;   // the step of both loops, as the effect forms it
    double limit;    // the upper loop runs while s >= limit (inclusive) or s > limit
    double inverse;  // 1 / period, rounded up
    bool inclusive;
    bool integral;         // a whole-number period with an inclusive limit: every step below 2^24 is exact
    bool usable;           // period > 0; otherwise no finite coordinate ever comes to rest in range
    int32_t first_binade;  // biased exponent of the binade of entry 0
    WrapBinade binade[kWrapBinades];
};

namespace wrap_detail {

inline bool above(const WrapAxis& a, double s) { return a.inclusive ? s >= a.limit : s > a.limit; }
inline float down(const WrapAxis& a, float s) { return static_cast<float>(static_cast<double>(s) - a.period); }
inline float up(const WrapAxis& a, float s) { return static_cast<float>(static_cast<double>(s) + a.period); }

// 1 / v rounded up (v > 0 and normal): the quotient rounded to nearest,
// then one unit in the last place more.
inline double inverse_up(double v) { return planefx::bit_cast<double>(planefx::bit_cast<uint64_t>(1.0 / v) + 1u); }

}  // namespace wrap_detail

inline WrapAxis wrap_axis(double period, double limit, bool inclusive) {
    WrapAxis a;
    a.period = period;
    a.limit = limit;
    a.inclusive = inclusive;
    a.usable = period > 0.0 && period < 32768.0;
    a.integral = a.usable && inclusive && period == static_cast<double>(static_cast<int32_t>(period));
    a.inverse = a.usable ? wrap_detail::inverse_up(period) : 0.0;
    a.first_binade = 0;
    for (WrapBinade& b : a.binade) b = {0.0, 0.0, 0.0, -1, kWrapSingle, false};
    if (!a.usable) return a;
    a.first_binade = static_cast<int32_t>(planefx::bit_cast<uint32_t>(static_cast<float>(period)) >> 23);
    int32_t group_floor = 0;  // the lowest binade of the group being formed
    for (int32_t i = 0; i < kWrapBinades && a.first_binade + i < 255; ++i) {
        WrapBinade& b = a.binade[i];
        const int32_t e = a.first_binade + i - 127;
        if (a.integral && e < 24) {
            b.kind = kWrapExact;
            continue;
        }
        // The step from the binade's highest value with an even last bit is
        // the one that repeats; comparing it with the step from the highest
        // (odd) value shows a tie.
        const uint32_t bits = static_cast<uint32_t>(a.first_binade + i) << 23;
        const double lo = planefx::bit_cast<float>(bits);
        const float even = planefx::bit_cast<float>(bits | 0x7FFFFEu);
        const float odd = planefx::bit_cast<float>(bits | 0x7FFFFFu);
        if (static_cast<double>(even) - lo < period) continue;  // no room for a step inside
        b.step = static_cast<double>(even) - wrap_detail::down(a, even);
        b.tie = static_cast<double>(odd) - wrap_detail::down(a, odd) != b.step;
        if (b.step == 0.0) {
            b.kind = kWrapVanish;
            continue;
        }
        // A run must not pass the upper loop's limit: every value it steps
        // from is at least its floor plus the period.
        if (!(lo + period > limit)) continue;
        b.kind = kWrapRun;
        // A group spans at most 24 binades (which keeps its quotients'
        // numerators below 2^50) and never 2^31 (see the lower loop).
        const bool joins = i > 0 && a.binade[i - 1].kind == kWrapRun && a.binade[i - 1].step == b.step && e != 31 &&
                           i - group_floor < 24;
        if (!joins) group_floor = i;
        // On the floor's grid, |s| - lo >= P  <=>  |s| >= lo + P rounded up
        // to the grid.
        const double floor_lo = planefx::bit_cast<float>(static_cast<uint32_t>(a.first_binade + group_floor) << 23);
        const double grid = floor_lo * 0x1p-23;
        const double units = period / grid;  // below 2^23: the floor has room for a step
        const double whole = static_cast<double>(static_cast<int32_t>(units));
        const double start = floor_lo + (whole < units ? whole + 1.0 : whole) * grid;
        for (int32_t j = group_floor; j <= i; ++j) {
            a.binade[j].start = start;
            a.binade[j].inverse = wrap_detail::inverse_up(b.step);
            a.binade[j].next = static_cast<int8_t>(group_floor - 1);
        }
    }
    return a;
}

// The lower loop's counter: the integer part's low 16 bits as a signed value.
inline int16_t wrap_counter(float s) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(trunc_sat_i32(s))));
}

namespace wrap_detail {

// The entry of the binade of |s|, by its index (out of the table below and
// above: the exact steps, single steps, or vanishing ones).
inline int32_t binade_index(const WrapAxis& a, float s) {
    return static_cast<int32_t>((planefx::bit_cast<uint32_t>(s) >> 23) & 0xFFu) - a.first_binade;
}

inline uint8_t kind_of(const WrapAxis& a, int32_t i) {
    if (i >= kWrapBinades) return kWrapVanish;
    if (i < 0) return a.integral ? kWrapExact : kWrapSingle;
    return a.binade[i].kind;
}

// A starting value whose first step is not yet the settled one.
inline bool unsettled(const WrapAxis& a, int32_t i, float s) {
    return i >= 0 && i < kWrapBinades && a.binade[i].tie && (planefx::bit_cast<uint32_t>(s) & 1u) != 0;
}

// floor(t * inverse) + 1 for t >= 0, else 0: the steps of a run.
inline int32_t steps_from(double t, double inverse) { return t >= 0.0 ? static_cast<int32_t>(t * inverse) + 1 : 0; }

inline bool upper(const WrapAxis& a, float& s, int32_t& rounds) {
    // A step to settle a tie; or one from where the period vanishes, which
    // moves s only from the binade's lowest value, down onto the finer grid
    // below (anywhere else s stays: false).
    int32_t i = binade_index(a, s);
    uint8_t kind = kind_of(a, i);
    while (unsettled(a, i, s) || kind == kWrapVanish) {
        ++rounds;
        const float t = down(a, s);
        if (!(t < s)) return false;
        s = t;
        if (!above(a, s)) return true;
        i = binade_index(a, s);
        kind = kind_of(a, i);
    }
    double x = s;
    // Each run ends above the limit (it ends at or above its floor, which
    // is above the limit minus the period), so the loop goes on below.
    while (kind == kWrapRun) {
        ++rounds;
        const WrapBinade& b = a.binade[i];
        x -= steps_from(x - b.start, b.inverse) * b.step;
        i = b.next;
        kind = kind_of(a, i);
    }
    if (kind == kWrapExact) {
        ++rounds;
        x -= steps_from(x - a.limit, a.inverse) * a.period;
        s = static_cast<float>(x);
        return true;
    }
    s = static_cast<float>(x);
    while (above(a, s)) {
        ++rounds;
        const float t = down(a, s);
        if (!(t < s)) return false;
        s = t;
    }
    return true;
}

// For x < 0 with a counter <= 0 and x > -2^31 - 32768, stepping up by
// `step`: how many steps until the counter reads 1 to 32767 (INT32_MAX: not
// while the steps stay the same).
inline int32_t steps_to_counter_stop(double x, double step, double inverse) {
    const int32_t t = trunc_sat_i32(static_cast<float>(x));
    const uint32_t m = (0u - static_cast<uint32_t>(t)) >> 16;
    if (m == 0) return INT32_MAX;  // the next stopping run starts at 1, beyond 0
    if (step == 32768.0) {
        const double q = x * 0x1p-15;
        return q == static_cast<double>(static_cast<int32_t>(q)) ? INT32_MAX : 1;
    }
    const double b = -65536.0 * m;  // the next stopping run is (b, b + 32767]
    return steps_from(b - x, inverse);
}

inline bool lower(const WrapAxis& a, float& s, int32_t& rounds) {
    while (wrap_counter(s) <= 0) {
        ++rounds;
        int32_t i = binade_index(a, s);
        uint8_t kind = kind_of(a, i);
        if (s < 0.0f && !unsettled(a, i, s) && kind != kWrapSingle && kind != kWrapVanish) {
            double x = s;
            while (kind == kWrapRun) {
                const WrapBinade& b = a.binade[i];
                const int32_t k = steps_from(-x - b.start, b.inverse);
                if (b.start < 0x1p31) {
                    const int32_t stop = steps_to_counter_stop(x, b.step, b.inverse);
                    if (stop <= k) {
                        s = static_cast<float>(x + stop * b.step);
                        return true;
                    }
                }
                x += k * b.step;
                i = b.next;
                kind = kind_of(a, i);
                if (kind == kWrapRun) ++rounds;
            }
            if (kind == kWrapExact) {
                // Exact steps while s stays at or below 0.
                const uint32_t m = (0u - static_cast<uint32_t>(trunc_sat_i32(static_cast<float>(x)))) >> 16;
                if (m > 0) {
                    s = static_cast<float>(x + steps_from(-65536.0 * m - x, a.inverse) * a.period);
                    return true;
                }
                x += static_cast<int32_t>(-x * a.inverse) * a.period;  // the step over 0, below, may round
            }
            s = static_cast<float>(x);
        }
        // [0, 1) (one or two steps reach 1 or more), a step to settle or
        // from where the period vanishes (as in upper()), one of the few
        // steps at the bottom, or the step out of the last run.
        const float t = up(a, s);
        if (!(t > s)) return false;
        s = t;
    }
    return true;
}

// The loops for a coordinate not already in range.
inline bool wrap_far(const WrapAxis& a, float& s, int32_t* rounds) {
    int32_t n = 0;
    const bool ok = (!above(a, s) || upper(a, s, n)) && lower(a, s, n);
    if (rounds) *rounds = n;
    return ok;
}

}  // namespace wrap_detail

// Wraps a finite coordinate s in place; false where the literal loops would
// never end (the pixel is then skipped). rounds, where given, counts the
// passes through the loops above, to show that they stay few.
inline bool wrap_coordinate(const WrapAxis& a, float& s, int32_t* rounds = nullptr) {
    if (!a.usable) return false;
    // Most coordinates need no step: from 1 to below 32768 the counter
    // reads the integer part, which is positive.
    if (s >= 1.0f && s < 32768.0f && !wrap_detail::above(a, s)) return true;
    return wrap_detail::wrap_far(a, s, rounds);
}

// Which source positions the geometric effects sample: each axis wrapped
// where the effect wraps, then held to the picture, the column before the
// row (a column outside skips the pixel whatever the row's wrap would give,
// so that wrap is never taken). Columns are admitted from 0 to last_col,
// rows from 0 to row_limit: the last row, or one beyond it where a row in
// (H - 1, H] samples the last row. The vector twin, for eight positions at a
// time, is wrap_and_bound_lanes in avx2.h.
struct SourceBounds {
    const WrapAxis* x;
    const WrapAxis* y;
    bool wrap;
    float last_col;
    float row_limit;
};

// Wraps (sx, sy) in place; false when the pixel is skipped. A coordinate
// that is not a finite number lies outside the picture.
inline bool wrap_and_bound(const SourceBounds& b, float& sx, float& sy) {
    if (!isfinite(sx) || !isfinite(sy)) return false;
    if (b.wrap && !wrap_coordinate(*b.x, sx)) return false;
    if (sx < 0.0f || sx > b.last_col) return false;
    if (b.wrap && !wrap_coordinate(*b.y, sy)) return false;
    return !(sy < 0.0f || sy > b.row_limit);
}

}  // namespace planefx
