// One call of the polar-to-Cartesian effect for the tests (see
// tests/common/scene.h), and the settings its random tests draw.
#pragma once

#include <cmath>
#include <random>

#include "planes.h"
#include "reference.h"
#include "ringunwrap.h"
#include "scene.h"

namespace planefx::test {

// Zoom 1 to start with.
struct PolarScene : GeometryScene<PolarScene, Polar2CartesianParams> {
    PolarScene(int width, int pitch, int height, std::mt19937& rng) : GeometryScene(width, pitch, height, rng) {
        p.zoom = 1.0f;
    }
    static constexpr auto literal_effect = literal::polar;
};

// 0, a power of two from 2^-30 to 2^29, infinity or NaN, or mostly a value
// up to `typical` of either sign.
inline float random_setting(std::mt19937& rng, float typical) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    switch (rng() % 8) {
    case 0: return 0.0f;
    case 1: return std::ldexp(unit(rng), static_cast<int>(rng() % 60) - 30);
    case 2: return rng() & 1 ? INFINITY : NAN;
    default: return unit(rng) * typical;
    }
}

}  // namespace planefx::test
