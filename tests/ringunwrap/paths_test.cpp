// The module's two paths, plain and AVX2, give the same bytes (the typed
// test of tests/common/geometry_paths.h), with every tail length of the
// eight-pixel groups and of the blocks of columns.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include <vector>

#include "geometry_bands.h"
#include "geometry_paths.h"
#include "polar_scene.h"
#include "ringunwrap/bands.h"

namespace ringunwrap {
void unwrap(const Polar2CartesianParams& p, planefx::Isa isa);
}

// Outside the anonymous namespace: CTest names each case after it.
struct PolarTraits {
    using Isa = planefx::Isa;
    using Scene = planefx::test::PolarScene;
    using Params = Polar2CartesianParams;
    static constexpr std::uint32_t kSeed = 30;
    static constexpr auto random_setting = planefx::test::random_setting;

    static void run(const Params& p, Isa isa) { ringunwrap::unwrap(p, isa); }
    static void run_bands(const Params& p, const std::vector<int>& cuts, const std::vector<int>& order, Isa isa) {
        for (int i : order)
            ringunwrap::unwrap_rows(p, static_cast<int16_t>(cuts[i]), static_cast<int16_t>(cuts[i + 1]), isa);
    }

    static std::string describe(const Scene& s) {
        return std::to_string(s.p.width) + "x" + std::to_string(s.p.height) + " pitch " + std::to_string(s.p.pitch) +
               " zoom " + std::to_string(s.p.zoom) + " radius " + std::to_string(s.p.radiusOffset) + " angle " +
               std::to_string(s.p.angleOffset) + " wrap " + std::to_string(s.p.wrap);
    }

    // Widths 1 to 70 (every remainder of 8), padded rows, zooms from tiny
    // (far positions) to large, offsets of all sizes, wrap on and off.
    static constexpr int kRandom = 1500;
    static Scene random(std::mt19937& rng, int) {
        const int w = 1 + static_cast<int>(rng() % 70), h = 1 + static_cast<int>(rng() % 30);
        Scene s(w, w + static_cast<int>(rng() % 10), h, rng);
        const float zooms[] = {1.0f, 0.0f, 0.5f, 0.25f, 1e-4f, 1e-30f, 3.0f};
        s.p.zoom = rng() % 2 ? random_setting(rng, 4.0f) : zooms[rng() % 7];
        s.p.radiusOffset = random_setting(rng, 20.0f);
        s.p.angleOffset = random_setting(rng, 50.0f);
        s.p.wrap = static_cast<uint8_t>(rng() % 3 ? rng() : 0);
        return s;
    }

    // Row y = 0 with angle offset 0 has distance radiusOffset * 0.8 / zoom
    // along angle 0, which points down the centre column: choosing the
    // offset puts the sampled row exactly on H - 0.1, H - 1, H, 1 or 0 and
    // the singles around them, and the angle offset a quarter turn on does
    // the same for the columns.
    static constexpr int kBorders = 600;
    static Scene border(std::mt19937& rng) {
        const int w = 2 + static_cast<int>(rng() % 40), h = 2 + static_cast<int>(rng() % 40);
        Scene s(w, w + static_cast<int>(rng() % 3), h, rng);
        const bool columns = rng() & 1;
        const int n = columns ? w : h;
        const float centre = static_cast<float>(static_cast<double>(static_cast<float>(n) / 2.0f) - 0.5);
        const float borders[] = {n - 0.1f, static_cast<float>(n - 1), static_cast<float>(n), 1.0f, 0.0f};
        float target = borders[rng() % 5];
        for (int step = static_cast<int>(rng() % 7) - 3; step != 0; step += step > 0 ? -1 : 1)
            target = std::nextafter(target, step > 0 ? INFINITY : -INFINITY);
        s.p.zoom = 0.8f;  // one row is one pixel of distance
        s.p.radiusOffset = target - centre;
        // A quarter turn is (W - 1) / 4 columns; the result column 0 then
        // points along the rows.
        s.p.angleOffset = columns ? static_cast<float>(w - 1) / 4.0f : 0.0f;
        s.p.wrap = static_cast<uint8_t>(rng() % 4 != 0);
        return s;
    }

    static constexpr int kLastBytes = 300;
    static Scene last_bytes(std::mt19937& rng) {
        const int w = 1 + static_cast<int>(rng() % 30), h = 1 + static_cast<int>(rng() % 8);
        Scene s(w, w, h, rng);
        s.p.zoom = 0.5f + static_cast<float>(rng() % 8) * 0.25f;
        s.p.radiusOffset = static_cast<float>(rng() % 10);
        s.p.angleOffset = static_cast<float>(rng() % 50);
        s.p.wrap = static_cast<uint8_t>(rng() % 2);
        return s;
    }

    // The source as the destination, destinations a few bytes apart, rows
    // that overlap.
    static constexpr int kSharing = 150;
    static planefx::test::SharingScene<Scene> sharing(std::mt19937& rng, int i) {
        const int w = 3 + static_cast<int>(rng() % 40), h = 3 + static_cast<int>(rng() % 8);
        const int kind = i % 3;
        const int green_after_red = 1 + static_cast<int>(rng() % 3);
        Scene s(w, w + 2, h, rng);
        s.p.pitch = static_cast<int16_t>(kind == 2 ? w - 1 : w);
        s.p.zoom = 0.5f + static_cast<float>(rng() % 4);
        s.p.wrap = static_cast<uint8_t>(rng() % 2);
        const auto share = [=](Scene& c) {
            if (kind == 0) {
                c.p.srcRed = c.p.dstRed;
                c.p.srcGreen = c.p.dstGreen;
                c.p.srcBlue = c.p.dstBlue;
            } else if (kind == 1) {
                c.p.dstGreen = c.p.dstRed + green_after_red;
            }
        };
        const char* const kinds[] = {"source as destination", "destinations apart by bytes", "rows overlap"};
        return {s, share, kinds[kind]};
    }

    // Full-HD frames as the benchmarks and a host give them: zoom 1 without
    // and with wrap, and a zoom that wraps the distances many times.
    template <class Check>
    static void full_hd(std::mt19937& rng, Check check) {
        Scene s(1920, 1920, 1080, rng);
        for (const auto& [zoom, wrap] : {std::pair{1.0f, 0}, std::pair{1.0f, 1}, std::pair{0.25f, 1}}) {
            s.p.zoom = zoom;
            s.p.wrap = static_cast<uint8_t>(wrap);
            check(s, "zoom " + std::to_string(zoom) + " wrap " + std::to_string(wrap));
        }
    }
};

namespace {

using planefx::Isa;

// Wider than a block of columns (the plain path's 512, the AVX2 path's
// 128), with a last block of every remainder of 8 in turn, at zooms that
// keep the positions close together (the window) and that spread them (the
// gathers).
TEST(RingunwrapPaths, SameBytesOverSeveralBlocksOfColumns) {
    PLANEFX_REQUIRE_AVX2();
    std::mt19937 rng(31);
    for (int rest = 0; rest < 8; ++rest) {
        PolarTraits::Scene s(1024 + 8 * static_cast<int>(rng() % 8) + rest, 1100, 40, rng);
        s.p.zoom = rest % 2 ? 0.05f : 2.0f;
        s.p.radiusOffset = static_cast<float>(rng() % 400);
        s.p.wrap = static_cast<uint8_t>(rest % 3 == 0);
        const auto path = [](Isa isa) { return [isa](Polar2CartesianParams* p) { PolarTraits::run(*p, isa); }; };
        ASSERT_TRUE(s.run(path(Isa::kBaseline)) == s.run(path(Isa::kAvx2Fma)))
            << "rest " << rest << ": " << PolarTraits::describe(s);
    }
}

}  // namespace

namespace planefx::test {
INSTANTIATE_TYPED_TEST_SUITE_P(RingunwrapPaths, GeometryPaths, PolarTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(RingunwrapBands, GeometryBands, PolarTraits);
}  // namespace planefx::test
