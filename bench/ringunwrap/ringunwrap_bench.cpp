// iPolar2Cartesian0 on a 1920x1080 frame: typical settings with wrap on and
// off, and zooms so small that distances reach millions of pixels.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "picture.h"
#include "ringunwrap.h"

namespace {

using Frame = planefx::bench::Picture;

void unwrap(benchmark::State& state, float zoom, int wrap) {
    static Frame f;
    Polar2CartesianParams p{};
    p.zoom = zoom;
    p.radiusOffset = 0.0f;
    p.angleOffset = 0.0f;
    f.point(p);
    p.wrap = static_cast<uint8_t>(wrap);
    planefx::bench::time_frames(state, [&] { iPolar2Cartesian0(&p); });
}

}  // namespace

BENCHMARK_CAPTURE(unwrap, typical, 1.0f, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unwrap, typical_wrap, 1.0f, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unwrap, wide_wrap, 0.25f, 1)->Unit(benchmark::kMillisecond);
// clang-format off: the case names are stringified as written
BENCHMARK_CAPTURE(unwrap, tiny_zoom_1e - 4_wrap, 1e-4f, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unwrap, tiny_zoom_1e - 4_nowrap, 1e-4f, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unwrap, tiny_zoom_1e - 8_wrap, 1e-8f, 1)->Unit(benchmark::kMillisecond);
// clang-format on

BENCHMARK_MAIN();
