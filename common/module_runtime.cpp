// The memory routines every module carries itself, from the archive
// planefx_module_runtime that every built module links first (not the
// NAME_impl libraries of the tests, which run with a C library).
//
// GCC and Clang may call memcpy, memmove, memset and memcmp even in code
// that names none of them: a structure copy or a zero-filled array becomes
// such a call where the compiler finds it cheaper, which unoptimised builds
// (Clang's above 32 bytes) always do. The module code is written not to
// invite them in optimised builds; these hidden copies keep any build of
// any module from importing them. This file is compiled with -fno-builtin:
// the loops stay loops instead of becoming calls of themselves, and the
// routines stay hidden (GCC keeps its built-in declarations of them
// visible whatever -fvisibility says).
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    // Compared as integers: the regions may belong to different objects.
    if (reinterpret_cast<uintptr_t>(d) < reinterpret_cast<uintptr_t>(s)) {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
        for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
    }
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(value);
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return 0;
}
}
