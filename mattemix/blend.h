// The alpha weighting of one sample, shared by every composition mode.
#pragma once

#include <stdint.h>

namespace mattemix {

// n / 255 truncated, without a divide, for every n in 0..65025 (the largest
// weighted sum); beyond that range it drifts, which no blend can reach.
// Every intermediate fits in 16 bits; the casts say so, which lets the
// compiler work on eight samples per 128-bit vector instead of four.
constexpr unsigned div255(unsigned n) {
    const uint16_t m = uint16_t(n);
    return uint16_t(m + 1 + (m >> 8)) >> 8;
}

// ((255 - a) * B + a * F) / 255, truncated, not rounded: a = 0 gives B and
// a = 255 gives F exactly. The weighted sum is formed as 255 * B + a * (F - B)
// modulo 2^16, one multiply instead of two: the true sum lies in 0..65025, so
// the wrapped intermediate (F - B may be negative) still gives it exactly.
constexpr unsigned blend(unsigned back, unsigned fore, unsigned alpha) {
    return div255(uint16_t(back * 255u + alpha * (fore - back)));
}

}  // namespace mattemix
