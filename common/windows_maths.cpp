// The mathematical functions the Windows modules carry themselves, in place
// of the C runtime's (part of planefx_module_runtime, which a module links
// before the C runtime, so that these definitions are the ones it uses).
//
// Measured under Wine against correctly rounded results, on 100000
// arguments of each kind (the same arguments give glibc at most one unit
// in the last place off, in about one result in a thousand):
// - sin and cos of MinGW-w64 (libmingwex, the x87 instructions): 11% of
//   the results for pixel-like arguments k / d (k < 65536) are wrong, by
//   up to 6518 units in the last place; 88% between 1e3 and 1e6, by up to
//   3e5 units; beyond 1e6 nearly all, and from about 1e15 on nothing is
//   left (cos(1e22) comes out -0.886 instead of 0.523).
// - atan (msvcrt.dll, whatever the Windows version brings): under Wine 6%
//   of small arguments one unit off.
// - pow (libmingwex): on 64-bit Windows 25% of integer powers of integers
//   up to 6 units off.
// - fma (libmingwex): not fused; 45479 of 200000 random products and sums
//   wrong on 64-bit Windows, 42 on 32-bit.
// With these the modules compute on Windows what they compute on Linux
// wherever glibc rounds correctly, and the DLLs import no mathematics at
// all. Compiled with -fno-builtin, so that the compiler does not take the
// definitions below for the functions it knows under those names.
#ifdef _WIN32

#include <emmintrin.h>

#include "exact_fma.h"
#include "portable_math.h"

namespace pm = planefx::portable_math;

extern "C" {

double sin(double x) { return pm::sin(x); }
double cos(double x) { return pm::cos(x); }
// GCC turns sin and cos of the same argument into one call of sincos.
void sincos(double x, double* s, double* c) {
    *s = pm::sin(x);
    *c = pm::cos(x);
}
double atan(double x) { return pm::atan(x); }
double log(double x) { return pm::log(x); }
double exp(double x) { return pm::exp(x); }
double pow(double x, double y) { return pm::pow(x, y); }
// The SSE2 square root is correctly rounded; x87's, rounded once more to
// double precision, need not be.
double sqrt(double x) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x))); }
double fma(double x, double y, double z) { return planefx::exact_fma(x, y, z); }
}

#endif
