// Texts that read only the pixel, several pixels at a time. When no text of
// a frame assigns a variable or draws from rnd, every evaluation's steps
// depend on nothing but its pixel (and on variables that stay as they are
// for the whole frame), and the only state an evaluation leaves is the
// last result and the fields its tape restores. So a row can run the tapes
// step by step across a block of pixels:
//
// - a value that is the same at every pixel of the row (a number of the
//   text, a variable other than x, r, g and b, and whatever is computed
//   from those alone, y/8 or sin(width)) is computed once for the row, by
//   the same operations a replay does; the steps that read x, r, g or b
//   become work for each block, and take those values as they are;
// - sum, difference, product and quotient are the same IEEE operations in
//   every lane; where both operands of a sum or product are NaN the scalar
//   order gives the left one, quieted, which the lanes then take as well
//   (the compiler may swap the operands of a vector sum);
// - abs and sig are comparisons and selections, as their scalar forms;
// - sqrt is the processor's square root in the lanes as it is alone;
// - sin and cos take their quick step in the lanes (the same operations
//   as the scalar one, so the same bits), the lanes it cannot settle and
//   the other transcendental functions and "^" stay calls, lane by lane,
//   with the same arguments (pure functions: their order does not matter);
// - the samples are read and written a block at a time, and the last
//   result, the pixel's variables and the fields of the last evaluations
//   end as the scalar sequence leaves them;
// - one computation from x alone and values that stay the same for the
//   frame (sin(x/10)*127+128) gives every row the same values: the engine
//   keeps them for the first columns under a key of its operations and
//   operands, and later rows copy them (Replay::Columns).
//
// The values of a block live in buffers on the stack, reused once no later
// step reads them, so that the few a text keeps alive at once stay in the
// nearest cache whatever the length of the text; a copy of each input only
// where a step reads it. Time per pixel is then spent on the arithmetic,
// not on moving values between steps.
//
// Lanes of two are SSE2, which every x86-64 and the 32-bit build have;
// lanes of four are AVX2, taken where common/cpu.h says the modules' vector
// paths may run.

#include "cpu.h"
#include "formulatint_internal.h"
#include "portable_math.h"
#if PLANEFX_HAVE_AVX2
#include <immintrin.h>
#endif

namespace formulatint {

namespace {

#if defined(__SSE2__)

constexpr int kBlock = 32;      // pixels at a time: one dispatch of a step for all
constexpr int kShortBlock = 4;  // for texts whose values do not fit the buffers at kBlock
constexpr int kInputs = 4;      // x, r, g, b
constexpr int kValues = 3 * kTapeSteps;
// A row's memory: the values that are the same at every pixel (once each,
// and the last result), the inputs, and the buffers of the values that
// change from pixel to pixel (as many at once as the texts keep alive): in
// short blocks for any texts, in long ones for all but texts with more
// values alive at once than kWideBuffers (which a text of at most
// FORMULATINT_MAX_EXPR characters hardly has).
constexpr int kUniforms = kValues + 4;
constexpr int kMemory = kUniforms + (kInputs + kValues) * kShortBlock;
constexpr int kWideBuffers = (kMemory - kUniforms) / kBlock - kInputs;
static_assert(kWideBuffers >= 32, "long blocks for the texts one writes");

template <int W>
struct Vec {
    typedef double V __attribute__((vector_size(W * 8)));
    typedef int64_t M __attribute__((vector_size(W * 8)));  // lane masks, and bits
};

// What a piece of work computes: a step's operation, or one of these.
enum LaneOp : uint8_t { kLaneSin = 100, kLaneCos, kLaneSqrt, kLaneAbs, kLaneSig, kLaneLibrary, kLaneSample };

// Which operands of a piece of work are the same at every pixel of the row:
// one value, read once, rather than a buffer; and whether that one is a
// number, not NaN, so that a sum or product cannot meet two NaNs.
enum Shape : uint8_t { kBothVary, kLeftUniform, kRightUniform, kLeftNumber, kRightNumber };
constexpr bool left_uniform(int shape) { return shape == kLeftUniform || shape == kLeftNumber; }
constexpr bool right_uniform(int shape) { return shape == kRightUniform || shape == kRightNumber; }

// One operation over a block, r[i] = op(a[i], b[i]), vector by vector (a or
// b the one value at every i where its shape says so). Values pass through
// memory, never as vector arguments, whose calling convention differs
// between the two widths.
template <int W, int B, int Op, int S = kBothVary>
[[gnu::always_inline]] inline void lanewise(double* r, const double* a, const double* b) {
    using V = typename Vec<W>::V;
    using M = typename Vec<W>::M;
    V ua, ub;  // as they are: V{} + -0.0 would be +0.0
    for (int i = 0; i < W; ++i) ua[i] = *a, ub[i] = *b;
    for (int i = 0; i < B; i += W) {
        V x = ua, y = ub, z;
        if constexpr (!left_uniform(S)) __builtin_memcpy(&x, a + i, sizeof x);
        if constexpr (!right_uniform(S)) __builtin_memcpy(&y, b + i, sizeof y);
        if constexpr ((Op == kStepAdd || Op == kStepMultiply) && (S == kLeftNumber || S == kRightNumber)) {
            // At most one NaN, which either order gives back quieted.
            z = Op == kStepAdd ? x + y : x * y;
        } else if constexpr (Op == kStepAdd || Op == kStepMultiply) {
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

// A binary operation in the shape of its operands.
template <int W, int B, int Op>
[[gnu::always_inline]] inline void binary(uint8_t shape, double* r, const double* a, const double* b) {
    switch (shape) {
    case kLeftUniform: return lanewise<W, B, Op, kLeftUniform>(r, a, b);
    case kRightUniform: return lanewise<W, B, Op, kRightUniform>(r, a, b);
    case kLeftNumber: return lanewise<W, B, Op, kLeftNumber>(r, a, b);
    case kRightNumber: return lanewise<W, B, Op, kRightNumber>(r, a, b);
    default: return lanewise<W, B, Op>(r, a, b);
    }
}

// A step whose value changes from pixel to pixel. Operands and result are
// places in the row's memory.
struct Work {
    uint8_t op;      // StepCode, or LaneOp
    uint8_t shape;   // Shape
    uint8_t record;  // kLaneLibrary: the function's record
    bool cached;     // skipped where the engine's columns hold the cached work's values
    uint16_t out, a, b;
};

// What the texts of a row compute, prepared once for the row: every value
// that is the same at every pixel (the numbers of the texts, the variables
// other than x, r, g and b, and whatever is computed from those alone)
// computed once, exactly as a replay computes it; the rest as work for each
// block, its values in buffers that are reused once nothing reads them any
// more.
struct Plan {
    int block;  // kBlock, or kShortBlock
    int works;
    Work work[kValues];
    bool reads[kInputs];   // which of x, r, g, b any work reads
    bool copies[kInputs];  // which of r, g, b some text leaves as its value
    // Where text i's value is r, g or b (1 to 3), its samples are those
    // bytes as they were, which is what to_sample makes of them.
    int8_t sample_of[3];
    bool uniform[3];    // whether text i's value is the same at every pixel
    uint16_t value[3];  // where text i's value is
    // The work whose values the engine's columns keep (-1: none), and its
    // key (Replay::Columns).
    int cached;
    int key_words;
    uint64_t key[Replay::Columns::kKeyWords];
};

// A computation from x alone (and values that stay the same for the whole
// frame: not y) gives every row the same values. The columns keep those of
// one such work, with the works it takes its values from (at most kCone of
// them, one of them a division or a function), so that later rows take
// them instead of computing them again: sin(x/10)*127+128 once a frame.
constexpr int kCone = Replay::Columns::kKeyWords / 3;

// Where a value of the texts is, while the plan is made.
struct Place {
    enum Kind : uint8_t { kUniform, kInput, kBuffer } kind;
    uint16_t index;  // the place in memory, the input or the work
};

// Chooses the work whose values the columns keep: of the works of x alone
// whose values something else reads, the one with the most works behind it
// (at most kCone, among them a division or a function); marks the works
// that then need not run, and writes the key.
void choose_cached(Plan& plan, const Place* place, const bool* column, const int* value, int count, int works,
                   const double* memory) {
    plan.cached = -1;
    plan.key_words = 0;
    bool outside[kValues];  // read by a work not of x alone, or a text's value
    for (int w = 0; w < works; ++w) outside[w] = false;
    for (int w = 0; w < works; ++w) {
        const uint16_t operand[2] = {plan.work[w].a, plan.work[w].b};
        for (const uint16_t o : operand)
            if (place[o].kind == Place::kBuffer && !column[w]) outside[place[o].index] = true;
    }
    for (int i = 0; i < count; ++i)
        if (value[i] >= 0 && place[value[i]].kind == Place::kBuffer) outside[place[value[i]].index] = true;
    bool cone[kValues];
    int best = 0;
    for (int c = 0; c < works; ++c) {
        if (!column[c] || !outside[c]) continue;
        for (int w = 0; w < works; ++w) cone[w] = w == c;
        int size = 0;
        bool costly = false;
        for (int w = c; w >= 0; --w) {
            if (!cone[w]) continue;
            ++size;
            const uint8_t op = plan.work[w].op;
            costly = costly || op == kStepDivide || op == kStepPower || (op >= kLaneSin && op <= kLaneSqrt) ||
                     op == kLaneLibrary;
            const uint16_t operand[2] = {plan.work[w].a, plan.work[w].b};
            for (const uint16_t o : operand)
                if (place[o].kind == Place::kBuffer) cone[place[o].index] = true;
        }
        if (costly && size <= kCone && size > best) best = size, plan.cached = c;
    }
    if (plan.cached < 0) return;
    const int c = plan.cached;
    for (int w = 0; w < works; ++w) cone[w] = w == c;
    for (int w = c; w >= 0; --w)
        if (cone[w]) {
            const uint16_t operand[2] = {plan.work[w].a, plan.work[w].b};
            for (const uint16_t o : operand)
                if (place[o].kind == Place::kBuffer) cone[place[o].index] = true;
        }
    // A work of the cone need not run where nothing outside it reads it,
    // nor any work that does run (from the last work back).
    bool runs[kValues];
    for (int w = 0; w < works; ++w) runs[w] = !cone[w] || (w != c && outside[w]);
    for (int w = works - 1; w >= 0; --w) {
        if (!runs[w] || w == c) continue;
        const uint16_t operand[2] = {plan.work[w].a, plan.work[w].b};
        for (const uint16_t o : operand)
            if (place[o].kind == Place::kBuffer && place[o].index != c) runs[place[o].index] = true;
    }
    for (int w = 0; w < works; ++w) plan.work[w].cached = !runs[w];
    // The key: each work of the cone, its operation and its operands (x, a
    // work of the cone by its place among them, or a value's bits).
    int position[kValues];
    int n = 0;
    for (int w = 0; w <= c; ++w) position[w] = cone[w] ? n++ : -1;
    for (int w = 0; w <= c; ++w) {
        if (!cone[w]) continue;
        const Work& k = plan.work[w];
        uint64_t words[3] = {uint64_t{k.op} | uint64_t{k.shape} << 8 | uint64_t{k.record} << 16, 0, 0};
        const uint16_t operand[2] = {k.a, k.b};
        for (int j = 0; j < 2; ++j) {
            const Place p = place[operand[j]];
            const uint64_t kind = p.kind;
            words[0] |= kind << (24 + 8 * j);
            words[1 + j] = p.kind == Place::kUniform  ? planefx::portable_math::detail::bits(memory[p.index])
                           : p.kind == Place::kBuffer ? static_cast<uint64_t>(position[p.index])
                                                      : p.index;
        }
        for (const uint64_t word : words) plan.key[plan.key_words++] = word;
    }
}

// Prepares the plan of the mode's texts for one row; the row's memory
// receives the uniform values.
[[gnu::noinline]] void make_plan(Engine& e, Mode mode, Plan& plan, double* memory) {
    const Bindings& bound = e.bindings;
    const int count = mode == kPerChannel ? 3 : 1;
    Place place[kValues];
    bool row[kValues];     // of each value the same at every pixel: whether it depends on y
    bool column[kValues];  // of each work: whether it depends on x alone, and values not of y
    int uniforms = 0, works = 0;
    int value[3];  // the value each text leaves
    for (int c = 0; c < kInputs; ++c) plan.reads[c] = plan.copies[c] = false;
    for (int i = 0; i < count; ++i) {
        const Tape& t = e.replay.tapes[i];
        const int base = i * kTapeSteps;
        // A text that completes no line takes the value before it: the text
        // before it at the same pixel, or for the first (then no text
        // completes one) the last result.
        value[i] = -1;
        for (int k = 0; k < t.steps; ++k) {
            const Step o = t.step[k];
            const int id = base + k;
            // Operands only where the step has them: the others' fields say nothing.
            const bool has_a = o.code >= kStepStore, has_b = o.code >= kStepAdd && o.code <= kStepPower;
            const Place none = {Place::kUniform, 0};
            const Place a = has_a ? place[base + o.a] : none, b = has_b ? place[base + o.b] : none;
            const bool a_uniform = a.kind == Place::kUniform, b_uniform = b.kind == Place::kUniform;
            const double ua = has_a && a_uniform ? memory[a.index] : 0.0;
            const double ub = has_b && b_uniform ? memory[b.index] : 0.0;
            bool vary = false;
            double u = 0.0;  // the value, when uniform
            uint8_t op = o.code;
            switch (o.code) {
            case kStepConst: u = t.constant[k]; break;
            case kStepLoad: {
                const double* var = &e.records[o.record].value.var;
                const int input = var == bound.x   ? 0
                                  : var == bound.r ? 1
                                  : var == bound.g ? 2
                                  : var == bound.b ? 3
                                                   : -1;
                if (input >= 0) {
                    place[id] = {Place::kInput, static_cast<uint16_t>(input)};
                    plan.reads[input] = true;
                    continue;
                }
                u = *var;
                break;
            }
            case kStepCall:
                if (a_uniform) {
                    u = e.records[o.record].value.fnctptr(e, ua);
                    break;
                }
                vary = true;
                switch (builtin_kind(e.records[o.record].value.fnctptr)) {
                case kBuiltinSin: op = kLaneSin; break;
                case kBuiltinCos: op = kLaneCos; break;
                case kBuiltinSqrt: op = kLaneSqrt; break;
                case kBuiltinAbs: op = kLaneAbs; break;
                case kBuiltinSig: op = kLaneSig; break;
                default: op = kLaneLibrary; break;
                }
                break;
            case kStepNegate:
                vary = !a_uniform;
                u = -ua;
                break;
            case kStepAdd:
            case kStepSubtract:
            case kStepMultiply:
            case kStepDivide:
            case kStepPower:
                vary = !a_uniform || !b_uniform;
                if (vary) break;
                u = o.code == kStepAdd        ? add(ua, ub)
                    : o.code == kStepSubtract ? ua - ub
                    : o.code == kStepMultiply ? multiply(ua, ub)
                    : o.code == kStepDivide   ? ua / ub
                                              : planefx::portable_math::pow(ua, ub);
                break;
            case kStepLine: value[i] = base + o.a; continue;
            default: continue;  // kStepStore: not in texts that read only the pixel
            }
            if (!vary) {
                row[id] = o.code == kStepLoad ? &e.records[o.record].value.var == bound.y
                                              : (has_a && row[base + o.a]) || (has_b && row[base + o.b]);
                memory[uniforms] = u;
                place[id] = {Place::kUniform, static_cast<uint16_t>(uniforms++)};
                continue;
            }
            const bool unary = o.code == kStepCall || o.code == kStepNegate;
            Work& w = plan.work[works];
            w.op = op;
            w.shape = unary || (!a_uniform && !b_uniform) ? kBothVary
                      : a_uniform                         ? (ua == ua ? kLeftNumber : kLeftUniform)
                                                          : (ub == ub ? kRightNumber : kRightUniform);
            w.record = o.record;
            w.cached = false;
            const auto of_columns = [&](Place p, int operand) {
                return p.kind == Place::kInput     ? p.index == 0
                       : p.kind == Place::kUniform ? !row[operand]
                                                   : column[p.index];
            };
            column[works] = of_columns(a, base + o.a) && (unary || of_columns(b, base + o.b));
            w.a = static_cast<uint16_t>(base + o.a);
            w.b = static_cast<uint16_t>(base + (unary ? o.a : o.b));
            place[id] = {Place::kBuffer, static_cast<uint16_t>(works++)};
        }
        if (value[i] < 0 && i > 0) value[i] = value[i - 1];
    }
    // The last reader of each work's buffer (kValues: the end of the block,
    // for the texts' values).
    int16_t last_use[kValues];
    for (int w = 0; w < works; ++w) last_use[w] = -1;
    for (int w = 0; w < works; ++w) {
        const uint16_t operand[2] = {plan.work[w].a, plan.work[w].b};
        for (const uint16_t o : operand)
            if (place[o].kind == Place::kBuffer) last_use[place[o].index] = static_cast<int16_t>(w);
    }
    for (int i = 0; i < count; ++i)
        if (value[i] >= 0 && place[value[i]].kind == Place::kBuffer) last_use[place[value[i]].index] = kValues;
    choose_cached(plan, place, column, value, count, works, memory);
    // Buffers by first fit. A work's result never shares the buffer of an
    // operand: the scalar calls for unsettled lanes read the operand after.
    // The cached work's buffer is its own for the whole block: the columns'
    // values are copied into it before the works, and kept from it after.
    int16_t buffer_of[kValues];
    int16_t free_from[kValues];  // buffer b is free from work free_from[b] on
    int buffers = 0;
    if (plan.cached >= 0) {
        buffer_of[plan.cached] = 0;
        free_from[0] = static_cast<int16_t>(works);
        buffers = 1;
    }
    for (int w = 0; w < works; ++w) {
        if (w == plan.cached) continue;
        int b = 0;
        while (b < buffers && free_from[b] > w) ++b;
        if (b == buffers) ++buffers;
        buffer_of[w] = static_cast<int16_t>(b);
        free_from[b] = static_cast<int16_t>(last_use[w] < 0 ? w + 1 : last_use[w] + 1);
    }
    const int block = buffers <= kWideBuffers && !e.replay.short_blocks ? kBlock : kShortBlock;
    plan.block = block;
    const auto where = [&](int id) -> uint16_t {
        const Place p = place[id];
        switch (p.kind) {
        case Place::kUniform: return p.index;
        case Place::kInput: return static_cast<uint16_t>(kUniforms + p.index * block);
        default: return static_cast<uint16_t>(kUniforms + (kInputs + buffer_of[p.index]) * block);
        }
    };
    for (int w = 0; w < works; ++w) {
        Work& work = plan.work[w];
        work.out = static_cast<uint16_t>(kUniforms + (kInputs + buffer_of[w]) * block);
        work.a = where(work.a);
        work.b = where(work.b);
    }
    plan.works = works;
    for (int i = 0; i < count; ++i) {
        plan.sample_of[i] = 0;
        if (value[i] < 0) {
            // No text completes a line: every pixel takes the last result.
            memory[uniforms] = e.last_result;
            plan.value[i] = static_cast<uint16_t>(uniforms);
            plan.uniform[i] = true;
        } else {
            plan.value[i] = where(value[i]);
            plan.uniform[i] = place[value[i]].kind == Place::kUniform;
            const int input = place[value[i]].kind == Place::kInput ? place[value[i]].index : 0;
            plan.sample_of[i] = static_cast<int8_t>(input);
            if (input == 0 && place[value[i]].kind == Place::kInput) plan.reads[0] = true;
            plan.copies[input] = input > 0;
        }
    }
}

// The processor's square roots of a block, as the scalar function takes
// them: IEEE's, lane by lane. Four at a time in a function of their own,
// the one kind of code that may hold the 256-bit instruction.
#if PLANEFX_HAVE_AVX2
template <int B>
[[gnu::noinline]] PLANEFX_AVX2 void square_roots_of_four(double* out, const double* a) {
    for (int i = 0; i < B; i += 4) _mm256_storeu_pd(out + i, _mm256_sqrt_pd(_mm256_loadu_pd(a + i)));
}
#endif

template <int W, int B>
[[gnu::always_inline]] inline void square_roots(double* out, const double* a) {
#if PLANEFX_HAVE_AVX2
    if constexpr (W == 4) return square_roots_of_four<B>(out, a);
#endif
    for (int i = 0; i < B; i += 2) _mm_storeu_pd(out + i, _mm_sqrt_pd(_mm_loadu_pd(a + i)));
}

// Runs the plan's work over one block of n pixels, its inputs in place (the
// lanes beyond n repeat pixel n - 1).
template <int W, int B>
[[gnu::always_inline]] inline void run_works(Engine& e, const Plan& plan, double* memory, int n, bool cached) {
    for (int k = 0; k < plan.works; ++k) {
        const Work w = plan.work[k];
        if (cached && w.cached) continue;
        double* out = memory + w.out;
        const double* a = memory + w.a;
        const double* b = memory + w.b;
        switch (w.op) {
        case kLaneSin:
        case kLaneCos:
            // Every lane (those beyond n repeat pixel n - 1).
            for (int i = 0; i < B; i += W)
                planefx::portable_math::detail::sin_or_cos_lanes<typename Vec<W>::V, typename Vec<W>::M>(
                    a + i, out + i, w.op == kLaneCos);
            break;
        case kLaneSqrt: square_roots<W, B>(out, a); break;
        case kLaneAbs: lanewise<W, B, kLaneAbs>(out, a, a); break;
        case kLaneSig: lanewise<W, B, kLaneSig>(out, a, a); break;
        case kLaneLibrary: {
            const MathFn f = e.records[w.record].value.fnctptr;
            for (int j = 0; j < n; ++j) out[j] = f(e, a[j]);
            for (int j = n; j < B; ++j) out[j] = out[n - 1];
            break;
        }
        case kStepAdd: binary<W, B, kStepAdd>(w.shape, out, a, b); break;
        case kStepSubtract: binary<W, B, kStepSubtract>(w.shape, out, a, b); break;
        case kStepMultiply: binary<W, B, kStepMultiply>(w.shape, out, a, b); break;
        case kStepDivide: binary<W, B, kStepDivide>(w.shape, out, a, b); break;
        case kStepPower: {
            const int sa = left_uniform(w.shape) ? 0 : 1, sb = right_uniform(w.shape) ? 0 : 1;
            for (int j = 0; j < n; ++j) out[j] = planefx::portable_math::pow(a[j * sa], b[j * sb]);
            for (int j = n; j < B; ++j) out[j] = out[n - 1];
            break;
        }
        case kStepNegate: lanewise<W, B, kStepNegate>(out, a, a); break;
        default: break;
        }
    }
}

// n bytes of at most B, a whole block in one piece: a loop, not a call of
// memcpy, which a module may not make.
template <int B>
[[gnu::always_inline]] inline void copy_bytes(uint8_t* to, const uint8_t* from, int n) {
    if (n == B) return __builtin_memcpy(to, from, B), void();
    for (int j = 0; j < n; ++j) to[j] = from[j];
}

// Samples as to_sample makes them one by one: n of a block's values, or one
// value for all, or the bytes of an input.
template <int W, int B>
[[gnu::always_inline]] inline void to_samples(uint8_t* out, const Plan& plan, int i, const double* memory,
                                              const uint8_t (*bytes)[B], int n) {
    const double* value = memory + plan.value[i];
    if (plan.sample_of[i] > 0) {
        copy_bytes<B>(out, bytes[plan.sample_of[i]], n);
        return;
    }
    if (plan.uniform[i]) {
        const uint8_t s = to_sample(*value);
        for (int j = 0; j < n; ++j) out[j] = s;
        return;
    }
    alignas(32) double s[B];
    lanewise<W, B, kLaneSample>(s, value, value);
    for (int j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(static_cast<int>(s[j]));
}

// Pixels [x, end) of one row, B at a time.
template <int W, int B>
[[gnu::always_inline]] inline void run_blocks(Engine& e, Mode mode, const Plan& plan, double* memory, uint8_t* rp,
                                              uint8_t* gp, uint8_t* bp, int x, int end) {
    const int count = mode == kPerChannel ? 3 : 1;
    const uint8_t* const plane[kInputs] = {nullptr, rp, gp, bp};
    double* const input = memory + kUniforms;
    uint8_t bytes[kInputs][B];
    for (int start = x; start < end; start += B) {
        const int n = end - start < B ? end - start : B;
        for (int c = 1; c < kInputs; ++c)
            if (plan.copies[c]) copy_bytes<B>(bytes[c], plane[c] + start, n);
        for (int c = 0; c < kInputs; ++c) {
            if (!plan.reads[c]) continue;
            double* in = input + c * B;
            if (n == B) {
                if (c == 0)
                    for (int j = 0; j < B; ++j) in[j] = start + j;
                else
                    for (int j = 0; j < B; ++j) in[j] = plane[c][start + j];
            } else {
                for (int j = 0; j < B; ++j) {
                    const int p = start + (j < n ? j : n - 1);
                    in[j] = c == 0 ? p : plane[c][p];
                }
            }
        }
        if (start + B >= end) {
            // The last pixel's variables, as the driver stored them, before
            // the block's writes.
            *e.bindings.x = end - 1;
            *e.bindings.r = rp[end - 1];
            *e.bindings.g = gp[end - 1];
            *e.bindings.b = bp[end - 1];
        }
        // The cached work's values: from the columns where they hold them,
        // else computed and kept there for the rows after.
        Replay::Columns& columns = e.replay.columns;
        const bool cached = plan.cached >= 0 && start + n <= columns.valid;
        double* const kept = plan.cached >= 0 ? memory + plan.work[plan.cached].out : nullptr;
        if (cached && n == B) __builtin_memcpy(kept, columns.value + start, sizeof(double) * B);
        else if (cached)
            for (int j = 0; j < B; ++j) kept[j] = columns.value[start + (j < n ? j : n - 1)];
        run_works<W, B>(e, plan, memory, n, cached);
        if (kept && !cached && start <= columns.valid && start < Replay::Columns::kCount) {
            const int m = n < Replay::Columns::kCount - start ? n : Replay::Columns::kCount - start;
            if (m == B) __builtin_memcpy(columns.value + start, kept, sizeof(double) * B);
            else
                for (int j = 0; j < m; ++j) columns.value[start + j] = kept[j];
            if (start + m > columns.valid) columns.valid = start + m;
        }
        switch (mode) {
        case kRedOnly:
            to_samples<W, B>(rp + start, plan, 0, memory, bytes, n);
            for (int j = 0; j < n; ++j) gp[start + j] = bp[start + j] = 0;
            break;
        case kShared:
            to_samples<W, B>(rp + start, plan, 0, memory, bytes, n);
            for (int j = 0; j < n; ++j) gp[start + j] = bp[start + j] = rp[start + j];
            break;
        case kPerChannel:
            to_samples<W, B>(rp + start, plan, 0, memory, bytes, n);
            to_samples<W, B>(gp + start, plan, 1, memory, bytes, n);
            to_samples<W, B>(bp + start, plan, 2, memory, bytes, n);
            break;
        }
        if (start + B >= end) {
            const double* last = memory + plan.value[count - 1];
            e.last_result = plan.uniform[count - 1] ? *last : last[n - 1];
        }
    }
}

// Pixels [x, end) of one row.
template <int W>
[[gnu::always_inline]] inline void run_row(Engine& e, Mode mode, const char* const texts[3], uint8_t* rp, uint8_t* gp,
                                           uint8_t* bp, int x, int end) {
    alignas(32) double memory[kMemory];
    Plan plan;
    make_plan(e, mode, plan, memory);
    if (plan.cached >= 0) {
        Replay::Columns& columns = e.replay.columns;
        bool same = columns.words == plan.key_words;
        for (int i = 0; same && i < plan.key_words; ++i) same = columns.key[i] == plan.key[i];
        if (!same) {
            columns.words = static_cast<uint8_t>(plan.key_words);
            for (int i = 0; i < plan.key_words; ++i) columns.key[i] = plan.key[i];
            columns.valid = 0;
        }
    }
    if (plan.block == kBlock) run_blocks<W, kBlock>(e, mode, plan, memory, rp, gp, bp, x, end);
    else run_blocks<W, kShortBlock>(e, mode, plan, memory, rp, gp, bp, x, end);
    const int count = mode == kPerChannel ? 3 : 1;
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
