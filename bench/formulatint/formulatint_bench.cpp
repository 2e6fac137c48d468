// Speed of the expression engine: one full parse (pParseString) of typical
// texts, and whole frames, where every evaluation after a text's first
// replays it, several pixels at a time where the texts read only the pixel.

#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formulatint.h"
#include "formulatint_internal.h"
#include "portable_math.h"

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

// One 1920x1080 frame per iteration; items are pixels. The first argument
// is the case, the second how the engine evaluates: as the module does
// (replayed, in lanes where the texts allow), replayed one pixel at a time,
// or parsed in full at every pixel (as before replay).
struct FrameCase {
    const char* label;
    const char* texts[3];
};
const FrameCase kFrameCases[] = {
    {"red-only", {"x*255/width", "", ""}},
    {"shared", {"(r+g+b)/3", "(r+g+b)/3", "(r+g+b)/3"}},
    {"per-channel", {"sin(x/10)*127+128", "(r+g+b)/3", "x*255/width"}},
    {"rotated", {"b", "r", "g"}},
    {"sine", {"sin(x/10)*127+128", "g*0.5+y/8", "abs(b-128)*2"}},
    {"stateful", {"t=t+1", "rnd(255)", "q=q+r/8\nq-x"}},
    {"sqrt", {"sqrt(r*g)", "sqrt(x)*4", "sqrt(b)*16"}},
};
const char* const kHow[] = {"module", "one pixel at a time", "parsed in full"};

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
    const FrameCase& c = kFrameCases[state.range(0)];
    std::strcpy(p.redExpr, c.texts[0]);
    std::strcpy(p.greenExpr, c.texts[1]);
    std::strcpy(p.blueExpr, c.texts[2]);
    std::string label = std::string(c.label) + ": " + c.texts[0];
    if (*c.texts[1]) label += std::string(" | ") + c.texts[1] + " | " + c.texts[2];
    for (char& ch : label)
        if (ch == '\n') ch = ';';
    state.SetLabel(label + " (" + kHow[state.range(1)] + ")");

    static Engine engine;
    engine = Engine{};
    engine.replay.lanes = state.range(1) == 1 ? kLanesNone : kLanesBest;
    engine.replay.off = state.range(1) == 2;
    for (auto _ : state) {
        p.redPlane = r.data();
        p.greenPlane = g.data();
        p.bluePlane = b.data();
        math_color(engine, p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_Frame)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// The functions alone, the module's own (common/portable_math.h) against
// the C library's, on the arguments the sine texts give them (x / 10 for
// the columns of a 1080p frame) and on wider ones; items are calls.
struct MathsCase {
    const char* name;
    double (*own)(double);
    double (*library)(double);
    double scale;  // the arguments: k * scale for k < 1920
};
const MathsCase kMathsCases[] = {
    {"sin", planefx::portable_math::sin, ::sin, 0.1}, {"sin", planefx::portable_math::sin, ::sin, 1e3},
    {"cos", planefx::portable_math::cos, ::cos, 0.1}, {"atan", planefx::portable_math::atan, ::atan, 0.01},
    {"log", planefx::portable_math::log, ::log, 0.7}, {"exp", planefx::portable_math::exp, ::exp, 0.1},
};

void BM_Maths(benchmark::State& state) {
    const MathsCase& c = kMathsCases[state.range(0)];
    double (*const f)(double) = state.range(1) == 0 ? c.own : c.library;
    std::vector<double> arguments(1920);
    for (size_t k = 0; k < arguments.size(); ++k) arguments[k] = static_cast<double>(k + 1) * c.scale;
    state.SetLabel(std::string(c.name) + "(k * " + std::to_string(c.scale) + ") " +
                   (state.range(1) == 0 ? "portable_math" : "C library"));
    for (auto _ : state) {
        double sum = 0.0;
        for (double a : arguments) sum += f(a);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(arguments.size()));
}
BENCHMARK(BM_Maths)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
