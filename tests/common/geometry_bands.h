// The geometric effects in bands of rows (lensshift/bands.h,
// ringunwrap/bands.h) give the bytes of one call of the module on the whole
// picture: every byte of every plane, the bytes beyond each row's width
// included, for every count of even bands of random scenes, uneven bands
// (empty ones among them) at the wrap's and the bounds' borders, and
// full-HD frames cut as a host cuts them; the bands run in a random order,
// on each path the processor has. One typed test for both effects, on the
// traits of tests/<effect>/paths_test.cpp (see geometry_paths.h) and
//
//   run_bands(params, cuts, order, isa)   band i is rows cuts[i] to
//                                         cuts[i + 1] - 1, run in `order`
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "planes.h"

namespace planefx::test {

template <class Traits>
class GeometryBands : public ::testing::Test {
protected:
    using Scene = typename Traits::Scene;

    // The whole picture in one call of the module's plain path, which the
    // paths tests hold the AVX2 path to.
    static Rgb whole(const Scene& s) {
        return s.run([](typename Traits::Params* p) { Traits::run(*p, Isa::kBaseline); });
    }

    // n bands whose sizes differ by one row at most, the larger first.
    static std::vector<int> even_cuts(int height, int n) {
        std::vector<int> cuts = {0};
        for (int i = 0; i < n; ++i) cuts.push_back(cuts.back() + height / n + (i < height % n ? 1 : 0));
        return cuts;
    }

    // Bands of 0 to `longest` rows.
    static std::vector<int> uneven_cuts(int height, int longest, std::mt19937& rng) {
        std::vector<int> cuts = {0};
        while (cuts.back() < height)
            cuts.push_back(std::min(height, cuts.back() + static_cast<int>(rng() % (longest + 1))));
        return cuts;
    }

    static void expect_bands(const Scene& s, const Rgb& want, const std::vector<int>& cuts, std::mt19937& rng,
                             const std::string& what) {
        std::vector<int> order(cuts.size() - 1);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        std::string at;
        for (int c : cuts) at += " " + std::to_string(c);
        std::vector<Isa> isas = {Isa::kBaseline};
        if (cpu_has_avx2_fma()) isas.push_back(Isa::kAvx2Fma);
        for (Isa isa : isas) {
            const Rgb got = s.run([&](typename Traits::Params* p) { Traits::run_bands(*p, cuts, order, isa); });
            ASSERT_TRUE(got == want) << what << ", " << (isa == Isa::kBaseline ? "plain" : "AVX2")
                                     << " path, bands cut at" << at << ": " << Traits::describe(s);
        }
    }
};

TYPED_TEST_SUITE_P(GeometryBands);

TYPED_TEST_P(GeometryBands, EveryBandCountOnRandomScenes) {
    std::mt19937 rng(TypeParam::kSeed + 10);
    for (int i = 0; i < TypeParam::kRandom / 5; ++i) {
        const typename TypeParam::Scene s = TypeParam::random(rng, i);
        const Rgb want = this->whole(s);
        for (int n = 1; n <= s.p.height; ++n)
            this->expect_bands(s, want, this->even_cuts(s.p.height, n), rng,
                               "case " + std::to_string(i) + ", " + std::to_string(n) + " bands");
    }
}

TYPED_TEST_P(GeometryBands, UnevenBandsAtTheWrapBorders) {
    std::mt19937 rng(TypeParam::kSeed + 11);
    for (int i = 0; i < TypeParam::kBorders; ++i) {
        const typename TypeParam::Scene s = TypeParam::border(rng);
        const Rgb want = this->whole(s);
        for (int trial = 0; trial < 3; ++trial)
            this->expect_bands(s, want, this->uneven_cuts(s.p.height, 1 + trial * 2, rng), rng,
                               "case " + std::to_string(i));
    }
}

// As fxhost cuts a still: one band for each of a few thread counts.
TYPED_TEST_P(GeometryBands, FullHdFramesInAHostsBands) {
    std::mt19937 rng(TypeParam::kSeed + 12);
    TypeParam::full_hd(rng, [&](const typename TypeParam::Scene& s, const std::string& what) {
        const Rgb want = this->whole(s);
        for (int n : {2, 15, 64}) this->expect_bands(s, want, this->even_cuts(s.p.height, n), rng, what);
        this->expect_bands(s, want, this->uneven_cuts(s.p.height, 200, rng), rng, what);
    });
}

REGISTER_TYPED_TEST_SUITE_P(GeometryBands, EveryBandCountOnRandomScenes, UnevenBandsAtTheWrapBorders,
                            FullHdFramesInAHostsBands);

}  // namespace planefx::test
