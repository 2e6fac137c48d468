// fmod33 and the shared bilinear sampler against their literal forms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "bilinear.h"
#include "fmod33.h"
#include "lensshift.h"
#include "literal.h"
#include "module_loader.h"

namespace {

bool same_bits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

TEST(Fmod33, ExportedFunctionFollowsItsTable) {
    planefx::test::LoadedModule module("lensshift");
    const auto fmod33 = module.fn<fmod33_fn>("fmod33");
    struct Case {
        float v, expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f},
        {2.75f, 0.75f},
        {32766.5f, 0.5f},
        {0x1.fffffep+22f, 0.5f},
        {16777218.0f, 0.0f},                                  // 0 from 2^24 on
        {3e9f, 0.0f},                                         // above 2^31: the unsigned read
        {4294967296.0f, 0.0f},                                // 2^32 - 1 is 2^32 in single precision
        {1e10f, static_cast<float>(1e10f - 4294967296.0)},    // single(v - 2^32)
        {-0.25f, -0.25f},                                     // (-1, 0): v itself
        {-1.5f, -4294967296.0f},                              // single(-1.5 - single(2^32 - 1))
        {-1e10f, static_cast<float>(-1e10f - 2147483648.0)},  // saturates at -2^31
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same_bits(fmod33(c.v), c.expected)) << c.v << " gave " << fmod33(c.v);
        EXPECT_TRUE(same_bits(literal::fmod33(c.v), c.expected)) << c.v;
    }
    EXPECT_TRUE(std::isnan(fmod33(NAN)));
    EXPECT_EQ(fmod33(-INFINITY), -INFINITY);

    std::mt19937 rng(33);
    for (int i = 0; i < 200000; ++i) {
        const float v = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        ASSERT_TRUE(same_bits(fmod33(v), literal::fmod33(v))) << std::hexfloat << v;
    }
}

// The sampler leaves out the fused multiply-adds where its exactness
// argument allows (both coordinates at least 2); with them or without it
// must give the literal bytes, including near the picture's top-left corner,
// on uniform patches (whose samples sit next to a whole number) and at the
// last column and row.
TEST(BilinearSampler, MatchesLiteralSampleEverywhere) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int W = 64, H = 48, pitch = 67;
    std::vector<uint8_t> plane(static_cast<size_t>(H - 1) * pitch + W);
    long plain = 0, fused = 0;
    for (int round = 0; round < 40; ++round) {
        // Half the rounds use a few values only, so many neighbours are equal.
        const int levels = round % 2 ? 256 : 1 + round % 4;
        for (auto& b : plane) b = static_cast<uint8_t>(levels == 256 ? rng() : 255 / levels * (rng() % levels));
        for (int i = 0; i < 10000; ++i) {
            float pos[2];
            const int size[2] = {W, H};
            for (int d = 0; d < 2; ++d) {
                const float last = static_cast<float>(size[d] - 1);
                switch (rng() % 6) {
                case 0: pos[d] = static_cast<float>(unit(rng) * last); break;
                case 1: pos[d] = static_cast<float>(std::ldexp(unit(rng), -static_cast<int>(rng() % 140))); break;
                case 2: pos[d] = static_cast<float>(rng() % size[d]); break;
                case 3: pos[d] = std::nextafter(static_cast<float>(1 + rng() % 3), rng() & 1 ? 0.0f : 9.0f); break;
                case 4: pos[d] = std::nextafter(last, 0.0f); break;
                default: pos[d] = static_cast<float>(unit(rng) * 3.0); break;
                }
            }
            const float sx = pos[0], sy = pos[1];
            const float last_col = static_cast<float>(W - 1), last_row = static_cast<float>(H - 1);
            const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
            const planefx::BilinearTap tap{iy * pitch + ix,           sx < last_col ? 1 : 0,
                                           sy < last_row ? pitch : 0, planefx::fmod33(sx),
                                           planefx::fmod33(sy),       planefx::bilinear_plain_is_exact(sx, sy)};
            (tap.plain ? plain : fused)++;
            const uint8_t want =
                literal::bilinear(plane.data(), pitch, ix, sx < last_col ? ix + 1 : ix, iy, sy < last_row ? iy + 1 : iy,
                                  literal::fmod33(sx), literal::fmod33(sy));
            ASSERT_EQ(planefx::bilinear_sample(plane.data(), tap), want)
                << std::hexfloat << "at " << sx << ", " << sy << " levels " << levels;
        }
    }
    EXPECT_GT(plain, 100000);
    EXPECT_GT(fused, 50000);
}

// Exact copies are promised only at whole-number positions: a uniform plane
// sampled at a fraction can come out one below its value.
TEST(BilinearSampler, UniformPlaneAtFractionCanLoseOne) {
    const uint8_t plane[4] = {150, 150, 150, 150};
    const float fx = 0.69999981f;
    EXPECT_EQ(literal::bilinear(plane, 2, 0, 1, 0, 1, fx, 0.0f), 149);
    for (const bool plain : {false, true})
        EXPECT_EQ(planefx::bilinear_sample(plane, planefx::BilinearTap{0, 1, 2, fx, 0.0f, plain}), 149);
    EXPECT_EQ(planefx::bilinear_sample(plane, planefx::BilinearTap{0, 1, 2, 0.0f, 0.0f, false}), 150);
}

// single(fma(a, b, c)) with the library call left out where the plain
// result is provably the same after rounding to single: distances times
// sines and cosines plus centres, as the polar effect forms them, and a
// spread of other magnitudes.
TEST(FmaToSingle, MatchesFusedResultRoundedToSingle) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    long shortcut = 0;
    for (int i = 0; i < 400000; ++i) {
        float rho;
        switch (i % 4) {
        case 0: rho = static_cast<float>(std::ldexp(unit(rng), static_cast<int>(rng() % 60) - 30)); break;
        case 1: rho = 0.8f * static_cast<float>(rng() % 2000); break;
        case 2: rho = std::bit_cast<float>(static_cast<uint32_t>(rng())); break;
        default: rho = static_cast<float>(unit(rng) * 1e4); break;
        }
        const float theta = static_cast<float>((unit(rng) - 0.5) * (i % 8 == 0 ? 1e12 : 100.0));
        const double b = (i & 1) ? std::sin(static_cast<double>(theta)) : std::cos(static_cast<double>(theta));
        const double c = (i % 16 == 0) ? 0.0 : static_cast<double>(static_cast<float>(rng() % 32768) / 2.0f) - 0.5;
        const float want = static_cast<float>(std::fma(static_cast<double>(rho), b, c));
        const float got = planefx::fma_to_single(rho, b, c);
        ASSERT_TRUE(same_bits(got, want)) << std::hexfloat << rho << " * " << b << " + " << c;
        shortcut += static_cast<float>(static_cast<double>(rho) * b + c) == got;
    }
    EXPECT_GT(shortcut, 0);
}

}  // namespace
