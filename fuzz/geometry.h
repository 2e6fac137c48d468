// What the fuzz targets of the two geometric effects share: the picture's
// size and pitch from the input (pitch at least the width, as the host
// guarantees), the bytes of a plane, and the block's source and destination
// planes in an arena. Both blocks name those fields alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "guarded.h"
#include "input.h"

namespace planefx::fuzz {

// Steps of the literal transcriptions' wrap loops after which they give up
// (the case is then left uncompared).
constexpr long kWrapCap = 1000;

template <class Block>
void read_picture(Input& in, Block& p) {
    p.width = static_cast<int16_t>(in.pick(-2, 40));
    p.height = static_cast<int16_t>(in.pick(-2, 24));
    p.pitch = static_cast<int16_t>((p.width > 0 ? p.width : 0) + in.pick(0, 5));
}

// (height - 1) * pitch + width, or 0 without pixels.
template <class Block>
std::ptrdiff_t plane_bytes(const Block& p) {
    return p.width > 0 && p.height > 0 ? static_cast<std::ptrdiff_t>(p.height - 1) * p.pitch + p.width : 0;
}

// The block with its planes in `arena`: the sources are planes src, src + 1
// and src + 2 of the layout, the destinations dst to dst + 2.
template <class Block>
Block in_arena(Block p, const Layout& layout, const Arena& arena, int src, int dst) {
    p.srcRed = layout.pointer(arena, src);
    p.srcGreen = layout.pointer(arena, src + 1);
    p.srcBlue = layout.pointer(arena, src + 2);
    p.dstRed = layout.pointer(arena, dst);
    p.dstGreen = layout.pointer(arena, dst + 1);
    p.dstBlue = layout.pointer(arena, dst + 2);
    return p;
}

}  // namespace planefx::fuzz
