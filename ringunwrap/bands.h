// The polar unwrap in bands of rows, for programs that link ringunwrap_impl
// and split one frame over threads: a result row's distance comes from its
// own row number alone, and its angles from the columns, so result rows
// first to end - 1 (stored at destination rows height - end to
// height - 1 - first) get exactly what a whole call gives them. Bands that
// cover the result give together the bytes of iPolar2Cartesian0 on the same
// block, wherever no destination shares a byte with a source or another
// destination (the planes of a host's pictures never do).
#pragma once

#include <stdint.h>

#include "cpu.h"
#include "ringunwrap.h"

namespace ringunwrap {

// Result rows first <= y < end (0 <= first <= end <= height).
void unwrap_rows(const Polar2CartesianParams& p, int16_t first, int16_t end, planefx::Isa isa);

}  // namespace ringunwrap
