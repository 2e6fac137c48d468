// The 1920x1080 test picture of the geometric effects' benchmarks: smooth
// colour waves with some noise, three planes with pitch == width.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace planefx::bench {

constexpr int kW = 1920, kH = 1080;

struct Picture {
    std::vector<uint8_t> src[3], dst[3];
    Picture() {
        std::mt19937 rng(1);
        for (int c = 0; c < 3; ++c) {
            src[c].resize(kW * kH);
            dst[c].resize(kW * kH);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    src[c][y * kW + x] =
                        static_cast<uint8_t>(128 + 100 * std::sin(0.01 * x * (c + 1) + 0.013 * y) + rng() % 16);
        }
    }
};

}  // namespace planefx::bench
