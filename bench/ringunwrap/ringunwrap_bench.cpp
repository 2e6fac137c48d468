// iPolar2Cartesian0 on a 1920x1080 frame: typical settings with wrap on and
// off, and zooms so small that distances reach millions of pixels. The
// cases ending in _plain take the plain path whatever the processor has.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "cpu.h"
#include "picture.h"
#include "ringunwrap.h"

namespace ringunwrap {
void unwrap(const Polar2CartesianParams& p, planefx::Isa isa);
}

namespace {

using Frame = planefx::bench::Picture;

void unwrap(benchmark::State& state, float zoom, int wrap, bool plain = false) {
    static Frame f;
    Polar2CartesianParams p{};
    p.zoom = zoom;
    p.radiusOffset = 0.0f;
    p.angleOffset = 0.0f;
    f.point(p);
    p.wrap = static_cast<uint8_t>(wrap);
    if (plain) planefx::bench::time_frames(state, [&] { ringunwrap::unwrap(p, planefx::Isa::kBaseline); });
    else planefx::bench::time_frames(state, [&] { iPolar2Cartesian0(&p); });
}

}  // namespace

BENCHMARK_CAPTURE(unwrap, typical, 1.0f, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unwrap, typical_wrap, 1.0f, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unwrap, wide_wrap, 0.25f, 1)->Unit(benchmark::kMillisecond);
// The case names are stringified as written.
// clang-format off
BENCHMARK_CAPTURE(unwrap, tiny_zoom_1e-4_wrap, 1e-4f, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unwrap, tiny_zoom_1e-4_nowrap, 1e-4f, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unwrap, tiny_zoom_1e-8_wrap, 1e-8f, 1)->Unit(benchmark::kMillisecond);
// clang-format on
BENCHMARK_CAPTURE(unwrap, typical_plain, 1.0f, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unwrap, typical_wrap_plain, 1.0f, 1, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
