// The composition's pieces that its paths share: the keys as the pixel tests
// read them, and the whole effect with the instruction set as a parameter,
// so that the tests can run each path.
#pragma once

#include <stdint.h>

#include "cpu.h"
#include "mattemix.h"

namespace mattemix {

// Only the low byte of each key field counts. For the ranges of modes 3 and 4
// the span upper - lower is kept instead of the upper bound, so that "inside"
// becomes one unsigned comparison: (f - lower) mod 256 <= span.
struct Keys {
    uint8_t r, g, b;
    uint8_t span_r, span_g, span_b;
};

// The whole effect on the block: rows whose planes share no byte take the
// AVX2 path where `isa` allows it, for all but their last n % 32 pixels;
// everything else the plain path. iAlphaCompose0 passes the processor's best
// instruction set.
void compose(const AlphaComposeParams& p, planefx::Isa isa);

}  // namespace mattemix
