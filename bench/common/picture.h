// The 1920x1080 test picture of the geometric effects' benchmarks (smooth
// colour waves with some noise, three planes with pitch == width), and the
// timing loop they share.
#pragma once

#include <benchmark/benchmark.h>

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
    // Points a block of either geometric effect at these planes.
    template <class Params>
    void point(Params& p) {
        p.srcRed = src[0].data();
        p.srcGreen = src[1].data();
        p.srcBlue = src[2].data();
        p.dstRed = dst[0].data();
        p.dstGreen = dst[1].data();
        p.dstBlue = dst[2].data();
        p.width = p.pitch = kW;
        p.height = kH;
    }
};

// Calls `frame` once per iteration and reports the time per pixel too.
template <class Frame>
void time_frames(benchmark::State& state, Frame frame) {
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    state.counters["ns/pixel"] = benchmark::Counter(
        static_cast<double>(kW) * kH, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace planefx::bench
