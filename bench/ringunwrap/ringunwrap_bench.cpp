// iPolar2Cartesian0 on a 1920x1080 frame: typical settings with wrap on and
// off, and zooms so small that distances reach millions of pixels. The
// cases ending in _plain take the plain path whatever the processor has.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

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

// Every case on both paths: as a host calls the module, and as _plain on
// the plain path whatever the processor has.
struct Case {
    const char* name;
    float zoom;
    int wrap;
};
constexpr Case kCases[] = {
    {"typical", 1.0f, 0},
    {"typical_wrap", 1.0f, 1},
    {"wide_wrap", 0.25f, 1},
    {"tiny_zoom_1e-4_wrap", 1e-4f, 1},
    {"tiny_zoom_1e-4_nowrap", 1e-4f, 0},
    {"tiny_zoom_1e-8_wrap", 1e-8f, 1},
};

int register_cases = [] {
    for (const bool plain : {false, true})
        for (const Case& c : kCases)
            benchmark::RegisterBenchmark((std::string("unwrap/") + c.name + (plain ? "_plain" : "")).c_str(), unwrap,
                                         c.zoom, c.wrap, plain)
                ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
