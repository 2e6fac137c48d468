// The module's two paths, plain and AVX2, give the same bytes (the typed
// test of tests/common/geometry_paths.h), with every tail length of the
// eight- and sixteen-pixel groups of the displacement and the smoothing.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <vector>

#include "geometry_bands.h"
#include "geometry_paths.h"
#include "lensshift.h"
#include "lensshift/bands.h"
#include "refract_scene.h"

namespace lensshift {
void refract(const RefractParams& p, planefx::Isa isa);
}

namespace {

using planefx::Isa;
using planefx::test::Plane;

float any_factor(std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    switch (rng() % 9) {
    case 0: return 0.0f;
    case 1: return unit(rng) * 0.05f;
    case 2:
    case 3: return unit(rng) * 0.4f;  // the window and the integer sample
    case 4: return unit(rng) * 3.0f;
    case 5: return unit(rng) * 300.0f;  // far and wrapped: the gathers
    case 6: return std::ldexp(unit(rng), 20 + static_cast<int>(rng() % 100));
    case 7: return rng() & 1 ? INFINITY : NAN;
    default: return unit(rng) * 1e-30f;
    }
}

}  // namespace

// Outside the anonymous namespace: CTest names each case after it.
struct RefractTraits {
    using Scene = planefx::test::RefractScene;
    using Params = RefractParams;
    static constexpr std::uint32_t kSeed = 20;

    static void run(const Params& p, planefx::Isa isa) { lensshift::refract(p, isa); }
    // As a host runs a frame in bands: the mean once, the bands, the smoothing.
    static void run_bands(const Params& p, const std::vector<int>& cuts, const std::vector<int>& order,
                          planefx::Isa isa) {
        if (!lensshift::has_work(p)) return;
        const float mean = lensshift::map_mean(p, isa);
        for (int i : order)
            lensshift::displace_rows(p, mean, static_cast<int16_t>(cuts[i]), static_cast<int16_t>(cuts[i + 1]), isa);
        lensshift::smooth(p, isa);
    }

    static std::string describe(const Scene& s) {
        return std::to_string(s.p.width) + "x" + std::to_string(s.p.height) + " pitch " + std::to_string(s.p.pitch) +
               " map " + std::to_string(s.p.mapWidth) + "x" + std::to_string(s.p.mapHeight) + " wrap " +
               std::to_string(s.p.wrap) + " factors " + std::to_string(s.p.displaceX) + ", " +
               std::to_string(s.p.displaceY) + " passes " + std::to_string(s.p.smoothPasses);
    }

    // Widths 1 to 80 (every remainder of 8 and 16) and some around 512
    // (where the sample's integer arithmetic changes grid), padded rows,
    // maps narrower and wider than the picture and than a group, wrap on
    // and off, smoothing.
    static constexpr int kRandom = 1500;
    static Scene random(std::mt19937& rng, int i) {
        const bool wide = i % 6 == 5;
        const int w = wide ? 480 + static_cast<int>(rng() % 200) : 1 + static_cast<int>(rng() % 80);
        const int h = 1 + static_cast<int>(rng() % (wide ? 6 : 24));
        const int mw = 1 + static_cast<int>(rng() % 40), mh = 1 + static_cast<int>(rng() % 30);
        Scene s(w, w + static_cast<int>(rng() % 10), h, mw, mw + static_cast<int>(rng() % 3), mh, rng);
        if (rng() % 3 == 0)  // a few levels: many pixels at the mean, sums 64 apart
            for (size_t j = 0; j < s.map.size(); ++j) s.map.data()[j] = static_cast<uint8_t>(100 + rng() % 3);
        if (rng() % 4 == 0)
            for (Plane* pl : {&s.src.r, &s.src.g, &s.src.b})
                for (size_t j = 0; j < pl->size(); ++j) pl->data()[j] = static_cast<uint8_t>(32 * (rng() % 9));
        s.p.displaceX = any_factor(rng);
        s.p.displaceY = any_factor(rng);
        s.p.wrap = static_cast<int16_t>(rng() % 2);
        const int passes[] = {0, 0, 1, 2, 5};
        s.p.smoothPasses = static_cast<uint8_t>(passes[rng() % 5]);
        return s;
    }

    // Positions at 0, 1, N - 1, N - 0.5 and N and the singles around them,
    // in both axes. A map of two values a step apart gives every pixel a
    // displacement of plus or minus the factor, so pixel x samples x -+ f.
    static constexpr int kBorders = 400;
    static Scene border(std::mt19937& rng) {
        const int w = 2 + static_cast<int>(rng() % 40), h = 2 + static_cast<int>(rng() % 12);
        Scene s(w, w + static_cast<int>(rng() % 3), h, 2, 2, 1, rng);
        s.map.data()[0] = 101;
        s.map.data()[1] = 99;  // mean 100: d = +1 in even columns, -1 in odd ones
        const int n[2] = {w, h};
        float factor[2];
        for (int axis = 0; axis < 2; ++axis) {
            const float borders[] = {0.0f, 1.0f, static_cast<float>(n[axis] - 1), n[axis] - 0.5f,
                                     static_cast<float>(n[axis])};
            // Even columns have d = +1 (rows: any), so pixel `at` samples `target`.
            const int at = axis == 0 ? 2 * static_cast<int>(rng() % ((w + 1) / 2)) : static_cast<int>(rng() % h);
            float target = borders[rng() % 5];
            for (int step = static_cast<int>(rng() % 5) - 2; step != 0; step += step > 0 ? -1 : 1)
                target = std::nextafter(target, step > 0 ? INFINITY : -INFINITY);
            factor[axis] = static_cast<float>(at) - target;
        }
        s.p.displaceX = factor[0];
        s.p.displaceY = factor[1];
        s.p.wrap = static_cast<int16_t>(rng() % 4 != 0);
        return s;
    }

    // Positions at the last column and row of planes that end there (pitch
    // == width) and past them: map bytes below the mean push positions
    // right and down.
    static constexpr int kLastBytes = 300;
    static Scene last_bytes(std::mt19937& rng) {
        const int w = 1 + static_cast<int>(rng() % 30), h = 1 + static_cast<int>(rng() % 6);
        Scene s(w, w, h, w, w, h, rng);
        for (size_t j = 0; j < s.map.size(); ++j) s.map.data()[j] = static_cast<uint8_t>(rng() % 2 ? 0 : 255);
        s.p.displaceX = -static_cast<float>(rng() % 4) * 0.25f - 0.01f * static_cast<float>(rng() % 3);
        s.p.displaceY = -static_cast<float>(rng() % 4) * 0.25f;
        return s;
    }

    // The map inside a destination, the source as the destination,
    // destinations one byte apart, rows that overlap (pitch below width).
    static constexpr int kSharing = 200;
    static planefx::test::SharingScene<Scene> sharing(std::mt19937& rng, int i) {
        const int w = 3 + static_cast<int>(rng() % 40), h = 3 + static_cast<int>(rng() % 8);
        const int kind = i % 4;
        // Planes are allocated with rows w + 2 apart; the call's pitch is at
        // most that, so every sharing below stays inside them.
        const int pitch = kind == 3   ? w - 1 - static_cast<int>(rng() % 2)
                          : kind == 2 ? w
                                      : w + static_cast<int>(rng() % 3);
        const int green_after_red = 1 + static_cast<int>(rng() % 3);
        Scene s(w, w + 2, h, 4, 4, 2, rng);
        s.p.pitch = static_cast<int16_t>(pitch);
        s.p.displaceX = any_factor(rng);
        s.p.displaceY = any_factor(rng);
        s.p.wrap = static_cast<int16_t>(rng() % 2);
        s.p.smoothPasses = static_cast<uint8_t>(rng() % 3);
        const auto share = [=](Scene& c) {
            switch (kind) {
            case 0:
                c.p.mapPlane = c.p.dstGreen;
                c.p.mapPitch = static_cast<int16_t>(pitch);
                break;
            case 1:
                c.p.srcRed = c.p.dstRed;
                c.p.srcGreen = c.p.dstGreen;
                c.p.srcBlue = c.p.dstBlue;
                break;
            case 2: c.p.dstGreen = c.p.dstRed + green_after_red; break;
            default: break;  // the rows overlap
            }
        };
        const char* const kinds[] = {"map in a destination", "source as destination", "destinations apart by bytes",
                                     "rows overlap"};
        return {s, share, kinds[kind]};
    }

    // A full-HD frame as a host gives it: smooth waves, a map of soft bumps
    // and displacements that keep most positions near their pixels (the
    // window and the integer sample), wrap on, two smoothing passes; and
    // the same with a noisy picture, where smoothing changes most pixels.
    template <class Check>
    static void full_hd(std::mt19937& rng, Check check) {
        for (const bool noisy : {false, true}) {
            Scene s(1920, 1920, 1080, 1920, 1920, 1080, rng);
            for (int y = 0; y < 1080; ++y)
                for (int x = 0; x < 1920; ++x) {
                    s.map.at(x, y) = static_cast<uint8_t>(128 + 120 * std::sin(0.02 * x) * std::cos(0.017 * y));
                    if (!noisy) {
                        s.src.r.at(x, y) = static_cast<uint8_t>(128 + 100 * std::sin(0.01 * x + 0.013 * y));
                        s.src.g.at(x, y) = static_cast<uint8_t>(128 + 100 * std::sin(0.02 * x + 0.013 * y));
                        s.src.b.at(x, y) = static_cast<uint8_t>(128 + 100 * std::sin(0.03 * x + 0.013 * y));
                    }
                }
            s.p.displaceX = 0.3f;
            s.p.displaceY = 0.15f;
            s.p.wrap = 1;
            s.p.smoothPasses = 2;
            check(s, noisy ? "noisy" : "smooth");
        }
    }
};

namespace planefx::test {
INSTANTIATE_TYPED_TEST_SUITE_P(LensshiftPaths, GeometryPaths, RefractTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(LensshiftBands, GeometryBands, RefractTraits);
}  // namespace planefx::test
