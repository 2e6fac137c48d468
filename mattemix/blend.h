// The alpha weighting of one sample, shared by every composition mode.
#pragma once

#include <stdint.h>

namespace mattemix {

// n / 255 truncated, without a divide: the high half of n * 0x8081, shifted
// right by 7 more, equals it for every 16-bit n and so for every weighted sum
// (at most 65025). Written on 16-bit values so that the compiler can take the
// high half of eight products in one vector instruction.
constexpr unsigned div255(unsigned n) {
    const uint16_t high = uint16_t((uint32_t(uint16_t(n)) * 0x8081u) >> 16);
    return high >> 7;
}

// ((255 - a) * B + a * F) / 255, truncated, not rounded: a = 0 gives B and
// a = 255 gives F exactly. The weighted sum is formed as 255 * B + a * (F - B)
// modulo 2^16, one multiply instead of two: the true sum lies in 0..65025, so
// the wrapped intermediate (F - B may be negative) still gives it exactly.
constexpr unsigned blend(unsigned back, unsigned fore, unsigned alpha) {
    return div255(uint16_t(back * 255u + alpha * (fore - back)));
}

}  // namespace mattemix
