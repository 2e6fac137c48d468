// The refraction in bands of rows, for programs that link lensshift_impl
// and split one frame over threads: the displacement of rows first to
// end - 1 writes exactly what a whole call writes there, since a row's
// positions come from its own row number and map row alone, and the
// smoothing passes, which carry each pass from row to row down the
// picture, run once all bands are done. Bands and the smoothing give
// together the bytes of iRefract0 on the same block, wherever no
// destination shares a byte with a source, the map or another destination
// (the planes of a host's pictures never do).
#pragma once

#include <stdint.h>

#include "cpu.h"
#include "lensshift.h"

namespace lensshift {

// Whether the block describes work at all: a map with a sample (the tiling
// means nothing without one) and pixels. Nothing below touches a block
// for which this is false, as iRefract0 leaves its planes alone.
bool has_work(const RefractParams& p);
// The map's mean, which every band needs: once per frame.
float map_mean(const RefractParams& p, planefx::Isa isa);
// The displacement of rows first <= y < end (0 <= first <= end <= height).
void displace_rows(const RefractParams& p, float mean, int16_t first, int16_t end, planefx::Isa isa);
// The block's smoothing passes over the whole picture, after every band.
void smooth(const RefractParams& p, planefx::Isa isa);

}  // namespace lensshift
