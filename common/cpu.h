// Which vector instructions a module may use, asked of the processor at run
// time. The vector paths are functions compiled for AVX2 and FMA with
// PLANEFX_AVX2 in a module otherwise built for the baseline (SSE2): they
// may only run where cpu_has_avx2_fma() says so.
//
// Self-contained: inline cpuid and xgetbv. The compilers' own test
// (__builtin_cpu_supports) reads a table that libgcc's start-up code fills,
// which a module would have to carry and initialise, or import.
#pragma once

#include <stdint.h>

// The AVX2 paths are built for x86-64 only: the 32-bit build keeps the
// baseline. Not with GCC for Windows either, which spills 32-byte vectors
// to stack slots with aligned stores though the Windows stack is aligned to
// 16 bytes only (Clang realigns the frame).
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

#if PLANEFX_HAVE_AVX2
namespace cpu_detail {

struct CpuidRegs {
    uint32_t a, b, c, d;
};

inline CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegs r;
    __asm__ volatile("cpuid" : "=a"(r.a), "=b"(r.b), "=c"(r.c), "=d"(r.d) : "a"(leaf), "c"(subleaf));
    return r;
}

}  // namespace cpu_detail
#endif

// True when the processor has AVX2 and FMA and the operating system saves
// the 256-bit registers across task switches (without that, the processor
// may report AVX yet fault on it).
inline bool cpu_has_avx2_fma() {
#if PLANEFX_HAVE_AVX2
    using cpu_detail::cpuid;
    if (cpuid(0, 0).a < 7) return false;
    const uint32_t features = cpuid(1, 0).c;
    const bool fma = (features >> 12) & 1, osxsave = (features >> 27) & 1, avx = (features >> 28) & 1;
    if (!fma || !osxsave || !avx) return false;
    uint32_t xcr0_low, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6u) != 0x6u) return false;  // the SSE and AVX register states
    return (cpuid(7, 0).b >> 5) & 1;              // AVX2
#else
    return false;
#endif
}

// The best instruction set this processor allows among those built in.
inline Isa best_isa() { return cpu_has_avx2_fma() ? Isa::kAvx2Fma : Isa::kBaseline; }

}  // namespace planefx
