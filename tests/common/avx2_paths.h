// For the tests that compare a module's plain and AVX2 paths.
#pragma once

#include <gtest/gtest.h>

#include "cpu.h"

// Skips the test where there is no AVX2 path to compare (a 32-bit build,
// or a processor without AVX2 and FMA): the plain path is then the only
// one, and the other tests cover it.
#define PLANEFX_REQUIRE_AVX2()        \
    if (!planefx::cpu_has_avx2_fma()) \
    GTEST_SKIP() << "no AVX2 path here (a 32-bit build, or no AVX2 and FMA on this processor)"
