// The alpha weighting of one sample, shared by every composition mode.
#pragma once

namespace mattemix {

// n / 255 truncated, without a divide, for every n in 0..65025 (the largest
// weighted sum); beyond that range it drifts, which no blend can reach.
// Every intermediate fits in 16 bits, so the compiler can keep eight or
// sixteen samples per vector lane group.
constexpr unsigned div255(unsigned n) { return (n + 1 + (n >> 8)) >> 8; }

// ((255 - a) * B + a * F) / 255, truncated, not rounded: a = 0 gives B and
// a = 255 gives F exactly.
constexpr unsigned blend(unsigned back, unsigned fore, unsigned alpha) {
    return div255((255 - alpha) * back + alpha * fore);
}

}  // namespace mattemix
