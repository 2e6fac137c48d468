// iHSL0 on a 1920x1080 frame, against copying the three planes as the
// physical limit. Time per iteration / 2073600 gives the time per pixel.
// Two pictures: noise (every branch of the conversions unpredictable) and
// smooth gradients with grey patches, closer to video.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cpu.h"
#include "shift.h"
#include "toneshift.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPixels = kWidth * kHeight;

struct Picture {
    std::vector<uint8_t> planes[3];
    explicit Picture(bool noise) {
        std::mt19937 rng(1);
        for (auto& p : planes) p.resize(kPixels);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int i = y * kWidth + x;
                if (noise) {
                    for (auto& p : planes) p[i] = uint8_t(rng());
                } else if ((x / 240 + y / 270) % 3 == 0) {
                    planes[0][i] = planes[1][i] = planes[2][i] = uint8_t(x / 8 + (rng() & 3));
                } else {
                    planes[0][i] = uint8_t(x * 255 / kWidth);
                    planes[1][i] = uint8_t(y * 255 / kHeight);
                    planes[2][i] = uint8_t((x + y) / 12 + (rng() & 7));
                }
            }
    }
};

// The shifts: typical ones, and none (the plain round trip); the path the
// processor allows (as iHSL0 picks it), or the plain one.
void Hsl(benchmark::State& state) {
    const planefx::Isa isa = state.range(4) ? planefx::best_isa() : planefx::Isa::kBaseline;
    static const Picture noise(true), smooth(false);
    const Picture& source = state.range(0) ? noise : smooth;
    std::vector<uint8_t> planes[3] = {source.planes[0], source.planes[1], source.planes[2]};
    HslParams p{};
    p.redPlane = planes[0].data();
    p.greenPlane = planes[1].data();
    p.bluePlane = planes[2].data();
    p.redPlaneEnd = planes[0].data() + kPixels;
    p.hueShift = int16_t(state.range(1));
    p.saturationShift = int16_t(state.range(2));
    p.lightnessShift = int16_t(state.range(3));
    for (auto _ : state) {
        // Restore the picture outside the timing so every call sees the same pixels.
        state.PauseTiming();
        for (int c = 0; c < 3; ++c) std::memcpy(planes[c].data(), source.planes[c].data(), kPixels);
        state.ResumeTiming();
        toneshift::shift_run(p, isa);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(Hsl)
    ->ArgNames({"noise", "hue", "sat", "light", "best"})
    ->Args({0, 20, 10, -8, 1})
    ->Args({0, 0, 0, 0, 1})
    ->Args({1, 20, 10, -8, 1})
    ->Args({1, 0, 0, 0, 1})
    ->Args({0, 20, 10, -8, 0})
    ->Args({1, 20, 10, -8, 0})
    ->Unit(benchmark::kMicrosecond);

void CopyPlanes(benchmark::State& state) {
    std::vector<uint8_t> from(kPixels, 1), to[3];
    for (auto& t : to) t.resize(kPixels);
    for (auto _ : state) {
        for (auto& t : to) std::memcpy(t.data(), from.data(), kPixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(CopyPlanes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
