// One call of the refraction effect for the tests: the planes, the height
// map beside them and the block (see tests/common/scene.h).
#pragma once

#include <cstdint>
#include <random>

#include "lensshift.h"
#include "planes.h"
#include "reference.h"
#include "scene.h"

namespace planefx::test {

struct RefractScene : GeometryScene<RefractScene, RefractParams> {
    Plane map;

    RefractScene(int width, int pitch, int height, int map_width, int map_pitch, int map_height, std::mt19937& rng)
        // The map buffer holds map_pitch x map_height bytes, its last row in full.
        : GeometryScene(width, pitch, height, rng), map(map_pitch, map_pitch, map_height) {
        map.fill_random(rng);
        p.mapPlane = map.data();
        p.mapWidth = static_cast<int16_t>(map_width);
        p.mapPitch = static_cast<int16_t>(map_pitch);
        p.mapHeight = static_cast<int16_t>(map_height);
    }
    RefractScene(const RefractScene& o) : GeometryScene(o), map(o.map) { p.mapPlane = map.data(); }
    static constexpr auto literal_effect = literal::refraction;
};

}  // namespace planefx::test
