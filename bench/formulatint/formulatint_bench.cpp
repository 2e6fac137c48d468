// Speed of the expression engine: every evaluation scans and parses its text
// anew, so one pParseString is the unit of work; a frame is one, or three,
// per pixel.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formulatint.h"
#include "formulatint_internal.h"

namespace {

using namespace formulatint;

// Texts as the effect passes them: each with its newline appended.
const char* const kTexts[] = {
    "(r+g+b)/3\n",
    "x*255/width\n",
    "sin(x/10)*127+128\n",
    "a=x*2\nb=a+y\n(a+b)/4\n",
};

void BM_ParseString(benchmark::State& state) {
    static Engine engine;
    engine = Engine{};
    initParser(engine);
    *engine.bindings.x = 123;
    *engine.bindings.y = 45;
    *engine.bindings.r = 10;
    *engine.bindings.g = 200;
    *engine.bindings.b = 77;
    *engine.bindings.width = 1920;
    const char* text = kTexts[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(pParseString(engine, text));
    std::string label;
    for (const char* c = text; c[1]; ++c) label += *c == '\n' ? std::string(" | ") : std::string(1, *c);
    state.SetLabel(label);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseString)->DenseRange(0, 3);

// One 1920x1080 frame per iteration; items are pixels.
void BM_Frame(benchmark::State& state) {
    const int width = 1920, height = 1080;
    std::vector<uint8_t> r(width * height), g(width * height), b(width * height);
    for (size_t i = 0; i < r.size(); ++i) {
        r[i] = static_cast<uint8_t>(i * 7);
        g[i] = static_cast<uint8_t>(i * 13);
        b[i] = static_cast<uint8_t>(i * 31);
    }
    MathColorParams p{};
    p.width = p.pitch = static_cast<int16_t>(width);
    p.height = static_cast<int16_t>(height);
    auto set = [](char(&field)[256], const char* text) { std::strcpy(field, text); };
    switch (state.range(0)) {
    case 0:
        state.SetLabel("red-only: x*255/width");
        set(p.redExpr, "x*255/width");
        break;
    case 1:
        state.SetLabel("shared: (r+g+b)/3");
        set(p.redExpr, "(r+g+b)/3");
        set(p.greenExpr, "(r+g+b)/3");
        set(p.blueExpr, "(r+g+b)/3");
        break;
    default:
        state.SetLabel("per-channel: sin(x/10)*127+128 | (r+g+b)/3 | x*255/width");
        set(p.redExpr, "sin(x/10)*127+128");
        set(p.greenExpr, "(r+g+b)/3");
        set(p.blueExpr, "x*255/width");
        break;
    }
    for (auto _ : state) {
        p.redPlane = r.data();
        p.greenPlane = g.data();
        p.bluePlane = b.data();
        iMathColor0(&p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_Frame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
