// iAlphaCompose0 on a 1920x1080 frame in each mode, against copying the
// three foreground planes over the background as the physical limit.
// Time per iteration / 2073600 gives the time per pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "compose.h"
#include "cpu.h"
#include "mattemix.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPixels = kWidth * kHeight;

struct Frame {
    std::vector<uint8_t> planes[7];  // back r g b, fore r g b, alpha
    Frame() {
        std::mt19937 rng(1);
        for (auto& p : planes) {
            p.resize(kPixels);
            for (auto& b : p) b = uint8_t(rng());
        }
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

// Each mode, on the path the processor allows (as iAlphaCompose0 picks it) or
// the plain one.
void Compose(benchmark::State& state) {
    Frame& f = frame();
    const planefx::Isa isa = state.range(1) ? planefx::best_isa() : planefx::Isa::kBaseline;
    AlphaComposeParams p{};
    p.backRedPlane = f.planes[0].data();
    p.backGreenPlane = f.planes[1].data();
    p.backBluePlane = f.planes[2].data();
    p.foreRedPlane = f.planes[3].data();
    p.foreGreenPlane = f.planes[4].data();
    p.foreBluePlane = f.planes[5].data();
    p.alphaPlane = f.planes[6].data();
    p.width = p.alphaWidth = kWidth;
    p.height = p.alphaHeight = kHeight;
    p.backPostStep = p.forePostStep = p.alphaPostStep = kWidth;
    p.mode = int16_t(state.range(0));
    p.keyRed = 40;
    p.keyGreen = 200;
    p.keyBlue = 90;
    p.keyRedUpper = 160;
    p.keyGreenUpper = 20;
    p.keyBlueUpper = 250;
    for (auto _ : state) {
        mattemix::compose(p, isa);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(Compose)->ArgNames({"mode", "best"})->ArgsProduct({{1, 2, 3, 4}, {1, 0}})->Unit(benchmark::kMicrosecond);

void CopyPlanes(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c) std::memcpy(f.planes[c].data(), f.planes[3 + c].data(), kPixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(CopyPlanes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
