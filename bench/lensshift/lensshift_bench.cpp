// iRefract0 on a 1920x1080 frame: typical settings, wrap on and off, 0 and
// 2 smoothing passes (also on a noisy picture, where most pixels change),
// and displacements so large that the wrap has to cross many binades. The
// cases ending in _plain take the plain path whatever the processor has.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cpu.h"
#include "lensshift.h"
#include "picture.h"

namespace lensshift {
void refract(const RefractParams& p, planefx::Isa isa);
}

namespace {

using planefx::bench::kH;
using planefx::bench::kW;

// The picture, and a map of soft bumps.
struct Frame : planefx::bench::Picture {
    std::vector<uint8_t> map;
    Frame() {
        map.resize(kW * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                map[y * kW + x] = static_cast<uint8_t>(128 + 120 * std::sin(0.02 * x) * std::cos(0.017 * y));
    }
};

// The same picture, but every sample random: most pixels differ from their
// neighbours by more than the smoothing's threshold.
struct NoisyFrame : Frame {
    NoisyFrame() {
        std::mt19937 rng(2);
        for (auto& plane : src)
            for (auto& v : plane) v = static_cast<uint8_t>(rng());
    }
};

void refract(benchmark::State& state, float displace, int wrap, int passes, bool noisy = false, bool plain = false) {
    static Frame smooth;
    static NoisyFrame rough;
    Frame& f = noisy ? static_cast<Frame&>(rough) : smooth;
    RefractParams p{};
    f.point(p);
    p.mapPlane = f.map.data();
    p.mapWidth = p.mapPitch = kW;
    p.mapHeight = kH;
    p.wrap = static_cast<int16_t>(wrap);
    p.smoothPasses = static_cast<uint8_t>(passes);
    p.displaceX = displace;
    p.displaceY = displace * 0.5f;
    if (plain) planefx::bench::time_frames(state, [&] { lensshift::refract(p, planefx::Isa::kBaseline); });
    else planefx::bench::time_frames(state, [&] { iRefract0(&p); });
}

}  // namespace

BENCHMARK_CAPTURE(refract, typical, 0.3f, 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, typical_wrap, 0.3f, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, typical_smooth2, 0.3f, 0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, typical_wrap_smooth2, 0.3f, 1, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, noisy, 0.3f, 0, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, noisy_smooth2, 0.3f, 0, 2, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, large_wrap, 30.0f, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, huge_1e7_wrap, 1e7f, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, huge_1e7_nowrap, 1e7f, 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, vanishing_1e12_wrap, 1e12f, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, typical_wrap_plain, 0.3f, 1, 0, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, typical_wrap_smooth2_plain, 0.3f, 1, 2, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refract, noisy_smooth2_plain, 0.3f, 0, 2, true, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
