// Texts that read only the pixel, several pixels at a time. When no text of
// a frame assigns a variable or draws from rnd, every evaluation's steps
// depend on nothing but its pixel (and on variables that stay as they are
// for the whole frame), and the only state an evaluation leaves is the
// last result and the fields its tape restores. So a block of pixels can
// run each tape step by step across lanes:
//
// - sum, difference, product and quotient are the same IEEE operations in
//   every lane; where both operands of a sum or product are NaN the scalar
//   order gives the left one, quieted, which the lanes then take as well
//   (the compiler may swap the operands of a vector sum);
// - abs and sig are comparisons and selections, as their scalar forms;
// - sin and cos take their quick step in the lanes (the same operations
//   as the scalar one, so the same bits), the lanes it cannot settle and
//   the other transcendental functions and "^" stay calls, lane by lane,
//   with the same arguments (pure functions: their order does not matter);
// - the last result, the pixel's variables and the fields of the last
//   evaluations end as the scalar sequence leaves them.
//
// Lanes of two are SSE2, which every x86-64 and the 32-bit build have;
// lanes of four are AVX2, taken where common/cpu.h says the modules' vector
// paths may run.

#include "cpu.h"
#include "formulatint_internal.h"
#include "portable_math.h"

namespace formulatint {

namespace {

#if defined(__SSE2__)

constexpr int kBlock = 16;  // pixels at a time: one dispatch of a step for all

template <int W>
struct Vec {
    typedef double V __attribute__((vector_size(W * 8)));
    typedef int64_t M __attribute__((vector_size(W * 8)));  // lane masks, and bits
};

// What lanewise computes: a step's operation, or one of these.
enum LaneOp { kLaneAbs = 100, kLaneSig, kLaneSample };

// One operation over a block, r[i] = op(a[i], b[i]), vector by vector.
// Values pass through memory, never as vector arguments, whose calling
// convention differs between the two widths.
template <int W, int Op>
[[gnu::always_inline]] inline void lanewise(double* r, const double* a, const double* b) {
    using V = typename Vec<W>::V;
    using M = typename Vec<W>::M;
    for (int i = 0; i < kBlock; i += W) {
        V x, y, z;
        __builtin_memcpy(&x, a + i, sizeof x);
        __builtin_memcpy(&y, b + i, sizeof y);
        if constexpr (Op == kStepAdd || Op == kStepMultiply) {
            z = Op == kStepAdd ? x + y : x * y;
            // Two NaNs give the left one, quieted, as the scalar order does.
            const M both = (x != x) & (y != y);
            const M quiet = (M)x | int64_t{1} << 51;
            z = (V)((both & quiet) | (~both & (M)z));
        }
        if constexpr (Op == kStepSubtract) z = x - y;
        if constexpr (Op == kStepDivide) z = x / y;
        if constexpr (Op == kStepNegate) z = -x;
        if constexpr (Op == kLaneAbs) {
            const M negative = x < V{};
            z = (V)((negative & (M)(V{} - x)) | (~negative & (M)x));
        }
        if constexpr (Op == kLaneSig) z = (V)(((x < V{}) & (M)(V{} - 1.0)) | ((x > V{}) & (M)(V{} + 1.0)));
        if constexpr (Op == kLaneSample) {
            // to_sample up to the conversion: 0 (NaN too), or 1 to 255.
            const V v = x + 0.5;
            const M below_max = v < V{} + 255.0, some = v >= V{} + 1.0;
            z = (V)(some & ((below_max & (M)v) | (~below_max & (M)(V{} + 255.0))));
        }
        __builtin_memcpy(r + i, &z, sizeof z);
    }
}

// Runs the steps of tape t over one block of n pixels (the lanes beyond n
// repeat pixel n - 1): t's values in v, the inputs in x, r, g, b.
template <int W>
[[gnu::always_inline]] inline void run_steps(Engine& e, const Tape& t, double (*v)[kBlock], const double (*in)[kBlock],
                                             int n) {
    const Bindings& bound = e.bindings;
    for (int k = 0; k < t.steps; ++k) {
        const Step o = t.step[k];
        double* out = v[k];
        const double* a = v[o.a];
        const double* b = v[o.b];
        switch (o.code) {
        case kStepConst:
            for (int j = 0; j < kBlock; ++j) out[j] = t.constant[k];
            break;
        case kStepLoad: {
            const double* var = &e.records[o.record].value.var;
            const double* lane = var == bound.x   ? in[0]
                                 : var == bound.r ? in[1]
                                 : var == bound.g ? in[2]
                                 : var == bound.b ? in[3]
                                                  : nullptr;
            for (int j = 0; j < kBlock; ++j) out[j] = lane ? lane[j] : *var;
            break;
        }
        case kStepCall: {
            const MathFn f = e.records[o.record].value.fnctptr;
            switch (builtin_kind(f)) {
            case kBuiltinSin:
            case kBuiltinCos:
                // Every lane (those beyond n repeat pixel n - 1).
                for (int i = 0; i < kBlock; i += W)
                    planefx::portable_math::detail::sin_or_cos_lanes<typename Vec<W>::V, typename Vec<W>::M>(
                        a + i, out + i, builtin_kind(f) == kBuiltinCos);
                break;
            case kBuiltinAbs: lanewise<W, kLaneAbs>(out, a, a); break;
            case kBuiltinSig: lanewise<W, kLaneSig>(out, a, a); break;
            default:
                for (int j = 0; j < n; ++j) out[j] = f(e, a[j]);
                for (int j = n; j < kBlock; ++j) out[j] = out[n - 1];
                break;
            }
            break;
        }
        case kStepAdd: lanewise<W, kStepAdd>(out, a, b); break;
        case kStepSubtract: lanewise<W, kStepSubtract>(out, a, b); break;
        case kStepMultiply: lanewise<W, kStepMultiply>(out, a, b); break;
        case kStepDivide: lanewise<W, kStepDivide>(out, a, b); break;
        case kStepPower:
            for (int j = 0; j < n; ++j) out[j] = planefx::portable_math::pow(a[j], b[j]);
            for (int j = n; j < kBlock; ++j) out[j] = out[n - 1];
            break;
        case kStepNegate: lanewise<W, kStepNegate>(out, a, a); break;
        default: break;  // kStepLine: the plan knows which step is the value
        }
    }
}

// The samples of a block of results, as to_sample makes them one by one.
template <int W>
[[gnu::always_inline]] inline void to_samples(uint8_t* out, const double* result, int n) {
    double s[kBlock];
    lanewise<W, kLaneSample>(s, result, result);
    for (int j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(s[j]);
}

// Pixels [x, end) of one row.
template <int W>
[[gnu::always_inline]] inline void run_row(Engine& e, Mode mode, const char* const texts[3], uint8_t* rp, uint8_t* gp,
                                           uint8_t* bp, int x, int end) {
    const int count = mode == kPerChannel ? 3 : 1;
    // The step whose value each text leaves, or -1: it completes no line
    // and leaves the value before it.
    int value_step[3];
    for (int i = 0; i < count; ++i) {
        const Tape& t = e.replay.tapes[i];
        value_step[i] = -1;
        for (int k = 0; k < t.steps; ++k)
            if (t.step[k].code == kStepLine) value_step[i] = t.step[k].a;
    }
    double v[kTapeSteps][kBlock];
    double in[4][kBlock];  // x, r, g, b
    double result[3][kBlock];
    for (int start = x; start < end; start += kBlock) {
        const int n = end - start < kBlock ? end - start : kBlock;
        for (int j = 0; j < kBlock; ++j) {
            const int p = start + (j < n ? j : n - 1);
            in[0][j] = p;
            in[1][j] = rp[p];
            in[2][j] = gp[p];
            in[3][j] = bp[p];
        }
        for (int i = 0; i < count; ++i) {
            run_steps<W>(e, e.replay.tapes[i], v, in, n);
            const double* value = value_step[i] >= 0 ? v[value_step[i]] : i > 0 ? result[i - 1] : nullptr;
            for (int j = 0; j < kBlock; ++j) result[i][j] = value ? value[j] : e.last_result;
        }
        switch (mode) {
        case kRedOnly:
            to_samples<W>(rp + start, result[0], n);
            for (int j = 0; j < n; ++j) gp[start + j] = bp[start + j] = 0;
            break;
        case kShared:
            to_samples<W>(rp + start, result[0], n);
            for (int j = 0; j < n; ++j) gp[start + j] = bp[start + j] = rp[start + j];
            break;
        case kPerChannel:
            to_samples<W>(rp + start, result[0], n);
            to_samples<W>(gp + start, result[1], n);
            to_samples<W>(bp + start, result[2], n);
            break;
        }
        e.last_result = result[count - 1][n - 1];
        if (start + kBlock >= end) {
            // The last pixel's variables, as the driver stored them.
            *e.bindings.x = in[0][n - 1];
            *e.bindings.r = in[1][n - 1];
            *e.bindings.g = in[2][n - 1];
            *e.bindings.b = in[3][n - 1];
        }
    }
    for (int i = 0; i < count; ++i) finish(e, e.replay.tapes[i], texts[i]);
}

void run_row_of_two(Engine& e, Mode mode, const char* const texts[3], uint8_t* rp, uint8_t* gp, uint8_t* bp, int x,
                    int end) {
    run_row<2>(e, mode, texts, rp, gp, bp, x, end);
}

#if PLANEFX_HAVE_AVX2
PLANEFX_AVX2 void run_row_of_four(Engine& e, Mode mode, const char* const texts[3], uint8_t* rp, uint8_t* gp,
                                  uint8_t* bp, int x, int end) {
    run_row<4>(e, mode, texts, rp, gp, bp, x, end);
}
#endif

#endif  // __SSE2__

}  // namespace

bool lanes_available(Engine& e, Lanes lanes) {
#if defined(__SSE2__)
    if (e.replay.processor == kLanesBest) {
        e.replay.processor = kLanesTwo;
#if PLANEFX_HAVE_AVX2
        if (planefx::cpu_has_avx2_fma()) e.replay.processor = kLanesFour;
#endif
    }
    switch (lanes) {
    case kLanesBest:
    case kLanesTwo: return true;
    case kLanesFour: return e.replay.processor == kLanesFour;
    case kLanesNone: return false;
    }
#endif
    (void)e;
    (void)lanes;
    return false;
}

int reads_only_the_pixel(const Engine& e, Mode mode) {
    const int count = mode == kPerChannel ? 3 : 1;
    bool stores[3];
    for (int i = 0; i < count; ++i) {
        const Tape& t = e.replay.tapes[i];
        if (t.state == Tape::kUnrecorded) return -1;
        if (t.state != Tape::kReady) return 0;
        if (e.diagnostic_hook && t.diagnostics) return 0;  // the hook hears each evaluation in order
        stores[i] = false;
        for (int k = 0; k < t.steps; ++k) {
            const Step o = t.step[k];
            if (o.code == kStepStore) return 0;
            if (o.code == kStepCall && builtin_kind(e.records[o.record].value.fnctptr) == kBuiltinOther) return 0;
            stores[i] = stores[i] || o.code == kStepLine;
        }
    }
    // A text that completes no line takes the value before it: from the
    // text before it at the same pixel, unless it is the first (then the
    // last text of the pixel before, another lane) and some text completes
    // a line. Where none does, every pixel takes the last result, which
    // then never changes.
    if (!stores[0])
        for (int i = 1; i < count; ++i)
            if (stores[i]) return 0;
    return 1;
}

int lane_width(Engine& e, Mode mode) {
    if (e.replay.off || !lanes_available(e, e.replay.lanes)) return 0;
    const int pure = reads_only_the_pixel(e, mode);
    if (pure <= 0) return pure;
    const Lanes lanes = e.replay.lanes == kLanesBest ? e.replay.processor : e.replay.lanes;
    return lanes == kLanesFour ? 4 : 2;
}

// Frames of texts that read only the pixel depend on nothing another frame
// leaves. Each pixel's evaluations load the pixel's own x, y, r, g and b
// (stored before them), the frame's number and size (stored before its
// first row), and variables that no evaluation stores into; they call no
// function with state of its own; a text that completes no line takes the
// value of the text before it at the same pixel, or, where no text
// completes one, the last result, which is then the same for every frame.
// So what a frame writes is the same on any engine whose records and tapes
// are those of this one: a clone of it, whatever frames the clone evaluated
// since. What differs between such engines afterwards (the last pixel's
// variables, the last result, the fields a parse leaves) is overwritten
// before the next frame reads it.
//
// The tapes must be those of the frame's texts, all recorded: while a text
// is still to be recorded, or makes new names, its evaluation changes how
// the others cut into tokens, so such frames stay in order.
bool frames_independent(Engine& e, const MathColorParams& params) {
    Texts texts;
    if (!e.set_up || e.replay.off || !texts_of(params, texts)) return false;
    const int count = texts.mode == kPerChannel ? 3 : 1;
    for (int i = 0; i < count; ++i)
        if (strcmp123(e.replay.tapes[i].text, texts.text[i]) != 0) return false;
    return reads_only_the_pixel(e, texts.mode) == 1;
}

void run_lanes(Engine& e, int width, Mode mode, const char* const texts[3], uint8_t* rp, uint8_t* gp, uint8_t* bp,
               int x, int end) {
#if defined(__SSE2__)
#if PLANEFX_HAVE_AVX2
    if (width == 4) return run_row_of_four(e, mode, texts, rp, gp, bp, x, end);
#else
    (void)width;  // two it is
#endif
    run_row_of_two(e, mode, texts, rp, gp, bp, x, end);
#else
    (void)e, (void)width, (void)mode, (void)texts, (void)rp, (void)gp, (void)bp, (void)x, (void)end;
#endif
}

}  // namespace formulatint
