// planefx_libm_agreement [COUNT]
//
// How often the C library's transcendental functions give other bits than
// the modules' own (common/portable_math.h, correctly rounded): for each
// function, COUNT arguments (default 1000000) drawn from a fixed stream,
// with magnitudes spread evenly over the binades the effects' expressions
// reach, and the number of results that differ in any bit. A measurement,
// not a test: it tells, for a new toolchain, how much of the modules'
// agreement with the other builds their own mathematics carries (the
// digest corpus, tests/toolchains/, checks the bytes themselves).
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "bit_cast.h"
#include "portable_math.h"

namespace {

// SplitMix64: a fixed stream of arguments, the same on every target.
struct Stream {
    uint64_t state = 0x9E3779B97F4A7C15u;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // A value whose magnitude lies in [2^lo, 2^hi), its binade uniform and
    // its mantissa uniform within it; negative too when `signed_`.
    double spread(int lo, int hi, bool signed_) {
        const uint64_t r = next();
        const int e = lo + static_cast<int>((r >> 53) % static_cast<uint64_t>(hi - lo));
        const double m = 1.0 + static_cast<double>(r & ((uint64_t{1} << 52) - 1)) * 0x1p-52;
        const double v = ldexp(m, e);
        return signed_ && (next() & 1) ? -v : v;
    }
};

bool same_bits(double a, double b) {
    return planefx::bit_cast<uint64_t>(a) == planefx::bit_cast<uint64_t>(b) || (a != a && b != b);
}

struct Function {
    const char* name;
    int lo, hi;  // binades of the arguments
    bool negative;
    double (*library)(double);
    double (*own)(double);
};

double own_exp(double x) { return planefx::portable_math::exp(x); }
double own_log(double x) { return planefx::portable_math::log(x); }
double own_sin(double x) { return planefx::portable_math::sin(x); }
double own_cos(double x) { return planefx::portable_math::cos(x); }
double own_atan(double x) { return planefx::portable_math::atan(x); }
double own_sqrt(double x) { return planefx::portable_math::sqrt(x); }

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? atol(argv[1]) : 1000000;
    if (count <= 0) {
        fprintf(stderr, "usage: planefx_libm_agreement [COUNT]\n");
        return 2;
    }
    const Function functions[] = {
        {"exp", -20, 10, true, ::exp, own_exp},    {"log", -20, 20, false, ::log, own_log},
        {"sin", -20, 20, true, ::sin, own_sin},    {"cos", -20, 20, true, ::cos, own_cos},
        {"atan", -20, 20, true, ::atan, own_atan}, {"sqrt", -20, 20, false, ::sqrt, own_sqrt},
    };
    printf("function  arguments  differing  share\n");
    for (const Function& f : functions) {
        Stream s;
        long differing = 0;
        for (long i = 0; i < count; ++i) {
            const double x = s.spread(f.lo, f.hi, f.negative);
            differing += !same_bits(f.library(x), f.own(x));
        }
        printf("%-8s  %9ld  %9ld  %.2e\n", f.name, count, differing, static_cast<double>(differing) / count);
    }
    // pow over bases near 1 to 1000 and exponents to +-300, as the texts'
    // ^ takes them.
    Stream s;
    long differing = 0;
    for (long i = 0; i < count; ++i) {
        const double x = s.spread(-10, 10, false);
        const double y = s.spread(-10, 8, true);
        differing += !same_bits(::pow(x, y), planefx::portable_math::pow(x, y));
    }
    printf("%-8s  %9ld  %9ld  %.2e\n", "pow", count, differing, static_cast<double>(differing) / count);
    return 0;
}
