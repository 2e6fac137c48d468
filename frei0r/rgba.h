// frei0r's RGBA8888 frames and the effects' planes. A frame is width x height
// pixels of four bytes each, red, green, blue and alpha in that order, rows
// packed one after the other.
#pragma once

#include <cstdint>

#include "media/picture.h"

namespace planefx::frei0r {

// The red, green and blue of a frame into the three planes of `pic`, which
// is made for the frame's size when it has another.
void split_rgb(const std::uint32_t* frame, int width, int height, media::Picture& pic);
// The alpha of a frame into the one plane of `grey`, rows packed.
void split_alpha(const std::uint32_t* frame, int width, int height, media::Picture& grey);
// The planes of `pic` into a frame, with the alpha of `alpha_from` (which may
// be `out` itself).
void join(const media::Picture& pic, const std::uint32_t* alpha_from, std::uint32_t* out);

}  // namespace planefx::frei0r
