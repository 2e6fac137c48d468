// Which vector instructions a module may use, asked of the processor at run
// time. Vector paths are functions marked PLANEFX_AVX2 in a module that is
// otherwise built for the baseline (SSE2); they may run only where
// cpu_has_avx2_fma() is true.
//
// Self-contained on purpose: cpuid and xgetbv inline. The compilers' own
// test (__builtin_cpu_supports) reads a table that libgcc's start-up code
// fills, which a module would have to carry and initialise, or import.
#pragma once

#include <stdint.h>

// Vector paths are built for x86-64 only; the 32-bit build keeps the
// baseline. Not with GCC for Windows either: it spills 32-byte vectors with
// aligned stores to a stack that Windows aligns to 16 bytes only (Clang
// realigns the frame).
#if defined(__x86_64__) && !(defined(_WIN32) && !defined(__clang__))
#define PLANEFX_HAVE_AVX2 1
#define PLANEFX_AVX2 __attribute__((target("avx2,fma")))
#else
#define PLANEFX_HAVE_AVX2 0
#endif

namespace planefx {

// The instruction sets a module chooses between.
enum class Isa : uint8_t {
    kBaseline,  // SSE2: the plain paths
    kAvx2Fma,   // AVX2 with fused multiply-adds
};

// True when the processor has AVX2 and FMA and the operating system saves
// the 256-bit registers on a task switch (without that, the processor may
// report AVX yet fault on it).
inline bool cpu_has_avx2_fma() {
#if PLANEFX_HAVE_AVX2
    auto cpuid = [](uint32_t leaf, uint32_t& b, uint32_t& c) {
        uint32_t a = leaf, d;
        c = 0;
        __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
        return a;
    };
    uint32_t b, c;
    if (cpuid(0, b, c) < 7) return false;
    cpuid(1, b, c);
    const bool fma = c >> 12 & 1, osxsave = c >> 27 & 1, avx = c >> 28 & 1;
    if (!fma || !osxsave || !avx) return false;
    uint32_t xcr0, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 6) != 6) return false;  // the SSE and AVX register states
    cpuid(7, b, c);
    return b >> 5 & 1;
#else
    return false;
#endif
}

// The best instruction set this processor allows among those built in.
inline Isa best_isa() { return cpu_has_avx2_fma() ? Isa::kAvx2Fma : Isa::kBaseline; }

}  // namespace planefx
