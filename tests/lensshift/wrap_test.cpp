// The bounded wrap of both geometric effects against the literal loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <vector>

#include "bit_cast.h"
#include "literal.h"
#include "wrap.h"

namespace {

struct Axis {
    bool polar;  // ringunwrap's constants; otherwise lensshift's
    int N;
};

planefx::WrapAxis engine_axis(const Axis& a) {
    return a.polar ? planefx::wrap_axis(a.N - 1.2, a.N - 0.1, false) : planefx::wrap_axis(a.N - 1, a.N - 0.5, true);
}

literal::Wrapped literal_wrap(const Axis& a, float s, long cap) {
    return a.polar ? literal::wrap_polar(s, a.N, cap) : literal::wrap_refraction(s, a.N, cap);
}

struct Tally {
    long compared = 0, never = 0, capped = 0;
    int max_rounds = 0;
};

// The engine's passes through its loops: a few per binade between s and the
// picture (one step in, one to settle a tie, one run, one step out).
int rounds_allowed(float s) { return 4 * (std::max(0, std::ilogb(s)) + 2); }

// Where the literal loops end, the engine gives the same bits; where they
// provably never end, it skips.
void expect_agrees(const Axis& a, float s, long cap, Tally& tally) {
    const literal::Wrapped lit = literal_wrap(a, s, cap);
    float fast = s;
    int32_t rounds = 0;
    const bool ok = planefx::wrap_coordinate(engine_axis(a), fast, &rounds);
    EXPECT_LE(rounds, rounds_allowed(s)) << (a.polar ? "polar" : "refraction") << " N=" << a.N << " s=" << std::hexfloat
                                         << s;
    tally.max_rounds = std::max(tally.max_rounds, rounds);
    switch (lit.end) {
    case literal::End::kDone:
        ++tally.compared;
        EXPECT_TRUE(ok) << (a.polar ? "polar" : "refraction") << " N=" << a.N << " s=" << std::hexfloat << s;
        if (ok) {
            EXPECT_EQ(planefx::bit_cast<uint32_t>(fast), planefx::bit_cast<uint32_t>(lit.s))
                << (a.polar ? "polar" : "refraction") << " N=" << a.N << std::hexfloat << " s=" << s
                << " literal=" << lit.s << " fast=" << fast << std::defaultfloat << " after " << lit.steps << " steps";
        }
        break;
    case literal::End::kNever:
        ++tally.never;
        EXPECT_FALSE(ok) << (a.polar ? "polar" : "refraction") << " N=" << a.N << " s=" << std::hexfloat << s;
        break;
    case literal::End::kCapped: ++tally.capped; break;
    }
}

float ulps(float v, int n) {
    for (; n > 0; --n) v = std::nextafter(v, INFINITY);
    for (; n < 0; ++n) v = std::nextafter(v, -INFINITY);
    return v;
}

TEST(BoundedWrap, ExamplesOfBothEffects) {
    struct Case {
        bool polar;
        float s, expected;
        long steps;
    };
    const Case cases[] = {
        // lensshift, width 10: period 9, upper loop while s >= 9.5
        {false, 9.6f, 9.6f, 2},  // down to 0.6, then up again; the bounds test skips it
        {false, -0.3f, 8.7f, 1},
        {false, -9.2f, 8.8f, 2},
        {false, 0.0f, 9.0f, 1},  // column 0 samples column width - 1
        {false, 0.5f, 9.5f, 1},
        {false, 9.0f, 9.0f, 0},
        {false, -40000.0f, -40000.0f, 0},  // the 16-bit reading of -40000 is 25536
        {false, -70000.0f, -65527.0f, 497},
        // ringunwrap, width 10: period 10 - 1.2 = 8.8000000000000007, while s > 9.9
        {true, 9.95f, 0x1.266664p+0f, 1},
        {true, 20.0f, 0x1.333332p+1f, 2},
        {true, -3.0f, 5.8f, 1},
        {true, 0.5f, 9.3f, 1},
        {true, 9.9f, 9.9f, 0},  // not above 9.9 in double precision
    };
    for (const Case& c : cases) {
        const Axis a{c.polar, 10};
        const literal::Wrapped lit = literal_wrap(a, c.s, 1000);
        ASSERT_EQ(lit.end, literal::End::kDone);
        EXPECT_EQ(lit.s, c.expected) << std::hexfloat << c.s << " gave " << lit.s;
        EXPECT_EQ(lit.steps, c.steps) << c.s;
        float fast = c.s;
        EXPECT_TRUE(planefx::wrap_coordinate(engine_axis(a), fast));
        EXPECT_EQ(fast, c.expected) << std::hexfloat << c.s << " gave " << fast;
    }
}

// Binade borders, exact multiples of the period and of the limit, the
// wrap-around points of the 16-bit counter and the saturation at -2^31, each
// with its neighbours, for periods from 1 to 32766 of both effects.
TEST(BoundedWrap, AgreesWithLiteralLoopAtEveryBorder) {
    const int sizes[] = {2, 3, 10, 11, 100, 1080, 1920, 4097, 16385, 32766, 32767};
    const long cap = 1L << 18;
    Tally tally;
    for (const int N : sizes)
        for (const bool polar : {false, true}) {
            const Axis a{polar, N};
            const double P = polar ? N - 1.2 : N - 1;
            std::vector<float> points;
            for (int e = -3; e <= 40; ++e) {
                const float b = std::ldexp(1.0f, e);
                points.push_back(b);
                points.push_back(-b);
            }
            for (const double j : {1.0, 2.0, 3.0, 7.0, 64.0, 1000.0, 4097.0, 65536.0, 1e6})
                for (const double off : {0.0, 0.5, 1.0, -0.5, -1.0, 0.1, N - 0.5, N - 0.1}) {
                    points.push_back(static_cast<float>(j * P + off));
                    points.push_back(static_cast<float>(-j * P + off));
                }
            for (int j = 1; j <= 40; ++j)
                for (const double off : {0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0}) {
                    points.push_back(static_cast<float>(-32768.0 * j + off));
                    points.push_back(static_cast<float>(-65536.0 * j * 997 + off));
                }
            for (const double v : {2147483648.0, 1073741824.0, 3e9, 6442450944.0})
                for (const double off : {0.0, 128.0, 256.0, -128.0, -256.0, 32768.0})
                    points.push_back(static_cast<float>(-v + off));
            for (const float p : points) {
                // Leave out the points whose literal loops would run past the
                // cap: more than 2^17 periods away while steps still move.
                const double ulp = p == 0.0f ? 0.0 : std::ldexp(1.0, std::ilogb(p) - 23);
                if (std::fabs(p) > P * 0x1p17 && ulp < 2 * P) continue;
                for (int n = -3; n <= 3; ++n) expect_agrees(a, ulps(p, n), cap, tally);
            }
        }
    EXPECT_GT(tally.compared, 10 * tally.capped);
    EXPECT_GT(tally.never, 0);
    std::printf("compared %ld, never ending %ld, capped %ld, at most %d rounds\n", tally.compared, tally.never,
                tally.capped, tally.max_rounds);
}

TEST(BoundedWrap, AgreesWithLiteralLoopOnRandomFloats) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> small_n(2, 40), any_bits(0, 31);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const long cap = 1L << 18;
    Tally tally;
    for (int i = 0; i < 60000; ++i) {
        // Sizes: small ones often, the rest spread over all magnitudes.
        const int N = i % 3 == 0 ? small_n(rng) : 2 + static_cast<int>(std::exp2(unit(rng) * std::log2(32765.0)));
        const Axis a{(i & 1) != 0, N};
        float s;
        if (i % 4 == 3) {
            // Any finite bit pattern: mostly far out, where steps vanish.
            do s = planefx::bit_cast<float>(static_cast<uint32_t>(rng()));
            while (!std::isfinite(s));
        } else {
            // Up to 2^16 periods away, on either side.
            const double reach = std::log2(static_cast<double>(N)) + 16.0;
            const double mag = std::exp2(-24.0 + unit(rng) * (reach + 24.0));
            s = static_cast<float>((rng() & 1) ? mag : -mag);
        }
        expect_agrees(a, s, cap, tally);
    }
    EXPECT_GT(tally.compared, 40000);
    std::printf("compared %ld, never ending %ld, capped %ld, at most %d rounds\n", tally.compared, tally.never,
                tally.capped, tally.max_rounds);
}

// Where the count of a run is a whole quotient, which a quotient rounded the
// wrong way would miss by one step: whole multiples of a group's step above
// the value from which its run ends, and whole multiples below the start of
// a run of stopping counter readings (-65536 j). The second kind stops
// within a few steps however high the group lies.
TEST(BoundedWrap, AgreesWithLiteralLoopWhereRunsEndOnAWholeQuotient) {
    const long cap = 1L << 18;
    Tally tally;
    for (const int N : {2, 3, 10, 50, 126, 997, 1080, 1920, 7414, 32766, 32767})
        for (const bool polar : {false, true}) {
            const Axis a{polar, N};
            const planefx::WrapAxis w = engine_axis(a);
            const double P = polar ? N - 1.2 : N - 1;
            for (const planefx::WrapBinade& b : w.binade) {
                if (b.kind != planefx::kWrapRun) continue;
                const double stops[] = {b.start, b.start - b.step};
                for (const double base : stops)
                    for (long m = 0; m < 100000; m = m < 8 ? m + 1 : m * 3) {
                        const double x = base + static_cast<double>(m) * b.step;
                        if (x > P * 0x1p12) break;  // a few thousand literal steps at most
                        if (static_cast<float>(x) != x) continue;
                        for (int n = -1; n <= 1; ++n) {
                            expect_agrees(a, ulps(static_cast<float>(x), n), cap, tally);
                            expect_agrees(a, ulps(static_cast<float>(-x), n), cap, tally);
                        }
                    }
                if (b.start > 0x1p31) continue;
                // Counter runs start at -65536 j for the j in this binade
                // range: the first, the last and some between.
                const double lo = b.start - a.N, hi = 2 * b.start;
                const double j0 = std::ceil(lo / 65536.0), j1 = std::floor(hi / 65536.0);
                for (double j = j0; j <= j1;
                     j = j < j0 + 3 || j >= j1 ? j + 1 : std::max(j + 1, std::floor((j + j1) / 2)))
                    for (int m = 0; m <= 3; ++m) {
                        const double x = -65536.0 * j - m * b.step;
                        if (static_cast<float>(x) != x) continue;
                        for (int n = -1; n <= 1; ++n) expect_agrees(a, ulps(static_cast<float>(x), n), cap, tally);
                    }
            }
        }
    EXPECT_GT(tally.compared, 20 * tally.capped);
    std::printf("compared %ld, never ending %ld, capped %ld, at most %d rounds\n", tally.compared, tally.never,
                tally.capped, tally.max_rounds);
}

// From 2^25 up a period of 32765 or 32766 rounds to a step of exactly 32768,
// under which the counter's reading only alternates between two values: it
// never stops from a multiple of 32768 until the step shrinks again, and
// stops at once from anywhere else. Also the saturated counter at and below
// -2^31.
TEST(BoundedWrap, CounterUnderStepsOf32768) {
    std::mt19937 rng(7);
    Tally tally;
    for (const int N : {32766, 32767})
        for (const bool polar : {false, true}) {
            const Axis a{polar, N};
            for (int i = 0; i < 100; ++i) {
                const double mag = std::exp2(24.0 + 8.0 * std::uniform_real_distribution<double>(0, 1)(rng));
                const double multiple = 32768.0 * std::floor(mag / 32768.0);
                for (const double v : {mag, multiple, multiple + 32768.0 * (rng() % 3), multiple - 4, multiple + 8})
                    expect_agrees(a, static_cast<float>(-v), 1L << 20, tally);
            }
        }
    EXPECT_EQ(tally.capped, 0);
}

// Width or height 1 gives lensshift a period of 0 and ringunwrap one of
// -0.2: the loops either never end or end on a negative coordinate, which
// the bounds test skips; the engine skips at once.
TEST(BoundedWrap, PeriodOfZeroOrLessSkips) {
    std::mt19937 rng(3);
    for (const bool polar : {false, true}) {
        const Axis a{polar, 1};
        for (int i = 0; i < 300; ++i) {
            const float s = static_cast<float>(
                std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), static_cast<int>(rng() % 40) - 10));
            float fast = s;
            EXPECT_FALSE(planefx::wrap_coordinate(engine_axis(a), fast));
            const literal::Wrapped lit = literal_wrap(a, s, 200000);
            if (lit.end == literal::End::kDone) {
                EXPECT_LT(lit.s, 0.0f) << s;
            }
        }
    }
}

}  // namespace
